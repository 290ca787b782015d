#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/os/Mutex.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

namespace {

// The lock folder is the user's, whatever the environment: each test process covers it with an
// empty one of its own, so that parallel runs never share a mutex.
class MutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UsePrivateLockFolder()) GTEST_SKIP() << "needs a namespace of its own for the user's lock folder";
    }
};

// A child process that takes the mutex and keeps it until it is killed.
class Holder {
public:
    explicit Holder(const std::string& name) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const TMutexHandle m = CreateMutex(name);
            const char answer = WaitForSingleObject(m, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
            if (write(fds[1], &answer, 1) != 1) _exit(2);
            for (;;) pause();
        }
        close(fds[1]);
        char answer = 0;
        took = read(fds[0], &answer, 1) == 1 && answer == 'y';
        close(fds[0]);
    }
    ~Holder() { End(); }
    void End() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    pid_t pid = 0;
    bool took = false;
};

TEST_F(MutexTest, FirstTakerGetsItWithoutWaiting) {
    const TMutexHandle m = CreateMutex("Ze3DozUdev");
    ASSERT_NE(m, INVALID_MUTEX);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    CloseMutex(m);
}

TEST_F(MutexTest, AnotherProcessTimesOutWhileTheOwnerRunsAndTakesItOnceTheOwnerEnded) {
    Holder holder("Ze3DozUdev");
    ASSERT_TRUE(holder.took);
    const TMutexHandle m = CreateMutex("Ze3DozUdev");
    ASSERT_NE(m, INVALID_MUTEX);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
    // The owner never releases it: ending the process is what frees it.
    holder.End();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    CloseMutex(m);
}

TEST_F(MutexTest, DifferentNamesDoNotMeet) {
    Holder holder("one");
    ASSERT_TRUE(holder.took);
    const TMutexHandle m = CreateMutex("two");
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    CloseMutex(m);
}

TEST_F(MutexTest, IsNotHandedToProgramsStartedLater) {
    const TMutexHandle m = CreateMutex("Ze3DozUdev");
    ASSERT_NE(m, INVALID_MUTEX);
    EXPECT_NE(fcntl(m, F_GETFD) & FD_CLOEXEC, 0);
    CloseMutex(m);
}

TEST_F(MutexTest, ANameWithSeparatorsStaysInTheFolderAndABadHandleFails) {
    const TMutexHandle m = CreateMutex("Local\\a/b");
    ASSERT_NE(m, INVALID_MUTEX);
    EXPECT_EQ(access((MutexFolder() + "/Local_a_b.lock").c_str(), F_OK), 0);
    CloseMutex(m);
    EXPECT_EQ(CreateMutex(""), INVALID_MUTEX);
    EXPECT_EQ(WaitForSingleObject(INVALID_MUTEX, 0), WAIT_FAILED);
}

