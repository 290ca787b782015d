// The catalogue entry: construction, copying, loading from headers, extra blocks, accessors.
#include "reader/arZipObj.h"

#include <vector>

#include "platform/os/CodePages.h"
#include "reader/ArLib.h"
#include "reader/Crc32Fold.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arZipObjBytes.h"

uint32_t CentralHeaderSignature = 0x02014B50;
uint32_t LocalHeaderSignature = 0x04034B50;
uint32_t EndOfCentralSignature = 0x06054B50;
uint32_t Zip64EndSignature = 0x06064B50;
uint32_t Zip64LocatorSignature = 0x07064B50;
uint8_t LocalSignatureBytes[4] = {0x50, 0x4B, 0x03, 0x04};
uint8_t EndOfCentralFirstByte = 0x50;

void SetZipSignatures(uint32_t Central, uint32_t Local, uint32_t EndOfCentral) {
    CentralHeaderSignature = Central != 0 ? Central : 0x02014B50;
    LocalHeaderSignature = Local != 0 ? Local : 0x04034B50;
    EndOfCentralSignature = EndOfCentral != 0 ? EndOfCentral : 0x06054B50;
    Zip64EndSignature = 0x06064B50;
    Zip64LocatorSignature = 0x07064B50;
    for (int i = 0; i < 4; ++i)
        LocalSignatureBytes[i] = static_cast<uint8_t>(LocalHeaderSignature >> (8 * i));
    EndOfCentralFirstByte = static_cast<uint8_t>(EndOfCentralSignature);
}

namespace {
struct SignatureSetup {
    SignatureSetup() { SetZipSignatures(0, 0, 0); }
} signatureSetup;
}  // namespace

void TLocalFileHeader::Decode(const uint8_t* p) {
    Signature = GetLE32(p);
    VersionNeeded = GetLE16(p + 4);
    GeneralPurposeFlag = GetLE16(p + 6);
    CompressionMethod = GetLE16(p + 8);
    LastModDateTime = GetLE32(p + 10);
    Crc32 = GetLE32(p + 14);
    CompressedSize = GetLE32(p + 18);
    UncompressedSize = GetLE32(p + 22);
    FileNameLength = GetLE16(p + 26);
    ExtraFieldLength = GetLE16(p + 28);
}

void TCentralFileHeader::Decode(const uint8_t* p) {
    Signature = GetLE32(p);
    VersionMadeBy = GetLE16(p + 4);
    VersionNeeded = GetLE16(p + 6);
    GeneralPurposeFlag = GetLE16(p + 8);
    CompressionMethod = GetLE16(p + 10);
    LastModDateTime = GetLE32(p + 12);
    Crc32 = GetLE32(p + 16);
    CompressedSize = GetLE32(p + 20);
    UncompressedSize = GetLE32(p + 24);
    FileNameLength = GetLE16(p + 28);
    ExtraFieldLength = GetLE16(p + 30);
    FileCommentLength = GetLE16(p + 32);
    DiskNumberStart = GetLE16(p + 34);
    InternalAttributes = GetLE16(p + 36);
    ExternalAttributes = GetLE32(p + 38);
    RelativeOffset = GetLE32(p + 42);
}

void TAesExtraField::Decode(const uint8_t* p) {
    HeaderId = GetLE16(p);
    DataSize = GetLE16(p + 2);
    VendorVersion = GetLE16(p + 4);
    VendorId[0] = p[6];
    VendorId[1] = p[7];
    Strength = p[8];
    ActualMethod = GetLE16(p + 9);
}

