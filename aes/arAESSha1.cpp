// SHA-1 (FIPS 180-1) over a caller-owned context.
#include "aes/arAES.h"
#include "aes/arAESAccel.h"
#include "aes/arAESSha1Core.h"

namespace {

// Callers pass n of 1, 5 or 30; an n of 0 would shift by 32, which C++ leaves undefined for a
// 32-bit value.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Turns the block into sixteen local big-endian words; Sha1CompressWords overwrites W, so the
// input bytes themselves are untouched.
void CompressPortable(uint32_t Hash[5], const uint8_t* Block) {
    uint32_t W[16];
    for (int i = 0; i < 16; ++i) W[i] = LoadBigEndian32(Block + 4 * i);
    Sha1CompressWords(Hash, W);
}

// Blocks consecutive 64-byte blocks, on the processor's instructions where it has them.
void CompressBlocks(uint32_t Hash[5], const uint8_t* Data, size_t Blocks) {
#ifdef ZEPH_AES_X86
    // Asked at every call, so a limit set by AesLimitCodePaths takes hold from the next block on.
    if (Sha1UsesProcessorInstructions()) {
        Sha1NiCompressBlocks(Hash, Data, Blocks);
        return;
    }
#endif
    for (; Blocks != 0; --Blocks, Data += SHA1_BLOCK_SIZE) CompressPortable(Hash, Data);
}

}  // namespace

// Eighty rounds written out; the variables rotate their roles instead of being moved.
#define SHA1_W(i) (W[(i) & 15] = Rol(W[((i) + 13) & 15] ^ W[((i) + 8) & 15] ^ W[((i) + 2) & 15] ^ W[(i) & 15], 1))
// F1 picks c where b has a one and d elsewhere; in F3 the two terms never share a set bit, so the
// addition gives the majority just as an OR would.
#define SHA1_F1(b, c, d) ((b & (c ^ d)) ^ d)
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) + (d & (b ^ c)))
#define SHA1_R0(a, b, c, d, e, i) e += SHA1_F1(b, c, d) + W[i] + 0x5A827999u + Rol(a, 5); b = Rol(b, 30);
// From round 16 the schedule lives in a ring of sixteen words: slot i&15 still holds W[i-16], and
// slots i+13, i+8 and i+2 hold W[i-3], W[i-8] and W[i-14]; for i = 16 they are slots 13, 8, 2 and
// 0.
#define SHA1_R1(a, b, c, d, e, i) e += SHA1_F1(b, c, d) + SHA1_W(i) + 0x5A827999u + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R2(a, b, c, d, e, i) e += SHA1_F2(b, c, d) + SHA1_W(i) + 0x6ED9EBA1u + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R3(a, b, c, d, e, i) e += SHA1_F3(b, c, d) + SHA1_W(i) + 0x8F1BBCDCu + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R4(a, b, c, d, e, i) e += SHA1_F2(b, c, d) + SHA1_W(i) + 0xCA62C1D6u + Rol(a, 5); b = Rol(b, 30);
// Each round's result lands in the variable that held e, so five rounds with the names shifted by
// one bring them back; rounds 15 to 19 are written singly because the schedule starts mid-group.
#define SHA1_FIVE(R, i) \
    R(a, b, c, d, e, (i)) R(e, a, b, c, d, (i) + 1) R(d, e, a, b, c, (i) + 2) \
    R(c, d, e, a, b, (i) + 3) R(b, c, d, e, a, (i) + 4)

void Sha1CompressWords(uint32_t Hash[5], uint32_t W[16]) {
    uint32_t a = Hash[0], b = Hash[1], c = Hash[2], d = Hash[3], e = Hash[4];
    SHA1_FIVE(SHA1_R0, 0) SHA1_FIVE(SHA1_R0, 5) SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15) SHA1_R1(e, a, b, c, d, 16) SHA1_R1(d, e, a, b, c, 17)
    SHA1_R1(c, d, e, a, b, 18) SHA1_R1(b, c, d, e, a, 19)
    SHA1_FIVE(SHA1_R2, 20) SHA1_FIVE(SHA1_R2, 25) SHA1_FIVE(SHA1_R2, 30) SHA1_FIVE(SHA1_R2, 35)
    SHA1_FIVE(SHA1_R3, 40) SHA1_FIVE(SHA1_R3, 45) SHA1_FIVE(SHA1_R3, 50) SHA1_FIVE(SHA1_R3, 55)
    SHA1_FIVE(SHA1_R4, 60) SHA1_FIVE(SHA1_R4, 65) SHA1_FIVE(SHA1_R4, 70) SHA1_FIVE(SHA1_R4, 75)
    Hash[0] += a;
    Hash[1] += b;
    Hash[2] += c;
    Hash[3] += d;
    Hash[4] += e;
}

