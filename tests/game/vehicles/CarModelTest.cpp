// The car model's rules one at a time: tyre curves, damage effects, pedals, steering, gearbox,
// brakes and slipstream.
#include "CarTestRig.h"
#include "CarTestTracks.h"

#include <cmath>

#include "game/vehicles/DamageEffects.h"

namespace {

using cartest::World;

// Checks the car model's formulas and state machines in isolation, with expected numbers worked
// out by hand. Where no motion is needed, a car hangs at a height of 100 or stands alone without a
// world, and the test writes wheel spin, slip or damage straight into it before calling the one
// method in question. AirCar goes a step further and runs the contact search and force step over
// an empty mesh, so that only drivetrain and brakes act on the wheels. A few tests do drive on a
// flat pad, where gearbox, pedals and tyres have to work together. Many expectations build on the
// calls before them, so the order within a test matters.
constexpr float kLateralScale = 2.0f / (10.0f / 57.295f);

TEST(TyreModel, CurvesHoldTheirFloorsPastInputTwoAndPeakBelowOne)
{
    EXPECT_NEAR(TyreCurve(3.0f, 1.6f, 0.0f, 0.5f), 0.9875f, 1e-3f);
    EXPECT_NEAR(TyreCurve(3.0f, 1.7f, -6.0f, 0.45f), 0.6824f, 1e-3f);
    EXPECT_EQ(TyreCurve(0.0f, 1.7f, -6.0f, 0.45f), 0.0f);
    EXPECT_EQ(TyreCurve(100.0f, 1.85f, 0.0f, 0.5f), 0.5f) << "a hot-shaped lateral curve past its floor";
    EXPECT_EQ(TyreCurve(-100.0f, 1.85f, 0.0f, 0.5f), -0.5f);
    // The floor applies strictly above an input of 2. At exactly 2 the plain curve is returned,
    // and just past it the floor of 0.9995 takes over.
    EXPECT_LT(TyreCurve(2.0f, 1.85f, 0.0f, 0.9995f), 0.9995f) << "no floor at input 2 itself";
    EXPECT_EQ(TyreCurve(2.01f, 1.85f, 0.0f, 0.9995f), 0.9995f);
    for (float shape : {1.3f, 1.55f, 1.6f, 1.85f}) {
        // Grows by 7% a time, which covers inputs from 2 to 400 in about 80 samples, closely
        // spaced where the curve still bends.
        for (float x = 2.01f; x < 400.0f; x *= 1.07f) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << ", x " << x);
            const float lateral = TyreCurve(x, shape, 0.0f, 0.5f);
            EXPECT_GE(lateral, 0.5f);
            EXPECT_LE(lateral, -TyreCurve(-x, shape, 0.0f, 0.5f) + 1e-6f) << "odd";
            EXPECT_GE(TyreCurve(x, 1.7f, -6.0f, 0.45f), 0.45f);
            EXPECT_LE(TyreCurve(-x, 1.7f, -6.0f, 0.45f), -0.45f);
        }
    }
    for (float x = -10.0f; x < 10.0f; x += 0.01f)
        ASSERT_LE(std::fabs(TyreCurve(x, 1.7f, -6.0f, 0.45f)), 1.0f) << x;
    // The curve at 1 lies above 0.7, so the cap is returned. The cap works on the upper side only:
    // a strongly negative input passes through unchanged, as the next check shows.
    EXPECT_EQ(TyreCurveClamped(1.0f, 1.7f, -6.0f, 0.45f, 0.7f), 0.7f);
    EXPECT_EQ(TyreCurveClamped(-5.0f, 1.7f, -6.0f, 0.45f, 0.7f), TyreCurve(-5.0f, 1.7f, -6.0f, 0.45f)) << "no lower limit";
}

