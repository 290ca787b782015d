// Stored and deflated entries: a straight block copy, and raw DEFLATE through ISA-L or zlib.
#include <zlib.h>
#ifdef ZEPH_INFLATE_ISAL
#include <isa-l/igzip_lib.h>

#include "reader/IsalLibrary.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "reader/ArSmall.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "reader/arZipObj.h"

int CheckZLibResult(int code) {
    if (code < 0) throw EZCompressionError("error");
    return code;
}

void* ZLibAlloc(void*, unsigned items, unsigned size) {
    void* block = std::malloc(static_cast<size_t>(items) * size);
    if (!block) throw EOutOfMemory("Out of memory");
    return block;
}

void ZLibFree(void*, void* address) { std::free(address); }

void ZLibCopy(void* dest, const void* source, unsigned count) { std::memcpy(dest, source, count); }

namespace {

// Points OutBuffer at a wider area while it lives; gives the run's buffer back however it ends.
class TWideOutBuffer {
public:
    TWideOutBuffer(TUnZipWork& work, uint8_t* area) : FWork(work), FBuffer(work.OutBuffer) {
        FWork.OutBuffer = FWork.OutPos = area;
    }
    ~TWideOutBuffer() { FWork.OutBuffer = FWork.OutPos = FBuffer; }
    TWideOutBuffer(const TWideOutBuffer&) = delete;
    TWideOutBuffer& operator=(const TWideOutBuffer&) = delete;

private:
    TUnZipWork& FWork;
    uint8_t* FBuffer;
};

// Stored AES data that goes to a file moves in blocks of this size: every read and write call has
// a fixed cost, which in blocks of BlockSize came to a fifth of a large entry's time beside its
// hash; the progress events come once per such block.
constexpr int64_t kWideStoredBlock = 8 * BlockSize;

}  // namespace

void CopyStored(TUnZipWork& work) {
    TZephUnZip& r = *work.Reader;
    TZipHeaderInfo& entry = *r.CurrentEntry;
    int64_t blockSize = BlockSize;
    std::unique_ptr<uint8_t[]> wideArea;
    std::optional<TWideOutBuffer> wide;
    if (entry.IsEncrypted() && entry.AesStrength != 0 && work.OutFile && entry.ReadCompressedSize() > BlockSize) {
        blockSize = std::min(kWideStoredBlock, entry.ReadCompressedSize());
        wideArea = WithOutOfMemory([&] { return std::make_unique_for_overwrite<uint8_t[]>(size_t(blockSize)); });
        wide.emplace(work, wideArea.get());
    }
    while (entry.ReadCompressedSize() > 0) {
        r.PumpMessages(true);
        const int64_t remaining = entry.ReadCompressedSize();
        const int64_t n = std::min<int64_t>(blockSize, remaining);
        entry.WriteCompressedSize(remaining - n);
        ReadEntryBytes(work, work.OutBuffer, n);
        if (wide) {
            FlushOutputBlock(work, static_cast<int>(n));
        } else {
            work.OutCount = static_cast<uint16_t>(n);
            FlushOutput(work);
        }
    }
}

namespace {

// Owns the library's state for one entry, so that it is released on every way out.
class TInflateStream {
public:
    TInflateStream() { std::memset(&FStream, 0, sizeof FStream); }
    ~TInflateStream() {
        if (FOpen) inflateEnd(&FStream);
    }
    void Init() {
        CheckZLibResult(inflateInit2_(&FStream, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))));
        FOpen = true;
    }
    int End() {
        FOpen = false;
        return inflateEnd(&FStream);
    }
    z_stream& operator*() { return FStream; }

private:
    z_stream FStream;
    bool FOpen = false;
};

// Takes the next input block; its first byte is delivered too, so the whole block goes on.
unsigned RefillInput(TUnZipWork& work) {
    work.InLeft = 0;
    uint16_t byte = 0;
    if (ReadInputByte(work, byte) == 8) return static_cast<unsigned>(work.InLeft) + 1;
    return 0;
}

// Entries larger than a block inflate into a wider area: the library copies the output of each
// call into its own window, so a wider output means fewer calls and less copying. The area is
// handed on block by block all the same.
constexpr unsigned kWideOutput = 8 * BlockSize;

