// Wildcard matching of an entry name against caller patterns: ordinary patterns on ordinary
// names, patterns of several stars on names of growing length, which must grow with the name's
// length, not with a power of it, and long patterns, which must grow with the pattern's length
// times the name's: a run of stars and "?"s, star sets that begin inside each other, and sets
// standing alone that begin inside each other.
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

// A pattern of n copies of unit, then tail.
std::string Repeated(const char* unit, int64_t n, const char* tail) {
    std::string p;
    for (int64_t i = 0; i < n; ++i) p += unit;
    return p + tail;
}

// range(0): copies of the unit in the pattern; range(1): the name's length.
void BM_LongPattern(benchmark::State& state, const char* unit, const char* tail) {
    const std::string pattern = Repeated(unit, state.range(0), tail);
    const std::string name(static_cast<size_t>(state.range(1)), 'a');
    for (auto _ : state) {
        TWildcardResult r = MatchPattern(pattern, name);
        benchmark::DoNotOptimize(r);
    }
    state.counters["cells"] = static_cast<double>(pattern.size() * (name.size() + 1));
}

}  // namespace

BENCHMARK(BM_OrdinaryPattern);
BENCHMARK_CAPTURE(BM_StarsOnLongName, two_stars, "*a*b")->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK_CAPTURE(BM_StarsOnLongName, three_stars, "*a*a*b")->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK_CAPTURE(BM_StarsOnLongName, star_sets, "*<a>*<a>*<ab>b")->RangeMultiplier(4)->Range(256, 65536);

// "*?" 32,767 times then "b": 0.02 s against a 10-byte name before the matcher settled pairs of
// positions, 30 s and 1 GiB with a buffer per star; against a 65,535-byte name 215 s.
BENCHMARK_CAPTURE(BM_LongPattern, star_question_runs, "*?", "b")
    ->ArgsProduct({{1024, 8192, 32767}, {10, 1024}})
    ->Args({32767, 65535})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LongPattern, nested_star_sets, "*<", "a>b")
    ->ArgsProduct({{1024, 8192, 32767}, {10, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LongPattern, nested_lone_sets, "<", "a>b")
    ->ArgsProduct({{1024, 8192, 32767}, {10, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
