// Captured state with its repairs, the snapshot record and interpolation.
#include "CarTestRig.h"
#include "CarTestTracks.h"

#include <cmath>
#include <cstring>
#include <span>

namespace {

using cartest::World;

// Compares the car's state record, its snapshot calls and its per-step capture with values worked
// out by hand. PutFloat builds the expected bytes without using the record's own Write, and
// SampleRecord gives one plausible record which the snapshot tests send, stretch or spoil. The car
// tests hang a car in the air at y 100 or stand it on a flat pad, then read results back both from
// the car's getters and from its ODE bodies, because the two copies have to agree. Interpolation
// works on the last two captured states, so those tests make two of them before asking for a pose
// between.
void PutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t u = 0;
    // The float's bit pattern is copied and then shifted out low byte first, so the expected bytes
    // come out the same whatever the host's byte order.
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Values are small enough for ReadSnapshot to accept, so a spoiled case is refused for the one
// thing it changed. Wheel positions run 20, 21, 22 for the first wheel up to 29, 30, 31 for the
// last, so a mixed-up wheel or axis shows.
CarStateRecord SampleRecord()
{
    CarStateRecord r{};
    for (int k = 0; k < 3; ++k) {
        r.position[k] = 10.0f + static_cast<float>(k);
        r.linearVelocity[k] = 1.0f + static_cast<float>(k);
        r.angularVelocity[k] = -0.5f * static_cast<float>(k);
    }
    // The order is w, x, y, z as ODE keeps it: cos 22.5 degrees first and sin 22.5 degrees in the
    // y place.
    const float q[4] = {0.9238795f, 0.0f, 0.3826834f, 0.0f};  // 45 degrees about y
    std::memcpy(r.quaternion, q, sizeof q);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            r.wheels[i].position[k] = 20.0f + static_cast<float>(i * 3 + k);
            r.wheels[i].linearVelocity[k] = 2.0f + static_cast<float>(k);
        }
        r.wheels[i].spin = 0.1f * static_cast<float>(i + 1);
    }
    r.throttle = 200;
    r.brake = 7;
    r.gear = 3;
    // Negative on purpose, so the sign has to survive the trip through one byte.
    r.steering = -100;
    return r;
}

TEST(CarStateRecord, BytesAreTheFieldsInOrderLittleEndian)
{
    const CarStateRecord r = SampleRecord();
    std::vector<uint8_t> expected;
    for (float f : r.position)
        PutFloat(expected, f);
    for (float f : r.quaternion)
        PutFloat(expected, f);
    for (float f : r.linearVelocity)
        PutFloat(expected, f);
    for (float f : r.angularVelocity)
        PutFloat(expected, f);
    // Position 3, quaternion 4 and two velocities of 3 make 13 floats, 52 bytes, before the first
    // wheel.
    ASSERT_EQ(expected.size(), 52u);
    for (const CarStateWheel& w : r.wheels) {
        for (float f : w.position)
            PutFloat(expected, f);
        for (float f : w.linearVelocity)
            PutFloat(expected, f);
        PutFloat(expected, w.spin);
    }
    // Throttle, brake, gear and steering take one byte apiece; -100 in two's complement is 256 -
    // 100 = 156, or 0x9C.
    expected.insert(expected.end(), {200, 7, 3, 0x9C});
    // 52 bytes for the chassis, four wheels of 7 floats (28 bytes) and 4 single bytes: 52 + 112 +
    // 4 = 168.
    ASSERT_EQ(expected.size(), 168u);

    uint8_t bytes[CarStateRecord::kSize];
    r.Write(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 168), expected);
    // The first wheel block starts at 52 and is 28 bytes long, so the second starts at 80.
    EXPECT_EQ(bytes[80], expected[80]) << "second wheel block at 80";

    CarStateRecord back{};
    back.Read(bytes);
    uint8_t again[CarStateRecord::kSize];
    back.Write(again);
    // Writing the record that was read back compares the whole of it bit for bit, with no float
    // tolerance to hide a lost field.
    EXPECT_EQ(std::memcmp(bytes, again, 168), 0);
    EXPECT_EQ(back.steering, -100);
    EXPECT_EQ(back.wheels[3].spin, r.wheels[3].spin);
}

