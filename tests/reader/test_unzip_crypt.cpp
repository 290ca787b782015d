// CRC-32 and the traditional ZIP cipher of the reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "aes/arAES.h"
#include "reader/ZephUnZip.h"

namespace {

// A fixed linear congruential generator. Each byte is taken from the high bits of the state, so a
// given seed always gives the same bytes.
std::string Pattern(size_t n, uint32_t seed = 7) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crc32, MatchesZlibForLengthsAndAlignments) {
    const std::string data = Pattern(100100);
    TZephUnZip r(nullptr);
    // The lengths sit just below, at and just above multiples of 8, 16 and 64, and the offsets
    // start off alignment. zlib's crc32 takes and returns the finished value, so RunningCrc starts
    // at all ones and is inverted before the comparison.
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 100003}) {
        for (size_t offset : {0, 1, 3, 5}) {
            r.RunningCrc = 0xFFFFFFFFu;
            r.UpdateCrc32(Bytes(data) + offset, static_cast<int64_t>(length));
            const uLong expected = crc32(0, Bytes(data) + offset, static_cast<uInt>(length));
            EXPECT_EQ(r.RunningCrc ^ 0xFFFFFFFFu, expected) << length << " at " << offset;
        }
    }
}

TEST(Crc32, PiecesGiveTheSameAsOneCall) {
    const std::string data = Pattern(5000);
    TZephUnZip r(nullptr);
    r.RunningCrc = 0xFFFFFFFFu;
    r.UpdateCrc32(Bytes(data), 5000);
    const uint32_t whole = r.RunningCrc;
    r.RunningCrc = 0xFFFFFFFFu;
    // 5000 bytes in steps of 333 gives fifteen pieces of 333 bytes and a last piece of 5. The
    // running value must carry over between calls.
    for (size_t at = 0; at < data.size(); at += 333)
        r.UpdateCrc32(Bytes(data) + at, static_cast<int64_t>(std::min<size_t>(333, data.size() - at)));
    EXPECT_EQ(r.RunningCrc, whole);
    // 0x77073096 is entry 1 of the standard reflected CRC-32 table. Together with the zero case,
    // this pins Crc32Step to that table.
    EXPECT_EQ(TZephUnZip::Crc32Step(0, 0), 0u);
    EXPECT_EQ(TZephUnZip::Crc32Step(1, 0), 0x77073096u);
}

// The cipher's encrypting direction, written out here so the reader's decryption is checked
// against an independent implementation.
struct TRefCipher {
    // The three fixed starting keys of the traditional ZIP cipher. Each password byte then passes
    // through Update.
    uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    explicit TRefCipher(const std::string& pw) {
        for (char c : pw) Update(static_cast<uint8_t>(c));
    }
    void Update(uint8_t c) {
        // Inverting before and after zlib's crc32 cancels its built-in pre- and post-conditioning.
        // What remains is the bare one-byte table step that the cipher uses.
        k[0] = static_cast<uint32_t>(crc32(k[0] ^ 0xFFFFFFFFu, &c, 1) ^ 0xFFFFFFFFu);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        uint8_t hi = static_cast<uint8_t>(k[1] >> 24);
        k[2] = static_cast<uint32_t>(crc32(k[2] ^ 0xFFFFFFFFu, &hi, 1) ^ 0xFFFFFFFFu);
    }
    std::string Encrypt(const std::string& plain) {
        std::string out = plain;
        for (char& c : out) {
            // The keystream byte depends on key 2 alone. Key 2 changes only in Update, so
            // producing a byte does not advance the keys.
            const uint32_t t = (k[2] & 0xFFFF) | 2;
            const uint8_t p = static_cast<uint8_t>(c);
            c = static_cast<char>(p ^ static_cast<uint8_t>(((t * (t ^ 1)) & 0xFFFF) >> 8));
            // The keys advance with the plaintext byte, not the cipher byte. A decryptor must
            // therefore update with each byte after decrypting it.
            Update(p);
        }
        return out;
    }
};

