// Whole-car behaviour on made-up tracks: the car driven through the race step's order of calls.
#include "CarTestRig.h"
#include "CarTestTracks.h"

#include <algorithm>
#include <cmath>

#include "game/vehicles/DamageEffects.h"

namespace {

using cartest::World;

// Puts complete cars on generated meshes, advances them step by step and compares the motion with
// signs, bounds and separately computed figures. World::Step takes the track and, where a run
// needs input, a callback that sets steering and pedals for that step; results are then read from
// the captured state, the wheels and the impact records. A run that starts at speed on the ground
// first settles for 30 steps, so suspension movement does not blur the measurement. The track
// meshes are function statics shared between tests, while the worlds and cars are built afresh for
// every run.
const auto* const s_physicsEnvironment = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// A long straight: 100 m wide, 12 km along +z.
const CPhysicsMesh& Straight()
{
    // The mesh is built on the first call and handed out by const reference afterwards. The flag
    // matters because a second pass would build into a mesh that is already filled.
    static CPhysicsMesh mesh;
    static bool built = false;
    if (!built) {
        cartest::MeshBuilder b;
        // The floor begins 100 m behind the start. The longest run here lasts 150 s, so the car
        // would have to average 80 m/s, or 288 km/h, to reach the far end at 12000 m.
        b.AddFloor(-50.0f, -100.0f, 50.0f, 12000.0f, 25.0f);
        b.Build(mesh);
        built = true;
    }
    return mesh;
}

// A 600 m square pad for turning.
[[maybe_unused]] const CPhysicsMesh& Pad() { return cartest::FlatPad(300.0f, 20.0f); }

TEST(CarDriving, ParkedCarSettlesOnItsWheelsAndStays)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    for (int i = 0; i < 200; ++i)
        world.Step(Straight(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
    // Summed over the four wheels because the split between front and rear is not at issue. The
    // expected total is 1176 * 9.81, about 11537 N, with 10% allowed either way.
    float load = 0.0f;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(car.GetWheel(i).onGround) << i;
        load += car.GetWheel(i).load;
    }
    // The joints carry the chassis (the wheels' own weight goes straight to the ground).
    EXPECT_NEAR(load, 1176.0f * 9.81f, 0.1f * 1176.0f * 9.81f);
    EXPECT_NEAR(car.GetCapturedPosition().x, 0.0f, 0.02f);
    EXPECT_NEAR(car.GetCapturedPosition().z, 0.0f, 0.05f);
    EXPECT_LT(car.GetCapturedSpeedKmh(), 0.2f);
    // Resting on the tyres must not count as a collision, so a car that has settled holds no
    // impact records.
    EXPECT_TRUE(car.GetImpacts().IsEmpty());
}

}  // namespace

