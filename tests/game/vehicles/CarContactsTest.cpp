// Wheel rays, tyre contacts, suspension, grass, and the body's contacts with walls, cars and
// small objects.
#include "CarTestRig.h"
#include "CarTestTracks.h"

#include <cmath>

#include "engine/core/Random.h"
#include "game/vehicles/CarObstacle.h"
#include "game/vehicles/CarSpark.h"

namespace {

using cartest::World;

// One car placed at rest, its captured state and triangle list ready, every contact logged.
struct Placed {
    // The car is handed the address of log, so a Placed has to stay where it was constructed; in a
    // copy the car would still write into the old object's log.
    World                         world;
    CCarPhysics*                  car = nullptr;
    std::vector<CarContactRecord> log;
    // No world step runs here, so the car stands exactly at the given position and the tests can
    // predict depths to a fraction of a millimetre. The state is captured while the car is at
    // rest; a test that needs motion launches it afterwards.
    Placed(const CPhysicsMesh& track, Vec3 position, Vec3 forward = {0, 0, 1})
    {
        car = &world.AddCar(position, forward);
        car->SetContactLog(&log);
        car->CaptureState();
        car->PrepareCollision(track);
    }
    // The pair is matched in order. The chassis is second, after a null body, in contacts with the
    // track, but first in contacts with its wheels, other cars and small objects.
    int Count(dBodyID first, dBodyID second) const
    {
        int n = 0;
        for (const CarContactRecord& r : log)
            n += r.first == first && r.second == second;
        return n;
    }
};

// The left wheels' own rays at x -0.86 fall into the gap between -1.2 and -0.75, so a second ray
// 0.2 m further in, at -0.66, has to find the asphalt. The right wheels hit at their own 0.86 and
// must not be moved inward.
TEST(WheelRays, GapUnderTheWheelFindsTheRoadInward)
{
    // Road only from x -0.75 rightward: the left wheels (x -0.86) hang over the edge.
    CPhysicsMesh mesh;
    cartest::MeshBuilder b;
    b.AddFloor(-0.75f, -10.0f, 10.0f, 10.0f, 5.0f, 0.0f, Asphalt);
    b.AddFloor(-10.0f, -10.0f, -1.2f, 10.0f, 5.0f, 0.0f, Grass);  // too far out for either ray
    b.Build(mesh);
    Placed p(mesh, {0, 0.8f, 0});
    p.car->FindWheelContacts(mesh);
    for (int i = 0; i < 4; ++i) {
        const CCarPhysics::Wheel& w = p.car->GetWheel(i);
        ASSERT_TRUE(w.onGround) << i;
        EXPECT_EQ(w.surface, Asphalt);
        EXPECT_NEAR(w.contactPoint.x, i % 2 == 0 ? -0.66f : 0.86f, 1e-4f) << i;
        EXPECT_NEAR(w.depth, 0.34f - 0.33f, 1e-4f);
        EXPECT_EQ(w.contactCount, 1);
        EXPECT_NEAR(w.contactNormal.y, -1.0f, 1e-6f) << "into the ground";
    }
    // After the body collision the rays look only at the triangles near the wheels: same answer.
    Vec3 points[4];
    for (int i = 0; i < 4; ++i)
        points[i] = p.car->GetWheel(i).contactPoint;
    p.car->CollideWithTrack(mesh);
    p.car->FindWheelContacts(mesh);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(p.car->GetWheel(i).onGround);
        // Compared for equality, without a tolerance: the same rays against the same triangles
        // give the same floats, so a difference means the shorter list lost the triangle that was
        // hit.
        EXPECT_EQ(p.car->GetWheel(i).contactPoint, points[i]) << i;
    }
}

