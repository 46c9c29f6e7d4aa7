// Skid marks: the strip's points and their ribbon directions, the ageing of ended strips, and
// the laying by a car's wheels: when a strip starts, extends and ends, and its colour by surface.
// Tyre smoke and dirt: the accumulator, the shared emission toggles and the surfaces' particles.

#include <gtest/gtest.h>

#include <memory>

#include "game/data/CarDefinition.h"
#include "game/vehicles/CarParticles.h"
#include "game/vehicles/Skidmarks.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

// Checks the skid mark strips first on their own and then as laid by a car's wheels, followed by
// the smoke, dirt and exhaust particles. The wheel tests run no physics: they write a wheel's
// state by hand, call the effects update once per step and inspect the results. Strips, shared
// particle systems and emission toggles are globals, so a test has to reset those it uses or it
// would see what an earlier one left.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

bool Near(Vec3 a, Vec3 b) { return Length(a - b) < 1e-5f; }

TEST(Skidmark, PointsAreRaisedAndEachPointsAtTheNextWithItsHalfWidthToTheSide)
{
    CSkidmark mark;
    mark.AddPoint({1, 2, 3}, {0, 1, 0}, 0.5f, 0xFF000000);
    ASSERT_EQ(mark.points.GetSize(), 1);
    EXPECT_TRUE(Near(mark.points[0].position, {1, 2.05f, 3}));
    mark.AddPoint({1, 2, 4}, {0, 1, 0}, 0.5f, 0xFF000000);
    EXPECT_TRUE(Near(mark.points[0].direction, {0, 0, 1}));
    // The side vector is the cross product of direction and normal, scaled to the half width: (0,
    // 0, 1) × (0, 1, 0) = (-1, 0, 0), times 0.125. The turn toward +x further down gives (0, 0,
    // 0.125) by the same rule.
    EXPECT_TRUE(Near(mark.points[0].side, {-0.125f, 0, 0}));
    EXPECT_TRUE(Near(mark.points[1].direction, {0, 0, 0})) << "the newest point waits for the next";
    EXPECT_TRUE(Near(mark.points[1].side, {0, 0, 0}));
    mark.AddPoint({2, 2, 4}, {0, 1, 0}, 0.5f, 0xFF000000);
    EXPECT_TRUE(Near(mark.points[1].direction, {1, 0, 0}));
    EXPECT_TRUE(Near(mark.points[1].side, {0, 0, 0.125f}));
}

TEST(Skidmark, BeginStoresOnePointAndMovingTheHeadStoresNone)
{
    CSkidmark mark;
    // A leftover age, so that the zero expected below proves Begin resets it.
    mark.age = 7;
    mark.Begin({0, 0, 0}, {0, 1, 0}, 1.0f, 0xFF804216);
    EXPECT_EQ(mark.points.GetSize(), 1);
    EXPECT_TRUE(Near(mark.head.position, {0, 0.05f, 0}));
    EXPECT_TRUE(Near(mark.pending.position, {0, 0.05f, 0}));
    EXPECT_EQ(mark.age, 0);
    mark.MoveHead({0, 0, 1}, {0, 1, 0}, 1.0f, 0xFF804216);
    mark.MoveHead({0, 0, 2}, {0, 1, 0}, 1.0f, 0xFF804216);
    EXPECT_EQ(mark.points.GetSize(), 1);
    // The head runs one call behind: a move makes the earlier pending point the head and stores
    // the new one as pending. After moves to z = 1 and z = 2 the head is at 1.
    EXPECT_TRUE(Near(mark.head.position, {0, 0.05f, 1}));
    EXPECT_TRUE(Near(mark.pending.position, {0, 0.05f, 2}));
}

TEST(Skidmark, EndedStripsGoTwentySecondsAfterTheyEndActiveOnesStay)
{
    ClearSkidmarks();
    auto* active = new CSkidmark();
    auto* ended = new CSkidmark();
    ended->active = false;
    g_Skidmarks.Add(active);
    g_Skidmarks.Add(ended);
    // Starts at 1 and so ages the strips one step less than their lifetime; the single call
    // further down then crosses the limit.
    for (int step = 1; step < kSkidmarkLifeSteps; ++step)
        AgeSkidmarks();
    ASSERT_EQ(g_Skidmarks.GetSize(), 2) << "19.98 s after it ended the strip is still there";
    EXPECT_EQ(ended->age, kSkidmarkLifeSteps - 1);
    EXPECT_EQ(active->age, 0);
    AgeSkidmarks();
    ASSERT_EQ(g_Skidmarks.GetSize(), 1);
    // Only the active strip is looked at from here on. The ended one has left the list, so its
    // pointer must not be used.
    EXPECT_EQ(g_Skidmarks[0], active);
    ClearSkidmarks();
    EXPECT_EQ(g_Skidmarks.GetSize(), 0);
}

