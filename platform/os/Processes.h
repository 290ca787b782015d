#pragma once
// The running processes, as a snapshot from /proc, and their termination.
#include <string>
#include <vector>

struct TProcessEntry {
    int ProcessID = 0;
    // The image name: the file-name part of the program the process was started as.
    std::string ExeFile;
};

// Every process visible now, in ascending id order.
std::vector<TProcessEntry> ListProcesses();

// The file-name part (after the last "/" or "\") of the first NUL-separated word of a
// command line; comm when the command line is empty (kernel threads, zombies).
std::string ImageNameFromCommandLine(const std::string& cmdline, const std::string& comm);

// Ends the process at once (SIGKILL); true when the request was delivered.
bool TerminateProcessById(int processId);
