/*
 * Converts text between code page 437, code page 1252 and UTF-8, and lowercases UTF-8 text. Each
 * single-byte code page turns into a character through a lookup of its high half, and turns back
 * through a linear search of the same table, so a character the page lacks becomes '?'. UTF-8
 * input is walked one sequence at a time by DecodeUtf8At. A malformed byte becomes '?' when
 * converting to a code page, but is copied unchanged when lowercasing. Lowercasing uses a C.UTF-8
 * locale built once, or ASCII-only folding when that locale cannot be made.
 */
#include "platform/os/CodePages.h"

#include <locale.h>
#include <wctype.h>

namespace {

// Characters of code page 437 from 0x80 on.
const char32_t kOem437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Characters of code page 1252 from 0x80 to 0x9F; its five unassigned bytes stand for the C1
// controls of the same value, as Windows maps them. From 0xA0 on it is Latin-1.
const char32_t kCp1252C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Lies above 0x10FFFF, so it never equals a decoded character; every caller tests for it before
// using the value.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

char32_t Oem437Char(unsigned char b) { return b < 0x80 ? b : kOem437High[b - 0x80]; }

char32_t Cp1252Char(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? kCp1252C1[b - 0x80] : b;
}

char ToOem437(char32_t c) {
    // Both code pages agree with ASCII below 0x80, so those characters map to themselves; anything
    // else missing from the table, such as U+4E00, ends as '?'.
    if (c < 0x80) return static_cast<char>(c);
    for (int i = 0; i < 128; ++i)
        if (kOem437High[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

char ToCp1252(char32_t c) {
    // Bytes 0xA0 to 0xFF equal their Latin-1 code points, so only 0x80 to 0x9F need the table
    // search.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252C1[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// Encodes by code point range without checking validity; it is only given table values, characters
// DecodeUtf8At accepted, or their lowercase forms.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes for U+0080 to U+07FF: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character at s[pos] and its length in bytes; kNoCharacter with length 1 for a byte that
// starts no well-formed sequence (overlong forms, surrogates and values above 0x10FFFF included).
char32_t DecodeUtf8At(const std::string& s, size_t pos, size_t& length) {
    const unsigned char lead = static_cast<unsigned char>(s[pos]);
    length = 1;
    if (lead < 0x80) return lead;
    size_t count;
    char32_t c, minimum;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above could
    // only exceed 0x10FFFF, so all of them fall to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return kNoCharacter;
    }
    // A sequence cut off by the end of the string is rejected with length 1, and the walk resumes
    // at the next byte.
    if (pos + count > s.size()) return kNoCharacter;
    for (size_t i = 1; i < count; ++i) {
        const unsigned char next = static_cast<unsigned char>(s[pos + i]);
        if ((next & 0xC0) != 0x80) return kNoCharacter;
        c = c << 6 | (next & 0x3F);
    }
    // The minimum catches overlong three- and four-byte forms: E0 80 80 decodes to 0, which is
    // below 0x800.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNoCharacter;
    length = count;
    return c;
}

template <typename ToByte>
std::string FromUtf8(const std::string& utf8, ToByte toByte) {
    std::string out;
    out.reserve(utf8.size());
    // Every decode sets length to at least 1 before pos advances, so the loop always ends.
    for (size_t pos = 0, length; pos < utf8.size(); pos += length) {
        const char32_t c = DecodeUtf8At(utf8, pos, length);
        out += c == kNoCharacter ? '?' : toByte(c);
    }
    return out;
}

template <typename ToChar>
std::string ToUtf8(const std::string& bytes, ToChar toChar) {
    std::string out;
    // The reserve is only a first guess; the string grows when the encoded characters need more
    // room.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) AppendUtf8(out, toChar(static_cast<unsigned char>(b)));
    return out;
}

locale_t Utf8Locale() {
    // Made once from the built-in C.UTF-8 locale; the environment's settings play no part.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char32_t LowerChar(char32_t c) {
    const locale_t locale = Utf8Locale();
    // Without C.UTF-8, newlocale returned 0 and only A to Z are folded, so accented capitals stay
    // as they are.
    if (locale == static_cast<locale_t>(0))
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

}  // namespace

std::string OemToAnsi(const std::string& oem437) {
    std::string out(oem437);
    // Works byte for byte in place, so the output keeps the input's length; a character code page
    // 1252 lacks becomes '?'.
    for (char& b : out) b = ToCp1252(Oem437Char(static_cast<unsigned char>(b)));
    return out;
}

std::string AnsiToOem(const std::string& cp1252) {
    std::string out(cp1252);
    for (char& b : out) b = ToOem437(Cp1252Char(static_cast<unsigned char>(b)));
    return out;
}

std::string Oem437ToUtf8(const std::string& oem437) { return ToUtf8(oem437, Oem437Char); }
std::string Utf8ToOem437(const std::string& utf8) { return FromUtf8(utf8, ToOem437); }
std::string Cp1252ToUtf8(const std::string& cp1252) { return ToUtf8(cp1252, Cp1252Char); }
std::string Utf8ToCp1252(const std::string& utf8) { return FromUtf8(utf8, ToCp1252); }

std::string CharLowerText(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0, length; pos < utf8.size(); pos += length) {
        const char32_t c = DecodeUtf8At(utf8, pos, length);
        // A malformed byte is copied as it stands, so lowercasing never turns invalid input into
        // '?'.
        if (c == kNoCharacter)
            out += utf8[pos];
        else
            AppendUtf8(out, LowerChar(c));
    }
    return out;
}
