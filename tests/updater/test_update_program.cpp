// The updater program itself, run under Xvfb in a folder of its own with a copy of the program.
#include <gtest/gtest.h>

// The reader first: X11 defines macros (Always) that clash with its names.
#include "reader/ZephUnZip.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/os/Files.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Waits for a condition that the program under test brings about; false when it never came.
bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A started process that the test ends by its id when it is still there at the end.
class Child {
public:
    Child() = default;
    Child(const std::string& path, const std::vector<std::string>& args, const std::string& errFile = "") {
        std::vector<std::string> words{path};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(Child&& other) noexcept : pid(other.pid), status(other.status) { other.pid = 0; }
    ~Child() { Kill(); }
    void Kill() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ended = true;
        }
    }
    // True once the process has ended (status then tells how).
    bool Ended() {
        if (ended) return true;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended;
    }
    bool WaitEnded(int seconds = 30) { return WaitFor([this] { return Ended(); }, seconds); }
    bool ExitedCleanly() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool KilledBySigkill() const { return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    pid_t pid = 0;
    int status = 0;
    bool ended = false;
};

// What the test sees of the display.
class XView {
public:
    XView() : d(XOpenDisplay(nullptr)) {
        // The program's windows come and go while the test looks at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XView() {
        if (d != nullptr) XCloseDisplay(d);
    }
    std::vector<Window> TopLevel() {
        std::vector<Window> result;
        for (Window w : Children(DefaultRootWindow(d))) {
            result.push_back(w);
            for (Window inner : Children(w)) result.push_back(inner);
        }
        return result;
    }
    std::vector<Window> Children(Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::vector<Window> result;
        if (XQueryTree(d, w, &root, &parent, &children, &n) && children != nullptr) result.assign(children, children + n);
        if (children != nullptr) XFree(children);
        return result;
    }
    std::string ClassHalf(Window w) {
        XClassHint hint {};
        std::string result;
        if (XGetClassHint(d, w, &hint)) {
            result = hint.res_class != nullptr ? hint.res_class : "";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        return result;
    }
    std::string Text(Window w, const char* property, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string result;
        if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 256, False, type, &actual, &format, &items,
                               &after, &data) == Success && data != nullptr && format == 8)
            result.assign(reinterpret_cast<char*>(data), items);
        if (data != nullptr) XFree(data);
        return result;
    }
    long Pid(Window w) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = 0;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &actual, &format,
                               &items, &after, &data) == Success && data != nullptr && items == 1)
            pid = *reinterpret_cast<long*>(data);
        if (data != nullptr) XFree(data);
        return pid;
    }
    bool Viewable(Window w) {
        XWindowAttributes a {};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }
    // A viewable window of the process, whose class half is (or, with other = true, is not) cls.
    Window Find(pid_t pid, const std::string& cls, bool other = false) {
        XSync(d, False);
        for (Window w : TopLevel())
            if (Pid(w) == pid && (ClassHalf(w) == cls) != other && Viewable(w)) return w;
        return 0;
    }
    void Close(Window w) {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XSync(d, False);
    }
    bool IsAbove(Window a, Window b) {
        const auto stack = Children(DefaultRootWindow(d));
        const auto ia = std::find(stack.begin(), stack.end(), a), ib = std::find(stack.begin(), stack.end(), b);
        return ia != stack.end() && ib != stack.end() && ia > ib;
    }
    Display* d;
};