std::string Octal(mode_t mode) {
    char text[16];
    snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

// What a folder must be to hold the user's locks: nobody else may own, reach into or swap it.
class LockFolders : public ::testing::Test {
protected:
    std::string Make(const std::string& name, mode_t mode, uid_t owner = geteuid()) {
        const std::string path = FParent.file(name);
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << name;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << name;
        if (owner != geteuid()) {
            EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << name;
        }
        return path;
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    TempDir FParent;
};

TEST_F(LockFolders, OnlyARealFolderOfTheUsersOwnWithMode0700Counts) {
    const std::string own = Make("own", 0700);
    const std::string open = Make("open", 0755);
    const std::string sticky = Make("sticky", 01700);
    ASSERT_EQ(symlink(own.c_str(), FParent.file("link").c_str()), 0);
    WriteFileBytes(FParent.file("file"), "x");
    chmod(FParent.file("file").c_str(), 0700);
    EXPECT_TRUE(IsOwnPrivateFolder(own));
    EXPECT_FALSE(IsOwnPrivateFolder(open));
    EXPECT_FALSE(IsOwnPrivateFolder(sticky));
    EXPECT_FALSE(IsOwnPrivateFolder(FParent.file("link")));
    EXPECT_FALSE(IsOwnPrivateFolder(FParent.file("file")));
    EXPECT_FALSE(IsOwnPrivateFolder(FParent.file("absent")));
    EXPECT_FALSE(IsOwnPrivateFolder(""));
    if (geteuid() == 0) {
        EXPECT_FALSE(IsOwnPrivateFolder(Make("theirs", 0700, 65534)));
    }
}

TEST_F(LockFolders, AClosedFolderOfTheUsersOwnIsTakenWhateverItsOwnerBitsAndMade0700) {
    // What a narrow umask leaves of a folder made with mode 0700 by the user's other copy.
    for (const mode_t mode : {0700, 0600, 0500, 0300, 0000}) {
        const std::string name = "locks" + Octal(mode);
        const std::string path = Make(name, mode);
        EXPECT_TRUE(IsOwnClosedFolder(path)) << name;
        EXPECT_EQ(OwnFolderUnder(FParent.path(), name), path) << name;
        EXPECT_EQ(ModeOf(path) & 07777, 0700u) << name;
    }
    for (const mode_t mode : {0710, 0701, 0750, 01700, 02700}) EXPECT_FALSE(IsOwnClosedFolder(Make("open" + Octal(mode), mode))) << Octal(mode);
    ASSERT_EQ(symlink(FParent.file("locks0").c_str(), FParent.file("link").c_str()), 0);
    EXPECT_FALSE(IsOwnClosedFolder(FParent.file("link")));
    if (geteuid() == 0) {
        EXPECT_FALSE(IsOwnClosedFolder(Make("theirs", 0500, 65534)));
    }
}

TEST_F(LockFolders, TheFirstAbsentOrOwnPrivateFolderInAFixedOrderIsTaken) {
    // Every way another user or an accident can spoil a name: a file, a link to a folder
    // that would do, a folder open to others, and (as root) a folder of someone else's.
    WriteFileBytes(FParent.file("locks"), "squatted");
    Make("target", 0700);
    ASSERT_EQ(symlink(FParent.file("target").c_str(), FParent.file("locks-1").c_str()), 0);
    Make("locks-2", 0777);
    int next = 3;
    if (geteuid() == 0) Make("locks-" + std::to_string(next++), 0700, 65534);
    const std::string expected = FParent.file("locks-" + std::to_string(next));

    const std::string chosen = OwnFolderUnder(FParent.path(), "locks");
    EXPECT_EQ(chosen, expected);
    EXPECT_EQ(ModeOf(chosen) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(ModeOf(chosen)));
    // Another process of the user looks in the same order and meets the same folder.
    EXPECT_EQ(OwnFolderUnder(FParent.path(), "locks"), expected);
    // The spoilt names are left as they were.
    EXPECT_EQ(ReadFileBytes(FParent.file("locks")), "squatted");
    EXPECT_EQ(ModeOf(FParent.file("locks-2")) & 07777, 0777u);
}

TEST_F(LockFolders, AnOwnPrivateFolderIsTakenAsItIsAndNoneAtAllGivesNoMutex) {
    const std::string own = Make("locks", 0700);
    WriteFileBytes(own + "/keep", "x");
    EXPECT_EQ(OwnFolderUnder(FParent.path(), "locks"), own);
    EXPECT_EQ(ReadFileBytes(own + "/keep"), "x");
    // A parent that cannot hold folders.
    WriteFileBytes(FParent.file("plain"), "x");
    EXPECT_EQ(OwnFolderUnder(FParent.file("plain"), "locks"), "");
}


// ---- one ordinary user's copies, in a scene that root sets up ---------------------------
//
// A scene runs in a child process with a mount namespace of its own, in which /run/user and
// /tmp are empty and the password database knows one ordinary user with the home folder
// /tmp/home. Root prepares the folders; the copies of the program are processes of that user,
// each with an environment of its own.

constexpr uid_t kUser = 54321;
const std::string kUid = std::to_string(kUser);
const std::string kHome = "/tmp/home";
const std::string kProgramFolder = "/tmp/program";
const std::string kRuntime = "/run/user/" + kUid;

// A folder for the scene, with its owner and mode set exactly.
bool MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), mode) == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// An empty /run/user of root's, on a system that has one or not.
bool MountEmptyRunUser() {
    if (access("/run/user", F_OK) == 0) return mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    return mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0 && mkdir("/run/user", 0755) == 0;
}