namespace {

// Speed at which the drive force of the top gear meets the air drag: each driven wheel pushes with
// the drive torque / spin-feedback gain once its spin has settled.
float PredictedTopSpeed(const CCarParams& p)
{
    // Gear indices start with reverse at 0 and neutral at 1, so the highest forward gear is the
    // gear count plus one: index 6 for five gears.
    const int   top = p.m_numGears + 1;
    const float ratio = p.m_gearRatios[top] * p.m_finalDrive * p.m_finalDriveFudge;
    float best = 0.0f;
    // Walks up in steps of 0.01 m/s and stops at the first speed where drag exceeds drive, keeping
    // the last one that still balanced. If drag wins at once the result is 0; if it never wins,
    // the scan ends near 150 m/s.
    for (float v = 1.0f; v < 150.0f; v += 0.01f) {
        // Road speed over the circumference of a 0.34 m wheel gives turns per second. At 50 m/s
        // that is 50 / 2.136 = 23.4, or about 1404 turns a minute, before the gearing multiplies
        // it.
        const float rpm = v / (6.2831855f * 0.34f) * 60.0f * ratio;
        // The curve takes engine speed divided by 10000, so 8000 rpm is looked up at 0.8. Speeds
        // below 1000 rpm are read as 1000, and the power is a percentage: 100 leaves the curve as
        // it is.
        const float torque = ratio * p.m_torqueCurve.Evaluate(std::max(rpm, 1000.0f) / 10000.0f) * p.m_power * 0.01f;
        const float drive = 2.0f * torque / 0.00004f;
        // The same constants as in the air drag test: 0.45 * 1.2 = 0.54, which gives 416.7 N at
        // 100 km/h.
        const float drag = v * v * 0.45f * 1.2f;
        if (drive < drag)
            break;
        best = v;
    }
    return best * 3.6f;
}

TEST(CarDriving, FullThrottleShiftsUpThroughEveryGearToTheTopSpeedOfPowerAndDrag)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    std::vector<int32_t> gears;
    float speedAt60s = 0.0f;
    float speed = 0.0f;
    // 49 steps make one second, so this is 150 s of driving, long enough for the speed to level
    // off.
    for (int step = 0; step < 49 * 150; ++step) {
        world.Step(Straight(), [](size_t, CCarPhysics& c) {
            c.SetSteering(0.0f, true, true);
            c.SetPedals(1, 0, 0);
        });
        // A gear is noted only when it differs from the last one noted. A box that hunts between
        // two gears therefore adds entries and fails the comparison with the expected list, as
        // does a skipped gear.
        if (gears.empty() || gears.back() != car.GetGear())
            gears.push_back(car.GetGear());
        // Sampled at step 5880, 30 s before the end of the run. The final speed must lie within
        // 1.5 km/h of it, which shows that the car has stopped accelerating.
        if (step == 49 * 120)
            speedAt60s = car.GetCapturedSpeedKmh();
        speed = car.GetCapturedSpeedKmh();
        ASSERT_TRUE(cartest::Finite(car.GetCapturedPosition())) << "step " << step;
    }
    const std::vector<int32_t> expected = {2, 3, 4, 5, 6};
    EXPECT_EQ(gears, expected) << "first to fifth, in order";
    const float predicted = PredictedTopSpeed(world.Params());
    EXPECT_GT(predicted, 150.0f);
    EXPECT_NEAR(speed, predicted, 0.04f * predicted) << "top speed against power and drag";
    EXPECT_NEAR(speed, speedAt60s, 1.5f) << "settled";
    // The sideways limit grows with the distance covered: 0.2%, or 10 m after 5 km.
    EXPECT_LT(std::fabs(car.GetCapturedPosition().x), 0.002f * car.GetCapturedPosition().z) << "runs straight";
    EXPECT_LT(std::fabs(car.GetCapturedAxes()[2].x), 0.01f);
    EXPECT_GT(car.GetOdometer(), 5000.0f);
    EXPECT_NEAR(car.GetOdometer(), car.GetCapturedPosition().z, 1.0f);
}

}  // namespace

