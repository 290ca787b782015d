// The events of an extraction run, with their arguments and in their order, one family at a
// time; and the run's end steps however it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/os/MessageQueue.h"
#include "tests/reader/unzip_test_run.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root holding a.zip with four entries: a folder, two files
// inside it and one file at the top, 111 bytes of data in all. The destination folder is not
// created in advance.
class UnZipEvents : public ::testing::Test {
protected:
    void SetUp() override {
        zip = root.file("a.zip");
        // Folder entry, two files in it, one at the top: 4 entries, 111 bytes.
        MakeRawZip(zip, {{.Name = "docs/", .Data = "", .Method = 0},
                         {.Name = "docs/readme.txt", .Data = std::string(10, 'r')},
                         {.Name = "docs/b.txt", .Data = std::string(100, 'b'), .Method = 0},
                         {.Name = "top.dat", .Data = "t"}});
        dest = root.file("dest");
    }
    // Event strings show target names joined with backslashes, while checks on disk use '/'.
    std::string Target(const std::string& rel) const { return dest + "\\" + rel; }
    TempDir root;
    std::string zip, dest;
};

TEST_F(UnZipEvents, RunAnnouncesAndCompletes) {
    TUnZipTestRun run(zip, dest);
    EXPECT_EQ(run.Run(), 4);
    // The first event announces the number of entries to extract and their total bytes. The last
    // reports how many were extracted.
    EXPECT_EQ(run.events.front(), "info 4 111");
    EXPECT_EQ(run.events.back(), "complete 4");
    // Once the run has ended, the reader is no longer in an operation and its state is back to 0.
    EXPECT_FALSE(run.reader.InOperation);
    EXPECT_EQ(run.reader.OperationState, 0);
}