void SetTime(const std::string& path, const char* localTime) {
    std::tm tm {};
    strptime(localTime, "%Y-%m-%d %H:%M:%S", &tm);
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

time_t ModifiedTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

time_t LocalTime(const char* text) {
    std::tm tm {};
    strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

struct PackageFile {
    std::string name;
    std::string content;
    const char* time;
    bool readOnly;
};

// One folder with a copy of the updater, a stand-in player that records its arguments, the
// player's marker, and decoy processes with the player's image names.
class UpdaterFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || !screen.d) GTEST_SKIP() << "no X display: run the tests under xvfb-run";
        // A session folder of its own keeps parallel runs from meeting at the mutex.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        program = dir.file("update");
        fs::copy_file(std::string(ZEPH_BINARY_DIR) + "/update", program);
        chmod(program.c_str(), 0755);
        WriteFileBytes(dir.file("Vorimba.exe"),
                       "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/player.log\"\n");
        chmod(dir.file("Vorimba.exe").c_str(), 0755);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        for (Child& c : decoys) c.Kill();
    }

    Child& StartDecoy(const std::string& name) {
        const std::string path = decoyDir.file(name);
        if (!fs::exists(path)) {
            fs::copy_file("/bin/sleep", path);
            chmod(path.c_str(), 0755);
        }
        decoys.emplace_back(path, std::vector<std::string>{"600"});
        return decoys.back();
    }
    void StartDecoys() {
        StartDecoy("pelvane.exe");
        StartDecoy("pelvane.exe");
        StartDecoy("Vorimba.exe");
    }
    void MakeArchive(const std::vector<PackageFile>& files) {
        TempDir staging;
        for (const auto& f : files) {
            WriteFileBytes(staging.file(f.name), f.content);
            SetTime(staging.file(f.name), f.time);
            if (f.readOnly) chmod(staging.file(f.name).c_str(), 0444);
        }
        const std::string command = "cd '" + staging.path() + "' && zip -q -r '" + dir.file("update.zip") + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    Child Start(const std::string& errFile = "") { return Child(program, {}, errFile); }
    // The player's log once it has been written.
    std::string PlayerLog() {
        const std::string log = dir.file("player.log");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(log) && !ReadFileBytes(log).empty(); })) << "player not started";
        return fs::exists(log) ? ReadFileBytes(log) : "";
    }
    // The reader's own text for this package.
    std::string ReaderError(const std::string& package) {
        TZephUnZip reader(nullptr);
        reader.DoAll = true;
        reader.WriteZipName(package);
        reader.WriteDestDir(scratch.path());
        try {
            reader.UnZip();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    XView screen;
    TempDir dir, decoyDir, runtime, scratch;
    std::string program;
    std::vector<Child> decoys;
};

TEST_F(UpdaterFolder, UnpacksThePackageBehindTheWindowEndsThePlayerAndStartsItAgain) {
    StartDecoys();
    const std::vector<PackageFile> files = {
        {"readme.txt", "new readme\n", "2021-06-15 10:20:30", false},
        {"data/sounds/click.wav", std::string("RIFF\0\0\0\0WAVE", 12) + std::string(70000, '\x7f'), "2019-01-02 03:04:06", false},
        {"data/skins/default/skin.ini", "[skin]\nname=default\n", "2020-02-29 23:59:58", false},
        {"locked.txt", "read only in the package\n", "2018-07-08 09:10:12", true},
        {"existing.dat", "the new version\n", "2022-12-31 12:00:00", false},
    };
    MakeArchive(files);
    WriteFileBytes(dir.file("existing.dat"), "the old version, longer than the new one\n");
    chmod(dir.file("existing.dat").c_str(), 0444);
    WriteFileBytes(dir.file("Bexhold._tmp"), "marker");
    WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");

    Child updater = Start();
    ASSERT_GT(updater.pid, 0);
    Window form = 0;
    ASSERT_TRUE(WaitFor([&] { return (form = screen.Find(updater.pid, "TForm1")) != 0 || updater.Ended(); }));
    ASSERT_NE(form, 0u) << "the window never showed";
    EXPECT_EQ(screen.Text(form, "_NET_WM_NAME", XInternAtom(screen.d, "UTF8_STRING", False)), "升级中...");
    XWindowAttributes a {};
    ASSERT_TRUE(XGetWindowAttributes(screen.d, form, &a));
    EXPECT_EQ(a.width, 340);
    EXPECT_EQ(a.height, 57);

    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    for (Child& decoy : decoys) {
        ASSERT_TRUE(decoy.WaitEnded());
        EXPECT_TRUE(decoy.KilledBySigkill());
    }
    EXPECT_FALSE(fs::exists(dir.file("Bexhold._tmp")));
    EXPECT_FALSE(fs::exists(dir.file("update.zip")));
    EXPECT_FALSE(fs::exists(dir.file("update.zip.ini")));
    for (const auto& f : files) {
        const std::string path = dir.file(f.name);
        ASSERT_TRUE(fs::exists(path)) << f.name;
        EXPECT_EQ(ReadFileBytes(path), f.content) << f.name;
        EXPECT_EQ(ModifiedTime(path), LocalTime(f.time)) << f.name;
        EXPECT_EQ(FileIsReadOnly(path), f.readOnly) << f.name;
    }
    EXPECT_TRUE(fs::is_directory(dir.file("data/skins/default")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

// A package made on Windows carries no Unix modes: the player it replaces stays executable.
TEST_F(UpdaterFolder, APackageMadeOnWindowsReplacesThePlayerWhichStaysExecutableAndIsStarted) {
    const std::string newPlayer = "#!/bin/sh\nprintf 'new player %s\\n' \"$*\" >> \"$(dirname \"$0\")/player.log\"\n";
    WriteFileBytes(scratch.file("player"), newPlayer);
    ASSERT_EQ(RunPython(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in (('Vorimba.exe', open(sys.argv[2], 'rb').read()), ('readme.txt', b'new readme')):
        info = zipfile.ZipInfo(name, (2023, 4, 5, 6, 7, 8))
        info.create_system = 0
        info.external_attr = 0x20
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
)PY",
                        {dir.file("update.zip"), scratch.file("player")}),
              0);
    Child updater = Start();
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    EXPECT_FALSE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(ReadFileBytes(dir.file("Vorimba.exe")), newPlayer);
    EXPECT_EQ(ReadFileBytes(dir.file("readme.txt")), "new readme");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("Vorimba.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(PlayerLog(), "new player -start\n");
}

TEST_F(UpdaterFolder, WithoutAPackageEndsThePlayerAndStartsItAgainWithoutUnpacking) {
    StartDecoys();
    WriteFileBytes(dir.file("Bexhold._tmp"), "marker");
    Child updater = Start();
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    for (Child& decoy : decoys) {
        ASSERT_TRUE(decoy.WaitEnded());
        EXPECT_TRUE(decoy.KilledBySigkill());
    }
    EXPECT_FALSE(fs::exists(dir.file("Bexhold._tmp")));
    EXPECT_EQ(PlayerLog(), "-start\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Vorimba.exe", "player.log", "update"}));
}

TEST_F(UpdaterFolder, ADamagedPackageShowsTheReadersErrorKeepsThePackageAndWaitsToBeClosed) {
    WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
    WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");
    const std::string expected = ReaderError(dir.file("update.zip"));
    const std::string errors = scratch.file("stderr.txt");

    Child updater = Start(errors);
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = screen.Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }));
    ASSERT_NE(box, 0u) << "no error box";
    EXPECT_EQ(screen.Text(box, "_NET_WM_NAME", XInternAtom(screen.d, "UTF8_STRING", False)), "zavori");
    EXPECT_EQ(ReadFileBytes(errors), "zavori: " + expected + "\n");
    const Window form = screen.Find(updater.pid, "TForm1");
    ASSERT_NE(form, 0u);

    screen.Close(box);
    ASSERT_TRUE(WaitFor([&] { return screen.Find(updater.pid, "TForm1", true) == 0; }));
    // The box is gone, the window stays and so does the package.
    EXPECT_FALSE(updater.Ended());
    EXPECT_NE(screen.Find(updater.pid, "TForm1"), 0u);
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip.ini")));
    EXPECT_FALSE(fs::exists(dir.file("player.log")));

    screen.Close(form);
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

