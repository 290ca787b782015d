// Archives made to hurt: names that climb out of the target folder, sizes that lie, data that
// is cut off or corrupt, wrong passwords and passwords right only by chance, unknown methods, and
// streamed entries whose sizes a damaged archive no longer tells.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "aes/arAES.h"
#include "tests/reader/unzip_test_run.h"
#include "tests/reader/zlib_rejected_stream.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBytes.h"

namespace {

namespace fs = std::filesystem;

// Everything below root that is not inside root/dest.
std::vector<std::string> OutsideDest(const std::string& root) {
    std::vector<std::string> outside;
    for (const auto& p : ListTree(root))
        if (p.rfind("dest/", 0) != 0 && p != "zip.zip") outside.push_back(p);
    return outside;
}

uint32_t Field16(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8;
}
uint32_t Field32(const std::string& s, size_t at) { return Field16(s, at) | Field16(s, at + 2) << 16; }
void PutField32(std::string& s, size_t at, uint32_t value) { s.replace(at, 4, LE32(value)); }

// Changes the CRC-32, the uncompressed size and the compressed size of the named entry in its
// central record and in its local header.
void PatchEntry(std::string& zip, const std::string& name, std::optional<uint32_t> crc,
                std::optional<uint32_t> size, std::optional<uint32_t> compressed = std::nullopt) {
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    size_t at = Field32(zip, end + 16);
    for (uint32_t i = 0; i < Field16(zip, end + 10); ++i) {
        const uint32_t nameLength = Field16(zip, at + 28);
        if (zip.substr(at + 46, nameLength) == name) {
            const size_t local = Field32(zip, at + 42);
            if (crc) PutField32(zip, at + 16, *crc), PutField32(zip, local + 14, *crc);
            if (size) PutField32(zip, at + 24, *size), PutField32(zip, local + 22, *size);
            if (compressed) PutField32(zip, at + 20, *compressed), PutField32(zip, local + 18, *compressed);
            return;
        }
        at += 46 + nameLength + Field16(zip, at + 30) + Field16(zip, at + 32);
    }
    FAIL() << "no entry " << name;
}

// Text that deflates well, exactly n bytes long.
std::string Text(size_t n, int seed = 0) {
    std::string s;
    for (int line = 0; s.size() < n; ++line) s += "line " + std::to_string(line * 7 + seed) + " of the text\n";
    s.resize(n);
    return s;
}

// Leftovers of unfinished output files.
std::vector<std::string> PartFiles(const std::string& root) {
    std::vector<std::string> parts;
    for (const auto& p : ListTree(root))
        if (p.find(".unzip-") != std::string::npos) parts.push_back(p);
    return parts;
}

TEST(HostileNames, NothingIsWrittenOutsideTheTargetFolder) {
    const char* names[] = {
        "../evil1.txt", "../../evil2.txt", "a/../../evil3.txt", "/abs/evil4.txt",
        "C:/evil5.txt", "C:evil6.txt", "..\\..\\evil7.txt", "a\\..\\..\\evil8.txt",
        "./../evil9.txt", "a/b/../../../evil10.txt", "..", "a/..", "..\\", "../",
        "....//evil11.txt", "a/./../../evil12.txt", "D:\\..\\evil13.txt", "\\\\server\\share\\evil14.txt",
    };
    TempDir root;
    fs::create_directories(root.file("work/dest"));
    std::vector<TRawEntry> entries;
    for (const char* n : names) entries.push_back({.Name = n, .Data = std::string("pwned by ") + n});
    // A harmless stored name whose Unicode-path block climbs out.
    entries.push_back({.Name = "good.txt", .Data = "unicode", .UnicodePath = "../../evil-unicode.txt"});
    const std::string zip = root.file("work/zip.zip");
    MakeRawZip(zip, entries);
    TUnZipTestRun run(zip, root.file("work/dest"));
    run.Run();
    EXPECT_EQ(OutsideDest(root.file("work")), std::vector<std::string>{}) << run.All();
    EXPECT_FALSE(fs::exists("/abs/evil4.txt"));
    EXPECT_FALSE(fs::exists(root.file("evil1.txt")));
    // The climbing names land inside, with the ".." segments dropped.
    EXPECT_TRUE(fs::exists(root.file("work/dest/evil1.txt")));
    EXPECT_TRUE(fs::exists(root.file("work/dest/abs/evil4.txt")));
    EXPECT_TRUE(fs::exists(root.file("work/dest/a/evil8.txt")));
    EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
}

TEST(HostileNames, WithoutFoldersEveryFileLandsInTheTargetFolderItself) {
    TempDir root;
    const std::string zip = root.file("work/zip.zip");
    fs::create_directories(root.file("work/dest"));
    MakeRawZip(zip, {{.Name = "../../x.txt", .Data = "x"}, {.Name = "/etc/y.txt", .Data = "y"}});
    TUnZipTestRun run(zip, root.file("work/dest"));
    run.reader.RecreateDirs = false;
    EXPECT_EQ(run.Run(), 2);
    EXPECT_EQ(ListTree(root.file("work/dest")), (std::vector<std::string>{"x.txt", "y.txt"}));
}

// Everything below root as it is, links not followed: "dir/", "file", "link -> where".
std::vector<std::string> TreeAsItIs(const std::string& root) {
    std::vector<std::string> list;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_symlink())
            rel += " -> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            rel += "/";
        list.push_back(rel);
    }
    std::sort(list.begin(), list.end());
    return list;
}

// A target that is a link to a read-only file elsewhere: replacing read-only files must not
// reach through the link. The new file takes the link's place; what it pointed to stays as it was.
TEST(HostileLinks, ReplacingAReadOnlyTargetNeverReachesThroughALink) {
    for (bool replaceReadOnly : {true, false}) {
        SCOPED_TRACE(replaceReadOnly);
        TempDir root;
        const std::string outside = root.file("outside/locked.txt");
        WriteFileBytes(outside, "outside, read-only");
        ASSERT_EQ(chmod(outside.c_str(), 0444), 0);
        const std::string target = root.file("work/dest/locked.txt");
        fs::create_directories(root.file("work/dest"));
        fs::create_symlink(outside, target);
        const std::string zip = root.file("work/zip.zip");
        MakeRawZip(zip, {{.Name = "locked.txt", .Data = "new"}, {.Name = "other.txt", .Data = "other"}});
        std::vector<std::string> after = TreeAsItIs(root.path());
        after.push_back("work/dest/other.txt");
        if (replaceReadOnly) std::replace(after.begin(), after.end(), "work/dest/locked.txt -> " + outside, std::string("work/dest/locked.txt"));
        std::sort(after.begin(), after.end());
        struct stat was {};
        ASSERT_EQ(stat(outside.c_str(), &was), 0);

        TUnZipTestRun run(zip, root.file("work/dest"));
        run.reader.ReplaceReadOnly = replaceReadOnly;
        run.Run();

        struct stat is {};
        ASSERT_EQ(stat(outside.c_str(), &is), 0);
        EXPECT_EQ(is.st_mode, was.st_mode);
        EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        EXPECT_EQ(ReadFileBytes(outside), "outside, read-only");
        EXPECT_EQ(TreeAsItIs(root.path()), after);
        EXPECT_EQ(ReadFileBytes(root.file("work/dest/other.txt")), "other");
        if (replaceReadOnly) {
            EXPECT_EQ(ReadFileBytes(target), "new") << run.All();
            EXPECT_EQ(run.Events("skip"), std::vector<std::string>{});
        } else {
            EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{"skip 3 " + root.file("work/dest") + "\\locked.txt 0"}));
        }
    }
}

