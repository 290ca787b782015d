// The catalogue entry: construction, copying, loading from headers, extra blocks, accessors.
#include "reader/arZipObj.h"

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

// ---- stubs, being filled in ----
TZipHeaderInfo::TZipHeaderInfo() { ClearHeader(); }
TZipHeaderInfo::~TZipHeaderInfo() = default;
void TZipHeaderInfo::Assign(const TPersistent* Source) { TPersistent::Assign(Source); }
void TZipHeaderInfo::AssignTo(TPersistent* Dest) const { TPersistent::AssignTo(Dest); }
void TZipHeaderInfo::ClearHeader() {}
void TZipHeaderInfo::LoadFromCentralRecord(const TCentralFileHeader&, const std::string&) {}
void TZipHeaderInfo::LoadFromLocalRecord(const TLocalFileHeader&, const std::string&) {}
bool TZipHeaderInfo::ReadCentralHeader(TStream*&, const TNextDiskCallback&) { return false; }
bool TZipHeaderInfo::ReadLocalHeader(TStream&) { return false; }
void TZipHeaderInfo::ParseExtraField(TStream&, uint16_t) {}
bool TZipHeaderInfo::ConvertOemName(std::string&) { return false; }
int64_t TZipHeaderInfo::ReadCompressedSize() const { return CompressedSize; }
int64_t TZipHeaderInfo::ReadUncompressedSize() const { return UncompressedSize; }
int64_t TZipHeaderInfo::ReadRelativeOffset() const { return RelativeOffset; }
uint32_t TZipHeaderInfo::ReadDiskStart() const { return DiskNumberStart; }
void TZipHeaderInfo::WriteCompressedSize(int64_t) {}
void TZipHeaderInfo::WriteUncompressedSize(int64_t) {}
void TZipHeaderInfo::WriteRelativeOffset(int64_t) {}
void TZipHeaderInfo::WriteDiskStart(uint32_t) {}
bool TZipHeaderInfo::MissingZip64Value() const { return false; }
TZip64ExtraInfo& TZipHeaderInfo::EnsureZip64Values() {
    if (!Zip64Values) Zip64Values = std::make_unique<TZip64ExtraInfo>();
    return *Zip64Values;
}
TAesExtraField& TZipHeaderInfo::EnsureAesExtra() {
    if (!AesExtraRecord) AesExtraRecord = std::make_unique<TAesExtraField>();
    return *AesExtraRecord;
}
TUnicodePathExtraField& TZipHeaderInfo::EnsureUnicodePathExtra() {
    if (!UnicodePathRecord) UnicodePathRecord = std::make_unique<TUnicodePathExtraField>();
    return *UnicodePathRecord;
}
bool TZipHeaderInfo::IsEncrypted() const { return false; }
uint16_t TZipHeaderInfo::RealCompressionMethod() const { return CompressionMethod; }
bool TZipHeaderInfo::HasDataDescriptor() const { return false; }
bool TZipHeaderInfo::HasFileComment() const { return false; }
void TZipHeaderInfo::WriteFileComment(const std::string&) {}
void TZipHeaderInfo::WriteEntryName(const std::string&) {}
void TZipHeaderInfo::WriteEntryDir(const std::string&) {}
