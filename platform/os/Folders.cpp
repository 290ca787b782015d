#include "platform/os/Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/os/Files.h"

bool CreateDirectory(const std::string& path) {
    return mkdir(NativePath(path).c_str(), 0777) == 0;
}

bool ForceDirectories(const std::string& path) {
    const std::string native = NativePath(path);
    if (native.empty()) return false;
    for (size_t slash = native.find('/', 1); slash != std::string::npos;
         slash = native.find('/', slash + 1))
        mkdir(native.substr(0, slash).c_str(), 0777);  // existing parents are fine
    mkdir(native.c_str(), 0777);
    return DirectoryExists(native);
}

std::string GetCurrentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDirectory(const std::string& path) {
    return chdir(NativePath(path).c_str()) == 0;
}

TCurrentDirectoryHold::TCurrentDirectoryHold() {
    FHandle = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

TCurrentDirectoryHold::~TCurrentDirectoryHold() {
    if (FHandle < 0) return;
    (void)fchdir(FHandle);
    close(FHandle);
}

bool DirectoryEnterable(const std::string& path) {
    const std::string native = NativePath(path);
    return !native.empty() && DirectoryExists(native) && access(native.c_str(), X_OK) == 0;
}
