/*
 * Checks the steering, throttle and brake the AI driver puts out, and the state it keeps between
 * steps, by calling its Update directly on cars placed along simple lines. The fixture wires one
 * driver to one line and one race view; AddCar puts a car into both the physics world and that
 * view, and each Run is one driver step. No test here steps the world itself, so a car stays where
 * it was put, at the speed it was given, while the driver's counters move on.
 */
#include "game/vehicles/AIDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// A straight line up the z axis: 4 m of road to its left, 5 m to its right, 100 km/h.
void MakeStraightLine(CAIPath& path, int nodes = 3, float spacing = 100.0f)
{
    path.Clear();
    path.closed = false;
    path.nodes.SetSize(nodes);
    for (int i = 0; i < nodes; ++i) {
        path.nodes[i].position = {0.0f, 0.0f, spacing * static_cast<float>(i)};
        path.nodes[i].speed = 100.0f;
        path.nodes[i].leftWidth = 4.0f;
        path.nodes[i].rightWidth = 5.0f;
    }
    path.Build(false);
}

// Yaw 0 looks along +z, the direction of the line, and a positive yaw turns toward +x, which is
// the line's right-hand side.
Vec3 Heading(float yawRight) { return {std::sin(yawRight), 0.0f, std::cos(yawRight)}; }

class AIDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeStraightLine(m_line);
        m_driver.racingLine = &m_line;
        m_driver.race = &m_race;
        m_race.phase = ERacePhase::Racing;
    }
    // The view's pointer and count are taken again after each push_back, because the vector may
    // have moved its storage. A car's index in m_cars is therefore also its index in the race
    // view.
    CCarPhysics& AddCar(Vec3 position, float yawRight = 0.0f)
    {
        CCarPhysics& car = m_world.AddCar(position, Heading(yawRight));
        m_cars.push_back(&car);
        m_race.cars = m_cars.data();
        m_race.carCount = static_cast<int32_t>(m_cars.size());
        return car;
    }
    // The value -9 lies outside the range of the outputs, so an output that Update did not write
    // can be told from one it set to zero.
    struct Out {
        float steer = -9.0f, throttle = -9.0f, brake = -9.0f;
    };
    Out Run(CCarPhysics& car, bool finishedPlayer = false)
    {
        Out out;
        m_driver.Update(&car, &out.steer, &out.throttle, &out.brake, finishedPlayer);
        return out;
    }

    cartest::World            m_world;
    std::vector<CCarPhysics*> m_cars;
    AIRaceView                m_race;
    CAIPath                   m_line;
    CAIDriver                 m_driver;
};

TEST_F(AIDriverTest, PositionAcrossTheLine)
{
    // The car is 2 m left of the line, where the road is 4 m wide, so the ratio is -2 / 4 = -0.5.
    // That leaves 4 - 2 = 2 m free on the left and 5 + 2 = 7 m on the right.
    CCarPhysics& car = AddCar({-2.0f, 0.0f, 50.0f});
    Run(car);
    EXPECT_NEAR(m_driver.lateralRatio, -0.5f, 1e-4f);
    EXPECT_NEAR(m_driver.distFromLine, 2.0f, 1e-2f);
    EXPECT_FLOAT_EQ(m_driver.leftWidthHere, 4.0f);
    EXPECT_FLOAT_EQ(m_driver.rightWidthHere, 5.0f);
    EXPECT_EQ(m_driver.currentSegment, 0);
    // The offset counts from the car, not from the line: -2 + 2.9 = 0.9 m to the right, over a
    // right width of 5 m, is 0.18. An offset of -10 ends at -12 m, or -3 widths, which is held at
    // -1.
    EXPECT_NEAR(m_driver.LateralOffsetToRatio(2.9f), 0.18f, 1e-3f);
    EXPECT_NEAR(m_driver.LateralOffsetToRatio(-10.0f), -1.0f, 1e-6f);  // clamped
    EXPECT_NEAR(m_driver.freeLeft, 2.0f, 1e-2f);
    EXPECT_NEAR(m_driver.freeRight, 7.0f, 1e-2f);

    // The other side, and zero widths give 0 rather than a division.
    CAIDriver right;
    right.racingLine = &m_line;
    right.race = &m_race;
    CCarPhysics& other = AddCar({2.5f, 0.0f, 150.0f});
    float s = 0, t = 0, b = 0;
    right.Update(&other, &s, &t, &b, false);
    EXPECT_NEAR(right.lateralRatio, 0.5f, 1e-3f);
    // The widths change without another Build, so this also shows that Update reads them from the
    // nodes at each step.
    for (int i = 0; i < m_line.nodes.GetSize(); ++i)
        m_line.nodes[i].leftWidth = m_line.nodes[i].rightWidth = 0.0f;
    right.Update(&other, &s, &t, &b, false);
    EXPECT_EQ(right.lateralRatio, 0.0f);
    EXPECT_EQ(right.LateralOffsetToRatio(1.0f), 0.0f);
}

