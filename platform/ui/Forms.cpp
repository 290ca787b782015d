#include "platform/ui/Forms.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdio>

#include "platform/os/MessageBox.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/ModuleName.h"
#include "platform/os/SessionEnd.h"
#include "platform/ui/Display.h"
#include "platform/ui/FormStreaming.h"
#include "platform/ui/StandardDialogs.h"
#include "platform/ui/WindowManagerProperties.h"

TApplication* Application = nullptr;

namespace {

Fl_Color ToFlColor(TColor c) {
    return fl_rgb_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                        static_cast<uchar>((c >> 16) & 0xFF));
}

bool ToolkitHasDisplay() { return fl_display != nullptr; }

std::string UpperCaseAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Makes Fl::wait return at once, so that a request made inside a handler is seen promptly.
void WakeLoop() {
    Fl::add_timeout(0.0, [](void*) {});
}

}  // namespace

void RunHandler(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EAbort&) {
        // The silent exception: nothing to show.
    } catch (const std::exception& error) {
        if (Application != nullptr)
            Application->ShowException(error);
        else
            std::fprintf(stderr, "%s\n", error.what());
    }
}

// ---- the form's window --------------------------------------------------------------------

class TFormWindow : public Fl_Double_Window {
public:
    TFormWindow(TForm* form, int w, int h) : Fl_Double_Window(w, h), FForm(form) {
        end();
        callback(CloseRequested, this);
    }

    int handle(int event) override {
        // Escape closes toolkit windows by default; a form does not close on it.
        if ((event == FL_SHORTCUT || event == FL_KEYBOARD) && Fl::event_key() == FL_Escape) return 1;
        if (event == FL_KEYBOARD && Fl::event_key() == FL_F + 4 && Fl::event_state(FL_ALT)) {
            CloseRequested(this, this);
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }

private:
    // The window manager's close request, or Alt+F4.
    static void CloseRequested(Fl_Widget*, void* data) {
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        TForm* form = static_cast<TFormWindow*>(data)->FForm;
        RunHandler([form] { form->Close(); });
    }
    TForm* FForm;
};

// ---- TForm --------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}

void TForm::DoDestroy() {
    if (FDestroyDone) return;
    FDestroyDone = true;
    if (OnDestroy) RunHandler([this] { OnDestroy(this); });
}

TForm::~TForm() {
    FComponentState |= csDestroying;
    DoDestroy();
    // Components go before the window that shows their widgets.
    while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
    if (FWindow != nullptr) FWindow->hide();
    FWindow.reset();
    if (Application != nullptr) Application->FormDestroyed(this);
}

std::string TForm::ResourceName() const { return UpperCaseAscii(ClassName()); }

TNotifyEvent TForm::MethodAddress(const std::string&) { return {}; }

void TForm::SetFieldAddress(const std::string&, TComponent*) {}

void TForm::AfterConstruction() {
    if (const std::string* text = FindFormResource(ResourceName())) ReadFormResource(this, ParseFormResource(*text));
    if (OnCreate) OnCreate(this);
}

void TForm::SetCaption(const std::string& value) {
    FCaption = value;
    if (FWindow == nullptr) return;
    // The toolkit writes WM_NAME as Latin-1 whatever the text: ours goes over it.
    FWindow->copy_label(FCaption.c_str());
    if (FWindow->shown() && ToolkitHasDisplay()) {
        SetWindowTitle(fl_xid(FWindow.get()), FCaption);
        XFlush(fl_display);
    }
}

void TForm::SetLeft(int value) {
    FLeft = value;
    ApplyWindowGeometry();
}

void TForm::SetTop(int value) {
    FTop = value;
    ApplyWindowGeometry();
}

void TForm::SetClientWidth(int value) {
    FClientWidth = std::max(0, value);
    ApplyWindowGeometry();
    for (TControl* c : FControls) c->RealignToParent();
}

void TForm::SetClientHeight(int value) {
    FClientHeight = std::max(0, value);
    ApplyWindowGeometry();
    for (TControl* c : FControls) c->RealignToParent();
}

void TForm::SetColor(TColor value) {
    FColor = value;
    if (FWindow != nullptr) {
        FWindow->color(ToFlColor(FColor));
        FWindow->redraw();
    }
}

void TForm::SetBorderStyle(TBorderStyle value) {
    FBorderStyle = value;
    ApplyWindowGeometry();
}

Fl_Window* TForm::Window() {
    if (FWindow == nullptr) {
        Fl_Group* open = Fl_Group::current();
        Fl_Group::current(nullptr);
        FWindow = std::make_unique<TFormWindow>(this, std::max(1, FClientWidth), std::max(1, FClientHeight));
        Fl_Group::current(open);
        FWindow->copy_label(FCaption.c_str());
        FWindow->color(ToFlColor(FColor));
        ApplyWindowGeometry();
    }
    return FWindow.get();
}

void TForm::ApplyWindowGeometry() {
    if (FWindow == nullptr) return;
    int x = FLeft, y = FTop;
    const int w = std::max(1, FClientWidth), h = std::max(1, FClientHeight);
    if ((FPosition == poScreenCenter || FPosition == poDesktopCenter || FPosition == poMainFormCenter ||
         FPosition == poOwnerFormCenter) &&
        ToolkitHasDisplay()) {
        // Centred on the part of the screen that panels leave free: its origin counts as well.
        CentreOnWorkArea(w, h, x, y);
    }
    FWindow->resize(x, y, w, h);
    const bool fixed = FBorderStyle != bsSizeable && FBorderStyle != bsSizeToolWin;
    if (fixed)
        FWindow->size_range(w, h, w, h);
    else
        FWindow->size_range(1, 1);
    FWindow->border(FBorderStyle != bsNone);
    // The toolkit writes its own Motif hints again with the size range of a shown window.
    if (FWindow->shown() && ToolkitHasDisplay()) {
        SetBorderHints(fl_xid(FWindow.get()));
        XFlush(fl_display);
    }
}

// Border icons through the Motif hints that window managers honour: without the system menu
// there are no buttons in the frame, but the manager may still close the window (Alt+F4, a
// taskbar), as a window without a system menu still closes on the original platform.
void TForm::SetBorderHints(unsigned long window) const {
    constexpr unsigned long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
    constexpr unsigned long kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 16,
                            kDecorMinimize = 32, kDecorMaximize = 64;
    unsigned long functions = kFuncMove | kFuncClose;
    unsigned long decorations = kDecorBorder | kDecorTitle;
    const bool sizeable = FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin;
    if (sizeable) {
        functions |= kFuncResize;
        decorations |= kDecorResizeH;
    }
    if ((FBorderIcons & biSystemMenu) != 0) {
        decorations |= kDecorMenu;
        if ((FBorderIcons & biMinimize) != 0) {
            functions |= kFuncMinimize;
            decorations |= kDecorMinimize;
        }
        if ((FBorderIcons & biMaximize) != 0 && sizeable) {
            functions |= kFuncMaximize;
            decorations |= kDecorMaximize;
        }
    }
    SetMotifHints(window, functions, decorations);
}

void TForm::Show() {
    Window();
    if (!ToolkitHasDisplay()) return;
    if (!FWindow->shown()) {
        // The class half of WM_CLASS is the form's class, which a second copy looks for.
        FWindow->xclass(ClassName().c_str());
        ApplyWindowGeometry();
    }
    // A manager reads the title and the hints when it takes the window on, at its first map.
    ShowWithProperties(FWindow.get(), [this](unsigned long window) {
        SetWindowTitle(window, FCaption);
        SetBorderHints(window);
    });
}

void TForm::Hide() {
    if (FWindow != nullptr) FWindow->hide();
    WakeLoop();
}

bool TForm::Visible() const { return FWindow != nullptr && FWindow->visible(); }

void TForm::Close() {
    if (Application != nullptr && Application->MainForm() == this)
        Application->Terminate();
    else
        Hide();
}

unsigned long TForm::WindowHandle() const {
    return FWindow != nullptr && FWindow->shown() ? fl_xid(FWindow.get()) : 0;
}

void TForm::ControlAdded(TControl* control) {
    if (std::find(FControls.begin(), FControls.end(), control) == FControls.end()) FControls.push_back(control);
}

void TForm::ControlRemoved(TControl* control) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
}

