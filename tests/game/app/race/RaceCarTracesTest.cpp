// What a race leaves on its cars and its track, raced headless through the application's own
// step on the sample circuit: a hard crash into a wall raises body and suspension damage that the
// simulation then feels; a sliding car lays skid marks that go 20 s after they end, with tyre
// smoke on the asphalt and dirt thrown up on the grass.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/data/Career.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "game/vehicles/Skidmarks.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr int kKeyBrake = 208, kKeyHandbrake = 57;

Vec3 Flat(Vec3 v) { return Normalize(Vec3{v.x, 0.0f, v.z}); }

// A floor triangle of the surface whose box holds p across, the highest one; null when none.
const PhysicsTriangle* FloorAt(Vec3 p, int32_t surface)
{
    const PhysicsTriangle* best = nullptr;
    float                  bestY = -1e9f;
    for (const PhysicsTriangle& t : g_TrackPhysicsMesh.GetTriangles()) {
        if (t.material != surface || std::fabs(t.b) < 0.8f)
            continue;
        const PhysicsTriangleBounds& b = g_TrackPhysicsMesh.GetBounds(&t);
        if (p.x < b.min.x || p.x > b.max.x || p.z < b.min.z || p.z > b.max.z || b.max.y < bestY)
            continue;
        best = &t;
        bestY = b.max.y;
    }
    return best;
}

float HeightOf(const PhysicsTriangle& t, Vec3 p) { return -(t.a * p.x + t.c * p.z + t.d) / t.b; }

class RaceCarTracesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_race.UseSampleTrack("Brackenfield")) << "build the data target";
        ASSERT_TRUE(m_race.AddSampleDrivers(1, {"Corsair"}));
        m_race.App().m_level.aiDrivesPlayerCar = false;  // nobody touches the pedals unless the test does
        ASSERT_TRUE(m_race.Load(3));
        ASSERT_TRUE(m_race.RunToStart(49 * 20));
        m_car = g_RaceCars[0];
        ASSERT_NE(m_car->GetMesh(), nullptr) << "the race car carries its meshes";
        ClearSkidmarks();
    }
    // The car put down at p facing `heading`, left to settle, then sent off at `kmh`.
    void Launch(Vec3 p, Vec3 heading, float kmh)
    {
        const Vec3 f = Flat(heading), up{0, 1, 0};
        m_car->Reset(p + up * 0.6f, Cross(up, f), up, f);
        for (int i = 0; i < 25; ++i)
            m_race.Step();
        cartest::World::Launch(*m_car, f * (kmh / 3.6f));
    }

    racelevel::CHeadlessRace m_race;
    CCarObject*              m_car = nullptr;
};

