#include "platform/os/ModuleName.h"

#include <unistd.h>

#include <climits>

namespace {

std::string ReadExeLink(const std::string& link) {
    char buffer[PATH_MAX + 32];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    // A program file replaced while it runs is reported with this suffix.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

std::string ProgramFileName() { return ReadExeLink("/proc/self/exe"); }

std::string ProcessFileName(int processId) {
    if (processId <= 0) return {};
    return ReadExeLink("/proc/" + std::to_string(processId) + "/exe");
}

std::string GetModuleFileName(HINSTANCE module, size_t size) {
    if (size == 0) return {};
    if (module != 0 && module != HInstance) return {};
    std::string name = ProgramFileName();
    if (name.size() > size - 1) name.resize(size - 1);
    return name;
}
