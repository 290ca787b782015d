// The updater program itself, run under Xvfb in a folder of its own with a copy of the program.
#include <gtest/gtest.h>

// The reader first: X11 defines macros (Always) that clash with its names.
#include "reader/ZephUnZip.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/os/Files.h"
#include "platform/os/Mutex.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/PrivateScreen.h"
#include "tests/support/ProcessChurn.h"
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
    // errFile takes the standard error (with withOutput, the standard output too).
    Child(const std::string& path, const std::vector<std::string>& args, const std::string& errFile = "",
          bool withOutput = false) {
        std::vector<std::string> words{path};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!errFile.empty() && withOutput) posix_spawn_file_actions_adddup2(&actions, 2, 1);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(Child&& other) noexcept : pid(other.pid), status(other.status), ended(other.ended) { other.pid = 0; }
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
    // The server resets when its last client has left (as after a test's last updater), and a
    // connection tried meanwhile fails: try again for a while before taking it as no display.
    static Display* OpenDisplay(const char* displayName) {
        const char* name = displayName != nullptr ? displayName : std::getenv("DISPLAY");
        if (name == nullptr) return nullptr;
        Display* display = nullptr;
        WaitFor([&] { return (display = XOpenDisplay(name)) != nullptr; }, 10);
        return display;
    }
    explicit XView(const char* displayName = nullptr) : d(OpenDisplay(displayName)) {
        // The program's windows come and go while the test looks at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XView() {
        if (d != nullptr) XCloseDisplay(d);
    }
    // Every window of the tree, the root's children bottom to top, each followed by what lies
    // inside it, where a window manager's frames put a client (mwm and icewm wrap it twice).
    std::vector<Window> TopLevel() {
        std::vector<Window> result;
        std::function<void(Window)> add = [&](Window w) {
            result.push_back(w);
            for (Window inner : Children(w)) add(inner);
        };
        for (Window w : Children(DefaultRootWindow(d))) add(w);
        return result;
    }
    // The root's child that holds the window: a manager's frame, or the window itself.
    Window Frame(Window w) {
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
            if (children != nullptr) XFree(children);
            if (parent == root || parent == 0) return w;
            w = parent;
        }
    }
    bool HasProperty(Window w, const char* property) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, AnyPropertyType,
                                              &actual, &format, &items, &after, &data) == Success && actual != None;
        if (data != nullptr) XFree(data);
        return found;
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
    // A client message about the window w of the given type, sent to the destination with the
    // event mask (none: to the window's owner alone).
    void Message(Window destination, Window w, const char* type, long first, long mask) {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, type, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = first;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, destination, False, mask, &e);
        XSync(d, False);
    }
    void Close(Window w) {
        Message(w, w, "WM_PROTOCOLS", static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False)), NoEventMask);
    }
    // Minimises the window as a minimise button (or a taskbar) does: it asks the manager for the
    // iconic state.
    void Minimise(Window w) {
        Message(DefaultRootWindow(d), w, "WM_CHANGE_STATE", IconicState, SubstructureRedirectMask | SubstructureNotifyMask);
    }
    bool IsAbove(Window a, Window b) {
        const auto stack = Children(DefaultRootWindow(d));
        const auto ia = std::find(stack.begin(), stack.end(), a), ib = std::find(stack.begin(), stack.end(), b);
        return ia != stack.end() && ib != stack.end() && ia > ib;
    }
    // A plain window raised over the updater's window w. It covers just that window, so that
    // other tests' windows stay in view.
    Window Cover(Window w) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), x - 10, y - 10, 360, 77, 0, 0, 0);
        // Placed by the program, as twm asks the user to place any other window.
        XSizeHints hints {};
        hints.flags = USPosition | USSize;
        hints.x = x - 10;
        hints.y = y - 10;
        hints.width = 360;
        hints.height = 77;
        XSetWMNormalHints(d, cover, &hints);
        XMapRaised(d, cover);
        XSync(d, False);
        return cover;
    }
    void Destroy(Window w) {
        XDestroyWindow(d, w);
        XSync(d, False);
    }
    Window FocusedWindow() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return focus;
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
        displayName = std::getenv("DISPLAY");
        // The lock folder is the user's whatever the environment: one of this process's own
        // keeps parallel runs from meeting at the mutex.
        if (!UsePrivateLockFolder()) GTEST_SKIP() << "needs a namespace of its own for the user's lock folder";
        program = dir.file("update");
        fs::copy_file(std::string(ZEPH_BINARY_DIR) + "/update", program);
        chmod(program.c_str(), 0755);
        WriteFileBytes(dir.file("Vorimba.exe"),
                       "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/player.log\"\n");
        chmod(dir.file("Vorimba.exe").c_str(), 0755);
    }
    void TearDown() override {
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
    std::string displayName;
    TempDir dir, decoyDir, scratch;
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
    const Window cover = screen.Cover(form);
    ASSERT_TRUE(screen.IsAbove(cover, form));

    Child second = Start(scratch.file("second.txt"));
    ASSERT_TRUE(second.WaitEnded());
    EXPECT_TRUE(second.ExitedCleanly());
    EXPECT_TRUE(screen.IsAbove(form, cover));
    // The error box that waits for an answer comes up above its window and takes the input.
    const Window box = screen.Find(first.pid, "TForm1", true);
    EXPECT_TRUE(screen.IsAbove(box, form));
    EXPECT_EQ(screen.FocusedWindow(), box);
    for (Child& decoy : decoys) EXPECT_FALSE(decoy.Ended()) << "a decoy was ended";
    EXPECT_TRUE(fs::exists(dir.file("Bexhold._tmp")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip.ini")));
    EXPECT_FALSE(fs::exists(dir.file("player.log")));
    EXPECT_EQ(ReadFileBytes(scratch.file("second.txt")), "");

    screen.Destroy(cover);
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

// ---- the process walk, the lock, copies, scripts, icons and centring --------------------

TEST_F(UpdaterFolder, EndsThePlayerAndDeletesTheMarkerInEveryRunWhileProcessesComeAndGo) {
    ProcessChurn churn(4, 32);
    ASSERT_EQ(churn.Count(), 4u);
    int missed = 0;
    constexpr int kRuns = 80;
    for (int run = 0; run < kRuns; ++run) {
        const size_t first = decoys.size();
        StartDecoy("pelvane.exe");
        StartDecoy("Vorimba.exe");
        Child& pelvane = decoys[first];
        Child& vorimba = decoys[first + 1];
        ASSERT_GT(pelvane.pid, 0);
        ASSERT_GT(vorimba.pid, 0);
        WriteFileBytes(dir.file("Bexhold._tmp"), "marker");
        Child updater = Start();
        ASSERT_TRUE(updater.WaitEnded());
        EXPECT_TRUE(updater.ExitedCleanly());
        // The updater has ended: whatever it was going to end has been ended by now.
        const bool ended = pelvane.WaitEnded(5) && vorimba.WaitEnded(5);
        const bool markerGone = !fs::exists(dir.file("Bexhold._tmp"));
        if (!ended || !markerGone) ++missed;
        pelvane.Kill();
        vorimba.Kill();
    }
    EXPECT_EQ(missed, 0) << "runs that left the player running or the marker in place, of " << kRuns;
}

TEST_F(UpdaterFolder, EndsAPlayerStartedAsAScript) {
    // The kernel starts a script through its interpreter: its command line begins with
    // /bin/sh, its process name is the script's.
    for (const std::string name : {"pelvane.exe", "Vorimba.exe"}) {
        WriteFileBytes(decoyDir.file(name), "#!/bin/sh\nwhile :; do sleep 0.2; done\n");
        chmod(decoyDir.file(name).c_str(), 0755);
        decoys.emplace_back(decoyDir.file(name), std::vector<std::string>{});
        ASSERT_GT(decoys.back().pid, 0);
    }
    // A script of another name stays.
    WriteFileBytes(decoyDir.file("pelvane.exe.bak"), "#!/bin/sh\nwhile :; do sleep 0.2; done\n");
    chmod(decoyDir.file("pelvane.exe.bak").c_str(), 0755);
    Child other(decoyDir.file("pelvane.exe.bak"), {});
    ASSERT_GT(other.pid, 0);
    // The kernel has named them once /proc says so.
    for (Child& c : decoys)
        ASSERT_TRUE(WaitFor([&] { return ReadFileBytes("/proc/" + std::to_string(c.pid) + "/cmdline").rfind("/bin/sh", 0) == 0; }));
    WriteFileBytes(dir.file("Bexhold._tmp"), "marker");

    Child updater = Start();
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    for (Child& decoy : decoys) {
        ASSERT_TRUE(decoy.WaitEnded(5)) << "a script player was left running";
        EXPECT_TRUE(decoy.KilledBySigkill());
    }
    EXPECT_FALSE(other.Ended());
    EXPECT_FALSE(fs::exists(dir.file("Bexhold._tmp")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

TEST_F(UpdaterFolder, ACopyInAnotherFolderRaisesTheFirstCopysWindowAndTouchesNothing) {
    WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
    Child first = Start(scratch.file("first.txt"));
    ASSERT_TRUE(WaitFor([&] { return screen.Find(first.pid, "TForm1", true) != 0 || first.Ended(); }));
    const Window form = screen.Find(first.pid, "TForm1");
    ASSERT_NE(form, 0u);

    // The copy: the same program file in a folder of its own, with a package and a marker.
    TempDir other;
    const std::string copy = other.file("update");
    fs::copy_file(program, copy);
    chmod(copy.c_str(), 0755);
    WriteFileBytes(other.file("update.zip"), std::string(4000, 'x'));
    WriteFileBytes(other.file("Bexhold._tmp"), "marker");
    StartDecoys();

    const Window cover = screen.Cover(form);
    ASSERT_TRUE(screen.IsAbove(cover, form));

    Child second(copy, {}, scratch.file("second.txt"));
    ASSERT_TRUE(second.WaitEnded());
    EXPECT_TRUE(second.ExitedCleanly());
    EXPECT_TRUE(screen.IsAbove(form, cover)) << "the first copy's window was not raised";
    const Window box = screen.Find(first.pid, "TForm1", true);
    EXPECT_TRUE(screen.IsAbove(box, form)) << "the error box stays under the window";
    EXPECT_EQ(screen.FocusedWindow(), box);
    for (Child& decoy : decoys) EXPECT_FALSE(decoy.Ended()) << "a decoy was ended";
    EXPECT_TRUE(fs::exists(other.file("Bexhold._tmp")));
    EXPECT_TRUE(fs::exists(other.file("update.zip")));
    EXPECT_FALSE(fs::exists(other.file("player.log")));

    screen.Destroy(cover);
    first.Kill();
}

// The lock of a first copy belongs to the user who runs it: a lock that another user holds
// at any place the updater could look for one does not keep root's update from running, and
// when another user has taken every name the updater could make a lock folder under, two copies
// in one folder still never run at once, and a FIFO put in that lock's place keeps none of them
// waiting. The scene is set in a private mount namespace with a
// /tmp and a /run/user of its own and with no home folder for root, and the other user's
// processes are started with setpriv.
TEST(UpdaterLock, AnotherUsersLockDoesNotStopTheUpdateNorLetTwoCopiesRun) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    if (std::system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs a namespace: no private mount namespace can be made here";
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root's right to switch users: setpriv cannot become user 65534 here";
    const char* const scene = R"SH(
set -eu
program="$1"
# Held open, the program stays readable when the build folder itself is under the /tmp that the
# private one hides.
exec 9<"$program"
mount -t tmpfs -o mode=1777 tmpfs /tmp
if [ -d /run/user ]; then mount -t tmpfs -o mode=755 tmpfs /run/user
else mount -t tmpfs -o mode=755 tmpfs /run; mkdir -m 755 /run/user; fi
# Root without a home folder, so that the lock folder is looked for in /tmp.
grep -v '^root:' /etc/passwd > /tmp/passwd
echo 'root:x:0:0:root:/tmp/no-home:/bin/sh' >> /tmp/passwd
mount --bind /tmp/passwd /etc/passwd
mkdir -m 755 /tmp/player
cat <&9 > /tmp/player/update
exec 9<&-
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> /tmp/player/player.log\n' > /tmp/player/Vorimba.exe
chmod 755 /tmp/player/update /tmp/player/Vorimba.exe
# A runtime folder of the other user's, as a session variable left over after su gives it.
mkdir -m 700 /tmp/their-runtime
chown 65534:65534 /tmp/their-runtime
# Runs the update once, with the environment changes given.
run() {
  echo marker > /tmp/player/Bexhold._tmp
  rm -f /tmp/player/player.log
  env -u DISPLAY "$@" /tmp/player/update
}
expect_ran() {
  if [ -e /tmp/player/Bexhold._tmp ]; then echo "$1: the update did not run"; exit 1; fi
  for i in $(seq 1 300); do [ -s /tmp/player/player.log ] && break; sleep 0.05; done
  [ "$(cat /tmp/player/player.log 2>/dev/null)" = "-start" ] || { echo "$1: the player was not started"; exit 1; }
}
# The other user holds a lock at every place it can reach before root's update starts: the
# fixed name, the first folder of the user's own, and the second one through a link.
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
  set -e
  mkdir -m 700 /tmp/zeph-mutex-0 /tmp/elsewhere
  ln -s /tmp/elsewhere /tmp/zeph-mutex-0-1
  exec 3>/tmp/Ze3DozUdev.lock 4>/tmp/zeph-mutex-0/Ze3DozUdev.lock 5>/tmp/elsewhere/Ze3DozUdev.lock 6>/tmp/their-runtime/Ze3DozUdev.lock
  flock -n 3; flock -n 4; flock -n 5; flock -n 6
  : > /tmp/held
  exec sleep 600' &
holder=$!
trap 'kill $holder 2>/dev/null || true' EXIT
while [ ! -e /tmp/held ]; do kill -0 $holder 2>/dev/null || { echo "the holder did not start"; exit 2; }; sleep 0.05; done
run -u XDG_RUNTIME_DIR; expect_ran "no runtime folder"
run XDG_RUNTIME_DIR=/tmp/their-runtime; expect_ran "their runtime folder"
# The lock went to the first place of root's own: a folder made for it, owned by root, 0700.
[ "$(stat -c '%u %a %F' /tmp/zeph-mutex-0-2)" = "0 700 directory" ] || { echo "lock folder: $(stat -c '%u %a %F' /tmp/zeph-mutex-0-2 2>&1)"; exit 1; }
[ -e /tmp/zeph-mutex-0-2/Ze3DozUdev.lock ] || { echo "no lock file in the folder of root's own"; exit 1; }
# Now the other user takes every name of the series; the lock is in the player's folder.
rm -r /tmp/zeph-mutex-0-2
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'for i in $(seq 2 99); do mkdir -m 700 /tmp/zeph-mutex-0-$i; done'
run -u XDG_RUNTIME_DIR; expect_ran "no folder of root's own"
[ "$(stat -c '%u %a %F' /tmp/player/.Ze3DozUdev.lock)" = "0 600 regular empty file" ] || { echo "lock in the player's folder: $(stat -c '%u %a %F' /tmp/player/.Ze3DozUdev.lock 2>&1)"; exit 1; }
# A first copy holds it: a second copy ends at once and touches nothing.
# The lock taken on a descriptor of the copy's own, so that nothing outlives the kill below.
sh -c 'exec 8</tmp/player/.Ze3DozUdev.lock; flock -n 8; : > /tmp/first; exec sleep 600' &
first=$!
trap 'kill $holder $first 2>/dev/null || true' EXIT
while [ ! -e /tmp/first ]; do kill -0 $first 2>/dev/null || { echo "the first copy's lock was not taken"; exit 2; }; sleep 0.05; done
run -u XDG_RUNTIME_DIR
[ -e /tmp/player/Bexhold._tmp ] || { echo "a second copy ran the update while the first copy held the lock"; exit 1; }
[ ! -e /tmp/player/player.log ] || { echo "a second copy started the player"; exit 1; }
# A FIFO in the lock's place is no lock: no copy waits at it, each runs as one that could not
# take the lock at all. Each copy is given a while, so that one kept waiting fails the scene.
kill $first; wait $first 2>/dev/null || true
rm /tmp/player/.Ze3DozUdev.lock
mkfifo -m 600 /tmp/player/.Ze3DozUdev.lock
for copy in 1 2 3; do
  run -u XDG_RUNTIME_DIR timeout 60 || { echo "copy $copy at a FIFO in the lock's place: status $?"; exit 1; }
  expect_ran "copy $copy at a FIFO in the lock's place"
done
[ -p /tmp/player/.Ze3DozUdev.lock ] || { echo "the FIFO in the lock's place was replaced"; exit 1; }
echo ok
)SH";
    TempDir logs;
    const std::string program = std::string(ZEPH_BINARY_DIR) + "/update";
    Child sceneRun("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", scene, "sh", program},
                   logs.file("stderr.txt"));
    ASSERT_GT(sceneRun.pid, 0);
    ASSERT_TRUE(sceneRun.WaitEnded(120));
    EXPECT_TRUE(sceneRun.ExitedCleanly()) << ReadFileBytes(logs.file("stderr.txt"));
}

class UpdaterOnItsOwnScreen : public UpdaterFolder {
protected:
    void SetUp() override {
        UpdaterFolder::SetUp();
        if (IsSkipped()) return;
        if (own.d == nullptr) GTEST_SKIP() << "no Xvfb of the test's own could be started";
        ownView = std::make_unique<XView>(own.name.c_str());
    }
    // The updater, started on the test's own screen.
    Child StartOnOwnScreen(const std::string& errFile = "") {
        const std::string shared = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", own.name.c_str(), 1);
        Child child = Start(errFile);
        setenv("DISPLAY", shared.c_str(), 1);
        return child;
    }
    // A window's place on the screen and its size.
    struct Place {
        int x = 0, y = 0, w = 0, h = 0;
    };
    Place PlaceOf(Window w) {
        Place p;
        Window child = 0;
        XTranslateCoordinates(own.d, w, DefaultRootWindow(own.d), 0, 0, &p.x, &p.y, &child);
        XWindowAttributes a {};
        XGetWindowAttributes(own.d, w, &a);
        p.w = a.width;
        p.h = a.height;
        return p;
    }
    PrivateScreen own;
    std::unique_ptr<XView> ownView;
};

TEST_F(UpdaterOnItsOwnScreen, TheWindowAndItsErrorBoxAreCentredOnTheWorkArea) {
    struct Case {
        const char* what;
        std::vector<long> workArea;
        long desktop;  // -1: no current desktop is announced
        int x, y, w, h;
    };
    const std::vector<Case> cases = {
        {"a panel at the top and one at the left", {100, 50, 600, 400}, -1, 100, 50, 600, 400},
        {"the second desktop's work area", {0, 0, 1024, 768, 0, 200, 1024, 568}, 1, 0, 200, 1024, 568},
        // 0xFFFFFFFF comes back from the server as -1: no desktop of the list, so the first.
        {"a current desktop of all ones", {100, 50, 600, 400, 0, 200, 1024, 568}, 0xFFFFFFFFL, 100, 50, 600, 400},
    };
    for (const Case& c : cases) {
        own.SetCardinals("_NET_WORKAREA", c.workArea);
        if (c.desktop != -1) own.SetCardinals("_NET_CURRENT_DESKTOP", {c.desktop});
        WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
        Child updater = StartOnOwnScreen(scratch.file("stderr.txt"));
        Window box = 0;
        ASSERT_TRUE(WaitFor([&] { return (box = ownView->Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }))
            << c.what;
        ASSERT_NE(box, 0u) << c.what;
        const Window form = ownView->Find(updater.pid, "TForm1");
        ASSERT_NE(form, 0u) << c.what;
        const Place f = PlaceOf(form);
        EXPECT_EQ(f.w, 340) << c.what;
        EXPECT_EQ(f.x, c.x + (c.w - 340) / 2) << c.what;
        EXPECT_EQ(f.y, c.y + (c.h - 57) / 2) << c.what;
        const Place b = PlaceOf(box);
        EXPECT_EQ(b.x, c.x + (c.w - b.w) / 2) << c.what;
        EXPECT_EQ(b.y, c.y + (c.h - b.h) / 2) << c.what;
        updater.Kill();
    }
}

TEST_F(UpdaterOnItsOwnScreen, TheErrorBoxShowsAnErrorIcon) {
    WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
    Child updater = StartOnOwnScreen(scratch.file("stderr.txt"));
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = ownView->Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }));
    ASSERT_NE(box, 0u);
    // An error icon is red; the question mark it must not be is blue on white.
    auto redPixels = [&] {
        XWindowAttributes a {};
        if (!XGetWindowAttributes(own.d, box, &a)) return 0;
        XImage* image = XGetImage(own.d, box, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        int red = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (r > 150 && g < 90 && b < 90) ++red;
            }
        XDestroyImage(image);
        return red;
    };
    EXPECT_TRUE(WaitFor([&] { return redPixels() > 200; }, 10)) << "no error icon in the box";
    updater.Kill();
}

// Under a window manager that honours the Motif hints (mwm, Motif's own): after the error box
// of a package that cannot be read, the window without buttons still closes as a user closes
// it, with Alt+F4, and the program ends the normal way, which starts the player.
TEST_F(UpdaterOnItsOwnScreen, AfterTheErrorBoxTheWindowClosesWithAltF4UnderAManagerThatHonoursItsHints) {
    if (access("/usr/bin/mwm", X_OK) != 0) GTEST_SKIP() << "needs mwm (scripts/setup.sh installs it)";
    const std::string shared = displayName;
    setenv("DISPLAY", own.name.c_str(), 1);
    Child manager("/usr/bin/mwm", {}, scratch.file("mwm.txt"));
    setenv("DISPLAY", shared.c_str(), 1);
    ASSERT_TRUE(WaitFor([&] { return ownView->HasProperty(DefaultRootWindow(ownView->d), "_MOTIF_WM_INFO") || manager.Ended(); }));
    ASSERT_FALSE(manager.Ended()) << ReadFileBytes(scratch.file("mwm.txt"));

    WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
    const std::string errors = scratch.file("stderr.txt");
    Child updater = StartOnOwnScreen(errors);
    const auto press = [&](Window w, const char* keys) {
        return std::system(("DISPLAY=" + own.name + " xdotool windowfocus --sync " + std::to_string(w) + " key " + keys +
                            " >/dev/null 2>&1").c_str());
    };
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = ownView->Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }));
    ASSERT_NE(box, 0u) << "no error box; " << ReadFileBytes(errors);
    ASSERT_EQ(press(box, "Return"), 0);
    ASSERT_TRUE(WaitFor([&] { return ownView->Find(updater.pid, "TForm1", true) == 0; }));
    const Window form = ownView->Find(updater.pid, "TForm1");
    ASSERT_NE(form, 0u);
    EXPECT_FALSE(fs::exists(dir.file("player.log")));

    ASSERT_EQ(press(form, "alt+F4"), 0);
    ASSERT_TRUE(updater.WaitEnded()) << "the window did not close";
    EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

