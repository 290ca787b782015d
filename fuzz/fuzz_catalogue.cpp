// The catalogue alone: the central directory read (and the rebuild from local headers when the
// directory is missing or damaged), then every name and comment.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/FuzzFolder.h"
#include "reader/ZephUnZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzFolder folder;
    const std::string archive = folder.Work + "/in.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (TIncompleteZipMode mode : {izAssumeMulti, izAssumeBad}) {
        for (TZipSortMode sort : {ByNone, ByName}) {
            TZephUnZip unzip(nullptr);
            unzip.IncompleteZipMode = mode;
            unzip.SortMode = sort;
            unzip.OnGetNextDisk = [](TObject*, int, std::string& FName) { FName.clear(); };
            try {
                unzip.WriteZipName(archive);
                unzip.OpenArchiveWithRetry();
                size_t total = 0;
                for (int i = 0; i < unzip.EntryCount(); ++i) {
                    total += unzip.EntryNameAt(i).size();
                    total += unzip.FetchEntryComment(i).size();
                }
                total += unzip.FetchArchiveComment().size();
                if (total == 1) folder.CheckNothingEscaped();  // keeps the walk from being optimised away
            } catch (const Exception&) {
            }
        }
    }
    return 0;
}
