// The car object without a screen: which parts each pass draws at which detail level, the rim
// blend over successive draws, how each part is posed from the simulation, the body spheres laid
// out from the body mesh, and the name tag's fade with distance.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "game/vehicles/CarObject.h"
#include "tests/game/vehicles/CarObjectFixture.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

using carobjtest::FixtureSubset;

// Registering through a namespace-scope initialiser makes the call happen before main starts the
// tests, so the environment's set-up comes ahead of the first test body. GoogleTest takes
// ownership of the object, so nothing here may delete it.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// Degrees to radians: the 2 degree camber used below becomes about 0.0349 rad.
constexpr float kDeg = 3.14159265f / 180.0f;

// True when a planned pass holds the named fixture part. WriteMesh begins its subsets in
// FixtureParts order, so an index in that table is also the subset number in the mesh. Spell names
// as they stand there: an unknown one turns into -1, which belongs to no fixture part.
bool Lists(const std::vector<CarPartDraw>& parts, const char* name)
{
    const int subset = FixtureSubset(name);
    for (const CarPartDraw& p : parts)
        if (p.subset == subset)
            return true;
    return false;
}

// Same lookup as Lists, but hands back the draw so its opacity and damage flag can be read. The
// pointer aims into the caller's vector, so keep that vector in a named variable while using it;
// null means the part is not drawn.
const CarPartDraw* Find(const std::vector<CarPartDraw>& parts, const char* name)
{
    const int subset = FixtureSubset(name);
    for (const CarPartDraw& p : parts)
        if (p.subset == subset)
            return &p;
    return nullptr;
}

// m_fixture is declared before m_car, so the mesh files exist before the car is built and are
// removed only after the car is destroyed.
class CarObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The checks sit in SetUp because a fatal failure here stops the test body from running,
        // so the tests can count on a loaded mesh.
        ASSERT_TRUE(m_car.Init(&m_fixture.definition, 0, true));
        ASSERT_NE(m_car.GetMesh(), nullptr) << "the fixture car's mesh did not load";
    }

    carobjtest::FixtureCar m_fixture;
    CCarObject             m_car;
};

// Expected presence of one part at one detail level. `caster` covers the two shadow caster passes
// together, `shadowTexture` the shadow map pass.
struct DetailCase {
    int         level;
    const char* part;
    bool        main, caster, shadowTexture;
};

TEST_F(CarObjectTest, EachPassDrawsThePartsWithinTheirDetailRange)
{
    // The pairs at 4 and 5 pin the lower edge for tyres and rims. At 10 the driver is still drawn
    // while the interior and brake have gone, and at 0 the driver is gone too. The part named
    // ":MLFW" must stay out at both ends of the scale.
    const DetailCase cases[] = {
        {100, "body", true, true, true},       {100, "driver", true, true, false},
        {100, "interior", true, true, false},  {100, "fl_brake", true, false, false},
        {100, "glass", true, true, true},      {100, ":MLFW", false, false, false},
        {101, ":MLFW", false, false, false},   {0, ":MLFW", false, false, false},
        {10, "driver", true, true, false},     {10, "interior", false, false, false},
        {10, "fl_brake", false, false, false}, {10, "body", true, true, true},
        {0, "driver", false, false, false},    {4, "tyre_fleft", false, false, false},
        {5, "tyre_fleft", true, true, true},
        {4, "MSH-FLAlloy", false, false, false}, {5, "MSH-FLAlloy", true, true, true},
    };
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " at detail " + std::to_string(c.level));
        m_car.SetLodLevel(c.level);
        // Levels above 100 are stored as 100, so the case asking for 101 reads back 100.
        EXPECT_EQ(m_car.GetLodLevel(), std::min(c.level, 100));
        EXPECT_EQ(Lists(m_car.PlanMainPass(false), c.part), c.main);
        // The caster pass comes in two halves, the body with true and other parts with false, so a
        // part casts if either half lists it.
        const bool caster = Lists(m_car.PlanShadowCasterPass(true), c.part) || Lists(m_car.PlanShadowCasterPass(false), c.part);
        EXPECT_EQ(caster, c.caster);
        EXPECT_EQ(Lists(m_car.PlanShadowMapPass(), c.part), c.shadowTexture);
    }
}

