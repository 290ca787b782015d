// HMAC-SHA1 (RFC 2104) with a key that may arrive in several pieces.
#include "aes/arAES.h"

namespace {

constexpr uint8_t INNER_PAD = 0x36;
constexpr uint8_t INNER_TO_OUTER_PAD = 0x36 ^ 0x5C;

void XorBytes(uint8_t* p, uint8_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) p[i] ^= value;
}

// A key longer than a block is replaced by its digest; the padded key then starts the inner hash.
void CompleteKey(THmacSha1Context& Context) {
    if (Context.KeyLength > SHA1_BLOCK_SIZE) {
        Sha1Final(Context.KeyBlock, Context.HashState);
        Context.KeyLength = SHA1_DIGEST_SIZE;
    }
    AesFillBytes(Context.KeyBlock + Context.KeyLength, 0, SHA1_BLOCK_SIZE - Context.KeyLength);
    XorBytes(Context.KeyBlock, INNER_PAD, SHA1_BLOCK_SIZE);
    Sha1Init(Context.HashState);
    Sha1Update(Context.KeyBlock, SHA1_BLOCK_SIZE, Context.HashState);
    Context.KeyLength = HMAC_KEY_COMPLETED;
}

}  // namespace

void HmacSha1Init(THmacSha1Context& Context) { AesFillBytes(&Context, 0, sizeof(Context)); }

int32_t HmacSha1Key(const void* Key, uint32_t Length, THmacSha1Context& Context) {
    if (Context.KeyLength == HMAC_KEY_COMPLETED) return -1;
    // Summed in 64 bits so that a huge piece cannot pass as a short one.
    if (uint64_t(Context.KeyLength) + Length <= SHA1_BLOCK_SIZE) {
        AesCopyBytes(Context.KeyBlock + Context.KeyLength, Key, Length);
    } else {
        if (Context.KeyLength <= SHA1_BLOCK_SIZE) {
            Sha1Init(Context.HashState);
            Sha1Update(Context.KeyBlock, Context.KeyLength, Context.HashState);
        }
        Sha1Update(Key, Length, Context.HashState);
    }
    Context.KeyLength += Length;
    return 0;
}

void HmacSha1Data(const void* Data, uint32_t Length, THmacSha1Context& Context) {
    if (Context.KeyLength != HMAC_KEY_COMPLETED) CompleteKey(Context);
    if (Length != 0) Sha1Update(Data, Length, Context.HashState);
}

void HmacSha1Final(void* Code, uint32_t Length, THmacSha1Context& Context) {
    if (Context.KeyLength != HMAC_KEY_COMPLETED) HmacSha1Data(nullptr, 0, Context);
    uint8_t inner[SHA1_DIGEST_SIZE];
    Sha1Final(inner, Context.HashState);
    XorBytes(Context.KeyBlock, INNER_TO_OUTER_PAD, SHA1_BLOCK_SIZE);
    Sha1Init(Context.HashState);
    Sha1Update(Context.KeyBlock, SHA1_BLOCK_SIZE, Context.HashState);
    Sha1Update(inner, SHA1_DIGEST_SIZE, Context.HashState);
    uint8_t code[SHA1_DIGEST_SIZE];
    Sha1Final(code, Context.HashState);
    // Never more than the code itself, whatever the caller asks for.
    AesCopyBytes(Code, code, Length < SHA1_DIGEST_SIZE ? Length : SHA1_DIGEST_SIZE);
}

void HmacSha1Digest(const void* Key, uint32_t KeyLength, const void* Data, uint32_t DataLength,
                    void* Code, uint32_t CodeLength) {
    THmacSha1Context context;
    HmacSha1Init(context);
    HmacSha1Key(Key, KeyLength, context);
    HmacSha1Data(Data, DataLength, context);
    HmacSha1Final(Code, CodeLength, context);
}
