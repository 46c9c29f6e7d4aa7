// The world step with its islands side by side on the pool: the same bodies, bit for bit, as the
// library's one-thread step, with each car's bodies stepped by one thread (an island split over
// threads sums its forces in their order); cars that touch share an island, cars apart do not.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "game/app/race/RaceStepThreads.h"
#include "game/app/race/RaceWorldStep.h"
#include "game/app/race/RaceWorldStepIslands.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// Which pool thread stepped each wheel in the current world step (the library calls this from
// the thread that moves the body); the step itself watches the chassis (Movers).
std::mutex                 s_movedMutex;
std::map<dBodyID, int32_t> s_movedBy;
void RecordMover(dBodyID body)
{
    std::lock_guard lock(s_movedMutex);
    s_movedBy[body] = CRaceStepThreads::CurrentThread();
}

struct Race {
    cartest::World world;
    CPhysicsMesh   track;
    Race()
    {
        cartest::MeshBuilder floor;
        floor.AddFloor(-60.0f, -60.0f, 60.0f, 200.0f, 10.0f);
        floor.Build(track);
        // Six cars: two pairs side by side close enough to lean on each other (one island each
        // while they touch) and two alone; all of them driving off.
        const Vec3 grid[] = {{-2.4f, cartest::kRideHeight, 0.0f}, {0.0f, cartest::kRideHeight, 0.3f},
                             {12.0f, cartest::kRideHeight, 0.0f}, {14.3f, cartest::kRideHeight, -0.4f},
                             {-25.0f, cartest::kRideHeight, 5.0f}, {30.0f, cartest::kRideHeight, -5.0f}};
        for (const Vec3& p : grid)
            world.AddCar(p, Normalize(Vec3{p.x > 0.0f ? -0.08f : 0.08f, 0.0f, 1.0f}));
    }
    void Step(CRaceStepThreads* threads, int step)
    {
        std::vector<CCarPhysics*> cars;
        for (size_t i = 0; i < 6; ++i)
            cars.push_back(&world.Car(i));
        RaceWorldView view;
        view.cars = cars.data();
        view.carCount = static_cast<int32_t>(cars.size());
        view.track = &track;
        view.world = world.Id();
        view.contacts = world.Contacts();
        view.threads = threads;
        StepRaceWorld(view, [step](int32_t i, CCarPhysics& car) {
            car.SetSteering(((i + step / 40) % 3 - 1) * 0.4f, true, false);
            car.SetPedals(step < 30 ? 0.0f : 0.8f, 0.0f, step < 30 ? 1.0f : 0.0f);
            if (step == 30)
                car.ChangeGear(2);
        });
        dJointGroupEmpty(world.Contacts());
    }
};

bool SameBody(dBodyID a, dBodyID b)
{
    return std::memcmp(dBodyGetPosition(a), dBodyGetPosition(b), 3 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetQuaternion(a), dBodyGetQuaternion(b), 4 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetLinearVel(a), dBodyGetLinearVel(b), 3 * sizeof(dReal)) == 0 &&
           std::memcmp(dBodyGetAngularVel(a), dBodyGetAngularVel(b), 3 * sizeof(dReal)) == 0;
}

TEST(RaceWorldIslands, StepsEveryBodyAsTheOneThreadStepWithEachCarOnOneThread)
{
    Race             alone, spread;
    CRaceStepThreads pool(4);
    pool.SetSpread(CRaceStepThreads::ESpread::Always);  // every step's islands go to the lanes
    for (size_t i = 0; i < 6; ++i) {
        for (int w = 0; w < 4; ++w)
            dBodySetMovedCallback(spread.world.Car(i).GetWheelBody(w), RecordMover);
    }
    std::set<int32_t>         steppers;
    bool                      carsTouched = false;
    const int steps = 3 * CRaceStepThreads::kChoiceCycle;
    for (int step = 0; step < steps; ++step) {
        alone.Step(nullptr, step);
        s_movedBy.clear();
        spread.Step(&pool, step);
        for (size_t i = 0; i < 6; ++i) {
            CCarPhysics& a = alone.world.Car(i);
            CCarPhysics& b = spread.world.Car(i);
            ASSERT_TRUE(SameBody(a.GetChassisBody(), b.GetChassisBody())) << "car " << i << " step " << step;
            for (int w = 0; w < 4; ++w)
                ASSERT_TRUE(SameBody(a.GetWheelBody(w), b.GetWheelBody(w)))
                    << "car " << i << " wheel " << w << " step " << step;
            for (int32_t k = 0; k < b.GetImpacts().GetSize(); ++k)
                carsTouched = carsTouched || b.GetImpacts()[k].carContact != 0;
            // The step's own record of who moved each chassis, in the race's order.
            const int32_t chassisBy = pool.Islands().Movers()[i];
            ASSERT_GE(chassisBy, 0) << "car " << i << " step " << step;
            steppers.insert(chassisBy);
            for (int w = 0; w < 4; ++w)
                EXPECT_EQ(s_movedBy.at(b.GetWheelBody(w)), chassisBy) << "car " << i << " wheel " << w << " step " << step;
        }
    }
    // The cars got somewhere, and the pairs did lean on each other on the way.
    EXPECT_GT(Length(spread.world.Car(4).GetPosition() - Vec3{-25.0f, 0.0f, 5.0f}), 20.0f);
    EXPECT_TRUE(carsTouched);
    std::cout << "islands stepped on " << steppers.size() << " threads\n";
}

// What follows a chassis's step runs once for each car, on the thread that stepped its island,
// and is over before the world step returns.
TEST(RaceWorldIslands, HandsEachSteppedChassisOnceToTheThreadThatSteppedIt)
{
    Race             race;
    CRaceStepThreads pool(4);
    pool.SetSpread(CRaceStepThreads::ESpread::Always);
    for (int step = 0; step < 40; ++step)  // the pairs come to lean on each other
        race.Step(&pool, step);
    std::vector<dBodyID> chassis;
    for (size_t i = 0; i < 6; ++i)
        chassis.push_back(race.world.Car(i).GetChassisBody());
    CRaceWorldIslands& islands = pool.Islands();
    islands.WatchBodies(chassis.data(), static_cast<int32_t>(chassis.size()));
    for (int step = 0; step < 20; ++step) {
        std::mutex                            mutex;
        std::vector<std::pair<int32_t, int32_t>> done;  // watched index, thread
        const CRaceWorldIslands::BodyDoneFn   record = [&](int32_t watched) {
            // The chassis has been moved already: its island is done.
            const std::lock_guard lock(mutex);
            done.emplace_back(watched, CRaceStepThreads::CurrentThread());
        };
        ASSERT_NE(islands.Step(race.world.Id(), 1.0 / static_cast<dReal>(kStepRate), 6, &record), 0);
        std::vector<int> calls(chassis.size(), 0);
        for (const auto& [watched, thread] : done) {
            ASSERT_GE(watched, 0);
            ASSERT_LT(watched, 6);
            ++calls[static_cast<size_t>(watched)];
            EXPECT_EQ(thread, islands.Movers()[watched]) << "car " << watched << " step " << step;
        }
        for (size_t i = 0; i < chassis.size(); ++i)
            EXPECT_EQ(calls[i], 1) << "car " << i << " step " << step;
    }
}

}  // namespace
