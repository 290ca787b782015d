#pragma once
// WinZip-style AES for archive entries: SHA-1, HMAC-SHA1, PBKDF2, the AES forward cipher and the
// counter-mode entry scheme with its password verifier and authentication code.
//
// Plain procedures over records that the caller owns (passed last). Nothing here allocates,
// throws or keeps state outside the records; results are integer codes. Every record is a plain
// value without pointers, so a byte copy is a complete, independent copy of the computation.
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// SHA-1, HMAC-SHA1, PBKDF2-HMAC-SHA1

constexpr uint32_t SHA1_BLOCK_SIZE = 64;
constexpr uint32_t SHA1_DIGEST_SIZE = 20;

struct TSha1Context {
    uint32_t ByteCount[2];  // message bytes so far, low word first
    uint32_t Hash[5];       // chaining values H0..H4
    uint8_t Block[64];      // the block being filled; ByteCount[0] mod 64 bytes are valid
};

struct THmacSha1Context {
    uint8_t KeyBlock[64];    // key bytes so far; key ^ 0x36 once completed; key ^ 0x5C when spent
    TSha1Context HashState;  // hash of a long key, then the inner hash, finally the outer hash
    uint32_t KeyLength;      // key bytes supplied so far; HMAC_KEY_COMPLETED once completed
};

constexpr uint32_t HMAC_KEY_COMPLETED = 0xFFFFFFFFu;

void Sha1Init(TSha1Context& Context);
void Sha1Update(const void* Data, uint32_t Length, TSha1Context& Context);
void Sha1Final(void* Digest, TSha1Context& Context);
void Sha1Compress(TSha1Context& Context);
void Sha1Digest(void* Digest, const void* Data, uint32_t Length);

void HmacSha1Init(THmacSha1Context& Context);
// 0 accepted; -1 when the key is already completed (the context is left unchanged).
int32_t HmacSha1Key(const void* Key, uint32_t Length, THmacSha1Context& Context);
void HmacSha1Data(const void* Data, uint32_t Length, THmacSha1Context& Context);
// Writes the first Length (0..20) bytes of the code.
void HmacSha1Final(void* Code, uint32_t Length, THmacSha1Context& Context);
void HmacSha1Digest(const void* Key, uint32_t KeyLength, const void* Data, uint32_t DataLength,
                    void* Code, uint32_t CodeLength);

// Iterations and KeyLength at least 1; exactly KeyLength bytes are written.
void Pbkdf2HmacSha1(const void* Password, uint32_t PasswordLength, const void* Salt,
                    uint32_t SaltLength, uint32_t Iterations, void* Key, uint32_t KeyLength);

// ---------------------------------------------------------------------------------------------
// AES forward cipher (128-, 192-, 256-bit keys)

constexpr uint32_t AES_BLOCK_SIZE = 16;

struct TAesKeySchedule {
    uint32_t RoundKeys[64];  // w[i] with its first byte in the least significant 8 bits
    uint32_t Rounds;         // 10, 12, 14; 0 after a rejected key
    uint32_t Flags;          // block length (16) above bit 1; bit 0: holds an encryption key
};

// Key length in bytes (16, 24, 32) or bits (128, 192, 256). 1 accepted, 0 rejected (the
// schedule is then unusable until a key is accepted).
int AesSetEncryptKey(const void* Key, uint32_t KeyLength, TAesKeySchedule& Schedule);
// 1 encrypted; 0 when the schedule holds no key (Out untouched). In and Out may be the same.
int AesEncryptBlock(const void* In, void* Out, const TAesKeySchedule& Schedule);

// ---------------------------------------------------------------------------------------------
// WinZip AES entry encryption

constexpr uint32_t AES_PWD_VER_LENGTH = 2;
constexpr uint32_t AES_MAC_LENGTH = 10;
constexpr uint32_t AES_MAX_PWD_LENGTH = 128;
constexpr uint32_t AES_PBKDF2_ITERATIONS = 1000;
constexpr int32_t AES_ERR_PASSWORD_TOO_LONG = -100;
constexpr int32_t AES_ERR_BAD_STRENGTH = -101;

struct TAesFileContext {
    uint8_t Counter[16];    // bytes 0..7: block counter, least significant first; 8..15 zero
    uint8_t KeyStream[16];  // encryption of Counter
    TAesKeySchedule Schedule;
    THmacSha1Context Auth;  // HMAC over the encrypted bytes
    uint32_t KeyStreamPos;  // next key-stream byte; 16 = a new block is due
    uint32_t PasswordLength;
    int32_t Strength;       // 1..3
};

// 8, 12, 16 for strengths 1, 2, 3 (4 * (Strength & 3) + 4).
uint32_t AesSaltLength(uint8_t Strength);
// 0 done; -100 password longer than 128 bytes; -101 strength outside 1..3. On an error neither
// the context nor the verifier is written.
int32_t AesFileInit(int32_t Strength, const void* Password, uint32_t PasswordLength,
                    const void* Salt, void* Verifier, TAesFileContext& Context);
// Authenticates the encrypted bytes, then decrypts them in place.
void AesFileDecrypt(void* Data, uint32_t Length, TAesFileContext& Context);
// Encrypts in place, then authenticates the encrypted bytes.
void AesFileEncrypt(void* Data, uint32_t Length, TAesFileContext& Context);
// Writes the 10-byte authentication code; returns 10.
int AesFileMac(void* Code, TAesFileContext& Context);
// XORs the data with the counter-mode key stream.
void AesCtrCrypt(void* Data, uint32_t Length, TAesFileContext& Context);

void AesFillBytes(void* Dest, uint8_t Value, uint32_t Count);
void AesCopyBytes(void* Dest, const void* Source, uint32_t Count);
