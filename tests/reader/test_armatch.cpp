#include "reader/arMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    TWildcardResult expected;
};

const MatchCase kMatchCases[] = {
    // plain characters, "?" and "*"
    {"*", "", wrMatch},
    {"", "", wrMatch},
    {"", "a", wrNameLonger},
    {"a", "", wrNameEnded},
    {"*.txt", "ReadMe.TXT", wrMatch},
    {"*.txt", "readme.txt.bak", wrCharDiffers},
    {"*\\a.txt", "dir\\sub\\a.txt", wrMatch},
    {"a?c", "abc", wrMatch},
    {"a?c", "ac", wrNameEnded},
    {"abc*", "abc", wrMatch},
    {"abc**", "abc", wrNameEnded},
    {"a*c", "abxc", wrMatch},
    {"a*c", "abxcd", wrNameLonger},
    {"*x", "abc", wrCharDiffers},
    {"*?", "a", wrMatch},
    {"a*??", "abc", wrMatch},
    {"*?*", "a", wrNameEnded},
    {"abd", "abc", wrCharDiffers},
    {"ABC", "abc", wrMatch},
    // sets standing alone
    {"<abc>x", "bx", wrMatch},
    {"<abc>x", "dx", wrNotInSet},
    {"<!a-c>x", "dx", wrMatch},
    {"<^a-c>x", "bx", wrNotInSet},
    {"<z-a>", "m", wrNotInSet},
    {"d<0-9><0-9>.log", "d07.log", wrMatch},
    {"<>x", "x", wrBadSet},
    {"<a", "a", wrBadSet},
    {"<a->", "a", wrBadSet},
    {"<!>", "a", wrBadSet},
    {"<", "a", wrBadSet},
    {"<!", "a", wrBadSet},
    {"<ab", "a", wrBadSet},  // matched, but no ">" follows
    {"<a-c", "b", wrBadSet},
    // sets after a star
    {"*<0-9>", "123", wrMatch},
    {"*<0-9>", "12a", wrNameEnded},
    {"*<!0-9>", "abc", wrMatch},
    {"*<0-9>.txt", "123.txt", wrMatch},
    {"*<0-9>.txt", "12a.txt", wrNameEnded},
    {"*<ab>c", "abc", wrMatch},
    {"*<ab>c", "acbc", wrNameEnded},
    {"x*<ab>", "xabab", wrMatch},
    {"x*<ab>", "x", wrNameEnded},
    {"*<a->b>", "b", wrMatch},
    {"*<a->b>", "a", wrNameEnded},
    {"*<>", "a", wrNameEnded},
    {"*<a-", "ab", wrNameEnded},
    {"*<", "a", wrNameEnded},
    {"*<!", "a", wrNameEnded},
    {"*<a-c>?x", "abzx", wrNameEnded},
    // a star keeps its own set while a later star tries with another
    {"*<ab>x*<0-9>", "abx12", wrMatch},
    {"*<ab>x*<0-9>", "abx1z", wrNameEnded},
    {"*<ax>x*<0-9>", "xx5", wrMatch},  // after the failed first try the outer star takes "x"
};

class MatchPatternTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPatternTable, GivesTheExpectedCode) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.expected)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.expected == wrMatch);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchPatternTable, ::testing::ValuesIn(kMatchCases));

TEST(MatchPattern, NeverUndecided) {
    // A star that finds no place to try hands back to the main loop, which decides.
    for (const char* pattern : {"*x", "*xyz", "a*b*c", "*<ab>z"})
        for (const char* name : {"", "a", "abc", "zzz"})
            EXPECT_NE(MatchPattern(pattern, name), wrUndecided) << pattern << " / " << name;
}

TEST(MatchPattern, LowerCasesLettersBeyondAscii) {
    EXPECT_TRUE(WildcardMatch("*\xC3\xA9T\xC3\xA9.TXT", "docs\\\xC3\x89t\xC3\x89.txt"));  // éTé vs ÉtÉ
}

