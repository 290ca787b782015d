#pragma once
// The data descriptor that a streaming writer puts after an entry's data (CRC-32 and both sizes,
// with or without its signature, with 32-bit or, for Zip64, 64-bit sizes), and where the data of
// an entry whose local header gave no sizes ends.
#include <cstdint>

class TStream;

constexpr uint32_t DataDescriptorSignature = 0x08074B50;

struct TDataDescriptor {
    uint32_t Crc32 = 0;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    int Length = 0;  // bytes it takes, its signature included
};

// The descriptor, giving exactly these two sizes, that stands at Position; the stream's position
// is left where the read ended. False when none of its forms fits the bytes there.
bool ReadDataDescriptorAt(TStream& Stream, int64_t Position, int64_t CompressedSize,
                          int64_t UncompressedSize, TDataDescriptor& Found);

// Stored data that begins at DataStart: the first descriptor whose compressed size is its own
// distance from DataStart and whose CRC-32 is that of the bytes before it.
bool FindStoredDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found);

// Raw DEFLATE data that begins at DataStart: where the inflater finds the stream's end, with the
// descriptor there that gives the sizes the inflater counted.
bool FindDeflatedDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found);
