// AI drivers racing laps on a flat oval: the racing line, the drivers, the car simulation and the
// race table working together.
#include "game/app/race/RaceInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

// Registered during static initialisation, before the tests run, so the physics library is set up
// ahead of the first test body. The pointer exists only to give the call a place to run.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr float kRadius = 70.0f;
constexpr float kLineHeight = 0.8f;  // about the chassis centre at rest
constexpr float kSpeed = 70.0f;       // km/h all round

// The circle lies in the horizontal x-z plane with y up; angle 0 is on the +x axis and growing
// angles turn towards +z.
Vec3 OnCircle(float angle) { return {kRadius * std::cos(angle), kLineHeight, kRadius * std::sin(angle)}; }
// The derivative of OnCircle divided by the radius: a unit vector towards growing angles, which is
// also the order of the nodes and so the driving direction.
Vec3 Tangent(float angle) { return {-std::sin(angle), 0.0f, std::cos(angle)}; }

// Spaces the nodes evenly without repeating the first at the end, since the path is marked closed.
// With 36 nodes they are 10 degrees or about 12 m apart. The nodes must be filled in before Build
// is called.
void MakeCircle(CAIPath& path, int nodes)
{
    path.Clear();
    path.closed = true;
    path.nodes.SetSize(nodes);
    for (int i = 0; i < nodes; ++i) {
        AIPathNode& n = path.nodes[i];
        n.position = OnCircle(6.2831853f * static_cast<float>(i) / static_cast<float>(nodes));
        n.speed = kSpeed;
        n.leftWidth = 6.0f;
        n.rightWidth = 6.0f;
    }
    path.Build(true);
}

TEST(RaceAILap, TwoAIDriversLapTheOvalAndTheTableAgrees)
{
    CPhysicsMesh mesh;
    cartest::MeshBuilder builder;
    // The floor reaches 120 m from the centre on each side, well past the track's outer edge at 76
    // m.
    builder.AddFloor(-120.0f, -120.0f, 120.0f, 120.0f, 20.0f);
    builder.Build(mesh);

    CAIPath racingLine;
    // The drivers steer by this line, while laps are counted on a separate, coarser one of 20
    // nodes.
    MakeCircle(racingLine, 36);
    g_RacingLine = &racingLine;
    MakeCircle(g_LapTrackingPath, 20);
    g_LapTimeMask = 0x13572468u;

    cartest::World world;
    // Both angles are negative, so both cars stand before node 0, at about 3.5 m and 21 m.
    const float startAngles[2] = {-0.05f, -0.30f};  // the second car 17 m behind
    std::vector<CCarPhysics*> cars;
    for (float a : startAngles) {
        Vec3 p = OnCircle(a);
        p.y = cartest::kRideHeight;
        cars.push_back(&world.AddCar(p, Tangent(a)));
    }
    AIRaceView view;
    // The view points into the vector's storage, so no car may be added to it from here on.
    view.cars = cars.data();
    view.carCount = 2;
    for (int i = 0; i < 2; ++i) {
        g_AIDrivers[i] = CAIDriver();
        g_AIDrivers[i].racingLine = &racingLine;
        g_AIDrivers[i].lapTrackingLine = &g_LapTrackingPath;
        g_AIDrivers[i].race = &view;
        cars[static_cast<size_t>(i)]->ChangeGear(2);
    }

    CRaceInfo info;
    info.SetRaceCars(cars);
    info.m_raceLaps = 2;
    // Drivers are added in the order of the cars: index i means the same entrant in cars,
    // g_AIDrivers and m_drivers.
    info.AddDriver("first", nullptr, 0, false, -1);
    info.AddDriver("second", nullptr, 0, false, -1);
    info.ResetDrivers();

    float worstDistance[2] = {0.0f, 0.0f};
    int   finishedAt = -1;
    // The simulation runs 49 steps a second, so this allows 150 s for two laps of roughly 23 s
    // each.
    const int maxSteps = 49 * 150;
    for (int step = 0; step < maxSteps; ++step) {
        world.Step(mesh, [&](size_t i, CCarPhysics& car) {
            float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
            g_AIDrivers[i].Update(&car, &steer, &throttle, &brake, false);
            car.SetSteering(steer, true, true);
            car.SetPedals(throttle, brake, 0.0f);
        });
        // Runs after the physics step, so the table judges the positions just reached.
        info.Update();
        for (int i = 0; i < 2; ++i)
            worstDistance[i] = std::max(worstDistance[i], g_AIDrivers[i].distFromLine);
        if (info.m_drivers[0].finished && info.m_drivers[1].finished) {
            finishedAt = step;
            break;
        }
    }
    ASSERT_GE(finishedAt, 0) << "laps " << info.m_drivers[0].lapIndex << " " << info.m_drivers[1].lapIndex;

    // A lap of 440 m at about 70 km/h is some 23 s; the first lap starts from rest.
    const float ideal = 2.0f * 3.14159265f * kRadius / (kSpeed / 3.6f) * 49.0f;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RaceDriverRecord& d = info.m_drivers[i];
        ASSERT_EQ(d.laps.GetSize(), 2);
        // Only the second lap is timed against the ideal, as the first includes pulling away. The
        // ideal is 440 m at 19.4 m/s, about 1108 steps, which gives a window of roughly 1053 to
        // 1330.
        const float flying = static_cast<float>(UnmaskLapTime(d.laps[1]));
        EXPECT_GT(flying, ideal * 0.95f);
        EXPECT_LT(flying, ideal * 1.2f);
        EXPECT_LT(worstDistance[i], 2.0f);
        EXPECT_EQ(d.penalty, 0);
        EXPECT_EQ(UnmaskLapTime(d.bestLap), std::min(UnmaskLapTime(d.laps[0]), UnmaskLapTime(d.laps[1])));
    }
    // The car that started ahead crosses first; positions follow the race times.
    const RaceDriverRecord& a = info.m_drivers[0];
    const RaceDriverRecord& b = info.m_drivers[1];
    // Either car may win; what counts is that position 0 goes with the smaller total time.
    EXPECT_EQ(a.position == 0, a.GetTotalTime() <= b.GetTotalTime());
    EXPECT_NE(a.position, b.position);

    // The racing line and the view are locals, so the globals pointing to them must be cleared
    // before they go out of scope.
    g_RacingLine = nullptr;
    g_LapTrackingPath.Clear();
    g_LapTimeMask = 0;
    for (int i = 0; i < 2; ++i)
        g_AIDrivers[i] = CAIDriver();
}

}  // namespace