// Under window managers that put their clients into frames one to three levels deep, the first
// copy waits at its error box and is put out of sight: a window covers it, or the user minimises
// it (as a minimise button does, through WM_CHANGE_STATE; mwm and twm announce no activation
// request, and an iconic window comes back only when it is mapped again). A second copy brings
// the first copy's frame back above the cover, the box above it (evilwm keeps no dialog above its
// owner) with the input, and ends; the Return key, pressed where the input is, answers the box.
TEST_F(UpdaterOnItsOwnScreen, ASecondCopyBringsBackTheFirstCopysWindowUnderEachWindowManager) {
    struct Manager {
        const char* path;
        std::vector<std::string> args;
        const char* ready;  // a root property the manager sets once it runs (twm sets none)
        // icewm keeps to the window's hints, which grant no minimise function (mwm withdraws the
        // window instead); evilwm ignores a request to minimise.
        bool minimises;
    };
    const std::vector<Manager> managers = {
        {"/usr/bin/mwm", {}, "_MOTIF_WM_INFO", true},
        {"/usr/bin/twm", {}, nullptr, true},
        {"/usr/bin/openbox", {}, "_NET_SUPPORTING_WM_CHECK", true},
        {"/usr/bin/icewm", {}, "_NET_SUPPORTING_WM_CHECK", false},
        // Its own default font is not among a bare server's.
        {"/usr/bin/evilwm", {"-fn", "fixed"}, "_NET_SUPPORTING_WM_CHECK", false},
    };
    for (const Manager& m : managers) {
        for (const bool minimised : {false, true}) {
            if (minimised && !m.minimises) continue;
            const std::string row = std::string(m.path) + (minimised ? ", minimised" : ", covered");
            if (access(m.path, X_OK) != 0) {
                ADD_FAILURE() << "needs " << m.path << " (scripts/setup.sh installs it)";
                break;
            }
            // A screen of its own for each row, so that none meets what another left on the root.
            PrivateScreen screen;
            ASSERT_NE(screen.d, nullptr) << row;
            XView view(screen.name.c_str());
            const std::string shared = displayName;
            setenv("DISPLAY", screen.name.c_str(), 1);
            // twm writes its warnings (fonts that a bare server lacks) to the standard output.
            Child manager(m.path, m.args, scratch.file("manager.txt"), true);
            setenv("DISPLAY", shared.c_str(), 1);
            if (m.ready != nullptr) {
                ASSERT_TRUE(WaitFor([&] { return view.HasProperty(DefaultRootWindow(view.d), m.ready) || manager.Ended(); }));
            }
            ASSERT_FALSE(manager.Ended()) << row << ": " << ReadFileBytes(scratch.file("manager.txt"));
            // The pointer rests away from the windows: no manager whose focus follows it gives
            // the box the input.
            XWarpPointer(view.d, None, DefaultRootWindow(view.d), 0, 0, 0, 0, 0, 0);
            XSync(view.d, False);

            WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
            setenv("DISPLAY", screen.name.c_str(), 1);
            Child first = Start(scratch.file("first.txt"));
            setenv("DISPLAY", shared.c_str(), 1);
            Window box = 0;
            ASSERT_TRUE(WaitFor([&] { return (box = view.Find(first.pid, "TForm1", true)) != 0 || first.Ended(); }))
                << row;
            ASSERT_NE(box, 0u) << row << ": no error box; " << ReadFileBytes(scratch.file("first.txt"));
            const Window form = view.Find(first.pid, "TForm1");
            ASSERT_NE(form, 0u) << row;
            // Taken on by the manager: each in a frame of its own.
            ASSERT_TRUE(WaitFor([&] { return view.Frame(form) != form && view.Frame(box) != box; }))
                << row << ": the manager never framed the windows";
            Window cover = 0;
            if (minimised) {
                view.Minimise(form);
                ASSERT_TRUE(WaitFor([&] { return !view.Viewable(form); })) << row << ": the window was not minimised";
            } else {
                cover = view.Cover(form);
                // A manager may still be bringing up the new box when the cover comes: the cover
                // is raised again until it lies above both.
                ASSERT_TRUE(WaitFor([&] {
                    if (view.IsAbove(view.Frame(cover), view.Frame(form)) && view.IsAbove(view.Frame(cover), view.Frame(box)))
                        return true;
                    XRaiseWindow(view.d, view.Frame(cover));
                    XSync(view.d, False);
                    return false;
                })) << row << ": the cover never came above the box";
            }

            setenv("DISPLAY", screen.name.c_str(), 1);
            Child second = Start(scratch.file("second.txt"));
            setenv("DISPLAY", shared.c_str(), 1);
            ASSERT_TRUE(second.WaitEnded()) << row;
            EXPECT_TRUE(second.ExitedCleanly()) << row;
            // The manager maps and restacks on its own time once asked.
            EXPECT_TRUE(WaitFor([&] { return view.Viewable(form) && view.Viewable(box); }, 10))
                << row << ": the first copy's window or its box stays out of sight";
            if (cover != 0) {
                EXPECT_TRUE(WaitFor([&] { return view.IsAbove(view.Frame(form), view.Frame(cover)); }, 10))
                    << row << ": the first copy's window stays under the cover";
            }
            EXPECT_TRUE(WaitFor([&] { return view.IsAbove(view.Frame(box), view.Frame(form)); }, 10))
                << row << ": the box that waits for an answer stays under its window";
            EXPECT_TRUE(WaitFor([&] { return view.Frame(view.FocusedWindow()) == view.Frame(box); }, 10))
                << row << ": the input goes to " << view.FocusedWindow() << ", not to the box " << box;
            // A real key press, which goes where the input is.
            EXPECT_EQ(std::system(("DISPLAY=" + screen.name + " xdotool key Return >/dev/null 2>&1").c_str()), 0) << row;
            EXPECT_TRUE(WaitFor([&] { return !view.Viewable(box); }, 10)) << row << ": Return did not answer the box";
            EXPECT_TRUE(view.Viewable(form)) << row << ": the window went out of sight with its box";
            EXPECT_FALSE(first.Ended()) << row;
            first.Kill();
            manager.Kill();
        }
    }
}

