// The state of one extraction run and the routines every decompressor moves its bytes through:
// input blocks (decrypted, message pump, next disk), the bit reservoir, and the output block
// (decryption of stored data, size guard, write, CRC-32, progress).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "reader/arZcnst.h"

class TZephUnZip;
class TStream;
class TZipHeaderInfo;
struct inflate_state;   // ISA-L's inflater

// Releases the run's ISA-L state.
struct TFastInflateRelease {
    void operator()(inflate_state* state) const;
};

// Sizes of the run's buffers. Blocks of at most BlockSize bytes are ever moved.
constexpr int WindowBufferSize = 32780;
constexpr int InOutBufferSize = 32769;
constexpr int BlockSize = 32768;
// Bytes a bit reservoir may take beyond an entry's compressed data (it holds at most 32 bits).
constexpr int64_t ReadAheadLimit = 4;

// A decoder read further past its entry's compressed data than any reservoir reads ahead: the
// data is damaged. ExtractEntry fails that entry and the run goes on.
class EDataPastItsEnd : public EZephZipException {
public:
    using EZephZipException::EZephZipException;
};

// One entry of a Huffman decoding table of the explode method. A table of 2^j entries is one
// block of 2^j + 1 entries allocated with `new THuffmanEntry[2^j + 1]`; entry 0 of the block is a
// header whose SubTable links to the next block of the chain, and a table reference points at
// entry 1. FreeHuffmanTables releases such a chain with delete[].
struct THuffmanEntry {
    uint8_t Kind = 0;   // 0..14 extra bits, 15/16 simple symbol, 17..32 link, 99 invalid
    uint8_t Bits = 0;   // bits this entry consumes
    union {
        uint16_t Value;
        THuffmanEntry* SubTable;
    };
    THuffmanEntry() : SubTable(nullptr) {}
};

struct TUnZipWork {
    TZephUnZip* Reader = nullptr;   // borrowed
    TStream* InStream = nullptr;    // borrowed; replaced when reading moves to another disk
    uint8_t* Window = nullptr;      // WindowBufferSize bytes, owned by the run
    uint8_t* InBuffer = nullptr;    // InOutBufferSize bytes, owned by the run
    uint8_t* OutBuffer = nullptr;   // InOutBufferSize bytes, owned by the run
    uint8_t* InPos = nullptr;       // next input byte to deliver
    uint16_t InLeft = 0;            // bytes of InBuffer not yet delivered
    int64_t CompressedLeft = 0;     // lowered on every ReadInputByte call, also past the end
    int64_t UncompressedLeft = 0;   // bytes the entry is expected to produce
    uint32_t BitBuffer = 0;         // bit reservoir, next bit is bit 0
    uint16_t BitCount = 0;
    bool InputEnded = false;        // the last FillBitBuffer obtained no byte
    uint16_t LastInputByte = 0;     // the cell NeedBits and ReadTreeLengths read into
    uint8_t* OutPos = nullptr;      // next free byte of OutBuffer
    uint16_t OutCount = 0;          // bytes pending in OutBuffer (0..BlockSize)
    uint64_t EntryBytesOut = 0;     // bytes of the current entry handed on so far
    TStream* OutFile = nullptr;     // output of the current entry; belongs to ExtractEntry
    int EntriesToDo = 0;
    int EntriesDone = 0;
    bool RetryEntry = false;        // extract the same entry again (new password)
    bool SkipRetry = false;         // handed to OnSkippingFile as Retry; nothing acts on it
    // Folders that took a flushed file by rename in this run; each is flushed once at the end.
    std::set<std::string> FoldersToFlush;
    // Files this run put in place; a name among them is never taken for a killed run's part file.
    std::set<std::string> FilesPlaced;
    // ISA-L's inflater (87 KB), made at the run's first deflated entry and reset for each.
    std::unique_ptr<inflate_state, TFastInflateRelease> FastInflate;
};

// CreateFolderPath for the run's output; with durable set, the folders that take a new folder
// are flushed at the run's end like those that take a file, so the new folder outlasts a crash.
void CreateRunFolder(TUnZipWork& work, const std::string& folder, bool durable);

// Bit masks: entry n is 2^n - 1, n = 0..16.
extern const uint16_t BitMask[17];

// Output --------------------------------------------------------------------------------------

// Hands the OutCount pending bytes on; afterwards OutCount is 0 and OutPos the buffer start.
void FlushOutput(TUnZipWork& work);
// The same for count bytes at OutBuffer, which may be more than BlockSize when they go to a file.
void FlushOutputBlock(TUnZipWork& work, int count);

