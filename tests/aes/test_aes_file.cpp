// WinZip AES entry scheme: salt lengths, refused arguments, key derivation, the counter and its
// carry, block splits, the authentication code, and agreement with a libcrypto-built reference.
#include "aes/arAES.h"
#include "tests/aes/AesTestUtil.h"
#include "tests/aes/LibcryptoReference.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace {

struct TReference {
    Bytes aesKey, authKey, verifier;
};

// Key size k is 8*strength+8: 16, 24 or 32 bytes. PBKDF2-HMAC-SHA1 with 1000 iterations yields
// 2k+2 bytes, split into AES key, authentication key and a two-byte verifier. For strength 3 that
// is 66 bytes: key 0..31, authentication 32..63, verifier 64..65.
TReference LibcryptoKeys(int strength, const Bytes& password, const Bytes& salt) {
    const size_t k = 8 * strength + 8;
    Bytes derived(2 * k + 2);
    PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()), int(password.size()), salt.data(),
                           int(salt.size()), 1000, int(derived.size()), derived.data());
    return {Bytes(derived.begin(), derived.begin() + k), Bytes(derived.begin() + k, derived.begin() + 2 * k),
            Bytes(derived.begin() + 2 * k, derived.end())};
}

// The entries' counter starts at zero, in all sixteen bytes.
Bytes LibcryptoCtr(const Bytes& key, const Bytes& data) {
    // The shared reference increments before each block, so an all-zero start makes the first
    // block use counter 1.
    const uint8_t start[16] = {};
    return ::LibcryptoCtr(key, start, data);
}

// The entries keep the first ten bytes of the code.
Bytes LibcryptoMac(const Bytes& key, const Bytes& data) {
    Bytes code = LibcryptoHmac(key, data);
    code.resize(10);
    return code;
}

// Gives salts of 8, 12 or 16 bytes for strength 1, 2 or 3, filled with seed, seed+3, seed+6 and so
// on (wrapping mod 256). Equal arguments always give equal salts, so two contexts prepared alike
// match.
Bytes SaltFor(int strength, uint8_t seed = 0x40) {
    Bytes salt(AesSaltLength(uint8_t(strength)));
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = uint8_t(seed + 3 * i);
    return salt;
}

// The context is zeroed first, so any bytes that init leaves unset are the same in every copy that
// is compared. The verifier is copied out only when asked for.
TAesFileContext Prepared(int strength, const Bytes& password, const Bytes& salt, Bytes* verifier = nullptr) {
    TAesFileContext context;
    std::memset(&context, 0, sizeof(context));
    uint8_t v[2];
    EXPECT_EQ(AesFileInit(strength, password.data(), uint32_t(password.size()), salt.data(), v, context), 0);
    if (verifier) *verifier = Bytes(v, v + 2);
    return context;
}

// Decrypts data in pieces of the given lengths (repeated); returns the plain bytes.
Bytes DecryptInPieces(TAesFileContext& context, Bytes data, const std::vector<uint32_t>& pieces) {
    // Pieces repeat cyclically, and the last one is clipped to what is left. With {0,33} on 70
    // bytes the calls are 0, 33, 0, 33, 0, 4, so zero-length calls must change nothing. At least
    // one piece must be non-zero, or the loop never advances.
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        uint32_t n = uint32_t(std::min<size_t>(pieces[i % pieces.size()], data.size() - at));
        AesFileDecrypt(data.data() + at, n, context);
        at += n;
    }
    return data;
}

Bytes Mac(TAesFileContext& context) {
    uint8_t code[10];
    EXPECT_EQ(AesFileMac(code, context), 10);
    return Bytes(code, code + 10);
}

// Only the two lowest bits choose the salt length. 0 gives 4; 5, which is 101 in binary, acts as 1
// and gives 8; 0xFF acts as 3 and gives 16.
TEST(AesSaltLength, FollowsTheTwoLowestBits) {
    const struct {
        uint8_t strength;
        uint32_t salt;
    } cases[] = {{1, 8}, {2, 12}, {3, 16}, {0, 4}, {5, 8}, {0xFF, 16}};
    for (const auto& c : cases) EXPECT_EQ(AesSaltLength(c.strength), c.salt) << int(c.strength);
}

