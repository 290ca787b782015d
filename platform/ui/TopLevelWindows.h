#pragma once
// The top-level windows of the display, as a second copy of a program needs them to find and
// raise the first copy's window. Without a display there are no windows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/ModuleName.h"

using HWND = unsigned long;  // an X window id

using WNDENUMPROC = bool (*)(HWND window, intptr_t param);

// Calls proc for the window manager's clients (_NET_CLIENT_LIST) where a manager keeps that list,
// else for every window of the tree (the root's children bottom to top, each followed by the
// windows inside it, where a manager's frames hold the clients), until proc returns false.
void EnumWindows(WNDENUMPROC proc, intptr_t param);

// The class half of the window's WM_CLASS, at most size - 1 characters; empty when none.
std::string GetClassName(HWND window, size_t size);

// HInstance when the window's process (_NET_WM_PID) runs this program (its own file or a copy
// of it in any folder, see RunsThisProgram), otherwise HINSTANCE_UNKNOWN.
HINSTANCE GetWindowInstance(HWND window);

// Brings back the window when it is unmapped (minimised: iconic, or withdrawn as mwm leaves a
// window whose hints grant no minimise function) and its boxes that are iconic with it, by
// mapping them again, and waits a little for the manager to show them. Then raises the window and
// the root's child that holds it (a window manager's frame), asks a window manager (when one
// runs) to activate it, and gives it the input focus when it is viewable. The windows transient
// for it (its message boxes) then come up above it the same way, keeping their order, and the
// topmost of them is activated and takes the focus instead.
bool SetForegroundWindow(HWND window);
