// Opening the archive, reading its central directory into the catalogue, the sorted view and
// the comment operations.
#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <vector>

#include "platform/os/FileTimes.h"
#include "platform/rtl/DateTime.h"
#include "reader/ArLib.h"
#include "reader/ArSmall.h"
#include "reader/DataDescriptor.h"
#include "reader/ZephUnZip.h"
#include "reader/arSStrm.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arZipObjBytes.h"

namespace {

// Puts a value back when the scope ends, however it ends.
template <typename T>
class TRestore {
public:
    TRestore(T& Target, T Saved) : FTarget(Target), FSaved(Saved) {}
    ~TRestore() { FTarget = FSaved; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& FTarget;
    T FSaved;
};

// Whether the four bytes at Position are the signature; the stream is left where it was.
bool SignatureAt(TStream& Stream, uint64_t Position, uint32_t Signature) {
    const int64_t size = Stream.Size();
    if (size < 4 || Position > static_cast<uint64_t>(size - 4))
        return false;
    const int64_t here = Stream.Position();
    uint8_t bytes[4] = {};
    Stream.SetPosition(static_cast<int64_t>(Position));
    const int64_t got = Stream.Read(bytes, 4);
    Stream.SetPosition(here);
    return got == 4 && (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24) == Signature;
}

// Where the entry whose local header was just read ends, its data descriptor included; the
// stream stands right after the header's name. The header's sizes bound the data, also where
// they reach past the end of the file (a file cut short); a streamed entry without them ends
// where its descriptor is found. None where nothing bounds the data.
std::optional<int64_t> LocalEntryEnd(TStream& In, const TZipHeaderInfo& Entry, TStreamedDataEnds& Ends) {
    const int64_t DataStart = In.Position() + Entry.LocalExtraLength;
    const int64_t Compressed = Entry.ReadCompressedSize();
    TDataDescriptor Found;
    if (!Entry.CompressedSizeMissing() && Compressed >= 0 && (Compressed != 0 || !Entry.HasDataDescriptor())) {
        int64_t End = 0;
        if (__builtin_add_overflow(DataStart, Compressed, &End))
            return std::numeric_limits<int64_t>::max();
        if (Entry.HasDataDescriptor() && End <= In.Size() &&
            ReadDataDescriptorAt(In, End, Compressed, Entry.ReadUncompressedSize(), Found))
            End += Found.Length;
        return End;
    }
    if (!Entry.HasDataDescriptor() || !FindStreamedDataEnd(In, Entry, DataStart, Ends, {}, Found))
        return std::nullopt;
    return DataStart + Found.CompressedSize + Found.Length;
}

std::string ReadText(TStream& Stream, int64_t Length) {
    std::string Text(static_cast<size_t>(Length), '\0');
    if (Length > 0)
        Stream.ReadBuffer(Text.data(), Length);
    return Text;
}

}  // namespace

double TZephUnZip::ArchiveFileDate() const {
    // The file's own time, not its DOS form: any date opens (1970 is common), and a rewrite
    // within the same two seconds still counts as a change.
    double Date = 0;
    FileGetWriteTime(ArchiveFile->FileStreamHandle(), Date);
    return Date;
}

void TZephUnZip::OpenArchive() {
    if (!ArchiveFile)
        ArchiveFile = std::make_unique<TLFNFileStream>(ZipName, fmOpenRead | fmShareDenyWrite,
                                                       FlushFilesOnClose, StreamBufferSize);
    if (!EntryList) {
        ReadCentralDirectory(ArchiveFile.get());
    } else if (!ArchiveFromStream && ArchiveFileDate() != ArchiveDate) {
        // The file changed since its catalogue was read: read it as a new archive, so that
        // neither a rebuild nor the end record made for the old contents steers the new read.
        ArchiveDamaged = false;
        ImproperArchive = false;
        EndOfCentral->ClearEndRecord();
        ReadCentralDirectory(ArchiveFile.get());
    }
}

void TZephUnZip::OpenArchiveWithRetry() {
    CancelRequested = false;
    ImproperArchive = false;
    TRestore<bool> Busy(InOperation, SwapBusy(true));
    TRestore<uint8_t> State(OperationState, SwapOperationState(1));
    struct TCloseOnExit {
        TZephUnZip* Reader;
        ~TCloseOnExit() { Reader->CloseArchive(); }
    } CloseOnExit{this};
    for (;;) {
        try {
            OpenArchive();
            return;
        } catch (const EIncompleteZip&) {
            const bool Keep = KeepZipOpen;
            KeepZipOpen = false;
            CloseArchive();
            KeepZipOpen = Keep;
            if (!OnInCompleteZip)
                return;
        } catch (...) {
            ResetArchive();
            throw;
        }
    }
}

namespace {

// An offset moved by a shift, both taken modulo 2^64 so that no value can overflow.
int64_t ShiftedOffset(int64_t Offset, uint64_t Shift) {
    return static_cast<int64_t>(static_cast<uint64_t>(Offset) + Shift);
}

// How far a directory found at Found stands from where its end record states it, modulo 2^64:
// bytes put before the archive (a stub whose offsets were not adjusted) move the directory and
// every offset it states by the same amount.
uint64_t DirectoryShiftOf(uint64_t Found, uint64_t Stated) {
    return Found - Stated;
}

}  // namespace

uint64_t TZephUnZip::LocateDirectory(TStream& Stream) {
    const uint64_t stated = EndOfCentral->ReadCentralDirOffset();
    if (SignatureAt(Stream, stated, CentralHeaderSignature))
        return stated;
    // Where the directory really ends, less its size.
    const uint64_t end = EndOfCentral->DirectoryEnd;
    const uint64_t size = EndOfCentral->ReadCentralDirSize();
    if (size <= end && end - size != stated && SignatureAt(Stream, end - size, CentralHeaderSignature))
        return end - size;
    return stated;
}

// What one read of the central directory carries from stage to stage.
struct TZephUnZip::TDirectoryRead {
    TStream* Current = nullptr;
    // The ".zfc" copy while it is in use, and the archive stream to go back to.
    std::unique_ptr<TFileStream> Copy;
    TStream* Saved = nullptr;
    bool CopyInUse = false;
    // Whether the end record, as read before the records, names a disk after the first.
    bool MultiDisk = false;
    // An end record that counts no entries while its directory has a size: the directory is read
    // for the records it holds, up to the first one without its signature or to its end.
    bool CountedBySize = false;
    // How far the directory stands from where the end record puts it (bytes put before the
    // archive move every stated offset alike), modulo 2^64.
    uint64_t DirectoryShift = 0;
    int64_t Index = 0;
    uint16_t PreviousExtraLength = 0;
    TZipHeaderInfo* PreviousEntry = nullptr;
    // Bytes of the directory passed over, while the records are read from the directory itself.
    // A record that goes on on the next disk counts only its bytes there: the read may look one
    // place further, where only a record with its signature counts.
    uint64_t DirectoryBytesRead = 0;
    // Where the end records begin on the part that holds them (the copy while it is in use), and
    // that part; known once they are found. No record of the directory reaches past them.
    bool EndRecordsFound = false;
    uint64_t EndRecordsStart = 0;
    int64_t EndRecordsDisk = 0;
    // The record just read would have taken bytes of the end records for its own: it is damaged,
    // not missing.
    bool RecordRunsIntoEndRecords = false;
    // A rebuild's walk stopped elsewhere than where the end record puts the directory: the
    // records there (an inner archive's, say) are not merged.
    bool NoRecordsToMerge = false;
};

namespace {

// Whether a rebuild's walk stopped where the end records put the archive's directory: at its
// stated offset, or right before the end records (bytes put before the archive). Without end
// records nothing else tells where it stands.
bool WalkEndsAtDirectory(const TEndCentral& End, bool EndRecordsFound, uint64_t EndRecordsStart, uint64_t Stated,
                         int64_t WalkEnd) {
    if (!EndRecordsFound)
        return true;
    const uint64_t At = static_cast<uint64_t>(WalkEnd);
    const uint64_t Size = End.ReadCentralDirSize();
    return At == Stated || (Size <= EndRecordsStart && At == EndRecordsStart - Size);
}

}  // namespace

void TZephUnZip::ReadCentralDirectory(TStream* Stream) {
    TRestore<uint8_t> State(OperationState, SwapOperationState(1));
    TDirectoryRead Read;
    Read.Current = Stream;

    ArchiveDate = (ArchiveFromStream || !ArchiveFile) ? Now() : ArchiveFileDate();

    DropCatalogue();

    if (FindEndRecord(Read)) {
        Read.EndRecordsFound = true;
        Read.EndRecordsStart = EndOfCentral->DirectoryEnd;
        Read.EndRecordsDisk = static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber());
        StandAtDirectory(Read);
    } else
        RebuildWithoutEndRecord(Read);

