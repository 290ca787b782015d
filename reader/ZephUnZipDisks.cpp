// Moving between the pieces of a multi-disk or split archive: the disk request, the volume
// label check and the names of split parts.
#include <cctype>
#include <cerrno>

#include "platform/os/MessageBox.h"
#include "reader/ArLib.h"
#include "reader/ZephUnZip.h"
#include "reader/arSStrm.h"
#include "reader/arUtilsUnicode.h"

namespace {
const char* const kCanceledNewDisk = "User canceled loading new disk.";
}  // namespace

TStream* TZephUnZip::OpenDisk(int64_t DiskNumber) {
    ArchiveFile.reset();
    std::string Name = ZipName;
    // A record may name any disk; one that the set does not have is missing. Nobody is asked
    // for it, and the open fails as it would for a missing part.
    if (ReadMultiDiskMode() != mdNone && (DiskNumber < 1 || DiskNumber > DiskCount)) {
        if (ReadMultiDiskMode() == mdSplitFiles) {
            Name = NameWithoutExt;
            DefaultSplitPartName(this, Name, DiskNumber, spMiddle);
        }
        throw EFOpenError("Cannot open file \"" + Name + "\". " + SysErrorMessage(ENOENT));
    }
    if (ReadMultiDiskMode() == mdSplitFiles) {
        TSplitPartType SplitType = spMiddle;
        if (OperationState == 1 && DiskNumber == DiskCount)
            SplitType = spLast;
        else if (DiskNumber == 1)
            SplitType = spFirst;
        Name = NameWithoutExt;
        SplitPartName(Name, DiskNumber, SplitType);
    } else {
        // Without a handler and without removable disks nobody can answer differently the next
        // time, so a missing path goes straight to the open, which names it in its error.
        const bool CanAskAgain = OnGetNextDisk || ReadMultiDiskMode() == mdRemovableDisks;
        for (;;) {
            AskForDisk(DiskNumber, Name);
            if (ReadVerifyDiskLabels() && !Name.empty() && !DiskLabelMatches(DiskNumber))
                continue;
            if (Name.empty())
                throw EUserCanceled(kCanceledNewDisk);
            if (FilePresent(Name) || !CanAskAgain)
                break;
        }
    }
    ArchiveFile = std::make_unique<TLFNFileStream>(Name, fmShareDenyNone, false, StreamBufferSize);
    DiskIndex = DiskNumber - 1;
    ArchiveDate = ArchiveFileDate();
    ZipName = Name;
    return ArchiveFile.get();
}

void TZephUnZip::SwitchToDisk(TStream*& Holder, int64_t DiskNumber) {
    Holder = nullptr;
    Holder = OpenDisk(DiskNumber);
}

void TZephUnZip::OpenNextDiskCallback(TZipHeaderInfo*, TStream*& Stream) {
    SwitchToDisk(Stream, DiskIndex + 2);
}

void TZephUnZip::AskForDisk(int64_t DiskNumber, std::string& FName) {
    if (OnGetNextDisk)
        OnGetNextDisk(this, DiskNumber, FName);
    else
        DefaultDiskRequest(this, DiskNumber, FName);
}

void TZephUnZip::DefaultDiskRequest(TObject*, int64_t DiskNumber, std::string& FName) {
    if (ReadMultiDiskMode() != mdRemovableDisks)
        return;
    const std::string Text = LoadZipStr(msgInsertDisk) + IntToStr(DiskNumber) + LoadZipStr(msgOfMultiDiskSet);
    if (ShowReaderMessage(msgInsertDisk, Text, std::string(), MB_OKCANCEL) == IDCANCEL)
        FName.clear();
}

void TZephUnZip::SplitPartName(std::string& FName, int64_t PartNumber, TSplitPartType SplitType) {
    if (OnFileNameForSplitPart)
        OnFileNameForSplitPart(this, FName, PartNumber, SplitType);
    else
        DefaultSplitPartName(this, FName, PartNumber, SplitType);
}

void TZephUnZip::DefaultSplitPartName(TObject*, std::string& FName, int64_t PartNumber, TSplitPartType SplitType) {
    if (BlockMode == bmClassic) {
        FName += '.';
        FName += Format("%3.3lld", static_cast<long long>(PartNumber));
    } else if (SplitType == spLast) {
        FName += ".zip";
    } else {
        FName += '.';
        FName += Format("z%2.2lld", static_cast<long long>(PartNumber));
    }
}

bool TZephUnZip::DiskLabelMatches(int64_t DiskNumber) const {
    if (ReadMultiDiskMode() != mdRemovableDisks)
        return true;
    std::string Drive = HeadChars(ZipName, 3);
    for (char& c : Drive)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return TailChars(VolumeLabelOf(Drive), 3) == Format("%3.3lld", static_cast<long long>(DiskNumber));
}
