// The processor check behind the choice of code: what the processor says it has, then one known
// block through each path it offers; and the switch that limits the code for tests.
#include "aes/arAESPaths.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "aes/arAESAccel.h"
#include "aes/arAESBlockCore.h"

#ifdef ZEPH_AES_X86
#include <cpuid.h>
#endif

#ifdef ZEPH_AES_X86
std::atomic<uint32_t> AesOneBlockFault{0}, AesTwoBlocksFault{0}, Sha1InstructionsFault{0};
#endif

namespace {

// What the checks found, and what the switch allows.
std::atomic<int> CheckedCipher{int(TAesCipherLevel::Portable)};
std::atomic<bool> CheckedSha1{false};
std::atomic<int> CipherLimit{int(TAesCipherLevel::TwoBlocks)};
std::atomic<bool> Sha1Allowed{true};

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

#ifdef ZEPH_AES_X86

// FIPS-197, the AES-256 example.
constexpr uint8_t KNOWN_KEY[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                   0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                   0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
constexpr uint8_t KNOWN_PLAIN[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr uint8_t KNOWN_CIPHER[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                      0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

// A counter run of sixteen blocks, against the table-driven cipher; the counter starts two below
// the example's plaintext, so that the example falls in the second block, which the two-block
// form computes in its upper lane.
bool CounterRunGivesKnownAnswer(const TAesKeySchedule& schedule, bool twoBlocks) {
    constexpr uint32_t kBlocks = 16;
    uint8_t counter[16], stream[16] = {}, data[16 * kBlocks] = {};
    std::memcpy(counter, KNOWN_PLAIN, 16);
    counter[0] = 0xfe;  // 0x00 - 2, with the borrow out of byte 1 ...
    counter[1] = 0x10;  // ... taken from 0x11
    uint8_t expectedCounter[16], expectedStream[16] = {}, expected[16 * kBlocks] = {};
    std::memcpy(expectedCounter, counter, 16);
    AesNiCtrWholeBlocks(counter, stream, data, kBlocks, schedule, twoBlocks);
    AesPortableCtrWholeBlocks(expectedCounter, expectedStream, expected, kBlocks, schedule);
    return std::memcmp(data + 16, KNOWN_CIPHER, 16) == 0 && std::memcmp(data, expected, sizeof data) == 0 &&
           std::memcmp(counter, expectedCounter, 16) == 0 && std::memcmp(stream, expectedStream, 16) == 0;
}

bool OneBlockGivesKnownAnswer(const TAesKeySchedule& schedule) {
    uint8_t block[16];
    AesNiEncryptBlock(KNOWN_PLAIN, block, schedule);
    return std::memcmp(block, KNOWN_CIPHER, 16) == 0 && CounterRunGivesKnownAnswer(schedule, false);
}

// FIPS 180-1: the one-block message "abc".
bool Sha1GivesKnownAnswer() {
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;  // the message length in bits
    uint32_t hash[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    Sha1NiCompressBlocks(hash, block, 1);
    const uint32_t expected[5] = {0xa9993e36u, 0x4706816au, 0xba3e2571u, 0x7850c26cu, 0x9cd0d89du};
    return std::memcmp(hash, expected, sizeof hash) == 0;
}

#endif

// The check's result, made at first use.
void EnsureChecked() {
    static const bool checked = [] {
        AesCheckProcessorPaths();
        return true;
    }();
    (void)checked;
}

}  // namespace

void AesCheckProcessorPaths() {
    TAesCipherLevel cipher = TAesCipherLevel::Portable;
    bool sha1 = false;
#ifdef ZEPH_AES_X86
    static const TProcessorFeatures features = ReadProcessorFeatures();
    TAesKeySchedule schedule;
    AesSetEncryptKey(KNOWN_KEY, sizeof KNOWN_KEY, schedule);
    // A path that disagrees is dropped with every path above it, which builds on it.
    if (features.Aes && OneBlockGivesKnownAnswer(schedule)) {
        cipher = TAesCipherLevel::OneBlock;
        if (features.WideAes && CounterRunGivesKnownAnswer(schedule, true)) cipher = TAesCipherLevel::TwoBlocks;
    }
    sha1 = features.Sha && Sha1GivesKnownAnswer();
#endif
    CheckedCipher.store(int(cipher), std::memory_order_relaxed);
    CheckedSha1.store(sha1, std::memory_order_relaxed);
}

TAesCipherLevel AesCipherLevelAvailable() {
    EnsureChecked();
    return TAesCipherLevel(CheckedCipher.load(std::memory_order_relaxed));
}

bool Sha1InstructionsAvailable() {
    EnsureChecked();
    return CheckedSha1.load(std::memory_order_relaxed);
}

TAesCipherLevel AesCipherLevelInUse() {
    return std::min(AesCipherLevelAvailable(), TAesCipherLevel(CipherLimit.load(std::memory_order_relaxed)));
}

bool AesUsesProcessorInstructions() { return AesCipherLevelInUse() != TAesCipherLevel::Portable; }

bool Sha1UsesProcessorInstructions() {
    return Sha1InstructionsAvailable() && Sha1Allowed.load(std::memory_order_relaxed);
}

void AesLimitCodePaths(TAesCipherLevel Cipher, bool Sha1Instructions) {
    CipherLimit.store(int(Cipher), std::memory_order_relaxed);
    Sha1Allowed.store(Sha1Instructions, std::memory_order_relaxed);
}

void AesForcePortableCode(bool Force) {
    AesLimitCodePaths(Force ? TAesCipherLevel::Portable : TAesCipherLevel::TwoBlocks, !Force);
}

void AesSimulateFaultyInstructions(const TAesSimulatedFaults& Faults) {
    // The first check runs before the faults, so that only a later check sees them.
    EnsureChecked();
#ifdef ZEPH_AES_X86
    AesOneBlockFault.store(Faults.OneBlock ? 1u : 0u, std::memory_order_relaxed);
    AesTwoBlocksFault.store(Faults.TwoBlocks ? 1u : 0u, std::memory_order_relaxed);
    Sha1InstructionsFault.store(Faults.Sha1 ? 1u : 0u, std::memory_order_relaxed);
#else
    (void)Faults;
#endif
}
