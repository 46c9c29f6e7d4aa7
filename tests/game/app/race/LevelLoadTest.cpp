// A level of the sample content built headless through the application's loader, raced with its
// race step from the grid to the finish, and torn down again.
#include "game/app/race/LevelLoader.h"

#include <cctype>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "game/app/DrivingGameApp.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/GameOptions.h"
#include "game/data/TrackDefinition.h"
#include "engine/render/3DMesh.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/SampleContent.h"
#include "game/vehicles/MiniPhysicsObject.h"
#include "tests/game/data/Fixtures.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tools/content/MeshWriter.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRaceLaps = 2;  // the sanitizer build is many times slower
#else
constexpr int kRaceLaps = 3;
#endif

constexpr int kKeyUp = 200, kKeyGearUp = 30;

// The sample race with the player's car driven by the keys the test holds down.
class LevelLoadTest : public ::testing::Test {
protected:
    void SetUp() override { m_app.m_level.aiDrivesPlayerCar = false; }

    void AddDrivers(int count)
    {
        ASSERT_TRUE(m_race.AddSampleDrivers(count, {"Mule", "Runabout", "Kestrel", "Sparrow"})) << "build the data target";
    }

    racelevel::CHeadlessRace m_race;
    CDrivingGameApp&         m_app = m_race.App();
    racelevel::CHeldKeys&    m_keys = m_race.Keys();
};

// A copy of the sample Brackenfield to change, in a folder of the test's own that goes with it.
std::filesystem::path CopyOfBrackenfield(const fixtures::TempFolder& temp)
{
    const std::filesystem::path folder = std::filesystem::path(temp.Path()) / "Brackenfield";
    std::filesystem::copy("data/tracks/Brackenfield", folder, std::filesystem::copy_options::recursive);
    return folder;
}

// Every mesh the loader kept, by the path it was loaded from: track, sky and small-object meshes.
std::vector<std::string> LoadedMeshNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < g_TrackMeshes.GetSize(); ++i)
        names.emplace_back(g_TrackMeshes[i]->GetName());
    for (int i = 0; i < g_SkyMeshes.GetSize(); ++i)
        names.emplace_back(g_SkyMeshes[i]->GetName());
    for (int i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i)
        names.emplace_back(g_MiniPhysicsObjects[i]->GetMesh()->GetName());
    return names;
}

struct RaceCase {
    const char* folder;
    bool        layout;
    int         cars;
    int         laps;
    float       minLapSeconds;  // a lap any faster would be a short cut
    float       maxLapSeconds;
};

// Each track is loaded through the level loader and its cars race from the grid through settling
// and the countdown to the finish, then it is unloaded.
class LevelRaceTest : public LevelLoadTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(LevelRaceTest, AICarsRaceFromTheGridToTheFinish)
{
    const RaceCase& c = GetParam();
    ASSERT_TRUE(m_race.UseTrack(c.folder, c.layout)) << "build the data target";
    AddDrivers(c.cars);
    m_app.m_level.aiDrivesPlayerCar = true;
    ASSERT_TRUE(m_race.Load(c.laps));

    // The world as the loader leaves it: racing, the cars on their slots, car 0 at the back.
    EXPECT_EQ(m_app.m_gameState, Racing);
    ASSERT_TRUE(m_app.m_level.Exists());
    ASSERT_EQ(g_RaceCars.GetSize(), c.cars);
    ASSERT_EQ(g_RaceInfo.GetRaceCars().size(), static_cast<size_t>(c.cars));
    EXPECT_GT(g_TrackPhysicsMesh.GetTriangles().GetSize(), 0);
    EXPECT_GT(g_AIPaths.GetSize(), 0);
    const StartGrid& grid = m_app.m_level.grid;
    for (int i = 0; i < c.cars; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_RaceInfo.GetCar(i), g_RaceCars[i]);
        const Vec3 expected = grid.slots[c.cars - 1 - i] + grid.y * 0.5f;
        EXPECT_LT(Length(g_RaceCars[i]->GetPosition() - expected), 0.6f);
        EXPECT_NE(g_AIDrivers[i].racingLine, nullptr);
    }
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Settling);

    int  slowSteps[8] = {}, worstSlow[8] = {};
    bool sawPhase[4] = {};
    bool sawHeld = false;
    int  step = 0;
    // The race table's records are reset by the first step, not by the load.
    for (; step < 49 * 200 * c.laps && (step == 0 || !m_race.AllFinished()); ++step) {
        m_race.Step();
        sawPhase[static_cast<int>(g_RaceManager.m_phase)] = true;
        sawHeld = sawHeld || !m_app.m_carsReleased;
        if (g_RaceManager.m_phase == ERacePhase::Racing || g_RaceManager.m_phase == ERacePhase::Finished)
            for (int i = 0; i < c.cars; ++i) {
                slowSteps[i] = g_RaceCars[i]->GetCapturedSpeedKmh() < 3.0f && !g_RaceInfo.m_drivers[i].finished
                                   ? slowSteps[i] + 1
                                   : 0;
                worstSlow[i] = std::max(worstSlow[i], slowSteps[i]);
            }
    }
    ASSERT_TRUE(m_race.AllFinished()) << "after " << step << " steps";
    for (bool seen : sawPhase)
        EXPECT_TRUE(seen);
    EXPECT_TRUE(sawHeld);
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Finished);
    EXPECT_TRUE(g_RaceInfo.m_playerFinished);
    EXPECT_FALSE(m_app.m_playerDrivesCar0);  // its AI driver took over at the finish

    bool positionTaken[8] = {};
    for (int i = 0; i < c.cars; ++i) {
        SCOPED_TRACE(i);
        const RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
        EXPECT_LT(worstSlow[i], 10 * 49);  // never stuck for 10 s
        ASSERT_EQ(d.laps.GetSize(), c.laps);
        for (int lap = 0; lap < c.laps; ++lap) {
            const float seconds = static_cast<float>(UnmaskLapTime(d.laps[lap])) / 49.0f;
            EXPECT_GT(seconds, c.minLapSeconds);
            EXPECT_LT(seconds, c.maxLapSeconds);
        }
        ASSERT_GE(d.position, 0);
        ASSERT_LT(d.position, c.cars);
        EXPECT_FALSE(positionTaken[d.position]);
        positionTaken[d.position] = true;
        for (int j = 0; j < c.cars; ++j)
            if (d.GetTotalTime() < g_RaceInfo.m_drivers[j].GetTotalTime()) {
                EXPECT_LT(d.position, g_RaceInfo.m_drivers[j].position) << j;
            }
    }

    m_app.UnloadLevel();
    EXPECT_FALSE(m_app.m_level.Exists());
    EXPECT_EQ(g_RaceCars.GetSize(), 0);
    EXPECT_TRUE(g_RaceInfo.GetRaceCars().empty());
    EXPECT_EQ(g_AIPaths.GetSize(), 0);
    EXPECT_EQ(g_RacingLine, nullptr);
    EXPECT_EQ(g_TrackPaths.GetSize(), 0);
    EXPECT_EQ(g_TrackPhysicsMesh.GetTriangles().GetSize(), 0);
    EXPECT_EQ(g_AIDrivers[0].racingLine, nullptr);
}

