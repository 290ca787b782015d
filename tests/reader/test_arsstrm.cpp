/*
 * Tests the buffered stream TS_BufferStream and the file stream TLFNFileStream built on it. Most
 * tests put a TProbeStream, a memory stream that logs each requested read and write size and can
 * cap the bytes it accepts, inside the Buffered helper. Buffered also counts the refill and flush
 * events. Tests then compare the buffer state, the logical position, the inner position and the
 * bytes that reached the inner stream. A replacement fsync counts the flushes to disk, so tests
 * can check which destroys force data out.
 */
#include "reader/arSStrm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// Counts the calls that force file data to disk; the stream's destructor is the only caller
// in these tests.
static std::atomic<int> gFsyncCalls{0};
// This definition has C linkage, so the stream's calls bind to it instead of the C library's
// fsync. It forwards through syscall rather than calling fsync, which would call itself. The
// counter is atomic so increments are never lost.
extern "C" int fsync(int fd) {
    ++gFsyncCalls;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// Buffer size used by every stream unless a test passes another. Expected inner read and write
// sizes are multiples of it.
constexpr int32_t kBuf = 8192;

// Gives deterministic bytes that differ by seed. The i / 251 term shifts the sequence, so it does
// not repeat every 256 bytes and a chunk taken from a wrong offset rarely matches. With seed 1,
// bytes 0 and 1 are 1 and 8.
std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return s;
}

// A memory stream that records what is asked of it and can refuse writes.
class TProbeStream : public TStream {
public:
    // The bytes are loaded and then rewound, so the first read starts at offset 0.
    explicit TProbeStream(const std::string& bytes = "") {
        data.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        data.SetPosition(0);
    }
    // The requested count is logged, not the count delivered. The fourth logged read in
    // ReadsAheadInWholeBuffers is therefore kBuf although it returns nothing.
    int64_t Read(void* Buffer, int64_t Count) override {
        reads.push_back(Count);
        return data.Read(Buffer, Count);
    }
    // The requested count is logged before the cap is applied, and the return value is the count
    // accepted. With acceptLimit 100, a write of 8192 stores 100, returns 100 and leaves the limit
    // at 0, so every later write stores nothing.
    int64_t Write(const void* Buffer, int64_t Count) override {
        writes.push_back(Count);
        if (acceptLimit >= 0) {
            Count = std::min(Count, acceptLimit);
            acceptLimit -= Count;
        }
        return data.Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, int Origin) override { return data.Seek(Offset, Origin); }
    int64_t Size() override { return data.Size(); }
    std::string Bytes() const { return std::string(data.Bytes().begin(), data.Bytes().end()); }
    // Shows how far the buffered stream has moved the inner stream, which can run ahead of the
    // logical position while reading.
    int64_t InnerPosition() { return data.Position(); }

    TMemoryStream data;
    std::vector<int64_t> reads, writes;
    int64_t acceptLimit = -1;  // bytes still taken; -1 for no limit
};

// A buffered stream over a probe that counts its refills and flushes.
struct Buffered {
    // inner is declared before stream, so it is built first and stream receives a valid pointer.
    // The handlers capture this, so a Buffered must stay where it was built. Each handler also
    // checks that the event comes from its own stream.
    explicit Buffered(const std::string& bytes = "", int32_t size = kBuf) : inner(bytes), stream(&inner, size) {
        stream.OnBufferRefilled = [this](TObject* sender) {
            EXPECT_EQ(sender, &stream);
            ++refills;
        };
        stream.OnBufferFlushed = [this](TObject* sender) {
            EXPECT_EQ(sender, &stream);
            ++flushes;
        };
    }
    // The string is cut to the count actually read, so a read at the end gives a shorter or empty
    // string.
    std::string Read(int64_t n) {
        std::string out(static_cast<size_t>(n), '\0');
        out.resize(static_cast<size_t>(stream.Read(out.data(), n)));
        return out;
    }
    int64_t Write(const std::string& s) { return stream.Write(s.data(), static_cast<int64_t>(s.size())); }
    TProbeStream inner;
    TS_BufferStream stream;
    int refills = 0;
    int flushes = 0;
};