    if (!EntryList) {
        EntryList = std::make_unique<TSortedZip>(sdError);
        EntryList->ListSortMode = ByNone;
        SortedEntryList = EntryList.get();
    }
    DiskCount = static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber()) + 1;

    Read.MultiDisk = EndOfCentral->ReadThisDiskNumber() != 0;
    ReadDirectoryRecords(Read);

    if (Read.MultiDisk && EndOfCentral->HasArchiveComment())
        LoadSpannedArchiveComment(Read);
    DiskIndex = Read.CopyInUse ? 0 : static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber());
    ApplySortMode(SortMode);
}

bool TZephUnZip::FirstSplitPartPresent() {
    if (ArchiveFromStream || ZipName.empty())
        return false;
    std::string Name = NameWithoutExt;
    SplitPartName(Name, 1, spFirst);
    if (Name == ZipName || !FilePresent(Name))
        return false;
    // A set's first part begins with the split marker or with a local header. One that cannot
    // be opened makes no set of this archive, which opens as it would without it.
    std::unique_ptr<TFileStream> First;
    try {
        First = std::make_unique<TFileStream>(Name, fmOpenRead);
    } catch (const EFOpenError&) {
        return false;
    }
    return SignatureAt(*First, 0, DataDescriptorSignature) || SignatureAt(*First, 0, LocalHeaderSignature);
}

