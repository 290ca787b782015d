#include "platform/os/FileAttributes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/os/Files.h"

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr uint32_t kUnixTypeBits = 0170000;
}  // namespace

uint32_t GetFileAttributes(const std::string& path) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

namespace {

// Whether the attributes carry a mode of their own, which replaces a file's.
bool CarriesUnixMode(uint32_t attributes) {
    const uint32_t type = attributes >> 16 & kUnixTypeBits;
    return type == S_IFREG || type == S_IFDIR;
}

// The mode a file of mode current gets from an entry's attributes.
mode_t ModeFromAttributes(mode_t current, uint32_t attributes) {
    mode_t mode = current & 0777;
    const bool hasUnixMode = CarriesUnixMode(attributes);
    if (hasUnixMode) mode = static_cast<mode_t>(attributes >> 16 & 0777);
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~kWriteBits;
    else if (!hasUnixMode && (mode & kWriteBits) == 0)
        mode |= S_IWUSR;
    return mode;
}

}  // namespace

int SetFileAttributes(const std::string& path, uint32_t attributes) {
    const std::string native = NativePath(path);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return errno;
    // Folders keep their permissions: read-only means nothing for them, and a mode taken from an
    // archive could lock the rest of the extraction out. A link is left alone, and so is what it
    // points to, which may lie anywhere.
    if (!S_ISREG(st.st_mode)) return 0;
    if (fchmodat(AT_FDCWD, native.c_str(), ModeFromAttributes(st.st_mode, attributes), AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

int SetFileAttributes(THandle handle, uint32_t attributes) {
    // A mode of the entry's own does not depend on the file's, which then need not be read.
    mode_t mode = 0;
    if (!CarriesUnixMode(attributes)) {
        struct stat st;
        if (fstat(handle, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return 0;
        mode = st.st_mode;
    }
    if (fchmod(handle, ModeFromAttributes(mode, attributes)) != 0) return errno;
    return 0;
}

bool TakeOverPermissions(THandle handle, const std::string& path) {
    struct stat st;
    if (lstat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return fchmod(handle, (st.st_mode & 0777) | S_IWUSR) == 0;
}
