// The desktop layer on a real X display (run under Xvfb).
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/os/Dialogs.h"
#include "platform/os/MessageBox.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/ModuleName.h"
#include "platform/ui/Display.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FormStreaming.h"
#include "platform/ui/Forms.h"
#include "platform/ui/TeProgressBar.h"
#include "platform/ui/TopLevelWindows.h"
#include "tests/support/XProperties.h"

namespace {

// A form subclass whose class name is what the form's X window carries in WM_CLASS, the name the
// window walk searches by.
class TDeskForm : public TForm {
public:
    using TForm::TForm;
    std::string ClassName() const override { return "TDeskForm"; }
};

// The form in the text resource format, registered as "TDESKFORM": fixed size 340 by 57, centred,
// white, with no border icons, and holding an image and a progress bar named pb that a test looks
// up. The caption is given as character codes followed by '...', and the test compares the
// window's UTF-8 name with the expected text.
const char* const kDeskResource = R"(object DeskForm: TDeskForm
  BorderIcons = []
  BorderStyle = bsSingle
  Caption = #21319#32423#20013'...'
  ClientHeight = 57
  ClientWidth = 340
  Color = clWhite
  Position = poScreenCenter
  object Image1: TImage
    Width = 340
    Height = 57
    Align = alClient
  end
  object pb: TTeProgressBar
    Left = 24
    Top = 18
    Width = 289
    Height = 16
  end
end
)";

// A second connection that looks at the display as another program would.
class Observer {
public:
    // A null name opens the display that DISPLAY names, the same server the toolkit uses, over a
    // second connection; d is null without one.
    Observer() : d(XOpenDisplay(nullptr)) {}
    ~Observer() {
        if (d != nullptr) XCloseDisplay(d);
    }
    // The res_class half of WM_CLASS; empty when the window has no class hint.
    std::string ClassHalf(Window w) {
        XClassHint hint {};
        std::string result;
        if (XGetClassHint(d, w, &hint)) {
            result = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return result;
    }
    std::vector<unsigned char> Property(Window w, const char* name, Atom type, int& format, unsigned long& items) {
        return PropertyBytes(d, w, name, type, format, items);
    }
    // The root's children in stacking order, bottom first, as XQueryTree returns them. Tests
    // compare positions in this list to tell which window lies above.
    std::vector<Window> Stack() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::vector<Window> result;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        if (children != nullptr) {
            result.assign(children, children + n);
            XFree(children);
        }
        return result;
    }
    Display* d;
};

// Lets the toolkit work until the condition holds (or a generous number of rounds passed).
bool PumpUntil(const std::function<bool()>& done) {
    // At most 400 rounds of up to 50 ms each, about 20 seconds. done is checked once more after
    // the loop, so the result reflects the final state.
    for (int i = 0; i < 400 && !done(); ++i) Fl::wait(0.05);
    return done();
}

class Desktop : public ::testing::Test {
protected:
    // Runs once for the suite: one application and one form are shared by every test, and the form
    // is pumped until the server reports it viewable. Without a display nothing is made, and SetUp
    // skips every test.
    static void SetUpTestSuite() {
        if (!HaveDisplay()) return;
        app = new TApplication;
        app->Initialize();
        app->SetTitle("zavori");
        RegisterFormResource("TDESKFORM", kDeskResource);
        app->CreateForm(form);
        form->Show();
        PumpUntil([] {
            XWindowAttributes a {};
            return form->WindowHandle() != 0 && XGetWindowAttributes(fl_display_connection(), form->WindowHandle(), &a) &&
                   a.map_state == IsViewable;
        });
    }
    static void TearDownTestSuite() {
        // Only the application is deleted here; the form pointer is just cleared.
        delete app;
        app = nullptr;
        form = nullptr;
    }
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display: run the tests under xvfb-run";
        // A quit request left pending by an earlier test is cleared, so the loops in this test do
        // not end at once.
        ClearQuitRequest();
    }
    // The toolkit's own connection, as opposed to an Observer's.
    static Display* fl_display_connection() { return DisplayConnection(); }
    static inline TApplication* app = nullptr;
    static inline TDeskForm* form = nullptr;
};

