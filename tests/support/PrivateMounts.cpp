/*
 * Moves the process into a mount namespace of its own, unsharing a user namespace first when not
 * running as root. UsePrivateLockFolder builds on that to cover the per-user lock folder with a
 * fresh tmpfs, once per process.
 */
#include "tests/support/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "platform/os/Mutex.h"

namespace {

// The whole text goes out in one write, and a short write counts as failure. The /proc id-map
// files expect their content in a single write.
bool WriteProcFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

}  // namespace

bool EnterPrivateMountNamespace() {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        // The ids are read before unshare. Inside the new user namespace they would read as
        // unmapped until the maps are written.
        const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // setgroups has to be denied before an unprivileged process may write gid_map. Each map
        // sends the id to itself with a count of 1.
        if (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1"))
            return false;
    }
    // Marking every mount private, recursively, keeps the binds and tmpfs mounts made later from
    // propagating back to the parent's namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool UsePrivateLockFolder() {
    // As a static local, the lambda runs on the first call only. Every later call returns that
    // first result, a failure included.
    static const bool done = [] {
        // The folder every copy of the user would take, covered by an empty one of the user's.
        const std::string folder = MutexFolder();
        return !folder.empty() && EnterPrivateMountNamespace() &&
               mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0;
    }();
    return done;
}