namespace {

constexpr uint32_t AllOnes32 = 0xFFFFFFFF;
constexpr uint16_t AllOnes16 = 0xFFFF;

// Reads a stored name of Length bytes; false when the stream cannot supply it in full.
bool ReadStoredName(TStream& Stream, uint16_t Length, std::string& Name) {
    Name.assign(Length, '\0');
    if (Length == 0)
        return true;
    return ReadRecordBytes(Stream, reinterpret_cast<uint8_t*>(Name.data()), Length) == Length;
}

// Whether the Count bytes read so far can be the start of a central header that goes on on the
// next disk: nothing at all, or a beginning that agrees with the signature.
bool MayContinueOnNextDisk(const uint8_t* Bytes, int64_t Count) {
    if (Count >= TCentralFileHeader::Size)
        return false;
    const int64_t checked = Count < 4 ? Count : 4;
    for (int64_t i = 0; i < checked; ++i)
        if (Bytes[i] != static_cast<uint8_t>(CentralHeaderSignature >> (8 * i)))
            return false;
    return true;
}

// Reads on into Buffer, Have of whose Count bytes are in already, on the next disk each time the
// disk in hand has run out; a disk that brings nothing more (there is none after the set's last)
// leaves the reading short.
int64_t ReadOnNextDisks(TZipHeaderInfo* Entry, TStream*& Stream, uint8_t* Buffer, int64_t Have, int64_t Count,
                        const TNextDiskCallback& NextDisk) {
    while (Have < Count && NextDisk) {
        NextDisk(Entry, Stream);
        const int64_t more = ReadRecordBytes(*Stream, Buffer + Have, Count - Have);
        if (more == 0)
            break;
        Have += more;
    }
    return Have;
}

// Reads Count bytes of a record at the stream's position, going on on the next disks where the
// record is cut by the end of the disk in hand.
int64_t ReadAcrossDisks(TZipHeaderInfo* Entry, TStream*& Stream, uint8_t* Buffer, int64_t Count,
                        const TNextDiskCallback& NextDisk) {
    if (Count == 0)
        return 0;
    return ReadOnNextDisks(Entry, Stream, Buffer, ReadRecordBytes(*Stream, Buffer, Count), Count, NextDisk);
}

}  // namespace

// ---- construction and copying ------------------------------------------------------------

TZipHeaderInfo::TZipHeaderInfo() {
    ClearHeader();
}

TZipHeaderInfo::~TZipHeaderInfo() = default;

void TZipHeaderInfo::ClearHeader() {
    VersionMadeBy = 45;
    VersionNeeded = 20;
    GeneralPurposeFlag = 0;
    CompressionMethod = MethodDeflated;
    LastModDateTime = 0;
    StoredModTime = 0;
    Crc32 = 0xFFFFFFFF;
    CompressedSize = 0;
    UncompressedSize = 0;
    FileNameLength = 0;
    CentralExtraLength = 0;
    LocalExtraLength = 0;
    FileCommentLength = 0;
    DiskNumberStart = 0;
    InternalAttributes = 1;
    ExternalAttributes = 0x20;
    RelativeOffset = 0;
    CentralRecordOffset = 0;
    ExtraFieldPosition = 0;
    SavedCentralExtraLength = 0;
    Zip64ExtraBlockLength = 0;
    EntryName.clear();
    EntryDir.clear();
    EntryComment.clear();
    Zip64Values.reset();
    AesStrength = 0;
    Matched = false;
    EntryOk = false;
    SelectedForUnzip = false;
    OEMConvert = oemNever;
    UnusableName = false;
    SizesUnknown = false;
    CrcSource = TCrcSource::Stated;
    AesUndecodable = false;
}

void TZipHeaderInfo::CopyInto(TZipHeaderInfo& Dest, bool ThroughAccessors) const {
    Dest.VersionMadeBy = VersionMadeBy;
    Dest.VersionNeeded = VersionNeeded;
    Dest.GeneralPurposeFlag = GeneralPurposeFlag;
    Dest.CompressionMethod = CompressionMethod;
    Dest.LastModDateTime = LastModDateTime;
    Dest.StoredModTime = StoredModTime;
    Dest.Crc32 = Crc32;
    if (ThroughAccessors) {
        Dest.WriteCompressedSize(ReadCompressedSize());
        Dest.WriteUncompressedSize(ReadUncompressedSize());
    } else {
        Dest.CompressedSize = CompressedSize;
        Dest.UncompressedSize = UncompressedSize;
    }
    Dest.FileNameLength = FileNameLength;
    Dest.CentralExtraLength = CentralExtraLength;
    Dest.LocalExtraLength = LocalExtraLength;
    Dest.FileCommentLength = FileCommentLength;
    if (ThroughAccessors)
        Dest.WriteDiskStart(ReadDiskStart());
    else
        Dest.DiskNumberStart = static_cast<uint16_t>(ReadDiskStart());
    Dest.InternalAttributes = InternalAttributes;
    Dest.ExternalAttributes = ExternalAttributes;
    if (ThroughAccessors)
        Dest.WriteRelativeOffset(ReadRelativeOffset());
    else
        Dest.RelativeOffset = RelativeOffset;
    Dest.CentralRecordOffset = CentralRecordOffset;
    Dest.WriteEntryName(EntryName);
    Dest.WriteEntryDir(EntryDir);
    Dest.AesStrength = AesStrength;
    if (AesExtraRecord)
        Dest.EnsureAesExtra() = *AesExtraRecord;
    if (Zip64Values) {
        TZip64ExtraInfo& values = Dest.EnsureZip64Values();
        values.UncompressedSize = Zip64Values->UncompressedSize;
        values.CompressedSize = Zip64Values->CompressedSize;
        values.RelativeOffset = Zip64Values->RelativeOffset;
        values.DiskNumberStart = Zip64Values->DiskNumberStart;
        values.Supplied = Zip64Values->Supplied;
    } else if (Dest.Zip64Values && !ThroughAccessors) {
        // The record stays, but values of an earlier entry must not stand in for this one's.
        Dest.Zip64Values->Supplied = 0;
    }
    if (FileCommentLength != 0 && !EntryComment.empty()) {
        if (ThroughAccessors)
            Dest.WriteFileComment(EntryComment);
        else
            Dest.EntryComment = EntryComment;
    }
    Dest.Matched = Matched;
    Dest.EntryOk = EntryOk;
    Dest.SelectedForUnzip = SelectedForUnzip;
    Dest.UnusableName = UnusableName;
    Dest.SizesUnknown = SizesUnknown;
    Dest.CrcSource = CrcSource;
    Dest.AesUndecodable = AesUndecodable;
}