bool TZephUnZip::EndRecordInsideEntryData(TStream& Stream) {
    if (EndOfCentral->ReadThisDiskNumber() != 0)
        return false;
    // Only a directory that stands elsewhere than it says, as behind bytes put before the
    // archive, asks what those bytes are; a directory in its place costs nothing more.
    const uint64_t Stated = EndOfCentral->ReadCentralDirOffset();
    const uint64_t Records = EndOfCentral->DirectoryEnd;
    const uint64_t Size = EndOfCentral->ReadCentralDirSize();
    if (Size > Records || Records - Size == Stated || SignatureAt(Stream, Stated, CentralHeaderSignature))
        return false;
    // A stub (a program, any prefix) is no chain of local headers from the file's first byte.
    // The last part of a split set begins wherever the writer cut the set: its own end record
    // names a later disk, so one for a first disk there is an inner archive's.
    if (!SignatureAt(Stream, 0, LocalHeaderSignature))
        return FirstSplitPartPresent();
    const int64_t Record = static_cast<int64_t>(Records);
    TStreamedDataEnds Ends([this] { PumpMessages(true); });
    Ends.AddRecordPlace(Stream.Size());
    std::unique_ptr<TZipHeaderInfo> Entry = NewHeaderInfo();
    int64_t Place = 0;
    while (Place <= Record) {
        PumpMessages(false);
        Stream.SetPosition(Place);
        if (!Entry->ReadLocalHeader(Stream))
            return false;
        const std::optional<int64_t> End = LocalEntryEnd(Stream, *Entry, Ends);
        // Stored streamed data that no descriptor ends runs on past every byte that follows it:
        // a package cut before the descriptor of the entry that holds the inner archive. Only
        // stored data shows another archive's records as they are.
        if (!End)
            return Entry->HasDataDescriptor() && !Entry->IsEncrypted() &&
                   Entry->RealCompressionMethod() == MethodStored;
        if (Record < *End)
            return true;
        Place = *End;
    }
    return false;
}

bool TZephUnZip::FindEndRecord(TDirectoryRead& Read) {
    bool Found = EndOfCentral->FindEndOfCentral(*Read.Current) &&
                 EndOfCentral->ReadCentralDirDisk() <= EndOfCentral->ReadThisDiskNumber();
    // The end of an archive stored in an entry is not this archive's: it has none of its own
    // (cut short, or its own record damaged).
    if (Found && EndRecordInsideEntryData(*Read.Current)) {
        EndOfCentral->ClearEndRecord();
        Found = false;
    }
    if (!Found && !ArchiveFromStream) {
        const std::string CopyName = ReplaceExtension(ZipName, ".zfc");
        if (FilePresent(CopyName)) {
            Read.Copy = std::make_unique<TFileStream>(CopyName, fmOpenRead);
            Read.Saved = Read.Current;
            if (EndOfCentral->FindEndOfCentral(*Read.Copy)) {
                Read.CopyInUse = true;
                Read.Current = Read.Copy.get();
                Found = true;
            } else {
                Read.Copy.reset();
                Read.Current = Read.Saved;
            }
        }
    }
    return Found;
}

