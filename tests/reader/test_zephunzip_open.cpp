// Opening an archive and reading its catalogue: sound archives, the ".zfc" copy, the date check,
// the comment operations, and damaged archives with the rebuild from local headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/os/FileTimes.h"
#include "platform/os/MessageQueue.h"
#include "reader/ZephUnZip.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arSStrm.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/StoredZip.h"
#include "tests/support/ZipBytes.h"
#include "tests/support/TempDir.h"

namespace {

using Item = TStoredItem;
const auto BuildZip = BuildStoredZip;

// ---- byte-level helpers for damaging archives ----------------------------------------------

uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
    return v;
}
uint16_t Get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | (static_cast<uint8_t>(b.at(at + 1)) << 8));
}
void Put16(std::string& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<char>(v & 0xFF);
    b.at(at + 1) = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Layout {
    size_t eocd = 0;                // offset of the end record
    size_t cd = 0;                  // offset of the central directory
    std::vector<size_t> central;    // offsets of the central records
};

Layout LayoutOf(const std::string& b) {
    Layout l;
    l.eocd = b.rfind(std::string("PK\x05\x06", 4));
    l.cd = Get32(b, l.eocd + 16);
    const uint16_t n = Get16(b, l.eocd + 10);
    size_t at = l.cd;
    for (uint16_t i = 0; i < n; ++i) {
        l.central.push_back(at);
        at += 46 + Get16(b, at + 28) + Get16(b, at + 30) + Get16(b, at + 32);
    }
    return l;
}

// The DOS date-time some seconds after another one.
uint32_t DosLater(int64_t dos, int seconds) {
    time_t t = 0;
    EXPECT_TRUE(DosDateTimeToUnixTime(static_cast<uint32_t>(dos), t));
    uint32_t later = 0;
    EXPECT_TRUE(UnixTimeToDosDateTime(t + seconds, later));
    return later;
}

TZipHeaderInfo* EntryAt(TZephUnZip& r, int i) {
    return static_cast<TZipHeaderInfo*>(r.SortedEntryList->GetItem(i));
}

std::vector<std::string> Names(TZephUnZip& r) {
    std::vector<std::string> names;
    for (int i = 0; i < r.EntryCount(); ++i) names.push_back(EntryAt(r, i)->EntryDir + EntryAt(r, i)->EntryName);
    return names;
}

const std::vector<Item> kThree = {{"one.txt", std::string(300, 'a')},
                                  {"dir/two.txt", "second entry"},
                                  {"three.bin", std::string(1000, '\x7f')}};
const std::vector<std::string> kThreeNames = {"one.txt", "dir\\two.txt", "three.bin"};

class OpenTest : public ::testing::Test {
protected:
    // Writes bytes as the archive and names the reader after it.
    void UseArchive(const std::string& bytes, const std::string& name = "test.zip") {
        path = dir.file(name);
        WriteFileBytes(path, bytes);
        reader.WriteZipName(path);
    }
    std::string Sound() {
        return BuildZip(kThree);
    }
    TempDir dir;
    std::string path;
    TZephUnZip reader{nullptr};
};

// ---- sound archives --------------------------------------------------------------------------

TEST_F(OpenTest, ReadsTheCatalogueOfAnArchiveMadeByZip) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    MakeTree(dir.file("src"), {{"a.txt", "alpha"}, {"sub/", ""}, {"sub/b.txt", std::string(5000, 'b')}});
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q -r ../made.zip a.txt sub"), 0);
    reader.WriteZipName(dir.file("made.zip"));
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), (std::vector<std::string>{"a.txt", "sub\\", "sub\\b.txt"}));
    EXPECT_EQ(reader.DiskIndex, 0);
    EXPECT_EQ(reader.DiskCount, 1);
    EXPECT_EQ(reader.MultiDiskMode, mdNone);
    EXPECT_FALSE(reader.ImproperArchive);
    EXPECT_FALSE(reader.ArchiveDamaged);
    EXPECT_EQ(reader.SortedEntryList, reader.EntryList.get());
    EXPECT_NE(reader.ArchiveDate, 0);
    EXPECT_EQ(reader.OperationState, 0);
    EXPECT_EQ(EntryAt(reader, 2)->ReadUncompressedSize(), 5000);
}

TEST_F(OpenTest, SortModeAtReadTimeGivesASecondView) {
    UseArchive(Sound());
    reader.SortMode = ByName;
    reader.OpenArchive();
    ASSERT_NE(reader.SortedEntryList, reader.EntryList.get());
    EXPECT_FALSE(reader.SortedEntryList->OwnsItems);
    EXPECT_EQ(Names(reader), (std::vector<std::string>{"dir\\two.txt", "one.txt", "three.bin"}));
    EXPECT_EQ(static_cast<TZipHeaderInfo*>(reader.EntryList->GetItem(0))->EntryName, "one.txt");
    reader.SortMode = ByNone;  // takes effect only at the next read or ApplySortMode
    EXPECT_EQ(EntryAt(reader, 0)->EntryName, "two.txt");
    reader.ApplySortMode(ByUnCompressedSize);
    EXPECT_EQ(EntryAt(reader, 0)->EntryName, "three.bin");
    reader.ApplySortMode(ByNone);
    EXPECT_EQ(reader.SortedEntryList, reader.EntryList.get());
    EXPECT_EQ(Names(reader), kThreeNames);
}

TEST_F(OpenTest, EmptyFileIsAnArchiveWithoutEntries) {
    UseArchive("");
    reader.OpenArchive();
    EXPECT_EQ(reader.EntryCount(), 0);
    ASSERT_NE(reader.SortedEntryList, nullptr);
    EXPECT_EQ(reader.SortedEntryList->ItemCount(), 0);
}

TEST_F(OpenTest, MissingFileRaisesTheOpenError) {
    reader.WriteZipName(dir.file("absent.zip"));
    EXPECT_THROW(reader.OpenArchive(), EFOpenError);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
    EXPECT_THROW(reader.OpenArchiveWithRetry(), EFOpenError);
    EXPECT_EQ(reader.ZipName, "");  // reset before the error passed on
    EXPECT_FALSE(reader.InOperation);
    EXPECT_EQ(reader.OperationState, 0);
}

TEST_F(OpenTest, UnchangedDateKeepsTheCatalogueAndANewDateReadsItAgain) {
    UseArchive(Sound());
    // A time that a DOS date-time can give back exactly, so that setting it again restores it.
    ASSERT_EQ(FileSetDate(path, static_cast<uint32_t>(FileAge(path))), 0);
    reader.OpenArchive();
    ASSERT_EQ(reader.EntryCount(), 3);
    TSortedZip* first = reader.EntryList.get();
    reader.CloseArchive();
    const int64_t age = FileAge(path);
    ASSERT_GE(age, 0);

    // Other contents under the same date: the catalogue stays.
    WriteFileBytes(path, BuildZip({{"only.txt", "x"}}));
    ASSERT_EQ(FileSetDate(path, static_cast<uint32_t>(age)), 0);
    reader.OpenArchive();
    EXPECT_EQ(reader.EntryList.get(), first);
    EXPECT_EQ(reader.EntryCount(), 3);
    reader.CloseArchive();

    // A date two minutes later: read again.
    ASSERT_EQ(FileSetDate(path, DosLater(age, 120)), 0);
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), (std::vector<std::string>{"only.txt"}));
}

