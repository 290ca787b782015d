/*
 * Wraps mkdir, getcwd, chdir and directory listing, with paths passed through NativePath.
 * TCurrentDirectoryHold opens the current folder at construction and returns to it with fchdir at
 * destruction; RemoveRegularFilesNamed lists names first and removes them afterwards through the
 * folder's descriptor.
 */
#include "platform/os/Folders.h"

#include <cerrno>
#include <dirent.h>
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
    // The search starts at index 1 so a leading "/" yields no empty prefix; each prefix's error is
    // ignored because the final DirectoryExists check decides success.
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
        // getcwd fails with ERANGE while the buffer is too small, so it doubles from 256 bytes
        // until the name fits; any other error gives "".
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDirectory(const std::string& path) {
    return chdir(NativePath(path).c_str()) == 0;
}

TCurrentDirectoryHold::TCurrentDirectoryHold() {
    // O_PATH opens the folder for fchdir without needing read permission on it.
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

int RemoveRegularFilesNamed(const std::string& folder, const std::function<bool(const std::string&)>& chosen) {
    const int fd = open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return 0;
    }
    std::vector<std::string> names;
    // Every name is collected before any removal, so unlinking never disturbs the listing being
    // read.
    while (const dirent* entry = readdir(listing))
        if (chosen(entry->d_name)) names.push_back(entry->d_name);
    int removed = 0;
    // Looked at and removed by name within the folder held open: a link is never followed.
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    closedir(listing);
    return removed;
}
