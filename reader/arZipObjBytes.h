#pragma once
// Little-endian field access for the record images of arZipObj.
#include <cstdint>
#include <optional>

class TStream;

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t GetLE64(const uint8_t* p) {
    return static_cast<uint64_t>(GetLE32(p)) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32);
}

// A 64-bit size, offset or count as a record states it, as the signed number that positions and
// lengths are kept in. No file reaches 2^63 bytes, and a value of 2^63 or more would turn
// negative: such a value stands for nothing.
inline std::optional<int64_t> RecordQuantity(uint64_t Raw) {
    if (Raw > static_cast<uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(Raw);
}

// Reads until Count bytes are in or the stream has no more; the number read.
int64_t ReadRecordBytes(TStream& Stream, uint8_t* Buffer, int64_t Count);