// The damage flag is expected on the body, interior and glass, but not on the tyre, driver or
// brake. The caster pass asked for the body alone must hold exactly that one part.
TEST_F(CarObjectTest, OnlyTheBodyIsDrawnWithTheDamageBlendAndTheBodyOnlyCasterPass)
{
    const std::vector<CarPartDraw> main = m_car.PlanMainPass(false);
    // Three answers instead of two: a part missing from the pass gives -1, which fails both the
    // expected 1 and the expected 0 rather than passing as unblended.
    auto blends = [&](const char* part) {
        const CarPartDraw* p = Find(main, part);
        return p ? p->damage ? 1 : 0 : -1;
    };
    for (const char* part : {"body", "interior", "glass"})
        EXPECT_EQ(blends(part), 1) << part;
    for (const char* part : {"tyre_fleft", "driver", "fl_brake"})
        EXPECT_EQ(blends(part), 0) << part;
    const std::vector<CarPartDraw> bodyOnly = m_car.PlanShadowCasterPass(true);
    // Fatal on purpose, since the next line reads element 0.
    ASSERT_EQ(bodyOnly.size(), 1u);
    EXPECT_EQ(bodyOnly[0].subset, FixtureSubset("body"));
    EXPECT_FALSE(Lists(m_car.PlanShadowCasterPass(false), "body"));
    EXPECT_FALSE(Lists(m_car.PlanShadowCasterPass(false), "MSH-FL_BAlloy"));
}

// Two separate ways to leave the driver out: the argument applies to that one plan, while
// SetInCarView is remembered by the car and wins even when the argument is false.
TEST_F(CarObjectTest, TheDriverStaysOutWhenSkippedOrSeenFromInside)
{
    EXPECT_TRUE(Lists(m_car.PlanMainPass(false), "driver"));
    EXPECT_FALSE(Lists(m_car.PlanMainPass(true), "driver"));
    m_car.SetInCarView(true);
    EXPECT_FALSE(Lists(m_car.PlanMainPass(false), "driver"));
}

// A wheel turning 1 rad a drawn frame: the blend climbs 0.1 a draw, then falls back when it slows.
TEST_F(CarObjectTest, RimsBlendToTheBlurredRimOverDrawsAndBack)
{
    struct Expect {
        int   draw;  // 1-based
        float blend;
        float rimOpacity;  // -1: not drawn
        float blurOpacity;
    };
    // The values follow blur = min(1, 2 * blend) and rim = min(1, 2 * (1 - blend)). At draw 4 the
    // blend 0.4 gives blur 0.8 over a full rim; at draw 6 the blend 0.6 gives rim 0.8 under a full
    // blur. One of the two is thus opaque at each step, and at blend 1 the solid rim is dropped.
    // Keep the rows in rising draw order, because the loop walks them once.
    const Expect fast[] = {
        {1, 0.1f, 1.0f, 0.2f}, {4, 0.4f, 1.0f, 0.8f}, {5, 0.5f, 1.0f, 1.0f},   {6, 0.6f, 0.8f, 1.0f},
        {9, 0.9f, 0.2f, 1.0f}, {10, 1.0f, -1.0f, 1.0f}, {12, 1.0f, -1.0f, 1.0f},
    };
    m_car.PlanMainPass(false);  // the first draw only learns where the wheel is
    CCarPhysics::Wheel& wheel = m_car.GetWheel(0);
    size_t next = 0;
    for (int draw = 1; draw <= 12; ++draw) {
        wheel.renderRotation += 1.0f;
        // Planning the main pass also advances the blend, so it must run exactly once per
        // simulated frame; a second call in the same round would see a wheel that has not turned.
        const std::vector<CarPartDraw> parts = m_car.PlanMainPass(false);
        if (next < std::size(fast) && fast[next].draw == draw) {
            const Expect& e = fast[next++];
            SCOPED_TRACE("fast draw " + std::to_string(draw));
            EXPECT_FLOAT_EQ(m_car.GetRimBlend(0), e.blend);
            const CarPartDraw* rim = Find(parts, "MSH-FLAlloy");
            const CarPartDraw* blur = Find(parts, "MSH-FL_BAlloy");
            if (e.rimOpacity < 0) {
                EXPECT_EQ(rim, nullptr);
            } else {
                ASSERT_NE(rim, nullptr);
                EXPECT_NEAR(rim->opacity, e.rimOpacity, 1e-5f);
            }
            ASSERT_NE(blur, nullptr);
            EXPECT_NEAR(blur->opacity, e.blurOpacity, 1e-5f);
        }
        // Checked on every draw, listed in the table or not, to show that the blend is kept per
        // wheel and wheel 0 does not drag wheel 1 along.
        EXPECT_FLOAT_EQ(m_car.GetRimBlend(1), 0.0f) << "a wheel standing still keeps its solid rim";
    }
    // Slow again (0.5 rad a frame): back down to the solid rim alone after ten draws.
    for (int draw = 1; draw <= 10; ++draw) {
        // Still turning, but too slowly for the blurred rim: ten draws at 0.1 each take the blend
        // from 1.0 down to 0.
        wheel.renderRotation += 0.5f;
        m_car.PlanMainPass(false);
    }
    // A float comparison against zero leaves almost no room for rounding, so the blend has to end
    // on zero itself and not on a small remainder of the ten subtractions.
    EXPECT_FLOAT_EQ(m_car.GetRimBlend(0), 0.0f);
    const std::vector<CarPartDraw> parts = m_car.PlanMainPass(false);
    EXPECT_NE(Find(parts, "MSH-FLAlloy"), nullptr);
    EXPECT_EQ(Find(parts, "MSH-FL_BAlloy"), nullptr);
}

