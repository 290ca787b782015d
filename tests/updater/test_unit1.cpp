/*
 * Tests the updater's helpers that match process names, end processes and build its message texts,
 * and checks its form as read from the TFORM1 resource. Name matching folds only A to Z, so other
 * letters must match byte for byte. It also counts a kernel name that is cut to 15 bytes as
 * matching a longer wanted name that begins with those bytes. EndProcessesNamed is tried on
 * decoys: copies of /bin/sleep and looping shell scripts started from a temporary folder under
 * per-process names. The progress test drives the reader directly on a small stored zip, with the
 * form's timer and destroy handler switched off.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os/PathNames.h"
#include "platform/os/ProgramStart.h"
#include "platform/ui/FormStreaming.h"
#include "tests/support/CommandLineWritten.h"
#include "tests/support/TempDir.h"
#include "updater/Unit1.h"

namespace {

// A path is cut at its last "/" or "\\" before comparing. So "C:\\other\\pelvane.exe" matches, but
// "xpelvane.exe" and "pelvane.exe.bak" do not, because the whole remaining name must be equal.
TEST(ProcessNameMatches, ComparesTheFileNamePartOrTheWholeNameFoldingOnlyAToZ) {
    struct Case {
        std::string exe;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"pelvane.exe", true},
        {"PELVANE.EXE", true},
        {"C:\\other\\pelvane.exe", true},
        {"/opt/other/PelVane.Exe", true},
        {"pelvane.exe.bak", false},
        {"xpelvane.exe", false},
        {"pelvane", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessNameMatches(c.exe, "pelvane.exe"), c.matches) << c.exe;
    // Only a-z fold: other letters must match byte for byte.
    EXPECT_TRUE(ProcessNameMatches("Vorimba.exe", "vorimba.EXE"));
    EXPECT_FALSE(ProcessNameMatches("VORİMBA.EXE", "vorimba.exe"));
    // Ä and ä are different bytes, and neither is folded.
    EXPECT_FALSE(ProcessNameMatches("ÄPLAYER.EXE", "äplayer.exe"));
}

// Decoys with a name of this test's own, so that nothing else on the machine is touched.
class Decoys : public ::testing::Test {
protected:
    // The sleep copy is made once per name, so a second Start of the same name reuses the file.
    // Each pid is recorded so that TearDown can end it.
    int Start(const std::string& fileName) {
        const std::string path = FDir.file(fileName);
        if (!std::filesystem::exists(path)) {
            std::filesystem::copy_file("/bin/sleep", path);
            chmod(path.c_str(), 0755);
        }
        int pid = 0;
        // A 60-second sleep outlives the test, so a decoy found alive was not ended by the code
        // under test.
        EXPECT_TRUE(StartProgram(path, {"60"}, &pid));
        FPids.push_back(pid);
        // Until then a decoy whose name is cut to the matching 15 bytes would pass for a match.
        EXPECT_TRUE(CommandLineWritten(pid));
        return pid;
    }
    // The child's end as waitpid reports it: true when SIGKILL ended it.
    static bool Killed(int pid) {
        int status = 0;
        // Blocks until the child ends. A decoy that nobody killed ends on its own after 60 s with
        // a normal exit, which gives false.
        return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    static bool Alive(int pid) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and reaps nothing. A child
        // that has ended, or a pid that is not a child, gives false.
        return waitpid(pid, &status, WNOHANG) == 0;
    }
    // Each recorded decoy is sent SIGKILL and reaped, so that no sleep outlives a failed test.
    void TearDown() override {
        for (int pid : FPids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // With a pid of 1234, "zephdecoy" becomes "zephdecoy-1234.exe". Runs in parallel thus never
    // share names, and nothing else on the machine carries them.
    std::string Unique(const std::string& base) { return base + "-" + std::to_string(getpid()) + ".exe"; }
    TempDir FDir;
    std::vector<int> FPids;
};

TEST_F(Decoys, EndProcessesNamedEndsEveryMatchAndNothingElse) {
    const std::string name = Unique("zephdecoy");
    const int first = Start(name);
    const int second = Start(name);
    // With a pid of 1234, this name and the first one share the 15 bytes "zephdecoy-1234." that
    // the kernel keeps. Only the full name tells the ".bak" decoy apart.
    const int other = Start(Unique("zephdecoy") + ".bak");
    // The name is passed in upper case, so a match must fold A to Z.
    EXPECT_TRUE(EndProcessesNamed(UpperCase(name)));
    EXPECT_TRUE(Killed(first));
    EXPECT_TRUE(Killed(second));
    EXPECT_TRUE(Alive(other));
    // It returns false when no process matched: both decoys are already gone and the ".bak" one
    // does not match.
    EXPECT_FALSE(EndProcessesNamed(name));  // none left
}

TEST(Form1Resource, HoldsTheComponentsAndPropertiesOfTheUpdaterWindow) {
    TForm1 form(nullptr);
    // Null means no resource is registered under that name; the ASSERT stops before it is
    // dereferenced.
    const std::string* resource = FindFormResource("TFORM1");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(form.ResourceName(), "TFORM1");
    // Reading alone: the creation handler (which ends the player) is not run here.
    ReadFormResource(&form, ParseFormResource(*resource));
    EXPECT_EQ(form.Name(), "Form1");
    EXPECT_EQ(form.Caption(), "升级中...");
    EXPECT_EQ(form.ClientWidth(), 340);
    EXPECT_EQ(form.ClientHeight(), 57);
    EXPECT_EQ(form.Color(), clWhite);
    EXPECT_EQ(form.BorderStyle(), bsSingle);
    // An empty set of border icons.
    EXPECT_EQ(form.BorderIcons(), 0u);
    EXPECT_EQ(form.Position(), poScreenCenter);
    // Left and Top are read from the resource as stored, even though Position asks for centring.
    EXPECT_EQ(form.Left(), 369);
    EXPECT_EQ(form.Top(), 290);
    EXPECT_TRUE(static_cast<bool>(form.OnCreate));
    EXPECT_TRUE(static_cast<bool>(form.OnDestroy));

    // The components are expected in this order: image, bar, reader, timer.
    ASSERT_EQ(form.ComponentCount(), 4);
    EXPECT_EQ(form.Components(0), form.Image1);
    EXPECT_EQ(form.Components(1), form.pb_unzip);
    EXPECT_EQ(form.Components(2), form.unzip);
    EXPECT_EQ(form.Components(3), form.Timer1);

    ASSERT_NE(form.Image1, nullptr);
    EXPECT_EQ(form.Image1->Align(), alClient);
    EXPECT_EQ(form.Image1->Width(), 340);
    EXPECT_EQ(form.Image1->Height(), 57);

    ASSERT_NE(form.pb_unzip, nullptr);
    EXPECT_EQ(form.pb_unzip->Left(), 24);
    EXPECT_EQ(form.pb_unzip->Top(), 18);
    EXPECT_EQ(form.pb_unzip->Width(), 289);
    EXPECT_EQ(form.pb_unzip->Height(), 16);
    EXPECT_EQ(form.pb_unzip->Position(), 0);
    EXPECT_EQ(form.pb_unzip->Min(), 0);
    EXPECT_EQ(form.pb_unzip->Max(), 100);
    EXPECT_TRUE(form.pb_unzip->ShowBorder());
    EXPECT_FALSE(form.pb_unzip->Smooth);
    EXPECT_EQ(form.pb_unzip->Orientation(), pbHorizontal);
    EXPECT_EQ(form.pb_unzip->ThemeObject, "default");

    ASSERT_NE(form.unzip, nullptr);
    EXPECT_EQ(form.unzip->Owner(), &form);
    EXPECT_EQ(form.unzip->ThisReleaseLevel, "Release");
    EXPECT_TRUE(form.unzip->RecreateDirs);
    EXPECT_EQ(form.unzip->OverwriteMode, Always);
    EXPECT_TRUE(form.unzip->DoAll);
    EXPECT_TRUE(form.unzip->ReplaceReadOnly);
    EXPECT_TRUE(form.unzip->FlushFilesOnClose);
    EXPECT_TRUE(form.unzip->RetainAttributes);  // its default
    EXPECT_EQ(form.unzip->ZipName, "");
    // csLoading must be cleared once reading ends.
    EXPECT_EQ((form.unzip->ComponentState() & csLoading), 0u);

    ASSERT_NE(form.Timer1, nullptr);
    EXPECT_TRUE(form.Timer1->Enabled());
    EXPECT_EQ(form.Timer1->Interval(), 1000u);
    EXPECT_TRUE(form.Timer1->Armed());
    // Stays false until onUnzipDone runs.
    EXPECT_FALSE(form.unzipFinished);

    // Releasing the reader takes it off the form.
    delete form.unzip;
    // Deleting the reader takes it off the form, so the count falls from 4 to 3. The pointer is
    // cleared so that the form no longer holds the freed reader.
    form.unzip = nullptr;
    EXPECT_EQ(form.ComponentCount(), 3);
    form.OnDestroy = nullptr;  // would start a player next to the test program
}

TEST(Form1Progress, TheBarFollowsTheReadersShareOfWrittenBytesUpTo100) {
    TApplication application;  // the handler lets pending messages run through it
    TForm1 form(&application);
    ReadFormResource(&form, ParseFormResource(*FindFormResource("TFORM1")));
    // With OnDestroy cleared no player is started, and with the timer disabled only the test's own
    // UnZip call runs the reader.
    form.OnDestroy = nullptr;
    form.Timer1->SetEnabled(false);

    TempDir dir;
    WriteFileBytes(dir.file("in/a.bin"), std::string(100000, 'a'));
    WriteFileBytes(dir.file("in/b.bin"), std::string(50000, 'b'));
    // The entries are stored with -0, so 100000 of the 150000 bytes (two thirds) belong to a.bin.
    ASSERT_EQ(std::system(("cd '" + dir.file("in") + "' && zip -q -0 ../p.zip a.bin b.bin").c_str()), 0);

    std::vector<int> positions;
    int completions = 0;
    form.unzip->WriteZipName(dir.file("p.zip"));
    form.unzip->WriteDestDir(dir.file("out"));
    // The form's own handler runs first; the bar's position is recorded after it, once per report.
    form.unzip->OnTotalPercentDone = [&](TObject* sender, int percent) {
        form.onUnzipProcess(sender, percent);
        positions.push_back(form.pb_unzip->Position());
    };
    form.unzip->OnUnZipComplete = [&](TObject* sender, int count) {
        form.onUnzipDone(sender, count);
        ++completions;
    };
    std::filesystem::create_directories(dir.file("out"));
    form.unzip->UnZip();
    ASSERT_FALSE(positions.empty());
    // The bar never moves back and ends at exactly 100.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 100);
    EXPECT_EQ(form.pb_unzip->Position(), 100);
    // The completion handler runs once for the whole archive, not once per entry.
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(form.unzipFinished);
    EXPECT_EQ(ReadFileBytes(dir.file("out/b.bin")), std::string(50000, 'b'));
}

// A process matches by its program file's name, by its first word (ExeFile), or by its kernel
// name. The interpreter's own name, as in "sh" running dash, never counts.
TEST(ProcessIsNamed, MatchesByTheProgramTheFirstWordOrTheKernelNameFoldingOnlyAToZ) {
    struct Case {
        const char* what;
        TProcessEntry process;
        bool matches;
    };
    // Every entry has pid 1; only the three names vary between cases.
    auto entry = [](const char* exe, const char* program, const char* kernel) {
        TProcessEntry e;
        e.ProcessID = 1;
        e.ExeFile = exe;
        e.ProgramFile = program;
        e.KernelName = kernel;
        return e;
    };
    const std::vector<Case> cases = {
        {"a program", entry("pelvane.exe", "/opt/player/pelvane.exe", "pelvane.exe"), true},
        {"a script, by its kernel name", entry("sh", "/usr/bin/dash", "pelvane.exe"), true},
        {"a script, kernel name in other case", entry("bash", "/usr/bin/bash", "PELVANE.EXE"), true},
        {"started through a link of another name", entry("player", "/opt/player/pelvane.exe", "player"), true},
        {"a wine process, by its first word", entry("pelvane.exe", "/usr/bin/wine-preloader", "wine-preloader"), true},
        {"another script", entry("sh", "/usr/bin/dash", "pelvane.exe.bak"), false},
        {"the interpreter alone", entry("sh", "/usr/bin/dash", "sh"), false},
        {"nothing readable", entry("", "", ""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessIsNamed(c.process, "pelvane.exe"), c.matches) << c.what;
    // A kernel name cut to 15 bytes counts for a script, not for a program of a longer name
    // that only begins the same.
    const std::string wanted = "long-player-name.exe";
    EXPECT_TRUE(ProcessIsNamed(entry("sh", "/usr/bin/dash", "long-player-nam"), wanted));
    // The program's full name is known and ends in ".bak", so its kernel name, though it is the
    // cut prefix, does not make it match.
    EXPECT_FALSE(ProcessIsNamed(entry("long-player-name.exe.bak", "/opt/long-player-name.exe.bak", "long-player-nam"), wanted));
    // Here the program's own name matches, so the cut kernel name does no harm.
    EXPECT_TRUE(ProcessIsNamed(entry("long-player-name.exe", "/opt/long-player-name.exe", "long-player-nam"), wanted));
}

// A kernel name matches when it equals the wanted name with A to Z folded, or when it is exactly
// 15 bytes long and is the start of a longer wanted name.
TEST(KernelNameMatches, ANameCutTo15BytesMatchesTheStartOfALongerName) {
    struct Case {
        std::string kernel, wanted;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Vorimba.exe", "Vorimba.exe", true},
        {"vorimba.EXE", "Vorimba.exe", true},
        {"long-player-nam", "long-player-name.exe", true},   // 15 bytes kept of 20
        {"LONG-PLAYER-NAM", "long-player-name.exe", true},
        {"long-player-na", "long-player-name.exe", false},   // 14 bytes: a name of its own
        {"long-player-nam", "long-player-nam", true},
        {"long-player-nax", "long-player-name.exe", false},
        {"Vorimba.exe.bak", "Vorimba.exe", false},
        {"Vorimba", "Vorimba.exe", false},
        {"", "Vorimba.exe", false},
        {"VORİMBA.EXE", "vorimba.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KernelNameMatches(c.kernel, c.wanted), c.matches) << c.kernel << " / " << c.wanted;
}

// A script's process runs as /bin/sh, so it can be found only by a kernel name cut to 15 bytes.
// With pid 1234, the script's cut name is "zephscriptdecoy", while the other's begins with "x".
TEST_F(Decoys, EndProcessesNamedEndsScriptsByTheirOwnNameEvenWhenTheKernelCutIt) {
    // Both names are longer than the 15 bytes the kernel keeps; the other one differs
    // within them.
    const std::string name = Unique("zephscriptdecoy");
    const std::string other = "x" + name;
    for (const std::string& file : {name, other}) {
        // Loops forever in 0.2 s sleeps, so the script runs until it is killed.
        WriteFileBytes(FDir.file(file), "#!/bin/sh\nwhile :; do sleep 0.2; done\n");
        chmod(FDir.file(file).c_str(), 0755);
    }
    int script = 0, stranger = 0;
    ASSERT_TRUE(StartProgram(FDir.file(name), {}, &script));
    FPids.push_back(script);
    ASSERT_TRUE(StartProgram(FDir.file(other), {}, &stranger));
    FPids.push_back(stranger);
    // Returns true because the script matched and was ended; the stranger must stay alive.
    EXPECT_TRUE(EndProcessesNamed(name));
    EXPECT_TRUE(Killed(script));
    EXPECT_TRUE(Alive(stranger));
}

}  // namespace

// With 7 names, the count line lists the first five and then "(and 2 more)". "file" is used only
// for a count of 1. Every text ends with the retry sentence.
TEST(LeftOutText, TellsHowManyFilesAndNamesTheFirstFive) {
    const std::string tail = "\nThe update is tried again at the next start.";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a.txt"}, "1 file could not be updated:\na.txt" + tail},
        {{"a", "sub/b"}, "2 files could not be updated:\na\nsub/b" + tail},
        {{"1", "2", "3", "4", "5"}, "5 files could not be updated:\n1\n2\n3\n4\n5" + tail},
        {{"1", "2", "3", "4", "5", "6", "7"}, "7 files could not be updated:\n1\n2\n3\n4\n5\n(and 2 more)" + tail},
    };
    for (const auto& [names, text] : cases) EXPECT_EQ(LeftOutText(names), text);
}

// The updated count takes "file was" only for 1, so 0 gives "files were". A non-empty list of
// names appends the left-out text once, and the retry sentence closes the whole text.
TEST(DamagedPackageText, TellsThatThePackageIsDamagedAndHowManyFilesWereUpdated) {
    const std::string tail = "\nThe update is tried again at the next start.";
    EXPECT_EQ(DamagedPackageText(1, {}), "The update package is damaged. 1 file was updated." + tail);
    EXPECT_EQ(DamagedPackageText(0, {}), "The update package is damaged. 0 files were updated." + tail);
    EXPECT_EQ(DamagedPackageText(3, {"sub/b"}),
              "The update package is damaged. 3 files were updated.\n1 file could not be updated:\nsub/b" + tail);
}