TEST_F(UnZipEvents, SelectionRules) {
    struct {
        const char* what;
        bool doAll, recreateDirs;
        std::vector<std::string> patterns;
        const char* info;
        int count;
    } cases[] = {
        {"nothing chosen", false, true, {}, "info 0 0", 0},
        {"pattern folds case", false, true, {"*.TXT"}, "info 2 110", 2},
        {"folders not re-created are not counted", true, false, {}, "info 3 111", 3},
        {"folder pattern", false, true, {"docs\\b*"}, "info 1 100", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Output from the previous case is removed, so the overwrite rules never come into play
        // here.
        fs::remove_all(dest);
        TUnZipTestRun run(zip, dest);
        run.reader.DoAll = c.doAll;
        run.reader.RecreateDirs = c.recreateDirs;
        // Patterns choose entries only while DoAll is false. "*.TXT" matches both .txt files
        // despite the case, and "docs\b*" matches only docs/b.txt, 100 bytes.
        for (const auto& p : c.patterns) run.reader.FilesList->Add(p);
        EXPECT_EQ(run.Run(), c.count);
        EXPECT_EQ(run.events.front(), c.info);
        EXPECT_EQ(run.events.back(), "complete " + std::to_string(c.count));
        // Every run empties FilesList, whether or not any pattern matched.
        EXPECT_EQ(run.reader.FilesList->Count(), 0);
    }
}

TEST_F(UnZipEvents, StopNowAndQuestionMarkDestination) {
    TUnZipTestRun run(zip, dest);
    run.stopNow = true;
    run.reader.FilesList->Add("x");
    EXPECT_EQ(run.Run(), 0);
    // Even with stopNow set, the run still announces all four entries and then completes with 0,
    // without writing anything.
    EXPECT_EQ(run.All(), "info 4 111\ncomplete 0\n");
    EXPECT_EQ(run.reader.FilesList->Count(), 0);
    EXPECT_FALSE(fs::exists(dest + "/top.dat"));

    TUnZipTestRun none(root.file("missing.zip"), dest);
    none.reader.DestDir = "?";   // the value the folder dialog stands for
    // With the "?" destination and a missing archive, the run returns 0 and fires no event at all.
    EXPECT_EQ(none.Run(), 0);
    EXPECT_TRUE(none.events.empty());
}

TEST_F(UnZipEvents, EntryEventsInOrderWithTargetNames) {
    TUnZipTestRun run(zip, dest);
    std::vector<int> filePercents;
    int lastTotal = -1;
    run.reader.OnFilePercentDone = [&](TObject*, int p) { filePercents.push_back(p); };
    run.reader.OnTotalPercentDone = [&](TObject*, int p) { lastTotal = p; };
    run.Run();
    // The folder entry, index 0, produces no start or end events. Each file gets its own start and
    // end pair with its target name, in archive order.
    EXPECT_EQ(run.All(), "info 4 111\n"
                         "start 1 " + Target("docs\\readme.txt") + "\nend 1 " + Target("docs\\readme.txt") + "\n"
                         "start 2 " + Target("docs\\b.txt") + "\nend 2 " + Target("docs\\b.txt") + "\n"
                         "start 3 " + Target("top.dat") + "\nend 3 " + Target("top.dat") + "\n"
                         "complete 4\n");
    // Each of these small files finishes within one output block, so each gets a single 100.
    EXPECT_EQ(filePercents, (std::vector<int>{100, 100, 100}));
    EXPECT_EQ(lastTotal, 100);
    // Time stamp of the entry, not of the writing (2020-05-17 10:20:00 local).
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0. With tm_isdst at -1, mktime decides itself
    // whether daylight saving applies.
    t.tm_year = 120, t.tm_mon = 4, t.tm_mday = 17, t.tm_hour = 10, t.tm_min = 20;
    t.tm_isdst = -1;
    EXPECT_EQ(FileMTime(dest + "/docs/b.txt"), static_cast<int64_t>(mktime(&t)));
}

// A large deflated entry still reports its progress once per block, in order, up to 100.
TEST(UnZipProgress, LargeDeflatedEntryReportsOncePerBlock) {
    TempDir root;
    std::string data;
    // Numbers separated by spaces, with a newline before every ninth, cut to exactly 300000 bytes.
    for (int i = 0; data.size() < 300000; ++i) data += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    data.resize(300000);
    MakeRawZip(root.file("big.zip"), {{.Name = "big.txt", .Data = data}});
    TUnZipTestRun run(root.file("big.zip"), root.file("dest"));
    std::vector<int> filePercents;
    run.reader.OnFilePercentDone = [&](TObject*, int p) { filePercents.push_back(p); };
    EXPECT_EQ(run.Run(), 1);
    EXPECT_EQ(ReadFileBytes(root.file("dest/big.txt")), data);
    // One report per 32768-byte output block: (300000 + 32767) / 32768 = 10 reports.
    ASSERT_EQ(filePercents.size(), (data.size() + 32767) / 32768);
    EXPECT_TRUE(std::is_sorted(filePercents.begin(), filePercents.end()));
    EXPECT_LT(filePercents.front(), 100);
    EXPECT_EQ(filePercents.back(), 100);
}

TEST_F(UnZipEvents, StartHandlerSkipsOrRenames) {
    TUnZipTestRun skip(zip, dest);
    // When the start handler skips every file, only the folder entry is extracted. A skip asked
    // for by the handler produces no skip event.
    skip.skipAll = true;
    EXPECT_EQ(skip.Run(), 1);   // the folder entry only
    EXPECT_TRUE(skip.Events("end").empty());
    EXPECT_TRUE(skip.Events("skip").empty());
    EXPECT_FALSE(fs::exists(dest + "/top.dat"));

    TUnZipTestRun rename(zip, dest);
    // The handler can change the target name. The file is written under the new name, and the end
    // event reports that name.
    rename.reader.OnStartUnZip = [&](TObject*, int, std::string& name, bool&) { name += ".renamed"; };
    rename.Run();
    EXPECT_TRUE(fs::exists(dest + "/top.dat.renamed"));
    EXPECT_EQ(rename.Events("end").back(), "end 3 " + Target("top.dat.renamed"));
}

TEST_F(UnZipEvents, OverwriteRules) {
    struct {
        const char* what;
        TUZOverwriteMode mode;
        // The message box result: 6 means yes and 7 means no, as the replaced column shows.
        int answer;   // of the message box
        bool replaced;
        // A nonzero fileTime replaces the entry's own time as the existing file's time. 86400
        // seconds is one day after the epoch.
        time_t fileTime = 0;   // the existing file's; 0: the entry's own
    } cases[] = {
        {"never", Never, 0, false},
        {"always", Always, 0, true},
        {"prompt, no", Prompt, 7, false},
        {"prompt, yes", Prompt, 6, true},
        {"newer, same time", ifNewer, 0, false},
        {"older, same time", ifOlder, 0, false},
        // Files dated outside what a DOS date holds are common (1970 from reproducible builds).
        {"newer than a file of 1970", ifNewer, 0, true, 86400},
        {"older than a file of 1970", ifOlder, 0, false, 86400},
        {"newer than a file of 2200", ifNewer, 0, false, 7258118400},
        {"older than a file of 2200", ifOlder, 0, true, 7258118400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        // Each case starts with an old copy of docs/b.txt in place before the run.
        WriteFileBytes(dest + "/docs/b.txt", "old");
        // The same time as the entry's, so that neither newer nor older wins.
        {
            // The entry is extracted into a separate folder first, to learn the exact time the
            // reader gives it. The existing file then gets that time, so neither ifNewer nor
            // ifOlder can win.
            TUnZipTestRun stamp(zip, root.file("stamp"));
            stamp.Run();
            const int64_t t = c.fileTime ? c.fileTime : FileMTime(root.file("stamp/docs/b.txt"));
            fs::last_write_time(dest + "/docs/b.txt", fs::file_time_type::clock::from_sys(
                                                          std::chrono::system_clock::from_time_t(t)));
        }
        TUnZipTestRun run(zip, dest);
        run.reader.OverwriteMode = c.mode;
        run.messageAnswer = c.answer;
        run.Run();
        EXPECT_EQ(ReadFileBytes(dest + "/docs/b.txt") == "old", !c.replaced);
        const auto skips = run.Events("skip");
        if (c.replaced) {
            EXPECT_TRUE(skips.empty()) << run.All();
        } else {
            // A refused overwrite gives a single skip event for entry 1, with reason 2.
            EXPECT_EQ(skips, std::vector<std::string>{"skip 1 " + Target("docs\\b.txt") + " 2"});
        }
        if (c.mode == Prompt) {
            // In Prompt mode, with no prompt handler set, the question goes through one message
            // with id 196.
            EXPECT_EQ(run.Events("message"),
                      std::vector<std::string>{"message 196 Replace existing file b.txt?|File Exists Alert|4"});
        }
        // A skipped entry is not counted, so the count drops from 4 to 3.
        EXPECT_EQ(run.events.back(), c.replaced ? "complete 4" : "complete 3");
    }
}

TEST_F(UnZipEvents, PromptHandlerDecides) {
    WriteFileBytes(dest + "/top.dat", "old");
    TUnZipTestRun run(zip, dest);
    run.reader.OverwriteMode = Prompt;
    std::vector<std::string> asked;
    // With a prompt handler set, it decides the overwrite instead of the message box. It receives
    // the entry index and the target name, and no message event is fired.
    run.reader.OnPromptForOverwrite = [&](TObject*, bool& yes, int index, std::string& name) {
        asked.push_back(std::to_string(index) + " " + name);
        yes = true;
    };
    run.Run();
    EXPECT_EQ(asked, std::vector<std::string>{"3 " + Target("top.dat")});
    EXPECT_EQ(ReadFileBytes(dest + "/top.dat"), "t");
    EXPECT_TRUE(run.Events("message").empty());
}

TEST_F(UnZipEvents, ReadOnlyTargetNeedsReplaceReadOnly) {
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        fs::remove_all(dest);
        WriteFileBytes(dest + "/top.dat", "old");
        // Mode 0444 removes write permission for every user, so the target is read-only.
        chmod((dest + "/top.dat").c_str(), 0444);
        TUnZipTestRun run(zip, dest);
        run.reader.ReplaceReadOnly = replace;
        int64_t total = 0;
        run.reader.OnTotalPercentDone = [&](TObject*, int) { total = run.reader.TotalBytesToExtract; };
        run.Run();
        if (replace) {
            EXPECT_EQ(ReadFileBytes(dest + "/top.dat"), "t");
            EXPECT_TRUE(run.Events("skip").empty());
        } else {
            EXPECT_EQ(ReadFileBytes(dest + "/top.dat"), "old");
            // A read-only target that may not be replaced is skipped with reason 3. Its single
            // byte is then taken off the total, which leaves 111 - 1 = 110.
            EXPECT_EQ(run.Events("skip"), std::vector<std::string>{"skip 3 " + Target("top.dat") + " 3"});
            EXPECT_EQ(run.reader.TotalBytesToExtract, 110);   // the skipped entry is discounted
        }
    }
}

TEST_F(UnZipEvents, BadCrcReportsAndRemovesTheOutput) {
    // A stored entry whose CRC field is wrong: rewrite the archive's CRC bytes.
    TempDir t;
    const std::string bad = t.file("bad.zip");
    MakeRawZip(bad, {{.Name = "ok.txt", .Data = "fine", .Method = 0}, {.Name = "bad.txt", .Data = "data", .Method = 0}});
    std::string bytes = ReadFileBytes(bad);
    // Second local header's CRC and the second central header's CRC.
    const size_t second = 30 + 6 + 4;
    bytes[second + 14] ^= 1;
    // Skips the first central header to reach the second. A central header keeps its CRC 16 bytes
    // in, and the flipped bit must match the local header's so that both agree.
    const size_t central = bytes.find("PK\x01\x02", second);
    const size_t central2 = bytes.find("PK\x01\x02", central + 4);
    bytes[central2 + 16] ^= 1;
    WriteFileBytes(bad, bytes);
    WriteFileBytes(t.file("dest/bad.txt"), "old");
    TUnZipTestRun run(bad, t.file("dest"));
    EXPECT_EQ(run.Run(), 1);
    // The good entry is extracted. The bad one fires a single badcrc event, and the old file under
    // its name stays.
    EXPECT_EQ(run.Events("badcrc"), std::vector<std::string>{"badcrc 1 differ"});
    EXPECT_EQ(ReadFileBytes(t.file("dest/bad.txt")), "old");
    EXPECT_EQ(ListTree(t.file("dest")), (std::vector<std::string>{"bad.txt", "ok.txt"}));
}

TEST_F(UnZipEvents, ErrorInTheAnnouncementEndsTheRunWithZero) {
    TUnZipTestRun run(zip, dest);
    run.reader.KeepZipOpen = false;
    run.reader.OnStartUnZipInfo = [](TObject*, int, int64_t, bool&) { throw EUserCanceled("stop"); };
    // An exception thrown from the announcement propagates out of Run. The complete event still
    // fires with 0, and the reader's open-archive flag and operation state are restored.
    EXPECT_THROW(run.Run(), EUserCanceled);
    EXPECT_EQ(run.Events("complete"), std::vector<std::string>{"complete 0"});
    EXPECT_FALSE(run.reader.KeepZipOpen);
    EXPECT_EQ(run.reader.OperationState, 0);
    EXPECT_FALSE(run.reader.InOperation);
}

TEST_F(UnZipEvents, DurableReplacementStillExtracts) {
    WriteFileBytes(dest + "/top.dat", "old");
    TUnZipTestRun run(zip, dest);
    run.reader.FlushFilesOnClose = true;
    // Replacing a file with flushing on close turned on still extracts every entry and leaves no
    // extra files in the tree.
    EXPECT_EQ(run.Run(), 4);
    EXPECT_EQ(ReadFileBytes(dest + "/top.dat"), "t");
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"docs/", "docs/b.txt", "docs/readme.txt", "top.dat"}));
}