TEST(CarSnapshot, WriteTruncatesPedalsAndSteering)
{
    struct Case {
        float   throttle, steering;
        uint8_t throttleByte;
        int8_t  steeringByte;
    };
    // Conversion cuts toward zero instead of rounding: 0.999 * 255 = 254.7 gives 254, 0.5 * 255 =
    // 127.5 gives 127, and steering in hundredths turns -23.7 into -23 and 0.9 into 0.
    const Case cases[] = {
        {1.0f, 0.237f, 255, 23}, {0.999f, -0.237f, 254, -23}, {0.0f, -0.7f, 0, -70}, {0.5f, 0.009f, 127, 0},
    };
    for (const Case& c : cases) {
        World world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        for (int i = 0; i < 20; ++i)
            car.SetPedals(c.throttle, 0, 0);
        car.SetBodySlipAngle(0.0f);
        // The input is scaled by 0.7 on its way to the steering angle, so dividing first gives the
        // wanted angle: -0.7 needs an input of -1. The assertion after it keeps a wrong angle from
        // looking like a wrong byte.
        car.SetSteering(c.steering / 0.7f, false, false);
        ASSERT_NEAR(car.GetSteeringAngle(), c.steering, 1e-6f);
        CarStateRecord r{};
        car.WriteSnapshot(r);
        EXPECT_EQ(r.throttle, c.throttleByte) << c.throttle;
        EXPECT_EQ(r.steering, c.steeringByte) << c.steering;
        EXPECT_EQ(r.gear, 1);
        EXPECT_FLOAT_EQ(r.quaternion[0], 1.0f);
        EXPECT_FLOAT_EQ(r.position[1], 100.0f);
    }
}

TEST(CarSnapshot, ReadPlacesTheCarExtrapolatedWithTheChassisOrientation)
{
    // An age of 0 must give the record's own positions; 0.06 s moves the chassis x from 10 to 10 +
    // 1 * 0.06 = 10.06 and the first wheel's x from 20 to 20.12.
    for (float t : {0.0f, 0.06f}) {
        SCOPED_TRACE(t);
        World world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        const CarStateRecord r = SampleRecord();
        ASSERT_TRUE(car.ReadSnapshot(r, t));
        const dReal* p = dBodyGetPosition(car.GetChassisBody());
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], r.position[k] + r.linearVelocity[k] * t, 1e-5);
        const dReal* q = dBodyGetQuaternion(car.GetChassisBody());
        for (int i = 0; i < 4; ++i) {
            const dReal* wp = dBodyGetPosition(car.GetWheelBody(i));
            EXPECT_NEAR(wp[0], r.wheels[i].position[0] + r.wheels[i].linearVelocity[0] * t, 1e-5);
            // The record has no wheel orientation, so the chassis quaternion has to reach the
            // wheel bodies as well.
            const dReal* wq = dBodyGetQuaternion(car.GetWheelBody(i));
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(wq[k], q[k], 1e-6) << "wheels take the chassis orientation";
            const dReal* wa = dBodyGetAngularVel(car.GetWheelBody(i));
            // A sum of squares equals zero exactly when all three parts are zero, and a NaN would
            // fail it too. The turning of the wheel travels in the scalar spin instead.
            EXPECT_EQ(wa[0] * wa[0] + wa[1] * wa[1] + wa[2] * wa[2], 0.0);
            EXPECT_FLOAT_EQ(car.GetWheel(i).spin, r.wheels[i].spin);
        }
        EXPECT_NEAR(q[2], 0.3826834, 1e-6);
        EXPECT_NEAR(car.GetThrottle(), 200.0f / 255.0f, 1e-6f);
        EXPECT_NEAR(car.GetBrake(), 7.0f / 255.0f, 1e-6f);
        EXPECT_EQ(car.GetGear(), 3);
        // The byte holds hundredths, so -100 reads back as -1.0, beyond the 0.7 that a full
        // steering input gives.
        EXPECT_FLOAT_EQ(car.GetSteeringAngle(), -1.0f) << "before the next steering clamp";
        EXPECT_FLOAT_EQ(car.GetSteeringTarget(), -1.0f);
    }
}

