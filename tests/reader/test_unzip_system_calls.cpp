// What an extraction of many small files asks of the system: per file its creation, one write,
// its date, its mode and its rename; the archive read once from end to end, its size asked once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/FileTimes.h"
#include "reader/ZephUnZip.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

// Counts the calls made while an extraction runs.
static std::atomic<bool> gCounting{false};
static std::atomic<int> gSeeks{0}, gReads{0}, gWrites{0}, gStats{0};
extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
    if (gCounting) ++gSeeks;
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    if (gCounting) ++gReads;
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    if (gCounting && fd > 2) ++gWrites;
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, count));
}
extern "C" int fstat(int fd, struct stat* st) noexcept {
    if (gCounting) ++gStats;
    return static_cast<int>(syscall(SYS_fstat, fd, st));
}

namespace {

constexpr int kFiles = 40;

// Files of 1,000 to 20,000 bytes of text, some larger than a stream buffer of 8 KiB, in three
// folders, made on a Unix host with mode 0640 and dated 17 May 2020, 10:20:30.
const char* const kMakeArchive = R"PY(
import sys, zipfile, random
rng = random.Random(7)
words = [''.join(rng.choice('etaoinshrdlu') for _ in range(rng.randint(2, 8))) for _ in range(500)]
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        size = 1000 + i * 19000 // int(sys.argv[2])
        text = ' '.join(rng.choice(words) for _ in range(size)).encode()[:size]
        info = zipfile.ZipInfo('d%d/f%02d.txt' % (i % 3, i), (2020, 5, 17, 10, 20, 30))
        info.create_system = 3
        info.external_attr = 0o100640 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, text)
        open('%s/f%02d.txt' % (sys.argv[3], i), 'wb').write(text)
)PY";

TEST(ExtractionSystemCalls, ManySmallFilesAskOnlyWhatIsNotKnown) {
    TempDir dir;
    const std::string archive = dir.file("many.zip");
    const std::string expected = dir.file("expected");
    ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(expected)), 0);
    ASSERT_EQ(RunPython(kMakeArchive, {archive, std::to_string(kFiles), expected}), 0);
    const int64_t archiveSize = static_cast<int64_t>(ReadFileBytes(archive).size());

    TZephUnZip unzip(nullptr);
    unzip.DoAll = true;
    unzip.RecreateDirs = true;
    unzip.OverwriteMode = Always;
    unzip.RetainAttributes = true;
    unzip.WriteZipName(archive);
    unzip.WriteDestDir(dir.file("out"));
    unzip.OnStartUnZipInfo = [](TObject*, int, int64_t, bool&) { gCounting = true; };
    unzip.OnUnZipComplete = [](TObject*, int) { gCounting = false; };
    ASSERT_EQ(unzip.UnZip(), kFiles);
    ASSERT_FALSE(gCounting);

    // Everything is as before: contents, dates and modes.
    time_t stamp = 0;
    ASSERT_TRUE(DosDateTimeToUnixTime(static_cast<uint32_t>(((2020 - 1980) << 9 | 5 << 5 | 17) << 16 |
                                                            (10 << 11 | 20 << 5 | 15)),
                                      stamp));
    for (int i = 0; i < kFiles; ++i) {
        char name[32], folder[32];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        std::snprintf(folder, sizeof folder, "out/d%d/", i % 3);
        const std::string path = dir.file(std::string(folder) + name);
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(expected + "/" + name)) << name;
        EXPECT_EQ(FileMTime(path), stamp) << name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }

    // The archive's size once, for the first entry; no seek between entries or on the outputs.
    EXPECT_LE(gSeeks, 3);
    // Each file's data in one write.
    EXPECT_EQ(gWrites, kFiles);
    // An entry's mode replaces the file's, which is not read first.
    EXPECT_EQ(gStats, 0);
    // Each byte of the archive read once, in buffers of 8 KiB.
    EXPECT_LE(gReads, archiveSize / 8192 + 2);
}

}  // namespace
