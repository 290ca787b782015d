// Stored names as real writers and crafted archives have them: a NUL inside, bytes that are no
// UTF-8, empty segments. Every entry lands where unzip puts it, or is skipped and not counted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/reader/unzip_test_run.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBytes.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kUnixHost = 0x0314;
constexpr uint16_t kDosHost = 0x0014;

struct TNamedEntry {
    std::string Name;
    std::string Data = "data";
    uint16_t MadeBy = kUnixHost;
    uint16_t Flag = 0;
    uint32_t Attributes = 0;
    std::string Extra{};  // in both headers
    bool BadCrc = false;
};

// Stored entries, the name bytes exactly as given.
std::string NamesZip(const std::vector<TNamedEntry>& entries) {
    std::string local, central;
    for (const TNamedEntry& e : entries) {
        const uint32_t crc = Crc32Of(e.Data) ^ (e.BadCrc ? 1u : 0u);
        const auto size = static_cast<uint32_t>(e.Data.size());
        TCentralSpec c;
        c.VersionMadeBy = e.MadeBy;
        c.Flag = e.Flag;
        c.Method = 0;
        c.Crc = crc;
        c.CompressedSize = c.UncompressedSize = size;
        c.ExternalAttributes = e.Attributes;
        c.RelativeOffset = static_cast<uint32_t>(local.size());
        c.Name = e.Name;
        c.Extra = e.Extra;
        central += CentralHeaderBytes(c);
        TLocalSpec l;
        l.Flag = e.Flag;
        l.Method = 0;
        l.Crc = crc;
        l.CompressedSize = l.UncompressedSize = size;
        l.Name = e.Name;
        l.Extra = e.Extra;
        local += LocalHeaderBytes(l) + e.Data;
    }
    TEndSpec end;
    end.EntriesThisDisk = end.EntriesTotal = static_cast<uint16_t>(entries.size());
    end.CentralDirSize = static_cast<uint32_t>(central.size());
    end.CentralDirOffset = static_cast<uint32_t>(local.size());
    return local + central + EndRecordBytes(end);
}

// Every path below root with its bytes (files) and permission bits.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> shot;
    for (const std::string& p : ListTree(root)) {
        struct stat st;
        lstat((root + "/" + p).c_str(), &st);
        std::string state = std::to_string(st.st_mode & 07777);
        if (p.back() != '/') {
            state += ' ';
            state += ReadFileBytes(root + "/" + p);
        }
        shot[p] = state;
    }
    return shot;
}

// Contents of the regular files below root, sorted.
std::vector<std::string> Contents(const std::string& root) {
    std::vector<std::string> all;
    for (const std::string& p : ListTree(root))
        if (p.back() != '/') all.push_back(ReadFileBytes(root + "/" + p));
    std::sort(all.begin(), all.end());
    return all;
}

// Extracts the archive with unzip into dest; false when unzip is not there.
bool UnzipInto(const std::string& zip, const std::string& dest) {
    if (!ToolAvailable("unzip")) return false;
    fs::create_directories(dest);
    RunShell("cd " + ShellQuote(dest) + " && unzip -qq -o " + ShellQuote(zip) + " >/dev/null 2>&1");
    return true;
}

