// HMAC-SHA1 and PBKDF2-HMAC-SHA1: published vectors, key completion and its refusal, keys in
// pieces, truncated codes, untouched bytes after the output, and agreement with libcrypto.
#include "aes/arAES.h"
#include "tests/aes/AesTestUtil.h"
#include "tests/aes/LibcryptoReference.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace {

// Computes the full 20-byte code into a local buffer and hexes only its first length bytes, so
// length must stay at or below 20; for example, length 10 gives the first 20 hex digits of the
// full code.
std::string HmacHex(const Bytes& key, const Bytes& data, uint32_t length = 20) {
    uint8_t code[20];
    HmacSha1Digest(key.data(), uint32_t(key.size()), data.data(), uint32_t(data.size()), code, length);
    return ToHex(code, length);
}

// The output vector is sized to length first, so the derived key has exactly the requested number
// of bytes and the call never writes past it.
Bytes Pbkdf2(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
    Bytes out(length);
    Pbkdf2HmacSha1(password.data(), uint32_t(password.size()), salt.data(), uint32_t(salt.size()),
                   iterations, out.data(), uint32_t(length));
    return out;
}

// Builds a repeatable key whose byte i is 0x10 + i, so n = 3 gives 10 11 12; the same n always
// gives the same bytes, which keeps the expected codes below fixed.
Bytes KeyOfLength(size_t n) {
    Bytes k(n);
    for (size_t i = 0; i < n; ++i) k[i] = uint8_t(0x10 + i);
    return k;
}

