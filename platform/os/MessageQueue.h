#pragma once
// The thread's message queue. The desktop layer installs a pump that handles the toolkit's
// pending events without waiting; with no application (library use, tests) nothing is pending.
#include <functional>

void SetMessagePump(std::function<void()> pump);
// Handles pending messages once (PeekMessage/TranslateMessage/DispatchMessage).
void ProcessPendingMessages();
// A quit request seen while pumping is kept for the main loop.
void PostQuitMessage(int exitCode);
bool QuitRequested();
int QuitExitCode();
void ClearQuitRequest();