// Dates that no DOS date-time can hold: the archive opens, and while its time stays the same
// the catalogue, with the caller's selection in it, stays too.
TEST_F(OpenTest, ArchiveDatedOutsideTheDosRangeOpensAndKeepsItsCatalogue) {
    struct Case {
        const char* name;
        time_t when;
    } cases[] = {{"1970", 10}, {"end of 1979", 315532799}, {"2200", 7258118400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.file(std::string("dated-") + c.name + ".zip");
        WriteFileBytes(p, Sound());
        auto setTime = [&](time_t t) {
            struct timespec times[2] = {{t, 0}, {t, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        };
        setTime(c.when);
        TZephUnZip r(nullptr);
        r.WriteZipName(p);
        ASSERT_NO_THROW(r.OpenArchive());
        ASSERT_EQ(Names(r), kThreeNames);
        EXPECT_NE(r.ArchiveDate, 0);
        TSortedZip* first = r.EntryList.get();
        EntryAt(r, 1)->SelectedForUnzip = true;
        r.CloseArchive();
        r.OpenArchive();
        EXPECT_EQ(r.EntryList.get(), first);
        EXPECT_TRUE(EntryAt(r, 1)->SelectedForUnzip);
        r.CloseArchive();

        // An extraction opens it twice; both opens keep the catalogue.
        TempDir out;
        r.WriteDestDir(out.path());
        r.DoAll = true;
        r.RecreateDirs = true;
        EXPECT_EQ(r.UnZip(), 3);
        EXPECT_EQ(r.EntryList.get(), first);
        EXPECT_EQ(ReadFileBytes(out.file("dir/two.txt")), "second entry");

        // Another time, still outside the range, is a change.
        WriteFileBytes(p, BuildZip({{"only.txt", "x"}}));
        setTime(c.when + 100);
        r.OpenArchive();
        EXPECT_EQ(Names(r), (std::vector<std::string>{"only.txt"}));
    }
}

TEST_F(OpenTest, OpenArchiveWithRetryClosesTheFileAndRestoresTheFlags) {
    UseArchive(Sound());
    reader.ImproperArchive = true;
    reader.CancelRequested = true;
    reader.OperationState = 7;
    reader.OpenArchiveWithRetry();
    EXPECT_EQ(reader.EntryCount(), 3);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
    EXPECT_FALSE(reader.ImproperArchive);
    EXPECT_FALSE(reader.CancelRequested);
    EXPECT_EQ(reader.OperationState, 7);
    EXPECT_FALSE(reader.InOperation);
    reader.KeepZipOpen = true;
    reader.OpenArchiveWithRetry();
    EXPECT_NE(reader.ArchiveFile, nullptr);
}

TEST_F(OpenTest, BusyFlagAndStateDuringTheRead) {
    UseArchive(Sound());
    std::vector<std::pair<bool, int>> seen;
    SetMessagePump([&] { seen.emplace_back(reader.InOperation, reader.OperationState); });
    reader.OpenArchiveWithRetry();
    SetMessagePump(nullptr);
    ASSERT_EQ(seen.size(), 3u);  // once per central record
    for (const auto& s : seen) {
        EXPECT_TRUE(s.first);
        EXPECT_EQ(s.second, 1);
    }
}

TEST_F(OpenTest, CancelRequestAtARecordEndsTheRead) {
    UseArchive(Sound());
    int pumps = 0;
    SetMessagePump([&] {
        if (++pumps == 2) reader.CancelRequested = true;
    });
    try {
        reader.OpenArchiveWithRetry();
        ADD_FAILURE() << "no exception";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User Aborted Operation");
    }
    SetMessagePump(nullptr);
    EXPECT_FALSE(reader.CancelRequested);
    EXPECT_EQ(reader.ZipName, "");
    EXPECT_EQ(reader.EntryCount(), 0);
}

TEST_F(OpenTest, NoPumpingWithoutDoProcessMessages) {
    UseArchive(Sound());
    int pumps = 0;
    SetMessagePump([&] { ++pumps; });
    reader.DoProcessMessages = false;
    reader.CancelRequested = true;  // not looked at either
    reader.OpenArchive();
    SetMessagePump(nullptr);
    EXPECT_EQ(pumps, 0);
    EXPECT_EQ(reader.EntryCount(), 3);
}

// ---- comments --------------------------------------------------------------------------------

class CommentTest : public OpenTest {
protected:
    void SetUp() override {
        path = dir.file("comments.zip");
        ASSERT_EQ(RunPython(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.comment = b'archive note'
    i = zipfile.ZipInfo('a.txt'); i.comment = b'first note'; z.writestr(i, 'a')
    z.writestr('b.txt', 'b')
    i = zipfile.ZipInfo('c.txt'); i.comment = b'third'; z.writestr(i, 'c')
)PY", {path}), 0);
        reader.WriteZipName(path);
        reader.OpenArchive();
        reader.CloseArchive();
    }
};

TEST_F(CommentTest, EntryCommentIsReadOnceAndThenKept) {
    EXPECT_EQ(reader.FetchEntryComment(1), "");
    EXPECT_EQ(reader.ArchiveFile, nullptr);  // no comment, nothing opened
    EXPECT_EQ(reader.FetchEntryComment(0), "first note");
    EXPECT_EQ(reader.FetchEntryComment(2), "third");
    EXPECT_FALSE(reader.EndOfCentral->CommentModified);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
    // Loaded comments need the archive no more.
    ASSERT_TRUE(RemoveFile(path));
    EXPECT_EQ(reader.FetchEntryComment(0), "first note");
}

TEST_F(CommentTest, ArchiveCommentIsReadOnceAndThenKept) {
    EXPECT_EQ(reader.FetchArchiveComment(), "archive note");
    EXPECT_FALSE(reader.EndOfCentral->CommentModified);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
    ASSERT_TRUE(RemoveFile(path));
    EXPECT_EQ(reader.FetchArchiveComment(), "archive note");
}

TEST_F(CommentTest, StoringCommentsMarksThemModified) {
    reader.StoreEntryComment(1, "new");
    EXPECT_TRUE(reader.EndOfCentral->CommentModified);
    EXPECT_EQ(reader.FetchEntryComment(1), "new");
    EXPECT_EQ(EntryAt(reader, 1)->FileCommentLength, 3);
    reader.EndOfCentral->CommentModified = false;
    reader.StoreArchiveComment("whole");
    EXPECT_TRUE(reader.EndOfCentral->CommentModified);
    EXPECT_EQ(reader.FetchArchiveComment(), "whole");
}

TEST_F(CommentTest, BadIndexRaisesListError) {
    for (int index : {-1, 3}) {
        EXPECT_THROW(reader.FetchEntryComment(index), EListError);
        try {
            reader.StoreEntryComment(index, "x");
            ADD_FAILURE();
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "Index " + std::to_string(index) + " is out of range");
        }
    }
    EXPECT_FALSE(reader.EndOfCentral->CommentModified);
}

// ---- the ".zfc" copy -------------------------------------------------------------------------

TEST_F(OpenTest, DirectoryCopyServesWhenTheArchiveHasNoEndRecord) {
    const std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    UseArchive(sound.substr(0, l.cd), "first.zip");
    WriteFileBytes(dir.file("first.zfc"), sound.substr(l.cd));
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_EQ(reader.DiskIndex, 0);
    EXPECT_EQ(reader.MultiDiskMode, mdNone);
    EXPECT_FALSE(reader.ImproperArchive);
    EXPECT_EQ(EntryAt(reader, 1)->CentralRecordOffset, static_cast<int64_t>(l.central[1] - l.cd));
}

TEST_F(OpenTest, DirectoryCopyOfAMultiDiskSet) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    std::string copy = sound.substr(l.cd);
    const size_t eocd = l.eocd - l.cd;
    Put16(copy, eocd + 4, 2);  // last disk is disk 2
    Put16(copy, eocd + 20, 4);
    copy += "note";
    UseArchive(sound.substr(0, l.cd), "set.zip");
    WriteFileBytes(dir.file("set.zfc"), copy);
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_EQ(reader.DiskIndex, 0);
    EXPECT_EQ(reader.DiskCount, 3);
    EXPECT_EQ(reader.MultiDiskMode, mdSplitFiles);  // not on a removable drive
    EXPECT_EQ(reader.EndOfCentral->ArchiveComment, "note");
    EXPECT_FALSE(reader.EndOfCentral->CommentModified);
    EXPECT_EQ(reader.ZipName, path);  // nothing else was opened
}

// The copy's own end record bounds its records: one whose name runs into it is as unreadable as
// in an archive, and the copy holds no local headers to rebuild from.
TEST_F(OpenTest, DirectoryCopyWhoseLastRecordRunsIntoItsEndRecord) {
    const std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    std::string copy = sound.substr(l.cd);
    copy.erase(l.eocd - l.cd - 1, 1);  // "three.bin" loses its last byte
    UseArchive(sound.substr(0, l.cd), "first.zip");
    WriteFileBytes(dir.file("first.zfc"), copy);
    EXPECT_THROW(reader.OpenArchive(), EBadZipFile);
}

TEST_F(OpenTest, CopyWithoutEndRecordIsNoHelp) {
    const std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    UseArchive(sound.substr(0, l.cd));
    WriteFileBytes(dir.file("test.zfc"), "no directory here");
    EXPECT_THROW(reader.OpenArchive(), EIncompleteZip);
}

// ---- no end record ---------------------------------------------------------------------------

TEST_F(OpenTest, MissingEndRecordByIncompleteZipMode) {
    const std::string sound = Sound();
    const std::string headless = sound.substr(0, LayoutOf(sound).cd);
    struct Case {
        TIncompleteZipMode mode;
        const char* error;  // nullptr: a rebuilt catalogue
    } cases[] = {
        {izAssumeMulti, "Incomplete Zip File"},
        {izAssumeNotAZip, "Not a valid zip file!"},
        {izAssumeBad, nullptr},
    };
    for (const Case& c : cases) {
        TZephUnZip r(nullptr);
        const std::string p = dir.file("headless.zip");
        WriteFileBytes(p, headless);
        r.WriteZipName(p);
        int asked = 0;
        r.OnInCompleteZip = [&](TObject* sender, TIncompleteZipMode& mode) {
            EXPECT_EQ(sender, &r);
            ++asked;
            mode = c.mode;
        };
        if (c.error) {
            try {
                r.OpenArchive();
                ADD_FAILURE() << c.error;
            } catch (const EZephZipException& e) {
                EXPECT_STREQ(e.what(), c.error);
                if (c.mode == izAssumeMulti) {
                    EXPECT_NE(dynamic_cast<const EIncompleteZip*>(&e), nullptr);
                }
                if (c.mode == izAssumeNotAZip) {
                    EXPECT_NE(dynamic_cast<const ENotAZipFile*>(&e), nullptr);
                }
            }
            EXPECT_EQ(r.EntryCount(), 0);
        } else {
            r.OpenArchive();
            EXPECT_EQ(Names(r), kThreeNames);
            EXPECT_TRUE(r.ImproperArchive);
            EXPECT_TRUE(r.ArchiveDamaged);
            EXPECT_EQ(r.DiskCount, 1);
            EXPECT_EQ(r.EndOfCentral->ReadEntriesTotal(), 3u);
            EXPECT_EQ(r.EndOfCentral->ReadCentralDirOffset(), headless.size());
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(r.IncompleteZipMode, c.mode);  // the handler's answer stays in the property
    }
}

TEST_F(OpenTest, FixingArchiveRebuildsWithoutAsking) {
    const std::string sound = Sound();
    UseArchive(sound.substr(0, LayoutOf(sound).cd));
    reader.FixingArchive = true;
    bool asked = false;
    reader.OnInCompleteZip = [&](TObject*, TIncompleteZipMode&) { asked = true; };
    reader.OpenArchive();
    EXPECT_FALSE(asked);
    EXPECT_EQ(reader.EntryCount(), 3);
}

TEST_F(OpenTest, RetryWithoutHandlerReturnsQuietlyAndClosesTheFile) {
    const std::string sound = Sound();
    UseArchive(sound.substr(0, LayoutOf(sound).cd));
    reader.KeepZipOpen = true;
    reader.OpenArchiveWithRetry();
    EXPECT_EQ(reader.ArchiveFile, nullptr);
    EXPECT_TRUE(reader.KeepZipOpen);
    EXPECT_EQ(reader.ZipName, path);
    EXPECT_EQ(reader.EntryCount(), 0);
    EXPECT_THROW(reader.OpenArchive(), EIncompleteZip);  // the second open reports it
}

TEST_F(OpenTest, UnZipReportsAMissingEndRecordFromItsSecondOpen) {
    const std::string sound = Sound();
    UseArchive(sound.substr(0, LayoutOf(sound).cd));
    reader.WriteDestDir(dir.file("out"));
    reader.DoAll = true;
    try {
        reader.UnZip();
        ADD_FAILURE() << "no exception";
    } catch (const EIncompleteZip& e) {
        EXPECT_STREQ(e.what(), "Incomplete Zip File");
    }
    EXPECT_FALSE(reader.InOperation);
    EXPECT_EQ(reader.OperationState, 0);
}

TEST_F(OpenTest, RetryAsksUntilTheHandlerChoosesOtherwise) {
    const std::string sound = Sound();
    UseArchive(sound.substr(0, LayoutOf(sound).cd));
    int asked = 0;
    reader.OnInCompleteZip = [&](TObject*, TIncompleteZipMode& mode) {
        if (++asked == 3) mode = izAssumeBad;
    };
    reader.OpenArchiveWithRetry();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(reader.EntryCount(), 3);
    EXPECT_TRUE(reader.ImproperArchive);
    EXPECT_FALSE(reader.InOperation);
}

TEST_F(OpenTest, NotAZipDuringRetryResetsAndRaises) {
    UseArchive("plain text, nothing else\n");
    reader.IncompleteZipMode = izAssumeNotAZip;
    EXPECT_THROW(reader.OpenArchiveWithRetry(), ENotAZipFile);
    EXPECT_EQ(reader.ZipName, "");
    EXPECT_EQ(reader.ArchiveFile, nullptr);
}

TEST_F(OpenTest, TextFileIsNotAValidZip) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line of text without any header " + std::to_string(i) + "\n";
    UseArchive(text, "notes.txt");
    reader.IncompleteZipMode = izAssumeBad;
    try {
        reader.OpenArchive();
        ADD_FAILURE() << "no exception";
    } catch (const EBadZipFile& e) {
        EXPECT_STREQ(e.what(), "Not a valid zip file!");
    }
    EXPECT_EQ(reader.ZipName, "");
    EXPECT_EQ(reader.ArchiveFile, nullptr);
    EXPECT_EQ(reader.EntryCount(), 0);
}

TEST_F(OpenTest, EndRecordNamingALaterDirectoryDiskCountsAsMissing) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    Put16(sound, l.eocd + 4, 2);  // this disk 2
    Put16(sound, l.eocd + 6, 3);  // directory on disk 3
    UseArchive(sound);
    EXPECT_THROW(reader.OpenArchive(), EIncompleteZip);
}

TEST_F(OpenTest, SignatureWithImplausibleVersionIsPassedOver) {
    // Data that holds the local signature followed by a version whose high byte is 10 or more.
    std::string fake = std::string("PK\x03\x04", 4) + std::string("\x14\x0A", 2) + std::string(40, 'j');
    const std::string sound = Sound();
    UseArchive(fake + sound.substr(0, LayoutOf(sound).cd));
    reader.IncompleteZipMode = izAssumeBad;
    reader.OpenArchive();
    ASSERT_EQ(reader.EntryCount(), 3);
    EXPECT_EQ(EntryAt(reader, 0)->ReadRelativeOffset(), static_cast<int64_t>(fake.size()));
}

TEST_F(OpenTest, SelfExtractorPrefixIsSkipped) {
    // A program part with a plausible header inside it, which the scan must not see.
    std::string prefix(15000, '\0');
    const std::string decoy = std::string("PK\x03\x04\x14", 5);
    prefix.replace(100, decoy.size(), decoy);
    const std::string sound = Sound();
    UseArchive(prefix + sound.substr(0, LayoutOf(sound).cd), "setup.EXE");
    reader.IncompleteZipMode = izAssumeBad;
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_EQ(EntryAt(reader, 0)->ReadRelativeOffset(), 15000);
}

TEST_F(OpenTest, SmallSelfExtractorHoldsNothing) {
    const std::string sound = Sound();
    UseArchive(sound.substr(0, LayoutOf(sound).cd), "tiny.exe");
    reader.IncompleteZipMode = izAssumeBad;
    EXPECT_THROW(reader.OpenArchive(), EBadZipFile);
}

TEST_F(OpenTest, SelfExtractorWithItsDirectoryReadsNormally) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    MakeTree(dir.file("src"), {{"x.txt", "x"}, {"y.txt", "yy"}});
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q ../inner.zip x.txt y.txt"), 0);
    WriteFileBytes(dir.file("sfx.exe"), std::string(20000, 'M') + ReadFileBytes(dir.file("inner.zip")));
    ASSERT_EQ(RunShell("zip -q -A " + ShellQuote(dir.file("sfx.exe"))), 0);  // offsets fixed up
    reader.WriteZipName(dir.file("sfx.exe"));
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), (std::vector<std::string>{"x.txt", "y.txt"}));
    EXPECT_FALSE(reader.ImproperArchive);
    EXPECT_EQ(EntryAt(reader, 0)->ReadRelativeOffset(), 20000);
}

