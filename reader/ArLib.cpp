/*
 * Stand-alone helpers for numbers, strings, DOS date-times and drives; none keeps state, and the
 * drive and folder ones only hand on to the platform calls.
 */
#include "reader/ArLib.h"

#include <climits>

#include "platform/os/Drives.h"
#include "platform/os/Folders.h"

int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }

// Rounds half to even: whole 8, part 1 gives 100/8 = 12 r 4, a tie on even 12, so 12; part 3 gives
// 37 r 4, a tie on odd 37, so 38.
int64_t PercentOf(int64_t whole, int64_t part) {
    if (whole <= 0) return 0;
    // 128 bits: part * 100 does not overflow for any 64-bit part.
    const __int128 scaled = static_cast<__int128>(part) * 100;
    __int128 quotient = scaled / whole;
    __int128 remainder = scaled % whole;
    // C++ division truncates toward zero, so a negative part leaves a negative remainder: part -1,
    // whole 8 gives -12 r -4, made -13 r 4, then the odd tie rounds to -12.
    if (remainder < 0) {  // floor division, remainder in [0, whole)
        quotient -= 1;
        remainder += whole;
    }
    const __int128 twice = remainder * 2;
    if (twice > whole || (twice == whole && (quotient & 1) != 0)) quotient += 1;
    if (quotient > 100) return 100;
    if (quotient < INT64_MIN) return INT64_MIN;  // only for a Part far below -Whole
    return static_cast<int64_t>(quotient);
}

void SlashToBackslash(char* text) {
    for (; *text; ++text)
        if (*text == '/') *text = '\\';
}

std::string HeadChars(const std::string& s, int64_t n) {
    if (n <= 0) return std::string();
    return s.substr(0, static_cast<size_t>(MinInt64(n, static_cast<int64_t>(s.size()))));
}

std::string TailChars(const std::string& s, int64_t n) {
    if (n <= 0) return std::string();
    const int64_t length = static_cast<int64_t>(s.size());
    // A 1-based start: length 5 and n 2 give start 4, so the last two characters; n past the
    // length stops at 1, the whole string.
    const int64_t start = MaxInt64(length + 1 - n, 1);
    return s.substr(static_cast<size_t>(start - 1));
}

bool LettersAllUpperCase(const std::string& s) {
    bool upper = false;
    for (const char c : s) {
        // Non-letters are skipped, so "A1" is true but "123" is false: at least one upper-case
        // letter is needed.
        if (c >= 'a' && c <= 'z') return false;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    return upper;
}

uint32_t RepairDosDateTime(uint32_t value) {
    const uint32_t timeWord = value & 0xFFFF;
    const uint32_t dateWord = value >> 16;
    // Seconds are stored halved in five bits, so up to 62 can be read; the seven year bits reach
    // 2107.
    uint32_t hour = timeWord >> 11, minute = timeWord >> 5 & 0x3F, second = (timeWord & 0x1F) * 2;
    uint32_t year = 1980 + (dateWord >> 9), month = dateWord >> 5 & 0x0F, day = dateWord & 0x1F;
    bool changed = false;
    auto limit = [&changed](uint32_t& field, uint32_t highest) {
        if (field > highest) {
            field = highest;
            changed = true;
        }
    };
    auto raiseZero = [&changed](uint32_t& field) {
        if (field == 0) {
            field = 1;
            changed = true;
        }
    };
    limit(hour, 23);
    limit(minute, 59);
    limit(second, 59);
    limit(year, 2099);
    limit(month, 12);
    raiseZero(month);
    // Day has five bits, at most 31, so only zero needs repair.
    raiseZero(day);
    if (!changed) return value;
    // A second clamped to 59 is stored as 29, that is 58 seconds.
    const uint32_t date = day + month * 32 + (year - 1980) * 512;
    const uint32_t time = second / 2 + minute * 32 + hour * 2048;
    return date << 16 | time;
}

bool IsRemovableOrCdDrive(const std::string& drive) {
    const unsigned type = GetDriveType(drive);
    return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

std::string VolumeLabelOf(const std::string& drive) {
    std::string label;
    if (!GetVolumeInformation(drive, label, 14)) return std::string();
    return label;
}

void CurrentFolder(int /*drive*/, std::string& folder) { folder = GetCurrentDirectory(); }

const char* ZeroTerminated(const std::string& s) { return s.c_str(); }