void Sha1Init(TSha1Context& Context) {
    Context.ByteCount[0] = 0;
    Context.ByteCount[1] = 0;
    Context.Hash[0] = 0x67452301u;
    Context.Hash[1] = 0xEFCDAB89u;
    Context.Hash[2] = 0x98BADCFEu;
    Context.Hash[3] = 0x10325476u;
    Context.Hash[4] = 0xC3D2E1F0u;
}

void Sha1Compress(TSha1Context& Context) { CompressBlocks(Context.Hash, Context.Block, 1); }

void Sha1Update(const void* Data, uint32_t Length, TSha1Context& Context) {
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    uint32_t pos = Context.ByteCount[0] % SHA1_BLOCK_SIZE;
    Context.ByteCount[0] += Length;
    // A carry out of the low word shows as a sum smaller than Length: 0xFFFFFFF0 plus 0x20 leaves
    // 0x10.
    if (Context.ByteCount[0] < Length) ++Context.ByteCount[1];

    uint32_t room = SHA1_BLOCK_SIZE - pos;
    // With pos 60 and Length 10, four bytes complete Block and are compressed, and the six left
    // are kept at its start; if Length is below room, the bytes just join Block.
    if (pos != 0 && Length >= room) {
        AesCopyBytes(Context.Block + pos, p, room);
        Sha1Compress(Context);
        p += room;
        Length -= room;
        pos = 0;
    }
    if (pos == 0) {
        // Whole blocks straight from the input; copying them into Block first changes nothing.
        const uint32_t blocks = Length / SHA1_BLOCK_SIZE;
        CompressBlocks(Context.Hash, p, blocks);
        p += blocks * SHA1_BLOCK_SIZE;
        Length -= blocks * SHA1_BLOCK_SIZE;
    }
    if (Length != 0) AesCopyBytes(Context.Block + pos, p, Length);
}

void Sha1Final(void* Digest, TSha1Context& Context) {
    uint32_t pos = Context.ByteCount[0] % SHA1_BLOCK_SIZE;
    Context.Block[pos++] = 0x80;
    // The 0x80 byte may leave fewer than eight bytes for the length: 55 bytes held leave pos 56
    // and one block; 56 held leave pos 57 and need a second block.
    if (pos > 56) {
        AesFillBytes(Context.Block + pos, 0, SHA1_BLOCK_SIZE - pos);
        Sha1Compress(Context);
        pos = 0;
    }
    AesFillBytes(Context.Block + pos, 0, 56 - pos);
    // The bit count is the 64-bit byte count times eight; the high word takes the three bits
    // shifted out of the low one.
    uint32_t bitsHigh = (Context.ByteCount[1] << 3) | (Context.ByteCount[0] >> 29);
    uint32_t bitsLow = Context.ByteCount[0] << 3;
    StoreBigEndian32(Context.Block + 56, bitsHigh);
    StoreBigEndian32(Context.Block + 60, bitsLow);
    // Hash and Block are changed but ByteCount is not, so hashing again needs Sha1Init first.
    Sha1Compress(Context);
    uint8_t* out = static_cast<uint8_t*>(Digest);
    for (int i = 0; i < 5; ++i) StoreBigEndian32(out + 4 * i, Context.Hash[i]);
}

void Sha1Digest(void* Digest, const void* Data, uint32_t Length) {
    TSha1Context context;
    Sha1Init(context);
    Sha1Update(Data, Length, context);
    Sha1Final(Digest, context);
}
