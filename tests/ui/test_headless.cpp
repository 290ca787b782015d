// The application object where no display can be reached.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/os/Dialogs.h"
#include "platform/os/MessageBox.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/SessionEnd.h"
#include "platform/ui/Display.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"

namespace {

// Before anything looks for a display.
const bool kNoDisplay = [] {
    unsetenv("DISPLAY");
    return true;
}();

class THeadlessForm : public TForm {
public:
    using TForm::TForm;
    std::string ClassName() const override { return "THeadlessForm"; }
};

TEST(Headless, RunsFormsAndTimersWithoutWindowsAndEndsAfterAnError) {
    ASSERT_TRUE(kNoDisplay);
    TApplication app;
    app.Initialize();
    EXPECT_FALSE(HaveDisplay());
    EXPECT_FALSE(app.HasDisplay());
    app.SetTitle("zavori");
    THeadlessForm* form = nullptr;
    app.CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(app.MainForm(), form);

    int ticks = 0;
    auto* timer = new TTimer(form);
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject*) {
        ++ticks;
        timer->SetEnabled(false);
        throw EReadError("Not a valid zip file!");
    });
    testing::internal::CaptureStderr();
    app.Run();  // the error box cannot be shown: its text goes to standard error and the run ends
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zavori: Not a valid zip file!\n");
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(MessageBox("text", "caption", MB_YESNO), 0);
    // No dialogs without a display: both answer "cancelled".
    std::string name = "keep", folder = "keep";
    EXPECT_FALSE(PromptForFileName("Open", "Zip files|*.zip", "/tmp", name));
    EXPECT_FALSE(SelectFolder("Folder", folder));
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(folder, "keep");
    ClearQuitRequest();
}

TEST(Headless, DestroyingTheApplicationDestroysTheMainFormAndRunsOnDestroy) {
    int destroyed = 0;
    {
        TApplication app;
        app.Initialize();
        THeadlessForm* form = nullptr;
        app.CreateForm(form);
        form->OnDestroy = [&](TObject* sender) {
            EXPECT_EQ(sender, form);
            ++destroyed;
        };
        app.Terminate();
        app.Run();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Application, nullptr);
    ClearQuitRequest();
}

// An end request that came before the loop (a signal during start-up) is handed on before any
// timer of the loop fires, even one that is long due: the run that a timer starts never begins.
// In a child process, as a request stays for the rest of its process.
TEST(Headless, AnEndRequestPendingWhenTheLoopStartsEndsItBeforeADueTimerFires) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ticks = 0, handed = 0;
        {
            TApplication app;
            app.Initialize();
            THeadlessForm* form = nullptr;
            app.CreateForm(form);
            auto* timer = new TTimer(form);
            timer->SetInterval(1);
            timer->SetOnTimer([&](TObject*) {
                ++ticks;
                timer->SetEnabled(false);
            });
            app.OnSessionEnd = [&](TObject*) {
                ++handed;
                form->Close();
            };
            // Waited for only so that the timer is due when the loop starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            raise(SIGTERM);
            app.Run();
        }
        _exit(ticks * 10 + handed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status) / 10, 0) << "the timer fired";
    EXPECT_EQ(WEXITSTATUS(status) % 10, 1) << "times the request was handed on";
}

}  // namespace
