// Archives and situations that once misled the reader or were slow to get through: each is
// extracted whole and must end in a clear error or a clean result, with nothing outside the
// target folder; an extraction killed half-way leaves nothing behind after the next run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/MessageQueue.h"
#include "reader/ZephUnZip.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string HostileArchive(const std::string& name) {
    return std::string(ZEPH_SOURCE_DIR) + "/tests/reader/hostile/" + name;
}

// Extracts everything the way a careless caller would; the text of an error, or "".
std::string ExtractAll(const std::string& archive, const std::string& dest) {
    TZephUnZip unzip(nullptr);
    unzip.DoAll = true;
    unzip.RecreateDirs = true;
    unzip.OverwriteMode = Always;
    unzip.IncompleteZipMode = izAssumeBad;
    try {
        unzip.WriteZipName(archive);
        unzip.WriteDestDir(dest);
        unzip.UnZip();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

struct HostileCase {
    const char* file;
    const char* what;
};

const HostileCase kCases[] = {
    // A stored entry declared at 2 GB with a compressed size far beyond the file, next to a name
    // that climbs out with "..\": the output was reserved at full size before reading failed.
    {"huge-declared-size-and-climbing-name.zip", "huge declared size"},
    // A central directory that claims more bytes than the file holds.
    {"short-central-directory.zip", "short central directory"},
    // An end record whose offsets point before the start of the file.
    {"offset-before-start.zip", "offset before start"},
};

// A Zip64 end record that announces a great many entries and puts the directory far past the
// end of a file of a few hundred bytes: the catalogue reserves about as many slots as the file
// could hold records (the buffered stream counts the position past the end as its size).
TEST(HostileArchives, AnnouncedEntriesReserveNoMoreThanTheFileHolds) {
    const std::string archive = HostileArchive("entry-count-beyond-the-file.zip");
    TZephUnZip unzip(nullptr);
    unzip.IncompleteZipMode = izAssumeBad;
    unzip.DoProcessMessages = true;
    // The pump runs once per record while the directory is read, after the slots are reserved.
    int32_t capacity = -1;
    SetMessagePump([&] {
        if (unzip.EntryList) capacity = std::max(capacity, unzip.EntryList->ItemCapacity());
    });
    try {
        unzip.WriteZipName(archive);
        unzip.OpenArchive();
    } catch (const Exception&) {
    }
    SetMessagePump(nullptr);
    EXPECT_GE(capacity, 0) << "the directory was never read";
    // The file holds at most ten records; growing one by one rounds that up a little.
    EXPECT_LE(capacity, 64) << "slots reserved for a file of " << fs::file_size(archive) << " bytes";
}

TEST(HostileArchives, EndWithoutWritingOutsideTheTargetOrLeavingPartFiles) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir sandbox;
        const std::string dest = sandbox.file("run/out");
        fs::create_directories(dest);
        ExtractAll(HostileArchive(c.file), dest);
        for (const auto& entry : fs::directory_iterator(sandbox.path()))
            EXPECT_EQ(entry.path().filename(), "run") << "written outside: " << entry.path();
        for (const auto& entry : fs::directory_iterator(sandbox.file("run")))
            EXPECT_EQ(entry.path().filename(), "out") << "written outside: " << entry.path();
        for (const std::string& name : ListTree(dest))
            EXPECT_EQ(name.find(".part"), std::string::npos) << "part file left: " << name;
    }
}

// A run killed while it writes an entry leaves the entry's part file; the next extraction of
// the same entry clears it and leaves only the finished file.
TEST(HostileArchives, PartFileOfAKilledRunIsClearedByTheNextRun) {
    TempDir dir;
    std::string data;
    for (int i = 0; data.size() < 300000; ++i) data += std::to_string(i * 7919) + (i % 9 ? " " : "\n");
    MakeTree(dir.file("src"), {{"sub/big.txt", data}, {"small.txt", "small"}});
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q -r -0 " + ShellQuote(dir.file("a.zip")) + " ."),
              0);
    const std::string dest = dir.file("out");
    fs::create_directories(dest);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TZephUnZip unzip(nullptr);
        unzip.DoAll = true;
        unzip.RecreateDirs = true;
        unzip.OverwriteMode = Always;
        // Dies in the middle of the big entry, as a killed program would.
        unzip.OnFilePercentDone = [](TObject*, int percent) {
            if (percent >= 30 && percent < 100) raise(SIGKILL);
        };
        try {
            unzip.WriteZipName(dir.file("a.zip"));
            unzip.WriteDestDir(dest);
            unzip.UnZip();
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the extraction was not cut short";
    const std::vector<std::string> entries{"small.txt", "sub/", "sub/big.txt"};
    std::vector<std::string> left = ListTree(dest);
    ASSERT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::string& n) {
        return std::find(entries.begin(), entries.end(), n) == entries.end();
    })) << "the killed run left no part file";

    EXPECT_EQ(ExtractAll(dir.file("a.zip"), dest), "");
    left = ListTree(dest);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, entries);
    EXPECT_EQ(ReadFileBytes(dest + "/sub/big.txt"), data);
}

}  // namespace

// An entry may carry any name, also the one the part file of a later entry in its folder takes
// first: that entry is extracted and counted, and must still be in place when the later entry
// has replaced its own target.
TEST(HostileArchives, EntryNamedLikeALaterEntrysPartFileStaysInPlace) {
    for (const std::string folder : {"", "sub/"}) {
        SCOPED_TRACE("folder '" + folder + "'");
        TempDir dir;
        // The part file's name, seen while the target is being written.
        MakeTree(dir.file("src"), {{folder + "x.txt", "the target's data"}});
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q -r -0 " +
                           ShellQuote(dir.file("probe.zip")) + " ."),
                  0);
        std::string partName;
        {
            TZephUnZip probe(nullptr);
            probe.DoAll = true;
            probe.RecreateDirs = true;
            probe.OverwriteMode = Always;
            const std::string probeDest = dir.file("probe");
            probe.OnFilePercentDone = [&](TObject*, int) {
                for (const std::string& n : ListTree(probeDest))
                    if (n.find(".part") != std::string::npos) partName = n;
            };
            probe.WriteZipName(dir.file("probe.zip"));
            probe.WriteDestDir(probeDest);
            probe.UnZip();
        }
        ASSERT_FALSE(partName.empty()) << "no part file was seen";

        MakeTree(dir.file("src"), {{partName, "an entry's own data"}, {"after.txt", "after"}});
        // The entry of that name comes first in the archive.
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q -0 " + ShellQuote(dir.file("a.zip")) +
                           " " + ShellQuote(partName) + " " + ShellQuote(folder + "x.txt") + " after.txt"),
                  0);
        const std::string dest = dir.file("out");
        TZephUnZip unzip(nullptr);
        unzip.DoAll = true;
        unzip.RecreateDirs = true;
        unzip.OverwriteMode = Always;
        unzip.WriteZipName(dir.file("a.zip"));
        unzip.WriteDestDir(dest);
        int counted = 0;
        unzip.OnEndUnZip = [&](TObject*, int, const std::string&) { ++counted; };
        EXPECT_EQ(unzip.UnZip(), counted);
        EXPECT_EQ(counted, 3);
        EXPECT_EQ(ReadFileBytes(dest + "/" + partName), "an entry's own data");
        EXPECT_EQ(ReadFileBytes(dest + "/" + folder + "x.txt"), "the target's data");
        EXPECT_EQ(ReadFileBytes(dest + "/after.txt"), "after");
    }
}