// A track that keeps no leaf records: the car copies those of the leaf under it and keeps the
// copy while it stays there; a rebuilt track (the road raised, the same place) is read afresh.
TEST(WheelRays, CopiedLeafRecordsFollowARebuiltTrack)
{
    // One mesh object is cleared and filled again, so its address stays the same and cannot tell
    // the car that the road has changed.
    CPhysicsMesh mesh;
    mesh.KeepLeafRecords(false);
    auto build = [&mesh](float height) {
        mesh.Clear();
        cartest::MeshBuilder b;
        b.AddFloor(-10.0f, -10.0f, 10.0f, 10.0f, 5.0f, height, Asphalt);
        b.Build(mesh);
    };
    build(0.0f);
    Placed p(mesh, {0, 0.8f, 0});
    const struct {
        float height;
        // The rows without a rebuild run on the kept copy. Raising the road by 0.05 must turn the
        // depth from 0.01 into 0.06 at once, and the last row must bring it back; a stale copy
        // would repeat the depth of the row before.
        bool  rebuild;
    } steps[] = {{0.0f, false}, {0.0f, false}, {0.05f, true}, {0.05f, false}, {0.0f, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "road at " << s.height);
        if (s.rebuild)
            build(s.height);
        p.car->PrepareCollision(mesh);
        p.car->CollideWithTrack(mesh);
        p.car->FindWheelContacts(mesh);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(p.car->GetWheel(i).onGround) << i;
            EXPECT_NEAR(p.car->GetWheel(i).depth, 0.34f - 0.33f + s.height, 1e-4f) << i;
        }
    }
}

// Both floors cover the same square and Grass is built first, so the surface a wheel reports tells
// which floor its ray took. Seen from above, the floor at 0.05 is the nearer one; at equal heights
// the later triangle must not replace the earlier hit.
TEST(WheelRays, NearestHitWinsAndTheFirstOfEqualOnes)
{
    struct Case {
        const char* name;
        float       firstHeight, secondHeight;
        int32_t     expected;
    };
    const Case cases[] = {
        {"equal: first in the list", 0.0f, 0.0f, Grass},
        {"second nearer", 0.0f, 0.05f, Sand},
        {"first nearer", 0.05f, 0.0f, Grass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhysicsMesh mesh;
        cartest::MeshBuilder b;
        b.AddFloor(-10, -10, 10, 10, 20, c.firstHeight, Grass);
        b.AddFloor(-10, -10, 10, 10, 20, c.secondHeight, Sand);
        b.Build(mesh);
        Placed p(mesh, {0, 0.76f, 0});  // soft ground sits 0.04 lower
        p.car->FindWheelContacts(mesh);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p.car->GetWheel(i).surface, c.expected) << i;
    }
}

const CPhysicsMesh& Floor() { return cartest::FlatPad(200.0f, 20.0f); }

