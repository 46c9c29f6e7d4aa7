// Two AI cars from the grid of the drag strip to the finish and to a stop after it; the level
// built by the loader and raced by the application's own step. Full fields on the sample circuits
// race in the level-load tests.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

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
