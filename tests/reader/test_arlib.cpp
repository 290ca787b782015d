/*
 * Tests small helpers from the reader library and its platform layer: rounding and clamping
 * arithmetic, string and path helpers, the current folder, drive queries answered through a
 * replaceable provider, and a message pump that keeps quit requests. The drive tests install a
 * provider only for their scope, and the message tests clear the pump and any quit request after
 * each test, because both are global state shared between tests.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/os/Drives.h"
#include "platform/os/Folders.h"
#include "platform/os/MessageQueue.h"
#include "reader/ArLib.h"
#include "reader/ArSmall.h"

namespace {

TEST(PercentOf, RoundsHalfToEvenAndCapsAtHundred) {
    struct Case {
        int64_t whole, part, expected;
    } cases[] = {
        {8, 1, 12},  // 12.5 goes to the even 12
        {8, 3, 38},
        {3, 2, 67},
        {0, 5, 0},
        {-4, 5, 0},
        {100, 250, 100},
        {200, -3, -2},  // -1.5 goes to the even -2
        {8, 5, 62},     // 62.5
        {8, 7, 88},     // 87.5
        {200, -1, 0},   // -0.5
        {3, 1, 33},
        {1000, 0, 0},
        {1000, 1000, 100},
        {INT64_MAX, INT64_MAX, 100},  // no overflow in Part * 100
        {INT64_MAX, INT64_MAX / 2, 50},
        {INT64_MAX, 1, 0},
        {1, INT64_MIN, INT64_MIN},  // far below the range: the smallest value
    };
    // Halves round to the even neighbour: 8 and 5 give 62.5, so 62, and 8 and 7 give 87.5, so 88.
    // A whole of 0 or below gives 0, and only the top is capped at 100: negative parts give
    // negative results, down to INT64_MIN itself.
    for (const Case& c : cases)
        EXPECT_EQ(PercentOf(c.whole, c.part), c.expected) << c.whole << " " << c.part;
}

TEST(RepairDosDateTime, ClampsOutOfRangeFields) {
    struct Case {
        uint32_t value, expected;
        const char* what;
    } cases[] = {
        {0x00000000, 0x00210000, "all zero: 1 January 1980"},
        {0xFFFFFFFF, 0xEF9FBF7D, "all ones: 31 December 2099 23:59:58"},
        {0x5A21BF7D, 0x5A21BF7D, "valid"},
        {0x585E0000, 0x585E0000, "30 February 2024 stays"},
        {0x00210001, 0x00210001, "two seconds"},
        {0x0021001E, 0x0021001D, "60 seconds"},
        {0x0021001F, 0x0021001D, "62 seconds"},
        {0x0021C000, 0x0021B800, "hour 24"},
        {0x00210780, 0x00210760, "minute 60"},
        {0xF0210000, 0xEE210000, "year 2100"},
        {0x01A10000, 0x01810000, "month 13"},
        {0x00010000, 0x00210000, "month 0"},
        {0x00200000, 0x00210000, "day 0"},
        {0x0020BF7D, 0x0021BF7D, "day 0 with a valid time"},
    };
    // Each case names the date and time its value stands for. A field out of range is pulled to
    // the nearest valid value, so 60 and 62 seconds both become the largest valid seconds and
    // month 0 or day 0 becomes 1, while a day beyond its month's length, as 30 February, is kept.
    for (const Case& c : cases)
        EXPECT_EQ(RepairDosDateTime(c.value), c.expected) << c.what;
}

TEST(MinMaxInt64, PickTheSmallerAndTheLarger) {
    EXPECT_EQ(MinInt64(-5, 3), -5);
    EXPECT_EQ(MinInt64(INT64_MAX, INT64_MIN), INT64_MIN);
    EXPECT_EQ(MaxInt64(-5, 3), 3);
    EXPECT_EQ(MaxInt64(INT64_MAX, INT64_MIN), INT64_MAX);
}

TEST(HeadTailChars, TakeAtMostNCharacters) {
    struct Case {
        std::string s;
        int64_t n;
        std::string head, tail;
    } cases[] = {
        {"SET 007", 3, "SET", "007"},
        {"ab", 3, "ab", "ab"},
        {"A:\\set.zip", 3, "A:\\", "zip"},
        {"ab", 0, "", ""},
        {"ab", -1, "", ""},
        {"abc", 3, "abc", "abc"},
        {"", 2, "", ""},
        {"abc", INT64_MAX, "abc", "abc"},
        {"abc", INT64_MIN, "", ""},
    };
    // Counts of 0 or below give an empty string and counts past the length give the whole string,
    // the int64 extremes included.
    for (const Case& c : cases) {
        EXPECT_EQ(HeadChars(c.s, c.n), c.head) << c.s << " " << c.n;
        EXPECT_EQ(TailChars(c.s, c.n), c.tail) << c.s << " " << c.n;
    }
}

TEST(SlashToBackslash, ChangesOnlyWhatComesBeforeTheZero) {
    // The buffer holds a second string after an embedded zero; only the part before it is
    // converted, as the check at offset 14 shows.
    char text[] = "dir/sub/a.txt\0c/d";
    SlashToBackslash(text);
    EXPECT_STREQ(text, "dir\\sub\\a.txt");
    EXPECT_EQ(std::string(text + 14, 3), "c/d");
    char empty[] = "";
    SlashToBackslash(empty);
    EXPECT_STREQ(empty, "");
}

TEST(ZeroTerminated, ViewsTheStringsCharacters) {
    const std::string s = "a.txt";
    EXPECT_STREQ(ZeroTerminated(s), "a.txt");
    EXPECT_STREQ(ZeroTerminated(std::string()), "");
}

TEST(CurrentFolder, IsTheProcesssCurrentFolder) {
    // folder starts with other text, so the comparison shows CurrentFolder wrote it.
    std::string folder = "unchanged";
    CurrentFolder(0, folder);
    EXPECT_EQ(folder, GetCurrentDirectory());
    EXPECT_FALSE(folder.empty());
}

// Stands in for the drives while it lives.
class DriveStandIn {
public:
    // Installs the provider for its lifetime and removes it on destruction, so each loop pass
    // below starts afresh.
    explicit DriveStandIn(TDriveInfoProvider provider) { SetDriveInfoProvider(std::move(provider)); }
    ~DriveStandIn() { SetDriveInfoProvider(nullptr); }
};

TEST(Drives, NoPathNamesARemovableDriveOrALabel) {
    // With no provider installed, every root, with a drive letter or not, reports not removable
    // and no label.
    for (const char* root : {"A:\\", "C:\\", "/", "D:"}) {
        EXPECT_FALSE(IsRemovableOrCdDrive(root)) << root;
        EXPECT_EQ(VolumeLabelOf(root), "") << root;
    }
}

TEST(Drives, RemovableOrCdByDriveType) {
    struct Case {
        unsigned type;
        bool removable;
    } cases[] = {
        {DRIVE_UNKNOWN, false}, {DRIVE_NO_ROOT_DIR, false}, {DRIVE_REMOVABLE, true},
        {DRIVE_FIXED, false},   {DRIVE_REMOTE, false},      {DRIVE_CDROM, true},
        {DRIVE_RAMDISK, false},
    };
    for (const Case& c : cases) {
        std::string asked;
        DriveStandIn standIn([&](const std::string& root) {
            asked = root;
            TDriveInfo info;
            info.DriveType = c.type;
            return info;
        });
        // Only removable and CD-ROM types count, and the provider is asked with the root exactly
        // as given.
        EXPECT_EQ(IsRemovableOrCdDrive("A:\\"), c.removable) << c.type;
        EXPECT_EQ(asked, "A:\\");
    }
}

TEST(Drives, VolumeLabelUpToThirteenCharacters) {
    struct Case {
        bool hasVolume;
        std::string label, expected;
    } cases[] = {
        {true, "BACKUP001", "BACKUP001"},
        {true, "ABCDEFGHIJ001", "ABCDEFGHIJ001"},  // 13 characters fill the buffer
        {true, "ABCDEFGHIJK001", ""},              // 14 do not fit: the call fails
        {true, "", ""},
        {false, "IGNORED", ""},  // no readable volume
    };
    for (const Case& c : cases) {
        DriveStandIn standIn([&](const std::string&) {
            TDriveInfo info;
            info.DriveType = DRIVE_REMOVABLE;
            info.HasVolume = c.hasVolume;
            info.VolumeLabel = c.label;
            return info;
        });
        // A label longer than 13 characters gives an empty result, not a shortened one.
        EXPECT_EQ(VolumeLabelOf("A:\\"), c.expected) << c.label;
    }
}

class DispatchPendingMessagesTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetMessagePump(nullptr);
        ClearQuitRequest();
    }
};

TEST_F(DispatchPendingMessagesTest, WithoutAnApplicationNothingIsPending) {
    // With no pump installed the call does nothing and reports no quit.
    EXPECT_FALSE(DispatchPendingMessages());
    EXPECT_FALSE(QuitRequested());
}

TEST_F(DispatchPendingMessagesTest, RunsThePumpOncePerCall) {
    int pumped = 0;
    // Each call runs the pump exactly once and returns true only once a quit has been requested.
    SetMessagePump([&] { ++pumped; });
    EXPECT_FALSE(DispatchPendingMessages());
    EXPECT_FALSE(DispatchPendingMessages());
    EXPECT_EQ(pumped, 2);
}

TEST_F(DispatchPendingMessagesTest, KeepsAQuitRequestForTheMainLoop) {
    int pumped = 0;
    SetMessagePump([&] {
        // The second run of the pump posts a quit with exit code 7.
        if (++pumped == 2) PostQuitMessage(7);
    });
    EXPECT_FALSE(DispatchPendingMessages());
    EXPECT_TRUE(DispatchPendingMessages());
    // The application's loop still sees the request, with its exit code.
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(QuitExitCode(), 7);
    // The request is not used up: later calls keep reporting it until ClearQuitRequest, which
    // TearDown calls.
    EXPECT_TRUE(DispatchPendingMessages());
    EXPECT_TRUE(QuitRequested());
}

}  // namespace
