// Rebuilding the catalogue by walking the local headers from the front of the archive.
#include <algorithm>
#include <vector>

#include "reader/ArSmall.h"
#include "reader/DataDescriptor.h"
#include "reader/ZephUnZip.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arZipObjBytes.h"

namespace {

// A self-extracting archive's program comes first; its data starts no earlier than this, unless
// the directory named a local header before it.
constexpr int64_t SelfExtractorSkip = 14000;
// The longest data descriptor: signature, CRC-32 and two 64-bit sizes.
constexpr int64_t DataDescriptorLongest = 24;

bool ReadByte(TStream& Stream, uint8_t& Byte) {
    return Stream.Read(&Byte, 1) == 1;
}

// Where the data of a streamed entry ends when its local header's sizes lead to no descriptor:
// an empty entry's descriptor right after the header; for stored data the first descriptor
// that its own CRC-32 and distance confirm; for deflated data the inflater's stream end.
// Encrypted data, of any method, ends at the first descriptor that its distance and the record
// after it name; the entry's own check confirms that end when it is extracted. Plain data of
// the other methods cannot be bounded.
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
    Entry.CrcSource = TCrcSource::Descriptor;
    return DataStart + Found.CompressedSize + Found.Length;
}

// Whether the sizes that a local header gives can be its data's: both are values (not all ones
// without a usable Zip64 value, which a size negative as a signed number is not), and the data
// ends within the file.
bool LocalSizesFit(const TZipHeaderInfo& Entry, int64_t DataStart, int64_t FileSize) {
    int64_t dataEnd = 0;
    return !Entry.MissingZip64Value() &&
           !__builtin_add_overflow(DataStart, Entry.ReadCompressedSize(), &dataEnd) && dataEnd <= FileSize;
}

// Where the zeros that run up to the end of the file begin (the file's size when it ends in
// another byte). A directory and end records overwritten with zeros leave such a run.
int64_t TrailingZerosStart(TStream& In, const TScanPump& Pump) {
    constexpr int64_t Block = 1 << 16;
    std::vector<uint8_t> bytes(Block);
    int64_t end = In.Size();
    while (end > 0) {
        const int64_t from = std::max<int64_t>(0, end - Block);
        In.SetPosition(from);
        const int64_t got = ReadRecordBytes(In, bytes.data(), end - from);
        for (int64_t i = got; i > 0; --i)
            if (bytes[static_cast<size_t>(i - 1)] != 0)
                return from + i;
        if (got < end - from)
            return end;
        end = from;
        if (Pump)
            Pump();
    }
    return 0;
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
    const int64_t FirstHeader = In.Position();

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
    // The end of the file counts as a record after a descriptor; so does a run of zeros up to
    // it, which may begin inside that descriptor (its last bytes zero).
    const int64_t FileSize = In.Size();
    const int64_t ZerosStart = TrailingZerosStart(In, Pump);
    for (int64_t Place = ZerosStart; Place < FileSize && Place <= ZerosStart + DataDescriptorLongest; ++Place)
        StreamedEnds.AddRecordPlace(Place);
    In.SetPosition(FirstHeader);
    Entry = NewHeaderInfo();
    while (Entry->ReadLocalHeader(In)) {
        PumpMessages(false);
        TZipHeaderInfo* Added = Entry.get();
        EntryList->AddItem(Added);
        Entry.release();
        Entry = NewHeaderInfo();
        const int64_t DataStart = In.Position() + Added->LocalExtraLength;
        const bool SizesFit = LocalSizesFit(*Added, DataStart, FileSize);
        const int64_t Compressed = Added->ReadCompressedSize();
        if (Added->HasDataDescriptor()) {
            // The local header's CRC-32, and often its sizes, are placeholders: the descriptor
            // right where those sizes end gives them, else the one where the data ends.
            TDataDescriptor Found;
            if ((SizesFit && Compressed != 0 &&
                 ReadDataDescriptorAt(In, DataStart + Compressed, Compressed, Added->ReadUncompressedSize(), Found)) ||
                FindStreamedDataEnd(In, *Added, DataStart, StreamedEnds, Pump, Found)) {
                In.SetPosition(TakeDescriptor(*Added, DataStart, Found));
                continue;
            }
            // With sizes but no descriptor, a CRC-32 that the header fills in still checks the
            // data; its 0 confirms nothing and the entry fails.
            if (SizesFit && Compressed != 0) {
                if (Added->Crc32 == 0)
                    Added->CrcSource = TCrcSource::Placeholder;
            } else {
                Added->SizesUnknown = true;
            }
        } else if (SizesFit) {
            In.SetPosition(DataStart + Compressed);
            continue;
        } else {
            Added->SizesUnknown = true;  // sizes no data can have
        }
        // Data that nothing bounds is stepped into: the walk goes on at the next local header
        // after its start. An entry without sizes is skipped at extraction.
        In.SetPosition(DataStart);
        if (!ScanToLocalHeader(In, Passed)) {
            In.SetPosition(DataStart);
            break;
        }
    }
    Entry.reset();

    EndOfCentral->WriteThisDiskNumber(0);
    DiskIndex = 0;
    EndOfCentral->WriteCentralDirOffset(In.Position());
    EndOfCentral->WriteEntriesTotal(EntryList->ItemCount());
    DiskCount = static_cast<int>(EndOfCentral->ReadThisDiskNumber()) + 1;
    return true;
}
