#pragma once
// The class library's date-time value: days since 30 December 1899, the time of day as fraction.
#include <cstdint>

#include "platform/rtl/SysUtils.h"

using TDateTime = double;

// Raise EConvertError ("Invalid argument to date encode" / "... time encode") for values that
// name no real date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// A DOS date-time as a date-time value; EConvertError for one that names no real date or time.
TDateTime FileDateToDateTime(uint32_t dosDateTime);
// The DOS date-time of a value (seconds rounded down to even); 0 for a year outside 1980-2107.
uint32_t DateTimeToFileDate(TDateTime value);
// The current local time.
TDateTime Now();
