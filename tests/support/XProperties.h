#pragma once
// Reading a window's properties as another program sees them.
#include <string>
#include <vector>

struct _XDisplay;

// The property's bytes (32-bit items as C longs, as Xlib hands them back), its format and its
// number of items; empty when the window has no such property of that type (AnyPropertyType: 0).
std::vector<unsigned char> PropertyBytes(_XDisplay* d, unsigned long window, const char* name, unsigned long type,
                                         int& format, unsigned long& items);
