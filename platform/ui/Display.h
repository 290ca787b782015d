#pragma once
// The one X display connection of the process, opened on first use. Opening it ourselves
// keeps the toolkit from ending the process when there is no display.
#include <vector>

struct _XDisplay;

// The open connection, or nullptr when no display can be reached (the answer is kept).
_XDisplay* DisplayConnection();
// True when a display is open.
bool HaveDisplay();
// True once the open connection broke; the connection stays, and its calls do nothing.
bool DisplayLost();

// A window's list of 32-bit numbers (a CARDINAL property) of that name; empty when it has none
// or there is no display.
std::vector<long> WindowCardinals(unsigned long window, const char* name);

// The part of the screen that windows may use: the current desktop's work area as the window
// manager announces it (panels and docks left out), else the whole screen. False without a
// display.
struct TWorkArea {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
bool GetWorkArea(TWorkArea& area);
// The origin that centres a window of the given size on the work area.
void CentreOnWorkArea(int width, int height, int& left, int& top);
