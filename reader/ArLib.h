#pragma once
// Numeric, string, date and drive chores of the reader.
#include <cstdint>
#include <string>

int64_t MinInt64(int64_t a, int64_t b);
int64_t MaxInt64(int64_t a, int64_t b);

// Part * 100 / Whole, rounded half to even, at most 100; 0 when Whole is not positive.
int64_t PercentOf(int64_t whole, int64_t part);

// Replaces every "/" before the terminating zero with "\".
void SlashToBackslash(char* text);

// The first / last n characters of s (all of s when shorter, "" for n <= 0).
std::string HeadChars(const std::string& s, int64_t n);
std::string TailChars(const std::string& s, int64_t n);

// True when s holds ASCII letters and every one of them is upper case.
bool LettersAllUpperCase(const std::string& s);

// Clamps the fields of a DOS date-time into range; a valid value comes back bit for bit.
uint32_t RepairDosDateTime(uint32_t value);

// For the top folder of a drive, such as "A:\".
bool IsRemovableOrCdDrive(const std::string& drive);
// At most 13 characters; "" when the volume or its label cannot be read.
std::string VolumeLabelOf(const std::string& drive);

// The current folder (drive 0: the current drive, the only one here).
void CurrentFolder(int drive, std::string& folder);

// The characters of s zero-terminated; valid while s lives unchanged.
const char* ZeroTerminated(const std::string& s);
