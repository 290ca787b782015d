// AES forward cipher (FIPS-197), table-driven: one look-up per state byte and round.
#include "aes/arAES.h"
#include "aes/arAESAccel.h"
#include "aes/arAESBlockCore.h"
#include "aes/arAESPaths.h"

#include <array>
#include <cstddef>

namespace {

using TWordTable = std::array<uint32_t, 256>;

// Indexed by a state byte; read only while the eight look-up tables below are built at compile
// time, never by the rounds themselves.
constexpr uint8_t SBOX[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Entry r is XORed into the first new word of expansion step r; 128-bit keys use all ten, 192-bit
// keys the first eight, 256-bit keys the first seven.
constexpr uint32_t RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The n == 0 case is split off because shifting a 32-bit value right by 32 is undefined;
// MakeRoundTable(0) asks for a rotation of 0.
constexpr uint32_t Rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Multiplication by x in GF(2^8): a set top bit reduces by 0x1b, so 0x80 gives 0x100 ^ 0x1b,
// masked to 0x1b, while 0x40 simply gives 0x80.
constexpr uint32_t TimesTwo(uint32_t x) { return ((x << 1) ^ ((x & 0x80) ? 0x1b : 0)) & 0xff; }

// Tk[x]: bytes 2*S[x], S[x], S[x], 3*S[x] from least to most significant, rotated left by 8k.
constexpr TWordTable MakeRoundTable(int k) {
    TWordTable t{};
    for (uint32_t x = 0; x < 256; ++x) {
        uint32_t s = SBOX[x];
        uint32_t s2 = TimesTwo(s);
        uint32_t s3 = s2 ^ s;
        // 3*S is 2*S ^ S. The rotation by 8k lets table k serve the byte that ShiftRows brings
        // from row k, so each column needs only four look-ups and three XORs.
        t[x] = Rotl(s2 | (s << 8) | (s << 16) | (s3 << 24), 8 * k);
    }
    return t;
}

// Lk[x]: S[x] in byte k.
constexpr TWordTable MakeLastRoundTable(int k) {
    TWordTable t{};
    // Unlike the round tables, there is no MixColumns mixing: each word holds only the substituted
    // byte, already placed in its output row.
    for (uint32_t x = 0; x < 256; ++x) t[x] = uint32_t(SBOX[x]) << (8 * k);
    return t;
}

// Built by the compiler; the program only reads them. Kept in one record so that a single base
// register reaches all eight tables.
struct TAesTables {
    // T tables combine SubBytes and MixColumns. L tables give SubBytes alone, so the last round
    // and SubWord both reuse them.
    TWordTable T0, T1, T2, T3;  // full rounds
    TWordTable L0, L1, L2, L3;  // last round and key expansion
};

// constexpr forces the tables to be built during compilation, so there is no first-use
// initialisation and nothing to race on between threads.
constexpr TAesTables TABLES = {
    MakeRoundTable(0),     MakeRoundTable(1),     MakeRoundTable(2),     MakeRoundTable(3),
    MakeLastRoundTable(0), MakeLastRoundTable(1), MakeLastRoundTable(2), MakeLastRoundTable(3),
};

// These check byte order and rotation. T1[0] is T0[0] rotated left by 8 (0xa56363c6 becomes
// 0x6363c6a5), T3[0] is rotated by 24, and L2 places its byte at bits 16..23.
static_assert(TABLES.T0[0x00] == 0xa56363c6u && TABLES.T0[0x01] == 0x847c7cf8u && TABLES.T0[0xff] == 0x3a16162cu);
static_assert(TABLES.T1[0x00] == 0x6363c6a5u && TABLES.T3[0x00] == 0xc6a56363u && TABLES.L2[0x01] == 0x007c0000u);

// Written into Flags before the key is checked, so a rejected key leaves bit 0 clear and
// AesEncryptBlock refuses the schedule.
constexpr uint32_t FLAG_BLOCK_LENGTH = AES_BLOCK_SIZE;  // stored above the two lowest bits
constexpr uint32_t FLAG_ENCRYPT_KEY = 1;

// The first byte lands in the low 8 bits, the column-word layout both the tables and the key
// schedule use.
inline uint32_t LoadLittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline size_t B0(uint32_t x) { return x & 0xff; }
inline size_t B1(uint32_t x) { return (x >> 8) & 0xff; }
inline size_t B2(uint32_t x) { return (x >> 16) & 0xff; }
inline size_t B3(uint32_t x) { return x >> 24; }

// Column k of the word goes through Lk, which puts each substituted byte back in its own position.
inline uint32_t SubWord(uint32_t w) { return TABLES.L0[B0(w)] ^ TABLES.L1[B1(w)] ^ TABLES.L2[B2(w)] ^ TABLES.L3[B3(w)]; }
// SubWord(RotWord(w)): the byte that RotWord moves into place k indexes Lk.
inline uint32_t SubRotWord(uint32_t w) { return TABLES.L0[B1(w)] ^ TABLES.L1[B2(w)] ^ TABLES.L2[B3(w)] ^ TABLES.L3[B0(w)]; }

// Four key words grow to 44, one four-word round key for the initial AddRoundKey and for each of
// the ten rounds.
void ExpandKey128(uint32_t* w) {
    for (int r = 0; r < 10; ++r, w += 4) {
        w[4] = w[0] ^ SubRotWord(w[3]) ^ RCON[r];
        w[5] = w[1] ^ w[4];
        w[6] = w[2] ^ w[5];
        w[7] = w[3] ^ w[6];
    }
}

// Eight steps of six words would give 54 words, but 12 rounds need 13 round keys, so the break
// stops at 6 + 7*6 + 4 = 52 words.
void ExpandKey192(uint32_t* w) {
    // 52 words: eight steps of six, the last one cut after four.
    for (int r = 0; r < 8; ++r, w += 6) {
        w[6] = w[0] ^ SubRotWord(w[5]) ^ RCON[r];
        w[7] = w[1] ^ w[6];
        w[8] = w[2] ^ w[7];
        w[9] = w[3] ^ w[8];
        if (r == 7) break;
        w[10] = w[4] ^ w[9];
        w[11] = w[5] ^ w[10];
    }
}

// 8 + 6*8 + 4 = 60 words, the 15 round keys of 14 rounds; this is the largest schedule and fits in
// RoundKeys[64].
void ExpandKey256(uint32_t* w) {
    // 60 words: seven steps of eight, the last one cut after four.
    for (int r = 0; r < 7; ++r, w += 8) {
        w[8] = w[0] ^ SubRotWord(w[7]) ^ RCON[r];
        w[9] = w[1] ^ w[8];
        w[10] = w[2] ^ w[9];
        w[11] = w[3] ^ w[10];
        if (r == 6) break;
        // 256-bit keys apply SubWord without rotation or constant halfway through each step; 128-
        // and 192-bit keys have no such step.
        w[12] = w[4] ^ SubWord(w[11]);
        w[13] = w[5] ^ w[12];
        w[14] = w[6] ^ w[13];
        w[15] = w[7] ^ w[14];
    }
}

}  // namespace

int AesSetEncryptKey(const void* Key, uint32_t KeyLength, TAesKeySchedule& Schedule) {
    Schedule.Flags = FLAG_BLOCK_LENGTH;
    // Byte and bit lengths do not overlap, so one number is never read both ways. For example, 24
    // is taken as bytes (nk 6, 12 rounds) and 192 as bits (also nk 6), while 20 fails both tests
    // because 20 % 8 is 4.
    bool inBytes = KeyLength % 8 == 0 && KeyLength >= 16 && KeyLength <= 32;
    bool inBits = KeyLength % 64 == 0 && KeyLength >= 128 && KeyLength <= 256;
    if (!inBytes && !inBits) {
        Schedule.Rounds = 0;
        return 0;
    }
    // nk is 4, 6 or 8 here, so the default branch below is reached only by 8.
    uint32_t nk = inBytes ? KeyLength / 4 : KeyLength / 32;
    // Keeps the block length written above bits 0 and 1 and sets only the key bit, giving 17.
    Schedule.Flags = (Schedule.Flags & ~3u) | FLAG_ENCRYPT_KEY;

    const uint8_t* key = static_cast<const uint8_t*>(Key);
    uint32_t* w = Schedule.RoundKeys;
    // The raw key forms the first nk words, so round key 0 is the key itself; the expansion step
    // reads these words and writes the ones after them.
    for (uint32_t i = 0; i < nk; ++i) w[i] = LoadLittleEndian32(key + 4 * i);
    switch (nk) {
    case 4: ExpandKey128(w); Schedule.Rounds = 10; break;
    case 6: ExpandKey192(w); Schedule.Rounds = 12; break;
    default: ExpandKey256(w); Schedule.Rounds = 14; break;
    }
    return 1;
}

// One full round: SubBytes, ShiftRows, MixColumns and AddRoundKey on the four column words.
#define AES_ROUND(d0, d1, d2, d3, s0, s1, s2, s3, rk)                                \
    d0 = TABLES.T0[B0(s0)] ^ TABLES.T1[B1(s1)] ^ TABLES.T2[B2(s2)] ^ TABLES.T3[B3(s3)] ^ (rk)[0];               \
    d1 = TABLES.T0[B0(s1)] ^ TABLES.T1[B1(s2)] ^ TABLES.T2[B2(s3)] ^ TABLES.T3[B3(s0)] ^ (rk)[1];               \
    d2 = TABLES.T0[B0(s2)] ^ TABLES.T1[B1(s3)] ^ TABLES.T2[B2(s0)] ^ TABLES.T3[B3(s1)] ^ (rk)[2];               \
    d3 = TABLES.T0[B0(s3)] ^ TABLES.T1[B1(s0)] ^ TABLES.T2[B2(s1)] ^ TABLES.T3[B3(s2)] ^ (rk)[3];
// The last round leaves out MixColumns, so it takes the plain substitution tables; its operands
// are the same as in AES_ROUND.
#define AES_LAST_ROUND(d0, d1, d2, d3, s0, s1, s2, s3, rk)                           \
    d0 = TABLES.L0[B0(s0)] ^ TABLES.L1[B1(s1)] ^ TABLES.L2[B2(s2)] ^ TABLES.L3[B3(s3)] ^ (rk)[0];               \
    d1 = TABLES.L0[B0(s1)] ^ TABLES.L1[B1(s2)] ^ TABLES.L2[B2(s3)] ^ TABLES.L3[B3(s0)] ^ (rk)[1];               \
    d2 = TABLES.L0[B0(s2)] ^ TABLES.L1[B1(s3)] ^ TABLES.L2[B2(s0)] ^ TABLES.L3[B3(s1)] ^ (rk)[2];               \
    d3 = TABLES.L0[B0(s3)] ^ TABLES.L1[B1(s0)] ^ TABLES.L2[B2(s1)] ^ TABLES.L3[B3(s2)] ^ (rk)[3];
#define AES_TWO_ROUNDS(rk)                                 \
    AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, (rk))         \
    AES_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, (rk) + 4)

