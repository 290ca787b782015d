#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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

}  // namespace
