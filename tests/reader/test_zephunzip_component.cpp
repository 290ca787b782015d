// The reader component itself: values after construction, property writers, the catalogue's
// index, copying, the shared flags and the message routine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/Dialogs.h"
#include "platform/os/MessageBox.h"
#include "platform/os/MessageQueue.h"
#include "reader/ArLib.h"
#include "reader/ZephUnZip.h"
#include "reader/arSStrm.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/StoredZip.h"
#include "tests/support/TempDir.h"

namespace {

using Item = TStoredItem;
// Short alias so the tests can pass name and content pairs, as TStoredItem values, straight into
// an archive image written with WriteFileBytes.
const auto BuildZip = BuildStoredZip;

// Installs dialog and message-box stand-ins for one test and removes them afterwards.
class DialogHooks {
public:
    // Resets the open-file, select-folder and message-box handlers to null when the test ends, so
    // a handler that captured one test's locals by reference is never called by a later test.
    ~DialogHooks() {
        SetOpenFileDialogHandler(nullptr);
        SetSelectFolderHandler(nullptr);
        SetMessageBoxHandler(nullptr);
    }
};

// Writes an archive of two entries, a.txt and sub/b.txt, into the test's folder and returns its
// path; tests that open it expect EntryCount() to give 2.
std::string MakeSmallZip(const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    WriteFileBytes(path, BuildZip({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
    return path;
}

// Pins the value of each public setting and state field right after construction, so a changed
// default fails here and a deliberate change must update the matching line.
TEST(ZephUnZipCreate, FieldsAfterConstruction) {
    TZephUnZip r(nullptr);
    EXPECT_EQ(r.ZipName, "");
    EXPECT_EQ(r.DestDir, "");
    EXPECT_EQ(r.SortMode, ByNone);
    EXPECT_FALSE(r.RecreateDirs);
    EXPECT_EQ(r.OverwriteMode, Prompt);
    // FilesList, RelativePathList, CurrentEntry and EndOfCentral exist from construction on, while
    // EntryList, SortedEntryList, ArchiveFile, OutputStream and OutputMemory stay null until an
    // archive or output is set up.
    ASSERT_NE(r.FilesList, nullptr);
    EXPECT_EQ(r.FilesList->Count(), 0);
    EXPECT_FALSE(r.DoAll);
    EXPECT_EQ(r.CurrentPassword, "");
    EXPECT_EQ(r.IncompleteZipMode, izAssumeMulti);
    EXPECT_FALSE(r.KeepZipOpen);
    EXPECT_TRUE(r.DoProcessMessages);
    EXPECT_EQ(r.DiskCount, 1);
    EXPECT_TRUE(r.RetainAttributes);
    EXPECT_EQ(r.ThisVersion, 451);
    EXPECT_EQ(r.ThisBuild, 1);
    EXPECT_EQ(r.ThisReleaseLevel, "Release");
    EXPECT_FALSE(r.ReplaceReadOnly);
    EXPECT_EQ(r.SelectedCount, 0);
    EXPECT_EQ(r.OutputBufferLimit, 0);
    EXPECT_FALSE(r.ImproperArchive);
    EXPECT_FALSE(r.CryptBeforePack);
    EXPECT_EQ(r.OEMConvert, oemFlexible);
    // Each handler tests false while unset, so one handler assigned by construction would make the
    // whole expression true.
    EXPECT_FALSE(r.OnStartUnZipInfo || r.OnStartUnZip || r.OnEndUnZip || r.OnPromptForOverwrite ||
                 r.OnBadPassword || r.OnBadCRC || r.OnInCompleteZip || r.OnUnZipComplete ||
                 r.OnGetNextBuffer || r.OnDecrypt || r.OnFilePercentDone || r.OnTotalPercentDone ||
                 r.OnSkippingFile || r.OnGetNextDisk || r.OnFileNameForSplitPart || r.OnHandleMessage);
    EXPECT_EQ(r.OperationState, 0);
    EXPECT_EQ(r.BlockMode, bmStandard);
    EXPECT_FALSE(r.InOperation);
    EXPECT_EQ(r.RootDir, "");
    ASSERT_NE(r.RelativePathList, nullptr);
    EXPECT_EQ(r.RelativePathList->Count(), 0);
    EXPECT_FALSE(r.TestOnly);
    EXPECT_FALSE(r.FlushFilesOnClose);
    EXPECT_EQ(r.StreamBufferSize, 8192);
    EXPECT_FALSE(r.ArchiveFromStream);
    EXPECT_TRUE(r.VerifyDiskLabels);
    EXPECT_EQ(r.MultiDiskMode, mdNone);
    ASSERT_NE(r.CurrentEntry, nullptr);
    EXPECT_EQ(r.CurrentEntry->OEMConvert, oemFlexible);
    EXPECT_EQ(r.EntryList, nullptr);
    EXPECT_EQ(r.SortedEntryList, nullptr);
    EXPECT_EQ(r.ArchiveDate, 0);
    EXPECT_FALSE(r.ArchiveDamaged);
    EXPECT_EQ(r.DiskIndex, 0);
    EXPECT_EQ(r.ArchiveFile, nullptr);
    ASSERT_NE(r.EndOfCentral, nullptr);
    EXPECT_EQ(r.EndOfCentral->ReadEntriesTotal(), 0u);
    EXPECT_FALSE(r.UnzipSelectedOnly);
    EXPECT_EQ(r.MessageText, "");
    EXPECT_FALSE(r.CancelRequested);
    EXPECT_FALSE(r.PauseRequested);
    EXPECT_EQ(r.OutputStream, nullptr);
    EXPECT_FALSE(r.OutputToStream);
    EXPECT_FALSE(r.OutputToMemory);
    EXPECT_EQ(r.OutputMemory, nullptr);
    EXPECT_EQ(r.OutputMemoryLength, 0);
    EXPECT_FALSE(r.FixingArchive);
    EXPECT_EQ(r.NameWithoutExt, "");
    EXPECT_EQ(r.EntryCount(), 0);
}

// The reader is created with an owner and found by the name "unzip"; the test never deletes the
// raw pointer, because resetting the owner is expected to free it.
TEST(ZephUnZipCreate, OwnerReleasesTheReader) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* r = new TZephUnZip(owner.get());
    r->SetName("unzip");
    EXPECT_EQ(owner->FindComponent("unzip"), r);
    owner.reset();  // must free the reader without a leak or a double free (ASan watches)
}

// NewHeaderInfo gives each new header record the reader's OEMConvert as it stands at the moment of
// the call.
TEST(ZephUnZipCreate, NewHeaderInfoTakesTheCurrentOemSetting) {
    TZephUnZip r(nullptr);
    EXPECT_EQ(r.NewHeaderInfo()->OEMConvert, oemFlexible);
    r.OEMConvert = oemNever;
    EXPECT_EQ(r.NewHeaderInfo()->OEMConvert, oemNever);
    // The current entry keeps its copy until Loaded hands the setting on.
    EXPECT_EQ(r.CurrentEntry->OEMConvert, oemFlexible);
    // Loaded copies the reader's OEMConvert into CurrentEntry; until that call the entry keeps the
    // value it got at construction.
    r.Loaded();
    EXPECT_EQ(r.CurrentEntry->OEMConvert, oemNever);
}

// WriteThisVersion, WriteThisBuild and WriteThisReleaseLevel are expected to ignore their
// arguments, and Loaded to restore 451, 1 and "Release" over values written straight into the
// fields.
TEST(ZephUnZipVersion, WritersAndLoadedKeepTheComponentsOwnValues) {
    TZephUnZip r(nullptr);
    r.WriteThisVersion(7);
    r.WriteThisBuild(9);
    r.WriteThisReleaseLevel("Beta");
    EXPECT_EQ(r.ThisVersion, 451);
    EXPECT_EQ(r.ThisBuild, 1);
    EXPECT_EQ(r.ThisReleaseLevel, "Release");
    // A resource that stored other values directly is corrected once loading ends.
    r.ThisVersion = 3;
    r.ThisBuild = 4;
    r.ThisReleaseLevel = "Old";
    r.Loaded();
    EXPECT_EQ(r.ThisVersion, 451);
    EXPECT_EQ(r.ThisBuild, 1);
    EXPECT_EQ(r.ThisReleaseLevel, "Release");
}

TEST(ZephUnZipZipName, NameWithoutExtension) {
    struct Case {
        const char* zipName;
        const char* stem;
    } cases[] = {
        {"C:\\dir\\update.zip", "C:\\dir\\update"},
        {"update.zip", "update"},
        {"C:\\ver.2\\update", "C:\\ver.2\\update"},
        {"C:\\dir\\a.b.zip", "C:\\dir\\a.b"},
        {"C:\\dir\\my.update.zip", "C:\\dir\\my.update"},
        {"C:update.zip", "C:update"},
        {"/tmp/x.y/set.zip", "/tmp/x.y/set"},
        {"/tmp/x.y/set", "/tmp/x.y/set"},
        {"", ""},
    };
    for (const Case& c : cases) {
        TZephUnZip r(nullptr);
        // A different name beforehand makes every case, the empty one too, a real change of name.
        r.ZipName = "something else";
        r.WriteZipName(c.zipName);
        EXPECT_EQ(r.ZipName, c.zipName);
        EXPECT_EQ(r.NameWithoutExt, c.stem) << c.zipName;
    }
}

// A name that differs only in letter case counts as the same archive: the stored name keeps its
// first spelling, the catalogue of two entries survives and the open file stays open.
TEST(ZephUnZipZipName, SameNameInOtherCaseKeepsCatalogueAndArchive) {
    TempDir dir;
    const std::string path = MakeSmallZip(dir, "update.zip");
    TZephUnZip r(nullptr);
    r.WriteZipName(path);
    r.KeepZipOpen = true;
    // With KeepZipOpen set, OpenArchive reads the catalogue and leaves ArchiveFile open
    // afterwards.
    r.OpenArchive();
    ASSERT_EQ(r.EntryCount(), 2);
    ASSERT_NE(r.ArchiveFile, nullptr);
    std::string upper = path;
    const size_t at = upper.rfind("update.zip");
    // 10 is the length of "update.zip", so only the file part of the path changes its letter case.
    upper.replace(at, 10, "Update.ZIP");
    r.WriteZipName(upper);
    EXPECT_EQ(r.ZipName, path);  // unchanged, also in its letter case
    EXPECT_EQ(r.EntryCount(), 2);
    EXPECT_NE(r.ArchiveFile, nullptr);
}

// A really different name drops the catalogue and the archive-wide flags and closes the file
// although KeepZipOpen is set; KeepZipOpen itself is a setting and survives.
TEST(ZephUnZipZipName, NewNameDropsCatalogueAndClosesArchiveEvenWhenKeptOpen) {
    TempDir dir;
    const std::string path = MakeSmallZip(dir, "update.zip");
    TZephUnZip r(nullptr);
    r.WriteZipName(path);
    r.KeepZipOpen = true;
    r.OpenArchive();
    ASSERT_EQ(r.EntryCount(), 2);
    // Set by hand so the test proves WriteZipName clears them instead of carrying them over to the
    // next archive.
    r.ArchiveDamaged = true;
    r.ArchiveFromStream = true;
    r.DiskCount = 3;
    r.MultiDiskMode = mdSplitFiles;
    r.WriteZipName(dir.file("other.zip"));
    EXPECT_EQ(r.EntryCount(), 0);
    EXPECT_EQ(r.EntryList, nullptr);
    EXPECT_EQ(r.SortedEntryList, nullptr);
    EXPECT_EQ(r.ArchiveFile, nullptr);
    EXPECT_EQ(r.ArchiveDate, 0);
    EXPECT_EQ(r.EndOfCentral->ReadEntriesTotal(), 0u);
    EXPECT_FALSE(r.ArchiveDamaged);
    EXPECT_FALSE(r.ArchiveFromStream);
    EXPECT_TRUE(r.KeepZipOpen);
    // Left for the next catalogue read to set.
    EXPECT_EQ(r.DiskCount, 3);
    EXPECT_EQ(r.MultiDiskMode, mdSplitFiles);
}

// A value ending in "?" opens the file dialog instead of being stored: the folder before the "?"
// becomes the start folder in backslash form, and "C:\\" is used for a bare "?" or a folder that
// does not exist; the picked file is stored and its stem derived as for any name.
TEST(ZephUnZipZipName, QuestionMarkAsksForTheFile) {
    DialogHooks hooks;
    TempDir dir;
    struct Case {
        std::string value;
        std::string expectedStart;
    } cases[] = {
        {"?", "C:\\"},
        {dir.path() + "/?", dir.path() + "\\"},
        {dir.path() + "/missing/?", "C:\\"},
    };
    for (const Case& c : cases) {
        std::string seenTitle, seenFilter, seenStart;
        SetOpenFileDialogHandler([&](const std::string& title, const std::string& filter,
                                     const std::string& initialDir, std::string& fileName) {
            seenTitle = title;
            seenFilter = filter;
            seenStart = initialDir;
            fileName = "/chosen/pick.zip";
            return true;
        });
        TZephUnZip r(nullptr);
        r.WriteZipName(c.value);
        EXPECT_EQ(seenStart, c.expectedStart) << c.value;
        EXPECT_EQ(seenTitle, "Open a Zip File");
        EXPECT_EQ(seenFilter,
                  "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*");
        EXPECT_EQ(r.ZipName, "/chosen/pick.zip");
        EXPECT_EQ(r.NameWithoutExt, "/chosen/pick");
    }
}

// With no dialog handler the dialog reports cancellation; WriteZipName then throws EUserCanceled
// and leaves the name, stem, catalogue and open file as they were.
TEST(ZephUnZipZipName, CancelledDialogRaisesAndKeepsEverything) {
    DialogHooks hooks;  // no dialog installed: the stand-in answers "cancelled"
    TempDir dir;
    const std::string path = MakeSmallZip(dir, "update.zip");
    TZephUnZip r(nullptr);
    r.WriteZipName(path);
    r.KeepZipOpen = true;
    r.OpenArchive();
    try {
        r.WriteZipName("?");
        FAIL() << "no exception";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled setting zip file name.");
    }
    EXPECT_EQ(r.ZipName, path);
    EXPECT_EQ(r.NameWithoutExt, dir.file("update"));
    EXPECT_EQ(r.EntryCount(), 2);
    EXPECT_NE(r.ArchiveFile, nullptr);
}

// In design state, with csDesigning set in FComponentState, "?" is stored literally without a
// dialog and NameWithoutExt keeps the stem of the previous name.
TEST(ZephUnZipZipName, DesignStateStoresTheNameOnly) {
    TZephUnZip r(nullptr);
    r.WriteZipName("C:\\a\\b.zip");
    struct Designer : TZephUnZip {
        using TZephUnZip::TZephUnZip;
        void Design() { FComponentState |= csDesigning; }
    } d(nullptr);
    d.WriteZipName("C:\\a\\b.zip");
    d.Design();
    d.WriteZipName("?");  // no dialog while designing
    EXPECT_EQ(d.ZipName, "?");
    EXPECT_EQ(d.NameWithoutExt, "C:\\a\\b");
}

// Exactly one trailing backslash or slash is removed: "C:\\out\\\\" keeps one, "C:\\" becomes
// "C:", and a value without one is stored unchanged.
TEST(ZephUnZipDestDir, OneTrailingSeparatorIsRemoved) {
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {
        {"C:\\out\\", "C:\\out"}, {"C:\\", "C:"},          {"C:\\out\\\\", "C:\\out\\"},
        {"C:\\out", "C:\\out"},   {"/tmp/out/", "/tmp/out"}, {"", ""},
    };
    for (const Case& c : cases) {
        TZephUnZip r(nullptr);
        r.WriteDestDir(c.value);
        EXPECT_EQ(r.ReadDestDir(), c.stored) << c.value;
    }
}

// "?" opens the folder picker starting at the current DestDir; the chosen folder then loses its
// trailing separator like a typed value, giving "/picked/folder".
TEST(ZephUnZipDestDir, QuestionMarkSelectsAFolder) {
    DialogHooks hooks;
    TempDir dir;
    std::string seenStart;
    SetSelectFolderHandler([&](const std::string&, std::string& folder) {
        seenStart = folder;
        folder = "/picked/folder/";
        return true;
    });
    TZephUnZip r(nullptr);
    r.WriteDestDir(dir.path());
    r.WriteDestDir("?");
    EXPECT_EQ(seenStart, dir.path());
    EXPECT_EQ(r.DestDir, "/picked/folder");
}

// When the current DestDir cannot be reached, the picker starts at the folder CurrentFolder(0,
// ...) reports instead.
TEST(ZephUnZipDestDir, UnreachableDestDirStartsAtTheCurrentFolder) {
    DialogHooks hooks;
    std::string seenStart;
    SetSelectFolderHandler([&](const std::string&, std::string& folder) {
        seenStart = folder;
        return true;
    });
    TZephUnZip r(nullptr);
    r.WriteDestDir("/no/such/folder/here");
    r.WriteDestDir("?");
    std::string current;
    CurrentFolder(0, current);
    EXPECT_EQ(seenStart, current);
}

// Cancelling throws EUserCanceled with exactly this message text and leaves DestDir as it was.
TEST(ZephUnZipDestDir, CancelledSelectionRaisesAndKeepsDestDir) {
    DialogHooks hooks;
    TZephUnZip r(nullptr);
    r.WriteDestDir("C:\\keep");
    try {
        r.WriteDestDir("?");
        FAIL() << "no exception";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled Set Desination Directory");
    }
    EXPECT_EQ(r.DestDir, "C:\\keep");
}

// WriteRootDir adds a backslash unless the value already ends in one, then replaces the whole
// RelativePathList with that single line; an empty value leaves one empty line, not an empty list.
TEST(ZephUnZipRootDir, RootDirBecomesTheOnlyRelativePath) {
    struct Case {
        const char* value;
        const char* root;
    } cases[] = {{"base", "base\\"}, {"base\\", "base\\"}, {"a\\b", "a\\b\\"}, {"", ""}};
    for (const Case& c : cases) {
        TZephUnZip r(nullptr);
        r.RelativePathList->Add("old\\");
        r.RelativePathList->Add("older\\");
        r.WriteRootDir(c.value);
        EXPECT_EQ(r.RootDir, c.root);
        ASSERT_EQ(r.RelativePathList->Count(), 1) << c.value;
        EXPECT_EQ(r.RelativePathList->Strings(0), c.root);
    }
}

// StripRelativePath removes the first list line that starts the folder, ignoring letter case, so
// "ROOT\\" strips "root\\sub\\" to "sub\\"; it returns the result and also writes it back into its
// argument, and an empty line, an empty list or no match leaves the folder unchanged.
TEST(ZephUnZipRootDir, StripRelativePath) {
    struct Case {
        std::vector<std::string> lines;
        std::string dir;
        std::string result;
    } cases[] = {
        {{"ROOT\\"}, "root\\sub\\", "sub\\"},
        {{"ROOT\\"}, "other\\sub\\", "other\\sub\\"},
        {{"x\\", "root\\", "root\\sub\\"}, "root\\sub\\deep\\", "sub\\deep\\"},  // first match wins
        {{""}, "any\\", "any\\"},
        {{}, "any\\", "any\\"},
        {{"root\\sub\\"}, "root\\", "root\\"},  // a line longer than the folder does not match
    };
    for (const Case& c : cases) {
        TZephUnZip r(nullptr);
        for (const std::string& line : c.lines) r.RelativePathList->Add(line);
        std::string dir = c.dir;
        EXPECT_EQ(r.StripRelativePath(dir), c.result) << c.dir;
        EXPECT_EQ(dir, c.result);
    }
}

// The writers copy lines into the lists the reader already owns: the list pointers stay the same
// and clearing the source afterwards loses nothing.
TEST(ZephUnZipLists, WritersCopyLinesIntoTheOwnedLists) {
    TZephUnZip r(nullptr);
    TStrings* files = r.FilesList.get();
    TStrings* relative = r.RelativePathList.get();
    TStringList source;
    source.Add("*.txt");
    source.Add("sub\\*");
    r.WriteFilesList(&source);
    r.WriteRelativePathList(&source);
    source.Clear();
    EXPECT_EQ(r.FilesList.get(), files);
    EXPECT_EQ(r.RelativePathList.get(), relative);
    ASSERT_EQ(r.FilesList->Count(), 2);
    EXPECT_EQ(r.FilesList->Strings(1), "sub\\*");
    EXPECT_EQ(r.RelativePathList->Count(), 2);
    // Passing the reader's own list must keep its lines, so the copy may not clear the target
    // before it reads the source.
    r.WriteFilesList(r.FilesList.get());  // its own list: nothing lost
    EXPECT_EQ(r.FilesList->Count(), 2);
}

// Before any sort EntryNameAt follows the archive's order and returns the name without its folder,
// "dir/alpha.txt" giving "alpha.txt"; after ApplySortMode(ByFileName) it follows the sorted view.
TEST(ZephUnZipIndex, EntryNameAtFollowsTheSortedView) {
    TempDir dir;
    const std::string path = dir.file("sorted.zip");
    WriteFileBytes(path, BuildZip({{"zeta.txt", "z"}, {"dir/alpha.txt", "a"}, {"mid.txt", "m"}}));
    TZephUnZip r(nullptr);
    r.WriteZipName(path);
    r.OpenArchive();
    ASSERT_EQ(r.EntryCount(), 3);
    EXPECT_EQ(r.EntryNameAt(0), "zeta.txt");
    EXPECT_EQ(r.EntryNameAt(1), "alpha.txt");
    r.ApplySortMode(ByFileName);
    EXPECT_EQ(r.SortMode, ByFileName);
    EXPECT_EQ(r.EntryNameAt(0), "alpha.txt");
    EXPECT_EQ(r.EntryNameAt(2), "zeta.txt");
}

// An index below 0 or at or past EntryCount() throws EListError naming the index; a reader without
// a catalogue throws for index 0 as well.
TEST(ZephUnZipIndex, BadIndexRaisesListError) {
    TempDir dir;
    TZephUnZip r(nullptr);
    r.WriteZipName(MakeSmallZip(dir, "two.zip"));
    r.OpenArchive();
    for (int index : {-1, 2, 100}) {
        try {
            r.EntryNameAt(index);
            FAIL() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "Index " + std::to_string(index) + " is out of range");
        }
    }
    TZephUnZip empty(nullptr);
    EXPECT_THROW(empty.EntryNameAt(0), EListError);
}

// Assign copies settings, lists and handlers from another reader, but the test expects
// NameWithoutExt, FlushFilesOnClose, BlockMode, OEMConvert, OnHandleMessage and OnDecrypt to keep
// the target's own values.
TEST(ZephUnZipAssign, CopiesSettingsAndAllButTwoHandlers) {
    TZephUnZip a(nullptr), b(nullptr);
    a.ZipName = "C:\\a.zip";  // straight into the field: Assign must not open a dialog either
    a.DestDir = "C:\\out";
    a.RootDir = "root\\";
    a.SortMode = ByDate;
    a.RecreateDirs = true;
    a.OverwriteMode = ifNewer;
    a.FilesList->Add("*.txt");
    a.RelativePathList->Add("x\\");
    a.DoAll = true;
    a.IncompleteZipMode = izAssumeBad;
    a.KeepZipOpen = true;
    a.DoProcessMessages = false;
    a.RetainAttributes = false;
    a.ReplaceReadOnly = true;
    a.FlushFilesOnClose = true;
    a.BlockMode = bmClassic;
    a.OEMConvert = oemNever;
    int completeCalls = 0, messageCalls = 0, decryptCalls = 0;
    a.OnUnZipComplete = [&](TObject*, int) { ++completeCalls; };
    a.OnHandleMessage = [&](TObject*, int, const std::string&, const std::string&, unsigned, int&) {
        ++messageCalls;
    };
    a.OnDecrypt = [&](TObject*, uint8_t*, int, const std::string&) { ++decryptCalls; };
    a.OnGetNextDisk = [](TObject*, int, std::string&) {};
    a.OnFileNameForSplitPart = [](TObject*, std::string&, int, TSplitPartType) {};
    // The line "old" shows that Assign replaces the target's FilesList rather than appending to
    // it: afterwards it holds only "*.txt".
    b.FilesList->Add("old");

    b.Assign(&a);
    EXPECT_EQ(b.ZipName, "C:\\a.zip");
    EXPECT_EQ(b.NameWithoutExt, "");
    EXPECT_EQ(b.DestDir, "C:\\out");
    EXPECT_EQ(b.RootDir, "root\\");
    EXPECT_EQ(b.SortMode, ByDate);
    EXPECT_TRUE(b.RecreateDirs);
    EXPECT_EQ(b.OverwriteMode, ifNewer);
    ASSERT_EQ(b.FilesList->Count(), 1);
    EXPECT_EQ(b.FilesList->Strings(0), "*.txt");
    EXPECT_EQ(b.RelativePathList->Strings(0), "x\\");
    EXPECT_TRUE(b.DoAll);
    EXPECT_EQ(b.IncompleteZipMode, izAssumeBad);
    EXPECT_TRUE(b.KeepZipOpen);
    EXPECT_FALSE(b.DoProcessMessages);
    EXPECT_FALSE(b.RetainAttributes);
    EXPECT_TRUE(b.ReplaceReadOnly);
    EXPECT_FALSE(b.FlushFilesOnClose);
    EXPECT_EQ(b.BlockMode, bmStandard);
    EXPECT_EQ(b.OEMConvert, oemFlexible);
    EXPECT_TRUE(b.OnGetNextDisk);
    EXPECT_TRUE(b.OnFileNameForSplitPart);
    ASSERT_TRUE(b.OnUnZipComplete);
    // Calling the copied handler raises a's counter, so the copy still runs the lambda that
    // captured the test's locals.
    b.OnUnZipComplete(&b, 1);
    EXPECT_EQ(completeCalls, 1);
    EXPECT_FALSE(b.OnHandleMessage);
    EXPECT_FALSE(b.OnDecrypt);
}

// Assign from anything other than a reader falls through to the inherited Assign, which is
// expected to throw EConvertError for a string list.
TEST(ZephUnZipAssign, OtherSourcesGoToTheInheritedAssign) {
    TZephUnZip r(nullptr);
    TStringList list;
    EXPECT_THROW(r.Assign(&list), EConvertError);
}

// SwapBusy and SwapOperationState set InOperation and OperationState and return the value held
// before, so a caller can put the old value back when it is done.
TEST(ZephUnZipFlags, SwapsReturnThePreviousValue) {
    TZephUnZip r(nullptr);
    EXPECT_FALSE(r.SwapBusy(true));
    EXPECT_TRUE(r.InOperation);
    EXPECT_TRUE(r.SwapBusy(false));
    EXPECT_FALSE(r.InOperation);
    EXPECT_EQ(r.SwapOperationState(1), 0);
    EXPECT_EQ(r.OperationState, 1);
    EXPECT_EQ(r.SwapOperationState(5), 1);
    EXPECT_EQ(r.SwapOperationState(0), 5);
}

// The accessors read and write the same fields that MultiDiskMode and VerifyDiskLabels expose
// directly.
TEST(ZephUnZipFlags, MultiDiskAccessors) {
    TZephUnZip r(nullptr);
    r.WriteMultiDiskMode(mdRemovableDisks);
    EXPECT_EQ(r.ReadMultiDiskMode(), mdRemovableDisks);
    EXPECT_EQ(r.MultiDiskMode, mdRemovableDisks);
    r.WriteVerifyDiskLabels(false);
    EXPECT_FALSE(r.ReadVerifyDiskLabels());
}

// WaitWhilePaused runs the message pump at least once and keeps running it while PauseRequested is
// true: the second round clears the flag, giving 2 rounds, and a call with no pause adds exactly
// one more.
TEST(ZephUnZipPause, WaitsAtLeastOnceAndUntilThePauseEnds) {
    TZephUnZip r(nullptr);
    int pumps = 0;
    SetMessagePump([&] {
        ++pumps;
        if (pumps == 2) r.PauseRequested = false;  // the user resumes while the reader waits
    });
    r.PauseRequested = true;
    r.WaitWhilePaused();
    EXPECT_EQ(pumps, 2);
    r.WaitWhilePaused();  // no pause requested: still one round
    EXPECT_EQ(pumps, 3);
    // Removes the pump, which captures the local reader by reference, before the test ends.
    SetMessagePump(nullptr);
}

// CloseArchive leaves the file open while KeepZipOpen is set and closes it otherwise; closing
// never drops the catalogue read before.
TEST(ZephUnZipArchive, CloseArchiveHonoursKeepZipOpen) {
    TempDir dir;
    TZephUnZip r(nullptr);
    r.WriteZipName(MakeSmallZip(dir, "a.zip"));
    r.KeepZipOpen = true;
    r.OpenArchive();
    r.CloseArchive();
    EXPECT_NE(r.ArchiveFile, nullptr);
    r.KeepZipOpen = false;
    r.CloseArchive();
    EXPECT_EQ(r.ArchiveFile, nullptr);
    EXPECT_EQ(r.EntryCount(), 2);  // the catalogue stays
}

// ResetArchive closes the file even with KeepZipOpen set, drops the catalogue and sorted view,
// returns DiskCount and MultiDiskMode to their construction values and clears ZipName.
TEST(ZephUnZipArchive, ResetArchiveClosesAndForgetsEverything) {
    TempDir dir;
    TZephUnZip r(nullptr);
    r.WriteZipName(MakeSmallZip(dir, "a.zip"));
    r.KeepZipOpen = true;
    r.SortMode = ByName;
    r.OpenArchive();
    // With SortMode ByName the sorted view is a list of its own, not EntryList itself, so the
    // reset has two lists to drop.
    ASSERT_NE(r.SortedEntryList, r.EntryList.get());  // a view of its own
    r.ArchiveDamaged = true;
    r.ImproperArchive = true;
    r.DiskCount = 4;
    r.DiskIndex = 3;
    r.WriteMultiDiskMode(mdSplitFiles);
    r.ResetArchive();
    EXPECT_EQ(r.ArchiveFile, nullptr);
    EXPECT_TRUE(r.KeepZipOpen);
    EXPECT_EQ(r.EntryList, nullptr);
    EXPECT_EQ(r.SortedEntryList, nullptr);
    EXPECT_EQ(r.EntryCount(), 0);
    EXPECT_FALSE(r.ArchiveDamaged);
    EXPECT_EQ(r.ArchiveDate, 0);
    EXPECT_EQ(r.DiskCount, 1);
    EXPECT_EQ(r.MultiDiskMode, mdNone);
    EXPECT_EQ(r.ZipName, "");
    // NameWithoutExt, ImproperArchive and DiskIndex are expected to survive the reset unchanged.
    EXPECT_EQ(r.NameWithoutExt, dir.file("a"));
    EXPECT_TRUE(r.ImproperArchive);
    EXPECT_EQ(r.DiskIndex, 3);
}

// With OnHandleMessage set, ShowReaderMessage passes the reader as sender together with id, text,
// caption and flags, and returns the ret the handler sets; no message box is shown.
TEST(ZephUnZipMessages, HandlerAnswersInsteadOfTheBox) {
    DialogHooks hooks;
    int boxes = 0;
    SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
        ++boxes;
        return IDOK;
    });
    TZephUnZip r(nullptr);
    struct Seen {
        TObject* sender = nullptr;
        int id = 0;
        std::string text, caption;
        unsigned flags = 99;
    } seen;
    r.OnHandleMessage = [&](TObject* sender, int id, const std::string& text, const std::string& caption,
                            unsigned flags, int& ret) {
        seen = {sender, id, text, caption, flags};
        ret = IDYES;
    };
    EXPECT_EQ(r.ShowReaderMessage(196, "Replace existing file a.txt?", "File Exists Alert", MB_YESNO), IDYES);
    EXPECT_EQ(seen.sender, &r);
    EXPECT_EQ(seen.id, 196);
    EXPECT_EQ(seen.text, "Replace existing file a.txt?");
    EXPECT_EQ(seen.caption, "File Exists Alert");
    EXPECT_EQ(seen.flags, static_cast<unsigned>(MB_YESNO));
    EXPECT_EQ(boxes, 0);
}

