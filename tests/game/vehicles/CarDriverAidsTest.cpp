// The driver aids a race can switch: traction cut, anti-lock, camber grip and the counter-steer
// assist each act only while switched on.
#include "CarTestRig.h"
#include "CarTestTracks.h"

#include <algorithm>
#include <cmath>

namespace {

using cartest::World;

const auto* const s_physicsEnvironment = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// Settled on the pad in first gear, then full throttle with both rear wheels spinning far faster
// than the road.
TEST(DriverAids, TractionCutTakesTheDriveFromAWheelspinOnlyWhenSwitchedOn)
{
    struct Result {
        bool  cut = false;
        float rearSpin = 0.0f;  // radians per step after the launch
    };
    Result results[2];
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        World        world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
        car.SetTractionCutSwitch(on);
        for (int i = 0; i < 30; ++i)
            world.Step(cartest::FlatPad(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 0); });
        ASSERT_EQ(car.GetGear(), 2);
        car.GetWheel(2).spin = car.GetWheel(3).spin = 0.8f;  // 0.27 m per step over the road, 5000 rpm
        Result& r = results[on];
        for (int i = 0; i < 3; ++i) {
            world.Step(cartest::FlatPad(), [](size_t, CCarPhysics& c) {
                for (int k = 0; k < 14; ++k)  // floored at once: the throttle rises 0.075 a call
                    c.SetPedals(1, 0, 0);
            });
            r.cut = r.cut || car.IsTractionCutActive();
        }
        r.rearSpin = car.GetWheel(2).spin;
    }
    EXPECT_FALSE(results[0].cut);
    EXPECT_TRUE(results[1].cut);
    EXPECT_GT(results[0].rearSpin, results[1].rearSpin) << "without the cut the engine keeps driving the spin";
}

// Full brake at 72 km/h with brakes strong enough to lock: the wheels all but stop unless anti-lock
// lets them turn.
TEST(DriverAids, AntiLockFreesLockingWheelsOnlyWhenSwitchedOn)
{
    CCarParams params;
    cartest::MakeTestParams(params);
    params.m_frontBrakeStrength = params.m_rearBrakeStrength = 0.3f;  // radians per step
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        World        world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, -80.0f}, {0, 0, 1}, {0, 1, 0}, &params);
        car.SetAntiLockSwitch(on);
        for (int i = 0; i < 30; ++i)
            world.Step(cartest::FlatPad(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 0); });
        World::Launch(car, {0, 0, 20.0f});
        bool  antiLock = false;
        float rolling = 1.0f;  // the least share of the road speed a wheel kept turning at
        for (int step = 0; step < 40; ++step) {
            world.Step(cartest::FlatPad(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 1, 0); });
            antiLock = antiLock || car.IsAntiLockActive();
            for (int i = 0; i < 4; ++i) {
                const CCarPhysics::Wheel& w = car.GetWheel(i);
                if (w.onGround && w.groundSpeed > 0.1f)
                    rolling = std::min(rolling, car.GetMount(i).radius * w.spin / w.groundSpeed);
            }
        }
        EXPECT_EQ(antiLock, on);
        if (on)
            EXPECT_GT(rolling, 0.4f) << "the wheels keep turning";
        else
            EXPECT_LT(rolling, 0.2f) << "the wheels all but stop while the car slides on";
    }
}

// A wheel leaning over loses grip down to half with the switch on; with it off every wheel grips
// fully however it leans.
TEST(DriverAids, CamberGripFallsWithTheLeanOnlyWhenSwitchedOn)
{
    struct Case {
        bool  on;
        float upright;
        float grip;
    };
    const Case cases[] = {
        {true, 1.0f, 1.0f},  {true, 0.8f, 0.8f},  {true, 0.2f, 0.5f}, {true, 0.0f, 0.5f},
        {false, 1.0f, 1.0f}, {false, 0.2f, 1.0f}, {false, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.on ? "on" : "off") << ", upright " << c.upright);
        World        world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
        car.SetCamberGripSwitch(c.on);
        for (int i = 0; i < 20; ++i)
            world.Step(cartest::FlatPad());
        World::Launch(car, {0, 0, 15.0f});
        // Between the wheel rays and the force step, as a car on its side would have them.
        world.Step(cartest::FlatPad(), [&](size_t, CCarPhysics& moving) {
            for (int i = 0; i < 4; ++i)
                moving.GetWheel(i).uprightFactor = c.upright;
        });
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(car.GetWheel(i).onGround);
            EXPECT_FLOAT_EQ(car.GetWheel(i).camberGrip, c.grip) << "wheel " << i;
        }
    }
}

// Steering released at 60 km/h with assist: the wheels follow the body's slip angle by the assist's
// strength, and a slip below its threshold counts as none.
TEST(DriverAids, CounterSteerFollowsTheSlipByTheAssistsStrengthAndThreshold)
{
    struct Case {
        const char* name;
        float       strength, threshold;
        float       slip;       // rad
        float       angle;      // steering angle, rad
        float       slipAfter;  // the body slip angle as the car keeps it
    };
    const Case cases[] = {
        {"player's assist", 0.6f, 0.03f, 0.2f, 0.12f, 0.2f},
        {"player's assist, left slide", 0.6f, 0.03f, -0.26f, -0.156f, -0.26f},
        {"player's assist, inside the threshold", 0.6f, 0.03f, 0.02f, 0.0f, 0.0f},
        {"half the strength", 0.3f, 0.03f, 0.2f, 0.06f, 0.2f},
        {"a finer threshold", 0.6f, 0.01f, 0.02f, 0.012f, 0.02f},
        {"AI cars: none", 0.0f, 0.0f, 0.2f, 0.0f, 0.2f},
        {"AI cars: a small slip is kept", 0.0f, 0.0f, 0.02f, 0.0f, 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World        world;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        car.SetSlipAngleAssist(c.strength, c.threshold);
        World::Launch(car, {0, 0, 60.0f / 3.6f});
        car.SetBodySlipAngle(c.slip);
        car.SetSteering(0.0f, true, true);
        EXPECT_NEAR(car.GetSteeringAngle(), c.angle, 1e-5f);
        EXPECT_FLOAT_EQ(car.GetBodySlipAngle(), c.slipAfter);
    }
}

}  // namespace