void TZephUnZip::RebuildWithoutEndRecord(TDirectoryRead& Read) {
    if (!FixingArchive) {
        if (OnInCompleteZip)
            OnInCompleteZip(this, IncompleteZipMode);
        if (IncompleteZipMode == izAssumeNotAZip)
            throw ENotAZipFile(LoadZipStr(msgNotValidZip));
        if (IncompleteZipMode == izAssumeMulti)
            throw EIncompleteZip(LoadZipStr(msgIncompleteZip));
    }
    std::unique_ptr<TZipHeaderInfo> Scratch = NewHeaderInfo();
    if (!RebuildFromLocalHeaders(Read.Current, Scratch)) {
        ResetArchive();
        throw EBadZipFile(LoadZipStr(msgNotValidZip));
    }
}

void TZephUnZip::StandAtDirectory(TDirectoryRead& Read) {
    DiskIndex = Read.CopyInUse ? 0 : static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber());
    if (EndOfCentral->ReadThisDiskNumber() == 0) {
        WriteMultiDiskMode(mdNone);
    } else if (ReadMultiDiskMode() == mdNone) {
        std::string Drive = HeadChars(ZipName, 3);
        for (char& c : Drive)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool Removable = Drive.size() >= 2 && Drive[1] == ':' && IsRemovableOrCdDrive(Drive);
        WriteMultiDiskMode(Removable ? mdRemovableDisks : mdSplitFiles);
    }
    // Known before the directory's disk is opened, so that the last part gets its name.
    DiskCount = static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber()) + 1;
    Read.CountedBySize = EndOfCentral->ReadEntriesTotal() == 0 && EndOfCentral->ReadCentralDirSize() > 0;
    if (EndOfCentral->ReadEntriesTotal() > 0 || Read.CountedBySize) {
        if (!Read.CopyInUse && ReadMultiDiskMode() != mdNone &&
            static_cast<int64_t>(EndOfCentral->ReadCentralDirDisk()) != DiskIndex)
            SwitchToDisk(Read.Current, static_cast<int64_t>(EndOfCentral->ReadCentralDirDisk()) + 1);
        uint64_t At = Read.CopyInUse ? 0 : EndOfCentral->ReadCentralDirOffset();
        if (!Read.CopyInUse && ReadMultiDiskMode() == mdNone) {
            At = LocateDirectory(*Read.Current);
            Read.DirectoryShift = DirectoryShiftOf(At, EndOfCentral->ReadCentralDirOffset());
        }
        // An offset past the file's end holds no directory: the read fails there.
        const uint64_t FileSize = static_cast<uint64_t>(std::max<int64_t>(Read.Current->Size(), 0));
        Read.Current->Seek(static_cast<int64_t>(std::min(At, FileSize)), soBeginning);
    }
}

