// Two AI drivers racing laps of a sample circuit as the game races them: the loader's racing lines,
// the drivers, the car simulation and the race table working together in the application's step.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// Seconds round a closed line at its own target speeds.
float LineLapSeconds(const CAIPath& line)
{
    float seconds = 0.0f;
    for (int32_t i = 0; i < line.nodes.GetSize(); ++i) {
        const AIPathNode& a = line.nodes[i];
        const AIPathNode& b = line.nodes[(i + 1) % line.nodes.GetSize()];
        seconds += a.segmentLength / (std::max(a.speed + b.speed, 1.0f) * 0.5f / 3.6f);
    }
    return seconds;
}

TEST(RaceAILap, TwoAIDriversLapOnTheirLinesAndTheTableAgrees)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Harbour/North")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(2, {"Kestrel"}));
    ASSERT_TRUE(race.Load(2));

    // Driver 1 starts from the front slot, a row ahead of driver 0.
    float idealLap[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(g_AIDrivers[i].racingLine, nullptr);
        idealLap[i] = LineLapSeconds(*g_AIDrivers[i].racingLine);
    }
    // From the grid the drivers pull onto their lines side by side; on the flying lap each keeps to its own.
    float worstDistance[2] = {};
    race.RunToFinish(49 * 150 * 2, [&] {
        for (int i = 0; i < 2; ++i)
            if (g_RaceInfo.m_drivers[i].lapIndex == 1 && !g_RaceInfo.m_drivers[i].finished)
                worstDistance[i] = std::max(worstDistance[i], g_AIDrivers[i].distFromLine);
    });
    ASSERT_TRUE(race.AllFinished()) << "laps " << g_RaceInfo.m_drivers[0].lapIndex << " " << g_RaceInfo.m_drivers[1].lapIndex;

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
        ASSERT_EQ(d.laps.GetSize(), 2);
        // The flying lap runs close to the line's own speeds: braking and the corners' entries cost a little.
        const float flying = racelevel::CHeadlessRace::LapSeconds(i, 1);
        EXPECT_GT(flying, idealLap[i] * 0.95f);
        EXPECT_LT(flying, idealLap[i] * 1.2f);
        EXPECT_LT(worstDistance[i], 2.0f);
        EXPECT_EQ(d.penalty, 0);
        EXPECT_EQ(UnmaskLapTime(d.bestLap), std::min(UnmaskLapTime(d.laps[0]), UnmaskLapTime(d.laps[1])));
    }
    // Positions follow the race times, and the car that started ahead on the faster line stays ahead.
    const RaceDriverRecord& back = g_RaceInfo.m_drivers[0];
    const RaceDriverRecord& front = g_RaceInfo.m_drivers[1];
    EXPECT_NE(back.position, front.position);
    EXPECT_EQ(front.position == 0, front.GetTotalTime() <= back.GetTotalTime());
    EXPECT_EQ(front.position, 0);
}

}  // namespace
