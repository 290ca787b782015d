#pragma once
// The names of the part files that an extraction writes beside its targets until an entry has
// passed its checks: ".unzip-", sixteen hex digits, ".part".
#include <cstdint>
#include <string>

// The name made of a 64-bit value, its low digit first.
std::string PartFileName(uint64_t value);
// Whether a file name (no folder) is one of these names.
bool IsPartFileName(const std::string& name);
