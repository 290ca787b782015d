// What a window manager finds on a window when the program first maps it: managers take a
// window on at that moment and read its title and Motif hints then. The program's map requests
// are caught on their way into the X library, which this program's own XMapWindow stands before.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/os/MessageBox.h"
#include "platform/ui/Display.h"
#include "platform/ui/Forms.h"
#include "tests/support/XProperties.h"

namespace {

// A text property as a manager reads it: its type and its text decoded to UTF-8.
struct TText {
    std::string type;
    std::string text;
};

struct TAtFirstMap {
    TText name, iconName;
    std::string netName;
    std::vector<long> motif;
};

std::map<Window, TAtFirstMap> gAtFirstMap;

TText ReadText(Display* d, Window w, Atom property) {
    TText result;
    XTextProperty value {};
    if (XGetTextProperty(d, w, &value, property) == 0) return result;
    if (value.encoding != None) {
        char* type = XGetAtomName(d, value.encoding);
        result.type = type;
        XFree(type);
    }
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &value, &list, &count) == Success && count > 0) result.text = list[0];
    if (list != nullptr) XFreeStringList(list);
    if (value.value != nullptr) XFree(value.value);
    return result;
}

TAtFirstMap ReadManagerProperties(Display* d, Window w) {
    TAtFirstMap p;
    p.name = ReadText(d, w, XA_WM_NAME);
    p.iconName = ReadText(d, w, XA_WM_ICON_NAME);
    int format = 0;
    unsigned long items = 0;
    const auto net = PropertyBytes(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), format, items);
    p.netName.assign(net.begin(), net.end());
    const auto motif = PropertyBytes(d, w, "_MOTIF_WM_HINTS", AnyPropertyType, format, items);
    if (format == 32) {
        const long* values = reinterpret_cast<const long*>(motif.data());
        p.motif.assign(values, values + items);
    }
    return p;
}

}  // namespace

// Each window's properties as the server holds them when its first map request goes out.
extern "C" int XMapWindow(Display* d, Window w) {
    using TMap = int (*)(Display*, Window);
    static const TMap real = reinterpret_cast<TMap>(dlsym(RTLD_NEXT, "XMapWindow"));
    // Reading makes a round trip: every request made before the map has been carried out.
    if (gAtFirstMap.count(w) == 0) gAtFirstMap[w] = ReadManagerProperties(d, w);
    return real(d, w);
}

namespace {

class TMapForm : public TForm {
public:
    using TForm::TForm;
    std::string ClassName() const override { return "TMapForm"; }
};

bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) Fl::wait(0.05);
    return done();
}

bool Viewable(Window w) {
    XWindowAttributes a {};
    return w != 0 && XGetWindowAttributes(DisplayConnection(), w, &a) && a.map_state == IsViewable;
}

class WindowAtFirstMap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveDisplay()) return;
        app = new TApplication;
        app->Initialize();
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display: run the tests under xvfb-run";
    }
    static inline TApplication* app = nullptr;
};

// The title in every form a manager shows and the border icons as Motif hints, on the window
// from its first map on: managers such as mwm and twm show WM_NAME, which as STRING is Latin-1.
TEST_F(WindowAtFirstMap, TheFormCarriesItsTitleAndMotifHintsBeforeItIsMapped) {
    struct Case {
        const char* caption;
        TBorderStyle style;
        TBorderIcons icons;
        const char* nameType;
        long functions, decorations;
    };
    const std::vector<Case> cases = {
        // No buttons, but the manager may still move and close it.
        {"升级中...", bsSingle, 0, "COMPOUND_TEXT", 4 | 32, 2 | 8},
        {"Zip Error", bsSizeable, biSystemMenu | biMinimize | biMaximize, "STRING", 4 | 32 | 2 | 8 | 16,
         2 | 8 | 4 | 16 | 32 | 64},
        {"Übersicht", bsDialog, biSystemMenu, "STRING", 4 | 32, 2 | 8 | 16},
    };
    for (const Case& c : cases) {
        auto* form = new TMapForm(app);
        form->SetCaption(c.caption);
        form->SetBorderStyle(c.style);
        form->SetBorderIcons(c.icons);
        form->Show();
        const Window w = form->WindowHandle();
        ASSERT_TRUE(PumpUntil([&] { return Viewable(w); })) << c.caption;
        ASSERT_EQ(gAtFirstMap.count(w), 1u) << c.caption << ": no map request was seen";
        const TAtFirstMap& p = gAtFirstMap[w];
        EXPECT_EQ(p.name.type, c.nameType) << c.caption;
        EXPECT_EQ(p.name.text, c.caption);
        EXPECT_EQ(p.iconName.text, c.caption);
        EXPECT_EQ(p.netName, c.caption);
        EXPECT_EQ(p.motif, (std::vector<long>{1 | 2, c.functions, c.decorations, 0, 0})) << c.caption;
        // A caption set while the window is shown replaces every form of the title; moving the
        // window keeps the hints.
        form->SetCaption("升级完成");
        form->SetLeft(form->Left() + 1);
        Fl::check();
        const TAtFirstMap now = ReadManagerProperties(DisplayConnection(), w);
        EXPECT_EQ(now.name.text, "升级完成") << c.caption;
        EXPECT_EQ(now.iconName.text, "升级完成") << c.caption;
        EXPECT_EQ(now.netName, "升级完成") << c.caption;
        EXPECT_EQ(now.motif, p.motif) << c.caption << ": after a move";
        form->DoDestroy();
        delete form;
    }
}

struct TSeenBox {
    Window box = 0;
    int tries = 0;
};

// Closes the first window shown (the box), as a user would, and notes which it was.
void CloseTheBoxOnceShown(void* data) {
    auto* seen = static_cast<TSeenBox*>(data);
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
        if (w->shown() && Viewable(fl_xid(w))) {
            seen->box = fl_xid(w);
            w->do_callback();
            return;
        }
    if (++seen->tries < 200) Fl::repeat_timeout(0.05, CloseTheBoxOnceShown, data);
}

// A message box's caption, from its first map on.
TEST_F(WindowAtFirstMap, AMessageBoxCarriesItsCaptionBeforeItIsMapped) {
    TSeenBox seen;
    Fl::add_timeout(0.05, CloseTheBoxOnceShown, &seen);
    testing::internal::CaptureStderr();
    MessageBox("Not a valid zip file!", "升级中...", MB_OK | MB_ICONERROR);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(seen.box, 0u) << "no box was shown";
    ASSERT_EQ(gAtFirstMap.count(seen.box), 1u);
    EXPECT_EQ(gAtFirstMap[seen.box].name.type, "COMPOUND_TEXT");
    EXPECT_EQ(gAtFirstMap[seen.box].name.text, "升级中...");
    EXPECT_EQ(gAtFirstMap[seen.box].netName, "升级中...");
}

}  // namespace
