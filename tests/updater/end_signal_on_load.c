// Loaded ahead of a program (LD_PRELOAD): while the program's libraries are initialized, before
// the program's own initialization and its main, it sends the program the signal whose number
// ZEPH_END_SIGNAL_ON_LOAD holds, as a logout does in a program's first moments. The programs that
// the program starts (the player) start without it.
#include <signal.h>
#include <stdlib.h>

__attribute__((constructor)) static void SendEndSignalOnLoad(void) {
    const char* number = getenv("ZEPH_END_SIGNAL_ON_LOAD");
    unsetenv("LD_PRELOAD");
    unsetenv("ZEPH_END_SIGNAL_ON_LOAD");
    if (number != NULL) raise(atoi(number));
}