// ---- every box answers, every way out starts the player -----------------------------------

namespace {

// The part files that the reader writes beside its targets, anywhere under the folder.
std::vector<std::string> PartFilesUnder(const std::string& folder) {
    // ".unzip-", sixteen lower-case hex digits, ".part"
    auto isPartName = [](const std::string& n) {
        return n.size() == 28 && n.rfind(".unzip-", 0) == 0 && n.substr(23) == ".part" &&
               n.find_first_not_of("0123456789abcdef", 7) == 23;
    };
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (isPartName(entry.path().filename().string())) found.push_back(entry.path().string());
    return found;
}

constexpr uintmax_t kLargeEntrySize = 96u << 20;

// A package large enough that a run is still writing when the test acts: deflated zeros, so
// that the package itself stays small.
void MakeLargePackage(const std::string& zip) {
    ASSERT_EQ(RunPython(R"PY(
import sys, zipfile
size = int(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ('big1.bin', 'big2.bin', 'big3.bin'):
        z.writestr(name, bytes(size))
    z.writestr('readme.txt', b'large package')
)PY",
                        {zip, std::to_string(kLargeEntrySize)}),
              0);
}

}  // namespace

// A package with an entry of an unknown method: its box is answered with the Return key (OK),
// the other entries are written, the box about the left-out entry is answered too, and the player
// is started.
TEST_F(UpdaterOnItsOwnScreen, AnUnknownMethodBoxAnsweredWithOkLetsTheRunFinishAndStartsThePlayer) {
    MakeRawZip(dir.file("update.zip"), {{"first.txt", "first entry"}, {"odd.bin", "bzip2, which nothing here decodes", 12},
                                        {"last.txt", "last entry"}});
    const std::string errors = scratch.file("stderr.txt");
    Child updater = StartOnOwnScreen(errors);
    for (int box = 0; box < 2; ++box) {
        Window w = 0;
        ASSERT_TRUE(WaitFor([&] { return (w = ownView->Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }))
            << "box " << box;
        ASSERT_NE(w, 0u) << "box " << box << " never showed; " << ReadFileBytes(errors);
        ASSERT_EQ(std::system(("DISPLAY=" + own.name + " xdotool windowfocus --sync " + std::to_string(w) +
                               " key Return >/dev/null 2>&1").c_str()),
                  0);
        ASSERT_TRUE(WaitFor([&] { return ownView->Find(updater.pid, "TForm1", true) != w || updater.Ended(); }));
    }
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
    EXPECT_EQ(ReadFileBytes(dir.file("first.txt")), "first entry");
    EXPECT_EQ(ReadFileBytes(dir.file("last.txt")), "last entry");
    EXPECT_FALSE(fs::exists(dir.file("odd.bin")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(PlayerLog(), "-start\n");
    const std::string log = ReadFileBytes(errors);
    EXPECT_NE(log.find("Unknown Compression Method"), std::string::npos) << log;
    EXPECT_NE(log.find("zavori: 1 file could not be updated:\nodd.bin\n"), std::string::npos) << log;
}

// Entries named like the package or its companion are never written: the package that stays
// for the next start is the package itself.
TEST_F(UpdaterFolder, EntriesNamedLikeThePackageAreSkippedAndThePackageStaysAsItWas) {
    WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");
    MakeRawZip(dir.file("update.zip"), {{"readme.txt", "new readme"},
                                        {"update.zip", "not the package"},
                                        {"update.zip.ini", "not the companion"},
                                        {"./update.zip", "not the package either"},
                                        {"damaged.bin", std::string(5000, 'd'), 8, 0, 0, 0, true}});
    const std::string package = ReadFileBytes(dir.file("update.zip"));
    const std::string errors = scratch.file("stderr.txt");
    unsetenv("DISPLAY");
    Child updater = Start(errors);
    setenv("DISPLAY", displayName.c_str(), 1);
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    EXPECT_EQ(ReadFileBytes(dir.file("update.zip")), package);
    EXPECT_EQ(ReadFileBytes(dir.file("update.zip.ini")), "[update]\n");
    EXPECT_EQ(ReadFileBytes(dir.file("readme.txt")), "new readme");
    EXPECT_TRUE(PartFilesUnder(dir.path()).empty());
    EXPECT_EQ(PlayerLog(), "-start\n");
    // Only the damaged entry counts as left out.
    EXPECT_NE(ReadFileBytes(errors).find("zavori: 1 file could not be updated:\ndamaged.bin\n"), std::string::npos)
        << ReadFileBytes(errors);

    // Without the damaged entry the run is complete, and the package goes.
    MakeRawZip(dir.file("update.zip"), {{"readme.txt", "newer readme"}, {"update.zip", "not the package"}});
    Child again = Start();
    ASSERT_TRUE(again.WaitEnded());
    EXPECT_FALSE(fs::exists(dir.file("update.zip")));
    EXPECT_FALSE(fs::exists(dir.file("update.zip.ini")));
    EXPECT_EQ(ReadFileBytes(dir.file("readme.txt")), "newer readme");
}

// A streamed package of a.txt, b.txt and c.txt (deflated, written to a pipe) whose directory is
// zeroed and whose end record is kept, so that its catalogue is rebuilt from the local headers;
// the damage: none, 100 bytes of garbage before b.txt's local header, or one byte of that
// header's signature flipped.
const char* kStreamedThree = R"PY(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self): self.b = bytearray()
    def writable(self): return True
    def write(self, b): self.b += b; return len(b)
out, damage = sys.argv[1], sys.argv[2]
f = Unseekable()
with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ('a.txt', 'b.txt', 'c.txt'):
        z.writestr(name, ('new %s ' % name) * 50)
b = f.b
end = b.rindex(b'PK\x05\x06')
cd = int.from_bytes(b[end + 16:end + 20], 'little')
b[cd:end] = bytes(end - cd)
second = b.index(b'PK\x03\x04', 4)
if damage == 'garbage':
    b[second:second] = bytes((0x61 + i % 26) for i in range(100))
    # the end record still names the directory where it now stands
    end = b.rindex(b'PK\x05\x06')
    b[end + 16:end + 20] = (cd + 100).to_bytes(4, 'little')
elif damage == 'signature':
    b[second + 1] ^= 0x01
open(out, 'wb').write(b)
)PY";

// A package whose rebuilt catalogue does not account for all of it stays with its ".ini" for the
// next start, and one box says that it is damaged and how many files were updated; no file gets
// bytes other than its old or its new ones. The same package undamaged, its catalogue rebuilt
// whole, goes as ever.
TEST_F(UpdaterFolder, APackageThatItsRebuiltCatalogueDoesNotAccountForStaysAndIsToldAsDamaged) {
    for (const char* damage : {"garbage", "signature", "none"}) {
        SCOPED_TRACE(damage);
        const bool damaged = std::string(damage) != "none";
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFileBytes(dir.file(name), std::string("old ") + name);
        WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");
        ASSERT_EQ(RunPython(kStreamedThree, {dir.file("update.zip"), damage}), 0);
        const std::string package = ReadFileBytes(dir.file("update.zip"));
        const std::string errors = scratch.file(std::string("stderr-") + damage + ".txt");
        fs::remove(dir.file("player.log"));
        unsetenv("DISPLAY");
        Child updater = Start(errors);
        setenv("DISPLAY", displayName.c_str(), 1);
        ASSERT_TRUE(updater.WaitEnded());
        EXPECT_TRUE(updater.ExitedCleanly());
        EXPECT_EQ(PlayerLog(), "-start\n");
        auto newText = [](const std::string& name) {
            std::string text;
            for (int i = 0; i < 50; ++i) text += "new " + name + " ";
            return text;
        };
        EXPECT_EQ(ReadFileBytes(dir.file("a.txt")), newText("a.txt"));
        for (const char* name : {"b.txt", "c.txt"}) {
            const std::string now = ReadFileBytes(dir.file(name));
            if (damaged) {
                EXPECT_TRUE(now == std::string("old ") + name || now == newText(name)) << name << ": " << now;
            } else {
                EXPECT_EQ(now, newText(name));
            }
        }
        EXPECT_TRUE(PartFilesUnder(dir.path()).empty());
        if (damaged) {
            ASSERT_TRUE(fs::exists(dir.file("update.zip")));
            EXPECT_EQ(ReadFileBytes(dir.file("update.zip")), package);
            ASSERT_TRUE(fs::exists(dir.file("update.zip.ini")));
            EXPECT_EQ(ReadFileBytes(dir.file("update.zip.ini")), "[update]\n");
            EXPECT_EQ(ReadFileBytes(errors).rfind("zavori: The update package is damaged. ", 0), 0u)
                << ReadFileBytes(errors);
            EXPECT_NE(ReadFileBytes(errors).find("\nThe update is tried again at the next start.\n"), std::string::npos)
                << ReadFileBytes(errors);
        } else {
            EXPECT_FALSE(fs::exists(dir.file("update.zip")));
            EXPECT_FALSE(fs::exists(dir.file("update.zip.ini")));
            EXPECT_EQ(ReadFileBytes(errors), "");
        }
    }
}

// A package cut short after an entry that is itself a ZIP (a skin pack): the last end record in
// it is the inner archive's, which is not the package's. The reader's "Incomplete Zip File" is
// shown, the package stays, and neither the inner archive's tiny.txt nor anything else of it is
// written over the old files.
TEST_F(UpdaterFolder, APackageCutShortAfterAStoredZipStaysAndWritesNothingOfTheInnerZip) {
    MakeRawZip(scratch.file("skins.zip"), {{"tiny.txt", "inner tiny"}, {"inner-only.txt", "only in the inner archive"}});
    std::string last;
    for (int i = 0; i < 4000; ++i) last += static_cast<char>('a' + (i * 7919) % 26);
    MakeRawZip(scratch.file("whole.zip"), {{"tiny.txt", "package tiny"},
                                           {.Name = "skins.zip", .Data = ReadFileBytes(scratch.file("skins.zip")), .Method = 0},
                                           {.Name = "last.bin", .Data = last, .Method = 0}});
    const std::string whole = ReadFileBytes(scratch.file("whole.zip"));
    WriteFileBytes(dir.file("update.zip"), whole.substr(0, whole.find(last) + 2000));
    WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");
    WriteFileBytes(dir.file("tiny.txt"), "old tiny");
    const std::string errors = scratch.file("stderr.txt");

    Child updater = Start(errors);
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = screen.Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }));
    ASSERT_NE(box, 0u) << "no error box";
    EXPECT_EQ(ReadFileBytes(errors), "zavori: Incomplete Zip File\n");
    screen.Close(box);
    ASSERT_TRUE(WaitFor([&] { return screen.Find(updater.pid, "TForm1", true) == 0; }));
    const Window form = screen.Find(updater.pid, "TForm1");
    ASSERT_NE(form, 0u);
    screen.Close(form);
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_TRUE(fs::exists(dir.file("update.zip.ini")));
    EXPECT_EQ(ReadFileBytes(dir.file("tiny.txt")), "old tiny");
    EXPECT_FALSE(fs::exists(dir.file("inner-only.txt")));
    EXPECT_FALSE(fs::exists(dir.file("skins.zip")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

// A logout, a service stop, Ctrl+C: the run ends as a cancel does and the program leaves the
// normal way, which starts the player; the next start finishes the update.
TEST_F(UpdaterFolder, AnEndSignalDuringTheRunLeavesNoPartFileKeepsThePackageAndStartsThePlayer) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(dir.file("player.log"));
        MakeLargePackage(dir.file("update.zip"));
        Child updater = Start(scratch.file("stderr.txt"));
        ASSERT_TRUE(WaitFor([&] { return !PartFilesUnder(dir.path()).empty() || updater.Ended(); }));
        ASSERT_FALSE(updater.Ended()) << "the run ended before the test could act";
        kill(updater.pid, signal);
        ASSERT_TRUE(updater.WaitEnded(120));
        EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
        EXPECT_EQ(PartFilesUnder(dir.path()), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(dir.file("update.zip")));
        EXPECT_EQ(PlayerLog(), "-start\n");

        Child next = Start();
        ASSERT_TRUE(next.WaitEnded(300));
        EXPECT_TRUE(next.ExitedCleanly());
        EXPECT_FALSE(fs::exists(dir.file("update.zip")));
        for (const char* name : {"big1.bin", "big2.bin", "big3.bin"})
            EXPECT_EQ(fs::file_size(dir.file(name)), kLargeEntrySize) << name;
        EXPECT_EQ(ReadFileBytes(dir.file("readme.txt")), "large package");
        EXPECT_TRUE(WaitFor([&] {
            return fs::exists(dir.file("player.log")) && ReadFileBytes(dir.file("player.log")) == "-start\n-start\n";
        }));
        for (const char* name : {"big1.bin", "big2.bin", "big3.bin", "readme.txt"}) fs::remove(dir.file(name));
    }
}