// A NUL ends a name for the system: "victim\0/x.txt" would write, delete or re-mode "victim".
// Such an entry is skipped and not counted; a Unicode-path name with a NUL is ignored.
TEST(NamesWithNul, TheExistingFileKeepsItsBytesAndMode) {
    const uint32_t folder = 0x10;
    struct Case {
        const char* what;
        TNamedEntry entry;
        int done;
        std::vector<std::string> skipped;
        std::vector<std::string> tree;
    } cases[] = {
        {"file entry with a bad CRC", {.Name = "victim\0/x.txt"s, .BadCrc = true}, 1,
         {"skip 2 victim\0\\x.txt 0"s}, {"next.txt", "victim"}},
        {"file entry ending at the NUL", {.Name = "victim\0"s, .Data = "replaced"}, 1,
         {"skip 2 victim\0 0"s}, {"next.txt", "victim"}},
        {"folder entry with mode 0777", {.Name = "victim\0/"s, .Data = "", .Attributes = 040777u << 16 | folder}, 1,
         {"skip 2 victim\0\\ 0"s}, {"next.txt", "victim"}},
        {"folder entry with mode 0000", {.Name = "victim\0/"s, .Data = "", .Attributes = 040000u << 16 | folder}, 1,
         {"skip 2 victim\0\\ 0"s}, {"next.txt", "victim"}},
        {"Unicode-path name with a NUL",
         {.Name = "keep.txt", .Data = "kept", .Extra = UnicodePathBlock("victim\0/x.txt"s, "keep.txt")}, 2, {},
         {"keep.txt", "next.txt", "victim"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        WriteFileBytes(root.file("work/dest/victim"), "precious");
        chmod(root.file("work/dest/victim").c_str(), 0640);
        WriteFileBytes(root.file("work/outside.txt"), "outside");
        const std::string zip = root.file("zip.zip");
        WriteFileBytes(zip, NamesZip({c.entry, {.Name = "next.txt", .Data = "ok"}}));
        const auto before = Snapshot(root.file("work"));

        TUnZipTestRun run(zip, root.file("work/dest"));
        EXPECT_EQ(run.Run(), c.done) << run.All();
        EXPECT_EQ(run.Events("skip"), c.skipped);
        EXPECT_EQ(run.Events("badcrc"), std::vector<std::string>{});
        EXPECT_EQ(ListTree(root.file("work/dest")), c.tree);
        auto after = Snapshot(root.file("work"));
        after.erase("dest/next.txt");
        after.erase("dest/keep.txt");
        EXPECT_EQ(after, before);
    }
}

// Names that are no UTF-8 (code page 932 or 437 bytes under the flag or from a Unix host, 866
// bytes from a DOS host) are read from 437, where every byte is a character; unzip writes these
// files too. A Unicode-path name that does not decode leaves the stored name.
TEST(NamesThatAreNoUtf8, AreReadFromCodePage437) {
    struct Case {
        TNamedEntry entry;
        std::string want;  // relative path, UTF-8
    } cases[] = {
        {{.Name = "\x93\xFA\x96\x7B.txt", .Data = "932 from Unix"}, "\xC3\xB4\xC2\xB7\xC3\xBB{.txt"},
        {{.Name = "d\x82/f.txt", .Data = "437 folder from Unix"}, "d\xC3\xA9/f.txt"},
        {{.Name = "caf\x82.txt", .Data = "437 flagged UTF-8", .MadeBy = kDosHost, .Flag = 0x0800},
         "caf\xC3\xA9.txt"},
        {{.Name = "\x8F\xE0\xA8\xA2\xA5\xE2.txt", .Data = "866 from DOS", .MadeBy = kDosHost},
         "\xC3\x85\xCE\xB1\xC2\xBF\xC3\xB3\xC3\x91\xCE\x93.txt"},
        // valid UTF-8 by chance, but a DOS name all the same
        {{.Name = "\xE0\xA0\xAA.txt", .Data = "866 that looks like UTF-8", .MadeBy = kDosHost},
         "\xCE\xB1\xC3\xA1\xC2\xAC.txt"},
        {{.Name = "plain.txt", .Data = "Unicode path no UTF-8", .Extra = UnicodePathBlock("caf\x82.txt", "plain.txt")},
         "plain.txt"},
    };
    TempDir root;
    std::vector<TNamedEntry> entries;
    std::vector<std::string> want;
    for (const Case& c : cases) {
        entries.push_back(c.entry);
        want.push_back(c.want);
        if (c.want.find('/') != std::string::npos) want.push_back(c.want.substr(0, c.want.find('/') + 1));
    }
    std::sort(want.begin(), want.end());
    const std::string zip = root.file("zip.zip");
    WriteFileBytes(zip, NamesZip(entries));

    TUnZipTestRun run(zip, root.file("ours"));
    EXPECT_EQ(run.Run(), static_cast<int>(entries.size())) << run.All();
    EXPECT_EQ(run.Events("skip"), std::vector<std::string>{});
    EXPECT_EQ(ListTree(root.file("ours")), want);
    if (!UnzipInto(zip, root.file("unzip"))) GTEST_SKIP() << "unzip is not installed";
    // unzip writes some of these names in other bytes; the files themselves are the same.
    EXPECT_EQ(Contents(root.file("ours")), Contents(root.file("unzip")));
}

// A non-empty stored name that still gives no name (its Unicode-path name is empty) would pass
// for the target folder and count as done: it is skipped and not counted.
TEST(NamesThatAreNoUtf8, NameThatComesOutEmptyIsSkippedNotCounted) {
    TempDir root;
    const std::string zip = root.file("zip.zip");
    WriteFileBytes(zip, NamesZip({{.Name = "lost.txt", .Extra = UnicodePathBlock("", "lost.txt")},
                                  {.Name = "next.txt", .Data = "ok"}}));
    TUnZipTestRun run(zip, root.file("dest"));
    EXPECT_EQ(run.Run(), 1) << run.All();
    EXPECT_EQ(run.Events("skip"), (std::vector<std::string>{"skip 2  0"}));
    EXPECT_EQ(ListTree(root.file("dest")), (std::vector<std::string>{"next.txt"}));
}

// A Unicode-path block names the entry only when it was made for the stored name (its CRC) in
// the one version there is; one left over from a renaming tool would put the new data under
// the old name while the target kept its old bytes. unzip passes such blocks over too.
TEST(UnicodePathNames, ABlockMadeForAnotherNameIsPassedOver) {
    const auto block = [](uint8_t version, const std::string& madeFor, const std::string& utf8) {
        return ExtraBlock(0x7075, std::string(1, static_cast<char>(version)) + LE32(Crc32Of(madeFor)) + utf8);
    };
    struct Case {
        const char* what;
        std::string extra;
        std::vector<std::string> tree;
        std::string landed;
    } cases[] = {
        {"made for another name", block(1, "old.txt", "old.txt"), {"plain.txt"}, "plain.txt"},
        {"another version", block(2, "plain.txt", "other.txt"), {"plain.txt"}, "plain.txt"},
        {"made for this name", block(1, "plain.txt", "d/caf\xC3\xA9.txt"), {"d/", "d/caf\xC3\xA9.txt", "plain.txt"},
         "d/caf\xC3\xA9.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        WriteFileBytes(root.file("ours/plain.txt"), "the old content");
        const std::string zip = root.file("zip.zip");
        WriteFileBytes(zip, NamesZip({{.Name = "plain.txt", .Data = "the new content", .Extra = c.extra}}));
        TUnZipTestRun run(zip, root.file("ours"));
        EXPECT_EQ(run.Run(), 1) << run.All();
        EXPECT_EQ(ListTree(root.file("ours")), c.tree);
        EXPECT_EQ(ReadFileBytes(root.file("ours/" + c.landed)), "the new content");
        if (!UnzipInto(zip, root.file("unzip"))) continue;
        WriteFileBytes(root.file("unzip/plain.txt"), "the old content");
        RunShell("cd " + ShellQuote(root.file("unzip")) + " && unzip -qq -o " + ShellQuote(zip) + " >/dev/null 2>&1");
        EXPECT_EQ(ListTree(root.file("unzip")), c.tree);
    }
}

// An empty stored name stands for the target folder: an entry under it that holds data would
// count as done with its data written nowhere, so it is skipped; one without data is the folder.
TEST(EmptyStoredNames, EntryWithDataIsSkippedNotCounted) {
    struct {
        const char* what;
        std::string data;
        int done;
        std::vector<std::string> skips;
    } cases[] = {
        {"data under an empty name", "lost data", 1, {"skip 2  0"}},
        {"no data", "", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        WriteFileBytes(zip, NamesZip({{.Name = "", .Data = c.data}, {.Name = "next.txt", .Data = "ok"}}));
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), c.done) << run.All();
        EXPECT_EQ(run.Events("skip"), c.skips);
        EXPECT_EQ(ListTree(root.file("dest")), (std::vector<std::string>{"next.txt"}));
    }
}

// Empty segments of a name mean nothing, whatever the separator and wherever they stand; the
// tree comes out as unzip writes it.
TEST(NamesWithEmptySegments, ExtractAsUnzipDoes) {
    const uint32_t folder = 0x10;
    const TNamedEntry entries[] = {
        {.Name = "dir//file.txt", .MadeBy = kDosHost},
        {.Name = "x/y//z/f", .Data = "deep", .MadeBy = kDosHost},
        {.Name = "p\\\\q.txt", .Data = "backslashes", .MadeBy = kDosHost},
        {.Name = "w\\v\\u.txt", .Data = "single backslashes", .MadeBy = kDosHost},
        {.Name = "//lead/f.txt", .Data = "leading", .MadeBy = kDosHost},
        {.Name = "./a/./b.txt", .Data = "dots", .MadeBy = kDosHost},
        {.Name = "e//", .Data = "", .MadeBy = kDosHost, .Attributes = folder},
        {.Name = "g//h//", .Data = "", .MadeBy = kDosHost, .Attributes = folder},
    };
    TempDir root;
    const std::string zip = root.file("zip.zip");
    WriteFileBytes(zip, NamesZip({std::begin(entries), std::end(entries)}));
    TUnZipTestRun run(zip, root.file("ours"));
    EXPECT_EQ(run.Run(), static_cast<int>(std::size(entries))) << run.All();
    EXPECT_EQ(run.Events("skip"), std::vector<std::string>{});
    EXPECT_EQ(ListTree(root.file("ours")),
              (std::vector<std::string>{"a/", "a/b.txt", "dir/", "dir/file.txt", "e/", "g/", "g/h/", "lead/",
                                        "lead/f.txt", "p/", "p/q.txt", "w/", "w/v/", "w/v/u.txt", "x/", "x/y/",
                                        "x/y/z/", "x/y/z/f"}));
    // The target names themselves carry no empty segment either.
    for (const std::string& end : run.Events("end")) {
        const std::string name = end.substr(end.find(root.file("ours")) + root.file("ours").size());
        EXPECT_EQ(name.find("\\\\"), std::string::npos) << name;
        EXPECT_EQ(name.find("\\/"), std::string::npos) << name;
        EXPECT_EQ(name.find("//"), std::string::npos) << name;
    }
    if (!UnzipInto(zip, root.file("unzip"))) GTEST_SKIP() << "unzip is not installed";
    EXPECT_EQ(CompareTrees(root.file("ours"), root.file("unzip"), false), std::vector<std::string>{});
}

// A colon is a character of a name, as unzip has it: only a letter and a colon that make up a
// name's first segment are a drive, which is dropped. Info-ZIP zip stores the files of a tree
// under these names as they are, folders included.
TEST(NamesWithColons, AreWrittenAsNamed) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        const char* stored;   // a file of the tree, or a folder when it ends in "/"
        const char* data;
        const char* written;  // where it lands below the target folder; "" when nowhere
    } cases[] = {
        {"trail:", "12345", "trail:"},
        {"d/12:30.txt", "at half past", "d/12:30.txt"},
        {"dir:/in.txt", "inside", "dir:/in.txt"},
        {"123456789:;<=>?@", "real archive", "123456789:;<=>?@"},
        {"a:b.txt", "from a", "a:b.txt"},
        {"c:b.txt", "from c", "c:b.txt"},  // not the same file as a:b.txt
        {":", "a colon", ":"},
        {"ab:/", "", "ab:/"},
        {"C:/x.txt", "under a drive", "x.txt"},
        {"Q:", "a drive holds no data", ""},  // names the target folder: skipped, not counted
    };
    TempDir root;
    std::map<std::string, std::string> tree;
    std::vector<std::string> want;
    for (const Case& c : cases) {
        tree[c.stored] = c.data;
        if (*c.written) want.push_back(c.written);
    }
    for (const char* folder : {"d/", "dir:/"}) want.push_back(folder);
    std::sort(want.begin(), want.end());
    MakeTree(root.file("tree"), tree);
    const std::string zip = root.file("colons.zip");
    ASSERT_EQ(RunShell("cd " + ShellQuote(root.file("tree")) + " && zip -q -r " + ShellQuote(zip) + " ."), 0);
    std::string listing;
    RunShell("unzip -Z1 " + ShellQuote(zip), &listing);
    for (const Case& c : cases) ASSERT_NE(listing.find(std::string(c.stored) + "\n"), std::string::npos) << listing;

    TUnZipTestRun run(zip, root.file("ours"));
    run.reader.RetainAttributes = true;
    const int done = run.Run();
    EXPECT_EQ(done, run.reader.EntryCount() - 1) << run.All();
    const auto skips = run.Events("skip");
    ASSERT_EQ(skips.size(), 1u) << run.All();
    EXPECT_EQ(skips[0].rfind("skip 2 Q:\\ ", 0), 0u) << skips[0];
    EXPECT_EQ(ListTree(root.file("ours")), want);
    for (const Case& c : cases) {
        if (*c.written && std::string(c.written).back() != '/') {
            EXPECT_EQ(ReadFileBytes(root.file("ours/") + c.written), c.data) << c.stored;
        }
    }

    // unzip writes the same files under the same names; it keeps drives as folder names.
    if (!UnzipInto(zip, root.file("unzip"))) GTEST_SKIP() << "unzip is not installed";
    for (const Case& c : cases) {
        if (std::string(c.stored) != c.written) continue;
        EXPECT_TRUE(fs::exists(root.file("unzip/") + c.stored)) << c.stored;
    }
}

