// Cost of the race rules in one race step on a sample circuit built by the level loader: every AI
// driver's update (both lines scanned, every other car looked at) and the race table's laps and
// positions; and the whole race step of the game with its AI field. Each race is run through the
// start and 20 s into the race before the timing, so the drivers are spread round the lap. Run from
// the build folder: it reads the generated sample content.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <ode/ode.h>

#include "game/app/race/RaceInfo.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/SampleContent.h"

namespace {

constexpr int kLapsNeverDone = 1000;
constexpr int kRunInSteps = 49 * 20;
constexpr int kMaxStartSteps = 49 * 60;  // settling at its own rate and the countdown take far less

// An AI field on a sample circuit, racing; false when the content is missing.
bool StartSampleRace(racelevel::CHeadlessRace& race, const char* layout, int cars)
{
    static const bool odeReady = dInitODE2(0) != 0;
    if (!odeReady || !race.UseSampleTrack(layout) || !race.AddSampleDrivers(cars, {"Mule", "Runabout", "Kestrel", "Sparrow"}) ||
        !race.Load(kLapsNeverDone) || !race.RunToStart(kMaxStartSteps))
        return false;
    for (int n = 0; n < kRunInSteps; ++n)
        race.Step();
    return true;
}

int LapsOfLeader()
{
    int laps = 0;
    for (int i = 0; i < g_RaceInfo.m_driverCount; ++i)
        laps = std::max(laps, g_RaceInfo.m_drivers[i].lapIndex);
    return laps;
}

// The drivers' and the table's share of a step, the world held still between the iterations.
void BM_RaceRulesStep(benchmark::State& state)
{
    const int cars = static_cast<int>(state.range(0));
    racelevel::CHeadlessRace race;
    if (!StartSampleRace(race, "Harbour/GrandPrix", cars)) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < g_RaceCars.GetSize(); ++i) {
            float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
            g_AIDrivers[i].Update(g_RaceCars[i], &steer, &throttle, &brake, false);
            benchmark::DoNotOptimize(steer + throttle + brake);
        }
        g_RaceInfo.Update();
    }
    state.counters["per_car"] = benchmark::Counter(static_cast<double>(state.iterations()) * cars,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RaceRulesStep)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The game's race step with an AI field: each car's collisions, wheel rays, slipstream, driver and
// force step, one world step, the race rules, force feedback and the resets.
void BM_SampleCircuitRace(benchmark::State& state)
{
    const int cars = static_cast<int>(state.range(0));
    racelevel::CHeadlessRace race;
    if (!StartSampleRace(race, "Harbour/North", cars)) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    for (auto _ : state)
        race.Step();
    // Simulated seconds per wall second: 49 steps make a race second.
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()) / 49.0, benchmark::Counter::kIsRate);
    state.counters["leader_laps"] = LapsOfLeader();
}

// Loading a circuit's racing lines and lap-tracking line: reading, the splines, the drop onto the
// collision mesh and the speed tables.
void BM_LoadSampleLines(benchmark::State& state)
{
    const CPhysicsMesh* mesh = sample::Track("Harbour/GrandPrix");
    if (!mesh) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadAIPaths(sample::TrackFolder("Harbour/GrandPrix").c_str(), true, mesh));
        FreeAIPaths();
    }
    g_LapTrackingPath.Clear();
}
BENCHMARK(BM_LoadSampleLines)->Unit(benchmark::kMillisecond);

// Where a car is on a line: the nearest segment of a sample circuit's racing line (first arg 0)
// or its lap-tracking line (1), from points that go round the line up to 8 m off it. With the
// second arg 1 each search is handed the last answer, as the drivers do every step.
void BM_NearestSegmentOnSampleLine(benchmark::State& state)
{
    const CPhysicsMesh* mesh = sample::Track("Harbour/GrandPrix");
    if (!mesh || LoadAIPaths(sample::TrackFolder("Harbour/GrandPrix").c_str(), true, mesh) == 0) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    const CAIPath& line = state.range(0) == 0 ? *g_AIPaths[0] : g_LapTrackingPath;
    const bool     hinted = state.range(1) != 0;
    std::vector<Vec3> probes;
    uint32_t seed = 7;
    for (int32_t n = 0; n < line.nodes.GetSize(); ++n) {
        const AIPathNode& node = line.nodes[n];
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const float across = static_cast<float>((seed >> 16) % 161) / 10.0f - 8.0f;
            probes.push_back(node.position + node.toNext * (0.25f * static_cast<float>(k)) + node.right * across);
        }
    }
    size_t  i = 0;
    int32_t last = 0;
    for (auto _ : state) {
        const AIPathNearest nearest = line.FindNearestSegment(probes[i], hinted ? last : -1);
        benchmark::DoNotOptimize(nearest);
        last = nearest.segment;
        i = i + 1 < probes.size() ? i + 1 : 0;
    }
    FreeAIPaths();
    g_LapTrackingPath.Clear();
}
BENCHMARK(BM_NearestSegmentOnSampleLine)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kNanosecond);

BENCHMARK(BM_SampleCircuitRace)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond)->MinTime(5.0);

}  // namespace
