/*
 * Builds a ZIP archive in memory with every entry stored uncompressed. Each item's local header
 * and data go to one buffer, while its central directory entry goes to another. The end record
 * comes last and gives the entry count, the central directory's size, and its offset, which equals
 * the local part's length.
 */
#include "tests/support/StoredZip.h"

#include <zlib.h>

#include <cstdint>

namespace {

// Little-endian: the low byte comes first.
void Append16(std::string& b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void Append32(std::string& b, uint32_t v) {
    Append16(b, v & 0xFFFF);
    Append16(b, v >> 16);
}

}  // namespace

std::string BuildStoredZip(const std::vector<TStoredItem>& items) {
    // A fixed time and date in the DOS packed layout, so the same items always give the same
    // bytes.
    const uint32_t dosTime = (10u << 11) | (20u << 5), dosDate = ((2020u - 1980u) << 9) | (5u << 5) | 17u;
    std::string local, central;
    for (const TStoredItem& it : items) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
        // The local header's position in the archive, which the central entry records so a reader
        // can find it.
        const uint32_t offset = static_cast<uint32_t>(local.size());
        const uint32_t size = static_cast<uint32_t>(it.data.size());
        const uint32_t nameLength = static_cast<uint32_t>(it.name.size());
        Append32(local, 0x04034B50);
        // Version needed 20, flag 0, method 0 (stored), then time and date.
        for (uint32_t v : {20u, 0u, 0u, dosTime, dosDate}) Append16(local, v);
        // The CRC, then the compressed and uncompressed sizes, which are equal for stored data.
        for (uint32_t v : {crc, size, size}) Append32(local, v);
        Append16(local, nameLength);
        // Extra field length 0; the name and data follow directly.
        Append16(local, 0);
        local += it.name + it.data;
        Append32(central, 0x02014B50);
        // Version made by, version needed, flag, method, time and date.
        for (uint32_t v : {20u, 20u, 0u, 0u, dosTime, dosDate}) Append16(central, v);
        for (uint32_t v : {crc, size, size}) Append32(central, v);
        // Name length, then zero for the extra, comment, disk start and internal attributes. The
        // external attributes follow as a 32-bit zero.
        for (uint32_t v : {nameLength, 0u, 0u, 0u, 0u}) Append16(central, v);
        Append32(central, 0);
        Append32(central, offset);
        central += it.name;
    }
    std::string end;
    Append32(end, 0x06054B50);
    // Both disk numbers are 0. The entries on this disk and the total are both the item count.
    for (uint32_t v : {0u, 0u, static_cast<uint32_t>(items.size()), static_cast<uint32_t>(items.size())})
        Append16(end, v);
    Append32(end, static_cast<uint32_t>(central.size()));
    // The central directory starts right after the local part, so its offset is the local part's
    // size.
    Append32(end, static_cast<uint32_t>(local.size()));
    // Comment length 0, so the archive ends with the end record.
    Append16(end, 0);
    return local + central + end;
}
