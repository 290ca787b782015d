// Multi-disk and split archives: split sets made by Info-ZIP zip, part names, and removable
// disks simulated through the drive layer (drive type and volume label) and the disk request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/os/Drives.h"
#include "platform/os/Folders.h"
#include "platform/os/MessageBox.h"
#include "reader/ZephUnZip.h"
#include "reader/arSStrm.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBytes.h"
#include "tests/reader/unzip_test_run.h"

namespace fs = std::filesystem;

namespace {

TZipHeaderInfo* EntryAt(TZephUnZip& r, int i) {
    return static_cast<TZipHeaderInfo*>(r.SortedEntryList->GetItem(i));
}

std::vector<std::string> Names(TZephUnZip& r) {
    std::vector<std::string> names;
    for (int i = 0; i < r.EntryCount(); ++i) names.push_back(EntryAt(r, i)->EntryDir + EntryAt(r, i)->EntryName);
    return names;
}

std::string Tail(const std::string& path) { return fs::path(path).filename().string(); }

// Two split sets made once for the whole suite:
//   wide.z01 ... wide.zip  many entries: the directory starts on an earlier part and runs over
//                           several parts;
//   tall.z01, tall.z02, tall.zip  one large entry: the directory sits on the last part; every
//                                 entry and the set have comments.
class SplitSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ToolAvailable("zip")) return;
        root = new TempDir;
        std::map<std::string, std::string> files;
        for (int i = 0; i < 1500; ++i) {
            char name[80];
            snprintf(name, sizeof name, "dir/file_with_a_rather_long_name_number_%04d.txt", i);
            files[name] = std::string(3 + i % 7, static_cast<char>('a' + i % 26));
        }
        MakeTree(root->file("wide-src"), files);
        std::string noise;
        uint32_t x = 12345;
        for (int i = 0; i < 150000; ++i) {
            x = x * 1103515245u + 12345u;
            noise += static_cast<char>(x >> 24);
        }
        MakeTree(root->file("tall-src"), {{"big.bin", noise}, {"a.txt", "hi\n"}, {"b.txt", "there\n"}});
        made = RunShell("cd " + ShellQuote(root->file("wide-src")) + " && zip -q -r -s 64k ../wide.zip dir") == 0 &&
               RunShell("cd " + ShellQuote(root->file("tall-src")) +
                        " && printf 'first\\nsecond\\nthird\\nset note\\n' |"
                        " zip -q -c -z -s 64k ../tall.zip big.bin a.txt b.txt") == 0;
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }
    void SetUp() override {
        if (!root) GTEST_SKIP() << "Info-ZIP zip is not installed";
        ASSERT_TRUE(made);
    }
    static int PartCount(const std::string& stem) {
        int n = 1;
        while (fs::exists(root->file(stem + Format(".z%2.2d", n)))) ++n;
        return n;
    }
    static TempDir* root;
    static bool made;
};
TempDir* SplitSets::root = nullptr;
bool SplitSets::made = false;

TEST_F(SplitSets, CatalogueReadThroughTheLastPartWithTheDirectoryElsewhere) {
    const int parts = PartCount("wide");
    ASSERT_GE(parts, 4);
    TZephUnZip r(nullptr);
    r.WriteZipName(root->file("wide.zip"));
    std::vector<std::string> opened;
    r.OnFileNameForSplitPart = [&](TObject* sender, std::string& name, int part, TSplitPartType type) {
        r.DefaultSplitPartName(sender, name, part, type);
        opened.push_back(Tail(name));
    };
    r.OpenArchive();
    ASSERT_EQ(r.EntryCount(), 1501);  // the folder and its files
    EXPECT_EQ(EntryAt(r, 0)->EntryDir, "dir\\");
    EXPECT_EQ(EntryAt(r, 1500)->EntryName.substr(0, 36), "file_with_a_rather_long_name_number_");
    EXPECT_EQ(r.MultiDiskMode, mdSplitFiles);
    EXPECT_EQ(r.DiskCount, parts);
    EXPECT_EQ(r.DiskIndex, parts - 1);
    EXPECT_FALSE(r.ImproperArchive);
    // The directory's first part was opened, then each following part in turn.
    ASSERT_GE(opened.size(), 2u);
    const uint32_t cdDisk = r.EndOfCentral->ReadCentralDirDisk();
    EXPECT_EQ(opened.front(), Format("wide.z%2.2d", cdDisk + 1));
    for (size_t i = 1; i < opened.size(); ++i) {
        const int part = static_cast<int>(cdDisk + 1 + i);
        EXPECT_EQ(opened[i], part == parts ? "wide.zip" : Format("wide.z%2.2d", part));
    }
    // ZipName names the part that is open; the stem stays that of the set.
    EXPECT_EQ(r.ZipName, root->file(opened.back()));
    EXPECT_EQ(r.NameWithoutExt, root->file("wide"));
    // Each entry records on which part its data starts.
    EXPECT_EQ(EntryAt(r, 0)->ReadDiskStart(), 0u);
    EXPECT_GT(EntryAt(r, 1500)->ReadDiskStart(), 0u);
}

TEST_F(SplitSets, DirectoryOnTheLastPartOpensNoOtherPart) {
    TZephUnZip r(nullptr);
    r.WriteZipName(root->file("tall.zip"));
    int asked = 0;
    r.OnFileNameForSplitPart = [&](TObject*, std::string&, int, TSplitPartType) { ++asked; };
    r.OpenArchive();
    EXPECT_EQ(Names(r), (std::vector<std::string>{"big.bin", "a.txt", "b.txt"}));
    EXPECT_EQ(asked, 0);  // also the comments come from the open part
    EXPECT_EQ(r.DiskCount, 3);
    EXPECT_EQ(r.DiskIndex, 2);
    EXPECT_EQ(r.ZipName, root->file("tall.zip"));
}

TEST_F(SplitSets, CommentsOfASetAreLoadedWithTheCatalogue) {
    TZephUnZip r(nullptr);
    r.WriteZipName(root->file("tall.zip"));
    r.OpenArchive();
    ASSERT_EQ(r.EntryCount(), 3);
    EXPECT_EQ(EntryAt(r, 0)->EntryComment, "first");
    EXPECT_EQ(EntryAt(r, 1)->EntryComment, "second");
    EXPECT_EQ(EntryAt(r, 2)->EntryComment, "third");
    EXPECT_EQ(r.EndOfCentral->ArchiveComment, "set note");
    EXPECT_FALSE(r.EndOfCentral->CommentModified);
    EXPECT_EQ(r.FetchEntryComment(1), "second");
    EXPECT_EQ(r.FetchArchiveComment(), "set note");
}

TEST_F(SplitSets, OpenDiskNamesEveryPart) {
    TZephUnZip r(nullptr);
    r.WriteZipName(root->file("tall.zip"));
    r.OpenArchive();
    struct Case {
        int disk;
        uint8_t state;
        const char* name;
    } cases[] = {
        {1, 1, "tall.z01"}, {2, 1, "tall.z02"}, {3, 1, "tall.zip"},
        {1, 0, "tall.z01"}, {2, 0, "tall.z02"},
    };
    for (const Case& c : cases) {
        r.OperationState = c.state;
        TStream* s = r.OpenDisk(c.disk);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, r.ArchiveFile.get());
        EXPECT_EQ(Tail(r.ZipName), c.name) << c.disk;
        EXPECT_EQ(r.DiskIndex, c.disk - 1);
        EXPECT_NE(r.ArchiveDate, 0);
    }
    // Outside a catalogue read or an extraction the last part is not known to be the last.
    r.OperationState = 0;
    EXPECT_THROW(r.OpenDisk(3), EFOpenError);  // tall.z03 does not exist
    EXPECT_EQ(r.ArchiveFile, nullptr);
    EXPECT_EQ(r.EntryCount(), 3);  // the catalogue is not touched
}

