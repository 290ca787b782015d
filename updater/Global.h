#pragma once
#include <string>

// S with one folder delimiter appended, unless S is blank or already ends in one.
std::string EnsureTrailingBackslash(const std::string& S);