std::string RaceCaseName(const ::testing::TestParamInfo<RaceCase>& param)
{
    const char* names[] = {"Brackenfield", "HarbourGrandPrix", "HarbourNorth", "SaltflatDrag"};
    return names[param.index];
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, LevelRaceTest,
                         ::testing::Values(RaceCase{"data\\tracks\\Brackenfield", false, 8, kRaceLaps, 20.0f, 300.0f},
                                           RaceCase{"data\\tracks\\Harbour\\GrandPrix", true, 8, kRaceLaps, 20.0f, 300.0f},
                                           RaceCase{"data\\tracks\\Harbour\\North", true, 8, kRaceLaps, 20.0f, 300.0f},
                                           // A quarter mile from a standing start, two abreast.
                                           RaceCase{"data\\tracks\\Saltflat", false, 2, 1, 8.0f, 30.0f}),
                         RaceCaseName);

TEST_F(LevelLoadTest, LoadingTwiceGrowsNothing)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(4);
    int cars[2] = {}, lines[2] = {}, paths[2] = {}, triangles[2] = {}, meshPaths[2] = {}, meshes[2] = {},
        objects[2] = {}, drawn[2] = {};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_race.RunLoader());
        cars[round] = g_RaceCars.GetSize();
        lines[round] = g_AIPaths.GetSize();
        paths[round] = g_TrackPaths.GetSize();
        triangles[round] = g_TrackPhysicsMesh.GetTriangles().GetSize();
        meshPaths[round] = m_app.m_level.meshLists.meshPaths.GetSize();
        meshes[round] = g_TrackMeshes.GetSize();
        objects[round] = g_MiniPhysicsObjects.GetSize();
        drawn[round] = m_app.m_level.opaqueDrawList.GetSize() + m_app.m_level.alphaDrawList.GetSize();
        EXPECT_EQ(m_app.m_level.octree.MeshCount(), meshes[round]);
        EXPECT_NE(m_app.m_level.skyDome, nullptr);
        // Two racing lines: the car on slot 0 takes the first, every car behind it the second.
        ASSERT_EQ(g_AIPaths.GetSize(), 2);
        EXPECT_EQ(g_RacingLine, g_AIPaths[1]);
        EXPECT_EQ(g_AIDrivers[3].racingLine, g_AIPaths[0]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(g_AIDrivers[i].racingLine, g_AIPaths[1]) << i;
        for (int i = 0; i < 30; ++i)
            m_race.Step();
        m_app.UnloadLevel();
        EXPECT_FALSE(m_app.m_level.Exists());
        EXPECT_EQ(g_TrackMeshes.GetSize() + g_SkyMeshes.GetSize() + g_ShadowCasterMeshes.GetSize(), 0);
        EXPECT_EQ(g_MiniPhysicsObjects.GetSize(), 0);
        EXPECT_EQ(m_app.m_level.opaqueDrawList.GetSize() + m_app.m_level.alphaDrawList.GetSize(), 0);
        EXPECT_EQ(m_app.m_level.octree.MeshCount(), 0);
        EXPECT_EQ(m_app.m_level.skyDome, nullptr);
    }
    EXPECT_EQ(cars[0], 4);
    EXPECT_GT(meshes[0], 5);
    EXPECT_EQ(meshes[1], meshes[0]);
    EXPECT_EQ(objects[0], 8);
    EXPECT_EQ(objects[1], objects[0]);
    EXPECT_EQ(drawn[1], drawn[0]);
    EXPECT_EQ(cars[1], cars[0]);
    EXPECT_GT(lines[0], 0);
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_GT(paths[0], 0);
    EXPECT_EQ(paths[1], paths[0]);
    EXPECT_EQ(triangles[1], triangles[0]);
    EXPECT_EQ(meshPaths[0], 0);  // emptied by the last loading call
    EXPECT_EQ(meshPaths[1], 0);
}

TEST_F(LevelLoadTest, ALoadOverAStandingWorldReplacesIt)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(3);
    ASSERT_TRUE(m_race.RunLoader());
    const int lines = g_AIPaths.GetSize();
    const int paths = g_TrackPaths.GetSize();
    ASSERT_TRUE(m_race.RunLoader());
    EXPECT_EQ(g_RaceCars.GetSize(), 3);
    AddDrivers(11);  // more drivers than grid slots
    ASSERT_TRUE(m_race.RunLoader());
    EXPECT_EQ(g_RaceCars.GetSize(), 14);
    EXPECT_EQ(g_RaceInfo.GetRaceCars().size(), 14u);
    EXPECT_EQ(g_AIPaths.GetSize(), lines);
    EXPECT_EQ(g_TrackPaths.GetSize(), paths);
    for (int i = 0; i < 20; ++i)
        m_race.Step();
}

// Without a mesh list every mesh of the layout folder is loaded, in name order.
TEST_F(LevelLoadTest, AFolderWithoutAMeshListLoadsEveryMeshInIt)
{
    namespace fs = std::filesystem;
    const fixtures::TempFolder temp;
    const fs::path             folder = CopyOfBrackenfield(temp);
    ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));
    fs::remove(folder / "meshlist.dat");
    AddDrivers(1);
    std::vector<std::string> expected;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".msh")
            expected.push_back(folder.string() + "\\" + entry.path().filename().string());
    std::sort(expected.begin(), expected.end());
    ASSERT_GT(expected.size(), 3u);
    std::vector<std::string> loaded;
    // The changed folder fails its check: the race ends once the world is built.
    m_app.m_level.hooks.endRace = [&] {
        EXPECT_TRUE(m_app.m_level.meshLists.noMeshList);
        loaded = LoadedMeshNames();
        m_app.UnloadLevel();
    };
    ASSERT_TRUE(m_race.RunLoader());
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, expected);
}

