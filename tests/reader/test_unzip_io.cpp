// The engine's input, bit and output routines and the stored and deflated decoders, run over
// memory streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "aes/arAES.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "tests/reader/zlib_rejected_stream.h"
#include "tests/support/ZipBytes.h"
#ifdef ZEPH_INFLATE_ISAL
#include "reader/IsalLibrary.h"
#include "tests/support/HiddenLibraries.h"
#include "tests/support/TempDir.h"
#endif

namespace {

std::string Pattern(size_t n, uint32_t seed = 3) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// A memory stream that records the size of every write and may accept fewer bytes.
class TRecordingStream : public TMemoryStream {
public:
    int64_t Write(const void* Buffer, int64_t Count) override {
        Writes.push_back(Count);
        if (AcceptAtMost >= 0 && Count > AcceptAtMost) Count = AcceptAtMost;
        return TMemoryStream::Write(Buffer, Count);
    }
    std::string Bytes() {
        std::string s(static_cast<size_t>(Size()), '\0');
        const int64_t at = Position();
        SetPosition(0);
        Read(s.data(), Size());
        SetPosition(at);
        return s;
    }
    std::vector<int64_t> Writes;
    int64_t AcceptAtMost = -1;
};

// One entry's worth of engine state over in-memory input and output.
struct TEngine {
    TEngine(const std::string& compressed, int64_t uncompressedSize, uint16_t method) {
        in.Write(compressed.data(), static_cast<int64_t>(compressed.size()));
        in.SetPosition(0);
        r.DoProcessMessages = false;
        r.CurrentEntry->CompressionMethod = method;
        r.CurrentEntry->WriteCompressedSize(static_cast<int64_t>(compressed.size()));
        r.CurrentEntry->WriteUncompressedSize(uncompressedSize);
        w.Reader = &r;
        w.InStream = &in;
        w.OutFile = &out;
        w.Window = window.data();
        w.InBuffer = inBuffer.data();
        w.OutBuffer = outBuffer.data();
        w.InPos = w.InBuffer;
        w.OutPos = w.OutBuffer;
        w.CompressedLeft = static_cast<int64_t>(compressed.size());
        w.UncompressedLeft = uncompressedSize;
        r.RunningCrc = 0xFFFFFFFFu;
    }
    uint32_t Crc() const { return r.RunningCrc ^ 0xFFFFFFFFu; }
    TZephUnZip r{nullptr};
    TMemoryStream in;
    TRecordingStream out;
    std::vector<uint8_t> window = std::vector<uint8_t>(WindowBufferSize);
    std::vector<uint8_t> inBuffer = std::vector<uint8_t>(InOutBufferSize);
    std::vector<uint8_t> outBuffer = std::vector<uint8_t>(InOutBufferSize);
    TUnZipWork w;
};

// Whether this build decodes with ISA-L in this process: it has its headers, and the library loads.
bool IsalLoaded() {
#ifdef ZEPH_INFLATE_ISAL
    return IsalInflater() != nullptr;
#else
    return false;
#endif
}

// The inflaters this build has in this process; every deflate case runs on each.
struct TInflater {
    const char* Name;
    void (*Inflate)(TUnZipWork&);
};
std::vector<TInflater> Inflaters() {
    std::vector<TInflater> v{{"zlib", InflateWithZLib}};
#ifdef ZEPH_INFLATE_ISAL
    if (IsalLoaded()) v.push_back({"ISA-L", InflateWithIsal});
#endif
    return v;
}

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(InputRoutines, PastTheEndNothingIsDeliveredAndTheCountGoesOnDown) {
    TEngine e("ab", 2, 0);
    uint16_t byte = 0;
    EXPECT_EQ(ReadInputByte(e.w, byte), 8);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(ReadInputByte(e.w, byte), 8);
    EXPECT_EQ(byte, 'b');
    byte = 999;
    EXPECT_EQ(ReadInputByte(e.w, byte), 0);
    EXPECT_EQ(ReadInputByte(e.w, byte), 0);
    EXPECT_EQ(byte, 999);
    EXPECT_EQ(e.w.CompressedLeft, -2);
}

TEST(InputRoutines, ArchiveCutShortIsPrematureEnd) {
    TEngine e("abc", 3, 0);
    e.r.CurrentEntry->WriteCompressedSize(10);
    e.w.CompressedLeft = 10;
    uint16_t byte;
    try {
        ReadInputByte(e.w, byte);
        FAIL() << "no exception";
    } catch (const EFatalUnzipError& x) {
        EXPECT_EQ(x.Message(), "Premature end of file reached");
    }
}

TEST(InputRoutines, CancelRequestIsSeenAtARefillAndCleared) {
    TEngine e("abc", 3, 0);
    e.r.DoProcessMessages = true;
    e.r.CancelRequested = true;
    uint16_t byte;
    try {
        ReadInputByte(e.w, byte);
        FAIL() << "no exception";
    } catch (const EUserCanceled& x) {
        EXPECT_EQ(x.Message(), "User Aborted Operation");
    }
    EXPECT_FALSE(e.r.CancelRequested);
    // Without the pump the request is not looked at.
    TEngine quiet("abc", 3, 0);
    quiet.r.CancelRequested = true;
    EXPECT_EQ(ReadInputByte(quiet.w, byte), 8);
}

TEST(BitRoutines, ReservoirIsFilledLowBitFirst) {
    TEngine e(std::string("\x34\x12\x78\x56\x01", 5), 0, 0);
    uint16_t v = 7;
    ReadBits(e.w, 0, v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(e.w.BitCount, 0);
    ReadBits(e.w, 16, v);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(e.w.BitCount, 16);   // four bytes taken: at least 25 bits
    ReadBits(e.w, 4, v);
    EXPECT_EQ(v, 0x8);
    ReadBits(e.w, 12, v);
    EXPECT_EQ(v, 0x567);
    EXPECT_FALSE(e.w.InputEnded);
    ReadBits(e.w, 8, v);
    EXPECT_EQ(v, 1);
    ReadBits(e.w, 3, v);   // nothing left: zeros, and the end is noticed
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(e.w.InputEnded);

    uint32_t bits = 0;
    uint16_t count = 0;
    TEngine n(std::string("\xAB", 1), 0, 0);
    NeedBits(n.w, 12, bits, count);   // past the end the last byte is used again
    EXPECT_EQ(count, 16);
    EXPECT_EQ(bits, 0xABABu);
    DropBits(4, bits, count);
    EXPECT_EQ(bits, 0xABAu);
    EXPECT_EQ(count, 12);
}

// Past the data a reservoir may take up to four more bytes; a fifth read means a decoder has
// gone on decoding nothing but made-up bits.
TEST(BitRoutines, ReadingPastTheDataIsLimited) {
    TEngine e("x", 0, 0);
    uint16_t byte = 0;
    EXPECT_EQ(ReadInputByte(e.w, byte), 8);
    for (int past = 1; past <= 4; ++past) EXPECT_EQ(ReadInputByte(e.w, byte), 0) << past;
    EXPECT_THROW(ReadInputByte(e.w, byte), EDataPastItsEnd);

    // The shared reservoir makes up zeros past the end; every byte of them counts.
    TEngine bits(std::string("\xFF", 1), 0, 0);
    uint16_t v = 0;
    ReadBits(bits.w, 4, v);
    EXPECT_EQ(v, 0xF);
    ReadBits(bits.w, 12, v);   // the refill finds nothing: zeros stand in
    EXPECT_EQ(v, 0xF);
    EXPECT_TRUE(bits.w.InputEnded);
    ReadBits(bits.w, 16, v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(bits.w.CompressedLeft, -ReadAheadLimit);
    EXPECT_THROW(ReadBits(bits.w, 16, v), EDataPastItsEnd);
}

TEST(OutputRoutines, DeclaredSizeIsNeverPassed) {
    TEngine e("", 10, 0);
    std::memcpy(e.w.OutBuffer, "0123456789AB", 12);
    e.w.OutCount = 11;
    EXPECT_THROW(FlushOutput(e.w), EBiggerThanUncompressed);
    EXPECT_EQ(e.out.Size(), 0);
    EXPECT_EQ(e.w.OutCount, 11);
    EXPECT_EQ(e.r.RunningCrc, 0xFFFFFFFFu);
    e.w.OutCount = 10;   // ending exactly at the size is fine
    FlushOutput(e.w);
    EXPECT_EQ(e.out.Bytes(), "0123456789");
    EXPECT_EQ(e.Crc(), Crc("0123456789"));
}

TEST(OutputRoutines, ShortWriteIsReported) {
    TEngine e("", 100, 0);
    e.out.AcceptAtMost = 5;
    e.w.OutCount = 20;
    try {
        FlushOutput(e.w);
        FAIL() << "no exception";
    } catch (const ECantWriteUCF& x) {
        EXPECT_EQ(x.Message(), "Cant write uncompressed file");
    }
}

TEST(OutputRoutines, ProgressEventsReportShares) {
    TEngine e("", 200, 0);
    std::vector<int> file, total;
    e.r.OnFilePercentDone = [&](TObject*, int p) { file.push_back(p); };
    e.r.OnTotalPercentDone = [&](TObject*, int p) { total.push_back(p); };
    e.r.TotalBytesToExtract = 400;
    FlushOutput(e.w);   // nothing pending: no event
    e.w.OutCount = 100;
    FlushOutput(e.w);
    e.w.OutCount = 100;
    FlushOutput(e.w);
    EXPECT_EQ(file, (std::vector<int>{50, 100}));
    EXPECT_EQ(total, (std::vector<int>{25, 50}));
    EXPECT_EQ(e.r.BytesExtractedSoFar, 200);
    e.r.TotalBytesToExtract = 0;
    e.w.OutCount = 0;
    e.r.CurrentEntry->WriteUncompressedSize(300);
    e.w.OutCount = 1;
    FlushOutput(e.w);
    EXPECT_EQ(total.back(), 0);
}

TEST(OutputRoutines, StoredEncryptedDataIsDecryptedOnOutputOnlyWithAPassword) {
    const std::string data = "plain text!";
    for (bool withPassword : {false, true}) {
        TEngine e(data, static_cast<int64_t>(data.size()), 0);
        e.r.CurrentEntry->GeneralPurposeFlag = 1;
        bool hookCalled = false;
        e.r.OnDecrypt = [&](TObject*, uint8_t*, int, const std::string&) { hookCalled = true; };
        e.r.CurrentPassword = withPassword ? "pw" : "";
        e.r.InitKeys("pw");
        CopyStored(e.w);
        EXPECT_FALSE(hookCalled);
        if (withPassword)
            EXPECT_NE(e.out.Bytes(), data);
        else
            EXPECT_EQ(e.out.Bytes(), data);
    }
}

TEST(StoredEntries, CopiedInWholeBlocks) {
    const std::string data = Pattern(70000);
    TEngine e(data, 70000, 0);
    CopyStored(e.w);
    EXPECT_EQ(e.out.Writes, (std::vector<int64_t>{32768, 32768, 4464}));
    EXPECT_EQ(e.out.Bytes(), data);
    EXPECT_EQ(e.Crc(), Crc(data));
    EXPECT_EQ(e.r.CurrentEntry->ReadCompressedSize(), 0);

    TEngine empty("", 0, 0);
    CopyStored(empty.w);
    EXPECT_TRUE(empty.out.Writes.empty());
}

// Stored AES data that goes to a file moves in blocks of 256 KiB (a read, the authentication,
// the decryption, a write and the CRC each), not 32 KiB: on a large entry the calls per block
// cost more than the authentication's hash leaves. The plain bytes, the CRC and the code are
// those of any split.
TEST(StoredEntries, AesDataGoesToAFileInWideBlocks) {
    const std::string password = "pw";
    const uint8_t salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const std::string plain = Pattern(600000);
    std::string encrypted = plain;
    TAesFileContext writer{};
    uint8_t verifier[2], expectedMac[10], mac[10];
    ASSERT_EQ(AesFileInit(3, password.data(), uint32_t(password.size()), salt, verifier, writer), 0);
    AesFileEncrypt(encrypted.data(), uint32_t(encrypted.size()), writer);
    AesFileMac(expectedMac, writer);

    TEngine e(encrypted, static_cast<int64_t>(plain.size()), 0);
    e.r.CurrentEntry->GeneralPurposeFlag = 1;
    e.r.CurrentEntry->AesStrength = 3;
    e.r.CurrentPassword = password;
    ASSERT_EQ(AesFileInit(3, password.data(), uint32_t(password.size()), salt, verifier, e.r.AesContext), 0);
    int events = 0;
    e.r.OnFilePercentDone = [&](TObject*, int) { ++events; };
    uint8_t* const runBuffer = e.w.OutBuffer;
    CopyStored(e.w);
    EXPECT_EQ(e.out.Writes, (std::vector<int64_t>{262144, 262144, 75712}));
    EXPECT_EQ(events, 3);
    EXPECT_TRUE(e.out.Bytes() == plain);
    EXPECT_EQ(e.Crc(), Crc(plain));
    AesFileMac(mac, e.r.AesContext);
    EXPECT_EQ(std::memcmp(mac, expectedMac, 10), 0);
    EXPECT_EQ(e.w.OutBuffer, runBuffer);
    EXPECT_EQ(e.w.OutPos, runBuffer);
    EXPECT_EQ(e.r.CurrentEntry->ReadCompressedSize(), 0);
}

TEST(StoredEntries, CutOffDataKeepsTheCompleteBlocks) {
    const std::string data = Pattern(40000);
    TEngine e(data, 70000, 0);
    e.r.CurrentEntry->WriteCompressedSize(70000);
    EXPECT_THROW(CopyStored(e.w), EFatalUnzipError);
    EXPECT_EQ(e.out.Writes, (std::vector<int64_t>{32768}));
}

TEST(DeflatedEntries, DecodeAndStopAtTheStreamEnd) {
    const std::string data = Pattern(50000) + std::string(100000, 'z');
    const std::string packed = RawDeflate(data);
    for (const auto& inflater : Inflaters()) {
        SCOPED_TRACE(inflater.Name);
        TEngine e(packed + "left over bytes", static_cast<int64_t>(data.size()), 8);
        inflater.Inflate(e.w);
        EXPECT_TRUE(e.out.Bytes() == data);
        EXPECT_EQ(e.Crc(), Crc(data));
    }
}

// Input goes in whole blocks, and none is asked for after the block in which the stream ends,
// whatever the inflater has read ahead of its position.
TEST(DeflatedEntries, NoBlockIsReadAfterTheStreamsEnd) {
    const std::string data = Pattern(50000);   // stored blocks: a stream of about 50,000 bytes
    const std::string packed = RawDeflate(data);
    ASSERT_GT(packed.size(), 32768u);
    ASSERT_LT(packed.size(), 65536u - 64);
    const std::string after = Pattern(70000, 9);
    for (const auto& inflater : Inflaters()) {
        SCOPED_TRACE(inflater.Name);
        TEngine e(packed + after, static_cast<int64_t>(data.size()), 8);
        std::vector<int> blocks;
        e.r.OnDecrypt = [&](TObject*, uint8_t*, int length, const std::string&) { blocks.push_back(length); };
        e.r.CurrentEntry->GeneralPurposeFlag = 1;   // so that every input block passes the hook
        inflater.Inflate(e.w);
        EXPECT_TRUE(e.out.Bytes() == data);
        EXPECT_EQ(blocks, (std::vector<int>{32768, 32768}));
        EXPECT_EQ(e.r.CurrentEntry->ReadCompressedSize(), static_cast<int64_t>(packed.size() + after.size()) - 65536);
    }
}

TEST(DeflatedEntries, ExactlyOneBlockIsOneWrite) {
    const std::string data = Pattern(32768);
    for (const auto& inflater : Inflaters()) {
        SCOPED_TRACE(inflater.Name);
        TEngine e(RawDeflate(data), 32768, 8);
        int events = 0;
        e.r.OnFilePercentDone = [&](TObject*, int) { ++events; };
        inflater.Inflate(e.w);
        EXPECT_EQ(e.out.Writes, (std::vector<int64_t>{32768}));
        EXPECT_EQ(events, 1);
    }
}

// A large entry goes out in blocks of 32 KiB, however wide the area it is inflated into.
TEST(DeflatedEntries, LargeOutputIsHandedOnInBlocks) {
    const std::string data = Pattern(70000) + std::string(300000, 'q');
    for (const auto& inflater : Inflaters()) {
        SCOPED_TRACE(inflater.Name);
        TEngine e(RawDeflate(data), static_cast<int64_t>(data.size()), 8);
        inflater.Inflate(e.w);
        std::vector<int64_t> expected(data.size() / 32768, 32768);
        expected.push_back(static_cast<int64_t>(data.size() % 32768));
        EXPECT_EQ(e.out.Writes, expected);
        EXPECT_TRUE(e.out.Bytes() == data);
        EXPECT_EQ(e.w.OutBuffer, e.outBuffer.data());
    }
}

TEST(DeflatedEntries, BadInputRaisesTheLibraryError) {
    const std::string packed = RawDeflate(Pattern(100000));
    std::string corrupt = packed;
    corrupt[0] = 0x07;   // a final block of the reserved type
    const std::string small = RawDeflate("a few words, a few words");
    struct {
        const char* what;
        std::string bytes;
        int64_t declared;
    } cases[] = {
        {"declared size shorter than the stream", packed, static_cast<int64_t>(packed.size()) / 2},
        {"the stream's last byte missing", packed, static_cast<int64_t>(packed.size()) - 1},
        {"the last byte of a stream within one block missing", small, static_cast<int64_t>(small.size()) - 1},
        {"input ends on a block's end", packed, 32768},
        {"no data at all", "", 0},
        {"corrupt data", corrupt, static_cast<int64_t>(corrupt.size())},
    };
    for (const auto& inflater : Inflaters()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(inflater.Name) + ": " + c.what);
            TEngine e(c.bytes, 100000, 8);
            e.r.CurrentEntry->WriteCompressedSize(c.declared);
            e.w.CompressedLeft = c.declared;
            try {
                inflater.Inflate(e.w);
                FAIL() << "no exception";
            } catch (const EZCompressionError& x) {
                EXPECT_EQ(x.Message(), "error");
            }
        }
    }
}

TEST(DeflatedEntries, OutputBeyondTheDeclaredSizeIsRefused) {
    const std::string data = Pattern(100000);
    for (const auto& inflater : Inflaters()) {
        SCOPED_TRACE(inflater.Name);
        TEngine e(RawDeflate(data), 40000, 8);
        EXPECT_THROW(inflater.Inflate(e.w), EBiggerThanUncompressed);
        EXPECT_EQ(e.out.Size(), 32768);
    }
}

// ISA-L reads some damaged streams to an end that zlib rejects. Where the stated CRC is 0 and no
// authentication code follows, nothing else would notice the damage: there zlib decodes.
TEST(DeflatedEntries, ZlibDecodesWhereNothingChecksTheOutput) {
    const std::string damaged = ZlibRejectedStream();
    TEngine zlib(damaged, ZlibRejectedStreamIsalSize, 8);
    EXPECT_THROW(InflateWithZLib(zlib.w), EZCompressionError);
#ifdef ZEPH_INFLATE_ISAL
    if (IsalLoaded()) {
        TEngine isal(damaged, ZlibRejectedStreamIsalSize, 8);
        InflateWithIsal(isal.w);
        EXPECT_EQ(isal.out.Size(), ZlibRejectedStreamIsalSize);
        EXPECT_EQ(isal.Crc(), ZlibRejectedStreamIsalCrc);
    }
#endif
    TEngine unchecked(damaged, ZlibRejectedStreamIsalSize, 8);
    unchecked.r.CurrentEntry->Crc32 = 0;
    EXPECT_THROW(InflateEntry(unchecked.w), EZCompressionError);
    // With a CRC to check, the faster inflater may take it: the CRC-32 then fails the entry.
    TEngine checked(damaged, ZlibRejectedStreamIsalSize, 8);
    checked.r.CurrentEntry->Crc32 = ZlibRejectedStreamOriginalCrc;
    if (IsalLoaded()) {
        InflateEntry(checked.w);
        EXPECT_NE(checked.Crc(), ZlibRejectedStreamOriginalCrc);
    } else {
        EXPECT_THROW(InflateEntry(checked.w), EZCompressionError);
    }

    struct {
        uint32_t crc;
        uint16_t flag;
        uint8_t aesStrength;
        TCrcSource source;
        bool unchecked;
    } cases[] = {
        {0, 0, 0, TCrcSource::Stated, true},
        {0, 1, 0, TCrcSource::Stated, true},       // traditional encryption: its CRC is all there is
        {0, 1, 3, TCrcSource::Stated, false},      // AES: the authentication code checks
        {0, 0, 0, TCrcSource::Descriptor, false},  // a descriptor's 0 is compared
        {0, 0, 0, TCrcSource::Placeholder, false}, // nothing gave a CRC: the entry fails anyway
        {ZlibRejectedStreamOriginalCrc, 0, 0, TCrcSource::Stated, false},
        {ZlibRejectedStreamOriginalCrc, 1, 3, TCrcSource::Stated, false},
    };
    for (const auto& c : cases) {
        TZipHeaderInfo entry;
        entry.Crc32 = c.crc;
        entry.GeneralPurposeFlag = c.flag;
        entry.AesStrength = c.aesStrength;
        entry.CrcSource = c.source;
        entry.WriteCompressedSize(static_cast<int64_t>(damaged.size()) + 28);
        entry.WriteUncompressedSize(ZlibRejectedStreamIsalSize);
        EXPECT_EQ(CrcLeavesOutputUnchecked(entry), c.unchecked)
            << c.crc << " " << c.flag << " " << int(c.aesStrength) << " " << int(c.source);
    }
}

// Names the inflaters that the cases of this process ran on; a run with ISA-L hidden looks for it.
TEST(InflaterChoice, NamesTheInflatersOfThisRun) {
    std::string names;
    for (const auto& inflater : Inflaters()) names += std::string(names.empty() ? "" : ", ") + inflater.Name;
    std::printf("inflaters of this run: %s\n", names.c_str());
    EXPECT_EQ(Inflaters().front().Name, std::string("zlib"));
}

#ifdef ZEPH_INFLATE_ISAL

// The build found ISA-L's headers, so the machine that runs its tests has the library.
TEST(InflaterChoice, IsalLoadsWhereTheBuildHasIt) {
    ASSERT_NE(IsalInflater(), nullptr) << IsalLibraryName << " cannot be loaded (Debian: libisal2)";
    EXPECT_NE(IsalInflater()->InflateInit, nullptr);
    EXPECT_NE(IsalInflater()->Inflate, nullptr);
}

// Loaded once: every thread's first call gets the same entry points.
TEST(InflaterChoice, IsalLoadsOnceForEveryThread) {
    std::vector<const TIsalInflater*> seen(8, reinterpret_cast<const TIsalInflater*>(1));
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = IsalInflater(); });
    for (auto& t : threads) t.join();
    for (const auto* inflater : seen) EXPECT_EQ(inflater, IsalInflater());
}