TEST(LyingSizes, OutputNeverPassesTheDeclaredSizeAndShortOutputFails) {
    struct {
        const char* what;
        TRawEntry entry;
        const char* event;
    } cases[] = {
        {"deflated, declared smaller", {.Name = "f", .Data = std::string(100000, 'a'), .DeclaredSizeDelta = -1000}, "badcrc"},
        {"stored, declared smaller", {.Name = "f", .Data = std::string(100000, 'a'), .Method = 0, .DeclaredSizeDelta = -1000}, "badcrc"},
        {"deflated, declared larger", {.Name = "f", .Data = std::string(100000, 'a'), .DeclaredSizeDelta = 5000}, "badcrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {c.entry});
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 0);
        EXPECT_EQ(run.Events(c.event).size(), 1u) << run.All();
        EXPECT_FALSE(fs::exists(root.file("dest/f")));
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// Data that goes on past the declared size is damage even when the stored CRC (0 in every
// AE-2 entry) cannot say so, and also when the authentication code proves the password right:
// the entry fails its check, the old target stays, and the next entry goes on.
TEST(LyingSizes, DataPastTheDeclaredSizeFailsWhateverTheStoredCrc) {
    struct {
        const char* what;
        int method;        // 0 or 8
        bool aes;          // made by 7-Zip with AES-256 (AE-2, stored CRC 0)
        size_t size;       // bytes the entry holds
        uint32_t declared;
    } cases[] = {
        {"stored, CRC 0", 0, false, 100, 5},
        {"deflated, CRC 0", 8, false, 100, 5},
        {"AES-256 deflated, small", 8, true, 100, 5},
        {"AES-256 deflated, one byte past a wide output area", 8, true, 262145, 262144},
        {"AES-256 stored, past two blocks", 0, true, 70000, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        if (c.aes) {
            MakeTree(root.file("tree"), {{"target.txt", Text(c.size)}, {"next.txt", "next"}});
            ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("tree")) + " && 7z a -tzip -bso0 -bsp0 -pright -mem=AES256 " +
                               (c.method == 0 ? "-mx=0 " : "") + ShellQuote(zip) + " target.txt next.txt"),
                      0);
        } else {
            MakeRawZip(zip, {{.Name = "target.txt", .Data = Text(c.size), .Method = c.method},
                             {.Name = "next.txt", .Data = "next"}});
        }
        std::string bytes = ReadFileBytes(zip);
        PatchEntry(bytes, "target.txt", 0, c.declared);
        WriteFileBytes(zip, bytes);
        WriteFileBytes(root.file("dest/target.txt"), "the old content");
        TUnZipTestRun run(zip, root.file("dest"), {"right"});
        EXPECT_EQ(run.Run(), 1) << run.All();
        EXPECT_EQ(run.Events("badcrc").size(), 1u) << run.All();
        EXPECT_EQ(run.Events("badpassword").size(), c.aes ? 1u : 0u) << run.All();   // only the empty one refused
        EXPECT_EQ(run.Events("skip"), std::vector<std::string>{});
        EXPECT_EQ(ReadFileBytes(root.file("dest/target.txt")), "the old content");
        EXPECT_EQ(ReadFileBytes(root.file("dest/next.txt")), "next");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// A compressed size smaller than the entry's encryption framing (the traditional header; the AES
// salt, verifier and authentication code) leaves no data: no password opens such an entry. It
// fails alone, through the password question as other damaged encrypted entries do, the old
// target stays, and the entries after it are written.
TEST(LyingSizes, CompressedSizeBelowTheEncryptionFramingFailsOnlyItsEntry) {
    struct {
        const char* what;
        const char* command;  // makes the archive from damaged.txt and later.txt, in that order
        uint32_t declared;    // the compressed size given to damaged.txt
    } cases[] = {
        {"traditional, stored, 11", "zip -q -0 -e -P right", 11},
        {"traditional, deflated, 0", "zip -q -e -P right", 0},
        {"AES-128, stored, 19", "7z a -tzip -bso0 -bsp0 -mx=0 -mem=AES128 -pright", 19},
        {"AES-128, deflated, 10", "7z a -tzip -bso0 -bsp0 -mem=AES128 -pright", 10},
        {"AES-192, stored, 23", "7z a -tzip -bso0 -bsp0 -mx=0 -mem=AES192 -pright", 23},
        {"AES-256, stored, 27", "7z a -tzip -bso0 -bsp0 -mx=0 -mem=AES256 -pright", 27},
        {"AES-256, deflated, salt and verifier only", "7z a -tzip -bso0 -bsp0 -mem=AES256 -pright", 18},
        {"AES-256, deflated, 0", "7z a -tzip -bso0 -bsp0 -mem=AES256 -pright", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeTree(root.file("tree"), {{"damaged.txt", Text(3000)}, {"later.txt", "later"}});
        ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("tree")) + " && " + c.command + " " + ShellQuote(zip) +
                           " damaged.txt later.txt"),
                  0);
        std::string bytes = ReadFileBytes(zip);
        PatchEntry(bytes, "damaged.txt", std::nullopt, std::nullopt, c.declared);
        WriteFileBytes(zip, bytes);
        WriteFileBytes(root.file("dest/damaged.txt"), "the old content");
        TUnZipTestRun run(zip, root.file("dest"), {"right"});
        EXPECT_EQ(run.Run(), 1) << run.All();
        EXPECT_EQ(run.Events("skip"), std::vector<std::string>{"skip 0 damaged.txt 0"}) << run.All();
        EXPECT_EQ(run.Events("badcrc"), std::vector<std::string>{}) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/damaged.txt")), "the old content");
        EXPECT_EQ(ReadFileBytes(root.file("dest/later.txt")), "later");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

TEST(LyingSizes, HugeClaimedSizeIsRefusedBeforeWriting) {
    // A size that no disk holds fails the output file's creation (3); one of 2^63 or more is no
    // size at all, and the entry is not sized (2), as one of all ones without its Zip64 value.
    struct {
        uint64_t claimed;
        bool sized;
    } cases[] = {{uint64_t(10) << 40, true}, {uint64_t(1) << 50, true}, {uint64_t(1) << 63, false}};
    for (const auto& c : cases) {
        const uint64_t claimed = c.claimed;
        SCOPED_TRACE(claimed);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {{.Name = "big", .Data = "tiny", .Zip64UncompressedSize = claimed}, {.Name = "next", .Data = "ok"}});
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 1);
        EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{c.sized ? "skip 3 " + root.file("dest") + "\\big 0"
                                                                         : "skip 2 big 0"}));
        EXPECT_FALSE(fs::exists(root.file("dest/big")));
        EXPECT_TRUE(fs::exists(root.file("dest/next")));
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// Errors inside the data end the run; the old target and its folder stay as they were.
TEST(BrokenData, RunEndsAndTheExistingTargetSurvives) {
    struct {
        const char* what;
        TRawEntry entry;
    } cases[] = {
        {"cut off", {.Name = "target.txt", .Data = std::string(50000, 'n'), .Method = 0, .CompressedSizeDelta = 1 << 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {{.Name = "first.txt", .Data = "first"}, {.Name = "second.txt", .Data = "second"}, c.entry,
                         {.Name = "never.txt", .Data = "never"}});
        WriteFileBytes(root.file("dest/target.txt"), "the old content");
        TUnZipTestRun run(zip, root.file("dest"));
        run.reader.KeepZipOpen = false;
        EXPECT_ANY_THROW(run.Run());
        EXPECT_EQ(run.Events("complete"), std::vector<std::string>{"complete 2"});
        EXPECT_TRUE(run.keepOpenAtComplete);
        EXPECT_EQ(run.stateAtComplete, 1);
        EXPECT_FALSE(run.reader.KeepZipOpen);
        EXPECT_EQ(run.reader.OperationState, 0);
        EXPECT_FALSE(run.reader.InOperation);
        EXPECT_EQ(ReadFileBytes(root.file("dest/target.txt")), "the old content");
        EXPECT_FALSE(fs::exists(root.file("dest/never.txt")));
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// A disk with no room left: whether the output fails on its last buffer (a file smaller than
// the stream's buffer), part-way, or at the reservation of a large file, the old target stays and
// no part file is left.
TEST(FullDisk, OutputThatFindsNoRoomFailsAndTheOldTargetStays) {
    struct {
        const char* what;
        size_t size;
        bool skipped;  // refused before writing, and the run goes on
    } cases[] = {
        {"within the last buffer", 5000, false},
        {"part-way", 300000, false},
        {"reserved up front", 3 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {{.Name = "target.txt", .Data = std::string(c.size, 'n'), .Method = 0}});
        SmallDisk disk(root.file("disk"));
        if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small memory disk (" << disk.error << ")";
        ASSERT_TRUE(disk.Resize(8 << 20));
        WriteFileBytes(disk.path + "/dest/target.txt", "the old content");
        disk.Fill("filler");
        TUnZipTestRun run(zip, disk.path + "/dest");
        if (c.skipped) {
            EXPECT_EQ(run.Run(), 0);
            EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{"skip 3 " + disk.path + "/dest\\target.txt 0"}));
        } else {
            EXPECT_THROW(run.Run(), ECantWriteUCF) << run.All();
        }
        EXPECT_EQ(ReadFileBytes(disk.path + "/dest/target.txt"), "the old content");
        EXPECT_EQ(PartFiles(disk.path), std::vector<std::string>{});
    }
}

TEST(BrokenData, CutOffRaisesPrematureEndAndCorruptDeflateFailsItsEntry) {
    TempDir root;
    MakeRawZip(root.file("cut.zip"), {{.Name = "a", .Data = std::string(50000, 'n'), .Method = 0, .CompressedSizeDelta = 1 << 20}});
    MakeRawZip(root.file("bad.zip"), {{.Name = "a", .Data = std::string(50000, 'n'), .CorruptData = true}});
    TUnZipTestRun cut(root.file("cut.zip"), root.file("d1"));
    EXPECT_THROW(cut.Run(), EFatalUnzipError);
    TUnZipTestRun bad(root.file("bad.zip"), root.file("d2"));
    EXPECT_EQ(bad.Run(), 0);
    EXPECT_EQ(bad.Events("badcrc").size(), 1u) << bad.All();
}

// Deflate data that the inflater refuses fails its own entry as damage: the old target stays, the
// entry is not counted, and the entries after it are still written.
TEST(BrokenData, RefusedDeflateDataFailsOnlyItsEntry) {
    struct {
        const char* what;
        TRawEntry entry;
    } cases[] = {
        {"corrupt deflate", {.Name = "target.txt", .Data = Text(50000), .CorruptData = true}},
        {"stream longer than its compressed size", {.Name = "target.txt", .Data = Text(50000), .CompressedSizeDelta = -40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {{.Name = "first.txt", .Data = "first"}, c.entry, {.Name = "after.txt", .Data = Text(3000, 1)}});
        WriteFileBytes(root.file("dest/target.txt"), "the old content");
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 2) << run.All();
        EXPECT_EQ(run.Events("complete"), std::vector<std::string>{"complete 2"});
        ASSERT_EQ(run.Events("badcrc").size(), 1u) << run.All();
        EXPECT_EQ(run.Events("badcrc")[0].rfind("badcrc 1 ", 0), 0u) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/target.txt")), "the old content");
        EXPECT_EQ(ReadFileBytes(root.file("dest/first.txt")), "first");
        EXPECT_EQ(ReadFileBytes(root.file("dest/after.txt")), Text(3000, 1));
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// An entry of a method nothing here decodes leaves no file and replaces none, whatever its
// stored CRC: the notice, a skip, and the next entries go on.
TEST(UnknownMethods, NoticeShownEntrySkippedOldFileKept) {
    for (bool zeroCrc : {false, true}) {
        SCOPED_TRACE(zeroCrc ? "stored CRC 0" : "stored CRC");
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {{.Name = "m7", .Data = "some data", .Method = 7},
                         {.Name = "m12", .Data = "bzip2?", .Method = 12},
                         {.Name = "next", .Data = "ok"}});
        if (zeroCrc) {
            std::string bytes = ReadFileBytes(zip);
            PatchEntry(bytes, "m7", 0, std::nullopt);
            PatchEntry(bytes, "m12", 0, std::nullopt);
            WriteFileBytes(zip, bytes);
        }
        WriteFileBytes(root.file("dest/m7"), "old");
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 1) << run.All();
        EXPECT_EQ(run.Events("message"), (std::vector<std::string>{"message 197 Unknown Compression Method|Zip Error|0",
                                                                    "message 197 Unknown Compression Method|Zip Error|0"}));
        EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{"skip 2 m7 0", "skip 2 m12 1"}));
        EXPECT_EQ(run.Events("badcrc"), std::vector<std::string>{});
        EXPECT_EQ(run.Events("info"), std::vector<std::string>{"info 3 17"});
        EXPECT_EQ(ReadFileBytes(root.file("dest/m7")), "old");
        EXPECT_FALSE(fs::exists(root.file("dest/m12")));
        EXPECT_EQ(ReadFileBytes(root.file("dest/next")), "ok");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// The AES method without the AES block that gives its key length and real method: its bytes
// (salt, verifier, cipher text, code) must not come out as if they were stored plain.
TEST(UnknownMethods, AesMethodWithoutItsBlockIsSkippedNotWrittenAsStored) {
    TempDir root;
    const std::string zip = root.file("zip.zip");
    MakeRawZip(zip, {{.Name = "aes", .Data = std::string(40, 'x'), .Method = 99}, {.Name = "next", .Data = "ok"}});
    std::string bytes = ReadFileBytes(zip);
    PatchEntry(bytes, "aes", 0, std::nullopt);  // AE-2 keeps no CRC
    WriteFileBytes(zip, bytes);
    WriteFileBytes(root.file("dest/aes"), "old");
    TUnZipTestRun run(zip, root.file("dest"));
    EXPECT_EQ(run.Run(), 1) << run.All();
    EXPECT_EQ(run.Events("skip"), std::vector<std::string>{"skip 2 aes 0"});
    EXPECT_EQ(ReadFileBytes(root.file("dest/aes")), "old");
    EXPECT_EQ(ReadFileBytes(root.file("dest/next")), "ok");
}

class WrongPasswords : public ::testing::Test {
protected:
    void SetUp() override {
        MakeTree(root.file("tree"), {{"sub/secret.txt", std::string(20000, 's')}});
        fs::create_directories(root.file("dest/sub"));
    }
    std::string Make(const std::string& tool, const std::string& zipOptions = "") {
        const std::string zip = root.file(tool + ".zip");
        const std::string cd = "cd " + ShellQuote(root.file("tree")) + " && ";
        if (tool == "zip")
            EXPECT_EQ(RunShell(cd + "zip -q -X -r -P right " + zipOptions + " " + ShellQuote(zip) + " sub"), 0);
        else
            EXPECT_EQ(RunShell(cd + "7z a -tzip -bso0 -bsp0 -pright -mem=AES256 " + ShellQuote(zip) + " sub"), 0);
        return zip;
    }
    TempDir root;
};

TEST_F(WrongPasswords, RefusedUntilTheRightOneComes) {
    for (const char* tool : {"zip", "7z"}) {
        SCOPED_TRACE(tool);
        const std::string zip = Make(tool);
        WriteFileBytes(root.file("dest/sub/secret.txt"), "old");
        {
            TUnZipTestRun run(zip, root.file("dest"), {"wrong", "also wrong"});
            EXPECT_EQ(run.Run(), 1);   // the folder entry
            const auto skips = run.Events("skip");
            ASSERT_EQ(skips.size(), 1u) << run.All();
            EXPECT_EQ(skips[0], "skip 0 sub\\secret.txt 1");
            EXPECT_EQ(ReadFileBytes(root.file("dest/sub/secret.txt")), "old");
        }
        {
            TUnZipTestRun run(zip, root.file("dest"), {"wrong", "right"});
            EXPECT_EQ(run.Run(), 2) << run.All();
            EXPECT_EQ(ReadFileBytes(root.file("dest/sub/secret.txt")), std::string(20000, 's'));
            EXPECT_EQ(run.reader.CurrentPassword, "right");
        }
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// With the component's Tag set every traditional header passes; the CRC then catches the wrong
// password of a stored entry and a new one extracts the same entry again.
TEST_F(WrongPasswords, TagLetsAnyHeaderPassAndTheCrcCatchesIt) {
    const std::string zip = Make("zip", "-0");
    TUnZipTestRun run(zip, root.file("dest"), {"wrong", "right"});
    run.reader.Tag = 1;
    EXPECT_EQ(run.Run(), 2) << run.All();
    // Tried with the empty, the wrong and the right password, each time from the start.
    EXPECT_EQ(run.Events("start").size(), 3u) << run.All();
    EXPECT_EQ(run.Events("badpassword").size(), 2u);
    EXPECT_EQ(ReadFileBytes(root.file("dest/sub/secret.txt")), std::string(20000, 's'));
}

// A damaged byte in AES data: the password is right, the authentication code is not.
TEST_F(WrongPasswords, DamagedAesDataFailsItsAuthentication) {
    const std::string zip = root.file("aes.zip");
    ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("tree")) + " && 7z a -tzip -bso0 -bsp0 -mx=0 -pright -mem=AES256 " +
                       ShellQuote(zip) + " sub/secret.txt"),
              0);
    std::string bytes = ReadFileBytes(zip);
    const size_t data = bytes.find(std::string(20, 's'));
    ASSERT_EQ(data, std::string::npos);   // encrypted: the plain text is not in the archive
    auto field16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    const size_t dataStart = 30 + field16(26) + field16(28) + 16 + 2;   // past salt and verifier
    bytes[dataStart + 5000] ^= 0x40;
    WriteFileBytes(zip, bytes);
    WriteFileBytes(root.file("dest/sub/secret.txt"), "old");
    TUnZipTestRun run(zip, root.file("dest"), {"right"});
    bool dataWritten = false;
    run.reader.OnFilePercentDone = [&](TObject*, int) { dataWritten = true; };
    EXPECT_EQ(run.Run(), 0) << run.All();
    EXPECT_TRUE(dataWritten);   // the verifier accepted the password
    EXPECT_EQ(run.Events("badpassword").size(), 2u) << run.All();   // before the check, after it
    EXPECT_EQ(run.Events("skip"), std::vector<std::string>{"skip 0 sub\\secret.txt 0"});
    EXPECT_EQ(ReadFileBytes(root.file("dest/sub/secret.txt")), "old");
    EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
}