void TZephUnZip::ReadDirectoryRecords(TDirectoryRead& Read) {
    const TNextDiskCallback NextDisk = [this](TZipHeaderInfo* Entry, TStream*& S) {
        OpenNextDiskCallback(Entry, S);
    };
    const TNextDiskCallback NoNextDisk;
    if (EntryList->ItemCount() == 0 && Read.Current != nullptr) {
        // Room for the announced records at once, growing one by one copies the slots over and
        // over; a count that the file cannot hold (a record takes 46 bytes) reserves no more.
        const uint64_t Fits = static_cast<uint64_t>(std::max<int64_t>(StoredBytes(*Read.Current), 0)) / 46;
        const uint64_t Counted =
            Read.CountedBySize ? EndOfCentral->ReadCentralDirSize() / 46 : EndOfCentral->ReadEntriesTotal();
        const uint64_t Announced = std::min(Counted, Fits);
        EntryList->ReserveGrownCapacity(static_cast<int32_t>(std::min<uint64_t>(Announced, MaxObjectListCapacity)));
    }
    auto MoreRecords = [&] {
        if (ArchiveDamaged)
            return !Read.NoRecordsToMerge && static_cast<uint64_t>(Read.Index) < EndOfCentral->ReadEntriesTotal();
        if (!Read.CountedBySize && static_cast<uint64_t>(Read.Index) < EndOfCentral->ReadEntriesTotal())
            return true;
        // Records the directory holds past its count are read too: a count that falls short (one
        // kept modulo 65536 by a writer without Zip64 records) must not leave entries out unseen.
        return Read.DirectoryBytesRead < EndOfCentral->ReadCentralDirSize();
    };
    while (MoreRecords()) {
        PumpMessages(true);
        const bool BySize = !ArchiveDamaged && (Read.CountedBySize ||
                                                static_cast<uint64_t>(Read.Index) >= EndOfCentral->ReadEntriesTotal());
        const int64_t RecordStart = Read.Current->Position();
        const int64_t RecordDisk = DiskIndex;
        std::unique_ptr<TZipHeaderInfo> Entry = NewHeaderInfo();
        const bool Spans = ReadMultiDiskMode() != mdNone;
        const TNextDiskCallback& Callback = (!ArchiveDamaged && Spans) ? NextDisk : NoNextDisk;
        // Past the count only a record with its signature in its own place counts.
        const bool PastCount = BySize && !Read.CountedBySize;
        if (!ReadCentralRecord(Read, *Entry, Callback, PastCount)) {
            Entry.reset();
            if (!RebuildForUnreadableRecord(Read, Entry, BySize, Spans))
                break;
            continue;
        }
        if (ArchiveDamaged) {
            MergeCentralRecord(Read, *Entry, Callback);
            continue;
        }
        TZipHeaderInfo* Added = AddCentralRecord(Read, Entry);
        if (!Added)
            continue;
        StepPastCentralRecord(Read, *Added, Callback, RecordStart, RecordDisk);
    }
}

bool TZephUnZip::ReadCentralRecord(TDirectoryRead& Read, TZipHeaderInfo& Entry, const TNextDiskCallback& Callback,
                                   bool PastCount) {
    Read.RecordRunsIntoEndRecords = false;
    bool Done = ReadRecordBeforeEndRecords(Read, Entry, Callback);
    // A record found where the stream stood says nothing against the previous one.
    if (!Done && !Read.RecordRunsIntoEndRecords && Read.PreviousExtraLength != 0 && !PastCount) {
        // The previous record's extra length may have lied: try again where its extra
        // field was taken to begin, as if it had none.
        if (Read.PreviousEntry)
            Read.PreviousEntry->CentralExtraLength = 0;
        Read.Current->Seek(-static_cast<int64_t>(Read.PreviousExtraLength), soCurrent);
        Read.PreviousEntry = nullptr;
        Done = ReadRecordBeforeEndRecords(Read, Entry, Callback);
    }
    Read.PreviousExtraLength = 0;
    return Done;
}

bool TZephUnZip::ReadRecordBeforeEndRecords(TDirectoryRead& Read, TZipHeaderInfo& Entry,
                                            const TNextDiskCallback& Callback) {
    if (!Entry.ReadCentralHeader(Read.Current, Callback))
        return false;
    const std::optional<int64_t> Room = RoomBeforeEndRecords(Read);
    if (!Room || *Room >= Entry.FileCommentLength)
        return true;
    if (*Room >= 0 && Read.MultiDisk) {
        // A set keeps what it holds of a comment, as it does at the end of its last part.
        Entry.FileCommentLength = static_cast<uint16_t>(*Room);
        return true;
    }
    Read.Current->SetPosition(Entry.CentralRecordOffset);
    Read.RecordRunsIntoEndRecords = true;
    return false;
}

