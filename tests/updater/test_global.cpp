/*
 * Checks that EnsureTrailingBackslash leaves empty and whitespace-only text unchanged and appends
 * one "/" to any other path that ends in neither "/" nor "\\".
 */
#include <gtest/gtest.h>

#include "updater/Global.h"

namespace {

TEST(EnsureTrailingBackslash, AppendsOneDelimiterToANonBlankPathThatLacksOne) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   ", "   "},
        {" \t\r\n", " \t\r\n"},
        {"/apps/player", "/apps/player/"},
        {"/apps/player/", "/apps/player/"},
        {"/", "/"},
        {"C:\\x", "C:\\x/"},
        {"C:\\x\\", "C:\\x\\"},
        {"/apps/播放器", "/apps/播放器/"},
        {"/apps/x ", "/apps/x /"},  // only a blank text is left alone
    };
    // The input is printed in brackets, so that a failing blank or trailing-space case shows its
    // spaces.
    for (const auto& [in, out] : cases) EXPECT_EQ(EnsureTrailingBackslash(in), out) << "[" << in << "]";
}

}  // namespace
