// A file stream passes whole buffers straight between the caller and the file when nobody
// watches its refills or flushes; what a caller sees stays as with the buffer in between.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "reader/arSStrm.h"
#include "tests/support/TempDir.h"

// Counts the calls that reach the system on the file streams of these tests.
static std::atomic<int> gSeeks{0}, gReads{0}, gWrites{0};
// Defining lseek, read and write here makes the test binary's calls to them, the stream's
// included, land on these. Each one counts the call and passes it to the kernel through syscall,
// so the result is unchanged. The counters only ever grow; tests look at differences through
// TCalls.
extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
    ++gSeeks;
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    ++gReads;
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    // Descriptors 0 to 2 are left out so that output to the terminal, such as the test framework's
    // own, does not count as a file write.
    if (fd > 2) ++gWrites;
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, count));
}

namespace {

// The calls made since it was created.
struct TCalls {
    // Each count is the global total minus the snapshot taken when this object was built, so calls
    // made earlier, such as those opening the stream, are left out.
    int Seeks() const { return gSeeks - FSeeks; }
    int Reads() const { return gReads - FReads; }
    int Writes() const { return gWrites - FWrites; }
    // These default member initializers read the atomics at construction, so a TCalls made after
    // some stream operations measures only what follows it.
    int FSeeks = gSeeks, FReads = gReads, FWrites = gWrites;
};

// The buffer size given to every stream below; the plans use multiples of it plus odd remainders
// so that reads and writes straddle buffer boundaries.
constexpr int32_t kBuf = 4096;

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // Without the i / 509 term the bytes would repeat every 256 positions, and a read from the
    // wrong multiple of 256 would still compare equal. With it, byte 509 is (6617 + 1) & 0xFF =
    // 218, where the repeating part alone gives 217.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return s;
}


