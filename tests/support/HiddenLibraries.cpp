/*
 * Finds the files behind named libraries in the dynamic loader's cache listing, then runs a
 * program in a child process whose private mount namespace has each of those files covered by a
 * bind mount of one empty file. The empty file sits next to the output file and is made before the
 * fork, so the child only binds it. The child reports setup failures through exit statuses 100 and
 * 101, which the parent turns into kNoNamespace and kNotHidden. The parent polls for the child's
 * end against a deadline.
 */
#include "tests/support/HiddenLibraries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/ArchiveTools.h"
#include "tests/support/PrivateMounts.h"

std::vector<std::string> LoaderCacheFiles(const std::vector<std::string>& prefixes) {
    std::string listing;
    // When ldconfig fails, the result is no files rather than an error.
    if (RunShell("/sbin/ldconfig -p", &listing) != 0) return {};
    std::vector<std::string> files;
    std::istringstream lines(listing);
    // "\tlibisal.so.2 (libc6,x86-64) => /lib/x86_64-linux-gnu/libisal.so.2"
    for (std::string line; std::getline(lines, line);) {
        // name is where the library name starts after the leading tab, and arrow is where " => "
        // begins. The path runs from four bytes past arrow to the end of the line, so the sample
        // line yields "/lib/x86_64-linux-gnu/libisal.so.2".
        const size_t name = line.find_first_not_of(" \t"), arrow = line.find(" => ");
        if (name == std::string::npos || arrow == std::string::npos) continue;
        for (const auto& prefix : prefixes) {
            // The prefix is compared at the name's start only. The break keeps a line from being
            // added twice when two prefixes both match it.
            if (line.compare(name, prefix.size(), prefix) == 0) {
                files.push_back(line.substr(arrow + 4));
                break;
            }
        }
    }
    return files;
}

int RunWithFilesHidden(const std::vector<std::string>& files, const std::vector<std::string>& argv,
                       const std::string& outputFile, int seconds) {
    const std::string empty = outputFile + ".empty";
    // O_CLOEXEC keeps this short-lived descriptor out of any program started meanwhile. Only the
    // file's existence matters, so it is closed at once.
    const int made = open(empty.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (made < 0) return kNotHidden;
    close(made);
    std::vector<char*> args;
    // The pointer array is built in the parent and points into argv's strings. The child's copy of
    // memory holds the same strings, so the child has nothing left to build before execv.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return kNotHidden;
    if (pid == 0) {
        // The child has a single thread, as a new user namespace asks.
        if (!EnterPrivateMountNamespace()) _exit(100);
        for (const auto& file : files) {
            struct stat st {};
            // stat after the bind confirms the path now reads as the empty file. Any failed bind
            // or a nonzero size ends the child with 101.
            if (mount(empty.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 || stat(file.c_str(), &st) != 0 ||
                st.st_size != 0)
                _exit(101);
        }
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard output and standard error both go to the one output file.
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(101);
        execv(args[0], args.data());
        // Only reached when execv fails; 127 is the status shells give a program that could not be
        // run.
        _exit(127);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 20 ms instead of blocking, so that the deadline can be checked between polls.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // The killed child is reaped so it does not stay behind as a zombie.
            waitpid(pid, &status, 0);
            return kNoEnd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A death by signal is reported as 128 plus the signal number, as shells do. For example,
    // SIGKILL gives 137.
    if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
    if (WEXITSTATUS(status) == 100) return kNoNamespace;
    if (WEXITSTATUS(status) == 101) return kNotHidden;
    return WEXITSTATUS(status);
}
