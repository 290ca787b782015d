#pragma once
// The system message box. Flags and answers are the Windows values. Without a display the
// text goes to standard error and the answer is 0 ("no box could be shown").
#include <functional>
#include <string>

enum : unsigned {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_ABORTRETRYIGNORE = 0x0002,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONWARNING = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_ICONHAND = MB_ICONERROR,
    MB_ICONSTOP = MB_ICONERROR,
    MB_ICONEXCLAMATION = MB_ICONWARNING,
    MB_ICONASTERISK = MB_ICONINFORMATION,
    MB_ICONMASK = 0x00F0,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

using TMessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;

// The desktop layer installs a real box when it has a display.
void SetMessageBoxHandler(TMessageBoxHandler handler);
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