// ---- TApplication -------------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) { Application = this; }

TApplication::~TApplication() {
    // Forms go first, the main form with them, each running its OnDestroy.
    while (ComponentCount() > 0) {
        TComponent* last = Components(ComponentCount() - 1);
        if (auto* form = dynamic_cast<TForm*>(last)) form->DoDestroy();
        delete last;
    }
    SetMessagePump(nullptr);
    InstallStandardDialogs(false);
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    FHasDisplay = false;
    if (_XDisplay* d = DisplayConnection()) {
        fl_open_display(d);
        FHasDisplay = true;
        // Windows other than forms (message boxes) carry the program's name as their class.
        std::string program = ProgramFileName();
        program = program.substr(program.find_last_of('/') + 1);
        static std::string defaultClass;
        defaultClass = program.empty() ? "application" : program;
        Fl_Window::default_xclass(defaultClass.c_str());
    }
    // A signal or a lost display wakes the loop, which hands the request on.
    WatchEndSignals();
    if (SessionEndWakeFd() >= 0) Fl::add_fd(SessionEndWakeFd(), FL_READ, [](int, void*) {});
    // The pump handles what is pending and leaves a quit request for the main loop.
    SetMessagePump([this] {
        Fl::check();
        HandleSessionEnd();
    });
    InstallStandardDialogs(FHasDisplay);
}

void TApplication::Run() {
    // A request that came before the loop ends it before anything else of it runs (a timer).
    HandleSessionEnd();
    if (FMainForm != nullptr) RunHandler([this] { FMainForm->Show(); });
    while (!QuitRequested()) {
        Fl::wait(0.5);
        HandleSessionEnd();
    }
}

void TApplication::HandleSessionEnd() {
    if (FSessionEndHandled || !SessionEndRequested()) return;
    FSessionEndHandled = true;
    Fl::remove_fd(SessionEndWakeFd());
    if (DisplayLost() && FHasDisplay) {
        // The dead connection would wake the loop for ever; from now on the program runs as
        // one without a display.
        Fl::remove_fd(ConnectionNumber(fl_display));
        FHasDisplay = false;
        InstallStandardDialogs(false);
    }
    if (OnSessionEnd)
        RunHandler([this] { OnSessionEnd(this); });
    else
        Terminate();
}

void TApplication::Terminate() {
    PostQuitMessage(0);
    WakeLoop();
}

bool TApplication::Terminated() const { return QuitRequested(); }

void TApplication::ProcessMessages() { ProcessPendingMessages(); }

std::string TApplication::ExeName() const { return ProgramFileName(); }

void TApplication::ShowException(const std::exception& error) {
    std::string text = error.what();
    MessageBox(text, FTitle, MB_OK | MB_ICONERROR);
    // Without a display no one could ever close the main form: end instead of waiting forever.
    if (!FHasDisplay && FMainForm != nullptr) Terminate();
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
    }
}

void TApplication::FormDestroyed(TForm* form) {
    if (FMainForm == form) FMainForm = nullptr;
}