// The window closed during the run (Alt+F4, a taskbar): the run goes on to its end, so that
// no update is left half applied, and then the program ends the normal way.
TEST_F(UpdaterFolder, ClosingTheWindowDuringTheRunLetsTheRunFinishAndThenEndsTheProgram) {
    MakeLargePackage(dir.file("update.zip"));
    Child updater = Start(scratch.file("stderr.txt"));
    Window form = 0;
    ASSERT_TRUE(WaitFor([&] {
        return ((form = screen.Find(updater.pid, "TForm1")) != 0 && !PartFilesUnder(dir.path()).empty()) ||
               updater.Ended();
    }));
    ASSERT_FALSE(updater.Ended()) << "the run ended before the test could act";
    screen.Close(form);
    ASSERT_TRUE(updater.WaitEnded(300));
    EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
    EXPECT_EQ(PartFilesUnder(dir.path()), std::vector<std::string>{});
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        std::error_code missing;
        EXPECT_EQ(fs::file_size(dir.file(name), missing), kLargeEntrySize) << name;
    }
    EXPECT_EQ(fs::exists(dir.file("readme.txt")) ? ReadFileBytes(dir.file("readme.txt")) : "", "large package");
    EXPECT_FALSE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

namespace {

// A display that takes a program's connection and never answers it: the program waits inside
// the opening of its display until the test hangs up, and then runs without one.
class MuteDisplay {
public:
    MuteDisplay() {
        for (int n = 4000 + getpid() % 4000, tries = 0; tries < 200 && FListener < 0; ++n, ++tries) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            // The abstract socket that the X library tries first for the display ":n".
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 8) == 0) {
                FListener = fd;
                name = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
    }
    ~MuteDisplay() {
        HangUp();
        if (FListener >= 0) close(FListener);
    }
    MuteDisplay(const MuteDisplay&) = delete;
    MuteDisplay& operator=(const MuteDisplay&) = delete;
    // True once a program has connected and sent its opening request: it then waits for the
    // answer.
    bool Asked(int seconds = 30) {
        pollfd ready {FListener, POLLIN, 0};
        if (FListener < 0 || poll(&ready, 1, seconds * 1000) != 1) return false;
        FClient = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        pollfd request {FClient, POLLIN, 0};
        char bytes[4096];
        return FClient >= 0 && poll(&request, 1, seconds * 1000) == 1 && read(FClient, bytes, sizeof bytes) > 0;
    }
    void HangUp() {
        if (FClient >= 0) close(FClient);
        FClient = -1;
    }
    std::string name;

private:
    int FListener = -1, FClient = -1;
};

