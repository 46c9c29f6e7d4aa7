// The sample cars on the sample tracks: the generated content loaded as the game loads it, each car
// a content check of its own stepped by the race's world step.
#include "CarTestRig.h"
#include "SampleContent.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"
#include "game/app/race/RaceWorldStep.h"

namespace {

using cartest::World;

// Builds cars from the sample content, drives them on the sample tracks with scripted steering and
// pedals, and compares the outcome with limits and a separate top-speed calculation. A test loads
// a track and its grid, adds cars to a World of its own, and steps it with a callback that sets
// the controls; the captured state is read once the step returns. The loops count 49 steps to the
// second. Loading helpers return null on failure, so the caller has to assert before using the
// pointer. The environment registered here belongs to GoogleTest, which sets it up before the
// first test.
const auto* const s_physicsEnvironment = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// A sample car built into the world at a pose; fails the test when the content is missing.
CCarPhysics* AddSampleCar(World& world, const char* name, Vec3 position, Vec3 forward, Vec3 up = {0, 1, 0})
{
    const CCarDefinition* definition = sample::Car(name);
    // EXPECT with an explicit return is used because the ASSERT macros only compile in functions
    // returning void. The caller repeats the null check with ASSERT to end its own test.
    EXPECT_NE(definition, nullptr) << name << ": build the data target";
    if (!definition)
        return nullptr;
    auto car = sample::MakeCar(*definition);
    EXPECT_TRUE(car) << name << ": car.txt unreadable";
    if (!car)
        return nullptr;
    // Ownership moves into the world, so the returned pointer is a borrowed one and must not be
    // used after that world is gone.
    return &world.AddCar(std::move(car), position, forward, up);
}

const CPhysicsMesh* SampleTrack(const char* layout)
{
    // A missing mesh is reported here but still returned as null, so callers have to check it
    // before they step a world on it.
    const CPhysicsMesh* mesh = sample::Track(layout);
    EXPECT_NE(mesh, nullptr) << layout << ": build the data target";
    return mesh;
}

// Moves the car's bodies by d, keeping their motion: the drag strip becomes an endless straight.
void Shift(CCarPhysics& car, Vec3 d)
{
    // dBodyGetPosition returns a pointer into the body's own storage. The three sums are formed as
    // arguments before dBodySetPosition overwrites that storage, so reading through p is sound
    // here but would not be after the call.
    auto move = [&](dBodyID body) {
        const dReal* p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + static_cast<dReal>(d.x), p[1] + static_cast<dReal>(d.y), p[2] + static_cast<dReal>(d.z));
    };
    // Chassis and wheels are separate bodies, so all five get the same offset. Moving the chassis
    // alone would leave the wheels behind and tear the car's layout apart.
    move(car.GetChassisBody());
    for (int i = 0; i < 4; ++i)
        move(car.GetWheelBody(i));
}

// Steers toward the line x = lane while heading along +z.
float KeepLane(const CCarPhysics& car, float lane)
{
    // The heading term damps the return to the lane. A car 2 m to the +x side and pointing
    // straight ahead gets -0.1; once its forward axis has swung to x = -0.1 that term adds 0.15
    // and the result is +0.05, straightening it before it crosses the line. An offset of 6 m alone
    // reaches the limit of 0.3.
    const float offset = car.GetCapturedPosition().x - lane;
    return std::clamp(-offset * 0.05f - car.GetCapturedAxes()[2].x * 1.5f, -0.3f, 0.3f);
}

// Throttle that keeps the car near kmh: at part throttle and low engine speed the engine brakes
// harder than it drives, which on a front-driven car is braking through the steered wheels.
float HoldSpeed(const CCarPhysics& car, float kmh)
{
    // At the wanted speed the pedal rests at 0.6. It reaches full throttle 4 km/h below that speed
    // and closes completely 6 km/h above it.
    return std::clamp(0.6f + (kmh - car.GetCapturedSpeedKmh()) * 0.1f, 0.0f, 1.0f);
}

// Distance from p along dir to the nearest steep face of the mesh that faces back at p; -1 if none.
float DistanceToWall(const CPhysicsMesh& mesh, Vec3 p, Vec3 dir)
{
    // A negative value means no face has been found yet, which is why the comparison below tests
    // best < 0 before it compares distances.
    float best = -1.0f;
    const Vec3* v = mesh.GetPositions();
    for (const PhysicsTriangle& t : mesh.GetTriangles()) {
        const Vec3  n = t.Normal();
        // Negative when the face looks back along the ray. Faces seen from behind or lying
        // parallel to the ray are skipped, which also keeps the division below away from zero.
        const float along = Dot(n, dir);
        if (std::fabs(n.y) > 0.5f || along >= 0.0f)
            continue;
        // Solves the plane equation n·x + d = 0 along the ray. For a wall at x = 10 with normal
        // (-1, 0, 0) and d = 10, a start at x = 2 and direction +x, this is -(-2 + 10) / -1 = 8.
        // The result is in metres only if dir has unit length.
        const float distance = -(Dot(n, p) + t.d) / along;
        // The hit must lie ahead and beat the best so far before the triangle test runs, since the
        // plane extends beyond the triangle's edges.
        if (distance > 0.0f && (best < 0.0f || distance < best) && PointInTriangle(p + dir * distance, v[t.i0], v[t.i1], v[t.i2]))
            best = distance;
    }
    return best;
}