// A layout reads its own files from its folder and names the meshes of the track folder above it.
TEST_F(LevelLoadTest, ALayoutTakesItsMeshesFromTheTrackFolder)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Harbour\\GrandPrix", true)) << "build the data target";
    AddDrivers(2);
    ASSERT_TRUE(m_race.RunLoader());
    ASSERT_TRUE(m_app.m_level.Exists());
    EXPECT_EQ(m_app.m_level.layoutFolder, "data\\tracks\\Harbour\\GrandPrix");
    EXPECT_EQ(m_app.m_level.trackFolder, "data\\tracks\\Harbour");
    const std::vector<std::string> loaded = LoadedMeshNames();
    ASSERT_GT(loaded.size(), 3u);
    for (const std::string& path : loaded) {
        EXPECT_EQ(path.rfind("data\\tracks\\Harbour\\grandprix_", 0), 0u) << path;
        std::string file = path;
        std::replace(file.begin(), file.end(), '\\', '/');
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    EXPECT_GT(g_TrackPhysicsMesh.GetTriangles().GetSize(), 0);
    EXPECT_EQ(g_AIPaths.GetSize(), 2);
    StartGrid grid;
    ASSERT_TRUE(grid.Load("data/tracks/Harbour/GrandPrix"));
    EXPECT_EQ(m_app.m_level.grid.slots[1].x, grid.slots[1].x);
    EXPECT_EQ(m_app.m_level.grid.slots[1].z, grid.slots[1].z);
    EXPECT_NE(grid.slots[1].x, 4.0f);  // not the default grid
}

TEST_F(LevelLoadTest, LoadingReportsProgressOneMeshPerCall)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(2);
    int percent = 0, last = 0, calls = 0;
    while (m_app.LoadLevelStep(&percent)) {
        EXPECT_GE(percent, last);
        last = percent;
        ++calls;
        EXPECT_EQ(m_app.m_gameState, FrontEnd);  // racing only once the world is built
    }
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(m_app.m_gameState, Racing);
    ASSERT_GT(calls, 0);
    const std::vector<std::string> loaded = LoadedMeshNames();
    EXPECT_EQ(static_cast<int>(loaded.size()), calls);  // every sample mesh loads
    for (const std::string& path : loaded)
        EXPECT_NE(path.find("Brackenfield\\"), std::string::npos) << path;
}

// The failed track check ends the race through the loader; a track that is not set at all does too.
TEST_F(LevelLoadTest, ATrackThatFailsItsFileCheckEndsTheRaceCleanly)
{
    namespace fs = std::filesystem;
    const fixtures::TempFolder temp;
    const fs::path             folder = CopyOfBrackenfield(temp);
    for (bool withTrack : {true, false}) {
        SCOPED_TRACE(withTrack);
        g_RaceInfo.m_driverCount = 0;
        AddDrivers(2);
        if (withTrack) {
            ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));
            std::ofstream(folder / "meshlist.dat", std::ios::app) << " extra.msh\n";  // changed after its check
        } else {
            g_RaceInfo.m_track = nullptr;
        }
        bool ended = false;
        m_app.m_level.hooks.endRace = [&] {
            ended = true;
            m_app.SetGameState(FrontEnd);
            m_app.UnloadLevel();
        };
        ASSERT_TRUE(m_race.RunLoader());
        EXPECT_TRUE(ended);
        EXPECT_EQ(m_app.m_gameState, FrontEnd);
        EXPECT_FALSE(m_app.m_level.Exists());
        EXPECT_EQ(g_RaceCars.GetSize(), 0);
        EXPECT_EQ(g_AIPaths.GetSize(), 0);
        m_app.SimulationStep();  // a step without a world does nothing
    }
}

// The race-phase gate and the held cars, with the player's throttle and gear-up keys down.
TEST_F(LevelLoadTest, ThePlayersInputsPassTheGateOnlyOnceTheStartIsAllowed)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(2);
    m_race.allowStart = false;
    ASSERT_TRUE(m_race.RunLoader());
    m_app.m_level.options = nullptr;
    m_keys.down[kKeyUp] = true;
    CCarPhysics& car = *g_RaceCars[0];

    // Settling: released, but no throttle and the handbrake on.
    for (int i = 0; i < 50; ++i) {
        m_race.Step();
        ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Settling);
        ASSERT_TRUE(m_app.m_carsReleased);
        EXPECT_FLOAT_EQ(car.GetThrottle(), 0.0f);
        EXPECT_FLOAT_EQ(car.GetHandbrake(), 1.0f);
    }
    while (g_RaceManager.m_phase == ERacePhase::Settling)
        m_race.Step();
    // Held, the start not yet allowed: still no throttle.
    for (int i = 0; i < 20; ++i) {
        m_race.Step();
        ASSERT_FALSE(m_app.m_carsReleased);
        EXPECT_FLOAT_EQ(car.GetThrottle(), 0.0f);
    }
    const Vec3 heldAt = car.GetPosition();
    const int32_t heldGear = car.GetGear();
    // Allowed: the held engine revs, a gear request waits for the start.
    g_RaceManager.AllowStart();
    m_keys.down[kKeyGearUp] = true;
    for (int i = 0; i < 30; ++i) {
        m_race.Step();
        ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Countdown);
        EXPECT_GT(car.GetThrottle(), 0.0f);  // the pedal comes in over a few steps
        EXPECT_FLOAT_EQ(car.GetHandbrake(), 1.0f);
        m_keys.down[kKeyGearUp] = (i % 2) == 1;  // pressed again and again
    }
    EXPECT_FLOAT_EQ(car.GetThrottle(), 1.0f);
    EXPECT_EQ(car.GetGear(), heldGear);
    EXPECT_LT(Length(car.GetPosition() - heldAt), 0.05f);  // the world is not stepped
}

// The pre-race screen's start pressed while the cars still settle: they settle, are held still on
// the grid through the whole countdown, and drive only from "GO".
TEST_F(LevelLoadTest, AStartAllowedWhileSettlingHoldsTheCarsUntilGo)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(3);
    m_app.m_level.aiDrivesPlayerCar = true;
    m_race.allowStart = false;
    ASSERT_TRUE(m_race.RunLoader());
    m_race.Step();
    g_RaceManager.AllowStart();
    ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Settling);
    while (g_RaceManager.m_phase == ERacePhase::Settling)
        m_race.Step();
    Vec3 held[3];
    for (int i = 0; i < 3; ++i)
        held[i] = g_RaceCars[i]->GetPosition();
    int countdownSteps = 0;
    while (g_RaceManager.m_phase == ERacePhase::Countdown && countdownSteps < 1000) {
        ASSERT_FALSE(m_app.m_carsReleased) << "countdown step " << countdownSteps;
        m_race.Step();
        ++countdownSteps;
    }
    EXPECT_EQ(countdownSteps, 246);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(Length(g_RaceCars[i]->GetPosition() - held[i]), 0.01f) << "car " << i;
    ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Racing);
    for (int i = 0; i < 49; ++i)
        m_race.Step();
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(Length(g_RaceCars[i]->GetPosition() - held[i]), 0.3f) << "car " << i;  // off the line
}