namespace {

// The cipher on column words; shared by the block interface and the counter-mode run.
inline void EncryptColumns(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3, uint32_t Out[4],
                           const TAesKeySchedule& Schedule) {
    const uint32_t* rk = Schedule.RoundKeys;
    s0 ^= rk[0];
    s1 ^= rk[1];
    s2 ^= rk[2];
    s3 ^= rk[3];
    uint32_t t0, t1, t2, t3;
    // Round 1's key starts at word 4. On the shortest path the last round reads words 40..43, and
    // with 14 rounds the two extra steps move it to words 56..59.
    rk += 4;
    // Longer keys enter the same unrolled sequence earlier.
    switch (Schedule.Rounds) {
    case 14:
        AES_TWO_ROUNDS(rk)
        rk += 8;
        [[fallthrough]];
    case 12:
        AES_TWO_ROUNDS(rk)
        rk += 8;
        [[fallthrough]];
    // The shared tail holds ten rounds: four double steps, one more full round and the last round.
    // A 12-round schedule enters one double step earlier and a 14-round schedule two earlier.
    default:
        AES_TWO_ROUNDS(rk)
        AES_TWO_ROUNDS(rk + 8)
        AES_TWO_ROUNDS(rk + 16)
        AES_TWO_ROUNDS(rk + 24)
        AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 32)
        AES_LAST_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 36)
    }
    // The state ends in s0..s3 because AES_LAST_ROUND writes back into s from t.
    Out[0] = s0;
    Out[1] = s1;
    Out[2] = s2;
    Out[3] = s3;
}