// 7-Zip writes an empty AES-256 entry as salt, verifier and authentication code, with no data:
// the code still decides. One bit flipped in it fails the entry under the right password, and the
// good file in its place stays; the undamaged copy is written empty.
TEST_F(WrongPasswords, EmptyAesEntryIsJudgedByItsAuthenticationCode) {
    WriteFileBytes(root.file("tree/empty.txt"), "");
    const std::string zip = root.file("aes.zip");
    ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("tree")) + " && 7z a -tzip -bso0 -bsp0 -pright -mem=AES256 " +
                       ShellQuote(zip) + " empty.txt"),
              0);
    const std::string made = ReadFileBytes(zip);
    auto field16 = [&](size_t at) { return static_cast<uint8_t>(made[at]) | static_cast<uint8_t>(made[at + 1]) << 8; };
    ASSERT_EQ(field16(18) | field16(20) << 16, 16u + 2 + 10);   // salt, verifier, code: nothing more
    const size_t code = 30 + field16(26) + field16(28) + 16 + 2;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "one bit of the code flipped" : "as 7-Zip wrote it");
        std::string bytes = made;
        if (damaged) bytes[code + 4] ^= 0x08;
        WriteFileBytes(zip, bytes);
        WriteFileBytes(root.file("dest/empty.txt"), "the good old file");
        TUnZipTestRun run(zip, root.file("dest"), {"right"});
        EXPECT_EQ(run.Run(), damaged ? 0 : 1) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/empty.txt")), damaged ? "the good old file" : "");
        EXPECT_EQ(run.Events("end").size(), damaged ? 0u : 1u) << run.All();
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// A size or offset field of all ones with no Zip64 value behind it says nothing usable about
// the entry: it is skipped instead of being read with a size nobody declared.
TEST(LyingSizes, AllOnesWithoutZip64ValueSkipsTheEntry) {
    struct {
        const char* what;
        TRawEntry entry;
    } cases[] = {
        {"uncompressed size", {.Name = "big", .Data = "tiny", .Method = 0, .DeclaredSizeDelta = 0xFFFFFFFFll - 4}},
        {"both sizes", {.Name = "big", .Data = "tiny", .Method = 0, .DeclaredSizeDelta = 0xFFFFFFFFll - 4,
                        .CompressedSizeDelta = 0xFFFFFFFFll - 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {c.entry, {.Name = "next", .Data = "ok"}});
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 1) << run.All();
        EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{"skip 2 big 0"}));
        EXPECT_FALSE(fs::exists(root.file("dest/big")));
        EXPECT_EQ(ReadFileBytes(root.file("dest/next")), "ok");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// Each argument KIND:NAME is one entry written by python's zipfile, as its own archive, whose
// local part (header, data, descriptor) is put after the one before; the directory of the last
// one follows with its first record broken, so that the catalogue is rebuilt from the local
// headers. Kinds: S stored and D deflated on an unseekable stream (the sizes follow the data),
// E an empty one so, Z and W stored and deflated so with 64-bit descriptor sizes, N stored so
// holding a whole archive (with its local headers) as data, X stored so with a data byte changed
// after the writing, Y deflated so with data the inflater refuses, P and Q deflated and stored
// on a seekable file (the sizes in the header).
const char* kPiecedArchive = R"PY(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self): self.b = bytearray()
    def writable(self): return True
    def write(self, b): self.b += b; return len(b)
def data(name): return ('the data of %s\n' % name * 40).encode()
def nested():
    f = io.BytesIO()
    with zipfile.ZipFile(f, 'w') as z:
        z.writestr('inner1.txt', 'first inner file')
        z.writestr('inner2.txt', 'second inner file')
    return f.getvalue()
def piece(kind, name):
    streamed = kind in 'SDEZWNXY'
    f = Unseekable() if streamed else io.BytesIO()
    method = zipfile.ZIP_DEFLATED if kind in 'DWYP' else zipfile.ZIP_STORED
    body = b'' if kind == 'E' else nested() if kind == 'N' else data(name)
    info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
    info.compress_type = method  # a ZipInfo of its own does not take the archive's method
    with zipfile.ZipFile(f, 'w', method) as z:
        with z.open(info, 'w', force_zip64=kind in 'ZW') as w:
            w.write(body)
    b = bytearray(f.b if streamed else f.getvalue())
    start = 30 + int.from_bytes(b[26:28], 'little') + int.from_bytes(b[28:30], 'little')
    if kind == 'X': b[start + 5] ^= 1
    if kind == 'Y': b[start] = 7
    return b
out, specs = sys.argv[1], sys.argv[2:]
parts = [piece(*s.split(':', 1)) for s in specs]
def directory(b):
    end = b.rindex(b'PK\x05\x06')
    return int.from_bytes(b[end + 16:end + 20], 'little')
whole = bytearray()
for b in parts: whole += b[:directory(b)]
tail = parts[-1][directory(parts[-1]):]
tail[2:4] = b'XX'
open(out, 'wb').write(whole + tail)
)PY";

