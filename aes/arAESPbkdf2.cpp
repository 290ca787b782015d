// PBKDF2 (RFC 2898) with HMAC-SHA1 as its pseudo-random function.
#include "aes/arAES.h"
#include "aes/arAESSha1Core.h"

namespace {

// Bits in the final block of an HMAC hash over one 20-byte value: key block plus the value.
constexpr uint32_t PADDED_VALUE_BITS = (SHA1_BLOCK_SIZE + SHA1_DIGEST_SIZE) * 8;

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Hash of one 20-byte value (five words) continued from a state that has taken in one key block.
inline void HashPaddedValue(const uint32_t KeyedState[5], const uint32_t Value[5], uint32_t Out[5]) {
    uint32_t w[16] = {Value[0], Value[1], Value[2], Value[3], Value[4], 0x80000000u,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, PADDED_VALUE_BITS};
    for (int i = 0; i < 5; ++i) Out[i] = KeyedState[i];
    Sha1CompressWords(Out, w);
}

}  // namespace

void Pbkdf2HmacSha1(const void* Password, uint32_t PasswordLength, const void* Salt,
                    uint32_t SaltLength, uint32_t Iterations, void* Key, uint32_t KeyLength) {
    // The password-keyed states are made once: the inner and outer hashes after their key
    // blocks. Every later iteration continues from them with a single block each, which gives
    // the same codes as keying a fresh HMAC for every iteration.
    THmacSha1Context keyed;
    HmacSha1Init(keyed);
    HmacSha1Key(Password, PasswordLength, keyed);
    HmacSha1Data(nullptr, 0, keyed);
    uint32_t innerState[5];
    for (int i = 0; i < 5; ++i) innerState[i] = keyed.HashState.Hash[i];

    TSha1Context outer;
    Sha1Init(outer);
    uint8_t outerPad[SHA1_BLOCK_SIZE];
    for (uint32_t i = 0; i < SHA1_BLOCK_SIZE; ++i) outerPad[i] = keyed.KeyBlock[i] ^ (0x36 ^ 0x5C);
    Sha1Update(outerPad, SHA1_BLOCK_SIZE, outer);
    uint32_t outerState[5];
    for (int i = 0; i < 5; ++i) outerState[i] = outer.Hash[i];

    TSha1Context salted = keyed.HashState;
    Sha1Update(Salt, SaltLength, salted);

    uint8_t* out = static_cast<uint8_t*>(Key);
    uint32_t blockNumber = 1;
    for (uint32_t offset = 0; offset < KeyLength; offset += SHA1_DIGEST_SIZE, ++blockNumber) {
        // First iteration: HMAC of salt || INT(i).
        TSha1Context first = salted;
        const uint8_t number[4] = {uint8_t(blockNumber >> 24), uint8_t(blockNumber >> 16),
                                   uint8_t(blockNumber >> 8), uint8_t(blockNumber)};
        Sha1Update(number, 4, first);
        uint8_t innerDigest[SHA1_DIGEST_SIZE];
        Sha1Final(innerDigest, first);
        uint32_t inner[5], u[5], t[5];
        for (int i = 0; i < 5; ++i) inner[i] = LoadBigEndian32(innerDigest + 4 * i);
        HashPaddedValue(outerState, inner, u);
        for (int i = 0; i < 5; ++i) t[i] = u[i];

        for (uint32_t round = 1; round < Iterations; ++round) {
            HashPaddedValue(innerState, u, inner);
            HashPaddedValue(outerState, inner, u);
            for (int i = 0; i < 5; ++i) t[i] ^= u[i];
        }

        uint32_t count = KeyLength - offset < SHA1_DIGEST_SIZE ? KeyLength - offset : SHA1_DIGEST_SIZE;
        for (uint32_t i = 0; i < count; ++i) out[offset + i] = uint8_t(t[i / 4] >> (24 - 8 * (i % 4)));
    }
}