// Without OnHandleMessage the message-box handler answers and its result is returned; with no box
// handler at all the result is 0.
TEST(ZephUnZipMessages, WithoutHandlerTheSystemBoxAnswers) {
    DialogHooks hooks;
    std::string text, caption;
    unsigned flags = 99;
    SetMessageBoxHandler([&](const std::string& t, const std::string& c, unsigned f) {
        text = t;
        caption = c;
        flags = f;
        return IDCANCEL;
    });
    TZephUnZip r(nullptr);
    EXPECT_EQ(r.ShowReaderMessage(197, "Unknown Compression Method", "Zip Error", MB_OK), IDCANCEL);
    EXPECT_EQ(text, "Unknown Compression Method");
    EXPECT_EQ(caption, "Zip Error");
    EXPECT_EQ(flags, static_cast<unsigned>(MB_OK));
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(r.ShowReaderMessage(193, "x", "Error", MB_OK), 0);  // no display: no box could be shown
}

// ShowReaderMessage does not catch what OnHandleMessage throws, so a handler can end an operation
// by throwing EAbort.
TEST(ZephUnZipMessages, HandlerExceptionsPassToTheCaller) {
    TZephUnZip r(nullptr);
    r.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, unsigned, int&) {
        throw EAbort("stop");
    };
    EXPECT_THROW(r.ShowReaderMessage(184, "t", "", MB_OKCANCEL), EAbort);
}

}  // namespace
