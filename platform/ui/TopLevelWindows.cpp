#include "platform/ui/TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

// A list of windows (a WINDOW property) of that name; empty when the window has none.
std::vector<Window> WindowList(Display* d, Window w, const char* name) {
    std::vector<Window> result;
    const Atom property = XInternAtom(d, name, True);
    if (property == None) return result;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib hands 32-bit items back as C longs.
    if (XGetWindowProperty(d, w, property, 0, 65536, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && data != nullptr) {
        const unsigned long* ids = reinterpret_cast<const unsigned long*>(data);
        result.assign(ids, ids + items);
    }
    if (data != nullptr) XFree(data);
    return result;
}

// A manager that follows the desktop conventions names a window of its own on the root, which
// names itself too. One that has gone leaves the root's property behind, but not its window.
bool WindowManagerRuns(Display* d) {
    const std::vector<Window> check = WindowList(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK");
    if (check.size() != 1 || check[0] == 0) return false;
    const std::vector<Window> self = WindowList(d, check[0], "_NET_SUPPORTING_WM_CHECK");
    return self.size() == 1 && self[0] == check[0];
}

// The window and every window below it, each before its children, bottom to top.
void AddWithDescendants(Display* d, Window w, std::vector<Window>& windows) {
    windows.push_back(w);
    for (Window child : ChildrenOf(d, w)) AddWithDescendants(d, child, windows);
}

// The root's child that holds the window: a manager's frame around its client, or the window.
Window TopLevelAncestor(Display* d, Window w) {
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return w;
        if (children != nullptr) XFree(children);
        if (parent == 0 || parent == root) return w;
        w = parent;
    }
}

// The manager's clients where it keeps a list of them, else every window of the tree: managers
// put their clients one to three levels deep in frames of their own.
std::vector<Window> ClientWindows(Display* d) {
    std::vector<Window> windows;
    if (WindowManagerRuns(d)) windows = WindowList(d, DefaultRootWindow(d), "_NET_CLIENT_LIST");
    if (windows.empty())
        for (Window top : ChildrenOf(d, DefaultRootWindow(d))) AddWithDescendants(d, top, windows);
    return windows;
}

// The state a window manager records on its client (WM_STATE): NormalState, IconicState, or
// WithdrawnState when it records none.
long ManagedState(Display* d, Window w) {
    const Atom property = XInternAtom(d, "WM_STATE", True);
    if (property == None) return WithdrawnState;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(d, w, property, 0, 2, False, property, &type, &format, &items, &after, &data) == Success &&
        type == property && format == 32 && items >= 1 && data != nullptr)
        state = reinterpret_cast<const long*>(data)[0];
    if (data != nullptr) XFree(data);
    return state;
}

bool Mapped(Display* d, Window w) {
    XWindowAttributes attributes {};
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state != IsUnmapped;
}

bool Viewable(Display* d, Window w) {
    XWindowAttributes attributes {};
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The windows transient for the owner (its message boxes), bottom to top: those that are mapped
// and those that are iconic with it. A withdrawn one (a box that was answered and hidden) is none.
std::vector<Window> TransientsOf(Display* d, Window owner) {
    std::vector<Window> transients;
    for (Window w : ClientWindows(d)) {
        Window target = 0;
        if (w != owner && XGetTransientForHint(d, w, &target) != 0 && target == owner &&
            (Mapped(d, w) || ManagedState(d, w) == IconicState))
            transients.push_back(w);
    }
    const std::vector<Window> stack = ChildrenOf(d, DefaultRootWindow(d));
    auto level = [&](Window w) {
        return std::find(stack.begin(), stack.end(), TopLevelAncestor(d, w)) - stack.begin();
    };
    std::stable_sort(transients.begin(), transients.end(), [&](Window a, Window b) { return level(a) < level(b); });
    return transients;
}

// A window that is out of sight is brought back the ICCCM way, by mapping it again: the manager
// then shows it (twm and mwm know no other request). Managers do that on their own time, and the
// raises below must come after it, so this waits a while for the windows to be viewable.
// Whether any of them had to be mapped.
bool MapAgain(Display* d, const std::vector<Window>& windows) {
    bool mapped = false;
    for (Window w : windows)
        if (!Mapped(d, w)) {
            XMapWindow(d, w);
            mapped = true;
        }
    if (!mapped) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        XSync(d, False);
        if (std::all_of(windows.begin(), windows.end(), [&](Window w) { return Viewable(d, w); })) return true;
        if (std::chrono::steady_clock::now() > end) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A client raised inside a manager's frame moves only there: the frame is raised as well.
void RaiseWithFrame(Display* d, Window w) {
    XRaiseWindow(d, w);
    const Window top = TopLevelAncestor(d, w);
    if (top != w) XRaiseWindow(d, top);
}

// A manager that has just shown a window again may give it the focus once it is done with it
// (mwm focuses a window it starts to manage), after ours was set: the focus is set again while
// it strays in the moments after.
void KeepFocus(Display* d, Window focus) {
    const Window frame = TopLevelAncestor(d, focus);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XSync(d, False);
        Window now = None;
        int revert = 0;
        XGetInputFocus(d, &now, &revert);
        if (now != None && now != PointerRoot && TopLevelAncestor(d, now) == frame) continue;
        if (!Viewable(d, focus)) return;
        RaiseWithFrame(d, focus);
        XSetInputFocus(d, focus, RevertToParent, CurrentTime);
    }
}

void AskToActivate(Display* d, Window w) {
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // a request from an application
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

void EnumWindows(WNDENUMPROC proc, intptr_t param) {
    Display* d = DisplayConnection();
    if (d == nullptr || proc == nullptr) return;
    std::vector<Window> windows;
    {
        XErrorTrap trap(d);
        windows = ClientWindows(d);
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
    // A box that waits for an answer must not stay under its owner, where some managers leave
    // it (evilwm keeps no dialog above its owner): the boxes come up above it in their order,
    // and the topmost takes the input.
    const std::vector<Window> boxes = TransientsOf(d, window);
    // A minimised window is iconic, and so are its boxes. mwm withdraws a window whose hints
    // grant no minimise function when it is asked to minimise it, and leaves its boxes shown:
    // the window is unmapped either way.
    std::vector<Window> shown{window};
    shown.insert(shown.end(), boxes.begin(), boxes.end());
    const bool mappedAgain = MapAgain(d, shown);
    // Without a window manager only the raises have an effect.
    const bool managed = WindowManagerRuns(d);
    RaiseWithFrame(d, window);
    if (managed) AskToActivate(d, window);
    Window focus = Viewable(d, window) ? window : 0;
    for (Window box : boxes) RaiseWithFrame(d, box);
    if (!boxes.empty()) {
        if (managed) AskToActivate(d, boxes.back());
        if (Viewable(d, boxes.back())) focus = boxes.back();
    }
    // Focusing a window that is not viewable is an error.
    if (focus != 0) {
        XSetInputFocus(d, focus, RevertToParent, CurrentTime);
        if (managed && mappedAgain) KeepFocus(d, focus);
    }
    XFlush(d);
    return true;
}