// Whether the process has a handler of its own for the signal (its SigCgt mask in /proc).
bool CatchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

}  // namespace

// A logout, a service stop or Ctrl+C that comes before the run has begun, even while the
// program's libraries are initialized or the display is still being opened: the program ends the
// normal way, as when there is no package (the player's processes ended and the player started
// again), and the package stays unread.
TEST_F(UpdaterFolder, AnEndSignalBeforeTheRunBeganEndsTheProgramTheNormalWayAndUnpacksNothing) {
    MakeRawZip(dir.file("update.zip"), {{"readme.txt", "new readme"}});
    const std::string package = ReadFileBytes(dir.file("update.zip"));
    enum class Moment { LibrariesStarting, DisplayOpening, Caught };
    const std::vector<std::pair<Moment, const char*>> moments = {
        {Moment::LibrariesStarting, "while its libraries are initialized: "},
        {Moment::DisplayOpening, "while the display is being opened: "},
        {Moment::Caught, "as soon as it is caught: "},
    };
    for (const auto& [moment, what] : moments) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(what + std::string(strsignal(signal)));
            fs::remove(dir.file("player.log"));
            const size_t player = decoys.size();
            StartDecoy("Vorimba.exe");
            MuteDisplay mute;
            if (moment == Moment::DisplayOpening) setenv("DISPLAY", mute.name.c_str(), 1);
            const bool hadSanitizerOptions = std::getenv("ASAN_OPTIONS") != nullptr;
            const std::string sanitizerOptions = hadSanitizerOptions ? std::getenv("ASAN_OPTIONS") : "";
            if (moment == Moment::LibrariesStarting) {
                // The library sends the signal from its initialization.
                setenv("LD_PRELOAD", ZEPH_END_SIGNAL_ON_LOAD, 1);
                setenv("ZEPH_END_SIGNAL_ON_LOAD", std::to_string(signal).c_str(), 1);
#ifdef __SANITIZE_ADDRESS__
                // The sanitizer's run time no longer comes first among the libraries.
                setenv("ASAN_OPTIONS", (sanitizerOptions + ":verify_asan_link_order=0").c_str(), 1);
#endif
            }
            Child updater = Start(scratch.file("stderr.txt"));
            setenv("DISPLAY", displayName.c_str(), 1);
            unsetenv("LD_PRELOAD");
            unsetenv("ZEPH_END_SIGNAL_ON_LOAD");
            if (hadSanitizerOptions)
                setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
            else
                unsetenv("ASAN_OPTIONS");
            if (moment == Moment::DisplayOpening) {
                ASSERT_TRUE(mute.Asked()) << "the program never opened its display";
            } else if (moment == Moment::Caught) {
                // Looked at without a pause: the timer's run begins a second after the window.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!CatchesSignal(updater.pid, signal) && !updater.Ended() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (moment != Moment::LibrariesStarting) kill(updater.pid, signal);
            mute.HangUp();
            ASSERT_TRUE(updater.WaitEnded());
            EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
            EXPECT_EQ(PlayerLog(), "-start\n");
            EXPECT_TRUE(decoys[player].WaitEnded(5)) << "the player was left running";
            EXPECT_EQ(ReadFileBytes(dir.file("update.zip")), package);
            EXPECT_FALSE(fs::exists(dir.file("readme.txt")));
        }
    }
}