// Runs scene in a child process as root in a mount namespace of its own (see above) and
// answers what it returned, or why there was no scene.
std::string RunScene(const std::function<std::string()>& scene) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        if (!EnterPrivateMountNamespace())
            report = "no mount namespace";
        else if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0 || !MountEmptyRunUser())
            report = "no private /tmp or /run/user";
        else if (!WriteText("/tmp/passwd", "root:x:0:0:root:/root:/bin/sh\nzephuser:x:" + kUid + ":" + kUid +
                                                "::" + kHome + ":/bin/sh\n") ||
                 mount("/tmp/passwd", "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            report = "no password database of the scene's";
        else if (getpwuid(kUser) == nullptr)  // also readies the lookup once for every copy
            report = "the scene's user is unknown";
        else if (!MakeFolder(kProgramFolder, 0755, kUser))
            report = "no program folder";
        else
            report = scene();
        if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return report;
}

// The environment a copy is started with; nullptr: the variable is not set.
struct CopyEnvironment {
    const char* runtimeDir;
    const char* home;
};

void Apply(const char* variable, const char* value) {
    if (value != nullptr)
        setenv(variable, value, 1);
    else
        unsetenv(variable);
}

// A copy of the program: a process of the scene's user that does its work (once it has read
// its byte from the start pipe, when one is given), reports the result and then lives until
// it is ended, so a lock it took stays held meanwhile.
class UserCopy {
public:
    UserCopy(const CopyEnvironment& env, const std::function<std::string()>& work, int startFd = -1) {
        int fds[2];
        if (pipe(fds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(fds[0]);
            std::string result;
            if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) {
                result = "cannot become the user";
            } else {
                Apply("XDG_RUNTIME_DIR", env.runtimeDir);
                Apply("HOME", env.home);
                char go = 0;
                if (startFd < 0 || read(startFd, &go, 1) == 1)
                    result = work();
                else
                    result = "not started";
            }
            if (write(fds[1], result.data(), result.size()) != static_cast<ssize_t>(result.size())) _exit(2);
            close(fds[1]);
            for (;;) pause();
        }
        close(fds[1]);
        FReport = fds[0];
    }
    ~UserCopy() { End(); }
    UserCopy(const UserCopy&) = delete;
    UserCopy& operator=(const UserCopy&) = delete;
    // Waits for the copy's report.
    std::string Result() {
        std::string result;
        char buffer[512];
        ssize_t n = 0;
        while (FReport >= 0 && (n = read(FReport, buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
        if (FReport >= 0) close(FReport);
        FReport = -1;
        return result;
    }
    void End() {
        Result();
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        FPid = 0;
    }

private:
    pid_t FPid = 0;
    int FReport = -1;
};

std::string WaitResultName(uint32_t result) {
    switch (result) {
        case WAIT_OBJECT_0: return "taken";
        case WAIT_TIMEOUT: return "held by another copy";
        default: return "failed";
    }
}

// What a copy of the updater meets: its lock folder, and the answer when it tries the mutex.
std::string TryTheLock() {
    const std::string folder = MutexFolder();
    return (folder.empty() ? "(no folder)" : folder) + ": " +
           WaitResultName(WaitForSingleObject(CreateMutex("Ze3DozUdev", kProgramFolder), 0));
}

// A copy from the user's login session holds the lock; copies from cron, sudo -u or a service
// (no session folder, another HOME, none at all) must meet it, in every place the folder can be.
std::string CopiesOfEveryEnvironmentMeetAtOneLock() {
    if (!MakeFolder("/tmp/session", 0700, kUser) || !MakeFolder("/tmp/elsewhere", 0700, kUser)) return "no session folder";
    const std::vector<CopyEnvironment> others = {
        {nullptr, kHome.c_str()}, {nullptr, "/tmp/elsewhere"}, {nullptr, nullptr}, {"/tmp/elsewhere", "/tmp/session"}};
    UserCopy login({"/tmp/session", kHome.c_str()}, TryTheLock);
    std::string report = login.Result() + "\n";
    for (const CopyEnvironment& env : others) report += UserCopy(env, TryTheLock).Result() + "\n";
    return report;
}

struct LockFolderCase {
    const char* scene;
    std::function<bool()> prepare;  // as root, before any copy starts
    std::string folder;             // where the lock must be ("" : none, the program's folder)
};

// Every place the lock folder can be, and what makes the user's copies take it.
std::vector<LockFolderCase> LockFolderCases() {
    const auto squatTmpSeries = [] {
        // Another user has taken every name of the series before the user's first copy.
        for (int i = 0; i < 100; ++i) {
            std::string name = "/tmp/zeph-mutex-" + kUid;
            if (i > 0) {
                name += '-';
                name += std::to_string(i);
            }
            if (!MakeFolder(name, 0700, 65534)) return false;
        }
        return true;
    };
    return {
        {"the system's runtime folder", [] { return MakeFolder(kHome, 0700, kUser) && MakeFolder(kRuntime, 0700, kUser); },
         kRuntime},
        {"no runtime folder", [] { return MakeFolder(kHome, 0755, kUser); }, kHome + "/.zeph-mutex"},
        {"a runtime folder open to others",
         [] { return MakeFolder(kHome, 0700, kUser) && MakeFolder(kRuntime, 0755, kUser); }, kHome + "/.zeph-mutex"},
        {"a runtime folder of another user's",
         [] { return MakeFolder(kHome, 0700, kUser) && MakeFolder(kRuntime, 0700, 65534); }, kHome + "/.zeph-mutex"},
        {"no home folder", [] { return true; }, "/tmp/zeph-mutex-" + kUid},
        {"a home folder of root's", [] { return MakeFolder(kHome, 0777, 0); }, "/tmp/zeph-mutex-" + kUid},
        {"another user holds every name in /tmp", squatTmpSeries, ""},
    };
}

TEST(OneUsersCopies, MeetAtOneLockWithAndWithoutSessionFolderAndWhateverHOME) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's folders";
    const std::vector<LockFolderCase> cases = LockFolderCases();
    for (const LockFolderCase& c : cases) {
        const std::string report = RunScene([&] {
            if (!c.prepare()) return std::string("cannot prepare the scene");
            std::string report = CopiesOfEveryEnvironmentMeetAtOneLock();
            // The lock file is where the folder says, and in the program's folder only without one.
            const bool inProgramFolder = access((kProgramFolder + "/.Ze3DozUdev.lock").c_str(), F_OK) == 0;
            report += std::string("lock in the program's folder: ") + (inProgramFolder ? "yes" : "no") + "\n";
            return report;
        });
        const std::string folder = c.folder.empty() ? "(no folder)" : c.folder;
        std::string expected = folder + ": taken\n";
        for (int i = 0; i < 4; ++i) expected += folder + ": held by another copy\n";
        expected += std::string("lock in the program's folder: ") + (c.folder.empty() ? "yes" : "no") + "\n";
        EXPECT_EQ(report, expected) << c.scene;
    }
}

// A FIFO of the user's own where the lock file would be, in every place the lock can be: it is
// no lock, and opening it must not wait for a writer. Each copy gives up after a while, so that
// a copy kept waiting fails the test instead of hanging it.
TEST(OneUsersCopies, AFifoInTheLocksPlaceIsNoLockAndKeepsNoCopyWaiting) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's folders";
    for (const LockFolderCase& c : LockFolderCases()) {
        const std::string report = RunScene([&] {
            if (!c.prepare()) return std::string("cannot prepare the scene");
            // The folder the copies would make, made beforehand to hold the FIFO.
            if (!c.folder.empty() && access(c.folder.c_str(), F_OK) != 0 && !MakeFolder(c.folder, 0700, kUser))
                return std::string("cannot make the lock folder");
            const std::string lock = c.folder.empty() ? kProgramFolder + "/.Ze3DozUdev.lock" : c.folder + "/Ze3DozUdev.lock";
            if (mkfifo(lock.c_str(), 0600) != 0 || chown(lock.c_str(), kUser, kUser) != 0) return std::string("no FIFO");
            const auto patient = [] {
                alarm(10);
                return TryTheLock();
            };
            std::string report;
            for (int copy = 0; copy < 3; ++copy) report += UserCopy({nullptr, kHome.c_str()}, patient).Result() + "\n";
            return report;
        });
        const std::string folder = c.folder.empty() ? "(no folder)" : c.folder;
        std::string expected;
        for (int copy = 0; copy < 3; ++copy) expected += folder + ": failed\n";
        EXPECT_EQ(report, expected) << c.scene;
    }
}

void RemoveTmpSeries() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec))
        if (entry.path().filename().string().rfind("zeph-mutex-" + kUid, 0) == 0) std::filesystem::remove_all(entry.path(), ec);
}

