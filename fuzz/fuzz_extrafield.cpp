// One entry's extra field: the Zip64, Unicode-path and AES blocks, whatever their sizes say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/arZipObj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first bytes choose which 32-bit fields hold all ones, as the Zip64 block is read for them.
    const uint8_t allOnes = data[0];
    data += 1;
    size -= 1;
    if (size > 65535) size = 65535;
    TZipHeaderInfo entry;
    if (allOnes & 1) entry.UncompressedSize = 0xFFFFFFFF;
    if (allOnes & 2) entry.CompressedSize = 0xFFFFFFFF;
    if (allOnes & 4) entry.RelativeOffset = 0xFFFFFFFF;
    if (allOnes & 8) entry.DiskNumberStart = 0xFFFF;
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    try {
        entry.ParseExtraField(stream, static_cast<uint16_t>(size));
        // Unsigned sum: the fields may hold anything up to 2^64 - 1.
        volatile uint64_t sink = static_cast<uint64_t>(entry.ReadUncompressedSize()) +
                                 static_cast<uint64_t>(entry.ReadCompressedSize()) +
                                 static_cast<uint64_t>(entry.ReadRelativeOffset()) + entry.ReadDiskStart();
        (void)sink;
    } catch (const Exception&) {
    }
    return 0;
}