// A car thrown far beyond any car's speed is back on the slot it started on, in neutral: the
// player's car at the back by default, or where a session's roster put each car.
TEST_F(LevelLoadTest, ACarFasterThan500KmhGoesBackToItsOwnSlot)
{
    struct Order {
        const char* name;
        bool        session;
        int32_t     rosterSlot[3];  // by car, a session's grid slots
    };
    for (const Order& order : {Order{"default grid", false, {}}, Order{"session roster", true, {1, 0, 2}}}) {
        SCOPED_TRACE(order.name);
        ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
        g_RaceInfo.m_driverCount = 0;
        AddDrivers(3);
        g_IsNetworkClient = order.session;
        m_app.m_level.hooks.networkGridSlot = [&order](int32_t playerId) { return order.rosterSlot[playerId - 10]; };
        for (int i = 0; i < 3; ++i)
            g_RaceInfo.m_drivers[i].networkPlayerId = order.session ? 10 + i : -1;
        ASSERT_TRUE(m_race.RunLoader());
        const StartGrid& grid = m_app.m_level.grid;
        Vec3 start[3];
        for (int i = 0; i < 3; ++i) {
            start[i] = g_RaceCars[i]->GetPosition();
            const int32_t slot = order.session ? order.rosterSlot[i] : 2 - i;
            EXPECT_LT(Length(start[i] - (grid.slots[slot] + grid.y * 0.5f)), 0.01f);
        }
        for (int i = 0; i < 20; ++i)
            m_race.Step();
        struct Case {
            int   car;
            float speedKmh;
            bool  reset;
        };
        for (const Case& c : {Case{0, 560.0f, true}, Case{2, 560.0f, true}, Case{1, 420.0f, false}}) {
            SCOPED_TRACE(c.car);
            CCarPhysics& car = *g_RaceCars[c.car];
            const float ms = c.speedKmh / 3.6f;
            // Far off the grid and moving fast, so a reset is plain to see.
            car.Reset(grid.slots[0] + grid.z * 200.0f + grid.y * 5.0f, grid.x, grid.y, grid.z);
            const Vec3 v = grid.z * ms;
            dBodySetLinearVel(car.GetChassisBody(), v.x, v.y, v.z);
            for (int w = 0; w < 4; ++w)
                dBodySetLinearVel(car.GetWheelBody(w), v.x, v.y, v.z);
            car.ChangeGear(3);
            m_app.SimulationStep();
            if (c.reset) {
                EXPECT_LT(Length(car.GetPosition() - start[c.car]), 0.01f);
                EXPECT_EQ(car.GetGear(), kNeutralGearIndex);
                EXPECT_LT(car.GetSpeedKmh(), 1.0f);
            } else {
                EXPECT_GT(Length(car.GetPosition() - start[c.car]), 100.0f);
            }
            car.Reset(start[c.car], grid.x, grid.y, grid.z);
        }
        g_IsNetworkClient = false;
        m_app.UnloadLevel();
    }
}

// The race toggles reach the player's car only: every other car keeps traction cut and anti-lock
// and steers without the slip-angle assist and the automatic reverse.
TEST_F(LevelLoadTest, TheRaceTogglesReachOnlyThePlayersCar)
{
    struct Case {
        int32_t tractionCut, antiLock;
    };
    for (const Case& c : {Case{1, 1}, Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "toggles 2 and 3: " << c.tractionCut << " " << c.antiLock);
        ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
        g_RaceInfo.m_driverCount = 0;
        AddDrivers(3);
        g_RaceInfo.SetRaceToggles(1, c.tractionCut, c.antiLock);
        ASSERT_TRUE(m_race.RunLoader());
        const CCarPhysics& player = *g_RaceCars[0];
        EXPECT_EQ(player.GetTractionCutSwitch(), c.tractionCut != 0);
        EXPECT_EQ(player.GetAntiLockSwitch(), c.antiLock != 0);
        EXPECT_GT(player.GetSlipAssistStrength(), 0.0f);
        EXPECT_TRUE(player.IsAutomaticReverseAllowed());
        for (int i = 1; i < 3; ++i) {
            SCOPED_TRACE(i);
            const CCarPhysics& ai = *g_RaceCars[i];
            EXPECT_TRUE(ai.GetTractionCutSwitch());
            EXPECT_TRUE(ai.GetAntiLockSwitch());
            EXPECT_EQ(ai.GetSlipAssistStrength(), 0.0f);
            EXPECT_EQ(ai.GetSlipAssistThreshold(), 0.0f);
            EXPECT_FALSE(ai.IsAutomaticReverseAllowed());
        }
        m_app.UnloadLevel();
    }
}

