// The folded CRC-32 against zlib's table loop: every length around the fold's block edges, every
// alignment, and pieces of any size carried on from one call to the next.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "reader/Crc32Fold.h"

namespace {

// A fixed seed gives the same bytes on every run, so a failing length and offset can be
// reproduced; each byte keeps only the low 8 bits of an mt19937 draw.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// zlib's crc32_z takes and returns a running CRC in the same form as Crc32Fold, so both can be fed
// the same start value.
uint32_t Reference(uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32_z(crc, p, static_cast<z_size_t>(n)));
}

TEST(Crc32Fold, KnownValues) {
    const std::string check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits "123456789".
    EXPECT_EQ(Crc32Fold(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // An empty buffer returns the start value unchanged, even with a null pointer.
    EXPECT_EQ(Crc32Fold(0, nullptr, 0), 0u);
    EXPECT_EQ(Crc32Fold(0x12345678u, nullptr, 0), 0x12345678u);
    const std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
    EXPECT_EQ(Crc32Fold(0, zeros.data(), zeros.size()), Reference(0, zeros.data(), zeros.size()));
    EXPECT_EQ(Crc32Fold(0, ones.data(), ones.size()), Reference(0, ones.data(), ones.size()));
}

TEST(Crc32Fold, EveryLengthAndAlignmentMatchesTheTableLoop) {
    // Starts at 16 alignments, each with every length from 0 to the bytes left; n + offset <= size
    // keeps every read inside the buffer.
    const auto data = RandomBytes(700, 1);
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n = 0; n + offset <= data.size(); ++n)
            ASSERT_EQ(Crc32Fold(0, data.data() + offset, n), Reference(0, data.data() + offset, n))
                << "offset " << offset << ", length " << n;
}

TEST(Crc32Fold, StartValueIsCarriedIntoTheFold) {
    const auto data = RandomBytes(1000, 2);
    // The lengths sit just below, at and above multiples of 64, plus longer runs.
    for (uint32_t start : {0x00000001u, 0xFFFFFFFFu, 0xDEADBEEFu, 0x80000000u})
        for (size_t n : {size_t{64}, size_t{65}, size_t{127}, size_t{128}, size_t{200}, size_t{1000}})
            ASSERT_EQ(Crc32Fold(start, data.data(), n), Reference(start, data.data(), n)) << start << " " << n;
}

TEST(Crc32Fold, PiecesGiveTheWholeBuffersValue) {
    // 3 << 20 is 3,145,728 bytes.
    const auto data = RandomBytes(3 << 20, 3);
    const uint32_t whole = Reference(0, data.data(), data.size());
    EXPECT_EQ(Crc32Fold(0, data.data(), data.size()), whole);
    std::mt19937 rng(4);
    for (int round = 0; round < 20; ++round) {
        uint32_t crc = 0;
        size_t at = 0;
        while (at < data.size()) {
            // Rounds 0 to 9 use pieces under 300 bytes and the rest pieces under 70000; a draw of
            // 0 makes an empty call, and min trims the last piece to what is left.
            const size_t n = std::min<size_t>(data.size() - at, rng() % (round < 10 ? 300 : 70000));
            crc = Crc32Fold(crc, data.data() + at, n);
            at += n;
        }
        ASSERT_EQ(crc, whole) << "round " << round;
    }
}

TEST(Crc32Fold, PortableRoadAgrees) {
    const auto data = RandomBytes(5000, 5);
    for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{4999}, size_t{5000}})
        EXPECT_EQ(Crc32Portable(0, data.data(), n), Crc32Fold(0, data.data(), n));
    // Says which road ran, so a log shows whether the fold was exercised at all.
    RecordProperty("accelerated", Crc32FoldAccelerated() ? "yes" : "no");
}

}  // namespace