// mu limits friction along the axle and mu2 across it, in the rolling direction. A load of 3000
// gives mu = 3000 * 0.5 = 1500, and mu2 is that times the braking pedal: half brake gives 1500 *
// 0.5 = 750. In automatic reverse the pedals swap roles.
TEST(WheelRays, ContactFrictionComesFromLoadAndTheBrakingPedal)
{
    struct Case {
        const char* name;
        float       throttle, brake;
        bool        reverse;
        float       mu, mu2;
    };
    const Case cases[] = {
        {"no brake: sideways only", 0.0f, 0.0f, false, 1500.0f, 0.0f},
        {"full brake", 0.0f, 1.0f, false, 1500.0f, 1500.0f},
        {"half brake", 0.0f, 0.5f, false, 1500.0f, 750.0f},
        {"automatic reverse: the throttle brakes", 1.0f, 0.0f, true, 1500.0f, 1500.0f},
        {"automatic reverse: the brake drives", 0.0f, 1.0f, true, 1500.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Placed p(Floor(), {0, 0.8f, 0});
        CCarPhysics& car = *p.car;
        car.SetAutomaticShiftingAllowed(false);
        if (c.reverse) {
            car.ChangeGear(0);
            // Gives the gearbox time to finish the change. Outside gear 0 the pedals would not
            // swap and the two reverse rows would test forward driving, hence the assertion.
            for (int i = 0; i < 20; ++i)
                car.UpdateGearbox();
            ASSERT_EQ(car.GetGear(), 0);
        }
        for (int i = 0; i < 20; ++i)
            car.SetPedals(c.throttle, c.brake, 0);
        // Nothing has been stepped, so the load is written by hand: FindWheelContacts takes the
        // friction limit from what the step before left here.
        for (int i = 0; i < 4; ++i)
            car.GetWheel(i).load = 3000.0f;  // the previous step's
        car.FindWheelContacts(Floor());
        const dContact& contact = car.GetWheel(1).contacts[0];
        // The whole mode is compared because the physics library ignores mu2, fdir1 and soft_erp
        // unless their flags are set; right values with a missing flag would have no effect.
        EXPECT_EQ(contact.surface.mode, dContactMu2 | dContactFDir1 | dContactBounce | dContactSoftERP);
        EXPECT_NEAR(contact.surface.mu, c.mu, 1e-3);
        EXPECT_NEAR(contact.surface.mu2, c.mu2, 1e-3);
        EXPECT_NEAR(std::fabs(contact.fdir1[0]), 1.0, 1e-3) << "first direction along the axle";
        EXPECT_NEAR(contact.surface.soft_erp, 0.05, 1e-9);
    }
}

// A step is 1/49 s, so 1 cm per step is 0.49 m/s. At 0.4 m/s the car covers 0.8 cm and sets
// neither flag; at 1.0 m/s it covers 2 cm and sets the one for its direction.
TEST(WheelRays, MovingFlagsNeedMoreThanOneCentimetrePerStep)
{
    struct Case {
        float speed;  // m/s along the car's forward axis
        bool  forward, backward;
    };
    for (Case c : {Case{0.4f, false, false}, Case{1.0f, true, false}, Case{-1.0f, false, true}, Case{0.0f, false, false}}) {
        Placed p(Floor(), {0, 0.8f, 0});
        World::Launch(*p.car, {0, 0, c.speed});
        p.car->FindWheelContacts(Floor());
        EXPECT_EQ(p.car->IsMovingForward(), c.forward) << c.speed;
        EXPECT_EQ(p.car->IsMovingBackward(), c.backward) << c.speed;
    }
}

TEST(Suspension, BumpStopAndLoads)
{
    // A wheel pushed 0.15 m into its arch gets a bump-stop contact 0.03 deep between chassis and wheel.
    Placed p(Floor(), {0, 0.8f, 0});
    CCarPhysics& car = *p.car;
    // The mount is given in the car's frame. The car is unturned at x 0, z 0, so adding its height
    // of 0.8 gives world coordinates. A wheel 0.15 above its mount has a travel of 0.15, and the
    // stop's depth of 0.03 is the part beyond 0.12.
    const Vec3 m = car.GetMount(0).position;
    dBodySetPosition(car.GetWheelBody(0), m.x, 0.8f + m.y + 0.15f, m.z);
    car.FindWheelContacts(Floor());
    p.log.clear();
    car.UpdateSuspension();
    ASSERT_EQ(p.Count(car.GetChassisBody(), car.GetWheelBody(0)), 1);
    const CarContactRecord& stop = p.log[0];
    EXPECT_NEAR(stop.contact.geom.depth, 0.03, 1e-5);
    // The normal points into the first body, so the stop pushes the chassis up and the wheel down.
    EXPECT_NEAR(stop.contact.geom.normal[1], 1.0, 1e-6);
    EXPECT_EQ(stop.contact.surface.mode, dContactBounce);
    EXPECT_EQ(stop.contact.surface.mu, 1000.0);
    EXPECT_NEAR(car.GetWheel(0).travel, 0.15f, 1e-5f);
    EXPECT_NEAR(car.GetWheel(1).travel, 0.0f, 1e-5f);

    // In the air the joints still pull, but nothing is carried: no load.
    World air;
    CCarPhysics& high = air.AddCar({0, 100, 0});
    const CPhysicsMesh& nothing = cartest::NoTrack();
    for (int i = 0; i < 5; ++i)
        air.Step(nothing);
    // The feedback has to be attached, otherwise the zero loads below could simply mean that there
    // were no joint forces to read.
    const dJointFeedback* fb = dJointGetFeedback(high.GetJoint(0));
    ASSERT_TRUE(fb);
    high.UpdateSuspension();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(high.GetWheel(i).load, 0.0f) << i;
}

TEST(TyreContacts, AtRestTheContactsHoldTheCarWithoutTyreForce)
{
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 0});
    for (int i = 0; i < 60; ++i)
        world.Step(Floor(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
    // On a 10% slope of gravity sideways the car still stands: push it gently sideways.
    for (int i = 0; i < 4; ++i) {
        // The contact was made with the load of the step before, while w.load is already the new
        // one. The two differ slightly even at rest, which is why the tolerance is as wide as 2.
        const CCarPhysics::Wheel& w = car.GetWheel(i);
        EXPECT_TRUE(w.slowContact);
        EXPECT_EQ(w.lateralForce, 0.0f);
        EXPECT_NEAR(w.contacts[0].surface.mu, static_cast<double>(w.load) * 0.5, 2.0) << "half the (previous) load sideways";
    }
    // The physics library clears applied forces after each step, so the push is added again before
    // each of the 49 steps, one second in all.
    for (int i = 0; i < 49; ++i) {
        dBodyAddForce(car.GetChassisBody(), 1500, 0, 0);
        world.Step(Floor(), [](size_t, CCarPhysics& c) { c.SetPedals(0, 0, 1); });
    }
    EXPECT_LT(std::fabs(car.GetCapturedPosition().x), 0.05f) << "held against a sideways shove";
}

// At 60 km/h the car covers about 0.34 m a step: around 60 steps to reach the grass at z 0 and 45
// to cross it. Of the 200 steps that leaves more than the 67 the grip needs to recover. Changing
// the speed or the strips can break this margin.
TEST(TyreContacts, GrassTakesTenPercentAtOnceAndAsphaltGivesItBackSlowly)
{
    CPhysicsMesh mesh;
    cartest::MeshBuilder b;
    b.AddFloor(-50, -50, 50, 0, 10);
    b.AddFloor(-50, 0, 50, 15, 5, 0.0f, Grass);
    b.AddFloor(-50, 15, 50, 400, 10);
    b.Build(mesh);
    World world;
    CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, -20});
    for (int i = 0; i < 30; ++i)
        world.Step(mesh);
    World::Launch(car, {0, 0, 60.0f / 3.6f});
    bool  onGrass = false, left = false;
    float previous = 1.0f;
    int   recoverySteps = 0;
    for (int step = 0; step < 200; ++step) {
        world.Step(mesh, [](size_t, CCarPhysics& c) { c.SetPedals(0.4f, 0, 0); });
        const CCarPhysics::Wheel& w = car.GetWheel(0);
        if (w.surface == Grass) {
            onGrass = true;
            EXPECT_LE(w.surfaceGrip, 0.9f);
            const float kmh = car.GetCapturedSpeedKmh();
            // The limit grows linearly from 300 at 20 km/h to 800 at 100 km/h; at 60 it is 300 +
            // 40 / 80 * 500 = 550.
            EXPECT_NEAR(w.contacts[0].surface.mu, 300.0f + (kmh - 20.0f) / 80.0f * 500.0f, 1.0f) << "grass drags";
        } else if (onGrass) {
            if (!left) {
                left = true;
                // Recovery starts in the very step the wheel leaves the grass: 0.9 + 0.0015 =
                // 0.9015. It also shows that the ten percent was taken once and not again on each
                // step spent on the grass.
                EXPECT_NEAR(w.surfaceGrip, 0.9015f, 1e-5f);
            } else if (w.surfaceGrip < 1.0f || previous < 1.0f) {
                EXPECT_NEAR(w.surfaceGrip, std::min(previous + 0.0015f, 1.0f), 1e-5f);
            }
            // After 66 steps the grip is 0.9 + 66 * 0.0015 = 0.999. The 67th would pass 1.0 and is
            // capped there, so it is not counted and the total is 66.
            if (w.surfaceGrip < 1.0f)
                ++recoverySteps;
            EXPECT_EQ(w.contacts[0].surface.mu, 0.0) << "no extra drag on asphalt at speed";
        }
        previous = w.surfaceGrip;
    }
    EXPECT_TRUE(onGrass && left);
    EXPECT_EQ(recoverySteps, 66) << "0.9 back to 1.0 in 67 steps";
}