TEST(CarSnapshot, RecordsThatCannotBeTrueAreRefusedUntouched)
{
    struct Case {
        const char* name;
        void (*spoil)(CarStateRecord&);
    };
    // 3e38 is finite but its square overflows a float, so a test for finite parts alone would let
    // the huge quaternion through. 1600 km/h is 444 m/s; the rim case divides that by 49 steps per
    // second and by a radius of 0.34 m, giving a spin of about 26.7 radians per step.
    const Case cases[] = {
        {"gear past the box", [](CarStateRecord& r) { r.gear = 7; }},
        {"gear 255", [](CarStateRecord& r) { r.gear = 255; }},
        {"zero quaternion", [](CarStateRecord& r) { std::memset(r.quaternion, 0, sizeof r.quaternion); }},
        {"NaN position", [](CarStateRecord& r) { r.position[1] = std::nanf(""); }},
        {"infinite velocity", [](CarStateRecord& r) { r.linearVelocity[2] = INFINITY; }},
        {"NaN quaternion", [](CarStateRecord& r) { r.quaternion[3] = std::nanf(""); }},
        {"NaN wheel spin", [](CarStateRecord& r) { r.wheels[2].spin = std::nanf(""); }},
        {"huge quaternion", [](CarStateRecord& r) { r.quaternion[0] = 3e38f; r.quaternion[1] = 3e38f; }},
        // Finite, but no place in the world or speed a car has.
        {"position 3e38", [](CarStateRecord& r) { r.position[0] = 3e38f; }},
        {"position past 100 km", [](CarStateRecord& r) { r.position[2] = -1.01e5f; }},
        {"wheel past 100 km", [](CarStateRecord& r) { r.wheels[1].position[1] = 2e5f; }},
        {"velocity 3e38", [](CarStateRecord& r) { r.linearVelocity[1] = 3e38f; }},
        {"1600 km/h", [](CarStateRecord& r) { r.linearVelocity[2] = 1600.0f / 3.6f; }},
        {"wheel at 1600 km/h", [](CarStateRecord& r) { r.wheels[3].linearVelocity[0] = -1600.0f / 3.6f; }},
        {"spinning 200 rad/s", [](CarStateRecord& r) { r.angularVelocity[0] = 200.0f; }},
        {"angular velocity 3e38", [](CarStateRecord& r) { r.angularVelocity[2] = -3e38f; }},
        {"wheel rim at 1600 km/h", [](CarStateRecord& r) { r.wheels[0].spin = 1600.0f / 3.6f / 49.0f / 0.34f; }},
        {"wheel spin 3e38", [](CarStateRecord& r) { r.wheels[2].spin = -3e38f; }},
    };
    // Fast, far and spinning, but a car can be so: taken.
    const Case taken[] = {
        {"as sent", [](CarStateRecord&) {}},
        {"1400 km/h", [](CarStateRecord& r) { r.linearVelocity[2] = 1400.0f / 3.6f; }},
        {"99 km out", [](CarStateRecord& r) {
             // The wheels go out with the chassis, so all five bodies lie at 99 km, just inside
             // the 100 km bound.
             r.position[0] = 9.9e4f;
             for (CarStateWheel& w : r.wheels)
                 w.position[0] = 9.9e4f;
         }},
        {"tumbling at 50 rad/s", [](CarStateRecord& r) { r.angularVelocity[1] = -50.0f; }},
        {"wheel rim at 400 km/h", [](CarStateRecord& r) { r.wheels[0].spin = 400.0f / 3.6f / 49.0f / 0.34f; }},
    };
    // Both tables run through one body, and the spans let arrays of different length share the
    // loop.
    for (bool expectTaken : {false, true}) {
        for (const Case& c : expectTaken ? std::span<const Case>(taken) : std::span<const Case>(cases)) {
            SCOPED_TRACE(c.name);
            // A new world per case, so the untouched values checked below cannot be left over from
            // another record.
            World world;
            CCarPhysics& car = world.AddCar({0, 100, 0});
            CarStateRecord r = SampleRecord();
            c.spoil(r);
            ASSERT_EQ(car.ReadSnapshot(r, 0.0f), expectTaken);
            if (expectTaken) {
                EXPECT_EQ(dBodyGetPosition(car.GetChassisBody())[0], static_cast<dReal>(r.position[0]));
                continue;
            }
            // Refused: nothing of it reached the car.
            EXPECT_EQ(dBodyGetPosition(car.GetChassisBody())[1], 100.0);
            EXPECT_EQ(dBodyGetLinearVel(car.GetChassisBody())[2], 0.0);
            // In the sample the heights of wheels 0 and 1 differ by 3 m, so equal heights show
            // that neither was written.
            EXPECT_EQ(dBodyGetPosition(car.GetWheelBody(1))[1], dBodyGetPosition(car.GetWheelBody(0))[1]);
            EXPECT_EQ(car.GetGear(), 1);
            EXPECT_EQ(car.GetThrottle(), 0.0f);
            EXPECT_EQ(car.GetWheel(0).spin, 0.0f);
        }
    }

    // Carried on by its age, a record may leave the world: refused too.
    {
        World world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        CarStateRecord r = SampleRecord();
        r.position[2] = 9.9e4f;
        // 400 m/s is 1440 km/h, still an accepted speed. After 0.1 s the car is at 99040 m and is
        // taken; after 10 s it would be at 103000 m, past the bound, although the record itself
        // has not changed.
        r.linearVelocity[2] = 400.0f;
        EXPECT_TRUE(car.ReadSnapshot(r, 0.1f));
        EXPECT_FALSE(car.ReadSnapshot(r, 10.0f));
        EXPECT_NEAR(dBodyGetPosition(car.GetChassisBody())[2], 9.9e4 + 40.0, 0.01) << "the first record stays";
    }
    // A quaternion that is merely not unit length is normalised.
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    CarStateRecord r = SampleRecord();
    for (float& q : r.quaternion)
        q *= 3.0f;
    ASSERT_TRUE(car.ReadSnapshot(r, 0.0f));
    EXPECT_NEAR(dBodyGetQuaternion(car.GetChassisBody())[0], 0.9238795, 1e-6);
    EXPECT_FALSE(car.ReadSnapshot(SampleRecord(), std::nanf(""))) << "a NaN age";
}

