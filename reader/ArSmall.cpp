#include "reader/ArSmall.h"

#include "platform/os/Folders.h"
#include "platform/os/MessageQueue.h"

bool DirectoryReachable(const std::string& path) {
    const std::string saved = GetCurrentDirectory();
    const bool reached = SetCurrentDirectory(path);
    if (reached && !saved.empty()) SetCurrentDirectory(saved);
    return reached;
}

bool DispatchPendingMessages() {
    // The pump never waits; a quit request it meets stays posted for the main loop.
    ProcessPendingMessages();
    return QuitRequested();
}