TEST(TraditionalCipher, EmptyPasswordGivesTheInitialKeys) {
    TZephUnZip r(nullptr);
    r.InitKeys("");
    EXPECT_EQ(r.CryptKeys, (std::array<uint32_t, 3>{0x12345678u, 0x23456789u, 0x34567890u}));
    // A second call returns the same byte, which shows that DecryptByte leaves the keys as they
    // are.
    const uint8_t b = r.DecryptByte();
    EXPECT_EQ(r.DecryptByte(), b);
}

// The twelve-byte header is encrypted first and the data continues from the keys it leaves. The
// header's last plain byte is 'B'.
TEST(TraditionalCipher, HeaderAndDataDecryptInOneOrManyPieces) {
    const std::string header = "0123456789AB";
    const std::string plain = Pattern(1000);
    TRefCipher enc("s3cret");
    const std::string cipherHeader = enc.Encrypt(header);
    const std::string cipherData = enc.Encrypt(plain);

    TZephUnZip r(nullptr);
    r.CurrentEntry->AesStrength = 0;
    std::array<uint8_t, 12> h;
    std::memcpy(h.data(), cipherHeader.data(), 12);
    const auto copy = h;
    // DecryptHeader returns the last decrypted header byte and leaves the caller's array
    // untouched. It does advance CryptKeys past the header.
    EXPECT_EQ(r.DecryptHeader("s3cret", h), 'B');
    EXPECT_EQ(h, copy);
    const auto keysAfterHeader = r.CryptKeys;

    std::string whole = cipherData;
    r.DecryptBuffer(reinterpret_cast<uint8_t*>(whole.data()), static_cast<int64_t>(whole.size()));
    EXPECT_EQ(whole, plain);

    // The keys are reset to their state after the header, and the same data is decrypted in pieces
    // of 1, 600 and 399 bytes. The key state must carry across calls, so the result equals the
    // single-call result.
    r.CryptKeys = keysAfterHeader;
    std::string pieces = cipherData;
    r.DecryptBuffer(reinterpret_cast<uint8_t*>(pieces.data()), 1);
    r.DecryptBuffer(reinterpret_cast<uint8_t*>(pieces.data()) + 1, 600);
    r.DecryptBuffer(reinterpret_cast<uint8_t*>(pieces.data()) + 601, 399);
    EXPECT_EQ(pieces, plain);
}

TEST(TraditionalCipher, EveryHeaderReadTakesTwelveBytesOffTheSize) {
    TZephUnZip r(nullptr);
    r.CurrentEntry->WriteCompressedSize(100);
    TMemoryStream s;
    const std::string bytes = Pattern(24);
    s.Write(bytes.data(), 24);
    s.SetPosition(0);
    TStream* stream = &s;
    r.ReadEncryptionHeader("a", stream);
    r.ReadEncryptionHeader("b", stream);
    // Each read takes 12 bytes off the declared compressed size, so two reads give 100 - 12 - 12 =
    // 76. The stream advances by the same 24 bytes.
    EXPECT_EQ(r.CurrentEntry->ReadCompressedSize(), 76);
    EXPECT_EQ(s.Position(), 24);
}

TEST(TraditionalCipher, AesEntryBlocksGoToTheAesDecryption) {
    TZephUnZip r(nullptr);
    r.CurrentEntry->AesStrength = 1;
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t verifier[2];
    // The context must be set up successfully before DecryptBuffer uses it.
    ASSERT_EQ(AesFileInit(1, "pw", 2, salt, verifier, r.AesContext), 0);
    // The copy is taken before any decryption, so the reference and the reader start from the same
    // context state.
    TAesFileContext reference = r.AesContext;
    r.CryptKeys = {1, 2, 3};
    std::string data = Pattern(100), expected = data;
    r.DecryptBuffer(reinterpret_cast<uint8_t*>(data.data()), 100);
    AesFileDecrypt(expected.data(), 100, reference);
    EXPECT_EQ(data, expected);
    // With an AES strength set, the traditional keys stay exactly as they were.
    EXPECT_EQ(r.CryptKeys, (std::array<uint32_t, 3>{1, 2, 3}));
}

}  // namespace
