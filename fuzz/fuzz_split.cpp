// The whole road over a split set: the input holds two or three parts, written as in.z01,
// [in.z02,] in.zip and extracted through in.zip. Its first byte has bit 1 set for three parts;
// the lengths of the parts but the last follow (LE32 each, cut to what the input holds), then
// the parts. Nothing may land outside the output folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzExtraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzFolder folder;
    if (size < 1) return 0;
    const int leading = (data[0] & 2) ? 2 : 1;
    size_t at = 1 + 4 * static_cast<size_t>(leading);
    if (size < at) return 0;
    std::error_code ec;
    std::filesystem::remove(folder.Work + "/in.z02", ec);
    for (int part = 0; part < leading; ++part) {
        const uint8_t* field = data + 1 + 4 * part;
        const size_t length = std::min<size_t>(
            size - at, static_cast<size_t>(field[0] | field[1] << 8 | field[2] << 16 | uint32_t{field[3]} << 24));
        folder.WriteInput("in.z0" + std::to_string(part + 1), data + at, length);
        at += length;
    }
    folder.WriteInput("in.zip", data + at, size - at);
    const std::string archive = folder.Work + "/in.zip";

    for (TIncompleteZipMode mode : {izAssumeMulti, izAssumeBad}) ExtractIntoFuzzFolder(folder, archive, mode);
    return 0;
}
