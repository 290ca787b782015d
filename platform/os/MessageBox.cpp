/*
 * Hands each box to the handler installed last; with none, caption and text go to standard error
 * and the answer is 0.
 */
#include "platform/os/MessageBox.h"

#include <cstdio>

namespace {
TMessageBoxHandler& Handler() {
    static TMessageBoxHandler handler;
    return handler;
}
}  // namespace

void SetMessageBoxHandler(TMessageBoxHandler handler) { Handler() = std::move(handler); }

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (Handler()) return Handler()(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return 0;
}
