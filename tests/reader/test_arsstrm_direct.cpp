// A file stream passes whole buffers straight between the caller and the file when nobody
// watches its refills or flushes; what a caller sees stays as with the buffer in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/arSStrm.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int32_t kBuf = 4096;

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return s;
}


TEST(FileStreamWholeBuffers, ReadsDeliverTheSameBytesAndPositionsWatchedOrNot) {
    TempDir dir;
    const std::string file = Pattern(5 * kBuf + 123);
    WriteFileBytes(dir.file("in.bin"), file);
    const std::vector<std::vector<int64_t>> plans = {
        {3, 2 * kBuf, kBuf, 7, 3 * kBuf + 5, 100000},
        {kBuf, kBuf, 4 * kBuf},
        {6 * kBuf},
        {2 * kBuf + 1, 10, 5 * kBuf},
    };
    for (const auto& plan : plans) {
        for (bool watched : {false, true}) {
            TLFNFileStream stream(dir.file("in.bin"), fmOpenRead, false, kBuf);
            int refills = 0;
            if (watched) stream.OnBufferRefilled = [&](TObject*) { ++refills; };
            std::string got;
            for (int64_t n : plan) {
                std::string piece(static_cast<size_t>(n), '\0');
                piece.resize(static_cast<size_t>(stream.Read(piece.data(), n)));
                got += piece;
                ASSERT_EQ(stream.Position(), static_cast<int64_t>(got.size())) << watched;
            }
            EXPECT_EQ(got, file.substr(0, got.size()));
            EXPECT_EQ(got.size(), std::min<size_t>(file.size(), [&] {
                          size_t t = 0;
                          for (int64_t n : plan) t += static_cast<size_t>(n);
                          return t;
                      }()));
            if (watched) {
                EXPECT_GT(refills, 0);
            }
        }
    }
}

TEST(FileStreamWholeBuffers, PutBackAfterALargeReadIsDeliveredNext) {
    TempDir dir;
    const std::string file = Pattern(3 * kBuf);
    WriteFileBytes(dir.file("in.bin"), file);
    TLFNFileStream stream(dir.file("in.bin"), fmOpenRead, false, kBuf);
    std::string block(2 * kBuf, '\0');
    ASSERT_EQ(stream.Read(block.data(), 2 * kBuf), 2 * kBuf);
    stream.PutBackByte('Q');
    stream.PutBackByte('P');
    char three[3];
    ASSERT_EQ(stream.Read(three, 3), 3);
    EXPECT_EQ(std::string(three, 3), std::string("PQ") + file[2 * kBuf]);
    EXPECT_EQ(stream.Position(), 2 * kBuf + 1);
}

TEST(FileStreamWholeBuffers, WritesLandAsWithTheBufferInBetween) {
    TempDir dir;
    const std::string data = Pattern(9 * kBuf + 77);
    const std::vector<int64_t> plan = {5, 3 * kBuf, 2 * kBuf + 9, kBuf, 0, 3 * kBuf + 63};
    for (bool watched : {false, true}) {
        const std::string name = dir.file(watched ? "watched.bin" : "plain.bin");
        int flushes = 0;
        {
            TLFNFileStream stream(name, 0xFFFF, false, kBuf);
            if (watched) stream.OnBufferFlushed = [&](TObject*) { ++flushes; };
            int64_t at = 0;
            for (int64_t n : plan) {
                ASSERT_EQ(stream.Write(data.data() + at, n), n);
                at += n;
                ASSERT_EQ(stream.Position(), at);
            }
            stream.SetPosition(2);
            stream.Write("zz", 2);
            EXPECT_EQ(stream.Size(), static_cast<int64_t>(data.size()));
        }
        std::string expected = data;
        expected.replace(2, 2, "zz");
        EXPECT_EQ(ReadFileBytes(name), expected) << watched;
        if (watched) {
            EXPECT_GT(flushes, 0);
        }
    }
}

}  // namespace
