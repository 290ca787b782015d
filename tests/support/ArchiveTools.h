#pragma once
// Helpers for tests that make archives with real tools (zip, 7z, python3) and compare what two
// extractors produced.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Single-quoted for /bin/sh.
std::string ShellQuote(const std::string& s);
// Runs a shell command line; returns its exit code (-1 when it could not run). Output is
// collected into *output when given (stdout and stderr together).
int RunShell(const std::string& command, std::string* output = nullptr);
// True when the program is found on PATH.
bool ToolAvailable(const std::string& program);

// Writes the files of a tree (relative path with "/" -> content); a path ending in "/" makes a
// folder. Every file and folder gets the time stamp `mtime` (seconds since the epoch, even, so
// that a DOS time keeps it).
void MakeTree(const std::string& root, const std::map<std::string, std::string>& files,
              int64_t mtime = 1600000000);

// Runs a python3 script (given as text) with the arguments; returns its exit code.
int RunPython(const std::string& script, const std::vector<std::string>& args = {},
              std::string* output = nullptr);

// Builds an archive with python's zipfile from a list of raw entries. Each entry's name is
// written exactly as given (no normalisation), so hostile names can be stored.
struct TRawEntry {
    std::string Name{};
    std::string Data{};
    int Method = 8;                    // 8 deflates Data; any other number stores it as it is
    int64_t DeclaredSizeDelta = 0;     // added to the uncompressed size in both headers
    int64_t CompressedSizeDelta = 0;   // added to the compressed size in both headers
    uint64_t Zip64UncompressedSize = 0;  // when not 0: declared through a Zip64 block instead
    bool CorruptData = false;          // the first data byte becomes 0x07 (a reserved block type)
    std::string UnicodePath{};         // when not empty: a Unicode-path block with this name
    uint32_t ExternalAttributes = 0;
};
void MakeRawZip(const std::string& zipPath, const std::vector<TRawEntry>& entries);

// Lists how two trees differ: type, content and, when compareTimes is set, the modification time
// of files. Empty when they are the same.
std::vector<std::string> CompareTrees(const std::string& a, const std::string& b,
                                      bool compareTimes = true);
// Every regular file and folder below root, as relative paths ("dir/" for folders).
std::vector<std::string> ListTree(const std::string& root);
// Modification time of a path in seconds since the epoch (-1 when it does not exist).
int64_t FileMTime(const std::string& path);
