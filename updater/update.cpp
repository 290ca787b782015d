// The updater's program entry: one copy only; a second copy brings the first one's window to
// the front and ends without touching anything.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/ModuleName.h"
#include "platform/os/Mutex.h"
#include "platform/os/SessionEnd.h"
#include "platform/ui/Forms.h"
#include "platform/ui/TopLevelWindows.h"
#include "updater/Unit1.h"

namespace {

std::string ModuleFileName;
HWND FoundWindow = 0;

bool FindInstanceWindow(HWND Window, intptr_t) {
    if (GetClassName(Window, 100) != "TForm1") return true;
    const HINSTANCE H = GetWindowInstance(Window);
    if (GetModuleFileName(H, 100) == ModuleFileName) {
        FoundWindow = Window;
        return false;
    }
    return true;
}

// A logout or Ctrl+C from the first instant on: the request waits for the message loop, which
// ends the program the normal way. The handlers go in before any library's initialization runs
// (the toolkit reads its settings files then), as the first step of the program's own code.
void WatchEndSignalsFirst(int, char**, char**) { WatchEndSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const kWatchEndSignalsFirst)(int, char**, char**) = WatchEndSignalsFirst;

}  // namespace

int main() {
    // Without its folder the program reaches none of its files, and could not start the player
    // again after ending it: it leaves everything as it is.
    if (!EnterProgramFolder()) {
        const int error = errno;
        std::fprintf(stderr, "The folder of %s cannot be entered: %s\n", ProgramFileName().c_str(), std::strerror(error));
        return 1;
    }
    TApplication application;
    // Never released: the system frees it when this process ends. Without a lock folder of the
    // user's, copies in one folder still meet at a lock in that folder.
    const std::string program = ProgramFileName();
    const TMutexHandle mutex = CreateMutex("Ze3DozUdev", program.substr(0, program.find_last_of('/')));
    if (WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT) {
        ModuleFileName = GetModuleFileName(HInstance, 100);
        EnumWindows(FindInstanceWindow, 0);
        if (FoundWindow != 0) SetForegroundWindow(FoundWindow);
        return 0;
    }
    Application->Initialize();
    Application->SetTitle("zavori");
    try {
        Application->CreateForm(Form1);
    } catch (...) {
        Application->HandleException();
        return 0;
    }
    Application->Run();
    return 0;
}
