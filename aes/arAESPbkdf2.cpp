// PBKDF2 (RFC 2898) with HMAC-SHA1 as its pseudo-random function.
#include "aes/arAES.h"
#include "aes/arAESAccel.h"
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

// The iterations after the first: U := HMAC(U), T := T XOR U, Rounds times for every chain.
void IterateChains(const uint32_t InnerState[5], const uint32_t OuterState[5], TPbkdf2Chain* Chains,
                   uint32_t ChainCount, uint32_t Rounds) {
    if (Rounds == 0) return;
#ifdef ZEPH_AES_X86
    if (Sha1UsesProcessorInstructions()) {
        Sha1NiPbkdf2Iterate(InnerState, OuterState, Chains, int(ChainCount), Rounds);
        return;
    }
#endif
    for (uint32_t k = 0; k < ChainCount; ++k) {
        uint32_t* u = Chains[k].U;
        uint32_t* t = Chains[k].T;
        uint32_t inner[5];
        for (uint32_t round = 0; round < Rounds; ++round) {
            HashPaddedValue(InnerState, u, inner);
            HashPaddedValue(OuterState, inner, u);
            for (int i = 0; i < 5; ++i) t[i] ^= u[i];
        }
    }
}

}  // namespace

void Pbkdf2HmacSha1(const void* Password, uint32_t PasswordLength, const void* Salt,
                    uint32_t SaltLength, uint32_t Iterations, void* Key, uint32_t KeyLength) {
    // Outside the documented range it behaves as it always has: no key bytes asked for, none
    // written; no iterations asked for, one made.
    if (KeyLength == 0) return;
    if (Iterations == 0) Iterations = 1;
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

    // The blocks of one derivation are independent; they go through the iterations together
    // (up to four at a time), so that the processor overlaps their hashes.
    uint8_t* out = static_cast<uint8_t*>(Key);
    constexpr uint32_t kChainsAtOnce = 4;
    const uint32_t blockCount = (KeyLength - 1) / SHA1_DIGEST_SIZE + 1;
    for (uint32_t firstBlock = 0; firstBlock < blockCount; firstBlock += kChainsAtOnce) {
        const uint32_t chainCount = blockCount - firstBlock < kChainsAtOnce ? blockCount - firstBlock : kChainsAtOnce;
        TPbkdf2Chain chains[kChainsAtOnce];
        for (uint32_t k = 0; k < chainCount; ++k) {
            // First iteration: HMAC of salt || INT(i).
            const uint32_t blockNumber = firstBlock + k + 1;
            TSha1Context first = salted;
            const uint8_t number[4] = {uint8_t(blockNumber >> 24), uint8_t(blockNumber >> 16),
                                       uint8_t(blockNumber >> 8), uint8_t(blockNumber)};
            Sha1Update(number, 4, first);
            uint8_t innerDigest[SHA1_DIGEST_SIZE];
            Sha1Final(innerDigest, first);
            uint32_t inner[5];
            for (int i = 0; i < 5; ++i) inner[i] = LoadBigEndian32(innerDigest + 4 * i);
            HashPaddedValue(outerState, inner, chains[k].U);
            for (int i = 0; i < 5; ++i) chains[k].T[i] = chains[k].U[i];
        }
        IterateChains(innerState, outerState, chains, chainCount, Iterations - 1);
        for (uint32_t k = 0; k < chainCount; ++k) {
            const uint32_t offset = (firstBlock + k) * SHA1_DIGEST_SIZE;
            const uint32_t count = KeyLength - offset < SHA1_DIGEST_SIZE ? KeyLength - offset : SHA1_DIGEST_SIZE;
            for (uint32_t i = 0; i < count; ++i) out[offset + i] = uint8_t(chains[k].T[i / 4] >> (24 - 8 * (i % 4)));
        }
    }
}