TEST_F(UpdaterFolder, ASecondCopyRaisesTheFirstCopysWindowAndTouchesNothing) {
    // A damaged package keeps the first copy open behind its error box.
    WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
    Child first = Start(scratch.file("first.txt"));
    Window form = 0;
    ASSERT_TRUE(WaitFor([&] { return screen.Find(first.pid, "TForm1", true) != 0 || first.Ended(); }));
    form = screen.Find(first.pid, "TForm1");
    ASSERT_NE(form, 0u);

    StartDecoys();
    WriteFileBytes(dir.file("Bexhold._tmp"), "marker");
    WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");
    // The cover hides just this window, so that other tests' windows stay in view.
    int fx = 0, fy = 0;
    Window child = 0;
    XTranslateCoordinates(screen.d, form, DefaultRootWindow(screen.d), 0, 0, &fx, &fy, &child);
    const Window cover = XCreateSimpleWindow(screen.d, DefaultRootWindow(screen.d), fx - 10, fy - 10, 360, 77, 0, 0, 0);
    XMapRaised(screen.d, cover);
    XSync(screen.d, False);
    ASSERT_TRUE(screen.IsAbove(cover, form));

    Child second = Start(scratch.file("second.txt"));
    ASSERT_TRUE(second.WaitEnded());
    EXPECT_TRUE(second.ExitedCleanly());
    EXPECT_TRUE(screen.IsAbove(form, cover));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(screen.d, &focus, &revert);
    EXPECT_EQ(focus, form);
    for (Child& decoy : decoys) EXPECT_FALSE(decoy.Ended()) << "a decoy was ended";
    EXPECT_TRUE(fs::exists(dir.file("Bexhold._tmp")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip.ini")));
    EXPECT_FALSE(fs::exists(dir.file("player.log")));
    EXPECT_EQ(ReadFileBytes(scratch.file("second.txt")), "");

    XDestroyWindow(screen.d, cover);
    XSync(screen.d, False);
    EXPECT_FALSE(first.Ended());
    // The box is modal: it goes first, then the window.
    screen.Close(screen.Find(first.pid, "TForm1", true));
    ASSERT_TRUE(WaitFor([&] { return screen.Find(first.pid, "TForm1", true) == 0; }));
    screen.Close(form);
    ASSERT_TRUE(first.WaitEnded());
    EXPECT_EQ(PlayerLog(), "-start\n");
}

TEST_F(UpdaterFolder, ACopyStartedAfterAnEndedFirstCopyRunsAsTheFirstCopy) {
    // The first copy is killed: it never releases the mutex, the system does.
    WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
    Child first = Start(scratch.file("first.txt"));
    ASSERT_TRUE(WaitFor([&] { return screen.Find(first.pid, "TForm1") != 0 || first.Ended(); }));
    first.Kill();
    fs::remove(dir.file("update.zip"));
    WriteFileBytes(dir.file("Bexhold._tmp"), "marker");
    Child next = Start();
    ASSERT_TRUE(next.WaitEnded());
    EXPECT_TRUE(next.ExitedCleanly());
    EXPECT_FALSE(fs::exists(dir.file("Bexhold._tmp")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

}  // namespace
