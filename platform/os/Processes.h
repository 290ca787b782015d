#pragma once
// The running processes, as a snapshot from /proc, and their termination.
#include <string>
#include <vector>

struct TProcessEntry {
    int ProcessID = 0;
    // The image name: the file-name part of the program the process was started as.
    std::string ExeFile;
    // The program file it runs (/proc/PID/exe); empty when that cannot be read. For a script
    // this is its interpreter.
    std::string ProgramFile;
    // The kernel's name of the process (/proc/PID/comm): the file name of what was started,
    // a script's own name too, cut to 15 bytes.
    std::string KernelName;
};

// Every process visible now, in ascending id order. A process that ends while the list is
// made, or whose entries cannot be read, is left out; the walk itself never fails.
std::vector<TProcessEntry> ListProcesses();
// The same over another folder laid out as /proc.
std::vector<TProcessEntry> ListProcessesIn(const std::string& procFolder);

// The file-name part (after the last "/" or "\") of the first NUL-separated word of a
// command line; comm when the command line is empty (kernel threads, zombies).
std::string ImageNameFromCommandLine(const std::string& cmdline, const std::string& comm);

// Ends the process at once (SIGKILL); true when the request was delivered.
bool TerminateProcessById(int processId);