// A streamed writer leaves the sizes of an entry to the data descriptor after its data. When the
// directory is damaged and the catalogue is rebuilt from the local headers, the end of such an
// entry's data is found (stored: the first descriptor whose sizes are its distance and which a
// record follows; deflated: the inflater's stream end), the entry takes the descriptor's sizes
// and CRC, and the walk goes on behind it. Stored data that its CRC-32 does not match fails its
// check; deflated data whose end cannot be found is skipped, and the walk goes on at the next
// local header.
TEST(RebuiltCatalogue, StreamedEntriesAreFoundAndEveryEntryAfterThem) {
    struct {
        const char* what;
        std::vector<std::string> specs;
        int extracted;
        std::vector<std::string> skips;
        std::vector<std::string> badcrcs{};
    } cases[] = {
        {"stored and deflated streamed entries, then plain ones", {"S:one.txt", "D:two.txt", "P:three.txt", "Q:four.txt"}, 4, {}},
        {"three streamed entries in a row", {"D:a.txt", "S:b.txt", "D:c.txt"}, 3, {}},
        {"streamed data holding local headers", {"N:inner.zip", "S:after.txt"}, 2, {}},
        {"64-bit descriptor sizes", {"Z:wide.txt", "W:wide2.txt", "P:plain.txt"}, 3, {}},
        {"an empty entry, then a streamed one", {"E:empty.txt", "S:two.txt"}, 2, {}},
        {"stored data that its descriptor does not confirm", {"X:bad.txt", "S:next.txt", "P:last.txt"}, 2, {},
         {"badcrc 0 differ"}},
        {"deflated data that the inflater refuses", {"Y:bad.txt", "D:next.txt"}, 1, {"skip 2 bad.txt 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        std::vector<std::string> args{zip};
        args.insert(args.end(), c.specs.begin(), c.specs.end());
        std::string out;
        ASSERT_EQ(RunPython(kPiecedArchive, args, &out), 0) << out;
        WriteFileBytes(root.file("dest/bad.txt"), "the old content");
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), c.extracted) << run.All();
        EXPECT_TRUE(run.reader.ArchiveDamaged);
        EXPECT_EQ(run.reader.EntryCount(), static_cast<int>(c.specs.size()));
        EXPECT_EQ(run.Events("skip"), c.skips) << run.All();
        EXPECT_EQ(run.Events("badcrc"), c.badcrcs) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/bad.txt")), "the old content");
        for (const std::string& spec : c.specs) {
            const std::string name = spec.substr(2);
            if (name == "bad.txt") continue;
            std::string expected;
            for (int i = 0; i < 40 && spec[0] != 'E' && spec[0] != 'N'; ++i) expected += "the data of " + name + "\n";
            if (spec[0] == 'N') {
                EXPECT_NE(ReadFileBytes(root.file("dest/" + name)).find("first inner file"), std::string::npos);
            } else {
                EXPECT_EQ(ReadFileBytes(root.file("dest/" + name)), expected) << name;
            }
        }
    }
}

// The same for archives of streaming tools written through a pipe: bsdtar (which fills in the
// uncompressed size but leaves the compressed one 0), Info-ZIP's zip, and Info-ZIP reading its
// one entry from standard input (a Zip64 block and 64-bit descriptor sizes).
TEST(RebuiltCatalogue, ArchivesOfStreamingToolsAreFoundWhole) {
    struct {
        const char* what;
        const char* tool;
        const char* command;  // run in the folder of the files, writing standard output
        std::vector<std::string> files;
    } cases[] = {
        {"bsdtar", "bsdtar", "bsdtar -n --format zip -cf - one.txt two.txt", {"one.txt", "two.txt"}},
        {"bsdtar, a folder first", "bsdtar", "bsdtar -n --format zip -cf - dir one.txt two.txt", {"one.txt", "two.txt"}},
        {"Info-ZIP", "zip", "zip -q - one.txt two.txt", {"one.txt", "two.txt"}},
        {"Info-ZIP from standard input", "zip", "cat one.txt | zip -q - -", {"-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!ToolAvailable(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        TempDir root;
        MakeTree(root.file("src"), {{"one.txt", Text(5000)}, {"two.txt", Text(300, 1)}, {"dir/", ""}});
        ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("src")) + " && " + c.command + " | cat > " +
                           ShellQuote(root.file("zip.zip"))),
                  0);
        std::string zip = ReadFileBytes(root.file("zip.zip"));
        const size_t central = zip.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        zip[central + 1] = 'X';
        WriteFileBytes(root.file("zip.zip"), zip);
        TUnZipTestRun run(root.file("zip.zip"), root.file("dest"));
        EXPECT_EQ(run.Run(), static_cast<int>(c.files.size()) + (std::string(c.what).find("folder") != std::string::npos))
            << run.All();
        EXPECT_TRUE(run.reader.ArchiveDamaged);
        EXPECT_EQ(run.Events("skip"), std::vector<std::string>{}) << run.All();
        for (const std::string& f : c.files)
            EXPECT_EQ(ReadFileBytes(root.file("dest/" + f)), ReadFileBytes(root.file(f == "-" ? "src/one.txt" : "src/" + f)));
    }
}

// A CRC-32 that only the data descriptor holds is checked: bsdtar storing through a pipe puts the
// sizes into the local header but leaves its CRC 0 (a rebuilt catalogue then has only the
// descriptor's), and a writer may leave 0 in the central record too. A changed data byte fails
// its entry; intact data passes.
TEST(DescriptorCrc, IsCheckedWhenTheHeadersHoldNone) {
    struct {
        const char* what;
        bool bsdtar;         // else python's zipfile on an unseekable stream, stored
        bool rebuilt;        // the directory's first record broken
        bool zeroCentralCrc;
        bool changeData;
    } cases[] = {
        {"bsdtar stored, rebuilt, intact", true, true, false, false},
        {"bsdtar stored, rebuilt, a byte changed", true, true, false, true},
        {"central CRC 0, intact", false, false, true, false},
        {"central CRC 0, a byte changed", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bsdtar && !ToolAvailable("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
        TempDir root;
        MakeTree(root.file("src"), {{"one.txt", Text(5000)}, {"two.txt", Text(300, 1)}});
        const std::string zipPath = root.file("zip.zip");
        if (c.bsdtar) {
            ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("src")) +
                               " && bsdtar --format zip --options zip:compression=store -cf - one.txt two.txt | cat > " +
                               ShellQuote(zipPath)),
                      0);
        } else {
            std::string out;
            ASSERT_EQ(RunPython(R"PY(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(sys.argv[1], 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_STORED) as z:
        for n in sys.argv[2:]: z.write(n, n.rsplit('/', 1)[-1])
)PY", {zipPath, root.file("src/one.txt"), root.file("src/two.txt")}, &out), 0) << out;
        }
        std::string zip = ReadFileBytes(zipPath);
        const size_t central = zip.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        ASSERT_EQ(Field32(zip, 14), 0u);  // the local header holds no CRC
        if (c.zeroCentralCrc) PutField32(zip, central + 16, 0);
        if (c.rebuilt) zip[central + 1] = 'X';
        if (c.changeData) zip[30 + Field16(zip, 26) + Field16(zip, 28) + 100] ^= 1;
        WriteFileBytes(zipPath, zip);
        WriteFileBytes(root.file("dest/one.txt"), "the old content");
        TUnZipTestRun run(zipPath, root.file("dest"));
        EXPECT_EQ(run.Run(), c.changeData ? 1 : 2) << run.All();
        EXPECT_EQ(run.reader.ArchiveDamaged, c.rebuilt);
        EXPECT_EQ(run.Events("badcrc"), c.changeData ? std::vector<std::string>{"badcrc 0 differ"} : std::vector<std::string>{})
            << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/one.txt")), c.changeData ? "the old content" : Text(5000));
        EXPECT_EQ(ReadFileBytes(root.file("dest/two.txt")), Text(300, 1));
    }
}

