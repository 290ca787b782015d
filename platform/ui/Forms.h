#pragma once
// Forms and the application object.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/ui/Controls.h"

class Fl_Window;
class TControl;
class TFormWindow;

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};

struct TFont {
    int Charset = 1;  // DEFAULT_CHARSET
    TColor Color = clWindowText;
    int Height = -11;
    std::string Name = "MS Sans Serif";
    std::vector<std::string> Style;
};

class TForm : public TComponent {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;
    std::string ClassName() const override { return "TForm"; }

    // Reads the form resource named ResourceName() and then runs OnCreate, as creating a form
    // of the class library does. A form without a resource is created with its defaults.
    void AfterConstruction();
    // The class name in upper case.
    virtual std::string ResourceName() const;
    // The handler a form resource names (OnCreate = FormCreate); empty when unknown.
    virtual TNotifyEvent MethodAddress(const std::string& name);
    // Points the form's field of that name at a component read from the resource.
    virtual void SetFieldAddress(const std::string& name, TComponent* component);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    void SetLeft(int value);
    void SetTop(int value);
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons value) { FBorderIcons = value; }
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition value) { FPosition = value; }
    TFont Font;
    bool OldCreateOrder = false;
    int PixelsPerInch = 96;
    int TextHeight = 13;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // Runs OnDestroy once. Whoever frees a form calls it first, while the form is still whole
    // (a derived form's destructor may call it too); the destructor calls it as a last resort.
    void DoDestroy();

    void Show();
    void Hide();
    bool Visible() const;
    // For the main form: the application's end request; any other form is hidden.
    void Close();

    // The window, made on first use; it shows nothing until Show.
    Fl_Window* Window();
    // The X window id once shown, else 0.
    unsigned long WindowHandle() const;

    // Called by controls whose parent this form is.
    void ControlAdded(TControl* control);
    void ControlRemoved(TControl* control);

private:
    void ApplyWindowGeometry();
    void SetBorderHints(unsigned long window) const;
    std::string FCaption;
    int FLeft = 0, FTop = 0, FClientWidth = 320, FClientHeight = 240;
    TColor FColor = clBtnFace;
    TBorderStyle FBorderStyle = bsSizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition FPosition = poDesigned;
    std::unique_ptr<TFormWindow> FWindow;
    std::vector<TControl*> FControls;
    bool FDestroyDone = false;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    std::string ClassName() const override { return "TApplication"; }

    // Opens the display when there is one and installs the message pump, the message boxes
    // and the dialogs; without a display the application runs without windows.
    void Initialize();
    bool HasDisplay() const { return FHasDisplay; }

    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& value) { FTitle = value; }

    // Creates a form owned by the application; the first one becomes the main form. The
    // reference is set before the form's resource is read, as the class library sets it.
    template <typename T>
    void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;
        if (FMainForm == nullptr) FMainForm = form;
        try {
            form->AfterConstruction();
        } catch (...) {
            if (FMainForm == form) FMainForm = nullptr;
            reference = nullptr;
            form->DoDestroy();
            delete form;
            throw;
        }
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and handles messages until the end request. A request to end the
    // program that came before (a signal) is handed on first.
    void Run();
    // Only a request: a quit message is posted, and the loop ends when it next runs.
    void Terminate();
    bool Terminated() const;
    void ProcessMessages();
    // The full path of the running executable.
    std::string ExeName() const;

    // The default error display: the exception's message in a message box.
    void ShowException(const std::exception& error);
    // Shows the exception being handled (call from a catch block).
    void HandleException();

    // Called when the main form goes away before the application does.
    void FormDestroyed(TForm* form);

    // A signal or the loss of the display asked the program to end (once per process); without
    // a handler the message loop ends. Runs from the message loop or the message pump.
    TNotifyEvent OnSessionEnd;

private:
    void HandleSessionEnd();
    bool FSessionEndHandled = false;
    std::string FTitle;
    TForm* FMainForm = nullptr;
    bool FHasDisplay = false;
};

extern TApplication* Application;

// Runs fn as a message handler: an exception that leaves it goes to the application's
// default error display instead of into the toolkit.
void RunHandler(const std::function<void()>& fn);
