/*
 * Forks churner processes that each keep poolSize short-lived children going, replacing every
 * child as soon as it is reaped. The object keeps the churners' pids, and the destructor kills
 * them all before reaping each one.
 */
#include "tests/support/ProcessChurn.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void Churn(pid_t parent, int poolSize) {
    // The churner is killed when its parent dies. The getppid check covers a parent that died
    // before the prctl call took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    unsigned seed = static_cast<unsigned>(getpid());
    auto spawn = [&seed] {
        // A linear congruential step on a per-process seed. (seed >> 8) % 9000 falls in 0..8999,
        // so each child lives 1000 to 9999 microseconds.
        seed = seed * 1103515245u + 12345u;
        const useconds_t life = 1000 + (seed >> 8) % 9000;
        if (fork() == 0) {
            usleep(life);
            _exit(0);
        }
    };
    for (int j = 0; j < poolSize; ++j) spawn();
    for (;;)
        if (wait(nullptr) > 0) spawn();
}

}  // namespace

ProcessChurn::ProcessChurn(int churners, int poolSize) {
    const pid_t parent = getpid();
    for (int i = 0; i < churners; ++i) {
        const pid_t pid = fork();
        if (pid == 0) Churn(parent, poolSize);
        // A failed fork adds no pid, so Count() can be smaller than churners.
        if (pid > 0) FPids.push_back(pid);
    }
}

ProcessChurn::~ProcessChurn() {
    for (pid_t pid : FPids) kill(pid, SIGKILL);
    for (pid_t pid : FPids) waitpid(pid, nullptr, 0);
}
