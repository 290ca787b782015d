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
