// The race cameras on their own: the chase camera's follow, the blend for drawing, scripted paths
// and the trackside TV cameras' choice and zoom.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/Random.h"
#include "engine/input/InputManager.h"
#include "game/app/GameState.h"
#include "game/app/race/CameraModes.h"
#include "game/app/race/CameraTV.h"
#include "tools/content/Writers.h"

namespace {

constexpr float kDeg = kPi / 180.0f;

void ExpectNear(Vec3 actual, Vec3 expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// A car driven along a straight line: position at step n and its heading.
struct StraightRun {
    const char* name;
    Vec3        start;
    Vec3        direction;    // unit
    float       metresPerStep;
    bool        lookingBack;
};

TEST(ChaseCamera, SettlesBehindAndAboveTheCarWithTheLagOfItsBlend)
{
    const StraightRun runs[] = {
        {"standing, facing +z", {10, 2, -5}, {0, 0, 1}, 0.0f, false},
        {"standing, facing -x", {0, 0, 0}, {-1, 0, 0}, 0.0f, false},
        {"driving along +x", {0, 1, 0}, {1, 0, 0}, 1.0f, false},
        {"driving along a diagonal", {0, 0, 0}, Normalize({1, 0, 1}), 0.8f, false},
        {"looking back, driving along +z", {0, 0, 0}, {0, 0, 1}, 1.0f, true},
    };
    for (const StraightRun& run : runs) {
        SCOPED_TRACE(run.name);
        CCamera3rdPersonCar camera;
        camera.m_lookingBack = run.lookingBack;
        Vec3 p = run.start;
        for (int n = 0; n < 400; ++n) {
            p = run.start + run.direction * (run.metresPerStep * static_cast<float>(n));
            camera.UpdateFollow(p, run.direction);
        }
        // The look-at point closes 0.7 of its gap a step: behind a steady car by 0.3 / 0.7 of a step.
        const Vec3 lag = run.direction * (run.metresPerStep * 0.3f / 0.7f);
        const Vec3 lookAt = p + Vec3{0, 0.55f, 0} - lag;
        ExpectNear(camera.m_lookAt, lookAt, 1e-3f, "look-at");
        const Vec3 back = run.direction * (run.lookingBack ? 4.0f : -4.0f);
        ExpectNear(camera.m_position, lookAt + back + Vec3{0, 0.5f, 0}, 2e-3f, "position");
        ExpectNear(camera.m_prevLookAt, lookAt - run.direction * run.metresPerStep, 1e-3f, "previous look-at");
    }
}

TEST(ChaseCamera, SwingsRoundAFifthOfTheTurnInFourSteps)
{
    CCamera3rdPersonCar camera;
    for (int n = 0; n < 300; ++n)
        camera.UpdateFollow({}, {0, 0, 1});
    // The car turns a right angle at once; the camera's heading follows 5 % of the rest each step.
    float expected = 0.0f;
    for (int n = 0; n < 4; ++n) {
        camera.UpdateFollow({}, {1, 0, 0});
        expected += (90.0f - expected) * 0.05f;
        const Vec3  offset = camera.m_position - camera.m_lookAt;
        const float heading = std::atan2(-offset.x, -offset.z) / kDeg;
        EXPECT_NEAR(heading, expected, 0.5f) << "step " << n;
    }
}

TEST(CameraInterpolation, BlendsEachValueByTheFrameFraction)
{
    struct Case {
        float alpha;
        Vec3  position, lookAt, up;
        float fov;
    };
    const Case cases[] = {
        {0.0f, {0, 0, 0}, {0, 0, 10}, {0, 1, 0}, 1.0f},
        {0.5f, {1, 2, 3}, {2, 0, 10}, {0.5f, 0.5f, 0}, 1.25f},
        {1.0f, {2, 4, 6}, {4, 0, 10}, {1, 0, 0}, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        CCameraMode camera;
        camera.m_prevPosition = {0, 0, 0};
        camera.m_position = {2, 4, 6};
        camera.m_prevLookAt = {0, 0, 10};
        camera.m_lookAt = {4, 0, 10};
        camera.m_prevUp = {0, 1, 0};
        camera.m_up = {1, 0, 0};
        camera.m_prevFov = 1.0f;
        camera.m_fov = 1.5f;
        g_InterpolationAlpha = c.alpha;
        ExpectNear(camera.GetInterpolatedPosition(), c.position, 1e-6f, "position");
        ExpectNear(camera.GetInterpolatedTarget(), c.lookAt, 1e-6f, "look-at");
        ExpectNear(camera.GetInterpolatedUp(), c.up, 1e-6f, "up");
        EXPECT_NEAR(camera.GetInterpolatedFOV(), c.fov, 1e-6f);
        // Blended once per step: a later fraction changes nothing until the next update.
        g_InterpolationAlpha = 1.0f - c.alpha;
        ExpectNear(camera.GetInterpolatedPosition(), c.position, 1e-6f, "kept");
    }
    g_InterpolationAlpha = 1.0f;
}

TEST(CameraInterpolation, LookingBackShowsTheChildsViewOnlyWhereThereIsOne)
{
    g_InterpolationAlpha = 1.0f;
    CCamera3rdPersonCar chase;
    chase.CreateLookBackChild();
    CCameraFixed plain;  // no child
    for (int n = 0; n < 200; ++n) {
        chase.UpdateFollow({0, 0, static_cast<float>(n)}, {0, 0, 1});
        plain.Update({});
    }
    chase.m_mirrorChild = true;
    plain.m_mirrorChild = true;
    chase.Interpolate();
    plain.Interpolate();
    const Vec3 child = chase.GetLookBackChild()->GetInterpolatedPosition();
    ExpectNear(chase.GetInterpolatedPosition(), child, 0.0f, "mirrored");
    EXPECT_GT(child.z, chase.m_lookAt.z);  // in front of the car, looking back at it
    EXPECT_LT(chase.m_position.z, chase.m_lookAt.z);
    ExpectNear(plain.GetInterpolatedPosition(), plain.m_position, 0.0f, "no child");
}

// A camera path file as the content tool writes them.
std::string WritePathFile(const char* name, const std::vector<std::array<float, 3>>& keys, float trigger)
{
    PathSource positions{"position", keys}, directions{"direction", keys};
    std::vector<uint8_t> bytes, records;
    AppendInt32(bytes, 0);
    AppendFloat(bytes, trigger);
    AppendFloat(bytes, 0.7f);
    std::string error;
    EXPECT_TRUE(EncodePaths({positions, directions}, records, error)) << error;
    bytes.insert(bytes.end(), records.begin(), records.end());
    const std::string path = std::string(::testing::TempDir()) + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

TEST(PathCamera, TriggersOnACarPassingItsStartTheRightWayAndTravelsAtItsSpeed)
{
    VelkaroEngine::SRand(7);
    const std::string file = WritePathFile("camerapath_line.pth", {{0, 2, 0}, {0, 2, 50}, {0, 2, 100}}, 20.0f);
    struct Case {
        const char* name;
        Vec3        from, step;  // the car's place before the camera's first look and its motion per step
        bool        plays;
        float       duration;
    };
    const Case cases[] = {
        {"along the path at 1 m a step", {5, 0, -30}, {0, 0, 1}, true, 0.0f},
        {"against the path", {5, 0, 30}, {0, 0, -1}, false, 10.0f},
        {"beside it but too far", {40, 0, -30}, {0, 0, 1}, false, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCameraPath camera;
        ASSERT_TRUE(camera.Load(file.c_str()));
        EXPECT_NEAR(camera.m_fov, 0.7f, 1e-6f);
        Vec3 car = c.from;
        bool played = false;
        for (int n = 0; n < 60; ++n, car = car + c.step) {
            camera.Update(car);
            played = played || camera.m_playing;
        }
        EXPECT_EQ(played, c.plays);
        if (c.plays)
            EXPECT_NEAR(camera.m_duration, camera.m_positions.GetLength() / 49.0f, 1e-3f);
        else
            EXPECT_EQ(camera.m_duration, c.duration);
        // The shake stays a hand's tremor.
        EXPECT_LT(Length(camera.m_shakeOffset), 0.1f);
    }
}

TEST(PathCamera, EdgeCasesOfTheTrigger)
{
    // One key: no start direction, never triggers, stays at its only key.
    CCameraPath single;
    ASSERT_TRUE(single.Load(WritePathFile("camerapath_one.pth", {{3, 4, 5}}, 50.0f).c_str()));
    for (int n = 0; n < 20; ++n)
        single.Update({3, 0, static_cast<float>(n)});
    EXPECT_FALSE(single.m_playing);
    ExpectNear(single.m_position, {3, 4, 5}, 0.1f, "one key");

    // A step too short to measure (its length rounds to 0) counts as 0.01 m: a very long duration.
    CCameraPath creeping;
    ASSERT_TRUE(creeping.Load(WritePathFile("camerapath_two.pth", {{0, 0, 0}, {0, 0, 10}}, 50.0f).c_str()));
    creeping.Update({0, 0, 0});
    creeping.Update({0, 0, 0});  // no motion: not along the path, no trigger
    EXPECT_FALSE(creeping.m_playing);
    creeping.Update({0, 0, 1e-30f});
    ASSERT_TRUE(creeping.m_playing);
    EXPECT_NEAR(creeping.m_duration, creeping.m_positions.GetLength() / (49.0f * 0.01f), 1e-3f);
    EXPECT_GT(creeping.m_duration, 15.0f);

    CCameraPath missing;
    EXPECT_FALSE(missing.Load((std::string(::testing::TempDir()) + "no_such_camerapath.pth").c_str()));
}

struct TVCase {
    const char*       name;
    std::vector<Vec3> positions;
    std::vector<Vec3> directions;
    Vec3              car;
    int32_t           chosen;
};

TEST(TVCameras, ThePickIsTheNearestCameraThatDoesNotFaceAway)
{
    const TVCase cases[] = {
        {"nearest of three", {{0, 5, 0}, {50, 5, 0}, {100, 5, 0}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {60, 0, 10}, 1},
        {"a tie goes to the first", {{-10, 0, 0}, {10, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}}, {0, 0, 0}, 0},
        {"the nearest faces away", {{0, 0, 0}, {30, 0, 0}}, {{0, 0, 1}, {0, 0, -1}}, {30, 0, 20}, 0},
        {"exactly 120 degrees away is away", {{0, 0, 0}}, {{-0.5f, 0, std::sqrt(0.75f)}}, {10, 0, 0}, -1},
        {"a camera facing nowhere sees all", {{0, 0, 0}, {5, 0, 0}}, {{0, 0, 1}, {0, 0, 0}}, {5, 0, -20}, 1},
        {"none at all", {}, {}, {1, 2, 3}, -1},
    };
    for (const TVCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTVCameraMode tv;
        for (size_t i = 0; i < c.positions.size(); ++i)
            tv.AddCamera(c.positions[i], &c.directions[i]);
        tv.Update(c.car);
        EXPECT_EQ(tv.GetCurrentIndex(), c.chosen);
        if (c.chosen >= 0) {
            const TrackSideCamera& camera = tv.GetCameras()[c.chosen];
            ExpectNear(tv.m_position, camera.position, 0.0f, "position");
            // Far from the last look: the camera turns to the car at once.
            ExpectNear(Normalize(tv.m_lookAt - tv.m_position), Normalize(c.car - camera.position), 1e-4f, "aim");
        } else {
            ExpectNear(tv.m_position, {}, 0.0f, "origin");
            ExpectNear(tv.m_lookAt, {0, 0, 1}, 0.0f, "along +z");
            EXPECT_NEAR(tv.m_fov, kTVNoCameraFov, 1e-6f);
        }
    }
}

TEST(TVCameras, ZoomFollowsTheDistanceAndTheKeysSwitchTheMode)
{
    struct Case {
        const char* name;
        uint8_t     key;  // held from the first step
        float       distance;
        float       target;
    };
    const Case cases[] = {
        {"zoomed at 20 m", 0, 20.0f, std::atan(5.0f / 20.0f)},
        {"zoomed at 100 m", 0, 100.0f, std::atan(5.0f / 100.0f)},
        {"End: narrow at 20 m", kKeyEnd, 20.0f, kTVNarrowFov},
        {"End, then Home: zoomed again", kKeyHome, 20.0f, std::atan(5.0f / 20.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTVCameraMode tv;
        const Vec3    facing{0, 0, 1};
        tv.AddCamera({0, 0, 0}, &facing);
        InputSnapshot keys{};
        tv.Update({0, 0, c.distance});
        if (c.key == kKeyHome) {
            keys.keys[kKeyEnd] = 0x80;
            tv.OnInput(keys);
            keys.keys[kKeyEnd] = 0;
        }
        if (c.key)
            keys.keys[c.key] = 0x80;
        tv.OnInput(keys);
        float fov = tv.m_fov;
        const float first = kTVCameraFov + (std::atan(5.0f / c.distance) - kTVCameraFov) * 0.05f;
        EXPECT_NEAR(fov, first, 1e-5f);  // the first step zooms before any key counts
        for (int n = 0; n < 3; ++n) {
            tv.Update({0, 0, c.distance});
            const float expected = fov + (c.target - fov) * 0.05f;
            EXPECT_NEAR(tv.m_fov, expected, 1e-5f) << "step " << n;
            EXPECT_NEAR(tv.m_prevFov, fov, 1e-6f);
            fov = tv.m_fov;
        }
        for (int n = 0; n < 300; ++n)
            tv.Update({0, 0, c.distance});
        EXPECT_NEAR(tv.m_fov, c.target, 1e-4f);
    }
}

TEST(TVCameras, NearTheLastLookTheCamerasTurnPartWayAndTheCutIsImmediate)
{
    CTVCameraMode tv;
    const Vec3    facing{0, 0, 0};
    tv.AddCamera({0, 0, -2}, &facing);  // look-at points 1 m ahead of it stay within 5 m of the car
    tv.AddCamera({100, 0, 0}, &facing);
    tv.Update({0, 0, 0});
    tv.Update({0, 0, 0});
    // The car steps sideways by 1 m: near the look-at of two steps ago, camera 0 turns 0.45 of the way.
    const gfx::Quaternion before = tv.GetCameras()[0].orientation;
    tv.Update({1, 0, 0});
    const gfx::Quaternion expected = SlerpQuaternion(before, LookRotation(Normalize(Vec3{1, 0, 2})), 0.45f);
    const gfx::Quaternion actual = tv.GetCameras()[0].orientation;
    EXPECT_NEAR(std::fabs(actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w), 1.0f, 1e-5f);
    // The car jumps next to camera 1: the view is camera 1's alone, previous values too.
    tv.Update({99, 0, 1});
    EXPECT_EQ(tv.GetCurrentIndex(), 1);
    ExpectNear(tv.m_prevPosition, {100, 0, 0}, 0.0f, "no blend across the cut");
    ExpectNear(tv.GetStepMotion(), {}, 0.0f, "still camera");
}

// The whole-way blend that every TV camera takes when it cuts skips the arc's sines: it must
// still give the general blend's bits, signed zeros and the shorter arc's sign included; the part-way
// blends of the TV and chase cameras too.
TEST(CameraBlend, EveryBlendGivesTheGeneralBlendBitForBit)
{
    struct Case {
        const char*     name;
        gfx::Quaternion a, b;
    };
    const float nan = std::nanf("");
    const Case  cases[] = {
        {"far apart", LookRotation({1, 0, 0}), LookRotation({0.3f, 0.2f, -1})},
        {"the other hemisphere", gfx::Quaternion(0.5f, 0.5f, 0.5f, 0.5f), gfx::Quaternion(-0.1f, -0.7f, -0.1f, -0.7f)},
        {"nearly parallel", LookRotation({0, 0, 1}), LookRotation({0.001f, 0, 1})},
        {"signed zeros", gfx::Quaternion(0.6f, 0.0f, 0.8f, 0.0f), gfx::Quaternion(-0.0f, 0.6f, 0.0f, 0.8f)},
        {"not a number", gfx::Quaternion(nan, 0, 0, 1), gfx::Quaternion(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
        for (const float t : {1.0f, 0.45f, 0.05f}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(t));
            gfx::Quaternion general;
            gfx::QuaternionSlerp(&general, c.a, c.b, t);
            gfx::QuaternionNormalize(&general, general);
            const gfx::Quaternion whole = SlerpQuaternion(c.a, c.b, t);
            EXPECT_EQ(std::memcmp(&whole, &general, sizeof whole), 0)
                << whole.x << " " << whole.y << " " << whole.z << " " << whole.w << " against " << general.x << " "
                << general.y << " " << general.z << " " << general.w;
        }
}

// The cameras turn four at a time: in every way a camera can look (each of the matrix-to-quaternion
// branches, straight up and down, nothing to look along), each lane must give the bits the general
// functions give that camera alone.
TEST(TVCameras, EveryLookDirectionTurnsToTheGeneralFunctionsBits)
{
    std::vector<Vec3> directions = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0},
                                    {0, 0, 0},  {1e-30f, 0, 0}, {-0.0f, 0, -0.0f}, {std::nanf(""), 0, 1},
                                    {0.3f, -0.2f, -1}, {1e20f, 1e20f, 1e20f}};
    // A sweep over the sphere reaches every branch many times over.
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j <= 32; ++j) {
            const float yaw = static_cast<float>(i) * 0.0981748f, pitch = static_cast<float>(j) * 0.0981748f - 1.5707964f;
            directions.push_back({std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)});
        }
    // Each camera looks along its direction at the car at the origin, far from the last look-at
    // point on the second step (a whole-way turn) and near it on the first (part way).
    CTVCameraMode tv;
    for (const Vec3& d : directions)
        tv.AddCamera(Vec3{} - d);
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{0, 0, 40}}) {
        std::vector<TrackSideCamera> before(tv.GetCameras().GetData(), tv.GetCameras().GetData() + tv.GetCameras().GetSize());
        const bool snap = LengthSquared(p - tv.m_prevLookAt) > 25.0f;
        tv.Update(p);
        for (size_t i = 0; i < before.size(); ++i) {
            const Vec3            toCar = p - before[i].position;
            const gfx::Quaternion want = SlerpQuaternion(before[i].orientation, LookRotation(Normalize(toCar)), snap ? 1.0f : 0.45f);
            const gfx::Quaternion got = tv.GetCameras()[static_cast<int32_t>(i)].orientation;
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << "camera " << i << " towards " << toCar.x << " " << toCar.y << " " << toCar.z << ": " << got.x << " "
                << got.y << " " << got.z << " " << got.w << " against " << want.x << " " << want.y << " " << want.z << " "
                << want.w;
        }
    }
}

// The cameras turn four at a time with the rest one by one: every camera, whichever way it looks
// (behind, above, on the car itself, a part-way turn near its look-at point), must end each step with
// exactly the zoom and the orientation the general functions give it alone.
TEST(TVCameras, EveryCameraTurnsAndZoomsToTheGeneralFunctionsBits)
{
    CTVCameraMode tv;
    const Vec3 along{0, 0, 1}, none{};
    const Vec3 places[] = {{0, 0, -2}, {30, 6, 10}, {-20, 6, 40}, {0, 0, 80}, {0, 50, 20}, {5, -3, -60},
                           {0.0f, 0.0f, 0.0f}, {-1e-3f, 2, 3}, {40, 1, 20}, {-40, 1, 21}, {0, 6, 200}};
    for (size_t i = 0; i < std::size(places); ++i)
        tv.AddCamera(places[i], i % 3 == 0 ? &none : &along);
    tv.GetCameras()[2].mode = kTVModeNarrow;
    tv.GetCameras()[9].mode = kTVModeNarrow;
    // Far steps snap; the steps beside camera 0's look-at point turn part way.
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0.5f}, {10, 0, 30}, {0, 0, 80}, {-5, 2, -50},
                         {0, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}, {std::nanf(""), 0, 0}};
    int partWay = 0;
    for (const Vec3& p : path) {
        std::vector<TrackSideCamera> before(tv.GetCameras().GetData(), tv.GetCameras().GetData() + tv.GetCameras().GetSize());
        const bool snap = LengthSquared(p - tv.m_prevLookAt) > 25.0f;
        partWay += snap ? 0 : 1;
        tv.Update(p);
        int32_t chosen = -1;
        float   best = FLT_MAX;
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE("camera " + std::to_string(i) + " towards " + std::to_string(p.x) + " " + std::to_string(p.z));
            const TrackSideCamera& was = before[i];
            const TrackSideCamera& now = tv.GetCameras()[static_cast<int32_t>(i)];
            const Vec3  toCar = p - was.position;
            const float target = (was.mode & kTVModeZoom) ? std::atan(5.0f / Length(toCar)) : kTVNarrowFov;
            const float fov = was.fov + (target - was.fov) * 0.05f;
            const gfx::Quaternion turned = SlerpQuaternion(was.orientation, LookRotation(Normalize(toCar)), snap ? 1.0f : 0.45f);
            EXPECT_EQ(std::memcmp(&now.fov, &fov, sizeof fov), 0) << now.fov << " against " << fov;
            EXPECT_EQ(std::memcmp(&now.orientation, &turned, sizeof turned), 0)
                << now.orientation.x << " " << now.orientation.y << " " << now.orientation.z << " " << now.orientation.w
                << " against " << turned.x << " " << turned.y << " " << turned.z << " " << turned.w;
            EXPECT_EQ(std::memcmp(&now.prevOrientation, &was.orientation, sizeof turned), 0);
            EXPECT_EQ(std::memcmp(&now.prevFov, &was.fov, sizeof fov), 0);
            if (LengthSquared(toCar) < best && Dot(was.direction, Normalize(toCar)) > -0.5f) {
                best = LengthSquared(toCar);
                chosen = static_cast<int32_t>(i);
            }
        }
        EXPECT_EQ(tv.GetCurrentIndex(), chosen);
    }
    EXPECT_GT(partWay, 0) << "the path never came near a look-at point";
}

TEST(TVCameras, LoadingAMissingOrEmptyFileLeavesNoCameras)
{
    CTVCameraMode tv;
    tv.AddCamera({1, 1, 1});
    EXPECT_FALSE(tv.LoadCameras((std::string(::testing::TempDir()) + "no_track_here").c_str()));
    EXPECT_EQ(tv.GetCameras().GetSize(), 0);
    tv.Update({5, 0, 5});
    EXPECT_EQ(tv.GetCurrentIndex(), -1);
    EXPECT_NEAR(tv.m_fov, kTVNoCameraFov, 1e-6f);
}

TEST(RandomHelpers, StayInTheirRangesAndRepeatForASeed)
{
    VelkaroEngine::SRand(123);
    std::vector<float> first;
    for (int n = 0; n < 2000; ++n) {
        const int32_t i = RandomInt(7);
        EXPECT_GE(i, 0);
        EXPECT_LT(i, 7);
        const float s = RandomSigned();
        EXPECT_GT(s, -1.0f);
        EXPECT_LT(s, 1.0f);
        first.push_back(s);
    }
    VelkaroEngine::SRand(123);
    for (int n = 0; n < 2000; ++n) {
        RandomInt(7);
        ASSERT_EQ(RandomSigned(), first[static_cast<size_t>(n)]);
    }
}

}  // namespace
