// Updates cut short: the real updater killed at many moments of its extraction, and stopped by
// a disk that fills up. Every file must keep its old bytes or have its new ones, and a later
// complete run must finish the update and leave nothing of the cut-short run behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PrivateMounts.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 15;  // the instrumented program is slow; fewer cuts, same checks
#else
constexpr int kKills = 50;
#endif
constexpr int kKillsPerRound = 5;
constexpr int kMostRounds = 4 * kKills;

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The updater as a child process; the test ends it by its id.
class Updater {
public:
    explicit Updater(const std::string& path) {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid = 0;
    }
    ~Updater() { Kill(); }
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    bool Ended() {
        if (!ended && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended || pid <= 0;
    }
    bool WaitEnded(int seconds) { return WaitFor([this] { return Ended(); }, seconds); }
    // True when the kill reached a running process.
    bool Kill() {
        if (pid <= 0 || Ended()) return false;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ended = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    bool ExitedCleanly() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    pid_t pid = 0;

private:
    int status = 0;
    bool ended = false;
};

// Counts what the extraction does to the watched folders: creations, writes, renames.
class FolderActivity {
public:
    explicit FolderActivity(const std::vector<std::string>& folders) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& f : folders) inotify_add_watch(fd, f.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
    }
    ~FolderActivity() {
        if (fd >= 0) close(fd);
    }
    bool Usable() const { return fd >= 0; }
    // Reads what has happened so far, waiting up to waitMs for something.
    void Drain(int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                ++events;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    long events = 0;

private:
    int fd;
};

std::string Bytes(std::mt19937& rng, size_t size, bool text) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta\r\n", "theta "};
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        if (text)
            s += words[rng() % 8];
        else
            s += static_cast<char>(rng());
    }
    s.resize(size);
    return s;
}

// Old and new versions of every file; an empty optional is a file that one side lacks.
struct Version {
    std::optional<std::string> before, after;
};
using Contents = std::map<std::string, Version>;

Contents MakeContents(unsigned seed, int files, size_t smallMax, size_t largeMax) {
    std::mt19937 rng(seed);
    Contents c;
    for (int i = 0; i < files; ++i) {
        std::string name;
        if (i % 4 != 0) name.append("d").append(std::to_string(i % 7)).append("/");
        name.append(i % 3 ? "file" : "Data ").append(std::to_string(i)).append(i % 2 ? ".bin" : ".txt");
        const bool text = i % 3 != 0;
        const size_t max = i % 10 == 0 ? largeMax : smallMax;
        Version v;
        if (i % 25 != 7) v.before = Bytes(rng, rng() % max, text);
        // Sizes differ both ways, so a cut write shows either as a short or as a mixed file.
        v.after = Bytes(rng, rng() % max + (i % 5 == 0 ? 1 : 0), text);
        if (v.before && *v.before == *v.after) v.after->push_back('!');
        c[name] = v;
    }
    return c;
}

// The updater's folder: the program, a stand-in player, old files and the package.
class UpdateFolder {
public:
    UpdateFolder(const std::string& folder, const Contents& contents) : root(folder), files(contents) {}

    void InstallProgram() {
        fs::copy_file(std::string(ZEPH_BINARY_DIR) + "/update", Path("update"), fs::copy_options::overwrite_existing);
        chmod(Path("update").c_str(), 0755);
        WriteFileBytes(Path("Vorimba.exe"), "#!/bin/sh\necho started >> \"$(dirname \"$0\")/player.log\"\n");
        chmod(Path("Vorimba.exe").c_str(), 0755);
    }
    // Packs the new versions with Info-ZIP zip into a file outside the folder.
    void MakePackage(const std::string& package) const {
        TempDir staging;
        for (const auto& [name, v] : files) WriteFileBytes(staging.file(name), *v.after);
        const std::string command = "cd '" + staging.path() + "' && zip -q -r -X '" + package + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Old versions back in place, the package beside the program, nothing else.
    void Reset(const std::string& package) {
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string n = entry.path().filename().string();
            if (n != "update" && n != "Vorimba.exe") fs::remove_all(entry.path());
        }
        for (const auto& [name, v] : files) {
            fs::create_directories(fs::path(Path(name)).parent_path());
            if (v.before) WriteFileBytes(Path(name), *v.before);
        }
        fs::copy_file(package, Path("update.zip"));
    }
    std::vector<std::string> Folders() const {
        std::set<std::string> result{root};
        for (const auto& [name, v] : files) result.insert(fs::path(Path(name)).parent_path().string());
        return {result.begin(), result.end()};
    }

