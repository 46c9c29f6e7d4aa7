// A field of AI cars from the grid of a sample circuit through settling, the countdown and the
// start to the finish, with the race manager's phases and the race table's positions.
#include "game/app/race/RaceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/app/DrivingGameApp.h"
#include "game/app/race/RaceInfo.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/game/vehicles/SampleContent.h"

namespace {

// GoogleTest takes ownership of the environment and deletes it, so this pointer must not be freed.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

TEST(RaceGridStart, EightAIDriversRaceFromTheGridToTheFinish)
{
    const char* layout = "Harbour/North";
    const CPhysicsMesh* mesh = sample::Track(layout);
    sample::Grid grid;
    ASSERT_TRUE(mesh && sample::LoadGrid(layout, grid)) << "build the data target";
    // Returns the number of racing lines loaded into g_AIPaths. The second argument is true for
    // this circuit and false for the drag strip below.
    const int32_t lines = LoadAIPaths(sample::TrackFolder(layout).c_str(), true, mesh);
    ASSERT_GT(lines, 0);
    g_LapTimeMask = 0x2468ACE1u;

    CDrivingGameApp app;
    cartest::World  world;
    constexpr int kCars = 8;
    const char* carNames[kCars] = {"Mule", "Runabout", "Kestrel", "Sparrow", "Mule", "Runabout", "Kestrel", "Sparrow"};
    std::vector<CCarPhysics*> cars;
    CRaceInfo info;
    for (int i = 0; i < kCars; ++i) {
        // Reverses the order: car 0, the player's, gets slot 7 and car 7 gets slot 0 at the front.
        const int slot = kCars - 1 - i;  // the player's car starts at the back
        auto made = sample::MakeCar(*sample::Car(carNames[i]));
        ASSERT_TRUE(made);
        // Each car is placed 0.5 above its slot along the grid's up direction, so it has to drop
        // onto its wheels while the race settles. The world takes over the car, and the vector
        // keeps only a plain pointer to it.
        cars.push_back(&world.AddCar(std::move(made), grid.slots[slot] + grid.up * 0.5f, grid.forward, grid.up));
        info.AddDriver(carNames[i], nullptr, 0, false, -1);
    }
    AIRaceView view;
    view.cars = cars.data();
    view.carCount = kCars;
    for (int i = 0; i < kCars; ++i) {
        const int slot = kCars - 1 - i;
        CAIDriver& ai = g_AIDrivers[i];
        ai = CAIDriver();
        // Skill falls with the grid slot, from 1.0 in slot 0 to 0.86 in slot 7, so the faster
        // drivers start in front.
        ai.skill = 1.0f - 0.02f * static_cast<float>(slot);
        // When there are fewer lines than slots, the rear slots share the last one: with three
        // lines, slots 2 to 7 all use index 2.
        ai.racingLine = g_AIPaths[std::min(slot, lines - 1)];
        ai.lapTrackingLine = &g_LapTrackingPath;
        ai.race = &view;
    }
    info.SetRaceCars(cars);
    info.m_raceLaps = 2;

    CRaceManager manager;
    // Manager and table refer to each other, and both links are in place before Reset is called.
    manager.m_raceInfo = &info;
    info.m_raceManager = &manager;
    manager.Reset();

    // slowSteps counts the current unbroken run of slow steps for each car, and worstSlow keeps
    // the longest run seen.
    int  slowSteps[kCars] = {};
    int  worstSlow[kCars] = {};
    bool sawHeld = false;
    int  step = 0;
    auto allFinished = [&] {
        for (int i = 0; i < info.m_driverCount; ++i)
            if (!info.m_drivers[i].finished)
                return false;
        return true;
    };
    // Ends as soon as all have finished; the limit of 400 s only stops a race that never would.
    for (; step < 49 * 400 && !allFinished(); ++step) {
        if (manager.m_phase == ERacePhase::Countdown && !manager.m_startAllowed)
            manager.AllowStart();  // the pre-race screen's start, once the cars are on the grid
        // The drivers see the race through this view, which does not follow the manager by itself,
        // so the phase is copied before they are updated.
        view.phase = manager.m_phase;
        // The drivers are updated in every phase, but their controls reach the cars only once the
        // start has been allowed. Until then the outputs are replaced by zeros.
        const bool inputsPass = manager.m_phase == ERacePhase::Racing || manager.m_phase == ERacePhase::Finished ||
                                (manager.m_phase == ERacePhase::Countdown && manager.m_startAllowed);
        if (app.m_carsReleased) {
            world.Step(*mesh, [&](size_t i, CCarPhysics& car) {
                float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
                g_AIDrivers[i].Update(&car, &steer, &throttle, &brake, false);
                if (!inputsPass)
                    steer = throttle = brake = 0.0f;
                car.SetSteering(steer, true, true);
                // The third pedal value is held at 1 while the cars settle and drops to 0
                // afterwards; cars that are not released get 1 throughout.
                car.SetPedals(throttle, brake, manager.m_phase == ERacePhase::Settling ? 1.0f : 0.0f);
            });
        } else {
            // Held cars skip the world step, so they do not move, but their collision data is
            // still prepared and the engines can rev on the throttle. ResetStartState comes after
            // each driver update, so whatever start state the update built up is discarded until
            // the cars are released.
            sawHeld = true;
            for (size_t i = 0; i < cars.size(); ++i) {
                CCarPhysics& car = *cars[i];
                car.PrepareCollision(*mesh);
                float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
                g_AIDrivers[i].Update(&car, &steer, &throttle, &brake, false);
                g_AIDrivers[i].ResetStartState();
                if (!inputsPass)
                    throttle = brake = 0.0f;
                car.SetSteering(0.0f, true, true);
                car.SetPedals(throttle, brake, 1.0f);
                car.UpdateFreeRevs();
            }
        }
        // Comes after the cars have been stepped. The table is not updated separately here, unlike
        // in the lap test: the manager's update carries it along.
        manager.Update();
        if (manager.m_phase == ERacePhase::Racing || manager.m_phase == ERacePhase::Finished)
            for (int i = 0; i < kCars; ++i) {
                // One step at 3 km/h or more sets the run back to zero, so brief slow moments do
                // not add up. Finished cars are left out because they are free to stop.
                slowSteps[i] = cars[static_cast<size_t>(i)]->GetCapturedSpeedKmh() < 3.0f && !info.m_drivers[i].finished
                                   ? slowSteps[i] + 1
                                   : 0;
                worstSlow[i] = std::max(worstSlow[i], slowSteps[i]);
            }
    }

    // Without this the test could pass with the held branch never having run.
    EXPECT_TRUE(sawHeld);
    ASSERT_TRUE(allFinished()) << "after " << step << " steps";
    EXPECT_EQ(manager.m_phase, ERacePhase::Finished);
    EXPECT_TRUE(info.m_playerFinished);
    // Once car 0 has finished, the player must no longer be in control of it.
    EXPECT_FALSE(app.m_playerDrivesCar0);
    for (int i = 0; i < kCars; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(worstSlow[i], 10 * 49);  // never stuck for 10 s
        EXPECT_EQ(info.m_drivers[i].laps.GetSize(), 2);
    }
    // Positions are the order of the race times.
    for (int i = 0; i < kCars; ++i)
        for (int j = 0; j < kCars; ++j)
            if (info.m_drivers[i].GetTotalTime() < info.m_drivers[j].GetTotalTime()) {
                // Only strictly smaller times are compared, so cars with equal times may stand in
                // either order.
                EXPECT_LT(info.m_drivers[i].position, info.m_drivers[j].position) << i << " " << j;
            }

    // The drivers hold pointers to the loaded lines and to the local view, so they are reset
    // before the lines are freed.
    for (int i = 0; i < kCars; ++i)
        g_AIDrivers[i] = CAIDriver();
    FreeAIPaths();
    g_LapTrackingPath.Clear();
    g_LapTimeMask = 0;
}

// Two cars down the drag strip. On an open line only the last segment of a four-node line can be
// crossed, so the strip's generated line has four nodes with the third on the finish line.
TEST(RaceGridStart, TwoCarsRunTheDragStripAndStopAfterTheFinish)
{
    const char* layout = "Saltflat";
    const CPhysicsMesh* mesh = sample::Track(layout);
    sample::Grid grid;
    ASSERT_TRUE(mesh && sample::LoadGrid(layout, grid)) << "build the data target";
    const int32_t lines = LoadAIPaths(sample::TrackFolder(layout).c_str(), false, mesh);
    ASSERT_GT(lines, 0);
    ASSERT_EQ(g_LapTrackingPath.nodes.GetSize(), 4);
    EXPECT_FALSE(g_LapTrackingPath.closed);

    CDrivingGameApp app;
    cartest::World  world;
    std::vector<CCarPhysics*> cars;
    CRaceInfo info;
    // Car 0 takes slot 1 and car 1 slot 0, and the racing lines below are given out by the same
    // rule, so each car follows the line that matches its slot where there are enough lines.
    for (int i = 0; i < 2; ++i) {
        auto made = sample::MakeCar(*sample::Car("Kestrel"));
        ASSERT_TRUE(made);
        cars.push_back(&world.AddCar(std::move(made), grid.slots[1 - i] + grid.up * 0.5f, grid.forward, grid.up));
        info.AddDriver("Kestrel", nullptr, 0, false, -1);
    }
    AIRaceView view;
    view.cars = cars.data();
    view.carCount = 2;
    view.circuit = false;
    for (int i = 0; i < 2; ++i) {
        g_AIDrivers[i] = CAIDriver();
        g_AIDrivers[i].racingLine = g_AIPaths[std::min(1 - i, lines - 1)];
        g_AIDrivers[i].lapTrackingLine = &g_LapTrackingPath;
        g_AIDrivers[i].race = &view;
    }
    info.SetRaceCars(cars);
    info.m_raceLaps = 1;
    CRaceManager manager;
    manager.m_raceInfo = &info;
    info.m_raceManager = &manager;
    manager.Reset();
    // The start is allowed before the first step, so this test has no waiting in the countdown for
    // a separate start signal.
    manager.AllowStart();

    float finishSpeed[2] = {};
    int   step = 0;
    // Runs the full 60 s with no early exit, because the cars need time after the finish to brake
    // to the stop checked at the end.
    for (; step < 49 * 60; ++step) {
        view.phase = manager.m_phase;
        // Driver outputs go to the cars unfiltered in every phase here; the phase in the view is
        // what tells the drivers how far the race has come.
        world.Step(*mesh, [&](size_t i, CCarPhysics& car) {
            float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
            g_AIDrivers[i].Update(&car, &steer, &throttle, &brake, false);
            car.SetSteering(steer, true, true);
            car.SetPedals(throttle, brake, 0.0f);
        });
        manager.Update();
        // Zero marks a speed not taken yet, so the value from the first finished step is kept.
        for (int i = 0; i < 2; ++i)
            if (info.m_drivers[i].finished && finishSpeed[i] == 0.0f)
                finishSpeed[i] = info.m_drivers[i].finishSpeed;
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RaceDriverRecord& d = info.m_drivers[i];
        ASSERT_TRUE(d.finished);
        ASSERT_EQ(d.laps.GetSize(), 1);
        // A quarter mile from a standing start: well over 10 s and under 25 s for this car.
        const float seconds = static_cast<float>(UnmaskLapTime(d.laps[0])) / 49.0f;
        // Lap times count steps, so dividing by 49 gives seconds: the bounds of 10 s and 25 s are
        // 490 and 1225 steps.
        EXPECT_GT(seconds, 10.0f);
        EXPECT_LT(seconds, 25.0f);
        EXPECT_GT(finishSpeed[i], 80.0f);
        EXPECT_TRUE(d.sixtyFootTaken);
        EXPECT_GT(d.sixtyFootTime, 0);
        // Finished on a strip: the driver brakes to a stop.
        EXPECT_LT(cars[static_cast<size_t>(i)]->GetCapturedSpeedKmh(), 5.0f);
    }
    EXPECT_EQ(manager.m_phase, ERacePhase::Finished);

    for (int i = 0; i < 2; ++i)
        g_AIDrivers[i] = CAIDriver();
    FreeAIPaths();
    g_LapTrackingPath.Clear();
}

}  // namespace