TEST_F(Desktop, ShowsTheFormWithItsClassCaptionProcessAndFixedSize) {
    ASSERT_TRUE(app->HasDisplay());
    const Window w = form->WindowHandle();
    ASSERT_NE(w, 0u);
    Observer o;
    EXPECT_EQ(o.ClassHalf(w), "TDeskForm");

    int format = 0;
    unsigned long items = 0;
    auto pid = o.Property(w, "_NET_WM_PID", XA_CARDINAL, format, items);
    ASSERT_EQ(items, 1u);
    // _NET_WM_PID comes back as one C long holding this process's id.
    EXPECT_EQ(*reinterpret_cast<long*>(pid.data()), getpid());

    auto name = o.Property(w, "_NET_WM_NAME", XInternAtom(o.d, "UTF8_STRING", False), format, items);
    EXPECT_EQ(std::string(name.begin(), name.end()), "升级中...");

    XSizeHints hints {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(o.d, w, &hints, &supplied));
    // Equal minimum and maximum sizes tell the window manager the window cannot be resized.
    EXPECT_EQ(hints.min_width, 340);
    EXPECT_EQ(hints.max_width, 340);
    EXPECT_EQ(hints.min_height, 57);
    EXPECT_EQ(hints.max_height, 57);

    // Motif hints: decorations = border and title, no buttons; functions = move and close, so
    // that the window manager still closes it (Alt+F4, a taskbar) as on the original platform.
    auto motif = o.Property(w, "_MOTIF_WM_HINTS", AnyPropertyType, format, items);
    ASSERT_EQ(items, 5u);
    const long* m = reinterpret_cast<const long*>(motif.data());
    EXPECT_EQ(m[1], 4 | 32);
    EXPECT_EQ(m[2], 2 | 8);

    XWindowAttributes a {};
    ASSERT_TRUE(XGetWindowAttributes(o.d, w, &a));
    EXPECT_EQ(a.width, 340);
    EXPECT_EQ(a.height, 57);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(o.d, w, DefaultRootWindow(o.d), 0, 0, &x, &y, &child);
    // Centred on the screen: on a 1024-pixel-wide screen, x is (1024 - 340) / 2 = 342.
    EXPECT_EQ(x, (DisplayWidth(o.d, DefaultScreen(o.d)) - 340) / 2);
    EXPECT_EQ(y, (DisplayHeight(o.d, DefaultScreen(o.d)) - 57) / 2);
}

// State for the window-walk callback: the class sought, the first window with that class, and how
// many windows were visited.
struct Found {
    std::string className;
    HWND window = 0;
    int visited = 0;
};

bool FindByClass(HWND w, intptr_t param) {
    auto* f = reinterpret_cast<Found*>(param);
    ++f->visited;
    // Returning true goes on with the walk; false stops it at the first match.
    if (GetClassName(w, 100) != f->className) return true;
    f->window = w;
    return false;
}

TEST_F(Desktop, WindowWalkFindsTheFormAndTellsWhetherItsProcessRunsThisProgram) {
    Found found{"TDeskForm"};
    EnumWindows(FindByClass, reinterpret_cast<intptr_t>(&found));
    ASSERT_EQ(found.window, form->WindowHandle());
    // The form's window resolves to this program's instance.
    EXPECT_EQ(GetWindowInstance(found.window), HInstance);
    // The length limit of 4 returns three characters, "TDe".
    EXPECT_EQ(GetClassName(found.window, 4), "TDe");

    // A window of that class but of another program (here: one with no process at all).
    Observer o;
    // Made over the observer's connection with no _NET_WM_PID, so the class matches but no process
    // is known.
    const Window stranger = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint {const_cast<char*>("x"), const_cast<char*>("TDeskForm")};
    XSetClassHint(o.d, stranger, &hint);
    XSync(o.d, False);
    EXPECT_EQ(GetClassName(stranger, 100), "TDeskForm");
    EXPECT_EQ(GetWindowInstance(stranger), HINSTANCE_UNKNOWN);
    XDestroyWindow(o.d, stranger);
    XSync(o.d, False);
    // Once the window is destroyed, its class reads as empty.
    EXPECT_EQ(GetClassName(stranger, 100), "");
}