// Floor with a wall across at z 40 facing the car, and one along x 3 facing -x.
const CPhysicsMesh& Walls()
{
    static CPhysicsMesh mesh;
    static bool built = false;
    if (!built) {
        cartest::MeshBuilder b;
        b.AddFloor(-60, -60, 60, 60, 10);
        // Both walls start 1 m below the floor, which leaves no gap at their foot, and the vector
        // after the corners is the side they face.
        b.AddQuad({-60, -1, 40}, {60, -1, 40}, {60, 6, 40}, {-60, 6, 40}, {0, 0, -1}, Concrete);
        b.AddQuad({3, -1, -60}, {3, -1, 35}, {3, 6, 35}, {3, 6, -60}, {-1, 0, 0}, Concrete);
        b.Build(mesh);
        built = true;
    }
    return mesh;
}

TEST(BodyContacts, ParkedAgainstAWallTouchesNothingAndSlowTouchesLeaveNoRecord)
{
    struct Case {
        float speed;  // m/s toward the wall
        bool  contact, record;
    };
    // Front spheres reach z 2.3 in the car frame; the car sits 1 cm into the wall.
    for (Case c : {Case{0.0f, false, false}, Case{3.0f, true, false}, Case{3.5f, true, true}}) {
        SCOPED_TRACE(c.speed);
        Placed p(Walls(), {0, 0.8f, 40.0f - 2.3f + 0.01f});
        World::Launch(*p.car, {0, 0, c.speed});
        p.car->PrepareCollision(Walls());
        p.car->CollideWithTrack(Walls());
        EXPECT_EQ(p.Count(nullptr, p.car->GetChassisBody()) > 0, c.contact);
        EXPECT_EQ(!p.car->GetImpacts().IsEmpty(), c.record);
        bool flag = false;
        p.car->PopImpact(flag);
        EXPECT_EQ(flag, c.record);
        // In the last row flag is still true here, so this call has to write false itself; leaving
        // the argument untouched would fail.
        p.car->PopImpact(flag);
        EXPECT_FALSE(flag) << "the impact flag is one-shot";
    }
}