void TZipHeaderInfo::Assign(const TPersistent* Source) {
    if (const auto* source = dynamic_cast<const TZipHeaderInfo*>(Source)) {
        if (source != this)
            source->CopyInto(*this, false);
        return;
    }
    TPersistent::Assign(Source);
}

void TZipHeaderInfo::AssignTo(TPersistent* Dest) const {
    if (auto* dest = dynamic_cast<TZipHeaderInfo*>(Dest)) {
        if (dest != this)
            CopyInto(*dest, true);
        return;
    }
    TPersistent::AssignTo(Dest);
}

// ---- loading -----------------------------------------------------------------------------

void TZipHeaderInfo::SplitName(const std::string& Name) {
    WriteEntryName(NamePart(Name));
    WriteEntryDir(DirWithBackslash(Name));
}

void TZipHeaderInfo::ClearLoadedState() {
    CentralRecordOffset = 0;
    EntryComment.clear();
    Matched = false;
    SelectedForUnzip = false;
    UnusableName = false;
    SizesUnknown = false;
    CrcSource = TCrcSource::Stated;
    AesUndecodable = false;
}

void TZipHeaderInfo::LoadFromCentralRecord(const TCentralFileHeader& Header,
                                           const std::string& Name) {
    ClearLoadedState();
    VersionMadeBy = Header.VersionMadeBy;
    VersionNeeded = Header.VersionNeeded;
    GeneralPurposeFlag = Header.GeneralPurposeFlag;
    CompressionMethod = Header.CompressionMethod;
    LastModDateTime = RepairDosDateTime(Header.LastModDateTime);
    StoredModTime = static_cast<uint16_t>(Header.LastModDateTime);
    Crc32 = Header.Crc32;
    CompressedSize = Header.CompressedSize;
    UncompressedSize = Header.UncompressedSize;
    FileNameLength = Header.FileNameLength;
    CentralExtraLength = Header.ExtraFieldLength;
    FileCommentLength = Header.FileCommentLength;
    DiskNumberStart = Header.DiskNumberStart;
    InternalAttributes = Header.InternalAttributes;
    ExternalAttributes = Header.ExternalAttributes;
    RelativeOffset = Header.RelativeOffset;
    SplitName(Name);
}

void TZipHeaderInfo::LoadFromLocalRecord(const TLocalFileHeader& Header, const std::string& Name) {
    ClearLoadedState();
    VersionMadeBy = 0;
    VersionNeeded = Header.VersionNeeded;
    GeneralPurposeFlag = Header.GeneralPurposeFlag;
    CompressionMethod = Header.CompressionMethod;
    LastModDateTime = RepairDosDateTime(Header.LastModDateTime);
    StoredModTime = static_cast<uint16_t>(Header.LastModDateTime);
    Crc32 = Header.Crc32;
    CompressedSize = Header.CompressedSize;
    UncompressedSize = Header.UncompressedSize;
    FileNameLength = Header.FileNameLength;
    LocalExtraLength = Header.ExtraFieldLength;
    FileCommentLength = 0;
    DiskNumberStart = 0;
    InternalAttributes = 0;
    ExternalAttributes = 0;
    RelativeOffset = 0;
    SplitName(Name);
}