TEST_F(Desktop, BringingToTheFrontRaisesAndFocusesTheWindow) {
    Observer o;
    // A 2000 by 2000 window, mapped raised, covers the form on any screen up to that size.
    const Window cover = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 2000, 2000, 0, 0, 0);
    XMapRaised(o.d, cover);
    XSync(o.d, False);
    const Window w = form->WindowHandle();
    // True when a comes after b in the bottom-first list; false when either one is missing.
    auto above = [&](Window a, Window b) {
        const auto stack = o.Stack();
        const auto ia = std::find(stack.begin(), stack.end(), a), ib = std::find(stack.begin(), stack.end(), b);
        return ia != stack.end() && ib != stack.end() && ia > ib;
    };
    ASSERT_TRUE(above(cover, w));
    ASSERT_TRUE(SetForegroundWindow(w));
    // Flushes the toolkit connection's requests before the observer looks at the stack.
    XSync(DisplayConnection(), False);
    EXPECT_TRUE(above(w, cover));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(o.d, &focus, &revert);
    EXPECT_EQ(focus, w);
    XDestroyWindow(o.d, cover);
    XSync(o.d, False);
    // A destroyed window cannot be brought to the front.
    EXPECT_FALSE(SetForegroundWindow(cover));
}

// A frame as a window manager makes one: a root's child holding the client a few levels deep.
struct TFramed {
    // frame is a child of the root; client is the deepest window inside it.
    Window frame = 0, client = 0;
};

// depth 1 puts the client straight into the frame, and each further level adds one mapped window
// between them. For example, depth 3 gives frame, two windows, then the client.
TFramed MakeFramedClient(Display* d, int depth, const char* className) {
    TFramed f;
    f.frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 40, 40, 0, 0, 0);
    Window parent = f.frame;
    for (int level = 1; level < depth; ++level) {
        parent = XCreateSimpleWindow(d, parent, 0, 0, 40, 40, 0, 0, 0);
        XMapWindow(d, parent);
    }
    f.client = XCreateSimpleWindow(d, parent, 0, 0, 40, 40, 0, 0, 0);
    XClassHint hint {const_cast<char*>("x"), const_cast<char*>(className)};
    XSetClassHint(d, f.client, &hint);
    XMapWindow(d, f.client);
    // The frame is mapped raised last, after its subtree, so the whole frame appears at once on
    // top.
    XMapRaised(d, f.frame);
    XSync(d, False);
    return f;
}

// Managers nest their clients one to three levels deep; one that has gone leaves its list of
// clients on the root, which names none of today's windows.
TEST_F(Desktop, WindowWalkFindsAClientAtAnyDepthOfItsFrame) {
    Observer o;
    // Created and destroyed at once, gone is an id that no live window has, for the properties a
    // departed manager leaves behind.
    const Window gone = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(o.d, gone);
    for (int depth : {1, 2, 3, 4}) {
        for (bool leftList : {false, true}) {
            const TFramed f = MakeFramedClient(o.d, depth, "TDeskNested");
            if (leftList) {
                const long list[] = {static_cast<long>(gone)};
                // Both the check window and the client list name only the dead window, so the walk
                // finds the client only by searching the tree itself.
                for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"})
                    XChangeProperty(o.d, DefaultRootWindow(o.d), XInternAtom(o.d, name, False), XA_WINDOW, 32,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(list), 1);
                XSync(o.d, False);
            }
            Found found{"TDeskNested"};
            EnumWindows(FindByClass, reinterpret_cast<intptr_t>(&found));
            EXPECT_EQ(found.window, f.client) << "depth " << depth << (leftList ? ", a list left behind" : "");
            // Deleted every round, even when never set, so that each round starts with a bare
            // root.
            for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"})
                XDeleteProperty(o.d, DefaultRootWindow(o.d), XInternAtom(o.d, name, False));
            XDestroyWindow(o.d, f.frame);
            XSync(o.d, False);
        }
    }
}

