/*
 * Builds and recognizes part-file names made of the prefix, sixteen lowercase hex digits and the
 * suffix. IsPartFileName checks the total length, both ends and that each middle character is one
 * of those digits, so uppercase digits are refused.
 */
#include "reader/PartFileNames.h"

namespace {
const char kPrefix[] = ".unzip-";
const char kSuffix[] = ".part";
const char kDigits[] = "0123456789abcdef";
constexpr size_t kDigitCount = 16;
}  // namespace

std::string PartFileName(uint64_t value) {
    std::string name = kPrefix;
    // Every nibble is written, so 0x1f gives "f1" and then fourteen zeros.
    for (size_t i = 0; i < kDigitCount; ++i, value >>= 4) name += kDigits[value & 15];
    return name + kSuffix;
}

bool IsPartFileName(const std::string& name) {
    const std::string prefix = kPrefix, suffix = kSuffix;
    if (name.size() != prefix.size() + kDigitCount + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + kDigitCount; ++i)
        if (std::string(kDigits).find(name[i]) == std::string::npos) return false;
    return true;
}