bool TZipHeaderInfo::ConvertOemNameFor(std::string& Name, uint16_t Flag, uint16_t MadeBy) const {
    if ((Flag & FlagUtf8Name) != 0 || OEMConvert != oemFlexible)
        return false;
    if ((MadeBy & 0x0B00) == 0x0B00)
        return false;
    // Unix writers store the bytes of the name as the system has them: UTF-8.
    if ((MadeBy >> 8) == 3)
        return false;
    const std::string back = AnsiToOem(OemToAnsi(Name));
    if (CompareNoCase(back, Name) != 0)
        return false;
    Name = Oem437ToUtf8(Name);
    return true;
}

bool TZipHeaderInfo::ConvertOemName(std::string& Name) {
    return ConvertOemNameFor(Name, GeneralPurposeFlag, VersionMadeBy);
}

std::string TZipHeaderInfo::DecodeStoredName(std::string Raw, uint16_t Flag, int MadeBy) const {
    if (!Raw.empty())
        SlashToBackslash(Raw.data());
    const uint16_t madeBy = MadeBy < 0 ? 0 : static_cast<uint16_t>(MadeBy);
    if (ConvertOemNameFor(Raw, Flag, madeBy))
        return Raw;
    // DOS and OS/2 writers store names in the OEM code page only: one that failed the round
    // trip is still an OEM name, not UTF-8.
    const bool oemHost = MadeBy >= 0 && ((MadeBy >> 8) == 0 || (MadeBy >> 8) == 6);
    if (oemHost && (Flag & FlagUtf8Name) == 0 && OEMConvert == oemFlexible)
        return Oem437ToUtf8(Raw);
    return Utf8OrOem437Name(Raw);
}

void TZipHeaderInfo::NoteUnusableName(const std::string& Raw) {
    // A NUL ends a name for the system, so what would be written is not what is named; and a
    // stored name that came out as nothing would pass for the target folder itself.
    UnusableName = Raw.find('\0') != std::string::npos ||
                   (!Raw.empty() && EntryName.empty() && EntryDir.empty());
}

bool TZipHeaderInfo::ReadCentralHeader(TStream*& Stream, const TNextDiskCallback& NextDisk) {
    const int64_t start = Stream->Position();
    uint8_t fixed[TCentralFileHeader::Size] = {};
    int64_t got = ReadRecordBytes(*Stream, fixed, TCentralFileHeader::Size);
    if (got < TCentralFileHeader::Size && MayContinueOnNextDisk(fixed, got))
        got = ReadOnNextDisks(this, Stream, fixed, got, TCentralFileHeader::Size, NextDisk);
    TCentralFileHeader header;
    header.Decode(fixed);
    if (got != TCentralFileHeader::Size || header.Signature != CentralHeaderSignature) {
        Stream->SetPosition(start);
        return false;
    }
    // The name and the extra field go on on the next disk like the fixed part: a writer cuts a
    // record wherever a disk is full.
    std::string name(header.FileNameLength, '\0');
    if (ReadAcrossDisks(this, Stream, reinterpret_cast<uint8_t*>(name.data()), header.FileNameLength, NextDisk) !=
        header.FileNameLength) {
        Stream->SetPosition(start);
        return false;
    }
    const std::string raw = name;
    name = DecodeStoredName(std::move(name), header.GeneralPurposeFlag, header.VersionMadeBy);
    LoadFromCentralRecord(header, name);
    CentralRecordOffset = start;
    if (CentralExtraLength != 0) {
        ExtraFieldPosition = Stream->Position();
        SavedCentralExtraLength = CentralExtraLength;
        // Bytes that no disk supplies read as zeros, and the stream stands where they would end.
        std::vector<uint8_t> field(CentralExtraLength, 0);
        const int64_t have = ReadAcrossDisks(this, Stream, field.data(), CentralExtraLength, NextDisk);
        if (have < CentralExtraLength)
            Stream->Seek(CentralExtraLength - have, soCurrent);
        TakeExtraField(field.data(), CentralExtraLength, &raw);
    }
    NoteUnusableName(raw);
    TakeAesMethod();
    return true;
}