TEST(FileStreamWholeBuffers, ReadsDeliverTheSameBytesAndPositionsWatchedOrNot) {
    TempDir dir;
    // 5 * 4096 + 123 = 20603 bytes, so the file ends inside a buffer and the last request of every
    // plan asks for more than is left.
    const std::string file = Pattern(5 * kBuf + 123);
    WriteFileBytes(dir.file("in.bin"), file);
    // Each plan is a sequence of Read sizes that mixes small reads served from the buffer with
    // reads of one buffer or more; the first plan's final 100000 runs far past the end.
    const std::vector<std::vector<int64_t>> plans = {
        {3, 2 * kBuf, kBuf, 7, 3 * kBuf + 5, 100000},
        {kBuf, kBuf, 4 * kBuf},
        {6 * kBuf},
        {2 * kBuf + 1, 10, 5 * kBuf},
    };
    for (const auto& plan : plans) {
        // Each plan runs once unwatched and once with a refill handler set, since whole buffers
        // pass directly only when nobody watches refills. Both runs must deliver the same bytes
        // and positions.
        for (bool watched : {false, true}) {
            TLFNFileStream stream(dir.file("in.bin"), fmOpenRead, false, kBuf);
            int refills = 0;
            if (watched) stream.OnBufferRefilled = [&](TObject*) { ++refills; };
            std::string got;
            for (int64_t n : plan) {
                std::string piece(static_cast<size_t>(n), '\0');
                // Read returns how many bytes it delivered, which at the end of the file can be
                // fewer than asked; the piece is cut to that count so the position check compares
                // against bytes actually received.
                piece.resize(static_cast<size_t>(stream.Read(piece.data(), n)));
                got += piece;
                ASSERT_EQ(stream.Position(), static_cast<int64_t>(got.size())) << watched;
            }
            EXPECT_EQ(got, file.substr(0, got.size()));
            // The total must be the sum of the requests capped at the file size, so no read may
            // come up short before the end; for the plan {6 * kBuf} that is min(20603, 24576) =
            // 20603.
            EXPECT_EQ(got.size(), std::min<size_t>(file.size(), [&] {
                          size_t t = 0;
                          for (int64_t n : plan) t += static_cast<size_t>(n);
                          return t;
                      }()));
            // The watched run must really have gone through refills, or both runs would test the
            // same path.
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
    // A read of two buffers at once may bypass the buffer, so the put-back bytes that follow must
    // still be honoured on that path.
    ASSERT_EQ(stream.Read(block.data(), 2 * kBuf), 2 * kBuf);
    // Bytes come back in reverse order of being put back, so P, put back last, is read first.
    stream.PutBackByte('Q');
    stream.PutBackByte('P');
    char three[3];
    ASSERT_EQ(stream.Read(three, 3), 3);
    // The third byte comes from the file at 2 * kBuf, where the large read stopped.
    EXPECT_EQ(std::string(three, 3), std::string("PQ") + file[2 * kBuf]);
    // Only the one byte taken from the file moves the position past the large read: 2 * 4096 + 1 =
    // 8193.
    EXPECT_EQ(stream.Position(), 2 * kBuf + 1);
}

TEST(FileStreamWholeBuffers, WritesLandAsWithTheBufferInBetween) {
    TempDir dir;
    const std::string data = Pattern(9 * kBuf + 77);
    // The sizes add up to 5 + 12288 + 8201 + 4096 + 0 + 12351 = 36941, exactly the data length;
    // the zero-length write must succeed and leave the position where it was.
    const std::vector<int64_t> plan = {5, 3 * kBuf, 2 * kBuf + 9, kBuf, 0, 3 * kBuf + 63};
    for (bool watched : {false, true}) {
        // Each run writes its own file so that both are compared against the same expectation.
        const std::string name = dir.file(watched ? "watched.bin" : "plain.bin");
        int flushes = 0;
        {
            // The stream lives in an inner block, and the file is read back only after the block
            // ends and the stream is gone.
            TLFNFileStream stream(name, 0xFFFF, false, kBuf);
            if (watched) stream.OnBufferFlushed = [&](TObject*) { ++flushes; };
            int64_t at = 0;
            for (int64_t n : plan) {
                ASSERT_EQ(stream.Write(data.data() + at, n), n);
                at += n;
                ASSERT_EQ(stream.Position(), at);
            }
            // After blocks have passed straight to the file, the two-byte overwrite at offset 2
            // must still land there and must not change the size.
            stream.SetPosition(2);
            stream.Write("zz", 2);
            EXPECT_EQ(stream.Size(), static_cast<int64_t>(data.size()));
        }
        std::string expected = data;
        expected.replace(2, 2, "zz");
        EXPECT_EQ(ReadFileBytes(name), expected) << watched;
        if (watched) {
            // At least one flush shows that the watched run used the buffered path.
            EXPECT_GT(flushes, 0);
        }
    }
}

TEST(FileStreamWholeBuffers, ABlockLargerThanTheBufferGoesOutInOneWrite) {
    TempDir dir;
    const std::string data = Pattern(2 * kBuf + 100);
    {
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, false, kBuf);
        // The snapshot is taken after the stream is opened, so only the calls made by the one
        // Write count.
        const TCalls calls;
        ASSERT_EQ(stream.Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
        // One write call for 8292 bytes shows the block went out whole instead of in buffer-sized
        // pieces, and a BufferedDelta of 0 shows nothing was left behind in the buffer.
        EXPECT_EQ(calls.Writes(), 1);
        EXPECT_EQ(stream.BufferedDelta(), 0);
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(data.size()));
        // A small write after the direct one is buffered again and must land after the large
        // block.
        stream.Write("tail", 4);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("out.bin")), data + "tail");
}

