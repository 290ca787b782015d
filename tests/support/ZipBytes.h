#pragma once
// Hand-made ZIP records for tests: little-endian fields, headers, extra blocks and end records,
// and memory streams over such bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"

std::string LE16(uint16_t value);
std::string LE32(uint32_t value);
std::string LE64(uint64_t value);

// One extra-field block: id, the data's size, the data. DeclaredSize replaces the size field
// when it is not -1 (for blocks that lie about their length).
std::string ExtraBlock(uint16_t id, const std::string& data, int32_t declaredSize = -1);
// The AES block: vendor version, "AE", strength, actual method.
std::string AesBlock(uint8_t strength, uint16_t actualMethod, uint16_t vendorVersion = 2);
// The Unicode-path block: version 1, the CRC-32 of storedName, then the UTF-8 name.
std::string UnicodePathBlock(const std::string& utf8Name, const std::string& storedName);

struct TCentralSpec {
    uint16_t VersionMadeBy = 20;
    uint16_t VersionNeeded = 20;
    uint16_t Flag = 0;
    uint16_t Method = 8;
    uint32_t DosDateTime = 0x5A21BF7D;
    uint32_t Crc = 0x12345678;
    uint32_t CompressedSize = 10;
    uint32_t UncompressedSize = 20;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t RelativeOffset = 0;
    std::string Name = "file.txt";
    std::string Extra;
    std::string Comment;
    uint32_t Signature = 0x02014B50;
};
// The 46-byte header followed by name, extra field and comment.
std::string CentralHeaderBytes(const TCentralSpec& spec);

struct TLocalSpec {
    uint16_t VersionNeeded = 20;
    uint16_t Flag = 0;
    uint16_t Method = 8;
    uint32_t DosDateTime = 0x5A21BF7D;
    uint32_t Crc = 0x12345678;
    uint32_t CompressedSize = 10;
    uint32_t UncompressedSize = 20;
    std::string Name = "file.txt";
    std::string Extra;
    uint32_t Signature = 0x04034B50;
};
// The 30-byte header followed by name and extra field (no data).
std::string LocalHeaderBytes(const TLocalSpec& spec);

// The headers of an entry stored as it is: method 0, the data's CRC-32, its size as both sizes.
TLocalSpec StoredLocalSpec(const std::string& name, const std::string& data);
TCentralSpec StoredCentralSpec(const std::string& name, const std::string& data, uint32_t relativeOffset);

struct TEndSpec {
    uint16_t ThisDisk = 0;
    uint16_t CentralDirDisk = 0;
    uint16_t EntriesThisDisk = 0;
    uint16_t EntriesTotal = 0;
    uint32_t CentralDirSize = 0;
    uint32_t CentralDirOffset = 0;
    std::string Comment;
    int32_t DeclaredCommentLength = -1;  // replaces the comment length when not -1
};
// The 22-byte end record followed by its comment.
std::string EndRecordBytes(const TEndSpec& spec);
std::string Zip64LocatorBytes(uint64_t endRecordOffset, uint32_t endDisk = 0,
                              uint32_t totalDisks = 1);
std::string Zip64EndRecordBytes(uint32_t thisDisk, uint32_t centralDirDisk,
                                uint64_t entriesThisDisk, uint64_t entriesTotal,
                                uint64_t centralDirSize, uint64_t centralDirOffset);

// A memory stream holding the bytes, positioned at its start.
std::unique_ptr<TMemoryStream> MemoryStreamOf(const std::string& bytes);
// CRC-32 of the bytes (as ZIP computes it).
uint32_t Crc32Of(const std::string& bytes);
// The bytes as raw DEFLATE data (level 6, no zlib header).
std::string RawDeflate(const std::string& data);
