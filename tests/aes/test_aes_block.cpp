// AES forward cipher: the published key expansions and example encryptions, key lengths in
// bytes and bits, rejected lengths, in-place use, untouched schedule words, and agreement with
// libcrypto on random keys and blocks.
#include "aes/arAES.h"
#include "tests/aes/AesTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

// Expanded-key words w[i] as the standard prints them (first byte leftmost).
std::vector<uint32_t> WordsFromHex(const std::string& hex) {
    const Bytes b = FromHex(hex);
    std::vector<uint32_t> w;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        w.push_back(uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]);
    return w;
}

// A schedule word holds the first byte of w[i] in its lowest 8 bits.
uint32_t AsStandardWord(uint32_t v) {
    return (v & 0xff) << 24 | ((v >> 8) & 0xff) << 16 | ((v >> 16) & 0xff) << 8 | (v >> 24);
}

TAesKeySchedule PatternSchedule() {
    TAesKeySchedule s;
    for (uint32_t i = 0; i < 64; ++i) s.RoundKeys[i] = 0xA5A50000u + i;
    s.Rounds = 99;
    s.Flags = 0xFFFFFFFFu;
    return s;
}

// Returns the ciphertext even when a check fails, because it uses EXPECT rather than ASSERT:
// gtest's ASSERT macros can only return from functions that return void. A failed key setup or a
// refused block is recorded, and the test goes on with whatever bytes are in the output.
Bytes Encrypt(const Bytes& key, const Bytes& block) {
    TAesKeySchedule schedule;
    EXPECT_EQ(AesSetEncryptKey(key.data(), uint32_t(key.size()), schedule), 1);
    Bytes out(16);
    EXPECT_EQ(AesEncryptBlock(block.data(), out.data(), schedule), 1);
    return out;
}

// Uses ECB with padding off over exactly one block, which gives the bare block cipher as the
// reference. The output has room for 32 bytes because EVP_EncryptUpdate may write up to one block
// more than its input; it is cut back to 16 afterwards. A key of any size other than 16 or 24
// bytes selects AES-256.
Bytes LibcryptoEncrypt(const Bytes& key, const Bytes& block) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(32);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// Each key expands to 4*(rounds+1) words: 44, 52 and 60 words for 10, 12 and 14 rounds. The
// schedule starts patterned, so the test can check every field key setup must set (Rounds, Flags
// 17 on success) and every word it must leave alone.
TEST(AesKeyExpansion, PublishedExpandedKeys) {
    const struct {
        const char* key;
        uint32_t rounds;
        const char* words;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 10,
         "2b7e1516 28aed2a6 abf71588 09cf4f3c a0fafe17 88542cb1 23a33939 2a6c7605 "
         "f2c295f2 7a96b943 5935807a 7359f67f 3d80477d 4716fe3e 1e237e44 6d7a883b "
         "ef44a541 a8525b7f b671253b db0bad00 d4d1c6f8 7c839d87 caf2b8bc 11f915bc "
         "6d88a37a 110b3efd dbf98641 ca0093fd 4e54f70e 5f5fc9f3 84a64fb2 4ea6dc4f "
         "ead27321 b58dbad2 312bf560 7f8d292f ac7766f3 19fadc21 28d12941 575c006e "
         "d014f9a8 c9ee2589 e13f0cc8 b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12,
         "8e73b0f7 da0e6452 c810f32b 809079e5 62f8ead2 522c6b7b fe0c91f7 2402f5a5 "
         "ec12068e 6c827f6b 0e7a95b9 5c56fec2 4db7b4bd 69b54118 85a74796 e92538fd "
         "e75fad44 bb095386 485af057 21efb14f a448f6d9 4d6dce24 aa326360 113b30e6 "
         "a25e7ed5 83b1cf9a 27f93943 6a94f767 c0a69407 d19da4e1 ec1786eb 6fa64971 "
         "485f7032 22cb8755 e26d1352 33f0b7b3 40beeb28 2f18a259 6747d26b 458c553e "
         "a7e1466c 9411f1df 821f750a ad07d753 ca400538 8fcc5006 282d166a bc3ce7b5 "
         "e98ba06f 448c773c 8ecc7204 01002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
         "603deb10 15ca71be 2b73aef0 857d7781 1f352c07 3b6108d7 2d9810a3 0914dff4 "
         "9ba35411 8e6925af a51a8b5f 2067fcde a8b09c1a 93d194cd be49846e b75d5b9a "
         "d59aecb8 5bf3c917 fee94248 de8ebe96 b5a9328a 2678a647 98312229 2f6c79b3 "
         "812c81ad dadf48ba 24360af2 fab8b464 98c5bfc9 bebd198e 268c3ba7 09e04214 "
         "68007bac b2df3316 96e939e4 6c518d80 c814e204 76a9fb8a 5025c02d 59c58239 "
         "de136967 6ccc5a71 fa256395 9674ee15 5886ca5d 2e2f31d7 7e0af1fa 27cf73c3 "
         "749c47ab 18501dda e2757e4f 7401905a cafaaae3 e4d59b34 9adf6ace bd10190d "
         "fe4890d1 e6188d0b 046df344 706c631e"},
    };
    for (const auto& c : cases) {
        const Bytes key = FromHex(c.key);
        const std::vector<uint32_t> expected = WordsFromHex(c.words);
        TAesKeySchedule schedule = PatternSchedule();
        ASSERT_EQ(AesSetEncryptKey(key.data(), uint32_t(key.size()), schedule), 1);
        EXPECT_EQ(schedule.Rounds, c.rounds);
        EXPECT_EQ(schedule.Flags, 17u);
        // Stops if the table's word count does not match the round count. Otherwise the comparison
        // loop and the untouched-word loop below would start at the wrong place.
        ASSERT_EQ(expected.size(), 4 * (c.rounds + 1));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(AsStandardWord(schedule.RoundKeys[i]), expected[i]) << key.size() << "-byte key, word " << i;
        // Words beyond the schedule are never written.
        for (size_t i = expected.size(); i < 64; ++i)
            EXPECT_EQ(schedule.RoundKeys[i], 0xA5A50000u + i) << key.size() << "-byte key, word " << i;
    }
}

