#include "platform/ui/TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "platform/ui/Display.h"

namespace {

// Windows may vanish while we look at them; their errors are expected and mean "no answer".
class XErrorTrap {
public:
    explicit XErrorTrap(Display* d) : FDisplay(d) {
        XSync(FDisplay, False);
        FOld = XSetErrorHandler(Ignore);
    }
    ~XErrorTrap() {
        XSync(FDisplay, False);
        XSetErrorHandler(FOld);
    }

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    Display* FDisplay;
    int (*FOld)(Display*, XErrorEvent*);
};

std::vector<Window> ChildrenOf(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree(d, w, &root, &parent, &children, &count) != 0 && children != nullptr) {
        result.assign(children, children + count);
    }
    if (children != nullptr) XFree(children);
    return result;
}

bool WindowManagerRuns(Display* d) {
    long checkWindow = 0;
    Atom property = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &after, &data);
    if (status == Success && type == XA_WINDOW && items == 1 && data != nullptr)
        checkWindow = *reinterpret_cast<long*>(data);
    if (data != nullptr) XFree(data);
    return checkWindow != 0;
}

}  // namespace

void EnumWindows(WNDENUMPROC proc, intptr_t param) {
    Display* d = DisplayConnection();
    if (d == nullptr || proc == nullptr) return;
    std::vector<Window> windows;
    {
        XErrorTrap trap(d);
        for (Window top : ChildrenOf(d, DefaultRootWindow(d))) {
            windows.push_back(top);
            for (Window inner : ChildrenOf(d, top)) windows.push_back(inner);
        }
    }
    for (Window w : windows)
        if (!proc(w, param)) return;
}

std::string GetClassName(HWND window, size_t size) {
    Display* d = DisplayConnection();
    if (d == nullptr || size == 0) return {};
    std::string name;
    XErrorTrap trap(d);
    XClassHint hint {};
    if (XGetClassHint(d, window, &hint) != 0) {
        if (hint.res_class != nullptr) name = hint.res_class;
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (name.size() > size - 1) name.resize(size - 1);
    return name;
}

HINSTANCE GetWindowInstance(HWND window) {
    Display* d = DisplayConnection();
    if (d == nullptr) return HINSTANCE_UNKNOWN;
    std::vector<long> pid;
    {
        XErrorTrap trap(d);
        pid = WindowCardinals(window, "_NET_WM_PID");
    }
    if (pid.size() != 1) return HINSTANCE_UNKNOWN;
    // A copy of the program in another folder is the same program.
    return RunsThisProgram(static_cast<int>(pid[0])) ? HInstance : HINSTANCE_UNKNOWN;
}

bool SetForegroundWindow(HWND window) {
    Display* d = DisplayConnection();
    if (d == nullptr || window == 0) return false;
    XErrorTrap trap(d);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(d, window, &attributes) == 0) return false;
    // Without a window manager only the raise itself has an effect.
    XRaiseWindow(d, window);
    if (WindowManagerRuns(d)) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // a request from an application
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    // Focusing a window that is not viewable is an error.
    if (attributes.map_state == IsViewable) XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XFlush(d);
    return true;
}