// The body box has half sizes 1.0 and 2.2, and the radius is 0.4, so centres sit at x = 0.6 and z
// = 1.8 from the middle. That gives four corners, one sphere in the middle of each end, and four
// more along each side: the 3.6 m between corners splits into five steps of 0.72, at -1.08, -0.36,
// 0.36 and 1.08. The expected order is part of the check.
TEST(CarObjectSpheres, TheBodyOfTwoByFourPointFourMetresGetsFourteenSpheres)
{
    carobjtest::FixtureCar fixture;
    CCarObject             car;
    ASSERT_TRUE(car.Init(&fixture.definition, 0, false));
    ASSERT_TRUE(car.BuildCollisionSpheres());
    // If the second call appended instead, the count below would be 28.
    ASSERT_TRUE(car.BuildCollisionSpheres());  // a second layout replaces the first
    const Vec3 expected[] = {{-0.6f, 0, 1.8f},    {0.6f, 0, 1.8f},    {-0.6f, 0, -1.8f},  {0.6f, 0, -1.8f},
                             {0, 0, 1.8f},        {0, 0, -1.8f},      {0.6f, 0, -1.08f},  {-0.6f, 0, -1.08f},
                             {0.6f, 0, -0.36f},   {-0.6f, 0, -0.36f}, {0.6f, 0, 0.36f},   {-0.6f, 0, 0.36f},
                             {0.6f, 0, 1.08f},    {-0.6f, 0, 1.08f}};
    ASSERT_EQ(car.GetCollisionSphereCount(), 14);
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(Length(car.GetCollisionSphere(i).centre - expected[i]), 1e-4f);
        EXPECT_FLOAT_EQ(car.GetCollisionSphere(i).radius, 0.4f);
    }
}

// A car folder whose meshes are missing, cut short or not meshes at all gives a car that drives
// on the default wheels and draws nothing.
TEST(CarObjectMeshes, ACarWithoutUsableMeshesIsBuiltWithoutThemAndDrawsNothing)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("velkaro-badcar-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The explicit length of 8 keeps the zero bytes in the last string; built from a plain C
    // string, it would end at the first of them.
    const std::vector<std::string> contents = {"", "not a mesh at all", std::string("\x09\0\0\0\xff\xff\xff\x7f", 8)};
    // Runs one round past the last entry: rounds 0 to 2 write a file, round 3 leaves the folder
    // without one.
    for (size_t k = 0; k <= contents.size(); ++k) {
        SCOPED_TRACE(k);
        // Clears the previous round's file, without which the last round would not test a missing
        // mesh. Removing a file that does not exist is no error.
        std::filesystem::remove(folder / "car.msh");
        if (k < contents.size())
            std::ofstream(folder / "car.msh", std::ios::binary) << contents[k];
        CCarDefinition definition;
        std::snprintf(definition.m_folder, sizeof(definition.m_folder), "%s", folder.string().c_str());
        CCarObject car;
        ASSERT_TRUE(car.Init(&definition, 3, false));
        EXPECT_EQ(car.GetMesh(), nullptr);
        EXPECT_TRUE(car.PlanMainPass(false).empty());
        EXPECT_TRUE(car.PlanShadowCasterPass(true).empty());
        // Taken before the build attempt, so the check after it shows that a failed build leaves
        // the existing spheres alone.
        const int32_t spheres = car.GetCollisionSphereCount();
        EXPECT_FALSE(car.BuildCollisionSpheres()) << "the loader gives it the footprint instead";
        EXPECT_EQ(car.GetCollisionSphereCount(), spheres);
        // Passing null works as a check here because a car without a mesh must return before it
        // needs a device.
        car.Render(nullptr, {0, 1, 0}, false, 0.0f);
        EXPECT_FALSE(car.SetDamageBlend(1.0f));
        EXPECT_GT(car.GetMount(0).radius, 0.0f);
    }
    std::filesystem::remove_all(folder);
}

