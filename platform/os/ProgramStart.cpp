/*
 * Starts a program with posix_spawn and the current environment. argv is path followed by the
 * arguments, and it points into a local copy that lives until the call returns.
 */
#include "platform/os/ProgramStart.h"

#include <spawn.h>

extern char** environ;

bool StartProgram(const std::string& path, const std::vector<std::string>& arguments, int* processId) {
    if (path.empty()) return false;
    std::vector<std::string> words;
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // data() of a non-const string gives the char* that argv needs. words must not change after
    // this, or the pointers go stale.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    if (processId != nullptr) *processId = pid;
    return true;
}