// Every car takes the track's race type; with no track it is a circuit.
TEST_F(LevelLoadTest, EveryCarTakesTheTracksRaceType)
{
    struct Case {
        const char* folder;  // null: no track
        int32_t     raceType;
    };
    for (const Case& c : {Case{"data\\tracks\\Brackenfield", 1}, Case{"data\\tracks\\Saltflat", 0}, Case{nullptr, 1}}) {
        SCOPED_TRACE(c.folder ? c.folder : "no track");
        if (c.folder) {
            ASSERT_TRUE(m_race.UseTrack(c.folder)) << "build the data target";
        } else {
            g_RaceInfo.m_track = nullptr;
            m_app.m_level.hooks.endRace = [] {};  // keep the empty level to look at
        }
        g_RaceInfo.m_driverCount = 0;
        AddDrivers(2);
        ASSERT_TRUE(m_race.RunLoader());
        ASSERT_EQ(g_RaceCars.GetSize(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(g_RaceCars[i]->GetTrackRaceType(), c.raceType) << "car " << i;
        m_app.UnloadLevel();
    }
}

// A listed track mesh that does not load and a grid file that cannot be used are told on the
// loading screen; the rest of the track loads and the cars start on the default grid.
TEST_F(LevelLoadTest, AMeshOrAGridThatCannotBeUsedIsReported)
{
    namespace fs = std::filesystem;
    enum class Grid { Kept, Damaged, Empty };
    struct Case {
        const char* name;
        bool        brokenMesh;
        Grid        grid;
    };
    for (const Case& c : {Case{"the track as built", false, Grid::Kept}, Case{"a broken mesh and a damaged grid", true, Grid::Damaged},
                          Case{"an empty grid file", false, Grid::Empty}}) {
        SCOPED_TRACE(c.name);
        const fixtures::TempFolder temp;
        const fs::path             folder = CopyOfBrackenfield(temp);
        ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));  // broken after the catalogue has checked it
        if (c.brokenMesh) {
            std::ofstream(folder / "broken.msh", std::ios::binary) << "not a mesh";
            std::ofstream(folder / "meshlist.dat", std::ios::app) << " broken.msh\n";
        }
        if (c.grid == Grid::Damaged) {
            std::fstream grid(folder / "grid.txt.enc", std::ios::in | std::ios::out | std::ios::binary);
            grid.seekp(12);
            grid.put('\x5a');
        } else if (c.grid == Grid::Empty) {
            std::ofstream(folder / "grid.txt.enc", std::ios::binary | std::ios::trunc);
        }
        g_RaceInfo.m_driverCount = 0;
        AddDrivers(2);

        // Every message the loading screen could show, up to the last step that empties them.
        std::vector<std::string> seen;
        auto collect = [&] {
            for (int i = 0; i < m_app.m_level.loadingMessages.GetSize(); ++i)
                seen.emplace_back(m_app.m_level.loadingMessages[i].GetText());
        };
        // Looked at as the level stands built: a track changed after its check is unloaded at once.
        Vec3 car0At;
        int  meshes = 0;
        m_app.m_level.hooks.createHud = [&] {
            collect();
            car0At = g_RaceCars[0]->GetPosition();
            meshes = g_TrackMeshes.GetSize();
        };
        int percent = 0, calls = 0;
        while (m_app.LoadLevelStep(&percent) && ++calls < 10000)
            collect();
        auto told = [&](const char* text) {
            return std::any_of(seen.begin(), seen.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
        };
        EXPECT_EQ(told("broken.msh"), c.brokenMesh);
        EXPECT_EQ(told("grid"), c.grid != Grid::Kept);
        EXPECT_GT(meshes, 5);
        const StartGrid defaults;
        const bool onDefaultSlot = Length(car0At - (defaults.slots[1] + defaults.y * 0.5f)) < 0.01f;
        EXPECT_EQ(onDefaultSlot, c.grid != Grid::Kept);
        if (m_app.m_level.Exists())
            m_app.UnloadLevel();
        m_app.m_level.hooks.createHud = nullptr;
    }
}

// Force feedback follows the front tyres of car 0 on the controllers that ask for it, and is
// zero for every controller while the replay plays back.
TEST_F(LevelLoadTest, ForceFeedbackGoesToTheControllersThatAskForIt)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(2);
    m_app.m_level.aiDrivesPlayerCar = true;
    ASSERT_TRUE(m_race.RunLoader());
    CGameOptions options;
    options.m_deviceConfigs[0].forceFeedback = 1;
    options.m_deviceConfigs[0].forceStrength = 150;
    options.m_deviceConfigs[1].forceFeedback = 0;
    options.m_deviceConfigs[2].forceFeedback = 1;
    options.m_deviceConfigs[2].forceStrength = 50;
    m_app.m_level.options = &options;
    m_keys.joysticks = 3;
    bool recording = true;
    m_app.m_level.hooks.isReplayRecording = [&] { return recording; };
    struct Sent {
        int32_t controller, force;
    };
    std::vector<Sent> sent;
    m_app.m_level.hooks.setForce = [&](int32_t controller, int32_t force) { sent.push_back({controller, force}); };

    bool sawForce = false;
    for (int step = 0; step < 49 * 30 && !sawForce; ++step) {
        sent.clear();
        m_race.Step();
        const int32_t value = m_app.m_level.forceValue;
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].controller, 0);
        EXPECT_EQ(sent[0].force, static_cast<int32_t>(150.0f * 2.0f / 100.0f * static_cast<float>(value)));
        EXPECT_EQ(sent[1].controller, 2);
        EXPECT_EQ(sent[1].force, static_cast<int32_t>(50.0f * 2.0f / 100.0f * static_cast<float>(value)));
        sawForce = value != 0 && g_RaceManager.m_phase == ERacePhase::Racing;
    }
    ASSERT_TRUE(sawForce) << "the front tyres never pulled";

    recording = false;
    sent.clear();
    m_race.Step();
    ASSERT_EQ(sent.size(), 3u);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[static_cast<size_t>(k)].controller, k);
        EXPECT_EQ(sent[static_cast<size_t>(k)].force, 0);
    }
}

// The replay records every live step outside settling; while it plays back the world stands
// still and only the replay moves the cars.
TEST_F(LevelLoadTest, TheReplayRecordsLiveStepsAndPlaybackStepsNoWorld)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(3);
    m_app.m_level.aiDrivesPlayerCar = true;
    ASSERT_TRUE(m_race.RunLoader());
    bool recording = true;
    int  recorded = 0, played = 0, ghostTicks = 0;
    RaceLevelHooks& hooks = m_app.m_level.hooks;
    hooks.isReplayRecording = [&] { return recording; };
    hooks.recordReplay = [&] { ++recorded; };
    hooks.playReplay = [&] { ++played; };
    hooks.recordGhostTick = [&] { ++ghostTicks; };

    struct Expect {
        ERacePhase phase;
        bool       recordsReplay, recordsGhost;
    };
    const Expect table[] = {{ERacePhase::Settling, false, false},
                            {ERacePhase::Countdown, false, false},  // held: no world step at all
                            {ERacePhase::Racing, true, true}};
    for (const Expect& e : table) {
        SCOPED_TRACE(static_cast<int>(e.phase));
        while (g_RaceManager.m_phase != e.phase)
            m_race.Step();
        const int recordedBefore = recorded, ghostBefore = ghostTicks;
        m_race.Step();
        EXPECT_EQ(recorded - recordedBefore, e.recordsReplay ? 1 : 0);
        EXPECT_EQ(ghostTicks - ghostBefore, e.recordsGhost ? 1 : 0);
    }
    for (int i = 0; i < 200; ++i)
        m_race.Step();  // under way
    ASSERT_GT(g_RaceCars[0]->GetSpeedKmh(), 20.0f);

    recording = false;
    Vec3 before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = g_RaceCars[i]->GetPosition();
    const int recordedBefore = recorded;
    for (int i = 0; i < 10; ++i)
        m_race.Step();
    EXPECT_EQ(played, 10);
    EXPECT_EQ(recorded, recordedBefore);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(Length(g_RaceCars[i]->GetPosition() - before[i]), 1e-4f) << i;
}

