// Rebuilding the catalogue by walking the local headers from the front of the archive.
#include <algorithm>

#include "reader/ArSmall.h"
#include "reader/DataDescriptor.h"
#include "reader/ZephUnZip.h"
#include "reader/arUtilsUnicode.h"

namespace {

// A self-extracting archive's program comes first; its data starts no earlier than this, unless
// the directory named a local header before it.
constexpr int64_t SelfExtractorSkip = 14000;
// The size the walk assumes for a data descriptor that it cannot recognise (signature, CRC-32
// and the two sizes).
constexpr int64_t DataDescriptorSize = 16;

bool ReadByte(TStream& Stream, uint8_t& Byte) {
    return Stream.Read(&Byte, 1) == 1;
}

// Where the data of an entry whose local header gave no sizes ends: an empty entry's descriptor
// right after the header; for stored data the first descriptor that its own CRC-32 and distance
// confirm; for deflated data the inflater's stream end. Encrypted data, of any method, ends at
// the first descriptor that its distance and the record after it name; the entry's own check
// confirms that end when it is extracted. Plain data of the other methods cannot be bounded.
bool FindStreamedDataEnd(TStream& In, const TZipHeaderInfo& Entry, int64_t DataStart, TStreamedDataEnds& Ends,
                         const TScanPump& Pump, TDataDescriptor& Found) {
    TDataDescriptor empty;
    if (Entry.ReadUncompressedSize() == 0 && ReadDataDescriptorAt(In, DataStart, 0, 0, empty) && empty.Crc32 == 0) {
        Found = empty;
        return true;
    }
    if (Entry.IsEncrypted())
        return !Entry.AesUndecodable && Ends.Find(In, DataStart, StreamedDataOf(Entry), Found);
    switch (Entry.RealCompressionMethod()) {
    case MethodStored:
        return Ends.Find(In, DataStart, Found);
    case MethodDeflated:
        return FindDeflatedDataEnd(In, DataStart, Found, Pump);
    default:
        return false;
    }
}

// The entry takes its sizes and CRC-32 from the descriptor found after its data; the place after
// that descriptor is returned.
int64_t TakeDescriptor(TZipHeaderInfo& Entry, int64_t DataStart, const TDataDescriptor& Found) {
    Entry.WriteCompressedSize(Found.CompressedSize);
    Entry.WriteUncompressedSize(Found.UncompressedSize);
    Entry.Crc32 = Found.Crc32;
    return DataStart + Found.CompressedSize + Found.Length;
}

}  // namespace

bool TZephUnZip::ScanToLocalHeader(TStream& In, int64_t& Passed) {
    // The signature followed by a version whose high byte is below 10.
    uint8_t Byte = 0;
    if (!ReadByte(In, Byte))
        return false;
    for (;;) {
        while (Byte != LocalSignatureBytes[0]) {
            ++Passed;
            if (Passed % ScanPumpInterval == 0)
                PumpMessages(true);
            if (!ReadByte(In, Byte))
                return false;
        }
        bool Matched = true;
        for (int i = 1; i < 4 && Matched; ++i) {
            if (!ReadByte(In, Byte))
                return false;
            Matched = Byte == LocalSignatureBytes[i];
        }
        if (!Matched)
            continue;  // the byte that broke the match may start a new one
        uint8_t Version[2];
        if (In.Read(Version, 2) != 2)
            return false;
        if (Version[1] < 10)
            break;
        if (!ReadByte(In, Byte))
            return false;
    }
    In.Seek(-6, soCurrent);
    return true;
}