namespace {

// Floor and a wall across the road at z 40, facing the car.
const CPhysicsMesh& WallTrack()
{
    static CPhysicsMesh mesh;
    static bool built = false;
    if (!built) {
        cartest::MeshBuilder b;
        b.AddFloor(-60.0f, -60.0f, 60.0f, 60.0f, 10.0f);
        // The quad reaches from 1 m below the floor to 6 m above it, which leaves no gap at the
        // foot of the wall. Its normal points along -z, back at the approaching car.
        b.AddQuad({-60, -1, 40}, {60, -1, 40}, {60, 6, 40}, {-60, 6, 40}, {0, 0, -1}, Concrete);
        b.Build(mesh);
        built = true;
    }
    return mesh;
}

// Calls PrepareCollision and Step directly and never advances the physics world. ODE clears a
// body's force accumulator when the world is stepped, so the forces have to be read before that
// happens.
TEST(CarDriving, AirDragAndDownforceFollowSpeedDamageAndTheCarsUp)
{
    struct Case {
        const char* name;
        float       kmh;
        float       bodyDamage;
        Vec3        up;
        float       drag;  // N
    };
    // At 100 km/h, or 27.78 m/s, drag is 27.78 squared * 0.54 = 416.7 N, and twice the speed gives
    // four times as much. A wrecked body adds the full 30%, while damage of 0.1 sits at the
    // threshold and adds nothing.
    const Case cases[] = {
        {"standing", 0.0f, 0.0f, {0, 1, 0}, 0.0f},
        {"100 km/h", 100.0f, 0.0f, {0, 1, 0}, 416.7f},
        {"100 km/h, body wrecked", 100.0f, 1.0f, {0, 1, 0}, 416.7f * 1.3f},
        {"100 km/h, body lightly dented", 100.0f, 0.1f, {0, 1, 0}, 416.7f},
        {"200 km/h", 200.0f, 0.0f, {0, 1, 0}, 4.0f * 416.7f},
        {"100 km/h on its side", 100.0f, 0.0f, {1, 0, 0}, 416.7f},
    };
    const CPhysicsMesh& nothing = cartest::NoTrack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        CCarPhysics& car = world.AddCar({0, 50, 0}, {0, 0, 1}, c.up);
        // Damage slots 7 to 10 get the same value. With all four at 1 the drag still rises by 0.3
        // in total, not by 0.3 for each slot.
        for (int i = 7; i < 11; ++i)
            car.SetDamage(i, c.bodyDamage);
        const Vec3 v{0, 0, c.kmh / 3.6f};
        World::Launch(car, v);
        car.PrepareCollision(nothing);
        car.Step();
        const dReal* f = dBodyGetForce(car.GetChassisBody());
        const Vec3   up = Normalize(c.up);
        EXPECT_NEAR(static_cast<float>(-f[2]), c.drag, 0.01f * c.drag + 0.01f) << "drag against the motion";
        // Projects the force on the car's own up and flips the sign, so the car on its side is
        // pushed along -x. The z part is left out because it carries the drag. ODE adds gravity
        // only during the world step, so it does not appear here.
        const float down = -(static_cast<float>(f[0]) * up.x + static_cast<float>(f[1]) * up.y);
        EXPECT_NEAR(down, 0.05f * c.drag, 0.01f * c.drag + 0.01f) << "downforce along the car's down";
        EXPECT_NEAR(car.GetLastDrag(), c.drag, 0.01f * c.drag + 0.01f);
    }
}

}  // namespace

namespace {

// What one stop from 100 km/h yields. The flags are sticky: once set during the run they stay set.
struct BrakeRun {
    float distance = 0.0f;
    bool  antiLockSeen = false;
    bool  lockedThenReleased = false;
    float drift = 0.0f;  // sideways, m
};

// Settles the car, launches it at 27.8 m/s and holds full brake until it is below 0.5 km/h. The
// loop gives up after 980 steps, or 20 s, so brakes that fail to stop the car show up as an
// overlong distance instead of a hang.
BrakeRun BrakeFrom100(const CCarParams* params)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0}, {0, 0, 1}, {0, 1, 0}, params);
    for (int i = 0; i < 30; ++i)
        world.Step(Straight());
    World::Launch(car, {0, 0, 100.0f / 3.6f});
    const float start = car.GetCapturedPosition().z;
    BrakeRun run;
    bool  locked[4] = {};
    float lockedSpin[4] = {};
    for (int step = 0; step < 49 * 20 && car.GetCapturedSpeedKmh() > 0.5f; ++step) {
        world.Step(Straight(), [](size_t, CCarPhysics& c) {
            c.SetSteering(0.0f, false, true);
            c.SetPedals(0, 1, 0);
        });
        run.antiLockSeen = run.antiLockSeen || car.IsAntiLockActive();
        // A wheel far slower than the road is locking: the next step must let it spin up.
        for (int i = 0; i < 4; ++i) {
            const CCarPhysics::Wheel& w = car.GetWheel(i);
            // Compares with what the previous step stored, so it has to run before the two
            // assignments below overwrite it. A release counts only if the wheel was locking,
            // anti-lock is active now and the spin has gone up since.
            if (locked[i] && car.IsAntiLockActive() && w.spin > lockedSpin[i])
                run.lockedThenReleased = true;
            // Slip is negative when the wheel turns slower than the road. A slip of -0.15 gives -3
            // and counts as locking, -0.05 gives -1 and does not. Ground speed is in metres per
            // step, so 0.1 leaves out the last crawl below about 18 km/h.
            locked[i] = w.onGround && w.slip * 20.0f < -2.0f && w.groundSpeed > 0.1f;
            lockedSpin[i] = w.spin;
        }
    }
    run.distance = car.GetCapturedPosition().z - start;
    run.drift = std::fabs(car.GetCapturedPosition().x);
    return run;
}