// A library that is absent, empty (as the tests hide one) or without the entry points gives
// nothing, and leaves nothing half taken.
TEST(InflaterChoice, IsalIsTakenWholeOrNotAtAll) {
    TempDir dir;
    WriteFileBytes(dir.file("libisal.so.2"), "");
    const struct {
        std::string name;
        bool loads;
    } cases[] = {
        {IsalLibraryName, true},
        {"libisal-absent.so.2", false},
        {dir.file("libisal.so.2"), false},
        {"libz.so.1", false},   // a library, but not this one
    };
    for (const auto& c : cases) {
        TIsalInflater inflater;
        EXPECT_EQ(LoadIsalInflater(c.name.c_str(), inflater), c.loads) << c.name;
        EXPECT_EQ(inflater.InflateInit != nullptr, c.loads) << c.name;
        EXPECT_EQ(inflater.Inflate != nullptr, c.loads) << c.name;
    }
}

// This program's cases again, in a process where libisal.so.2 is covered by an empty file as on a
// machine without it: zlib decodes every case, with the same results.
TEST(DeflatedEntries, EveryCaseAgainWithIsalHidden) {
    const std::vector<std::string> files = LoaderCacheFiles({"libisal.so"});
    ASSERT_FALSE(files.empty()) << "the loader's cache names no libisal.so";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    TempDir dir;
    const std::string output = dir.file("output.txt");
    const int status = RunWithFilesHidden(
        files, {self, "--gtest_filter=-InflaterChoice.Isal*:DeflatedEntries.EveryCaseAgainWithIsalHidden"}, output);
    if (status == kNoNamespace) GTEST_SKIP() << "needs a namespace: no private mount namespace can be made here";
    ASSERT_NE(status, kNotHidden) << "libisal.so.2 could not be covered";
    const std::string text = ReadFileBytes(output);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("inflaters of this run: zlib\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[  PASSED  ]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[  FAILED  ]"), std::string::npos) << text;
}

