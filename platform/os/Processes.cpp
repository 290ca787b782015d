#include "platform/os/Processes.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool AllDigits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

std::string ImageNameFromCommandLine(const std::string& cmdline, const std::string& comm) {
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (first.empty()) {
        std::string name = comm;
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    const size_t slash = first.find_last_of("/\\");
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

std::vector<TProcessEntry> ListProcesses() {
    std::vector<TProcessEntry> result;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return result;
    while (dirent* entry = readdir(dir)) {
        if (!AllDigits(entry->d_name)) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        TProcessEntry process;
        process.ProcessID = std::atoi(entry->d_name);
        process.ExeFile = ImageNameFromCommandLine(ReadWholeFile(base + "/cmdline"), ReadWholeFile(base + "/comm"));
        // A process that ended between readdir and the reads leaves nothing to name.
        if (!process.ExeFile.empty()) result.push_back(std::move(process));
    }
    closedir(dir);
    std::sort(result.begin(), result.end(),
              [](const TProcessEntry& a, const TProcessEntry& b) { return a.ProcessID < b.ProcessID; });
    return result;
}

bool TerminateProcessById(int processId) {
    if (processId <= 0) return false;
    return kill(processId, SIGKILL) == 0;
}