TEST(CarDriving, BrakingFrom100StopsInAPlausibleDistanceAndAntiLockFreesLockedWheels)
{
    const BrakeRun normal = BrakeFrom100(nullptr);
    // 0.7 g to 1.3 g of mean deceleration.
    EXPECT_GT(normal.distance, 30.0f);
    // From 27.78 m/s the distance is v * v / 2a: 56.2 m at 0.7 g and 30.3 m at 1.3 g, which the
    // two limits enclose.
    EXPECT_LT(normal.distance, 60.0f);
    EXPECT_LT(normal.drift, 0.5f);

    CCarParams strong;
    cartest::MakeTestParams(strong);
    // At 100 km/h a 0.34 m wheel turns about 1.67 rad per step, so taking off 0.5 a step would
    // stop it within four steps if the road did not drive it. That makes locking certain enough
    // for anti-lock to be needed.
    strong.m_frontBrakeStrength = 0.5f;
    strong.m_rearBrakeStrength = 0.4f;
    const BrakeRun hard = BrakeFrom100(&strong);
    EXPECT_TRUE(hard.antiLockSeen);
    EXPECT_TRUE(hard.lockedThenReleased) << "a locked wheel spins up again under anti-lock";
    EXPECT_GT(hard.distance, 25.0f);
    EXPECT_LT(hard.distance, 60.0f);
    EXPECT_LT(hard.drift, 0.5f);
}

TEST(CarDriving, SteeringRightTurnsRightAndLeftTurnsLeftAtEverySpeed)
{
    for (float kmh : {10.0f, 30.0f, 60.0f, 100.0f, 160.0f}) {
        for (float input : {1.0f, -1.0f}) {
            for (bool assist : {false, true}) {
                SCOPED_TRACE(testing::Message() << kmh << " km/h, input " << input << (assist ? ", assisted" : ""));
                World world;
                // Starts near the back edge of the pad, 550 m from the front one. Even at 160 km/h
                // the one-second run covers only about 45 m, so the car stays on the floor.
                CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, -250.0f});
                for (int i = 0; i < 30; ++i)
                    world.Step(Pad());
                World::Launch(car, {0, 0, kmh / 3.6f});
                for (int step = 0; step < 49; ++step)
                    world.Step(Pad(), [&](size_t, CCarPhysics& c) {
                        c.SetSteering(input, assist, true);
                        c.SetPedals(0.3f, 0, 0);
                    });
                const Vec3 forward = car.GetCapturedAxes()[2];
                // Multiplying by the input of 1 or -1 lets one check serve both directions. A
                // heading of 0.05 is roughly 3 degrees away from straight ahead.
                EXPECT_GT(forward.x * input, 0.05f) << "heading";
                EXPECT_GT(car.GetCapturedPosition().x * input, 0.0f) << "path";
                EXPECT_GT(car.GetCapturedAngularVelocity().y * input, 0.0f) << "yawing that way";
                EXPECT_GT(car.GetSteeringAngle() * input, 0.0f);
            }
        }
    }
}

