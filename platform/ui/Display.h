#pragma once
// The one X display connection of the process, opened on first use. Opening it ourselves
// keeps the toolkit from ending the process when there is no display.
struct _XDisplay;

// The open connection, or nullptr when no display can be reached (the answer is kept).
_XDisplay* DisplayConnection();
// True when a display is open.
bool HaveDisplay();
