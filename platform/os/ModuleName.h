#pragma once
// The running program's own file and the module handles that name it.
#include <cstddef>
#include <cstdint>
#include <string>

using HINSTANCE = uintptr_t;
// The program's own module handle (there are no other modules here).
constexpr HINSTANCE HInstance = 0x400000;
// A handle of no module of this process.
constexpr HINSTANCE HINSTANCE_UNKNOWN = 1;

// Full path of the running program, from /proc/self/exe (without " (deleted)").
std::string ProgramFileName();
// Makes the running program's folder reachable through the file routines; called once at
// program start. A "\" in its path is a name character, which those routines would take for a
// delimiter: such a folder is made the current folder. False when it cannot be entered.
bool EnterProgramFolder();
// The running program's folder, delimiter included, as the file routines read it: "./" once
// EnterProgramFolder has entered it; empty when its path holds a "\" and it was not entered.
std::string ProgramFolder();
// The file of the process with the given id, the same way; empty when it cannot be read.
std::string ProcessFileName(int processId);
// The program file that a /proc/.../exe link names, the same way.
std::string ProgramFileOfLink(const std::string& exeLink);

// Whether the process runs this same program, wherever its file lies: a program file of the
// same file name and the same contents (read through /proc/PID/exe, so a file replaced since
// still counts as what it was).
bool RunsThisProgram(int processId);

// The module's file name, at most size - 1 characters; the null handle names the program
// itself; an unknown handle gives an empty name.
std::string GetModuleFileName(HINSTANCE module, size_t size);