TEST_F(SplitSets, NextDiskCallbackOpensThePartAfterTheOpenOne) {
    TZephUnZip r(nullptr);
    r.WriteZipName(root->file("tall.zip"));
    r.OpenArchive();
    r.OperationState = 1;
    r.OpenDisk(2);
    TStream* stream = nullptr;
    r.OpenNextDiskCallback(nullptr, stream);
    EXPECT_EQ(stream, r.ArchiveFile.get());
    EXPECT_EQ(Tail(r.ZipName), "tall.zip");
    EXPECT_EQ(r.DiskIndex, 2);
    EXPECT_EQ(stream->Position(), 0);
}

TEST_F(SplitSets, ClassicPartNames) {
    TempDir copy;
    const int parts = PartCount("wide");
    for (int i = 1; i <= parts; ++i) {
        const std::string from = root->file(i == parts ? "wide.zip" : Format("wide.z%2.2d", i));
        fs::copy_file(from, copy.file(Format("wide.%3.3d", i)));
    }
    TZephUnZip r(nullptr);
    r.BlockMode = bmClassic;
    r.WriteZipName(copy.file(Format("wide.%3.3d", parts)));
    std::vector<std::string> asked;
    r.OnFileNameForSplitPart = [&](TObject* sender, std::string& name, int part, TSplitPartType type) {
        EXPECT_EQ(name, copy.file("wide"));
        r.DefaultSplitPartName(sender, name, part, type);
        asked.push_back(Tail(name));
    };
    r.OpenArchive();
    EXPECT_EQ(r.EntryCount(), 1501);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), Format("wide.%3.3d", parts));
    for (const std::string& n : asked) EXPECT_EQ(n.substr(0, 5), "wide.");
    EXPECT_EQ(Tail(r.ZipName), asked.back());
}

TEST_F(SplitSets, SplitPartHandlerChoosesThePathWithoutAnExistenceTest) {
    TempDir elsewhere;
    const int parts = PartCount("wide");
    for (int i = 1; i < parts; ++i)
        fs::copy_file(root->file(Format("wide.z%2.2d", i)), elsewhere.file(Format("piece%d", i)));
    fs::copy_file(root->file("wide.zip"), elsewhere.file("last.zip"));
    TZephUnZip r(nullptr);
    r.WriteZipName(elsewhere.file("last.zip"));
    std::vector<std::pair<int, TSplitPartType>> calls;
    r.OnFileNameForSplitPart = [&](TObject* sender, std::string& name, int part, TSplitPartType type) {
        EXPECT_EQ(sender, &r);
        EXPECT_EQ(name, elsewhere.file("last"));
        calls.emplace_back(part, type);
        name = part == parts ? elsewhere.file("last.zip") : elsewhere.file(Format("piece%d", part));
    };
    r.OpenArchive();
    EXPECT_EQ(r.EntryCount(), 1501);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(parts, spLast));
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].second, spMiddle);

    // A name that does not exist is opened all the same and fails there.
    r.OnFileNameForSplitPart = [&](TObject*, std::string& name, int, TSplitPartType) { name = elsewhere.file("nope"); };
    r.OperationState = 1;
    EXPECT_THROW(r.OpenDisk(1), EFOpenError);
}

TEST_F(SplitSets, MissingPartEndsTheReadWithTheOpenError) {
    TempDir copy;
    const int parts = PartCount("wide");
    for (int i = 1; i < parts; ++i)
        if (i != parts - 1) fs::copy_file(root->file(Format("wide.z%2.2d", i)), copy.file(Format("wide.z%2.2d", i)));
    fs::copy_file(root->file("wide.zip"), copy.file("wide.zip"));
    TZephUnZip r(nullptr);
    r.WriteZipName(copy.file("wide.zip"));
    EXPECT_THROW(r.OpenArchiveWithRetry(), EFOpenError);
    EXPECT_EQ(r.ArchiveFile, nullptr);
    EXPECT_EQ(r.EntryCount(), 0);
}

TEST_F(SplitSets, ExtractionOpensEachPartInTurn) {
    TempDir out;
    TZephUnZip r(nullptr);
    r.WriteZipName(root->file("tall.zip"));
    r.WriteDestDir(out.path());
    r.DoAll = true;
    r.OverwriteMode = Always;
    std::vector<std::string> opened;
    r.OnFileNameForSplitPart = [&](TObject* sender, std::string& name, int part, TSplitPartType type) {
        r.DefaultSplitPartName(sender, name, part, type);
        opened.push_back(Tail(name) + "@" + std::to_string(r.DiskIndex));
    };
    EXPECT_EQ(r.UnZip(), 3);
    // big.bin starts on the first part and runs over all three; the small files follow on the last.
    EXPECT_EQ(opened, (std::vector<std::string>{"tall.z01@2", "tall.z02@0", "tall.zip@1"}));
    EXPECT_EQ(ReadFileBytes(out.file("big.bin")), ReadFileBytes(root->file("tall-src/big.bin")));
    EXPECT_EQ(ReadFileBytes(out.file("b.txt")), "there\n");
    EXPECT_EQ(r.DiskIndex, 2);
    EXPECT_EQ(r.ZipName, root->file("tall.zip"));
    EXPECT_EQ(r.ArchiveFile, nullptr);
}

TEST_F(SplitSets, ExtractionOfAClassicSetMatchesTheSources) {
    TempDir copy, out;
    const int parts = PartCount("wide");
    for (int i = 1; i <= parts; ++i)
        fs::copy_file(root->file(i == parts ? "wide.zip" : Format("wide.z%2.2d", i)), copy.file(Format("wide.%3.3d", i)));
    TZephUnZip r(nullptr);
    r.BlockMode = bmClassic;
    r.WriteZipName(copy.file(Format("wide.%3.3d", parts)));
    r.WriteDestDir(out.path());
    r.DoAll = true;
    r.RecreateDirs = true;
    EXPECT_EQ(r.UnZip(), 1501);
    EXPECT_TRUE(CompareTrees(root->file("wide-src"), out.path(), false).empty());
    EXPECT_EQ(Tail(r.ZipName), Format("wide.%3.3d", static_cast<int>(r.DiskIndex + 1)));  // the part open last
}

TEST(SplitPartNames, DefaultNames) {
    struct Case {
        TBlockMode mode;
        int part;
        TSplitPartType type;
        const char* name;
    } cases[] = {
        {bmStandard, 1, spFirst, "C:\\backup\\set.z01"},   {bmStandard, 2, spMiddle, "C:\\backup\\set.z02"},
        {bmStandard, 3, spLast, "C:\\backup\\set.zip"},    {bmStandard, 100, spMiddle, "C:\\backup\\set.z100"},
        {bmStandard, 1, spLast, "C:\\backup\\set.zip"},    {bmClassic, 1, spFirst, "C:\\backup\\set.001"},
        {bmClassic, 2, spMiddle, "C:\\backup\\set.002"},   {bmClassic, 3, spLast, "C:\\backup\\set.003"},
        {bmClassic, 1000, spMiddle, "C:\\backup\\set.1000"},
    };
    for (const Case& c : cases) {
        TZephUnZip r(nullptr);
        r.BlockMode = c.mode;
        std::string name = "C:\\backup\\set";
        r.SplitPartName(name, c.part, c.type);
        EXPECT_EQ(name, c.name);
    }
}

// ---- removable disks ---------------------------------------------------------------------------