// Full up to 50 m, then linear: 255 * (200 - distance) / 150, cut down to a whole number. At 125 m
// that is 127.5, giving 127; at 199 m it is 1.7, giving 1. From 200 m on it stays at 0.
TEST(CarObjectNameTag, FadesFromFiftyToTwoHundredMetres)
{
    const std::pair<float, int> cases[] = {{0, 255}, {50, 255}, {125, 127}, {199, 1}, {200, 0}, {400, 0}};
    for (auto [distance, alpha] : cases)
        EXPECT_EQ(NameTagAlpha(distance), alpha) << distance << " m";
}

// Posing from the simulation: a car created in a world, steered 0.3 rad through a snapshot, with
// the alignment of its setup.
class CarPosingTest : public ::testing::Test {
protected:
    // The car is set up first and then handed to the world, which owns it from then on; m_car is a
    // plain pointer taken before the move and is good only while m_world lives. Front and rear get
    // different camber and toe, so a mix-up between axles shows in the expected angles.
    void SetUp() override
    {
        auto car = std::make_unique<CCarObject>();
        ASSERT_TRUE(car->Init(&m_fixture.definition, 0, true));
        CCarParams& p = m_world.Params();
        p.m_frontCamber = 2.0f;
        p.m_rearCamber = 0.5f;
        p.m_caster = 0.0f;
        p.m_frontToe = 0.4f;
        p.m_rearToe = 0.3f;
        p.m_physicsFats = 0.05f;
        car->SetParams(p);
        m_car = car.get();
        m_world.AddCar(std::unique_ptr<CCarPhysics>(std::move(car)), {0, 2, 0}, {0, 0, 1}, {0, 1, 0});
        CarStateRecord rec;
        // Filling the record from the car first keeps the other fields at their current values, so
        // reading it back changes the steering alone.
        m_car->WriteSnapshot(rec);
        // Steering travels in hundredths of a radian: 30 becomes 0.3.
        rec.steering = 30;
        ASSERT_TRUE(m_car->ReadSnapshot(rec, 0.0f));
        // Captured before and after storing the previous state, with no simulation step between,
        // so both ends of the interpolation describe the same standing car and the render pose
        // does not depend on leftovers.
        m_car->CaptureState();
        m_car->StorePreviousState();
        m_car->CaptureState();
        m_car->Interpolate(1.0f);
    }

    // Where the part's matrices take a car-frame direction.
    static Vec3 Turn(const gfx::Matrix& m, Vec3 v)
    {
        gfx::Vector3 out;
        // The normal transform applies the rotation and skips the translation row, which is what a
        // direction needs; points go through Vec3TransformCoord instead.
        gfx::Vec3TransformNormal(&out, {v.x, v.y, v.z}, m);
        return {out.x, out.y, out.z};
    }

    cartest::World         m_world;
    carobjtest::FixtureCar m_fixture;
    CCarObject*            m_car = nullptr;
};