// The cones and boards of the mesh list leave the track meshes and become loose objects that
// settle onto the collision mesh and stay there while the cars are released and race.
TEST_F(LevelLoadTest, PropMeshesBecomeSmallObjectsThatRestOnTheTrack)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(2);
    ASSERT_TRUE(m_race.RunLoader());
    ASSERT_EQ(g_MiniPhysicsObjects.GetSize(), 8);  // five cones and three boards
    for (int i = 0; i < g_TrackMeshes.GetSize(); ++i) {
        const std::string name = g_TrackMeshes[i]->GetName();
        EXPECT_EQ(name.find("cone"), std::string::npos) << name;
        EXPECT_EQ(name.find("board_knock"), std::string::npos) << name;
    }
    std::vector<Vec3> start;
    for (int i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i)
        start.push_back(g_MiniPhysicsObjects[i]->GetPosition());
    for (int step = 0; step < 49 * 12; ++step)
        m_race.Step();
    ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Racing);
    for (int i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i) {
        SCOPED_TRACE(i);
        const Vec3 p = g_MiniPhysicsObjects[i]->GetPosition();
        SCOPED_TRACE(g_MiniPhysicsObjects[i]->GetMesh()->GetName());
        EXPECT_LT(std::fabs(p.y - start[i].y), 0.3f);  // neither sunk into the ground nor thrown
        EXPECT_GT(g_MiniPhysicsObjects[i]->GetAxes()[1].y, 0.95f);  // still standing
        EXPECT_LT(Length(Vec3{p.x - start[i].x, 0, p.z - start[i].z}), 1.0f);
    }
}

// Without the collision file the collision mesh is made of the listed meshes' triangles, each
// with the surface of its texture; with a device the textures load, so the names are there.
TEST_F(LevelLoadTest, WithoutACollisionFileTheListedMeshesMakeTheCollisionMesh)
{
    const testsupport::CHeadlessDevice headless("level collision", 64, 48);
    ASSERT_NE(headless.Device(), nullptr);
    CTexture::SetDevice(headless.Device());

    namespace fs = std::filesystem;
    const fixtures::TempFolder temp;
    const fs::path             folder = CopyOfBrackenfield(temp);
    ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));
    fs::remove(folder / "physics.phy");
    AddDrivers(1);

    struct Expected {
        const char*  mesh;
        ESurfaceType surface;
    };
    const Expected table[] = {{"road", Asphalt}, {"kerb", Rumble}, {"grass", Grass},
                              {"gravel", Sand},  {"wall", Concrete}, {"tyrewall", Concrete}};
    int counts[5] = {}, total = 0;
    for (const Expected& e : table) {
        // A long mesh ships whole ("road.msh") or in pieces of the ground ("road_00.msh", ...).
        int files = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const std::string stem(e.mesh);
            const bool whole = name == stem + ".msh";
            const bool piece = name.size() == stem.size() + 7 && name.compare(0, stem.size() + 1, stem + "_") == 0
                && std::isdigit(static_cast<unsigned char>(name[stem.size() + 1]))
                && std::isdigit(static_cast<unsigned char>(name[stem.size() + 2])) && name.ends_with(".msh");
            if (!whole && !piece)
                continue;
            C3DMesh mesh;
            ASSERT_TRUE(mesh.Load(entry.path().string().c_str(), nullptr, nullptr)) << name;
            counts[e.surface] += mesh.GetIndexCount() / 3;
            total += mesh.GetIndexCount() / 3;
            ++files;
        }
        EXPECT_GT(files, 0) << e.mesh;
    }
    int built[5] = {}, triangles = -1;
    m_app.m_level.hooks.endRace = [&] {  // the folder lost a checked file
        EXPECT_FALSE(m_app.m_level.meshLists.collisionFileLoaded);
        triangles = g_TrackPhysicsMesh.GetTriangles().GetSize();
        for (int i = 0; i < triangles; ++i)
            ++built[std::clamp(g_TrackPhysicsMesh.GetTriangles()[i].material, 0, 4)];
        EXPECT_NE(g_TrackPhysicsMesh.GetRoot(), nullptr);
        // The shipped shadow ground stays as read, not doubled by the meshes' triangles.
        EXPECT_TRUE(m_app.m_level.meshLists.shadowFileLoaded);
        EXPECT_EQ(g_ShadowPhysicsMesh.GetTriangles().GetSize(), triangles);
        m_app.SetGameState(FrontEnd);
        m_app.UnloadLevel();
    };
    EXPECT_TRUE(m_race.RunLoader());
    EXPECT_EQ(triangles, total);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(built[k], counts[k]) << "surface " << k;
    EXPECT_EQ(g_TextureManager.GetCount(), 0);  // every texture of the level let go

    CTexture::SetDevice(nullptr);
}

// A two-subset mesh, the second drawn from base vertex 3, as the only track mesh and the only
// collision mesh of a copy of a track without its collision file.
void WriteTwoSubsetTrack(const std::filesystem::path& folder, const Vec3 (&corners)[6])
{
    namespace fs = std::filesystem;
    fs::remove(folder / "physics.phy");
    fs::remove(folder / "physicsshadow.phy");
    std::ofstream(folder / "meshlist.dat") << "based.msh\n";
    std::ofstream(folder / "physicsmeshlist.dat") << "based.msh\n";

    MeshSource source;
    for (const Vec3& c : corners) {
        uint8_t vertex[kMeshStrideLit] = {};
        std::memcpy(vertex, &c, sizeof(c));
        source.vertices.insert(source.vertices.end(), vertex, vertex + kMeshStrideLit);
    }
    source.indices = {0, 1, 2, 0, 1, 2};
    MeshSubsetSource first, based;
    first.name = "first";
    first.vertexCount = 3;
    first.primitiveCount = 1;
    based = first;
    based.name = "based";
    based.baseVertex = 3;
    based.startIndex = 3;
    source.subsets = {first, based};
    std::vector<uint8_t> bytes;
    std::string          error;
    ASSERT_TRUE(EncodeMesh(source, bytes, error)) << error;
    std::ofstream(folder / "based.msh", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
}

// Every corner of the built collision mesh, in triangle order, once the level stands.
std::vector<Vec3> CollisionCorners(CDrivingGameApp& app)
{
    std::vector<Vec3> built;
    for (int i = 0; i < g_TrackPhysicsMesh.GetTriangles().GetSize(); ++i) {
        const PhysicsTriangle& t = g_TrackPhysicsMesh.GetTriangles()[i];
        for (int32_t corner : {t.i0, t.i1, t.i2})
            built.push_back(g_TrackPhysicsMesh.GetPositions()[corner]);
    }
    app.SetGameState(FrontEnd);
    app.UnloadLevel();
    return built;
}

// A subset drawn from a base vertex reads its corners from there: its collision triangle lies
// where the renderer draws it, not on the corners at the start of the buffer.
TEST_F(LevelLoadTest, CollisionTrianglesOfASubsetWithABaseVertexUseItsCorners)
{
    const fixtures::TempFolder  temp;
    const std::filesystem::path folder = CopyOfBrackenfield(temp);
    ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));
    const Vec3 corners[6] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {10, 5, 10}, {10, 5, 11}, {11, 5, 10}};
    WriteTwoSubsetTrack(folder, corners);
    AddDrivers(1);

    std::vector<Vec3> built;
    m_app.m_level.hooks.endRace = [&] { built = CollisionCorners(m_app); };  // the lists were changed after their check
    EXPECT_TRUE(m_race.RunLoader());
    ASSERT_EQ(built.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(built[k].x, corners[k].x);
        EXPECT_EQ(built[k].y, corners[k].y);
        EXPECT_EQ(built[k].z, corners[k].z);
    }
}