#define AES_TWO_ROUNDS_PAIR(rk)                             \
    AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, (rk))         \
    AES_ROUND(v0, v1, v2, v3, u0, u1, u2, u3, (rk))         \
    AES_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, (rk) + 4)     \
    AES_ROUND(u0, u1, u2, u3, v0, v1, v2, v3, (rk) + 4)

// Two blocks side by side. Each round waits for the one before, so a single block leaves most
// of the core idle; a second, independent block fills it.
inline void EncryptColumnPair(const uint32_t In[8], uint32_t Out[8], const TAesKeySchedule& Schedule) {
    const uint32_t* rk = Schedule.RoundKeys;
    // Both blocks share every round key, so each key word is loaded once and used twice.
    uint32_t s0 = In[0] ^ rk[0], s1 = In[1] ^ rk[1], s2 = In[2] ^ rk[2], s3 = In[3] ^ rk[3];
    uint32_t u0 = In[4] ^ rk[0], u1 = In[5] ^ rk[1], u2 = In[6] ^ rk[2], u3 = In[7] ^ rk[3];
    uint32_t t0, t1, t2, t3, v0, v1, v2, v3;
    rk += 4;
    switch (Schedule.Rounds) {
    case 14:
        AES_TWO_ROUNDS_PAIR(rk)
        rk += 8;
        [[fallthrough]];
    case 12:
        AES_TWO_ROUNDS_PAIR(rk)
        rk += 8;
        [[fallthrough]];
    default:
        AES_TWO_ROUNDS_PAIR(rk)
        AES_TWO_ROUNDS_PAIR(rk + 8)
        AES_TWO_ROUNDS_PAIR(rk + 16)
        AES_TWO_ROUNDS_PAIR(rk + 24)
        AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 32)
        AES_ROUND(v0, v1, v2, v3, u0, u1, u2, u3, rk + 32)
        AES_LAST_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 36)
        AES_LAST_ROUND(u0, u1, u2, u3, v0, v1, v2, v3, rk + 36)
    }
    Out[0] = s0;
    Out[1] = s1;
    Out[2] = s2;
    Out[3] = s3;
    Out[4] = u0;
    Out[5] = u1;
    Out[6] = u2;
    Out[7] = u3;
}

}  // namespace

