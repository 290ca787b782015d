/*
 * Keeps the installed pump and a quit request in file-level state: ProcessPendingMessages runs the
 * pump once when one is set, and a posted request stays until ClearQuitRequest, which keeps the
 * exit code.
 */
#include "platform/os/MessageQueue.h"

namespace {
std::function<void()>& Pump() {
    static std::function<void()> pump;
    return pump;
}
bool gQuitRequested = false;
int gQuitExitCode = 0;
}  // namespace

void SetMessagePump(std::function<void()> pump) { Pump() = std::move(pump); }

void ProcessPendingMessages() {
    if (Pump()) Pump()();
}

void PostQuitMessage(int exitCode) {
    gQuitRequested = true;
    gQuitExitCode = exitCode;
}

bool QuitRequested() { return gQuitRequested; }
int QuitExitCode() { return gQuitExitCode; }
void ClearQuitRequest() { gQuitRequested = false; }
