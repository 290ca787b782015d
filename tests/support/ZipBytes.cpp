/*
 * Encodes ZIP structures field by field in little-endian. The spec structs hold every header field
 * with defaults, and the byte functions join the fields in record order, taking lengths from the
 * strings. Helpers build stored-entry specs, extra blocks, ZIP64 end records and locators, CRC-32
 * values and raw DEFLATE data. A test changes single fields of a spec to make a damaged record.
 */
#include "tests/support/ZipBytes.h"

#include <zlib.h>

std::string LE16(uint16_t value) {
    // Low byte first: 0x1234 gives the bytes 0x34, 0x12.
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string LE32(uint32_t value) {
    // Two 16-bit halves, lower half first; LE64 joins two 32-bit halves the same way.
    return LE16(static_cast<uint16_t>(value)) + LE16(static_cast<uint16_t>(value >> 16));
}

std::string LE64(uint64_t value) {
    return LE32(static_cast<uint32_t>(value)) + LE32(static_cast<uint32_t>(value >> 32));
}

std::string ExtraBlock(uint16_t id, const std::string& data, int32_t declaredSize) {
    // Any negative declaredSize, -1 included, uses the data's real size. A non-negative value is
    // written as given, cut to 16 bits by the cast.
    const uint16_t size = declaredSize >= 0 ? static_cast<uint16_t>(declaredSize)
                                            : static_cast<uint16_t>(data.size());
    return LE16(id) + LE16(size) + data;
}

std::string AesBlock(uint8_t strength, uint16_t actualMethod, uint16_t vendorVersion) {
    // Seven data bytes under id 0x9901: a 2-byte vendor version, "AE", one strength byte and a
    // 2-byte actual method.
    return ExtraBlock(0x9901, LE16(vendorVersion) + "AE" +
                                  std::string(1, static_cast<char>(strength)) + LE16(actualMethod));
}

std::string UnicodePathBlock(const std::string& utf8Name, const std::string& storedName) {
    // Block id 0x7075 with version byte 1. The CRC is of the stored name, so a reader can tell
    // whether the UTF-8 name belongs to it.
    return ExtraBlock(0x7075, std::string(1, '\x01') + LE32(Crc32Of(storedName)) + utf8Name);
}

std::string CentralHeaderBytes(const TCentralSpec& s) {
    // Name, extra and comment lengths are taken from the strings themselves, so they always match.
    // The signature and the fixed fields are what a spec can set to wrong values.
    return LE32(s.Signature) + LE16(s.VersionMadeBy) + LE16(s.VersionNeeded) + LE16(s.Flag) +
           LE16(s.Method) + LE32(s.DosDateTime) + LE32(s.Crc) + LE32(s.CompressedSize) +
           LE32(s.UncompressedSize) + LE16(static_cast<uint16_t>(s.Name.size())) +
           LE16(static_cast<uint16_t>(s.Extra.size())) +
           LE16(static_cast<uint16_t>(s.Comment.size())) + LE16(s.DiskNumberStart) +
           LE16(s.InternalAttributes) + LE32(s.ExternalAttributes) + LE32(s.RelativeOffset) +
           s.Name + s.Extra + s.Comment;
}

std::string LocalHeaderBytes(const TLocalSpec& s) {
    return LE32(s.Signature) + LE16(s.VersionNeeded) + LE16(s.Flag) + LE16(s.Method) +
           LE32(s.DosDateTime) + LE32(s.Crc) + LE32(s.CompressedSize) + LE32(s.UncompressedSize) +
           LE16(static_cast<uint16_t>(s.Name.size())) +
           LE16(static_cast<uint16_t>(s.Extra.size())) + s.Name + s.Extra;
}

// Starts from the default spec and overrides only the method, the CRC, the sizes and the name. The
// version, flag and date-time keep their defaults.
TLocalSpec StoredLocalSpec(const std::string& name, const std::string& data) {
    TLocalSpec s;
    s.Method = 0;
    s.Crc = Crc32Of(data);
    s.CompressedSize = s.UncompressedSize = static_cast<uint32_t>(data.size());
    s.Name = name;
    return s;
}

// As StoredLocalSpec, plus the offset of the entry's local header.
TCentralSpec StoredCentralSpec(const std::string& name, const std::string& data, uint32_t relativeOffset) {
    TCentralSpec s;
    s.Method = 0;
    s.Crc = Crc32Of(data);
    s.CompressedSize = s.UncompressedSize = static_cast<uint32_t>(data.size());
    s.Name = name;
    s.RelativeOffset = relativeOffset;
    return s;
}

std::string EndRecordBytes(const TEndSpec& s) {
    // Works like ExtraBlock's declared size: any negative value takes the comment's real length.
    const uint16_t commentLength = s.DeclaredCommentLength >= 0
                                       ? static_cast<uint16_t>(s.DeclaredCommentLength)
                                       : static_cast<uint16_t>(s.Comment.size());
    // Unlike the headers, the signature here is fixed and cannot be varied.
    return LE32(0x06054B50) + LE16(s.ThisDisk) + LE16(s.CentralDirDisk) + LE16(s.EntriesThisDisk) +
           LE16(s.EntriesTotal) + LE32(s.CentralDirSize) + LE32(s.CentralDirOffset) +
           LE16(commentLength) + s.Comment;
}

std::string Zip64LocatorBytes(uint64_t endRecordOffset, uint32_t endDisk, uint32_t totalDisks) {
    // Signature, the disk holding the ZIP64 end record, that record's 64-bit offset, and the total
    // number of disks.
    return LE32(0x07064B50) + LE32(endDisk) + LE64(endRecordOffset) + LE32(totalDisks);
}

std::string Zip64EndRecordBytes(uint32_t thisDisk, uint32_t centralDirDisk,
                                uint64_t entriesThisDisk, uint64_t entriesTotal,
                                uint64_t centralDirSize, uint64_t centralDirOffset) {
    // 44 counts the record's bytes after the size field: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8. Both
    // version fields are 45.
    return LE32(0x06064B50) + LE64(44) + LE16(45) + LE16(45) + LE32(thisDisk) +
           LE32(centralDirDisk) + LE64(entriesThisDisk) + LE64(entriesTotal) +
           LE64(centralDirSize) + LE64(centralDirOffset);
}

std::unique_ptr<TMemoryStream> MemoryStreamOf(const std::string& bytes) {
    auto stream = std::make_unique<TMemoryStream>();
    // Empty input skips the write; the position is reset to 0 either way.
    if (!bytes.empty())
        stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
}

uint32_t Crc32Of(const std::string& bytes) {
    // crc32 starts from 0, so an empty string gives 0.
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string RawDeflate(const std::string& data) {
    z_stream z{};
    // Window bits of -15 select raw DEFLATE, with no zlib header or trailer; 8 is the memory
    // level.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Output is sized from deflateBound plus a margin, so one Z_FINISH call completes the stream.
    // total_out then trims it to the bytes written.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
