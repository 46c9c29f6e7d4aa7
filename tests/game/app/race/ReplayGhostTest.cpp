// The replay's frames and playback and the ghost lap's samples, on cars placed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "game/app/race/GhostLap.h"
#include "game/app/race/Replay.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

// Registered while statics are initialised, before any test runs, so the physics library is up by
// the time a fixture builds its world. The test framework owns the environment; the pointer exists
// only to make the registration happen.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// Two cars whose chassis stand at x = step (car 0) and x = -step (car 1) at every recorded step.
class ReplayFixture : public ::testing::Test {
protected:
    // The order of m_cars fixes the car index that GetFrame takes later: 0 is the car driving
    // towards +x, 1 the one driving towards -x.
    void SetUp() override
    {
        m_cars.push_back(&m_world.AddCar({0, 1, 0}));
        m_cars.push_back(&m_world.AddCar({0, 1, 10}));
        m_replay.Reset(std::span<CCarPhysics* const>(m_cars));
    }
    void PlaceAt(int step)
    {
        const float x = static_cast<float>(step);
        m_cars[0]->Place({x, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
        m_cars[1]->Place({-x, 1, 10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    }
    // Places the cars before each Record, so the frame taken at step n holds x = n. The count
    // starts at 0 on each call, which fits a replay that has just been reset.
    void RecordSteps(int steps)
    {
        for (int n = 0; n < steps; ++n) {
            PlaceAt(n);
            m_replay.Record();
        }
    }

    // The world is declared first and so destroyed last: m_cars only points at cars that live in
    // it.
    cartest::World            m_world;
    std::vector<CCarPhysics*> m_cars;
    CReplay                   m_replay;
};

TEST_F(ReplayFixture, AFrameIsTakenOnTheFirstStepAndEveryThirdAfter)
{
    struct Case {
        int steps, frames;
    };
    // The frame count is the steps divided by 3, rounded up. Four steps are numbers 0 to 3 and
    // give frames at 0 and 3; thirty steps end at 29, so the last frame is at 27 and there are
    // ten.
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{7, 3}, Case{30, 10}}) {
        SCOPED_TRACE(c.steps);
        // Drops the frames of the case before, since the fixture's one replay serves the whole
        // table.
        m_replay.Reset(std::span<CCarPhysics* const>(m_cars));
        RecordSteps(c.steps);
        EXPECT_EQ(m_replay.GetFramesRecorded(), c.frames);
        EXPECT_EQ(m_replay.GetStepCounter(), c.steps);
        for (int f = 0; f < c.frames; ++f) {
            EXPECT_FLOAT_EQ(m_replay.GetFrame(0, f).position.x, static_cast<float>(3 * f));
            EXPECT_FLOAT_EQ(m_replay.GetFrame(1, f).position.x, -static_cast<float>(3 * f));
        }
    }
}

TEST_F(ReplayFixture, PlaybackBlendsNeighbouringFramesAndLoops)
{
    RecordSteps(4);  // frames at steps 0 and 3
    ASSERT_EQ(m_replay.GetFramesRecorded(), 2);
    m_replay.StartPlayback();
    EXPECT_FALSE(m_replay.IsRecording());
    // Positions 0, 1, 2 blend with t = 0, 1/3, 2/3, then the position wraps to 0.
    for (const float expected : {0.0f, 1.0f, 2.0f, 0.0f, 1.0f}) {
        // Two frames cover three playable positions, because the last frame only serves as the far
        // end of a blend. The fourth call is therefore back at 0 and does not show x = 3.
        m_replay.Play();
        EXPECT_NEAR(m_cars[0]->GetCapturedPosition().x, expected, 1e-5f);
        EXPECT_NEAR(m_cars[1]->GetCapturedPosition().x, -expected, 1e-5f);
        EXPECT_NEAR(m_cars[0]->GetPosition().x, expected, 1e-5f);  // the body too: the collisions see it
        EXPECT_LT(m_replay.GetProgress(), 1000);
    }
}

TEST_F(ReplayFixture, FewerThanTwoFramesLeaveTheCarsAndThePositionAlone)
{
    // Two steps yield a single frame, taken at step 0, which has no neighbour to blend with.
    RecordSteps(2);
    m_replay.StartPlayback();
    // A spot no recorded frame holds, so a car moved by Play would show at once.
    m_cars[0]->Place({50, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    m_replay.Play();
    EXPECT_EQ(m_replay.GetStepCounter(), 0);
    EXPECT_FLOAT_EQ(m_cars[0]->GetCapturedPosition().x, 50.0f);
    EXPECT_EQ(m_replay.GetProgress(), 0);
}

TEST_F(ReplayFixture, ARaceLongerThanTheBuffersStopsRecordingAndLoopsOverWhatItHolds)
{
    // Enough steps to fill the buffer exactly: the last frame, index kReplayFrames - 1, falls on
    // step 3 * (kReplayFrames - 1), which is steps - 3.
    const int steps = kReplayFrames * kReplayFrameSteps;
    RecordSteps(steps);
    EXPECT_EQ(m_replay.GetFramesRecorded(), kReplayFrames);
    // Full: later steps are not recorded and the counter stands still.
    for (int n = 0; n < 10; ++n) {
        // Far from any recorded position, so a frame overwritten by these calls would be caught by
        // the check on the last frame below.
        PlaceAt(steps + 1000);
        m_replay.Record();
    }
    EXPECT_EQ(m_replay.GetFramesRecorded(), kReplayFrames);
    EXPECT_EQ(m_replay.GetStepCounter(), 3 * (kReplayFrames - 1) + 1);  // the step after the last frame
    EXPECT_FLOAT_EQ(m_replay.GetFrame(0, kReplayFrames - 1).position.x, static_cast<float>(steps - 3));

    m_replay.StartPlayback();
    // Position gives write access to the playback step, which saves playing the whole race. This
    // step lies two thirds of the way between the last two frames; the Play that follows shows it
    // and then wraps the counter to 0.
    m_replay.Position() = 3 * (kReplayFrames - 1) - 1;  // the last step before the wrap
    m_replay.Play();
    EXPECT_EQ(m_replay.GetStepCounter(), 0);
    EXPECT_LT(m_replay.GetProgress(), 1000);
    m_replay.Play();
    // The second Play shows step 0, where car 0 stood at x = 0, and so proves the loop starts over
    // from the first frame.
    EXPECT_NEAR(m_cars[0]->GetCapturedPosition().x, 0.0f, 1e-4f);
}

TEST(ReplayFrames, InterpolationBlendsTheMotionAndKeepsTheDiscreteStateOfTheFirstFrame)
{
    // Frame a keeps its default orientation. The angles expected at the end hold only if that is
    // the identity rotation.
    ReplayFrame a, b, out;
    a.position = {0, 0, 0};
    b.position = {3, 6, 9};
    a.speed = 10;
    b.speed = 40;
    a.rpm = 1000;
    b.rpm = 2001;
    a.gear = 2;
    b.gear = 3;
    a.wheels[1].onGround = 1;
    b.wheels[1].onGround = 0;
    a.wheels[1].surface = 0;
    b.wheels[1].surface = 2;
    a.wheels[1].rotation = 1.0f;
    b.wheels[1].rotation = 2.0f;
    // A quarter turn about y between the frames.
    b.orientation[1] = std::sin(kPi / 4);
    // Elements 1 and 3 are the quaternion's y and w, which hold the sine and cosine of half the
    // angle: a turn of pi/2 gives pi/4 here. A third of the turn is pi/6, hence the pi/12 expected
    // below.
    b.orientation[3] = std::cos(kPi / 4);
    CReplay::Interpolate(out, a, b, 1.0f / 3.0f);
    EXPECT_NEAR(out.position.y, 2.0f, 1e-5f);
    EXPECT_NEAR(out.speed, 20.0f, 1e-4f);
    // 1000 + 1001 / 3 is 1333.67, and the whole number drops the fraction; rounding would give
    // 1334.
    EXPECT_EQ(out.rpm, 1333);  // truncated
    EXPECT_EQ(out.gear, 2);
    EXPECT_EQ(out.wheels[1].onGround, 1);
    EXPECT_EQ(out.wheels[1].surface, 0);
    EXPECT_NEAR(out.wheels[1].rotation, 1.0f + 1.0f / 3.0f, 1e-5f);
    // Slerp: a third of the angle, still a unit quaternion.
    EXPECT_NEAR(out.orientation[1], std::sin(kPi / 12), 1e-5f);
    EXPECT_NEAR(out.orientation[3], std::cos(kPi / 12), 1e-5f);
}

// --- ghost lap ---

class GhostFixture : public ::testing::Test {
protected:
    void SetUp() override { m_car = &m_world.AddCar({0, 1, 0}); }
    // n steps of a car moving 1 m along z per step.
    void Drive(CGhostCarLap& lap, int steps)
    {
        // z equals the tick number as long as the lap starts out empty, so a sample's expected z
        // can be read straight off its tick.
        for (int n = 0; n < steps; ++n) {
            m_car->Place({0, 1, static_cast<float>(n)}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
            lap.RecordTick(*m_car);
        }
    }

    cartest::World m_world;
    CCarPhysics*   m_car = nullptr;
};

TEST_F(GhostFixture, SamplesBlendTheFramesEveryFifthStepUntilTheLastPair)
{
    CGhostCarLap lap;
    Drive(lap, 21);  // frames at ticks 0, 5, 10, 15, 20
    ASSERT_EQ(lap.GetFrameCount(), 5);
    struct Case {
        int   tick;
        bool  ok;
        float z;
    };
    // A sample needs a stored frame on both sides. Tick 19 blends frames 15 and 20 at four fifths;
    // tick 20 sits on the last frame with nothing after it and is refused, as is a negative tick.
    for (const Case c : {Case{0, true, 0}, Case{3, true, 3}, Case{14, true, 14}, Case{19, true, 19}, Case{20, false, 0},
                         Case{-1, false, 0}}) {
        SCOPED_TRACE(c.tick);
        GhostFrame out{};
        EXPECT_EQ(lap.SampleAt(out, c.tick), c.ok);
        if (c.ok) {
            EXPECT_NEAR(out.position[2], c.z, 1e-4f);
            // Wheels are stored in world space, so the chassis position is subtracted first. The
            // car now stands at z = 20, but its heading never changed and the offset is the same
            // at each tick.
            EXPECT_NEAR(out.wheels[0][2] - out.position[2], m_car->GetWheel(0).position.z - m_car->GetCapturedPosition().z, 1e-3f);
            EXPECT_NEAR(out.orientation[3], 1.0f, 1e-5f);
        }
    }
}

TEST_F(GhostFixture, ALapPastItsCapacityKeepsItsFirstFramesAndTheCopyTakesTheStoredOnes)
{
    CGhostCarLap lap;
    // 8920 ticks, 100 more than 180 s at 49 steps a second. The tick counter runs on past the last
    // stored frame while the frame count stops at the capacity.
    Drive(lap, 49 * 180 + 100);
    EXPECT_EQ(lap.GetFrameCount(), kGhostCapacity);
    EXPECT_EQ(lap.GetTickCounter(), 49 * 180 + 100);
    EXPECT_FLOAT_EQ(lap.GetFrame(kGhostCapacity - 1).position[2], static_cast<float>(5 * (kGhostCapacity - 1)));

    CGhostCarLap best;
    best.CopyFrom(lap);
    EXPECT_EQ(best.GetFrameCount(), kGhostCapacity);
    GhostFrame out{};
    EXPECT_TRUE(best.SampleAt(out, 5 * (kGhostCapacity - 2) + 2));
    EXPECT_FALSE(best.SampleAt(out, 5 * (kGhostCapacity - 1)));  // after 180 s the ghost is gone

    // Emptying the source must leave best as it was, which shows that CopyFrom took the frames
    // themselves and not a reference to them.
    lap.Empty();
    EXPECT_EQ(lap.GetFrameCount(), 0);
    EXPECT_EQ(best.GetFrameCount(), kGhostCapacity);
}

TEST_F(GhostFixture, TheGhostIsPosedOnlyFromABestLapAndAtLapTimesItHolds)
{
    g_CurrentLapGhost.Empty();  // the laps are the game's own: an earlier race may have left one
    Drive(g_CurrentLapGhost, 11);  // frames at 0, 5, 10
    g_BestLapGhost.CopyFrom(g_CurrentLapGhost);
    struct Case {
        const char* name;
        bool        enabled;
        int32_t     lapTicks;
        bool        posed;
    };
    // The best lap has frames in each of these cases; the first is refused because the enable flag
    // is off. A pose needs the tick before as well as the current one: 0 would reach back to -1,
    // while 10 is the last frame and has no successor.
    const Case cases[] = {
        {"no best lap yet", false, 3, false},
        {"right after the line", true, 0, false},
        {"inside the lap", true, 7, true},
        {"past the recorded lap", true, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_GhostEnabled = c.enabled;
        EXPECT_EQ(PoseGhostCar(c.lapTicks), c.posed);
        EXPECT_EQ(g_GhostPoseValid, c.posed);
        if (c.posed) {
            EXPECT_NEAR(g_GhostCar.prevPosition.z, static_cast<float>(c.lapTicks - 1), 1e-4f);
            EXPECT_NEAR(g_GhostCar.position.z, static_cast<float>(c.lapTicks), 1e-4f);
            EXPECT_NEAR(g_GhostCar.axes[2].z, 1.0f, 1e-5f);
            // Halfway between the two poses: for tick 7 that is between z = 6 and z = 7, so 6.5.
            g_GhostCar.Interpolate(0.5f);
            EXPECT_NEAR(g_GhostCar.renderPosition.z, static_cast<float>(c.lapTicks) - 0.5f, 1e-4f);
        }
    }
    // A best lap of one frame never poses the ghost.
    CGhostCarLap one;
    Drive(one, 1);
    g_BestLapGhost.CopyFrom(one);
    g_GhostEnabled = true;
    EXPECT_FALSE(PoseGhostCar(1));
    // The flag and both laps are globals, so they are put back to empty for whichever test runs
    // next.
    g_GhostEnabled = false;
    g_CurrentLapGhost.Empty();
    g_BestLapGhost.Empty();
}

}  // namespace
