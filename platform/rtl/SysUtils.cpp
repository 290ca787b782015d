/*
 * Formats printf-style text into strings and turns integers and system error codes into text.
 */
#include "platform/rtl/SysUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>



std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring call consumes its va_list, so it works on a copy and the writing pass still
    // has args intact.
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string result;
    if (needed > 0) {
        result.resize(static_cast<size_t>(needed));
        // Size plus one leaves room for the terminating null the string already keeps. A format
        // error, which gives a negative count, leaves the result empty.
        std::vsnprintf(result.data(), result.size() + 1, fmt, args);
    }
    va_end(args);
    return result;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string SysErrorMessage(int errorCode) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}