TEST(BodyContacts, ASphereThatTunnelsThroughAWallIsPushedBackOut)
{
    // Front spheres (local z 2.1, radius 0.2) 0.3 m past the wall after a 1.22 m step.
    Placed p(Walls(), {0, 0.8f, 40.3f - 2.1f});
    // One step back the centres were at about z 39.08, in front of the face at 40. Now even their
    // near sides are past it, at 40.1, so a plain overlap test would find nothing; the swept path
    // reveals the crossing.
    World::Launch(*p.car, {0, 0, 60.0f});
    p.car->PrepareCollision(Walls());
    p.car->CollideWithTrack(Walls());
    int pushed = 0;
    for (const CarContactRecord& r : p.log) {
        if (r.second != p.car->GetChassisBody() || r.contact.geom.normal[2] < 0.9)
            continue;
        ++pushed;
        // The centre is 0.3 m behind the face and the radius is 0.2, so bringing the whole sphere
        // back takes 0.3 + 0.2 = 0.5. The contact point is its far side, 40.3 + 0.2 = 40.5.
        EXPECT_NEAR(r.contact.geom.depth, 0.5, 1e-4) << "back in front of the face";
        EXPECT_NEAR(r.contact.geom.pos[2], 40.5, 1e-4);
        EXPECT_EQ(r.contact.surface.mu, 20000.0) << "walls grip";
    }
    EXPECT_EQ(pushed, 2) << "both front spheres";
    EXPECT_EQ(p.car->GetImpacts().GetSize(), 2);
}

TEST(BodyContacts, HeadOnHitsAreImpactsAndShallowOnesAreScrapes)
{
    {
        World world;
        CCarPhysics& car = world.AddCar({0, cartest::kRideHeight, 20});
        for (int i = 0; i < 20; ++i)
            world.Step(Walls());
        World::Launch(car, {0, 0, 100.0f / 3.6f});
        float level = 0.0f;
        for (int step = 0; step < 60 && level == 0.0f; ++step) {
            world.Step(Walls());
            bool flag = false;
            const float l = car.PopImpact(flag);
            if (flag)
                level = l;
        }
        EXPECT_GT(level, 0.9f) << "head-on at 100 km/h";
    }
    {
        // Heading 5 degrees toward the side wall at 100 km/h.
        const float a = 5.0f / 57.295776f;
        const Vec3  forward{std::sin(a), 0, std::cos(a)};
        World world;
        CCarPhysics& car = world.AddCar({1.6f, cartest::kRideHeight, -40}, forward);
        for (int i = 0; i < 20; ++i)
            world.Step(Walls());
        World::Launch(car, forward * (100.0f / 3.6f));
        bool checked = false;
        for (int step = 0; step < 60 && !checked; ++step) {
            world.Step(Walls());
            if (car.GetImpacts().IsEmpty())
                continue;
            const ImpactRecord& r = car.GetImpacts()[car.GetImpacts().GetSize() - 1];
            // The glancing share of the hit: near 1 for a graze, near 0 for a square hit. At 100
            // km/h a share of 0.9 gives a scrape level of 100 * 50 * 0.9 = 4500, below the cap of
            // 10000.
            const float x = r.glancing / (r.glancing + r.headOn);
            EXPECT_GT(x, 0.8f) << "a graze";
            EXPECT_NEAR(car.GetScrapeLevel(), std::min(r.speedKmh * 50.0f * x, 10000.0f), 1.0f);
            bool flag = false;
            EXPECT_LT(car.PopImpact(flag), 0.2f) << "little impact";
            EXPECT_TRUE(flag);
            EXPECT_GT(r.normal.x, 0.9f) << "the wall is to the right";
            checked = true;
        }
        ASSERT_TRUE(checked);
        // Clear of the wall, the scrape sound dies away by 15% a call.
        for (int i = 0; i < 60; ++i)
            world.Step(Walls(), [](size_t, CCarPhysics& c) { c.SetSteering(-1.0f, false, true); });
        CCarPhysics& c = car;
        const float before = c.GetScrapeLevel();
        // Reading changes the value: two calls in a row, with no step between them, differ by the
        // factor 0.85. Code that needs the level twice has to keep the first result.
        EXPECT_NEAR(c.GetScrapeLevel(), before * 0.85f, 1e-3f);
    }
}

