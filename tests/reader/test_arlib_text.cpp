#include <gtest/gtest.h>

#include "reader/arUtilsUnicode.h"

namespace {

TEST(Utf8ToAnsiName, ValidUtf8ComesBackUnchanged) {
    const char* cases[] = {
        "",
        "plain\\name.txt",
        "\xC3\xA9",                      // e acute
        "\xE4\xB8\xAD",                  // U+4E2D
        "\xF0\x9F\x98\x80",              // U+1F600, four bytes
        "a\xF0\x90\x90\x80" "b.txt",     // U+10400 inside a name
        "\xF4\x8F\xBF\xBF",              // U+10FFFF, the last character
        "\xEF\xBF\xBF",                  // U+FFFF
        "\xC2\x80",                      // U+0080, smallest two-byte form
        "x\xE2\x82\xAC\xC3\xBC\xF0\x9F\x8E\x89y",  // mixed lengths
    };
    for (const char* c : cases) EXPECT_EQ(Utf8ToAnsiName(c), c) << c;
}

TEST(Utf8ToAnsiName, AnythingElseGivesAnEmptyName) {
    const char* cases[] = {
        "\xE9",                    // Latin-1 e acute stored without UTF-8
        "caf\xE9.txt",             // one bad byte empties the whole name
        "\xC3",                    // cut off by the end
        "\xE4\xB8",
        "\xF0\x9F\x98",
        "\xC3\x41",                // follower outside 0x80-0xBF
        "\xE4\xB8\xC0",
        "\xF0\x9F\x98\x41",
        "\x80",                    // follower without a lead
        "\xBF" "abc",
        "\xC0\x80",                // overlong forms
        "\xE0\x80\xAF",
        "\xF0\x80\x80\xAF",
        "\xED\xA0\x80",            // surrogate
        "\xF4\x90\x80\x80",        // above U+10FFFF
        "\xF8\x88\x80\x80\x80",    // five-byte lead
        "\xFF",
    };
    for (const char* c : cases) EXPECT_EQ(Utf8ToAnsiName(c), "") << c;
}

// Names must not come out empty: what is no UTF-8 is read as code page 437.
TEST(Utf8OrOem437Name, Utf8AsItIsAnythingElseFrom437) {
    struct Case {
        const char* stored;
        const char* want;
    } cases[] = {
        {"", ""},
        {"plain\\name.txt", "plain\\name.txt"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"caf\x82.txt", "caf\xC3\xA9.txt"},                    // 437 e acute
        {"\x93\xFA\x96\x7B.txt", "\xC3\xB4\xC2\xB7\xC3\xBB{.txt"},  // 932 bytes, read as 437
        {"\xC3", "\xE2\x94\x9C"},                            // a lead cut off by the end
        {"\xFF", "\xC2\xA0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8OrOem437Name(c.stored), c.want) << c.stored;
}

TEST(LowerCaseText, LowerCasesBeyondAToZ) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"README.TXT", "readme.txt"},
        {"*.ZIP", "*.zip"},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},            // Ä Ö Ü
        {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},                              // École
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},            // Σ Α Σ: simple σ
        {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},            // П Р И
        {"\xC3\x9F", "\xC3\x9F"},                                            // ß stays
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                        // capital sharp s
        {"\xC4\xB0", "i"},                                                   // dotted capital I
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                            // Deseret, 4 bytes
        {"A\xE9" "B", "a\xE9" "b"},  // a byte that is not UTF-8 stays as it is
        {"", ""},
        {"123_-.", "123_-."},
    };
    for (const Case& c : cases) EXPECT_EQ(LowerCaseText(c.text), c.expected) << c.text;
}

}  // namespace
