/*
 * Tests the mapping between DOS-style attribute bits and Unix modes. GetFileAttributes reads a
 * path's mode back as folder, archive and read-only bits. SetFileAttributes turns the read-only
 * bit and a Unix mode carried in the top 16 bits into chmod calls on files. TakeOverPermissions
 * copies the permissions of a file being replaced onto an open handle. Each test works in a fresh
 * temporary folder held by the fixture and checks the resulting modes with stat.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/FileAttributes.h"
#include "platform/os/Files.h"
#include "tests/support/TempDir.h"

namespace {

// The mask keeps the permission and special bits (07777) and drops the file type.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class AttributesTest : public ::testing::Test {
protected:
    // chmod after writing makes the mode exact whatever the process umask is.
    std::string NewFile(const std::string& name, mode_t mode = 0644) {
        const std::string path = FTemp.file(name);
        WriteFileBytes(path, "data");
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    TempDir FTemp;
};

TEST_F(AttributesTest, ReadsFolderArchiveAndReadOnly) {
    EXPECT_EQ(GetFileAttributes(FTemp.path()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(NewFile("plain")), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributes(NewFile("locked", 0444)),
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    // Read-only follows the owner's write bit: 0200 keeps it, so only the archive bit shows.
    EXPECT_EQ(GetFileAttributes(NewFile("ownerOnly", 0200)), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributes(FTemp.file("missing")), INVALID_FILE_ATTRIBUTES);
    // A backslash separator is accepted, so this finds the same file as FTemp.file("plain").
    EXPECT_EQ(GetFileAttributes(FTemp.path() + "\\plain"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(AttributesTest, ReadOnlyStopsRootFromReplacingWritingAndDeleting) {
    const std::string path = NewFile("file", 0666);
    ASSERT_EQ(SetFileAttributes(path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), 0);
    // Setting read-only clears every write bit, taking 0666 to 0444.
    EXPECT_EQ(ModeOf(path), 0444u);
    EXPECT_TRUE(FileIsReadOnly(path));
    EXPECT_EQ(FileCreate(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileOpen(path, fmOpenWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileOpen(path, fmOpenReadWrite), INVALID_HANDLE_VALUE);
    // The test expects these refusals even for root, who bypasses mode bits, so the refusal must
    // come from the functions themselves.
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(ReadFileBytes(path), "data");

    // Clearing the attribute gives the owner's write bit back.
    ASSERT_EQ(SetFileAttributes(path, FILE_ATTRIBUTE_ARCHIVE), 0);
    // Only the owner's write bit comes back, so 0444 becomes 0644, not the original 0666.
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_FALSE(FileIsReadOnly(path));
    EXPECT_TRUE(DeleteFile(path));
}

TEST_F(AttributesTest, DosBitsWithoutMeaningChangeNothing) {
    const std::string path = NewFile("file", 0640);
    // Hidden, system and archive have no Unix counterpart, so setting them leaves the mode as it
    // was.
    const uint32_t ignored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_EQ(SetFileAttributes(path, ignored), 0);
    EXPECT_EQ(ModeOf(path), 0640u);
    // Zero asks for no read-only, and 0640 already has the owner's write bit, so nothing changes.
    ASSERT_EQ(SetFileAttributes(path, 0), 0);
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST_F(AttributesTest, AppliesUnixPermissionBitsOfAnEntry) {
    struct Case {
        uint32_t attributes;
        mode_t before, after;
        const char* what;
    } cases[] = {
        {0100644u << 16, 0600, 0644, "rw-r--r--"},
        {0100755u << 16 | 0x20, 0644, 0755, "rwxr-xr-x with the archive bit"},
        {0104755u << 16, 0644, 0755, "set-user-ID dropped"},
        {0102755u << 16, 0644, 0755, "set-group-ID dropped"},
        {0101777u << 16, 0644, 0777, "sticky dropped"},
        {0100600u << 16, 0644, 0600, "owner only"},
        {0100444u << 16 | 0x01, 0644, 0444, "read-only on both sides"},
        {0100644u << 16 | 0x01, 0644, 0444, "the read-only bit removes the write bits"},
        {0100444u << 16, 0644, 0444, "no write bit: stays read-only"},
        {0000644u << 16, 0600, 0600, "no file type: not a Unix mode"},
        {0040750u << 16, 0644, 0750, "the type of a folder carries a mode"},
        {0120777u << 16, 0600, 0600, "a link's mode is no file's"},
        {0120777u << 16 | 0x01, 0600, 0400, "a link's mode with the read-only bit"},
        {0010666u << 16, 0600, 0600, "a named pipe's mode is no file's"},
        {0060666u << 16, 0600, 0600, "a block device's mode is no file's"},
    };
    // The top 16 bits carry a Unix mode and type, 0x01 is read-only and 0x20 archive. The mode is
    // applied only when its type is a regular file or folder, and special bits are dropped; for
    // other types only the read-only bit acts, as in 0600 becoming 0400.
    for (const Case& c : cases) {
        const std::string path = NewFile("file", c.before);
        ASSERT_EQ(SetFileAttributes(path, c.attributes), 0) << c.what;
        EXPECT_EQ(ModeOf(path), c.after) << c.what;
        // Restores the owner's write bit so the next NewFile can rewrite the same path.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
}

TEST_F(AttributesTest, FoldersKeepTheirPermissions) {
    const std::string dir = FTemp.file("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // A folder keeps 0755 despite a 0500 mode and the read-only bit, and reads back with the
    // folder bit only.
    EXPECT_EQ(SetFileAttributes(dir, 040500u << 16 | FILE_ATTRIBUTE_READONLY | 0x10), 0);
    EXPECT_EQ(ModeOf(dir), 0755u);
    EXPECT_EQ(GetFileAttributes(dir), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(AttributesTest, NothingChangesThroughALink) {
    const std::string file = NewFile("pointed-at", 0644);
    const std::string link = FTemp.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // Both calls report success yet leave the target's mode untouched.
    EXPECT_EQ(SetFileAttributes(link, FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(SetFileAttributes(link, 0100700u << 16), 0);
    EXPECT_EQ(ModeOf(file), 0644u);
    EXPECT_FALSE(FileIsReadOnly(file));
}

// The replaced file's permission bits are copied with the owner's write bit always added and the
// special bits dropped, so 0555 gives 0755 and 0000 gives 0200.
TEST_F(AttributesTest, TakesOverThePermissionsOfTheFileItReplaces) {
    struct Case {
        const char* what;
        mode_t replaced;
        mode_t after;
    } cases[] = {
        {"executable", 0755, 0755},
        {"owner only", 0700, 0700},
        {"read-only executable: the owner may write", 0555, 0755},
        {"read-only", 0444, 0644},
        {"no bits at all", 0000, 0200},
        {"set-user-ID, set-group-ID and sticky stay behind", 07755, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string replaced = NewFile("replaced", c.replaced);
        const std::string fresh = NewFile("fresh", 0640);
        const THandle h = FileOpen(fresh, fmOpenReadWrite);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(TakeOverPermissions(h, replaced));
        FileClose(h);
        EXPECT_EQ(ModeOf(fresh), c.after);
        EXPECT_EQ(ModeOf(replaced), c.replaced);
        // Makes the replaced file writable again so the next case can rewrite it.
        ASSERT_EQ(chmod(replaced.c_str(), 0644), 0);
    }
}

TEST_F(AttributesTest, TakesOverNothingFromALinkAFolderOrNothing) {
    const std::string pointedAt = NewFile("pointed-at", 0755);
    const std::string link = FTemp.file("link");
    ASSERT_EQ(symlink(pointedAt.c_str(), link.c_str()), 0);
    const std::string dir = FTemp.file("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string fresh = NewFile("fresh", 0640);
    const THandle h = FileOpen(fresh, fmOpenReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Each path gives false and leaves the fresh file at 0640.
    for (const std::string& path : {link, dir, FTemp.file("missing")}) {
        EXPECT_FALSE(TakeOverPermissions(h, path)) << path;
        EXPECT_EQ(ModeOf(fresh), 0640u) << path;
    }
    FileClose(h);
}

TEST_F(AttributesTest, MissingPathGivesTheSystemError) {
    // The error comes back as the errno value, here ENOENT.
    EXPECT_EQ(SetFileAttributes(FTemp.file("missing"), FILE_ATTRIBUTE_READONLY), ENOENT);
}

}  // namespace
