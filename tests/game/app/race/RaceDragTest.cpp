// A drag race as the game runs it: two cars from the strip's grid, each driven by its AI driver
// down its own lane to the finish, and the physics library never reporting a failed step.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string>

#include "game/app/race/LevelLoader.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// The library's messages while a race runs: its solver reports a singular step this way.
struct LibraryMessages {
    static inline int count = 0;
    static void Count(int, const char*, va_list) { ++count; }
    LibraryMessages()
    {
        count = 0;
        dSetMessageHandler(&Count);
    }
    ~LibraryMessages() { dSetMessageHandler(nullptr); }
};

struct DragCase {
    const char* cars[2];
};

class RaceDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(RaceDrag, BothCarsKeepTheirLanesToTheFinish)
{
    const DragCase& c = GetParam();
    LibraryMessages messages;
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Saltflat")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(2, {c.cars[0], c.cars[1]}));
    ASSERT_TRUE(race.Load(1));

    // Each car's lane is where the grid put it; the strip runs straight along the grid's forward.
    Vec3 lane[2];
    for (int i = 0; i < 2; ++i)
        lane[i] = g_RaceCars[i]->GetCapturedPosition();
    const Vec3 right = g_RaceCars[0]->GetCapturedAxes()[0];
    ASSERT_GT(std::fabs(Dot(lane[1] - lane[0], right)), 5.0f) << "the grid puts the pair side by side";

    float worstOffLane[2] = {};
    float closest = 1e9f;
    int   carContacts = 0;
    race.RunToFinish(49 * 90, [&] {
        if (g_RaceManager.m_phase != ERacePhase::Racing)
            return;
        for (int i = 0; i < 2; ++i) {
            if (g_RaceInfo.m_drivers[i].finished)
                continue;
            const float off = std::fabs(Dot(g_RaceCars[i]->GetCapturedPosition() - lane[i], right));
            worstOffLane[i] = std::max(worstOffLane[i], off);
            for (const ImpactRecord& impact : g_RaceCars[i]->GetImpacts())
                carContacts += impact.carContact;
        }
        closest = std::min(closest, std::fabs(Dot(g_RaceCars[1]->GetCapturedPosition() - g_RaceCars[0]->GetCapturedPosition(), right)));
    });
    ASSERT_TRUE(race.AllFinished());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(worstOffLane[i], 1.0f);
        EXPECT_EQ(g_RaceInfo.m_drivers[i].laps.GetSize(), 1);
    }
    EXPECT_GT(closest, 5.0f);
    EXPECT_EQ(carContacts, 0);
    EXPECT_EQ(messages.count, 0) << "the physics library reported a failed step";
}

// The same car twice (they run side by side all the way), and a fast car drawing past a slow one.
INSTANTIATE_TEST_SUITE_P(Pairs, RaceDrag,
                         ::testing::Values(DragCase{{"Kestrel", "Kestrel"}}, DragCase{{"Mule", "Vortex"}},
                                           DragCase{{"Sparrow", "Runabout"}}),
                         [](const ::testing::TestParamInfo<DragCase>& pair) {
                             return std::string(pair.param.cars[0]) + pair.param.cars[1];
                         });

}  // namespace