// Returns the message of an E thrown by fn, or "(nothing raised)" when fn returns. Exceptions of
// other types propagate to the test.
template <typename E, typename Fn>
std::string ErrorText(Fn&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

// ---- reading -------------------------------------------------------------------------------

TEST(BufferStreamRead, ReadsAheadInWholeBuffers) {
    // Reading 10000 bytes takes two refills of 8192, so the inner stream stands at 16384.
    // BufferedDelta is the logical position minus the inner position: 10000 - 16384 = -6384.
    const std::string file = Pattern(20000);
    Buffered b(file);
    EXPECT_EQ(b.Read(10000), file.substr(0, 10000));
    EXPECT_EQ(b.refills, 2);
    EXPECT_EQ(b.stream.Position(), 10000);
    EXPECT_EQ(b.inner.InnerPosition(), 16384);
    EXPECT_EQ(b.stream.BufferState(), bfReading);
    EXPECT_EQ(b.stream.BufferedDelta(), 10000 - 16384);
    EXPECT_EQ(b.Read(20000), file.substr(10000));
    // The second read needs the 6384 bytes left in the buffer, one refill that delivers the last
    // 3616 bytes, and one more refill that returns nothing. Each of the four requests asks for
    // kBuf.
    EXPECT_EQ(b.inner.reads, (std::vector<int64_t>{kBuf, kBuf, kBuf, kBuf}));
}

TEST(BufferStreamRead, AtTheEndReturnsNothingAndGoesIdle) {
    // After a read that finds nothing, the state is idle and the position stays at the end.
    Buffered b(Pattern(100));
    EXPECT_EQ(b.Read(100).size(), 100u);
    EXPECT_EQ(b.Read(1), "");
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
    EXPECT_EQ(b.stream.Position(), 100);
    EXPECT_EQ(b.Read(10), "");
}

TEST(BufferStreamRead, EmptyInnerStream) {
    // A refill that finds nothing is still counted as a refill.
    Buffered b;
    EXPECT_EQ(b.Read(10), "");
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
    EXPECT_EQ(b.refills, 1);
}

TEST(BufferStreamRead, BlockOfFourBuffersCostsFourInnerReads) {
    // A read of exactly four buffers makes four inner reads and fetches nothing beyond them.
    Buffered b(Pattern(40000));
    EXPECT_EQ(b.Read(32768).size(), 32768u);
    EXPECT_EQ(b.inner.reads.size(), 4u);
    EXPECT_EQ(b.stream.Position(), 32768);
}

// Reading a file larger than the buffer in pieces of any size gives the file back.
class BufferStreamChunks : public ::testing::TestWithParam<int64_t> {};

TEST_P(BufferStreamChunks, ReadingInChunksGivesTheFile) {
    // The file is 3 * kBuf + 1234 bytes, so its last buffer is only partly filled. The position is
    // checked after every chunk to prove it tracks the bytes delivered.
    const std::string file = Pattern(3 * kBuf + 1234, 5);
    TempDir dir;
    WriteFileBytes(dir.file("in.bin"), file);
    TLFNFileStream stream(dir.file("in.bin"), fmOpenRead | fmShareDenyWrite, false, kBuf);
    std::string got;
    std::string chunk(static_cast<size_t>(GetParam()), '\0');
    for (;;) {
        const int64_t n = stream.Read(chunk.data(), GetParam());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.append(chunk.data(), static_cast<size_t>(n));
        ASSERT_EQ(stream.Position(), static_cast<int64_t>(got.size()));
    }
    EXPECT_EQ(got, file);
}

TEST_P(BufferStreamChunks, WritingInChunksGivesTheFile) {
    const std::string file = Pattern(3 * kBuf + 1234, 9);
    TempDir dir;
    {
        // Mode 0xFFFF creates or empties the file. The inner scope makes the destructor pass the
        // pending bytes on before the file is read back.
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, false, kBuf);
        for (size_t at = 0; at < file.size(); at += static_cast<size_t>(GetParam())) {
            // The last chunk is cut to the bytes that remain.
            const int64_t n = std::min<int64_t>(GetParam(), static_cast<int64_t>(file.size() - at));
            ASSERT_EQ(stream.Write(file.data() + at, n), n);
            ASSERT_EQ(stream.Position(), static_cast<int64_t>(at) + n);
        }
        // Size already includes the bytes still pending in the buffer.
        EXPECT_EQ(stream.Size(), static_cast<int64_t>(file.size()));
    }
    EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), file);
}

