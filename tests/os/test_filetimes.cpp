/*
 * Checks conversion between Unix times and packed DOS date-time words, done in the local time of
 * the zone TZ names, and the reading and setting of a file's date in that form. Each conversion
 * case runs inside a TimeZone guard, so its zone holds only for that case and is put back
 * afterwards. The file tests set a date through a handle or by name, read it back, and check the
 * errno-style results for impossible dates, missing files and read-only files.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/os/FileTimes.h"
#include "platform/os/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Runs under a given time zone while it lives.
class TimeZone {
public:
    // Saves TZ only when it is set, so the destructor can tell an unset variable from a set one;
    // tzset makes the C library take up the new zone before any conversion.
    explicit TimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) FSaved = old, FHadOne = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        // Unsetting when there was no TZ puts the process back on the system's zone, and tzset
        // again keeps later cases from seeing this zone.
        if (FHadOne)
            setenv("TZ", FSaved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string FSaved;
    bool FHadOne = false;
};

constexpr time_t k1980 = 315532800;  // 1 January 1980 00:00:00 UTC

TEST(DosDateTime, IsTheLocalTimeOfTheSystemsZone) {
    struct Case {
        const char* zone;
        time_t time;
        uint32_t dos;
    } cases[] = {
        {"UTC0", k1980, 0x00210000},
        {"XYZ-2", k1980 - 2 * 3600, 0x00210000},      // two hours east of UTC
        {"XYZ+5", k1980 + 5 * 3600, 0x00210000},      // five hours west
        {"UTC0", k1980 + 2, 0x00210001},
        {"UTC0", 1735775999, 0x5A21BF7D},             // 1 January 2025 23:59:59, rounded down
        {"UTC0", 1735775998, 0x5A21BF7D},
        {"XYZ-1", 1735775998 - 3600, 0x5A21BF7D},
        {"UTC0", 4354819198, 0xFF9FBF7D},             // 31 December 2107 23:59:58
    };
    for (const Case& c : cases) {
        TimeZone zone(c.zone);
        uint32_t dos = 0;
        ASSERT_TRUE(UnixTimeToDosDateTime(c.time, dos)) << c.zone << " " << c.time;
        EXPECT_EQ(dos, c.dos) << c.zone << " " << c.time;
        time_t back = 0;
        ASSERT_TRUE(DosDateTimeToUnixTime(c.dos, back)) << c.zone << " " << c.dos;
        // DOS keeps seconds in two-second steps, so an odd second is dropped on the way back:
        // 1735775999 returns as 1735775998.
        EXPECT_EQ(back, c.time - c.time % 2) << c.zone << " " << c.dos;
    }
}

// Puts day in bits 0 to 4, month from bit 5 and years since 1980 from bit 9 of the upper half, and
// minute from bit 5 and hour from bit 11 of the lower, with seconds 0; Dos(2024, 7, 1, 12, 0) is 1
// | 7<<5 | 44<<9 = 0x58E1 over 12<<11 = 0x6000.
uint32_t Dos(int year, int month, int day, int hour, int minute) {
    return static_cast<uint32_t>(day | month << 5 | (year - 1980) << 9) << 16 |
           static_cast<uint32_t>(minute << 5 | hour << 11);
}

// Around a change of offset: an hour the clock shows twice is its first showing, one it skips is
// where the clock went on; either way the same whatever was converted before it.
TEST(DosDateTime, LocalTimesAroundAChangeOfOffset) {
    struct Case {
        const char* zone;
        uint32_t dos;
        time_t time;
        const char* what;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", Dos(2024, 7, 1, 12, 0), 1719828000, "summer time"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Dos(2024, 1, 1, 12, 0), 1704106800, "winter time"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Dos(2024, 3, 31, 2, 30), 1711848600, "skipped: 03:30 summer time"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Dos(2024, 10, 27, 2, 30), 1729989000, "shown twice: summer time"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Dos(2024, 10, 27, 3, 0), 1729994400, "just after the change"},
        {"EST5EDT,M3.2.0,M11.1.0", Dos(2024, 11, 3, 1, 30), 1730611800, "shown twice: daylight time"},
        {"EST5EDT,M3.2.0,M11.1.0", Dos(2024, 3, 10, 2, 30), 1710055800, "skipped: 03:30 daylight time"},
        {"EST5EDT,M3.2.0,M11.1.0", Dos(2024, 7, 1, 12, 0), 1719849600, "daylight time"},
    };
    for (const Case& c : cases) {
        TimeZone zone(c.zone);
        // Converting a summer date and then a winter date before each case means an answer that
        // leaned on the offset left by the previous conversion would differ between the two
        // passes.
        for (uint32_t earlier : {Dos(2024, 7, 1, 12, 0), Dos(2024, 1, 1, 12, 0)}) {
            time_t t = 0;
            ASSERT_TRUE(DosDateTimeToUnixTime(earlier, t));
            ASSERT_TRUE(DosDateTimeToUnixTime(c.dos, t)) << c.what;
            EXPECT_EQ(t, c.time) << c.zone << ": " << c.what << ", after " << std::hex << earlier;
        }
    }
}

TEST(DosDateTime, YearsOutsideTheDosRangeHaveNoForm) {
    TimeZone zone("UTC0");
    // The marker shows that a refused conversion leaves the output as it was.
    uint32_t dos = 0x12345678;
    EXPECT_FALSE(UnixTimeToDosDateTime(k1980 - 1, dos));
    EXPECT_FALSE(UnixTimeToDosDateTime(0, dos));
    EXPECT_FALSE(UnixTimeToDosDateTime(4354819200, dos));  // 1 January 2108
    EXPECT_EQ(dos, 0x12345678u);
}

// Rejected fields include 29 February outside a leap year, day or month 0, and seconds, minutes or
// hours past their range.
TEST(DosDateTime, FieldsThatNameNoRealTimeDoNotConvert) {
    struct Case {
        uint32_t dos;
        bool converts;
        const char* what;
    } cases[] = {
        {0x585D0000, true, "29 February 2024"},
        {0x585E0000, false, "30 February 2024"},
        {0x025D0000, false, "29 February 1981"},
        {0x00000000, false, "day and month 0"},
        {0x00200000, false, "day 0"},
        {0x01A10000, false, "month 13"},
        {0x0021001D, true, "58 seconds"},
        {0x0021001E, false, "60 seconds"},
        {0x0021C000, false, "hour 24"},
        {0x00210780, false, "minute 60"},
        {0x009F0000, false, "31 April"},
        {0x009E0000, true, "30 April"},
        {0x00BF0000, true, "31 May"},
    };
    TimeZone zone("UTC0");
    for (const Case& c : cases) {
        time_t t;
        EXPECT_EQ(DosDateTimeToUnixTime(c.dos, t), c.converts) << c.what;
    }
}

class FileDateTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFileBytes(FTemp.file("file"), "x"); }
    std::string File() const { return FTemp.file("file"); }
    TempDir FTemp;
};

TEST_F(FileDateTest, SetThroughAHandleAndReadBack) {
    const THandle handle = FileOpen(File(), fmOpenWrite | fmShareDenyNone);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileSetDate(handle, 0x5A21BF7D), 0);
    EXPECT_EQ(FileGetDate(handle), 0x5A21BF7D);
    // FileSetDate answers 0 or an errno value; an impossible date gives EINVAL and the date set
    // before stays.
    EXPECT_EQ(FileSetDate(handle, 0x585E0000), EINVAL);  // 30 February: left as it was
    EXPECT_EQ(FileGetDate(handle), 0x5A21BF7D);
    FileClose(handle);
    EXPECT_EQ(FileAge(File()), 0x5A21BF7D);
    EXPECT_EQ(FileGetDate(INVALID_HANDLE_VALUE), -1);
    EXPECT_EQ(FileSetDate(INVALID_HANDLE_VALUE, 0x5A21BF7D), EBADF);
}

TEST_F(FileDateTest, SetByName) {
    EXPECT_EQ(FileSetDate(File(), 0x00210000), 0);
    EXPECT_EQ(FileAge(File()), 0x00210000);
    EXPECT_EQ(FileSetDate(FTemp.file("missing"), 0x00210000), ENOENT);
    // Once write permission is gone, setting by name fails with EACCES and the earlier date stays.
    ASSERT_EQ(chmod(File().c_str(), 0444), 0);
    EXPECT_EQ(FileSetDate(File(), 0x5A21BF7D), EACCES);  // read-only refuses
    EXPECT_EQ(FileAge(File()), 0x00210000);
}

TEST_F(FileDateTest, FileAgeOfWhatHasNoDosDate) {
    EXPECT_EQ(FileAge(FTemp.file("missing")), -1);
    EXPECT_EQ(FileAge(FTemp.path()), -1);
    // UTIME_OMIT keeps the access time while the modification time goes 400 days before 1980,
    // which DOS cannot hold, so FileAge gives -1 as for a missing file or a folder.
    struct timespec times[2] = {{0, UTIME_OMIT}, {k1980 - 86400 * 400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, File().c_str(), times, 0), 0);
    EXPECT_EQ(FileAge(File()), -1);
}

}  // namespace
