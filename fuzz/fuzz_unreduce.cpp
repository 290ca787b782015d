// Arbitrary bytes as the data of a reduced entry; the flags byte picks the factor (1 to 4).
#include "fuzz/LegacyFuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TLegacyFuzzRun run;
    if (size > 0 && run.Prepare(data, size, static_cast<uint16_t>(2 + (data[0] & 3))))
        run.Run(Unreduce);
    return 0;
}
