#pragma once
// Requests from outside to end the program: the signals that a logout, a service stop or
// Ctrl+C send (SIGTERM, SIGHUP, SIGINT) and the loss of the display. The handlers only take
// note; the application hands the request on from its message loop, where the program may
// finish what it does the way a cancel would.

// Installs the signal handlers (once); until then the signals end the process as they do. A
// signal that the process was started with ignored stays ignored.
void WatchEndSignals();
// A request of the program's own kind, as when the display went away.
void RequestSessionEnd();
// True from the first request on, for the rest of the process.
bool SessionEndRequested();
// Readable from the first request on, so that a loop that waits on files wakes up; -1 before
// WatchEndSignals.
int SessionEndWakeFd();
