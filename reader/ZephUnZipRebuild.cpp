// Rebuilding the catalogue by walking the local headers from the front of the archive.
#include "reader/ArSmall.h"
#include "reader/ZephUnZip.h"
#include "reader/arUtilsUnicode.h"

namespace {

// A self-extracting archive's program comes first; its data starts no earlier than this.
constexpr int64_t SelfExtractorSkip = 14000;
// Bytes passed over between two looks at the message queue.
constexpr int64_t ScanPumpInterval = 10240;
// The size the walk assumes for a data descriptor (signature, CRC-32 and the two sizes).
constexpr int64_t DataDescriptorSize = 16;

bool ReadByte(TStream& Stream, uint8_t& Byte) {
    return Stream.Read(&Byte, 1) == 1;
}

bool IsSignature(const uint8_t* At, uint8_t Third, uint8_t Fourth) {
    return At[0] == 0x50 && At[1] == 0x4B && At[2] == Third && At[3] == Fourth;
}

// Whether a data descriptor of an empty entry (CRC-32 and both sizes 0) follows the extra field
// of the local header that the stream stands after; the stream is put back. Without its
// signature a descriptor counts only when the next header follows it, so that data beginning
// with zero bytes is not taken for one.
bool EmptyEntryDescriptorFollows(TStream& Stream, int64_t ExtraLength) {
    const int64_t Here = Stream.Position();
    uint8_t Bytes[20] = {};
    Stream.Seek(ExtraLength, soCurrent);
    const int64_t Got = Stream.Read(Bytes, sizeof Bytes);
    Stream.Seek(Here, soBeginning);
    const bool Signed = Got >= 4 && IsSignature(Bytes, 0x07, 0x08);
    const uint8_t* Fields = Signed ? Bytes + 4 : Bytes;
    if (Got - (Fields - Bytes) < 12)
        return false;
    for (int i = 0; i < 12; ++i)
        if (Fields[i] != 0)
            return false;
    if (Signed)
        return true;
    return Got >= 16 && (IsSignature(Fields + 12, 0x03, 0x04) || IsSignature(Fields + 12, 0x01, 0x02));
}

}  // namespace

bool TZephUnZip::RebuildFromLocalHeaders(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Entry) {
    if (ArchiveDamaged)
        return false;
    ArchiveDamaged = true;
    ImproperArchive = true;
    DropCatalogue();

    TStream& In = *Stream;
    In.Seek(CompareNoCase(ExtensionPart(ZipName), ".EXE") == 0 ? SelfExtractorSkip : 0, soBeginning);

    // Scan for the signature followed by a version whose high byte is below 10.
    int64_t Passed = 0;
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

    EntryList = std::make_unique<TSortedZip>(sdError);
    EntryList->ListSortMode = ByNone;
    SortedEntryList = EntryList.get();

    Entry = NewHeaderInfo();
    while (Entry->ReadLocalHeader(In)) {
        PumpMessages(false);
        TZipHeaderInfo* Added = Entry.get();
        // Sizes left to a data descriptor are not known here (a central record merged later
        // brings them); only the descriptor of an empty entry says the zeros are true. Some
        // writers fill in the uncompressed size and leave only the compressed one to the
        // descriptor: without it the data cannot be read either.
        if (Added->HasDataDescriptor() && Added->ReadCompressedSize() == 0)
            Added->SizesUnknown = Added->ReadUncompressedSize() != 0 ||
                                  !EmptyEntryDescriptorFollows(In, Added->LocalExtraLength);
        EntryList->AddItem(Added);
        Entry.release();
        int64_t Skip = 0;
        const int64_t Tail = Added->LocalExtraLength + (Added->HasDataDescriptor() ? DataDescriptorSize : 0);
        if (__builtin_add_overflow(Added->ReadCompressedSize(), Tail, &Skip))
            break;  // a size no file can hold: nothing sensible follows
        In.Seek(Skip, soCurrent);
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