// ---- sound directories that moved, or whose end record miscounts ------------------------------

// Six files, deflated by streaming writers that leave every size to a data descriptor.
const std::map<std::string, std::string> kSixFiles = {
    {"a.txt", "alpha\n"},
    {"b.txt", std::string(3000, 'b') + "end\n"},
    {"sub/c.txt", "third file\n"},
    {"sub/d.bin", std::string("\x00\x01\x02PK\x03\x04\xff", 8) + std::string(500, '\x7f')},
    {"e.txt", ""},
    {"f.txt", "the sixth and last file\n"},
};
const char* kSixNames = "a.txt b.txt sub/c.txt sub/d.bin e.txt f.txt";

// A Go program that writes the named files with archive/zip, which streams every entry.
const char* kGoZipWriter = R"GO(package main

import (
	"archive/zip"
	"os"
)

func main() {
	out, err := os.Create(os.Args[1])
	if err != nil {
		panic(err)
	}
	w := zip.NewWriter(out)
	for _, name := range os.Args[2:] {
		data, err := os.ReadFile(name)
		if err != nil {
			panic(err)
		}
		f, err := w.Create(name)
		if err != nil {
			panic(err)
		}
		f.Write(data)
	}
	if err := w.Close(); err != nil {
		panic(err)
	}
	out.Close()
}
)GO";