TEST(MatchPattern, SetRangeComparesUnsignedBytes) {
    // 0xE9 lies above every ASCII byte; a signed comparison would put it below "a".
    EXPECT_EQ(MatchPattern("<a-\xFF>", "\xE9"), wrMatch);
    EXPECT_EQ(MatchPattern("*<a-\xFF>", "b\xE9"), wrMatch);
}

// Several stars against a name of the longest length an entry can store: every star tries the
// rest at every later position, which the matcher must not do again for each earlier choice.
TEST(MatchPattern, ManyStarsOnALongName) {
    const std::string as(65535, 'a');
    struct Case {
        const char* pattern;
        std::string name;
        TWildcardResult expected;
    } cases[] = {
        {"*a*a*b", as, wrNameEnded},
        {"*a*a*b", as + "b", wrMatch},
        {"*a*b", as, wrNameEnded},
        {"*a*a*a*a*b", as, wrNameEnded},
        {"*a*a*a*a*b", as.substr(4) + "b", wrMatch},
        {"*?*?*?b", as, wrCharDiffers},
        {"*<a>*<a>b", as, wrNameEnded},
        {"*<a>*<a>b", as + "b", wrMatch},
        {"a*a*a*?b", as, wrNameEnded},
        {"*A*A*", as, wrMatch},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchPattern(c.pattern, c.name), c.expected) << c.pattern;
}

// Long patterns: a run of stars and "?"s, star sets and sets standing alone that begin inside
// one another. Their answers are those of the short forms of the same patterns. (How long they
// take, also against names of the longest length, is measured in bench/bench_matcher.cpp.)
TEST(MatchPattern, LongPatternsOnShortAndLongNames) {
    const auto repeated = [](const char* unit, size_t n, const char* tail) {
        std::string p;
        for (size_t i = 0; i < n; ++i) p += unit;
        return p + tail;
    };
    const std::string starQuestions = repeated("*?", 32767, "b");
    const std::string starSets = repeated("*<", 16383, "a>b");
    const std::string loneSets = repeated("<", 32767, "a>b");
    struct Case {
        const char* what;
        const std::string& pattern;
        std::string name;
        TWildcardResult expected;
    } cases[] = {
        {"stars and ? on a short name", starQuestions, std::string(10, 'a'), wrNameEnded},
        {"stars and ? on a longer name", starQuestions, std::string(300, 'a'), wrNameEnded},
        {"stars and ? on the longest name", repeated("*?", 1000, "b"), std::string(65535, 'a'), wrCharDiffers},
        {"stars and ? on a long name that fits", repeated("*?", 1000, "b"), std::string(65534, 'a') + "b", wrMatch},
        {"star sets, taken", starSets, "aab", wrMatch},
        {"star sets, b not taken", starSets, std::string(10, 'a'), wrCharDiffers},
        {"lone sets, in the set", loneSets, "ab", wrMatch},
        {"lone sets, a < in the set", loneSets, "<b", wrMatch},
        {"lone sets, not in the set", loneSets, "cb", wrNotInSet},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchPattern(c.pattern, c.name), c.expected) << c.what;
}

TEST(MatchStarTail, UndecidedWhenNoTryWasMade) {
    MatchPattern("", "");  // leaves the star's set empty
    EXPECT_EQ(MatchStarTail("*x", "abc"), wrUndecided);
    EXPECT_EQ(MatchStarTail("*c", "abc"), wrMatch);
}

TEST(CharSetContains, LinearSearch) {
    const TCharSet set = {'a', 'b', 0xE9, 'b'};
    EXPECT_TRUE(CharSetContains('b', set));
    EXPECT_TRUE(CharSetContains(0xE9, set));
    EXPECT_FALSE(CharSetContains('c', set));
    EXPECT_FALSE(CharSetContains('a', TCharSet{}));
}

}  // namespace
