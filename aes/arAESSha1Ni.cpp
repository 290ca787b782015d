// The SHA-1 block function on the processor's SHA instructions. The state is held as two lanes:
// A, B, C, D in one register (A in the top word) and E in the top word of another; message words
// go four to a register, the first in the top word.
#include "aes/arAESAccel.h"

#ifdef ZEPH_AES_X86
#include <immintrin.h>

namespace {

#define ZEPH_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))
// The block function is large; without this it is called, and its state goes through memory.
#define ZEPH_SHANI_INLINE ZEPH_SHANI_TARGET inline __attribute__((always_inline))

struct TSha1Lanes {
    __m128i Abcd;
    __m128i E;  // E in the top word, the others zero
};

// Eighty rounds in twenty groups of four. Group g takes message register g mod 4; the schedule
// of the later groups is built three groups ahead (sha1msg1, the XOR, sha1msg2), and E for each
// group comes from A of the group before it (sha1nexte).
#define SHA1_GROUP(g, f, eThis, eNext)                                 \
    eThis = _mm_sha1nexte_epu32(eThis, m[(g) & 3]);                    \
    eNext = abcd;                                                      \
    abcd = _mm_sha1rnds4_epu32(abcd, eThis, f);
#define SHA1_MSG2(g) m[((g) + 1) & 3] = _mm_sha1msg2_epu32(m[((g) + 1) & 3], m[(g) & 3]);
#define SHA1_XOR(g) m[((g) + 2) & 3] = _mm_xor_si128(m[((g) + 2) & 3], m[(g) & 3]);
#define SHA1_MSG1(g) m[((g) + 3) & 3] = _mm_sha1msg1_epu32(m[((g) + 3) & 3], m[(g) & 3]);
#define SHA1_FULL(g, f, eThis, eNext) SHA1_GROUP(g, f, eThis, eNext) SHA1_MSG2(g) SHA1_XOR(g) SHA1_MSG1(g)

ZEPH_SHANI_INLINE TSha1Lanes Compress(TSha1Lanes s, __m128i m[4]) {
    __m128i abcd = s.Abcd;
    __m128i e0 = _mm_add_epi32(s.E, m[0]), e1;
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    SHA1_GROUP(1, 0, e1, e0) SHA1_MSG1(1)
    SHA1_GROUP(2, 0, e0, e1) SHA1_XOR(2) SHA1_MSG1(2)
    SHA1_FULL(3, 0, e1, e0)
    SHA1_FULL(4, 0, e0, e1)
    SHA1_FULL(5, 1, e1, e0)
    SHA1_FULL(6, 1, e0, e1)
    SHA1_FULL(7, 1, e1, e0)
    SHA1_FULL(8, 1, e0, e1)
    SHA1_FULL(9, 1, e1, e0)
    SHA1_FULL(10, 2, e0, e1)
    SHA1_FULL(11, 2, e1, e0)
    SHA1_FULL(12, 2, e0, e1)
    SHA1_FULL(13, 2, e1, e0)
    SHA1_FULL(14, 2, e0, e1)
    SHA1_FULL(15, 3, e1, e0)
    SHA1_FULL(16, 3, e0, e1)
    SHA1_GROUP(17, 3, e1, e0) SHA1_MSG2(17) SHA1_XOR(17)
    SHA1_GROUP(18, 3, e0, e1) SHA1_MSG2(18)
    SHA1_GROUP(19, 3, e1, e0)
    // e0 holds A of the last group's input, from which the final E follows.
    return {_mm_add_epi32(abcd, s.Abcd), _mm_sha1nexte_epu32(e0, s.E)};
}

ZEPH_SHANI_INLINE TSha1Lanes LoadState(const uint32_t Hash[5]) {
    const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hash));
    return {_mm_shuffle_epi32(abcd, 0x1B), _mm_set_epi32(static_cast<int>(Hash[4]), 0, 0, 0)};
}

ZEPH_SHANI_INLINE void StoreState(const TSha1Lanes& s, uint32_t Hash[5]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Hash), _mm_shuffle_epi32(s.Abcd, 0x1B));
    Hash[4] = static_cast<uint32_t>(_mm_extract_epi32(s.E, 3));
}

// The message block that HMAC hashes over a 20-byte value after its key block: the value, the
// padding bit and the bit length of key block plus value.
ZEPH_SHANI_INLINE void PaddedValue(const TSha1Lanes& value, __m128i m[4]) {
    constexpr int kBits = (64 + 20) * 8;
    m[0] = value.Abcd;
    m[1] = _mm_or_si128(value.E, _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0));
    m[2] = _mm_setzero_si128();
    m[3] = _mm_set_epi32(0, 0, 0, kBits);
}

template <int Chains>
ZEPH_SHANI_TARGET void Pbkdf2Chains(const uint32_t InnerState[5], const uint32_t OuterState[5], TPbkdf2Chain* c,
                                    uint32_t Rounds) {
    const TSha1Lanes inner = LoadState(InnerState), outer = LoadState(OuterState);
    TSha1Lanes u[Chains], t[Chains];
    for (int k = 0; k < Chains; ++k) {
        u[k] = LoadState(c[k].U);
        t[k] = LoadState(c[k].T);
    }
    for (uint32_t round = 0; round < Rounds; ++round) {
        // The chains are independent, so their rounds overlap in the processor.
        for (int k = 0; k < Chains; ++k) {
            __m128i m[4];
            PaddedValue(u[k], m);
            const TSha1Lanes h = Compress(inner, m);
            PaddedValue(h, m);
            u[k] = Compress(outer, m);
            t[k].Abcd = _mm_xor_si128(t[k].Abcd, u[k].Abcd);
            t[k].E = _mm_xor_si128(t[k].E, u[k].E);
        }
    }
    for (int k = 0; k < Chains; ++k) {
        StoreState(u[k], c[k].U);
        StoreState(t[k], c[k].T);
    }
}

ZEPH_SHANI_TARGET void CompressBlocks(uint32_t Hash[5], const uint8_t* Data, size_t Blocks) {
    const __m128i bigEndian = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    TSha1Lanes s = LoadState(Hash);
    for (; Blocks != 0; --Blocks, Data += 64) {
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)), bigEndian);
        s = Compress(s, m);
    }
    StoreState(s, Hash);
}

}  // namespace

// The entry points carry no target attribute of their own: only these routines' callers know
// that the processor has the instructions.
void Sha1NiCompressBlocks(uint32_t Hash[5], const uint8_t* Data, size_t Blocks) {
    if (Blocks == 0) return;
    CompressBlocks(Hash, Data, Blocks);
    // Zero except while a test simulates a faulty processor.
    Hash[0] ^= Sha1InstructionsFault.load(std::memory_order_relaxed);
}

void Sha1NiPbkdf2Iterate(const uint32_t InnerState[5], const uint32_t OuterState[5], TPbkdf2Chain* Chains,
                         int ChainCount, uint32_t Rounds) {
    if (ChainCount > 0 && Rounds > 0) Chains[0].T[0] ^= Sha1InstructionsFault.load(std::memory_order_relaxed);
    for (; ChainCount >= 4; ChainCount -= 4, Chains += 4) Pbkdf2Chains<4>(InnerState, OuterState, Chains, Rounds);
    switch (ChainCount) {
    case 3: Pbkdf2Chains<3>(InnerState, OuterState, Chains, Rounds); break;
    case 2: Pbkdf2Chains<2>(InnerState, OuterState, Chains, Rounds); break;
    case 1: Pbkdf2Chains<1>(InnerState, OuterState, Chains, Rounds); break;
    default: break;
    }
}

#endif
