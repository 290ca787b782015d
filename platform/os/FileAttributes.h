#pragma once
// File attributes in the Windows bit layout, emulated on POSIX.
// Read-only is a regular file without any write bit (see Files.h); setting it removes every write
// bit, clearing it gives the owner's write bit back. Hidden, system and archive mean nothing here.
#include <cstdint>
#include <string>

#include "platform/os/Files.h"

enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x01,
    FILE_ATTRIBUTE_HIDDEN = 0x02,
    FILE_ATTRIBUTE_SYSTEM = 0x04,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
};
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_ARCHIVE, plus READONLY when emulated, for
// anything else. INVALID_FILE_ATTRIBUTES (errno set) when the path cannot be read.
uint32_t GetFileAttributes(const std::string& path);

// Applies the attributes of an archive entry: the low byte holds DOS bits, and when the high 16
// bits hold the file type of a regular file or a folder they carry a mode whose permission bits
// (0777, never set-user-ID, set-group-ID or sticky) are applied first; any other type (a link,
// a device) carries none. Only regular files change, and never through a link: a link has no
// attributes of its own here. Returns 0 on success, else the errno value.
int SetFileAttributes(const std::string& path, uint32_t attributes);
// The same for a regular file that is open (one being written), without looking its name up
// again.
int SetFileAttributes(THandle handle, uint32_t attributes);

// Gives an open file the permission bits (0777) of the regular file at path that it is about to
// replace, with the owner's write bit added: what writing that file in place would have left,
// once a read-only attribute was cleared for it. The path is not followed when it is a link;
// a link, a folder or nothing there leaves the open file as it is (false).
bool TakeOverPermissions(THandle handle, const std::string& path);