TEST(CarCapture, NaNFromThePhysicsFallsBackToTheLastGoodState)
{
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    dBodySetLinearVel(car.GetChassisBody(), 0, 0, 10);
    dBodySetAngularVel(car.GetChassisBody(), 0, 1, 0);
    // Captured twice so that the current and the previous state both hold good values before the
    // body is spoiled.
    car.CaptureState();
    car.CaptureState();
    const float nan = std::nanf("");
    dBodySetLinearVel(car.GetChassisBody(), nan, 0, 0);
    dBodySetAngularVel(car.GetChassisBody(), 0, nan, 0);
    dBodySetPosition(car.GetChassisBody(), 0, nan, 0);
    dBodySetForce(car.GetChassisBody(), nan, 0, 0);
    dBodySetLinearVel(car.GetWheelBody(2), 0, 0, nan);
    car.CaptureState();
    EXPECT_FLOAT_EQ(car.GetCapturedLinearVelocity().z, 10.0f) << "the previous velocity";
    EXPECT_EQ(dBodyGetLinearVel(car.GetChassisBody())[2], 10.0) << "given back to the body";
    // 10 m/s * 3.6 = 36 km/h, which can come out only if the speed is computed after the velocity
    // has been repaired.
    EXPECT_FLOAT_EQ(car.GetCapturedSpeedKmh(), 36.0f) << "speed from the repaired velocity";
    // Spin is repaired differently from velocity: it drops to zero and does not go back to the
    // earlier 1 rad/s.
    EXPECT_EQ(car.GetCapturedAngularVelocity().y, 0.0f);
    EXPECT_EQ(dBodyGetAngularVel(car.GetChassisBody())[1], 0.0);
    EXPECT_FLOAT_EQ(car.GetCapturedPosition().y, 100.0f);
    EXPECT_EQ(dBodyGetPosition(car.GetChassisBody())[1], 100.0);
    EXPECT_EQ(dBodyGetForce(car.GetChassisBody())[0], 0.0);
    EXPECT_TRUE(std::isfinite(dBodyGetLinearVel(car.GetWheelBody(2))[2]));
    EXPECT_TRUE(cartest::Finite(car.GetWheel(2).linearVelocity));

    // A standing car has no direction of travel: zero, not NaN.
    World still;
    // With no velocity there is no length to divide by, so the direction needs a case of its own.
    CCarPhysics& parked = still.AddCar({0, 100, 0});
    parked.CaptureState();
    EXPECT_EQ(parked.GetStepDirection(), (Vec3{0, 0, 0}));
    EXPECT_EQ(parked.GetCapturedSpeedKmh(), 0.0f);
}