// Two copies of the user started together make the folder of the /tmp series at the same
// moment; whatever the umask, they take the same folder and meet at its lock.
TEST(OneUsersCopies, StartedTogetherTakeTheSameFolderUnderEveryUmask) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's folders";
    const std::string report = RunScene([] {
        std::string report;
        for (const mode_t mask : {022, 077, 0177, 0277}) {
            std::map<std::string, int> outcomes;
            constexpr int kRounds = 300;
            for (int round = 0; round < kRounds; ++round) {
                RemoveTmpSeries();
                int start[2];
                if (pipe(start) != 0) return std::string("no pipe");
                const auto underMask = [&] {
                    umask(mask);
                    return TryTheLock();
                };
                UserCopy first({nullptr, nullptr}, underMask, start[0]), second({nullptr, nullptr}, underMask, start[0]);
                const bool started = write(start[1], "go", 2) == 2;
                close(start[0]);
                close(start[1]);
                if (!started) return std::string("cannot start the copies");
                std::set<std::string> both = {first.Result(), second.Result()};
                std::string outcome;
                for (const std::string& r : both) outcome += r + "; ";
                ++outcomes[outcome];
            }
            for (const auto& [outcome, count] : outcomes)
                report += "umask " + Octal(mask) + ": " + outcome + std::to_string(count) + "\n";
        }
        return report;
    });
    const std::string folder = "/tmp/zeph-mutex-" + kUid;
    std::string expected;
    for (const mode_t mask : {022, 077, 0177, 0277})
        expected += "umask " + Octal(mask) + ": " + folder + ": held by another copy; " + folder + ": taken; 300\n";
    EXPECT_EQ(report, expected);
}

}  // namespace
