// SHA-1: published digests, the padding boundaries, piecewise input, the 64-bit byte count, and
// agreement with libcrypto on random input.
#include "aes/arAES.h"
#include "tests/aes/AesTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>

namespace {

// Hashes the whole message in one call and returns the 20-byte digest as hex; the size is narrowed
// to 32 bits, which every length used in this file fits.
std::string Sha1Hex(const Bytes& message) {
    uint8_t digest[20];
    Sha1Digest(digest, message.data(), uint32_t(message.size()));
    return ToHex(digest, 20);
}

// Message bytes (7i + 1) mod 256: no two neighbouring blocks alike.
Bytes PatternMessage(size_t n) {
    Bytes m(n);
    // The byte is the low 8 bits of 7i + 1; for example i = 37 gives 260, stored as 4.
    for (size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 7 + 1);
    return m;
}

struct TDigestCase {
    const char* name;
    Bytes message;
    const char* digest;
};

TEST(Sha1, PublishedMessages) {
    const TDigestCase cases[] = {
        {"abc", FromText("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"112 bytes",
         FromText("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                  "klmnopqrlmnopqrsmnopqrstnopqrstu"),
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {"empty", Bytes{}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"million a", Bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // Each failure carries its case name, so one bad digest shows which message it came from.
    for (const auto& c : cases) EXPECT_EQ(Sha1Hex(c.message), c.digest) << c.name;
}

TEST(Sha1, PaddingBoundaries) {
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},   {1, "bf8b4530d8d246dd74ac53a13471bba17941dff7"},
        {3, "29c4bb974bf7a401e2e225f0f9d7ab5e498cc742"},   {55, "04bb34aef4880b625e6b1564a014abd25fc02bfe"},
        {56, "83b9fcb6d3e3b20f376ab989a1b6353bcc6c0f44"},  {57, "2a1102af8a806e1fe19c618ee2b4721b38d5c797"},
        {63, "ab15090e8dbe512f3733350f9623ab11f9b5165b"},  {64, "54305ee7e4c7bc5a96afc6d1994fc52d9bcb665f"},
        {65, "5985422a25357371ebd2a7f6ecd7eebed43db42c"},  {119, "6839d6c27f22ed884ac43ae6bd3bfcee9e04b938"},
        {120, "8c40517a14ab8b78fd4b8958f4e31254a34c3fb0"}, {127, "776f9728c5649329e5db4bb60a25ea903925a112"},
        {128, "22485dc0d1e1d6e9e93e4a2a4667b8e979456379"}, {1000, "f50d11c8ae2b20fe2598e99a6a2cb859e302615c"},
    };
    // The lengths sit on both sides of 55/56 and 119/120: with one 0x80 byte and 8 length bytes,
    // 55 bytes still fill exactly one 64-byte block (55 + 1 + 8 = 64), while 56 need a second; 119
    // and 120 are the same edge one block later.
    for (const auto& c : cases) EXPECT_EQ(Sha1Hex(PatternMessage(c.length)), c.digest) << c.length << " bytes";
}

TEST(Sha1, PiecesGiveTheSameDigest) {
    const Bytes message = PatternMessage(300);
    const std::string whole = Sha1Hex(message);
    // Piece lengths, repeated until the message is used up; 0 is an empty update.
    const std::vector<std::vector<uint32_t>> splits = {
        {1}, {0, 1}, {63}, {64}, {65}, {55, 0, 9}, {3, 61, 64, 0, 120}, {128, 1}, {7, 200},
    };
    for (const auto& split : splits) {
        TSha1Context context;
        Sha1Init(context);
        size_t at = 0;
        // The index cycles through the split, so {55, 0, 9} feeds 55, 0, 9, 55, ... and each round
        // covers 64 bytes; after four rounds (256 bytes) the fifth 55 is cut to the 44 bytes left.
        for (size_t i = 0; at < message.size(); ++i) {
            // The min keeps the last piece from reading past the message and lets the loop end
            // exactly at its length.
            uint32_t n = uint32_t(std::min<size_t>(split[i % split.size()], message.size() - at));
            Sha1Update(message.data() + at, n, context);
            at += n;
        }
        uint8_t digest[20];
        Sha1Final(digest, context);
        // The first piece length tells which split failed.
        EXPECT_EQ(ToHex(digest, 20), whole) << "first piece " << split[0];
    }
}

TEST(Sha1, ByteCountCarriesIntoHighWord) {
    TSha1Context context;
    Sha1Init(context);
    Sha1Update("abc", 3, context);
    // ByteCount[0] is the low word of the count and ByteCount[1] the high word; a short update
    // leaves the high word untouched.
    EXPECT_EQ(context.ByteCount[0], 3u);
    EXPECT_EQ(context.ByteCount[1], 0u);

    // A count just short of 2^32 bytes, on a block boundary; one more block makes it wrap.
    Sha1Init(context);
    // 0xFFFFFFC0 is 2^32 - 64, so one 64-byte update brings the low word to exactly 2^32; it wraps
    // to 0 and must carry 1 into the high word.
    context.ByteCount[0] = 0xFFFFFFC0u;
    const Bytes block(64, 0x5a);
    Sha1Update(block.data(), 64, context);
    EXPECT_EQ(context.ByteCount[0], 0u);
    EXPECT_EQ(context.ByteCount[1], 1u);

    // The length block then holds 2^35 bits, big-endian.
    uint8_t digest[20];
    // Final leaves its last padded block in context.Block, which the next check reads.
    Sha1Final(digest, context);
    // 2^32 bytes are 2^35 bits, which is 0x0000000800000000 when written big-endian into the last
    // 8 bytes of the block.
    EXPECT_EQ(ToHex(context.Block + 56, 8), "0000000800000000");
}

TEST(Sha1, FinalPadsIntoASecondBlockFrom56Bytes) {
    // 56 valid bytes leave no room for the length: the last compressed block is all zero but
    // for the length.
    TSha1Context context;
    Sha1Init(context);
    const Bytes message = PatternMessage(56);
    Sha1Update(message.data(), 56, context);
    uint8_t digest[20];
    Sha1Final(digest, context);
    // 56 bytes are 448 bits, or 0x1c0; the 0x80 byte goes into the first block, so the second
    // block is 56 zero bytes (112 hex digits) followed by that length.
    EXPECT_EQ(ToHex(context.Block, 64), std::string(112, '0') + "00000000000001c0");
}

TEST(Sha1, AgreesWithLibcryptoOnRandomInput) {
    TByteSource source(20241215);
    for (int round = 0; round < 300; ++round) {
        Bytes message = source.Next(source.Below(700));
        uint8_t expected[20];
        // OpenSSL's one-shot SHA1 gives the reference digest for the same bytes.
        SHA1(message.data(), message.size(), expected);

        TSha1Context context;
        Sha1Init(context);
        size_t at = 0;
        while (at < message.size()) {
            // Random piece sizes are capped at what remains, so each message is fed in a different
            // split.
            uint32_t n = uint32_t(std::min<size_t>(source.Below(150), message.size() - at));
            Sha1Update(message.data() + at, n, context);
            at += n;
        }
        uint8_t digest[20];
        Sha1Final(digest, context);
        // ASSERT stops at the first mismatch instead of repeating it over the remaining rounds.
        ASSERT_EQ(ToHex(digest, 20), ToHex(expected, 20)) << "length " << message.size();
    }
}

}  // namespace