// A strength outside 1..3 gives -101, and a password over 128 bytes gives -100. The cases {3,129}
// and {0,129} both expect -100, so the password length is checked before the strength.
TEST(AesFileInit, RefusedArgumentsWriteNothing) {
    const Bytes password(200, 'p');
    const Bytes salt(16, 's');
    const struct {
        int32_t strength;
        uint32_t passwordLength;
        int32_t result;
    } cases[] = {
        {0, 10, -101}, {4, 10, -101}, {-1, 10, -101}, {3, 129, -100}, {0, 129, -100}, {1, 200, -100},
    };
    for (const auto& c : cases) {
        // A patterned context shows any write, zero bytes included.
        TAesFileContext context;
        std::memset(&context, 0x5A, sizeof(context));
        const TAesFileContext before = context;
        uint8_t verifier[2] = {0xEE, 0xEE};
        EXPECT_EQ(AesFileInit(c.strength, password.data(), c.passwordLength, salt.data(), verifier, context), c.result)
            << "strength " << c.strength << " password " << c.passwordLength;
        EXPECT_EQ(std::memcmp(&context, &before, sizeof(context)), 0);
        EXPECT_EQ(verifier[0], 0xEE);
        EXPECT_EQ(verifier[1], 0xEE);
    }
}

// Password lengths cover empty, both sides of 64 (the SHA-1 block size, past which HMAC hashes the
// key first), and the 128-byte limit. Only the 4*(Rounds+1) schedule words in use are compared.
TEST(AesFileInit, DerivesKeysAndVerifierForEveryStrength) {
    for (int strength = 1; strength <= 3; ++strength) {
        for (size_t passwordLength : {0u, 1u, 9u, 64u, 65u, 128u}) {
            const Bytes password(passwordLength, uint8_t('a' + strength));
            const Bytes salt = SaltFor(strength);
            Bytes verifier;
            TAesFileContext context = Prepared(strength, password, salt, &verifier);
            const TReference ref = LibcryptoKeys(strength, password, salt);
            const std::string where = "strength " + std::to_string(strength) + " password " + std::to_string(passwordLength);

            EXPECT_EQ(ToHex(verifier), ToHex(ref.verifier)) << where;
            EXPECT_EQ(context.Strength, strength);
            EXPECT_EQ(context.PasswordLength, passwordLength);
            TAesKeySchedule expected;
            AesSetEncryptKey(ref.aesKey.data(), uint32_t(ref.aesKey.size()), expected);
            EXPECT_EQ(context.Schedule.Rounds, expected.Rounds) << where;
            EXPECT_EQ(std::memcmp(context.Schedule.RoundKeys, expected.RoundKeys, 4 * 4 * (expected.Rounds + 1)), 0) << where;
            // The authentication key shows in the code of the empty message.
            EXPECT_EQ(ToHex(Mac(context)), ToHex(LibcryptoMac(ref.authKey, Bytes{}))) << where;
        }
    }
}

// After init, KeyStreamPos 16 marks the key stream as used up, with the counter at zero.
// Decrypting one byte first increments the counter to 1, then encrypts it and uses stream byte 0.
// The data byte is 0, so the output equals that stream byte, and the position moves to 1.
TEST(AesFileInit, StartsTheCounterAtOne) {
    const Bytes password = FromText("secret");
    const Bytes salt = SaltFor(3);
    TAesFileContext context = Prepared(3, password, salt);
    EXPECT_EQ(context.KeyStreamPos, 16u);
    for (uint8_t b : context.Counter) EXPECT_EQ(b, 0);

    uint8_t data[1] = {0};
    AesFileDecrypt(data, 1, context);
    uint8_t one[16] = {1}, stream[16];
    AesEncryptBlock(one, stream, context.Schedule);
    EXPECT_EQ(data[0], stream[0]);
    EXPECT_EQ(context.Counter[0], 1);
    EXPECT_EQ(context.KeyStreamPos, 1u);
}