// Calls GetPartMatrix for each wheel and reads the angles back from where the matrices send the
// car's axes, using the output without roll for yaw and camber and comparing the two outputs for
// roll.
TEST_F(CarPosingTest, WheelsTurnByTheirSteeringAndToeLeanByTheirCamberAndRoll)
{
    const float s = m_car->GetSteeringAngle();
    ASSERT_NEAR(s, 0.3f, 1e-6f);
    struct Case {
        const char* part;
        int         type;
        float       yaw;     // about the up axis
        float       camber;  // the axle's rise
    };
    const float fc = 2.0f * kDeg, rc = 0.5f * kDeg, ft = 0.4f * kDeg, rt = 0.3f * kDeg;
    // Toe and camber change sign between left and right. Front yaw takes three quarters of
    // steering and toe together: left (0.3 + 0.00698) * 0.75 = 0.230 rad, right (0.3 - 0.00698) *
    // 0.75 = 0.220. The rear wheels get their toe in full and no steering.
    const Case cases[] = {
        {"tyre_fleft", 0, (s + ft) * 0.75f, -fc},
        {"tyre_fright", 1, (s - ft) * 0.75f, fc},
        {"tyre_bleft", 2, rt, -rc},
        {"tyre_bright", 3, -rt, rc},
    };
    const CarPartPose pose = m_car->RenderPose();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        m_car->GetWheel(c.type).renderRotation = 0.5f;
        gfx::Matrix m, noRoll;
        m_car->GetPartMatrix(c.type, FixtureSubset(c.part), m, noRoll, pose);
        const Vec3 forward = Turn(noRoll, {0, 0, 1});
        EXPECT_NEAR(std::atan2(forward.x, forward.z), c.yaw, 2e-4f);
        const Vec3 axle = Turn(noRoll, {1, 0, 0});
        EXPECT_NEAR(std::asin(axle.y), c.camber, 2e-4f);
        // Rolling turns the wheel about its axle on top of that: 0.5 rad between the two outputs.
        const Vec3 upRolled = Turn(m, {0, 1, 0}), upStill = Turn(noRoll, {0, 1, 0});
        // The clamp matters: rounding can push the dot product of two unit vectors just past 1,
        // where acos gives NaN.
        EXPECT_NEAR(std::acos(std::clamp(Dot(upRolled, upStill), -1.0f, 1.0f)), 0.5f, 1e-3f);
        EXPECT_NEAR(Dot(Turn(m, {1, 0, 0}), axle), 1.0f, 1e-5f);
        // The wheel's own centre lands on the simulated wheel, drawn back in by the fat-tyre width.
        const carobjtest::FixturePart part = carobjtest::FixtureParts()[static_cast<size_t>(FixtureSubset(c.part))];
        gfx::Vector3 at;
        gfx::Vec3TransformCoord(&at, {part.centre.x, part.centre.y, part.centre.z}, m);
        // Even types are left wheels, at negative x, so inward is plus the car's x axis; odd types
        // are on the right and go the other way. The 0.05 is the m_physicsFats set in SetUp, so
        // change both together.
        const Vec3 inward = m_car->GetRenderAxes()[0] * (c.type % 2 == 0 ? 0.05f : -0.05f);
        EXPECT_LT(Length(Vec3{at.x, at.y, at.z} - (m_car->GetWheel(c.type).renderPosition + inward)), 1e-4f);
    }
}

// The brake is compared with the wheel's output without roll, which carries the steering, toe and
// camber. Both brake outputs must agree, as a brake has no roll to leave out.
TEST_F(CarPosingTest, BrakesShareTheirWheelsCamberAndSteeringButDoNotRoll)
{
    const CarPartPose pose = m_car->RenderPose();
    m_car->GetWheel(0).renderRotation = 1.2f;
    gfx::Matrix wheel, wheelStill, brake, brakeStill;
    m_car->GetPartMatrix(0, FixtureSubset("tyre_fleft"), wheel, wheelStill, pose);
    m_car->GetPartMatrix(static_cast<int>(ECarPartType::BrakeFrontLeft), FixtureSubset("fl_brake"), brake, brakeStill, pose);
    for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
        EXPECT_LT(Length(Turn(brake, axis) - Turn(wheelStill, axis)), 1e-5f);
        EXPECT_LT(Length(Turn(brakeStill, axis) - Turn(brake, axis)), 1e-6f);
    }
    // Guards against a wheel that ignores its rotation, which would satisfy the checks above. At
    // 1.2 rad the up vectors lie about 2 * sin(0.6) = 1.13 apart, well over 0.5.
    EXPECT_GT(Length(Turn(wheel, {0, 1, 0}) - Turn(brake, {0, 1, 0})), 0.5f) << "the wheel rolls, the brake does not";
}

TEST_F(CarPosingTest, TheTopDownPoseDrawsTheFrontWheelsStraightInTheCarsOwnAxes)
{
    gfx::Matrix m, noRoll;
    m_car->GetPartMatrix(0, FixtureSubset("tyre_fleft"), m, noRoll, m_car->TopDownPose());
    const Vec3 forward = Turn(noRoll, {0, 0, 1});
    EXPECT_NEAR(std::atan2(forward.x, forward.z), 0.4f * kDeg * 0.75f, 2e-4f) << "toe only";
    // Body parts sit about the origin, not where the car stands.
    m_car->GetPartMatrix(16, FixtureSubset("body"), m, noRoll, m_car->TopDownPose());
    // Row 3 holds the translation and column 1 the height. The car was placed at height 2, so a
    // matrix that still carried its world position would exceed 1.
    EXPECT_LT(std::fabs(m.m[3][1]), 1.0f);
}