// A seek to a place among the bytes read ahead moves within them; the bytes delivered are the
// file's either way, also where the buffer no longer holds them.
TEST(FileStreamReadAhead, SeeksWithinItAskNothingOfTheFile) {
    TempDir dir;
    const std::string file = Pattern(4 * kBuf);
    WriteFileBytes(dir.file("in.bin"), file);
    struct Case {
        const char* what;
        int64_t before;   // bytes read first
        int64_t target;
        bool fromBuffer;  // the seek and a read of 20 bytes there make no call
    } cases[] = {
        {"back to the start", 100, 0, true},
        {"back a little", 100, 60, true},
        {"forward within", 100, 3000, true},
        {"to the end of what was read ahead", 100, kBuf, true},
        {"past it", 100, kBuf + 1, false},
        {"behind it", kBuf + 10, kBuf - 1, false},
    };
    // Reading 100 bytes first leaves the first kBuf bytes read ahead; a target of kBuf, the end of
    // that span, still counts as inside, and kBuf + 1 does not.
    for (const Case& c : cases) {
        TLFNFileStream stream(dir.file("in.bin"), fmOpenRead, false, kBuf);
        std::string first(static_cast<size_t>(c.before), '\0');
        ASSERT_EQ(stream.Read(first.data(), c.before), c.before);
        const TCalls calls;
        EXPECT_EQ(stream.Seek(c.target, soBeginning), c.target) << c.what;
        EXPECT_EQ(stream.Position(), c.target) << c.what;
        // fromBuffer says whether the seek may go without any lseek. With kBuf + 10 bytes read
        // first, the stream is past its first buffer, so kBuf - 1 is expected to need one.
        EXPECT_EQ(calls.Seeks() == 0, c.fromBuffer) << c.what;
        char got[20];
        ASSERT_EQ(stream.Read(got, 20), 20) << c.what;
        EXPECT_EQ(std::string(got, 20), file.substr(static_cast<size_t>(c.target), 20)) << c.what;
        // Bytes that were read ahead are not read again.
        if (c.fromBuffer && c.target + 20 <= kBuf) {
            // Only targets whose 20 bytes lie within the first kBuf bytes are checked here; at
            // target kBuf the next 20 bytes lie beyond what was read ahead and need a read.
            EXPECT_EQ(calls.Reads(), 0) << c.what;
        }
    }
}

// What the buffer holds stops counting as the file's once the file may differ from it.
TEST(FileStreamReadAhead, IsNotServedOnceItMayBeStale) {
    TempDir dir;
    const std::string file = Pattern(4 * kBuf);
    struct Case {
        const char* what;
        std::function<void(TLFNFileStream&)> change;
        int64_t target;
        std::string expected;  // 8 bytes at the target
    } cases[] = {
        {"written over",
         [](TLFNFileStream& s) {
             char few[10];
             s.Read(few, 10);
             s.Seek(20, soBeginning);
             // The write covers bytes 20 to 22, which the first read already pulled into the
             // buffer. A read of 8 at 18 must therefore give bytes 18 and 19 unchanged, then XYZ,
             // then 23 to 25.
             s.Write("XYZ", 3);
         },
         18, file.substr(18, 2) + "XYZ" + file.substr(23, 3)},
        {"a put-back byte",
         [](TLFNFileStream& s) {
             char few[10];
             s.Read(few, 10);
             // After a put-back, a seek to 0 and a read at 5 must return the file's bytes, not the
             // Q.
             s.PutBackByte('Q');
             s.Seek(0, soBeginning);
         },
         5, file.substr(5, 8)},
        {"read past the buffer",
         [](TLFNFileStream& s) {
             std::string some(10, '\0');
             s.Read(some.data(), 10);
             // The first buffer still holds bytes 0 to kBuf from the read of 10, while the large
             // read from kBuf carries the file on past 2 * kBuf; the target lies in what the large
             // read covered.
             s.Seek(kBuf, soBeginning);
             std::string block(2 * kBuf, '\0');
             s.Read(block.data(), 2 * kBuf);
         },
         2 * kBuf + 5, file.substr(2 * kBuf + 5, 8)},
        {"cut shorter",
         [](TLFNFileStream& s) {
             char few[10];
             s.Read(few, 10);
             // Only 100 bytes remain, so a read of 8 at 96 can return just 4; the bytes read ahead
             // before the cut must not supply the rest.
             s.SetSize(100);
             s.Seek(0, soBeginning);
             s.Read(few, 10);
         },
         96, file.substr(96, 4)},
    };
    for (const Case& c : cases) {
        // The file is written afresh for each case because earlier cases change it by writing or
        // cutting.
        WriteFileBytes(dir.file("in.bin"), file);
        TLFNFileStream stream(dir.file("in.bin"), fmOpenReadWrite, false, kBuf);
        c.change(stream);
        stream.Seek(c.target, soBeginning);
        char got[8];
        const int64_t n = stream.Read(got, 8);
        // The string is built from the count Read returned, so a short read shows up as a shorter
        // string and not as old bytes left in got.
        EXPECT_EQ(std::string(got, static_cast<size_t>(n)), c.expected) << c.what;
    }
}

