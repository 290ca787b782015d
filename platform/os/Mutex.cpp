#include "platform/os/Mutex.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace {

// A mutex name is one file name: separators become "_".
std::string LockFileName(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';
    return file + ".lock";
}

// lstat: a link does not count, whatever it points to.
bool IsOwnFolderWithMode(const std::string& path, mode_t permittedBits, mode_t requiredBits) {
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777 & ~permittedBits) == 0 && (st.st_mode & requiredBits) == requiredBits;
}

// The system's runtime folder of the user: only inside a folder that root owns and nobody
// else may write, so that nobody else can have put it there or swap it.
std::string RuntimeFolder(uid_t uid) {
    const std::string parent = "/run/user";
    struct stat st {};
    if (lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return {};
    const std::string folder = parent + "/" + std::to_string(uid);
    return IsOwnPrivateFolder(folder) ? folder : std::string();
}

// The home folder that the password database gives the user (not $HOME), when it is a folder
// of the user's own.
std::string HomeFolder(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
    const std::string home = found->pw_dir;
    struct stat st {};
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
    return home;
}

// Opens (creating it when absent) the lock file, never through a link, and only a plain file
// of the user's own will do. Read-only: a lock needs no more, and a file that a narrow umask
// made without write bits still opens. Non-blocking: a FIFO in its place would otherwise keep
// the open waiting for a writer.
TMutexHandle OpenLockFile(const std::string& path) {
    // Close-on-exec: a program started later must not inherit the lock.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return INVALID_MUTEX;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return INVALID_MUTEX;
    }
    return fd;
}

}  // namespace

bool IsOwnPrivateFolder(const std::string& path) { return IsOwnFolderWithMode(path, 0700, 0700); }

bool IsOwnClosedFolder(const std::string& path) { return IsOwnFolderWithMode(path, 0700, 0); }

std::string OwnFolderUnder(const std::string& parent, const std::string& base) {
    constexpr int kCandidates = 100;
    for (int i = 0; i < kCandidates; ++i) {
        std::string path = parent + "/" + base;
        if (i > 0) {
            path += '-';
            path += std::to_string(i);
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
            // Made by someone else at the same moment: look at what it is.
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) continue;
        }
        // The umask may have taken owner bits away, and the user's own other copy may meet
        // the folder before its maker has given them back: a closed folder is taken as it is.
        if (IsOwnClosedFolder(path)) {
            if (!IsOwnPrivateFolder(path)) chmod(path.c_str(), 0700);
            return path;
        }
    }
    return {};
}

std::string MutexFolder() {
    const uid_t uid = geteuid();
    std::string folder = RuntimeFolder(uid);
    if (folder.empty()) {
        const std::string home = HomeFolder(uid);
        if (!home.empty()) folder = OwnFolderUnder(home, ".zeph-mutex");
    }
    if (folder.empty()) folder = OwnFolderUnder("/tmp", "zeph-mutex-" + std::to_string(uid));
    return folder;
}

TMutexHandle CreateMutex(const std::string& name, const std::string& fallbackFolder) {
    if (name.empty()) return INVALID_MUTEX;
    const std::string folder = MutexFolder();
    if (!folder.empty()) return OpenLockFile(folder + "/" + LockFileName(name));
    if (fallbackFolder.empty()) return INVALID_MUTEX;
    return OpenLockFile(fallbackFolder + "/." + LockFileName(name));
}

uint32_t WaitForSingleObject(TMutexHandle mutex, uint32_t timeoutMs) {
    if (mutex < 0) return WAIT_FAILED;
    const int blocking = timeoutMs == INFINITE ? 0 : LOCK_NB;
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(mutex, LOCK_EX | blocking) == 0) return WAIT_OBJECT_0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return WAIT_FAILED;
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= timeoutMs) return WAIT_TIMEOUT;
        usleep(10000);
    }
}

void CloseMutex(TMutexHandle mutex) {
    if (mutex >= 0) close(mutex);
}