TEST(TyreModel, SlipVelocityKeepsThePlaneAndDropsTheNormal)
{
    struct Case {
        Vec3 v, n, expected;
    };
    // In the diagonal case the velocity's direction has a share of 0.7071 along the normal, so x
    // shrinks to 1 - 0.7071 = 0.2929, where a plain projection would keep 1. The zero velocity
    // must give zero and not a NaN from normalising it.
    const Case cases[] = {
        {{0, 0, 2}, {0, -1, 0}, {0, 0, 2}},
        {{0, 3, 0}, {0, -1, 0}, {0, 0, 0}},
        {{0, 0, 0}, {0, -1, 0}, {0, 0, 0}},
        {{1, 1, 0}, {0, 1, 0}, {1.0f - std::sqrt(0.5f), 0, 0}},  // half along the normal: (1 - |k|) scaling
    };
    for (const Case& c : cases) {
        const Vec3 out = ComputeSlipVelocity(c.v, c.n);
        EXPECT_NEAR(out.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(out.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(out.z, c.expected.z, 1e-5f);
    }
}

TEST(TyreModel, RearCapFallsWithSidewaysInputAtLowSpeedOnly)
{
    struct Case {
        float kmh;
        float lateralInput;
        int   wheel;
        float cap;
    };
    // At rest an input of 1.5 caps a rear wheel at 0.7. At 10 km/h the cap is 0.75, and from 60
    // km/h there is none left. The sign of the input does not matter, an input of 0.4 is too small
    // to count, and front wheel 0 stays uncapped.
    const Case cases[] = {
        {0.0f, 1.5f, 2, 0.7f},   {10.0f, 1.5f, 2, 0.75f}, {60.0f, 1.5f, 3, 1.0f}, {120.0f, 1.5f, 2, 1.0f},
        {0.0f, 0.6f, 3, 0.85f},  {0.0f, 0.4f, 2, 1.0f},   {0.0f, 1.5f, 0, 1.0f},  {0.0f, -1.5f, 3, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kmh << " km/h, input " << c.lateralInput << ", wheel " << c.wheel);
        World world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        World::Launch(car, {0, 0, c.kmh / 3.6f});
        CCarPhysics::Wheel& w = car.GetWheel(c.wheel);
        // Turns the wanted curve input back into a slip angle: 10 degrees make an input of 2, so
        // 1.5 needs 7.5 degrees, or 0.131 rad. The minus is there because input and slip angle
        // have opposite signs.
        w.slipAngle = -c.lateralInput / kLateralScale;
        w.slip = 1.0f / 20.0f;  // longitudinal input 1: near the curve's peak
        float lateral = 0.0f, longitudinal = 0.0f;
        car.ComputeTyreForces(c.wheel, lateral, longitudinal);
        EXPECT_NEAR(w.lateralInput, c.lateralInput, 1e-4f);
        EXPECT_NEAR(w.rearCap, c.cap, 1e-4f);
        EXPECT_NEAR(longitudinal, std::min(TyreCurve(1.0f, 1.7f, -6.0f, 0.45f), c.cap), 1e-4f);
    }
}

TEST(TyreModel, ColdTyresAreShapedAboveTheCarAndHotOnesGripMore)
{
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    CCarPhysics::Wheel& w = car.GetWheel(0);
    float lateral = 0.0f, longitudinal = 0.0f;
    // The same wheel is computed cold and then fully heated. The cold shape lies 0.25 above the
    // car's own, and at heat 1 nothing of that is left.
    w.heat = 0.0f;
    car.ComputeTyreForces(0, lateral, longitudinal);
    EXPECT_FLOAT_EQ(w.lateralShape, car.GetLateralShape() + 0.25f);
    w.heat = 1.0f;
    car.ComputeTyreForces(0, lateral, longitudinal);
    EXPECT_FLOAT_EQ(w.lateralShape, car.GetLateralShape());
}

TEST(DamageEffects, RampsFromThresholdToOne)
{
    struct Case {
        // A function pointer lets one table cover the five damage curves.
        float (*f)(float);
        float x, expected;
    };
    // Effects start at a threshold and grow evenly up to damage 1. For the engine at 0.55 that is
    // (0.55 - 0.1) / 0.9 = 0.5 of the 0.4 loss, hence 0.8. Damage of 3 acts like 1, and negative
    // damage like none.
    const Case cases[] = {
        {DamageEnginePowerFactor, 0.0f, 1.0f},        {DamageEnginePowerFactor, 0.1f, 1.0f},
        {DamageEnginePowerFactor, 0.55f, 0.8f},       {DamageEnginePowerFactor, 1.0f, 0.6f},
        {DamageEnginePowerFactor, 3.0f, 0.6f},        {DamageRadiatorPowerFactor, 0.55f, 0.925f},
        {DamageRadiatorPowerFactor, 1.0f, 0.85f},     {DamageWindResistanceIncrease, 0.1f, 0.0f},
        {DamageWindResistanceIncrease, 0.55f, 0.15f}, {DamageWindResistanceIncrease, 1.0f, 0.3f},
        {DamageHandlingFactor, 0.04f, 1.0f},          {DamageHandlingFactor, 0.52f, 0.935f},
        {DamageHandlingFactor, 1.0f, 0.87f},          {DamageShiftTimeIncrease, 0.05f, 0.0f},
        {DamageShiftTimeIncrease, 1.0f, 0.7f},        {DamageShiftTimeIncrease, -1.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.f(c.x), c.expected, 1e-5f) << "x " << c.x;
    // The two power losses multiply: 0.8 * 0.925 = 0.74.
    EXPECT_NEAR(DamageEnginePowerFactor(0.55f) * DamageRadiatorPowerFactor(0.55f), 0.74f, 1e-5f);
}

TEST(Drivetrain, PedalsRiseAtTheirRatesAndDropAtOnce)
{
    CCarPhysics car;
    CCarParams  p;
    cartest::MakeTestParams(p);
    p.m_brakePadRate = 0.2f;
    car.SetParams(p);
    struct Step {
        float throttle, brake, handbrake;
        float expectThrottle, expectBrake;
    };
    // The rows run on one car, so each starts from the pedals the last one left. After the drop to
    // 0.1 and 0.3, the next call adds 0.075 and 0.2 and gives 0.175 and 0.5. In the last row the
    // request is smaller than one rise, and the pedal stops at the request. The handbrake has no
    // rate.
    const Step steps[] = {
        {1, 1, 0, 0.075f, 0.2f}, {1, 1, 0, 0.15f, 0.4f}, {0.1f, 0.3f, 1, 0.1f, 0.3f},
        {1, 1, 0, 0.175f, 0.5f}, {0, 0, 0, 0.0f, 0.0f},  {0.05f, 0.1f, 0, 0.05f, 0.1f},
    };
    for (const Step& s : steps) {
        car.SetPedals(s.throttle, s.brake, s.handbrake);
        EXPECT_NEAR(car.GetThrottle(), s.expectThrottle, 1e-6f);
        EXPECT_NEAR(car.GetBrake(), s.expectBrake, 1e-6f);
        EXPECT_EQ(car.GetHandbrake(), s.handbrake);
    }
}

TEST(Drivetrain, DigitalSteeringReturnsFasterThanItTurns)
{
    CCarPhysics car;
    // Turning away from the centre moves 0.0125 a call, while coming back moves 0.09.
    const float expected[] = {0.0125f, 0.025f, 0.0375f};
    for (float e : expected)
        EXPECT_NEAR(car.RateLimitSteering(1.0f), e, 1e-6f);
    // The quick rate holds for the whole call even though it carries the steering across the
    // centre, from 0.0375 to -0.0525.
    EXPECT_NEAR(car.RateLimitSteering(-1.0f), 0.0375f - 0.09f, 1e-6f) << "back through the centre quickly";
    EXPECT_NEAR(car.RateLimitSteering(-1.0f), 0.0375f - 0.09f - 0.0125f, 1e-6f) << "then outward slowly";
    // The quick return could move 0.09, but only 0.065 is left to the centre, so the result stops
    // there.
    EXPECT_NEAR(car.RateLimitSteering(0.0f), 0.0f, 1e-6f) << "never past the input";
    EXPECT_NEAR(car.RateLimitWheel(1.0f, 5, 4.0f), 0.05f, 1e-6f);
    EXPECT_NEAR(car.RateLimitWheel(1.0f, 6, 1.0f), 0.0125f, 1e-6f) << "each slot keeps its own state";
    // The factor of 4 speeds up only the outward turn, 4 * 0.0125 = 0.05. The return still moves
    // 0.09.
    EXPECT_NEAR(car.RateLimitWheel(-1.0f, 5, 4.0f), 0.05f - 0.09f, 1e-6f);
}

TEST(Drivetrain, SteeringLimitAssistAndCounterSteer)
{
    struct Case {
        const char* name;
        float       kmh, slip, input;
        bool        assist, speedLimit;
        float       angle;
    };
    const float window5 = 15.0f / 57.295f;
    // The steering limit falls from 0.7 rad at 20 km/h to 0.5 at 50 and 0.3 at 100. Released
    // steering turns to 0.6 times the slip, so 0.2 gives 0.12. This fades in between 3 and 20
    // km/h: at 10 km/h the share is (10 - 3) / (20 - 3) = 7/17.
    const Case  cases[] = {
        {"slow, full lock", 20.0f, 0.0f, 1.0f, false, true, 0.7f},
        {"limit halfway", 50.0f, 0.0f, 1.0f, false, true, 0.5f},
        {"fast", 100.0f, 0.0f, -1.0f, false, true, -0.3f},
        {"sliding opens the limit", 100.0f, 0.5f, 1.0f, false, true, 0.5f},
        {"no speed limit", 100.0f, 0.0f, 1.0f, false, false, 0.7f},
        {"assist window at speed", 100.0f, 0.0f, 1.0f, true, true, window5},
        {"released at 60: counter-steer", 60.0f, 0.2f, 0.0f, true, true, 0.12f},
        {"released at 60: left slide", 60.0f, -0.26f, 0.0f, true, true, -0.156f},
        {"dead zone", 60.0f, 0.02f, 0.0f, true, true, 0.0f},
        {"blend fades in below 20", 10.0f, 0.2f, 0.0f, true, true, 0.6f * 7.0f / 17.0f * 0.2f},
        {"no blend at walking pace", 2.0f, 0.2f, 0.0f, true, true, 0.0f},
        {"no blend without assist", 60.0f, 0.2f, 0.0f, false, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        World::Launch(car, {0, 0, c.kmh / 3.6f});
        // The slip angle goes in before SetSteering, because that call reads it to work out both
        // the limit and the counter-steer.
        car.SetBodySlipAngle(c.slip);
        car.SetSteering(c.input, c.assist, c.speedLimit);
        EXPECT_NEAR(car.GetSteeringAngle(), c.angle, 1e-4f);
    }
}

// A car hanging in the air: no ground, so only the drivetrain and brakes move the spins.
struct AirCar {
    World        world;
    // Points at the car that AddCar placed in this object's own world, so it must not be used
    // after the AirCar is gone.
    CCarPhysics* car = nullptr;
    CPhysicsMesh nothing;
    explicit AirCar(const CCarParams* params = nullptr)
    {
        car = &world.AddCar({0, 100, 0}, {0, 0, 1}, {0, 1, 0}, params);
        // With automatic shifting off, the box does not change gear by itself in the middle of a
        // measurement.
        car->SetAutomaticShiftingAllowed(false);
        car->CaptureState();
        car->PrepareCollision(nothing);
    }
    void Step()
    {
        // The contact search comes before the force step, as in a race step, and finds nothing on
        // the empty mesh. The physics world is never advanced, so the car does not fall however
        // many steps are run.
        car->FindWheelContacts(nothing);
        car->Step();
    }
};

TEST(Drivetrain, BrakesAndHandbrakeTakeSpinTowardZero)
{
    struct Case {
        const char* name;
        float       brake, handbrake, spin;
        float       front, rear;  // spins after one step
    };
    // A full pedal takes 0.1 off a front wheel's spin and 0.07 off a rear one's in a step. The
    // handbrake takes 0.175 off the rear wheels only, and the two add up to 0.245. Braking works
    // against either direction of spin and ends at zero without reversing the wheel.
    const Case cases[] = {
        {"pedal", 1.0f, 0.0f, 1.0f, 0.9f, 0.93f},
        {"handbrake alone", 0.0f, 1.0f, 1.0f, 1.0f, 1.0f - 0.175f},
        {"both", 1.0f, 1.0f, 1.0f, 0.9f, 1.0f - 0.245f},
        {"half pedal", 0.5f, 0.0f, 1.0f, 0.95f, 0.965f},
        {"stops at zero", 1.0f, 0.0f, 0.05f, 0.0f, 0.0f},
        {"backward spin", 1.0f, 0.0f, -1.0f, -0.9f, -0.93f},
        {"still wheel stays", 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AirCar air;
        // The brake pedal rises by a limited amount per call, so it is pressed repeatedly until it
        // has reached the requested value.
        for (int i = 0; i < 20; ++i)
            air.car->SetPedals(0, c.brake, c.handbrake);
        for (int i = 0; i < 4; ++i)
            air.car->GetWheel(i).spin = c.spin;
        air.Step();
        EXPECT_NEAR(air.car->GetWheel(0).spin, c.front, 1e-5f);
        EXPECT_NEAR(air.car->GetWheel(1).spin, c.front, 1e-5f);
        EXPECT_NEAR(air.car->GetWheel(2).spin, c.rear, 1e-5f);
        EXPECT_NEAR(air.car->GetWheel(3).spin, c.rear, 1e-5f);
        // The rotation starts at zero and advances by the spin left after braking, not by the spin
        // the step began with.
        EXPECT_NEAR(air.car->GetWheel(0).rotation, c.front, 1e-5f) << "the rotation angle follows the spin";
    }
}

TEST(Drivetrain, LimitedSlipShareEvensTheDrivenAxle)
{
    CCarParams p;
    cartest::MakeTestParams(p);
    p.m_frontDrive = 0.5f;
    p.m_rearDrive = 0.5f;
    AirCar air(&p);
    // On each axle a fifth of the difference moves from the faster wheel to the slower one. In
    // front, 1.0 and 0.0 become 0.8 and 0.2; at the rear, 0.2 and 1.2 become 0.4 and 1.0. The sum
    // of each pair is unchanged.
    const float spins[4] = {1.0f, 0.0f, 0.2f, 1.2f};
    for (int i = 0; i < 4; ++i)
        air.car->GetWheel(i).spin = spins[i];
    air.Step();
    EXPECT_NEAR(air.car->GetWheel(0).spin, 0.8f, 1e-5f);
    EXPECT_NEAR(air.car->GetWheel(1).spin, 0.2f, 1e-5f);
    EXPECT_NEAR(air.car->GetWheel(2).spin, 0.4f, 1e-5f);
    EXPECT_NEAR(air.car->GetWheel(3).spin, 1.0f, 1e-5f);
}

TEST(Gearbox, ShiftsTakeTheirTimeAndDamageStretchesThem)
{
    struct Case {
        float   transmission;
        int32_t steps;
    };
    // A sound gearbox needs the 10 steps of the parameters, a wrecked one 10 * 1.7 = 17. Half-way
    // damage gives a little over 13, and the fraction is dropped.
    for (Case c : {Case{0.0f, 10}, Case{1.0f, 17}, Case{0.55f, 13}}) {
        SCOPED_TRACE(c.transmission);
        CCarPhysics car;
        CCarParams  p;
        cartest::MakeTestParams(p);
        car.SetParams(p);
        car.SetManualGearbox(true);
        car.SetDamage(2, c.transmission);
        car.ChangeGear(2);
        EXPECT_EQ(car.GetGear(), 2) << "neutral into first is immediate";
        EXPECT_EQ(car.GetClutch(), 1.0f);
        car.ChangeGear(3);
        EXPECT_EQ(car.GetShiftTimer(), c.steps);
        // Stops one update short of the full time, so the gear must still be the old one here. The
        // single update after the loop completes the shift.
        for (int32_t i = 1; i < c.steps; ++i) {
            car.UpdateGearbox();
            ASSERT_EQ(car.GetGear(), 2) << "step " << i;
        }
        // Also shows that the immediate change from neutral into first did not leave an up-shift
        // waiting to be reported.
        EXPECT_FALSE(car.TakeUpShift());
        car.UpdateGearbox();
        EXPECT_EQ(car.GetGear(), 3);
        EXPECT_TRUE(car.TakeUpShift()) << "the sounds hear the up-shift once";
        EXPECT_FALSE(car.TakeUpShift());
    }
}

// Upgrades can take a car's change time to zero or below; every shift still ends, after one step.
TEST(Gearbox, EveryChangeTimeCompletesItsShift)
{
    struct Case {
        int32_t changeTime;
        float   transmission;
        int32_t steps;
    };
    const Case cases[] = {{-6, 0.0f, 1}, {-6, 1.0f, 1}, {-1, 0.0f, 1}, {0, 0.0f, 1},
                          {0, 1.0f, 1},  {1, 0.0f, 1},  {10, 0.0f, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "change time " << c.changeTime << ", transmission " << c.transmission);
        CCarPhysics car;
        CCarParams  p;
        cartest::MakeTestParams(p);
        p.m_gearChangeTime = c.changeTime;
        car.SetParams(p);
        car.SetManualGearbox(true);
        car.SetDamage(2, c.transmission);
        car.ChangeGear(2);
        car.ChangeGear(3);
        // The timer never starts below 1. Changing from neutral into first takes no time, so the
        // shift into second is the one measured.
        EXPECT_EQ(car.GetShiftTimer(), c.steps);
        int32_t taken = 0;
        // The limit of 50 keeps the loop from running on for ever if a shift does not finish.
        while (car.GetGear() != 3 && taken < 50) {
            car.UpdateGearbox();
            ++taken;
            EXPECT_TRUE(std::isfinite(car.GetRpm()));
        }
        EXPECT_EQ(taken, c.steps);
        EXPECT_EQ(car.GetGear(), 3);
        EXPECT_TRUE(car.TakeUpShift());
    }
}

TEST(Gearbox, ManualRequestsAreClampedToTheGearsThereAre)
{
    CCarPhysics car;
    CCarParams  p;
    cartest::MakeTestParams(p);
    car.SetParams(p);
    car.SetManualGearbox(true);
    struct Step {
        int32_t request;
        int32_t target;
    };
    // 5 forward gears: indices 0..6.
    const Step steps[] = {{+1, 2}, {+1, 3}, {-1, 2}, {-1, 1}, {-1, 0}, {-1, 0}};
    for (const Step& s : steps) {
        car.SetShiftRequest(s.request);
        // The first update takes up the request, and the 30 after it outlast the 10-step shift. A
        // request that was not used up would shift again during them and miss the target.
        car.UpdateGearbox();
        for (int i = 0; i < 30; ++i)
            car.UpdateGearbox();
        EXPECT_EQ(car.GetGear(), s.target);
    }
    car.ChangeGear(99);
    for (int i = 0; i < 30; ++i)
        car.UpdateGearbox();
    EXPECT_EQ(car.GetGear(), 6);
}

TEST(Gearbox, AutomaticReverseFirstGearAndTheThirtyKmhRule)
{
    // Stopped, brake held, throttle released: reverse on the 11th such step; releasing the brake
    // does not reset the count.
    {
        AirCar air;
        CCarPhysics& car = *air.car;
        car.SetAutomaticShiftingAllowed(true);
        // Pedal calls do not touch the reverse counter, so the brake can be built up to full
        // before the counted gearbox updates begin.
        for (int i = 0; i < 10; ++i)
            car.SetPedals(0, 1, 0);
        for (int i = 1; i <= 5; ++i) {
            car.UpdateGearbox();
            EXPECT_EQ(car.GetReverseCounter(), i);
        }
        car.SetPedals(0, 0, 0);
        car.UpdateGearbox();
        EXPECT_EQ(car.GetGear(), 2) << "a stopped car with no brake takes first";
        EXPECT_EQ(car.GetReverseCounter(), 5);
        for (int i = 0; i < 10; ++i)
            car.SetPedals(0, 1, 0);
        for (int i = 6; i <= 10; ++i) {
            car.UpdateGearbox();
            // The target gear is checked instead of the current one, because a shift takes several
            // steps to arrive while the decision shows at once.
            EXPECT_EQ(car.GetTargetGear(), 2) << "count " << i;
        }
        car.UpdateGearbox();
        EXPECT_EQ(car.GetReverseCounter(), 11);
        EXPECT_EQ(car.GetTargetGear(), 0) << "reverse on the 11th step";
    }
    // Above 30 km/h an automatic box never drops into first.
    for (float kmh : {20.0f, 40.0f}) {
        World world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        World::Launch(car, {0, 0, kmh / 3.6f});
        car.SetAutomaticShiftingAllowed(false);  // the rule belongs to every shift, not only the box's own
        car.ChangeGear(2);
        car.ChangeGear(4);
        for (int i = 0; i < 20; ++i)
            car.UpdateGearbox();
        ASSERT_EQ(car.GetGear(), 4);
        car.ChangeGear(2);
        // At 40 km/h the request for first is ignored and the target stays 4; at 20 km/h it is
        // accepted. The request for second that follows replaces a shift still under way.
        EXPECT_EQ(car.GetTargetGear(), kmh > 30.0f ? 4 : 2) << kmh;
        car.ChangeGear(3);
        EXPECT_EQ(car.GetTargetGear(), 3) << "second gear is always allowed";
    }
}

TEST(Gearbox, AutomaticBoxWillNotShiftUpWhileTheDrivenWheelsSpin)
{
    CCarPhysics car;
    CCarParams  p;
    cartest::MakeTestParams(p);
    car.SetParams(p);
    car.ChangeGear(2);
    // Only one of the two rear wheels spins, and that is enough to refuse the up-shift. At a slip
    // of 0.05 the scaled value is 1 and the shift goes through.
    car.GetWheel(2).slip = 0.15f;  // x 20 = 3
    car.ChangeGear(3);
    EXPECT_EQ(car.GetTargetGear(), 2);
    car.GetWheel(2).slip = 0.05f;
    car.ChangeGear(3);
    EXPECT_EQ(car.GetTargetGear(), 3);
    car.SetManualGearbox(true);
    car.GetWheel(3).slip = 0.5f;
    car.ChangeGear(4);
    EXPECT_EQ(car.GetTargetGear(), 4) << "the manual box does as it is told";
}

TEST(Gearbox, ReverseWithTheAutomaticBoxSwapsThePedals)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    const CPhysicsMesh& pad = cartest::FlatPad();
    for (int i = 0; i < 30; ++i)
        world.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
    // Brake held at a standstill: reverse comes, and the brake pedal then drives backward.
    for (int i = 0; i < 150; ++i)
        world.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(0, 1, 0); });
    EXPECT_EQ(car.GetGear(), 0);
    EXPECT_TRUE(car.IsMovingBackward());
    EXPECT_LT(car.GetCapturedPosition().z, -1.0f);
    // The captured speed is positive even while rolling backward, so a smaller value after the
    // throttle steps means that the car was braked.
    const float backward = car.GetCapturedSpeedKmh();
    EXPECT_GT(backward, 5.0f);
    // Throttle now brakes.
    for (int i = 0; i < 10; ++i)
        world.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(1, 0, 0); });
    EXPECT_LT(car.GetCapturedSpeedKmh(), backward);
    EXPECT_EQ(car.GetGear(), 0);
}

