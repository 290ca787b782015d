#pragma once
// What a window manager reads of a window when it takes it on: its title and its Motif hints.
// Managers read them once, when the window is first mapped, so they must be on the window by then.
#include <functional>
#include <string>

class Fl_Window;

// The title in every form a manager may show: _NET_WM_NAME and _NET_WM_ICON_NAME in UTF-8, and
// WM_NAME and WM_ICON_NAME (which older managers such as mwm and twm show) as STRING when the
// title is Latin-1, else as COMPOUND_TEXT.
void SetWindowTitle(unsigned long window, const std::string& utf8);

// _MOTIF_WM_HINTS with its functions and decorations.
void SetMotifHints(unsigned long window, unsigned long functions, unsigned long decorations);

// Shows a window that has no X window yet: setProperties runs on the new X window after the
// toolkit has written its own properties and before the window is mapped, so that they are what
// the manager finds. A window that is already shown is only shown again.
void ShowWithProperties(Fl_Window* window, const std::function<void(unsigned long window)>& setProperties);