TEST(HmacSha1, PublishedVectors) {
    const struct {
        Bytes key, data;
        const char* code;
    } cases[] = {
        {Bytes(20, 0x0b), FromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {FromText("Jefe"), FromText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), FromText("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // On a mismatch the key is printed in hex, because several cases share the same data length.
    for (const auto& c : cases) EXPECT_EQ(HmacHex(c.key, c.data), c.code) << ToHex(c.key);
}

TEST(HmacSha1, KeyLengthsAroundTheBlockSize) {
    // Up to 64 bytes the key is padded; from 65 on it is replaced by its digest.
    const struct {
        // Each length is fed through KeyOfLength, so the expected code depends only on this
        // number.
        size_t keyLength;
        const char* code;
    } cases[] = {
        {0, "cf5c6b46346b6e0e2b77073a62a5553283aa4c0c"},  {1, "f171e28818f1471ae7f4efd3881161974f9a8836"},
        {20, "70aec17bc409cc4e17fb6748510ad75960e5bfc4"}, {63, "e7a5967bf4f0d88dc93bbaf9ef43e04547a8d68c"},
        {64, "68140fa70494a51829150f3b360456be847ce5a7"}, {65, "c723593471161e86fc7f4e74456b64656dd2f514"},
        {80, "94bd8867c900ca8fe52e11d5783d68be72729fb1"}, {128, "2dfd7424dea1fbbbec275872289091bd6ce9be7a"},
    };
    const Bytes data = FromText("Sample message for keylen");
    for (const auto& c : cases) EXPECT_EQ(HmacHex(KeyOfLength(c.keyLength), data), c.code) << c.keyLength;

    // A key longer than a block gives the same code as its digest used as the key.
    uint8_t digest[20];
    const Bytes longKey = KeyOfLength(65);
    Sha1Digest(digest, longKey.data(), 65);
    EXPECT_EQ(HmacHex(Bytes(digest, digest + 20), data), HmacHex(longKey, data));
}

TEST(HmacSha1, KeyInPiecesEqualsKeyInOnePiece) {
    const Bytes data = FromText("message");
    // Each entry pairs a total key length with the piece sizes fed to HmacSha1Key; the pieces sum
    // to the total and include zero-length pieces, splits at the 64-byte block edge and a 65-byte
    // first piece that already passes it.
    const std::vector<std::pair<size_t, std::vector<uint32_t>>> cases = {
        {80, {40, 40}}, {80, {64, 16}}, {65, {64, 1}}, {65, {1, 64}}, {64, {0, 32, 0, 32}},
        {100, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}}, {70, {70, 0}}, {128, {65, 63}},
    };
    for (const auto& [keyLength, pieces] : cases) {
        const Bytes key = KeyOfLength(keyLength);
        THmacSha1Context context;
        HmacSha1Init(context);
        size_t at = 0;
        for (uint32_t n : pieces) {
            // While no data has been given, each key call must return 0.
            ASSERT_EQ(HmacSha1Key(key.data() + at, n, context), 0);
            at += n;
        }
        // Confirms the case table itself, so a wrong sum fails here rather than as an unexplained
        // code mismatch.
        ASSERT_EQ(at, keyLength);
        // While the key is still open, KeyLength holds the count of key bytes fed so far, even
        // past 64 bytes, for example 128 for the last case.
        EXPECT_EQ(context.KeyLength, keyLength);
        HmacSha1Data(data.data(), uint32_t(data.size()), context);
        uint8_t code[20];
        HmacSha1Final(code, 20, context);
        EXPECT_EQ(ToHex(code, 20), HmacHex(key, data)) << keyLength << " bytes, first piece " << pieces[0];
    }
}

TEST(HmacSha1, KeyAfterDataIsRefusedAndChangesNothing) {
    const Bytes key = FromText("the key"), data = FromText("the data");
    THmacSha1Context context;
    HmacSha1Init(context);
    ASSERT_EQ(HmacSha1Key(key.data(), uint32_t(key.size()), context), 0);
    // The first data call closes the key, which the context records by setting KeyLength to
    // HMAC_KEY_COMPLETED.
    HmacSha1Data(data.data(), 4, context);
    EXPECT_EQ(context.KeyLength, HMAC_KEY_COMPLETED);

    // A byte copy of the context, so the memcmp below can show that the refused call altered no
    // field.
    THmacSha1Context before = context;
    EXPECT_EQ(HmacSha1Key("more", 4, context), -1);
    EXPECT_EQ(std::memcmp(&before, &context, sizeof(context)), 0);

    // The rest of the data must give the same code as the one-shot call, which shows the refused
    // "more" never entered the key.
    HmacSha1Data(data.data() + 4, uint32_t(data.size() - 4), context);
    uint8_t code[20];
    HmacSha1Final(code, 20, context);
    EXPECT_EQ(ToHex(code, 20), HmacHex(key, data));
}

TEST(HmacSha1, DataInPiecesAndFinalWithoutData) {
    const Bytes key = KeyOfLength(33);
    const Bytes data = KeyOfLength(200);
    THmacSha1Context context;
    HmacSha1Init(context);
    HmacSha1Key(key.data(), 33, context);
    // A zero-length data call comes first and must be harmless; the 63 and 137 byte pieces then
    // split the 200 bytes one short of a block edge.
    HmacSha1Data(data.data(), 0, context);
    HmacSha1Data(data.data(), 63, context);
    HmacSha1Data(data.data() + 63, 137, context);
    uint8_t code[20];
    HmacSha1Final(code, 20, context);
    EXPECT_EQ(ToHex(code, 20), HmacHex(key, data));

    // No data at all: the code of the empty message.
    HmacSha1Init(context);
    HmacSha1Key(key.data(), 33, context);
    // Final comes straight after the key, with no data call, and must give the code of the empty
    // message.
    HmacSha1Final(code, 20, context);
    EXPECT_EQ(ToHex(code, 20), ToHex(LibcryptoHmac(key, Bytes{})));
}

TEST(HmacSha1, FinalWritesOnlyTheRequestedBytes) {
    const Bytes key = FromText("key"), data = FromText("data");
    const std::string full = HmacHex(key, data);
    // Lengths from 0 to the full 20 bytes; at 0 both sides of the check are empty strings.
    for (uint32_t length : {0u, 1u, 10u, 19u, 20u}) {
        uint8_t out[32];
        // 0xEE fills the buffer so that any byte Final writes past length shows up in the loop
        // below.
        std::memset(out, 0xEE, sizeof(out));
        THmacSha1Context context;
        HmacSha1Init(context);
        HmacSha1Key(key.data(), 3, context);
        HmacSha1Data(data.data(), 4, context);
        HmacSha1Final(out, length, context);
        EXPECT_EQ(ToHex(out, length), full.substr(0, 2 * length));
        for (size_t i = length; i < sizeof(out); ++i) ASSERT_EQ(out[i], 0xEE) << "length " << length << " byte " << i;
    }
}

TEST(HmacSha1, AgreesWithLibcryptoOnRandomInput) {
    // A fixed seed makes every round repeatable, so a failing round can be replayed.
    TByteSource source(7);
    for (int round = 0; round < 300; ++round) {
        const Bytes key = source.Next(source.Below(200));
        const Bytes data = source.Next(source.Below(400));
        THmacSha1Context context;
        HmacSha1Init(context);
        for (size_t at = 0; at < key.size();) {
            // A drawn piece size may be zero; the position then stays put and the loop simply
            // draws again.
            uint32_t n = uint32_t(std::min<size_t>(source.Below(90), key.size() - at));
            HmacSha1Key(key.data() + at, n, context);
            at += n;
        }
        for (size_t at = 0; at < data.size();) {
            uint32_t n = uint32_t(std::min<size_t>(source.Below(130), data.size() - at));
            HmacSha1Data(data.data() + at, n, context);
            at += n;
        }
        uint8_t code[20];
        HmacSha1Final(code, 20, context);
        ASSERT_EQ(ToHex(code, 20), ToHex(LibcryptoHmac(key, data))) << "key " << key.size() << " data " << data.size();
    }
}

// The output length comes from each expected hex string, so the 25-byte and 16-byte cases end
// partway through a 20-byte block.
TEST(Pbkdf2HmacSha1, PublishedVectors) {
    const struct {
        Bytes password, salt;
        uint32_t iterations;
        const char* key;
    } cases[] = {
        {FromText("password"), FromText("salt"), 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {FromText("password"), FromText("salt"), 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {FromText("password"), FromText("salt"), 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {FromText("passwordPASSWORDpassword"), FromText("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {Bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 0, 'l', 't'}, 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        const Bytes expected = FromHex(c.key);
        EXPECT_EQ(ToHex(Pbkdf2(c.password, c.salt, c.iterations, expected.size())), c.key)
            << c.iterations << " iterations";
    }
}

TEST(Pbkdf2HmacSha1, OutputLengthsLeaveTheFollowingBytesAlone) {
    const Bytes password = FromText("pass"), salt = FromText("NaCl salt");
    // The lengths straddle multiples of the 20-byte block, such as 19, 20 and 21 or 40 and 50, to
    // exercise both whole and partial final blocks.
    for (uint32_t length : {1u, 19u, 20u, 21u, 34u, 40u, 50u, 66u}) {
        // Eight sentinel bytes follow the requested output, and none of them may change.
        Bytes out(length + 8, 0xEE);
        Pbkdf2HmacSha1(password.data(), 4, salt.data(), uint32_t(salt.size()), 1000, out.data(), length);
        EXPECT_EQ(ToHex(out.data(), length), ToHex(LibcryptoPbkdf2(password, salt, 1000, length))) << length;
        for (size_t i = length; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "length " << length;
    }
}

TEST(Pbkdf2HmacSha1, NoKeyBytesOrNoIterations) {
    const Bytes password = FromText("pass"), salt = FromText("NaCl salt");
    Bytes out(40, 0xEE);
    // With a length of 0 nothing at all is written, so the whole buffer keeps its 0xEE fill.
    Pbkdf2HmacSha1(password.data(), 4, salt.data(), uint32_t(salt.size()), 1000, out.data(), 0);
    EXPECT_EQ(out, Bytes(40, 0xEE));
    // Zero iterations must give the same key as a single iteration under libcrypto.
    Pbkdf2HmacSha1(password.data(), 4, salt.data(), uint32_t(salt.size()), 0, out.data(), 20);
    EXPECT_EQ(ToHex(out.data(), 20), ToHex(LibcryptoPbkdf2(password, salt, 1, 20)));
}

TEST(Pbkdf2HmacSha1, EmptyAndLongPasswords) {
    const Bytes salt = KeyOfLength(16);
    // An empty password with 66 bytes of output needs four blocks, the last of which is cut to 6
    // bytes.
    EXPECT_EQ(ToHex(Pbkdf2(Bytes{}, salt, 1000, 66)), ToHex(LibcryptoPbkdf2(Bytes{}, salt, 1000, 66)));
    for (size_t n : {64u, 65u, 100u, 128u}) {
        const Bytes password = KeyOfLength(n);
        const Bytes key = Pbkdf2(password, salt, 1000, 50);
        EXPECT_EQ(ToHex(key), ToHex(LibcryptoPbkdf2(password, salt, 1000, 50))) << n;
        // Passwords of 64 bytes or fewer are padded, so the digest equivalence is checked only for
        // the longer ones.
        if (n > 64) {
            // A password longer than a block keys the HMAC with its digest.
            uint8_t digest[20];
            Sha1Digest(digest, password.data(), uint32_t(n));
            EXPECT_EQ(ToHex(Pbkdf2(Bytes(digest, digest + 20), salt, 1000, 50)), ToHex(key)) << n;
        }
    }
}

TEST(Pbkdf2HmacSha1, AgreesWithLibcryptoOnRandomInput) {
    TByteSource source(99);
    for (int round = 0; round < 100; ++round) {
        const Bytes password = source.Next(source.Below(140));
        const Bytes salt = source.Next(source.Below(40));
        // Adding 1 keeps both the iteration count and the output length at least 1, so every round
        // derives a key.
        const uint32_t iterations = 1 + source.Below(40);
        const size_t length = 1 + source.Below(90);
        ASSERT_EQ(ToHex(Pbkdf2(password, salt, iterations, length)),
                  ToHex(LibcryptoPbkdf2(password, salt, int(iterations), length)))
            << "password " << password.size() << " salt " << salt.size() << " c " << iterations;
    }
}

}  // namespace