// Stands in for a removable drive "A:": a folder named "A:" in a temporary current folder whose
// file "set.zip" holds the disk that is "in the drive", with that disk's volume label.
class RemovableDrive : public SplitSets {
protected:
    void SetUp() override {
        SplitSets::SetUp();
        if (IsSkipped()) return;
        oldCwd = GetCurrentDirectory();
        ASSERT_TRUE(SetCurrentDirectory(work.path()));
        fs::create_directory(work.file("A:"));
        SetDriveInfoProvider([this](const std::string& drive) {
            TDriveInfo info;
            if (drive == "A:\\") {
                info.DriveType = DRIVE_REMOVABLE;
                info.VolumeLabel = label;
            }
            return info;
        });
        parts = PartCount("wide");
        Insert(parts, true);
        reader.WriteZipName("A:\\set.zip");
    }
    void TearDown() override {
        SetDriveInfoProvider(nullptr);
        SetMessageBoxHandler(nullptr);
        if (!oldCwd.empty()) SetCurrentDirectory(oldCwd);
    }
    // Puts disk n of the set into the drive, labelled as disk n or as some other disk.
    void Insert(int n, bool rightLabel) {
        const std::string from = root->file(n == parts ? "wide.zip" : Format("wide.z%2.2d", n));
        fs::copy_file(from, work.file("A:/set.zip"), fs::copy_options::overwrite_existing);
        label = Format("BACKUP %3.3d", rightLabel ? n : n + 50);
    }
    static int DiskOf(const std::string& prompt) {
        // "Please insert disk N of the multi-disk set."
        return std::stoi(prompt.substr(std::string("Please insert disk ").size()));
    }
    TempDir work;
    std::string oldCwd;
    std::string label;
    int parts = 0;
    TZephUnZip reader{nullptr};
};

TEST_F(RemovableDrive, PromptRepeatsUntilTheLabelMatches) {
    std::vector<std::string> prompts;
    std::map<int, int> rounds;
    reader.OnHandleMessage = [&](TObject*, int id, const std::string& text, const std::string& caption,
                                 unsigned flags, int& answer) {
        EXPECT_EQ(id, 184);
        EXPECT_EQ(caption, "");
        EXPECT_EQ(flags, static_cast<unsigned>(MB_OKCANCEL));
        prompts.push_back(text);
        const int disk = DiskOf(text);
        Insert(disk, ++rounds[disk] > 1);  // a wrong disk first, then the right one
        answer = IDOK;
    };
    reader.OpenArchive();
    EXPECT_EQ(reader.MultiDiskMode, mdRemovableDisks);
    EXPECT_EQ(reader.EntryCount(), 1501);
    ASSERT_FALSE(prompts.empty());
    const uint32_t cdDisk = reader.EndOfCentral->ReadCentralDirDisk();
    EXPECT_EQ(prompts[0], Format("Please insert disk %u of the multi-disk set.", cdDisk + 1));
    EXPECT_EQ(prompts[1], prompts[0]);
    EXPECT_EQ(static_cast<int>(rounds.size()), parts - static_cast<int>(cdDisk));
    for (const auto& r : rounds) EXPECT_EQ(r.second, 2) << r.first;
    EXPECT_EQ(reader.ZipName, "A:\\set.zip");
    EXPECT_EQ(reader.DiskIndex, parts - 1);
}

TEST_F(RemovableDrive, DefaultPromptGoesToTheSystemBox) {
    std::vector<std::string> boxes;
    SetMessageBoxHandler([&](const std::string& text, const std::string& caption, unsigned flags) {
        boxes.push_back(text + "|" + caption + "|" + std::to_string(flags));
        Insert(DiskOf(text), true);
        return IDOK;
    });
    reader.OpenArchive();
    EXPECT_EQ(reader.EntryCount(), 1501);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], Format("Please insert disk %u of the multi-disk set.||1",
                               reader.EndOfCentral->ReadCentralDirDisk() + 1));
}

TEST_F(RemovableDrive, CancelEndsTheRequest) {
    int asked = 0;
    reader.OnHandleMessage = [&](TObject*, int, const std::string&, const std::string&, unsigned, int& answer) {
        ++asked;
        answer = IDCANCEL;
    };
    try {
        reader.OpenArchiveWithRetry();
        FAIL() << "no exception";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled loading new disk.");
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
}

TEST_F(RemovableDrive, CancelInTheSystemBoxEndsTheRequest) {
    int boxes = 0;
    SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
        ++boxes;
        return IDCANCEL;
    });
    EXPECT_THROW(reader.OpenArchive(), EUserCanceled);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
}

TEST_F(RemovableDrive, WithoutLabelChecksOnlyThePathMustExist) {
    reader.WriteVerifyDiskLabels(false);
    int asked = 0;
    reader.OnHandleMessage = [&](TObject*, int, const std::string& text, const std::string&, unsigned, int& answer) {
        ++asked;
        Insert(DiskOf(text), false);  // labels never match
        answer = IDOK;
    };
    reader.OpenArchive();
    EXPECT_EQ(reader.EntryCount(), 1501);
    EXPECT_EQ(asked, parts - static_cast<int>(reader.EndOfCentral->ReadCentralDirDisk()));
}

TEST_F(RemovableDrive, NextDiskHandlerAnswersInsteadOfThePrompt) {
    TempDir elsewhere;
    for (int i = 1; i < parts; ++i)
        fs::copy_file(root->file(Format("wide.z%2.2d", i)), elsewhere.file(Format("d%d.zip", i)));
    fs::copy_file(root->file("wide.zip"), elsewhere.file(Format("d%d.zip", parts)));
    reader.WriteVerifyDiskLabels(false);
    std::vector<std::string> seen;
    reader.OnHandleMessage = [&](TObject*, int, const std::string&, const std::string&, unsigned, int&) {
        ADD_FAILURE() << "no prompt expected";
    };
    reader.OnGetNextDisk = [&](TObject* sender, int disk, std::string& name) {
        EXPECT_EQ(sender, &reader);
        seen.push_back(std::to_string(disk) + ":" + name);
        const std::string target = elsewhere.file(Format("d%d.zip", disk));
        // The first answer for each disk names a missing file, which is asked for again.
        name = name == target + ".missing" ? target : target + ".missing";
    };
    reader.OpenArchive();
    EXPECT_EQ(reader.EntryCount(), 1501);
    const int first = static_cast<int>(reader.EndOfCentral->ReadCentralDirDisk()) + 1;
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::to_string(first) + ":A:\\set.zip");  // the current path first
    EXPECT_EQ(seen[1], std::to_string(first) + ":" + elsewhere.file(Format("d%d.zip", first)) + ".missing");
    EXPECT_EQ(reader.ZipName, elsewhere.file(Format("d%d.zip", parts)));
}

TEST_F(RemovableDrive, HandlerThatEmptiesTheNameCancels) {
    reader.OnGetNextDisk = [](TObject*, int, std::string& name) { name.clear(); };
    EXPECT_THROW(reader.OpenArchive(), EUserCanceled);
    EXPECT_EQ(reader.ArchiveFile, nullptr);
}

TEST_F(RemovableDrive, RelativeNameOrAFixedDriveMeansSplitFiles) {
    // A relative name has no drive letter.
    fs::copy_file(root->file("tall.zip"), work.file("tall.zip"));
    TZephUnZip tall(nullptr);
    tall.WriteZipName("tall.zip");
    tall.OpenArchive();
    EXPECT_EQ(tall.MultiDiskMode, mdSplitFiles);
    // A mode set beforehand stays.
    TZephUnZip preset(nullptr);
    preset.WriteZipName("tall.zip");
    preset.WriteMultiDiskMode(mdRemovableDisks);
    preset.OpenArchive();
    EXPECT_EQ(preset.MultiDiskMode, mdRemovableDisks);
    // On the removable drive, a set whose directory is on the last disk needs no other disk.
    fs::copy_file(root->file("tall.zip"), work.file("A:/tall.zip"));
    TZephUnZip onA(nullptr);
    onA.WriteZipName("A:\\tall.zip");
    onA.OpenArchive();
    EXPECT_EQ(onA.MultiDiskMode, mdRemovableDisks);
    EXPECT_EQ(onA.EntryCount(), 3);
}

