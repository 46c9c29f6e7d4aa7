// What the bloom costs a race frame: an 8-car race on Brackenfield at 1280 x 800 with every effect
// on, drawn through the application's frame with the profile's bloom option off and on. The race
// stands still (Paused), so both draw the same scene; each iteration ends in a finished draw.
// Run from the build folder: it reads the generated sample content.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// passOnly: each iteration is the bloom pass alone over the drawn frame (range 1) or no pass
// (range 0), each followed by the same read-back, so their difference is the pass.
void RaceFrameBloom(benchmark::State& state, bool passOnly)
{
    const bool bloom = state.range(0) != 0;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    racelevel::CRaceEntry entry;
    racelevel::CHeldKeys keys;
    CGameOptions options;
    options.m_bloom = bloom ? 1 : 0;
    {
        CDrivingGameApp app;
        if (!raceview::OpenWindowAt1280x800(app)) {
            state.SkipWithError("no window or device");
            return;
        }
        app.m_shadowOptions = &options;
        app.m_motionBlurActive = true;
        if (!app.Init()) {
            state.SkipWithError(app.GetErrorText());
            app.Cleanup();
            return;
        }
        app.m_level.controlInput = &keys;
        app.m_level.aiDrivesPlayerCar = true;
        if (!entry.UseSampleTrack("Brackenfield") || !entry.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"})
            || !racelevel::LoadRace(app, 1)) {
            state.SkipWithError("build the data target");
            app.Cleanup();
            return;
        }
        for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
            app.SimulationStep();
        app.SetGameState(Paused);
        std::vector<uint8_t> pixels;
        uint32_t w = 0, h = 0;
        std::vector<double> frameMs;
        if (passOnly) {
            options.m_bloom = 1;
            app.Frame();
        }
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            if (!passOnly)
                app.Frame();
            else if (bloom)
                app.RenderBloom();
            app.GetDevice()->ReadBackBuffer(pixels, w, h);  // the frame is finished, not only queued
            const auto end = std::chrono::steady_clock::now();
            frameMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(frameMs.begin(), frameMs.end());
        if (!frameMs.empty()) {
            state.counters["median_ms"] = frameMs[frameMs.size() / 2];
            state.counters["p99_ms"] = frameMs[std::min(frameMs.size() - 1, frameMs.size() * 99 / 100)];
        }
        state.counters["bloomed_frames"] = app.m_bloomFrames;
        app.Cleanup();
        if (sys::Window* window = app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
    }
    sys::ResetMessageQueue();
}

void BM_RaceFrameBloom(benchmark::State& state) { RaceFrameBloom(state, false); }
void BM_BloomPass(benchmark::State& state) { RaceFrameBloom(state, true); }

}  // namespace

BENCHMARK(BM_RaceFrameBloom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_BloomPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);
