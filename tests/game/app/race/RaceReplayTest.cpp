// Cameras, replay and ghost in whole races on the sample tracks, through the loader and the game's
// race step: a race played back puts every car where it was, the trackside cameras see the car
// they follow round the lap, and a lone driver's faster lap comes back as the ghost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/render/Frustum.h"
#include "game/app/race/CameraTV.h"
#include "game/app/race/GhostLap.h"
#include "game/app/race/RaceCameras.h"
#include "game/app/race/Replay.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr float kMaxSeenDistance = 150.0f;  // m: a car farther off is a speck even fully zoomed

gfx::Vector3 ToGfx(Vec3 v) { return {v.x, v.y, v.z}; }

// Whether the segment a..b passes through a triangle of the track's collision mesh, leaving out
// its last `skip` metres (the ground the car stands on).
bool TrackBlocks(Vec3 a, Vec3 b, float skip)
{
    const Vec3  d = b - a;
    const float length = Length(d);
    const float tMax = 1.0f - skip / length;
    const Vec3* v = g_TrackPhysicsMesh.GetPositions();
    const auto& triangles = g_TrackPhysicsMesh.GetTriangles();
    for (int32_t i = 0; i < triangles.GetSize(); ++i) {
        const Vec3 p0 = v[triangles[i].i0], p1 = v[triangles[i].i1], p2 = v[triangles[i].i2];
        const Vec3 e1 = p1 - p0, e2 = p2 - p0;
        const Vec3 h = Cross(d, e2);
        const float det = Dot(e1, h);
        if (std::fabs(det) < 1e-9f)
            continue;
        const float inv = 1.0f / det;
        const Vec3  s = a - p0;
        const float u = Dot(s, h) * inv;
        if (u < 0.0f || u > 1.0f)
            continue;
        const Vec3  q = Cross(s, e1);
        const float w = Dot(d, q) * inv;
        if (w < 0.0f || u + w > 1.0f)
            continue;
        const float t = Dot(e2, q) * inv;
        if (t > 0.0f && t < tMax)
            return true;
    }
    return false;
}

// What the TV view would show of the car this step; "" when it is in plain sight.
std::string TVViewFault(CTVCameraMode& tv, const CCarPhysics& car, bool checkSightLine)
{
    if (tv.GetCurrentIndex() < 0)
        return "no camera";
    const Vec3 target = car.GetCapturedPosition();
    const float distance = Length(target - tv.m_position);
    if (distance > kMaxSeenDistance)
        return "the nearest camera is too far off";
    gfx::Matrix view, projection;
    gfx::MatrixLookAtLH(&view, ToGfx(tv.m_position), ToGfx(tv.m_lookAt), ToGfx(tv.m_up));
    gfx::MatrixPerspectiveFovLH(&projection, tv.m_fov, 1280.0f / 800.0f, tv.m_nearPlane, 7000.0f);
    Frustum frustum;
    BuildFrustum(frustum, view, projection);
    if (!IsCullVisible(FrustumTestSphere(frustum, ToGfx(target), 1.5f)))
        return "out of frame";
    if (checkSightLine && TrackBlocks(tv.m_position, target + Vec3{0, 0.5f, 0}, 1.5f))
        return "behind the track";
    return "";
}

CTVCameraMode* FindTVCamera()
{
    for (const auto& camera : g_Cameras)
        if (auto* tv = dynamic_cast<CTVCameraMode*>(camera.get()))
            return tv;
    return nullptr;
}

struct ReplayCase {
    const char* layout;
    int         cars;
};

class RaceReplayTest : public ::testing::TestWithParam<ReplayCase> {
protected:
    racelevel::CHeadlessRace m_race;
    CDrivingGameApp&         m_app = m_race.App();
};