TEST(BodyContacts, TouchingCarsMakeOneContactAndTwoRecordsPerSpherePair)
{
    Placed p(Floor(), {0, 0.8f, 0});
    CCarPhysics& a = *p.car;
    CCarPhysics& b = p.world.AddCar({1.68f, 0.8f, 0});
    b.CaptureState();
    b.PrepareCollision(Floor());
    // a's right spheres (x 0.5, r 0.35) and b's left ones overlap by 2 cm; a closes at 2 m/s.
    World::Launch(a, {2, 0, 0});
    a.CollideWithCar(b);
    const int contacts = p.Count(a.GetChassisBody(), b.GetChassisBody());
    EXPECT_GT(contacts, 0);
    // One call serves both cars: only a is asked to collide, yet b gets its own record of each
    // contact, with the normal turned round.
    EXPECT_EQ(a.GetImpacts().GetSize(), contacts);
    EXPECT_EQ(b.GetImpacts().GetSize(), contacts);
    for (const ImpactRecord& r : a.GetImpacts()) {
        EXPECT_EQ(r.carContact, 1);
        EXPECT_GT(r.normal.x, 0.9f) << "toward b";
        EXPECT_NEAR(r.headOn, 2.0f / 49.0f, 1e-3f) << "strength 1 x relative speed per step";
    }
    for (const ImpactRecord& r : b.GetImpacts())
        EXPECT_LT(r.normal.x, -0.9f);
    float speed = 0.0f;
    EXPECT_NEAR(b.PopCarContact(speed), 1.0f, 1e-3f);
    EXPECT_NEAR(speed, 2.0f / 49.0f, 1e-4f);
    EXPECT_EQ(b.PopCarContact(speed), 0.0f) << "cleared";
    // Contact normals run opposite to those in a's records: here the normal is the way the first
    // body is pushed, there it points at the other car.
    for (const CarContactRecord& r : p.log)
        EXPECT_LT(r.contact.geom.normal[0], -0.9) << "a pushed back, b forward";

    // Far apart: nothing.
    p.log.clear();
    CCarPhysics& far = p.world.AddCar({20, 0.8f, 0});
    far.CaptureState();
    a.CollideWithCar(far);
    EXPECT_TRUE(p.log.empty());
}

