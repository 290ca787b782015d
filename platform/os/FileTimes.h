#pragma once
// File modification times and DOS date-times. A DOS date-time is a local time of the system's
// time zone: low 16 bits seconds/2 (0-4), minutes (5-10), hours (11-15); high 16 bits day (0-4),
// month (5-8), years since 1980 (9-15).
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/os/Files.h"

// Local DOS date-time of a system time; false for a year outside 1980-2107.
bool UnixTimeToDosDateTime(time_t time, uint32_t& dosDateTime);
// System time of a local DOS date-time; false when the fields name no real date and time.
bool DosDateTimeToUnixTime(uint32_t dosDateTime, time_t& time);

// The DOS date-time of an open file's last write, or -1.
int64_t FileGetDate(THandle handle);
// An open file's last write as a local date-time value (days since 30 December 1899, the time of
// day as fraction), at the file system's own resolution and for any date, also one that has no
// DOS form; false when it cannot be read.
bool FileGetWriteTime(THandle handle, double& dateTime);
// Sets the last-write time of an open file, or of a named one, from a local DOS date-time.
// 0 on success, else the errno value.
int FileSetDate(THandle handle, uint32_t dosDateTime);
int FileSetDate(const std::string& fileName, uint32_t dosDateTime);
// The DOS date-time of a file's last write; -1 when it is missing, is a folder or has no DOS form.
int64_t FileAge(const std::string& fileName);
// A file's last write as a system time, for any date; false when it is missing or is a folder.
bool FileWriteTime(const std::string& fileName, time_t& time);
