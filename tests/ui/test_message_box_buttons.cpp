// Every button of every message box, pressed as a user presses it: real pointer and key events
// (XTest, through xdotool) on an X server of the test's own. Each box runs in a child process,
// so that a box that crashes fails its own case.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "platform/os/MessageBox.h"
#include "platform/ui/Forms.h"
#include "tests/support/PrivateScreen.h"

namespace {

struct TShownButton {
    std::string Label;
    int X = 0, Y = 0;  // its centre on the screen
};

// In the child: once the box is on the screen, its buttons from left to right go to fd.
struct TReportContext {
    int Fd;
    bool Done = false;
};
void ReportButtonsTick(void* data) {
    auto* context = static_cast<TReportContext*>(data);
    Fl_Window* box = Fl::first_window();
    XWindowAttributes a {};
    if (context->Done || box == nullptr || !box->shown() ||
        !XGetWindowAttributes(fl_display, fl_xid(box), &a) || a.map_state != IsViewable) {
        if (!context->Done) Fl::repeat_timeout(0.05, ReportButtonsTick, data);
        return;
    }
    context->Done = true;
    std::map<int, std::string> byLeft;
    for (int i = 0; i < box->children(); ++i)
        if (auto* button = dynamic_cast<Fl_Button*>(box->child(i)))
            byLeft[button->x()] = std::string(button->label()) + " " +
                                  std::to_string(box->x_root() + button->x() + button->w() / 2) + " " +
                                  std::to_string(box->y_root() + button->y() + button->h() / 2) + "\n";
    std::string report = "window " + std::to_string(fl_xid(box)) + " 0\n";
    for (const auto& [left, line] : byLeft) report += line;
    report += "end\n";
    [[maybe_unused]] const ssize_t n = write(context->Fd, report.data(), report.size());
}

// A child that shows one box on the display and ends with the box's answer.
pid_t StartBox(const std::string& display, unsigned flags, int reportFd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("DISPLAY", display.c_str(), 1);
    TApplication application;
    application.Initialize();
    TReportContext context{reportFd};
    Fl::add_timeout(0.05, ReportButtonsTick, &context);
    const int answer = MessageBox("Replace the file?", "zavori", flags);
    _exit(answer);
}

std::vector<TShownButton> ReadButtons(int fd) {
    std::string text;
    char buffer[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find("end\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    std::vector<TShownButton> buttons;
    std::istringstream lines(text);
    TShownButton b;
    while (lines >> b.Label && b.Label != "end" && lines >> b.X >> b.Y) buttons.push_back(b);
    return buttons;
}

// The box's window, reported first.
std::string WindowOf(const std::vector<TShownButton>& shown) {
    return !shown.empty() && shown[0].Label == "window" ? std::to_string(static_cast<unsigned long>(shown[0].X)) : "";
}

// How the child ended: its answer, or what ended it.
std::string Outcome(pid_t pid) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "the box stayed open";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "answer " + std::to_string(WEXITSTATUS(status));
}

int Xdotool(const std::string& display, const std::string& arguments) {
    return std::system(("DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

const std::map<std::string, int> kAnswers = {{"OK", IDOK},       {"Cancel", IDCANCEL}, {"Yes", IDYES},
                                             {"No", IDNO},       {"Abort", IDABORT},   {"Retry", IDRETRY},
                                             {"Ignore", IDIGNORE}};

struct TBoxCase {
    const char* What;
    unsigned Flags;
    std::vector<std::string> Labels;  // left to right
    std::string Closed;               // the answer of a box closed without a button
};
const std::vector<TBoxCase> kBoxes = {
    {"OK", MB_OK | MB_ICONERROR, {"OK"}, "OK"},
    {"OK/Cancel", MB_OKCANCEL, {"OK", "Cancel"}, "Cancel"},
    {"Yes/No", MB_YESNO | MB_ICONQUESTION, {"Yes", "No"}, "No"},
    {"Yes/No/Cancel", MB_YESNOCANCEL | MB_ICONWARNING, {"Yes", "No", "Cancel"}, "Cancel"},
    // Not the rightmost button: closing stops what asked rather than ignoring the problem.
    {"Abort/Retry/Ignore", MB_ABORTRETRYIGNORE | MB_ICONERROR, {"Abort", "Retry", "Ignore"}, "Abort"},
};

// The window manager's close: WM_DELETE_WINDOW sent to the client window.
void SendDeleteWindow(Display* d, const std::string& window) {
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XSync(d, False);
}

class MessageBoxPress : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(screen.d, nullptr) << "no Xvfb of the test's own could be started"; }

    // Shows the box, then presses with what press() does at the buttons it reports; the outcome.
    std::string ShowAndPress(unsigned flags, const std::function<void(const std::vector<TShownButton>&)>& press,
                             std::vector<std::string>* labels = nullptr) {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe";
        const pid_t pid = StartBox(screen.name, flags, fds[1]);
        close(fds[1]);
        const std::vector<TShownButton> buttons = ReadButtons(fds[0]);
        close(fds[0]);
        if (labels != nullptr)
            for (const auto& b : buttons)
                if (b.Label != "window") labels->push_back(b.Label);
        if (!buttons.empty()) press(buttons);
        return Outcome(pid);
    }
    static std::string Answer(const std::string& label) { return "answer " + std::to_string(kAnswers.at(label)); }

    PrivateScreen screen;
};

TEST_F(MessageBoxPress, EveryButtonClickedGivesItsOwnAnswer) {
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing: run scripts/setup.sh";
    for (const TBoxCase& box : kBoxes)
        for (size_t i = 0; i < box.Labels.size(); ++i) {
            std::vector<std::string> labels;
            const std::string outcome = ShowAndPress(
                box.Flags,
                [&](const std::vector<TShownButton>& shown) {
                    if (i + 1 >= shown.size()) return;
                    Xdotool(screen.name, "mousemove --sync " + std::to_string(shown[i + 1].X) + " " +
                                             std::to_string(shown[i + 1].Y) + " click 1");
                },
                &labels);
            EXPECT_EQ(labels, box.Labels) << box.What;
            EXPECT_EQ(outcome, Answer(box.Labels[i])) << box.What << ", " << box.Labels[i] << " clicked";
        }
}

TEST_F(MessageBoxPress, ReturnPressesTheLeftmostButtonAndSpaceTheFocusedOne) {
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing: run scripts/setup.sh";
    for (const TBoxCase& box : kBoxes) {
        struct KeyCase {
            const char* Key;
            std::string Label;
        };
        // The focus starts on the rightmost button, the safe answer.
        for (const KeyCase& key : {KeyCase{"Return", box.Labels.front()}, KeyCase{"space", box.Labels.back()}}) {
            const std::string outcome = ShowAndPress(box.Flags, [&](const std::vector<TShownButton>& shown) {
                // Without a window manager nothing gives the box the focus: the test does, as a
                // click on its frame would.
                Xdotool(screen.name, "windowfocus --sync " + WindowOf(shown) + " key " + key.Key);
            });
            EXPECT_EQ(outcome, Answer(key.Label)) << box.What << ", " << key.Key << " pressed";
        }
    }
}

TEST_F(MessageBoxPress, ClosingTheBoxByTheWindowManagerOrEscapeGivesItsCloseAnswer) {
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing: run scripts/setup.sh";
    for (const TBoxCase& box : kBoxes) {
        const std::string byManager = ShowAndPress(box.Flags, [&](const std::vector<TShownButton>& shown) {
            if (!WindowOf(shown).empty()) SendDeleteWindow(screen.d, WindowOf(shown));
        });
        EXPECT_EQ(byManager, Answer(box.Closed)) << box.What << ", closed by the window manager";
        const std::string byEscape = ShowAndPress(box.Flags, [&](const std::vector<TShownButton>& shown) {
            Xdotool(screen.name, "windowfocus --sync " + WindowOf(shown) + " key Escape");
        });
        EXPECT_EQ(byEscape, Answer(box.Closed)) << box.What << ", Escape pressed";
    }
}

}  // namespace
