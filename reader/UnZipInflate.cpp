// Stored and deflated entries: a straight block copy, and raw DEFLATE through zlib.
#include <zlib.h>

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

}  // namespace

void InflateEntry(TUnZipWork& work) {
    std::unique_ptr<uint8_t[]> wideArea;
    uint8_t* area = work.OutBuffer;
    unsigned areaSize = BlockSize;
    if (work.UncompressedLeft > BlockSize) {
        wideArea = WithOutOfMemory([] { return std::make_unique_for_overwrite<uint8_t[]>(kWideOutput); });
        area = wideArea.get();
        areaSize = kWideOutput;
    }
    TInflateStream holder;
    z_stream& zs = *holder;
    zs.next_in = work.InBuffer;
    zs.next_out = area;
    zs.avail_out = areaSize;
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
            HandOnInBlocks(work, area, areaSize - zs.avail_out);
            zs.next_out = area;
            zs.avail_out = areaSize;
        }
    } while (result != Z_STREAM_END);
    CheckZLibResult(holder.End());
}