TEST(Drivetrain, TractionCutStopsTheDriveWhileBothRearWheelsSpin)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    const CPhysicsMesh& pad = cartest::FlatPad();
    for (int i = 0; i < 30; ++i)
        world.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 0); });
    ASSERT_EQ(car.GetGear(), 2);
    // With a wheel radius of 0.34 m this is about 1 m per step, or 50 m/s at the tread, on a car
    // that is standing still.
    car.GetWheel(2).spin = car.GetWheel(3).spin = 3.0f;  // far faster than the road
    bool cut = false;
    for (int i = 0; i < 3; ++i) {
        world.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(1, 0, 0); });
        cut = cut || car.IsTractionCutActive();
    }
    EXPECT_TRUE(cut);
    // Launch with normal wheels: no cut.
    World calm;
    CCarPhysics& other = calm.AddCar({0, cartest::kRideHeight, 0});
    for (int i = 0; i < 30; ++i)
        calm.Step(pad);
    calm.Step(pad, [](size_t, CCarPhysics& c) { c.SetPedals(1, 0, 0); });
    EXPECT_FALSE(other.IsTractionCutActive());
}

TEST(Slipstream, FactorFromDistanceOffsetAndSpeed)
{
    struct Case {
        const char* name;
        Vec3        follower;      // leader at the origin, both heading +z
        float       leaderStep;    // m per step
        float       followerStep;
        float       factor;
    };
    // At 0.5 m per step the reach is 40 m. The factor holds 0.9 up to 10 m and then falls evenly:
    // at 25 m, 0.9 * (40 - 25) / (40 - 10) = 0.45. Being 1.5 m off the line takes away 0.5. A
    // follower at 0.09 m per step does about 16 km/h and gets nothing.
    const Case cases[] = {
        {"close behind", {0, 0, -5}, 0.5f, 0.5f, 0.9f},
        {"10 m behind", {0, 0, -10}, 0.5f, 0.5f, 0.9f},
        {"25 m behind, reach 40", {0, 0, -25}, 0.5f, 0.5f, 0.45f},
        {"beyond the reach", {0, 0, -41}, 0.5f, 0.5f, 0.0f},
        {"half the offset penalty", {1.5f, 0, -5}, 0.5f, 0.5f, 0.4f},
        {"fully off the line", {2.5f, 0, -5}, 0.5f, 0.5f, 0.0f},
        {"ahead of the leader", {0, 0, 5}, 0.5f, 0.5f, 0.0f},
        {"follower crawling", {0, 0, -5}, 0.5f, 0.09f, 0.0f},
        {"follower just above 18 km/h", {0, 0, -5}, 0.5f, 0.11f, 0.9f},
        {"reach capped at 75", {0, 0, -70}, 1.0f, 0.5f, 0.9f * 5.0f / 65.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        CCarPhysics& leader = world.AddCar({0, 100, 0});
        CCarPhysics& follower = world.AddCar(c.follower + Vec3{0, 100, 0});
        World::Launch(leader, {0, 0, c.leaderStep * kStepRate});
        World::Launch(follower, {0, 0, c.followerStep * kStepRate});
        // UpdateSlipstream can only raise the factor, so it has to be cleared before the leaders
        // are gone through.
        follower.ClearSlipstream();
        follower.UpdateSlipstream(leader);
        EXPECT_NEAR(follower.GetSlipstream(), c.factor, 1e-4f);
    }
}

TEST(Slipstream, LaterCarsOnlyRaiseAFactorWeakenedByAlignmentAndDragFalls)
{
    World world;
    CCarPhysics& a = world.AddCar({0, 100, 20});
    CCarPhysics& b = world.AddCar({0, 100, 5});
    CCarPhysics& me = world.AddCar({0, 100, 0});
    World::Launch(a, {0, 0, 25});
    World::Launch(b, {0, 0, 25});
    World::Launch(me, {0, 0, 25});
    me.ClearSlipstream();
    me.UpdateSlipstream(b);
    EXPECT_NEAR(me.GetSlipstream(), 0.9f, 1e-5f);
    me.UpdateSlipstream(a);
    EXPECT_NEAR(me.GetSlipstream(), 0.9f, 1e-5f) << "a weaker later car keeps the stronger factor";

    const CPhysicsMesh& nothing = cartest::NoTrack();
    me.PrepareCollision(nothing);
    me.Step();
    // Without slipstream the drag would be 625 * 0.54 = 337.5 N; a factor of 0.9 leaves 33.75 N.
    EXPECT_NEAR(me.GetLastDrag(), 25.0f * 25.0f * 0.54f * 0.1f, 0.5f) << "10% of the drag";
}

}  // namespace