// Hands count bytes at area on through FlushOutput, at most one block at a time.
void HandOnInBlocks(TUnZipWork& work, uint8_t* area, unsigned count) {
    if (area == work.OutBuffer) {
        work.OutCount = static_cast<uint16_t>(count);
        FlushOutput(work);
        return;
    }
    TWideOutBuffer restore(work, area);
    for (unsigned done = 0; done < count;) {
        const unsigned n = std::min<unsigned>(BlockSize, count - done);
        work.OutBuffer = work.OutPos = area + done;
        work.OutCount = static_cast<uint16_t>(n);
        FlushOutput(work);
        done += n;
    }
}

// The output area of one deflated entry: the run's block, or a wider area for a larger entry.
struct TInflateArea {
    explicit TInflateArea(TUnZipWork& work) : Start(work.OutBuffer) {
        if (work.UncompressedLeft > BlockSize) {
            Wide = WithOutOfMemory([] { return std::make_unique_for_overwrite<uint8_t[]>(kWideOutput); });
            Start = Wide.get();
            Size = kWideOutput;
        }
    }
    std::unique_ptr<uint8_t[]> Wide;
    uint8_t* Start;
    unsigned Size = BlockSize;
};

}  // namespace

void InflateWithZLib(TUnZipWork& work) {
    TInflateArea area(work);
    TInflateStream holder;
    z_stream& zs = *holder;
    zs.next_in = work.InBuffer;
    zs.next_out = area.Start;
    zs.avail_out = area.Size;
    zs.avail_in = RefillInput(work);
    holder.Init();
    int flush = Z_NO_FLUSH;
    int result;
    do {
        if (zs.avail_in == 0 && flush == Z_NO_FLUSH) {
            zs.avail_in = RefillInput(work);
            zs.next_in = work.InBuffer;
            if (zs.avail_in == 0) flush = Z_FINISH;
        }
        result = CheckZLibResult(inflate(&zs, flush));
        if (zs.avail_out == 0 || result == Z_STREAM_END) {
            HandOnInBlocks(work, area.Start, area.Size - zs.avail_out);
            zs.next_out = area.Start;
            zs.avail_out = area.Size;
        }
    } while (result != Z_STREAM_END);
    CheckZLibResult(holder.End());
}

#ifdef ZEPH_INFLATE_ISAL

void TFastInflateRelease::operator()(inflate_state* state) const { delete state; }

void InflateWithIsal(TUnZipWork& work) {
    const TIsalInflater* isal = IsalInflater();
    if (isal == nullptr) {
        InflateWithZLib(work);
        return;
    }
    TInflateArea area(work);
    if (!work.FastInflate) work.FastInflate.reset(WithOutOfMemory([] { return new inflate_state; }));
    inflate_state& state = *work.FastInflate;
    isal->InflateInit(&state);
    state.crc_flag = ISAL_DEFLATE;
    state.hist_bits = 15;
    state.next_out = area.Start;
    state.avail_out = area.Size;
    state.next_in = work.InBuffer;
    state.avail_in = RefillInput(work);
    for (;;) {
        const uint32_t inBefore = state.avail_in, outBefore = state.avail_out;
        if (isal->Inflate(&state) < 0) throw EZCompressionError("error");
        const bool ended = state.block_state == ISAL_BLOCK_FINISH;
        const bool outputFull = state.avail_out == 0;
        if (outputFull || ended) {
            HandOnInBlocks(work, area.Start, area.Size - state.avail_out);
            state.next_out = area.Start;
            state.avail_out = area.Size;
        }
        if (ended) return;
        // With room left for output the call stopped for want of input: it has taken in every
        // bit it was given, so only another block can take the stream on, and none means the
        // data ends before the final block does. After a full area it goes on from what it holds.
        if (!outputFull && state.avail_in == 0 && state.block_state != ISAL_BLOCK_INPUT_DONE) {
            state.avail_in = RefillInput(work);
            state.next_in = work.InBuffer;
            if (state.avail_in == 0) throw EZCompressionError("error");
        } else if (!outputFull && state.avail_in == inBefore && state.avail_out == outBefore) {
            throw EZCompressionError("error");   // neither input taken nor output made
        }
    }
}

#else

void TFastInflateRelease::operator()(inflate_state*) const {}

#endif

void InflateEntry(TUnZipWork& work) {
#ifdef ZEPH_INFLATE_ISAL
    if (!CrcLeavesOutputUnchecked(*work.Reader->CurrentEntry)) {
        InflateWithIsal(work);
        return;
    }
#endif
    InflateWithZLib(work);
}
