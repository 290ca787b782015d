#pragma once
// The data descriptor that a streaming writer puts after an entry's data (CRC-32 and both sizes,
// with or without its signature, with 32-bit or, for Zip64, 64-bit sizes), and where the data of
// an entry whose local header gave no sizes ends.
#include <cstdint>
#include <functional>
#include <memory>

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

// Called every ScanPumpInterval bytes that a search passes over; it may raise to end the search.
using TScanPump = std::function<void()>;
constexpr int64_t ScanPumpInterval = 10240;

// Stored data that begins at DataStart: the first descriptor whose compressed size is its own
// distance from DataStart and whose CRC-32 is that of the bytes before it.
bool FindStoredDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found);

// The same answer for each streamed stored entry of one walk through an archive, asked in the
// order of the entries. One search, carried on as far as each answer needs, serves them all: it
// notes every local header it passes whose data might be asked for next and checks each
// candidate descriptor against all of those, so an entry whose descriptor nothing confirms costs
// no second reading of the bytes after it.
class TStoredDataEnds {
public:
    explicit TStoredDataEnds(TScanPump Pump = {});
    ~TStoredDataEnds();
    TStoredDataEnds(const TStoredDataEnds&) = delete;
    TStoredDataEnds& operator=(const TStoredDataEnds&) = delete;
    // DataStart must not lie before that of the entry asked about last.
    bool Find(TStream& Stream, int64_t DataStart, TDataDescriptor& Found);

private:
    struct TSearch;
    std::unique_ptr<TSearch> Search;
    TScanPump Pump;
};

// Raw DEFLATE data that begins at DataStart: where the inflater finds the stream's end, with the
// descriptor there that gives the sizes the inflater counted.
bool FindDeflatedDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found,
                         const TScanPump& Pump = {});
