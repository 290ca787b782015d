// Arbitrary bytes as the data of a shrunk entry.
#include "fuzz/LegacyFuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TLegacyFuzzRun run;
    if (run.Prepare(data, size, 1))
        run.Run(Unshrink);
    return 0;
}
