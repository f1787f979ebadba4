// Assembly speed over generated sources from a thousand to a million lines: tasks with labels,
// jumps and constants between many direct commands, with the constants in an include file;
// and blocks that each define and undefine a constant, whose cost per block stays flat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "streams.h"

namespace {

constexpr int kLinesPerUnit = 50;  // one task of 22 lines and 28 direct commands

const char* const kInclude =
    "; constants of the generated programs\n"
    "#define SPEED 5\n"
    "#define MOTORS 7 ; all three\n"
    "#define TIMER 1\n"
    "#define PAUSE 100 // a tenth of a second\n"
    "#define TUNE 3\n"
    "#define STEP 1\n"
    "#define LIMIT 40\n";

// Writes a main source of about lines lines (and its include) into folder; returns its path.
std::filesystem::path Generate(const std::filesystem::path& folder, long lines) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "bench.inc") << kInclude;
    const std::filesystem::path main = folder / "main.asm";
    std::ofstream out(main);
    out << "#include \"bench.inc\"\n";
    for (long unit = 0; unit < lines / kLinesPerUnit; ++unit) {
        out << "task " << unit % 6 << "\n"
            << "loop:   setv 1, 2, SPEED\n"
            << "        out 1, MOTORS\n"
            << "        pwr 3, 2, SPEED\n"
            << "        wait 2, PAUSE\n"
            << "        sumv 1, 2, STEP\n"
            << "        chk 2, LIMIT, 1, 0, 1, done\n"
            << "        decvjn 2, loop\n"
            << "        plays TUNE\n"
            << "        jmp loop\n"
            << "        jmpl done\n"
            << "        setv 2, 2, (SPEED + 2) * 3\n"
            << "        tmrz TIMER\n"
            << "        monal 3, done\n"
            << "        start 1\n"
            << "        mone 2, 5, loop\n"
            << "        playt 440, 50\n"
            << "        setv 3, 2, 12\n"
            << "        calls 1\n"
            << "        out 2, 7\n"
            << "done:   rets\n"
            << "endt\n";
        for (int i = 0; i < kLinesPerUnit - 22; ++i) {
            out << (i % 2 == 0 ? "plays TUNE\n" : "out 1, MOTORS ; all on\n");
        }
    }
    return main;
}

// One translation whose messages and blocks are dropped; false unless it gave blocks.
bool Assembles(IReader& reader) {
    FILE* sink = std::fopen("/dev/null", "w");
    CFileWriter writer(sink);
    CFileRegistry registry;
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    const uint32_t result = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages);
    const bool assembled = result == 0 && blocks != nullptr;
    free_bytecodelist(blocks);
    free_bytecodelist(messages);
    std::fclose(sink);
    return assembled;
}

void BM_Assemble(benchmark::State& state) {
    const long lines = state.range(0);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vimbo-assemble-bench-" + std::to_string(getpid()));
    const std::filesystem::path main = Generate(folder, lines);
    setenv("VIMBO_INCLUDE", folder.c_str(), 1);
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(main));

    for (auto _ : state) {
        CTextFileReader reader;
        if (!reader.Open(main.c_str())) {
            state.SkipWithError("cannot open the generated source");
            break;
        }
        if (!Assembles(reader)) {
            state.SkipWithError("the generated source did not assemble");
        }
    }
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lines"] = benchmark::Counter(static_cast<double>(lines),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_Assemble)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

// Blocks that each define a constant and undefine it again. A block end looks only at what
// its block made, never at the constants retired before it, so the time per block (the
// "per_block" column) stays flat from a thousand blocks to a hundred thousand.
void BM_DefineUndefBlocks(benchmark::State& state) {
    const long count = state.range(0);
    std::string source;
    for (long block = 0; block < count; ++block) {
        source += "#define K" + std::to_string(block % 7) + " " + std::to_string(block % 100) + "\n" +
                  "task " + std::to_string(block % 6) + "\n" +
                  "        setv 0, 2, K" + std::to_string(block % 7) + "\n" +
                  "loop:   plays 1\n"
                  "        jmp loop\n"
                  "endt\n"
                  "#undef K" + std::to_string(block % 7) + "\n";
    }
    for (auto _ : state) {
        CMemoryReader reader;
        if (!reader.Open(source.c_str()) || !Assembles(reader)) {
            state.SkipWithError("the generated source did not assemble");
            break;
        }
    }
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DefineUndefBlocks)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
