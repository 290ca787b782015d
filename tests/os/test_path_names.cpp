/*
 * Checks the path helpers: ExtractFilePath and ExtractFileName split a path just after its last
 * slash or backslash, whichever comes later, and UpperCase folds only the letters a to z.
 */
#include <gtest/gtest.h>

#include "platform/os/PathNames.h"

namespace {

TEST(PathNames, SplitAtTheLastDelimiterOfEitherKind) {
    struct Case {
        std::string path, folder, name;
    };
    const std::vector<Case> cases = {
        {"/apps/player/update", "/apps/player/", "update"},
        {"/apps/player/", "/apps/player/", ""},
        {"C:\\other\\pelvane.exe", "C:\\other\\", "pelvane.exe"},
        {"mixed/dir\\file", "mixed/dir\\", "file"},
        {"file.exe", "", "file.exe"},
        {"/a:b/c", "/a:b/", "c"},  // no drive letters here: a colon is part of a name
        {"", "", ""},
    };
    // Both halves are checked for every path, and in each case here the folder followed by the
    // name gives back the whole path, the empty one included.
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    }
}

TEST(PathNames, UpperCaseFoldsOnlyAToZ) {
    EXPECT_EQ(UpperCase("Vorimba.exe"), "VORIMBA.EXE");
    EXPECT_EQ(UpperCase("äöü-é_1"), "äöü-é_1");
    EXPECT_EQ(UpperCase(""), "");
}

}  // namespace