// The count never takes in an entry that wrote nothing: a folder entry whose name comes to the
// target folder itself cannot hold data, and a folder that a file keeps from being made is no
// folder made.
TEST(FolderEntries, ThatWriteNothingAreSkippedNotCounted) {
    const uint32_t folder = 0x10;
    struct Case {
        const char* what;
        TNamedEntry entry;
        std::string skip;  // the skip event, without the index
    } cases[] = {
        {"a drive with data", {.Name = "C:", .Data = "lost"}, "skip 2 C:\\"},
        {"a drive and a slash with data", {.Name = "C:/", .Data = "lost"}, "skip 2 C:\\\\"},
        {"the parent with data", {.Name = "../", .Data = "lost"}, "skip 2 ..\\"},
        {"the folder itself with data", {.Name = "./", .Data = "lost"}, "skip 2 .\\"},
        {"a folder whose place a file holds", {.Name = "taken/", .Data = "", .Attributes = folder}, "skip 3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        WriteFileBytes(root.file("dest/taken"), "a file");
        const std::string zip = root.file("zip.zip");
        WriteFileBytes(zip, NamesZip({c.entry, {.Name = "next.txt", .Data = "ok"}}));
        TUnZipTestRun run(zip, root.file("dest"));
        EXPECT_EQ(run.Run(), 1) << run.All();
        const auto skips = run.Events("skip");
        EXPECT_EQ(skips.size(), 1u) << run.All();
        for (const std::string& skip : skips) EXPECT_EQ(skip.rfind(c.skip, 0), 0u) << skip;
        EXPECT_EQ(ListTree(root.file("dest")), (std::vector<std::string>{"next.txt", "taken"}));
        EXPECT_EQ(ReadFileBytes(root.file("dest/taken")), "a file");
    }
}

}  // namespace