#endif

TEST(ZLibGlue, NegativeResultsBecomeErrors) {
    EXPECT_EQ(CheckZLibResult(0), 0);
    EXPECT_EQ(CheckZLibResult(1), 1);
    EXPECT_THROW(CheckZLibResult(-5), EZCompressionError);
    THuffmanEntry* none = nullptr;
    EXPECT_EQ(FreeHuffmanTables(none), 0);
}

}  // namespace

namespace {

TEST(OutputRoutines, CompressedEncryptedInputGoesThroughTheDecryptHook) {
    const std::string data = Pattern(80000);
    const std::string packed = RawDeflate(data);
    for (const auto& inflater : Inflaters()) {
        SCOPED_TRACE(inflater.Name);
        TEngine e(packed, static_cast<int64_t>(data.size()), 8);
        e.r.CurrentEntry->GeneralPurposeFlag = 1;
        std::vector<int> blocks;
        // The hook receives every input block; here it leaves the bytes as they are.
        e.r.OnDecrypt = [&](TObject*, uint8_t*, int length, const std::string& pw) {
            blocks.push_back(length);
            EXPECT_EQ(pw, "");
        };
        inflater.Inflate(e.w);
        EXPECT_EQ(e.out.Bytes(), data);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0], std::min<int>(32768, static_cast<int>(packed.size())));
    }
}