// The sizes sit on both sides of one buffer and of three buffers, and 100000 exceeds the whole
// file.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferStreamChunks,
                         ::testing::Values(1, 7, kBuf - 1, kBuf, kBuf + 1, 3 * kBuf, 100000));

TEST(BufferStreamRead, ByteByByteOverTheFileStream) {
    const std::string file = Pattern(2 * kBuf + 17, 3);
    TempDir dir;
    WriteFileBytes(dir.file("in.bin"), file);
    // The loop ends at the first read that does not return 1, which happens only at the end of the
    // file.
    TLFNFileStream stream(dir.file("in.bin"), 64, false, kBuf);
    std::string got;
    char c;
    while (stream.Read(&c, 1) == 1) got += c;
    EXPECT_EQ(got, file);
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(file.size()));
}

// ---- writing -------------------------------------------------------------------------------

TEST(BufferStreamWrite, FewBytesStayPendingUntilSomethingPassesThemOn) {
    // Each case starts from a fresh Buffered and five pending bytes, far fewer than a buffer
    // holds. Position, Size and LogicalEnd already count those bytes while the inner stream is
    // still empty.
    struct Case {
        const char* what;
        std::function<void(TS_BufferStream&)> passOn;
    };
    const Case cases[] = {
        {"repositioning seek", [](TS_BufferStream& s) { s.Seek(0, soBeginning); }},
        {"read", [](TS_BufferStream& s) {
             char c;
             EXPECT_EQ(s.Read(&c, 1), 0);
         }},
        {"read of nothing", [](TS_BufferStream& s) { s.Read(nullptr, 0); }},
    };
    for (const Case& c : cases) {
        Buffered b;
        EXPECT_EQ(b.Write("12345"), 5);
        EXPECT_EQ(b.stream.BufferState(), bfWriting);
        EXPECT_EQ(b.stream.Position(), 5);
        EXPECT_EQ(b.stream.Size(), 5);
        EXPECT_EQ(b.stream.LogicalEnd(), 5);
        EXPECT_EQ(b.inner.Bytes(), "") << c.what;
        // A seek that moves the position, a read, or even a read of nothing flushes the pending
        // bytes once and leaves the stream idle. The read returns 0 because the inner stream then
        // stands at its end.
        c.passOn(b.stream);
        EXPECT_EQ(b.inner.Bytes(), "12345") << c.what;
        EXPECT_EQ(b.stream.BufferState(), bfIdle) << c.what;
        EXPECT_EQ(b.flushes, 1) << c.what;
    }
}

TEST(BufferStreamWrite, DestroyPassesPendingBytesOn) {
    // The destructor passes pending bytes on even though FlushOnDestroy is false for this stream.
    TProbeStream inner;
    {
        TS_BufferStream stream(&inner, kBuf);
        stream.Write("abc", 3);
    }
    EXPECT_EQ(inner.Bytes(), "abc");
}

TEST(BufferStreamWrite, ExactlyOneBufferFlushesOnce) {
    // A full buffer is flushed as soon as it fills, so nothing stays pending and BufferedDelta is
    // 0.
    Buffered b;
    EXPECT_EQ(b.Write(Pattern(kBuf)), kBuf);
    EXPECT_EQ(b.flushes, 1);
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
    EXPECT_EQ(b.stream.BufferedDelta(), 0);
    EXPECT_EQ(b.inner.writes, std::vector<int64_t>{kBuf});
    EXPECT_EQ(b.stream.Position(), kBuf);
}

TEST(BufferStreamWrite, LargeWritesGoOutInWholeBuffers) {
    Buffered b;
    // Three whole buffers go out during the write and 100 bytes stay pending, which is the
    // positive BufferedDelta. The seek flushes them, so the inner stream then holds all the data.
    const std::string data = Pattern(3 * kBuf + 100);
    EXPECT_EQ(b.Write(data), static_cast<int64_t>(data.size()));
    EXPECT_EQ(b.inner.writes, (std::vector<int64_t>{kBuf, kBuf, kBuf}));
    EXPECT_EQ(b.stream.BufferedDelta(), 100);
    b.stream.Seek(0, soBeginning);
    EXPECT_EQ(b.inner.Bytes(), data);
}

