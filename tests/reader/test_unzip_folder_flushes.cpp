// When the updater's settings put the extracted files on disk: each file is flushed before it is
// renamed into place, each folder once after the last rename or new folder in it, and all of it
// before the run reports its end and UnZip returns, whichever way the run ends.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/ZephUnZip.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// What reached the file system below `watched`, in order: "file P" and "folder P" for a flush,
// "rename A B", "mkdir P", and the test's own marks.
std::string watched;
std::vector<std::string> journal;

std::string PathOf(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

bool Watched(const std::string& path) { return !watched.empty() && path.rfind(watched, 0) == 0; }

}  // namespace

// The test program's own fsync, rename and mkdir come before the C library's, for the reader too.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const std::string path = PathOf(fd);
    if (Watched(path)) {
        struct stat st {};
        fstat(fd, &st);
        journal.push_back((S_ISDIR(st.st_mode) ? "folder " : "file ") + path);
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    const int result = real(from, to);
    if (result == 0 && Watched(fs::absolute(to).string()))
        journal.push_back(std::string("rename ") + fs::absolute(from).string() + " " + fs::absolute(to).string());
    return result;
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
    static auto real = reinterpret_cast<int (*)(const char*, mode_t)>(dlsym(RTLD_NEXT, "mkdir"));
    const int result = real(path, mode);
    if (result == 0 && Watched(fs::absolute(path).string())) journal.push_back("mkdir " + fs::absolute(path).string());
    return result;
}

namespace {

enum class WayOut { Normal, BadData, Cancel, HandlerThrows };

struct Case {
    const char* Name;
    WayOut Way;
    bool Throws;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class FolderFlushes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        watched = fs::canonical(dir.path()).string() + "/";
        journal.clear();
    }
    void TearDown() override { watched.clear(); }
    TempDir dir;
};

TEST_P(FolderFlushes, EachFolderOnceAfterItsLastChangeAndBeforeTheRunReportsItsEnd) {
    const Case c = GetParam();
    const std::string zip = dir.file("update.zip");
    // Files of one folder come apart in the archive, so "after the last rename" is not "at once";
    // x takes no file, only the new folder y.
    std::vector<TRawEntry> entries = {
        {.Name = "a/one.txt", .Data = std::string(5000, '1')},
        {.Name = "x/y/deep.txt", .Data = "deep", .Method = 0},
        {.Name = "top.txt", .Data = "top", .Method = 0},
        {.Name = "b/two.txt", .Data = std::string(3000, '2'), .Method = 0},
        {.Name = "a/three.txt", .Data = std::string(7000, '3')},
        {.Name = "b/c/four.txt", .Data = "four", .Method = 0},
        {.Name = "a/five.txt", .Data = std::string(40000, '5'), .CorruptData = c.Way == WayOut::BadData},
        {.Name = "b/six.txt", .Data = std::string(2000, '6')},
    };
    MakeRawZip(zip, entries);
    const std::string dest = fs::canonical(dir.path()).string() + "/app";
    fs::create_directories(dest);
    journal.clear();

    TZephUnZip reader(nullptr);
    reader.WriteZipName(zip);
    reader.WriteDestDir(dest);
    reader.DoAll = true;
    reader.RecreateDirs = true;
    reader.OverwriteMode = Always;
    reader.ReplaceReadOnly = true;
    reader.FlushFilesOnClose = true;
    int ended = 0;
    reader.OnEndUnZip = [&](TObject*, int, const std::string&) {
        if (++ended < 6) return;
        if (c.Way == WayOut::Cancel) reader.CancelRequested = true;
        if (c.Way == WayOut::HandlerThrows) throw std::runtime_error("handler");
    };
    reader.OnUnZipComplete = [&](TObject*, int) { journal.push_back("complete"); };
    bool threw = false;
    try {
        reader.UnZip();
    } catch (const std::exception&) {
        threw = true;
    }
    journal.push_back("returned");
    EXPECT_EQ(threw, c.Throws);

    // Changes to each folder (a file renamed or a folder made in it) still to come.
    std::map<std::string, int> changesLeft, flushes;
    std::map<std::string, bool> fileFlushed;
    size_t complete = journal.size();
    int renames = 0, folders = 0;
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i].rfind("rename ", 0) == 0) {
            ++renames;
            const std::string to = journal[i].substr(journal[i].rfind(' ') + 1);
            changesLeft[fs::path(to).parent_path().string()] += 1;
        } else if (journal[i].rfind("mkdir ", 0) == 0) {
            ++folders;
            changesLeft[fs::path(journal[i].substr(6)).parent_path().string()] += 1;
        } else if (journal[i] == "complete") {
            complete = i;
        }
    // Refused data fails its own entry only; the other ways out end the run after six entries.
    EXPECT_EQ(renames, c.Way == WayOut::Normal ? 8 : c.Way == WayOut::BadData ? 7 : 6);
    EXPECT_EQ(folders, 5);  // a, x, x/y, b and b/c
    ASSERT_LT(complete, journal.size()) << "OnUnZipComplete did not fire";
    for (size_t i = 0; i < journal.size(); ++i) {
        const std::string& line = journal[i];
        SCOPED_TRACE(line);
        if (line.rfind("file ", 0) == 0) {
            fileFlushed[line.substr(5)] = true;
        } else if (line.rfind("rename ", 0) == 0) {
            const std::string from = line.substr(7, line.rfind(' ') - 7);
            const std::string to = line.substr(line.rfind(' ') + 1);
            EXPECT_TRUE(fileFlushed[from]) << "renamed before it was flushed";
            const std::string folder = fs::path(to).parent_path().string();
            EXPECT_EQ(flushes[folder], 0) << "folder flushed before its last rename";
            changesLeft[folder] -= 1;
        } else if (line.rfind("mkdir ", 0) == 0) {
            const std::string parent = fs::path(line.substr(6)).parent_path().string();
            EXPECT_EQ(flushes[parent], 0) << "folder flushed before its last new folder";
            changesLeft[parent] -= 1;
        } else if (line.rfind("folder ", 0) == 0) {
            const std::string folder = line.substr(7);
            EXPECT_EQ(changesLeft[folder], 0) << "folder flushed before its last change";
            EXPECT_LT(i, complete) << "folder flushed after the run reported its end";
            flushes[folder] += 1;
        }
    }
    for (const auto& [folder, left] : changesLeft) EXPECT_EQ(flushes[folder], 1) << folder;
}

INSTANTIATE_TEST_SUITE_P(WaysOut, FolderFlushes,
                         ::testing::Values(Case{"Normal", WayOut::Normal, false},
                                           Case{"BadData", WayOut::BadData, false},
                                           Case{"Cancel", WayOut::Cancel, true},
                                           Case{"HandlerThrows", WayOut::HandlerThrows, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