TEST(DiskLabels, LastThreeCharactersCarryTheDiskNumber) {
    std::string label;
    SetDriveInfoProvider([&](const std::string& drive) {
        TDriveInfo info;
        info.DriveType = DRIVE_REMOVABLE;
        info.HasVolume = drive == "A:\\" && !label.empty();
        info.VolumeLabel = label;
        return info;
    });
    struct Case {
        const char* zipName;
        const char* label;
        int disk;
        bool matches;
    } cases[] = {
        {"A:\\set.zip", "BACKUP 001", 1, true}, {"a:\\set.zip", "001", 1, true},
        {"A:\\set.zip", "DISK 01", 1, false},   {"A:\\set.zip", "PKBACK# 012", 12, true},
        {"A:\\set.zip", "", 1, false},          {"A:\\set.zip", "SET 002", 3, false},
        {"A:\\set.zip", "X999", 1000, false},   {"B:\\set.zip", "SET 001", 1, false},
    };
    for (const Case& c : cases) {
        label = c.label;
        TZephUnZip r(nullptr);
        r.ZipName = c.zipName;
        r.WriteMultiDiskMode(mdRemovableDisks);
        EXPECT_EQ(r.DiskLabelMatches(c.disk), c.matches) << c.zipName << " " << c.label << " " << c.disk;
        r.WriteMultiDiskMode(mdSplitFiles);
        EXPECT_TRUE(r.DiskLabelMatches(c.disk));  // only removable disks carry labels
    }
    SetDriveInfoProvider(nullptr);
}

TEST(DiskRequest, DefaultRequestAsksOnlyForRemovableDisks) {
    TZephUnZip r(nullptr);
    std::vector<std::string> asked;
    r.OnHandleMessage = [&](TObject*, int id, const std::string& text, const std::string& caption, unsigned flags,
                            int& answer) {
        asked.push_back(std::to_string(id) + "|" + text + "|" + caption + "|" + std::to_string(flags));
        answer = asked.size() == 1 ? IDOK : IDCANCEL;
    };
    std::string name = "A:\\set.zip";
    r.WriteMultiDiskMode(mdSplitFiles);
    r.DefaultDiskRequest(&r, 3, name);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(name, "A:\\set.zip");
    r.WriteMultiDiskMode(mdRemovableDisks);
    r.DefaultDiskRequest(&r, 3, name);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "184|Please insert disk 3 of the multi-disk set.||1");
    EXPECT_EQ(name, "A:\\set.zip");  // OK: the same path, now on the inserted disk
    r.DefaultDiskRequest(&r, 3, name);
    EXPECT_EQ(name, "");  // Cancel
}

TEST(DiskRequest, OutsideRemovableModeAMissingPathFailsAtOnce) {
    TempDir dir;
    TZephUnZip r(nullptr);
    r.ZipName = dir.file("gone.zip");
    EXPECT_THROW(r.OpenDisk(2), EFOpenError);  // asked once, never again
    WriteFileBytes(dir.file("here.zip"), "PK");
    r.ZipName = dir.file("here.zip");
    r.OpenDisk(2);
    EXPECT_EQ(r.DiskIndex, 1);
    EXPECT_EQ(r.ZipName, dir.file("here.zip"));
}

// ---- split sets of other tools ---------------------------------------------------------------

TEST(SplitFixtures, SetsReadLikeTheirOnePieceReferences) {
    const std::string fixtures = FixturesDir();
    struct Case {
        const char* set;        // the last part
        const char* reference;  // the same content in one piece, or ""
        int entries;
        int disks;
        // The first part's default name, or "" when that file does not exist. The stem ends at
        // the last dot of the name, so dotted set names find their parts too.
        const char* firstPart;
    } cases[] = {
        {"commons-compress/split_zip_created_by_zip/split_zip_created_by_zip.zip",
         "commons-compress/split_zip_created_by_zip/zip_to_compare_created_by_zip.zip", 272, 3,
         "split_zip_created_by_zip.z01"},
        {"commons-compress/split_zip_created_by_zip/split_zip_created_by_zip_zip64.zip",
         "commons-compress/split_zip_created_by_zip/zip_to_compare_created_by_zip_zip64.zip", 272, 3,
         "split_zip_created_by_zip_zip64.z01"},
        {"commons-compress/split_zip_created_by_winrar/split_zip_created_by_winrar.zip",
         "commons-compress/split_zip_created_by_winrar/zip_to_compare_created_by_winrar.zip", 279, 3,
         "split_zip_created_by_winrar.z01"},
        {"sharpcompress/Infozip.nocomp.multi.zip", "", 5, 2, "Infozip.nocomp.multi.z01"},
        {"sharpcompress/WinZip26.nocomp.multi.zip", "", 5, 2, "WinZip26.nocomp.multi.z01"},
        {"libzip/multidisk.zip", "", 1, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        TZephUnZip set(nullptr);
        set.SortMode = ByName;
        set.WriteZipName(fixtures + "/" + c.set);
        set.OpenArchive();
        EXPECT_EQ(set.EntryCount(), c.entries);
        EXPECT_EQ(set.DiskCount, c.disks);
        EXPECT_EQ(set.MultiDiskMode, mdSplitFiles);
        EXPECT_FALSE(set.ImproperArchive);
        if (*c.reference) {
            TZephUnZip one(nullptr);
            one.SortMode = ByName;
            one.WriteZipName(fixtures + "/" + c.reference);
            one.OpenArchive();
            EXPECT_EQ(Names(set), Names(one));
            for (int i = 0; i < set.EntryCount() && i < one.EntryCount(); ++i) {
                EXPECT_EQ(EntryAt(set, i)->Crc32, EntryAt(one, i)->Crc32);
                EXPECT_EQ(EntryAt(set, i)->ReadUncompressedSize(), EntryAt(one, i)->ReadUncompressedSize());
            }
        }
        // The first part is found by its standard name.
        set.OperationState = 1;
        if (*c.firstPart) {
            set.OpenDisk(1);
            EXPECT_EQ(Tail(set.ZipName), c.firstPart);
        } else {
            EXPECT_THROW(set.OpenDisk(1), EFOpenError);
        }
    }
}

// ---- split sets made byte by byte -------------------------------------------------------------

struct TSplitItem {
    std::string name;
    std::string data;
};

// Writes a split set of stored entries: the bytes of one archive cut at the given places into
// stem.z01, stem.z02, ... and stem.zip; returns the parts' paths. Each central record names the
// part and offset of its local header; with endOfPartOffsets a header that starts exactly at a
// cut is recorded at the end of the part before, as Info-ZIP zip -s records some. disks puts
// other disk numbers into the records of the entries it names, offsets other header offsets.
std::vector<std::string> WriteSplitSet(const std::string& stem, const std::vector<TSplitItem>& items,
                                       const std::vector<size_t>& cuts, bool endOfPartOffsets,
                                       const std::map<size_t, uint16_t>& disks = {},
                                       const std::map<size_t, uint32_t>& offsets = {}) {
    std::string bytes;
    std::vector<size_t> at;
    for (const TSplitItem& item : items) {
        at.push_back(bytes.size());
        bytes += LocalHeaderBytes(StoredLocalSpec(item.name, item.data)) + item.data;
    }
    std::vector<size_t> starts = {0};
    starts.insert(starts.end(), cuts.begin(), cuts.end());
    auto place = [&](size_t pos, bool atEndOfPrevious) {
        size_t part = 0;
        while (part + 1 < starts.size() && starts[part + 1] <= pos) ++part;
        if (atEndOfPrevious && part > 0 && starts[part] == pos) --part;
        return std::make_pair(static_cast<uint16_t>(part), static_cast<uint32_t>(pos - starts[part]));
    };
    const size_t cdStart = bytes.size();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto [disk, offset] = place(at[i], endOfPartOffsets);
        TCentralSpec central =
            StoredCentralSpec(items[i].name, items[i].data, offsets.count(i) ? offsets.at(i) : offset);
        central.DiskNumberStart = disks.count(i) ? disks.at(i) : disk;
        bytes += CentralHeaderBytes(central);
    }
    const auto [cdDisk, cdOffset] = place(cdStart, false);
    TEndSpec end;
    end.ThisDisk = static_cast<uint16_t>(cuts.size());
    end.CentralDirDisk = cdDisk;
    end.EntriesThisDisk = end.EntriesTotal = static_cast<uint16_t>(items.size());
    end.CentralDirSize = static_cast<uint32_t>(bytes.size() - cdStart);
    end.CentralDirOffset = cdOffset;
    bytes += EndRecordBytes(end);
    std::vector<std::string> paths;
    for (size_t p = 0; p < starts.size(); ++p) {
        const size_t to = p + 1 < starts.size() ? starts[p + 1] : bytes.size();
        paths.push_back(p + 1 < starts.size() ? stem + Format(".z%2.2d", static_cast<int>(p + 1)) : stem + ".zip");
        WriteFileBytes(paths.back(), bytes.substr(starts[p], to - starts[p]));
    }
    return paths;
}