TEST(BufferStreamWrite, WriteOfNothingCountsAsWritten) {
    // Written becomes true even for a write of zero bytes, while the buffer state stays idle.
    Buffered b;
    EXPECT_FALSE(b.stream.Written());
    EXPECT_EQ(b.stream.Write("", 0), 0);
    EXPECT_TRUE(b.stream.Written());
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
}

TEST(BufferStreamWrite, ReadAfterWriteSeesTheInnerStreamNotTheBuffer) {
    // The read first flushes "XYZ" over the start of the inner bytes and then reads from position
    // 3, giving "de".
    Buffered b("abcdefgh");
    b.Write("XYZ");
    EXPECT_EQ(b.Read(2), "de");
    EXPECT_EQ(b.inner.Bytes(), "XYZdefgh");
    EXPECT_EQ(b.stream.Position(), 5);
}

TEST(BufferStreamWrite, WriteAfterReadLandsAtTheLogicalPosition) {
    Buffered b("abcdefgh");
    EXPECT_EQ(b.Read(2), "ab");
    EXPECT_EQ(b.inner.InnerPosition(), 8);  // all of it was read ahead
    // Everything was read ahead, so the inner stream stands at 8. The write must move it back to
    // the logical position 2, and "XY" replaces "cd".
    b.Write("XY");
    EXPECT_EQ(b.stream.Position(), 4);
    EXPECT_EQ(b.Read(2), "ef");
    EXPECT_EQ(b.inner.Bytes(), "abXYefgh");
}

TEST(BufferStreamWrite, RefusedFlushStopsWriteAndDropsPendingBytes) {
    Buffered b;
    b.inner.acceptLimit = 100;
    // The first chunk fills the buffer and counts although its flush fell short.
    EXPECT_EQ(b.Write(Pattern(3 * kBuf)), kBuf);
    EXPECT_EQ(b.inner.writes.size(), 1u);
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
    EXPECT_EQ(b.inner.Bytes().size(), 100u);
}

TEST(BufferStreamWrite, RefusedFlushInARepositioningSeekIsASeekError) {
    Buffered b;
    b.inner.acceptLimit = 2;
    b.Write("12345");
    // The flush gets only 2 of the 5 bytes accepted, and the seek raises "Seek error" instead of
    // moving.
    EXPECT_EQ(ErrorText<Exception>([&] { b.stream.Seek(0, soBeginning); }), "Seek error");
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
    EXPECT_EQ(b.stream.Position(), 2);  // the inner stream was not moved to the target
    // A seek to the current position passes nothing on, so nothing can fail.
    b.Write("ab");
    b.inner.acceptLimit = 0;
    EXPECT_EQ(b.stream.Seek(0, soCurrent), 4);
    EXPECT_EQ(b.stream.BufferState(), bfWriting);
}

TEST(BufferStreamWrite, RefusedFlushOnReadAndDestroyIsSilent) {
    // Accepting nothing makes both flushes fall short, on the read and on destroy. Neither raises,
    // and the destructor lets no exception out.
    TProbeStream inner("");
    inner.acceptLimit = 0;
    {
        TS_BufferStream stream(&inner, kBuf);
        stream.Write("abc", 3);
        char c;
        EXPECT_EQ(stream.Read(&c, 1), 0);
        stream.Write("def", 3);
    }
    EXPECT_EQ(inner.Bytes(), "");
    // The two logged writes are the two refused flushes.
    EXPECT_EQ(inner.writes.size(), 2u);
}

// ---- seeking -------------------------------------------------------------------------------

TEST(BufferStreamSeek, Origins) {
    struct Case {
        int64_t start;
        int64_t offset;
        int origin;
        int64_t target;
    };
    // Seeks past the end are allowed, as the row to 150 shows. From soEnd, an offset of 10 and an
    // offset of -10 both land at 90 on a 100-byte stream.
    const Case cases[] = {
        {0, 30, soBeginning, 30}, {30, 10, soCurrent, 40},  {30, -10, soCurrent, 20},
        {0, 0, soEnd, 100},       {0, 10, soEnd, 90},       {0, -10, soEnd, 90},
        {50, 0, soCurrent, 50},   {0, 150, soBeginning, 150},
    };
    for (const Case& c : cases) {
        Buffered b(Pattern(100));
        b.stream.Seek(c.start, soBeginning);
        EXPECT_EQ(b.stream.Seek(c.offset, c.origin), c.target) << c.offset << "/" << c.origin;
        EXPECT_EQ(b.stream.Position(), c.target);
    }
}

