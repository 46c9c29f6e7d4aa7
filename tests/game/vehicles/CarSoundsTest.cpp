/*
 * Checks how driving state becomes car sound, from single curves up to loading whole sample sets.
 * The curve functions are tested as plain values first, and the engine state is then stepped
 * through them with made-up input. That state carries smoothed engine speed and level from step to
 * step, so most of its tests run many steps before they measure. The last test writes a small
 * sound folder and loads it through a loopback sound system.
 */
#include "game/vehicles/CarSounds.h"

#include "tests/engine/sound/SoundFixtures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sndtest;

namespace {

// Current and target gear are equal, so no gear change is under way. Callers overwrite single
// fields to build their case.
EngineSoundInput Driving(float throttle, float rpm)
{
    EngineSoundInput in;
    in.gear = in.targetGear = 4;
    in.throttle = throttle;
    in.rpm = rpm;
    in.redline = 7000.0f;
    return in;
}

// Each curve is checked at its ends, between them and beyond them, where it must stay flat. At
// 2500 rpm the gain is 0.8 + 0.2 * 2500 / 5000 = 0.9, and at level 0.625 the off-throttle gain is
// (1 - 0.625) / 0.75 = 0.5. Tyre pitch has two slopes: 4 semitones down give 1 - 4 / 24, while 4
// up give 1 + 4 / 12.
TEST(CarSoundCurves, RpmGainOffThrottleGainAndTyrePitch)
{
    struct Point { float x, expected; };
    for (const Point& c : {Point{-100.0f, 0.8f}, Point{0.0f, 0.8f}, Point{2500.0f, 0.9f}, Point{5000.0f, 1.0f}, Point{6000.0f, 1.0f}})
        EXPECT_NEAR(EngineRpmGain(c.x), c.expected, 1e-6f) << c.x << " rpm";
    for (const Point& c : {Point{0.0f, 1.0f}, Point{0.25f, 1.0f}, Point{0.625f, 0.5f}, Point{1.0f, 0.0f}, Point{1.2f, 0.0f}})
        EXPECT_NEAR(OffThrottleGain(c.x), c.expected, 1e-6f) << "level " << c.x;
    // Standstill and 300 km/h: 8v - 4 semitones.
    for (const Point& c : {Point{-20.0f, 0.5f}, Point{-12.0f, 0.5f}, Point{-4.0f, 0.833333f}, Point{0.0f, 1.0f},
                           Point{4.0f, 1.333333f}, Point{12.0f, 2.0f}, Point{30.0f, 2.0f}})
        EXPECT_NEAR(TyreSoundRate(c.x), c.expected, 1e-5f) << c.x << " semitones";
}

TEST(CarSoundCurves, LevelDuringGearChangesAndInReverse)
{
    struct Case { const char* name; int32_t shiftTimer, gear, target; float throttle, brake; bool manual; float expected; };
    // Gear numbers start with reverse at 0 and neutral at 1, so third is 4. A running shift timer
    // overrides the throttle: changing down gives full level, but changing up or into neutral
    // gives 0.3.
    for (const Case& c : {
             Case{"down into third", 5, 5, 4, 0.0f, 0.0f, false, 1.0f},
             Case{"up into fourth", 5, 4, 5, 1.0f, 0.0f, false, 0.3f},
             Case{"down into neutral", 5, 2, 1, 0.0f, 0.0f, false, 0.3f},
             Case{"no change: the throttle", 0, 4, 4, 0.6f, 0.2f, false, 0.6f},
             Case{"automatic reverse drives on the brake", 0, 0, 0, 0.1f, 0.7f, false, 0.7f},
             Case{"manual reverse on the throttle", 0, 0, 0, 0.1f, 0.7f, true, 0.1f}}) {
        EngineSoundInput in;
        in.shiftTimer = c.shiftTimer;
        in.gear = c.gear;
        in.targetGear = c.target;
        in.throttle = c.throttle;
        in.brake = c.brake;
        in.manualGearbox = c.manual;
        EXPECT_FLOAT_EQ(EngineSoundLevel(in), c.expected) << c.name;
    }
}

TEST(CarEngineSound, AnUpShiftSwellsBothSetsForSevenStepsThenSettles)
{
    CEngineSoundState s;
    // Enough steps for the smoothed speed and level to settle, so what changes afterwards comes
    // from the shift.
    for (int i = 0; i < 200; ++i)
        s.Step(Driving(1.0f, 5500.0f));
    const float expected[] = {1.0125f, 1.04375f, 1.05f, 1.04375f, 1.0125f, 0.98125f, 0.95f, 0.95f, 0.95f};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EngineSoundInput in = Driving(1.0f, 5500.0f);
        // The flag is set for a single step; the swell has to carry on by itself from there.
        in.upShiftCompleted = i == 0;
        const EngineSoundOutput out = s.Step(in);
        // Dividing by the gain for the state's own smoothed speed leaves just the factor added by
        // the shift.
        const float base = EngineRpmGain(s.m_smoothRpm);
        EXPECT_NEAR(out.onGain / base, expected[i], 1e-4f) << "step " << i;
        EXPECT_NEAR(out.offGain / (OffThrottleGain(s.m_smoothLevel) * base), expected[i], 1e-3f) << "step " << i;
    }
    EXPECT_FALSE(s.m_dipActive);
}

