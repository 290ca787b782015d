#pragma once
// libcrypto's answers for the routines under test, built from its primitives (test binaries of
// this folder only: they link libcrypto).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "tests/aes/AesTestUtil.h"

// Counter mode of the entries from any starting state: the 64-bit little-endian counter in bytes
// 0..7 is incremented (wrapping) before each block; bytes 8..15 go into every block unchanged.
inline Bytes LibcryptoCtr(const Bytes& key, const uint8_t counterBlock[16], const Bytes& data) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint64_t counter = 0;
    for (int i = 7; i >= 0; --i) counter = counter << 8 | counterBlock[i];
    Bytes out = data;
    for (size_t at = 0; at < out.size(); at += 16) {
        ++counter;
        uint8_t block[16], stream[32];
        for (int i = 0; i < 8; ++i) block[i] = uint8_t(counter >> (8 * i));
        std::memcpy(block + 8, counterBlock + 8, 8);
        int n = 0;
        EVP_EncryptUpdate(ctx, stream, &n, block, 16);
        for (size_t i = 0; i < 16 && at + i < out.size(); ++i) out[at + i] ^= stream[i];
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

inline Bytes LibcryptoHmac(const Bytes& key, const Bytes& data) {
    uint8_t code[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), code, &n);
    return Bytes(code, code + n);
}

inline Bytes LibcryptoPbkdf2(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
    Bytes out(length);
    PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()), int(password.size()), salt.data(),
                           int(salt.size()), int(iterations), int(length), out.data());
    return out;
}
