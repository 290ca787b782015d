/*
 * Turns message-box flags into buttons, answers and an icon, and shows the message box, the
 * open-file chooser and the folder chooser with the toolkit. ShowMessageBox logs the text and then
 * builds a TMessageBoxWindow. Its constructor lays out the icon, the wrapped text and the buttons
 * from the flag helpers. Its Run loop waits until a button, a close or a request to end the
 * program hides it. ChooserFilter rewrites a "name|pattern" filter for the file chooser, and
 * InstallStandardDialogs hands the three show functions to the handler setters or clears them.
 */
#include "platform/ui/StandardDialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/Dialogs.h"
#include "platform/os/MessageBox.h"
#include "platform/os/SessionEnd.h"
#include "platform/ui/Display.h"
#include "platform/ui/WindowManagerProperties.h"

// The low four bits pick the button set, and any value not listed gives a lone OK. Buttons fill
// from the rightmost: for MB_YESNO, button 0 is No, button 1 is Yes, and 2 is returned. Entries
// past the returned count are left untouched.
int MessageBoxButtons(unsigned flags, TMessageBoxButton buttons[3]) {
    switch (flags & 0x0F) {
        case MB_OKCANCEL:
            buttons[0] = {"Cancel", IDCANCEL};
            buttons[1] = {"OK", IDOK};
            return 2;
        case MB_ABORTRETRYIGNORE:
            buttons[0] = {"Ignore", IDIGNORE};
            buttons[1] = {"Retry", IDRETRY};
            buttons[2] = {"Abort", IDABORT};
            return 3;
        case MB_YESNO:
            buttons[0] = {"No", IDNO};
            buttons[1] = {"Yes", IDYES};
            return 2;
        case MB_YESNOCANCEL:
            buttons[0] = {"Cancel", IDCANCEL};
            buttons[1] = {"No", IDNO};
            buttons[2] = {"Yes", IDYES};
            return 3;
        default:
            buttons[0] = {"OK", IDOK};
            return 1;
    }
}

int MessageBoxCloseAnswer(unsigned flags) {
    // A box without a way back stops what asked: closing it aborts rather than ignores.
    if ((flags & 0x0F) == MB_ABORTRETRYIGNORE) return IDABORT;
    TMessageBoxButton buttons[3] = {};
    MessageBoxButtons(flags, buttons);
    // MessageBoxButtons always fills entry 0, so this is Cancel for MB_YESNOCANCEL and OK for an
    // unlisted button set.
    return buttons[0].Answer;
}

// Only the icon bits count; no icon bit set, or a value other than the four named ones, gives
// NoIcon.
TMessageIcon MessageBoxIcon(unsigned flags) {
    switch (flags & MB_ICONMASK) {
        case MB_ICONERROR: return TMessageIcon::Error;
        case MB_ICONQUESTION: return TMessageIcon::Question;
        case MB_ICONWARNING: return TMessageIcon::Warning;
        case MB_ICONINFORMATION: return TMessageIcon::Information;
        default: return TMessageIcon::NoIcon;
    }
}

const char* MessageIconGlyph(TMessageIcon icon) {
    switch (icon) {
        case TMessageIcon::Error: return "X";
        case TMessageIcon::Question: return "?";
        case TMessageIcon::Warning: return "!";
        case TMessageIcon::Information: return "i";
        default: return "";
    }
}

namespace {

// The box's icon: a red disc with a white cross for errors, a yellow triangle with "!" for
// warnings, blue discs with "i" and "?" for information and questions. Its label is the glyph.
class TMessageIconWidget : public Fl_Widget {
public:
    TMessageIconWidget(int x, int y, int size, TMessageIcon icon)
        : Fl_Widget(x, y, size, size, MessageIconGlyph(icon)), FIcon(icon) {}