TEST_P(RaceReplayTest, PlaybackPutsEveryCarWhereTheRaceHadItAndTheTVCameraSeesTheLap)
{
    const ReplayCase& c = GetParam();
    ASSERT_TRUE(m_race.UseSampleTrack(c.layout)) << "build the data target";
    ASSERT_TRUE(m_race.AddSampleDrivers(c.cars, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
    m_race.watchReplay = true;
    ASSERT_TRUE(m_race.Load(1));
    CTVCameraMode* tv = FindTVCamera();
    ASSERT_NE(tv, nullptr);
    ASSERT_GT(tv->GetCameras().GetSize(), 2);
    EXPECT_TRUE(g_Replay.IsRecording());

    // Every car's place at every recorded step, by the replay's step count.
    std::vector<std::vector<Vec3>> live;
    int lapSteps = 0, steps = 0;
    std::map<std::string, int> faults;
    for (; steps < 49 * 400 && g_Replay.IsRecording(); ++steps) {
        const int before = g_Replay.GetStepCounter();
        m_race.Step();
        if (g_Replay.IsRecording() && g_Replay.GetStepCounter() == before + 1) {
            ASSERT_EQ(static_cast<int>(live.size()), before);
            live.emplace_back();
            for (int i = 0; i < c.cars; ++i)
                live.back().push_back(g_RaceCars[i]->GetCapturedPosition());
        }
        // The lap of the followed car, from the start to its finish.
        if (g_RaceManager.m_phase == ERacePhase::Racing) {
            ++lapSteps;
            const std::string fault = TVViewFault(*tv, *g_RaceCars[0], lapSteps % 7 == 0);
            if (!fault.empty())
                ++faults[fault];
        }
    }
    ASSERT_FALSE(g_Replay.IsRecording()) << "the replay never started";
    EXPECT_GT(lapSteps, 49 * 5);
    for (const auto& [fault, count] : faults)
        ADD_FAILURE() << count << " of " << lapSteps << " steps: " << fault;
    EXPECT_EQ(m_app.GetActiveCamera(), tv);
    EXPECT_FALSE(g_GhostEnabled);  // no ghost with others on the track

    // Played back from the start: exact on the recorded steps, blended between them.
    const int frames = g_Replay.GetFramesRecorded();
    ASSERT_GE(frames, 49 * 5 / 3);
    ASSERT_GE(static_cast<int>(live.size()), 3 * (frames - 1));
    float worst = 0.0f;
    int   worstStep = 0;
    for (int j = 0; j < 3 * (frames - 1); ++j) {
        m_race.Step();
        for (int i = 0; i < c.cars; ++i) {
            const float off = Length(g_RaceCars[i]->GetCapturedPosition() - live[static_cast<size_t>(j)][static_cast<size_t>(i)]);
            if (j % 3 == 0) {
                ASSERT_LT(off, 1e-3f) << "car " << i << " at recorded step " << j;
            }
            if (off > worst)
                worst = off, worstStep = j;
        }
    }
    EXPECT_LT(worst, 0.3f) << "at step " << worstStep;
    // Then it loops.
    m_race.Step();
    EXPECT_LT(Length(g_RaceCars[0]->GetCapturedPosition() - live[0][0]), 1e-3f);
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Finished);
}

std::string ReplayCaseName(const ::testing::TestParamInfo<ReplayCase>& param)
{
    std::string name = param.param.layout;
    name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, RaceReplayTest,
                         ::testing::Values(ReplayCase{"Brackenfield", 8}, ReplayCase{"Harbour/GrandPrix", 8},
                                           ReplayCase{"Harbour/North", 8}, ReplayCase{"Saltflat", 2}),
                         ReplayCaseName);

TEST(RaceGhost, AfterTwoLapsAloneTheFasterLapDrivesTheTrackWhereThePlayerDrove)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(1, {"Kestrel"}));
    ASSERT_TRUE(race.Load(3));
    EXPECT_FALSE(g_GhostEnabled);

    // Car 0's place after each step of each lap, by the lap time the step posed the ghost with.
    std::vector<std::vector<Vec3>> laps(3);
    const RaceDriverRecord& driver = g_RaceInfo.m_drivers[0];
    int posed = 0, thirdLapSteps = 0;
    float worst = 0.0f;
    int   best = -1;
    // The race table's records of an earlier race last until the first step.
    for (int n = 0; n < 49 * 600 && (n == 0 || !racelevel::CHeadlessRace::AllFinished()); ++n) {
        const bool    racing = g_RaceManager.m_phase == ERacePhase::Racing;
        const int     lap = driver.laps.GetSize();
        const int32_t tick = static_cast<int32_t>(UnmaskLapTime(driver.currentLapTime));
        race.Step();
        if (!racing || lap > 2)
            continue;
        std::vector<Vec3>& log = laps[static_cast<size_t>(lap)];
        if (static_cast<int32_t>(log.size()) == tick)
            log.push_back(g_RaceCars[0]->GetCapturedPosition());
        if (lap < 2) {
            EXPECT_FALSE(lap == 0 && g_GhostPoseValid);  // nothing to race against in the first lap
            continue;
        }
        if (best < 0) {
            ASSERT_EQ(driver.laps.GetSize(), 2);
            const uint32_t first = UnmaskLapTime(driver.laps[0]), second = UnmaskLapTime(driver.laps[1]);
            best = second < first ? 1 : 0;
            ASSERT_TRUE(g_GhostEnabled);
            // The ghost holds the faster lap, every fifth step of it.
            const int lapLength = static_cast<int>(laps[static_cast<size_t>(best)].size());
            EXPECT_NEAR(g_BestLapGhost.GetTickCounter(), lapLength, 1);
            EXPECT_EQ(g_BestLapGhost.GetFrameCount(), (g_BestLapGhost.GetTickCounter() + 4) / 5);
        }
        ++thirdLapSteps;
        const std::vector<Vec3>& bestLap = laps[static_cast<size_t>(best)];
        if (!g_GhostPoseValid)
            continue;
        ++posed;
        ASSERT_LT(tick, static_cast<int32_t>(bestLap.size()));
        worst = std::max(worst, Length(g_GhostCar.position - bestLap[static_cast<size_t>(tick)]));
        EXPECT_LT(Length(g_GhostCar.prevPosition - bestLap[static_cast<size_t>(tick - 1)]), 0.3f);
    }
    ASSERT_GE(best, 0) << "the third lap never started";
    // Posed on every step of the lap that the recorded one covers: all but its first and its last frame.
    const int covered = std::min(thirdLapSteps, 5 * (g_BestLapGhost.GetFrameCount() - 1)) - 1;
    EXPECT_GE(posed, covered - 5);
    EXPECT_GT(posed, 49 * 20);
    EXPECT_LT(worst, 0.3f);
}