// The reversing light depends on gear 0 alone. Pedals and gearbox mode decide the brake light: in
// automatic reverse the pedals swap roles, so the throttle lights it and the brake pedal does not.
TEST_F(CarPosingTest, BrakeAndReversingLightsLightWithTheirPedalsAndGear)
{
    struct Case {
        const char* what;
        uint8_t     throttle, brake, gear;
        bool        manual;
        bool        brakeLit, reverseLit;
    };
    const Case cases[] = {
        {"rolling", 255, 0, 3, false, false, false},
        {"braking", 0, 13, 3, false, true, false},     // 13/255 just past 0.05
        {"a touch", 0, 12, 3, false, false, false},    // just under
        {"automatic reversing on the brake pedal", 0, 255, 0, false, false, true},
        {"automatic reverse, braking with the throttle", 255, 0, 0, false, true, true},
        {"manual reverse, braking", 0, 255, 0, true, true, true},
        {"manual reverse, driving", 255, 0, 0, true, false, true},
    };
    // The letter selects the behaviour: 'B' and 'T' are expected to follow the brake together, 'R'
    // the gear, and 'H' stays unlit in all the cases.
    const CarLight brakeLight{'B', 1.0f, 0xFFFF0000, {0.5f, 0.8f, -2.0f}};
    const CarLight tail{'T', 1.0f, 0xFFFF0000, {0.5f, 0.8f, -2.0f}};
    const CarLight reversing{'R', 1.0f, 0xFFFFFFFF, {0.3f, 0.8f, -2.0f}};
    const CarLight head{'H', 1.0f, 0xFFFFFFFF, {0.5f, 0.8f, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_car->SetManualGearbox(c.manual);
        CarStateRecord rec;
        // A fresh record for each case, so only the two pedals and the gear differ from the car's
        // present state.
        m_car->WriteSnapshot(rec);
        rec.throttle = c.throttle;
        rec.brake = c.brake;
        rec.gear = c.gear;
        ASSERT_TRUE(m_car->ReadSnapshot(rec, 0.0f));
        EXPECT_EQ(m_car->IsLightLit(brakeLight), c.brakeLit);
        EXPECT_EQ(m_car->IsLightLit(tail), c.brakeLit);
        EXPECT_EQ(m_car->IsLightLit(reversing), c.reverseLit);
        EXPECT_FALSE(m_car->IsLightLit(head)) << "no other letter is ever drawn";
    }
}

TEST_F(CarPosingTest, TheCarIsVisibleInFrontOfTheCameraAndNotBehindIt)
{
    gfx::Matrix projection;
    gfx::MatrixPerspectiveFovLH(&projection, 0.8f, 1.6f, 0.1f, 500.0f);
    struct Case {
        const char*  what;
        gfx::Vector3 eye, at;
        bool         visible;
    };
    const Vec3 p = m_car->GetRenderPosition();
    // The second case puts the eye at the car's own position: the car surrounds the camera and
    // must count as visible although its centre is not in front of the near plane. In the last
    // case the car is 60 m to the side at no depth along the view, outside the side planes.
    const Case cases[] = {
        {"ahead", {p.x, p.y + 2, p.z - 15}, {p.x, p.y, p.z}, true},
        {"around the camera", {p.x, p.y, p.z}, {p.x, p.y, p.z + 10}, true},
        {"behind", {p.x, p.y + 2, p.z - 15}, {p.x, p.y + 2, p.z - 30}, false},
        {"far to the side", {p.x + 60, p.y + 2, p.z}, {p.x + 60, p.y + 2, p.z + 10}, false},
    };
    // Once is enough for the whole loop, since only the camera moves between cases.
    m_car->UpdateBoundingPlanes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gfx::Matrix view;
        gfx::MatrixLookAtLH(&view, c.eye, c.at, {0, 1, 0});
        Frustum frustum;
        BuildFrustum(frustum, view, projection);
        // Cleared because UpdateVisibility in the previous round left its result here; without the
        // reset, the check after TestVisibility could not tell an old value from a new one.
        m_car->m_cullState = 0;
        EXPECT_EQ(m_car->TestVisibility(frustum) != ECullResult::Outside, c.visible);
        EXPECT_EQ(m_car->m_cullState, 0) << "testing alone keeps the stored result";
        m_car->UpdateVisibility(frustum);
        EXPECT_EQ(m_car->IsVisible(), c.visible);
    }
}

}  // namespace