    // Warning gets a yellow triangle with a black glyph; every other icon gets a disc inset 2
    // pixels. Error then draws a cross and stops, and the rest draw the label glyph centred.
    void draw() override {
        const int cx = x() + w() / 2, cy = y() + h() / 2;
        Fl_Color glyph = FL_WHITE;
        if (FIcon == TMessageIcon::Warning) {
            fl_color(fl_rgb_color(240, 200, 0));
            fl_polygon(cx, y() + 2, x() + w() - 2, y() + h() - 4, x() + 2, y() + h() - 4);
            glyph = FL_BLACK;
        } else {
            fl_color(FIcon == TMessageIcon::Error ? fl_rgb_color(200, 30, 30) : fl_rgb_color(30, 80, 200));
            fl_pie(x() + 2, y() + 2, w() - 4, h() - 4, 0, 360);
        }
        if (FIcon == TMessageIcon::Error) {
            // A cross of two thick strokes reads better than a letter.
            const int arm = w() / 5;
            fl_color(glyph);
            // For the 50-pixel icon the box uses, the stroke is 50/9 = 5 pixels wide and each arm
            // reaches 10 pixels from the centre.
            fl_line_style(FL_SOLID | FL_CAP_ROUND, w() / 9);
            fl_line(cx - arm, cy - arm, cx + arm, cy + arm);
            fl_line(cx - arm, cy + arm, cx + arm, cy - arm);
            // Restores the default line style so the thick stroke does not carry over into later
            // drawing.
            fl_line_style(0);
            return;
        }
        fl_color(glyph);
        fl_font(FL_TIMES_BOLD, h() * 3 / 5);
        // The glyph is 3/5 of the height (30 points at 50 pixels); the warning glyph drops h()/8
        // to sit in the triangle's wider lower part.
        fl_draw(label(), x(), y() + (FIcon == TMessageIcon::Warning ? h() / 8 : 0), w(), h(), FL_ALIGN_CENTER);
    }

private:
    TMessageIcon FIcon;
};

// A modal box with the icon, the text and the buttons, button 0 rightmost. Closing it (the
// window manager's close, Escape) gives the close answer; Enter presses the leftmost. A request
// to end the program closes it too.
class TMessageBoxWindow : public Fl_Window {
public:
    // The width stays at 410 and the height follows the text. With an icon the text starts at 70
    // and is 330 wide. One 14-pixel line gives a body of max(14, 50) = 50 and a height of
    // 10+50+10+25+10 = 105.
    TMessageBoxWindow(const std::string& text, const std::string& caption, unsigned flags)
        : Fl_Window(410, 100), FText(text) {
        FCount = MessageBoxButtons(flags, FButtons);
        FCloseAnswer = MessageBoxCloseAnswer(flags);
        // The answer starts as the close answer, so a box hidden by the end-of-program exit in Run
        // returns that.
        FAnswer = FCloseAnswer;
        const TMessageIcon icon = MessageBoxIcon(flags);
        constexpr int kMargin = 10, kIcon = 50, kButtonHeight = 25;
        const int textLeft = icon == TMessageIcon::NoIcon ? kMargin : kMargin + kIcon + kMargin;
        const int textWidth = w() - textLeft - kMargin;
        // The measuring font matches the box's default label font, so the measured height fits the
        // wrapped text.
        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        int tw = textWidth, th = 0;
        fl_measure(FText.c_str(), tw, th, 0);
        const int body = std::max(th, icon == TMessageIcon::NoIcon ? 0 : kIcon);
        const int height = kMargin + body + kMargin + kButtonHeight + kMargin;
        size(w(), height);
        if (icon != TMessageIcon::NoIcon) new TMessageIconWidget(kMargin, kMargin, kIcon, icon);
        auto* message = new Fl_Box(textLeft, kMargin, textWidth, body, FText.c_str());
        message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
        int right = w() - kMargin;
        // Buttons are laid out right to left, each at least 90 wide or its label plus 20. For
        // OK/Cancel, Cancel spans 310–400 and OK spans 210–300. The last one made is the leftmost
        // and is the Return button.
        for (int i = 0; i < FCount; ++i) {
            int bw = 0, bh = 0;
            fl_measure(FButtons[i].Label, bw, bh, 0);
            bw = std::max(90, bw + 20);
            Fl_Button* button = i == FCount - 1 ? new Fl_Return_Button(right - bw, height - kMargin - kButtonHeight, bw,
                                                                       kButtonHeight, FButtons[i].Label)
                                                : new Fl_Button(right - bw, height - kMargin - kButtonHeight, bw,
                                                                kButtonHeight, FButtons[i].Label);
            // The callback's data is the box; the button is found among the box's own. (A
            // button's argument() is that same data field and must not be set.)
            button->callback(Pressed, this);
            FButtonWidgets[i] = button;
            right -= bw + kMargin;
        }
        // Closes the window's group so that no widget made later is added to the box.
        end();
        // The window callback runs for the window manager's close and for Escape, both giving the
        // close answer.
        callback(Closed, this);
        copy_label(caption.empty() ? "Error" : caption.c_str());  // a box without a caption says "Error"
        // Minimum and maximum size are the same, so the box cannot be resized.
        size_range(w(), h(), w(), h());
        set_modal();
    }