TEST(CarDriving, ToeCamberAndCasterActWithTheirSigns)
{
    struct Case {
        const char* name;
        float       frontToe, rearToe, camber, caster;
    };
    const Case cases[] = {
        {"front toe-in", 2.0f, 0.0f, 0.0f, 0.0f},
        {"front toe-out", -2.0f, 0.0f, 0.0f, 0.0f},
        {"rear toe-in", 0.0f, 2.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCarParams p;
        cartest::MakeTestParams(p);
        p.m_frontToe = c.frontToe;
        p.m_rearToe = c.rearToe;
        p.m_frontCamber = p.m_rearCamber = c.camber;
        p.m_caster = c.caster;
        World world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, -250.0f}, {0, 0, 1}, {0, 1, 0}, &p);
        for (int i = 0; i < 30; ++i)
            world.Step(Pad());
        World::Launch(car, {0, 0, 60.0f / 3.6f});
        for (int i = 0; i < 5; ++i)
            world.Step(Pad());
        // Toe-in points each wheel at the centre line, so the road pushes it inward.
        const int   first = c.frontToe != 0.0f ? 0 : 2;
        // The sign of the toe angle turns the checks round: for -2 degrees the left wheel's force
        // and heading must point to -x, and the product is still positive.
        const float toe = c.frontToe != 0.0f ? c.frontToe : c.rearToe;
        EXPECT_GT(car.GetWheel(first).force.x * toe, 0.0f) << "left wheel";
        EXPECT_LT(car.GetWheel(first + 1).force.x * toe, 0.0f) << "right wheel";
        EXPECT_GT(car.GetWheel(first).forward.x * toe, 0.0f);
        EXPECT_LT(car.GetWheel(first + 1).forward.x * toe, 0.0f);
        EXPECT_NEAR(car.GetCapturedAxes()[2].x, 0.0f, 0.01f) << "the pair cancels: the car runs straight";
    }

    // Camber leans the tops inward and costs grip by 1 - sin(camber); caster leans both front
    // wheels into the turn when steering.
    CCarPhysics car;
    car.SetDefaultWheels();
    CCarParams p;
    cartest::MakeTestParams(p);
    p.m_frontCamber = 2.0f;
    p.m_rearCamber = 0.5f;
    p.m_caster = 5.0f;
    car.SetParams(p);
    Vec3 axle, up, forward;
    const float frontTilt = std::sin(2.0f / 57.295776f);
    const float rearTilt = std::sin(0.5f / 57.295776f);
    // Positive camber leans the left tops toward +x and the right tops toward -x, which is inward
    // on both sides. 2 degrees gives 0.0349 and half a degree 0.0087.
    const float tilt[4] = {frontTilt, -frontTilt, rearTilt, -rearTilt};
    for (int i = 0; i < 4; ++i) {
        car.ComputeWheelAxes(i, axle, up, forward);
        EXPECT_NEAR(up.x, tilt[i], 1e-4f) << "wheel " << i << " top toward the centre";
        EXPECT_NEAR(1.0f - std::fabs(Dot({0, -1, 0}, axle)), 1.0f - std::fabs(tilt[i]), 1e-4f);
    }
    car.SetBodySlipAngle(0.0f);
    // With assist and speed limit off, one call reaches full lock. The wheel's forward x is then
    // sin(0.7) = 0.644, just above the 0.6 demanded below.
    car.SetSteering(1.0f, false, false);  // 0.7 rad right
    for (int i = 0; i < 2; ++i) {
        car.ComputeWheelAxes(i, axle, up, forward);
        EXPECT_GT(forward.x, 0.6f) << "front wheel " << i << " steers right";
        // The full caster lean would be about sin(5 deg) * sin(0.7 rad) = 0.056. Half of it,
        // 0.028, is required on top of the camber, so caster with the wrong sign fails on both
        // front wheels.
        EXPECT_GT(up.x, tilt[i] + 0.5f * std::sin(5.0f / 57.295776f) * std::sin(0.7f)) << "caster leans it into the turn";
    }
    for (int i = 2; i < 4; ++i) {
        car.ComputeWheelAxes(i, axle, up, forward);
        EXPECT_NEAR(forward.x, 0.0f, 1e-5f) << "rear wheels do not steer";
    }

    // The tuning screen's new angles act on the next axes, steering back at the centre.
    p.m_frontCamber = -1.0f;
    p.m_rearCamber = 3.0f;
    car.ApplyTuning(p);
    // Caster is still 5 degrees, but it leans a wheel only when it is steered. Centring the
    // steering leaves camber as the sole source of tilt.
    car.SetSteering(0.0f, false, false);
    const float tuned[4] = {-std::sin(1.0f / 57.295776f), std::sin(1.0f / 57.295776f), std::sin(3.0f / 57.295776f),
                            -std::sin(3.0f / 57.295776f)};
    for (int i = 0; i < 4; ++i) {
        car.ComputeWheelAxes(i, axle, up, forward);
        EXPECT_NEAR(up.x, tuned[i], 1e-4f) << "wheel " << i;
        EXPECT_NEAR(forward.x, 0.0f, 1e-5f) << "wheel " << i;
    }
}

