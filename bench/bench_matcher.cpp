// Wildcard matching of an entry name against caller patterns: ordinary patterns on ordinary
// names, and patterns of several stars on names of growing length, which must grow with the
// name's length, not with a power of it.
#include "reader/arMatch.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void RunMatch(benchmark::State& state, const char* pattern, const std::string& name) {
    for (auto _ : state) {
        TWildcardResult r = MatchPattern(pattern, name);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(name.size()));
}

void BM_OrdinaryPattern(benchmark::State& state) {
    RunMatch(state, "*.txt", "docs\\manual\\chapter-07\\readme.txt");
}

void BM_StarsOnLongName(benchmark::State& state, const char* pattern) {
    RunMatch(state, pattern, std::string(static_cast<size_t>(state.range(0)), 'a'));
}

}  // namespace

BENCHMARK(BM_OrdinaryPattern);
BENCHMARK_CAPTURE(BM_StarsOnLongName, two_stars, "*a*b")->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK_CAPTURE(BM_StarsOnLongName, three_stars, "*a*a*b")->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK_CAPTURE(BM_StarsOnLongName, star_sets, "*<a>*<a>*<ab>b")->RangeMultiplier(4)->Range(256, 65536);

BENCHMARK_MAIN();
