#include "platform/os/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/os/ModuleName.h"

namespace {

// The whole file, read with plain system calls: a process that is reaped after its entry was
// opened makes read fail (ESRCH), which is an answer here, not an error.
bool ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ok = n == 0;
        break;
    }
    close(fd);
    return ok;
}

bool AllDigits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

std::string WithoutTrailingNewlines(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

std::string ImageNameFromCommandLine(const std::string& cmdline, const std::string& comm) {
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (first.empty()) return WithoutTrailingNewlines(comm);
    const size_t slash = first.find_last_of("/\\");
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

std::vector<TProcessEntry> ListProcessesIn(const std::string& procFolder) {
    std::vector<TProcessEntry> result;
    DIR* dir = opendir(procFolder.c_str());
    if (dir == nullptr) return result;
    while (dirent* entry = readdir(dir)) {
        if (!AllDigits(entry->d_name)) continue;
        const std::string base = procFolder + "/" + entry->d_name;
        std::string cmdline, comm;
        // Gone, or not ours to read: passed over.
        if (!ReadWholeFile(base + "/cmdline", cmdline) || !ReadWholeFile(base + "/comm", comm)) continue;
        TProcessEntry process;
        process.ProcessID = std::atoi(entry->d_name);
        process.ExeFile = ImageNameFromCommandLine(cmdline, comm);
        process.KernelName = WithoutTrailingNewlines(comm);
        // Unreadable for kernel threads and for processes of others without the right to look.
        process.ProgramFile = ProgramFileOfLink(base + "/exe");
        if (!process.ExeFile.empty()) result.push_back(std::move(process));
    }
    closedir(dir);
    std::sort(result.begin(), result.end(),
              [](const TProcessEntry& a, const TProcessEntry& b) { return a.ProcessID < b.ProcessID; });
    return result;
}

std::vector<TProcessEntry> ListProcesses() { return ListProcessesIn("/proc"); }

bool TerminateProcessById(int processId) {
    if (processId <= 0) return false;
    return kill(processId, SIGKILL) == 0;
}
