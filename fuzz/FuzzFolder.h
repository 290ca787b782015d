#pragma once
// A private folder tree for one fuzz process: ROOT/run/work/out. Output goes to out; anything
// that appears in work, run or ROOT besides what the target put there is an escape.
#include <dirent.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

class TFuzzFolder {
public:
    TFuzzFolder() {
        // Archives may declare entries of gigabytes, and the output file is given its declared
        // size before it is written: files stop at 256 MB, and the write past the limit fails
        // instead of ending the process. The output of one input at a time exists, since every
        // extraction starts with an empty output folder.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        Root = MakeRoot();
        Run = Root + "/run";
        Work = Run + "/work";
        Out = Work + "/out";
        std::filesystem::create_directories(Work);
    }

    ~TFuzzFolder() {
        ResetOutput();
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }

    // Empties the output folder (giving back write bits the reader may have removed).
    void ResetOutput() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Out, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(Out, ec);
        std::filesystem::create_directories(Out);
    }

    // Writes the bytes as the file of that name in the work folder, the archive's folder.
    void WriteInput(const std::string& name, const uint8_t* data, size_t size) const {
        std::ofstream out(Work + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    // Aborts when a folder above the output holds anything but the expected names.
    void CheckNothingEscaped() const {
        Expect(Root, {"run"});
        Expect(Run, {"work"});
        Expect(Work, {"out", "in.zip", "in.z01", "in.z02", "in.zfc"});
    }

    std::string Root, Run, Work, Out;

private:
    // In memory where the machine has a tmpfs for it: every input writes, and often flushes,
    // several files, which on disk take most of an execution's time.
    static std::string MakeRoot() {
        struct statfs fs;
        if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
            char pattern[] = "/dev/shm/zeph-fuzz.XXXXXX";
            if (mkdtemp(pattern) != nullptr) return pattern;
        }
        char pattern[] = "/tmp/zeph-fuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        return pattern;
    }

    static void Expect(const std::string& folder, const std::set<std::string>& allowed) {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (!allowed.count(entry.path().filename().string())) std::abort();
    }
};
