#pragma once
// Folders and the process's current folder. Paths may use "\" or "/".
#include <functional>
#include <string>

// Creates one folder; false (errno set) when it exists already or cannot be made.
bool CreateDirectory(const std::string& path);
// Creates a folder with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// The current folder, or "" when it cannot be read.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);

// The current folder held open, so that the process can go back to it even when it has no name
// any more (removed, renamed, a parent made unreachable). Goes back when it ends.
class TCurrentDirectoryHold {
public:
    TCurrentDirectoryHold();
    ~TCurrentDirectoryHold();
    TCurrentDirectoryHold(const TCurrentDirectoryHold&) = delete;
    TCurrentDirectoryHold& operator=(const TCurrentDirectoryHold&) = delete;
    // False when the folder could not be held; the process must not leave it then.
    bool Held() const { return FHandle >= 0; }

private:
    int FHandle = -1;
};

// Whether the folder could be made the current folder, found without leaving the current one.
bool DirectoryEnterable(const std::string& path);

// Removes the regular files of a folder whose names are chosen: never a link of that name or
// what it points to, never a folder. The folder itself is reached through links. The number
// removed.
int RemoveRegularFilesNamed(const std::string& folder, const std::function<bool(const std::string&)>& chosen);