// Checks the ground the driving tests stand on: wheel order, bounding radius, unit grid axes and
// slots that have road under them. A failure here can explain odd results in the later tests.
TEST(SampleContent, EveryCarAndTrackLoadsWithAGrid)
{
    for (const char* name : sample::kCars) {
        SCOPED_TRACE(name);
        const CCarDefinition* definition = sample::Car(name);
        ASSERT_NE(definition, nullptr);
        EXPECT_FALSE(definition->m_modified);
        const CCarParams& p = definition->m_params;
        EXPECT_GT(p.m_mass, 500);
        EXPECT_GT(p.m_power, 0.0f);
        // The curve is sampled at engine speed divided by 10000, as PredictTopSpeed does it, so
        // 0.4 stands for 4000 rpm.
        EXPECT_GT(p.m_torqueCurve.Evaluate(0.4f), 0.05f) << "a torque curve was read";
        // The two shares split the engine torque between the axles, so a sum other than 1 would
        // create or lose drive.
        EXPECT_NEAR(p.m_frontDrive + p.m_rearDrive, 1.0f, 1e-5f);
        auto car = sample::MakeCar(*definition);
        ASSERT_TRUE(car);
        for (int i = 0; i < 4; ++i) {
            EXPECT_GT(car->GetMount(i).radius, 0.2f) << "wheel " << i;
            // Even wheel indices sit at negative x and odd ones do not. PredictTopSpeed further
            // relies on mount 0 being at the front and mount 2 at the rear.
            EXPECT_EQ(car->GetMount(i).position.x < 0.0f, i % 2 == 0) << "wheel " << i;
        }
        EXPECT_EQ(car->GetCollisionSphereCount(), 14);
        // The radius is half the car's length. The collision tests use it as the distance from the
        // sphere's centre to the nose or tail.
        EXPECT_NEAR(car->GetBoundingSphere().radius, sample::SpecSheetMetres(*definition, SpecLength) / 2, 0.01f);
    }
    for (const char* layout : sample::kTracks) {
        SCOPED_TRACE(layout);
        const CPhysicsMesh* mesh = SampleTrack(layout);
        ASSERT_NE(mesh, nullptr);
        EXPECT_FALSE(mesh->IsModified());
        sample::Grid grid;
        ASSERT_TRUE(sample::LoadGrid(layout, grid));
        // Later tests multiply this vector by a speed in m/s to launch a car, so a length other
        // than 1 would change the launch speed.
        EXPECT_NEAR(Length(grid.forward), 1.0f, 1e-3f);
        EXPECT_NEAR(grid.up.y, 1.0f, 1e-3f);
        for (int i = 0; i < sample::kGridSlots; ++i)
            EXPECT_FALSE(mesh->GetTrianglesAt(grid.slots[i]).IsEmpty()) << "slot " << i << " lies on the mesh";
    }
}

}  // namespace

