// Data descriptors on their own: their four forms, and the end of stored and deflated data that
// only a descriptor sizes, on bytes made to mislead.
#include <gtest/gtest.h>

#include "reader/DataDescriptor.h"
#include "tests/support/ZipBytes.h"

namespace {

const std::string kSignature("PK\x07\x08", 4);
const std::string kLocal("PK\x03\x04", 4);

TEST(DataDescriptor, EachFormIsReadWithItsLength) {
    struct {
        const char* what;
        std::string bytes;
        int64_t compressed, uncompressed;
        bool found;
        int length;
        uint32_t crc;
    } cases[] = {
        {"signed, 32-bit sizes", kSignature + LE32(0xAABBCCDD) + LE32(10) + LE32(20) + kLocal, 10, 20, true, 16, 0xAABBCCDD},
        {"signed, 64-bit sizes", kSignature + LE32(7) + LE64(10) + LE64(20) + kLocal, 10, 20, true, 24, 7},
        {"unsigned, 32-bit sizes", LE32(9) + LE32(10) + LE32(20) + kLocal, 10, 20, true, 12, 9},
        {"unsigned, 64-bit sizes", LE32(9) + LE64(10) + LE64(20) + kLocal, 10, 20, true, 20, 9},
        // Read with 32-bit sizes this one fits as well, and would leave its last 8 bytes behind.
        {"signed, 64-bit sizes of an empty output", kSignature + LE32(0) + LE64(2) + LE64(0) + kLocal, 2, 0, true, 24, 0},
        {"other sizes", kSignature + LE32(7) + LE32(11) + LE32(20), 10, 20, false, 0, 0},
        {"cut short", kSignature + LE32(7) + LE32(10), 10, 20, false, 0, 0},
        // Twelve zero bytes are what data may begin with: only the next record makes them count.
        {"unsigned and empty, then a header", std::string(12, '\0') + kLocal, 0, 0, true, 12, 0},
        {"unsigned and empty, then more zeros", std::string(40, '\0'), 0, 0, false, 0, 0},
        {"signed and empty", kSignature + std::string(12, '\0'), 0, 0, true, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = MemoryStreamOf("data" + c.bytes);
        TDataDescriptor found;
        ASSERT_EQ(ReadDataDescriptorAt(*stream, 4, c.compressed, c.uncompressed, found), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found.Length, c.length);
        EXPECT_EQ(found.Crc32, c.crc);
        EXPECT_EQ(found.CompressedSize, c.compressed);
        EXPECT_EQ(found.UncompressedSize, c.uncompressed);
    }
}

// Stored data ends at the first descriptor whose sizes are its distance from the data's start
// and which a record (here a local header, or the end of the bytes) follows; its CRC-32 is
// checked when the entry is extracted. A descriptor that only its CRC-32 confirms, with data
// after it, is data while a later one that fits has a record after it; only where none has does
// it end the data. A CRC-32 of 0 confirms nothing.
TEST(DataDescriptor, StoredDataEndsAtTheFirstFittingDescriptorThatARecordFollows) {
    auto signedFor = [](const std::string& data, uint32_t crcChange = 0) {
        return kSignature + LE32(Crc32Of(data) ^ crcChange) + LE32(data.size()) + LE32(data.size());
    };
    const std::string lead = "stored bytes";
    // A descriptor inside the data at the right distance, but with another CRC, is data.
    const std::string data = lead + signedFor(lead, 1) + std::string(5000, 'z') + kLocal + "\x14";
    // One that the CRC-32 of the bytes before it confirms, 210 bytes before the real one.
    const std::string confirmed = std::string(100, 'c') + signedFor(std::string(100, 'c'));
    const std::string withConfirmed = confirmed + std::string(210, 'd');
    // The same across the search's 64 KiB reads.
    const std::string wideLead(65530, 'w');
    const std::string across = wideLead + signedFor(wideLead) + std::string(300, 'e');
    struct {
        const char* what;
        std::string bytes;
        bool found;
        int64_t size;
        uint32_t crc;
    } cases[] = {
        {"signed, after a decoy", data + signedFor(data), true, static_cast<int64_t>(data.size()), Crc32Of(data)},
        {"unsigned, 64-bit sizes", data + LE32(Crc32Of(data)) + LE64(data.size()) + LE64(data.size()) + kLocal, true,
         static_cast<int64_t>(data.size()), Crc32Of(data)},
        {"a descriptor whose CRC the data does not match", data + signedFor(data, 1), true,
         static_cast<int64_t>(data.size()), Crc32Of(data) ^ 1},
        {"a CRC-32 of 0", data + kSignature + LE32(0) + LE32(data.size()) + LE32(data.size()) + kLocal, false, 0, 0},
        {"no descriptor at all", data + data, false, 0, 0},
        {"empty data", kSignature + LE32(0) + LE32(0) + LE32(0) + kLocal, true, 0, 0},
        {"confirmed by its CRC, then one that a header follows", withConfirmed + signedFor(withConfirmed) + kLocal,
         true, static_cast<int64_t>(withConfirmed.size()), Crc32Of(withConfirmed)},
        {"the same, damaged", withConfirmed + signedFor(withConfirmed, 4) + kLocal, true,
         static_cast<int64_t>(withConfirmed.size()), Crc32Of(withConfirmed) ^ 4},
        {"the same across a 64 KiB read", across + signedFor(across) + kLocal, true,
         static_cast<int64_t>(across.size()), Crc32Of(across)},
        {"confirmed by its CRC alone, no later one fits", confirmed + std::string(210, 'd') + signedFor("other") + "x",
         true, 100, Crc32Of(std::string(100, 'c'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = MemoryStreamOf("head" + c.bytes);
        TDataDescriptor found;
        ASSERT_EQ(TStreamedDataEnds().Find(*stream, 4, found), c.found);
        if (c.found) {
            EXPECT_EQ(found.CompressedSize, c.size);
            EXPECT_EQ(found.Crc32, c.crc);
        }
    }
}

// One search serves the entries of a walk in their order; each answer is the one a search of
// its own gives. Here a stored archive lies inside stored data: its headers and descriptors are
// passed while the outer data's end is sought.
TEST(DataDescriptor, EndsOfStoredDataFoundInOneSearchAreThoseOfSearchesOfTheirOwn) {
    auto header = [](uint16_t flag) {
        return kLocal + LE16(20) + LE16(flag) + LE16(0) + LE32(0) + LE32(0) + LE32(0) + LE32(0) + LE16(1) +
               LE16(0) + "n";
    };
    auto descriptor = [](const std::string& data, uint32_t change) {
        return kSignature + LE32(Crc32Of(data)) + LE32(data.size() + change) + LE32(data.size() + change);
    };
    const std::string first = "first inner data", second(30000, 's'), third = "after the outer data";
    const std::string secret = "encrypted, never sought";
    const std::string inner = header(0x0008) + first + descriptor(first, 0) + header(0x0008) + second +
                              descriptor(second, 1) + header(0x0009) + secret + descriptor(secret, 0);
    const std::string bytes = "head" + inner + descriptor(inner, 0) + header(0x0008) + third + descriptor(third, 0);
    const int64_t outerStart = 4, headerLength = 31;
    const int64_t firstStart = outerStart + headerLength;
    const int64_t secondStart = firstStart + static_cast<int64_t>(first.size()) + 16 + headerLength;
    const int64_t secretStart = secondStart + static_cast<int64_t>(second.size()) + 16 + headerLength;
    const int64_t thirdStart = outerStart + static_cast<int64_t>(inner.size()) + 16 + headerLength;
    struct {
        const char* what;
        int64_t start;
        bool found;
        int64_t size;
    } cases[] = {
        {"the outer data", outerStart, true, static_cast<int64_t>(inner.size())},
        {"the first inner entry", firstStart, true, static_cast<int64_t>(first.size())},
        {"the second, whose descriptor gives other sizes", secondStart, false, 0},
        {"an encrypted one, sought afresh", secretStart, true, static_cast<int64_t>(secret.size())},
        {"the entry after the outer data", thirdStart, true, static_cast<int64_t>(third.size())},
    };
    auto stream = MemoryStreamOf(bytes);
    int pumps = 0;
    TStreamedDataEnds ends([&] { ++pumps; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDataDescriptor shared, own;
        ASSERT_EQ(ends.Find(*stream, c.start, shared), c.found);
        ASSERT_EQ(TStreamedDataEnds().Find(*stream, c.start, own), c.found);  // a search of its own
        if (!c.found) continue;
        EXPECT_EQ(shared.CompressedSize, c.size);
        EXPECT_EQ(own.CompressedSize, c.size);
        EXPECT_EQ(shared.Crc32, own.Crc32);
        EXPECT_EQ(shared.Length, own.Length);
    }
    // Each byte is passed over once, though the second entry's end is sought to the end of the bytes.
    EXPECT_GE(pumps, 1);
    EXPECT_LE(pumps, static_cast<int>(static_cast<int64_t>(bytes.size()) / ScanPumpInterval));
}

// Encrypted data, whose CRC-32 only its decrypted bytes give, ends at the first descriptor whose
// compressed size is its distance from the data's start and which a record follows right away.
TEST(DataDescriptor, EncryptedDataEndsAtTheFirstFittingDescriptorThatARecordFollows) {
    TStreamedData traditional;
    traditional.Encrypted = traditional.CheckedByCrc = traditional.Stored = true;
    traditional.Overhead = 12;
    TStreamedData aes;  // AES-256, deflated
    aes.Encrypted = true;
    aes.Overhead = 28;
    TStreamedData wideAes = aes;
    wideAes.WideSizes = true;
    // Ciphertext: letters, which hold no record signature.
    std::string data;
    for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    const auto size = static_cast<uint32_t>(data.size());
    const std::string noise(40, 'n');
    auto signed32 = [&](uint32_t crc, uint32_t c, uint32_t u) { return kSignature + LE32(crc) + LE32(c) + LE32(u); };
    // A descriptor at 1000 that fits, then no record: data to the search.
    std::string holding = data;
    holding.replace(1000, 20, signed32(5, 1000, 988) + kSignature);
    struct {
        const char* what;
        TStreamedData kind;
        std::string bytes;  // after the data
        int64_t place;      // a place where the end records put a record, or 0
        bool found;
        int length;
        int64_t uncompressed;
    } cases[] = {
        {"signed, then a local header", traditional, signed32(7, size, size - 12) + kLocal + noise, 0, true, 16, size - 12},
        {"unsigned, then a central header", traditional, LE32(7) + LE32(size) + LE32(size - 12) + "PK\x01\x02" + noise, 0,
         true, 12, size - 12},
        {"then an end record", aes, signed32(0, size, 5000) + "PK\x05\x06" + noise, 0, true, 16, 5000},
        {"then a Zip64 end record", aes, signed32(0, size, 5000) + "PK\x06\x06" + noise, 0, true, 16, 5000},
        {"then a Zip64 locator", aes, signed32(0, size, 5000) + "PK\x06\x07" + noise, 0, true, 16, 5000},
        {"then the end of the bytes", aes, signed32(0, size, 5000), 0, true, 16, 5000},
        {"then the place of a wiped directory", aes, signed32(0, size, 5000) + std::string(60, '\0'),
         4 + size + 16, true, 16, 5000},
        {"64-bit, signed", wideAes, kSignature + LE32(1) + LE64(size) + LE64(5000) + kLocal + noise, 0, true, 24, 5000},
        {"64-bit, unsigned", wideAes, LE32(1) + LE64(size) + LE64(5000) + kLocal + noise, 0, true, 20, 5000},
        {"64-bit sizes that the header does not announce", aes, kSignature + LE32(1) + LE64(size) + LE64(5000) + kLocal + noise,
         0, false, 0, 0},
        {"32-bit sizes where the header announces 64", wideAes, signed32(1, size, 5000) + kLocal + noise, 0, false, 0, 0},
        {"then no record", traditional, signed32(7, size, size - 12) + std::string(60, '\0') + noise, 0, false, 0, 0},
        {"then another descriptor", traditional, signed32(7, size, size - 12) + signed32(7, size + 16, size + 4) + noise, 0,
         false, 0, 0},
        {"stored sizes apart by more than the encryption header", traditional, signed32(7, size, size - 28) + kLocal + noise,
         0, false, 0, 0},
        {"traditional, a CRC-32 of 0", traditional, signed32(0, size, size - 12) + kLocal + noise, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = MemoryStreamOf("head" + data + c.bytes);
        TStreamedDataEnds ends;
        if (c.place != 0) ends.AddRecordPlace(c.place);
        TDataDescriptor found;
        ASSERT_EQ(ends.Find(*stream, 4, c.kind, found), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found.CompressedSize, size);
        EXPECT_EQ(found.UncompressedSize, c.uncompressed);
        EXPECT_EQ(found.Length, c.length);
    }
    // Shorter than the encryption adds, or passed for the one after it that a record follows.
    struct {
        const char* what;
        TStreamedData kind;
        std::string bytes;
    } firsts[] = {
        {"a short one, then the real one", aes,
         "8 bytes:" + signed32(7, 8, 0) + kLocal + holding.substr(28) + signed32(9, size, 5000) + kLocal},
        {"a fitting one without a record, then the real one", traditional,
         holding + signed32(9, size, size - 12) + kLocal},
    };
    for (const auto& c : firsts) {
        SCOPED_TRACE(c.what);
        auto stream = MemoryStreamOf("head" + c.bytes);
        TStreamedDataEnds ends;
        TDataDescriptor found;
        ASSERT_TRUE(ends.Find(*stream, 4, c.kind, found));
        EXPECT_EQ(found.CompressedSize, size);
        EXPECT_EQ(found.Crc32, 9u);
    }
}

TEST(DataDescriptor, DeflatedDataEndsWhereTheInflaterSaysAndTheDescriptorAgrees) {
    const std::string text(20000, 'q');
    const std::string packed = RawDeflate(text + "tail");
    const uint32_t crc = Crc32Of(text + "tail");
    std::string refused = packed;
    refused[0] = '\x07';  // a reserved block type
    struct {
        const char* what;
        std::string bytes;
        bool found;
    } cases[] = {
        {"signed descriptor", packed + kSignature + LE32(crc) + LE32(packed.size()) + LE32(text.size() + 4), true},
        {"64-bit sizes", packed + kSignature + LE32(crc) + LE64(packed.size()) + LE64(text.size() + 4) + kLocal, true},
        {"sizes that disagree", packed + kSignature + LE32(crc) + LE32(packed.size() + 1) + LE32(text.size() + 4), false},
        {"no descriptor", packed + kLocal + std::string(40, 'x'), false},
        {"data the inflater refuses", refused + kSignature + LE32(crc) + LE32(packed.size()) +
                                          LE32(text.size() + 4),
         false},
        {"data cut short", packed.substr(0, packed.size() / 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = MemoryStreamOf("head" + c.bytes);
        TDataDescriptor found;
        ASSERT_EQ(FindDeflatedDataEnd(*stream, 4, found), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found.CompressedSize, static_cast<int64_t>(packed.size()));
        EXPECT_EQ(found.UncompressedSize, static_cast<int64_t>(text.size() + 4));
        EXPECT_EQ(found.Crc32, crc);
    }
}

}  // namespace
