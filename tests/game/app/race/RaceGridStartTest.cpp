// A field of AI cars from the grid of a sample circuit through settling, the countdown and the
// start to the finish, with the race manager's phases and the race table's positions; the level
// built by the loader and raced by the application's own step.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

TEST(RaceGridStart, EightAIDriversRaceFromTheGridToTheFinish)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Harbour/North")) << "build the data target";
    constexpr int kCars = 8;
    ASSERT_TRUE(race.AddSampleDrivers(kCars, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
    ASSERT_TRUE(race.Load(2));
    CDrivingGameApp& app = race.App();

    int  slowSteps[kCars] = {};
    int  worstSlow[kCars] = {};
    bool sawHeld = false;
    const int steps = race.RunToFinish(49 * 400, [&] {
        sawHeld = sawHeld || !app.m_carsReleased;
        if (g_RaceManager.m_phase == ERacePhase::Racing || g_RaceManager.m_phase == ERacePhase::Finished)
            for (int i = 0; i < kCars; ++i) {
                slowSteps[i] = g_RaceCars[i]->GetCapturedSpeedKmh() < 3.0f && !g_RaceInfo.m_drivers[i].finished
                                   ? slowSteps[i] + 1
                                   : 0;
                worstSlow[i] = std::max(worstSlow[i], slowSteps[i]);
            }
    });

    EXPECT_TRUE(sawHeld);
    ASSERT_TRUE(race.AllFinished()) << "after " << steps << " steps";
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Finished);
    EXPECT_TRUE(g_RaceInfo.m_playerFinished);
    EXPECT_FALSE(app.m_playerDrivesCar0);
    for (int i = 0; i < kCars; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(worstSlow[i], 10 * 49);  // never stuck for 10 s
        EXPECT_EQ(g_RaceInfo.m_drivers[i].laps.GetSize(), 2);
    }
    // Positions are the order of the race times.
    for (int i = 0; i < kCars; ++i)
        for (int j = 0; j < kCars; ++j)
            if (g_RaceInfo.m_drivers[i].GetTotalTime() < g_RaceInfo.m_drivers[j].GetTotalTime()) {
                EXPECT_LT(g_RaceInfo.m_drivers[i].position, g_RaceInfo.m_drivers[j].position) << i << " " << j;
            }
}

// Two cars down the drag strip. On an open line only the last segment of a four-node line can be
// crossed, so the strip's generated line has four nodes with the third on the finish line.
TEST(RaceGridStart, TwoCarsRunTheDragStripAndStopAfterTheFinish)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Saltflat")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(2, {"Kestrel"}));
    ASSERT_TRUE(race.Load(1));
    ASSERT_EQ(g_LapTrackingPath.nodes.GetSize(), 4);
    EXPECT_FALSE(g_LapTrackingPath.closed);
    EXPECT_FALSE(race.App().m_level.aiView.circuit);

    float finishSpeed[2] = {};
    auto  takeFinishSpeeds = [&] {
        for (int i = 0; i < 2; ++i)
            if (g_RaceInfo.m_drivers[i].finished && finishSpeed[i] == 0.0f)
                finishSpeed[i] = g_RaceInfo.m_drivers[i].finishSpeed;
    };
    race.RunToFinish(49 * 60, takeFinishSpeeds);
    ASSERT_TRUE(race.AllFinished());
    // Finished on a strip: the drivers brake to a stop.
    for (int n = 0; n < 49 * 15; ++n) {
        race.Step();
        takeFinishSpeeds();
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
        ASSERT_EQ(d.laps.GetSize(), 1);
        // A quarter mile from a standing start: well over 10 s and under 25 s for this car.
        const float seconds = racelevel::CHeadlessRace::LapSeconds(i, 0);
        EXPECT_GT(seconds, 10.0f);
        EXPECT_LT(seconds, 25.0f);
        EXPECT_GT(finishSpeed[i], 80.0f);
        EXPECT_TRUE(d.sixtyFootTaken);
        EXPECT_GT(d.sixtyFootTime, 0);
        EXPECT_LT(g_RaceCars[i]->GetCapturedSpeedKmh(), 5.0f);
    }
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Finished);
}

}  // namespace
