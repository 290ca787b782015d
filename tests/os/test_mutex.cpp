#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os/Mutex.h"
#include "tests/support/TempDir.h"

namespace {

// Each test gets a session folder of its own, so that parallel runs never share a mutex.
class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", FDir.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    TempDir FDir;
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

TEST_F(MutexTest, LivesInTheSessionFolder) { EXPECT_EQ(MutexFolder(), FDir.path()); }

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
    EXPECT_EQ(access(FDir.file("Local_a_b.lock").c_str(), F_OK), 0);
    CloseMutex(m);
    EXPECT_EQ(CreateMutex(""), INVALID_MUTEX);
    EXPECT_EQ(WaitForSingleObject(INVALID_MUTEX, 0), WAIT_FAILED);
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

}  // namespace
