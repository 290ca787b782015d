#pragma once
// The data descriptor that a streaming writer puts after an entry's data (CRC-32 and both sizes,
// with or without its signature, with 32-bit or, for Zip64, 64-bit sizes), and where a streamed
// entry's data ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStream;
class TZipHeaderInfo;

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

// How the end of one streamed entry's data is told. Data ends at the first descriptor whose
// compressed size is its distance from the data's start, whose sizes fit that data, and which a
// record follows right away (a local or central header, an end record, the archive's end, or a
// place where the end records put the directory); the entry's own check (the CRC-32, after
// decryption where it is encrypted, or the authentication code) confirms it when the entry is
// extracted. Only where no such descriptor follows plain stored data does the first descriptor
// that its CRC-32 and distance confirm end it, with no record after it.
struct TStreamedData {
    bool Encrypted = false;
    // With traditional encryption the CRC-32 alone confirms the data: a descriptor of data
    // with a CRC-32 of 0 confirms nothing.
    bool CheckedByCrc = false;
    // The descriptor's sizes are 64 bits wide: the local header has a Zip64 block.
    bool WideSizes = false;
    // Bytes that the encryption adds (its header; salt, verifier and authentication code).
    int64_t Overhead = 0;
    // The data is stored: its uncompressed size is the compressed one less the overhead.
    bool Stored = false;
    bool operator==(const TStreamedData&) const = default;
};

// What the local header read into Entry says about where its data ends.
TStreamedData StreamedDataOf(const TZipHeaderInfo& Entry);

// The same answer for each streamed entry of one walk through an archive (plain stored data, or
// encrypted data of any method), asked in the order of the entries. One search, carried on as far
// as each answer needs, serves them all: it notes every local header it passes whose data might
// be asked for next and checks each candidate descriptor against all of those, so an entry whose
// descriptor nothing confirms costs no second reading of the bytes after it.
class TStreamedDataEnds {
public:
    explicit TStreamedDataEnds(TScanPump Pump = {});
    ~TStreamedDataEnds();
    TStreamedDataEnds(const TStreamedDataEnds&) = delete;
    TStreamedDataEnds& operator=(const TStreamedDataEnds&) = delete;
    // A place where the end records say a record stands, though its bytes may be lost (the
    // start of a central directory that was wiped): encrypted data may end right before it.
    void AddRecordPlace(int64_t Place);
    // DataStart must not lie before that of the entry asked about last. Without Data, the data
    // is plain and stored.
    bool Find(TStream& Stream, int64_t DataStart, TDataDescriptor& Found);
    bool Find(TStream& Stream, int64_t DataStart, const TStreamedData& Data, TDataDescriptor& Found);

private:
    struct TSearch;
    std::unique_ptr<TSearch> Search;
    TScanPump Pump;
    std::vector<int64_t> RecordPlaces;
};

// Raw DEFLATE data that begins at DataStart: where the inflater finds the stream's end, with the
// descriptor there that gives the sizes the inflater counted.
bool FindDeflatedDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found,
                         const TScanPump& Pump = {});

// Where the data of a streamed entry ends when its local header's sizes lead to no descriptor:
// an empty entry's descriptor right after the header; for deflated data the inflater's stream
// end. Stored data, and encrypted data of any method, ends at the first descriptor that its
// distance and the record after it name; the entry's own check confirms that end when it is
// extracted. Plain data of the other methods cannot be bounded.
bool FindStreamedDataEnd(TStream& Stream, const TZipHeaderInfo& Entry, int64_t DataStart, TStreamedDataEnds& Ends,
                         const TScanPump& Pump, TDataDescriptor& Found);
