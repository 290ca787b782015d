#include "updater/Global.h"

namespace {

// Blanks and control characters, as trimming counts them.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string EnsureTrailingBackslash(const std::string& S) {
    bool blank = true;
    for (char c : S)
        if (!IsBlank(c)) blank = false;
    if (blank) return S;
    // The system code page is UTF-8: no byte of a multi-byte character can be a delimiter,
    // so the last byte tells.
    const char last = S.back();
    if (last == '/' || last == '\\') return S;
    return S + "/";
}
