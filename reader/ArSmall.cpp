#include "reader/ArSmall.h"

#include "platform/os/Folders.h"
#include "platform/os/MessageQueue.h"

bool DirectoryReachable(const std::string& path) {
    // The way back is held open rather than named: a current folder that was removed or renamed
    // cannot be found again by its name.
    const TCurrentDirectoryHold back;
    if (!back.Held()) return DirectoryEnterable(path);
    return SetCurrentDirectory(path);
}

bool DispatchPendingMessages() {
    // The pump never waits; a quit request it meets stays posted for the main loop.
    ProcessPendingMessages();
    return QuitRequested();
}
