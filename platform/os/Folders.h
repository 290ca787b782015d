#pragma once
// Folders and the process's current folder. Paths may use "\" or "/".
#include <string>

// Creates one folder; false (errno set) when it exists already or cannot be made.
bool CreateDirectory(const std::string& path);
// Creates a folder with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// The current folder, or "" when it cannot be read.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);
