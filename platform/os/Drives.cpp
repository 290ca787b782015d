/*
 * Answers drive-type and volume-label queries from an installed provider when there is one, else
 * from whether the root exists as a folder: an existing one reads as DRIVE_FIXED with an empty
 * label.
 */
#include "platform/os/Drives.h"

#include "platform/os/Files.h"

namespace {

TDriveInfoProvider& Provider() {
    static TDriveInfoProvider provider;
    return provider;
}

TDriveInfo DriveInfo(const std::string& root) {
    if (Provider()) return Provider()(root);
    TDriveInfo info;
    if (!DirectoryExists(root)) {
        info.DriveType = DRIVE_NO_ROOT_DIR;
        info.HasVolume = false;
    }
    return info;
}

}  // namespace

void SetDriveInfoProvider(TDriveInfoProvider provider) { Provider() = std::move(provider); }

unsigned GetDriveType(const std::string& root) { return DriveInfo(root).DriveType; }

bool GetVolumeInformation(const std::string& root, std::string& label, size_t labelBufferSize) {
    TDriveInfo info = DriveInfo(root);
    // The label needs room for its terminating zero: an 11-byte label fits a 12-byte buffer but
    // not an 11-byte one.
    if (!info.HasVolume || info.VolumeLabel.size() + 1 > labelBufferSize) return false;
    label = std::move(info.VolumeLabel);
    return true;
}