// Raising a client inside its frame moves it only there: the frame comes above the cover.
TEST_F(Desktop, BringingToTheFrontRaisesTheFrameThatHoldsTheWindow) {
    Observer o;
    const TFramed f = MakeFramedClient(o.d, 2, "TDeskFramed");
    const Window cover = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 60, 60, 0, 0, 0);
    XMapRaised(o.d, cover);
    XSync(o.d, False);
    auto above = [&](Window a, Window b) {
        const auto stack = o.Stack();
        const auto ia = std::find(stack.begin(), stack.end(), a), ib = std::find(stack.begin(), stack.end(), b);
        return ia != stack.end() && ib != stack.end() && ia > ib;
    };
    ASSERT_TRUE(above(cover, f.frame));
    ASSERT_TRUE(SetForegroundWindow(f.client));
    XSync(DisplayConnection(), False);
    // Only root children are compared: the frame, not the client inside it, has to end up above
    // the cover.
    EXPECT_TRUE(above(f.frame, cover));
    XDestroyWindow(o.d, cover);
    XDestroyWindow(o.d, f.frame);
    XSync(o.d, False);
}

// The windows transient for a framed client (its boxes) come up above its frame in their order
// and the topmost takes the input; one that is withdrawn, and the box of another window, stay.
TEST_F(Desktop, BringingToTheFrontRaisesTheBoxesOfTheWindowAboveItsFrame) {
    Observer o;
    const TFramed lower = MakeFramedClient(o.d, 2, "TDeskBox");
    const TFramed upper = MakeFramedClient(o.d, 2, "TDeskBox");
    const TFramed owner = MakeFramedClient(o.d, 2, "TDeskFramed");
    const TFramed stranger = MakeFramedClient(o.d, 2, "TDeskBox");
    const Window cover = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 60, 60, 0, 0, 0);
    XMapRaised(o.d, cover);
    const Window withdrawn = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 60, 60, 0, 0, 0);
    // withdrawn is never mapped; its hint names the owner, yet it has to stay where it is.
    for (Window box : {lower.client, upper.client, withdrawn}) XSetTransientForHint(o.d, box, owner.client);
    // The stranger's box is transient for the cover, not for the owner.
    XSetTransientForHint(o.d, stranger.client, cover);
    XSync(o.d, False);
    // Bottom to top, as far as the given windows go.
    auto inOrder = [&](std::vector<Window> windows) {
        const auto stack = o.Stack();
        auto at = stack.begin();
        for (Window w : windows)
            if ((at = std::find(at, stack.end(), w)) == stack.end()) return false;
        return true;
    };
    // Before: the frames in order of creation, with the cover raised last above them all.
    ASSERT_TRUE(inOrder({lower.frame, upper.frame, owner.frame, stranger.frame, cover}));
    ASSERT_TRUE(SetForegroundWindow(owner.client));
    XSync(DisplayConnection(), False);
    // After: the owner's frame is above the cover, and its boxes are above it, lower still beneath
    // upper.
    EXPECT_TRUE(inOrder({cover, owner.frame, lower.frame, upper.frame}));
    EXPECT_TRUE(inOrder({stranger.frame, cover}));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(o.d, &focus, &revert);
    // The topmost box takes the input focus.
    EXPECT_EQ(focus, upper.client);
    for (Window w : {cover, withdrawn, lower.frame, upper.frame, owner.frame, stranger.frame}) XDestroyWindow(o.d, w);
    XSync(o.d, False);
}