namespace {

TEST(Drivetrain, HeldCarsRevFreelyAndTheClutchBitesOverTwentySteps)
{
    AirCar air;
    CCarPhysics& car = *air.car;
    // The throttle gains 0.075 a call, so 14 calls reach full and 20 leave some to spare.
    for (int i = 0; i < 20; ++i)
        car.SetPedals(1, 0, 0);
    float rpm = car.GetRpm();
    for (int i = 0; i < 10; ++i) {
        car.UpdateFreeRevs();
        EXPECT_GT(car.GetRpm(), rpm) << "neutral, full throttle: the engine revs";
        rpm = car.GetRpm();
    }
    for (int i = 0; i < 200; ++i)
        car.UpdateFreeRevs();
    EXPECT_NEAR(car.GetRpm(), 8000.0f, 50.0f) << "until the torque curve runs out";
    for (int i = 0; i < 5; ++i)
        car.SetPedals(0, 0, 0);
    car.UpdateFreeRevs();
    EXPECT_NEAR(car.GetRpm(), 7900.0f, 50.0f) << "falls 100 a step off the throttle";
    EXPECT_FALSE(car.IsTractionCutActive());

    // Into first from neutral: clutch open at once, then closing 0.05 a step in the force step.
    car.ChangeGear(2);
    EXPECT_EQ(car.GetGear(), 2);
    EXPECT_EQ(car.GetClutch(), 1.0f);
    for (int i = 1; i <= 20; ++i) {
        air.Step();
        EXPECT_NEAR(car.GetClutch(), 1.0f - 0.05f * static_cast<float>(i), 1e-5f) << i;
    }
    air.Step();
    EXPECT_EQ(car.GetClutch(), 0.0f);
    // Read before the step on purpose: with the clutch closed, the engine speed after the step
    // equals the value the table held for this gear beforehand.
    const float wheelDriven = car.GetRpmForGear(2);
    air.Step();
    EXPECT_EQ(car.GetRpm(), wheelDriven) << "closed: the engine turns with the wheels";

    // Held in gear, the clutch opens out by 0.03 a step.
    AirCar held;
    held.car->ChangeGear(2);
    held.car->UpdateFreeRevs();
    EXPECT_NEAR(held.car->GetClutch(), 0.97f, 1e-6f);
}

TEST(Drivetrain, EnginePerGearTableFollowsTheFasterRearWheel)
{
    AirCar air;
    CCarPhysics& car = *air.car;
    // The slower wheel is there to be ignored. The faster one at 1 rad per step makes 49 / 6.283 *
    // 60 = 468 turns a minute, which the final drive and the gear ratio then multiply.
    car.GetWheel(2).spin = 0.5f;
    car.GetWheel(3).spin = 1.0f;
    car.UpdateGearbox();
    for (int i = 0; i <= 6; ++i) {
        if (i == 1)
            continue;
        EXPECT_NEAR(car.GetRpmForGear(i), 49.0f * car.GetFinalDrive() * (1.0f / 6.2831855f) * car.GetGearRatio(i) * 60.0f,
                    0.01f)
            << i;
    }
    EXPECT_EQ(car.GetRpmForGear(1), car.GetRpm()) << "neutral is the engine's own speed";
}

TEST(TyreSounds, SkidSquealAndSurfaceSpeedReadTheWheelsOnThatSurface)
{
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    World::Launch(car, {0, 0, 150.0f / 3.6f});
    for (int i = 0; i < 4; ++i) {
        // The car hangs in the air and is never stepped, so the contact, surface, load and slip
        // written here are exactly what the sound methods read.
        CCarPhysics::Wheel& w = car.GetWheel(i);
        w.onGround = true;
        w.surface = i < 2 ? Asphalt : Grass;
        w.load = 3000.0f;
        w.slip = 0.0f;
        w.slipAngle = 0.0f;
    }
    car.GetWheel(2).slip = 0.2f;  // x 20 = 4, load half of 6000
    float pitch = 0.0f, level = 0.0f;
    // The scaled slip of 4 counts by the wheel's half of the load on grass: (4 * 0.5 - 0.8) * 100
    // = 120. The asphalt wheels do not slip, which leaves -0.8 * 100 = -80.
    EXPECT_NEAR(car.GetSkidLevel(Grass, 100.0f), (4.0f * 0.5f - 0.8f) * 100.0f, 1e-3f);
    EXPECT_NEAR(car.GetSkidLevel(Asphalt, 100.0f), -80.0f, 1e-3f) << "no lower limit";
    car.GetSqueal(Grass, pitch, level);
    EXPECT_NEAR(pitch, 5000.0f, 1.0f);
    // e = 3.6, g = 0: the rear wheel's full 0.6, x load 1, x (0 + 1) x 0.5.
    EXPECT_NEAR(level, 0.3f, 1e-4f);
    car.GetSqueal(Asphalt, pitch, level);
    EXPECT_EQ(level, 0.0f);
    // The car's full speed is reported for a surface that carries at least one wheel, and 0 for
    // sand, which carries none.
    EXPECT_NEAR(car.GetSpeedOnSurface(Grass), 150.0f, 0.01f);
    EXPECT_EQ(car.GetSpeedOnSurface(Sand), 0.0f);
}

}  // namespace
