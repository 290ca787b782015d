#pragma once
// Processes that start and end all the time, as on a machine with a build running beside the
// program under test: each churner keeps a pool of children that live a few milliseconds,
// long enough to be listed by a walk of /proc, and reaps each the moment it ends. The churners
// end with the object, and with the test process however it ends.
#include <sys/types.h>

#include <cstddef>
#include <vector>

class ProcessChurn {
public:
    ProcessChurn(int churners, int poolSize);
    ~ProcessChurn();
    ProcessChurn(const ProcessChurn&) = delete;
    ProcessChurn& operator=(const ProcessChurn&) = delete;
    size_t Count() const { return FPids.size(); }

private:
    std::vector<pid_t> FPids;
};