void TZipHeaderInfo::TakeAesMethod() {
    if (CompressionMethod != MethodAes)
        return;
    AesUndecodable = !AesExtraRecord;
    const TAesExtraField& aes = EnsureAesExtra();
    // Strengths outside 1-3 name no key length; such an entry is not AES-decryptable.
    AesStrength = aes.Strength <= 3 ? aes.Strength : 0;
    AesUndecodable = AesUndecodable || AesStrength == 0;
    CompressionMethod = aes.ActualMethod;
}

void TZipHeaderInfo::PassFileComment(TStream*& Stream, const TNextDiskCallback& NextDisk, bool Keep) {
    if (FileCommentLength == 0)
        return;
    if (!Keep && !NextDisk) {
        Stream->Seek(FileCommentLength, soCurrent);
        return;
    }
    std::string comment(FileCommentLength, '\0');
    const int64_t have =
        ReadAcrossDisks(this, Stream, reinterpret_cast<uint8_t*>(comment.data()), FileCommentLength, NextDisk);
    if (Keep) {
        // What the archive holds of the comment is all there is of it.
        comment.resize(static_cast<size_t>(have));
        WriteFileComment(comment);
    } else if (have < FileCommentLength) {
        Stream->Seek(FileCommentLength - have, soCurrent);
    }
}

bool TZipHeaderInfo::ReadLocalHeader(TStream& Stream) {
    const int64_t start = Stream.Position();
    uint8_t fixed[TLocalFileHeader::Size] = {};
    const int64_t got = ReadRecordBytes(Stream, fixed, TLocalFileHeader::Size);
    TLocalFileHeader header;
    header.Decode(fixed);
    if (got != TLocalFileHeader::Size || header.Signature != LocalHeaderSignature) {
        Stream.SetPosition(start);
        return false;
    }
    std::string name;
    if (!ReadStoredName(Stream, header.FileNameLength, name)) {
        Stream.SetPosition(start);
        return false;
    }
    // A local header names no host; only the flag can mark the name as UTF-8.
    const std::string raw = name;
    name = DecodeStoredName(std::move(name), header.GeneralPurposeFlag, -1);
    LoadFromLocalRecord(header, name);
    RelativeOffset = static_cast<uint32_t>(start);
    if (LocalExtraLength != 0) {
        const int64_t extraStart = Stream.Position();
        ParseExtraField(Stream, LocalExtraLength, &raw);
        Stream.SetPosition(extraStart);
    }
    NoteUnusableName(raw);
    TakeAesMethod();
    return true;
}

// ---- extra field -------------------------------------------------------------------------

void TZipHeaderInfo::TakeZip64Block(const uint8_t* Data, uint16_t DataSize) {
    Zip64ExtraBlockLength = static_cast<uint16_t>(DataSize + 4);
    // Each value is present only for a field that holds all ones, one after the other. The
    // first one that the block is too short for ends the taking: the bytes after it belong to
    // no later value. A field without its value keeps reading as all ones.
    uint32_t pos = 0;
    bool cutShort = false;
    auto take = [&](uint32_t width, uint8_t which) -> const uint8_t* {
        if (cutShort || pos + width > DataSize) {
            cutShort = true;
            return nullptr;
        }
        const uint8_t* at = Data + pos;
        pos += width;
        EnsureZip64Values().Supplied |= which;
        return at;
    };
    if (UncompressedSize == AllOnes32)
        if (const uint8_t* at = take(8, z64Uncompressed))
            Zip64Values->UncompressedSize = GetLE64(at);
    if (CompressedSize == AllOnes32)
        if (const uint8_t* at = take(8, z64Compressed))
            Zip64Values->CompressedSize = GetLE64(at);
    if (RelativeOffset == AllOnes32)
        if (const uint8_t* at = take(8, z64Offset))
            Zip64Values->RelativeOffset = GetLE64(at);
    if (DiskNumberStart == AllOnes16)
        if (const uint8_t* at = take(4, z64Disk))
            Zip64Values->DiskNumberStart = GetLE32(at);
}

