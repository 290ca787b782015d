/*
 * Mounts a tmpfs limited to 256 MiB over a folder, remounts it with a new size limit on request,
 * and reports bytes in use through statvfs. It can also fill the remaining room with one file.
 * mounted tells the destructor whether to unmount; error holds the text of a failed first mount.
 */
#include "tests/support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

SmallDisk::SmallDisk(const std::string& dir) : path(dir) {
    std::filesystem::create_directories(path);
    // MS_NOSUID and MS_NODEV keep set-id bits and device files on the disk from taking effect.
    mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m") == 0;
    if (!mounted) error = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts lazily, so files still open below the folder do not make the unmount
    // fail.
    if (mounted) umount2(path.c_str(), MNT_DETACH);
}

bool SmallDisk::Resize(unsigned long long bytes) {
    // The size is given in bytes; for example, 1048576 limits the disk to 1 MiB. A remount keeps
    // the files already there.
    const std::string options = "size=" + std::to_string(bytes);
    return mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

unsigned long long UsedBytes(const std::string& path) {
    struct statvfs v {};
    statvfs(path.c_str(), &v);
    // Used blocks times the fragment size. A failed statvfs leaves the zeroed struct, which gives
    // 0.
    return static_cast<unsigned long long>(v.f_blocks - v.f_bfree) * v.f_frsize;
}

unsigned long long SmallDisk::Used() const { return UsedBytes(path); }

void SmallDisk::Fill(const std::string& fillerName) const {
    const int fd = open((path + "/" + fillerName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::vector<char> block(64 * 1024, 'f');
    // Writes 64 KiB blocks until one is refused, then halves the size to 32 KiB, 16 KiB and so on
    // down to 1 byte. That way the room left over after the last full block gets filled too.
    for (size_t n = block.size(); n > 0; n /= 2)
        while (write(fd, block.data(), n) == static_cast<ssize_t>(n)) {
        }
    close(fd);
}
