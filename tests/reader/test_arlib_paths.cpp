/*
 * Checks the reader library's path helpers: splitting a path into name, folder and extension,
 * case-insensitive comparison, character search, and the folder, file, handle, attribute and
 * time-stamp wrappers over the file system. The string tests run from tables, with each row
 * checked against every function under test. The file-system tests derive from FolderTest, which
 * makes a fresh temporary folder the current folder for each test and restores the earlier one
 * afterwards. Relative names such as "x" or "dir" therefore resolve inside that temporary folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/FileTimes.h"
#include "platform/os/Files.h"
#include "platform/os/Folders.h"
#include "platform/rtl/SysUtils.h"
#include "reader/ArSmall.h"
#include "reader/arUtilsUnicode.h"
#include "tests/support/TempDir.h"

namespace {

// Both "\" and "/" delimit, and the folder keeps a root delimiter. For "C:\a.txt" the folder is
// "C:\", and DirWithBackslash still appends one more backslash, giving "C:\\". "c:/a.txt" likewise
// gives "c:/\". DirWithBackslash appends to any non-empty folder and gives "" for an empty one.
TEST(PathSplitting, PartsOfAPath) {
    struct Case {
        // withZfc holds the expected result of ReplaceExtension(path, ".zfc"). ReplaceExtension
        // swaps only the part ExtensionPart returns: ".hidden" counts wholly as an extension, so
        // it becomes ".zfc", and "v.1:2" becomes "v.zfc".
        std::string path, name, folder, dirWithBackslash, extension, withZfc;
    } cases[] = {
        {"dir\\sub\\a.txt", "a.txt", "dir\\sub", "dir\\sub\\", ".txt", "dir\\sub\\a.zfc"},
        {"dir\\", "", "dir", "dir\\", "", "dir\\.zfc"},
        {"a.txt", "a.txt", "", "", ".txt", "a.zfc"},
        {"C:\\a.txt", "a.txt", "C:\\", "C:\\\\", ".txt", "C:\\a.zfc"},
        {"\\a.txt", "a.txt", "\\", "\\\\", ".txt", "\\a.zfc"},
        {"C:\\a\\set.zip", "set.zip", "C:\\a", "C:\\a\\", ".zip", "C:\\a\\set.zfc"},
        {"C:\\a.b\\set", "set", "C:\\a.b", "C:\\a.b\\", "", "C:\\a.b\\set.zfc"},
        // A drive is a letter and a colon that make up the first segment; any other colon is a
        // character of a name.
        {"C:", "", "C:", "C:\\", "", "C:.zfc"},
        {"c:/a.txt", "a.txt", "c:/", "c:/\\", ".txt", "c:/a.zfc"},
        {"C:a.txt", "C:a.txt", "", "", ".txt", "C:a.zfc"},
        {"a:b.txt", "a:b.txt", "", "", ".txt", "a:b.zfc"},
        {"trail:", "trail:", "", "", "", "trail:.zfc"},
        {"d\\12:30.txt", "12:30.txt", "d", "d\\", ".txt", "d\\12:30.zfc"},
        {"dir:\\in.txt", "in.txt", "dir:", "dir:\\", ".txt", "dir:\\in.zfc"},
        {"ab:\\", "", "ab:", "ab:\\", "", "ab:\\.zfc"},
        {"1:\\x", "x", "1:", "1:\\", "", "1:\\x.zfc"},
        {":\\x", "x", ":", ":\\", "", ":\\x.zfc"},
        {"123456789:;<=>?@", "123456789:;<=>?@", "", "", "", "123456789:;<=>?@.zfc"},
        {"v.1:2", "v.1:2", "", "", ".1:2", "v.zfc"},
        {"a\\\\b", "b", "a\\\\", "a\\\\\\", "", "a\\\\b.zfc"},  // a doubled backslash stays
        {"", "", "", "", "", ".zfc"},
        {"name.", "name.", "", "", ".", "name.zfc"},
        {".hidden", ".hidden", "", "", ".hidden", ".zfc"},
        {"a.tar.gz", "a.tar.gz", "", "", ".gz", "a.tar.zfc"},
        // "/" is a delimiter wherever "\" is.
        {"/tmp/x/set.zip", "set.zip", "/tmp/x", "/tmp/x\\", ".zip", "/tmp/x/set.zfc"},
        {"/a.txt", "a.txt", "/", "/\\", ".txt", "/a.zfc"},
        {"dir/", "", "dir", "dir\\", "", "dir/.zfc"},
        {"d.x/set", "set", "d.x", "d.x\\", "", "d.x/set.zfc"},
        {"dir\\sub/a", "a", "dir\\sub", "dir\\sub\\", "", "dir\\sub/a.zfc"},
        // Multi-byte characters of the system code page are never split.
        {"d\xC3\xA9\\\xC3\xBC.txt", "\xC3\xBC.txt", "d\xC3\xA9", "d\xC3\xA9\\", ".txt",
         "d\xC3\xA9\\\xC3\xBC.zfc"},
    };
    // Each expectation streams the path, so a failure names the row it came from.
    for (const Case& c : cases) {
        EXPECT_EQ(NamePart(c.path), c.name) << c.path;
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(DirWithBackslash(c.path), c.dirWithBackslash) << c.path;
        EXPECT_EQ(ExtensionPart(c.path), c.extension) << c.path;
        EXPECT_EQ(ReplaceExtension(c.path, ".zfc"), c.withZfc) << c.path;
    }
}

// The result is the exact difference of the first differing bytes after a to z fold to upper case,
// not only its sign. "_" against "a" gives 0x5F - 0x41, which shows the fold goes to upper case.
// When one text is a prefix of the other, the result is the length difference: "" against "ab"
// gives -2.
TEST(CompareNoCase, FoldsOnlyAToZ) {
    struct Case {
        std::string a, b;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0},
        {"Readme.TXT", "README.txt", 0},
        {"abc", "abd", -1},
        {"abd", "ABC", 1},
        {"a", "", 1},
        {"", "ab", -2},
        {"", "", 0},
        {"\xC3\xA9", "\xC3\x89", 0xA9 - 0x89},  // e acute against E acute: not folded
        {"[", "{", 0x5B - 0x7B},                // folding stops at z
        {"_", "a", 0x5F - 0x41},
        {"\xFF", "a", 0xFF - 0x41},  // bytes compare as unsigned
        {"abc", "ab", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// A result points into the searched text, or is nullptr when the character does not occur before
// the first zero. Searching for the zero itself also gives nullptr, which differs from strchr.
TEST(FindCharacter, StopsAtTheTerminatingZero) {
    char text[] = "ab/c\0/";
    EXPECT_EQ(FindCharacter(text, '/'), text + 2);
    EXPECT_EQ(FindCharacter(text, 'a'), text);
    EXPECT_EQ(FindCharacter(text, 'z'), nullptr);
    EXPECT_EQ(FindCharacter(text, '\0'), nullptr);
    // The const form returns a pointer into the constant text.
    const char* constant = "x/y";
    EXPECT_EQ(FindCharacter(constant, '/'), constant + 1);
}

// Runs in a fresh folder that is also the current folder, so that relative paths land there.
class FolderTest : public ::testing::Test {
protected:
    // The current folder is saved before switching, so TearDown has a folder to return to. A
    // failed switch ends the test before its body runs.
    void SetUp() override {
        FSaved = GetCurrentDirectory();
        ASSERT_TRUE(SetCurrentDirectory(FTemp.path()));
    }
    // TearDown runs before FTemp is destroyed, so the process has left the temporary folder by
    // then.
    void TearDown() override { SetCurrentDirectory(FSaved); }
    std::string Path(const std::string& name) const { return FTemp.file(name); }

    TempDir FTemp;
    std::string FSaved;
};

// Rows run in order against one shared folder. "/a/b/f" finds a/b already made by the first row,
// and the empty row asks for the temporary folder itself, which already exists.
TEST_F(FolderTest, CreateFolderPathMakesEveryMissingFolder) {
    struct Case {
        std::string path;  // under the temporary folder
        std::string made;  // a folder that exists afterwards
    } cases[] = {
        {"/a/b/", "a/b"},
        {"/c\\d\\e", "c/d/e"},
        {"/a/b/f", "a/b/f"},  // parents there already
        {"", ""},             // the temporary folder itself
        {"/g//h//", "g/h"},   // doubled separators name no folder of their own
        {"/i\\\\j\\", "i/j"},
        {"/k///l/m//", "k/l/m"},
        {"/d:/12:30", "d:/12:30"},  // a colon past the start is a character of the name
        {"/trail:", "trail:"},
        {"/123456789:;<=>?@/x", "123456789:;<=>?@/x"},
    };
    for (const Case& c : cases) {
        // Prefixing FTemp.path() makes every path absolute, so none of these rows takes the
        // relative route tested below.
        EXPECT_TRUE(CreateFolderPath(FTemp.path() + c.path)) << c.path;
        EXPECT_TRUE(DirectoryExists(Path(c.made))) << c.path;
    }
}

// Each root or bare drive counts as done without making anything. The check below shows that "C:"
// was not made as a relative folder under the current one.
TEST_F(FolderTest, CreateFolderPathOfARootOrDriveCreatesNothing) {
    for (const char* root : {"C:\\", "C:", "\\", "/", "//"}) {
        EXPECT_TRUE(CreateFolderPath(root)) << root;
    }
    EXPECT_FALSE(DirectoryExists(Path("C:")));
}

TEST_F(FolderTest, CreateFolderPathRaisesWhenARelativePathRunsOut) {
    // The file is written so that the folder "have" exists for the last row, the only one expected
    // not to raise.
    WriteFileBytes(Path("have/.keep"), "");
    struct Case {
        std::string path;
        bool raises;
    } cases[] = {
        {"", true},
        {"x", true},
        {"ab\\cd", true},
        {"missing/deeper/", true},
        {"have", false},  // an existing relative folder is simply there
    };
    for (const Case& c : cases) {
        if (!c.raises) {
            EXPECT_TRUE(CreateFolderPath(c.path)) << c.path;
            continue;
        }
        // Only EInOutError is caught, so an exception of any other type fails the test.
        // ADD_FAILURE records a failure that does not stop the loop.
        try {
            CreateFolderPath(c.path);
            ADD_FAILURE() << "no exception for '" << c.path << "'";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Unable to create directory");
            EXPECT_EQ(e.ErrorCode, 3);
        }
    }
    // No attempt leaves a partial folder behind, not even the first segment of "ab\cd" or
    // "missing/deeper/".
    EXPECT_FALSE(DirectoryExists(Path("x")));
    EXPECT_FALSE(DirectoryExists(Path("ab")));
    EXPECT_FALSE(DirectoryExists(Path("missing")));
}

// A file standing where a folder is needed gives false at any depth, and so does a path that is
// itself a file. Unlike a relative path that runs out, none of these raises.
TEST_F(FolderTest, CreateFolderPathFailsBehindAFile) {
    WriteFileBytes(Path("file"), "data");
    EXPECT_FALSE(CreateFolderPath(Path("file/sub")));
    EXPECT_FALSE(CreateFolderPath(Path("file/sub/deeper")));
    EXPECT_FALSE(CreateFolderPath(Path("file")));
}

// A trailing "/" still names the folder, and backslash delimiters reach the same file. The empty
// path is neither a folder nor a file.
TEST_F(FolderTest, FolderAndFilePresence) {
    WriteFileBytes(Path("dir/file.txt"), "x");
    struct Case {
        std::string path;
        bool folder, file;
    } cases[] = {
        {Path("dir"), true, false},
        {Path("dir/"), true, false},
        {Path("dir/file.txt"), false, true},
        {FTemp.path() + "\\dir\\file.txt", false, true},
        {Path("none"), false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderPresent(c.path), c.folder) << c.path;
        EXPECT_EQ(FilePresent(c.path), c.file) << c.path;
    }
}

// DirectoryReachable tells whether a folder can be entered, and the current folder must be the
// same afterwards. That holds for absolute and relative paths, and for a missing folder, a file or
// an empty path, each of which gives false.
TEST_F(FolderTest, DirectoryReachableLeavesTheCurrentFolder) {
    WriteFileBytes(Path("dir/file.txt"), "x");
    const std::string before = GetCurrentDirectory();
    EXPECT_TRUE(DirectoryReachable(Path("dir")));
    EXPECT_EQ(GetCurrentDirectory(), before);
    EXPECT_TRUE(DirectoryReachable("dir"));
    EXPECT_EQ(GetCurrentDirectory(), before);
    EXPECT_FALSE(DirectoryReachable(Path("missing")));
    EXPECT_FALSE(DirectoryReachable(Path("dir/file.txt")));
    EXPECT_FALSE(DirectoryReachable(""));
    EXPECT_EQ(GetCurrentDirectory(), before);
}

// A current folder that was removed has no name to go back to; the process stays in it all the
// same, whether the folder tried can be reached or not.
TEST_F(FolderTest, DirectoryReachableStaysInARemovedCurrentFolder) {
    // "dir" is made before "gone" becomes the current folder, so the absolute path to it stays
    // valid after "gone" is removed.
    ASSERT_TRUE(CreateDirectory(Path("dir")));
    ASSERT_TRUE(CreateDirectory(Path("gone")));
    ASSERT_TRUE(SetCurrentDirectory(Path("gone")));
    // The removed folder can only be told apart by device and inode, so these are taken from "."
    // while it still exists.
    struct stat here {};
    ASSERT_EQ(stat(".", &here), 0);
    ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
    // After the removal GetCurrentDirectory gives "", which is the state DirectoryReachable must
    // keep.
    ASSERT_EQ(GetCurrentDirectory(), "");

    struct Case {
        std::string path;
        bool reachable;
    } cases[] = {
        {Path("dir"), true},
        {Path("missing"), false},
        {"/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryReachable(c.path), c.reachable) << c.path;
        struct stat now {};
        ASSERT_EQ(stat(".", &now), 0) << c.path;
        // Matching device and inode show the process is still in the removed folder after each
        // call.
        EXPECT_EQ(now.st_ino, here.st_ino) << "left for another folder after " << c.path;
        EXPECT_EQ(now.st_dev, here.st_dev) << c.path;
    }
}

// A mode opens only when both its access and its sharing values are valid, and a path that is a
// folder never opens. The 0444 file opens with 0x40 but not with 0x41.
TEST_F(FolderTest, OpenFileHandleByMode) {
    WriteFileBytes(Path("file"), "abc");
    WriteFileBytes(Path("locked"), "abc");
    ASSERT_EQ(chmod(Path("locked").c_str(), 0444), 0);
    ASSERT_TRUE(CreateDirectory(Path("dir")));
    struct Case {
        std::string name;
        unsigned mode;
        bool opens;
    } cases[] = {
        {"file", 0x00, true},    {"file", 0x01, true},  {"file", 0x02, true},
        {"file", 0x41, true},    {"file", 0x40, true},  {"file", 0x12, true},
        {"file", 0x03, false},   // no such access
        {"file", 0x50, false},   // no such sharing
        {"file", 0xF0, false},
        {"missing", 0x00, false},  // never created
        {"locked", 0x41, false},   // read-only refuses writing, even for root
        {"locked", 0x40, true},
        {"dir", 0x00, false},
    };
    for (const Case& c : cases) {
        const THandle handle = OpenFileHandle(Path(c.name), c.mode);
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens) << c.name << " " << c.mode;
        FileClose(handle);
    }
    // The failed open of a missing file did not create it.
    EXPECT_FALSE(FileExists(Path("missing")));
    // Mode 0x41 opens for writing without emptying the file: "XY" overwrites the first two bytes
    // of "abc", leaving "XYc".
    const THandle handle = OpenFileHandle(Path("file"), 0x41);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileWrite(handle, "XY", 2), 2);
    FileClose(handle);
    EXPECT_EQ(ReadFileBytes(Path("file")), "XYc");
}

// Bit 1 of the attributes marks the file read-only. While it is set, FileCreate returns
// INVALID_HANDLE_VALUE and RemoveFile gives false. Clearing only that bit, with the rest of the
// read value unchanged, allows both again.
TEST_F(FolderTest, ReadOnlyRetryThroughTheAttributeWrappers) {
    WriteFileBytes(Path("file"), "abc");
    ASSERT_EQ(SetPathAttributes(Path("file"), 0x21), 0);
    const int attributes = PathAttributes(Path("file"));
    ASSERT_NE(attributes, -1);
    EXPECT_EQ(attributes & 1, 1);
    EXPECT_EQ(FileCreate(Path("file")), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RemoveFile(Path("file")));
    ASSERT_EQ(SetPathAttributes(Path("file"), static_cast<uint32_t>(attributes & ~1)), 0);
    EXPECT_EQ(PathAttributes(Path("file")) & 1, 0);
    const THandle handle = FileCreate(Path("file"));
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    FileClose(handle);
    EXPECT_TRUE(RemoveFile(Path("file")));
    // A second removal gives false because the file is already gone.
    EXPECT_FALSE(RemoveFile(Path("file")));
}

// PathAttributes gives -1 for a missing path. SetPathAttributes gives 0 on success and the errno
// value on failure, here ENOENT. A folder reports 0x10, and RemoveFile refuses it and leaves it in
// place.
TEST_F(FolderTest, AttributeWrappersOnMissingPathsAndFolders) {
    ASSERT_TRUE(CreateDirectory(Path("dir")));
    EXPECT_EQ(PathAttributes(Path("missing")), -1);
    EXPECT_EQ(SetPathAttributes(Path("missing"), 0x20), ENOENT);
    EXPECT_EQ(PathAttributes(Path("dir")), 0x10);
    EXPECT_FALSE(RemoveFile(Path("dir")));
    EXPECT_TRUE(DirectoryExists(Path("dir")));
}

TEST_F(FolderTest, FileTimeStampIsTheLocalDosDateTime) {
    WriteFileBytes(Path("file"), "x");
    ASSERT_TRUE(CreateDirectory(Path("dir")));
    // The value written by FileSetDate is read back unchanged by FileTimeStamp. A folder or a
    // missing path gives -1 instead.
    ASSERT_EQ(FileSetDate(Path("file"), 0x5A21BF7D), 0);
    EXPECT_EQ(FileTimeStamp(Path("file")), 0x5A21BF7D);
    EXPECT_EQ(FileTimeStamp(Path("dir")), -1);
    EXPECT_EQ(FileTimeStamp(Path("missing")), -1);
    // A file from before 1980 has no DOS date-time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {86400 * 365 * 5, 0}};
    // The first timespec keeps the access time through UTIME_OMIT. The second sets the
    // modification time five 365-day years after the Unix epoch.
    ASSERT_EQ(utimensat(AT_FDCWD, Path("file").c_str(), times, 0), 0);
    EXPECT_EQ(FileTimeStamp(Path("file")), -1);
}

}  // namespace
