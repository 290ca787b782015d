#include "platform/os/FileTimes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool DosTimes(uint32_t dosDateTime, struct timespec times[2]) {
    time_t t;
    if (!DosDateTimeToUnixTime(dosDateTime, t)) return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    return true;
}

// The local time's offset from UTC, in seconds, at a system time. The zone is read once, at the
// first conversion (and again after tzset), not once per call as mktime reads it.
long UtcOffsetAt(time_t time) {
    struct tm local;
    return localtime_r(&time, &local) ? local.tm_gmtoff : 0;
}

}  // namespace

bool UnixTimeToDosDateTime(time_t time, uint32_t& dosDateTime) {
    struct tm local;
    if (localtime_r(&time, &local) == nullptr) return false;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return false;
    const uint32_t date = static_cast<uint32_t>(local.tm_mday) |
                          static_cast<uint32_t>(local.tm_mon + 1) << 5 |
                          static_cast<uint32_t>(year - 1980) << 9;
    // A leap second (60) has no DOS form; it is kept in the last two-second step.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    const uint32_t timeWord = static_cast<uint32_t>(second / 2) |
                              static_cast<uint32_t>(local.tm_min) << 5 |
                              static_cast<uint32_t>(local.tm_hour) << 11;
    dosDateTime = date << 16 | timeWord;
    return true;
}

bool DosDateTimeToUnixTime(uint32_t dosDateTime, time_t& time) {
    const int second = static_cast<int>(dosDateTime & 0x1F) * 2;
    const int minute = static_cast<int>(dosDateTime >> 5 & 0x3F);
    const int hour = static_cast<int>(dosDateTime >> 11 & 0x1F);
    const int day = static_cast<int>(dosDateTime >> 16 & 0x1F);
    const int month = static_cast<int>(dosDateTime >> 21 & 0x0F);
    const int year = static_cast<int>(dosDateTime >> 25) + 1980;
    if (second > 59 || minute > 59 || hour > 23 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    struct tm fields = {};
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    const time_t wall = timegm(&fields);  // the local fields as if they were UTC's
    // The offsets in force a day either side: a change of offset near the time lies between
    // them. An hour that the clock shows twice is taken at its first showing; one that it skips
    // is read with the offset before the change, which puts it where the clock went on.
    const long before = UtcOffsetAt(wall - 86400);
    const long after = UtcOffsetAt(wall + 86400);
    if (UtcOffsetAt(wall - before) == before)
        time = wall - before;
    else if (UtcOffsetAt(wall - after) == after)
        time = wall - after;
    else
        time = wall - before;
    return true;
}

int64_t FileGetDate(THandle handle) {
    struct stat st;
    uint32_t dos;
    if (fstat(handle, &st) != 0 || !UnixTimeToDosDateTime(st.st_mtime, dos)) return -1;
    return dos;
}

bool FileGetWriteTime(THandle handle, double& dateTime) {
    struct stat st;
    if (fstat(handle, &st) != 0) return false;
    struct tm local = {};
    const time_t seconds = st.st_mtim.tv_sec;
    const long offset = localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
    // 25569 days lie between 30 December 1899 and 1 January 1970.
    dateTime = 25569.0 + (static_cast<double>(seconds) + static_cast<double>(offset)) / 86400.0 +
               static_cast<double>(st.st_mtim.tv_nsec) / 86400e9;
    return true;
}

int FileSetDate(THandle handle, uint32_t dosDateTime) {
    struct timespec times[2];
    if (!DosTimes(dosDateTime, times)) return EINVAL;
    return futimens(handle, times) == 0 ? 0 : errno;
}

int FileSetDate(const std::string& fileName, uint32_t dosDateTime) {
    // Setting a date writes to the file: a read-only one refuses, as it would on Windows.
    if (FileIsReadOnly(fileName)) return EACCES;
    struct timespec times[2];
    if (!DosTimes(dosDateTime, times)) return EINVAL;
    return utimensat(AT_FDCWD, NativePath(fileName).c_str(), times, 0) == 0 ? 0 : errno;
}

int64_t FileAge(const std::string& fileName) {
    struct stat st;
    uint32_t dos;
    if (stat(NativePath(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
        !UnixTimeToDosDateTime(st.st_mtime, dos))
        return -1;
    return dos;
}

bool FileWriteTime(const std::string& fileName, time_t& time) {
    struct stat st;
    if (stat(NativePath(fileName).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    time = st.st_mtime;
    return true;
}