// Started under nohup, or by a caller that ignores SIGINT as a shell does for its background
// jobs: the signal stays ignored, as the caller asked, and the update runs to its end.
TEST_F(UpdaterFolder, ASignalThatTheCallerIgnoresStaysIgnoredAndTheUpdateFinishes) {
    struct Caller {
        const char* what;
        std::string path;
        std::vector<std::string> args;
        int signal;
    };
    const std::vector<Caller> callers = {
        {"nohup", "/usr/bin/nohup", {program}, SIGHUP},
        {"a caller ignoring SIGINT", "/bin/sh", {"-c", "trap '' INT; exec \"$0\"", program}, SIGINT},
    };
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.what);
        fs::remove(dir.file("player.log"));
        MakeLargePackage(dir.file("update.zip"));
        Child updater(caller.path, caller.args, scratch.file("stderr.txt"));
        ASSERT_TRUE(WaitFor([&] { return !PartFilesUnder(dir.path()).empty() || updater.Ended(); }));
        ASSERT_FALSE(updater.Ended()) << "the run ended before the test could act";
        kill(updater.pid, caller.signal);
        ASSERT_TRUE(updater.WaitEnded(300));
        EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
        EXPECT_FALSE(fs::exists(dir.file("update.zip")));
        for (const char* name : {"big1.bin", "big2.bin", "big3.bin"})
            EXPECT_EQ(fs::exists(dir.file(name)) ? fs::file_size(dir.file(name)) : 0, kLargeEntrySize) << name;
        EXPECT_EQ(ReadFileBytes(dir.file("readme.txt")), "large package");
        EXPECT_EQ(PlayerLog(), "-start\n");
        for (const char* name : {"big1.bin", "big2.bin", "big3.bin", "readme.txt"}) fs::remove(dir.file(name));
    }
}