// Each call collides the chassis as the physics library holds it at that moment: a car moved,
// stopped or given another sphere between two calls of one step touches what it touches now.
TEST(BodyContacts, CollisionsFollowTheChassisAsItIsNow)
{
    Placed p(Floor(), {0, 0.8f, 0});
    CCarPhysics& a = *p.car;
    CCarPhysics& b = p.world.AddCar({1.68f, 0.8f, 0});
    b.CaptureState();
    World::Launch(a, {2, 0, 0});
    // Neither CaptureState nor PrepareCollision runs between the calls below, so a changed count
    // has to come from the body's present position and speed or from the added sphere.
    auto cars = [&] {
        p.log.clear();
        a.CollideWithCar(b);
        return p.Count(a.GetChassisBody(), b.GetChassisBody());
    };
    const int touching = cars();
    ASSERT_GT(touching, 0);
    dBodySetPosition(b.GetChassisBody(), 6, 0.8, 0);  // as a replay frame moves it
    EXPECT_EQ(cars(), 0);
    dBodySetPosition(b.GetChassisBody(), 1.68, 0.8, 0);
    EXPECT_EQ(cars(), touching);
    dBodySetLinearVel(a.GetChassisBody(), 0, 0, 0);  // at rest the spheres sweep nothing
    EXPECT_EQ(cars(), 0);
    dBodySetLinearVel(a.GetChassisBody(), 2, 0, 0);
    EXPECT_EQ(cars(), touching);
    a.AddCollisionSphere({0.9f, 0.35f, 0.5f}, 0.35f);  // overlaps b's middle left sphere
    EXPECT_GT(cars(), touching);

    auto track = [&] {
        p.log.clear();
        a.CollideWithTrack(Floor());
        return p.Count(nullptr, a.GetChassisBody());
    };
    // The falling speed stays the same for the three checks, since without motion the spheres
    // sweep nothing; only the height changes. From 0.8 a step of 4 cm does not reach the floor.
    dBodySetLinearVel(a.GetChassisBody(), 0, -2, 0);
    EXPECT_EQ(track(), 0) << "falling, still clear of the floor";
    dBodySetPosition(a.GetChassisBody(), 0, 0.3, 0);
    EXPECT_GT(track(), 0) << "lowered into it";
    dBodySetPosition(a.GetChassisBody(), 0, 0.8, 0);
    EXPECT_EQ(track(), 0);
}

// A car turned to face +x and spinning slowly about its up axis: its spheres are placed and swept
// by the chassis rotation and spin, so every floor contact lies under a turned sphere.
TEST(BodyContacts, ATurnedSpinningCarTouchesTheFloorUnderItsTurnedSpheres)
{
    Placed p(Floor(), {10, 0.8f, 10}, {1, 0, 0});  // mid-cell: every touch is on a face
    CCarPhysics& car = *p.car;
    dBodySetPosition(car.GetChassisBody(), 10, 0.3, 10);
    dBodySetLinearVel(car.GetChassisBody(), 0, -2, 0);
    // This turns the car by 0.5 / 49 = 0.01 rad a step and moves a sphere 2.1 m from the centre by
    // 2 cm. The 1 mm tolerance below thus tells its present place from that of a step ago.
    dBodySetAngularVel(car.GetChassisBody(), 0, 0.5, 0);
    car.CollideWithTrack(Floor());
    ASSERT_GT(p.Count(nullptr, car.GetChassisBody()), 0);
    for (const CarContactRecord& r : p.log) {
        const float x = static_cast<float>(r.contact.geom.pos[0]) - 10.0f;
        const float z = static_cast<float>(r.contact.geom.pos[2]) - 10.0f;
        bool under = false;
        for (int32_t i = 0; i < car.GetCollisionSphereCount(); ++i) {
            // For example, a sphere at x 0.5, z 2.1 in the car has to touch the floor at x 2.1, z
            // -0.5 from the car's centre.
            const Vec3 c = car.GetCollisionSphere(i).centre;  // car x is world -z, car z is world x
            under = under || (std::fabs(x - c.z) < 1e-3f && std::fabs(z + c.x) < 1e-3f);
        }
        EXPECT_TRUE(under) << "contact at " << x << ", " << z;
    }
}

