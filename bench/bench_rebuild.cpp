// The catalogue rebuilt from local headers for an archive of streamed stored entries (sizes and
// CRC-32 only in a descriptor after the data), with descriptors that confirm their data and with
// descriptors that nothing confirms. Both must take time in proportion to the archive's size:
// an entry whose end cannot be found must not make the walk read again all that follows it.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "reader/ZephUnZip.h"

namespace {

std::string LE16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string LE32(uint32_t v) {
    return LE16(static_cast<uint16_t>(v & 0xFFFF)) + LE16(static_cast<uint16_t>(v >> 16));
}

// Entries of Size bytes of letters; a descriptor that gives one byte more than its data bounds
// nothing.
std::string StreamedStoredArchive(int Entries, uint32_t Size, bool Confirmed) {
    std::string archive;
    uint32_t seed = 1;
    for (int i = 0; i < Entries; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".bin";
        std::string data(Size, '\0');
        for (char& c : data) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>('a' + (seed >> 16) % 26);
        }
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        archive += std::string("PK\x03\x04", 4) + LE16(20) + LE16(0x0008) + LE16(0) + LE32(0) + LE32(0) + LE32(0) +
                   LE32(0) + LE16(static_cast<uint16_t>(name.size())) + LE16(0) + name + data +
                   std::string("PK\x07\x08", 4) + LE32(crc) + LE32(Size + (Confirmed ? 0 : 1)) +
                   LE32(Size + (Confirmed ? 0 : 1));
    }
    return archive;
}

// range(0): entries; range(1): bytes of each; range(2): 1 when the descriptors confirm the data.
void BM_RebuildStreamedStored(benchmark::State& state) {
    const std::string archive = StreamedStoredArchive(static_cast<int>(state.range(0)),
                                                      static_cast<uint32_t>(state.range(1)), state.range(2) != 0);
    TMemoryStream stream;
    stream.WriteBuffer(archive.data(), static_cast<int64_t>(archive.size()));
    for (auto _ : state) {
        TZephUnZip reader(nullptr);
        TStream* in = &stream;
        std::unique_ptr<TZipHeaderInfo> entry = reader.NewHeaderInfo();
        if (!reader.RebuildFromLocalHeaders(in, entry) || reader.EntryCount() != state.range(0))
            state.SkipWithError("the rebuild did not find every entry");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(archive.size()));
}

}  // namespace

// The shape: 200 entries of 250 KB; then twice the entries, to show the growth.
BENCHMARK(BM_RebuildStreamedStored)
    ->ArgsProduct({{100, 200, 400}, {250000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
// Many small entries: 10,000 and 20,000 of 100 bytes.
BENCHMARK(BM_RebuildStreamedStored)
    ->ArgsProduct({{10000, 20000}, {100}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