TEST(RaceCameraCycling, LiveTheKeySkipsTheReplayCamerasAndInTheReplayItReachesEveryOne)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(1, {"Mule"}));
    ASSERT_TRUE(race.Load(1));
    CDrivingGameApp& app = race.App();
    // Chase, bonnet, cinema, TV, then the track's paths.
    ASSERT_GE(g_Cameras.size(), 5u);
    EXPECT_STREQ(g_Cameras[0]->GetName(), "Chase Camera");
    EXPECT_STREQ(g_Cameras[1]->GetName(), "Car Camera");
    EXPECT_TRUE(g_Cameras[2]->m_replayOnly);
    EXPECT_EQ(g_Cameras[3]->GetType(), kCameraTypeTV);
    EXPECT_STREQ(g_Cameras[4]->GetName(), "Generic Camera");
    const int count = static_cast<int>(g_Cameras.size());

    auto pressCamera = [&] {
        race.Keys().down[46] = true;  // C
        race.Step();
        race.Keys().down[46] = false;
        race.Step();
        return app.m_level.cameraIndex;
    };
    std::vector<int> seen, expected;
    for (int n = 0; n < count; ++n)
        seen.push_back(pressCamera());
    std::vector<int> cycle;  // every camera but the cinema and the TV cameras
    for (int i = 0; i < count; ++i)
        if (i != 2 && i != 3)
            cycle.push_back(i);
    for (int n = 1; n <= count; ++n)
        expected.push_back(cycle[static_cast<size_t>(n) % cycle.size()]);
    EXPECT_EQ(seen, expected);

    // The switch to the replay shows the TV cameras; the key then walks through every camera.
    app.StartReplay();
    EXPECT_EQ(app.m_level.cameraIndex, 3);
    seen.clear();
    expected.clear();
    for (int n = 0; n < count; ++n) {
        seen.push_back(pressCamera());
        expected.push_back((4 + n) % count);
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace

namespace {

TEST(RaceReplaySeeking, PageDownAndPageUpMoveThePlaybackTenStepsAStepAndWrapAtTheEnds)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(1, {"Mule"}));
    ASSERT_TRUE(race.Load(1));
    ASSERT_TRUE(race.RunToStart(49 * 30));
    for (int n = 0; n < 90; ++n)
        race.Step();
    const int frames = g_Replay.GetFramesRecorded();
    ASSERT_EQ(frames, 30);
    race.App().StartReplay();
    constexpr int kPageUp = 201, kPageDown = 209;

    // Held Page Down: ten steps on before each step's own one, back to 0 at 3 x (frames - 1).
    race.Keys().down[kPageDown] = true;
    std::vector<int> seen;
    for (int n = 0; n < 9; ++n) {
        race.Step();
        seen.push_back(g_Replay.GetStepCounter());
    }
    EXPECT_EQ(seen, (std::vector<int>{11, 22, 33, 44, 55, 66, 77, 1, 12}));
    race.Keys().down[kPageDown] = false;

    // Held Page Up: back ten, never below the start.
    race.Keys().down[kPageUp] = true;
    seen.clear();
    for (int n = 0; n < 3; ++n) {
        race.Step();
        seen.push_back(g_Replay.GetStepCounter());
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 1}));
    EXPECT_LT(Length(g_RaceCars[0]->GetCapturedPosition() - g_Replay.GetFrame(0, 0).position), 1e-3f);
}

}  // namespace