// Collision triangles the collision mesh refuses are left out, and the loading messages say so.
TEST_F(LevelLoadTest, CollisionTrianglesOutsideTheWorldAreLeftOutAndReported)
{
    const fixtures::TempFolder  temp;
    const std::filesystem::path folder = CopyOfBrackenfield(temp);
    ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));
    const Vec3 corners[6] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1.3e8f, 5, 10}, {10, 5, 11}, {11, 5, 10}};
    WriteTwoSubsetTrack(folder, corners);
    AddDrivers(1);

    std::vector<Vec3> built;
    bool              told = false;
    int               shadowTriangles = -1;
    m_app.m_level.hooks.endRace = [&] {
        shadowTriangles = g_ShadowPhysicsMesh.GetTriangles().GetSize();
        for (int i = 0; i < m_app.m_level.loadingMessages.GetSize(); ++i)
            told = told || std::string(m_app.m_level.loadingMessages[i].GetText()).find("based.msh") != std::string::npos;
        built = CollisionCorners(m_app);
    };
    EXPECT_TRUE(m_race.RunLoader());
    EXPECT_TRUE(told);
    ASSERT_EQ(built.size(), 3u);  // the first subset's triangle alone
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(built[k].x, corners[k].x);
    EXPECT_EQ(shadowTriangles, 1);  // the shadow mesh leaves the refused piece out too
}

// A track mesh is lit once at load by its track's sun: the light on the normal its triangles
// face (the plane of their corners in reverse order) in the vertex colour, and the ambient grey of
// the normal it was loaded with in the specular colour.
TEST_F(LevelLoadTest, TrackMeshesAreLitByTheirTracksSun)
{
    namespace fs = std::filesystem;
    const fixtures::TempFolder temp;
    const fs::path             folder = CopyOfBrackenfield(temp);
    ASSERT_TRUE(m_race.UseTrack(folder.string().c_str()));
    std::ofstream(folder / "meshlist.dat") << "lit.msh\n";

    // A square of ground whose triangles face up; the file's normals lean, so the two passes differ.
    MeshSource source;
    const Vec3 corners[4] = {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {4, 0, 4}};
    const Vec3 fileNormal = Normalize(Vec3{0.6f, 0.8f, 0.0f});
    for (const Vec3& c : corners) {
        uint8_t vertex[kMeshStrideLit] = {};
        std::memcpy(vertex, &c, sizeof(c));
        std::memcpy(vertex + 12, &fileNormal, sizeof(fileNormal));
        source.vertices.insert(source.vertices.end(), vertex, vertex + kMeshStrideLit);
    }
    source.indices = {0, 1, 2, 2, 1, 3};
    MeshSubsetSource ground;
    ground.name = "ground";
    ground.vertexCount = 4;
    ground.primitiveCount = 2;
    source.subsets = {ground};
    std::vector<uint8_t> bytes;
    std::string          error;
    ASSERT_TRUE(EncodeMesh(source, bytes, error)) << error;
    std::ofstream(folder / "lit.msh", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    AddDrivers(1);

    std::vector<uint32_t> colours, greys;
    std::vector<Vec3>     normals;
    Vec3                  sunDirection;
    m_app.m_level.hooks.endRace = [&] {  // the mesh list was changed after its check
        sunDirection = m_app.m_level.lighting.sunDirection;
        ASSERT_EQ(g_TrackMeshes.GetSize(), 1);
        const C3DMesh& mesh = *g_TrackMeshes[0];
        const int normal = mesh.GetComponentOffset(MeshNormal), diffuse = mesh.GetComponentOffset(MeshDiffuse),
                  specular = mesh.GetComponentOffset(MeshSpecular);
        ASSERT_TRUE(normal >= 0 && diffuse >= 0 && specular >= 0);
        for (int v = 0; v < mesh.GetVertexCount(); ++v) {
            const uint8_t* vertex = mesh.VertexBytes() + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride());
            Vec3     n;
            uint32_t colour = 0, grey = 0;
            std::memcpy(&n, vertex + normal, sizeof(n));
            std::memcpy(&colour, vertex + diffuse, sizeof(colour));
            std::memcpy(&grey, vertex + specular, sizeof(grey));
            normals.push_back(n);
            colours.push_back(colour);
            greys.push_back(grey);
        }
        m_app.SetGameState(FrontEnd);
        m_app.UnloadLevel();
    };
    EXPECT_TRUE(m_race.RunLoader());
    const Vec3 sun = Normalize(Vec3{0.35f, -1.0f, -0.55f});  // Brackenfield's, from its source
    const float sunColour[3] = {1.0f, 0.94f, 0.82f};
    EXPECT_LT(Length(sunDirection - sun), 1e-4f);
    ASSERT_EQ(colours.size(), 4u);
    const uint32_t grey = static_cast<uint32_t>((fileNormal.y + 1.0f) / 2.0f * 255.0f);
    for (size_t v = 0; v < colours.size(); ++v) {
        SCOPED_TRACE(v);
        EXPECT_GT(normals[v].y, 0.999f);  // made again from the triangles
        for (int c = 0; c < 3; ++c) {
            const float expected = std::min(255.0f, 255.0f * sunColour[c] * -sun.y);
            EXPECT_NEAR(static_cast<float>((colours[v] >> (16 - 8 * c)) & 0xFFu), expected, 2.0f) << "channel " << c;
        }
        EXPECT_EQ(greys[v], 0xFF000000u | grey * 0x010101u);
    }
}