// A stand-alone obstacle that owns its body and destroys it, so it has to go before the world that
// holds the body. Declaring it after the Placed ensures that, as locals are destroyed in reverse
// order.
class Cone : public ICarObstacle {
public:
    explicit Cone(dWorldID world, Vec3 at)
    {
        m_body = dBodyCreate(world);
        dMass m;
        dMassSetSphereTotal(&m, 10.0, 0.3);
        dBodySetMass(m_body, &m);
        dBodySetPosition(m_body, at.x, at.y, at.z);
    }
    ~Cone() override { dBodyDestroy(m_body); }
    Vec3    GetObstaclePosition() const override
    {
        const dReal* p = dBodyGetPosition(m_body);
        return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    float   GetObstacleRadius() const override { return 0.3f; }
    dBodyID GetObstacleBody() const override { return m_body; }
    void    WakeByCar(bool restartEarlyPhase) override
    {
        ++wakes;
        restarted = restarted || restartEarlyPhase;
    }
    int  wakes = 0;
    bool restarted = false;

private:
    dBodyID m_body = nullptr;
};

TEST(BodyContacts, SmallObjectsAreWokenAndThrownUpward)
{
    struct Case {
        float speed;  // m/s
        bool  restart;
    };
    for (Case c : {Case{10.0f, true}, Case{4.0f, false}}) {
        SCOPED_TRACE(c.speed);
        Placed p(Floor(), {0, 0.8f, 0});
        // Just touching the right front sphere (0.5, -0.2, 2.1; r 0.2) where the car is now.
        Cone cone(p.world.Id(), {0.5f, 0.6f, 2.1f + 0.5f - 0.02f});
        World::Launch(*p.car, {0, 0, c.speed});
        p.car->CollideWithObject(cone);
        ASSERT_GT(p.Count(p.car->GetChassisBody(), cone.GetObstacleBody()), 0);
        EXPECT_GT(cone.wakes, 0);
        EXPECT_EQ(cone.restarted, c.restart);
        for (const CarContactRecord& r : p.log) {
            // The chassis is the first body and is pushed along the normal, the cone against it,
            // so a downward normal throws the cone up.
            if (r.second == cone.GetObstacleBody()) {
                EXPECT_LT(r.contact.geom.normal[1], -0.5) << "the cone is pushed up";
            }
        }
        // The contact joints of the first call are removed before they are made again, so the step
        // below acts on one set only.
        dJointGroupEmpty(p.world.Contacts());
        p.car->CollideWithObject(cone);
        dWorldSetGravity(p.world.Id(), 0, 0, 0);  // only the push moves the cone
        dWorldStep(p.world.Id(), 1.0 / 49.0);
        EXPECT_GT(dBodyGetLinearVel(cone.GetObstacleBody())[1], 0.0);
        EXPECT_GT(dBodyGetLinearVel(cone.GetObstacleBody())[2], 0.0);
        dJointGroupEmpty(p.world.Contacts());
    }
    // Out of reach: nothing at all.
    Placed p(Floor(), {0, 0.8f, 0});
    Cone cone(p.world.Id(), {0, 0.6f, 10});
    World::Launch(*p.car, {0, 0, 10});
    p.car->CollideWithObject(cone);
    EXPECT_EQ(cone.wakes, 0);
    EXPECT_TRUE(p.log.empty());
}

}  // namespace

namespace {

// AddSpark accepts whatever it is given, so the limit holds only if the car asks HasRoom before
// each spark. The run with room for 4 shows this: one question per impact would let 15 through.
class SparkJar : public ICarSparkSink {
public:
    bool HasRoom() const override { return static_cast<int>(sparks.size()) < room; }
    void AddSpark(const CarSpark& spark) override { sparks.push_back(spark); }
    int                   room = 1000;
    std::vector<CarSpark> sparks;
};

TEST(BodyContacts, EveryTrackImpactThrowsFifteenSparksUnlessTheSystemIsFull)
{
    for (int room : {1000, 4}) {
        SCOPED_TRACE(room);
        VelkaroEngine::SRand(7);
        Placed p(Walls(), {0, 0.8f, 40.0f - 2.3f + 0.01f});
        SparkJar jar;
        jar.room = room;
        p.car->SetSparkSink(&jar);
        World::Launch(*p.car, {0, 0, 10.0f});
        p.car->PrepareCollision(Walls());
        p.car->CollideWithTrack(Walls());
        const int impacts = p.car->GetImpacts().GetSize();
        ASSERT_GT(impacts, 0);
        EXPECT_EQ(static_cast<int>(jar.sparks.size()), std::min(room, impacts * 15));
        for (const CarSpark& s : jar.sparks) {
            EXPECT_GE(s.lifeSteps, 24);
            EXPECT_LE(s.lifeSteps, 72);
            EXPECT_EQ(s.colour >> 16, 0xC8FFu);
            EXPECT_GE((s.colour >> 8) & 0xFF, 100u);
            EXPECT_LT((s.colour >> 8) & 0xFF, 240u);
            EXPECT_EQ(s.endColour, 0x00FF640Fu);
            EXPECT_EQ(s.acceleration.y, -0.00003f);
            // At 10 m/s a step covers 0.204 m, so a spark may start that far before the wall at z
            // 40, plus 5 cm of slack: anywhere beyond about 39.75.
            EXPECT_GT(s.position.z, 40.0f - 10.0f / 49.0f - 0.05f) << "on the last step's path";
        }
    }
}

}  // namespace
