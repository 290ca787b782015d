// CRC-32 by folding: four 128-bit lanes of the message are multiplied forward (carry-less) by
// x^512 mod P and added to the next 64 bytes, then folded into one lane, reduced to 64 bits and
// finished with a Barrett reduction. The constants are powers of x modulo the bit-reflected
// polynomial, shifted one place as the reflected product needs.
#include "reader/Crc32Fold.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEPH_CRC_FOLD 1
#endif

uint32_t Crc32Portable(uint32_t crc, const uint8_t* data, size_t length) {
    return static_cast<uint32_t>(crc32_z(crc, data, static_cast<z_size_t>(length)));
}

#ifdef ZEPH_CRC_FOLD
namespace {

constexpr size_t kFoldMinimum = 64;  // below this the table loop is as fast

#define ZEPH_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ZEPH_FOLD_TARGET inline __m128i Load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// a moved forward by the distance whose two constants k holds, plus b
ZEPH_FOLD_TARGET inline __m128i Fold(__m128i a, __m128i k, __m128i b) {
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), b);
}

// Takes and gives the running value in its inverted (register) form; length is a multiple of
// 16 and at least 64.
ZEPH_FOLD_TARGET uint32_t FoldBlocks(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i k512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // x^(4*128+32), x^(4*128-32)
    const __m128i k128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);  // x^(128+32),   x^(128-32)
    const __m128i k64 = _mm_set_epi64x(0, 0x0163cd6124);              // x^64
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // floor(x^64 / P), P
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    length -= 64;

    while (length >= 64) {
        x0 = Fold(x0, k512, Load(p));
        x1 = Fold(x1, k512, Load(p + 16));
        x2 = Fold(x2, k512, Load(p + 32));
        x3 = Fold(x3, k512, Load(p + 48));
        p += 64;
        length -= 64;
    }

    x0 = Fold(x0, k128, x1);
    x0 = Fold(x0, k128, x2);
    x0 = Fold(x0, k128, x3);
    while (length >= 16) {
        x0 = Fold(x0, k128, Load(p));
        p += 16;
        length -= 16;
    }

    // 128 bits to 64: the low half moved forward by x^64 onto the high half.
    __m128i t = _mm_clmulepi64_si128(x0, k128, 0x10);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    // 64 bits to 32 plus the pending 32.
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), k64, 0x00);
    x0 = _mm_xor_si128(x0, t);

    // Barrett reduction: quotient from floor(x^64 / P), then subtract quotient * P.
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x0, 1));
}

bool HaveFold() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return have;
}

}  // namespace

uint32_t Crc32Fold(uint32_t crc, const uint8_t* data, size_t length) {
    if (length >= kFoldMinimum && HaveFold()) {
        const size_t blocks = length & ~static_cast<size_t>(15);
        crc = ~FoldBlocks(~crc, data, blocks);
        data += blocks;
        length -= blocks;
    }
    return length ? Crc32Portable(crc, data, length) : crc;
}

bool Crc32FoldAccelerated() { return HaveFold(); }

#else

uint32_t Crc32Fold(uint32_t crc, const uint8_t* data, size_t length) { return Crc32Portable(crc, data, length); }

bool Crc32FoldAccelerated() { return false; }

#endif
