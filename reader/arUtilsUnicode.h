#pragma once
// File and path wrappers of the reader and its UTF-8 name decoder. Paths use "\"; "/" counts as
// a delimiter wherever "\" does. A letter and a colon that make up a path's first segment
// ("C:", "C:\...") are a drive; any other colon is a character of a name ("12:30.txt").
#include <cstdint>
#include <string>

#include "platform/os/Files.h"

// Opens an existing file: mode bits 0-1 ask for read (0), write (1) or read-write (2) access,
// bits 4-7 for sharing 0 to 4. INVALID_HANDLE_VALUE when it cannot be opened or the mode asks
// for more.
THandle OpenFileHandle(const std::string& name, unsigned mode);

bool FolderPresent(const std::string& path);
bool FilePresent(const std::string& path);
// Creates the folder and its missing parents; false when one cannot be created. An empty path,
// also one reached by walking up a relative path, raises EInOutError "Unable to create directory".
bool CreateFolderPath(const std::string& path);
bool RemoveFile(const std::string& path);
// The attribute bits, -1 on failure.
int PathAttributes(const std::string& path);
// 0 on success, else the system error code.
int SetPathAttributes(const std::string& path, uint32_t attributes);
// The local DOS date-time of a file's last write; -1 when missing, a folder or without DOS form.
int64_t FileTimeStamp(const std::string& path);

// The first place of c before the terminating zero, or nullptr.
char* FindCharacter(char* text, char c);
const char* FindCharacter(const char* text, char c);

// Byte comparison with only a-z folded to A-Z: the difference of the first differing folded
// bytes (as unsigned), else the difference of the lengths.
int CompareNoCase(const std::string& a, const std::string& b);

// 2 for a path that begins with a drive ("C:", "C:\..."), else 0.
size_t DrivePrefixLength(const std::string& path);
// 'dir\sub\a.txt' -> 'dir\sub'; 'C:\a.txt' -> 'C:\'; '\a.txt' -> '\'; 'a.txt' -> ''; 'a:b' -> ''.
std::string FolderPart(const std::string& path);
// FolderPart with one "\" appended when it is not empty.
std::string DirWithBackslash(const std::string& path);
// The last dot and what follows, when no delimiter follows it; else ''.
std::string ExtensionPart(const std::string& path);
// What follows the last delimiter.
std::string NamePart(const std::string& path);
// The path with its extension replaced by, or extended with, extension (dot included).
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// Lower-cased by the system's rules, letters outside A-Z included.
std::string LowerCaseText(const std::string& text);

// UTF-8 bytes in the system code page: valid UTF-8 (sequences of one to four bytes) comes back
// unchanged, anything else as "".
std::string Utf8ToAnsiName(const std::string& s);
// A name's bytes in the system code page: valid UTF-8 as it is, anything else read as code page
// 437, where every byte is a character, so that no non-empty name comes out empty.
std::string Utf8OrOem437Name(const std::string& s);
