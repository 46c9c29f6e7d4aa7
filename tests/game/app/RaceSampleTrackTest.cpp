// An AI driver alone on each sample circuit, on the generated collision mesh and racing lines: it
// laps on its line, stays on the road and the race table counts its laps.
#include "game/app/race/RaceInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "game/data/TrackDefinition.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/game/vehicles/SampleContent.h"

namespace {

// The registration runs during static initialisation, before any test starts. Googletest takes
// ownership of the environment and deletes it, so the pointer must not be freed here.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// A run that stops before the content is ready leaves loaded false and the other fields at zero.
struct LapResult {
    bool     loaded = false;
    int      laps = 0;
    uint32_t flyingLap = 0;     // steps
    float    worstDistance = 0.0f;
    int      offRoadSteps = 0;  // steps with three or more wheels off the road on the flying lap
};

// Drives one car from the first grid slot until the race table marks it finished or the step limit
// is reached. The AI supplies steering and pedals, the world moves the car, and the race table
// then counts the laps.
LapResult DriveAlone(const char* layout, const char* carName)
{
    LapResult result;
    const CPhysicsMesh*   mesh = sample::Track(layout);
    const CCarDefinition* definition = sample::Car(carName);
    sample::Grid grid;
    if (!mesh || !definition || !sample::LoadGrid(layout, grid))
        return result;
    if (LoadAIPaths(sample::TrackFolder(layout).c_str(), true, mesh) == 0)
        return result;
    result.loaded = true;

    cartest::World world;
    auto made = sample::MakeCar(*definition);
    if (!made)
        return result;
    // The car starts half a unit above its slot, measured along the grid's own up vector.
    CCarPhysics& car = world.AddCar(std::move(made), grid.slots[0] + grid.up * 0.5f, grid.forward, grid.up);
    car.ChangeGear(2);
    car.SetHoldDown(true);

    CCarPhysics* cars[] = {&car};
    AIRaceView view;
    view.cars = cars;
    view.carCount = 1;
    // This is a reference to the global driver slot, so it is reset before the run and again after
    // it. Otherwise one run's state would carry over into the next.
    CAIDriver& ai = g_AIDrivers[0];
    ai = CAIDriver();
    ai.racingLine = g_AIPaths[0];
    ai.lapTrackingLine = &g_LapTrackingPath;
    ai.race = &view;

    CRaceInfo info;
    info.SetRaceCars(cars);
    info.m_raceLaps = 2;
    info.AddDriver(carName, nullptr, 0, false, -1);
    info.ResetDrivers();

    // 49 steps make one second, so the limit is 14,700 steps or 300 seconds. A car that gets stuck
    // fails the lap count instead of hanging the test.
    for (int step = 0; step < 49 * 300 && !info.m_drivers[0].finished; ++step) {
        world.Step(*mesh, [&](size_t, CCarPhysics& c) {
            float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
            ai.Update(&c, &steer, &throttle, &brake, false);
            c.SetSteering(steer, true, true);
            c.SetPedals(throttle, brake, 0.0f);
        });
        // Read before Update, because a step counts as off the road when the penalty grows during
        // it.
        const int32_t penaltyBefore = info.m_drivers[0].penalty;
        info.Update();
        if (info.m_drivers[0].lapIndex == 1 && info.m_drivers[0].penalty > penaltyBefore)
            ++result.offRoadSteps;
        if (info.m_drivers[0].lapIndex >= 0)
            result.worstDistance = std::max(result.worstDistance, ai.distFromLine);
    }
    const RaceDriverRecord& d = info.m_drivers[0];
    result.laps = d.laps.GetSize();
    // The second lap is the flying one, as the first includes the standing start. Stored times are
    // masked and must be unmasked before use.
    if (result.laps == 2)
        result.flyingLap = UnmaskLapTime(d.laps[1]);
    ai = CAIDriver();
    FreeAIPaths();
    g_LapTrackingPath.Clear();
    return result;
}

// The lap should come within a tenth of the track's target for the car's class.
TEST(RaceSampleTrack, AnAIDriverLapsEveryCircuitOnItsLine)
{
    for (const char* carName : {"Mule", "Kestrel", "Corsair"})  // one of each class
    for (const char* layout : {"Brackenfield", "Harbour/GrandPrix", "Harbour/North"}) {
        SCOPED_TRACE(layout);
        const LapResult r = DriveAlone(layout, carName);
        ASSERT_TRUE(r.loaded) << "build the data target";
        CTrackDefinition track;
        std::string path = "data\\tracks\\" + std::string(layout);
        std::replace(path.begin(), path.end(), '/', '\\');
        // A slash marks a layout inside a track's folder: "Harbour/North" loads as a layout,
        // "Brackenfield" as a track of its own.
        const bool isLayout = std::string(layout).find('/') != std::string::npos;
        ASSERT_TRUE(track.Load(path.c_str(), isLayout));
        track.LoadLapTimes();
        const int carClass = sample::Car(carName)->m_carClass;
        ASSERT_LT(carClass, track.m_lapTimeTargets.GetSize());
        const float target = track.m_lapTimeTargets[carClass].Stock100;
        EXPECT_EQ(r.laps, 2) << carName;
        // Steps become seconds here. With a target of 90 s, a lap of 4,410 steps is exact and 9 s
        // either way is accepted.
        EXPECT_NEAR(static_cast<float>(r.flyingLap) / 49.0f, target, target * 0.1f) << carName;
        EXPECT_LT(r.worstDistance, 3.0f) << carName;
        EXPECT_EQ(r.offRoadSteps, 0) << carName;
    }
}

}  // namespace
