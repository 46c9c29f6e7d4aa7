// The content tool's sound generators, each run whole from the shipped sources into a scratch
// data folder: the share of the data build that synthesizing the sounds and songs takes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/content/Generators.h"

namespace {

void RunGenerator(benchmark::State& state, const char* name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    for (auto _ : state) {
        // A fresh folder each time: a file already holding the same bytes is left alone.
        std::filesystem::remove_all(pattern + "/data");
        ContentContext ctx(VELKARO_CONTENT_DIR, pattern + "/data");
        ctx.SetQuiet(true);
        if (!RunContentGenerators(ctx, {name}))
            state.SkipWithError("the generator failed");
    }
    std::filesystem::remove_all(pattern);
}

void BM_EngineSounds(benchmark::State& state) { RunGenerator(state, "engine-sounds"); }
void BM_CarSounds(benchmark::State& state) { RunGenerator(state, "car-sounds"); }
void BM_Music(benchmark::State& state) { RunGenerator(state, "music"); }

}  // namespace

BENCHMARK(BM_EngineSounds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CarSounds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Music)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
