// Archives made to hurt: names that climb out of the target folder, sizes that lie, data that
// is cut off or corrupt, wrong passwords and unknown methods.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/reader/unzip_test_run.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Everything below root that is not inside root/dest.
std::vector<std::string> OutsideDest(const std::string& root) {
    std::vector<std::string> outside;
    for (const auto& p : ListTree(root))
        if (p.rfind("dest/", 0) != 0 && p != "zip.zip") outside.push_back(p);
    return outside;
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

TEST(LyingSizes, HugeClaimedSizeIsRefusedBeforeWriting) {
    for (uint64_t claimed : {uint64_t(10) << 40, uint64_t(1) << 50, uint64_t(1) << 63}) {
        SCOPED_TRACE(claimed);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        MakeRawZip(zip, {{.Name = "big", .Data = "tiny", .Zip64UncompressedSize = claimed}, {.Name = "next", .Data = "ok"}});
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 1);
        EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{"skip 3 " + root.file("dest") + "\\big 0"}));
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
        {"corrupt deflate", {.Name = "target.txt", .Data = std::string(50000, 'n'), .CorruptData = true}},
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
        if (!disk.mounted) GTEST_SKIP() << "cannot mount a small memory disk here (" << disk.error << ")";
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

TEST(BrokenData, CutOffRaisesPrematureEndAndCorruptDeflateTheLibraryError) {
    TempDir root;
    MakeRawZip(root.file("cut.zip"), {{.Name = "a", .Data = std::string(50000, 'n'), .Method = 0, .CompressedSizeDelta = 1 << 20}});
    MakeRawZip(root.file("bad.zip"), {{.Name = "a", .Data = std::string(50000, 'n'), .CorruptData = true}});
    TUnZipTestRun cut(root.file("cut.zip"), root.file("d1"));
    EXPECT_THROW(cut.Run(), EFatalUnzipError);
    TUnZipTestRun bad(root.file("bad.zip"), root.file("d2"));
    EXPECT_THROW(bad.Run(), EZCompressionError);
}

TEST(UnknownMethods, MessageShownFileRemovedEntryFails) {
    TempDir root;
    const std::string zip = root.file("zip.zip");
    MakeRawZip(zip, {{.Name = "m7", .Data = "some data", .Method = 7}, {.Name = "m12", .Data = "bzip2?", .Method = 12}});
    WriteFileBytes(root.file("dest/m7"), "old");
    TUnZipTestRun run(zip, root.file("dest"));
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.Events("message"), (std::vector<std::string>{"message 197 Unknown Compression Method|Zip Error|0",
                                                                "message 197 Unknown Compression Method|Zip Error|0"}));
    EXPECT_EQ(run.Events("badcrc").size(), 2u);
    EXPECT_EQ(ReadFileBytes(root.file("dest/m7")), "old");
    EXPECT_FALSE(fs::exists(root.file("dest/m12")));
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
