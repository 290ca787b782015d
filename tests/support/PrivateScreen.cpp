/*
 * Starts Xvfb with -displayfd so the server chooses a free display number and writes it to a pipe.
 * It reads that number up to the newline and opens connection d to ":number". A failed step leaves
 * name empty or d null. KillServer, which the destructor also runs, closes d before killing and
 * reaping the server by its pid.
 */
#include "tests/support/PrivateScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PrivateScreen::PrivateScreen() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // -displayfd names the pipe's write end as the descriptor for the display number. -nolisten
    // tcp keeps the server to local connections.
    std::vector<std::string> words{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server closes the read end it inherited, and its stderr goes to /dev/null so its
    // messages stay out of test output.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FServer, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) FServer = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end of file if the server exits without
    // writing a number.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (FServer > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    name = ":" + number;
    d = XOpenDisplay(name.c_str());
}

PrivateScreen::~PrivateScreen() { KillServer(); }

void PrivateScreen::KillServer() {
    // The test's own connection goes first: a broken one would end the test.
    if (d != nullptr) XCloseDisplay(d);
    d = nullptr;
    if (FServer <= 0) return;
    kill(FServer, SIGKILL);
    // Reaping after SIGKILL keeps the server from lingering as a zombie.
    waitpid(FServer, nullptr, 0);
    FServer = 0;
}

void PrivateScreen::SetCardinals(const char* property, const std::vector<long>& values) {
    // Format-32 data is handed to Xlib as an array of C longs, whatever their size. XSync makes
    // sure the change has reached the server before the test reads it elsewhere.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(d, False);
}