// The X server goes away mid-update (its process is ended): the run ends as after a signal.
TEST_F(UpdaterOnItsOwnScreen, ALostDisplayDuringTheRunLeavesNoPartFileKeepsThePackageAndStartsThePlayer) {
    MakeLargePackage(dir.file("update.zip"));
    const std::string errors = scratch.file("stderr.txt");
    Child updater = StartOnOwnScreen(errors);
    ASSERT_TRUE(WaitFor([&] { return ownView->Find(updater.pid, "TForm1") != 0 || updater.Ended(); }));
    ASSERT_TRUE(WaitFor([&] { return !PartFilesUnder(dir.path()).empty() || updater.Ended(); }));
    ASSERT_FALSE(updater.Ended()) << "the run ended before the test could act";
    ownView.reset();
    own.KillServer();
    ASSERT_TRUE(updater.WaitEnded(120));
    EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status << ": " << ReadFileBytes(errors);
    EXPECT_EQ(PartFilesUnder(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(PlayerLog(), "-start\n");
}

// A part file that a killed run left behind goes with the next run into that folder; files of
// other names, and a link of that name, stay.
TEST_F(UpdaterFolder, PartFilesLeftByAKilledRunAreRemovedFromTheFoldersTheRunWrites) {
    const std::string leftover = ".unzip-0123456789abcdef.part", other = ".unzip-0123.part";
    WriteFileBytes(dir.file(leftover), "left by a killed run");
    WriteFileBytes(dir.file("sub/" + leftover), "left by a killed run");
    WriteFileBytes(dir.file("untouched/" + leftover), "a folder this package does not write");
    WriteFileBytes(dir.file(other), "the user's");
    WriteFileBytes(dir.file("notes.unzip-0123456789abcdef.part"), "the user's");
    WriteFileBytes(scratch.file("elsewhere.txt"), "pointed at");
    fs::create_symlink(scratch.file("elsewhere.txt"), dir.file("sub/.unzip-fedcba9876543210.part"));
    MakeRawZip(dir.file("update.zip"), {{"readme.txt", "new readme"}, {"sub/data.txt", "new data"}});
    unsetenv("DISPLAY");
    Child updater = Start();
    setenv("DISPLAY", displayName.c_str(), 1);
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    EXPECT_FALSE(fs::exists(dir.file("update.zip")));
    EXPECT_EQ(ReadFileBytes(dir.file("sub/data.txt")), "new data");
    EXPECT_FALSE(fs::exists(dir.file(leftover)));
    EXPECT_FALSE(fs::exists(dir.file("sub/" + leftover)));
    EXPECT_TRUE(fs::exists(dir.file("untouched/" + leftover)));
    EXPECT_EQ(ReadFileBytes(dir.file(other)), "the user's");
    EXPECT_EQ(ReadFileBytes(dir.file("notes.unzip-0123456789abcdef.part")), "the user's");
    EXPECT_TRUE(fs::is_symlink(dir.file("sub/.unzip-fedcba9876543210.part")));
    EXPECT_EQ(ReadFileBytes(scratch.file("elsewhere.txt")), "pointed at");
    EXPECT_EQ(PlayerLog(), "-start\n");
}

// An entry that can never be written (a folder stands where its file should go): every start
// keeps the package and says so once, in an error box, before the player starts.
TEST_F(UpdaterOnItsOwnScreen, AnEntryThatCanNeverBeWrittenIsToldInAnErrorBoxAtEveryStart) {
    fs::create_directories(dir.file("blocked.txt"));
    MakeRawZip(dir.file("update.zip"), {{"readme.txt", "new readme"}, {"blocked.txt", "cannot go anywhere"}});
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        fs::remove(dir.file("player.log"));
        const std::string errors = scratch.file("stderr.txt");
        Child updater = StartOnOwnScreen(errors);
        Window box = 0;
        ASSERT_TRUE(WaitFor([&] { return (box = ownView->Find(updater.pid, "TForm1", true)) != 0 || updater.Ended(); }));
        ASSERT_NE(box, 0u) << "no box; " << ReadFileBytes(errors);
        EXPECT_EQ(ownView->Text(box, "_NET_WM_NAME", XInternAtom(ownView->d, "UTF8_STRING", False)), "zavori");
        EXPECT_EQ(ReadFileBytes(errors),
                  "zavori: 1 file could not be updated:\nblocked.txt\nThe update is tried again at the next start.\n");
        // The player waits for the box.
        EXPECT_FALSE(fs::exists(dir.file("player.log")));
        ownView->Close(box);
        ASSERT_TRUE(updater.WaitEnded());
        EXPECT_TRUE(updater.ExitedCleanly());
        EXPECT_TRUE(fs::exists(dir.file("update.zip")));
        EXPECT_EQ(ReadFileBytes(dir.file("readme.txt")), "new readme");
        EXPECT_EQ(PlayerLog(), "-start\n");
    }
}

// Backslashes in the program's own folder are name characters: the package beside it is found.
TEST_F(UpdaterFolder, AFolderWithABackslashInItsNameIsTheUpdatersOwn) {
    const std::string folder = dir.file("back\\slash");
    fs::create_directories(folder);
    fs::copy_file(program, folder + "/update");
    WriteFileBytes(folder + "/Vorimba.exe", ReadFileBytes(dir.file("Vorimba.exe")));
    chmod((folder + "/Vorimba.exe").c_str(), 0755);
    chmod((folder + "/update").c_str(), 0755);
    WriteFileBytes(folder + "/Bexhold._tmp", "marker");
    MakeRawZip(folder + "/update.zip", {{"readme.txt", "new readme"}, {"data/skin.ini", "[skin]"}});
    unsetenv("DISPLAY");
    Child updater(folder + "/update", {});
    setenv("DISPLAY", displayName.c_str(), 1);
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(updater.ExitedCleanly());
    EXPECT_FALSE(fs::exists(folder + "/update.zip"));
    EXPECT_FALSE(fs::exists(folder + "/Bexhold._tmp"));
    EXPECT_EQ(ReadFileBytes(folder + "/readme.txt"), "new readme");
    EXPECT_EQ(ReadFileBytes(folder + "/data/skin.ini"), "[skin]");
    EXPECT_FALSE(fs::exists(dir.file("back")));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(folder + "/player.log") && ReadFileBytes(folder + "/player.log") == "-start\n"; }));
}

