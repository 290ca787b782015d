// The measuring driver itself: password runs (the sanitizer build runs it instrumented, so a
// fault in its handler stops the test rather than skewing the figures).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace {

#ifdef ZEPH_TOOL_ZEPHUNZIP
// Builds one archive per kind with 7z and checks that the driver extracts the single entry with
// the password given; the 100000 repeated bytes give deflate something to compress, unlike the
// stored case.
TEST(MeasuringDriver, ExtractsEncryptedArchivesWithThePasswordGiven) {
    if (!ToolAvailable("7z")) GTEST_SKIP() << "7z is not installed";
    TempDir dir;
    const std::string content(100000, 'x');
    WriteFileBytes(dir.file("src/a.txt"), content + "tail");
    struct Case {
        const char* Kind;
        const char* Options;
    } cases[] = {{"AES-256", "-mem=AES256"},
                 {"ZipCrypto", "-mem=ZipCrypto"},
                 {"stored AES-256", "-mm=Copy -mem=AES256"}};
    for (const Case& c : cases) {
        // Each failure is labelled with the archive kind it came from.
        SCOPED_TRACE(c.Kind);
        const std::string archive = dir.file(std::string(c.Kind) + ".zip");
        const std::string out = dir.file(std::string(c.Kind) + "-out");
        std::string log;
        // The 7z output goes into log, so a failed build shows why.
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && 7z a -tzip -pbench " + c.Options + " " +
                               ShellQuote(archive) + " a.txt",
                           &log),
                  0)
            << log;
        log.clear();
        EXPECT_EQ(RunShell(std::string(ZEPH_TOOL_ZEPHUNZIP) + " --password bench " + ShellQuote(archive) + " " +
                               ShellQuote(out),
                           &log),
                  0)
            << log;
        // The driver reports its extraction count in the log, which is checked alongside the file
        // content.
        EXPECT_NE(log.find("1 entries extracted"), std::string::npos) << log;
        EXPECT_EQ(ReadFileBytes(out + "/a.txt"), content + "tail");
    }
}

// With the wrong password the driver must still exit with 0, having skipped the entry, and report
// no extraction.
TEST(MeasuringDriver, AWrongPasswordEndsInASkipNotALoop) {
    if (!ToolAvailable("7z")) GTEST_SKIP() << "7z is not installed";
    TempDir dir;
    WriteFileBytes(dir.file("src/a.txt"), "secret");
    std::string log;
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && 7z a -tzip -pright -mem=AES256 " +
                           ShellQuote(dir.file("x.zip")) + " a.txt",
                       &log),
              0)
        << log;
    log.clear();
    EXPECT_EQ(RunShell(std::string(ZEPH_TOOL_ZEPHUNZIP) + " --password wrong " + ShellQuote(dir.file("x.zip")) + " " +
                           ShellQuote(dir.file("out")),
                       &log),
              0)
        << log;
    EXPECT_NE(log.find("0 entries extracted"), std::string::npos) << log;
}
#else
// Without the driver build, one skipped test keeps the suite visible and says why it is empty.
TEST(MeasuringDriver, NotBuilt) { GTEST_SKIP() << "the benchmark drivers are not built (ZEPH_BENCH is off)"; }
#endif

}  // namespace