// The file's size is asked once and then kept up to date by what the stream itself does.
TEST(FileStreamSize, KeptAfterWritesAndSizeChanges) {
    TempDir dir;
    WriteFileBytes(dir.file("f.bin"), Pattern(100));
    TLFNFileStream stream(dir.file("f.bin"), fmOpenReadWrite, false, kBuf);
    char few[10];
    stream.Read(few, 10);
    // StoredBytes is the number of bytes in the file itself, as the stream keeps it; here it is
    // 100 after the first read.
    EXPECT_EQ(StoredBytes(stream), 100);
    {
        const TCalls calls;
        // Asked again, and used by a seek from the end, the size must come from what the stream
        // keeps, with no lseek: -10 from the end of 100 gives 90.
        EXPECT_EQ(StoredBytes(stream), 100);
        EXPECT_EQ(stream.Seek(-10, soEnd), 90);
        EXPECT_EQ(calls.Seeks(), 0);
    }
    struct Step {
        const char* what;
        std::function<void()> act;
        int64_t stored;   // the file's bytes
        int64_t logical;  // Size(), pending bytes counted
    } steps[] = {
        {"pending bytes past the end", [&] { stream.Seek(95, soBeginning); stream.Write("0123456789", 10); }, 100, 105},
        {"passed on", [&] { stream.FlushWriteBuffer(); }, 105, 105},
        {"a write inside", [&] { stream.Seek(10, soBeginning); stream.Write("ab", 2); stream.FlushWriteBuffer(); }, 105, 105},
        {"whole buffers past the end", [&] {
             // Two whole buffers written at the end go straight to the file, so stored grows to
             // 105 + 8192 = 8297 with no flush.
             const std::string big = Pattern(2 * kBuf);
             stream.Seek(0, soEnd);
             stream.Write(big.data(), 2 * kBuf);
         }, 105 + 2 * kBuf, 105 + 2 * kBuf},
        {"cut", [&] { stream.SetSize(50); }, 50, 50},
        {"extended in place", [&] { stream.SetPosition(7); stream.SetSizeKeepingPosition(3000); }, 3000, 3000},
        {"written after the change", [&] { stream.Seek(0, soEnd); stream.Write("z", 1); stream.FlushWriteBuffer(); }, 3001, 3001},
    };
    // Steps run in order on one stream, each starting from the position and size the one before
    // left. The first writes 10 bytes at 95 that are still pending, so stored stays 100 while Size
    // counts 95 + 10 = 105.
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(StoredBytes(stream), step.stored) << step.what;
        EXPECT_EQ(stream.Size(), step.logical) << step.what;
    }
    stream.FlushWriteBuffer();
    // The last step already flushed, so the file on disk must hold the 3001 bytes the stream
    // reported.
    EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(dir.file("f.bin")).size()), 3001);
}

TEST(FileStreamSize, SetWhileThePositionStays) {
    TempDir dir;
    {
        TLFNFileStream stream(dir.file("out.bin"), 0xFFFF, false, kBuf);
        const TCalls calls;
        // On a new, empty file the size becomes 5000 while the position stays at 0, and no lseek
        // is counted for the whole sequence.
        stream.SetSizeKeepingPosition(5000);
        EXPECT_EQ(stream.Position(), 0);
        stream.Write("head", 4);
        EXPECT_EQ(stream.Position(), 4);
        EXPECT_EQ(calls.Seeks(), 0);
        EXPECT_EQ(stream.Size(), 5000);
    }
    const std::string bytes = ReadFileBytes(dir.file("out.bin"));
    ASSERT_EQ(bytes.size(), 5000u);
    EXPECT_EQ(bytes.substr(0, 4), "head");
    // The bytes past the written head read as zeros, where the size change extended the file.
    EXPECT_EQ(bytes.substr(4), std::string(4996, '\0'));
}

}  // namespace
