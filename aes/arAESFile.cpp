// WinZip AES entry encryption: key derivation, counter-mode key stream, authentication code.
#include "aes/arAES.h"
#include "aes/arAESBlockCore.h"

#include <cstring>

namespace {

// Strength 1..3: key of 16, 24 or 32 bytes.
inline uint32_t KeyLengthOf(int32_t Strength) { return 8 * uint32_t(Strength) + 8; }

// The block counter lives in bytes 0..7, least significant first; a carry out of byte 7 is lost.
inline void IncrementCounter(uint8_t Counter[16]) {
    for (int i = 0; i < 8; ++i)
        if (++Counter[i] != 0) break;
}

inline void NextKeyStreamBlock(TAesFileContext& Context) {
    IncrementCounter(Context.Counter);
    AesEncryptBlock(Context.Counter, Context.KeyStream, Context.Schedule);
    Context.KeyStreamPos = 0;
}

}  // namespace

void AesFillBytes(void* Dest, uint8_t Value, uint32_t Count) {
    if (Count != 0) std::memset(Dest, Value, Count);
}

void AesCopyBytes(void* Dest, const void* Source, uint32_t Count) {
    if (Count != 0) std::memcpy(Dest, Source, Count);
}

uint32_t AesSaltLength(uint8_t Strength) { return 4 * (Strength & 3u) + 4; }

int32_t AesFileInit(int32_t Strength, const void* Password, uint32_t PasswordLength,
                    const void* Salt, void* Verifier, TAesFileContext& Context) {
    if (PasswordLength > AES_MAX_PWD_LENGTH) return AES_ERR_PASSWORD_TOO_LONG;
    if (Strength < 1 || Strength > 3) return AES_ERR_BAD_STRENGTH;
    Context.Strength = Strength;
    Context.PasswordLength = PasswordLength;

    uint32_t k = KeyLengthOf(Strength);
    uint8_t derived[2 * 32 + AES_PWD_VER_LENGTH];
    Pbkdf2HmacSha1(Password, PasswordLength, Salt, AesSaltLength(uint8_t(Strength)),
                   AES_PBKDF2_ITERATIONS, derived, 2 * k + AES_PWD_VER_LENGTH);

    Context.KeyStreamPos = AES_BLOCK_SIZE;
    AesFillBytes(Context.Counter, 0, sizeof(Context.Counter));
    AesSetEncryptKey(derived, k, Context.Schedule);
    HmacSha1Init(Context.Auth);
    HmacSha1Key(derived + k, k, Context.Auth);
    AesCopyBytes(Verifier, derived + 2 * k, AES_PWD_VER_LENGTH);
    return 0;
}

void AesCtrCrypt(void* Data, uint32_t Length, TAesFileContext& Context) {
    uint8_t* p = static_cast<uint8_t*>(Data);
    // Rest of a key-stream block begun by an earlier call.
    while (Length != 0 && Context.KeyStreamPos < AES_BLOCK_SIZE) {
        *p++ ^= Context.KeyStream[Context.KeyStreamPos++];
        --Length;
    }
    // Whole blocks a word at a time; the last one leaves its key stream used up.
    const uint32_t blocks = Length / AES_BLOCK_SIZE;
    AesCtrWholeBlocks(Context.Counter, Context.KeyStream, p, blocks, Context.Schedule);
    p += blocks * AES_BLOCK_SIZE;
    Length -= blocks * AES_BLOCK_SIZE;
    if (Length != 0) {
        NextKeyStreamBlock(Context);
        while (Length-- != 0) *p++ ^= Context.KeyStream[Context.KeyStreamPos++];
    }
}

void AesFileDecrypt(void* Data, uint32_t Length, TAesFileContext& Context) {
    HmacSha1Data(Data, Length, Context.Auth);
    AesCtrCrypt(Data, Length, Context);
}

void AesFileEncrypt(void* Data, uint32_t Length, TAesFileContext& Context) {
    AesCtrCrypt(Data, Length, Context);
    HmacSha1Data(Data, Length, Context.Auth);
}

int AesFileMac(void* Code, TAesFileContext& Context) {
    HmacSha1Final(Code, AES_MAC_LENGTH, Context.Auth);
    return int(AES_MAC_LENGTH);
}