// Writes kSixFiles below src with the named writer into zip; an empty answer when that worked.
std::string WriteSixFiles(const std::string& writer, const std::string& src, const std::string& zip) {
    std::string command = "cd " + ShellQuote(src) + " && ";
    if (writer == "bsdtar") {
        command += std::string("bsdtar --format zip -cf - ") + kSixNames + " | cat > " + ShellQuote(zip);
    } else if (writer == "Info-ZIP") {
        command += std::string("zip -q - ") + kSixNames + " | cat > " + ShellQuote(zip);
    } else {
        WriteFileBytes(src + "/../writer.go", kGoZipWriter);
        command = "cd " + ShellQuote(src) + " && GOCACHE=" + ShellQuote(src + "/../gocache") +
                  " GOPATH=" + ShellQuote(src + "/../gopath") + " go run ../writer.go " + ShellQuote(zip) + " " +
                  kSixNames;
    }
    std::string output;
    if (RunShell(command, &output) != 0) return command + ": " + output;
    return "";
}

// bsdtar, Go's archive/zip and Info-ZIP writing to a pipe stream every entry, so that only the
// directory tells their sizes. A stub before the archive (offsets not adjusted) or an end record
// that counts one entry too many leaves the directory sound: it is read where it stands, every
// offset it states moved by the stub's length, and every entry is extracted. An offset field of
// all ones that no Zip64 value backs states no offset: nothing moves it, and its entry is skipped.
TEST(MovedDirectory, IsReadWhereItStandsWithEveryOffsetMoved) {
    struct Variant {
        const char* what;
        size_t stub;
        int extraCount;
        const char* name;
        bool lastOffsetAllOnes = false;
    } variants[] = {
        {"a stub of 2000 bytes", 2000, 0, "stub.zip"},
        {"a count one too high", 0, 1, "count.zip"},
        {"a stub, named .exe", 2000, 0, "setup.exe"},
        {"a stub and a count one too high", 70000, 1, "both.zip"},
        {"a stub, the last offset all ones", 2000, 0, "ones.zip", true},
    };
    for (const char* writer : {"bsdtar", "Go", "Info-ZIP"}) {
        SCOPED_TRACE(writer);
        if (!ToolAvailable(std::string(writer) == "Go" ? "go" : std::string(writer) == "bsdtar" ? "bsdtar" : "zip"))
            GTEST_SKIP() << writer << " is not installed";
        TempDir dir;
        MakeTree(dir.file("src"), kSixFiles);
        ASSERT_EQ(WriteSixFiles(writer, dir.file("src"), dir.file("made.zip")), "");
        const std::string made = ReadFileBytes(dir.file("made.zip"));
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.what);
            std::string bytes = std::string(v.stub, 'M') + made;
            const size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
            ASSERT_NE(eocd, std::string::npos);
            Put16(bytes, eocd + 8, static_cast<uint16_t>(Get16(bytes, eocd + 8) + v.extraCount));
            Put16(bytes, eocd + 10, static_cast<uint16_t>(Get16(bytes, eocd + 10) + v.extraCount));
            if (v.lastOffsetAllOnes) Put32(bytes, bytes.rfind(std::string("PK\x01\x02", 4)) + 42, 0xFFFFFFFF);
            const std::string zip = dir.file(v.name);
            WriteFileBytes(zip, bytes);
            TZephUnZip r(nullptr);
            r.WriteZipName(zip);
            r.OpenArchive();
            EXPECT_FALSE(r.ImproperArchive);
            ASSERT_EQ(r.EntryCount(), 6);
            EXPECT_EQ(EntryAt(r, 0)->ReadRelativeOffset(), static_cast<int64_t>(v.stub));
            for (int i = 0; i < r.EntryCount(); ++i) {
                if (EntryAt(r, i)->EntryName == "f.txt") {
                    EXPECT_EQ(EntryAt(r, i)->ReadRelativeOffset() == 0xFFFFFFFF, v.lastOffsetAllOnes);
                }
            }
            r.CloseArchive();
            const std::string out = dir.file(std::string("out-") + v.name);
            r.WriteDestDir(out);
            r.DoAll = true;
            r.RecreateDirs = true;
            int skipped = 0;
            r.OnSkippingFile = [&](TObject*, TSkipReason, const std::string&, int, bool&) { ++skipped; };
            EXPECT_EQ(r.UnZip(), v.lastOffsetAllOnes ? 5 : 6);
            EXPECT_EQ(skipped, v.lastOffsetAllOnes ? 1 : 0);
            std::map<std::string, std::string> extracted = kSixFiles;
            if (v.lastOffsetAllOnes) extracted.erase("f.txt");
            const std::string want = dir.file(std::string("want-") + v.name);
            MakeTree(want, extracted);
            EXPECT_EQ(CompareTrees(want, out, false), std::vector<std::string>{});
        }
    }
}

// A scan of the local headers that a damaged directory still needs never starts past a local
// header that the directory's records named: behind a stub before byte 14000, an archive named
// ".exe" keeps every entry.
TEST_F(OpenTest, RebuildOfAStubbedExeStartsNoLaterThanTheHeadersTheDirectoryNamed) {
    std::string bytes = std::string(2000, 'M') + Sound();
    const size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    const size_t cd = 2000 + Get32(bytes, eocd + 16);
    const size_t third = bytes.find(std::string("PK\x01\x02", 4), bytes.find(std::string("PK\x01\x02", 4), cd + 4) + 4);
    ASSERT_NE(third, std::string::npos);
    bytes.at(third + 2) = 'X';  // the third record is broken
    UseArchive(bytes, "setup.exe");
    reader.OpenArchive();
    EXPECT_TRUE(reader.ImproperArchive);
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_EQ(EntryAt(reader, 0)->ReadRelativeOffset(), 2000);
    EXPECT_EQ(EntryAt(reader, 0)->VersionMadeBy, 20);  // the first record merged
}

