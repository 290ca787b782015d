/*
 * Checks the folder helpers on real temporary folders: making one folder or a whole chain,
 * changing and restoring the process's current folder, and asking whether a folder can be entered.
 * The making and entering helpers take backslashes as separators too.
 */
#include <gtest/gtest.h>

#include "platform/os/Files.h"
#include "platform/os/Folders.h"
#include "tests/support/TempDir.h"

namespace {

TEST(Folders, CreateDirectoryMakesExactlyOneFolder) {
    TempDir temp;
    EXPECT_TRUE(CreateDirectory(temp.file("a")));
    EXPECT_TRUE(DirectoryExists(temp.file("a")));
    // CreateDirectory makes only the last part: an existing folder or a missing parent both give
    // false, and nothing of the missing parent is made.
    EXPECT_FALSE(CreateDirectory(temp.file("a")));          // there already
    EXPECT_FALSE(CreateDirectory(temp.file("b/c")));        // parent missing
    EXPECT_FALSE(DirectoryExists(temp.file("b")));
    EXPECT_TRUE(CreateDirectory(temp.path() + "\\a\\d"));  // "\" is a separator
    EXPECT_TRUE(DirectoryExists(temp.file("a/d")));
}

TEST(Folders, ForceDirectoriesMakesEveryParent) {
    TempDir temp;
    WriteFileBytes(temp.file("file"), "x");
    struct Case {
        std::string path;
        bool made;
    } cases[] = {
        {temp.file("x/y/z"), true},
        {temp.path() + "\\p\\q\\", true},
        {temp.file("x/y/z"), true},  // there already
        {temp.file("file/sub"), false},
        {temp.file("file"), false},
        {"", false},
    };
    // ForceDirectories answers true when the whole chain ends up present, even if it was there
    // already, and false for an empty path or where a plain file stands in the chain.
    for (const Case& c : cases) EXPECT_EQ(ForceDirectories(c.path), c.made) << c.path;
    EXPECT_TRUE(DirectoryExists(temp.file("p/q")));
}

TEST(Folders, CurrentFolderCanBeChangedAndRestored) {
    TempDir temp;
    const std::string before = GetCurrentDirectory();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(SetCurrentDirectory(temp.path()));
    EXPECT_EQ(GetCurrentDirectory(), temp.path());
    EXPECT_FALSE(SetCurrentDirectory(temp.file("missing")));
    // A failed change leaves the current folder where it was.
    EXPECT_EQ(GetCurrentDirectory(), temp.path());
    ASSERT_TRUE(SetCurrentDirectory(before));
    EXPECT_EQ(GetCurrentDirectory(), before);
}

// Without a hold on the current folder the answer comes from the folder itself.
TEST(Folders, DirectoryEnterableWithoutMoving) {
    TempDir temp;
    ASSERT_TRUE(CreateDirectory(temp.file("dir")));
    WriteFileBytes(temp.file("file"), "x");
    const std::string before = GetCurrentDirectory();
    struct Case {
        std::string path;
        bool enterable;
    } cases[] = {
        {temp.file("dir"), true},
        {temp.path() + "\\dir\\", true},
        {temp.file("file"), false},
        {temp.file("missing"), false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DirectoryEnterable(c.path), c.enterable) << c.path;
    // DirectoryEnterable has to answer without changing the process's current folder.
    EXPECT_EQ(GetCurrentDirectory(), before);
}

}  // namespace