TEST(CarDriving, CarOnItsSideOrRoofStaysFinite)
{
    const Vec3 ups[] = {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0.3f, -0.9f, 0.1f}};
    for (Vec3 up : ups) {
        SCOPED_TRACE(testing::Message() << up.x << " " << up.y << " " << up.z);
        World world;
        CCarPhysics& car = world.AddCar({0, 1.2f, 0}, {0, 0, 1}, up);
        for (int step = 0; step < 300; ++step) {
            world.Step(Pad(), [&](size_t, CCarPhysics& c) {
                // Steering swaps sides every 50 steps and the brake comes on for 10 steps in every
                // 60, with the throttle held down. The two rhythms drift apart, so the wheels meet
                // varied combinations of input while the car lies there.
                c.SetSteering(step % 100 < 50 ? 1.0f : -1.0f, true, true);
                c.SetPedals(1, step % 60 < 10 ? 1.0f : 0.0f, 0);
            });
            ASSERT_TRUE(cartest::Finite(car.GetCapturedPosition())) << step;
            ASSERT_TRUE(cartest::Finite(car.GetCapturedLinearVelocity())) << step;
            ASSERT_TRUE(std::isfinite(car.GetRpm())) << step;
            for (int i = 0; i < 4; ++i) {
                ASSERT_TRUE(std::isfinite(car.GetWheel(i).spin)) << step;
                ASSERT_TRUE(cartest::Finite(car.GetWheel(i).force)) << step;
                ASSERT_TRUE(std::isfinite(car.GetWheel(i).slip)) << step;
            }
        }
        EXPECT_LT(car.GetCapturedPosition().y, 3.0f) << "still lying on the pad";
        EXPECT_GT(car.GetCapturedPosition().y, 0.0f) << "not fallen through";
    }
}

TEST(CarDriving, WallImpactMakesImpactRecordsAndStopsTheCar)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    for (int i = 0; i < 30; ++i)
        world.Step(WallTrack());
    World::Launch(car, {0, 0, 60.0f / 3.6f});
    int   records = 0;
    float headOn = 0.0f, glancing = 0.0f;
    float furthest = 0.0f;
    bool  impactFlag = false;
    for (int step = 0; step < 150; ++step) {
        world.Step(WallTrack());
        for (const ImpactRecord& r : car.GetImpacts()) {
            ++records;
            headOn += r.headOn;
            glancing += r.glancing;
            EXPECT_EQ(r.carContact, 0);
            EXPECT_GT(r.point.z, 1.0f) << "the front of the car";
            EXPECT_GT(r.normal.z, 0.9f) << "into the wall, ahead";
        }
        // Cleared every step because PopImpact reports through it; the outer flag remembers
        // whether any step raised it.
        bool flag = false;
        car.PopImpact(flag);
        impactFlag = impactFlag || flag;
        furthest = std::max(furthest, car.GetCapturedPosition().z);
    }
    EXPECT_GT(records, 0);
    EXPECT_GT(headOn, 5.0f * glancing) << "a head-on hit";
    EXPECT_TRUE(impactFlag);
    EXPECT_LT(furthest, 40.0f - 2.0f) << "the nose never goes through the wall";
    EXPECT_LT(car.GetCapturedSpeedKmh(), 20.0f);
}