// One car standing on flat ground, whose wheel state the test sets between the laying calls.
class WheelTraceTest : public ::testing::Test {
protected:
    // Clears what earlier tests left in the globals before the effects are connected to the shared
    // particle systems. The car is not stepped, so its state is captured by hand.
    void SetUp() override
    {
        ClearSkidmarks();
        ResetEmissionToggles();
        g_CarParticleSystems.Create();
        g_CarParticleSystems.KillAll();
        m_car = &m_world.AddCar({0, cartest::kRideHeight, 0});
        m_car->CaptureState();
        m_effects.SetSharedSystems(&g_CarParticleSystems.smoke, &g_CarParticleSystems.dirt);
    }
    void TearDown() override
    {
        // The effects hold pointers to the strips the wheels are laying, so those are ended before
        // the list is cleared. In the other order the effects would still refer to strips that are
        // gone.
        m_effects.EndSkidmarks();
        ClearSkidmarks();
        g_CarParticleSystems.KillAll();
    }
    void SetWheel(int i, bool onGround, float slip, float slipAngle, int32_t surface)
    {
        CCarPhysics::Wheel& w = m_car->GetWheel(i);
        w.onGround = onGround;
        w.slip = slip;
        w.slipAngle = slipAngle;
        w.surface = surface;
        // Points downward on purpose: the strip test expects the stored normal to face up, so the
        // laying code has to turn it round.
        w.contactNormal = {0, -1, 0};
        w.slowContact = false;
    }

    // Declared before the effects, and so destroyed after them; m_car points into this world.
    cartest::World m_world;
    CCarPhysics*   m_car = nullptr;
    CCarEffects    m_effects;
};

TEST_F(WheelTraceTest, ASlideStartsAStripThatGrowsEveryFifthStepAndEndsBelowTheAngle)
{
    SetWheel(0, true, 0.0f, 0.75f, Asphalt);
    m_effects.UpdateSkidmarks(*m_car);
    ASSERT_EQ(g_Skidmarks.GetSize(), 0) << "0.75 rad keeps a strip going but takes 0.8 to start one";

    // Starting takes 0.8 rad but continuing only 0.7. The gap keeps a slide that hovers around one
    // value from breaking into many short strips.
    SetWheel(0, true, 0.0f, 0.85f, Asphalt);
    m_effects.UpdateSkidmarks(*m_car);
    ASSERT_EQ(g_Skidmarks.GetSize(), 1);
    const CSkidmark* strip = g_Skidmarks[0];
    EXPECT_EQ(m_effects.WheelStrip(0), strip);
    EXPECT_EQ(strip->points[0].colour, 0xFF000000u);
    EXPECT_NEAR(strip->points[0].intensity, 0.15f, 1e-5f);
    EXPECT_NEAR(strip->points[0].normal.y, 1.0f, 1e-5f) << "the ground's normal, facing up";
    SetWheel(0, true, 0.0f, 0.75f, Asphalt);  // still above 0.7: goes on
    // Ten updates add two points to the one stored at the start, which makes three.
    for (int step = 1; step <= 10; ++step)
        m_effects.UpdateSkidmarks(*m_car);
    EXPECT_EQ(strip->points.GetSize(), 3) << "a point on steps 5 and 10";
    EXPECT_TRUE(strip->active);
    SetWheel(0, true, 0.0f, 0.65f, Asphalt);
    m_effects.UpdateSkidmarks(*m_car);
    EXPECT_FALSE(strip->active);
    EXPECT_EQ(m_effects.WheelStrip(0), nullptr);
    EXPECT_EQ(g_Skidmarks.GetSize(), 1) << "an ended strip stays to fade";
}

TEST_F(WheelTraceTest, StripsTakeTheColourOfTheirSurfaceAndOnlyGroundedWheelsLayThem)
{
    const std::pair<int32_t, uint32_t> cases[] = {
        {Asphalt, 0xFF000000}, {Grass, 0xFF804216}, {Sand, 0xFF805C40}, {Rumble, 0xFF000000}, {Concrete, 0xFF000000}};
    for (auto [surface, colour] : cases) {
        SCOPED_TRACE(surface);
        // The strip from the previous surface is ended and removed, so the wheel starts a new one
        // and index 0 below refers to it.
        m_effects.EndSkidmarks();
        ClearSkidmarks();
        // The same slip as in the grounded case, so only the missing ground contact can keep the
        // strip from starting.
        SetWheel(1, false, 0.2f, 0.0f, surface);
        m_effects.UpdateSkidmarks(*m_car);
        EXPECT_EQ(g_Skidmarks.GetSize(), 0);
        SetWheel(1, true, 0.2f, 0.0f, surface);  // |slip x 20| = 4 spins the wheel
        m_effects.UpdateSkidmarks(*m_car);
        ASSERT_EQ(g_Skidmarks.GetSize(), 1);
        EXPECT_EQ(g_Skidmarks[0]->points[0].colour, colour);
        EXPECT_NEAR(g_Skidmarks[0]->points[0].intensity, 0.3f, 1e-5f);
    }
}

