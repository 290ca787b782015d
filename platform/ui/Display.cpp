#include "platform/ui/Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/os/SessionEnd.h"

namespace {
bool gTried = false;
Display* gDisplay = nullptr;
bool gLost = false;

// A lost connection must not end the process from inside Xlib's default handler's caller
// for errors that are only about one request (a window that vanished meanwhile).
int IgnoreRequestError(Display*, XErrorEvent*) { return 0; }

// The server went away (the session ended, a remote display dropped). Xlib's default ends
// the process on the spot; instead the program is asked to end as after a signal, and the
// dead connection's calls do nothing from now on.
int NoteLostDisplay(Display*) {
    if (!gLost) std::fprintf(stderr, "The connection to the display was lost.\n");
    gLost = true;
    RequestSessionEnd();
    return 0;
}
void KeepRunning(Display*, void*) {}
}  // namespace

_XDisplay* DisplayConnection() {
    if (!gTried) {
        gTried = true;
        gDisplay = XOpenDisplay(nullptr);
        if (gDisplay != nullptr) {
            XSetErrorHandler(IgnoreRequestError);
            XSetIOErrorHandler(NoteLostDisplay);
            XSetIOErrorExitHandler(gDisplay, KeepRunning, nullptr);
        }
    }
    return gDisplay;
}

bool HaveDisplay() { return DisplayConnection() != nullptr; }

bool DisplayLost() { return gLost; }

std::vector<long> WindowCardinals(unsigned long window, const char* name) {
    std::vector<long> values;
    Display* d = DisplayConnection();
    if (d == nullptr) return values;
    const Atom property = XInternAtom(d, name, True);
    if (property == None) return values;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib hands 32-bit items back as C longs.
    if (XGetWindowProperty(d, window, property, 0, 1024, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        type == XA_CARDINAL && format == 32 && data != nullptr) {
        const long* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + items);
    }
    if (data != nullptr) XFree(data);
    return values;
}

bool GetWorkArea(TWorkArea& area) {
    Display* d = DisplayConnection();
    if (d == nullptr) return false;
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    area = {0, 0, screenWidth, screenHeight};
    // Four values per desktop: left, top, width, height.
    const std::vector<long> areas = WindowCardinals(DefaultRootWindow(d), "_NET_WORKAREA");
    const std::vector<long> current = WindowCardinals(DefaultRootWindow(d), "_NET_CURRENT_DESKTOP");
    if (areas.size() < 4) return true;
    // A desktop number without an area of its own (Xlib hands 0xFFFFFFFF back as -1) means the first.
    size_t desktop = 0;
    if (!current.empty() && current[0] >= 0 && static_cast<size_t>(current[0]) < areas.size() / 4)
        desktop = static_cast<size_t>(current[0]);
    const long* a = &areas[4 * desktop];
    // An area off the screen or empty is no work area.
    const long left = std::clamp<long>(a[0], 0, screenWidth), top = std::clamp<long>(a[1], 0, screenHeight);
    const long width = std::min<long>(a[2], screenWidth - left), height = std::min<long>(a[3], screenHeight - top);
    if (width > 0 && height > 0) area = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                                         static_cast<int>(height)};
    return true;
}

void CentreOnWorkArea(int width, int height, int& left, int& top) {
    TWorkArea area;
    if (!GetWorkArea(area)) return;
    left = area.Left + (area.Width - width) / 2;
    top = area.Top + (area.Height - height) / 2;
}

#if defined(__SANITIZE_ADDRESS__)
// The font and X libraries keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\nleak:libfltk.so\n";
}
#endif