// More cars than the grid file's twelve slots: the rest line up behind in its two columns.
TEST_F(LevelLoadTest, SixteenCarsLineUpBehindTheTwelveSlots)
{
    ASSERT_TRUE(m_race.UseTrack("data\\tracks\\Brackenfield")) << "build the data target";
    AddDrivers(16);
    ASSERT_TRUE(m_race.RunLoader());
    ASSERT_EQ(g_RaceCars.GetSize(), 16);
    const StartGrid& grid = m_app.m_level.grid;
    for (int g = 12; g < 16; ++g) {
        SCOPED_TRACE(g);
        const Vec3 p = grid.SlotPosition(g);
        const Vec3 twoAhead = grid.SlotPosition(g - 2);
        EXPECT_NEAR(Length(p - twoAhead), Length(grid.slots[11] - grid.slots[9]), 0.02f);
        EXPECT_LT(Dot(p - twoAhead, grid.z), 0.0f);  // behind
        EXPECT_LT(Length(g_RaceCars[15 - g]->GetPosition() - (p + grid.y * 0.5f)), 0.6f);
        EXPECT_EQ(g_AIDrivers[15 - g].racingLine, g_AIPaths[g_AIPaths.GetSize() - 1]);
    }
    for (int step = 0; step < 49 * 6; ++step)
        m_race.Step();
    for (int i = 0; i < 16; ++i)
        EXPECT_GT(g_RaceCars[i]->GetCapturedPosition().y, -1.0f) << i;  // on the track, not under it
}

TEST(LevelFiles, SurfaceListsLaterListsWin)
{
    TrackMeshLists lists;
    lists.grass.Add(VelkaroEngine::CStr("field"));
    lists.grass.Add(VelkaroEngine::CStr("Apron"));
    lists.concrete.Add(VelkaroEngine::CStr("apron"));
    lists.sand.Add(VelkaroEngine::CStr("gravel"));
    lists.rumble.Add(VelkaroEngine::CStr("kerb"));
    const struct {
        const char*  texture;
        ESurfaceType expected;
    } cases[] = {
        {"field.dds", Grass},          {"textures\\FIELD.dds", Grass}, {"APRON.dds", Concrete},
        {"gravel", Sand},              {"kerb.dds", Rumble},           {"asphalt.dds", Asphalt},
        {"", Asphalt},                 {nullptr, Asphalt},             {"field.old.dds", Asphalt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lists.SurfaceOf(c.texture), c.expected) << (c.texture ? c.texture : "null");
}

TEST(LevelFiles, AMeshListAddsItsNamesUnderTheTrackFolder)
{
    const fixtures::TempFolder temp;
    const std::string          path = temp / "meshlist.dat";
    std::ofstream(path) << "road.msh\n  wall.msh\tsub\\kerb.msh\n..\\..\\secret.msh /etc/passwd.msh\n"
                           "c:\\x.msh a\\..\\b.msh ..hidden.msh\n";
    CArray<VelkaroEngine::CStr> list;
    list.Add(VelkaroEngine::CStr("kept"));
    ASSERT_TRUE(ReadMeshListFile(path.c_str(), "T", list));
    const char* expected[] = {"kept", "T\\road.msh", "T\\wall.msh", "T\\sub\\kerb.msh", "T\\..hidden.msh"};
    ASSERT_EQ(list.GetSize(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(list[i].GetText(), expected[i]);
    std::remove(path.c_str());
    EXPECT_FALSE(ReadMeshListFile(path.c_str(), "T", list));
    EXPECT_EQ(list.GetSize(), 5);  // a missing file leaves the list as it was
}

TEST(LevelFiles, AMissingGridGivesTheDefaultGrid)
{
    StartGrid grid;
    const fixtures::TempFolder temp;
    const std::string          missing = temp / "no_such_track";
    EXPECT_FALSE(grid.Load(missing.c_str()));
    EXPECT_EQ(grid.x.x, 1.0f);
    EXPECT_EQ(grid.y.y, 1.0f);
    EXPECT_EQ(grid.z.z, 1.0f);
    for (int i = 0; i < kGridSlotCount; ++i) {
        EXPECT_FLOAT_EQ(grid.slots[i].x, 4.0f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(grid.slots[i].y, 1.0f);
        EXPECT_FLOAT_EQ(grid.slots[i].z, 0.0f);
    }
}

// A grid file is taken whole or not at all: a damaged file or one with a value beyond any float
// leaves the grid as it was.
TEST(LevelFiles, AGridIsTakenOnlyWhenEveryValueIsUsable)
{
    struct Case {
        const char* name;
        const char* source;
        bool        damaged;  // a byte changed after writing
        bool        taken;
    };
    const char* good = "[Direction]\nx_x=0\nx_z=1\ny_y=1\nz_x=-1\n[Position 3]\nx=7\ny=2\nz=-5\n";
    const Case cases[] = {
        {"a whole grid", good, false, true},
        {"keys left out read as 0", "[Position 3]\nx=7\n", false, true},
        {"a damaged file", good, true, false},
        {"an axis beyond any float", "[Direction]\ny_y=1e39\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder folder;
        fixtures::WriteDataFile(folder / "grid.txt", c.source);
        if (c.damaged)
            fixtures::FlipByte(folder / "grid.txt.enc", 12);
        StartGrid grid;
        EXPECT_EQ(grid.Load(folder.Path().c_str()), c.taken);
        const StartGrid defaults;
        EXPECT_EQ(grid.slots[3].x, c.taken ? 7.0f : defaults.slots[3].x);
        EXPECT_EQ(grid.y.y, c.taken && std::strstr(c.source, "y_y") ? 1.0f : c.taken ? 0.0f : 1.0f);
    }
}

TEST(LevelFiles, LoadingMessagesKeepTheLatestTwenty)
{
    CRaceLevel level;
    for (int i = 0; i < 25; ++i)
        level.AddLoadingMessage("line %i", i);
    ASSERT_EQ(level.loadingMessages.GetSize(), 20);
    EXPECT_STREQ(level.loadingMessages[0].GetText(), "line 5");
    EXPECT_STREQ(level.loadingMessages[19].GetText(), "line 24");
    const std::string longText(600, 'x');
    level.AddLoadingMessage("%s", longText.c_str());
    EXPECT_EQ(level.loadingMessages[19].GetLength(), 512);
}

}  // namespace