TEST_F(UnZipEvents, CancelDuringTheDataEndsTheRun) {
    TempDir t;
    const std::string big = t.file("big.zip");
    MakeRawZip(big, {{.Name = "one.bin", .Data = std::string(100000, '1'), .Method = 0},
                     {.Name = "two.bin", .Data = std::string(100000, '2'), .Method = 0}});
    WriteFileBytes(t.file("dest/two.bin"), "old");
    TUnZipTestRun run(big, t.file("dest"));
    int blocks = 0;
    run.reader.OnFilePercentDone = [&](TObject*, int) {
        // Each stored entry of 100000 bytes gives four reports of 32768-byte blocks. The fifth
        // report is therefore the first block of two.bin.
        if (++blocks == 5) run.reader.CancelRequested = true;   // in the second entry
    };
    try {
        run.Run();
        FAIL() << "no exception";
    } catch (const EUserCanceled& e) {
        EXPECT_EQ(e.Message(), "User Aborted Operation");
    }
    EXPECT_EQ(run.Events("complete"), std::vector<std::string>{"complete 1"});
    // The cancel flag is cleared once the cancel has been handled. The first entry counts as
    // complete, and two.bin keeps its old contents.
    EXPECT_FALSE(run.reader.CancelRequested);
    EXPECT_EQ(ReadFileBytes(t.file("dest/two.bin")), "old");
    EXPECT_EQ(ListTree(t.file("dest")), (std::vector<std::string>{"one.bin", "two.bin"}));
}