// Zip64 end records whose offsets are off: one that states 2^63 for its directory (past the
// file's end, so no directory there), and one moved with the whole archive behind a stub. Both
// directories are read where they stand, without an overflow on the way.
TEST(MovedDirectory, Zip64EndRecordsWithOffsetsThatAreOff) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    MakeTree(dir.file("src"), {{"a.txt", "alpha\n"}, {"b.txt", std::string(5000, 'b')}});
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q -fz ../z64.zip a.txt b.txt"), 0);
    const std::string made = ReadFileBytes(dir.file("z64.zip"));
    const size_t record = made.rfind(std::string("PK\x06\x06", 4));
    ASSERT_NE(record, std::string::npos);
    struct Case {
        const char* what;
        size_t stub;
        bool offsetPastTheEnd;
    } cases[] = {{"directory offset 2^63", 0, true}, {"a stub of 2000 bytes", 2000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = made;
        if (c.offsetPastTheEnd) {
            Put32(bytes, record + 48, 0);
            Put32(bytes, record + 52, 0x80000000u);
        }
        bytes = std::string(c.stub, 'M') + bytes;
        const std::string zip = dir.file("off.zip");
        WriteFileBytes(zip, bytes);
        TZephUnZip r(nullptr);
        r.WriteZipName(zip);
        r.OpenArchive();
        EXPECT_FALSE(r.ImproperArchive);
        EXPECT_EQ(Names(r), (std::vector<std::string>{"a.txt", "b.txt"}));
        r.CloseArchive();
        TempDir out;
        r.WriteDestDir(out.path());
        r.DoAll = true;
        EXPECT_EQ(r.UnZip(), 2);
        EXPECT_EQ(ReadFileBytes(out.file("b.txt")), std::string(5000, 'b'));
    }
}

// ---- damaged central directories -------------------------------------------------------------

TEST_F(OpenTest, CutOffDirectoryIsRebuiltAndMerged) {
    const std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    // Keep the first central record and half of the second; no end record.
    UseArchive(sound.substr(0, l.central[1] + 20));
    reader.IncompleteZipMode = izAssumeBad;
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_TRUE(reader.ImproperArchive);
    EXPECT_EQ(reader.EndOfCentral->ReadCentralDirOffset(), l.cd);
    // The first entry took the central record's values; the others keep the local ones.
    EXPECT_EQ(EntryAt(reader, 0)->VersionMadeBy, 20);
    EXPECT_EQ(EntryAt(reader, 0)->CentralRecordOffset, static_cast<int64_t>(l.cd));
    EXPECT_EQ(EntryAt(reader, 0)->ReadRelativeOffset(), 0);
    EXPECT_EQ(EntryAt(reader, 1)->VersionMadeBy, 0);
    EXPECT_EQ(EntryAt(reader, 2)->VersionMadeBy, 0);
}

TEST_F(OpenTest, UnreadableCentralRecordStartsTheRebuild) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    Put32(sound, l.central[1], 0x12345678);  // the second record's signature is broken
    UseArchive(sound);
    bool asked = false;
    reader.OnInCompleteZip = [&](TObject*, TIncompleteZipMode&) { asked = true; };
    reader.OpenArchive();
    EXPECT_FALSE(asked);
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_TRUE(reader.ImproperArchive);
    EXPECT_TRUE(reader.ArchiveDamaged);
    EXPECT_EQ(EntryAt(reader, 0)->VersionMadeBy, 20);  // merged before the broken record
    EXPECT_EQ(EntryAt(reader, 1)->VersionMadeBy, 0);
}

TEST_F(OpenTest, DuplicateLocalHeaderOffsetsStartTheRebuild) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    Put32(sound, l.central[1] + 42, 0);  // the second record points at the first entry too
    UseArchive(sound);
    reader.OpenArchive();
    EXPECT_TRUE(reader.ImproperArchive);
    ASSERT_EQ(reader.EntryCount(), 3);  // every local header found
    // Both records pointing at offset 0 merged into that entry: the later one wins.
    EXPECT_EQ(EntryAt(reader, 0)->EntryName, "two.txt");
    EXPECT_EQ(EntryAt(reader, 0)->ReadRelativeOffset(), 0);
    EXPECT_EQ(EntryAt(reader, 1)->EntryName, "two.txt");
    EXPECT_EQ(EntryAt(reader, 1)->VersionMadeBy, 0);  // no record pointed at it
    EXPECT_EQ(EntryAt(reader, 2)->VersionMadeBy, 20);
}

TEST_F(OpenTest, ExtraLengthThatLiesIsTakenBackOnce) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    Put16(sound, l.central[0] + 30, 30);  // claims 30 bytes of extra field that are not there
    UseArchive(sound);
    reader.OpenArchive();
    EXPECT_FALSE(reader.ImproperArchive);
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_EQ(EntryAt(reader, 0)->CentralExtraLength, 0);
    EXPECT_EQ(EntryAt(reader, 1)->CentralRecordOffset, static_cast<int64_t>(l.central[1]));
}

TEST_F(OpenTest, ExtraLengthRunningPastTheDirectoryEnd) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    Put16(sound, l.central[2] + 30, 0xFFFF);  // the last record's extra field runs off the file
    UseArchive(sound);
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);  // nothing follows it, so nothing goes wrong
}

// ---- directories that lost bytes while their end records stayed -----------------------------

// What follows the directory of the archives below.
enum class TEnds {
    Classic,      // the end record alone
    Zip64,        // the Zip64 end record and its locator, the end record's fields all ones
    LocatorOnly,  // a locator whose Zip64 end record is not there, the end record's fields true
};

// A sound archive of stored entries with its parts' places. The last record can carry a Zip64
// block with its local header's offset (the offset field all ones) and a comment.
struct TEndedArchive {
    std::string bytes;
    size_t lastLocal = 0, cd = 0, lastRecord = 0, endRecords = 0, locator = 0, eocd = 0;
};

TEndedArchive EndedArchive(const std::vector<Item>& items, TEnds ends, bool lastExtra, const std::string& lastComment,
                           const std::string& archiveComment) {
    TEndedArchive a;
    std::vector<uint32_t> offsets;
    for (const Item& item : items) {
        a.lastLocal = a.bytes.size();
        offsets.push_back(static_cast<uint32_t>(a.lastLocal));
        a.bytes += LocalHeaderBytes(StoredLocalSpec(item.name, item.data)) + item.data;
    }
    a.cd = a.bytes.size();
    for (size_t i = 0; i < items.size(); ++i) {
        TCentralSpec central = StoredCentralSpec(items[i].name, items[i].data, offsets[i]);
        if (i + 1 == items.size()) {
            a.lastRecord = a.bytes.size();
            if (lastExtra) {
                central.RelativeOffset = 0xFFFFFFFF;
                central.Extra = ExtraBlock(Zip64ExtraId, LE64(offsets[i]));
            }
            central.Comment = lastComment;
        }
        a.bytes += CentralHeaderBytes(central);
    }
    a.endRecords = a.bytes.size();
    const uint32_t size = static_cast<uint32_t>(a.endRecords - a.cd);
    TEndSpec end;
    end.EntriesThisDisk = end.EntriesTotal = static_cast<uint16_t>(items.size());
    end.CentralDirSize = size;
    end.CentralDirOffset = static_cast<uint32_t>(a.cd);
    end.Comment = archiveComment;
    if (ends == TEnds::Zip64) {
        a.bytes += Zip64EndRecordBytes(0, 0, items.size(), items.size(), size, a.cd);
        end.EntriesThisDisk = end.EntriesTotal = 0xFFFF;
        end.CentralDirSize = end.CentralDirOffset = 0xFFFFFFFF;
    }
    a.locator = a.bytes.size();
    if (ends != TEnds::Classic) a.bytes += Zip64LocatorBytes(ends == TEnds::Zip64 ? a.endRecords : 0);
    a.eocd = a.bytes.size();
    a.bytes += EndRecordBytes(end);
    return a;
}

