// The AES forward cipher on the processor's AES instructions. The table key schedule is used as
// it stands: on this (little-endian) processor its words are the standard's expanded key byte
// for byte, which is the round-key layout the instructions take.
#include "aes/arAESAccel.h"

#ifdef ZEPH_AES_X86
#include <immintrin.h>

#include <utility>

namespace {

#define ZEPH_AESNI_TARGET __attribute__((target("aes,sse4.1")))

// Counter blocks encrypted side by side: each round waits for the one before, so independent
// blocks fill the cipher unit.
constexpr uint32_t kLanes = 8;

ZEPH_AESNI_TARGET inline __m128i LoadBlock(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

ZEPH_AESNI_TARGET inline void StoreBlock(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int Rounds>
struct TRoundKeys {
    __m128i K[Rounds + 1];
};

template <int Rounds>
ZEPH_AESNI_TARGET inline TRoundKeys<Rounds> LoadRoundKeys(const TAesKeySchedule& Schedule) {
    TRoundKeys<Rounds> keys;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Schedule.RoundKeys);
    for (int r = 0; r <= Rounds; ++r) keys.K[r] = LoadBlock(bytes + 16 * r);
    // Zero except while a test simulates a faulty processor.
    const int fault = static_cast<int>(AesOneBlockFault.load(std::memory_order_relaxed));
    keys.K[Rounds] = _mm_xor_si128(keys.K[Rounds], _mm_cvtsi32_si128(fault));
    return keys;
}

// The lanes are written out by the fold over J and the rounds unrolled, so that every block
// stays in a register from the first round to the last.
template <int Rounds, size_t... J>
ZEPH_AESNI_TARGET inline void EncryptLanes(__m128i* b, const TRoundKeys<Rounds>& keys, std::index_sequence<J...>) {
    ((b[J] = _mm_xor_si128(b[J], keys.K[0])), ...);
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
        const __m128i k = keys.K[r];
        ((b[J] = _mm_aesenc_si128(b[J], k)), ...);
    }
    ((b[J] = _mm_aesenclast_si128(b[J], keys.K[Rounds])), ...);
}

// Bytes 0..7: the 64-bit block counter, least significant first; bytes 8..15 as given.
ZEPH_AESNI_TARGET inline __m128i CounterBlock(uint64_t counter, uint64_t high) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(counter));
}

inline uint64_t LoadLittleEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline void StoreLittleEndian64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

template <int Rounds, int Count>
ZEPH_AESNI_TARGET inline __m128i CryptLanes(uint64_t& counter, uint64_t high, uint8_t* data,
                                            const TRoundKeys<Rounds>& keys) {
    __m128i b[Count];
    // The counter wraps in 64 bits, which drops a carry out of byte 7 as the entry scheme does.
    for (int j = 0; j < Count; ++j) b[j] = CounterBlock(counter + 1 + uint64_t(j), high);
    counter += Count;
    EncryptLanes<Rounds>(b, keys, std::make_index_sequence<Count>());
    for (int j = 0; j < Count; ++j) StoreBlock(data + 16 * j, _mm_xor_si128(LoadBlock(data + 16 * j), b[j]));
    return b[Count - 1];
}

// Two counter blocks per register where the processor has the wide AES instructions: sixteen
// blocks per step in eight registers.
#define ZEPH_VAES_TARGET __attribute__((target("vaes,avx2,aes,sse4.1")))

template <int Rounds, size_t... J>
ZEPH_VAES_TARGET inline void EncryptWideLanes(__m256i* b, const __m256i* keys, std::index_sequence<J...>) {
    ((b[J] = _mm256_xor_si256(b[J], keys[0])), ...);
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
        const __m256i k = keys[r];
        ((b[J] = _mm256_aesenc_epi128(b[J], k)), ...);
    }
    ((b[J] = _mm256_aesenclast_epi128(b[J], keys[Rounds])), ...);
}