const std::vector<TSplitItem> kSplitItems = {
    {"a.txt", std::string(100, 'a')}, {"b.txt", std::string(50, 'b')}, {"c.txt", std::string(70, 'c')}};
constexpr size_t kHeaderB = 30 + 5 + 100;          // where b.txt's local header starts
constexpr size_t kHeaderC = kHeaderB + 30 + 5 + 50;  // and c.txt's

// A central record that puts a local header at the very end of its part: the header is at the
// start of the next part, and every entry comes out as stored.
TEST(SplitHeaders, HeaderRecordedAtTheEndOfItsPartIsReadFromTheNextPart) {
    struct Case {
        const char* name;
        std::vector<size_t> cuts;
        bool endOfPartOffsets;
    } cases[] = {
        {"one header at a cut", {kHeaderB}, true},
        {"two headers at cuts, data over a cut", {kHeaderB, kHeaderC, kHeaderC + 30 + 5 + 20}, true},
        {"headers recorded on the part that holds them", {kHeaderB, kHeaderC}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir set, out;
        WriteSplitSet(set.file("set"), kSplitItems, c.cuts, c.endOfPartOffsets);
        TZephUnZip r(nullptr);
        r.WriteZipName(set.file("set.zip"));
        r.WriteDestDir(out.path());
        r.DoAll = true;
        int bad = 0;
        r.OnBadCRC = [&](TObject*, int, int, int) { ++bad; };
        EXPECT_EQ(r.UnZip(), 3);
        EXPECT_EQ(bad, 0);
        for (const TSplitItem& item : kSplitItems) EXPECT_EQ(ReadFileBytes(out.file(item.name)), item.data);
    }
}

constexpr size_t kRecordC = kHeaderC + 30 + 5 + 70 + 2 * (46 + 5);  // c.txt's central record

// A comment that claims more than the set holds: the archive's, or the last entry's (which
// then runs into the end record, also where its record ends the part before). The set, which
// loads its comments with its catalogue, opens with what there is of them before the end records
// and the end of the set, nothing asks for a part after the last, and every entry is extracted.
TEST(SplitHeaders, CommentsCutShortByTheEndOfTheSet) {
    struct Case {
        const char* what;
        bool archiveComment;  // else the last entry's
        std::vector<size_t> cuts;
    } cases[] = {{"the archive comment", true, {kHeaderC}},
                 {"the last entry's comment", false, {kHeaderC}},
                 {"the last entry's comment, its record ending the part before", false, {kHeaderC, kRecordC + 46 + 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir set, out;
        const std::vector<std::string> parts = WriteSplitSet(set.file("set"), kSplitItems, c.cuts, false);
        const std::string& holder = c.cuts.back() > kRecordC ? parts[parts.size() - 2] : parts.back();
        std::string bytes = ReadFileBytes(holder);
        const size_t recordEnd = holder == parts.back() ? bytes.size() - 22 : bytes.size();
        if (c.archiveComment) {
            bytes[recordEnd + 20] = 40;  // of which only "note" follows
            bytes += "note";
        } else {
            bytes[recordEnd - 46 - 5 + 32] = 40;  // c.txt's record, just before the end record
        }
        WriteFileBytes(holder, bytes);
        TUnZipTestRun run(set.file("set.zip"), out.path());
        EXPECT_EQ(run.Run(), 3) << run.All();
        EXPECT_EQ(run.reader.EndOfCentral->ArchiveComment, c.archiveComment ? "note" : "");
        ASSERT_EQ(run.reader.EntryCount(), 3);
        EXPECT_EQ(EntryAt(run.reader, 2)->EntryComment, "");
        for (const TSplitItem& item : kSplitItems) EXPECT_EQ(ReadFileBytes(out.file(item.name)), item.data);
    }
}

// A set whose last central record lost a byte of its name while the end record stayed: the name
// would end in the end record's first byte. A set is not rebuilt from its local headers, so the
// record is as unreadable as one without its signature, on the part of the end record or begun
// on the part before it, and no file is written under a name that the archive does not hold.
TEST(SplitHeaders, RecordRunningIntoTheEndRecordIsNotRead) {
    struct Case {
        const char* what;
        std::vector<size_t> cuts;
    } cases[] = {{"on the end record's part", {kHeaderC}}, {"begun on the part before", {kHeaderC, kRecordC + 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir set, out;
        const std::vector<std::string> parts = WriteSplitSet(set.file("set"), kSplitItems, c.cuts, false);
        std::string last = ReadFileBytes(parts.back());
        ASSERT_EQ(last.substr(last.size() - 22 - 5, 5), "c.txt");
        last.erase(last.size() - 22 - 1, 1);
        WriteFileBytes(parts.back(), last);
        TUnZipTestRun run(set.file("set.zip"), out.path());
        try {
            run.Run();
            ADD_FAILURE() << "no exception";
        } catch (const EBadZipFile& e) {
            EXPECT_STREQ(e.what(), "Not a valid zip file!");
        }
        EXPECT_EQ(ListTree(out.path()), std::vector<std::string>{});
    }
}

// A disk that the set does not have is a missing part, even where a file of its name exists.
TEST(SplitHeaders, DiskBeyondTheLastPartIsMissing) {
    TempDir set, out;
    const std::vector<std::string> parts = WriteSplitSet(set.file("set"), kSplitItems, {kHeaderB}, false, {{1, 5}});
    fs::copy_file(parts.back(), set.file("set.z06"));  // b.txt's header and data at offset 0
    TZephUnZip r(nullptr);
    r.WriteZipName(set.file("set.zip"));
    r.WriteDestDir(out.path());
    r.DoAll = true;
    int done = -1;
    r.OnUnZipComplete = [&](TObject*, int count) { done = count; };
    try {
        r.UnZip();
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("set.z06"), std::string::npos) << e.what();
    }
    // The catalogue runs in disk order: b.txt, on disk 6, comes last.
    EXPECT_EQ(done, 2);
    EXPECT_EQ(ReadFileBytes(out.file("a.txt")), std::string(100, 'a'));
    EXPECT_EQ(ReadFileBytes(out.file("c.txt")), std::string(70, 'c'));
    EXPECT_FALSE(fs::exists(out.file("b.txt")));
}

// A local header that cannot be read whole, because its record puts it past the end of its part
// or so near the end of the set that it runs out of it, locates no data: the entry is skipped and
// said so, and the others are extracted.
TEST(SplitHeaders, HeaderThatCannotBeReadSkipsItsEntry) {
    TempDir probe;
    const std::vector<std::string> probed = WriteSplitSet(probe.file("set"), kSplitItems, {kHeaderC}, false);
    const uint32_t lastPartSize = static_cast<uint32_t>(fs::file_size(probed.back()));
    struct Case {
        const char* name;
        uint16_t disk;
        uint32_t offset;
    } cases[] = {
        {"past the end of its part", 0, 1u << 30},
        {"cut by the end of the set", 1, lastPartSize - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir set, out;
        WriteSplitSet(set.file("set"), kSplitItems, {kHeaderC}, false, {{1, c.disk}}, {{1, c.offset}});
        TUnZipTestRun run(set.file("set.zip"), out.path());
        EXPECT_EQ(run.Run(), 2) << run.All();
        const std::vector<std::string> skips = run.Events("skip");
        ASSERT_EQ(skips.size(), 1u) << run.All();
        EXPECT_EQ(skips[0].substr(0, 12), "skip 2 b.txt") << run.All();  // srFileOpenError
        EXPECT_TRUE(run.Events("badcrc").empty()) << run.All();
        EXPECT_EQ(ReadFileBytes(out.file("a.txt")), kSplitItems[0].data);
        EXPECT_EQ(ReadFileBytes(out.file("c.txt")), kSplitItems[2].data);
        EXPECT_FALSE(fs::exists(out.file("b.txt")));
    }
}

// Disk numbers fill their 32 bits: the set's count, the part after one and an entry's first part
// are counted without overflow, and a part that is not there fails as missing.
TEST(SplitHeaders, DiskNumbersAtTheLimitOfTheirFields) {
    TempDir set, out;
    // One entry whose record names disk 2^31 - 1 through its Zip64 block, in a set whose last
    // disk (holding the directory) is 2^32 - 1.
    TLocalSpec local;
    local.Method = 0;
    local.Crc = Crc32Of("hello");
    local.CompressedSize = local.UncompressedSize = 5;
    local.Name = "a.txt";
    std::string bytes = LocalHeaderBytes(local) + "hello";
    const size_t cdStart = bytes.size();
    TCentralSpec central;
    central.Method = 0;
    central.Crc = local.Crc;
    central.CompressedSize = central.UncompressedSize = 5;
    central.Name = "a.txt";
    central.DiskNumberStart = 0xFFFF;
    central.Extra = ExtraBlock(0x0001, LE32(0x7FFFFFFF));
    bytes += CentralHeaderBytes(central);
    const size_t cdSize = bytes.size() - cdStart;
    const size_t zip64End = bytes.size();
    bytes += Zip64EndRecordBytes(0xFFFFFFFF, 0xFFFFFFFF, 1, 1, cdSize, cdStart);
    bytes += Zip64LocatorBytes(zip64End, 0xFFFFFFFF, 0);
    TEndSpec end;
    end.ThisDisk = end.CentralDirDisk = 0xFFFF;
    end.EntriesThisDisk = end.EntriesTotal = 1;
    end.CentralDirSize = static_cast<uint32_t>(cdSize);
    end.CentralDirOffset = static_cast<uint32_t>(cdStart);
    bytes += EndRecordBytes(end);
    WriteFileBytes(set.file("big.zip"), bytes);

    TZephUnZip r(nullptr);
    r.WriteZipName(set.file("big.zip"));
    r.WriteDestDir(out.path());
    r.DoAll = true;
    r.OpenArchive();
    ASSERT_EQ(r.EntryCount(), 1);
    EXPECT_EQ(r.DiskCount, int64_t{0x100000000});
    EXPECT_EQ(r.DiskIndex, int64_t{0xFFFFFFFF});
    r.CloseArchive();
    try {
        r.UnZip();
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("big.z2147483648"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ListTree(out.path()).empty());

    // The fuzz finding: a directory disk of 2^31 - 1 in a set of 2^32 disks.
    const std::string fixtures = FixturesDir();
    const std::string finding = set.file("finding.zip");
    fs::copy_file(fixtures + "/fuzz-findings/catalogue-zip64-disk-overflow.bin", finding);
    TZephUnZip f(nullptr);
    f.WriteZipName(finding);
    f.IncompleteZipMode = izAssumeBad;
    EXPECT_THROW(f.OpenArchiveWithRetry(), EFOpenError);
}

TEST(SplitPartNames, PartNumbersBeyondThirtyOneBits) {
    const int64_t part = 0x80000000;
    for (TBlockMode mode : {bmStandard, bmClassic}) {
        TZephUnZip r(nullptr);
        r.BlockMode = mode;
        std::string name = "set";
        r.SplitPartName(name, part, spMiddle);
        EXPECT_EQ(name, mode == bmStandard ? "set.z2147483648" : "set.2147483648");
    }
}

// ---- one-part archives cut into split sets ----------------------------------------------------

// Cuts the one-part archive into split sets with the test helper, which rewrites the records that
// locate things for a set: set i is folder/i/set.z01, ... folder/i/set.zip, cut at the bytes of
// cuts[i].
void CutIntoSplitSets(const std::string& archive, const std::string& folder,
                      const std::vector<std::vector<int64_t>>& cuts) {
    // Appended piece by piece: the optimiser misreads a literal joined to a temporary string as
    // overlapping copies.
    std::string command = "python3 ";
    command += ShellQuote(std::string(ZEPH_SOURCE_DIR) + "/tests/support/cut_split_set.py");
    command += ' ';
    command += ShellQuote(archive);
    command += ' ';
    command += ShellQuote(folder);
    for (const std::vector<int64_t>& set : cuts) {
        std::string list;
        for (int64_t c : set) {
            if (!list.empty()) list += ',';
            list += std::to_string(c);
        }
        command += ' ';
        command += ShellQuote(list);
    }
    std::string output;
    ASSERT_EQ(RunShell(command, &output), 0) << output;
}

uint16_t Le16At(const std::string& bytes, int64_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) | static_cast<uint8_t>(bytes.at(at + 1)) << 8);
}

// Where an entry of a one-part archive lies: its local header, the start of its framing (or
// data) behind the header's name and extra field, and the end of its data.
struct TEntryPlace {
    int64_t Header = 0;
    int64_t Framing = 0;
    int64_t End = 0;
};

TEntryPlace PlaceOf(const std::string& archive, const std::string& name) {
    TZephUnZip r(nullptr);
    r.WriteZipName(archive);
    r.OpenArchive();
    const std::string bytes = ReadFileBytes(archive);
    for (int i = 0; i < r.EntryCount(); ++i) {
        if (EntryAt(r, i)->EntryName != name) continue;
        TEntryPlace p;
        p.Header = EntryAt(r, i)->ReadRelativeOffset();
        p.Framing = p.Header + 30 + Le16At(bytes, p.Header + 26) + Le16At(bytes, p.Header + 28);
        p.End = p.Framing + EntryAt(r, i)->ReadCompressedSize();
        return p;
    }
    ADD_FAILURE() << name << " not in " << archive;
    return {};
}

const std::map<std::string, std::string> kFramedFiles = {
    {"a.txt", "the first entry\n"},
    {"b.txt", [] {
         std::string s;
         for (int i = 0; i < 120; ++i) s += "line " + std::to_string(i) + " of the entry whose framing is cut\n";
         return s;
     }()},
    {"c.txt", "the last entry\n"},
};

// Archives of three entries, made once: plain, and encrypted (stored and deflated) traditionally
// by Info-ZIP zip and with AES by 7-Zip. The second entry's local header and framing (encryption
// header; AES salt and verifier, and the authentication code at its end) are where the sets are
// cut.
class SplitFraming : public ::testing::Test {
protected:
    struct TKind {
        const char* archive;
        const char* command;
        int64_t headerLength;  // 0, 12, or the salt and verifier
        bool aes;
    };
    static constexpr TKind kKinds[] = {
        {"plain-deflated.zip", "zip -q", 0, false},
        {"trad-stored.zip", "zip -q -0 -e -P secret", 12, false},
        {"trad-deflated.zip", "zip -q -e -P secret", 12, false},
        {"aes128-stored.zip", "7z a -tzip -mx0 -mem=AES128 -psecret", 8 + 2, true},
        {"aes128-deflated.zip", "7z a -tzip -mx5 -mem=AES128 -psecret", 8 + 2, true},
        {"aes256-stored.zip", "7z a -tzip -mx0 -mem=AES256 -psecret", 16 + 2, true},
        {"aes256-deflated.zip", "7z a -tzip -mx5 -mem=AES256 -psecret", 16 + 2, true},
    };
    static void SetUpTestSuite() {
        if (!ToolAvailable("zip") || !ToolAvailable("7z") || !ToolAvailable("python3")) return;
        root = new TempDir;
        MakeTree(root->file("src"), kFramedFiles);
        made = true;
        for (const TKind& k : kKinds)
            made = made && RunShell("cd " + ShellQuote(root->file("src")) + " && " + k.command + " ../" + k.archive +
                                    " a.txt b.txt c.txt >/dev/null") == 0;
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }
    void SetUp() override {
        if (!root) GTEST_SKIP() << "zip, 7z or python3 is not installed";
        ASSERT_TRUE(made);
    }
    static TempDir* root;
    static bool made;
};
TempDir* SplitFraming::root = nullptr;
bool SplitFraming::made = false;

// Cut at every edge of the second entry's local header, its framing and its authentication code,
// also so that a piece of them starts a part or one part holds nothing else: every entry is
// extracted, and no password question, skip or CRC failure is reported.
TEST_F(SplitFraming, EntriesExtractWhereverTheCutFalls) {
    for (const TKind& k : kKinds) {
        const TEntryPlace b = PlaceOf(root->file(k.archive), "b.txt");
        const int64_t h = b.Framing, n = k.headerLength;
        std::vector<std::vector<int64_t>> cuts = {
            {b.Header},     {b.Header + 1}, {b.Header + 29}, {b.Header + 30}, {h - 1},
            {h},            {h + 1},        {h + n - 1},     {h + n},         {h + 1, h + 3},
            {b.Header + 7, h + 2},          {b.End - 1},     {b.End},
        };
        if (k.aes) {
            cuts.push_back({b.End - 10});
            cuts.push_back({b.End - 9});
            cuts.push_back({b.End - 5});
            cuts.push_back({b.End - 8, b.End - 4});
        }
        TempDir sets;
        CutIntoSplitSets(root->file(k.archive), sets.path(), cuts);
        for (size_t i = 0; i < cuts.size(); ++i) {
            SCOPED_TRACE(std::string(k.archive) + " cut at " + [&] {
                std::string t;
                for (int64_t c : cuts[i]) t += std::to_string(c - b.Header) + " ";
                return t + "past the header";
            }());
            // Where the framing itself is cut, a second run refuses a wrong password for the entry
            // first: the check that read into the next part goes back to the framing's start.
            const bool framingCut = std::any_of(cuts[i].begin(), cuts[i].end(), [&](int64_t c) { return h < c && c < h + n; });
            for (bool wrongFirst : {false, true}) {
                if (wrongFirst && !framingCut) continue;
                SCOPED_TRACE(wrongFirst ? "a wrong password first" : "the right password");
                TempDir out;
                TUnZipTestRun run(sets.file(std::to_string(i) + "/set.zip"), out.path(), {"secret"});
                run.reader.CurrentPassword = "secret";
                run.reader.OnStartUnZip = [&](TObject*, int, std::string& name, bool&) {
                    if (wrongFirst && name.ends_with("b.txt")) run.reader.CurrentPassword = "wrong";
                };
                EXPECT_EQ(run.Run(), 3) << run.All();
                EXPECT_EQ(run.Events("badpassword").size(), wrongFirst ? 1u : 0u) << run.All();
                EXPECT_TRUE(run.Events("skip").empty()) << run.All();
                EXPECT_TRUE(run.Events("badcrc").empty()) << run.All();
                EXPECT_TRUE(CompareTrees(root->file("src"), out.path(), false).empty());
            }
        }
    }
}

// ---- central records cut by a part boundary -------------------------------------------------

// Where the variable parts of each central record of a one-part archive lie.
struct TCentralPlace {
    int64_t Name = 0;     // the name's first byte, right after the fixed 46
    int64_t Extra = 0;    // the extra field's
    int64_t Comment = 0;  // the comment's
    int64_t End = 0;      // the byte after the record
};

std::vector<TCentralPlace> CentralPlacesOf(const std::string& bytes) {
    const size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    std::vector<TCentralPlace> places;
    int64_t at = static_cast<int64_t>(Le16At(bytes, eocd + 16) | Le16At(bytes, eocd + 18) << 16);
    for (int i = Le16At(bytes, eocd + 10); i > 0; --i) {
        TCentralPlace p;
        p.Name = at + 46;
        p.Extra = p.Name + Le16At(bytes, at + 28);
        p.Comment = p.Extra + Le16At(bytes, at + 30);
        p.End = p.Comment + Le16At(bytes, at + 32);
        places.push_back(p);
        at = p.End;
    }
    return places;
}

// Three stored entries whose central records carry what 7-Zip's AES records do not: a Zip64 block
// that holds the offset of the local header, a Unicode-path block that renames its entry (so
// that losing it shows), and comments.
std::string RecordsWithZip64UnicodeAndComments() {
    struct Item {
        const char* name;
        std::string data;
        bool zip64Offset;
        const char* unicodePath;
        const char* comment;
    } items[] = {
        {"dir/a.txt", "alpha alpha\n", true, "", "the first comment"},
        {"b.txt", "beta\n", false, "uni/b.txt", "2nd"},
        {"c.txt", std::string(200, 'c'), true, "", "and the third entry's comment"},
    };
    std::string bytes, directory;
    for (const Item& item : items) {
        TLocalSpec local;
        local.Method = 0;
        local.Crc = Crc32Of(item.data);
        local.CompressedSize = local.UncompressedSize = static_cast<uint32_t>(item.data.size());
        local.Name = item.name;
        TCentralSpec central;
        central.Method = 0;
        central.Crc = local.Crc;
        central.CompressedSize = central.UncompressedSize = local.CompressedSize;
        central.Name = item.name;
        central.RelativeOffset = item.zip64Offset ? 0xFFFFFFFF : static_cast<uint32_t>(bytes.size());
        if (item.zip64Offset) central.Extra = ExtraBlock(0x0001, LE64(bytes.size()));
        if (*item.unicodePath) central.Extra += UnicodePathBlock(item.unicodePath, item.name);
        central.Comment = item.comment;
        directory += CentralHeaderBytes(central);
        bytes += LocalHeaderBytes(local) + item.data;
    }
    TEndSpec end;
    end.EntriesThisDisk = end.EntriesTotal = 3;
    end.CentralDirSize = static_cast<uint32_t>(directory.size());
    end.CentralDirOffset = static_cast<uint32_t>(bytes.size());
    return bytes + directory + EndRecordBytes(end);
}

// A split set cut inside a central record's name, extra field or comment, at any of their bytes
// or edges and at one or more places in a record: the record goes on on the next part, and every
// entry is extracted with its name, its blocks (AES, Zip64 offset, Unicode path) and its comment.
TEST(SplitCentralRecords, EntriesExtractWhereverARecordIsCut) {
    if (!ToolAvailable("7z") || !ToolAvailable("python3")) GTEST_SKIP() << "7z or python3 is not installed";
    TempDir dir;
    MakeTree(dir.file("aes-src"), kFramedFiles);
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("aes-src")) +
                       " && 7z a -tzip -mem=AES256 -psecret ../aes.zip a.txt b.txt c.txt >/dev/null"),
              0);
    MakeTree(dir.file("blocks-src"),
             {{"dir/a.txt", "alpha alpha\n"}, {"uni/b.txt", "beta\n"}, {"c.txt", std::string(200, 'c')}});
    WriteFileBytes(dir.file("blocks.zip"), RecordsWithZip64UnicodeAndComments());
    struct Kind {
        const char* archive;
        const char* source;
        std::vector<std::string> comments;
    } kinds[] = {
        {"aes.zip", "aes-src", {"", "", ""}},
        {"blocks.zip", "blocks-src", {"the first comment", "2nd", "and the third entry's comment"}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.archive);
        const std::vector<TCentralPlace> records = CentralPlacesOf(ReadFileBytes(dir.file(k.archive)));
        ASSERT_EQ(records.size(), 3u);
        std::vector<std::vector<int64_t>> cuts;
        for (const TCentralPlace& p : records) {
            for (int64_t c = p.Name; c <= p.End; ++c) cuts.push_back({c});
            // A part that holds one byte of a record, and three parts for one record.
            cuts.push_back({p.Name + 1, p.Name + 2});
            cuts.push_back({p.Extra + 1, p.Extra + 2});
            cuts.push_back({p.Name + 2, p.Extra + 5, p.Comment + (p.End - p.Comment) / 2});
        }
        cuts.push_back({records[0].Extra + 3, records[1].Name + 1, records[2].Comment - 1});
        const std::string sets = dir.file(std::string(k.archive) + "-sets");
        CutIntoSplitSets(dir.file(k.archive), sets, cuts);
        for (size_t i = 0; i < cuts.size(); ++i) {
            SCOPED_TRACE("cut at " + [&] {
                std::string t;
                for (int64_t c : cuts[i]) t += std::to_string(c) + " ";
                return t;
            }());
            TempDir out;
            TUnZipTestRun run(sets + "/" + std::to_string(i) + "/set.zip", out.path(), {"secret"});
            run.reader.CurrentPassword = "secret";
            int extracted = -1;
            try {
                extracted = run.Run();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "raised: " << e.what();
                continue;
            }
            EXPECT_EQ(extracted, 3) << run.All();
            EXPECT_TRUE(run.Events("skip").empty()) << run.All();
            EXPECT_TRUE(run.Events("badpassword").empty()) << run.All();
            EXPECT_TRUE(run.Events("badcrc").empty()) << run.All();
            EXPECT_EQ(CompareTrees(dir.file(k.source), out.path(), false), std::vector<std::string>{});
            EXPECT_EQ(run.reader.EntryCount(), 3);
            for (int e = 0; e < 3 && e < run.reader.EntryCount(); ++e)
                EXPECT_EQ(EntryAt(run.reader, e)->EntryComment, k.comments[e]) << e;
        }
    }
}

// Part names follow the case of the archive's extension; a part missing under its built name is
// looked for with the extension in the other case before it counts as missing.
TEST(SplitPartNames, CaseOfTheExtension) {
    TZephUnZip upper(nullptr);
    upper.WriteZipName("C:\\backup\\SET.ZIP");
    for (const auto& [part, type, name] : std::vector<std::tuple<int, TSplitPartType, std::string>>{
             {1, spFirst, "C:\\backup\\SET.Z01"}, {12, spMiddle, "C:\\backup\\SET.Z12"}, {3, spLast, "C:\\backup\\SET.ZIP"}}) {
        std::string built = upper.NameWithoutExt;
        upper.SplitPartName(built, part, type);
        EXPECT_EQ(built, name);
    }

    if (!ToolAvailable("python3")) GTEST_SKIP() << "python3 is not installed";
    TempDir made;
    MakeRawZip(made.file("one.zip"), {{.Name = "a.txt", .Data = std::string(300, 'a'), .Method = 0},
                                      {.Name = "b.txt", .Data = std::string(300, 'b'), .Method = 0},
                                      {.Name = "c.txt", .Data = std::string(300, 'c'), .Method = 0}});
    CutIntoSplitSets(made.file("one.zip"), made.file("sets"), {{200, 600}});
    struct Case {
        const char* archive;
        std::vector<std::string> parts;  // the names of set.z01, set.z02 and set.zip
        const char* missing;             // the part named in the open error, or ""
    } cases[] = {
        {"SET.ZIP", {"SET.Z01", "SET.Z02", "SET.ZIP"}, ""},
        {"set.zip", {"set.Z01", "set.Z02", "set.zip"}, ""},
        {"SET.ZIP", {"SET.z01", "SET.z02", "SET.ZIP"}, ""},
        {"SET.ZIP", {"SET.z01", "SET.Z02", "SET.ZIP"}, ""},
        {"SET.ZIP", {"SET.Z01", "", "SET.ZIP"}, "SET.Z02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.parts[0] + " " + c.parts[1]);
        TempDir set, out;
        const char* cut[] = {"set.z01", "set.z02", "set.zip"};
        for (int i = 0; i < 3; ++i)
            if (!c.parts[i].empty()) fs::copy_file(made.file(std::string("sets/0/") + cut[i]), set.file(c.parts[i]));
        TUnZipTestRun run(set.file(c.archive), out.path());
        if (*c.missing) {
            try {
                run.Run();
                ADD_FAILURE() << "no exception";
            } catch (const EFOpenError& e) {
                EXPECT_NE(std::string(e.what()).find(set.file(c.missing)), std::string::npos) << e.what();
            }
            continue;
        }
        EXPECT_EQ(run.Run(), 3) << run.All();
        EXPECT_EQ(ReadFileBytes(out.file("b.txt")), std::string(300, 'b'));
        EXPECT_EQ(ReadFileBytes(out.file("c.txt")), std::string(300, 'c'));
    }
}

// An AES entry over the parts of a split set reaches a part that is missing, or that the disk
// request refuses: the run ends with that error, nothing reads through the closed part, and the
// partial output is gone.
TEST(SplitAes, MissingOrRefusedPartEndsTheEntryCleanly) {
    if (!ToolAvailable("zip") || !ToolAvailable("7z")) GTEST_SKIP() << "zip or 7z is not installed";
    TempDir src;
    std::string noise;
    uint32_t x = 987654321;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    WriteFileBytes(src.file("big.bin"), noise);
    ASSERT_EQ(RunShell("cd " + ShellQuote(src.path()) +
                       " && 7z a -tzip -mem=AES256 -pSecret aes.zip big.bin >/dev/null"
                       " && zip -q -s 64k aes.zip --out set.zip"),
              0);
    ASSERT_TRUE(fs::exists(src.file("set.z03")));
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "disk request refused" : "middle part deleted");
        TempDir set, out;
        for (const char* part : {"set.z01", "set.z02", "set.z03", "set.z04", "set.zip"})
            if (fs::exists(src.file(part)) && (refused || std::string(part) != "set.z02"))
                fs::copy_file(src.file(part), set.file(part));
        TZephUnZip r(nullptr);
        r.WriteZipName(set.file("set.zip"));
        r.WriteDestDir(out.path());
        r.DoAll = true;
        r.CurrentPassword = "Secret";
        if (refused) {
            r.WriteMultiDiskMode(mdRemovableDisks);
            r.WriteVerifyDiskLabels(false);
            r.OnGetNextDisk = [&](TObject*, int64_t disk, std::string& name) {
                name = disk == 2 ? "" : disk == r.DiskCount ? set.file("set.zip") : set.file(Format("set.z%2.2d", static_cast<int>(disk)));
            };
            EXPECT_THROW(r.UnZip(), EUserCanceled);
        } else {
            EXPECT_THROW(r.UnZip(), EFOpenError);
        }
        EXPECT_EQ(r.ArchiveFile, nullptr);
        EXPECT_TRUE(ListTree(out.path()).empty());
    }
}

}  // namespace
