// The processor check behind the choice of code, and the switch that forces the portable code.
#include "aes/arAESPaths.h"

#include <atomic>

#include "aes/arAESAccel.h"

#ifdef ZEPH_AES_X86
#include <cpuid.h>
#endif

namespace {

std::atomic<bool> ForcedPortable{false};

struct TProcessorFeatures {
    bool Aes = false;  // AES rounds and SSE4.1 for the counter blocks
    bool Sha = false;  // SHA-1 rounds and SSSE3/SSE4.1 for the byte order and lanes
    bool WideAes = false;  // AES rounds on two blocks per instruction (VAES, AVX2, ymm state saved)
};

TProcessorFeatures ReadProcessorFeatures() {
    TProcessorFeatures f;
#ifdef ZEPH_AES_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    f.Aes = (c & bit_AES) != 0 && sse41;
    bool ymmSaved = false;
    if ((c & bit_OSXSAVE) != 0) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        ymmSaved = (lo & 6) == 6;  // the system saves the xmm and ymm registers
    }
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.Sha = (b & bit_SHA) != 0 && ssse3 && sse41;
        f.WideAes = f.Aes && ymmSaved && (b & bit_AVX2) != 0 && (c & bit_VAES) != 0;
    }
#endif
    return f;
}

const TProcessorFeatures& Features() {
    static const TProcessorFeatures features = ReadProcessorFeatures();
    return features;
}

}  // namespace

bool AesUsesProcessorInstructions() {
    return Features().Aes && !ForcedPortable.load(std::memory_order_relaxed);
}

bool Sha1UsesProcessorInstructions() {
    return Features().Sha && !ForcedPortable.load(std::memory_order_relaxed);
}

#ifdef ZEPH_AES_X86
bool AesWideLanesAvailable() { return Features().WideAes; }
#endif

void AesForcePortableCode(bool Force) { ForcedPortable.store(Force, std::memory_order_relaxed); }
