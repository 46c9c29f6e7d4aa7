// A whole race as the game runs it without a screen, on one core: the level built through the
// loader, the cars settled on the grid, the countdown, ten laps of AI drivers and the unload.
// Run from the build folder: it reads the generated sample content.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>

#include <ode/ode.h>

#include "tests/game/app/race/RaceLevelFixture.h"

namespace {

constexpr int kLaps = 10;

double PeakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_TenLapRace(benchmark::State& state)
{
    static const bool odeReady = dInitODE2(0) != 0;
    const int cars = static_cast<int>(state.range(0));
    racelevel::CHeadlessRace race;
    if (!odeReady || !race.UseSampleTrack("Brackenfield") ||
        !race.AddSampleDrivers(cars, {"Mule", "Runabout", "Kestrel", "Sparrow"})) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }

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
    state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(steps) / 49.0, benchmark::Counter::kIsRate);
    state.counters["race_steps"] = static_cast<double>(raceSteps);
    state.counters["load_s"] = benchmark::Counter(loadSeconds, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_mb"] = PeakResidentMegabytes();
    state.counters["unfinished"] = static_cast<double>(unfinished);
    if (unfinished > 0)
        state.SkipWithError("a race ended before every car finished");
}
BENCHMARK(BM_TenLapRace)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
