// Throughput of CRC-32 over one output block (32 KiB, what the reader hands on at a time) and
// over a large buffer: the folding routine next to zlib's table routine.
#include "reader/Crc32Fold.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

namespace {

std::vector<uint8_t> MakeData(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 131 + 7);
    return data;
}

template <typename Crc>
void RunCrc(benchmark::State& state, Crc crc) {
    const auto data = MakeData(static_cast<size_t>(state.range(0)));
    uint32_t value = 0;
    for (auto _ : state) {
        value = crc(value, data.data(), data.size());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32Fold(benchmark::State& state) {
    state.SetLabel(Crc32FoldAccelerated() ? "carry-less multiply" : "table (no carry-less multiply here)");
    RunCrc(state, Crc32Fold);
}

void BM_Crc32Zlib(benchmark::State& state) {
    RunCrc(state, [](uint32_t c, const uint8_t* p, size_t n) {
        return static_cast<uint32_t>(crc32_z(c, p, static_cast<z_size_t>(n)));
    });
}

BENCHMARK(BM_Crc32Fold)->Arg(32768)->Arg(16 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(32768)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
