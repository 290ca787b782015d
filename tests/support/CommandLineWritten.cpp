/*
 * Polls the process's /proc cmdline until it is non-empty, up to 2000 tries 5 ms apart, returning
 * false on timeout or read error.
 */
#include "tests/support/CommandLineWritten.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "tests/support/TempDir.h"

bool CommandLineWritten(int pid) {
    for (int i = 0; i < 2000; ++i) {
        try {
            if (!ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline").empty()) return true;
        } catch (const std::exception&) {
            return false;
        }
        usleep(5000);
    }
    return false;
}
