#include "platform/os/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// A mutex name is one file name: separators become "_".
std::string LockFileName(const std::string& name) {
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';
    return file + ".lock";
}

}  // namespace

bool IsOwnPrivateFolder(const std::string& path) {
    // lstat: a link does not count, whatever it points to.
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0700;
}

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
            if (mkdir(path.c_str(), 0700) == 0) {
                // The umask may have taken bits away; nobody else can reach the folder meanwhile.
                chmod(path.c_str(), 0700);
                return path;
            }
            // Made by someone else at the same moment: look at what it is.
            if (errno != EEXIST) continue;
        }
        if (IsOwnPrivateFolder(path)) return path;
    }
    return {};
}

std::string MutexFolder() {
    // The session's runtime folder is the scope of a named mutex, as a login session is, but
    // only when it is really this user's.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && IsOwnPrivateFolder(runtime)) return runtime;
    return OwnFolderUnder("/tmp", "zeph-mutex-" + std::to_string(geteuid()));
}

TMutexHandle CreateMutex(const std::string& name) {
    if (name.empty()) return INVALID_MUTEX;
    const std::string folder = MutexFolder();
    if (folder.empty()) return INVALID_MUTEX;
    const std::string path = folder + "/" + LockFileName(name);
    // Close-on-exec: a program started later must not inherit the lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd < 0 ? INVALID_MUTEX : fd;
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