// A minimised window and the box that was minimised with it are iconic: unmapped, with the state
// that a manager records (here one that has gone since). Both are mapped again, the box above
// with the input; a box that was answered and hidden (withdrawn) stays hidden.
TEST_F(Desktop, BringingToTheFrontMapsAMinimisedWindowAndItsIconicBoxAgain) {
    Observer o;
    const Atom wmState = XInternAtom(o.d, "WM_STATE", False);
    // Makes an unmapped root child with WM_STATE set to the given state, optionally transient for
    // owner. None of these windows is mapped, just as minimised windows are not.
    auto make = [&](long state, Window owner) {
        const Window w = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 40, 40, 0, 0, 0);
        // The second item of WM_STATE is the icon window; 0 means none.
        const long value[] = {state, 0};
        XChangeProperty(o.d, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
        if (owner != 0) XSetTransientForHint(o.d, w, owner);
        return w;
    };
    const Window owner = make(IconicState, 0);
    const Window box = make(IconicState, owner);
    const Window answered = make(WithdrawnState, owner);
    XSync(o.d, False);
    auto state = [&](Window w) {
        XWindowAttributes a {};
        XGetWindowAttributes(o.d, w, &a);
        return a.map_state;
    };
    ASSERT_TRUE(SetForegroundWindow(owner));
    XSync(DisplayConnection(), False);
    EXPECT_EQ(state(owner), IsViewable);
    EXPECT_EQ(state(box), IsViewable);
    EXPECT_EQ(state(answered), IsUnmapped);
    const auto stack = o.Stack();
    // The box comes back above its owner in the stacking order.
    EXPECT_LT(std::find(stack.begin(), stack.end(), owner), std::find(stack.begin(), stack.end(), box));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(o.d, &focus, &revert);
    EXPECT_EQ(focus, box);
    for (Window w : {owner, box, answered}) XDestroyWindow(o.d, w);
    XSync(o.d, False);
}

// The box that a form shows names the form as the window it is transient for: bringing the
// form to the front brings up the box, which takes the input.
struct TBoxScene {
    // Filled in by the timer callback while MessageBox runs its loop; the test reads it after
    // MessageBox returns.
    Window form = 0, box = 0, owner = 0;
    bool boxOnTop = false;
    Window focus = 0;
    int tries = 0;
};

// A timer callback that runs inside MessageBox's loop. It waits, retrying every 50 ms for up to
// 200 tries, until a shown window other than the form is viewable. Then it covers the form, brings
// the form to the front and records the stacking and the focus. Finally it runs the box's callback
// to close it, so that MessageBox returns.
void BringUpFormUnderBox(void* data) {
    auto* scene = static_cast<TBoxScene*>(data);
    Observer o;
    Fl_Window* box = nullptr;
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
        if (w->shown() && fl_xid(w) != scene->form) box = w;
    XWindowAttributes a {};
    if (box == nullptr || !XGetWindowAttributes(o.d, fl_xid(box), &a) || a.map_state != IsViewable) {
        if (++scene->tries < 200) Fl::repeat_timeout(0.05, BringUpFormUnderBox, data);
        return;
    }
    scene->box = fl_xid(box);
    XGetTransientForHint(o.d, scene->box, &scene->owner);
    const Window cover = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 60, 60, 0, 0, 0);
    XMapRaised(o.d, cover);
    XSync(o.d, False);
    if (SetForegroundWindow(scene->form)) {
        XSync(DisplayConnection(), False);
        const auto stack = o.Stack();
        const auto at = [&](Window w) { return std::find(stack.begin(), stack.end(), w); };
        // The list is bottom first, so a smaller position means lower. The check at(box) != end is
        // needed because a missing box would sit at end, above everything.
        scene->boxOnTop =
            at(cover) < at(scene->form) && at(scene->form) < at(scene->box) && at(scene->box) != stack.end();
        int revert = 0;
        XGetInputFocus(o.d, &scene->focus, &revert);
    }
    XDestroyWindow(o.d, cover);
    XSync(o.d, False);
    // A window's callback acts as its close button, which ends the box.
    box->do_callback();
}