// The program's folder holds a "\" and cannot be entered (here it is gone, the program started
// from a descriptor): read with its "\" as a delimiter, the name leads to another folder a/b,
// with a package, a marker and a player of its own. The program touches nothing there, ends
// no process and says why it ends.
TEST_F(UpdaterFolder, AFolderWithABackslashThatCannotBeEnteredLeadsToNoOtherFolder) {
    const std::string folder = dir.file("a\\b");
    fs::create_directories(folder);
    fs::copy_file(program, folder + "/update");
    const std::string elsewhere = dir.file("a/b");
    fs::create_directories(elsewhere);
    MakeRawZip(elsewhere + "/update.zip", {{"readme.txt", "new readme"}});
    WriteFileBytes(elsewhere + "/Bexhold._tmp", "marker");
    WriteFileBytes(elsewhere + "/Vorimba.exe", ReadFileBytes(dir.file("Vorimba.exe")));
    chmod((elsewhere + "/Vorimba.exe").c_str(), 0755);
    StartDecoy("Vorimba.exe");
    const std::string errors = scratch.file("stderr.txt");
    Child updater("/bin/sh", {"-c", "exec 9<\"$0\" && rm -r \"${0%/*}\" && exec /proc/self/fd/9", folder + "/update"},
                  errors);
    ASSERT_TRUE(updater.WaitEnded());
    EXPECT_TRUE(WIFEXITED(updater.status) && WEXITSTATUS(updater.status) == 1) << "status " << updater.status;
    EXPECT_NE(ReadFileBytes(errors).find("a\\b/update cannot be entered: No such file or directory"), std::string::npos)
        << ReadFileBytes(errors);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(elsewhere + "/update.zip"));
    EXPECT_TRUE(fs::exists(elsewhere + "/Bexhold._tmp"));
    EXPECT_FALSE(fs::exists(elsewhere + "/readme.txt"));
    EXPECT_FALSE(fs::exists(elsewhere + "/player.log"));
    EXPECT_FALSE(decoys.back().Ended()) << "the player was ended";
}

// A FIFO where the lock file would be is no lock: no copy waits at it for a writer; each runs
// as one that could not take the lock at all, and starts the player.
TEST_F(UpdaterFolder, AFifoWhereTheLockFileWouldBeKeepsNoCopyWaiting) {
    // In place of the lock file that an earlier copy of this test process may have made.
    const std::string lock = MutexFolder() + "/Ze3DozUdev.lock";
    fs::remove(lock);
    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    // The tests after this one need a lock of the usual kind.
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() { fs::remove(path); }
    } fifo {lock};
    std::string expected;
    for (int copy = 1; copy <= 3; ++copy) {
        SCOPED_TRACE("copy " + std::to_string(copy));
        Child updater = Start();
        ASSERT_TRUE(updater.WaitEnded(60)) << "the copy waits at the lock";
        EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
        // The next copy would end this one's player before it had written its line.
        expected += "-start\n";
        EXPECT_TRUE(WaitFor([&] { return fs::exists(dir.file("player.log")) && ReadFileBytes(dir.file("player.log")) == expected; }));
    }
    EXPECT_TRUE(fs::is_fifo(lock));
}

// A FIFO where the package, or the copy of a damaged package's directory, would be: no open
// waits for a writer. The package cannot be read, and the program ends and starts the player.
TEST_F(UpdaterFolder, AFifoWhereThePackageWouldBeKeepsNoOpenWaiting) {
    struct Case {
        const char* what;
        std::string fifo;
        bool damagedPackage;
    };
    const std::vector<Case> cases = {
        {"the package", dir.file("update.zip"), false},
        {"the copy of the directory", dir.file("update.zfc"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.file("player.log"));
        if (c.damagedPackage) WriteFileBytes(dir.file("update.zip"), std::string(4000, 'x'));
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
        const std::string errors = scratch.file("stderr.txt");
        unsetenv("DISPLAY");
        Child updater = Start(errors);
        setenv("DISPLAY", displayName.c_str(), 1);
        ASSERT_TRUE(updater.WaitEnded(60)) << "an open waits at the FIFO";
        EXPECT_TRUE(updater.ExitedCleanly()) << "status " << updater.status;
        EXPECT_NE(ReadFileBytes(errors).find("Cannot open file \"" + c.fifo + "\""), std::string::npos) << ReadFileBytes(errors);
        EXPECT_TRUE(fs::is_fifo(c.fifo));
        EXPECT_EQ(PlayerLog(), "-start\n");
        fs::remove(dir.file("update.zip"));
        fs::remove(c.fifo);
    }
}
