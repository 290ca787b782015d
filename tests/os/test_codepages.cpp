#include <gtest/gtest.h>

#include "platform/os/CodePages.h"

namespace {

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(OemConversion, MapsLikeAWesternWindowsSystem) {
    struct Case {
        int oem;
        int ansi;  // '?' where code page 1252 lacks the character
    } cases[] = {
        {0x41, 0x41},  // ASCII passes
        {0x00, 0x00}, {0x7F, 0x7F},
        {0x81, 0xFC},  // u diaeresis
        {0x82, 0xE9},  // e acute
        {0x8E, 0xC4},  // A diaeresis
        {0x9F, 0x83},  // f hook: in 1252's 0x80-0x9F block
        {0xE1, 0xDF},  // sharp s
        {0xE6, 0xB5},  // micro
        {0xFF, 0xA0},  // no-break space
        {0x9E, '?'},   // peseta
        {0xB3, '?'},   // box drawing
        {0xC4, '?'},
        {0xE0, '?'},   // alpha
        {0xF0, '?'},   // identical to
    };
    for (const Case& c : cases) EXPECT_EQ(OemToAnsi(Byte(c.oem)), Byte(c.ansi)) << c.oem;
    EXPECT_EQ(OemToAnsi("Caf\x82.TXT"), "Caf\xE9.TXT");
}

TEST(OemConversion, AnsiToOemMarksMissingCharacters) {
    struct Case {
        int ansi, oem;
    } cases[] = {
        {0x41, 0x41}, {0xE9, 0x82}, {0xFC, 0x81}, {0xDF, 0xE1}, {0xA0, 0xFF},
        {0x80, '?'},  // euro
        {0x81, '?'},  // unassigned in 1252
        {0xC0, '?'},  // A grave is not in 437
        {0xFE, '?'},  // thorn
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiToOem(Byte(c.ansi)), Byte(c.oem)) << c.ansi;
}

TEST(OemConversion, RoundTripKeepsExactlyTheSharedCharacters) {
    int survivors = 0;
    for (int b = 0; b < 256; ++b) {
        const std::string stored = Byte(b);
        const std::string ansi = OemToAnsi(stored);
        const bool survives = AnsiToOem(ansi) == stored;
        // A survivor is the same character in both pages.
        if (survives) {
            ++survivors;
            EXPECT_EQ(Cp1252ToUtf8(ansi), Oem437ToUtf8(stored)) << b;
        } else {
            EXPECT_EQ(ansi, "?") << b;
        }
    }
    // All of ASCII plus the 437 characters that 1252 has (accented letters, signs, 0xFF).
    EXPECT_EQ(survivors, 128 + 54);
}

TEST(Utf8Conversion, EveryByteOfBothPagesGoesThereAndBack) {
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(Utf8ToOem437(Oem437ToUtf8(Byte(b))), Byte(b)) << b;
        EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(Byte(b))), Byte(b)) << b;
    }
    EXPECT_EQ(Oem437ToUtf8("\x81\xC4\xE0"), "\xC3\xBC\xE2\x94\x80\xCE\xB1");  // u: ─ α
    EXPECT_EQ(Cp1252ToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");              // € é
}

TEST(Utf8Conversion, MissingOrBrokenCharactersBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToOem437("a\xE4\xB8\xAD" "b"), "a?b");     // U+4E2D
    EXPECT_EQ(Utf8ToCp1252("a\xF0\x9F\x98\x80" "b"), "a?b");  // U+1F600
    EXPECT_EQ(Utf8ToCp1252("\xE9\xC3"), "??");                // not UTF-8
    EXPECT_EQ(Utf8ToOem437("\xC3\xA9"), "\x82");
}

}  // namespace
