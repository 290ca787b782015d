/*
 * Checks TDateTime, a double counting whole days from a fixed epoch with the time of day as the
 * fraction, against known day numbers, round trips through the decoders, rejection of dates and
 * times that do not exist, conversion to and from 32-bit DOS file dates, and Now against the C
 * library's local time. Invalid input is expected to throw EConvertError, with one message for
 * dates and another for times.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/rtl/DateTime.h"

namespace {

TEST(DateTime, EncodeDateCountsDaysFromDecember1899) {
    struct Case {
        int year, month, day;
        double expected;
    } cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 29, -1},    {1900, 1, 1, 2},
        {1980, 1, 1, 29221},   {2000, 1, 1, 36526},   {2000, 2, 29, 36585},
        {2025, 1, 1, 45658},   {2107, 12, 31, 75971}, {1, 1, 1, -693593},
        {9999, 12, 31, 2958465},
    };
    for (const Case& c : cases) {
        // Exact equality is sound here because whole days are integers in a double.
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month;
        int y, m, d;
        DecodeDate(c.expected, y, m, d);
        // Year, month and day fold into one number such as 20000229, so a failure shows all three
        // at once.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day);
    }
}

TEST(DateTime, DatesAndTimesThatDoNotExistRaise) {
    struct DateCase {
        int year, month, day;
    } dates[] = {
        {2021, 2, 29}, {1900, 2, 29}, {2024, 2, 30}, {2024, 4, 31},
        {2024, 13, 1}, {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1}, {10000, 1, 1},
    };
    for (const DateCase& c : dates) {
        try {
            EncodeDate(c.year, c.month, c.day);
            ADD_FAILURE() << c.year << "-" << c.month << "-" << c.day;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "Invalid argument to date encode");
        }
    }
    struct TimeCase {
        int hour, minute, second, ms;
    } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const TimeCase& c : times) {
        try {
            EncodeTime(c.hour, c.minute, c.second, c.ms);
            ADD_FAILURE() << c.hour << ":" << c.minute << ":" << c.second;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "Invalid argument to time encode");
        }
    }
}

TEST(DateTime, EncodeAndDecodeTime) {
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    // The last millisecond of a day stays on that day.
    const TDateTime late = EncodeDate(2000, 1, 1) + EncodeTime(23, 59, 59, 999);
    int y, m, d, h, n, s, ms;
    DecodeDate(late, y, m, d);
    DecodeTime(late, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000101);
    EXPECT_EQ(h * 10000 + n * 100 + s, 235959);
    EXPECT_EQ(ms, 999);
    // Before the epoch the time of day is the fraction's absolute value.
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    // -1.25 lies a day and a quarter before day zero; the date is the whole part -1, one day back.
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    // The fraction's absolute value 0.25 of a day gives hour 6.
    EXPECT_EQ(h, 6);
}

TEST(FileDate, DosDateTimesAndBack) {
    struct Case {
        uint32_t dos;
        TDateTime expected;
    } cases[] = {
        {0x00210000, 29221},                                            // 1 January 1980
        {0x5A21BF7D, 45658 + (23 * 3600 + 59 * 60 + 58) / 86400.0},    // 1 January 2025 23:59:58
        {0x585D6000, 45351 + 12 / 24.0},                               // 29 February 2024 12:00
        {0xFF9FBF7D, 75971 + (23 * 3600 + 59 * 60 + 58) / 86400.0},    // 31 December 2107
        {0x00210001, 29221 + 2 / 86400.0},
    };
    for (const Case& c : cases) {
        const TDateTime value = FileDateToDateTime(c.dos);
        // Near equality, because fractions such as 86398/86400 are not exact in a double.
        EXPECT_DOUBLE_EQ(value, c.expected) << std::hex << c.dos;
        // Converting back must give the same 32 bits.
        EXPECT_EQ(DateTimeToFileDate(value), c.dos) << std::hex << c.dos;
    }
}

TEST(FileDate, DosDateTimesThatNameNoRealTimeRaise) {
    struct Case {
        uint32_t dos;
        const char* message;
    } cases[] = {
        {0x00000000, "Invalid argument to date encode"},  // day and month 0
        {0x585E0000, "Invalid argument to date encode"},  // 30 February
        {0xFFFFFFFF, "Invalid argument to date encode"},  // what a failed file date gives
        {0x0021001E, "Invalid argument to time encode"},  // 60 seconds
        {0x0021C000, "Invalid argument to time encode"},  // hour 24
        {0x00210780, "Invalid argument to time encode"},  // minute 60
    };
    for (const Case& c : cases) {
        try {
            FileDateToDateTime(c.dos);
            ADD_FAILURE() << std::hex << c.dos;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message) << std::hex << c.dos;
        }
    }
}

TEST(FileDate, DateTimeToFileDateOutsideTheDosYears) {
    // A time before the first DOS year encodes as 0.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31) + EncodeTime(23, 59, 59, 0)), 0u);
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(2108, 1, 1)), 0u);
    // Day zero is far before the DOS range, so it also gives 0.
    EXPECT_EQ(DateTimeToFileDate(0), 0u);
    // Odd seconds and milliseconds go down to the two-second step.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1980, 1, 1) + EncodeTime(0, 0, 3, 999)), 0x00210001u);
}

TEST(DateTime, NowIsTheLocalTime) {
    auto local = [](time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
               EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, 0);
    };
    // Now is taken between two clock reads; the upper bound uses after + 1 because Now keeps the
    // milliseconds that time() drops.
    const time_t before = time(nullptr);
    const TDateTime now = Now();
    const time_t after = time(nullptr);
    EXPECT_GE(now, local(before));
    EXPECT_LT(now, local(after + 1));
}

}  // namespace