int AesEncryptBlock(const void* In, void* Out, const TAesKeySchedule& Schedule) {
    // Returns before touching Out when no key was accepted.
    if ((Schedule.Flags & FLAG_ENCRYPT_KEY) == 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(In);
#ifdef ZEPH_AES_X86
    // The instruction path reads the same RoundKeys array, so one schedule from AesSetEncryptKey
    // serves both paths.
    if (AesUsesProcessorInstructions()) {
        AesNiEncryptBlock(in, static_cast<uint8_t*>(Out), Schedule);
        return 1;
    }
#endif
    uint32_t out[4];
    // The whole input is read before anything is written, so In and Out may be the same.
    EncryptColumns(LoadLittleEndian32(in), LoadLittleEndian32(in + 4), LoadLittleEndian32(in + 8),
                   LoadLittleEndian32(in + 12), out, Schedule);
    uint8_t* o = static_cast<uint8_t*>(Out);
    for (int c = 0; c < 4; ++c) StoreLittleEndian32(o + 4 * c, out[c]);
    return 1;
}

void AesCtrWholeBlocks(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                       const TAesKeySchedule& Schedule) {
    if (Blocks == 0) return;
#ifdef ZEPH_AES_X86
    const TAesCipherLevel level = AesCipherLevelInUse();
    // An unkeyed schedule never reaches the instruction path; the portable run handles that case
    // so both behave alike.
    if ((Schedule.Flags & FLAG_ENCRYPT_KEY) != 0 && level != TAesCipherLevel::Portable) {
        AesNiCtrWholeBlocks(Counter, KeyStream, Data, Blocks, Schedule, level == TAesCipherLevel::TwoBlocks);
        return;
    }
#endif
    AesPortableCtrWholeBlocks(Counter, KeyStream, Data, Blocks, Schedule);
}

// The counter lives in bytes 0..7 and is 64 bits wide, so adding 1 to 0xFFFFFFFFFFFFFFFF gives 0
// and the carry out of byte 7 is dropped. Bytes 8..15 are only read and are put back unchanged.
void AesPortableCtrWholeBlocks(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                               const TAesKeySchedule& Schedule) {
    if (Blocks == 0) return;
    const bool keyed = (Schedule.Flags & FLAG_ENCRYPT_KEY) != 0;
    // The counter is kept in registers for the run and written back once.
    uint64_t counter = uint64_t(LoadLittleEndian32(Counter)) | uint64_t(LoadLittleEndian32(Counter + 4)) << 32;
    const uint32_t high0 = LoadLittleEndian32(Counter + 8), high1 = LoadLittleEndian32(Counter + 12);
    uint32_t stream[4];
    for (int c = 0; c < 4; ++c) stream[c] = LoadLittleEndian32(KeyStream + 4 * c);
    if (keyed) {
        for (; Blocks >= 2; Blocks -= 2, Data += 2 * AES_BLOCK_SIZE) {
            // Blocks take counter + 1 and counter + 2. For example, with the counter at 5 and
            // three blocks, the pair uses 6 and 7, the single block uses 8, and 8 is written back.
            const uint64_t first = counter + 1, second = counter + 2;
            const uint32_t in[8] = {uint32_t(first), uint32_t(first >> 32), high0, high1,
                                    uint32_t(second), uint32_t(second >> 32), high0, high1};
            counter = second;
            uint32_t out[8];
            EncryptColumnPair(in, out, Schedule);
            for (int c = 0; c < 8; ++c)
                StoreLittleEndian32(Data + 4 * c, LoadLittleEndian32(Data + 4 * c) ^ out[c]);
            // The second block of a pair is the later one, so its key stream is what a following
            // single block or the caller's byte-wise tail must continue from.
            for (int c = 0; c < 4; ++c) stream[c] = out[4 + c];
        }
    }
    // Takes the odd block after the pairs, and every block when the schedule is unkeyed, because
    // the pair loop is then skipped.
    for (; Blocks != 0; --Blocks, Data += AES_BLOCK_SIZE) {
        ++counter;
        // An unkeyed schedule encrypts nothing and leaves the old key stream, as the block
        // interface does.
        if (keyed) EncryptColumns(uint32_t(counter), uint32_t(counter >> 32), high0, high1, stream, Schedule);
        for (int c = 0; c < 4; ++c)
            StoreLittleEndian32(Data + 4 * c, LoadLittleEndian32(Data + 4 * c) ^ stream[c]);
    }
    // Counter and KeyStream are written only here, so the run leaves them as its last block made
    // them, ready for a byte-wise continuation.
    StoreLittleEndian32(Counter, uint32_t(counter));
    StoreLittleEndian32(Counter + 4, uint32_t(counter >> 32));
    for (int c = 0; c < 4; ++c) StoreLittleEndian32(KeyStream + 4 * c, stream[c]);
}
