// Arbitrary bytes as the data of a deflated entry, decoded by both inflaters. Where zlib finishes,
// ISA-L must finish with the same bytes, having asked for no more input; where zlib stops for the
// entry's size, ISA-L must stop there too. Only where zlib rejects the data may they differ.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/LegacyFuzzRun.h"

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

[[noreturn]] void Differ(const char* what) {
    std::fprintf(stderr, "the inflaters differ: %s\n", what);
    std::abort();
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef ZEPH_INFLATE_ISAL
    static TLegacyFuzzRun run;
    if (size < TLegacyFuzzRun::HeaderSize)
        return 0;
    const TResult zlib = Decode(run, data, size, InflateWithZLib);
    if (zlib.Outcome == TOutcome::Rejected)
        return 0;
    const TResult isal = Decode(run, data, size, InflateWithIsal);
    if (isal.Outcome != zlib.Outcome)
        Differ("one finished where the other did not");
    if (isal.Output != zlib.Output)
        Differ("different output");
    if (zlib.Outcome == TOutcome::Finished && isal.CompressedLeft < zlib.CompressedLeft)
        Differ("ISA-L asked for more input");
#else
    (void)data;
    (void)size;
#endif
    return 0;
}
