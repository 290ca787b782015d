#pragma once
// Folder test and message pump of the reader.
#include <string>

// True when the folder can be made the current folder; the current folder is unchanged after.
bool DirectoryReachable(const std::string& path);

// Runs the thread's pending messages without waiting. True when a quit request was met; the
// request stays for the application's own loop.
bool DispatchPendingMessages();