TEST(OutputRoutines, MemoryTargetTakesBlocksUpToItsLimit) {
    TEngine e("", 25, 0);
    e.w.OutFile = nullptr;
    uint8_t target[26] = {};
    e.r.OutputToMemory = true;
    e.r.OutputMemory = target;
    e.r.OutputMemoryCursor = target;
    e.r.OutputMemoryLength = 25;
    e.r.OutputMemoryLeft = 25;
    e.r.OutputBufferLimit = 10;
    std::vector<std::string> handovers;
    e.r.OnGetNextBuffer = [&](TObject*, uint8_t*& buffer, const std::string&, int used, int number, bool& quit) {
        handovers.push_back(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(used)) + " " +
                            std::to_string(number) + (quit ? " last" : ""));
        quit = false;
    };
    std::memcpy(e.w.OutBuffer, "abcdefghijklmnopqrstuvwxy", 25);
    e.w.OutCount = 25;
    FlushOutput(e.w);
    // The full last block is handed over too, with Quit preset.
    EXPECT_EQ(handovers, (std::vector<std::string>{"abcdefghij 1", "klmnopqrst 2", "uvwxy 3 last"}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target), 5), "uvwxy");
    EXPECT_EQ(e.r.OutputMemoryLeft, 0);
    EXPECT_EQ(e.w.OutCount, 0);
    EXPECT_EQ(e.Crc(), Crc("abcdefghijklmnopqrstuvwxy"));
    // More than the target can hold is refused.
    e.w.OutCount = 1;
    EXPECT_THROW(FlushOutput(e.w), EBiggerThanUncompressed);
}

}  // namespace