// 70 bytes are 4 whole blocks plus 6 bytes, so 5 counter steps: Counter[0] ends at 5 and
// KeyStreamPos at 6. The splits include zero-length, one-byte and block-straddling pieces, and all
// must give the same plaintext and the same MAC.
TEST(AesFileDecrypt, SplitIntoBlocksChangesNothing) {
    const Bytes password = FromText("split");
    TByteSource source(5);
    const Bytes cipher = source.Next(70);
    TAesFileContext whole = Prepared(2, password, SaltFor(2));
    const Bytes plainWhole = DecryptInPieces(whole, cipher, {70});
    EXPECT_EQ(whole.Counter[0], 5);
    const Bytes macWhole = Mac(whole);

    const std::vector<std::vector<uint32_t>> splits = {{5, 30, 35}, {1}, {16}, {15, 17}, {0, 33}, {32, 38}};
    for (const auto& split : splits) {
        TAesFileContext context = Prepared(2, password, SaltFor(2));
        EXPECT_EQ(ToHex(DecryptInPieces(context, cipher, split)), ToHex(plainWhole)) << "first piece " << split[0];
        EXPECT_EQ(context.Counter[0], 5);
        EXPECT_EQ(context.KeyStreamPos, 6u);
        EXPECT_EQ(ToHex(Mac(context)), ToHex(macWhole)) << "first piece " << split[0];
    }
}

// Bytes 0..7 form a little-endian counter, so a carry runs upward through ff bytes: ffff00 becomes
// 000001. When all eight bytes are ff, the counter wraps to zero and bytes 8..15 stay unchanged.
// The context starts with its key stream used up, so the three bytes take one fresh block.
TEST(AesCtrCrypt, CounterCarryStopsAtByteSeven) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"ffff000000000000 0000000000000000", "0000010000000000 0000000000000000"},
        {"ffffffffffffffff 1122334455667788", "0000000000000000 1122334455667788"},
        {"fe00000000000000 0000000000000000", "ff00000000000000 0000000000000000"},
        {"ff00ff0000000000 0000000000000000", "0001ff0000000000 0000000000000000"},
    };
    for (const auto& c : cases) {
        TAesFileContext context = Prepared(1, FromText("pw"), SaltFor(1));
        const Bytes before = FromHex(c.before);
        std::memcpy(context.Counter, before.data(), 16);
        uint8_t data[3] = {0, 0, 0};
        AesCtrCrypt(data, 3, context);
        EXPECT_EQ(ToHex(context.Counter, 16), ToHex(FromHex(c.after))) << c.before;
        // The key stream comes from the incremented counter.
        uint8_t stream[16];
        AesEncryptBlock(context.Counter, stream, context.Schedule);
        EXPECT_EQ(ToHex(data, 3), ToHex(stream, 3)) << c.before;
    }
}

// The first call of 3 bytes leaves 13 bytes in the current block, so the bulk run starts
// mid-block. At length 128 it then ends exactly on a block boundary. The byte-wise copy is taken
// after the counter is set, so both runs start from the same state.
TEST(AesCtrCrypt, WholeBlocksMatchByteByByte) {
    // Long runs take the word-wise path, single bytes the byte-wise one; both must carry alike,
    // also past byte 7 and with bytes 8..15 not zero, and leave the same key stream behind, also
    // when the run ends on a block boundary.
    const char* starts[] = {
        "0000000000000000 0000000000000000", "fdffffffffffffff 0000000000000000",
        "fcff000000000000 0000000000000000", "f0ffffffffffffff a5a5a5a5a5a5a5a5",
    };
    TByteSource source(41);
    for (size_t length : {112u, 128u, 100u, 115u}) {
        const Bytes data = source.Next(length);
        for (const char* start : starts) {
            TAesFileContext bulk = Prepared(3, FromText("ctr"), SaltFor(3));
            const Bytes counter = FromHex(start);
            std::memcpy(bulk.Counter, counter.data(), 16);
            TAesFileContext single = bulk;

            Bytes a = data, b = data;
            AesCtrCrypt(a.data(), 3, bulk);
            AesCtrCrypt(a.data() + 3, uint32_t(length - 3), bulk);
            for (size_t i = 0; i < b.size(); ++i) AesCtrCrypt(b.data() + i, 1, single);
            const std::string where = std::string(start) + " length " + std::to_string(length);
            EXPECT_EQ(ToHex(a), ToHex(b)) << where;
            EXPECT_EQ(ToHex(bulk.Counter, 16), ToHex(single.Counter, 16)) << where;
            EXPECT_EQ(ToHex(bulk.KeyStream, 16), ToHex(single.KeyStream, 16)) << where;
            EXPECT_EQ(bulk.KeyStreamPos, single.KeyStreamPos) << where;
        }
    }
}

