#pragma once
// File handles on POSIX, with the Windows read-only attribute emulated: a file without any
// write bit cannot be created anew, opened for writing or deleted, even by root.
#include <cstdint>
#include <string>

using THandle = int;
constexpr THandle INVALID_HANDLE_VALUE = -1;

enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// Archive names use "\"; the system wants "/".
std::string NativePath(const std::string& path);

// Each returns INVALID_HANDLE_VALUE (or -1 / false) and leaves errno set on failure.
// Opening and creating take a plain file only (a folder gives EISDIR, a FIFO, socket or device
// EACCES) and never wait.
THandle FileOpen(const std::string& fileName, unsigned mode);
THandle FileCreate(const std::string& fileName);
int64_t FileRead(THandle handle, void* buffer, int64_t count);
int64_t FileWrite(THandle handle, const void* buffer, int64_t count);
int64_t FileSeek(THandle handle, int64_t offset, int origin);
bool FileTruncate(THandle handle, int64_t size);
bool FileFlush(THandle handle);
void FileClose(THandle handle);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
// True when both names reach one existing file or folder (links followed).
bool SameFile(const std::string& a, const std::string& b);
// True when the file exists and carries the emulated read-only attribute.
bool FileIsReadOnly(const std::string& fileName);
// Creates a file that must not exist yet (INVALID_HANDLE_VALUE when it does or on failure).
THandle FileCreateNew(const std::string& fileName);
// Reserves disk space for the first size bytes of an open file, so that a size the disk cannot
// hold fails now rather than part-way through writing; a file shorter than size grows to it. A
// size beyond the free space is refused without taking any of it.
enum class TReserveResult { Reserved, Unsupported, NoRoom };
TReserveResult FileReserve(THandle handle, int64_t size);
// Makes a folder's entries (a rename into it, say) durable.
bool FolderFlush(const std::string& path);