void TZipHeaderInfo::TakeUnicodePathBlock(const uint8_t* Data, uint16_t DataSize, const std::string* StoredName) {
    TUnicodePathExtraField& record = EnsureUnicodePathExtra();
    record.DataSize = DataSize;
    record.PathVersion = Data[0];
    record.NameCrc32 = GetLE32(Data + 1);
    // A block left over from before the entry was renamed names another file: the stored name
    // stands.
    if (StoredName &&
        (record.PathVersion != 1 ||
         record.NameCrc32 != Crc32Fold(0, reinterpret_cast<const uint8_t*>(StoredName->data()), StoredName->size())))
        return;
    const std::string raw(reinterpret_cast<const char*>(Data + 5), DataSize - 5u);
    std::string name = Utf8ToAnsiName(raw);
    // A name that does not decode, or that a NUL would cut short, names nothing: the stored
    // name stands.
    if ((name.empty() && !raw.empty()) || raw.find('\0') != std::string::npos)
        return;
    for (char& c : name)
        if (c == '/')
            c = '\\';
    SplitName(name);
}

void TZipHeaderInfo::ParseExtraField(TStream& Stream, uint16_t Length, const std::string* StoredName) {
    std::vector<uint8_t> field(Length, 0);
    if (Length != 0)
        ReadRecordBytes(Stream, field.data(), Length);
    TakeExtraField(field.data(), Length, StoredName);
}

void TZipHeaderInfo::TakeExtraField(const uint8_t* Field, uint16_t Length, const std::string* StoredName) {
    uint32_t offset = 0;
    // A block whose header or data would run past the extra field ends the walk untaken.
    while (offset + 4 <= Length) {
        const uint8_t* block = Field + offset;
        const uint16_t id = GetLE16(block);
        const uint16_t size = GetLE16(block + 2);
        if (offset + 4 + size > Length)
            break;
        const uint8_t* data = block + 4;
        switch (id) {
        case Zip64ExtraId:
            TakeZip64Block(data, size);
            break;
        case UnicodePathExtraId:
            // Version, name CRC and at least an empty name; anything shorter is no such block.
            if (size >= 5)
                TakeUnicodePathBlock(data, size, StoredName);
            break;
        case AesExtraId:
            if (size >= TAesExtraField::Size - 4)
                EnsureAesExtra().Decode(block);
            break;
        default:
            break;
        }
        offset += 4u + size;
    }
}

// ---- 64-bit accessors --------------------------------------------------------------------

namespace {

// The 64-bit value behind a field of all ones, when the block supplied one that can be a size,
// an offset or a disk number; a value not held is never handed out.
std::optional<int64_t> HeldValue(const std::unique_ptr<TZip64ExtraInfo>& Values, uint8_t Which) {
    if (!Values || (Values->Supplied & Which) == 0)
        return std::nullopt;
    switch (Which) {
    case z64Uncompressed:
        return RecordQuantity(Values->UncompressedSize);
    case z64Compressed:
        return RecordQuantity(Values->CompressedSize);
    case z64Offset:
        return RecordQuantity(Values->RelativeOffset);
    default:
        return Values->DiskNumberStart;
    }
}

}  // namespace

int64_t TZipHeaderInfo::ReadCompressedSize() const {
    if (CompressedSize == AllOnes32)
        if (const std::optional<int64_t> wide = HeldValue(Zip64Values, z64Compressed))
            return *wide;
    return CompressedSize;
}

int64_t TZipHeaderInfo::ReadUncompressedSize() const {
    if (UncompressedSize == AllOnes32)
        if (const std::optional<int64_t> wide = HeldValue(Zip64Values, z64Uncompressed))
            return *wide;
    return UncompressedSize;
}

int64_t TZipHeaderInfo::ReadRelativeOffset() const {
    if (RelativeOffset == AllOnes32)
        if (const std::optional<int64_t> wide = HeldValue(Zip64Values, z64Offset))
            return *wide;
    return RelativeOffset;
}

uint32_t TZipHeaderInfo::ReadDiskStart() const {
    if (DiskNumberStart == AllOnes16)
        if (const std::optional<int64_t> wide = HeldValue(Zip64Values, z64Disk))
            return static_cast<uint32_t>(*wide);
    return DiskNumberStart;
}