// Four megabytes of zeros deflate to a few kilobytes, read in one input block: a cancel or a
// pause asked for while such an entry is written out is seen at its next output block.
TEST(UnZipProgress, CancelAndPauseAreSeenAtOutputBlocks) {
    TempDir t;
    const std::string zip = t.file("zeros.zip");
    MakeRawZip(zip, {{.Name = "zeros.bin", .Data = std::string(4 << 20, '\0')},
                     {.Name = "after.txt", .Data = "after", .Method = 0}});
    {
        SCOPED_TRACE("cancel");
        WriteFileBytes(t.file("dest/zeros.bin"), "old");
        TUnZipTestRun run(zip, t.file("dest"));
        int blocks = 0;
        run.reader.OnFilePercentDone = [&](TObject*, int) {
            if (++blocks == 1) run.reader.CancelRequested = true;
        };
        EXPECT_THROW(run.Run(), EUserCanceled);
        // The cancel is seen before a second block is reported. The old zeros.bin stays, and
        // after.txt is never written.
        EXPECT_EQ(blocks, 1);
        EXPECT_EQ(run.Events("complete"), std::vector<std::string>{"complete 0"});
        EXPECT_TRUE(ReadFileBytes(t.file("dest/zeros.bin")) == "old") << "the old file was replaced";
        EXPECT_EQ(ListTree(t.file("dest")), std::vector<std::string>{"zeros.bin"});
    }
    {
        SCOPED_TRACE("pause");
        TUnZipTestRun run(zip, t.file("paused"));
        int blocks = 0, pumpsWhilePaused = 0, blocksWhenResumed = -1;
        run.reader.OnFilePercentDone = [&](TObject*, int) {
            if (++blocks == 1) run.reader.PauseRequested = true;
        };
        // The first pump after the request is the one before the pause; the second runs
        // inside it and resumes.
        SetMessagePump([&] {
            if (run.reader.PauseRequested && ++pumpsWhilePaused == 2) {
                blocksWhenResumed = blocks;
                run.reader.PauseRequested = false;
            }
        });
        // The pause holds the run without ending it, so both entries are still extracted.
        EXPECT_EQ(run.Run(), 2);
        // The pump lambda captures this block's locals, so it is removed before they go out of
        // scope.
        SetMessagePump(nullptr);
        EXPECT_EQ(blocksWhenResumed, 1);
        // 4 << 20 bytes in 32768-byte blocks gives 128 reports, plus one for after.txt. The pause
        // ended after the first block, so no block was lost or repeated.
        EXPECT_EQ(blocks, (4 << 20) / 32768 + 1);
    }
}

}  // namespace