namespace {

// Where full throttle settles in one gear for a car of these parameters and this wheel layout: the
// speed at which the gear's drive force meets the air drag. A driven wheel pushes with the
// larger of the torque the spin feedback balances (torque / 0.00004) and the tyre force of the slip
// that one step's torque builds on a free-rolling wheel (the spin never falls below the road speed).
// Axle loads: the sprung weight shared out, the drag's pitch moment moving load to the rear.
struct TopSpeed {
    float kmh = 0.0f;
    float rpm = 0.0f;  // as the gearbox reads it there
};

TopSpeed PredictTopSpeed(const CCarParams& p, const CCarPhysics& car, int32_t gear)
{
    // The rear wheel's radius is used for both axles and for the engine speed.
    const float r = car.GetMount(2).radius;
    const float radiusRatio = 0.34f / r;
    // Positive when the hubs lie below the chassis origin, so that drag lifts the front and
    // presses on the rear.
    const float pitchArm = -car.GetMount(0).position.y;  // drag at the chassis, tyre forces at the hubs
    const float wheelbase = car.GetMount(0).position.z - car.GetMount(2).position.z;
    const float sprung = 0.84f * static_cast<float>(p.m_mass) * 9.81f;
    // Overall reduction from engine to wheel; it raises the torque and the engine speed by the
    // same factor.
    const float ratio = p.m_gearRatios[gear] * p.m_finalDrive * p.m_finalDriveFudge;
    auto torqueAt = [&](float v) {
        // Road speed to wheel turns per second, then per minute, then through the gearing. At 30
        // m/s with r = 0.3 and ratio 4 this is 15.9 turns a second, 955 rpm at the wheel and about
        // 3820 at the engine.
        const float rpm = v / (6.2831855f * r) * 60.0f * ratio;
        // The lookup does not go below 1000 rpm, so torque at crawling speed is that of the curve
        // at 0.1.
        return ratio * p.m_torqueCurve.Evaluate(std::max(rpm, 1000.0f) / 10000.0f) * p.m_power * 0.01f;
    };
    float best = 0.0f;
    // Scans upward in steps of 0.01 m/s, or 0.036 km/h, and keeps the last speed at which drive
    // still covers drag. Stopping at the first shortfall matches a car accelerating from rest,
    // which could not get past that speed to a later balance point.
    for (float v = 1.0f; v < 150.0f; v += 0.01f) {
        const float torque = torqueAt(v);
        // Comes to 0.54 v². At 100 km/h, 27.78 m/s, that is 417 N, the figure the air drag test
        // measures on the chassis.
        const float drag = v * v * 0.45f * 1.2f;
        float drive = 0.0f;
        for (int axle = 0; axle < 2; ++axle) {
            const float share = axle == 0 ? p.m_frontDrive : p.m_rearDrive;
            if (share <= 0.0f)
                continue;
            // Load on one wheel: a quarter of the sprung weight and of the downforce, which is 5%
            // of the drag, plus or minus half the axle's pitch transfer. With 417 N of drag, an
            // arm of 0.2 m and a wheelbase of 2.5 m, each front wheel loses 16.7 N and each rear
            // wheel gains it.
            const float load = (sprung + 0.05f * drag) / 4.0f + (axle == 0 ? -1.0f : 1.0f) * drag * pitchArm / wheelbase / 2.0f;
            // Grip per newton falls as load rises: the factor goes from 1.4 at no load to 0.7 at
            // 15000 N and stays there. A load of 3000 N gives 1.26 and so counts as 3780 N.
            const float effective = load * (1.4f - 0.7f * std::min(load, 15000.0f) / 15000.0f);
            const float grip = axle == 0 ? p.m_frontLongGrip : p.m_rearLongGrip;
            // Camber is stored in degrees and converted to radians here; one degree costs about
            // 1.7% of the grip.
            const float camber = 1.0f - std::sin((axle == 0 ? p.m_frontCamber : p.m_rearCamber) / 57.295776f);
            // The radius cancels, because r times radiusRatio is 0.34, leaving 6.8 times the
            // axle's torque share. The factor 20 is the scale the tyre curve works in, the same
            // one BrakeFrom100 applies to a wheel's slip.
            const float slip = r * torque * share * radiusRatio * 20.0f;
            const float tyre = TyreCurve(slip, 1.7f, -6.0f, 0.45f) * effective * camber * grip;
            // Two wheels to an axle. A torque share of 0.04, for example, gives 0.04 / 0.00004 =
            // 1000 N from the spin feedback, and the tyre force replaces it only when larger.
            drive += 2.0f * std::max(torque * share / 0.00004f, tyre);
        }
        if (drive < drag)
            break;
        best = v;
    }
    // The box reads the engine speed off the faster rear wheel, slip included when it is driven.
    const float rearSlip = r * torqueAt(best) * p.m_rearDrive * radiusRatio;  // m per step
    // best / 49 is the distance rolled in one step, so the bracket raises the engine speed by the
    // relative slip. At 49 m/s a rear slip of 0.05 m per step adds 5%; with no rear drive the slip
    // is zero and nothing is added.
    const float rpm = best / (6.2831855f * r) * 60.0f * ratio * (1.0f + rearSlip / (best / 49.0f));
    return {best * 3.6f, rpm};
}

// The gear the automatic box settles in: the first whose settled engine speed stays at or below the
// redline. Within 3% of the redline the next gear is as likely.
int32_t PredictFinalGear(const CCarParams& p, const CCarPhysics& car, bool& marginal)
{
    marginal = false;
    // Index 2 is first gear. The loop leaves out the highest gear, index m_numGears + 1, because
    // there is nothing above it to shift to; it is the fallback returned when all lower gears
    // settle beyond the redline. With five gears the loop tries 2 to 5 and falls back to 6.
    for (int32_t gear = 2; gear <= p.m_numGears; ++gear) {
        const float rpm = PredictTopSpeed(p, car, gear).rpm;
        if (rpm <= static_cast<float>(p.m_redline)) {
            // With a redline of 6000, a settled speed above 5820 is too close to call, and the
            // test then also accepts the next index.
            marginal = rpm > 0.97f * static_cast<float>(p.m_redline);
            return gear;
        }
    }
    return p.m_numGears + 1;
}

// Full throttle on the drag strip, wrapped round so it never ends.
TEST(SampleContent, FullThrottleShiftsUpThroughEveryGearToTheTopSpeedOfPowerAndDrag)
{
    const CPhysicsMesh* strip = SampleTrack("Saltflat");
    ASSERT_NE(strip, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Saltflat", grid));
    for (const char* name : sample::kCars) {
        SCOPED_TRACE(name);
        World world;
        const Vec3 slot = grid.slots[0];
        CCarPhysics* car = AddSampleCar(world, name, slot + Vec3{0, 0.5f, 0}, grid.forward);
        ASSERT_NE(car, nullptr);
        car->SetHoldDown(true);
        std::vector<int32_t> gears;
        float speedAt120s = 0.0f;
        float speed = 0.0f;
        // 150 simulated seconds; the last 30 serve to show that the speed has settled.
        for (int step = 0; step < 49 * 150; ++step) {
            world.Step(*strip, [&](size_t, CCarPhysics& c) {
                c.SetSteering(KeepLane(c, slot.x), true, true);
                c.SetPedals(1, 0, 0);
            });
            // Index 1 is not recorded, and a return to the gear last recorded adds nothing. A
            // shift down would add an entry and break the comparison with the expected sequence
            // below.
            if (car->GetGear() != 1 && (gears.empty() || gears.back() != car->GetGear()))
                gears.push_back(car->GetGear());
            // Only z changes, by 550 m, so the lane offset that KeepLane steers by is unaffected
            // and the car carries on at the same speed.
            if (car->GetCapturedPosition().z > 650.0f)
                Shift(*car, {0, 0, -550.0f});
            if (step == 49 * 120)
                speedAt120s = car->GetCapturedSpeedKmh();
            speed = car->GetCapturedSpeedKmh();
            ASSERT_TRUE(cartest::Finite(car->GetCapturedPosition())) << "step " << step;
        }
        const CCarParams& params = sample::Car(name)->m_params;
        bool          marginal = false;
        // The prediction uses the parameters and the wheel mounts, not the simulated speed or
        // gear, so it remains an independent check on the run.
        const int32_t finalGear = PredictFinalGear(params, *car, marginal);
        const int32_t reached = gears.empty() ? 0 : gears.back();
        EXPECT_TRUE(reached == finalGear || (marginal && reached == finalGear + 1)) << "ends in gear index " << reached;
        std::vector<int32_t> expected;
        for (int g = 2; g <= reached; ++g)
            expected.push_back(g);
        EXPECT_EQ(gears, expected) << "up through the gears in order, none twice";
        // The speed is predicted for the gear actually reached, which may be the neighbour allowed
        // in a marginal case. The lower limit of 2 keeps the index on a forward gear if none was
        // recorded.
        const float predicted = PredictTopSpeed(params, *car, std::max(reached, 2)).kmh;
        EXPECT_GT(predicted, 120.0f);
        EXPECT_NEAR(speed, predicted, 0.03f * predicted) << "top speed against power and drag";
        RecordProperty(std::string(name) + "_top_kmh", std::to_string(speed));
        RecordProperty(std::string(name) + "_top_gear", std::to_string(car->GetGear() - 1));
        EXPECT_NEAR(speed, speedAt120s, 2.0f) << "settled";
        EXPECT_NEAR(car->GetCapturedPosition().x, slot.x, 1.0f) << "kept its lane";
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(car->GetWheel(i).onGround) << "wheel " << i;
    }
}

// Full throttle from a standstill spins the driven wheels of the front-driven cars: the traction
// cut catches them and the wheels come back to the road speed, so the box can shift up.
TEST(SampleContent, FrontDrivenLaunchWheelspinIsCutAndEnds)
{
    const CPhysicsMesh* strip = SampleTrack("Saltflat");
    ASSERT_NE(strip, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Saltflat", grid));
    for (const char* name : {"Runabout", "Sparrow"}) {
        SCOPED_TRACE(name);
        World world;
        const Vec3   slot = grid.slots[0];
        CCarPhysics* car = AddSampleCar(world, name, slot + Vec3{0, 0.5f, 0}, grid.forward);
        ASSERT_NE(car, nullptr);
        bool  cut = false;
        float worstSpin = 0.0f;  // front spin over the free-rolling spin
        for (int step = 0; step < 49 * 8; ++step) {
            world.Step(*strip, [&](size_t, CCarPhysics& c) {
                c.SetSteering(KeepLane(c, slot.x), true, true);
                c.SetPedals(1, 0, 0);
            });
            cut = cut || car->IsTractionCutActive();
            const CCarPhysics::Wheel& w = car->GetWheel(0);
            // At a standstill the free-rolling spin is near zero and the ratio would be
            // meaningless or infinite, so those steps are left out.
            if (w.freeSpin > 0.1f)
                worstSpin = std::max(worstSpin, w.spin / w.freeSpin);
        }
        EXPECT_TRUE(cut);
        EXPECT_LT(worstSpin, 2.0f) << "the front wheels never run away from the road speed";
        const CCarPhysics::Wheel& w = car->GetWheel(0);
        // Checked after 8 seconds, when the launch should be over: the wheel turns within 5% of
        // its rolling speed.
        EXPECT_NEAR(w.spin, w.freeSpin, 0.05f * w.freeSpin) << "gripping again";
        EXPECT_GE(car->GetGear(), 3) << "shifted up out of first";
        EXPECT_LT(car->GetRpm(), static_cast<float>(sample::Car(name)->m_params.m_redline) + 500.0f);
    }
}

TEST(SampleContent, AirDragAndDownforceAt100KmhAreTheSameForEveryUndamagedCar)
{
    const CPhysicsMesh* strip = SampleTrack("Saltflat");
    ASSERT_NE(strip, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Saltflat", grid));
    for (const char* name : sample::kCars) {
        SCOPED_TRACE(name);
        World world;
        CCarPhysics* car = AddSampleCar(world, name, grid.slots[0] + Vec3{0, 0.5f, 0}, grid.forward);
        ASSERT_NE(car, nullptr);
        // About 0.6 s for the car to drop from its 0.5 m start height and come to rest on its
        // wheels before it is launched.
        for (int i = 0; i < 30; ++i)
            world.Step(*strip);
        World::Launch(*car, grid.forward * (100.0f / 3.6f));
        // The race's world step, read as the car's force step ends: with the pedals off the
        // chassis then carries only the air.
        CCarPhysics* cars[] = {car};
        RaceWorldView view;
        view.cars = cars;
        view.carCount = 1;
        view.track = strip;
        view.world = world.Id();
        view.contacts = world.Contacts();
        Vec3 force;
        StepRaceWorld(
            view, [](int32_t, CCarPhysics& c) { c.SetPedals(0, 0, 0); }, {},
            [&](ERaceWorldStage stage) {
                // The force has to be read at this stage, because ODE clears a body's accumulated
                // force when the world is stepped. Read after StepRaceWorld returned, it would no
                // longer hold the air forces.
                if (stage != ERaceWorldStage::Force)
                    return;
                const dReal* f = dBodyGetForce(car->GetChassisBody());
                force = {static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2])};
            });
        EXPECT_NEAR(-Dot(force, grid.forward), 417.0f, 2.0f) << "drag";
        // Measured along the car's own up axis. It is 5% of the drag: 0.05 × 417 = 20.9 N.
        EXPECT_NEAR(-Dot(force, car->GetCapturedAxes()[1]), 21.0f, 0.5f) << "downforce";
        EXPECT_NEAR(car->GetLastDrag(), 417.0f, 2.0f);
        // StepRaceWorld was called directly, so the contact joints of that step are removed by
        // hand here.
        dJointGroupEmpty(world.Contacts());
    }
}

}  // namespace

namespace {

// A distance of -1 marks a run that did not finish: content missing, 100 km/h not reached within
// 30 s, or no stop within 20 s. The callers' lower limits on the distance turn that into a
// failure.
struct BrakeRun {
    float distance = -1.0f;  // m from 100 km/h to a stop
    bool  antiLockSeen = false;
    bool  lockedThenReleased = false;
    float drift = 0.0f;  // m sideways
};

// Accelerates on the drag strip to 100 km/h, then brakes with the handbrake held at `handbrake`.
BrakeRun BrakeFrom100(const char* name, float handbrake)
{
    BrakeRun run;
    const CPhysicsMesh* strip = SampleTrack("Saltflat");
    sample::Grid grid;
    if (!strip || !sample::LoadGrid("Saltflat", grid))
        return run;
    World world;
    const Vec3   slot = grid.slots[0];
    CCarPhysics* car = AddSampleCar(world, name, slot + Vec3{0, 0.5f, 0}, grid.forward);
    if (!car)
        return run;
    car->SetHoldDown(true);
    int step = 0;
    for (; step < 49 * 30 && car->GetCapturedSpeedKmh() < 100.0f; ++step)
        world.Step(*strip, [&](size_t, CCarPhysics& c) {
            c.SetSteering(KeepLane(c, slot.x), true, true);
            c.SetPedals(1, 0, 0);
        });
    if (car->GetCapturedSpeedKmh() < 100.0f)
        return run;
    const Vec3 start = car->GetCapturedPosition();
    bool  locked[4] = {};
    float lockedSpin[4] = {};
    // Stops below 0.5 km/h rather than at exactly zero, which a simulated car may not reach.
    for (step = 0; step < 49 * 20 && car->GetCapturedSpeedKmh() > 0.5f; ++step) {
        world.Step(*strip, [&](size_t, CCarPhysics& c) {
            // No lane keeping while braking, so any sideways pull by the brakes shows up in the
            // drift.
            c.SetSteering(0.0f, false, true);
            c.SetPedals(0, 1, handbrake);
        });
        run.antiLockSeen = run.antiLockSeen || car->IsAntiLockActive();
        // A wheel far slower than the road is locking: anti-lock must let it spin up.
        for (int i = 0; i < 4; ++i) {
            const CCarPhysics::Wheel& w = car->GetWheel(i);
            // Compares with the previous step, so this test must come before the two arrays are
            // updated. It needs the wheel to have been locking one step ago and to turn faster now
            // while anti-lock is active.
            if (locked[i] && car->IsAntiLockActive() && w.spin > lockedSpin[i])
                run.lockedThenReleased = true;
            // Locking means a slip below -0.1 on the ground. The lower limit on ground speed
            // leaves out the last moments before standstill.
            locked[i] = w.onGround && w.slip * 20.0f < -2.0f && w.groundSpeed > 0.1f;
            lockedSpin[i] = w.spin;
        }
    }
    if (car->GetCapturedSpeedKmh() <= 0.5f)
        run.distance = Dot(car->GetCapturedPosition() - start, grid.forward);
    run.drift = std::fabs(car->GetCapturedPosition().x - start.x);
    return run;
}

TEST(SampleContent, BrakingFrom100StopsInAPlausibleDistanceAndAntiLockFreesLockedWheels)
{
    for (const char* name : sample::kCars) {
        SCOPED_TRACE(name);
        const BrakeRun run = BrakeFrom100(name, 0.0f);
        // Between about 0.6 g and 1.3 g of mean deceleration.
        EXPECT_GT(run.distance, 30.0f);
        // From v² / 2d with v = 27.78 m/s: 65 m corresponds to 5.9 m/s², and 30 m to 12.9 m/s².
        EXPECT_LT(run.distance, 65.0f);
        EXPECT_LT(run.drift, 0.5f) << "stops straight";
        RecordProperty(std::string(name) + "_stop_m", std::to_string(run.distance));
        // The handbrake locks the rear wheels; anti-lock still frees the fronts it catches locking.
        const BrakeRun hard = BrakeFrom100(name, 1.0f);
        EXPECT_GT(hard.distance, 0.0f) << "stops";
        EXPECT_TRUE(hard.antiLockSeen);
        EXPECT_TRUE(hard.lockedThenReleased) << "a locked wheel spins up again under anti-lock";
    }
}

TEST(SampleContent, SteeringRightTurnsRightAndLeftTurnsLeftAtEverySpeed)
{
    const CPhysicsMesh* circuit = SampleTrack("Brackenfield");
    ASSERT_NE(circuit, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Brackenfield", grid));
    for (const char* name : {"Corsair", "Runabout"}) {  // rear- and front-driven
        for (float kmh : {10.0f, 30.0f, 60.0f, 100.0f, 140.0f}) {
            // Both directions share the same expectations: multiplying a measured value by the
            // input makes it positive whenever the car responds to the correct side.
            for (float input : {1.0f, -1.0f}) {
                SCOPED_TRACE(testing::Message() << name << " at " << kmh << " km/h, input " << input);
                World world;
                CCarPhysics* car = AddSampleCar(world, name, grid.slots[0] + Vec3{0, 0.5f, 0}, grid.forward);
                ASSERT_NE(car, nullptr);
                for (int i = 0; i < 30; ++i)
                    world.Step(*circuit);
                World::Launch(*car, grid.forward * (kmh / 3.6f));
                const Vec3 start = car->GetCapturedPosition();
                for (int step = 0; step < 25; ++step)
                    world.Step(*circuit, [&](size_t, CCarPhysics& c) {
                        c.SetSteering(input, true, true);
                        // The throttle is adjusted to hold the speed, so engine braking through
                        // the steered wheels does not disturb the result.
                        c.SetPedals(HoldSpeed(c, kmh), 0, 0);
                    });
                // The forward axis must have turned by more than about 1.1 degrees, the angle
                // whose sine is 0.02, within 25 steps or half a second.
                EXPECT_GT(Dot(car->GetCapturedAxes()[2], grid.right) * input, 0.02f) << "heading";
                EXPECT_GT(Dot(car->GetCapturedPosition() - start, grid.right) * input, 0.0f) << "path";
                EXPECT_GT(Dot(car->GetCapturedAngularVelocity(), grid.up) * input, 0.0f) << "yawing that way";
                EXPECT_GT(car->GetSteeringAngle() * input, 0.0f);
            }
        }
    }
}

TEST(SampleContent, CarOnItsSideOrRoofStaysFinite)
{
    const CPhysicsMesh* circuit = SampleTrack("Brackenfield");
    ASSERT_NE(circuit, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Brackenfield", grid));
    // Lying on either side, on the roof, and on the roof with a tilt. The last sum is shorter than
    // 1, about 0.95, so it is normalized.
    const Vec3 ups[] = {grid.right, grid.right * -1.0f, grid.up * -1.0f, Normalize(grid.right * 0.3f - grid.up * 0.9f)};
    for (const char* name : {"Vortex", "Sparrow"}) {
        for (Vec3 up : ups) {
            SCOPED_TRACE(testing::Message() << name << ", up " << up.x << " " << up.y << " " << up.z);
            World world;
            const Vec3   slot = grid.slots[0];
            CCarPhysics* car = AddSampleCar(world, name, slot + Vec3{0, 1.2f, 0}, grid.forward, up);
            ASSERT_NE(car, nullptr);
            car->SetHoldDown(true);
            for (int step = 0; step < 300; ++step) {
                world.Step(*circuit, [&](size_t, CCarPhysics& c) {
                    // Full lock changes side every 50 steps and the brake comes on for 10 steps in
                    // 60 against full throttle, so the wheels see abrupt changes while the car
                    // lies in an unusual pose.
                    c.SetSteering(step % 100 < 50 ? 1.0f : -1.0f, true, true);
                    c.SetPedals(1, step % 60 < 10 ? 1.0f : 0.0f, 0);
                });
                // ASSERT ends the test at the first bad step, since a NaN would spread to the
                // other values and hide where it began.
                ASSERT_TRUE(cartest::Finite(car->GetCapturedPosition())) << step;
                ASSERT_TRUE(cartest::Finite(car->GetCapturedLinearVelocity())) << step;
                ASSERT_TRUE(std::isfinite(car->GetRpm())) << step;
                for (int i = 0; i < 4; ++i) {
                    ASSERT_TRUE(std::isfinite(car->GetWheel(i).spin)) << step;
                    ASSERT_TRUE(cartest::Finite(car->GetWheel(i).force)) << step;
                    ASSERT_TRUE(std::isfinite(car->GetWheel(i).slip)) << step;
                }
            }
            EXPECT_LT(car->GetCapturedPosition().y, slot.y + 3.0f) << "still lying on the track";
            EXPECT_GT(car->GetCapturedPosition().y, slot.y) << "not fallen through";
        }
    }
}

}  // namespace

namespace {

TEST(SampleContent, CarDrivenIntoTheWallMakesImpactRecordsAndStops)
{
    const CPhysicsMesh* circuit = SampleTrack("Brackenfield");
    ASSERT_NE(circuit, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Brackenfield", grid));
    const Vec3  slot = grid.slots[0];
    // Across the track, off the road to the right.
    const float wall = DistanceToWall(*circuit, slot + Vec3{0, 0.5f, 0}, grid.right);
    // Also rejects the -1 that DistanceToWall returns when it finds no wall. The car needs the
    // room to settle and be launched.
    ASSERT_GT(wall, 6.0f) << "a wall beside the front straight";
    ASSERT_LT(wall, 40.0f);
    for (const char* name : {"Corsair", "Runabout"}) {
        SCOPED_TRACE(name);
        World world;
        CCarPhysics* car = AddSampleCar(world, name, slot + Vec3{0, 0.5f, 0}, grid.right);
        ASSERT_NE(car, nullptr);
        for (int i = 0; i < 30; ++i)
            world.Step(*circuit);
        World::Launch(*car, grid.right * (70.0f / 3.6f));
        // Distance from the car's origin to its nose, as the sphere's radius is half the length.
        const float nose = car->GetBoundingSphere().centre.z + car->GetBoundingSphere().radius;
        int   records = 0;
        float headOn = 0.0f, glancing = 0.0f;
        float furthest = 0.0f;
        bool  impactFlag = false;
        for (int step = 0; step < 49 * 4; ++step) {
            // Some throttle stays on after the hit, so the car goes on pressing against the wall
            // and would creep through if contact gave way.
            world.Step(*circuit, [](size_t, CCarPhysics& c) { c.SetPedals(0.4f, 0, 0); });
            for (const ImpactRecord& r : car->GetImpacts()) {
                ++records;
                headOn += r.headOn;
                glancing += r.glancing;
                // Zero marks contact with the track; the test with two cars counts the records
                // where it is set.
                EXPECT_EQ(r.carContact, 0);
                EXPECT_GT(r.point.z, 1.0f) << "the front of the car";
                EXPECT_GT(r.normal.z, 0.8f) << "into the wall, ahead";
            }
            bool flag = false;
            car->PopImpact(flag);
            impactFlag = impactFlag || flag;
            furthest = std::max(furthest, Dot(car->GetCapturedPosition() - slot, grid.right));
        }
        EXPECT_GT(records, 0);
        // The strengths are summed over the whole run, so a few sliding contacts after the first
        // hit do not decide the result.
        EXPECT_GT(headOn, 3.0f * glancing) << "a head-on hit";
        EXPECT_TRUE(impactFlag);
        // Both lengths are measured from the slot along grid.right. The 0.3 m allows for the
        // bodies sinking slightly into each other at impact.
        EXPECT_LT(furthest + nose, wall + 0.3f) << "the nose never goes through the wall";
        EXPECT_GT(furthest + nose, wall - 1.0f) << "it reached the wall";
    }
}

TEST(SampleContent, TwoCarsThatMeetPushEachOtherApart)
{
    const CPhysicsMesh* strip = SampleTrack("Saltflat");
    ASSERT_NE(strip, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Saltflat", grid));
    World world;
    // A heavy car runs into the back of a light one standing on the slot ahead.
    CCarPhysics* a = AddSampleCar(world, "Corsair", grid.slots[2] + Vec3{0, 0.5f, 0}, grid.forward);
    CCarPhysics* b = AddSampleCar(world, "Runabout", grid.slots[0] + Vec3{0, 0.5f, 0}, grid.forward);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 30; ++i)
        world.Step(*strip);
    const float bStart = Dot(b->GetCapturedPosition(), grid.forward);
    World::Launch(*a, grid.forward * (30.0f / 3.6f));
    // Centre distance when nose meets tail, since each radius is half a car's length.
    const float touching = a->GetBoundingSphere().radius + b->GetBoundingSphere().radius;
    int   aRecords = 0, bRecords = 0;
    float closest = 100.0f;
    for (int step = 0; step < 150; ++step) {
        // Neither car is driven, so any movement of b comes from being hit.
        world.Step(*strip, [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 0); });
        for (const ImpactRecord& r : a->GetImpacts()) {
            aRecords += r.carContact;
            EXPECT_GT(r.point.z, 0.0f) << "a is hit at its front";
        }
        for (const ImpactRecord& r : b->GetImpacts()) {
            bRecords += r.carContact;
            EXPECT_LT(r.point.z, 0.0f) << "b is hit at its rear";
        }
        closest = std::min(closest, Length(b->GetCapturedPosition() - a->GetCapturedPosition()));
        ASSERT_TRUE(cartest::Finite(a->GetCapturedPosition()) && cartest::Finite(b->GetCapturedPosition()));
    }
    EXPECT_GT(aRecords, 0);
    EXPECT_EQ(aRecords, bRecords) << "one record on each car per touch";
    EXPECT_GT(Dot(b->GetCapturedPosition(), grid.forward) - bStart, 1.0f) << "b is pushed ahead";
    EXPECT_GT(closest, touching - 0.4f) << "the bodies do not pass through each other";
    float speed = 0.0f;
    EXPECT_GT(a->PopCarContact(speed), 0.5f) << "a nearly head-on contact";
    // 0.05 m per step is about 2.5 m/s; the launch at 30 km/h amounts to 0.17 m per step.
    EXPECT_GT(speed, 0.05f) << "m per step";
}

// Every slot of every sample grid holds a car placed as the level loader places it, with the
// hold-down on as after the start signal.
TEST(SampleContent, HoldDownKeepsEveryCarOnItsGridSlot)
{
    for (const char* layout : sample::kTracks) {
        SCOPED_TRACE(layout);
        const CPhysicsMesh* mesh = SampleTrack(layout);
        ASSERT_NE(mesh, nullptr);
        sample::Grid grid;
        ASSERT_TRUE(sample::LoadGrid(layout, grid));
        World world;
        std::vector<CCarPhysics*> cars;
        for (int i = 0; i < sample::kGridSlots; ++i) {
            // The index wraps after six cars, so slot 6 takes the same car as slot 0.
            CCarPhysics* car = AddSampleCar(world, sample::kCars[i % 6], grid.slots[i] + grid.up * 0.5f, grid.forward, grid.up);
            ASSERT_NE(car, nullptr);
            car->SetHoldDown(true);
            car->ChangeGear(2);
            cars.push_back(car);
        }
        // The handbrake is on for about three seconds, long enough for a slow creep off the slot
        // to show.
        for (int step = 0; step < 150; ++step)
            world.Step(*mesh, [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
        for (int i = 0; i < sample::kGridSlots; ++i) {
            SCOPED_TRACE(testing::Message() << "slot " << i);
            // The offset is split along the grid's own axes, so a sloping grid does not count as
            // sideways or forward movement.
            const Vec3 off = cars[static_cast<size_t>(i)]->GetCapturedPosition() - grid.slots[i];
            EXPECT_LT(std::fabs(Dot(off, grid.forward)), 0.1f);
            EXPECT_LT(std::fabs(Dot(off, grid.right)), 0.1f);
            EXPECT_GT(Dot(off, grid.up), 0.4f) << "on its wheels";
            EXPECT_LT(Dot(off, grid.up), 1.0f);
            EXPECT_LT(cars[static_cast<size_t>(i)]->GetCapturedSpeedKmh(), 0.5f);
            for (int w = 0; w < 4; ++w)
                EXPECT_TRUE(cars[static_cast<size_t>(i)]->GetWheel(w).onGround) << "wheel " << w;
        }
    }

    // A car thrown upward off its slot: the hold-down pulls it back to within 0.5 m of the road.
    const CPhysicsMesh* circuit = SampleTrack("Brackenfield");
    ASSERT_NE(circuit, nullptr);
    sample::Grid grid;
    ASSERT_TRUE(sample::LoadGrid("Brackenfield", grid));
    // Index 0 is the run without hold-down and index 1 the run with it.
    float highest[2] = {};
    for (int on = 0; on < 2; ++on) {
        World world;
        CCarPhysics* car = AddSampleCar(world, "Kestrel", grid.slots[0] + grid.up * 0.5f, grid.forward);
        ASSERT_NE(car, nullptr);
        for (int i = 0; i < 30; ++i)
            world.Step(*circuit);
        // Switched only after the car has settled, so both runs are launched from the same resting
        // state.
        car->SetHoldDown(on == 1);
        // Thrown up at 6 m/s, a free body would rise 36 / 19.62 = 1.8 m and be back after 1.2 s,
        // well within the 100 steps that follow.
        World::Launch(*car, {0, 6, 0});
        for (int step = 0; step < 100; ++step) {
            world.Step(*circuit);
            // Height of the tyre's lowest point above the road: wheel centre minus radius minus
            // the slot's height.
            for (int i = 0; i < 4; ++i)
                highest[on] = std::max(highest[on], car->GetWheel(i).position.y - car->GetMount(i).radius - grid.slots[0].y);
        }
        const Vec3 off = car->GetCapturedPosition() - grid.slots[0];
        EXPECT_LT(std::fabs(off.x), 0.1f);
        EXPECT_LT(std::fabs(off.z), 0.1f) << "back on its slot";
    }
    EXPECT_GT(highest[0], 1.0f) << "without the hold-down the car jumps";
    EXPECT_LT(highest[1], 0.75f) << "with it the wheels stay about 0.5 m from the road";
}

}  // namespace