// Runs whole steps of sixteen blocks; leaves the rest (fewer than sixteen) to the caller.
template <int Rounds>
ZEPH_VAES_TARGET void CtrRunWide(uint64_t& counter, uint64_t high, __m128i& stream, uint8_t*& Data, uint32_t& Blocks,
                                 const TAesKeySchedule& Schedule) {
    constexpr int kWide = 8;
    __m256i keys[Rounds + 1];
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Schedule.RoundKeys);
    for (int r = 0; r <= Rounds; ++r) keys[r] = _mm256_broadcastsi128_si256(LoadBlock(bytes + 16 * r));
    // Zero except while a test simulates a processor that gets the upper lane wrong.
    const int fault = static_cast<int>(AesTwoBlocksFault.load(std::memory_order_relaxed));
    keys[Rounds] = _mm256_xor_si256(keys[Rounds], _mm256_set_epi32(0, 0, 0, fault, 0, 0, 0, 0));
    const __m256i two = _mm256_set_epi64x(0, 2, 0, 2);
    // Lanes of one register: counter + 1 in the low half, counter + 2 in the high half.
    __m256i next = _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(counter + 2),
                                     static_cast<long long>(high), static_cast<long long>(counter + 1));
    for (; Blocks >= 2 * kWide; Blocks -= 2 * kWide, Data += 32 * kWide) {
        __m256i b[kWide];
        for (int j = 0; j < kWide; ++j) {
            b[j] = next;
            // The 64-bit adds wrap, which drops a carry out of byte 7 as the entry scheme does.
            next = _mm256_add_epi64(next, two);
        }
        EncryptWideLanes<Rounds>(b, keys, std::make_index_sequence<kWide>());
        for (int j = 0; j < kWide; ++j) {
            __m256i* p = reinterpret_cast<__m256i*>(Data + 32 * j);
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), b[j]));
        }
        stream = _mm256_extracti128_si256(b[kWide - 1], 1);
        counter += 2 * kWide;
    }
}

template <int Rounds>
ZEPH_AESNI_TARGET void CtrRun(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                              const TAesKeySchedule& Schedule, bool TwoBlocks) {
    const TRoundKeys<Rounds> keys = LoadRoundKeys<Rounds>(Schedule);
    uint64_t counter = LoadLittleEndian64(Counter);
    const uint64_t high = LoadLittleEndian64(Counter + 8);
    __m128i stream = LoadBlock(KeyStream);
    if (Blocks >= 16 && TwoBlocks) CtrRunWide<Rounds>(counter, high, stream, Data, Blocks, Schedule);
    for (; Blocks >= kLanes; Blocks -= kLanes, Data += 16 * kLanes)
        stream = CryptLanes<Rounds, kLanes>(counter, high, Data, keys);
    if (Blocks >= 4) {
        stream = CryptLanes<Rounds, 4>(counter, high, Data, keys);
        Blocks -= 4;
        Data += 64;
    }
    for (; Blocks != 0; --Blocks, Data += 16) stream = CryptLanes<Rounds, 1>(counter, high, Data, keys);
    StoreLittleEndian64(Counter, counter);
    StoreBlock(KeyStream, stream);
}

template <int Rounds>
ZEPH_AESNI_TARGET void EncryptOne(const uint8_t In[16], uint8_t Out[16], const TAesKeySchedule& Schedule) {
    const TRoundKeys<Rounds> keys = LoadRoundKeys<Rounds>(Schedule);
    __m128i b[1] = {LoadBlock(In)};
    EncryptLanes<Rounds>(b, keys, std::make_index_sequence<1>());
    StoreBlock(Out, b[0]);
}

}  // namespace

void AesNiCtrWholeBlocks(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                         const TAesKeySchedule& Schedule, bool TwoBlocks) {
    switch (Schedule.Rounds) {
    case 14: CtrRun<14>(Counter, KeyStream, Data, Blocks, Schedule, TwoBlocks); break;
    case 12: CtrRun<12>(Counter, KeyStream, Data, Blocks, Schedule, TwoBlocks); break;
    default: CtrRun<10>(Counter, KeyStream, Data, Blocks, Schedule, TwoBlocks); break;
    }
}

void AesNiEncryptBlock(const uint8_t In[16], uint8_t Out[16], const TAesKeySchedule& Schedule) {
    switch (Schedule.Rounds) {
    case 14: EncryptOne<14>(In, Out, Schedule); break;
    case 12: EncryptOne<12>(In, Out, Schedule); break;
    default: EncryptOne<10>(In, Out, Schedule); break;
    }
}

#endif
