// A whole race as the game runs it without a screen: the level built through the loader, the cars
// settled on the grid, the countdown, ten laps of AI drivers and the unload; 1, 8 and 16 cars, on
// the window thread alone, on four threads and on every core (the second argument, 0 for every core).
// Run from the build folder: it reads the generated sample content.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "game/app/race/RaceStepThreads.h"
#include "tests/game/app/race/RaceLevelFixture.h"

namespace {

constexpr int kLaps = 10;

// The process's peak resident size since the last reset, in MB (Linux's high-water mark).
double PeakResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string   line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;  // kB
    return 0.0;
}
// Starts the high-water mark again from the present size, so each race shows its own peak.
void ResetPeakResident()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void BM_TenLapRace(benchmark::State& state)
{
    static const bool odeReady = dInitODE2(0) != 0;
    const int cars = static_cast<int>(state.range(0));
    const int threads = CRaceStepThreads::Resolve(static_cast<int32_t>(state.range(1)));
    racelevel::CHeadlessRace race;
    if (!odeReady || !race.UseSampleTrack("Brackenfield") ||
        !race.AddSampleDrivers(cars, {"Mule", "Runabout", "Kestrel", "Sparrow"})) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    race.App().m_level.stepThreads = threads;
    ResetPeakResident();

    int64_t steps = 0, raceSteps = 0, unfinished = 0;
    double  loadSeconds = 0.0;
    for (auto _ : state) {
        const auto loadStart = std::chrono::steady_clock::now();
        if (!race.Load(kLaps)) {
            state.SkipWithError("the level did not load");
            break;
        }
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();

        // Ten laps take well under four minutes a lap on this circuit.
        const int n = race.RunToFinish(49 * 240 * kLaps);
        steps += n;
        raceSteps = n;
        unfinished += race.AllFinished() ? 0 : 1;
        race.App().UnloadLevel();
    }

    // Simulated seconds per wall second: 49 steps make a race second, loading counted as wall time.
    state.counters["threads"] = threads;
    state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(steps) / 49.0, benchmark::Counter::kIsRate);
    state.counters["race_steps"] = static_cast<double>(raceSteps);
    state.counters["load_s"] = benchmark::Counter(loadSeconds, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_mb"] = PeakResidentMegabytes();
    state.counters["unfinished"] = static_cast<double>(unfinished);
    if (unfinished > 0)
        state.SkipWithError("a race ended before every car finished");
}
BENCHMARK(BM_TenLapRace)
    ->ArgNames({"cars", "threads"})
    ->ArgsProduct({{1, 8, 16}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// One batch of the pool as a race step hands it out: a car an item on its own thread, each item
// under a microsecond of work. What a batch takes beyond that is the pool's own: publishing,
// waking, claiming and seeing every item done.
void BM_PoolBatch(benchmark::State& state)
{
    const int32_t items = static_cast<int32_t>(state.range(0));
    CRaceStepThreads threads(CRaceStepThreads::Resolve(static_cast<int32_t>(state.range(1))));
    threads.SetSpread(CRaceStepThreads::ESpread::Always);
    threads.ChooseThreadsForStep();
    std::vector<int32_t> owners(static_cast<size_t>(items));
    for (int32_t i = 0; i < items; ++i)
        owners[static_cast<size_t>(i)] = i % threads.Count();
    std::vector<double> sums(static_cast<size_t>(items) * 8, 1.0);
    const std::function<void(int32_t)> work = [&sums](int32_t i) {
        double x = sums[static_cast<size_t>(i) * 8];
        for (int k = 0; k < 400; ++k)
            x = x * 0.999999 + 1e-9;
        sums[static_cast<size_t>(i) * 8] = x;
    };
    for (auto _ : state)
        threads.ForEach(items, work, CRaceStepThreads::kItemsPerThread, owners.data());
    benchmark::DoNotOptimize(sums.data());
    state.counters["threads"] = threads.Count();
}
BENCHMARK(BM_PoolBatch)->ArgNames({"items", "threads"})->ArgsProduct({{1, 8, 16}, {1, 8, 0}})->UseRealTime();

}  // namespace
