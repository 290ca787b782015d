#pragma once
// One extraction of a fuzz input into the fuzz folder's fresh output: every entry, folders
// re-created, overwrite always, one password offered per entry, every question answered (yes to
// overwrites, no further disks). Reader errors end the run; only memory faults and escapes are
// findings.
#include <string>

#include "fuzz/FuzzFolder.h"
#include "platform/os/MessageBox.h"
#include "reader/ZephUnZip.h"

inline void ExtractIntoFuzzFolder(TFuzzFolder& folder, const std::string& archive, TIncompleteZipMode mode) {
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
    unzip.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, unsigned flags, int& Return) {
        Return = (flags & 0x0F) == MB_YESNO ? IDYES : IDCANCEL;
    };
    unzip.OnGetNextDisk = [](TObject*, int, std::string& FName) { FName.clear(); };
    try {
        unzip.WriteZipName(archive);
        unzip.WriteDestDir(folder.Out);
        unzip.UnZip();
    } catch (const Exception&) {
    }
    folder.CheckNothingEscaped();
}
