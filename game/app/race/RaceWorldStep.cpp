#include "game/app/race/RaceWorldStep.h"

#include "engine/render/PhysicsMesh.h"
#include "game/app/race/RaceStepThreads.h"
#include "game/app/race/RaceWorldStepIslands.h"
#include "game/vehicles/CarPhysics.h"
#include "game/vehicles/MiniPhysicsObject.h"

#include <array>
#include <chrono>

namespace {

// Cars whose threads the step keeps from step to step; a bigger race spreads them by chance.
constexpr int32_t kMaxSpreadCars = 64;

void Mark(const RaceWorldStageFn& stageDone, ERaceWorldStage stage)
{
    if (stageDone)
        stageDone(stage);
}

void CollideSmallObjects(const RaceWorldView& view)
{
    for (int32_t k = 0; k < view.objectCount; ++k) {
        view.objects[k]->UpdateFromBody();
        view.objects[k]->Collide(*view.track, view.contacts);
    }
}

void CaptureCarsAndFetchTrackCells(const RaceWorldView& view)
{
    for (int32_t i = 0; i < view.carCount; ++i) {
        view.cars[i]->CaptureState();
        view.cars[i]->PrepareCollision(*view.track);
    }
}

// One car's collisions: the track, its wheel rays, each later car (so every pair meets once) and
// the small objects; then the draft it gets from every other car.
void CollideCar(const RaceWorldView& view, int32_t i, const RaceWorldStageFn& stageDone)
{
    CCarPhysics& car = *view.cars[i];
    car.CollideWithTrack(*view.track);
    Mark(stageDone, ERaceWorldStage::Track);
    car.FindWheelContacts(*view.track);
    Mark(stageDone, ERaceWorldStage::Wheels);
    for (int32_t j = i + 1; j < view.carCount; ++j)
        car.CollideWithCar(*view.cars[j]);
    Mark(stageDone, ERaceWorldStage::Cars);
    for (int32_t k = 0; k < view.objectCount; ++k)
        car.CollideWithObject(*view.objects[k]);
    Mark(stageDone, ERaceWorldStage::SmallObjects);
    car.ClearSlipstream();
    for (int32_t j = 0; j < view.carCount; ++j)
        if (j != i)
            car.UpdateSlipstream(*view.cars[j]);
    Mark(stageDone, ERaceWorldStage::Slipstream);
}

// With a pool, the islands step side by side, each on one thread: the same sums as on one.
// `chassisDone` is handed each watched chassis's index on the thread that stepped its island.
void StepWorld(const RaceWorldView& view, CRaceStepThreads* islandThreads,
               const CRaceWorldIslands::BodyDoneFn* chassisDone = nullptr)
{
    const double seconds = 1.0 / static_cast<double>(kStepRate);
    if (view.iterativeSolver)
        dWorldQuickStep(view.world, seconds);
    else if (islandThreads) {
        // Each car is an island or part of one, and so is each small object that moves: no more
        // lanes than that. How many only changes the speed.
        int32_t islands = view.carCount;
        for (int32_t k = 0; k < view.objectCount; ++k)
            islands += view.objects[k]->IsAwake() ? 1 : 0;
        islandThreads->Islands().Step(view.world, seconds, islands, chassisDone);
    }
    else
        dWorldStep(view.world, seconds);
}

// What a car reads of its own bodies once the world has stepped them.
void ReadBackCar(CCarPhysics& car)
{
    car.CaptureState();
    car.UpdateOdometer();
}

void ReadBackAfterWorldStep(const RaceWorldView& view)
{
    for (int32_t i = 0; i < view.carCount; ++i)
        ReadBackCar(*view.cars[i]);
    for (int32_t k = 0; k < view.objectCount; ++k)
        view.objects[k]->UpdateFromBody();
}

// The same step with each car's own work on the pool. A car's capture, track collision, wheel
// rays, slipstream and force step read the other cars only as captured and touch only its own
// bodies, so those run on any thread; what several cars meet in (car pairs, small objects, the AI
// drivers, who read the room the earlier drivers left) runs in the race's order in between. The
// slipstream waits for the force step, the one thing that reads it, so that every car is captured
// first. The joints, impacts and sparks the threads make are held back on each car and handed over
// car by car, in the order the one-thread step makes them.
void StepRaceWorldSpread(const RaceWorldView& view, const CarDriveFn& drive, const CarStepFn& afterStep)
{
    CRaceStepThreads& threads = *view.threads;
    CollideSmallObjects(view);
    // Each car's work goes to the thread that stepped its island last step, whose caches hold its
    // bodies.
    CRaceWorldIslands&               islands = threads.Islands();
    std::array<dBodyID, kMaxSpreadCars> chassis{};
    std::array<int32_t, kMaxSpreadCars> owners{};
    const int32_t*                   preferred = nullptr;
    for (int32_t i = 0; i < view.carCount; ++i)
        view.cars[i]->HoldBackSharedWrites(true);
    if (view.carCount <= kMaxSpreadCars) {
        const int32_t* movers = islands.Movers();
        const int32_t  inUse = threads.ThreadsInUse();
        for (int32_t i = 0; i < view.carCount; ++i)
            chassis[static_cast<size_t>(i)] = view.cars[i]->GetChassisBody();
        const bool watched = islands.Watches(chassis.data(), view.carCount);
        for (int32_t i = 0; i < view.carCount; ++i) {
            const int32_t mover = watched ? movers[i] : -1;
            owners[static_cast<size_t>(i)] = mover >= 0 && mover < inUse ? mover : i % inUse;
        }
        islands.WatchBodies(chassis.data(), view.carCount);
        preferred = owners.data();
    }

    const CarThinkFns* think = view.think;
    threads.ForEach(view.carCount, [&view, think](int32_t i) {
        CCarPhysics& car = *view.cars[i];
        car.CaptureState();
        car.PrepareCollision(*view.track);
        car.CollideWithTrack(*view.track);
        car.FindWheelContacts(*view.track);
        if (think && think->look)
            think->look(i, car);
    }, CRaceStepThreads::kItemsPerThread, preferred);
    // The drivers read every car's capture: they decide once every car has looked.
    if (think && think->decide)
        threads.ForEach(view.carCount, [&view, think](int32_t i) { think->decide(i, *view.cars[i], true); },
                        CRaceStepThreads::kItemsPerThread, preferred);
    for (int32_t i = 0; i < view.carCount; ++i) {
        CCarPhysics& car = *view.cars[i];
        car.HandOverTrackImpacts();
        for (int32_t j = i + 1; j < view.carCount; ++j)
            car.CollideWithCar(*view.cars[j]);
        for (int32_t k = 0; k < view.objectCount; ++k)
            car.CollideWithObject(*view.objects[k]);
        if (drive)
            drive(i, car);
    }
    // Each car's joints, sparks and particles are handed over in the race's order as soon as its
    // force step is done, while the later cars' may still be at work: they touch only their own.
    const std::function<void(int32_t)> handOver = [&view, &afterStep](int32_t i) {
        CCarPhysics& car = *view.cars[i];
        car.HoldBackSharedWrites(false);
        car.HandOverContacts();
        car.HandOverSparks();
        if (afterStep)
            afterStep(car);
    };
    threads.ForEach(view.carCount, [&view](int32_t i) {
        CCarPhysics& car = *view.cars[i];
        car.ClearSlipstream();
        for (int32_t j = 0; j < view.carCount; ++j)
            if (j != i)
                car.UpdateSlipstream(*view.cars[j]);
        car.Step();
    }, CRaceStepThreads::kItemsPerThread, preferred, &handOver);

    // Each car is read back on the thread that stepped its island, as soon as that thread's lane
    // is done, while its bodies are in that thread's caches; a car reads only its own bodies.
    const auto readBack = [&view](int32_t i) { ReadBackCar(*view.cars[i]); };
    if (preferred) {
        const CRaceWorldIslands::BodyDoneFn chassisDone = readBack;
        StepWorld(view, &threads, &chassisDone);
        // A car whose island was not stepped (all of it asleep) is read back here.
        const int32_t* movers = islands.Movers();
        for (int32_t i = 0; i < view.carCount; ++i)
            if (movers[i] < 0)
                readBack(i);
    } else {
        StepWorld(view, &threads);
        threads.ForEach(view.carCount, readBack);
    }
    for (int32_t k = 0; k < view.objectCount; ++k)
        view.objects[k]->UpdateFromBody();
}

// The step on the calling thread alone, stage by stage.
void StepRaceWorldOnCaller(const RaceWorldView& view, const CarDriveFn& drive, const CarStepFn& afterStep,
                           const RaceWorldStageFn& stageDone)
{
    CollideSmallObjects(view);
    Mark(stageDone, ERaceWorldStage::Objects);
    CaptureCarsAndFetchTrackCells(view);
    Mark(stageDone, ERaceWorldStage::Capture);
    for (int32_t i = 0; i < view.carCount; ++i) {
        CollideCar(view, i, stageDone);
        CCarPhysics& car = *view.cars[i];
        if (view.think && view.think->look)
            view.think->look(i, car);
        if (view.think && view.think->decide)
            view.think->decide(i, car, false);
        if (drive)
            drive(i, car);
        Mark(stageDone, ERaceWorldStage::Drive);
        car.Step();
        if (afterStep)
            afterStep(car);
        Mark(stageDone, ERaceWorldStage::Force);
    }
    StepWorld(view, nullptr);
    Mark(stageDone, ERaceWorldStage::World);
    ReadBackAfterWorldStep(view);
    Mark(stageDone, ERaceWorldStage::After);
}

}  // namespace

void StepRaceWorld(const RaceWorldView& view, const CarDriveFn& drive, const CarStepFn& afterStep,
                   const RaceWorldStageFn& stageDone)
{
    // A timed split of the stages needs them one after the other.
    if (!view.threads || view.threads->Count() < 2 || stageDone) {
        StepRaceWorldOnCaller(view, drive, afterStep, stageDone);
        return;
    }
    // Every way gives the same step: the pool picks how many threads have lately been fastest.
    CRaceStepThreads& threads = *view.threads;
    const bool        spread = threads.ChooseThreadsForStep() > 1;
    const auto        start = std::chrono::steady_clock::now();
    if (spread)
        StepRaceWorldSpread(view, drive, afterStep);
    else
        StepRaceWorldOnCaller(view, drive, afterStep, {});
    threads.StepTook(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