TEST_F(WheelTraceTest, ASpinningWheelSmokesOnlyOnceItsAccumulatorPassesTwentyAndAtMostEveryOtherStep)
{
    SetWheel(2, true, 0.25f, 0.0f, Asphalt);  // |slip x 20| = 5: +1 a step, then x 0.97
    // Before decay the accumulator follows s = 1 + 0.97 s, which is 19.97 on step 30 and 20.37 on
    // step 31. Without the decay it would pass 20 on step 21, hence the lower limit of 20 on the
    // first puff.
    int firstSmoke = -1, smokes = 0;
    for (int step = 1; step <= 120; ++step) {
        const int before = g_CarParticleSystems.smoke.LiveCount();
        m_effects.UpdateParticles(*m_car);
        if (g_CarParticleSystems.smoke.LiveCount() > before) {
            ++smokes;
            if (firstSmoke < 0)
                firstSmoke = step;
            // The decay comes after the comparison with 20, so dividing by 0.97 recovers the value
            // that was compared.
            EXPECT_GT(m_effects.SmokeAccumulator(2) / 0.97f, 20.0f);
        }
    }
    ASSERT_GT(firstSmoke, 20);
    // With a first puff on step 31 the limits are 43 and 45; the margin of one covers either phase
    // of the alternating toggle.
    EXPECT_LE(smokes, (120 - firstSmoke) / 2 + 1);
    EXPECT_GE(smokes, (120 - firstSmoke) / 2 - 1);
    EXPECT_EQ(g_CarParticleSystems.dirt.LiveCount(), 0);
}

TEST_F(WheelTraceTest, GrassThrowsDirtAndSandRaisesDust)
{
    SetWheel(0, true, 0.2f, 0.0f, Grass);
    m_effects.UpdateParticles(*m_car);
    EXPECT_EQ(g_CarParticleSystems.dirt.LiveCount(), 3);
    EXPECT_EQ(g_CarParticleSystems.smoke.LiveCount(), 0);
    SetWheel(0, true, 0.2f, 0.0f, Sand);
    // Two updates are needed to see exactly one puff whichever way the toggle stood, as it lets
    // one of two consecutive calls through.
    m_effects.UpdateParticles(*m_car);
    m_effects.UpdateParticles(*m_car);
    EXPECT_EQ(g_CarParticleSystems.smoke.LiveCount(), 1) << "the wheel index's toggle lets every other step through";
    const Particle* dust = nullptr;
    for (int i = 0; i < g_CarParticleSystems.smoke.PoolSize(); ++i)
        if (g_CarParticleSystems.smoke.Pool()[i].alive)
            dust = &g_CarParticleSystems.smoke.Pool()[i];
    ASSERT_NE(dust, nullptr);
    // The shift leaves the top byte of the colour, its alpha, which makes the dust partly
    // transparent.
    EXPECT_EQ(dust->colour >> 24, 0x50u);
    EXPECT_EQ(dust->life, 73);
}

TEST(CarParticleToggles, ThirtyCarsShareOneToggleForEachWheelIndex)
{
    ResetEmissionToggles();
    int emitted = 0;
    for (int attempt = 0; attempt < 30; ++attempt)
        emitted += FlipEmissionToggle(2) ? 1 : 0;
    EXPECT_EQ(emitted, 15);
    EXPECT_TRUE(FlipEmissionToggle(0)) << "another wheel index keeps its own toggle";
    // Leaves the shared toggles in their starting state for whichever test runs next.
    ResetEmissionToggles();
}

TEST(CarParticleToggles, SmokeLivesLongerWithMoreParticleDetail)
{
    // Each row is a roll, a detail level and the expected life in steps. The last row uses a level
    // beyond the others and expects 104, not the 122 that the same roll gives at level 1.
    const int cases[][3] = {{0, 0, 4}, {99, 0, 37}, {0, 1, 73}, {50, 1, 122}, {0, 2, 73}, {99, 2, 316}, {50, 7, 104}};
    for (const auto& c : cases)
        EXPECT_EQ(SmokeLifeSteps(c[0], c[1]), c[2]) << "roll " << c[0] << " detail " << c[1];
}

TEST(CarExhausts, BackfiresPuffTwoParticlesAnExhaustAStep)
{
    CCarDefinition definition;
    CarExhaust exhaust{{0.4f, 0.3f, -2.1f}, {0, 0, -1}};
    definition.m_exhausts.Add(exhaust);
    definition.m_exhausts.Add(exhaust);
    cartest::World world;
    CCarPhysics&   car = world.AddCar({0, 1, 0});
    // No step is run here, so capturing and interpolating by hand gives the car a current pose
    // before the effects are updated.
    car.CaptureState();
    car.Interpolate(1.0f);
    CCarEffects effects;
    effects.CreateParticleSystems(definition, nullptr, 30, 32, 32, 6, nullptr);
    ASSERT_EQ(effects.ExhaustCount(), 2);
    EXPECT_EQ(effects.Exhaust(0)->PoolSize(), kExhaustPoolSize);
    // An update without backfire comes first, to show that the particles counted later are due to
    // the flag alone.
    effects.UpdateParticles(car);
    EXPECT_EQ(effects.Exhaust(0)->LiveCount(), 0);
    effects.SetBackfire(true);
    effects.UpdateParticles(car);
    EXPECT_EQ(effects.Exhaust(0)->LiveCount(), 2);
    EXPECT_EQ(effects.Exhaust(1)->LiveCount(), 2);
}

}  // namespace
