// The whole road: arbitrary bytes as an archive, extracted with every incomplete-archive mode
// into a fresh folder. Nothing may land outside that folder.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/FuzzFolder.h"
#include "platform/os/MessageBox.h"
#include "reader/ZephUnZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzFolder folder;
    const std::string archive = folder.Work + "/in.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (TIncompleteZipMode mode : {izAssumeMulti, izAssumeBad, izAssumeNotAZip}) {
        folder.ResetOutput();
        TZephUnZip unzip(nullptr);
        unzip.DoAll = true;
        unzip.RecreateDirs = true;
        unzip.OverwriteMode = Always;
        unzip.IncompleteZipMode = mode;
        int offeredFor = -1;
        unzip.OnBadPassword = [&](TObject*, int FileIndex, std::string& NewPassword) {
            if (FileIndex == offeredFor) return;
            offeredFor = FileIndex;
            NewPassword = "password";
        };
        // Every question gets an answer: yes to overwrites, no further disks.
        unzip.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, unsigned flags,
                                   int& Return) { Return = (flags & 0x0F) == MB_YESNO ? IDYES : IDCANCEL; };
        unzip.OnGetNextDisk = [](TObject*, int, std::string& FName) { FName.clear(); };
        try {
            unzip.WriteZipName(archive);
            unzip.WriteDestDir(folder.Out);
            unzip.UnZip();
        } catch (const Exception&) {
            // Reader errors end the run; only memory faults and escapes are findings.
        }
        folder.CheckNothingEscaped();
    }
    return 0;
}
