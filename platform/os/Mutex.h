#pragma once
// A named mutex shared between processes. It is a lock on a file in a folder of the user's
// own, so the system releases it when the owning process ends, however it ends, and no other
// user can hold it.
#include <cstdint>
#include <string>

using TMutexHandle = int;
constexpr TMutexHandle INVALID_MUTEX = -1;

enum : uint32_t {
    WAIT_OBJECT_0 = 0x000,
    WAIT_TIMEOUT = 0x102,
    WAIT_FAILED = 0xFFFFFFFF,
    INFINITE = 0xFFFFFFFF,
};

// Creates or opens the mutex, not owned; INVALID_MUTEX when that fails. When the user has no
// lock folder at all (MutexFolder() is empty), the lock is a hidden file in fallbackFolder, if
// one is given, so copies of one program in one folder still meet.
TMutexHandle CreateMutex(const std::string& name, const std::string& fallbackFolder = {});
// Takes the mutex, waiting at most timeoutMs (0: not at all; INFINITE: as long as it takes).
// WAIT_OBJECT_0 when taken, WAIT_TIMEOUT when another process holds it, WAIT_FAILED otherwise.
uint32_t WaitForSingleObject(TMutexHandle mutex, uint32_t timeoutMs);
// Gives the mutex up (the system does so too when the process ends).
void CloseMutex(TMutexHandle mutex);

// The folder holding the locks. It follows from the user id alone, never from the environment,
// so every copy of the user finds the same one: /run/user/<uid> (the system's runtime folder of
// the user) when it is a folder of the user's own with mode 0700 inside a folder of root's that
// nobody else may write; otherwise OwnFolderUnder(<home>, ".zeph-mutex") with the home folder
// that the password database gives (a folder the user owns); otherwise
// OwnFolderUnder("/tmp", "zeph-mutex-<uid>"); empty when there is none.
std::string MutexFolder();

// Whether path is a real folder (not a link) that the user owns, with mode 0700.
bool IsOwnPrivateFolder(const std::string& path);
// Whether path is a real folder (not a link) that the user owns and that grants nothing to
// group or others (no set-id or sticky bits either), whatever its owner bits.
bool IsOwnClosedFolder(const std::string& path);

// The first of "<parent>/<base>", "<parent>/<base>-1", "<parent>/<base>-2", ... that is either
// absent (it is then made) or a closed folder of the user's own (IsOwnClosedFolder); the
// folder taken is set to mode 0700. The order is fixed and a folder that another copy of the
// user is just making counts, so every process of the user finds the same folder. Empty when
// none of the first hundred will do.
std::string OwnFolderUnder(const std::string& parent, const std::string& base);
