// An AI driver alone on each sample track, raced as the game races it (the level loader and the
// application's race step): it laps on its line, stays on the road, the race table counts its laps
// and its timed lap comes within a tenth of the track's target for its class.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "game/data/TrackDefinition.h"
#include "game/vehicles/AIDriver.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/game/vehicles/SampleContent.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr int kMaxLapSeconds = 300;  // far slower than any sample lap

struct LapResult {
    bool     loaded = false;
    int      laps = 0;
    float    timedLap = 0.0f;  // s: the flying lap of a circuit, the run of a strip
    float    worstDistance = 0.0f;  // m from the racing line once on it
    int      offRoadSteps = 0;  // steps with three or more wheels off the road in the timed lap or run
    float    target = 0.0f;     // s, the track's Stock100 for the car's class
};

// The circuits race two laps and time the second, the strip its one run.
LapResult DriveAlone(const char* layout, const char* carName)
{
    LapResult result;
    racelevel::CHeadlessRace race;
    if (!race.UseSampleTrack(layout) || !race.AddSampleDrivers(1, {carName}))
        return result;
    const bool circuit = race.Track()->m_circular;
    const int  laps = circuit ? 2 : 1;
    if (!race.Load(laps))
        return result;
    result.loaded = true;
    const int carClass = sample::Car(carName)->m_carClass;
    if (carClass < race.Track()->m_lapTimeTargets.GetSize())
        result.target = race.Track()->m_lapTimeTargets[carClass].Stock100;

    const RaceDriverRecord& d = g_RaceInfo.m_drivers[0];
    int32_t lastPenalty = 0;
    race.RunToFinish(49 * kMaxLapSeconds * laps, [&] {
        const bool running = g_RaceManager.m_phase == ERacePhase::Racing && !d.finished;
        if (running && (!circuit || d.lapIndex == laps - 1) && d.penalty > lastPenalty)
            ++result.offRoadSteps;
        lastPenalty = d.penalty;
        // From its grid slot the car pulls onto its line: on a circuit by the first crossing of the
        // start line, on the strip by the sixty-foot mark.
        if (running && (circuit ? d.lapIndex >= 0 : d.sixtyFootTaken))
            result.worstDistance = std::max(result.worstDistance, g_AIDrivers[0].distFromLine);
    });
    result.laps = d.laps.GetSize();
    if (result.laps == laps)
        result.timedLap = racelevel::CHeadlessRace::LapSeconds(0, laps - 1);
    return result;
}

class RaceSampleTrack : public ::testing::TestWithParam<const char*> {};

TEST_P(RaceSampleTrack, EveryCarsAIDriverLapsOnItsLineWithinATenthOfItsTarget)
{
    const char* layout = GetParam();
    for (const char* carName : sample::kCars) {
        SCOPED_TRACE(carName);
        const LapResult r = DriveAlone(layout, carName);
        ASSERT_TRUE(r.loaded) << "build the data target";
        ASSERT_GT(r.target, 0.0f) << "a target for the class";
        ASSERT_EQ(r.laps, std::string(layout) == "Saltflat" ? 1 : 2);
        EXPECT_NEAR(r.timedLap, r.target, r.target * 0.1f);
        EXPECT_LT(r.worstDistance, 3.0f);
        EXPECT_EQ(r.offRoadSteps, 0);
    }
}

std::string LayoutName(const ::testing::TestParamInfo<const char*>& param)
{
    std::string name = param.param;
    name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, RaceSampleTrack, ::testing::ValuesIn(sample::kTracks), LayoutName);

// The measurement behind the targets: every sample car's timed lap on every sample track, and per
// class the mean, rounded to 0.1 s, in the form of content/tracks/laptimes.targets. Run from the
// build folder: tests/test_game_app_race --gtest_also_run_disabled_tests
// --gtest_filter='RaceSampleTrackMeasure.*'
TEST(RaceSampleTrackMeasure, DISABLED_MeasureTheTimedLapOfEveryCarOnEveryTrack)
{
    for (const char* layout : sample::kTracks) {
        std::map<int, std::vector<float>> byClass;
        for (const char* carName : sample::kCars) {
            const LapResult r = DriveAlone(layout, carName);
            ASSERT_TRUE(r.loaded) << "build the data target";
            const int carClass = sample::Car(carName)->m_carClass;
            std::printf("# %-18s %-8s class %d  lap %6.1f s  target %6.1f s  worst %.2f m  off road %d\n", layout, carName,
                        carClass, static_cast<double>(r.timedLap), static_cast<double>(r.target),
                        static_cast<double>(r.worstDistance), r.offRoadSteps);
            if (r.timedLap > 0.0f)
                byClass[carClass].push_back(r.timedLap);
        }
        std::printf("[%s]\n", layout);
        for (const auto& [carClass, laps] : byClass) {
            float sum = 0.0f;
            for (float lap : laps)
                sum += lap;
            std::printf("Class%d = %.1f\n", carClass, static_cast<double>(sum) / static_cast<double>(laps.size()));
        }
        std::fflush(stdout);
    }
}

}  // namespace
