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

// The path with the letters of its extension in the other case: lower when they are all upper,
// else upper.
std::string WithExtensionInOtherCase(const std::string& path) {
    const size_t nameStart = path.size() - NamePart(path).size();
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return path;
    const bool toLower = LettersAllUpperCase(path.substr(dot + 1));
    std::string other = path;
    for (size_t i = dot + 1; i < other.size(); ++i) {
        const auto c = static_cast<unsigned char>(other[i]);
        other[i] = static_cast<char>(toLower ? std::tolower(c) : std::toupper(c));
    }
    return other;
}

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
        // A set copied over a system that changed the case of names: a built part name that is
        // not there may be there in the other case.
        if (!OnFileNameForSplitPart && !FilePresent(Name)) {
            const std::string Other = WithExtensionInOtherCase(Name);
            if (FilePresent(Other)) Name = Other;
        }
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
    // After the set's last disk there is none: a record that runs past the end of the set reads
    // short there, as in a one-part archive, rather than asking for a part that does not exist.
    if (DiskIndex + 1 >= DiskCount)
        return;
    SwitchToDisk(Stream, DiskIndex + 2);
}

int64_t TZephUnZip::ReadAcrossParts(TStream*& Stream, uint8_t* Buffer, int64_t Count) {
    int64_t got = Stream->Read(Buffer, Count);
    while (got < Count && EndOfCentral->ReadThisDiskNumber() != 0 && DiskIndex + 1 < DiskCount) {
        // Empty while no disk is open, so that no clean-up reads a closed one.
        SwitchToDisk(Stream, DiskIndex + 2);
        if (!Stream) throw EUserCanceled(LoadZipStr(msgUserAborted));
        got += Stream->Read(Buffer + got, Count - got);
    }
    return got;
}

bool TZephUnZip::SkipAcrossParts(TStream*& Stream, int64_t Count) {
    for (;;) {
        const int64_t left = StoredBytes(*Stream) - Stream->Position();
        if (left < 0) return false;
        if (Count <= left) {
            Stream->Seek(Count, soCurrent);
            return true;
        }
        if (EndOfCentral->ReadThisDiskNumber() == 0 || DiskIndex + 1 >= DiskCount) return false;
        Count -= left;
        SwitchToDisk(Stream, DiskIndex + 2);
        if (!Stream) throw EUserCanceled(LoadZipStr(msgUserAborted));
    }
}

TZephUnZip::TPartPosition TZephUnZip::PositionInSet(TStream& Stream) const {
    return {DiskIndex, Stream.Position()};
}

void TZephUnZip::ReturnTo(TStream*& Stream, TPartPosition Place) {
    if (EndOfCentral->ReadThisDiskNumber() != 0 && Place.Disk != DiskIndex) SwitchToDisk(Stream, Place.Disk + 1);
    Stream->SetPosition(Place.Offset);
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
        FName += UpperCaseExtension ? ".ZIP" : ".zip";
    } else {
        FName += '.';
        FName += Format(UpperCaseExtension ? "Z%2.2lld" : "z%2.2lld", static_cast<long long>(PartNumber));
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