TEST_F(Desktop, BringingAFormToTheFrontBringsUpTheBoxThatWaitsForAnAnswer) {
    TBoxScene scene;
    scene.form = form->WindowHandle();
    Fl::add_timeout(0.05, BringUpFormUnderBox, &scene);
    // MessageBox also writes to stderr; here that output is captured and discarded.
    testing::internal::CaptureStderr();
    MessageBox("Not a valid zip file!", "zavori", MB_OK | MB_ICONERROR);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(scene.box, 0u) << "no box was shown";
    EXPECT_EQ(scene.owner, scene.form);
    EXPECT_TRUE(scene.boxOnTop);
    EXPECT_EQ(scene.focus, scene.box);
}

// Closes the first window that is not the given one, as a user closing a message box.
struct CloseCtx {
    Fl_Window* skip;
    std::string* boxClass;
    int tries = 0;
};

// Every 50 ms, looks for a shown window other than skip. The first one found has its class
// recorded, when boxClass is set, and is closed.
void CloseBoxTick(void* data) {
    auto* c = static_cast<CloseCtx*>(data);
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
        if (w != c->skip && w->shown()) {
            // xclass may be null, which is read as an empty class.
            if (c->boxClass != nullptr) *c->boxClass = w->xclass() ? w->xclass() : "";
            w->do_callback();
            delete c;
            return;
        }
    }
    if (++c->tries < 200)
        Fl::repeat_timeout(0.05, CloseBoxTick, data);
    else
        delete c;
}

void CloseBoxSoon(Fl_Window* skip, std::string* boxClass) {
    Fl::add_timeout(0.05, CloseBoxTick, new CloseCtx{skip, boxClass});
}

TEST_F(Desktop, AClosedMessageBoxGivesTheSafeAnswer) {
    // Closing a box without pressing a button gives IDOK for OK, IDNO for Yes/No, and IDCANCEL for
    // OK/Cancel and Yes/No/Cancel.
    const std::vector<std::pair<unsigned, int>> cases = {
        {MB_OK, IDOK}, {MB_YESNO | MB_ICONQUESTION, IDNO}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}};
    for (const auto& [flags, answer] : cases) {
        std::string boxClass;
        CloseBoxSoon(form->Window(), &boxClass);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBox("Overwrite it?", "Confirm", flags), answer) << flags;
        // Each box also writes "caption: text" to stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Confirm: Overwrite it?\n");
        // Boxes carry the program's class, so that no one takes them for the form.
        EXPECT_NE(boxClass, "TDeskForm");
        EXPECT_FALSE(boxClass.empty());
    }
}

TEST_F(Desktop, ClosedFileAndFolderDialogsAnswerCancelled) {
    std::string boxClass;
    CloseBoxSoon(form->Window(), &boxClass);
    std::string name = "keep";
    // A closed dialog returns false and leaves the name as it was.
    EXPECT_FALSE(PromptForFileName("Open", "Zip files|*.zip", "/tmp", name));
    EXPECT_EQ(name, "keep");
    EXPECT_FALSE(boxClass.empty()) << "no dialog was shown";
    boxClass.clear();
    CloseBoxSoon(form->Window(), &boxClass);
    std::string folder = "/tmp";
    EXPECT_FALSE(SelectFolder("Folder", folder));
    EXPECT_EQ(folder, "/tmp");
    EXPECT_FALSE(boxClass.empty()) << "no dialog was shown";
}

TEST_F(Desktop, TheDefaultErrorDisplayShowsTheMessageUnderTheTitleAndTheLoopGoesOn) {
    CloseBoxSoon(form->Window(), nullptr);
    testing::internal::CaptureStderr();
    app->ShowException(EReadError("Not a valid zip file!"));
    // The message is prefixed with the title that SetUpTestSuite gave the application.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zavori: Not a valid zip file!\n");
    EXPECT_FALSE(app->Terminated());
}

