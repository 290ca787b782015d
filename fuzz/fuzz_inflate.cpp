// Arbitrary bytes as the data of a deflated entry, decoded by both inflaters. Where zlib finishes,
// ISA-L must finish with the same bytes, having asked for no more input; where zlib stops for the
// entry's size or the archive's end, ISA-L must stop there too. Only where zlib rejects the data
// may they differ: ISA-L decodes a little ahead of the output it hands back, so it may meet the
// damage where zlib stopped for the size just before it.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/LegacyFuzzRun.h"
#ifdef ZEPH_INFLATE_ISAL
#include "reader/IsalLibrary.h"
#endif

namespace {

enum class TOutcome { Finished, Rejected, TooLarge, Other };

struct TResult {
    TOutcome Outcome;
    std::string Output;
    int64_t CompressedLeft;   // the entry's compressed bytes never asked for
};

#ifdef ZEPH_INFLATE_ISAL
TResult Decode(TLegacyFuzzRun& run, const uint8_t* data, size_t size, void (*inflate)(TUnZipWork&)) {
    run.Prepare(data, size, 8);
    TOutcome outcome = TOutcome::Finished;
    try {
        inflate(run.Work);
    } catch (const EZCompressionError&) {
        outcome = TOutcome::Rejected;
    } catch (const EBiggerThanUncompressed&) {
        outcome = TOutcome::TooLarge;
    } catch (const EZephZipException&) {
        outcome = TOutcome::Other;
    }
    TMemoryStream& out = *run.Output;
    std::string bytes(static_cast<size_t>(out.Size()), '\0');
    out.SetPosition(0);
    out.Read(bytes.data(), out.Size());
    return {outcome, bytes, run.Reader.CurrentEntry->ReadCompressedSize()};
}

// zlib on all of the bytes, its output thrown away: false when it reaches the stream's end.
bool ZlibRejects(const uint8_t* data, size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    static std::vector<uint8_t> out(1 << 16);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    int result;
    do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_FINISH);
    } while (result == Z_BUF_ERROR && z.avail_out == 0);
    inflateEnd(&z);
    return result != Z_STREAM_END;
}

[[noreturn]] void Differ(const char* what) {
    std::fprintf(stderr, "the inflaters differ: %s\n", what);
    std::abort();
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef ZEPH_INFLATE_ISAL
    static TLegacyFuzzRun run;
    // Without its library, InflateWithIsal is zlib again and there is nothing to compare.
    static const bool loaded = IsalInflater() != nullptr;
    if (!loaded) {
        std::fprintf(stderr, "%s cannot be loaded: the inflaters cannot be compared\n", IsalLibraryName);
        std::abort();
    }
    if (size < TLegacyFuzzRun::HeaderSize)
        return 0;
    const TResult zlib = Decode(run, data, size, InflateWithZLib);
    if (zlib.Outcome == TOutcome::Rejected)
        return 0;
    const TResult isal = Decode(run, data, size, InflateWithIsal);
    const bool same = isal.Outcome == zlib.Outcome && isal.Output == zlib.Output;
    if (same && (zlib.Outcome != TOutcome::Finished || isal.CompressedLeft >= zlib.CompressedLeft))
        return 0;
    if (zlib.Outcome != TOutcome::Finished &&
        ZlibRejects(data + TLegacyFuzzRun::HeaderSize, size - TLegacyFuzzRun::HeaderSize))
        return 0;
    if (isal.Outcome != zlib.Outcome)
        Differ("one finished where the other did not");
    if (isal.Output != zlib.Output)
        Differ("different output");
    Differ("ISA-L asked for more input");
#else
    (void)data;
    (void)size;
#endif
    return 0;
}