// The last central record loses Lost bytes after its first Keep ones (all the rest for -1), the
// end records staying. The directory's size and the Zip64 end record's place are left as they
// were, or stated as they come out.
std::string CutLastRecord(const TEndedArchive& a, size_t keep, int64_t lost, bool restate) {
    const size_t count = lost < 0 ? a.endRecords - a.lastRecord - keep : static_cast<size_t>(lost);
    std::string bytes = a.bytes;
    bytes.erase(a.lastRecord + keep, count);
    if (!restate) return bytes;
    auto lower = [&](size_t at) { Put32(bytes, at, static_cast<uint32_t>(Get32(bytes, at) - count)); };
    const size_t eocd = a.eocd - count, locator = a.locator - count;
    if (Get32(bytes, eocd + 12) != 0xFFFFFFFF) lower(eocd + 12);  // the directory's size
    if (locator != eocd && Get32(bytes, locator + 8) != 0) {
        lower(locator + 8);                  // where the Zip64 end record stands
        lower(a.endRecords - count + 40);    // and the directory's size it gives
    }
    return bytes;
}

const std::vector<Item> kFourStored = {{"a.txt", "alpha\n"},
                                       {"dir/x.txt", std::string(100, 'x')},
                                       {"c.dat", std::string("\x00\x01\x02\x03\xff", 5) + std::string(200, '\x7f')},
                                       {"b.bin", std::string(300, 'b')}};