TEST_F(RaceCarTracesTest, AHardCrashIntoAWallDamagesBodyAndSuspensionAndTheCarFeelsIt)
{
    // The wall nearest the car, and a run at it at 30 degrees from 6 m out on the runoff.
    const Vec3 at = m_car->GetCapturedPosition();
    const PhysicsTriangle* wall = nullptr;
    Vec3 centre, best;
    float nearest = 1e9f;
    const Vec3* v = g_TrackPhysicsMesh.GetPositions();
    for (const PhysicsTriangle& t : g_TrackPhysicsMesh.GetTriangles()) {
        if (t.material != Concrete || std::fabs(t.b) > 0.3f)
            continue;
        centre = (v[t.i0] + v[t.i1] + v[t.i2]) * (1.0f / 3.0f);
        if (Length(centre - at) < nearest) {
            nearest = Length(centre - at);
            wall = &t;
            best = centre;
        }
    }
    ASSERT_NE(wall, nullptr) << "the circuit has walls";
    Vec3 out = Flat(wall->Normal());
    if (Dot(out, at - best) < 0.0f)
        out = -out;  // the face the road sees
    const Vec3 along = Flat(Cross(Vec3{0, 1, 0}, out));
    const Vec3 run = Flat(-out * std::cos(0.8f) + along * std::sin(0.8f));
    const Vec3 start = best - run * 7.0f;
    const PhysicsTriangle* ground = FloorAt(start, Sand);
    if (!ground)
        ground = FloorAt(start, Grass);
    ASSERT_NE(ground, nullptr);
    const float handlingBefore = m_car->GetHandlingFactor();
    auto suspension = [&] {
        return (m_car->GetDamage(DamageSuspensionFrontLeft) + m_car->GetDamage(DamageSuspensionFrontRight) +
                m_car->GetDamage(DamageSuspensionBackLeft) + m_car->GetDamage(DamageSuspensionBackRight)) / 4.0f;
    };
    // The same hard crash again and again, until the mean suspension damage is past what the
    // handling ignores.
    int crashes = 0;
    for (; crashes < 8 && suspension() < 0.06f; ++crashes) {
        Launch({start.x, HeightOf(*ground, start), start.z}, run, 120.0f);
        for (int i = 0; i < 49; ++i)
            m_race.Step();
        if (crashes == 0) {
            EXPECT_GT(m_car->GetDamage(DamageBodyFront) + m_car->GetDamage(DamageBodyLeft) + m_car->GetDamage(DamageBodyRight), 0.02f);
            EXPECT_GT(suspension(), 0.0f);
        }
    }
    EXPECT_LE(crashes, 6) << "a crash at 120 km/h bends the suspension";
    for (int i = 0; i < kCarDamageCount; ++i)
        EXPECT_TRUE(m_car->GetDamage(i) >= 0.0f && m_car->GetDamage(i) <= 1.0f) << i;
    m_race.Step();
    EXPECT_LT(m_car->GetHandlingFactor(), handlingBefore) << "a bent suspension handles worse";
    EXPECT_GT(m_car->GetDamage(DamageBodyFront) + m_car->GetDamage(DamageBodyLeft) + m_car->GetDamage(DamageBodyRight), 0.1f);
}

TEST_F(RaceCarTracesTest, ALockedSlideOnTheRoadLaysMarksAndSmokeThatGoAfterTwentySeconds)
{
    // Down the front straight at 110 km/h, then the brakes locked: no anti-lock for this car.
    m_car->SetAntiLockSwitch(false);
    const Vec3 p = m_car->GetCapturedPosition();
    const Vec3 forward = m_car->GetCapturedAxes()[2];
    Launch(p - m_car->GetCapturedAxes()[1] * 0.3f, forward, 110.0f);
    m_race.Keys().down[kKeyBrake] = m_race.Keys().down[kKeyHandbrake] = true;
    int smokeSeen = 0, lastMarkStep = -1;
    std::vector<Vec3> path;
    for (int i = 0; i < 49 * 6; ++i) {
        path.push_back(m_car->GetCapturedPosition());
        // Stopped: off the pedals, or the brake key would reverse the car.
        if (m_car->GetCapturedSpeedKmh() < 0.5f)
            m_race.Keys().down[kKeyBrake] = m_race.Keys().down[kKeyHandbrake] = false;
        m_race.Step();
        smokeSeen = std::max(smokeSeen, g_CarParticleSystems.smoke.LiveCount());
        for (const CSkidmark* mark : g_Skidmarks)
            if (mark->active)
                lastMarkStep = i;
    }
    ASSERT_GT(g_Skidmarks.GetSize(), 0) << "locked wheels mark the road";
    ASSERT_GE(lastMarkStep, 0);
    for (const CSkidmark* mark : g_Skidmarks) {
        EXPECT_FALSE(mark->active) << "the car has stopped: its strips have ended";
        ASSERT_GT(mark->points.GetSize(), 0);
        EXPECT_EQ(mark->points[0].colour, 0xFF000000u) << "black on asphalt";
        // Under the car: each strip starts within a wheel's reach of where the car was.
        float nearest = 1e9f;
        for (Vec3 q : path)
            nearest = std::min(nearest, Length(mark->points[0].position - q));
        EXPECT_LT(nearest, 2.5f);
    }
    EXPECT_GT(smokeSeen, 0) << "locked tyres smoke on asphalt";
    EXPECT_EQ(g_CarParticleSystems.dirt.LiveCount(), 0);

    // 20 s after the last strip ended they have all gone; a moment before, they were there.
    const int endedAt = lastMarkStep + 1;
    const int stepsSoFar = 49 * 6;
    for (int i = stepsSoFar; i < endedAt + kSkidmarkLifeSteps - 2; ++i)
        m_race.Step();
    EXPECT_GT(g_Skidmarks.GetSize(), 0);
    for (int i = 0; i < 4; ++i)
        m_race.Step();
    EXPECT_EQ(g_Skidmarks.GetSize(), 0);
}

