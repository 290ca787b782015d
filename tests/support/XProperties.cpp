/*
 * Reads a window property through Xlib and copies its data into a vector sized from the returned
 * format and item count.
 */
#include "tests/support/XProperties.h"

#include <X11/Xlib.h>

std::vector<unsigned char> PropertyBytes(_XDisplay* d, unsigned long window, const char* name, unsigned long type,
                                         int& format, unsigned long& items) {
    Atom actual = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    format = 0;
    items = 0;
    // The length of 64 counts 32-bit units, so at most 256 bytes are asked for. Delete False
    // leaves the property on the window.
    if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format, &items,
                           &after, &data) == Success && data != nullptr) {
        // Format-32 items arrive as C longs. For example, 2 items take 16 bytes where long has 8
        // bytes; formats 8 and 16 take 1 and 2 bytes per item.
        const size_t unit = format == 32 ? sizeof(long) : format / 8;
        bytes.assign(data, data + items * unit);
    }
    if (data != nullptr) XFree(data);
    return bytes;
}
