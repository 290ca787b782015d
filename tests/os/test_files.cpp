// Reserving disk space for a new file: what fits is taken, what does not is refused without
// taking anything, so a lying size cannot leave the disk full for everyone else. On ext4 a
// reservation that fails keeps what it got, so the check runs on a small ext4 disk as well as on
// a memory disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/os/Files.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

namespace {

int64_t SizeOf(THandle h) {
    struct stat st {};
    fstat(h, &st);
    return st.st_size;
}

// A 64 MiB ext4 file system in an image file, mounted through a loop device.
class Ext4Disk {
public:
    explicit Ext4Disk(const TempDir& root) : image(root.file("ext4.img")), path(root.file("ext4")) {
        std::filesystem::create_directories(path);
        const std::string make = "truncate -s 64M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
        made = std::system(make.c_str()) == 0;
        mounted = made && std::system(("mount -o loop '" + image + "' '" + path + "' 2>/dev/null").c_str()) == 0;
    }
    ~Ext4Disk() {
        if (mounted) std::system(("umount '" + path + "'").c_str());
    }
    std::string image, path;
    bool made = false, mounted = false;
};

void CheckReservations(const std::string& folder) {
    const unsigned long long before = UsedBytes(folder);
    THandle fits = FileCreateNew(folder + "/fits");
    ASSERT_NE(fits, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileReserve(fits, 1 << 20), TReserveResult::Reserved);
    EXPECT_EQ(SizeOf(fits), 1 << 20);
    EXPECT_GE(UsedBytes(folder), before + (1 << 20));
    EXPECT_EQ(FileReserve(fits, 0), TReserveResult::Unsupported);
    FileClose(fits);

    const unsigned long long withFirst = UsedBytes(folder);
    for (int64_t claim : {int64_t(200) << 20, int64_t(10) << 40}) {
        THandle big = FileCreateNew(folder + "/big");
        ASSERT_NE(big, INVALID_HANDLE_VALUE);
        EXPECT_EQ(FileReserve(big, claim), TReserveResult::NoRoom) << claim;
        EXPECT_EQ(SizeOf(big), 0);
        EXPECT_EQ(UsedBytes(folder), withFirst) << "the refused claim of " << claim << " bytes kept space";
        FileClose(big);
        ASSERT_TRUE(DeleteFile(folder + "/big"));
    }
}

TEST(FileReserve, OnAMemoryDisk) {
    TempDir root;
    SmallDisk disk(root.file("disk"));
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small memory disk (" << disk.error << ")";
    ASSERT_TRUE(disk.Resize(32 << 20));
    CheckReservations(disk.path);
}

TEST(FileReserve, OnAnExt4Disk) {
    TempDir root;
    Ext4Disk disk(root);
    if (!disk.made) GTEST_SKIP() << "mkfs.ext4 cannot make an ext4 image (scripts/setup.sh installs e2fsprogs)";
    if (!disk.mounted) GTEST_SKIP() << "needs root and a loop device to mount a small ext4 disk";
    CheckReservations(disk.path);
}

}  // namespace
