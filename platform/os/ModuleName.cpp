/*
 * Reads the /proc exe links to find program files, dropping the " (deleted)" suffix that a
 * replaced file gets. The program's own folder comes from its own link. EnterProgramFolder makes
 * that folder current when its path holds a "\", and ProgramFolder then answers "./" through the
 * shared flag, so EnterProgramFolder must run first. RunsThisProgram compares file-name parts,
 * then device and inode of the two open program files, and compares contents only when those
 * differ.
 */
#include "platform/os/ModuleName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

std::string ReadExeLink(const std::string& link) {
    char buffer[PATH_MAX + 32];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    // A link that cannot be read gives an empty name, which callers take as unknown.
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    // A program file replaced while it runs is reported with this suffix.
    const std::string deleted = " (deleted)";
    // The strict ">" keeps a name that is nothing but the suffix: "/opt/app (deleted)" becomes
    // "/opt/app".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

std::string ProgramFileOfLink(const std::string& exeLink) { return ReadExeLink(exeLink); }

std::string ProgramFileName() { return ReadExeLink("/proc/self/exe"); }

namespace {

// Set once the program's folder has been made the current one.
bool gInProgramFolder = false;

std::string OwnFolder() {
    const std::string program = ProgramFileName();
    // The trailing "/" stays: "/opt/app/run" gives "/opt/app/". With no "/" (an empty name), npos
    // + 1 wraps to 0 and the result is empty.
    return program.substr(0, program.find_last_of('/') + 1);
}

bool NeedsEntering(const std::string& folder) { return folder.find('\\') != std::string::npos; }

}  // namespace

bool EnterProgramFolder() {
    const std::string own = OwnFolder();
    // A path without "\" is reachable as it is, so nothing is entered and that counts as success.
    if (!NeedsEntering(own)) return true;
    // Only the system reads this name: the file routines would take its "\" for a delimiter.
    gInProgramFolder = chdir(own.c_str()) == 0;
    return gInProgramFolder;
}

std::string ProgramFolder() {
    // Once entered, the program folder is the current one, so the relative "./" reaches it.
    if (gInProgramFolder) return "./";
    const std::string own = OwnFolder();
    return NeedsEntering(own) ? std::string() : own;
}

std::string ProcessFileName(int processId) {
    if (processId <= 0) return {};
    return ReadExeLink("/proc/" + std::to_string(processId) + "/exe");
}

namespace {

// Without a "/", npos + 1 is 0 and the whole path is the name.
std::string FileNamePart(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Reads up to size bytes; false on an error.
bool ReadFull(int fd, char* buffer, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool SameContents(int a, int b) {
    constexpr size_t kBlock = 65536;
    std::vector<char> left(kBlock), right(kBlock);
    for (;;) {
        size_t gotA = 0, gotB = 0;
        if (!ReadFull(a, left.data(), kBlock, gotA) || !ReadFull(b, right.data(), kBlock, gotB)) return false;
        if (gotA != gotB || std::memcmp(left.data(), right.data(), gotA) != 0) return false;
        // Equal blocks and a short read mean both files ended here. A size that is an exact
        // multiple of kBlock takes one more round, which reads 0 bytes from each.
        if (gotA < kBlock) return true;
    }
}

}  // namespace

bool RunsThisProgram(int processId) {
    if (processId <= 0) return false;
    const std::string own = ProgramFileName(), theirs = ProcessFileName(processId);
    // The cheap check comes first: a different file name rules the process out before any file is
    // opened.
    if (own.empty() || theirs.empty() || FileNamePart(own) != FileNamePart(theirs)) return false;
    const int mine = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const int other = open(("/proc/" + std::to_string(processId) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    bool same = false;
    struct stat a {}, b {};
    // Any failed open or fstat leaves same false; equal sizes are needed before the identity or
    // content test.
    if (mine >= 0 && other >= 0 && fstat(mine, &a) == 0 && fstat(other, &b) == 0 && a.st_size == b.st_size)
        same = (a.st_dev == b.st_dev && a.st_ino == b.st_ino) || SameContents(mine, other);
    if (mine >= 0) close(mine);
    if (other >= 0) close(other);
    return same;
}

std::string GetModuleFileName(HINSTANCE module, size_t size) {
    if (size == 0) return {};
    // Only the null handle and HInstance name a module here; any other handle gives an empty name.
    if (module != 0 && module != HInstance) return {};
    std::string name = ProgramFileName();
    // The name keeps room for a terminating null in size characters: size 5 keeps 4.
    if (name.size() > size - 1) name.resize(size - 1);
    return name;
}
