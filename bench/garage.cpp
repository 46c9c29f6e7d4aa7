// The workshop's per-keypress work: moving the upgrades carousel to another engine stage (the
// candidate torque curve, its peaks and the figures) on a sample car, and the lap records
// screen's "All" table of one track in a full records file.

#include "game/app/frontend/LapRecordsScreen.h"
#include "game/app/frontend/UpgradesScreen.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/LapRecords.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "tests/ui/UiTestSupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_UpgradeStageSelection(benchmark::State& state)
{
    uitest::ResetInterface();
    if (g_CarDefinitions.IsEmpty() && !ScanCars()) {
        state.SkipWithError("no sample cars: build the data target");
        return;
    }
    g_Profiles.Add(new CUserProfile);
    SelectProfile(0);
    g_CurrentCareer->BuyCar(g_CarDefinitions[0], 0);
    auto* screen = new CUpgradesScreen;
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(0.0f);
    screen->Select(0);
    screen->OnAccept();
    screen->Select(7);
    screen->OnAccept();  // the engine stages: every move builds a curve
    int stage = 0;
    for (auto _ : state) {
        stage = stage == 1 ? 2 : 1;
        screen->Select(stage);
        benchmark::DoNotOptimize(screen->CandidateCurve().GetPointCount());
    }
    g_UserInterface.Restart();
    DeleteProfiles();
}
BENCHMARK(BM_UpgradeStageSelection)->Unit(benchmark::kMicrosecond);

void BM_LapRecordsAllClasses(benchmark::State& state)
{
    g_LapRecords.Clear();
    const int tracks = 40, classes = 6;
    for (int t = 0; t < tracks; ++t)
        for (int c = 0; c < classes; ++c)
            for (int e = 0; e < kLapRecordsPerClass; ++e)
                g_LapRecords.AddRecord(("data\\tracks\\T" + std::to_string(t) + "\\track.txt").c_str(), c, "Car",
                                       "Driver", 3000 + (e * 37 + c * 11) % 500, true);
    CArray<int32_t> classList;
    for (int c = 0; c < classes; ++c)
        classList.Add(c);
    const std::string last = "data\\tracks\\T" + std::to_string(tracks - 1) + "\\track.txt";
    for (auto _ : state)
        benchmark::DoNotOptimize(CLapRecordsScreen::Rows(last.c_str(), classList, classes).size());
    state.counters["entries"] = tracks * classes * kLapRecordsPerClass;
    g_LapRecords.Clear();
}
BENCHMARK(BM_LapRecordsAllClasses)->Unit(benchmark::kMicrosecond);

}  // namespace