    struct State {
        int old = 0, updated = 0;
        std::vector<std::string> broken;  // neither version, byte for byte
        std::vector<std::string> strays;  // files the run left that belong to neither version
    };
    State Inspect() const {
        State s;
        for (const auto& [name, v] : files) {
            const std::string p = Path(name);
            std::optional<std::string> now;
            if (fs::is_regular_file(p)) now = ReadFileBytes(p);
            if (now == v.after)
                ++s.updated;
            else if (now == v.before)
                ++s.old;
            else
                s.broken.push_back(name + (now ? " (" + std::to_string(now->size()) + " bytes)" : " (missing)"));
        }
        static const std::set<std::string> own = {"update", "Vorimba.exe", "update.zip", "player.log"};
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) continue;
            const std::string rel = fs::relative(entry.path(), root).string();
            if (!files.count(rel) && !own.count(rel)) s.strays.push_back(rel);
        }
        return s;
    }
    std::string Path(const std::string& name) const { return root + "/" + name; }

    std::string root;
    const Contents& files;
};

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size() && i < 10; ++i) s += (i ? ", " : "") + names[i];
    if (names.size() > 10) s += ", ...";
    return s;
}

class CutShortUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run the tests under xvfb-run";
        // A lock folder of our own: the updater's one-copy lock must not meet other runs.
        if (!UsePrivateLockFolder()) GTEST_SKIP() << "needs a namespace of its own for the user's lock folder";
    }
    TempDir work;
};

TEST_F(CutShortUpdate, KilledAtRandomMomentsLeavesEachFileOldOrNewAndTheNextRunFinishes) {
    const Contents contents = MakeContents(20240611u, 300, 24 * 1024, 400 * 1024);
    fs::create_directories(work.file("app"));
    UpdateFolder folder(work.file("app"), contents);
    folder.InstallProgram();
    const std::string package = work.file("update.zip");
    folder.MakePackage(package);

    // One complete run: how much activity a whole extraction makes.
    folder.Reset(package);
    long wholeRun = 0;
    {
        FolderActivity activity(folder.Folders());
        ASSERT_TRUE(activity.Usable());
        Updater u(folder.Path("update"));
        ASSERT_GT(u.pid, 0);
        while (!u.Ended()) activity.Drain(20);
        activity.Drain(0);
        ASSERT_TRUE(u.ExitedCleanly());
        wholeRun = activity.events;
        const auto s = folder.Inspect();
        ASSERT_EQ(s.updated, static_cast<int>(contents.size())) << Joined(s.broken);
        ASSERT_TRUE(s.strays.empty()) << Joined(s.strays);
    }
    ASSERT_GT(wholeRun, 300);

    std::mt19937 rng(7731u);
    int kills = 0, cutMidway = 0;
    for (int round = 0; kills < kKills; ++round) {
        ASSERT_LT(round, kMostRounds) << "the updater kept ending before its kill";
        folder.Reset(package);
        // Several kills in a row, each run starting from what the one before left; the round
        // ends early once a run got as far as removing the package.
        for (int k = 0; k < kKillsPerRound && kills < kKills && fs::exists(folder.Path("update.zip"));) {
            // The kill comes after a chosen amount of activity and a short random pause, so it
            // falls inside writes, between entries and around renames.
            const long killAfter = 1 + static_cast<long>(rng() % static_cast<unsigned long>(wholeRun));
            const auto pause = std::chrono::microseconds(rng() % 2000);
            bool killed = false;
            {
                FolderActivity activity(folder.Folders());
                Updater u(folder.Path("update"));
                ASSERT_GT(u.pid, 0);
                while (!u.Ended() && activity.events < killAfter) activity.Drain(20);
                std::this_thread::sleep_for(pause);
                killed = u.Kill();
            }
            const auto s = folder.Inspect();
            ASSERT_TRUE(s.broken.empty()) << "round " << round << ", kill after " << killAfter << " of " << wholeRun
                                          << " changes: " << Joined(s.broken);
            if (!killed) continue;
            ++k;
            ++kills;
            if (s.old > 0 && s.updated > 0) ++cutMidway;
        }
        // An uninterrupted run completes what the killed ones began and clears their traces.
        Updater u(folder.Path("update"));
        ASSERT_GT(u.pid, 0);
        ASSERT_TRUE(u.WaitEnded(300));
        EXPECT_TRUE(u.ExitedCleanly());
        const auto s = folder.Inspect();
        ASSERT_EQ(s.updated, static_cast<int>(contents.size())) << "round " << round << ": " << Joined(s.broken);
        ASSERT_TRUE(s.strays.empty()) << "round " << round << " left: " << Joined(s.strays);
        EXPECT_FALSE(fs::exists(folder.Path("update.zip")));
    }
    std::printf("%d kills, %d of them with old and new files side by side\n", kills, cutMidway);
}

