// The rig: parameters taken over, mounts prepared, bodies and joints built, placed and destroyed.
#include "CarTestRig.h"
#include "CarTestTracks.h"

#include <cmath>

namespace {

using cartest::World;

// The chassis takes 84 percent of the mass and each wheel 4 percent, so the five bodies add up to
// the total: 1176 + 4 * 56 = 1400.
TEST(CarRig, MassesSplitBetweenChassisAndWheels)
{
    struct Case {
        int32_t mass;
        double  chassis, wheel;
    };
    for (Case c : {Case{1400, 1176.0, 56.0}, Case{900, 756.0, 36.0}}) {
        World world;
        world.Params().m_mass = c.mass;
        CCarPhysics& car = world.AddCar({0, 100, 0});
        dMass m;
        dBodyGetMass(car.GetChassisBody(), &m);
        EXPECT_NEAR(m.mass, c.chassis, 1e-6);
        for (int i = 0; i < 4; ++i) {
            dBodyGetMass(car.GetWheelBody(i), &m);
            EXPECT_NEAR(m.mass, c.wheel, 1e-6);
        }
    }
    // A mass that cannot be is kept from the physics library instead of stopping the program.
    World world;
    // Changed before AddCar, because the bodies get their masses when the car is built.
    world.Params().m_mass = 0;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    dMass m;
    dBodyGetMass(car.GetChassisBody(), &m);
    EXPECT_GT(m.mass, 0.0);
}

TEST(CarRig, MountsAreCentredOnTheWheelbaseAndLoweredByTheRideHeights)
{
    CCarPhysics car;
    car.SetDefaultWheels();
    CCarParams p;
    cartest::MakeTestParams(p);
    p.m_frontRideHeight = 0.1f;
    p.m_rearRideHeight = 0.05f;
    car.SetParams(p);
    // Defaults: z 1.63 and -1.7, y -0.35 everywhere.
    const float half = (1.63f + 1.7f) / 2.0f;
    // The mounts are shifted so that both axles lie equally far from the centre: (1.63 + 1.7) / 2
    // = 1.665. The centre offset in z is what that shift took away, 1.63 - 1.665 = -0.035.
    const float expectedZ[4] = {half, half, -half, -half};
    // The front height is -0.35 less the 0.1 ride height and the 0.05 expected of the centre
    // offset; the rear is -0.35 - 0.05 - 0.05.
    const float expectedY[4] = {-0.5f, -0.5f, -0.45f, -0.45f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(car.GetMount(i).position.z, expectedZ[i], 1e-5f) << i;
        EXPECT_NEAR(car.GetMount(i).position.y, expectedY[i], 1e-5f) << i;
        EXPECT_NEAR(car.GetWheel(i).circumference, 0.34f * 6.2831855f, 1e-5f);
    }
    EXPECT_NEAR(car.GetCentreOffset().z, 1.63f - half, 1e-5f);
    EXPECT_NEAR(car.GetCentreOffset().y, 0.05f, 1e-5f);
    EXPECT_EQ(car.GetCentreOffset().x, 0.0f);
    EXPECT_EQ(car.GetMass(), 1400.0f);
}

TEST(CarRig, TuningTakesOverAnglesRatiosAndTheFudgedFinalDrive)
{
    CCarPhysics car;
    car.SetDefaultWheels();
    CCarParams p;
    cartest::MakeTestParams(p);
    car.SetParams(p);
    CCarParams tuned = p;
    tuned.m_finalDrive = 3.5f;
    tuned.m_finalDriveFudge = 1.2f;
    tuned.m_gearRatios[2] = 3.3f;
    tuned.m_frontToe = 2.0f;
    // Changed on purpose to show that tuning leaves it alone: the mass must still read 1400
    // afterwards.
    tuned.m_mass = 2000;  // not a tuning value
    car.ApplyTuning(tuned);
    // The final drive is stored already multiplied by its fudge factor, 3.5 * 1.2 = 4.2.
    EXPECT_NEAR(car.GetFinalDrive(), 4.2f, 1e-5f);
    EXPECT_EQ(car.GetGearRatio(2), 3.3f);
    EXPECT_EQ(car.GetMass(), 1400.0f);
    Vec3 axle, up, forward;
    car.ComputeWheelAxes(0, axle, up, forward);
    // Angles are given in degrees and 57.295776 converts them to radians. A toe of 2 with a caster
    // of 5 gives 0.0349 * 0.9962, about 0.0348; without the caster the cosine would be missing.
    EXPECT_NEAR(forward.x, std::sin(2.0f / 57.295776f) * std::cos(5.0f / 57.295776f), 1e-6f) << "toe turns about the caster axis";
}

TEST(CarRig, WheelsSitAtTheirWidenedMountsAndNeverTurnAgainstTheChassis)
{
    World world;
    world.Params().m_physicsFats = 0.1f;
    // A diagonal heading makes swapped or missing x and z terms visible, which a car facing
    // straight along an axis could hide.
    const Vec3 forward = Normalize({1, 0, 1});
    CCarPhysics& car = world.AddCar({5, cartest::kRideHeight, 5}, forward);
    const Vec3 right = Cross({0, 1, 0}, forward);
    for (int i = 0; i < 4; ++i) {
        const Vec3 m = car.GetMount(i).position;
        // Even wheels are on the left and odd ones on the right, so the extra 0.1 moves each wheel
        // outwards.
        const float x = m.x + (i % 2 == 0 ? -0.1f : 0.1f);
        const Vec3 expected = Vec3{5, cartest::kRideHeight, 5} + right * x + Vec3{0, m.y, 0} + forward * m.z;
        const dReal* p = dBodyGetPosition(car.GetWheelBody(i));
        EXPECT_NEAR(p[0], expected.x, 1e-5);
        EXPECT_NEAR(p[1], expected.y, 1e-5);
        EXPECT_NEAR(p[2], expected.z, 1e-5);
    }
    const CPhysicsMesh& pad = cartest::FlatPad(200.0f, 20.0f);
    World::Launch(car, forward * 12.0f);
    for (int step = 0; step < 100; ++step)
        world.Step(pad, [](size_t, CCarPhysics& c) {
            c.SetSteering(1.0f, false, true);
            c.SetPedals(0.5f, 0, 0);
        });
    EXPECT_GT(std::fabs(car.GetWheel(0).rotation), 5.0f) << "the wheel has turned in the simulation";
    // A dot product above 0.999 allows less than about 2.6 degrees between wheel and chassis.
    // Rolling and steering must therefore be kept as separate values and not turn the wheel's
    // axes, even at full lock.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_GT(Dot(car.GetWheel(i).axes[k], car.GetCapturedAxes()[k]), 0.999f) << "wheel " << i << " axis " << k;
}

TEST(CarRig, DestroyTwiceIsHarmlessAndResetRebuildsAtTheNewPose)
{
    World world;
    CCarPhysics& car = world.AddCar({0, 100, 0});
    car.DestroyBodies();
    car.DestroyBodies();
    EXPECT_FALSE(car.HasBodies());
    car.Step();  // nothing to do
    // The three vectors are right, up and forward, unlike AddCar, which takes forward first.
    // Facing +x, the right side points to -z.
    car.Reset({3, 50, 4}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    ASSERT_TRUE(car.HasBodies());
    EXPECT_EQ(dBodyGetPosition(car.GetChassisBody())[0], 3.0);
    // The matrix is stored in rows of four, so index 2 is row 0, column 2: the x part of the
    // forward axis.
    EXPECT_NEAR(dBodyGetRotation(car.GetChassisBody())[2], 1.0, 1e-6) << "forward is column 2";
    EXPECT_EQ(car.GetCapturedPosition().x, 3.0f);
}

TEST(CarRig, CollisionSpheresStopAtThirtyTwoAndBoundTheBody)
{
    CCarPhysics car;
    car.SetDefaultWheels();
    ASSERT_EQ(car.GetCollisionSphereCount(), 8);
    // Defaults reach x -0.85..0.85, y -0.5..0.7, z -2.5..2.3.
    EXPECT_NEAR(car.GetBoundingSphere().radius, 2.4f, 1e-5f) << "largest half-extent, not the diagonal";
    EXPECT_NEAR(car.GetBoundingSphere().centre.z, -0.1f, 1e-5f);
    EXPECT_NEAR(car.GetBoundingSphere().centre.y, 0.1f, 1e-5f);
    // These 24 spheres fill the list to its limit. They are small and lie inside the body, so the
    // bounds do not grow.
    for (int i = 8; i < 32; ++i)
        car.AddCollisionSphere({0, 0, 0}, 0.1f);
    EXPECT_EQ(car.GetCollisionSphereCount(), 32);
    // Placed far outside, so it would stretch the bounding sphere if it were counted there despite
    // being refused.
    car.AddCollisionSphere({0, 0, 50}, 1.0f);
    EXPECT_EQ(car.GetCollisionSphereCount(), 32) << "a 33rd sphere is ignored";
    EXPECT_NEAR(car.GetBoundingSphere().radius, 2.4f, 1e-5f);
}

TEST(CarRig, UnreadableWheelFileChangesNothing)
{
    CCarPhysics car;
    car.SetDefaultWheels();
    EXPECT_FALSE(car.LoadWheels("/nonexistent/velkaro/car.txt"));
    EXPECT_FALSE(car.LoadWheels(nullptr));
    // The defaults set before the two failed loads must still be there, so a failed load may not
    // leave half-replaced mounts.
    EXPECT_EQ(car.GetMount(0).position.x, -0.86f);
    EXPECT_EQ(car.GetMount(3).position.z, -1.7f);
}

}  // namespace