// A central record whose fixed part, name, extra field or comment reaches past the start of the
// end records (or of the Zip64 end record, or of the locator) took bytes of them for its own: it
// is damaged. The catalogue comes from the local headers, merged with the records before it, and
// every file is written under its own name with its own contents. Bytes put before the archive
// move nothing of that; a sound directory before each kind of end records is read as it is.
TEST(DirectoryCutBeforeItsEndRecords, LastRecordIsDamageAndItsEntryIsWritten) {
    const std::vector<Item> kOne = {{"only.txt", std::string(500, 'o')}};
    const std::string kComment = "the last entry";
    struct Case {
        const char* what;
        const std::vector<Item>& items;
        TEnds ends;
        bool lastExtra;
        std::string lastComment;
        std::string archiveComment;
        size_t stub;
        size_t keep;
        int64_t lost;  // 0 for the sound archive
        bool restate;
    } cases[] = {
        {"one entry, 37 bytes of its fixed part kept", kOne, TEnds::Classic, false, "", "an archive comment", 0,
         37, -1, false},
        {"one entry, 37 bytes kept, size as it comes out", kOne, TEnds::Classic, false, "", "an archive comment", 0,
         37, -1, true},
        {"fixed part cut, Zip64", kFourStored, TEnds::Zip64, false, "", "", 0, 40, -1, false},
        {"fixed part cut, only a locator", kFourStored, TEnds::LocatorOnly, false, "", "", 0, 40, -1, false},
        {"name loses its last byte, Zip64", kFourStored, TEnds::Zip64, false, "", "", 0, 46 + 4, 1, false},
        {"name loses its last byte, Zip64, sizes as they come out", kFourStored, TEnds::Zip64, false, "", "", 0,
         46 + 4, 1, true},
        {"name loses its last byte", kFourStored, TEnds::Classic, false, "", "", 0, 46 + 4, 1, false},
        {"name cut, behind a stub, size as it comes out", kFourStored, TEnds::Classic, false, "", "", 2000, 46 + 2,
         3, true},
        {"extra field loses 3 bytes", kFourStored, TEnds::Classic, true, "", "", 0, 46 + 5 + 9, 3, false},
        {"extra field loses 3 bytes, Zip64", kFourStored, TEnds::Zip64, true, "", "", 0, 46 + 5 + 9, 3, true},
        {"extra field cut, only a locator", kFourStored, TEnds::LocatorOnly, true, "", "", 0, 46 + 5 + 2, 10, false},
        {"comment loses 4 bytes", kFourStored, TEnds::Classic, true, kComment, "", 0, 46 + 5 + 12 + 10, 4, true},
        {"comment loses 4 bytes, Zip64", kFourStored, TEnds::Zip64, true, kComment, "", 0, 46 + 5 + 12 + 10, 4,
         false},
        {"comment lost, only a locator", kFourStored, TEnds::LocatorOnly, false, kComment, "", 0, 46 + 5, -1, true},
        {"sound", kFourStored, TEnds::Classic, true, kComment, "an archive comment", 0, 0, 0, false},
        {"sound, Zip64", kFourStored, TEnds::Zip64, true, kComment, "", 0, 0, 0, false},
        {"sound, only a locator", kFourStored, TEnds::LocatorOnly, true, kComment, "", 0, 0, 0, false},
        {"sound, behind a stub", kFourStored, TEnds::Classic, true, kComment, "", 2000, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TEndedArchive sound = EndedArchive(c.items, c.ends, c.lastExtra, c.lastComment, c.archiveComment);
        TempDir dir;
        const std::string zip = dir.file("cut.zip");
        const std::string bytes = c.lost == 0 ? sound.bytes : CutLastRecord(sound, c.keep, c.lost, c.restate);
        WriteFileBytes(zip, std::string(c.stub, 'M') + bytes);
        TZephUnZip r(nullptr);
        r.WriteZipName(zip);
        r.OpenArchive();
        EXPECT_EQ(r.ImproperArchive, c.lost != 0);
        std::vector<std::string> names;
        for (const Item& item : c.items) names.push_back(item.name == "dir/x.txt" ? "dir\\x.txt" : item.name);
        EXPECT_EQ(Names(r), names);
        if (r.EntryCount() != static_cast<int>(names.size())) continue;
        // What is kept of a damaged record's comment is not the end records' bytes.
        EXPECT_EQ(r.FetchEntryComment(r.EntryCount() - 1), c.lost == 0 ? c.lastComment : "");
        EXPECT_EQ(EntryAt(r, r.EntryCount() - 1)->ReadRelativeOffset(), static_cast<int64_t>(c.stub + sound.lastLocal));
        r.CloseArchive();
        const std::string out = dir.file("out");
        r.WriteDestDir(out);
        r.DoAll = true;
        r.RecreateDirs = true;
        int skipped = 0;
        r.OnSkippingFile = [&](TObject*, TSkipReason, const std::string&, int, bool&) { ++skipped; };
        EXPECT_EQ(r.UnZip(), static_cast<int>(c.items.size()));
        EXPECT_EQ(skipped, 0);
        std::map<std::string, std::string> want;
        for (const Item& item : c.items) want[item.name] = item.data;
        MakeTree(dir.file("want"), want);
        EXPECT_EQ(CompareTrees(dir.file("want"), out, false), std::vector<std::string>{});
    }
}

TEST_F(OpenTest, EntryCountBeyondTheRecordsIsRebuilt) {
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    Put16(sound, l.eocd + 10, 5);  // five entries announced, three records present
    UseArchive(sound);
    reader.OpenArchive();
    EXPECT_TRUE(reader.ImproperArchive);
    EXPECT_EQ(Names(reader), kThreeNames);
}

// An end record that counts no entries, or fewer than its directory holds (a count kept modulo
// 65536), but gives the directory's size and offset: the records that the directory holds are
// read, to its end or to the first record without its signature.
TEST_F(OpenTest, EndRecordCountingTooFewEntriesReadsTheRecordsOfItsDirectory) {
    const std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    const uint32_t size = Get32(sound, l.eocd + 12);
    struct Case {
        const char* name;
        uint16_t count;
        uint32_t size;
        int damagedRecord;  // record whose signature is broken, or -1
        std::vector<std::string> names;
    } cases[] = {
        {"size of the whole directory", 0, size, -1, kThreeNames},
        {"size of two records", 0, static_cast<uint32_t>(l.central[2] - l.cd), -1, {"one.txt", "dir\\two.txt"}},
        {"third record without its signature", 0, size, 2, {"one.txt", "dir\\two.txt"}},
        {"size reaching into the end record", 0, size + 22, -1, kThreeNames},
        {"no size either", 0, 0, -1, {}},
        {"count of one", 1, size, -1, kThreeNames},
        {"count of two, third record without its signature", 2, size, 2, {"one.txt", "dir\\two.txt"}},
        {"count of one, size reaching into the end record", 1, size + 22, -1, kThreeNames},
        {"count of one, no size", 1, 0, -1, {"one.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = sound;
        Put16(bytes, l.eocd + 8, c.count);
        Put16(bytes, l.eocd + 10, c.count);
        Put32(bytes, l.eocd + 12, c.size);
        if (c.damagedRecord >= 0) bytes.at(l.central[static_cast<size_t>(c.damagedRecord)] + 2) = 'X';
        const std::string p = dir.file("uncounted.zip");
        WriteFileBytes(p, bytes);
        TZephUnZip r(nullptr);
        r.WriteZipName(p);
        r.OpenArchive();
        EXPECT_EQ(Names(r), c.names);
        EXPECT_FALSE(r.ImproperArchive);
        r.CloseArchive();
        TempDir out;
        r.WriteDestDir(out.path());
        r.DoAll = true;
        EXPECT_EQ(r.UnZip(), static_cast<int>(c.names.size()));
        if (!c.names.empty()) {
            EXPECT_EQ(ReadFileBytes(out.file("one.txt")), std::string(300, 'a'));
        }
    }
}

// The same end record, but not even the first record is where it says: the catalogue is rebuilt
// from the local headers rather than left empty.
TEST_F(OpenTest, EndRecordCountingNoEntriesWhoseFirstRecordIsMissingIsRebuilt) {
    std::string bytes = Sound();
    const Layout l = LayoutOf(bytes);
    Put16(bytes, l.eocd + 8, 0);
    Put16(bytes, l.eocd + 10, 0);
    bytes.at(l.central[0] + 2) = 'X';
    UseArchive(bytes);
    reader.OpenArchive();
    EXPECT_TRUE(reader.ImproperArchive);
    EXPECT_EQ(Names(reader), kThreeNames);
}

TEST_F(OpenTest, RebuildRefusesASecondTimeForTheSameArchive) {
    std::string sound = Sound();
    Put32(sound, LayoutOf(sound).central[1], 0);
    UseArchive(sound);
    reader.OpenArchive();
    ASSERT_TRUE(reader.ArchiveDamaged);
    std::unique_ptr<TZipHeaderInfo> entry = reader.NewHeaderInfo();
    TStream* stream = reader.ArchiveFile.get();
    EXPECT_FALSE(reader.RebuildFromLocalHeaders(stream, entry));
    EXPECT_EQ(reader.EntryCount(), 3);  // nothing changed
}

TEST_F(OpenTest, RebuildGoesOnPastAnEntryWhoseDataEndCannotBeFound) {
    // Flag bit 3 with compressed size 0 in the local header, and no descriptor after the data:
    // the entry keeps no sizes, and the walk goes on at the next local header.
    std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    std::string headless = sound.substr(0, l.cd);
    Put16(headless, 6, 0x0808);
    Put32(headless, 18, 0);
    UseArchive(headless);
    reader.IncompleteZipMode = izAssumeBad;
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_TRUE(EntryAt(reader, 0)->SizesUnknown);
    EXPECT_FALSE(EntryAt(reader, 1)->SizesUnknown);
    EXPECT_EQ(EntryAt(reader, 1)->ReadRelativeOffset(), static_cast<int64_t>(Get32(sound, l.central[1] + 42)));
}

// A local header of stored data whose sizes and CRC-32 are left to a descriptor after it.
std::string StreamedStoredHeader(const std::string& name) {
    TLocalSpec spec;
    spec.Flag = 0x0008;
    spec.Method = 0;
    spec.Crc = 0;
    spec.CompressedSize = 0;
    spec.UncompressedSize = 0;
    spec.Name = name;
    return LocalHeaderBytes(spec);
}

// The same for data encrypted the traditional way, or with AES-256 over deflated data.
std::string StreamedEncryptedHeader(const std::string& name, bool aes) {
    TLocalSpec spec;
    spec.Flag = 0x0009;
    spec.Method = aes ? 99 : 0;
    spec.Crc = 0;
    spec.CompressedSize = 0;
    spec.UncompressedSize = 0;
    spec.Name = name;
    if (aes) spec.Extra = AesBlock(3, 8);
    return LocalHeaderBytes(spec);
}

std::string SignedDescriptor(uint32_t crc, uint32_t size, uint32_t uncompressed) {
    return std::string("PK\x07\x08", 4) + LE32(crc) + LE32(size) + LE32(uncompressed);
}
std::string SignedDescriptor(uint32_t crc, uint32_t size) { return SignedDescriptor(crc, size, size); }

// Bytes that hold no local header signature and no descriptor.
std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
}

// A memory stream that counts the bytes read from it.
class TCountingStream : public TMemoryStream {
public:
    explicit TCountingStream(const std::string& bytes) {
        WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        SetPosition(0);
    }
    int64_t Read(void* Buffer, int64_t Count) override {
        const int64_t got = TMemoryStream::Read(Buffer, Count);
        BytesRead += got;
        return got;
    }
    int64_t BytesRead = 0;
};

// Streamed entries, most of whose descriptors confirm nothing: the search for each one's end must
// not read again all that follows it. Data ends at a descriptor whose compressed size is its
// distance from the data, with a record after it; an unconfirmed descriptor says one byte more.
TEST_F(OpenTest, RebuildReadsEachByteOfStreamedStoredEntriesAFewTimesAtMost) {
    constexpr int Count = 120;
    constexpr uint32_t Size = 8000;
    for (const char* kind : {"plain", "traditional", "AES"}) {
        SCOPED_TRACE(kind);
        const bool encrypted = kind != std::string("plain"), aes = kind == std::string("AES");
        std::string archive;
        std::vector<uint32_t> crcs;
        for (int i = 0; i < Count; ++i) {
            const std::string data = Noise(Size, static_cast<uint32_t>(i));
            const bool confirmed = i % 3 == 0;
            crcs.push_back(Crc32Of(data));
            std::string name = "f";
            name += std::to_string(i);
            name += ".bin";
            if (encrypted) {
                // The uncompressed size is that of the data less the encryption's 12 or 28 bytes;
                // an unconfirmed descriptor says one byte more than its distance.
                archive += StreamedEncryptedHeader(name, aes) + data +
                           SignedDescriptor(crcs.back(), Size + (confirmed ? 0u : 1u), Size - (aes ? 28 : 12));
            } else {
                archive += StreamedStoredHeader(name) + data + SignedDescriptor(crcs.back(), Size + (confirmed ? 0u : 1u));
            }
        }
        TZephUnZip rebuilder(nullptr);
        TCountingStream stream(archive);
        TStream* in = &stream;
        std::unique_ptr<TZipHeaderInfo> entry = rebuilder.NewHeaderInfo();
        ASSERT_TRUE(rebuilder.RebuildFromLocalHeaders(in, entry));
        ASSERT_EQ(rebuilder.EntryCount(), Count);
        for (int i = 0; i < Count; ++i) {
            SCOPED_TRACE(i);
            const TZipHeaderInfo& e = *EntryAt(rebuilder, i);
            EXPECT_EQ(e.EntryName, "f" + std::to_string(i) + ".bin");
            EXPECT_EQ(e.SizesUnknown, i % 3 != 0);
            if (i % 3 == 0) {
                EXPECT_EQ(e.ReadCompressedSize(), Size);
                EXPECT_EQ(e.Crc32, crcs[i]);
            }
        }
        EXPECT_LE(stream.BytesRead, 4 * static_cast<int64_t>(archive.size()));
    }
    // In the data of an encrypted streamed entry, more such headers 40 bytes apart, each claiming
    // an extra field of 64 KiB that holds the headers after it: a header read for each of them
    // would read every byte some 1,600 times. No descriptor follows, so no entry has sizes.
    SCOPED_TRACE("overlapping encrypted headers");
    constexpr int Overlapping = 8000;
    std::string archive;
    for (int i = 0; i < Overlapping; ++i) {
        const std::string name = std::string("h").append(std::to_string(10000 + i)) + ".bin";
        std::string header = StreamedEncryptedHeader(name, false);
        if (i > 0) Put16(header, 28, 0xFFFF);
        archive += header;
    }
    TZephUnZip rebuilder(nullptr);
    TCountingStream stream(archive);
    TStream* in = &stream;
    std::unique_ptr<TZipHeaderInfo> entry = rebuilder.NewHeaderInfo();
    ASSERT_TRUE(rebuilder.RebuildFromLocalHeaders(in, entry));
    ASSERT_GT(rebuilder.EntryCount(), 0);
    for (int i = 0; i < rebuilder.EntryCount(); ++i)
        EXPECT_TRUE(EntryAt(rebuilder, i)->SizesUnknown) << i;
    EXPECT_LE(stream.BytesRead, 4 * static_cast<int64_t>(archive.size()));
}

// An archive of 20,000 streamed stored entries whose directory was zeroed, its end record kept:
// the walk reads each byte a few times at most, also where entries are damaged. In the damaged
// one every seventh descriptor gives a size one byte longer than its data (the walk steps into
// that data), and every eleventh entry is followed by five bytes that are no record (its end is
// the descriptor that its CRC-32 confirms, and the walk searches on from there).
TEST_F(OpenTest, RebuildOfTwentyThousandStreamedEntriesReadsEachByteAFewTimesAtMost) {
    constexpr int Count = 20000;
    constexpr uint32_t Size = 100;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        std::string archive;
        for (int i = 0; i < Count; ++i) {
            const std::string data = Noise(Size, static_cast<uint32_t>(i));
            const bool unbounded = damaged && i % 7 == 3;
            archive += StreamedStoredHeader(std::string("f").append(std::to_string(i)) + ".bin") + data +
                       SignedDescriptor(Crc32Of(data), Size + (unbounded ? 1u : 0u));
            if (damaged && i % 11 == 5) archive += "junk!";
        }
        const auto directory = static_cast<uint32_t>(archive.size());
        archive += std::string(Count * 50, '\0') +
                   EndRecordBytes({.EntriesThisDisk = Count, .EntriesTotal = Count, .CentralDirSize = Count * 50,
                                   .CentralDirOffset = directory, .Comment = {}});
        TZephUnZip rebuilder(nullptr);
        TCountingStream stream(archive);
        ASSERT_TRUE(rebuilder.EndOfCentral->FindEndOfCentral(stream));
        stream.BytesRead = 0;
        TStream* in = &stream;
        std::unique_ptr<TZipHeaderInfo> entry = rebuilder.NewHeaderInfo();
        ASSERT_TRUE(rebuilder.RebuildFromLocalHeaders(in, entry));
        ASSERT_EQ(rebuilder.EntryCount(), Count);
        EXPECT_EQ(EntryAt(rebuilder, Count - 1)->EntryName, "f" + std::to_string(Count - 1) + ".bin");
        EXPECT_EQ(rebuilder.CatalogueIncomplete, damaged);
        EXPECT_LE(stream.BytesRead, 4 * static_cast<int64_t>(archive.size()));
    }
}

// A record signature with too few bytes after it for its record (here a central header's, four
// bytes before the end of the file) is no record: the walk ends there, and says that it reached
// neither the directory nor the end. The end record stands before the entry.
TEST_F(OpenTest, SignatureWithoutRoomForItsRecordEndsTheWalk) {
    const std::string data = "the data of a.txt";
    UseArchive(EndRecordBytes({.EntriesThisDisk = 1, .EntriesTotal = 1, .CentralDirSize = 0, .CentralDirOffset = 0,
                               .Comment = {}}) +
               LocalHeaderBytes(StoredLocalSpec("a.txt", data)) + data + std::string("PK\x01\x02", 4) + "four");
    reader.OpenArchive();
    EXPECT_TRUE(reader.ArchiveDamaged);
    EXPECT_EQ(Names(reader), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(reader.CatalogueIncomplete);
}

// The search for the end of streamed data pumps messages as the scan for headers does, and a
// cancel request met there ends the read.
TEST_F(OpenTest, CancelRequestWhileSeekingWhereStreamedDataEnds) {
    TLocalSpec big;
    big.Method = 0;
    big.CompressedSize = big.UncompressedSize = 200000;
    big.Name = "big.bin";
    const std::string streamedHeaders[] = {StreamedStoredHeader("streamed.bin"),
                                           StreamedEncryptedHeader("streamed.bin", false),
                                           StreamedEncryptedHeader("streamed.bin", true)};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Nothing ends the first entry's data: the search looks on to the end of the file.
        UseArchive(streamedHeaders[k] + Noise(100, 1) + LocalHeaderBytes(big) + Noise(200000, 2),
                   "streamed" + std::to_string(k) + ".zip");
        reader.IncompleteZipMode = izAssumeBad;
        int pumps = 0;
        SetMessagePump([&] {
            if (++pumps == 10) reader.CancelRequested = true;
        });
        EXPECT_THROW(reader.OpenArchive(), EUserCanceled);
        SetMessagePump(nullptr);
        EXPECT_EQ(pumps, 10);
        EXPECT_FALSE(reader.CancelRequested);
        EXPECT_EQ(reader.EntryCount(), 1);
    }
}

TEST_F(OpenTest, CancelRequestDuringTheScan) {
    std::string junk(50000, 'x');
    UseArchive(junk);
    reader.IncompleteZipMode = izAssumeBad;
    int pumps = 0;
    SetMessagePump([&] {
        if (++pumps == 2) reader.CancelRequested = true;
    });
    EXPECT_THROW(reader.OpenArchive(), EUserCanceled);
    SetMessagePump(nullptr);
    EXPECT_EQ(pumps, 2);  // every 10240 bytes passed over
    EXPECT_FALSE(reader.CancelRequested);
    EXPECT_TRUE(reader.ArchiveDamaged);
}

TEST_F(OpenTest, ChangedArchiveIsReadAfreshAfterARebuild) {
    const std::string sound = Sound();
    UseArchive(sound.substr(0, LayoutOf(sound).cd));
    reader.IncompleteZipMode = izAssumeBad;
    reader.OpenArchive();
    ASSERT_TRUE(reader.ArchiveDamaged);
    reader.CloseArchive();
    const int64_t age = FileAge(path);

    // Replaced by a sound archive: read as such, without merge mode.
    WriteFileBytes(path, BuildZip({{"fresh.txt", "f"}, {"also.txt", "a"}}));
    ASSERT_EQ(FileSetDate(path, DosLater(age, 120)), 0);
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), (std::vector<std::string>{"fresh.txt", "also.txt"}));
    EXPECT_FALSE(reader.ArchiveDamaged);
    EXPECT_FALSE(reader.ImproperArchive);
    reader.CloseArchive();

    // Damaged again under a newer date: the rebuild may run again.
    WriteFileBytes(path, sound.substr(0, LayoutOf(sound).cd));
    ASSERT_EQ(FileSetDate(path, DosLater(age, 240)), 0);
    reader.OpenArchive();
    EXPECT_EQ(Names(reader), kThreeNames);
    EXPECT_TRUE(reader.ImproperArchive);
}

TEST_F(OpenTest, ShortCentralRecordsNeverReadOutsideTheFile) {
    // Every cut of the directory area either reads or ends in the documented errors.
    const std::string sound = Sound();
    const Layout l = LayoutOf(sound);
    for (size_t cut = l.cd; cut < sound.size(); cut += 7) {
        TZephUnZip r(nullptr);
        const std::string p = dir.file("cut.zip");
        std::string bytes = sound.substr(0, cut) + sound.substr(l.eocd);  // end record kept
        WriteFileBytes(p, bytes);
        r.WriteZipName(p);
        try {
            r.OpenArchive();
            EXPECT_LE(r.EntryCount(), 3);
        } catch (const EZephZipException&) {
        } catch (const EStreamError&) {
        }
    }
}

}  // namespace
