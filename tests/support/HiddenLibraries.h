#pragma once
// Programs run where some shared libraries are missing: in a mount namespace of their own, each
// of the libraries' files covered by an empty file bound over it, as on a machine without them.
#include <string>
#include <vector>

// The files that the dynamic loader's cache (ldconfig -p) names for the libraries whose names
// start with one of the prefixes ("libisal.so", "libfltk").
std::vector<std::string> LoaderCacheFiles(const std::vector<std::string>& prefixes);

// How a run with hidden files ended: its exit status, or one of these.
constexpr int kNoNamespace = -2;   // no mount namespace of its own could be made
constexpr int kNotHidden = -3;     // a file could not be covered
constexpr int kNoEnd = -4;         // it ran past the time given and was killed

// Runs argv[0] with the arguments in a private mount namespace (inside a user namespace for an
// ordinary user) where every one of the files reads as empty; its output and errors go to
// outputFile. Waits at most the given seconds.
int RunWithFilesHidden(const std::vector<std::string>& files, const std::vector<std::string>& argv,
                       const std::string& outputFile, int seconds = 120);