    int Run() {
        int left = 0, top = 0;
        CentreOnWorkArea(w(), h(), left, top);
        position(left, top);
        // The caption in a form every manager shows, from the first map on.
        const std::string caption = label();
        ShowWithProperties(this, [&caption](unsigned long window) { SetWindowTitle(window, caption); });
        while (shown() && !SessionEndRequested()) Fl::wait();
        // Needed when the loop ended on an end request while the box was still shown.
        hide();
        return FAnswer;
    }

private:
    // The pressed widget is matched by pointer against the box's buttons. Hiding the window ends
    // the loop in Run.
    static void Pressed(Fl_Widget* button, void* data) {
        auto* box = static_cast<TMessageBoxWindow*>(data);
        for (int i = 0; i < box->FCount; ++i)
            if (box->FButtonWidgets[i] == button) box->FAnswer = box->FButtons[i].Answer;
        box->hide();
    }
    static void Closed(Fl_Widget*, void* data) {
        auto* box = static_cast<TMessageBoxWindow*>(data);
        box->FAnswer = box->FCloseAnswer;
        box->hide();
    }

    std::string FText;
    TMessageBoxButton FButtons[3] = {};
    Fl_Widget* FButtonWidgets[3] = {};
    int FCount = 0;
    int FCloseAnswer = 0;
    int FAnswer = 0;
};

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    // The text goes to the log too, so that a run without anyone watching leaves a trace.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // Once the program is asked to end, no box waits for an answer.
    if (SessionEndRequested()) return MessageBoxCloseAnswer(flags);
    // The box lives on the stack; Run returns only after it is hidden, so its widgets outlive the
    // wait.
    TMessageBoxWindow box(text, caption, flags);
    return box.Run();
}

}  // namespace

// Splits on every '|' and keeps empty pieces, then reads them as name/pattern pairs; an unpaired
// last piece is dropped. "Text|*.txt" gives "Text (*.txt)", and "" gives one piece, no pair, and
// so "*".
std::string ChooserFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string result;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string pattern = parts[i + 1];
        // "*.*" becomes "*" so names without a dot match as well.
        if (pattern == "*.*") pattern = "*";
        // Several patterns joined by ';' become a brace list, as "*.a;*.b" turns into "{*.a,*.b}".
        if (pattern.find(';') != std::string::npos) {
            for (char& c : pattern)
                if (c == ';') c = ',';
            pattern = "{" + pattern + "}";
        }
        if (!result.empty()) result += '\t';
        result += parts[i] + " (" + pattern + ")";
    }
    return result.empty() ? "*" : result;
}

namespace {

bool ShowOpenFileDialog(const std::string& title, const std::string& filter, const std::string& initialDir,
                        std::string& fileName) {
    // Without an initial folder the chooser starts at the current file name; otherwise the
    // trailing '/' makes it open that folder.
    const std::string start = initialDir.empty() ? fileName : initialDir + "/";
    const char* chosen = fl_file_chooser(title.c_str(), ChooserFilter(filter).c_str(), start.c_str(), 0);
    // Cancelled: false, with fileName left as it was.
    if (chosen == nullptr) return false;
    fileName = chosen;
    return true;
}

// Trailing slashes are stripped but a lone "/" is kept, so "/home/x/" becomes "/home/x".
bool ShowFolderDialog(const std::string& caption, std::string& folder) {
    const char* chosen = fl_dir_chooser(caption.c_str(), folder.c_str(), 0);
    if (chosen == nullptr) return false;
    folder = chosen;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return true;
}

}  // namespace

void InstallStandardDialogs(bool install) {
    if (install) {
        SetMessageBoxHandler(ShowMessageBox);
        SetOpenFileDialogHandler(ShowOpenFileDialog);
        SetSelectFolderHandler(ShowFolderDialog);
    } else {
        SetMessageBoxHandler(nullptr);
        SetOpenFileDialogHandler(nullptr);
        SetSelectFolderHandler(nullptr);
    }
}