TEST(AesEncryptBlock, PublishedExamples) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex(Encrypt(FromHex(c.key), FromHex(c.plain))), c.cipher) << c.key;
}

// A length of 16, 24 or 32 is read as bytes, and 128, 192 or 256 as bits. Both forms must build
// the same schedule. The memcmp covers the whole struct, including the patterned words past the
// schedule, so both calls must also leave the same words untouched.
TEST(AesSetEncryptKey, LengthInBitsMeansTheSameKey) {
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    for (uint32_t bytes : {16u, 24u, 32u}) {
        TAesKeySchedule byBytes = PatternSchedule(), byBits = PatternSchedule();
        ASSERT_EQ(AesSetEncryptKey(key.data(), bytes, byBytes), 1);
        ASSERT_EQ(AesSetEncryptKey(key.data(), bytes * 8, byBits), 1);
        EXPECT_EQ(std::memcmp(&byBytes, &byBits, sizeof(byBytes)), 0) << bytes;
    }
}

// Every length here is neither a byte count nor a bit count that the setup accepts, for example 20
// bytes or 160 bits. Refusal returns 0, clears Rounds and sets Flags to 16, but leaves RoundKeys
// exactly as they were. The 40-byte key covers the longest read any accepted length could make.
TEST(AesSetEncryptKey, RejectedLengthsLeaveAnUnusableSchedule) {
    const Bytes key(40, 0x11);
    for (uint32_t length : {0u, 8u, 15u, 17u, 20u, 28u, 33u, 40u, 64u, 127u, 160u, 224u, 257u, 320u}) {
        TAesKeySchedule schedule = PatternSchedule();
        const TAesKeySchedule before = schedule;
        EXPECT_EQ(AesSetEncryptKey(key.data(), length, schedule), 0) << length;
        EXPECT_EQ(schedule.Rounds, 0u) << length;
        EXPECT_EQ(schedule.Flags, 16u) << length;
        EXPECT_EQ(std::memcmp(schedule.RoundKeys, before.RoundKeys, sizeof(before.RoundKeys)), 0) << length;
    }
}

// A refused rekey must also disable a schedule that was valid before it. Encryption then returns 0
// and writes nothing, which the 0xEE-filled output shows.
TEST(AesEncryptBlock, RefusedAfterARejectedRekey) {
    const Bytes key(32, 0x22);
    TAesKeySchedule schedule;
    ASSERT_EQ(AesSetEncryptKey(key.data(), 32, schedule), 1);
    ASSERT_EQ(AesSetEncryptKey(key.data(), 20, schedule), 0);
    uint8_t in[16] = {1, 2, 3}, out[16];
    std::memset(out, 0xEE, 16);
    EXPECT_EQ(AesEncryptBlock(in, out, schedule), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

// The input and output pointers are the same buffer, so the cipher must read all of its input
// before writing any output. Seed 3 makes the keys and blocks repeatable.
TEST(AesEncryptBlock, InPlaceEqualsSeparateOutput) {
    TByteSource source(3);
    for (size_t keyLength : {16u, 24u, 32u}) {
        const Bytes key = source.Next(keyLength);
        Bytes block = source.Next(16);
        const Bytes separate = Encrypt(key, block);
        TAesKeySchedule schedule;
        AesSetEncryptKey(key.data(), uint32_t(keyLength), schedule);
        ASSERT_EQ(AesEncryptBlock(block.data(), block.data(), schedule), 1);
        EXPECT_EQ(ToHex(block), ToHex(separate)) << keyLength;
    }
}

// Key lengths cycle through 16, 24 and 32 bytes by round % 3. ASSERT ends the test at the first
// disagreement, and the hex key in the message, together with the fixed seed, lets that case be
// rerun.
TEST(AesEncryptBlock, AgreesWithLibcryptoOnRandomKeysAndBlocks) {
    TByteSource source(11);
    for (int round = 0; round < 600; ++round) {
        const Bytes key = source.Next(16 + 8 * (round % 3));
        const Bytes block = source.Next(16);
        ASSERT_EQ(ToHex(Encrypt(key, block)), ToHex(LibcryptoEncrypt(key, block))) << ToHex(key);
    }
}

}  // namespace