namespace {

// A value that fits stays in the 32-bit field; a larger one goes to the Zip64 record, and the
// field then holds all ones. So does a negative one (an offset moved before the start), whole:
// cut to 32 bits it would pass for a place in the file, kept whole it reads as none.
void StoreWideValue(TZipHeaderInfo& entry, uint32_t& field, uint64_t TZip64ExtraInfo::*wide, unsigned flag,
                    int64_t Value) {
    if (static_cast<uint64_t>(Value) >= AllOnes32) {
        TZip64ExtraInfo& values = entry.EnsureZip64Values();
        values.*wide = static_cast<uint64_t>(Value);
        values.Supplied |= flag;
        field = AllOnes32;
    } else {
        field = static_cast<uint32_t>(Value);
    }
}

}  // namespace

void TZipHeaderInfo::WriteCompressedSize(int64_t Value) {
    StoreWideValue(*this, CompressedSize, &TZip64ExtraInfo::CompressedSize, z64Compressed, Value);
}

void TZipHeaderInfo::WriteUncompressedSize(int64_t Value) {
    StoreWideValue(*this, UncompressedSize, &TZip64ExtraInfo::UncompressedSize, z64Uncompressed, Value);
}

void TZipHeaderInfo::WriteRelativeOffset(int64_t Value) {
    StoreWideValue(*this, RelativeOffset, &TZip64ExtraInfo::RelativeOffset, z64Offset, Value);
}

void TZipHeaderInfo::WriteDiskStart(uint32_t Value) {
    if (Value == AllOnes32) {
        TZip64ExtraInfo& values = EnsureZip64Values();
        values.DiskNumberStart = Value;
        values.Supplied |= z64Disk;
        DiskNumberStart = AllOnes16;
    } else {
        DiskNumberStart = static_cast<uint16_t>(Value);
    }
}

bool TZipHeaderInfo::MissingZip64Value() const {
    return (UncompressedSize == AllOnes32 && !HeldValue(Zip64Values, z64Uncompressed)) ||
           (CompressedSize == AllOnes32 && !HeldValue(Zip64Values, z64Compressed)) ||
           (RelativeOffset == AllOnes32 && !HeldValue(Zip64Values, z64Offset)) ||
           (DiskNumberStart == AllOnes16 && !HeldValue(Zip64Values, z64Disk));
}

bool TZipHeaderInfo::CompressedSizeMissing() const {
    return CompressedSize == AllOnes32 && !HeldValue(Zip64Values, z64Compressed);
}

TZip64ExtraInfo& TZipHeaderInfo::EnsureZip64Values() {
    if (!Zip64Values)
        Zip64Values = WithOutOfMemory([] { return std::make_unique<TZip64ExtraInfo>(); });
    return *Zip64Values;
}

TAesExtraField& TZipHeaderInfo::EnsureAesExtra() {
    if (!AesExtraRecord)
        AesExtraRecord = WithOutOfMemory([] { return std::make_unique<TAesExtraField>(); });
    return *AesExtraRecord;
}

TUnicodePathExtraField& TZipHeaderInfo::EnsureUnicodePathExtra() {
    if (!UnicodePathRecord)
        UnicodePathRecord =
            WithOutOfMemory([] { return std::make_unique<TUnicodePathExtraField>(); });
    return *UnicodePathRecord;
}

// ---- small queries and setters -----------------------------------------------------------

bool TZipHeaderInfo::IsEncrypted() const {
    return (GeneralPurposeFlag & FlagEncrypted) != 0 || CompressionMethod == MethodAes;
}

uint16_t TZipHeaderInfo::RealCompressionMethod() const {
    if (CompressionMethod == MethodAes && AesExtraRecord)
        return AesExtraRecord->ActualMethod;
    return CompressionMethod;
}

bool TZipHeaderInfo::HasDataDescriptor() const {
    return (GeneralPurposeFlag & FlagDataDescriptor) != 0;
}

bool TZipHeaderInfo::HasFileComment() const {
    return FileCommentLength != 0;
}

void TZipHeaderInfo::WriteFileComment(const std::string& Comment) {
    EntryComment = Comment;
    FileCommentLength = static_cast<uint16_t>(Comment.size());
}

void TZipHeaderInfo::WriteEntryName(const std::string& Name) {
    if (Name == EntryName)
        return;
    EntryName = Name;
    FileNameLength = static_cast<uint16_t>(EntryDir.size() + EntryName.size());
}

void TZipHeaderInfo::WriteEntryDir(const std::string& Dir) {
    std::string dir = Dir;
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    if (dir == EntryDir)
        return;
    EntryDir = std::move(dir);
    FileNameLength = static_cast<uint16_t>(EntryDir.size() + EntryName.size());
}
