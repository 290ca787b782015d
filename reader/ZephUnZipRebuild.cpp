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

// The entry takes its sizes and CRC-32 from the descriptor found after its data; the place after
// that descriptor is returned.
int64_t TakeDescriptor(TZipHeaderInfo& Entry, int64_t DataStart, const TDataDescriptor& Found) {
    Entry.WriteCompressedSize(Found.CompressedSize);
    Entry.WriteUncompressedSize(Found.UncompressedSize);
    Entry.Crc32 = Found.Crc32;
    Entry.CrcSource = TCrcSource::Descriptor;
    return DataStart + Found.CompressedSize + Found.Length;
}

// Whether the compressed size that a local header gives can be its data's: a value (not all
// ones without a usable Zip64 value, which a size negative as a signed number is not), and the
// data ends within the file. An uncompressed size that is no value leaves the data bounded; the
// entry is skipped as damaged when it is extracted.
bool LocalSizesFit(const TZipHeaderInfo& Entry, int64_t DataStart, int64_t FileSize) {
    int64_t dataEnd = 0;
    return !Entry.CompressedSizeMissing() &&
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

// What a look on from a place where no record could be read finds.
enum class TFound { Nothing, LocalHeader, DirectoryRecord };

// Looks on, byte by byte from the stream's position, for a local header (its signature followed
// by a version whose high byte is below 10) or a central header, an end record or a Zip64 end
// record, and leaves the stream at what it found. Every byte passed over counts in Passed.
TFound ScanToRecord(TStream& In, int64_t& Passed, const TScanPump& Pump) {
    int64_t at = In.Position();
    uint32_t window = 0;
    int held = 0;
    uint8_t byte = 0;
    while (ReadByte(In, byte)) {
        window = (window >> 8) | (static_cast<uint32_t>(byte) << 24);
        if (++held < 4)
            continue;
        if (window == LocalHeaderSignature) {
            uint8_t version[2];
            if (In.Read(version, 2) == 2 && version[1] < 10) {
                In.SetPosition(at);
                return TFound::LocalHeader;
            }
            In.SetPosition(at + 4);
        } else if (window == CentralHeaderSignature || window == EndOfCentralSignature || window == Zip64EndSignature) {
            In.SetPosition(at);
            return TFound::DirectoryRecord;
        }
        ++at;
        if (++Passed % ScanPumpInterval == 0 && Pump)
            Pump();
    }
    return TFound::Nothing;
}

// Whether a local header stands anywhere after the stream's position.
bool LocalHeaderFollows(TStream& In, const TScanPump& Pump) {
    int64_t passed = 0;
    for (;;) {
        const TFound found = ScanToRecord(In, passed, Pump);
        if (found != TFound::DirectoryRecord)
            return found == TFound::LocalHeader;
        In.SetPosition(In.Position() + 1);
    }
}

// Whether a central header, an end record, a Zip64 end record or its locator begins at Place;
// the stream is left at Place.
bool DirectoryRecordAt(TStream& In, int64_t Place) {
    uint8_t bytes[4];
    In.SetPosition(Place);
    const int64_t got = ReadRecordBytes(In, bytes, 4);
    In.SetPosition(Place);
    if (got < 4)
        return false;
    const uint32_t signature = GetLE32(bytes);
    return signature == CentralHeaderSignature || signature == EndOfCentralSignature ||
           signature == Zip64EndSignature || signature == Zip64LocatorSignature;
}

// Where the run of central headers and end records that begins at From ends, each taken by
// the lengths it states (no further than the end of the file). ArchiveStart gets where the
// archive that an end record among them closes begins, by the directory it names; -1 if none.
int64_t PastDirectoryRecords(TStream& In, int64_t From, int64_t FileSize, int64_t& ArchiveStart) {
    ArchiveStart = -1;
    int64_t at = From;
    uint8_t bytes[TCentralFileHeader::Size];
    for (;;) {
        In.SetPosition(at);
        const int64_t got = ReadRecordBytes(In, bytes, sizeof bytes);
        if (got < 4)
            return at;
        const uint32_t signature = GetLE32(bytes);
        uint64_t length = 0;
        if (signature == CentralHeaderSignature && got >= TCentralFileHeader::Size)
            length = uint64_t{TCentralFileHeader::Size} + GetLE16(bytes + 28) + GetLE16(bytes + 30) + GetLE16(bytes + 32);
        else if (signature == EndOfCentralSignature && got >= TEndOfCentralRecord::Size) {
            length = uint64_t{TEndOfCentralRecord::Size} + GetLE16(bytes + 20);
            const int64_t size = GetLE32(bytes + 12), offset = GetLE32(bytes + 16);
            if (offset != 0xFFFFFFFF && size + offset <= at)
                ArchiveStart = at - size - offset;
        }
        else if (signature == Zip64EndSignature && got >= 12)
            length = GetLE64(bytes + 4) > static_cast<uint64_t>(FileSize) ? static_cast<uint64_t>(FileSize)
                                                                           : 12 + GetLE64(bytes + 4);
        else if (signature == Zip64LocatorSignature && got >= TZip64Locator::Size)
            length = TZip64Locator::Size;
        else
            return at;
        if (length >= static_cast<uint64_t>(FileSize - at))
            return FileSize;
        at += static_cast<int64_t>(length);
    }
}

// What the end record read before the rebuild says of the archive: where its directory begins
// (as stated, and counted back from the end records for bytes put before the archive), where
// the end records begin, and how many entries it counts.
struct TStatedDirectory {
    bool EndRecordRead = false;
    int64_t EndRecords = 0;
    uint64_t Entries = 0;
    std::vector<int64_t> Places;
    bool IsPlace(int64_t Place) const {
        return EndRecordRead && std::find(Places.begin(), Places.end(), Place) != Places.end();
    }
};

TStatedDirectory StatedDirectoryOf(const TEndCentral& End) {
    TStatedDirectory stated;
    // Only a search that found an end record sets where its comment begins.
    stated.EndRecordRead = End.CommentPosition != 0;
    stated.EndRecords = static_cast<int64_t>(std::min<uint64_t>(End.DirectoryEnd, INT64_MAX));
    stated.Entries = End.ReadEntriesTotal();
    stated.Places.push_back(static_cast<int64_t>(std::min<uint64_t>(End.ReadCentralDirOffset(), INT64_MAX)));
    if (End.ReadCentralDirSize() <= End.DirectoryEnd)
        stated.Places.push_back(static_cast<int64_t>(End.DirectoryEnd - End.ReadCentralDirSize()));
    stated.Places.push_back(stated.EndRecords);
    return stated;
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
    // Read before the catalogue's end values are rewritten below.
    const TStatedDirectory Stated = StatedDirectoryOf(*EndOfCentral);
    // A streamed entry's data may end where the end record puts the directory, though the
    // directory was wiped.
    for (const int64_t Place : Stated.Places)
        StreamedEnds.AddRecordPlace(Place);
    // The end of the file counts as a record after a descriptor; so does a run of zeros up to
    // it, which may begin inside that descriptor (its last bytes zero).
    const int64_t FileSize = In.Size();
    const int64_t ZerosStart = TrailingZerosStart(In, Pump);
    for (int64_t Place = ZerosStart; Place < FileSize && Place <= ZerosStart + DataDescriptorLongest; ++Place)
        StreamedEnds.AddRecordPlace(Place);
    // The first entry found inside the data that the walk last stepped into, unbounded: the
    // entries from there on are the archive's only while nothing marks that span as data.
    int32_t SpanFirstEntry = -1;
    bool PassedUnexplained = false;
    In.SetPosition(FirstHeader);
    Entry = NewHeaderInfo();
    for (;;) {
        if (!Entry->ReadLocalHeader(In)) {
            const int64_t Here = In.Position();
            if (Here >= ZerosStart || Stated.IsPlace(Here))
                break;  // the end of the entries
            // A signature with too few bytes after it for its record is no record.
            int64_t RecordsArchiveStart = -1;
            const int64_t After =
                DirectoryRecordAt(In, Here) ? PastDirectoryRecords(In, Here, FileSize, RecordsArchiveStart) : Here;
            if (After > Here) {
                // Records at a place where the end record puts no directory, and that do not run
                // into the end records, are another archive's; with no end record, only records
                // that data the walk stepped into holds and that more local headers follow, or
                // whose end record closes an archive that begins after this one's first header.
                if (!Stated.EndRecordRead && SpanFirstEntry < 0) {
                    In.SetPosition(Here);
                    break;  // the archive's directory
                }
                In.SetPosition(After);
                const bool Inner = Stated.EndRecordRead ? !(Here <= Stated.EndRecords && Stated.EndRecords < After)
                                                        : RecordsArchiveStart > FirstHeader || LocalHeaderFollows(In, Pump);
                if (!Inner) {
                    In.SetPosition(Here);
                    break;
                }
                if (SpanFirstEntry >= 0) {
                    // The data stepped into holds an inner archive, which ends with these
                    // records: its entries are not the archive's.
                    for (int32_t i = EntryList->ItemCount() - 1; i >= SpanFirstEntry; --i)
                        EntryList->FreeItem(EntryList->GetItem(i));
                    EntryList->SetItemCount(SpanFirstEntry);
                    SpanFirstEntry = -1;
                } else {
                    PassedUnexplained = true;
                }
                In.SetPosition(After);
                continue;
            }
            // Bytes that no record explains: the walk goes on at the next record after them.
            In.SetPosition(Here + 1);
            if (ScanToRecord(In, Passed, Pump) == TFound::Nothing) {
                In.SetPosition(Here);
                break;
            }
            PassedUnexplained = true;
            continue;
        }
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
        // Data that nothing bounds is stepped into: the walk goes on at the next record after
        // its start. An entry without sizes is skipped at extraction.
        SpanFirstEntry = EntryList->ItemCount();
        In.SetPosition(DataStart);
        if (ScanToRecord(In, Passed, Pump) == TFound::Nothing) {
            In.SetPosition(DataStart);
            break;
        }
    }
    Entry.reset();

    // The catalogue accounts for the archive when the walk explained every byte it passed,
    // found as many entries as the end record counts, and ended at the directory or the end.
    const int64_t Stop = In.Position();
    const bool EndReached = Stop >= ZerosStart || Stated.IsPlace(Stop) ||
                            (!Stated.EndRecordRead && DirectoryRecordAt(In, Stop));
    CatalogueIncomplete = PassedUnexplained || !EndReached ||
                          (Stated.EndRecordRead && static_cast<uint64_t>(EntryList->ItemCount()) < Stated.Entries);

    EndOfCentral->WriteThisDiskNumber(0);
    DiskIndex = 0;
    EndOfCentral->WriteCentralDirOffset(In.Position());
    EndOfCentral->WriteEntriesTotal(EntryList->ItemCount());
    DiskCount = static_cast<int>(EndOfCentral->ReadThisDiskNumber()) + 1;
    return true;
}