bool TZephUnZip::RebuildFromLocalHeaders(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Entry) {
    if (ArchiveDamaged)
        return false;
    ArchiveDamaged = true;
    ImproperArchive = true;
    // A local header that the directory's records read so far name is not skipped.
    int64_t Start = CompareNoCase(ExtensionPart(ZipName), ".EXE") == 0 ? SelfExtractorSkip : 0;
    if (EntryList)
        for (int32_t i = 0; i < EntryList->ItemCount(); ++i)
            Start = std::min(Start, std::max<int64_t>(
                                        static_cast<TZipHeaderInfo*>(EntryList->GetItem(i))->ReadRelativeOffset(), 0));
    DropCatalogue();

    TStream& In = *Stream;
    In.Seek(Start, soBeginning);
    int64_t Passed = 0;
    if (!ScanToLocalHeader(In, Passed))
        return false;

    EntryList = std::make_unique<TSortedZip>(sdError);
    EntryList->ListSortMode = ByNone;
    SortedEntryList = EntryList.get();

    const TScanPump Pump = [this] { PumpMessages(true); };
    TStreamedDataEnds StreamedEnds(Pump);
    // Where the end record read puts the directory, as stated and as counted back from the
    // end record: a streamed entry's data may end there though the directory was wiped.
    StreamedEnds.AddRecordPlace(static_cast<int64_t>(EndOfCentral->ReadCentralDirOffset()));
    if (EndOfCentral->ReadCentralDirSize() <= EndOfCentral->DirectoryEnd)
        StreamedEnds.AddRecordPlace(
            static_cast<int64_t>(EndOfCentral->DirectoryEnd - EndOfCentral->ReadCentralDirSize()));
    Entry = NewHeaderInfo();
    while (Entry->ReadLocalHeader(In)) {
        PumpMessages(false);
        TZipHeaderInfo* Added = Entry.get();
        EntryList->AddItem(Added);
        Entry.release();
        const int64_t DataStart = In.Position() + Added->LocalExtraLength;
        int64_t Next = 0;
        if (Added->HasDataDescriptor() && Added->ReadCompressedSize() == 0) {
            // The sizes follow the data: the entry takes them, and its CRC-32, from the
            // descriptor where its data ends. Where that cannot be found, the entry keeps
            // no sizes (a central record merged later may bring them) and the walk goes on at
            // the next local header.
            TDataDescriptor Found;
            if (!FindStreamedDataEnd(In, *Added, DataStart, StreamedEnds, Pump, Found)) {
                Added->SizesUnknown = true;
                In.SetPosition(DataStart);
                if (!ScanToLocalHeader(In, Passed)) {
                    In.SetPosition(DataStart);
                    break;
                }
                Entry = NewHeaderInfo();
                continue;
            }
            Next = TakeDescriptor(*Added, DataStart, Found);
        } else {
            int64_t DataEnd = 0;
            if (__builtin_add_overflow(DataStart, Added->ReadCompressedSize(), &DataEnd))
                break;  // a size no file can hold: nothing sensible follows
            Next = DataEnd;
            if (Added->HasDataDescriptor()) {
                TDataDescriptor Found;
                if (ReadDataDescriptorAt(In, DataEnd, Added->ReadCompressedSize(), Added->ReadUncompressedSize(), Found))
                    Next += Found.Length;
                else if (Added->IsEncrypted() && FindStreamedDataEnd(In, *Added, DataStart, StreamedEnds, Pump, Found))
                    // Encrypted sizes that lead to no descriptor of theirs are not the data's
                    // (Info-ZIP storing encrypted data through a pipe gives the output's size for
                    // both): the descriptor where the data ends gives them.
                    Next = TakeDescriptor(*Added, DataStart, Found);
                else
                    Next += DataDescriptorSize;
            }
        }
        In.SetPosition(Next);
        Entry = NewHeaderInfo();
    }
    Entry.reset();

    EndOfCentral->WriteThisDiskNumber(0);
    DiskIndex = 0;
    EndOfCentral->WriteCentralDirOffset(In.Position());
    EndOfCentral->WriteEntriesTotal(EntryList->ItemCount());
    DiskCount = static_cast<int>(EndOfCentral->ReadThisDiskNumber()) + 1;
    return true;
}