TEST_F(RaceCarTracesTest, ASlideOnTheGrassThrowsDirtAndLaysBrownMarks)
{
    // Beside the road on the grass verge, sliding along it with the brakes locked.
    m_car->SetAntiLockSwitch(false);
    const Vec3 p = m_car->GetCapturedPosition(), right = m_car->GetCapturedAxes()[0];
    const Vec3 forward = m_car->GetCapturedAxes()[2];
    const PhysicsTriangle* grass = nullptr;
    Vec3 start;
    for (float side = 1.0f; side < 25.0f && !grass; side += 0.5f)
        for (float sign : {1.0f, -1.0f}) {
            const Vec3 q = p + right * (sign * side);
            if ((grass = FloorAt(q, Grass)) && !FloorAt(q + right * sign * 2.0f, Concrete) && FloorAt(q + right * sign * 2.0f, Grass)) {
                start = q + right * sign * 1.5f;
                break;
            }
            grass = nullptr;
        }
    ASSERT_NE(grass, nullptr) << "the straight has a grass verge";
    Launch({start.x, HeightOf(*grass, start), start.z}, forward, 70.0f);
    m_race.Keys().down[kKeyBrake] = m_race.Keys().down[kKeyHandbrake] = true;
    int dirtSeen = 0;
    for (int i = 0; i < 49; ++i) {
        m_race.Step();
        dirtSeen = std::max(dirtSeen, g_CarParticleSystems.dirt.LiveCount());
    }
    EXPECT_GT(dirtSeen, 0) << "locked tyres on grass throw up dirt";
    ASSERT_GT(g_Skidmarks.GetSize(), 0);
    EXPECT_EQ(g_Skidmarks[0]->points[0].colour, 0xFF804216u) << "brown on grass";
    m_race.App().UnloadLevel();
    EXPECT_EQ(g_Skidmarks.GetSize(), 0) << "the level takes its marks with it";
    EXPECT_EQ(g_CarParticleSystems.dirt.LiveCount(), 0);
}

// A career race: the player's car comes to the grid with the career car's damage, carried so a
// restart goes back to it; the other cars start whole.
TEST(RaceCareerDamage, ThePlayersCarBringsItsCareerDamageAndARestartGoesBackToIt)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(2, {"Corsair"}));
    CCareerCar career;
    career.m_damage.values[DamageEngine] = 0.5f;
    career.m_damage.values[DamageBodyLeft] = 0.25f;
    race.App().m_level.hooks.careerCarOfRace = [&] { return &career; };
    ASSERT_TRUE(race.Load(1));
    CCarObject& player = *g_RaceCars[0];
    EXPECT_EQ(player.GetDamage(DamageEngine), 0.5f);
    EXPECT_EQ(player.GetDamage(DamageBodyLeft), 0.25f);
    EXPECT_EQ(player.GetCarriedDamage()[DamageEngine], 0.5f);
    for (int i = 0; i < kCarDamageCount; ++i)
        EXPECT_EQ(g_RaceCars[1]->GetDamage(i), 0.0f) << i;
    player.SetDamage(DamageEngine, 0.9f);
    player.RestoreCarriedDamage();
    EXPECT_EQ(player.GetDamage(DamageEngine), 0.5f);
}

}  // namespace
