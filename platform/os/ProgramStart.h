#pragma once
// Starting another program: the program file and its argument vector go to the system as
// they are, never through a shell, so blanks and quotes in a folder name are harmless.
#include <string>
#include <vector>

// Starts path with the given arguments (argv[0] is path itself). True when it started;
// processId then holds the new process's id when asked for.
bool StartProgram(const std::string& path, const std::vector<std::string>& arguments, int* processId = nullptr);
