/*
 * Tests the process helpers against real child processes and the /proc layout. StartProgram
 * launches a program directly with an argument list, ListProcesses walks the process folders into
 * TProcessEntry records sorted by id, TerminateProcessById ends one by id, and the ModuleName
 * functions report the running program's path. SpawnedProcess ties each child to a test's scope,
 * killing and reaping it unless Wait already did. ListProcessesIn runs the same walk over a
 * hand-made folder so unreadable entries can be staged, and a churn of short-lived processes
 * exercises the live walk while it changes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/os/ModuleName.h"
#include "platform/os/ProgramStart.h"
#include "platform/os/Processes.h"
#include "tests/support/CommandLineWritten.h"
#include "tests/support/ProcessChurn.h"
#include "tests/support/TempDir.h"

namespace {

// One staged process: cmdline holds NUL-separated words, comm the kernel's short name, which may
// end in a newline, and expected the image name wanted.
struct ImageNameCase {
    std::string cmdline;
    std::string comm;
    std::string expected;
};

// The first word's file-name part wins, cut after the last slash or backslash; words split only at
// NUL, so a blank stays inside the name. When cmdline is empty or starts with NUL, comm is used
// with its newline removed. The explicit lengths keep the embedded NULs, which a plain literal
// would cut off.
TEST(ImageName, IsTheFileNamePartOfTheFirstWord) {
    const std::vector<ImageNameCase> cases = {
        {std::string("/opt/player/Vorimba.exe\0-start\0", 31), "Vorimba.exe", "Vorimba.exe"},
        {std::string("pelvane.exe\0", 12), "pelvane.exe", "pelvane.exe"},
        {std::string("C:\\other\\pelvane.exe\0", 21), "pelvane.exe", "pelvane.exe"},
        {std::string("./dir with blank/x y\0arg\0", 25), "x y", "x y"},
        {"", "kworker/0:1\n", "kworker/0:1"},
        {std::string("\0", 1), "zombie\n", "zombie"},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageNameFromCommandLine(c.cmdline, c.comm), c.expected) << c.expected;
}

// Owns one child started by StartProgram: ok records whether it started, pid its id, and the
// destructor kills and reaps it so a failing test leaves no process behind.
class SpawnedProcess {
public:
    SpawnedProcess(const std::string& path, const std::vector<std::string>& args) {
        ok = StartProgram(path, args, &pid);
    }
    ~SpawnedProcess() {
        if (ok && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // Once reaped, the id may be reused by another process; zeroing pid makes the destructor
        // skip the kill.
        pid = 0;
        return status;
    }
    bool ok = false;
    int pid = 0;
};

// Copies an existing binary under a chosen file name and makes it executable, so a process gets a
// known program-file name without building anything.
std::string CopyProgram(const TempDir& dir, const std::string& source, const std::string& name) {
    const std::string target = dir.file(name);
    std::filesystem::copy_file(source, target);
    chmod(target.c_str(), 0755);
    return target;
}

TEST(ProcessList, NamesAProcessAfterItsProgramFileAndEndsIt) {
    TempDir dir;
    const std::string decoy = CopyProgram(dir, "/bin/sleep", "pelvane.exe");
    SpawnedProcess process(decoy, {"60"});
    ASSERT_TRUE(process.ok);

    // The child exists once StartProgram returns, so one walk must contain it; its ExeFile is the
    // copy's name, not the original binary's.
    const auto list = ListProcesses();
    const auto it = std::find_if(list.begin(), list.end(), [&](const TProcessEntry& e) { return e.ProcessID == process.pid; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->ExeFile, "pelvane.exe");
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const TProcessEntry& a, const TProcessEntry& b) { return a.ProcessID < b.ProcessID; }));

    // The status must show the child was ended by SIGKILL; WIFSIGNALED is asserted first because
    // WTERMSIG means nothing otherwise.
    ASSERT_TRUE(TerminateProcessById(process.pid));
    const int status = process.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// kill treats pid 0 as the caller's process group and -1 as every process it may signal, so both
// ids are refused rather than passed on.
TEST(ProcessList, RefusesToEndNoProcess) {
    EXPECT_FALSE(TerminateProcessById(0));
    EXPECT_FALSE(TerminateProcessById(-1));
}

TEST(ProgramStart, PassesEveryArgumentAsItIsWithoutAShell) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("Program Files/Player"));
    const std::string script = dir.file("Program Files/Player/record.sh");
    const std::string record = dir.file("args.txt");
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The script writes each argument it received on its own bracketed line into the record
        // file; %% becomes a single % once fprintf has run.
        std::fprintf(f, "#!/bin/sh\nfor a in \"$@\"; do printf '[%%s]\\n' \"$a\"; done > '%s'\n", record.c_str());
        std::fclose(f);
    }
    chmod(script.c_str(), 0755);
    // A shell would split the blank, run the command substitution and strip the quotes; the record
    // shows each argument untouched and no file x appears, and the folder with a blank checks the
    // program path as well.
    SpawnedProcess process(script, {"-start", "a b", "$(touch x)", "'q'"});
    ASSERT_TRUE(process.ok);
    const int status = process.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(record), "[-start]\n[a b]\n[$(touch x)]\n['q']\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("Program Files/Player/x")));
}

TEST(ProgramStart, ReportsAProgramThatCannotStart) {
    TempDir dir;
    int pid = 0;
    // A missing file and an empty path both report failure; the second call passes no pid pointer
    // at all.
    EXPECT_FALSE(StartProgram(dir.file("missing.exe"), {"-start"}, &pid));
    EXPECT_FALSE(StartProgram("", {}));
}

TEST(ModuleName, NamesTheRunningProgram) {
    // The test binary's path is absolute and names the same file as /proc/self/exe;
    // ProcessFileName gives that same text for our own id and an empty string for id 0.
    const std::string own = ProgramFileName();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.front(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(own, "/proc/self/exe"));
    EXPECT_EQ(ProcessFileName(getpid()), own);
    EXPECT_EQ(ProcessFileName(0), "");
}

TEST(ModuleName, KnowsOnlyItsOwnModuleAndKeepsToTheRoomGiven) {
    const std::string own = ProgramFileName();
    // HInstance and 0 both mean this program, while HINSTANCE_UNKNOWN gets an empty name. The size
    // counts room for a terminator, so 5 yields four characters and 0 yields nothing.
    EXPECT_EQ(GetModuleFileName(HInstance, 4096), own);
    EXPECT_EQ(GetModuleFileName(0, 4096), own);
    EXPECT_EQ(GetModuleFileName(HINSTANCE_UNKNOWN, 4096), "");
    EXPECT_EQ(GetModuleFileName(HInstance, 5), own.substr(0, 4));
    EXPECT_EQ(GetModuleFileName(HInstance, 0), "");
}

// A folder laid out as /proc, where the test decides what can be read.
TEST(ProcessWalk, PassesOverEntriesThatCannotBeReadAndGoesOn) {
    TempDir proc;
    auto entry = [&](const std::string& pid, const std::string& cmdline, const std::string& comm) {
        WriteFileBytes(proc.file(pid + "/cmdline"), cmdline);
        WriteFileBytes(proc.file(pid + "/comm"), comm);
    };
    entry("10", std::string("/opt/player/pelvane.exe\0-start\0", 31), "pelvane.exe\n");
    // Reading fails, as for a process reaped after its entry was opened.
    std::filesystem::create_directories(proc.file("11/cmdline"));
    WriteFileBytes(proc.file("11/comm"), "gone\n");
    entry("12", std::string("/bin/sh\0./Vorimba.exe\0", 23), "Vorimba.exe\n");
    entry("13", "", "");  // a process that had ended before its files were read
    std::filesystem::create_directories(proc.file("14"));  // its files already gone
    entry("15", "", "kworker/0:1\n");
    std::filesystem::create_directories(proc.file("self"));

    // Only 10, 12 and 15 survive: 11 cannot read its cmdline, 13 has both files empty, 14 has
    // neither, and self is no number. 12 is named by its first word, /bin/sh, while KernelName
    // keeps its comm; 15 has only a comm, so ProgramFile stays empty. A missing root gives an
    // empty list, not an error.
    const auto list = ListProcessesIn(proc.path());
    std::vector<int> ids;
    for (const auto& p : list) ids.push_back(p.ProcessID);
    EXPECT_EQ(ids, (std::vector<int>{10, 12, 15}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ExeFile, "pelvane.exe");
    EXPECT_EQ(list[1].ExeFile, "sh");
    EXPECT_EQ(list[1].KernelName, "Vorimba.exe");
    EXPECT_EQ(list[2].KernelName, "kworker/0:1");
    EXPECT_EQ(list[2].ProgramFile, "");
    EXPECT_TRUE(ListProcessesIn(proc.file("absent")).empty());
}

// Many processes start and end while the list is made over and over: every walk comes back
// whole, with a process that lives throughout in it.
TEST(ProcessWalk, SurvivesProcessesThatEndWhileItRuns) {
    TempDir dir;
    // The pid in the name keeps this copy apart from copies made by other runs of the same test.
    const std::string decoy = CopyProgram(dir, "/bin/sleep", "zephwalk-" + std::to_string(getpid()) + ".exe");
    SpawnedProcess steady(decoy, {"600"});
    ASSERT_TRUE(steady.ok);
    ProcessChurn churn(4, 32);
    ASSERT_EQ(churn.Count(), 4u);
    int walksWithoutIt = 0;
    for (int walk = 0; walk < 300; ++walk) {
        std::vector<TProcessEntry> list;
        // Each of the 300 walks must not throw and must contain the steady process with its
        // ProgramFile equal to the copied path; a single miss fails the test through
        // walksWithoutIt.
        ASSERT_NO_THROW(list = ListProcesses()) << "walk " << walk;
        const bool found = std::any_of(list.begin(), list.end(), [&](const TProcessEntry& e) {
            return e.ProcessID == steady.pid && e.ProgramFile == decoy;
        });
        if (!found) ++walksWithoutIt;
    }
    EXPECT_EQ(walksWithoutIt, 0);
}

TEST(ProcessList, NamesAScriptByItsInterpreterAndTheKernelByTheScript) {
    TempDir dir;
    // Longer than the 15 bytes the kernel keeps of a name.
    const std::string name = "zephscript-player-" + std::to_string(getpid()) + ".exe";
    WriteFileBytes(dir.file(name), "#!/bin/sh\nwhile :; do sleep 0.2; done\n");
    chmod(dir.file(name).c_str(), 0755);
    // Started directly, the script is run through its #! line: the process's program file is
    // /bin/sh and its first cmdline word sh, while comm takes the script's file name cut to 15
    // bytes.
    SpawnedProcess script(dir.file(name), {});
    ASSERT_TRUE(script.ok);
    ASSERT_TRUE(CommandLineWritten(script.pid));
    const auto list = ListProcesses();
    const auto it = std::find_if(list.begin(), list.end(), [&](const TProcessEntry& e) { return e.ProcessID == script.pid; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->ExeFile, "sh");
    EXPECT_EQ(it->KernelName, name.substr(0, 15));
    // Compared as files rather than text, since the path recorded for /bin/sh can be spelled
    // differently, as when /bin is a link.
    EXPECT_TRUE(std::filesystem::equivalent(it->ProgramFile, "/bin/sh")) << it->ProgramFile;
}

}  // namespace
