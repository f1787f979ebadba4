// Statements per second of the virtual brick's interpreter: one to six tasks in arithmetic
// loops, a loop that waits, and the same with the trace on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "sim/brick.h"

namespace {

using Bytes = std::vector<uint8_t>;

// loop: sumv 0, 2, 1; mulv 1, 2, 3; andv 1, 2, 255; chk 2, 100, 1, 0, 0, next (on when
// 100 < v0); setv 0, 2, 0; next: jmp loop
const Bytes kArithmetic = {0x24, 0, 2, 1, 0,  0x54, 1, 2, 3, 0,  0x84, 1, 2, 0xFF, 0,
                           0x85, 0x42, 0x00, 100, 0, 0, 12 - 6,  0x14, 0, 2, 0, 0,  0x27, 0x80 | 28};
// loop: sumv 0, 2, 1; wait 2, 1; jmp loop
const Bytes kWaiting = {0x24, 0, 2, 1, 0,  0x43, 2, 1, 0,  0x27, 0x80 | 10};

void Load(vimbo::sim::Brick& brick, uint8_t task, const Bytes& code) {
    const auto size = static_cast<uint8_t>(code.size());
    brick.Execute(Bytes{0x25, 0, task, 0, size, 0});
    Bytes chunk{0x45, 0, 0, size, 0};
    chunk.insert(chunk.end(), code.begin(), code.end());
    chunk.push_back(static_cast<uint8_t>(std::accumulate(code.begin(), code.end(), 0u)));
    brick.Execute(chunk);
    brick.Execute(Bytes{0x71, task});
}

void Run(benchmark::State& state, const Bytes& code, bool trace) {
    vimbo::sim::Brick brick;
    size_t traced = 0;
    if (trace) brick.SetTrace([&traced](const std::string& line) { traced += line.size(); });
    for (int64_t task = 0; task < state.range(0); ++task) Load(brick, static_cast<uint8_t>(task), code);
    for (auto _ : state) brick.Run(1000);
    if (brick.Faults() != 0) state.SkipWithError("a task stopped with a fault");
    state.counters["statements/s"] =
        benchmark::Counter(static_cast<double>(brick.Statements()), benchmark::Counter::kIsRate);
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(brick.Ticks()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(traced);
}

void BM_Arithmetic(benchmark::State& state) { Run(state, kArithmetic, false); }
void BM_ArithmeticTraced(benchmark::State& state) { Run(state, kArithmetic, true); }
void BM_Waiting(benchmark::State& state) { Run(state, kWaiting, false); }

BENCHMARK(BM_Arithmetic)->Arg(1)->Arg(6);
BENCHMARK(BM_ArithmeticTraced)->Arg(1);
BENCHMARK(BM_Waiting)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
