#pragma once
// The live part of a race step: the small objects, every car's collisions, wheel rays and
// slipstream, each car's controls and force step, one world step and what is read back after it.
// The race step calls it while the cars are released and the replay records; tests and benchmarks
// that want a world of cars without a level call it too, so they run the game's own order.
// The caller empties the step's contact group afterwards, once the rest of its step is done.

#include <ode/ode.h>

#include <cstdint>
#include <functional>

class CCarPhysics;
class CMiniPhysicsObject;
class CPhysicsMesh;
class CRaceStepThreads;
struct CarThinkFns;

struct RaceWorldView {
    CCarPhysics* const*        cars = nullptr;  // in the race's order: collisions pair each car with those after it
    int32_t                    carCount = 0;
    CMiniPhysicsObject* const* objects = nullptr;
    int32_t                    objectCount = 0;
    const CPhysicsMesh*        track = nullptr;     // required
    dWorldID                   world = nullptr;     // required
    dJointGroupID              contacts = nullptr;  // the step's group, for the small objects' track contacts
    // The library's iterative solver instead of the exact one: only for benchmarks that show what
    // the solver costs; the game never uses it.
    bool                       iterativeSolver = false;
    // Threads to spread the cars' collision and force work and the world's islands over; null or
    // one thread steps everything on the calling thread. The result is the same either way.
    CRaceStepThreads*          threads = nullptr;
    // The drivers' share of the drive decision, to be run side by side; null when the drive
    // function decides alone.
    const CarThinkFns*         think = nullptr;
};

// Sets car i's steering, pedals and shift request between its collisions and its force step.
using CarDriveFn = std::function<void(int32_t carIndex, CCarPhysics& car)>;
using CarStepFn  = std::function<void(CCarPhysics& car)>;  // after each car's force step; may be empty

// The drivers' thinking, split where it starts to read the other cars (CAIDriver::Look and
// Decide): look(i) reads and moves car i alone, right after its wheel rays; decide(i) also reads
// the other cars as captured and what their drivers left, everyLooked telling it whether every
// car has looked this step. Each writes only what is car i's. On one thread each car looks,
// decides and is driven in turn; spread, every car looks, then every car decides, then the cars
// are driven in the race's order.
struct CarThinkFns {
    std::function<void(int32_t carIndex, CCarPhysics& car)>                   look;
    std::function<void(int32_t carIndex, CCarPhysics& car, bool everyLooked)> decide;
};

// Where a timed step has got to, for benchmarks that split its cost; the game passes none.
enum class ERaceWorldStage {
    Objects,     // small objects read back and collided with the track
    Capture,     // every car captured and its track cell fetched
    Track,       // one car against the track
    Wheels,      // its wheel rays
    Cars,        // against the cars after it
    SmallObjects,
    Slipstream,
    Drive,
    Force,       // its force step and the after-step call
    World,       // the world step
    After,       // cars captured again, odometers, small objects read back
};
using RaceWorldStageFn = std::function<void(ERaceWorldStage stage)>;  // called as each stage ends

void StepRaceWorld(const RaceWorldView& view, const CarDriveFn& drive, const CarStepFn& afterStep = {},
                   const RaceWorldStageFn& stageDone = {});