// The traditional cipher, for writing test entries.
struct TZipCryptoKeys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    explicit TZipCryptoKeys(const std::string& password) {
        for (unsigned char c : password) Update(c);
    }
    static uint32_t Step(uint32_t crc, uint8_t b) { return ~static_cast<uint32_t>(crc32(~crc, &b, 1)); }
    void Update(uint8_t plain) {
        k0 = Step(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = Step(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t KeyByte() const {
        const uint32_t t = (k2 & 0xFFFF) | 2;
        return static_cast<uint8_t>(((t * (t ^ 1)) & 0xFFFF) >> 8);
    }
    std::string Encrypt(std::string s) {
        for (char& ch : s) {
            const uint8_t plain = static_cast<uint8_t>(ch);
            ch = static_cast<char>(plain ^ KeyByte());
            Update(plain);
        }
        return s;
    }
    std::string Decrypt(std::string s) {
        for (char& ch : s) {
            const uint8_t plain = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ KeyByte());
            ch = static_cast<char>(plain);
            Update(plain);
        }
        return s;
    }
};

struct TTestEntry {
    TLocalSpec local;
    std::string body;   // everything between the local header and the next one
};

std::string ZipOf(const std::vector<TTestEntry>& entries) {
    std::string zip, central;
    for (const auto& e : entries) {
        TCentralSpec c{.VersionNeeded = e.local.VersionNeeded, .Flag = e.local.Flag, .Method = e.local.Method,
                       .DosDateTime = e.local.DosDateTime, .Crc = e.local.Crc, .CompressedSize = e.local.CompressedSize,
                       .UncompressedSize = e.local.UncompressedSize, .RelativeOffset = static_cast<uint32_t>(zip.size()),
                       .Name = e.local.Name, .Extra = e.local.Extra, .Comment = {}};
        zip += LocalHeaderBytes(e.local) + e.body;
        central += CentralHeaderBytes(c);
    }
    const auto count = static_cast<uint16_t>(entries.size());
    return zip + central + EndRecordBytes({.EntriesThisDisk = count, .EntriesTotal = count,
                                           .CentralDirSize = static_cast<uint32_t>(central.size()),
                                           .CentralDirOffset = static_cast<uint32_t>(zip.size()), .Comment = {}});
}

TTestEntry PlainEntry(const std::string& name, const std::string& data) {
    return {{.Method = 0, .Crc = Crc32Of(data), .CompressedSize = static_cast<uint32_t>(data.size()),
             .UncompressedSize = static_cast<uint32_t>(data.size()), .Name = name, .Extra = {}},
            data};
}

// An entry encrypted with "right" whose header the empty password passes too: the header's
// random bytes are varied until the empty password's check byte comes out as the CRC's high byte.
TTestEntry TraditionalCollision(const std::string& name, int method, const std::string& content) {
    const uint32_t crc = Crc32Of(content);
    for (uint32_t seed = 1;; ++seed) {
        std::string header(12, '\0');
        uint32_t x = seed;
        for (int i = 0; i < 11; ++i) header[i] = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
        header[11] = static_cast<char>(crc >> 24);
        TZipCryptoKeys right("right");
        const std::string sealed = right.Encrypt(header);
        if (static_cast<uint8_t>(TZipCryptoKeys("").Decrypt(sealed)[11]) != crc >> 24) continue;
        const std::string body = sealed + right.Encrypt(method == 8 ? RawDeflate(content) : content);
        return {{.Flag = 1, .Method = static_cast<uint16_t>(method), .Crc = crc,
                 .CompressedSize = static_cast<uint32_t>(body.size()),
                 .UncompressedSize = static_cast<uint32_t>(content.size()), .Name = name, .Extra = {}},
                body};
    }
}

struct TAesSpec {
    int method = 8;
    std::string salt = std::string("\x00\x52\0\0\0\0\0\0", 8);   // the empty password's verifier too
    uint16_t vendorVersion = 2;   // AE-2 stores no CRC
    uint32_t crc = 0;
    bool corruptData = false;     // the compressed data starts with a reserved block type
};

// An AES-128 entry encrypted with "right". The default salt, found by a search, gives the empty
// password the same verifier.
TTestEntry AesEntry(const std::string& name, const std::string& content, const TAesSpec& spec = {}) {
    const auto* salt = reinterpret_cast<const uint8_t*>(spec.salt.data());
    TAesFileContext right{};
    uint8_t verifier[2] = {};
    EXPECT_EQ(AesFileInit(1, "right", 5, salt, verifier, right), 0);
    std::string data = spec.method == 8 ? RawDeflate(content) : content;
    if (spec.corruptData) data[0] = '\x07';
    AesFileEncrypt(data.data(), static_cast<uint32_t>(data.size()), right);
    uint8_t mac[10];
    AesFileMac(mac, right);
    const std::string body = spec.salt + std::string(reinterpret_cast<const char*>(verifier), 2) + data +
                             std::string(reinterpret_cast<const char*>(mac), 10);
    return {{.VersionNeeded = 51, .Flag = 1, .Method = 99, .Crc = spec.crc,
             .CompressedSize = static_cast<uint32_t>(body.size()),
             .UncompressedSize = static_cast<uint32_t>(content.size()), .Name = name,
             .Extra = AesBlock(1, static_cast<uint16_t>(spec.method), spec.vendorVersion)},
            body};
}

// A stored entry encrypted with "right" the traditional way by a streaming writer: sizes and
// CRC-32 in a signed descriptor after the data, the check byte taken from the time. Content is
// changed where Planted says, so that the ciphertext holds those bytes at those distances from the
// data's start.
TTestEntry StreamedTraditionalEntry(const std::string& name, std::string& content,
                                    const std::vector<std::pair<size_t, std::string>>& planted = {},
                                    uint32_t dosDateTime = TLocalSpec{}.DosDateTime) {
    TLocalSpec local{.Flag = 0x0009, .Method = 0, .DosDateTime = dosDateTime, .Crc = 0, .CompressedSize = 0,
                     .UncompressedSize = 0, .Name = name, .Extra = {}};
    std::string header = "twelve bytes";
    header[11] = static_cast<char>(local.DosDateTime >> 8);
    TZipCryptoKeys right("right");
    std::string body = right.Encrypt(header);
    for (size_t i = 0; i < content.size(); ++i) {
        char sealed = static_cast<char>(static_cast<uint8_t>(content[i]) ^ right.KeyByte());
        for (const auto& [at, bytes] : planted)
            if (12 + i >= at && 12 + i < at + bytes.size()) {
                sealed = bytes[12 + i - at];
                content[i] = static_cast<char>(static_cast<uint8_t>(sealed) ^ right.KeyByte());
            }
        right.Update(static_cast<uint8_t>(content[i]));
        body += sealed;
    }
    const auto size = static_cast<uint32_t>(content.size());
    body += std::string("PK\x07\x08", 4) + LE32(Crc32Of(content)) + LE32(size + 12) + LE32(size);
    return {local, body};
}

// What a descriptor of stored traditional data at At would say with these values.
std::string SignedDescriptor(uint32_t crc, size_t at, size_t uncompressed) {
    return std::string("PK\x07\x08", 4) + LE32(crc) + LE32(static_cast<uint32_t>(at)) +
           LE32(static_cast<uint32_t>(uncompressed));
}

// Encrypted entries whose sizes only their descriptors hold, in an archive whose directory was
// wiped (its end record kept): each one's data ends at the first descriptor whose compressed size
// is its distance from the data's start and which a record follows, also past descriptors in its
// ciphertext that fit but have no record after them or sizes that the data cannot have. With a
// wrong password none of them leaves a file, and the old one stays.
TEST(RebuiltCatalogue, EncryptedStreamedEntriesEndWhereARecordFollowsTheirDescriptor) {
    std::string secret = Text(3000, 2), last = Text(500, 3);
    const TTestEntry decoys = StreamedTraditionalEntry(
        "decoys.txt", secret,
        {// fits, but another descriptor follows, not a record
         {400, SignedDescriptor(5, 400, 388) + "PK\x07\x08"},
         // a CRC-32 of 0, which would confirm nothing
         {800, SignedDescriptor(0, 800, 788) + "PK\x01\x02"},
         // more output than stored data less its header can give
         {1200, SignedDescriptor(5, 1200, 1200) + "PK\x01\x02"}});
    // AES with a Zip64 block: 64-bit sizes in a descriptor without its signature.
    TTestEntry aes = AesEntry("aes.txt", Text(20000, 4), {.salt = "saltsalt"});
    const auto aesSize = static_cast<uint64_t>(aes.body.size());
    aes.local.Flag |= 0x0008;
    aes.local.CompressedSize = aes.local.UncompressedSize = 0xFFFFFFFF;
    aes.local.Extra += ExtraBlock(0x0001, LE64(0) + LE64(0));
    aes.body += LE32(0) + LE64(aesSize) + LE64(20000);
    std::string zip = ZipOf({decoys, aes, PlainEntry("plain.txt", "plain"), StreamedTraditionalEntry("last.txt", last)});
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const size_t directory = Field32(zip, end + 16);
    std::fill(zip.begin() + static_cast<std::ptrdiff_t>(directory), zip.begin() + static_cast<std::ptrdiff_t>(end), '\0');
    struct {
        const char* what;
        std::vector<std::string> passwords;
        int extracted;
    } cases[] = {
        {"the right password", {"right"}, 4},
        {"a wrong one", {"wrong"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        WriteFileBytes(root.file("zip.zip"), zip);
        WriteFileBytes(root.file("dest/decoys.txt"), "the old content");
        TUnZipTestRun run(root.file("zip.zip"), root.file("dest"), c.passwords);
        EXPECT_EQ(run.Run(), c.extracted) << run.All();
        EXPECT_TRUE(run.reader.ArchiveDamaged);
        EXPECT_EQ(ReadFileBytes(root.file("dest/plain.txt")), "plain");
        if (c.extracted == 4) {
            EXPECT_EQ(run.Events("skip"), std::vector<std::string>{}) << run.All();
            EXPECT_TRUE(ReadFileBytes(root.file("dest/decoys.txt")) == secret);
            EXPECT_TRUE(ReadFileBytes(root.file("dest/aes.txt")) == Text(20000, 4));
            EXPECT_TRUE(ReadFileBytes(root.file("dest/last.txt")) == last);
        } else {
            EXPECT_EQ(ReadFileBytes(root.file("dest/decoys.txt")), "the old content");
            EXPECT_EQ(ListTree(root.file("dest")), (std::vector<std::string>{"decoys.txt", "plain.txt"}));
        }
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// A streamed entry's check byte is the high byte of the time that its header stores, whatever
// that time says: an hour past 23, which the date set on the file is repaired to, must not make
// the right password fail.
TEST(StreamedTraditionalEntries, CheckByteComesFromTheTimeAsStored) {
    struct {
        const char* what;
        uint32_t dosDateTime;
        bool wipeDirectory;
    } cases[] = {
        {"hour 31, directory kept", 0x5A21FF7D, false},
        {"hour 24, directory kept", 0x5A21C37D, false},
        {"hour 31, directory wiped", 0x5A21FF7D, true},
        {"a valid time, directory kept", 0x5A21BF7D, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content = Text(2000, 5);
        TTestEntry entry = StreamedTraditionalEntry("timed.txt", content, {}, c.dosDateTime);
        // A sound directory holds the sizes and CRC-32 that the descriptor gives.
        entry.local.Crc = Crc32Of(content);
        entry.local.CompressedSize = static_cast<uint32_t>(content.size() + 12);
        entry.local.UncompressedSize = static_cast<uint32_t>(content.size());
        std::string zip = ZipOf({entry});
        if (c.wipeDirectory) {
            const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
            const size_t directory = Field32(zip, end + 16);
            std::fill(zip.begin() + static_cast<std::ptrdiff_t>(directory),
                      zip.begin() + static_cast<std::ptrdiff_t>(end), '\0');
        }
        TempDir root;
        WriteFileBytes(root.file("zip.zip"), zip);
        TUnZipTestRun run(root.file("zip.zip"), root.file("dest"), {"right"});
        EXPECT_EQ(run.Run(), 1) << run.All();
        EXPECT_EQ(run.Events("badpassword"), std::vector<std::string>{"badpassword 0 "}) << run.All();
        EXPECT_TRUE(ReadFileBytes(root.file("dest/timed.txt")) == content);
    }
}

// A password that passed only the check value (the traditional check byte passes 1 time in 256,
// the AES verifier 1 in 65536) and then meets data it cannot decode is a wrong password for that
// entry: the output goes, the caller is asked for another password, and without one the entry
// is skipped and the run goes on.
TEST(ChanceCheckValues, PasswordPassedOnlyByItsCheckValueIsAskedAgain) {
    {
        const TAesSpec spec;
        const auto* salt = reinterpret_cast<const uint8_t*>(spec.salt.data());
        TAesFileContext right{}, empty{};
        uint8_t verifier[2] = {}, emptyVerifier[2] = {};
        ASSERT_EQ(AesFileInit(1, "right", 5, salt, verifier, right), 0);
        ASSERT_EQ(AesFileInit(1, "", 0, salt, emptyVerifier, empty), 0);
        ASSERT_EQ(std::memcmp(verifier, emptyVerifier, 2), 0) << "the salt no longer gives both the same verifier";
    }
    struct {
        const char* what;
        bool aes;
        int method;
    } cases[] = {
        {"traditional, deflated", false, 8},
        {"traditional, stored", false, 0},
        {"AES, deflated", true, 8},
        {"AES, stored", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        const std::string content = Text(20000);
        const TTestEntry secret =
            c.aes ? AesEntry("secret.txt", content, {.method = c.method}) : TraditionalCollision("secret.txt", c.method, content);
        WriteFileBytes(zip, ZipOf({secret, PlainEntry("next.txt", "next")}));
        {
            WriteFileBytes(root.file("dest/secret.txt"), "the old content");
            TUnZipTestRun run(zip, root.file("dest"));
            EXPECT_EQ(run.Run(), 1) << run.All();
            EXPECT_EQ(run.Events("skip"), std::vector<std::string>{"skip 0 secret.txt 0"}) << run.All();
            EXPECT_EQ(run.Events("badpassword"), std::vector<std::string>{"badpassword 0 "});
            EXPECT_EQ(run.Events("badcrc"), std::vector<std::string>{});
            EXPECT_EQ(ReadFileBytes(root.file("dest/secret.txt")), "the old content");
            EXPECT_EQ(ReadFileBytes(root.file("dest/next.txt")), "next");
        }
        {
            TUnZipTestRun run(zip, root.file("dest"), {"right"});
            EXPECT_EQ(run.Run(), 2) << run.All();
            EXPECT_EQ(run.Events("badpassword"), std::vector<std::string>{"badpassword 0 "});
            EXPECT_TRUE(ReadFileBytes(root.file("dest/secret.txt")) == content);
        }
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// Once the authentication code has proved the password right, bad data is damage, not a
// password question: the entry fails as a damaged one and the run goes on.
TEST(ChanceCheckValues, DataThatProvedThePasswordFailsAsDamage) {
    const std::string content = Text(20000);
    struct {
        const char* what;
        TAesSpec spec;
    } cases[] = {
        {"AE-1 with a wrong CRC", {.vendorVersion = 1, .crc = Crc32Of(content) ^ 1}},
        {"data the inflater refuses", {.corruptData = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        WriteFileBytes(zip, ZipOf({AesEntry("secret.txt", content, c.spec), PlainEntry("next.txt", "next")}));
        WriteFileBytes(root.file("dest/secret.txt"), "the old content");
        TUnZipTestRun run(zip, root.file("dest"), {"right"});
        EXPECT_EQ(run.Run(), 1) << run.All();
        // the empty password, which the verifier let through, is asked about once
        EXPECT_EQ(run.Events("badpassword"), std::vector<std::string>{"badpassword 0 "}) << run.All();
        EXPECT_EQ(run.Events("badcrc").size(), 1u) << run.All();
        EXPECT_EQ(run.Events("skip"), std::vector<std::string>{});
        EXPECT_EQ(ReadFileBytes(root.file("dest/secret.txt")), "the old content");
        EXPECT_EQ(ReadFileBytes(root.file("dest/next.txt")), "next");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// A real archive of that kind: its one entry's check byte (from the time, the entry having a
// data descriptor) lets the empty password through.
TEST(ChanceCheckValues, ThirdPartyArchiveGetsItsPasswordAsked) {
    const std::string zip = FixturesDir() + "/zip4jvm/zip_zip64_crc1byte_check.zip";
    ASSERT_TRUE(fs::exists(zip)) << zip;
    TempDir root;
    TUnZipTestRun run(zip, root.file("dest"), {"Shu1an@2019GTS"});
    EXPECT_EQ(run.Run(), 1) << run.All();
    EXPECT_EQ(run.Events("badpassword"), std::vector<std::string>{"badpassword 0 "});
    EXPECT_EQ(ReadFileBytes(root.file("dest/hello.txt")), "hello,itsme");
}

// Overwrites with zeros the directory that the end record names; with WithEndRecords, the end
// record and everything after it too, up to the end of the file.
void WipeDirectory(std::string& zip, bool withEndRecords = false) {
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    const size_t directory = Field32(zip, end + 16);
    ASSERT_LE(directory, end);
    std::fill(zip.begin() + static_cast<std::ptrdiff_t>(directory),
              withEndRecords ? zip.end() : zip.begin() + static_cast<std::ptrdiff_t>(end), '\0');
}

// A reader set up as the updater sets it, over a folder that holds a good file of that name.
struct TUpdaterLikeRun : TUnZipTestRun {
    TUpdaterLikeRun(const std::string& zip, const std::string& dest, std::vector<std::string> passwords = {})
        : TUnZipTestRun(zip, dest, std::move(passwords)) {
        reader.FlushFilesOnClose = true;
        reader.ReplaceReadOnly = true;
    }
};

// bsdtar storing through a pipe puts the real sizes into a streamed entry's local header and 0
// into its CRC-32: a placeholder, which the descriptor after the data replaces. With the directory
// gone, data that no longer ends where those sizes say (bytes put in or taken out), or whose
// descriptor is gone too, has nothing to confirm it: the entry fails and the good file in place
// stays. The same archive untouched still extracts.
TEST(RebuiltCatalogue, StreamedEntryThatNoDescriptorConfirmsFailsAndKeepsTheFileInPlace) {
    enum TDamage { Untouched, SixteenBytesPutIn, EightBytesTakenOut, ByteChangedAndDescriptorWiped };
    struct {
        const char* what;
        bool encrypted;
        TDamage damage;
    } cases[] = {
        {"stored, untouched", false, Untouched},
        {"stored, 16 bytes put in", false, SixteenBytesPutIn},
        {"stored, 8 bytes taken out", false, EightBytesTakenOut},
        {"stored, a byte changed and the descriptor wiped", false, ByteChangedAndDescriptorWiped},
        {"traditional, untouched", true, Untouched},
        {"traditional, 16 bytes put in", true, SixteenBytesPutIn},
        {"traditional, 8 bytes taken out", true, EightBytesTakenOut},
        {"traditional, a byte changed and the descriptor wiped", true, ByteChangedAndDescriptorWiped},
    };
    if (!ToolAvailable("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + " of the text in f.txt\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        MakeTree(root.file("src"), {{"f.txt", text}});
        const std::string options = c.encrypted ? "zip:compression=store,zip:encryption=traditional --passphrase pw"
                                                : "zip:compression=store";
        ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("src")) + " && bsdtar --format zip --options " + options +
                           " -cf - f.txt | cat > " + ShellQuote(root.file("zip.zip"))),
                  0);
        std::string zip = ReadFileBytes(root.file("zip.zip"));
        // bit 3, the sizes in the local header, no CRC-32 there
        ASSERT_EQ(Field16(zip, 6) & 8u, 8u);
        ASSERT_EQ(Field32(zip, 14), 0u);
        ASSERT_NE(Field32(zip, 18), 0u);
        const size_t dataStart = 30 + Field16(zip, 26) + Field16(zip, 28);
        const size_t descriptor = dataStart + Field32(zip, 18);
        ASSERT_EQ(zip.substr(descriptor, 4), std::string("PK\x07\x08", 4));
        WipeDirectory(zip);
        switch (c.damage) {
            case Untouched: break;
            case SixteenBytesPutIn: zip.insert(dataStart + 100, std::string(16, 'x')); break;
            case EightBytesTakenOut: zip.erase(dataStart + 100, 8); break;
            case ByteChangedAndDescriptorWiped:
                zip[dataStart + 100] ^= 1;
                zip.replace(descriptor, 16, std::string(16, '\0'));
                break;
        }
        WriteFileBytes(root.file("zip.zip"), zip);
        WriteFileBytes(root.file("dest/f.txt"), "the good f.txt in place");
        TUpdaterLikeRun run(root.file("zip.zip"), root.file("dest"), {"pw"});
        const bool sound = c.damage == Untouched;
        EXPECT_EQ(run.Run(), sound ? 1 : 0) << run.All();
        EXPECT_TRUE(run.reader.ArchiveDamaged);
        EXPECT_EQ(run.reader.EntryCount(), 1);
        EXPECT_EQ(ReadFileBytes(root.file("dest/f.txt")), sound ? text : "the good f.txt in place");
        EXPECT_EQ(run.Events("end").size(), sound ? 1u : 0u) << run.All();
        EXPECT_EQ(run.Events("badcrc").size(), sound ? 0u : 1u) << run.All();
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// Python's zipfile writing to a stream it cannot seek gives streamed Zip64 entries whose local
// Zip64 sizes are 0. A first entry whose local compressed size is made negative as a signed
// number, or larger than the file, has no size: the descriptor where its data ends gives it, and
// the entry after it is found. A good file in place gets the entry's own bytes, never less.
// The start of a python script that writes archives to a file through a stream it cannot seek.
const std::string kUnseekableWriter = R"PY(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
)PY";

TEST(RebuiltCatalogue, LocalSizesThatCannotBeAreNoSizes) {
    const std::string script = kUnseekableWriter + R"PY(
with open(sys.argv[1], 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', int(sys.argv[2])) as z:
        for name in ('first.txt', 'second.txt'):
            with z.open(name, 'w', force_zip64=True) as w: w.write(('the text of %s\n' % name * 50).encode())
)PY";
    auto content = [](const std::string& name) {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "the text of " + name + "\n";
        return s;
    };
    for (const int method : {0, 8})
        for (const uint8_t highByte : {0x80, 0x9D, 0xFF, 0x7F})
            for (const bool fileInPlace : {false, true}) {
                SCOPED_TRACE("method " + std::to_string(method) + ", high byte " + std::to_string(highByte) +
                             (fileInPlace ? ", a good first.txt in place" : ""));
                TempDir root;
                std::string out;
                ASSERT_EQ(RunPython(script, {root.file("zip.zip"), std::to_string(method)}, &out), 0) << out;
                std::string zip = ReadFileBytes(root.file("zip.zip"));
                ASSERT_EQ(Field16(zip, 6) & 8u, 8u);
                ASSERT_EQ(Field32(zip, 18), 0xFFFFFFFFu);
                const size_t extra = 30 + Field16(zip, 26);
                ASSERT_EQ(Field16(zip, extra), 0x0001u);
                // the block holds the uncompressed size, then the compressed one
                zip[extra + 4 + 8 + 7] = static_cast<char>(highByte);
                WipeDirectory(zip);
                WriteFileBytes(root.file("zip.zip"), zip);
                if (fileInPlace) WriteFileBytes(root.file("dest/first.txt"), content("first.txt"));
                TUpdaterLikeRun run(root.file("zip.zip"), root.file("dest"));
                int extracted = -1;
                try {
                    extracted = run.Run();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "the run ended with: " << e.what();
                }
                EXPECT_EQ(extracted, 2) << run.All();
                EXPECT_EQ(run.reader.EntryCount(), 2);
                EXPECT_EQ(ReadFileBytes(root.file("dest/first.txt")), content("first.txt"));
                EXPECT_EQ(ReadFileBytes(root.file("dest/second.txt")), content("second.txt"));
            }
}

// Entries of a wiped directory that the rebuild cannot size, or whose data only a CRC-32 that
// their header fills in can check, followed by next.txt. Local sizes that cannot be the data's
// (negative as signed numbers, or past the end of the file) on an entry that leaves nothing to a
// descriptor: the entry is damaged, skipped, and the walk goes on at the next local header. A
// header flagged for a descriptor that is not there, with its CRC-32 filled in: that CRC-32
// checks the data, and the walk finds the entry after it. Either way the good file in place stays
// unless checked bytes replace it.
TEST(RebuiltCatalogue, EntriesThatCannotBeSizedOrCheckedLeaveTheFileInPlaceAndTheWalkGoesOn) {
    auto withZip64Size = [](uint64_t compressed) {
        TTestEntry e = PlainEntry("broken.txt", Text(700, 6));
        e.local.CompressedSize = e.local.UncompressedSize = 0xFFFFFFFF;
        e.local.Extra = ExtraBlock(0x0001, LE64(700) + LE64(compressed));
        return e;
    };
    TTestEntry pastTheEnd = PlainEntry("broken.txt", Text(700, 6));
    pastTheEnd.local.CompressedSize = 0x7FFFFFF0;
    // A compressed size that fits bounds the data, though no uncompressed size can be had: the
    // whole stored entry that the data holds is not the archive's.
    TTestEntry noOutputSize = PlainEntry("broken.txt", Text(700, 6));
    noOutputSize.body.replace(0, 100, LocalHeaderBytes(StoredLocalSpec("inner.txt", Text(61, 7))) + Text(61, 7));
    noOutputSize.local.UncompressedSize = 0xFFFFFFFF;
    TTestEntry flagged = PlainEntry("flagged.txt", Text(900, 10));
    flagged.local.Flag = 0x0008;
    TTestEntry flaggedChanged = flagged;
    flaggedChanged.body[50] ^= 1;
    struct {
        const char* what;
        TTestEntry entry;
        int extracted;
        std::vector<std::string> skips;
        std::string written;  // what the entry's file holds at the end
    } cases[] = {
        {"Zip64 size negative", withZip64Size(0x8000000000000010ull), 1, {"skip 2 broken.txt 0"}, ""},
        {"Zip64 size all ones", withZip64Size(0xFFFFFFFFFFFFFFFFull), 1, {"skip 2 broken.txt 0"}, ""},
        {"Zip64 size past the end", withZip64Size(0x7F00000000000010ull), 1, {"skip 2 broken.txt 0"}, ""},
        {"32-bit size past the end", pastTheEnd, 1, {"skip 2 broken.txt 0"}, ""},
        {"uncompressed size all ones, a compressed size that fits", noOutputSize, 1, {"skip 2 broken.txt 0"}, ""},
        {"flagged, no descriptor, CRC filled in", flagged, 2, {}, Text(900, 10)},
        {"the same with a data byte changed", flaggedChanged, 1, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = ZipOf({c.entry, PlainEntry("next.txt", "the next entry")});
        WipeDirectory(zip);
        TempDir root;
        WriteFileBytes(root.file("zip.zip"), zip);
        const std::string target = root.file("dest/" + c.entry.local.Name);
        WriteFileBytes(target, "the good file in place");
        TUpdaterLikeRun run(root.file("zip.zip"), root.file("dest"));
        EXPECT_EQ(run.Run(), c.extracted) << run.All();
        EXPECT_EQ(run.reader.EntryCount(), 2);
        EXPECT_EQ(run.Events("skip"), c.skips) << run.All();
        EXPECT_EQ(ReadFileBytes(target), c.written.empty() ? "the good file in place" : c.written);
        EXPECT_EQ(ReadFileBytes(root.file("dest/next.txt")), "the next entry");
        EXPECT_FALSE(fs::exists(root.file("dest/inner.txt")));
    }
}

// An encrypted entry without a byte of data (a writer flags an empty file so, with no encryption
// header and no salt) has nothing to decrypt: it is written empty under any password, without a
// question. One that claims output from no data stays damaged.
TEST(EmptyEncryptedEntries, AreWrittenEmptyWithoutAPassword) {
    // As zip.js lays out a stored AES entry: bits 0, 3 and 11, the AES block, a signed descriptor.
    auto zipJsEmpty = [](const std::string& name, uint32_t uncompressed) {
        TTestEntry e{{.VersionNeeded = 51, .Flag = 0x0809, .Method = 99, .Crc = 0, .CompressedSize = 0,
                      .UncompressedSize = 0, .Name = name, .Extra = AesBlock(3, 0)},
                     std::string("PK\x07\x08", 4) + LE32(0) + LE32(0) + LE32(uncompressed)};
        return e;
    };
    auto traditionalEmpty = [](const std::string& name) {
        return TTestEntry{{.Flag = 1, .Method = 0, .Crc = 0, .CompressedSize = 0, .UncompressedSize = 0,
                           .Name = name, .Extra = {}},
                          {}};
    };
    struct {
        const char* what;
        std::vector<std::string> passwords;
        bool wipeDirectory;
    } cases[] = {
        {"no password", {}, false},
        {"a password", {"right"}, false},
        {"no password, directory wiped", {}, true},
        {"a password, directory wiped", {"right"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TTestEntry> entries{zipJsEmpty("aes-empty.txt", 0), traditionalEmpty("zipcrypto-empty.txt"),
                                        PlainEntry("plain.txt", "plain")};
        std::string zip = ZipOf(entries);
        if (c.wipeDirectory) WipeDirectory(zip);
        TempDir root;
        WriteFileBytes(root.file("zip.zip"), zip);
        WriteFileBytes(root.file("dest/aes-empty.txt"), "old");
        TUpdaterLikeRun run(root.file("zip.zip"), root.file("dest"), c.passwords);
        EXPECT_EQ(run.Run(), 3) << run.All();
        EXPECT_EQ(run.Events("badpassword"), std::vector<std::string>{}) << run.All();
        EXPECT_EQ(run.Events("skip"), std::vector<std::string>{}) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/aes-empty.txt")), "");
        EXPECT_EQ(ReadFileBytes(root.file("dest/zipcrypto-empty.txt")), "");
        EXPECT_EQ(ReadFileBytes(root.file("dest/plain.txt")), "plain");
    }
    // No data, yet five bytes of output claimed.
    TTestEntry claims = zipJsEmpty("claims.txt", 5);
    claims.local.UncompressedSize = 5;
    TempDir root;
    WriteFileBytes(root.file("zip.zip"), ZipOf({claims, PlainEntry("plain.txt", "plain")}));
    WriteFileBytes(root.file("dest/claims.txt"), "old");
    TUpdaterLikeRun run(root.file("zip.zip"), root.file("dest"), {"right"});
    EXPECT_EQ(run.Run(), 1) << run.All();
    EXPECT_EQ(ReadFileBytes(root.file("dest/claims.txt")), "old");
    EXPECT_EQ(ReadFileBytes(root.file("dest/plain.txt")), "plain");
}

// Streamed encrypted archives whose directory and end record were overwritten with zeros: the
// last entry's descriptor is followed by nothing but zeros up to the end of the file, which
// counts as the end of the archive, so the last entry is found like the others. Its own check
// confirms it: a wrong password leaves no file.
TEST(RebuiltCatalogue, LastStreamedEncryptedEntryBeforeAZeroedTailIsFound) {
    if (!ToolAvailable("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    struct {
        const char* what;
        const char* encryption;
        std::vector<std::string> passwords;
    } cases[] = {
        {"AES-256", "aes256", {"pw"}},
        {"traditional", "traditional", {"pw"}},
        {"AES-256, a wrong password", "aes256", {"wrong"}},
        {"traditional, a wrong password", "traditional", {"wrong"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        MakeTree(root.file("src"), {{"one.txt", Text(3000, 7)}, {"two.txt", Text(200, 8)}, {"three.txt", Text(5000, 9)}});
        ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("src")) + " && bsdtar --format zip --options zip:encryption=" +
                           c.encryption + " --passphrase pw -cf - one.txt two.txt three.txt | cat > " +
                           ShellQuote(root.file("zip.zip"))),
                  0);
        std::string zip = ReadFileBytes(root.file("zip.zip"));
        WipeDirectory(zip, true);
        WriteFileBytes(root.file("zip.zip"), zip);
        TUpdaterLikeRun run(root.file("zip.zip"), root.file("dest"), c.passwords);
        run.reader.IncompleteZipMode = izAssumeBad;
        const bool right = c.passwords[0] == "pw";
        EXPECT_EQ(run.Run(), right ? 3 : 0) << run.All();
        EXPECT_EQ(run.reader.EntryCount(), 3);
        if (right) {
            EXPECT_TRUE(ReadFileBytes(root.file("dest/one.txt")) == Text(3000, 7));
            EXPECT_TRUE(ReadFileBytes(root.file("dest/two.txt")) == Text(200, 8));
            EXPECT_TRUE(ReadFileBytes(root.file("dest/three.txt")) == Text(5000, 9));
        } else {
            EXPECT_EQ(ListTree(root.file("dest")), std::vector<std::string>{});
        }
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// Damaged deflate data that zlib rejects and ISA-L reads to an end, declared with the size that
// ISA-L makes of it. With a stated CRC of 0 only the inflater can fail it; with the data's own
// CRC the CRC fails it where the inflater does not. Either way the old file stays and the
// entries around it are written.
TEST(BrokenData, DeflateDataThatOnlyAFastInflaterFinishesFailsItsEntry) {
    const std::string damaged = ZlibRejectedStream();
    for (uint32_t crc : {0u, ZlibRejectedStreamOriginalCrc}) {
        SCOPED_TRACE(crc == 0 ? "stated CRC 0" : "the data's CRC");
        TempDir root;
        const TTestEntry entry{{.Method = 8, .Crc = crc, .CompressedSize = static_cast<uint32_t>(damaged.size()),
                                .UncompressedSize = ZlibRejectedStreamIsalSize, .Name = "target.txt", .Extra = {}},
                               damaged};
        WriteFileBytes(root.file("zip.zip"),
                       ZipOf({PlainEntry("first.txt", "first"), entry, PlainEntry("after.txt", "after")}));
        WriteFileBytes(root.file("dest/target.txt"), "the old content");
        TUnZipTestRun run(root.file("zip.zip"), root.file("dest"));
        EXPECT_EQ(run.Run(), 2) << run.All();
        ASSERT_EQ(run.Events("badcrc").size(), 1u) << run.All();
        EXPECT_EQ(run.Events("badcrc")[0].rfind("badcrc 1 ", 0), 0u) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/target.txt")), "the old content");
        EXPECT_EQ(ReadFileBytes(root.file("dest/first.txt")), "first");
        EXPECT_EQ(ReadFileBytes(root.file("dest/after.txt")), "after");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// One entry that python's zipfile writes to a stream it cannot seek: sizes and CRC-32 in the
// descriptor after the data.
struct TStreamedPiece {
    std::string Name;
    std::string Data;
    int Method = 0;
};

// The archive of those entries, with its directory zeroed and its end record kept.
std::string StreamedZipWithoutDirectory(const std::string& folder, const std::vector<TStreamedPiece>& pieces) {
    const std::string script = kUnseekableWriter + R"PY(
with open(sys.argv[1], 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w') as z:
        for spec in sys.argv[2:]:
            name, method, path = spec.split('|', 2)
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.compress_type = int(method)
            with z.open(info, 'w') as w: w.write(open(path, 'rb').read())
)PY";
    std::vector<std::string> args{folder + "/streamed.zip"};
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string path = folder + "/piece" + std::to_string(i);
        WriteFileBytes(path, pieces[i].Data);
        args.push_back(pieces[i].Name + "|" + std::to_string(pieces[i].Method) + "|" + path);
    }
    std::string out;
    EXPECT_EQ(RunPython(script, args, &out), 0) << out;
    std::string zip = ReadFileBytes(args[0]);
    WipeDirectory(zip);
    return zip;
}

// Where the local header of the entry of that name begins, and where its data begins.
size_t LocalHeaderOf(const std::string& zip, const std::string& name) {
    const std::string signature("PK\x03\x04", 4);
    for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1))
        if (at + 30 + name.size() <= zip.size() && Field16(zip, at + 26) == name.size() &&
            zip.compare(at + 30, name.size(), name) == 0)
            return at;
    ADD_FAILURE() << "no local header of " << name;
    return 0;
}
size_t DataStartOf(const std::string& zip, const std::string& name) {
    const size_t header = LocalHeaderOf(zip, name);
    return header + 30 + name.size() + Field16(zip, header + 28);
}

// What a run writes, fresh into an empty folder and as the updater does over an old file of each
// name: each file named in Written holds its bytes; every other name holds nothing (fresh) or
// its old file.
struct TWalkCase {
    const char* what;
    std::string zip;
    int extracted;
    std::map<std::string, std::string> written;
    std::vector<std::string> others;  // names that must not be written
    int entries;
    bool incomplete;
    size_t badcrcs = 0;
    bool withoutEndRecord = false;  // read under izAssumeBad
};

void ExpectRunsWrite(const TWalkCase& c) {
    for (const bool overOld : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (overOld ? ", over old files" : ", fresh"));
        TempDir root;
        WriteFileBytes(root.file("zip.zip"), c.zip);
        std::vector<std::string> names = c.others;
        for (const auto& [name, bytes] : c.written) names.push_back(name);
        if (overOld)
            for (const std::string& name : names) WriteFileBytes(root.file("dest/" + name), "old " + name);
        std::unique_ptr<TUnZipTestRun> run = overOld ? std::make_unique<TUpdaterLikeRun>(root.file("zip.zip"), root.file("dest"))
                                                     : std::make_unique<TUnZipTestRun>(root.file("zip.zip"), root.file("dest"));
        if (c.withoutEndRecord) run->reader.IncompleteZipMode = izAssumeBad;
        EXPECT_EQ(run->Run(), c.extracted) << run->All();
        EXPECT_TRUE(run->reader.ArchiveDamaged);
        EXPECT_EQ(run->reader.EntryCount(), c.entries);
        EXPECT_EQ(run->reader.CatalogueIncomplete, c.incomplete);
        EXPECT_EQ(run->Events("badcrc").size(), c.badcrcs) << run->All();
        for (const auto& [name, bytes] : c.written)
            EXPECT_TRUE(fs::exists(root.file("dest/" + name)) && ReadFileBytes(root.file("dest/" + name)) == bytes) << name;
        for (const std::string& name : c.others) {
            if (overOld)
                EXPECT_EQ(ReadFileBytes(root.file("dest/" + name)), "old " + name);
            else
                EXPECT_FALSE(fs::exists(root.file("dest/" + name))) << name;
        }
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// A signed descriptor of stored data.
std::string StoredDescriptor(const std::string& data) {
    const auto size = static_cast<uint32_t>(data.size());
    return std::string("PK\x07\x08", 4) + LE32(Crc32Of(data)) + LE32(size) + LE32(size);
}

// Stored streamed data ends at the first descriptor whose sizes are its distance and which a
// record follows. A descriptor inside the data that the CRC-32 of the bytes before it confirms
// is data while a later one fits with a record after it; a damaged entry is still bounded by its
// own descriptor, fails its check, and the entries after it are the package's own.
TEST(RebuiltCatalogue, StoredStreamedDataEndsAtAFittingDescriptorThatARecordFollows) {
    TempDir work;
    const std::string head(100, 'h');
    const std::string a = head + StoredDescriptor(head) + Text(210, 1);
    std::string big = Text(3000000, 2);
    big.replace(65530, 16, StoredDescriptor(big.substr(0, 65530)));
    const std::string b = Text(4000, 3);
    // A package of tiny.txt and pkg.bin, which holds 50 bytes and then a ZIP of another tiny.txt
    // and inner-only.txt; one byte of pkg.bin's first 50 is changed once it is written.
    std::string inner;
    {
        std::string out;
        ASSERT_EQ(RunPython(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('tiny.txt', 'the inner tiny.txt')
    z.writestr('inner-only.txt', 'only in the inner archive')
)PY", {work.file("inner.zip")}, &out), 0) << out;
        inner = ReadFileBytes(work.file("inner.zip"));
    }
    const std::string pkg = Text(50, 4) + inner;
    std::string withZip = StreamedZipWithoutDirectory(work.path(), {{"tiny.txt", "the package's tiny.txt", 8}, {"pkg.bin", pkg, 0}});
    withZip[DataStartOf(withZip, "pkg.bin") + 10] ^= 0x20;
    const TWalkCase cases[] = {
        {"a descriptor of the first 100 bytes inside the data",
         StreamedZipWithoutDirectory(work.path(), {{"a.bin", a, 0}, {"b.txt", b, 8}}), 2, {{"a.bin", a}, {"b.txt", b}}, {}, 2,
         false},
        {"the same across a 64 KiB read", StreamedZipWithoutDirectory(work.path(), {{"a.bin", big, 0}, {"b.txt", b, 8}}), 2,
         {{"a.bin", big}, {"b.txt", b}}, {}, 2, false},
        {"a damaged stored entry that holds a ZIP", withZip, 1, {{"tiny.txt", "the package's tiny.txt"}},
         {"pkg.bin", "inner-only.txt"}, 2, false, 1},
    };
    for (const TWalkCase& c : cases) ExpectRunsWrite(c);
}

// bsdtar storing through a pipe an Info-ZIP archive and a file after it, with 16 bytes put into
// the inner archive's data: the outer entry's sizes no longer lead to its descriptor, and the
// walk steps into its data. The inner archive's directory, which stands where the end record puts
// none (or, with the end record zeroed too, which more local headers follow; the inner end record
// is then damaged as well, so that neither end record is read), marks that span as data: the
// inner member is not the package's, and after.txt is found.
TEST(RebuiltCatalogue, RecordsOfAnInnerArchiveMarkItsSpanAsData) {
    if (!ToolAvailable("bsdtar") || !ToolAvailable("zip")) GTEST_SKIP() << "bsdtar or zip is not installed";
    TempDir work;
    MakeTree(work.file("src"), {{"member.txt", Text(3000, 5)}, {"after.txt", Text(700, 6)}});
    ASSERT_EQ(RunShell("cd " + ShellQuote(work.file("src")) + " && zip -q -0 inner.zip member.txt && bsdtar --format zip "
                       "--options zip:compression=store -cf - inner.zip after.txt | cat > " +
                       ShellQuote(work.file("zip.zip"))),
              0);
    const std::string written = ReadFileBytes(work.file("zip.zip"));
    for (const bool withoutEndRecord : {false, true}) {
        std::string zip = written;
        WipeDirectory(zip, withoutEndRecord);
        if (withoutEndRecord) zip[zip.rfind(std::string("PK\x05\x06", 4)) + 2] ^= 0x40;
        zip.insert(DataStartOf(zip, "member.txt") + 100, std::string(16, 'x'));
        ExpectRunsWrite({withoutEndRecord ? "16 bytes put in, no end record" : "16 bytes put in", zip, 1,
                         {{"after.txt", Text(700, 6)}}, {"inner.zip", "member.txt"}, 2, true, 1, withoutEndRecord});
    }
}

// A catalogue that does not account for its archive says so. Streamed a.txt, b.txt and c.txt with
// the directory zeroed: 100 bytes of garbage before b.txt's header, one byte of its signature
// changed, or another archive's directory and end record before it, are passed over to the next
// local header; c.txt's local part taken out leaves fewer entries than the end record counts.
// The undamaged package accounts for its archive.
TEST(RebuiltCatalogue, ACatalogueThatDoesNotAccountForItsArchiveSaysSo) {
    TempDir work;
    const std::string a = Text(1500, 7), b = Text(2500, 8), c = Text(900, 9);
    const std::string zip =
        StreamedZipWithoutDirectory(work.path(), {{"a.txt", a, 0}, {"b.txt", b, 8}, {"c.txt", c, 0}});
    const size_t bHeader = LocalHeaderOf(zip, "b.txt");
    const size_t cHeader = LocalHeaderOf(zip, "c.txt");
    std::string out;
    ASSERT_EQ(RunPython("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('x.txt', 'x')\n",
                        {work.file("other.zip")}, &out),
              0)
        << out;
    const std::string other = ReadFileBytes(work.file("other.zip"));
    std::string garbage = zip, flipped = zip, cut = zip, records = zip;
    garbage.insert(bHeader, Text(100, 10));
    records.insert(bHeader, other.substr(other.find(std::string("PK\x01\x02", 4))));
    flipped[bHeader + 3] ^= 0x01;
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const size_t directory = Field32(zip, end + 16);
    cut.erase(cHeader, directory - cHeader);
    const TWalkCase cases[] = {
        {"undamaged", zip, 3, {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}, {}, 3, false},
        {"100 bytes of garbage before b.txt", garbage, 3, {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}, {}, 3, true},
        {"b.txt's signature changed", flipped, 2, {{"a.txt", a}, {"c.txt", c}}, {"b.txt"}, 2, true},
        {"another archive's records before b.txt", records, 3, {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}, {}, 3, true},
        {"c.txt taken out", cut, 2, {{"a.txt", a}, {"b.txt", b}}, {"c.txt"}, 2, true},
    };
    for (const TWalkCase& c : cases) ExpectRunsWrite(c);
}

// Streamed entries whose local headers give sizes (wrong ones, that lead to no descriptor) and a
// CRC-32 of 0: the descriptor where their data ends gives them, and they are written whole.
TEST(RebuiltCatalogue, WrongLocalSizesOfAStreamedEntryGiveWayToItsDescriptor) {
    auto streamed = [](const std::string& name, const std::string& content, uint16_t method) {
        const std::string data = method == 8 ? RawDeflate(content) : content;
        return TTestEntry{{.Flag = 0x0008, .Method = method, .Crc = 0, .CompressedSize = 10, .UncompressedSize = 20,
                           .Name = name, .Extra = {}},
                          data + std::string("PK\x07\x08", 4) + LE32(Crc32Of(content)) +
                              LE32(static_cast<uint32_t>(data.size())) + LE32(static_cast<uint32_t>(content.size()))};
    };
    std::string zip = ZipOf({streamed("deflated.txt", Text(3000, 11), 8), streamed("stored.txt", Text(2000, 12), 0),
                             PlainEntry("next.txt", "the next entry")});
    WipeDirectory(zip);
    ExpectRunsWrite({"deflated and stored", zip, 3,
                     {{"deflated.txt", Text(3000, 11)}, {"stored.txt", Text(2000, 12)}, {"next.txt", "the next entry"}},
                     {}, 3, false});
}

}  // namespace
