/*
 * Splits paths at the last "/" or "\" and upper-cases ASCII letters, working on bytes, so
 * multi-byte characters pass through unchanged.
 */
#include "platform/os/PathNames.h"

std::string ExtractFilePath(const std::string& path) {
    const size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t last = path.find_last_of("/\\");
    // With no delimiter, the whole path is the name.
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string UpperCase(const std::string& s) {
    std::string result = s;
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}