std::optional<int64_t> TZephUnZip::RoomBeforeEndRecords(const TDirectoryRead& Read) const {
    if (!Read.EndRecordsFound)
        return std::nullopt;
    const int64_t Here = Read.Current->Position();
    const int64_t Start = static_cast<int64_t>(
        std::min<uint64_t>(Read.EndRecordsStart, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    const bool Spans = !Read.CopyInUse && ReadMultiDiskMode() != mdNone;
    const bool OnTheirPart = Read.CopyInUse ? Read.Current == Read.Copy.get()
                                            : !Spans || DiskIndex == Read.EndRecordsDisk;
    if (OnTheirPart)
        return Start - Here;
    // What does not fit on the part in hand goes on at the start of the next one.
    if (Spans && DiskIndex + 1 == Read.EndRecordsDisk)
        return std::max<int64_t>(StoredBytes(*Read.Current) - Here, 0) + Start;
    return std::nullopt;
}

bool TZephUnZip::RebuildForUnreadableRecord(TDirectoryRead& Read, std::unique_ptr<TZipHeaderInfo>& Entry, bool BySize,
                                            bool Spans) {
    // A directory whose records fill its size, under an end record that counts one more:
    // the count is wrong, not the directory.
    if (!ArchiveDamaged && Read.Index > 0 && static_cast<uint64_t>(Read.Index) + 1 == EndOfCentral->ReadEntriesTotal() &&
        Read.DirectoryBytesRead == EndOfCentral->ReadCentralDirSize())
        return false;
    // A directory that holds records by its size but not its first one where it says
    // cannot be trusted, no more than a counted one: the local headers are read instead. A
    // record that runs into the end records is damage, wherever it stands.
    if (ArchiveDamaged || (BySize && !Read.RecordRunsIntoEndRecords && (Read.Index > 0 || Spans)))
        return false;
    if (Spans) {
        ResetArchive();
        throw EBadZipFile(LoadZipStr(msgNotValidZip));
    }
    Read.PreviousEntry = nullptr;
    const uint64_t StatedDirOffset = EndOfCentral->ReadCentralDirOffset();
    if (!RebuildFromLocalHeaders(Read.Current, Entry)) {
        ResetArchive();
        throw EBadZipFile(LoadZipStr(msgNotValidZip));
    }
    Read.NoRecordsToMerge = !WalkEndsAtDirectory(*EndOfCentral, Read.EndRecordsFound, Read.EndRecordsStart,
                                                 StatedDirOffset, Read.Current->Position());
    // A directory found only by the rebuild, elsewhere than its end record says, has
    // every recorded offset moved by the same amount.
    if (Read.Index == 0)
        Read.DirectoryShift = DirectoryShiftOf(EndOfCentral->ReadCentralDirOffset(), StatedDirOffset);
    Read.Index = 0;
    return true;
}

void TZephUnZip::MergeCentralRecord(TDirectoryRead& Read, TZipHeaderInfo& Entry, const TNextDiskCallback& Callback) {
    int32_t At = 0;
    bool Matched = EntryList->FindKey(&Entry, At) && At < EntryList->ItemCount();
    if (!Matched && Read.DirectoryShift != 0) {
        Entry.WriteRelativeOffset(ShiftedOffset(Entry.ReadRelativeOffset(), Read.DirectoryShift));
        Matched = EntryList->FindKey(&Entry, At) && At < EntryList->ItemCount();
    }
    if (Matched) {
        auto* Known = static_cast<TZipHeaderInfo*>(EntryList->GetItem(At));
        const int64_t Offset = Known->ReadRelativeOffset();
        Known->Assign(&Entry);
        Known->WriteRelativeOffset(Offset);
    }
    Entry.PassFileComment(Read.Current, Callback, false);
    ++Read.Index;
}

TZipHeaderInfo* TZephUnZip::AddCentralRecord(TDirectoryRead& Read, std::unique_ptr<TZipHeaderInfo>& Entry) {
    // An offset that the record does not hold (all ones without its Zip64 value) stays so.
    if (Read.DirectoryShift != 0 && !Entry->MissingZip64Value()) {
        // The first record confirms the shift where its local header stands once shifted;
        // one whose header stands where it says keeps every offset as stated.
        if (Read.Index == 0 &&
            !SignatureAt(*Read.Current, ShiftedOffset(Entry->ReadRelativeOffset(), Read.DirectoryShift),
                         LocalHeaderSignature) &&
            SignatureAt(*Read.Current, static_cast<uint64_t>(Entry->ReadRelativeOffset()), LocalHeaderSignature))
            Read.DirectoryShift = 0;
        else
            Entry->WriteRelativeOffset(ShiftedOffset(Entry->ReadRelativeOffset(), Read.DirectoryShift));
    }
    TZipHeaderInfo* Added = Entry.get();
    try {
        EntryList->AddItem(Added);
    } catch (const EListError&) {
        // Two records share a local header: the directory cannot be trusted.
        Entry.reset();
        Read.PreviousEntry = nullptr;
        const uint64_t StatedDirOffset = EndOfCentral->ReadCentralDirOffset();
        if (!RebuildFromLocalHeaders(Read.Current, Entry)) {
            ResetArchive();
            throw EBadZipFile(LoadZipStr(msgNotValidZip));
        }
        Read.NoRecordsToMerge = !WalkEndsAtDirectory(*EndOfCentral, Read.EndRecordsFound, Read.EndRecordsStart,
                                                     StatedDirOffset, Read.Current->Position());
        Read.Index = 0;
        return nullptr;
    }
    Entry.release();  // the catalogue owns it now
    return Added;
}

void TZephUnZip::StepPastCentralRecord(TDirectoryRead& Read, TZipHeaderInfo& Added, const TNextDiskCallback& Callback,
                                       int64_t RecordStart, int64_t RecordDisk) {
    // A set's entry comments are loaded with its catalogue: later the disk of the directory
    // is no longer the one open. Passing them may move the read on to the next part.
    Added.PassFileComment(Read.Current, Callback, Read.MultiDisk);
    if (Added.CentralExtraLength != 0) {
        Read.PreviousExtraLength = Added.CentralExtraLength;
        Read.PreviousEntry = &Added;
    }
    if (!ArchiveDamaged) {
        const int64_t RecordEnd = Read.Current->Position();
        Read.DirectoryBytesRead +=
            static_cast<uint64_t>(DiskIndex == RecordDisk ? RecordEnd - RecordStart : RecordEnd);
    }
    ++Read.Index;
}

void TZephUnZip::LoadSpannedArchiveComment(TDirectoryRead& Read) {
    if (!Read.CopyInUse) {
        const int64_t LastDisk = EndOfCentral->ReadThisDiskNumber();
        if (DiskIndex != LastDisk || !ArchiveFile)
            SwitchToDisk(Read.Current, LastDisk + 1);
        FetchArchiveComment();
    } else {
        Read.Copy->Seek(static_cast<int64_t>(EndOfCentral->CommentPosition), soBeginning);
        StoreArchiveComment(ReadText(*Read.Copy, EndOfCentral->ArchiveCommentLength));
        EndOfCentral->CommentModified = false;
    }
}

namespace {

// CompareNoCase of Dir + Name against the other entry's, without building either string.
int CompareFullNamesNoCase(const TZipHeaderInfo& A, const TZipHeaderInfo& B) {
    const std::string &da = A.EntryDir, &na = A.EntryName, &db = B.EntryDir, &nb = B.EntryName;
    const size_t la = da.size() + na.size(), lb = db.size() + nb.size();
    const size_t common = la < lb ? la : lb;
    for (size_t i = 0; i < common; ++i) {
        const unsigned char ca = static_cast<unsigned char>(i < da.size() ? da[i] : na[i - da.size()]);
        const unsigned char cb = static_cast<unsigned char>(i < db.size() ? db[i] : nb[i - db.size()]);
        const int fa = ca >= 'a' && ca <= 'z' ? ca - ('a' - 'A') : ca;
        const int fb = cb >= 'a' && cb <= 'z' ? cb - ('a' - 'A') : cb;
        if (fa != fb) return fa - fb;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Puts every entry of the catalogue into the view in the order that adding them one by one
// gives, without the quadratic cost of inserting into the middle of a large list: an added
// entry goes before the first one whose key is not below its own. Where keys can be equal,
// that puts later entries first; by date an equal one compares as below, so earlier entries
// stay first. The size orders compare low 32 bits with wrap-around, which does not order every
// set of sizes consistently, so they keep the one-by-one insertion.
void FillSortedView(const TSortedZip& Catalogue, TSortedZip& View) {
    const int32_t count = Catalogue.ItemCount();
    const TZipSortMode mode = View.ListSortMode;
    if (mode == ByCompressedSize || mode == ByUnCompressedSize || count < 2) {
        for (int32_t i = 0; i < count; ++i) View.AddItem(Catalogue.GetItem(i));
        return;
    }
    std::vector<TObject*> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) items[static_cast<size_t>(i)] = Catalogue.GetItem(i);
    if (mode == ByDate) {
        std::stable_sort(items.begin(), items.end(),
                         [&](TObject* a, TObject* b) { return View.CompareKeys(b, a) > 0; });
    } else {
        std::reverse(items.begin(), items.end());
        if (mode == ByName) {
            std::stable_sort(items.begin(), items.end(), [](TObject* a, TObject* b) {
                return CompareFullNamesNoCase(*static_cast<TZipHeaderInfo*>(a), *static_cast<TZipHeaderInfo*>(b)) < 0;
            });
        } else {
            std::stable_sort(items.begin(), items.end(),
                             [&](TObject* a, TObject* b) { return View.CompareKeys(a, b) < 0; });
        }
    }
    View.ReserveGrownCapacity(count);
    for (TObject* item : items) {
        View.TObjectList::InsertItem(View.ItemCount(), item);
        if (static_cast<TZipHeaderInfo*>(item)->Zip64Values) View.HasZip64Entries = true;
    }
}

}  // namespace

void TZephUnZip::ApplySortMode(TZipSortMode Mode) {
    ReleaseSortedView();
    if (Mode == ByNone || !EntryList) {
        SortedEntryList = EntryList.get();
    } else {
        auto View = std::make_unique<TSortedZip>(sdAccept);
        View->ListSortMode = Mode;
        View->OwnsItems = false;
        FillSortedView(*EntryList, *View);
        SortedEntryList = View.release();
    }
    SortMode = Mode;
}

std::string TZephUnZip::FetchEntryComment(int Index) {
    if (Index < 0 || Index >= EntryCount())
        throw EListError(Format(LoadZipStr(msgIndexOutOfRange).c_str(), Index));
    {
        auto* Entry = static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(Index));
        if (!Entry->HasFileComment())
            return std::string();
        if (!Entry->EntryComment.empty())
            return Entry->EntryComment;
    }
    OpenArchive();
    if (Index >= EntryCount())
        throw EListError(Format(LoadZipStr(msgIndexOutOfRange).c_str(), Index));
    auto* Entry = static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(Index));
    return ReadInPlace([&](TStream& Archive) {
        Archive.Seek(Entry->CentralRecordOffset, soBeginning);
        uint8_t Bytes[TCentralFileHeader::Size];
        Archive.ReadBuffer(Bytes, sizeof Bytes);
        TCentralFileHeader Header;
        Header.Decode(Bytes);
        Archive.Seek(static_cast<int64_t>(Header.FileNameLength) + Header.ExtraFieldLength, soCurrent);
        std::string Comment = ReadText(Archive, Header.FileCommentLength);
        const bool Modified = EndOfCentral->CommentModified;
        StoreEntryComment(Index, Comment);
        EndOfCentral->CommentModified = Modified;
        return Comment;
    });
}

std::string TZephUnZip::FetchArchiveComment() {
    if (EndOfCentral->ArchiveCommentLength == 0)
        return std::string();
    if (!EndOfCentral->ArchiveComment.empty())
        return EndOfCentral->ArchiveComment;
    OpenArchive();
    return ReadInPlace([&](TStream& Archive) {
        Archive.Seek(static_cast<int64_t>(EndOfCentral->CommentPosition), soBeginning);
        // The end record may claim more comment than the file holds (the search accepts it);
        // what is there is the comment, as for a set's entry comments, so that a set, which
        // loads it with its catalogue, still opens.
        std::string Comment(EndOfCentral->ArchiveCommentLength, '\0');
        Comment.resize(static_cast<size_t>(
            ReadRecordBytes(Archive, reinterpret_cast<uint8_t*>(Comment.data()), static_cast<int64_t>(Comment.size()))));
        const bool Modified = EndOfCentral->CommentModified;
        StoreArchiveComment(Comment);
        EndOfCentral->CommentModified = Modified;
        return Comment;
    });
}

std::string TZephUnZip::ReadInPlace(const std::function<std::string(TStream&)>& Read) {
    TStream& Archive = *ArchiveFile;
    const int64_t Here = Archive.Position();
    // The archive goes back where it was, and closes again unless it spans disks, however the
    // reading ends.
    auto PutBack = [&] {
        Archive.Seek(Here, soBeginning);
        if (ReadMultiDiskMode() == mdNone)
            CloseArchive();
    };
    std::string Text;
    try {
        Text = Read(Archive);
    } catch (...) {
        PutBack();
        throw;
    }
    PutBack();
    return Text;
}

void TZephUnZip::StoreEntryComment(int Index, const std::string& Comment) {
    if (Index < 0 || Index >= EntryCount())
        throw EListError(Format(LoadZipStr(msgIndexOutOfRange).c_str(), Index));
    static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(Index))->WriteFileComment(Comment);
    EndOfCentral->CommentModified = true;
}

void TZephUnZip::StoreArchiveComment(const std::string& Comment) {
    EndOfCentral->WriteArchiveComment(Comment);
    EndOfCentral->CommentModified = true;
}
