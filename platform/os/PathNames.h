#pragma once
// File-name routines of the class library. Paths here have no drive letters: "/" and "\"
// both end a folder name.
#include <string>

// The path up to and including its last "/" or "\" (empty when there is none).
std::string ExtractFilePath(const std::string& path);
// The part after the last "/" or "\".
std::string ExtractFileName(const std::string& path);
// Upper case of the letters a-z only; every other byte unchanged.
std::string UpperCase(const std::string& s);