TEST(CarDriving, TwoCarsThatMeetPushEachOtherApart)
{
    World world;
    CCarPhysics& a = world.AddCar({-1.6f, cartest::kRideHeight, 0});
    CCarPhysics& b = world.AddCar({1.6f, cartest::kRideHeight, 0});
    for (int i = 0; i < 30; ++i)
        world.Step(Pad());
    // The chassis and its four wheels get the same sideways speed. Pushing the chassis alone would
    // make the joints drag the wheels along and use up part of the shove.
    dBodySetLinearVel(a.GetChassisBody(), 5, 0, 0);
    for (int i = 0; i < 4; ++i)
        dBodySetLinearVel(a.GetWheelBody(i), 5, 0, 0);
    int aRecords = 0, bRecords = 0;
    float closest = 100.0f;
    for (int step = 0; step < 100; ++step) {
        world.Step(Pad(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
        for (const ImpactRecord& r : a.GetImpacts()) {
            // carContact is 1 for a touch between cars and 0 otherwise, so the sum counts only
            // touches between the two cars.
            aRecords += r.carContact;
            EXPECT_GT(r.point.x, 0.0f) << "a is hit on its right";
        }
        for (const ImpactRecord& r : b.GetImpacts()) {
            bRecords += r.carContact;
            EXPECT_LT(r.point.x, 0.0f) << "b is hit on its left";
        }
        closest = std::min(closest, b.GetCapturedPosition().x - a.GetCapturedPosition().x);
    }
    EXPECT_GT(aRecords, 0);
    EXPECT_EQ(aRecords, bRecords) << "one record on each car per touch";
    EXPECT_GT(b.GetCapturedPosition().x, 1.8f) << "b is pushed away";
    EXPECT_GT(closest, 1.3f) << "the bodies do not pass through each other";
    float speed = 0.0f;
    EXPECT_GE(a.PopCarContact(speed), 0.0f);
}

// The hold-down keeps a car from leaving the ground; it never pulls one from high up faster than
// it would fall.
TEST(CarDriving, HoldDownNeverPullsADroppedCarDownFasterThanItFalls)
{
    constexpr float kGravity = 9.81f;  // m/s^2, the world's
    for (float drop : {1.0f, 3.0f, 10.0f, 40.0f}) {
        SCOPED_TRACE(testing::Message() << "dropped from " << drop << " m");
        World world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight + drop, 0});
        car.SetHoldDown(true);
        // The free-fall distance is measured from the lowest tyre, not from the chassis, since the
        // tyre is what ends the fall.
        float lowestTyre = INFINITY;  // m above the floor
        for (int i = 0; i < 4; ++i)
            lowestTyre = std::min(lowestTyre, static_cast<float>(dBodyGetPosition(car.GetWheelBody(i))[1]) -
                                                  car.GetMount(i).radius);
        float fastest = 0.0f;  // m/s down, while in the air
        bool  landed = false;
        // Five seconds are enough for the highest drop: 40 m of free fall takes about 2.9 s, or
        // 140 steps.
        for (int step = 0; step < 49 * 5 && !landed; ++step) {
            world.Step(Pad());
            for (int i = 0; i < 4; ++i)
                landed = landed || car.GetWheel(i).onGround;
            if (!landed)
                fastest = std::max(fastest, -car.GetCapturedLinearVelocity().y);
        }
        EXPECT_TRUE(landed);
        // A step of gravity over the free-fall speed: the last airborne step ends a little lower.
        EXPECT_LE(fastest, std::sqrt(2.0f * kGravity * lowestTyre) + kGravity / kStepRate);
        EXPECT_GT(car.GetCapturedPosition().y, 0.0f) << "it lands on the floor, not through it";
    }
}

TEST(CarDriving, HoldDownKeepsTheWheelsNearTheGround)
{
    float highest[2] = {};
    for (int on = 0; on < 2; ++on) {
        World world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
        for (int i = 0; i < 30; ++i)
            world.Step(Pad());
        car.SetHoldDown(on == 1);
        // Thrown straight up at 6 m/s, a free car would rise 36 / 19.62 = 1.8 m. That leaves a
        // wide margin between the two height limits checked below.
        dBodySetLinearVel(car.GetChassisBody(), 0, 6, 0);
        for (int i = 0; i < 4; ++i)
            dBodySetLinearVel(car.GetWheelBody(i), 0, 6, 0);
        for (int step = 0; step < 100; ++step) {
            world.Step(Pad());
            for (int i = 0; i < 4; ++i)
                highest[on] = std::max(highest[on], car.GetWheel(i).position.y - car.GetMount(i).radius);
        }
        EXPECT_NEAR(car.GetCapturedPosition().x, 0.0f, 0.05f);
        EXPECT_NEAR(car.GetCapturedPosition().z, 0.0f, 0.05f) << "back on its slot";
    }
    EXPECT_GT(highest[0], 1.0f) << "without the hold-down the car jumps";
    EXPECT_LT(highest[1], 0.75f) << "with it the wheels stay about 0.5 m from the ground";

    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    car.SetHoldDown(true);
    car.Reset({0, cartest::kRideHeight, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    EXPECT_FALSE(car.IsHoldDownOn()) << "a reset car waits for the next start";
}

}  // namespace
