#include "platform/ui/WindowManagerProperties.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

void SetUtf8Property(Display* d, Window window, const char* name, const std::string& utf8) {
    XChangeProperty(d, window, XInternAtom(d, name, False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

// The window being shown and what is to be set on it.
Fl_Window* gShowing = nullptr;
const std::function<void(unsigned long)>* gSetProperties = nullptr;
int (*gOuterAfter)(Display*) = nullptr;
bool gInAfter = false;

// Runs after every request the toolkit makes while it creates the window. The toolkit writes
// its own title and Motif hints between creating the window and mapping it, and nothing calls
// out of it in between: writing ours after each of its requests, until it counts the window as
// visible, leaves ours on the window when the map request goes out.
int AfterToolkitRequest(Display* d) {
    if (gOuterAfter != nullptr) gOuterAfter(d);
    if (gInAfter || gShowing == nullptr || gShowing->visible()) return 0;
    const Window xid = fl_xid(gShowing);
    if (xid == 0) return 0;
    gInAfter = true;
    (*gSetProperties)(xid);
    gInAfter = false;
    return 0;
}

}  // namespace

void SetWindowTitle(unsigned long window, const std::string& utf8) {
    Display* d = fl_display;
    if (d == nullptr || window == 0) return;
    SetUtf8Property(d, window, "_NET_WM_NAME", utf8);
    SetUtf8Property(d, window, "_NET_WM_ICON_NAME", utf8);
    // The conversion takes UTF-8 whatever the process's locale (also in the C locale).
    char* list[] = {const_cast<char*>(utf8.c_str())};
    XTextProperty text {};
    if (Xutf8TextListToTextProperty(d, list, 1, XStdICCTextStyle, &text) >= Success && text.value != nullptr) {
        XSetWMName(d, window, &text);
        XSetWMIconName(d, window, &text);
    }
    if (text.value != nullptr) XFree(text.value);
}

void SetMotifHints(unsigned long window, unsigned long functions, unsigned long decorations) {
    Display* d = fl_display;
    if (d == nullptr || window == 0) return;
    constexpr unsigned long kFunctions = 1, kDecorations = 2;
    // flags, functions, decorations, input mode, status; 32-bit items are C longs to Xlib.
    const long hints[5] = {static_cast<long>(kFunctions | kDecorations), static_cast<long>(functions),
                           static_cast<long>(decorations), 0, 0};
    const Atom property = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, window, property, property, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
}

void ShowWithProperties(Fl_Window* window, const std::function<void(unsigned long window)>& setProperties) {
    if (window->shown() || fl_display == nullptr || gShowing != nullptr) {
        window->show();
        return;
    }
    gShowing = window;
    gSetProperties = &setProperties;
    gOuterAfter = XSetAfterFunction(fl_display, AfterToolkitRequest);
    window->show();
    XSetAfterFunction(fl_display, gOuterAfter);
    gOuterAfter = nullptr;
    gShowing = nullptr;
    gSetProperties = nullptr;
    // A toolkit that made no request after writing its own would have had the last word.
    if (window->shown()) setProperties(fl_xid(window));
    XFlush(fl_display);
}
