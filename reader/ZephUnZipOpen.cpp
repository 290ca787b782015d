// Opening the archive, reading its central directory into the catalogue, the sorted view and
// the comment operations.
#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/os/FileTimes.h"
#include "platform/rtl/DateTime.h"
#include "reader/ArLib.h"
#include "reader/ArSmall.h"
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

}  // namespace

uint64_t TZephUnZip::LocateDirectory(TStream& Stream, uint64_t& Shift) {
    const uint64_t stated = EndOfCentral->ReadCentralDirOffset();
    if (SignatureAt(Stream, stated, CentralHeaderSignature))
        return stated;
    // Where the directory really ends, less its size: bytes put before the archive (a stub whose
    // offsets were not adjusted) move it and every offset it states by the same amount.
    const uint64_t end = EndOfCentral->DirectoryEnd;
    const uint64_t size = EndOfCentral->ReadCentralDirSize();
    if (size <= end && end - size != stated && SignatureAt(Stream, end - size, CentralHeaderSignature)) {
        Shift = (end - size) - stated;
        return end - size;
    }
    return stated;
}

void TZephUnZip::ReadCentralDirectory(TStream* Stream) {
    TRestore<uint8_t> State(OperationState, SwapOperationState(1));
    TStream* Current = Stream;
    // The ".zfc" copy while it is in use, and the archive stream to go back to.
    std::unique_ptr<TFileStream> Copy;
    TStream* Saved = nullptr;
    bool CopyInUse = false;

    ArchiveDate = (ArchiveFromStream || !ArchiveFile) ? Now() : ArchiveFileDate();

    DropCatalogue();

    // An end record that counts no entries while its directory has a size: the directory is read
    // for the records it holds, up to the first one without its signature or to its end.
    bool CountedBySize = false;
    // How far the directory stands from where the end record puts it (bytes put before the
    // archive move every stated offset alike), modulo 2^64.
    uint64_t DirectoryShift = 0;
    bool Found = EndOfCentral->FindEndOfCentral(*Current) &&
                 EndOfCentral->ReadCentralDirDisk() <= EndOfCentral->ReadThisDiskNumber();
    if (!Found && !ArchiveFromStream) {
        const std::string CopyName = ReplaceExtension(ZipName, ".zfc");
        if (FilePresent(CopyName)) {
            Copy = std::make_unique<TFileStream>(CopyName, fmOpenRead);
            Saved = Current;
            if (EndOfCentral->FindEndOfCentral(*Copy)) {
                CopyInUse = true;
                Current = Copy.get();
                Found = true;
            } else {
                Copy.reset();
                Current = Saved;
            }
        }
    }

    if (!Found) {
        if (!FixingArchive) {
            if (OnInCompleteZip)
                OnInCompleteZip(this, IncompleteZipMode);
            if (IncompleteZipMode == izAssumeNotAZip)
                throw ENotAZipFile(LoadZipStr(msgNotValidZip));
            if (IncompleteZipMode == izAssumeMulti)
                throw EIncompleteZip(LoadZipStr(msgIncompleteZip));
        }
        std::unique_ptr<TZipHeaderInfo> Scratch = NewHeaderInfo();
        if (!RebuildFromLocalHeaders(Current, Scratch)) {
            ResetArchive();
            throw EBadZipFile(LoadZipStr(msgNotValidZip));
        }
    } else {
        DiskIndex = CopyInUse ? 0 : static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber());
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
        CountedBySize = EndOfCentral->ReadEntriesTotal() == 0 && EndOfCentral->ReadCentralDirSize() > 0;
        if (EndOfCentral->ReadEntriesTotal() > 0 || CountedBySize) {
            if (!CopyInUse && ReadMultiDiskMode() != mdNone &&
                static_cast<int64_t>(EndOfCentral->ReadCentralDirDisk()) != DiskIndex)
                SwitchToDisk(Current, static_cast<int64_t>(EndOfCentral->ReadCentralDirDisk()) + 1);
            uint64_t At = CopyInUse ? 0 : EndOfCentral->ReadCentralDirOffset();
            if (!CopyInUse && ReadMultiDiskMode() == mdNone)
                At = LocateDirectory(*Current, DirectoryShift);
            // An offset past the file's end holds no directory: the read fails there.
            const uint64_t FileSize = static_cast<uint64_t>(std::max<int64_t>(Current->Size(), 0));
            Current->Seek(static_cast<int64_t>(std::min(At, FileSize)), soBeginning);
        }
    }

    if (!EntryList) {
        EntryList = std::make_unique<TSortedZip>(sdError);
        EntryList->ListSortMode = ByNone;
        SortedEntryList = EntryList.get();
    }
    DiskCount = static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber()) + 1;

    const bool MultiDisk = EndOfCentral->ReadThisDiskNumber() != 0;
    uint16_t PreviousExtraLength = 0;
    TZipHeaderInfo* PreviousEntry = nullptr;
    const TNextDiskCallback NextDisk = [this](TZipHeaderInfo* Entry, TStream*& S) {
        OpenNextDiskCallback(Entry, S);
    };
    const TNextDiskCallback NoNextDisk;
    if (EntryList->ItemCount() == 0 && Current != nullptr) {
        // Room for the announced records at once, growing one by one copies the slots over and
        // over; a count that the file cannot hold (a record takes 46 bytes) reserves no more.
        const uint64_t Fits = static_cast<uint64_t>(std::max<int64_t>(StoredBytes(*Current), 0)) / 46;
        const uint64_t Counted = CountedBySize ? EndOfCentral->ReadCentralDirSize() / 46 : EndOfCentral->ReadEntriesTotal();
        const uint64_t Announced = std::min(Counted, Fits);
        EntryList->ReserveGrownCapacity(static_cast<int32_t>(std::min<uint64_t>(Announced, MaxObjectListCapacity)));
    }
    int64_t Index = 0;
    // Bytes of the directory passed over, while the records are read from the directory itself.
    // A record that goes on on the next disk counts only its bytes there: the read may look one
    // place further, where only a record with its signature counts.
    uint64_t DirectoryBytesRead = 0;
    auto MoreRecords = [&] {
        if (ArchiveDamaged)
            return static_cast<uint64_t>(Index) < EndOfCentral->ReadEntriesTotal();
        if (!CountedBySize && static_cast<uint64_t>(Index) < EndOfCentral->ReadEntriesTotal())
            return true;
        // Records the directory holds past its count are read too: a count that falls short (one
        // kept modulo 65536 by a writer without Zip64 records) must not leave entries out unseen.
        return DirectoryBytesRead < EndOfCentral->ReadCentralDirSize();
    };
    while (MoreRecords()) {
        PumpMessages(true);
        const bool BySize = !ArchiveDamaged &&
                            (CountedBySize || static_cast<uint64_t>(Index) >= EndOfCentral->ReadEntriesTotal());
        const int64_t RecordStart = Current->Position();
        const int64_t RecordDisk = DiskIndex;
        std::unique_ptr<TZipHeaderInfo> Entry = NewHeaderInfo();
        const bool Spans = ReadMultiDiskMode() != mdNone;
        const TNextDiskCallback& Callback = (!ArchiveDamaged && Spans) ? NextDisk : NoNextDisk;
        bool Read = Entry->ReadCentralHeader(Current, Callback);
        // Past the count only a record with its signature in its own place counts.
        const bool PastCount = BySize && !CountedBySize;
        if (!Read && PreviousExtraLength != 0 && !PastCount) {
            // The previous record's extra length may have lied: try again where its extra
            // field was taken to begin, as if it had none.
            if (PreviousEntry)
                PreviousEntry->CentralExtraLength = 0;
            Current->Seek(-static_cast<int64_t>(PreviousExtraLength), soCurrent);
            PreviousEntry = nullptr;
            Read = Entry->ReadCentralHeader(Current, Callback);
        }
        PreviousExtraLength = 0;

        if (!Read) {
            Entry.reset();
            // A directory whose records fill its size, under an end record that counts one more:
            // the count is wrong, not the directory.
            if (!ArchiveDamaged && Index > 0 && static_cast<uint64_t>(Index) + 1 == EndOfCentral->ReadEntriesTotal() &&
                DirectoryBytesRead == EndOfCentral->ReadCentralDirSize())
                break;
            // A directory that holds records by its size but not its first one where it says
            // cannot be trusted, no more than a counted one: the local headers are read instead.
            if (ArchiveDamaged || (BySize && (Index > 0 || Spans)))
                break;
            if (Spans) {
                ResetArchive();
                throw EBadZipFile(LoadZipStr(msgNotValidZip));
            }
            PreviousEntry = nullptr;
            const uint64_t StatedDirOffset = EndOfCentral->ReadCentralDirOffset();
            if (!RebuildFromLocalHeaders(Current, Entry)) {
                ResetArchive();
                throw EBadZipFile(LoadZipStr(msgNotValidZip));
            }
            // A directory found only by the rebuild, elsewhere than its end record says, has
            // every recorded offset moved by the same amount.
            if (Index == 0)
                DirectoryShift = EndOfCentral->ReadCentralDirOffset() - StatedDirOffset;
            Index = 0;
            continue;
        }

        if (ArchiveDamaged) {
            int32_t At = 0;
            bool Matched = EntryList->FindKey(Entry.get(), At) && At < EntryList->ItemCount();
            if (!Matched && DirectoryShift != 0) {
                Entry->WriteRelativeOffset(ShiftedOffset(Entry->ReadRelativeOffset(), DirectoryShift));
                Matched = EntryList->FindKey(Entry.get(), At) && At < EntryList->ItemCount();
            }
            if (Matched) {
                auto* Known = static_cast<TZipHeaderInfo*>(EntryList->GetItem(At));
                const int64_t Offset = Known->ReadRelativeOffset();
                Known->Assign(Entry.get());
                Known->WriteRelativeOffset(Offset);
            }
            Entry->PassFileComment(Current, Callback, false);
            ++Index;
            continue;
        }

        // An offset that the record does not hold (all ones without its Zip64 value) stays so.
        if (DirectoryShift != 0 && !Entry->MissingZip64Value()) {
            // The first record confirms the shift where its local header stands once shifted;
            // one whose header stands where it says keeps every offset as stated.
            if (Index == 0 && !SignatureAt(*Current, ShiftedOffset(Entry->ReadRelativeOffset(), DirectoryShift),
                                           LocalHeaderSignature) &&
                SignatureAt(*Current, static_cast<uint64_t>(Entry->ReadRelativeOffset()), LocalHeaderSignature))
                DirectoryShift = 0;
            else
                Entry->WriteRelativeOffset(ShiftedOffset(Entry->ReadRelativeOffset(), DirectoryShift));
        }
        TZipHeaderInfo* Added = Entry.get();
        try {
            EntryList->AddItem(Added);
        } catch (const EListError&) {
            // Two records share a local header: the directory cannot be trusted.
            Entry.reset();
            PreviousEntry = nullptr;
            if (!RebuildFromLocalHeaders(Current, Entry)) {
                ResetArchive();
                throw EBadZipFile(LoadZipStr(msgNotValidZip));
            }
            Index = 0;
            continue;
        }
        Entry.release();  // the catalogue owns it now

        // A set's entry comments are loaded with its catalogue: later the disk of the directory
        // is no longer the one open.
        Added->PassFileComment(Current, Callback, MultiDisk);
        if (Added->CentralExtraLength != 0) {
            PreviousExtraLength = Added->CentralExtraLength;
            PreviousEntry = Added;
        }
        if (!ArchiveDamaged) {
            const int64_t RecordEnd = Current->Position();
            DirectoryBytesRead += static_cast<uint64_t>(DiskIndex == RecordDisk ? RecordEnd - RecordStart : RecordEnd);
        }
        ++Index;
    }

    if (MultiDisk && EndOfCentral->HasArchiveComment()) {
        if (!CopyInUse) {
            const int64_t LastDisk = EndOfCentral->ReadThisDiskNumber();
            if (DiskIndex != LastDisk || !ArchiveFile)
                SwitchToDisk(Current, LastDisk + 1);
            FetchArchiveComment();
        } else {
            Copy->Seek(static_cast<int64_t>(EndOfCentral->CommentPosition), soBeginning);
            StoreArchiveComment(ReadText(*Copy, EndOfCentral->ArchiveCommentLength));
            EndOfCentral->CommentModified = false;
        }
    }
    DiskIndex = CopyInUse ? 0 : static_cast<int64_t>(EndOfCentral->ReadThisDiskNumber());
    ApplySortMode(SortMode);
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