TEST(BufferStreamSeek, EndCountsPendingBytesPastTheInnerEnd) {
    // The end counts the 5 pending bytes beyond the 10 inner bytes: 15 - 3 = 12. The seek also
    // flushes them.
    Buffered b(Pattern(10));
    b.stream.Seek(0, soEnd);
    b.Write("abcde");
    EXPECT_EQ(b.stream.Seek(-3, soEnd), 12);
    EXPECT_EQ(b.inner.Bytes(), Pattern(10) + "abcde");
}

TEST(BufferStreamSeek, InvalidOriginChangesNothing) {
    // A bad origin raises with its value in the message. The read-ahead buffer and the position
    // survive, so the next read needs no refill.
    for (int origin : {3, 7, -1}) {
        Buffered b(Pattern(100));
        b.Read(10);
        const std::string text = ErrorText<Exception>([&] { b.stream.Seek(5, origin); });
        EXPECT_EQ(text, "Invalid seek origin (" + std::to_string(origin) + ")");
        EXPECT_EQ(b.stream.BufferState(), bfReading);
        EXPECT_EQ(b.stream.Position(), 10);
        EXPECT_EQ(b.Read(5), Pattern(100).substr(10, 5));
        EXPECT_EQ(b.refills, 1);
    }
}

TEST(BufferStreamSeek, ToTheCurrentPositionKeepsTheBuffer) {
    // A seek to the current position, given as absolute or relative, keeps the read-ahead, so the
    // next read needs no refill.
    Buffered b(Pattern(100));
    b.Read(10);
    EXPECT_EQ(b.stream.Seek(10, soBeginning), 10);
    EXPECT_EQ(b.stream.Seek(0, soCurrent), 10);
    EXPECT_EQ(b.stream.BufferState(), bfReading);
    b.Read(10);
    EXPECT_EQ(b.refills, 1);
}

TEST(BufferStreamSeek, ElsewhereDropsTheReadAheadEvenInsideIt) {
    // The target 20 lies inside the 100 bytes already read ahead, yet the buffer is dropped and
    // the inner stream moves to 20.
    Buffered b(Pattern(100));
    b.Read(10);
    EXPECT_EQ(b.stream.Seek(20, soBeginning), 20);
    EXPECT_EQ(b.stream.BufferState(), bfIdle);
    EXPECT_EQ(b.inner.InnerPosition(), 20);
    EXPECT_EQ(b.Read(5), Pattern(100).substr(20, 5));
    EXPECT_EQ(b.refills, 2);
}

TEST(BufferStreamSeek, SizeKeepsThePositionAndDropsReadAheadOnlyWhenAway) {
    // In the middle of a read-ahead, Size drops the buffer but keeps the logical position at 10.
    Buffered b(Pattern(100));
    b.Read(10);
    EXPECT_EQ(b.stream.Size(), 100);
    EXPECT_EQ(b.stream.Position(), 10);
    EXPECT_EQ(b.stream.BufferState(), bfIdle);

    // At the end, the logical position equals the inner position, so Size keeps the buffer and the
    // state stays reading.
    Buffered atEnd(Pattern(100));
    atEnd.Read(100);
    EXPECT_EQ(atEnd.stream.Size(), 100);
    EXPECT_EQ(atEnd.stream.BufferState(), bfReading);
}

// ---- putting back --------------------------------------------------------------------------

TEST(BufferStreamPutBack, NextReadDeliversThePutBackByte) {
    // PutBackByte steps the position back by one. The next read returns the byte put back, even
    // when it differs from the byte first read.
    Buffered b("abcdef");
    EXPECT_EQ(b.Read(2), "ab");
    b.stream.PutBackByte('b');
    EXPECT_EQ(b.stream.Position(), 1);
    b.stream.PutBackByte('Z');
    // The put-back bytes are served from the buffer, so no refill follows.
    EXPECT_EQ(b.Read(3), "Zbc");
    EXPECT_EQ(b.refills, 1);
}