TEST_F(CutShortUpdate, FullDiskLeavesEachFileOldOrNewAndNoPartialFiles) {
    // Forty files that each grow, so the disk runs out in the middle of the package.
    Contents contents;
    std::mt19937 rng(99u);
    for (int i = 0; i < 40; ++i) {
        Version v;
        v.before = Bytes(rng, 20000 + rng() % 20000, false);
        v.after = Bytes(rng, 60000 + rng() % 40000, false);
        contents[(i % 2 ? "sub/" : "") + std::string("part") + std::to_string(i) + ".dat"] = v;
    }
    const std::string package = work.file("update.zip");
    SmallDisk disk(work.file("disk"));
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small memory disk (" << disk.error << ")";
    UpdateFolder folder(disk.path, contents);
    folder.InstallProgram();
    folder.MakePackage(package);
    folder.Reset(package);

    unsigned long long growth = 0;
    for (const auto& [name, v] : contents) growth += v.after->size() - v.before->size();
    // Room for less than half of what the new versions add.
    ASSERT_TRUE(disk.Resize(disk.Used() + growth / 3 + 64 * 1024));

    {
        // The updater may stop at a message about the disk: what matters is the folder. Once
        // the folder has been quiet for a while after the writing began, it has done its part.
        FolderActivity activity(folder.Folders());
        Updater u(folder.Path("update"));
        ASSERT_GT(u.pid, 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        long seen = 0;
        auto quietSince = std::chrono::steady_clock::now();
        while (!u.Ended() && std::chrono::steady_clock::now() < end) {
            activity.Drain(100);
            const auto now = std::chrono::steady_clock::now();
            if (activity.events != seen) {
                seen = activity.events;
                quietSince = now;
            } else if (seen > 0 && now - quietSince > std::chrono::seconds(5)) {
                break;
            }
        }
        u.Kill();
    }
    const auto cut = folder.Inspect();
    EXPECT_TRUE(cut.broken.empty()) << Joined(cut.broken);
    EXPECT_TRUE(cut.strays.empty()) << Joined(cut.strays);
    EXPECT_GT(cut.old, 0) << "the disk never filled up";
    // An update that could not put every file in place keeps its package for the next start.
    EXPECT_TRUE(fs::exists(folder.Path("update.zip"))) << cut.updated << " files new, " << cut.old << " old";

    // With room again, the next start finishes the update from the kept package.
    ASSERT_TRUE(disk.Resize(64ull * 1024 * 1024));
    ASSERT_TRUE(fs::exists(folder.Path("update.zip")));
    Updater u(folder.Path("update"));
    ASSERT_TRUE(u.WaitEnded(120));
    EXPECT_TRUE(u.ExitedCleanly());
    const auto done = folder.Inspect();
    EXPECT_EQ(done.updated, static_cast<int>(contents.size())) << Joined(done.broken);
    EXPECT_TRUE(done.strays.empty()) << Joined(done.strays);
    EXPECT_FALSE(fs::exists(folder.Path("update.zip")));
}

}  // namespace