TEST(CarCapture, InterpolationBlendsTheLastTwoStepsWithoutNormalising)
{
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    car.CaptureState();
    // Turn the car 90 degrees about y and move it 2 m between two captures.
    dBodySetPosition(car.GetChassisBody(), 2, 100, 0);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 2);
    dBodySetRotation(car.GetChassisBody(), r);
    car.CaptureState();
    // The second capture has already taken its rotation, so the blend runs from 0 to this 1 and
    // the rendered rotation equals f.
    car.GetWheel(0).rotation = 1.0f;  // as the force step turns the wheel after the capture
    struct Case {
        float f, x, forwardLength;
    };
    // Halfway between two unit vectors at right angles lies (0.5, 0, 0.5), whose length is the
    // square root of 0.5, about 0.71; at both ends the length is 1 again.
    for (Case c : {Case{0.0f, 0.0f, 1.0f}, Case{0.5f, 1.0f, std::sqrt(0.5f)}, Case{1.0f, 2.0f, 1.0f}}) {
        car.Interpolate(c.f);
        EXPECT_NEAR(car.GetRenderPosition().x, c.x, 1e-5f);
        EXPECT_NEAR(Length(car.GetRenderAxes()[2]), c.forwardLength, 1e-5f) << "axes are not normalised";
        EXPECT_NEAR(car.GetWheel(0).renderRotation, c.f, 1e-6f);
    }
}

TEST(CarCapture, OdometerCountsForwardTravelOnTheGroundOnly)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    const CPhysicsMesh& pad = cartest::FlatPad();
    for (int i = 0; i < 30; ++i)
        world.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
    EXPECT_LT(car.GetOdometer(), 0.05f) << "settling is not travel";
    World::Launch(car, {0, 0, 10});
    const float z0 = car.GetCapturedPosition().z;
    // 49 steps are one second, so about 10 m of travel is compared with the change in z.
    for (int i = 0; i < 49; ++i)
        world.Step(pad);
    EXPECT_NEAR(car.GetOdometer(), car.GetCapturedPosition().z - z0, 0.3f);
    const float before = car.GetOdometer();
    World::Launch(car, {0, 0, -10});
    // 20 steps at 10 m/s cover some 4 m backwards, far more than the 0.25 m allowed, so counting
    // distance without its direction would fail.
    for (int i = 0; i < 20; ++i)
        world.Step(pad);
    EXPECT_NEAR(car.GetOdometer(), before, 0.25f) << "reversing adds (almost) nothing";
}

}  // namespace

namespace {

TEST(CarCapture, ReplayHooksMoveThePreviousStateAlongWithoutReadingThePhysics)
{
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    car.CaptureState();
    car.GetWheel(1).rotation = 2.0f;
    // Moves the current wheel values into the previous ones without a capture; the rotation of 2
    // has to turn up in prevRotation.
    car.StorePreviousState();
    car.SetWheelPosition(1, {7, 8, 9});
    car.SetWheelPosition(9, {1, 1, 1});                   // no such wheel
    car.SetWheelPosition(0, {std::nanf(""), 0, 0});       // refused
    EXPECT_EQ(dBodyGetPosition(car.GetWheelBody(1))[0], 7.0);
    EXPECT_EQ(car.GetWheel(1).position, (Vec3{7, 8, 9}));
    EXPECT_EQ(car.GetWheel(1).prevRotation, 2.0f);
    EXPECT_TRUE(std::isfinite(dBodyGetPosition(car.GetWheelBody(0))[0]));
    car.Interpolate(0.5f);
    // No capture follows the move, so the blend has to run from the stored previous position to
    // the one SetWheelPosition wrote, and halfway in x is (start.x + 7) / 2.
    const Vec3 start = car.GetWheel(1).prevPosition;
    EXPECT_NEAR(car.GetWheel(1).renderPosition.x, (start.x + 7.0f) * 0.5f, 1e-5f);
}

}  // namespace
