// The race frame as the game draws it: an 8-car race on a sample track at 1280 x 800 on this
// machine's OpenGL, the scene through the application's frame with the basic path and with every
// effect on. Each iteration is one frame (the race steps the frame's clock asks for included)
// ending in a finished draw; the median and the 99th percentile come from the repetitions' frame times.
// Run from the build folder: it reads the generated sample content. Peak memory is given after
// start-up, after the level is loaded, after 10 frames and at the end (startup_MB ... peak_MB).
// VELKARO_PASS_COUNTS=1 prints what each pass sent per frame (draws, vertices, triangles, target
// switches, samples shaded; the sample queries wait for the renderer, so time such a run apart);
// VELKARO_BENCH_IMAGE=<file> writes the last frame as a PPM.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <SDL.h>

#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"
#include "game/app/PhysicsLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// CPU time of every thread of the process (the renderer's own threads included), in ms: on a
// machine shared with other work it says what a frame costs where the wall clock says how long
// the frame waited for its share.
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The process's peak resident size so far (VmHWM), in MB; getrusage's figure when /proc is not there.
double PeakResidentMegabytes()
{
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        long kb = -1;
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
                break;
        fclose(f);
        if (kb >= 0)
            return static_cast<double>(kb) / 1024.0;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct PassTotals {
    RacePassCounts sum;
    int            order = 0;
};

void AddPasses(const std::vector<RacePassCounts>& frame, std::map<std::string, PassTotals>& totals)
{
    for (const RacePassCounts& p : frame) {
        auto [it, added] = totals.try_emplace(p.name);
        if (added)
            it->second.order = static_cast<int>(totals.size());
        it->second.sum += p;
    }
}

void PrintPasses(const char* track, bool everyEffect, const std::map<std::string, PassTotals>& totals, size_t frames)
{
    if (frames == 0)
        return;
    std::vector<std::pair<int, const std::pair<const std::string, PassTotals>*>> ordered;
    for (const auto& entry : totals)
        ordered.push_back({entry.second.order, &entry});
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double n = static_cast<double>(frames);
    fprintf(stderr, "\n%s, %s: per frame, mean of %zu frames\n", track, everyEffect ? "every effect" : "basic", frames);
    fprintf(stderr, "%-34s %7s %9s %9s %7s %10s %8s %8s\n", "pass", "draws", "vertices", "triangles", "targets", "samples",
            "wall ms", "cpu ms");
    RacePassCounts all;
    for (const auto& [order, entry] : ordered) {
        const RacePassCounts& s = entry->second.sum;
        fprintf(stderr, "%-34s %7.1f %9.0f %9.0f %7.1f %10.0f %8.2f %8.2f\n", entry->first.c_str(), s.drawCalls / n,
                s.vertices / n, s.primitives / n, s.targetSwitches / n, s.samples / n, s.wallMs / n, s.cpuMs / n);
        all += s;
    }
    fprintf(stderr, "%-34s %7.1f %9.0f %9.0f %7.1f %10.0f %8.2f %8.2f\n", "all", all.drawCalls / n, all.vertices / n,
            all.primitives / n, all.targetSwitches / n, all.samples / n, all.wallMs / n, all.cpuMs / n);
}

void RaceFrame(benchmark::State& state, const char* track, bool everyEffect)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    racelevel::CRaceEntry entry;
    racelevel::CHeldKeys keys;
    CGameOptions options;
    options.m_shaderDetail = everyEffect ? 1 : 0;
    options.m_motionBlur = everyEffect ? 1 : 0;
    options.m_carReflections = everyEffect ? 1 : 0;
    {
        CDrivingGameApp app;
        if (!raceview::OpenWindowAt1280x800(app)) {
            state.SkipWithError("no window or device");
            return;
        }
        app.m_shadowOptions = &options;
        app.m_motionBlurActive = everyEffect;  // the velocity target is made at start-up
        if (!app.Init()) {  // the game's own start-up
            state.SkipWithError(app.GetErrorText());
            app.Cleanup();
            return;
        }
        // Peaks per phase: each benchmark should run in a process of its own (--benchmark_filter)
        // for these to be its own, the process's peak only ever grows.
        const double peakStartUp = PeakResidentMegabytes();
        app.m_level.controlInput = &keys;
        app.m_level.aiDrivesPlayerCar = true;
        app.m_shadowOptions = &options;
        if (!entry.UseSampleTrack(track) || !entry.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"})
            || !racelevel::LoadRace(app, 1)) {
            state.SkipWithError("build the data target");
            app.Cleanup();
            return;
        }
        const double peakLoaded = PeakResidentMegabytes();
        for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
            app.SimulationStep();
        g_RaceManager.AllowStart();
        app.SetGameState(Racing);
        std::vector<uint8_t> pixels;
        uint32_t w = 0, h = 0;
        std::vector<double> frameMs, cpuMs;
        double peakFirstFrames = 0.0;
        const bool countPasses = getenv("VELKARO_PASS_COUNTS") != nullptr;
        app.m_raceEffects.passMeter.SetEnabled(countPasses, true);
        std::map<std::string, PassTotals> passTotals;
        for (auto _ : state) {
            if (frameMs.size() == 10)
                peakFirstFrames = PeakResidentMegabytes();
            const double cpuStart = ProcessCpuMs();
            const auto start = std::chrono::steady_clock::now();
            app.Frame();
            app.GetDevice()->ReadBackBuffer(pixels, w, h);  // the frame is finished, not only queued
            const auto end = std::chrono::steady_clock::now();
            frameMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            cpuMs.push_back(ProcessCpuMs() - cpuStart);
            if (countPasses)
                AddPasses(app.m_raceEffects.passMeter.Passes(), passTotals);
        }
        if (countPasses)
            PrintPasses(track, everyEffect, passTotals, frameMs.size());
        if (const char* image = getenv("VELKARO_BENCH_IMAGE"))
            app.GetDevice()->WriteBackBufferPpm(image);
        std::sort(frameMs.begin(), frameMs.end());
        std::sort(cpuMs.begin(), cpuMs.end());
        if (!frameMs.empty()) {
            state.counters["median_ms"] = frameMs[frameMs.size() / 2];
            state.counters["p99_ms"] = frameMs[std::min(frameMs.size() - 1, frameMs.size() * 99 / 100)];
            state.counters["cpu_median_ms"] = cpuMs[cpuMs.size() / 2];
        }
        state.counters["startup_MB"] = peakStartUp;
        state.counters["loaded_MB"] = peakLoaded;
        state.counters["frames10_MB"] = peakFirstFrames;
        state.counters["peak_MB"] = PeakResidentMegabytes();
        app.Cleanup();
        if (sys::Window* window = app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
    }
    sys::ResetMessageQueue();
}

void BM_RaceFrameBasic(benchmark::State& state, const char* track) { RaceFrame(state, track, false); }
// Shadow cascades, road reflection, environment maps, motion blur.
void BM_RaceFrameEveryEffect(benchmark::State& state, const char* track) { RaceFrame(state, track, true); }

}  // namespace

BENCHMARK_CAPTURE(BM_RaceFrameBasic, Brackenfield, "Brackenfield")->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(BM_RaceFrameBasic, HarbourGrandPrix, "Harbour/GrandPrix")->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(BM_RaceFrameEveryEffect, Brackenfield, "Brackenfield")->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(BM_RaceFrameEveryEffect, HarbourGrandPrix, "Harbour/GrandPrix")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
