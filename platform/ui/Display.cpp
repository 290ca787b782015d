#include "platform/ui/Display.h"

#include <X11/Xlib.h>

namespace {
bool gTried = false;
Display* gDisplay = nullptr;

// A lost connection must not end the process from inside Xlib's default handler's caller
// for errors that are only about one request (a window that vanished meanwhile).
int IgnoreRequestError(Display*, XErrorEvent*) { return 0; }
}  // namespace

_XDisplay* DisplayConnection() {
    if (!gTried) {
        gTried = true;
        gDisplay = XOpenDisplay(nullptr);
        if (gDisplay != nullptr) XSetErrorHandler(IgnoreRequestError);
    }
    return gDisplay;
}

bool HaveDisplay() { return DisplayConnection() != nullptr; }

#if defined(__SANITIZE_ADDRESS__)
// The font and X libraries keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\nleak:libfltk.so\n";
}
#endif
