/*
 * Wraps POSIX descriptors as handles, turning "\" into "/" in every path first. Writing opens,
 * creating and deleting check the emulated read-only state before touching the file, and opening
 * and creating go through OpenPlainFile, which admits only regular files. Reads and writes loop
 * until the whole count is moved, end of file or an error. FileCreateNew skips both checks and
 * relies on O_EXCL alone.
 */
#include "platform/os/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::string NativePath(const std::string& path) {
    std::string native = path;
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

namespace {

// Read-only is emulated only for regular files: a folder without write bits is never reported
// read-only.
bool IsReadOnlyMode(mode_t mode) {
    return S_ISREG(mode) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Sets errno to EACCES and returns true for a read-only regular file; a path that cannot be
// stat'ed, one not there yet for instance, is let through so creation can go on.
bool RefuseIfReadOnly(const std::string& native) {
    struct stat st;
    if (stat(native.c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode)) {
        errno = EACCES;
        return true;
    }
    return false;
}

// Opens without waiting and keeps only a plain file: a FIFO put where a file should be would
// otherwise hold the open, or a later read or write, until another process comes along.
THandle OpenPlainFile(const std::string& native, int flags, mode_t createMode = 0) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; once the node is known to be a regular
    // file, the last branch clears the flag again, so reads and writes block as usual.
    const int fd = open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, createMode);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EACCES;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    return fd;
}

}  // namespace

THandle FileOpen(const std::string& fileName, unsigned mode) {
    const std::string native = NativePath(fileName);
    int flags = 0;
    switch (mode & 0x3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    // Bits 0x3 pick the access, a value of 3 falling to reading, and the share bits are ignored;
    // only write access is refused for a read-only file.
    if ((flags & (O_WRONLY | O_RDWR)) && RefuseIfReadOnly(native)) return INVALID_HANDLE_VALUE;
    return OpenPlainFile(native, flags);
}

THandle FileCreate(const std::string& fileName) {
    const std::string native = NativePath(fileName);
    if (RefuseIfReadOnly(native)) return INVALID_HANDLE_VALUE;
    return OpenPlainFile(native, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

int64_t FileRead(THandle handle, void* buffer, int64_t count) {
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A failure after some bytes reports the bytes already moved, so -1 comes only when
            // nothing was read.
            return done > 0 ? done : -1;
        }
        // 0 is end of file: the count returned is then less than asked.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileWrite(THandle handle, const void* buffer, int64_t count) {
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = write(handle, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t FileSeek(THandle handle, int64_t offset, int origin) {
    // origin 1 counts from the current position, 2 from the end, and any other value from the
    // start.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t result = lseek(handle, static_cast<off_t>(offset), whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

bool FileTruncate(THandle handle, int64_t size) {
    return ftruncate(handle, static_cast<off_t>(size)) == 0;
}

bool FileFlush(THandle handle) { return fsync(handle) == 0; }

void FileClose(THandle handle) {
    if (handle >= 0) close(handle);
}

bool FileExists(const std::string& fileName) {
    struct stat st;
    return stat(NativePath(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) {
    const std::string native = NativePath(fileName);
    if (RefuseIfReadOnly(native)) return false;
    return unlink(native.c_str()) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(NativePath(a).c_str(), &sa) == 0 && stat(NativePath(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    return rename(NativePath(oldName).c_str(), NativePath(newName).c_str()) == 0;
}

bool FileIsReadOnly(const std::string& fileName) {
    struct stat st;
    return stat(NativePath(fileName).c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode);
}

THandle FileCreateNew(const std::string& fileName) {
    int fd = open(NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}

TReserveResult FileReserve(THandle handle, int64_t size) {
    // A zero or negative size reserves nothing and reads as Unsupported.
    if (size <= 0) return TReserveResult::Unsupported;
    struct stat st;
    if (fstat(handle, &st) != 0) return TReserveResult::NoRoom;
    // A claim beyond the free space is refused without trying: a reservation that fails keeps
    // what it got on some file systems, and would leave the disk full for everyone meanwhile.
    struct statvfs disk;
    // Only growth is checked, against free blocks times fragment size: a 100-byte file asked to
    // reach 5000 bytes with 4096 bytes free needs 4900 and is refused. If fstatvfs fails,
    // fallocate decides.
    if (size > st.st_size && fstatvfs(handle, &disk) == 0 &&
        static_cast<uint64_t>(size - st.st_size) > static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize)
        return TReserveResult::NoRoom;
    if (fallocate(handle, 0, 0, static_cast<off_t>(size)) == 0) return TReserveResult::Reserved;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return TReserveResult::Unsupported;
    // The space went to someone else meanwhile: give back what the attempt took.
    const int error = errno;
    // Cuts the file back to its length before the attempt; errno is restored so the caller sees
    // fallocate's error, not ftruncate's.
    [[maybe_unused]] const int released = ftruncate(handle, st.st_size);
    errno = error;
    return TReserveResult::NoRoom;
}

bool FolderFlush(const std::string& path) {
    // An empty path means the current folder.
    int fd = open(NativePath(path.empty() ? "." : path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}
