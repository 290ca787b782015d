// The whole road with the updater's settings: arbitrary bytes as the package, extracted twice
// into the same folder with folders re-created, every entry, existing and read-only files
// replaced, files flushed before they take their place, overwrite always and attributes kept, so
// that the second run replaces what the first one made read-only. No password is offered, as
// the updater offers none. Nothing may land outside the output folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzFolder.h"
#include "reader/ZephUnZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzFolder folder;
    folder.WriteInput("in.zip", data, size);
    const std::string archive = folder.Work + "/in.zip";
    folder.ResetOutput();
    for (int run = 0; run < 2; ++run) {
        TZephUnZip unzip(nullptr);
        unzip.RecreateDirs = true;
        unzip.DoAll = true;
        unzip.ReplaceReadOnly = true;
        unzip.FlushFilesOnClose = true;
        unzip.OverwriteMode = Always;
        unzip.RetainAttributes = true;
        int lastPercent = 0;
        unzip.OnTotalPercentDone = [&](TObject*, int Percent) { lastPercent = Percent; };
        unzip.OnUnZipComplete = [](TObject*, int) {};
        // The updater shows questions in boxes that nobody answers here: the answer of no box.
        unzip.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, unsigned, int& Return) {
            Return = 0;
        };
        try {
            unzip.WriteZipName(archive);
            unzip.WriteDestDir(folder.Out);
            unzip.UnZip();
        } catch (const Exception&) {
            // Reader errors end the run; only memory faults and escapes are findings.
        }
        if (lastPercent < 0 || lastPercent > 100) std::abort();
        folder.CheckNothingEscaped();
    }
    return 0;
}
