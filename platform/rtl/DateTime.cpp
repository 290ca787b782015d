/*
 * Converts between calendar dates, clock times and TDateTime values, which count days from 30
 * December 1899 and keep the time as the fraction of a day. Dates pass through a count of days
 * from 1970, shifted by kUnixEpochDays, using the civil-calendar helpers. Times pass through whole
 * milliseconds of the day, and SplitValue gives both parts to the decoders. The DOS date-time pair
 * packs those fields into bit fields and unpacks them, and Now builds a value from the local
 * clock.
 */
#include "platform/rtl/DateTime.h"

#include <cmath>
#include <ctime>

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 30 December 1899 to 1 January 1970.
constexpr int64_t kUnixEpochDays = 25569;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12 to index the table; EncodeDate checks the month before it calls
    // here.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that a leap day falls at the end, which puts January and
    // February in the year before. Example for 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    // This reverses DaysFromCivil. Adding 719468 moves the origin to 1 March of year 0, and the
    // era comes from floor division. The last step adds a year back for January and February.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// The whole days and the milliseconds of the day; the time of a value before 1899-12-30 is its
// fraction's absolute value, as the class library counts it.
void SplitValue(TDateTime value, int64_t& days, int64_t& ms) {
    if (value >= 0) {
        // The whole value is rounded to milliseconds first, so a time a hair before midnight rolls
        // into the next day. Example: 2.5 gives 216000000, which is day 2 and 43200000 ms (12:00).
        const int64_t total = std::llround(value * kMsPerDay);
        days = total / kMsPerDay;
        ms = total % kMsPerDay;
        return;
    }
    days = static_cast<int64_t>(std::trunc(value));
    // Example: -1.25 truncates to day -1 and leaves 0.25 of a day, 21600000 ms (06:00), on 29
    // December 1899.
    ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
    // Example: -1.9999999999 truncates to -1 and rounds up to a full day, so it becomes day -2 at
    // 00:00.
    if (ms >= kMsPerDay) {
        ms = 0;
        --days;
    }
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
    // The day check runs last, so DaysInMonth only ever sees a valid month.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        throw EConvertError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                             static_cast<unsigned>(day)) +
                               kUnixEpochDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw EConvertError("Invalid argument to time encode");
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(ms) / kMsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    int64_t days, ms;
    SplitValue(value, days, ms);
    CivilFromDays(days - kUnixEpochDays, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    int64_t days, ms;
    SplitValue(value, days, ms);
    millisecond = static_cast<int>(ms % 1000);
    second = static_cast<int>(ms / 1000 % 60);
    minute = static_cast<int>(ms / 60000 % 60);
    hour = static_cast<int>(ms / 3600000);
}

TDateTime FileDateToDateTime(uint32_t dosDateTime) {
    // The date is in the high 16 bits: day 5 bits, month 4, and year offset from 1980 in 7. The
    // time is in the low 16: halved seconds 5 bits, minute 6, hour 5. A field out of range, such
    // as a day of 0 or a doubled second of 60 or more, makes the encoders raise EConvertError.
    const int day = static_cast<int>(dosDateTime >> 16 & 0x1F);
    const int month = static_cast<int>(dosDateTime >> 21 & 0x0F);
    const int year = static_cast<int>(dosDateTime >> 25) + 1980;
    const TDateTime date = EncodeDate(year, month, day);
    return date + EncodeTime(static_cast<int>(dosDateTime >> 11 & 0x1F),
                             static_cast<int>(dosDateTime >> 5 & 0x3F),
                             static_cast<int>(dosDateTime & 0x1F) * 2, 0);
}

uint32_t DateTimeToFileDate(TDateTime value) {
    int year, month, day, hour, minute, second, ms;
    DecodeDate(value, year, month, day);
    // Seven bits of year offset reach 1980 + 127 = 2107; 0 marks a value that cannot be packed.
    if (year < 1980 || year > 2107) return 0;
    DecodeTime(value, hour, minute, second, ms);
    const uint32_t date = static_cast<uint32_t>(day) | static_cast<uint32_t>(month) << 5 |
                          static_cast<uint32_t>(year - 1980) << 9;
    // Milliseconds are dropped, and halving rounds odd seconds down.
    const uint32_t time = static_cast<uint32_t>(second / 2) | static_cast<uint32_t>(minute) << 5 |
                          static_cast<uint32_t>(hour) << 11;
    return date << 16 | time;
}

TDateTime Now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // A leap second reports tm_sec 60, which EncodeTime would reject.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, second, static_cast<int>(now.tv_nsec / 1000000));
}