// The 16-byte output is filled with 0xEE, and only the first 10 bytes may change. The expected
// code is HMAC over the ciphertext with the derived authentication key, which shows the MAC is
// computed over the encrypted bytes.
TEST(AesFileMac, WritesTenBytesOfTheCodeOverEncryptedData) {
    TByteSource source(17);
    for (int strength = 1; strength <= 3; ++strength) {
        const Bytes password = FromText("mac test");
        const Bytes salt = SaltFor(strength);
        const Bytes cipher = source.Next(100);
        TAesFileContext context = Prepared(strength, password, salt);
        DecryptInPieces(context, cipher, {100});
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(AesFileMac(out, context), 10);
        EXPECT_EQ(ToHex(out, 10), ToHex(LibcryptoMac(LibcryptoKeys(strength, password, salt).authKey, cipher)));
        for (size_t i = 10; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0xEE) << i;
    }
}

// The writer encrypts in pieces of 333 bytes and the rest; a fresh reader decrypts in pieces of
// 77. The two MACs agree because both run over the same ciphertext. EXPECT_NE catches an encrypt
// that leaves the data unchanged.
TEST(AesFileEncrypt, RoundTripsThroughASecondContext) {
    TByteSource source(23);
    for (int strength = 1; strength <= 3; ++strength) {
        const Bytes password = FromText("round trip");
        const Bytes salt = SaltFor(strength, 0x90);
        const Bytes plain = source.Next(1000 + strength);
        TAesFileContext writer = Prepared(strength, password, salt);
        Bytes data = plain;
        AesFileEncrypt(data.data(), 333, writer);
        AesFileEncrypt(data.data() + 333, uint32_t(data.size() - 333), writer);
        EXPECT_NE(ToHex(data), ToHex(plain));
        TAesFileContext reader = Prepared(strength, password, salt);
        EXPECT_EQ(ToHex(DecryptInPieces(reader, data, {77})), ToHex(plain)) << strength;
        EXPECT_EQ(ToHex(Mac(writer)), ToHex(Mac(reader))) << strength;
    }
}

// Passwords are 0 to 128 bytes long. Every fifth round uses 5000 to 5099 bytes, more than 256
// blocks; the others use under 300 bytes. Six pieces of 0..69 bytes come first, and the last piece
// is 1..40 bytes, so at least one non-zero piece keeps the piecewise loop advancing.
TEST(AesFileDecrypt, AgreesWithLibcryptoReference) {
    TByteSource source(31);
    for (int round = 0; round < 45; ++round) {
        const int strength = 1 + round % 3;
        const Bytes password = source.Next(source.Below(129));
        const Bytes salt = source.Next(AesSaltLength(uint8_t(strength)));
        // Past 4096 bytes the counter's second byte comes into play.
        const Bytes cipher = source.Next(round % 5 == 0 ? 5000 + source.Below(100) : source.Below(300));
        const TReference ref = LibcryptoKeys(strength, password, salt);

        TAesFileContext context = Prepared(strength, password, salt);
        std::vector<uint32_t> pieces;
        for (int i = 0; i < 6; ++i) pieces.push_back(source.Below(70));
        pieces.push_back(1 + source.Below(40));
        const Bytes plain = DecryptInPieces(context, cipher, pieces);
        ASSERT_EQ(ToHex(plain), ToHex(LibcryptoCtr(ref.aesKey, cipher))) << "round " << round;
        ASSERT_EQ(ToHex(Mac(context)), ToHex(LibcryptoMac(ref.authKey, cipher))) << "round " << round;
    }
}

}  // namespace