TEST(BufferStreamPutBack, OverflowAtTheStartOfTheBuffer) {
    // Each case leaves no earlier byte in the buffer before the position, and PutBackByte raises
    // "Putback overflow" for every one.
    struct Case {
        const char* what;
        std::function<void(Buffered&)> prepare;
    };
    const Case cases[] = {
        {"new stream", [](Buffered&) {}},
        {"after a repositioning seek", [](Buffered& b) {
             b.Read(3);
             b.stream.Seek(1, soBeginning);
         }},
        {"after reading to the end", [](Buffered& b) { b.Read(100); b.Read(1); }},
        {"after putting back all that was read", [](Buffered& b) {
             b.Read(2);
             b.stream.PutBackByte('x');
             b.stream.PutBackByte('y');
         }},
        {"after a full buffer was written", [](Buffered& b) { b.Write(Pattern(kBuf)); }},
    };
    for (const Case& c : cases) {
        Buffered b("abcdef");
        c.prepare(b);
        EXPECT_EQ(ErrorText<EStreamError>([&] { b.stream.PutBackByte('q'); }), "Putback overflow") << c.what;
    }
}

TEST(BufferStreamPutBack, ReadAheadAcrossABufferBoundary) {
    const std::string data = Pattern(kBuf + 10);
    Buffered b(data);
    EXPECT_EQ(b.Read(kBuf + 1), data.substr(0, kBuf + 1));
    // After the refill the buffer starts at byte kBuf, one byte before the position, so that byte
    // can be put back.
    b.stream.PutBackByte(static_cast<uint8_t>(data[kBuf]));
    EXPECT_EQ(b.Read(100), data.substr(kBuf));
}

// ---- construction --------------------------------------------------------------------------

TEST(BufferStreamCreate, StartsIdleAndRefusesABufferWithoutRoom) {
    // A new stream is idle, has no offset from its inner stream, has written nothing and does not
    // flush to disk on destroy.
    TProbeStream inner;
    TS_BufferStream stream(&inner, kBuf);
    EXPECT_EQ(stream.BufferState(), bfIdle);
    EXPECT_EQ(stream.BufferedDelta(), 0);
    EXPECT_FALSE(stream.FlushOnDestroy);
    EXPECT_FALSE(stream.Written());
    EXPECT_EQ(stream.BufferSize(), kBuf);
    EXPECT_EQ(stream.InnerStream(), &inner);
    // A buffer size of zero or less raises EStreamError.
    for (int32_t size : {0, -1}) EXPECT_THROW(TS_BufferStream(&inner, size), EStreamError);
}

TEST(BufferStreamCreate, TinyBufferStillMovesEverything) {
    // A one-byte buffer refills or flushes for every byte, and all data still arrives. After "xyz"
    // is written at 0, the fourth byte read is the original byte 3.
    const std::string data = Pattern(1000);
    Buffered b(data, 1);
    EXPECT_EQ(b.Read(1000), data);
    b.stream.Seek(0, soBeginning);
    EXPECT_EQ(b.Write("xyz"), 3);
    b.stream.Seek(0, soBeginning);
    EXPECT_EQ(b.Read(4), "xyz" + data.substr(3, 1));
}

TEST(LFNFileStream, OpenFailures) {
    // Modes 32 and 64 on a missing file raise EFOpenError.
    TempDir dir;
    EXPECT_THROW(TLFNFileStream(dir.file("missing.zip"), 32, true, kBuf), EFOpenError);
    EXPECT_THROW(TLFNFileStream(dir.file("missing.zip"), 64, false, kBuf), EFOpenError);
    WriteFileBytes(dir.file("ro.txt"), "keep");
    ASSERT_EQ(chmod(dir.file("ro.txt").c_str(), 0444), 0);
    // Mode 0xFFFF on a read-only file raises EFCreateError, and the file keeps its contents.
    EXPECT_THROW(TLFNFileStream(dir.file("ro.txt"), 0xFFFF, true, kBuf), EFCreateError);
    EXPECT_EQ(ReadFileBytes(dir.file("ro.txt")), "keep");
}