TEST(CarEngineSound, EngineSpeedIsSmoothedAndKeptWithinItsRange)
{
    struct Case { float rpm, clutch, redline, settled; };
    // The expected speeds follow rpm + 1000 * clutch, held between 1000 and redline + 1000. So
    // 3000 with half clutch gives 3500, and 9000 is cut to 8000.
    for (const Case& c : {Case{0.0f, 0.0f, 7000.0f, 1000.0f}, Case{4000.0f, 1.0f, 7000.0f, 5000.0f},
                          Case{9000.0f, 0.0f, 7000.0f, 8000.0f}, Case{3000.0f, 0.5f, 7000.0f, 3500.0f}}) {
        CEngineSoundState s;
        EngineSoundInput in = Driving(1.0f, c.rpm);
        in.clutch = c.clutch;
        in.redline = c.redline;
        const EngineSoundOutput first = s.Step(in);
        // Smoothing starts from zero in a fresh state: a target of 5000 gives 1000 after the first
        // step.
        EXPECT_NEAR(first.rpm, c.settled * 0.2f, 1.0f) << "a fifth of the way in one step";
        EngineSoundOutput out;
        for (int i = 0; i < 100; ++i)
            out = s.Step(in);
        EXPECT_NEAR(out.rpm, c.settled, 1.0f) << c.rpm << " rpm, clutch " << c.clutch;
    }
}

TEST(CarEngineSound, LiftingAtHighRevsBackfiresOnceAndTheStateLastsAtMostASecond)
{
    struct Case { const char* name; float rpm; bool shifting; bool plays; bool starts; };
    // The third case separates the state from its sound: lifting during an up-shift enters the
    // backfiring state but plays nothing.
    for (const Case& c : {Case{"lift at 6000 rpm", 6000.0f, false, true, true},
                          Case{"lift at 2500 rpm", 2500.0f, false, false, false},
                          Case{"lift into an up-shift", 6000.0f, true, false, true}}) {
        SCOPED_TRACE(c.name);
        CEngineSoundState s;
        // Full throttle first, so that the level is high when the throttle closes.
        for (int i = 0; i < 100; ++i)
            s.Step(Driving(1.0f, c.rpm));
        int played = 0, startedAt = -1, endedAt = -1;
        for (int i = 0; i < 120; ++i) {
            EngineSoundInput in = Driving(0.0f, c.rpm);
            // The timer counts from 5 down to 1 over the first five steps, with the target one
            // gear up.
            if (c.shifting && i < 5) {
                in.shiftTimer = 5 - i;
                in.targetGear = 5;
            }
            played += s.Step(in).backfire ? 1 : 0;
            if (s.m_backfiring && startedAt < 0)
                startedAt = i;
            // Notes the first step after the start at which the state is off again, so a later
            // restart cannot move the measured end.
            if (!s.m_backfiring && startedAt >= 0 && endedAt < 0)
                endedAt = i;
        }
        EXPECT_EQ(played, c.plays ? 1 : 0);
        EXPECT_EQ(startedAt >= 0, c.starts);
        if (c.starts) {
            EXPECT_EQ(startedAt, 0);
            EXPECT_GT(endedAt, 0);
            EXPECT_LE(endedAt - startedAt, 50);  // int(6000 / 6000 x 49) steps after the first
        }
    }
}

TEST(CarSoundsLoad, AFolderWithoutTheOffThrottleSetPlaysOnlyTheOnThrottleOne)
{
    TempFolder dir;
    LoopbackSoundSystem sound(22050);
    // One sample and an on-throttle list are all the folder holds. Loading must accept the absent
    // off-throttle list and leave that set empty.
    dir.WriteSample("sounds/v8/idle.wav", MakeWav(1, 22050, 16, Tone16(11025, 1, 110.0, 22050)));
    dir.Write("sounds/v8/onthrottle.snd", SndFile(1, {{"idle.wav", {{1000, 100, 1.0f}, {8000, 100, 2.0f}}}}));

    CCarSounds sounds;
    sounds.Load(dir.Path("").c_str(), "v8", false, &sound.System(), snd::Algorithm3D::Default);
    EXPECT_EQ(sounds.OnThrottle().GetSampleCount(), 1);
    EXPECT_EQ(sounds.OffThrottle().GetSampleCount(), 0);
    EXPECT_EQ(sounds.Roll().GetSound(), nullptr) << "only the player's car has tyre sounds";
    sounds.Stop();  // silent sets stop without complaint
}

}  // namespace