TEST_F(Desktop, TheMessagePumpKeepsAQuitRequestForTheMainLoop) {
    PostQuitMessage(0);
    // The request outlives both pumps and leaves the application terminated.
    app->ProcessMessages();
    ProcessPendingMessages();
    EXPECT_TRUE(app->Terminated());
    app->Run();  // returns at once: the request is pending
    // A quit request does not hide the form.
    EXPECT_TRUE(form->Visible());
}

TEST_F(Desktop, ClosingTheMainFormByTheWindowManagerEndsTheLoop) {
    const Window w = form->WindowHandle();
    // After 0.1 s, a second connection sends the form WM_PROTOCOLS with WM_DELETE_WINDOW, as a
    // window manager does on close. data is w's address, which stays valid while Run is running.
    // Closing the main form has to end Run.
    Fl::add_timeout(0.1, [](void* data) {
        Observer o;
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = *static_cast<Window*>(data);
        e.xclient.message_type = XInternAtom(o.d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(o.d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(o.d, e.xclient.window, False, NoEventMask, &e);
        XSync(o.d, False);
    }, const_cast<Window*>(&w));
    app->Run();
    EXPECT_TRUE(app->Terminated());
}

TEST_F(Desktop, TheProgressBarRepaintsWithItsPosition) {
    auto* bar = dynamic_cast<TTeProgressBar*>(form->FindComponent("pb"));
    ASSERT_NE(bar, nullptr);
    // Each position is read back after one pump.
    for (int p : {0, 37, 100}) {
        bar->SetPosition(p);
        app->ProcessMessages();
        EXPECT_EQ(bar->Position(), p);
    }
    // The filled part shows the bar's colour, the rest the track's: sample one pixel of each.
    // The window moves to a corner first, out of the way of centred windows of other tests.
    Observer o;
    // poDesigned, so that the Left and Top set next are where the form is placed.
    form->SetPosition(poDesigned);
    form->SetLeft(0);
    form->SetTop(0);
    // Waits until the server reports the form's top-left corner at the screen's origin.
    ASSERT_TRUE(PumpUntil([&] {
        int x = -1, y = -1;
        Window child = 0;
        XTranslateCoordinates(o.d, form->WindowHandle(), DefaultRootWindow(o.d), 0, 0, &x, &y, &child);
        return x == 0 && y == 0;
    }));
    SetForegroundWindow(form->WindowHandle());
    bar->SetPosition(50);
    form->Window()->redraw();
    // Several pumps let the repaint finish, and XSync flushes the drawing before the image is
    // read.
    for (int i = 0; i < 5; ++i) app->ProcessMessages();
    XSync(DisplayConnection(), False);
    XImage* image = XGetImage(o.d, form->WindowHandle(), 0, 0, 340, 57, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // The bar starts at (24, 18) and is 16 high, so row 18 + 8 is its middle. At position 50 of a
    // 289-wide bar, about 144 pixels are filled, so x = 84 lies in the filled part and x = 264 in
    // the track.
    const unsigned long filled = XGetPixel(image, 24 + 60, 18 + 8);
    const unsigned long track = XGetPixel(image, 24 + 240, 18 + 8);
    const unsigned long background = XGetPixel(image, 5, 5);
    XDestroyImage(image);
    EXPECT_NE(filled, track);
    // Compares the red byte with the blue byte shifted into red's place, so the test needs blue
    // above red.
    EXPECT_LT(filled & 0xFF0000, (filled & 0xFF) << 16);  // blue over red: the bar's colour
    EXPECT_EQ(background & 0xFFFFFF, 0xFFFFFFu);           // the white form under the image
}

// What a message box shows as its icon: the glyph of its icon widget, empty when it has none.
struct IconCtx {
    // Lives on the test's stack for one case; the test removes the timer before the context goes
    // out of scope.
    Fl_Window* skip;
    std::string glyph;
    bool seen = false;
    int tries = 0;
};

// Every 50 ms, takes the first shown window other than skip, records the label of its icon child,
// and closes the window. When several children match, the last one wins.
void ReadIconAndCloseTick(void* data) {
    auto* c = static_cast<IconCtx*>(data);
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
        if (w == c->skip || !w->shown()) continue;
        c->seen = true;
        for (int i = 0; i < w->children(); ++i) {
            Fl_Widget* child = w->child(i);
            // The icon is the one square child that is no button.
            if (child->w() == child->h() && dynamic_cast<Fl_Button*>(child) == nullptr && child->label() != nullptr)
                c->glyph = child->label();
        }
        w->do_callback();
        return;
    }
    if (++c->tries < 200) Fl::repeat_timeout(0.05, ReadIconAndCloseTick, data);
}

TEST_F(Desktop, AMessageBoxShowsTheIconItsFlagsAskFor) {
    // Alias flags share a glyph. Without an icon flag the box has no icon child, so the glyph
    // stays empty.
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {MB_OK | MB_ICONERROR, "X"},       {MB_OK | MB_ICONHAND, "X"},        {MB_OKCANCEL | MB_ICONSTOP, "X"},
        {MB_OK | MB_ICONWARNING, "!"},     {MB_YESNO | MB_ICONEXCLAMATION, "!"}, {MB_OK | MB_ICONINFORMATION, "i"},
        {MB_OK | MB_ICONASTERISK, "i"},    {MB_YESNO | MB_ICONQUESTION, "?"},  {MB_OK, ""},
        {MB_OKCANCEL, ""},
    };
    for (const auto& [flags, glyph] : cases) {
        IconCtx ctx{form->Window(), {}};
        Fl::add_timeout(0.05, ReadIconAndCloseTick, &ctx);
        testing::internal::CaptureStderr();
        MessageBox("Not a valid zip file!", "zavori", flags);
        testing::internal::GetCapturedStderr();
        // Removes the timer in case it is still pending when MessageBox returns, since ctx ends
        // with this iteration.
        Fl::remove_timeout(ReadIconAndCloseTick, &ctx);
        EXPECT_TRUE(ctx.seen) << "no box for flags " << flags;
        EXPECT_EQ(ctx.glyph, glyph) << "flags " << flags;
    }
}

TEST_F(Desktop, AProgramOfTheSameFileNameButOtherContentsIsNotThisProgram) {
    // A stranger named like this test program, with a window of the form's class.
    char dirTemplate[] = "/tmp/zeph-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string own = ProgramFileName();
    // Appends this program's base name, from its last '/' on, to the fresh folder's path.
    const std::string stranger = std::string(dirTemplate) + own.substr(own.find_last_of('/'));
    // A copy of sleep: same file name as this program, but other contents.
    ASSERT_EQ(std::system(("cp /bin/sleep '" + stranger + "'").c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child runs the copy for 60 seconds; 127 when exec fails.
        execl(stranger.c_str(), stranger.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Once it runs the stranger's program, /proc says so.
    for (int i = 0; i < 400 && ProcessFileName(pid) != stranger; ++i) usleep(5000);
    ASSERT_EQ(ProcessFileName(pid), stranger);
    EXPECT_FALSE(RunsThisProgram(pid));
    EXPECT_TRUE(RunsThisProgram(getpid()));
    // Process id 0 never counts as this program.
    EXPECT_FALSE(RunsThisProgram(0));

    Observer o;
    const Window w = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint {const_cast<char*>("x"), const_cast<char*>("TDeskForm")};
    XSetClassHint(o.d, w, &hint);
    // A C long, as format-32 property data has to be.
    const long pidValue = pid;
    XChangeProperty(o.d, w, XInternAtom(o.d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pidValue), 1);
    XSync(o.d, False);
    // A window that has the form's class but belongs to the stranger's process still resolves to
    // no known instance.
    EXPECT_EQ(GetWindowInstance(w), HINSTANCE_UNKNOWN);
    XDestroyWindow(o.d, w);
    XSync(o.d, False);
    // The child is killed and reaped before its folder is removed.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf '" + std::string(dirTemplate) + "'").c_str());
}

}  // namespace
