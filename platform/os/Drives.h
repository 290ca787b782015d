#pragma once
// Drive types and volume labels. No path of this system names a removable or CD drive and no
// volume has a label; tests of the multi-disk code install a provider to stand in for them.
#include <cstddef>
#include <functional>
#include <string>

enum : unsigned {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

struct TDriveInfo {
    unsigned DriveType = DRIVE_FIXED;
    bool HasVolume = true;    // false: the volume cannot be read
    std::string VolumeLabel;  // the full label
};

// Answers for the top folder of a drive, such as "A:\". An empty function restores the default:
// DRIVE_FIXED with an empty label for an existing folder, DRIVE_NO_ROOT_DIR and no volume else.
using TDriveInfoProvider = std::function<TDriveInfo(const std::string& root)>;
void SetDriveInfoProvider(TDriveInfoProvider provider);

unsigned GetDriveType(const std::string& root);
// The volume label into a buffer of labelBufferSize bytes (terminating zero included); false when
// the volume cannot be read or the label does not fit.
bool GetVolumeInformation(const std::string& root, std::string& label, size_t labelBufferSize);
