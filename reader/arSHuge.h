#pragma once
// Byte-address helpers the buffered streams copy with.
#include <cstdint>
#include <cstring>

// The address Count bytes further on.
inline void* OffsetPointer(void* Address, int64_t Count) {
    return static_cast<uint8_t*>(Address) + Count;
}
inline const void* OffsetPointer(const void* Address, int64_t Count) {
    return static_cast<const uint8_t*>(Address) + Count;
}

// Copies Count bytes; the ranges may overlap.
void MoveBytes(void* Destination, const void* Source, int64_t Count);