TEST_F(AIDriverTest, LookAheadDistanceAndTargetSpeed)
{
    struct Case {
        const char* name;
        float       speedKmh;
        float       yaw;
        float       lookAhead;
        float       target;
    };
    const Case cases[] = {
        {"standstill", 0.0f, 0.0f, 4.0f, 100.0f},
        {"100 km/h", 100.5f, 0.0f, 24.0f, 100.0f},
        {"facing backwards", 0.0f, 3.14159f, 4.0f, 15.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cars stand at z = 20, 50 and 80, which keeps each of them on the first 100 m
        // segment. Earlier cars stay in the world, and the null race below keeps the driver from
        // seeing them.
        CCarPhysics& car = AddCar({0.0f, 0.0f, 20.0f + 30.0f * static_cast<float>(m_cars.size())}, c.yaw);
        cartest::World::Launch(car, Heading(c.yaw) * (c.speedKmh / 3.6f));
        // A fresh driver drops what the last case left behind, and with it the line and race
        // pointers, which must be set again before Run.
        m_driver = CAIDriver();
        m_driver.racingLine = &m_line;
        m_driver.race = nullptr;  // alone on the track
        Run(car);
        EXPECT_NEAR(m_driver.lookAheadDistance, c.lookAhead, 1e-4f);
        EXPECT_NEAR(m_driver.overrideSpeed, c.target, 1e-3f);
        // The look-ahead point is measured along the line from the closest point, not along the
        // car's heading, so the distance holds for the car that faces backwards too.
        EXPECT_NEAR(Length(m_driver.lookAheadPoint - m_driver.closestPoint), c.lookAhead, 0.05f);
    }
}

TEST_F(AIDriverTest, SteeringIsShaped)
{
    // Yawed 0.2 rad right on the line: the look-ahead point is 0.2 rad to the left, 2.5 x that = -0.5.
    CCarPhysics& car = AddCar({0.0f, 0.0f, 10.0f}, 0.2f);
    const Out out = Run(car);
    // The power applies to the size of the steering and the sign is put back afterwards: 0.5 to
    // the power 1.1 is about 0.4665, to the left.
    EXPECT_NEAR(out.steer, -std::pow(0.5f, 1.1f), 2e-3f);
    EXPECT_NEAR(out.steer, -0.4665f, 2e-3f);
    EXPECT_EQ(out.brake, 0.0f);
    EXPECT_NEAR(out.throttle, 1.0f, 1e-6f);  // far below the target, skill 1
}

TEST_F(AIDriverTest, PhaseAndLineGates)
{
    // In the racing phase this yaw gives a steer of about -0.47, so the zeros expected below come
    // from the phase and not from a car that is already straight.
    CCarPhysics& car = AddCar({0.0f, 0.0f, 10.0f}, 0.2f);
    for (ERacePhase phase : {ERacePhase::Settling, ERacePhase::Countdown}) {
        m_race.phase = phase;
        const Out out = Run(car);
        EXPECT_EQ(out.steer, 0.0f);
        EXPECT_EQ(out.throttle, 1.0f);
        EXPECT_EQ(out.brake, 0.0f);
    }
    m_race.phase = ERacePhase::Racing;

    // Without a line the caller's values stay; one node gives zeros.
    m_driver.racingLine = nullptr;
    Out untouched = Run(car);
    EXPECT_EQ(untouched.steer, -9.0f);
    EXPECT_EQ(untouched.throttle, -9.0f);
    CAIPath single;
    MakeStraightLine(single, 1);
    m_driver.racingLine = &single;
    const Out zero = Run(car);
    EXPECT_EQ(zero.steer, 0.0f);
    EXPECT_EQ(zero.throttle, 0.0f);
    EXPECT_EQ(zero.brake, 0.0f);
}

TEST_F(AIDriverTest, StuckCarBacksOut)
{
    // The car never moves, so each Run counts as a stuck step. Reversing starts at step 197 and
    // lasts through step 294, which is 98 steps; step 295 drives forward again with the count at
    // zero.
    CCarPhysics& car = AddCar({0.0f, 0.0f, 10.0f}, 0.2f);
    std::vector<Out> outs;
    for (int step = 1; step <= 300; ++step) {
        outs.push_back(Run(car));
        if (step == 196) {
            EXPECT_FALSE(m_driver.reversing);
        }
        if (step == 197) {
            EXPECT_TRUE(m_driver.reversing);
            // Target gear 0 is reverse and 2 is first gear.
            EXPECT_EQ(car.GetTargetGear(), 0);
        }
        if (step == 294) {
            EXPECT_TRUE(m_driver.reversing);
        }
        if (step == 295) {
            EXPECT_FALSE(m_driver.reversing);
            EXPECT_EQ(car.GetTargetGear(), 2);
            EXPECT_EQ(m_driver.stuckSteps, 0);
        }
    }
    // Index 195 is step 196, the last one before reversing. The check that it is well below zero
    // matters, because a steer of 0 would equal its own negation and prove nothing about the swap.
    const float lastSteer = outs[195].steer;
    ASSERT_LT(lastSteer, -0.4f);
    for (int step = 197; step <= 294; ++step) {
        const Out& o = outs[static_cast<size_t>(step - 1)];
        EXPECT_FLOAT_EQ(o.steer, -lastSteer) << step;
        EXPECT_EQ(o.throttle, 0.0f) << step;
        // In reverse gear the brake output is the one held at full, with the throttle at zero for
        // the whole spell.
        EXPECT_EQ(o.brake, 1.0f) << step;
    }
    EXPECT_NEAR(outs[294].steer, lastSteer, 1e-4f);  // driving again
}

// Slow spells count toward backing out only until the car drives on for about half a second.
TEST_F(AIDriverTest, StuckCountRestartsWhenTheCarDrivesOn)
{
    struct Spell {
        int32_t slow;    // steps at a standstill
        int32_t moving;  // then steps at 36 km/h
    };
    struct Case {
        const char*        name;
        std::vector<Spell> spells;
        bool               reverses;
    };
    // The limit is 197 slow steps. A drive of 24 steps clears the count, so 100 + 196 slow steps
    // around it do not reverse; a drive of 23 steps leaves it, so 100 + 97 = 197 do.
    const Case cases[] = {
        {"one long slow spell", {{197, 0}}, true},
        {"one step short of it", {{196, 0}}, false},
        {"short slow spells between drives", {{150, 60}, {150, 60}, {150, 60}, {150, 0}}, false},
        {"slow, driven on, slow again", {{100, 24}, {196, 0}}, false},
        {"a jolt is not driving on", {{100, 1}, {97, 0}}, true},
        {"nor is a drive shorter than half a second", {{100, 23}, {97, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCarPhysics& car = AddCar({0.0f, 0.0f, 10.0f + 5.0f * static_cast<float>(m_cars.size())});
        m_driver = CAIDriver();
        m_driver.racingLine = &m_line;
        m_driver.race = &m_race;
        // Latched, because the driver leaves reverse by itself after 98 steps and a later look at
        // its flag could miss it.
        bool reversed = false;
        for (const Spell& spell : c.spells) {
            // Launch sets the speed for the whole spell, as Run leaves the car's velocity alone. A
            // spell with no moving steps still gets the second Launch, which no Run then sees.
            cartest::World::Launch(car, {0.0f, 0.0f, 0.0f});
            for (int32_t i = 0; i < spell.slow; ++i) {
                Run(car);
                reversed = reversed || m_driver.reversing;
            }
            cartest::World::Launch(car, {0.0f, 0.0f, 10.0f});
            for (int32_t i = 0; i < spell.moving && !reversed; ++i)
                Run(car);
        }
        EXPECT_EQ(reversed, c.reverses);
    }

    // Outside the racing phases the count is dropped.
    CCarPhysics& car = AddCar({0.0f, 0.0f, 80.0f});
    m_driver = CAIDriver();
    m_driver.racingLine = &m_line;
    m_driver.race = &m_race;
    // Exactly enough slow steps to start reversing. A single step in the countdown phase then has
    // to clear both the flag and the count.
    for (int i = 0; i < 197; ++i)
        Run(car);
    EXPECT_TRUE(m_driver.reversing);
    m_race.phase = ERacePhase::Countdown;
    Run(car);
    EXPECT_FALSE(m_driver.reversing);
    EXPECT_EQ(m_driver.stuckSteps, 0);
}

TEST_F(AIDriverTest, FinishedPlayerOnADragStripBrakesAndNeverReverses)
{
    CCarPhysics& car = AddCar({0.0f, 0.0f, 10.0f});
    m_race.circuit = false;
    m_driver.finished = true;
    // In reverse when it finished: first gear is asked for.
    CarStateRecord state{};
    // The snapshot is filled from the car first, so that changing the gear leaves the rest of its
    // state as it was.
    car.WriteSnapshot(state);
    state.gear = 0;
    ASSERT_TRUE(car.ReadSnapshot(state, 0.0f));
    ASSERT_EQ(car.GetGear(), 0);
    // 400 steps at a standstill is about twice the 197 that would make a racing driver reverse.
    for (int step = 0; step < 400; ++step) {
        const Out out = Run(car, true);
        EXPECT_EQ(out.brake, 0.49f);
        EXPECT_EQ(out.throttle, 0.0f);
        EXPECT_EQ(out.steer, 0.0f);
        EXPECT_EQ(car.GetTargetGear(), 2);
    }
    EXPECT_FALSE(m_driver.reversing);
}

TEST_F(AIDriverTest, LapTrackingFindsTheNearestSegment)
{
    CAIPath lap;
    lap.closed = true;
    lap.nodes.SetSize(10);
    for (int i = 0; i < 10; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / 10.0f;
        lap.nodes[i].position = {100.0f * std::cos(a), 0.0f, 100.0f * std::sin(a)};
    }
    lap.Build(false);
    m_driver.lapTrackingLine = &lap;

    struct Case {
        const char* name;
        Vec3        position;
        Vec3        forward;
        int32_t     segment;
        float       fraction;
    };
    // Segment i runs from node i to node i + 1, so the midpoint of these two nodes lies at
    // fraction 0.5 of segment 3. Node 3 itself is both the end of segment 2 and the start of
    // segment 3, and the lower index wins the tie.
    const Vec3 mid3 = (lap.nodes[3].position + lap.nodes[4].position) * 0.5f;
    const Case cases[] = {
        {"halfway along 3", mid3, lap.nodes[3].direction, 3, 0.5f},
        {"on node 3: the first of two equal segments", lap.nodes[3].position, lap.nodes[3].direction, 2, 1.0f},
        {"the closing segment", (lap.nodes[9].position + lap.nodes[0].position) * 0.5f, -lap.nodes[9].direction, 9, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_driver.UpdateLapTracking(c.position, c.forward);
        EXPECT_EQ(m_driver.trackingSegment, c.segment);
        EXPECT_NEAR(m_driver.trackingFraction, c.fraction, 1e-3f);
        EXPECT_NEAR(m_driver.trackingAlignment, Dot(c.forward, lap.nodes[c.segment].direction), 1e-4f);
    }

    // An open line has no closing segment.
    lap.closed = false;
    lap.Build(false);
    // The same point gave segment 9 on the closed lap. Without the closing segment the search must
    // settle for a neighbour.
    m_driver.UpdateLapTracking((lap.nodes[9].position + lap.nodes[0].position) * 0.5f, {1, 0, 0});
    EXPECT_NE(m_driver.trackingSegment, 9);

    // A finished driver keeps its last progress.
    CCarPhysics& car = AddCar(mid3);
    // The car stands halfway along segment 3, so a 7 that survives Run shows that the search was
    // skipped.
    m_driver.trackingSegment = 7;
    m_driver.finished = true;
    Run(car);
    EXPECT_EQ(m_driver.trackingSegment, 7);
}

TEST_F(AIDriverTest, BrakesForACarAheadAndOvertakesWhereThereIsRoom)
{
    // Closing at 72 km/h on a car 10 m ahead: brake hard, no throttle.
    CCarPhysics& car = AddCar({0.0f, 0.0f, 20.0f});
    CCarPhysics& ahead = AddCar({0.0f, 0.0f, 30.0f});
    cartest::World::Launch(car, {0.0f, 0.0f, 20.0f});
    // The car ahead's driver reports more room to its right than its left.
    g_AIDrivers[1].freeRight = 4.0f;
    g_AIDrivers[1].freeLeft = 1.0f;
    const Out out = Run(car);
    EXPECT_EQ(out.throttle, 0.0f);
    EXPECT_GE(out.brake, 0.75f);
    EXPECT_EQ(m_driver.overtakeTimer, 245);
    EXPECT_GT(m_driver.overtakeRatio, 0.0f);
    (void)ahead;
    // The array is global and outlives the fixture, so the values set above would otherwise reach
    // later tests.
    g_AIDrivers[1] = CAIDriver();
}

}  // namespace
