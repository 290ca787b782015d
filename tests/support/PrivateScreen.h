#pragma once
// An X server of the test's own (Xvfb), where the test may set properties, press buttons and
// end the server without disturbing other tests' windows.
#include <sys/types.h>

#include <string>
#include <vector>

struct _XDisplay;

class PrivateScreen {
public:
    PrivateScreen();
    ~PrivateScreen();
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;
    void SetCardinals(const char* property, const std::vector<long>& values);
    // Ends the server by its process id, as when a session's display goes away; the test's own
    // connection d is closed first (every other connection of the test must be closed too).
    void KillServer();
    pid_t Server() const { return FServer; }
    std::string name;
    _XDisplay* d = nullptr;

private:
    pid_t FServer = 0;
};
