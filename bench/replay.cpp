// The replay and the trackside cameras: a race step of playback with eight cars (the blend of the
// recorded frames and the marks' collisions instead of the physics), the memory the buffers take,
// and one step of the TV cameras over a sample track's whole set. Run from the build folder.
#include <benchmark/benchmark.h>

#include <cmath>

#include <ode/ode.h>

#include "game/app/race/CameraTV.h"
#include "game/app/race/Replay.h"
#include "tests/game/app/race/RaceLevelFixture.h"

namespace {

void BM_ReplayPlaybackStep(benchmark::State& state)
{
    static const bool odeReady = dInitODE2(0) != 0;
    racelevel::CHeadlessRace race;
    race.watchReplay = true;
    if (!odeReady || !race.UseSampleTrack("Brackenfield") ||
        !race.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"}) || !race.Load(1)) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    for (int n = 0; n < 49 * 400 && g_Replay.IsRecording(); ++n)
        race.Step();
    if (g_Replay.IsRecording()) {
        state.SkipWithError("the replay never started");
        return;
    }
    for (auto _ : state)
        race.Step();
    state.counters["frames"] = static_cast<double>(g_Replay.GetFramesRecorded());
    state.counters["buffer_mb"] =
        static_cast<double>(sizeof(ReplayFrame)) * kReplayFrames * g_Replay.GetCarCount() / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReplayPlaybackStep)->Unit(benchmark::kMicrosecond);

void BM_TVCamerasStep(benchmark::State& state)
{
    CTVCameraMode tv;
    if (!tv.LoadCameras("data\\tracks\\Brackenfield")) {
        state.SkipWithError("sample content missing: build the data target and run from the build folder");
        return;
    }
    float s = 0.0f;
    for (auto _ : state) {
        s += 1.0f;
        tv.Update({400.0f * std::cos(s * 0.001f), 1.0f, 300.0f * std::sin(s * 0.001f)});
        benchmark::DoNotOptimize(tv.m_lookAt);
    }
    state.counters["cameras"] = static_cast<double>(tv.GetCameras().GetSize());
}
BENCHMARK(BM_TVCamerasStep);

}  // namespace