TEST(LFNFileStream, BadBufferSizeLeavesTheFileAlone) {
    // The bad buffer size raises before the file is emptied.
    TempDir dir;
    WriteFileBytes(dir.file("out.bin"), "keep");
    EXPECT_THROW(TLFNFileStream(dir.file("out.bin"), 0xFFFF, false, 0), EStreamError);
    EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), "keep");
}

TEST(LFNFileStream, CreateEmptiesAnExistingFile) {
    TempDir dir;
    WriteFileBytes(dir.file("out.bin"), "old contents");
    {
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, false, kBuf);
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_GE(stream.FileStreamHandle(), 0);
        stream.Write("new", 3);
        // The written bytes are still pending in the buffer, so the file on disk is still empty.
        EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), "");
    }
    EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), "new");
}

TEST(LFNFileStream, FlushToDiskOnDestroy) {
    // Each row states how many fsync calls the destroy must make.
    struct Case {
        unsigned mode;
        bool flushOnClose;
        bool write;
        int syncs;
    };
    const Case cases[] = {
        {0xFFFF, true, true, 1},  {0xFFFF, true, false, 0}, {0xFFFF, false, true, 0},
        {32, true, false, 0},     {64, true, false, 0},     {fmOpenReadWrite, true, true, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFileBytes(dir.file("f.bin"), "0123456789");
        int before = 0;
        {
            TLFNFileStream stream(dir.file("f.bin"), c.mode, c.flushOnClose, kBuf);
            // FlushOnDestroy is set only when it was asked for and the mode has a nonzero access
            // part (mode & 3). That holds for 0xFFFF and for fmOpenReadWrite, but not for 32 or
            // 64.
            EXPECT_EQ(stream.FlushOnDestroy, c.flushOnClose && (c.mode & 3) != 0);
            char probe[4];
            stream.Read(probe, 4);
            if (c.write) stream.Write("ab", 2);
            // The count is taken after the last write, so only calls made by the destructor are
            // compared.
            before = gFsyncCalls.load();
        }
        EXPECT_EQ(gFsyncCalls.load() - before, c.syncs) << "mode " << c.mode;
    }
}

TEST(LFNFileStream, WrittenDataReachesTheFileBeforeItCloses) {
    // With a flush to disk on close, the pending bytes still reach the file.
    TempDir dir;
    {
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, true, kBuf);
        stream.Write("pending", 7);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), "pending");
}

TEST(LFNFileStream, SetSizeMovesThePositionToTheNewSize) {
    TempDir dir;
    {
        // On an empty file, SetSize moves the position to the new size.
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, true, kBuf);
        stream.SetSize(5000);
        EXPECT_EQ(stream.Position(), 5000);
        EXPECT_EQ(stream.Size(), 5000);
        stream.SetPosition(0);
        stream.Write("head", 4);
        EXPECT_EQ(stream.Position(), 4);
    }
    const std::string bytes = ReadFileBytes(dir.file("out.bin"));
    ASSERT_EQ(bytes.size(), 5000u);
    EXPECT_EQ(bytes.substr(0, 4), "head");
    // The bytes between "head" and the new size read back as zeros.
    EXPECT_EQ(bytes.substr(4), std::string(4996, '\0'));
}

TEST(LFNFileStream, SetSizeKeepsPendingBytesAndCuts) {
    TempDir dir;
    {
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, false, kBuf);
        stream.Write("0123456789", 10);
        stream.SetSize(4);  // the pending bytes go out first, then the file is cut
        EXPECT_EQ(stream.Position(), 4);
        stream.Write("xy", 2);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), "0123xy");

    WriteFileBytes(dir.file("in.bin"), "abcdefgh");
    // Opening with fmOpenReadWrite keeps the existing bytes.
    TLFNFileStream reading(dir.file("in.bin"), fmOpenReadWrite, false, kBuf);
    char two[2];
    reading.Read(two, 2);
    // After the read, SetSize drops the read-ahead, cuts the file to 6 bytes and moves to 6. A
    // read from 2 then gets only the 4 bytes that remain.
    reading.SetSize(6);
    EXPECT_EQ(reading.Position(), 6);
    EXPECT_EQ(reading.BufferState(), bfIdle);
    reading.SetPosition(2);
    char rest[8];
    EXPECT_EQ(reading.Read(rest, 8), 4);
    EXPECT_EQ(std::string(rest, 4), "cdef");
}

}  // namespace
