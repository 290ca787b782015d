#include "platform/os/SessionEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

volatile sig_atomic_t gRequested = 0;
int gWake[2] = {-1, -1};

void Wake() {
    if (gWake[1] < 0) return;
    const int saved = errno;
    const char byte = 1;
    // The pipe is never drained, so one byte keeps it readable; a full pipe is readable too.
    [[maybe_unused]] const ssize_t n = write(gWake[1], &byte, 1);
    errno = saved;
}

void OnEndSignal(int) {
    gRequested = 1;
    Wake();
}

}  // namespace

void WatchEndSignals() {
    if (gWake[0] >= 0) return;
    if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // A system call under way goes on: the request is handled at the next message-loop step.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // A signal that the caller ignored (nohup, a shell's background job) stays ignored.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void RequestSessionEnd() {
    gRequested = 1;
    Wake();
}

bool SessionEndRequested() { return gRequested != 0; }

int SessionEndWakeFd() { return gWake[0]; }