// Appends one byte to OutBuffer; flushes when BlockSize bytes are pending.
inline void PutOutputByte(TUnZipWork& work, uint8_t byte) {
    *work.OutPos++ = byte;
    if (++work.OutCount >= BlockSize)
        FlushOutput(work);
}

// Input ---------------------------------------------------------------------------------------

// Reads the next n bytes of the entry's data into buffer, across the parts of a multi-disk set;
// an archive that ends before raises EFatalUnzipError "Premature end of file reached".
void ReadEntryBytes(TUnZipWork& work, uint8_t* buffer, int64_t n);

// Refills InBuffer and delivers its first byte; the slow path of ReadInputByte.
int RefillInputAndRead(TUnZipWork& work, uint16_t& byte);

// Result 8 and the next compressed byte, or 0 (byte untouched) when the entry's data is used up.
inline int ReadInputByte(TUnZipWork& work, uint16_t& byte) {
    if (work.CompressedLeft > 0 && work.InLeft > 0) {
        --work.CompressedLeft;
        byte = *work.InPos++;
        --work.InLeft;
        return 8;
    }
    return RefillInputAndRead(work, byte);
}

// Reads the rest of the entry's compressed data through the input decryption, unused, so that
// the stream stands after it and an AES authentication code has taken in every byte.
void DrainEntryInput(TUnZipWork& work);

// Bit reservoir -------------------------------------------------------------------------------

// Tops BitBuffer up to at least 25 bits while input lasts; sets or clears InputEnded.
void FillBitBuffer(TUnZipWork& work);

// Tops the reservoir up to n bits with zeros after a refill that found the input ended; each 8
// of them count as a byte read past the data.
void ReadZerosPastEnd(TUnZipWork& work, int n);

// Takes the next n (0..16) bits of the shared reservoir; missing bits at the end read as 0.
inline void ReadBits(TUnZipWork& work, int n, uint16_t& value) {
    if (n > work.BitCount) {
        FillBitBuffer(work);
        if (n > work.BitCount)
            ReadZerosPastEnd(work, n);
    }
    value = static_cast<uint16_t>(work.BitBuffer & 0xFFFFu) & BitMask[n];
    work.BitBuffer >>= n;
    work.BitCount = static_cast<uint16_t>(work.BitCount - n);
}

// Fills a caller-held reservoir until it holds at least n bits. Past the end of the data the
// byte received last is added again.
inline void NeedBits(TUnZipWork& work, int n, uint32_t& bits, uint16_t& count) {
    while (count < n) {
        ReadInputByte(work, work.LastInputByte);
        bits |= static_cast<uint32_t>(work.LastInputByte) << count;
        count = static_cast<uint16_t>(count + 8);
    }
}

inline void DropBits(int n, uint32_t& bits, uint16_t& count) {
    bits >>= n;
    count = static_cast<uint16_t>(count - n);
}

// Releases a chain of table blocks; table is empty afterwards. Result 0, or 1 when releasing
// a block failed.
int FreeHuffmanTables(THuffmanEntry*& table);

// Decompressors, each decoding the current entry of the run --------------------------------------

void CopyStored(TUnZipWork& work);     // method 0
void InflateEntry(TUnZipWork& work);   // method 8
void Unshrink(TUnZipWork& work);       // method 1
void Unreduce(TUnZipWork& work);       // methods 2 to 5 (factor = method - 1)
void Explode(TUnZipWork& work);        // method 6

// The two engines of method 8. InflateEntry takes zlib where the entry's stated CRC leaves the
// output unchecked (ISA-L reads to an end some streams that zlib rejects), ISA-L elsewhere where
// the build has it and its library can be loaded (IsalInflater). InflateWithIsal decodes with
// zlib where the library cannot be loaded.
void InflateWithZLib(TUnZipWork& work);
#ifdef ZEPH_INFLATE_ISAL
void InflateWithIsal(TUnZipWork& work);
#endif

// Neither the CRC-32 nor an authentication code checks the entry's output (a stated CRC of 0
// outside AES): then only the decoder stands between damaged data and the file.
bool CrcLeavesOutputUnchecked(const TZipHeaderInfo& entry);

// zlib glue
int CheckZLibResult(int code);   // the code when >= 0; EZCompressionError("error") otherwise
void* ZLibAlloc(void* opaque, unsigned items, unsigned size);
void ZLibFree(void* opaque, void* address);
void ZLibCopy(void* dest, const void* source, unsigned count);
