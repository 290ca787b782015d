/*
 * Checks that LoadZipStr gives message texts by number (empty where a number has none), that
 * Format fills an argument into such a text, and that EUserCanceled is caught as EZephZipException
 * while EZCompressionError is not.
 */
#include <gtest/gtest.h>

#include "reader/arZcnst.h"

namespace {

TEST(ZipMessages, TextsByNumber) {
    struct Case {
        int number;
        const char* text;
    } cases[] = {
        {181, "User Aborted Operation"},
        {183, "Not a valid zip file!"},
        {184, "Please insert disk "},
        {185, " of the multi-disk set."},
        {190, "Seek error"},
        {207, "Cant write uncompressed file"},
        {180, ""},  // a number without a text
        {0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadZipStr(c.number), c.text) << c.number;
    EXPECT_EQ(Format(LoadZipStr(msgInvalidSeekOrigin).c_str(), 7), "Invalid seek origin (7)");
}

TEST(ZipExceptions, CompressionErrorIsNotAReaderError) {
    // Reports which handler caught the exception: the reader's base type is tried before the
    // general Exception.
    auto caughtAsReaderError = [](auto&& raise) {
        try {
            raise();
        } catch (const EZephZipException&) {
            return true;
        } catch (const Exception&) {
            return false;
        }
        return false;
    };
    EXPECT_FALSE(caughtAsReaderError([] { throw EZCompressionError("error"); }));
    EXPECT_TRUE(caughtAsReaderError([] { throw EUserCanceled(LoadZipStr(msgUserAborted)); }));
}

}  // namespace
