#pragma once
// The system message box, the open-file dialog and the folder selection, shown with the
// toolkit. Installed by the application object when it has a display.

// true installs the toolkit's boxes and dialogs; false takes them away again.
void InstallStandardDialogs(bool install);

// The buttons of a message box for the given flags, from the rightmost (button 0) on, with the
// answer each one gives. Button 0 is the safe answer (Cancel, No or OK), which closing the box
// gives too; for Abort/Retry/Ignore it is Ignore, and closing gives Abort.
struct TMessageBoxButton {
    const char* Label;
    int Answer;
};
int MessageBoxButtons(unsigned flags, TMessageBoxButton buttons[3]);
// The answer when the box is closed without a button: button 0's, but Abort for
// Abort/Retry/Ignore.
int MessageBoxCloseAnswer(unsigned flags);

// The icon a message box shows for the given flags, and the glyph it carries.
enum class TMessageIcon { NoIcon, Error, Question, Warning, Information };
TMessageIcon MessageBoxIcon(unsigned flags);
const char* MessageIconGlyph(TMessageIcon icon);

// "Zip files|*.zip;*.ZIP|All files|*.*" in the file chooser's form:
// "Zip files ({*.zip,*.ZIP})\tAll files (*)".
#include <string>
std::string ChooserFilter(const std::string& filter);
