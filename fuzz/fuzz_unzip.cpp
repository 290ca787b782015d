// The whole road: arbitrary bytes as an archive, extracted with every incomplete-archive mode
// into a fresh folder. Nothing may land outside that folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzExtraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzFolder folder;
    folder.WriteInput("in.zip", data, size);
    const std::string archive = folder.Work + "/in.zip";
    for (TIncompleteZipMode mode : {izAssumeMulti, izAssumeBad, izAssumeNotAZip}) ExtractIntoFuzzFolder(folder, archive, mode);
    return 0;
}
