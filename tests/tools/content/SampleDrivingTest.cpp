// Every sample car on every sample track, freshly generated: placed on its grid slot it settles on
// its four wheels on the asphalt, at full throttle it drives off down the road, and raced by the
// game (the level loader and the race step) its AI driver laps on the racing line.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/DataFile.h"
#include "engine/render/PhysicsMesh.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/engine/core/FileTestSupport.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tools/content/Generators.h"

namespace fs = std::filesystem;

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

fs::path SourceContent() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content"; }

// A generated car in a world of its own, as the level loader reads it: its wheels and parameters.
CCarPhysics& PlaceCar(cartest::World& world, const CCarDefinition& car, Vec3 at, Vec3 up, Vec3 forward)
{
    auto physics = std::make_unique<CCarPhysics>();
    EXPECT_TRUE(physics->LoadWheels((std::string(car.GetFolder()) + "\\car.txt").c_str()));
    physics->SetParams(car.m_params);
    return world.AddCar(std::move(physics), at, forward, up);
}

void Pedals(cartest::World& world, const CPhysicsMesh& track, float throttle, float handbrake)
{
    world.Step(track, [&](size_t, CCarPhysics& driven) {
        driven.SetSteering(0.0f, true, true);
        driven.SetPedals(throttle, 0.0f, handbrake);
    });
}

// The content, generated once for every test here.
const filetest::TempFolder& Data()
{
    static filetest::TempFolder data;
    static const bool built = [] {
        ContentContext ctx(SourceContent(), data.Path());
        ctx.SetQuiet(true);
        return RunContentGenerators(ctx, {});
    }();
    EXPECT_TRUE(built);
    return data;
}

TEST(SampleDriving, EveryCarSettlesOnEveryGridAndDrivesDownTheRoad)
{
    const filetest::TempFolder& data = Data();
    ASSERT_TRUE(ScanCars(data.Path().c_str()));

    for (const char* layout : {"tracks/Brackenfield", "tracks/Harbour/GrandPrix", "tracks/Harbour/North", "tracks/Saltflat"})
    {
        SCOPED_TRACE(layout);
        CPhysicsMesh track;
        ASSERT_TRUE(track.Load((data / (std::string(layout) + "/physics.phy")).c_str()));
        CDataFile grid;
        ASSERT_TRUE(grid.Load((data / (std::string(layout) + "/grid.txt")).c_str()));
        auto axis = [&](const char* name) {
            const std::string k = name;
            return Vec3{grid.GetFloat((k + "_x").c_str(), "Direction", 0), grid.GetFloat((k + "_y").c_str(), "Direction", 0),
                        grid.GetFloat((k + "_z").c_str(), "Direction", 0)};
        };
        const Vec3 up = axis("y"), forward = axis("z");
        for (int c = 0; c < g_CarDefinitions.GetSize(); ++c)
        {
            CCarDefinition* car = g_CarDefinitions[c];
            SCOPED_TRACE(car->DisplayName());
            // The back of the grid, where the player starts, and the cars in turn ahead of it.
            const std::string section = "Position " + std::to_string(11 - c);
            const Vec3 slot{grid.GetFloat("x", section.c_str(), 0), grid.GetFloat("y", section.c_str(), 0), grid.GetFloat("z", section.c_str(), 0)};
            cartest::World world;
            CCarPhysics& physics = PlaceCar(world, *car, slot + up * 0.5f, up, forward);
            for (int step = 0; step < 150; ++step)
                Pedals(world, track, 0.0f, 1.0f);
            for (int w = 0; w < 4; ++w)
            {
                EXPECT_TRUE(physics.GetWheel(w).onGround) << "wheel " << w;
                EXPECT_EQ(physics.GetWheel(w).surface, Asphalt) << "wheel " << w;
            }
            const Vec3 rest = physics.GetCapturedPosition();
            ASSERT_TRUE(cartest::Finite(rest));
            EXPECT_LT(Length(Vec3{rest.x - slot.x, 0.0f, rest.z - slot.z}), 0.5f);
            EXPECT_GT(rest.y, slot.y);
            EXPECT_LT(rest.y, slot.y + 1.5f);
            EXPECT_GT(Dot(physics.GetCapturedAxes()[1], up), 0.98f);  // level, the right way up

            int offRoad = 0;
            for (int step = 0; step < 49 * 8; ++step)
            {
                Pedals(world, track, 1.0f, 0.0f);
                for (int w = 0; w < 4; ++w)
                    offRoad += physics.GetWheel(w).onGround && physics.GetWheel(w).surface == Asphalt ? 0 : 1;
                ASSERT_TRUE(cartest::Finite(physics.GetCapturedPosition())) << "step " << step;
            }
            const float travelled = Dot(physics.GetCapturedPosition() - rest, forward);
            EXPECT_GT(travelled, 60.0f);
            EXPECT_GT(physics.GetCapturedSpeedKmh(), 60.0f);
            EXPECT_LT(offRoad, 4 * 49) << "wheel steps off the asphalt";
        }
    }
    DeleteCarDefinitions();
}

TEST(SampleDriving, AnAIDriverLapsEveryTrackOnItsRacingLineWithoutLeavingTheRoad)
{
    const filetest::TempFolder& data = Data();
    ASSERT_TRUE(ScanCars(data.Path().c_str()));
    struct Case
    {
        const char* layout;
        bool        isLayout;
        const char* car;
        float       maxSeconds;  // a lap, or the quarter mile, at the racing line's speeds and some
        float       minTopKmh;
    };
    const Case cases[] = {
        {"tracks/Brackenfield", false, "Aubrey Kestrel 2.8i", 190.0f, 120.0f},
        {"tracks/Harbour/GrandPrix", true, "Calder Sparrow GTi", 160.0f, 120.0f},
        {"tracks/Harbour/North", true, "Ostler Mule Pickup", 110.0f, 120.0f},
        {"tracks/Saltflat", false, "Vireo Vortex RS", 20.0f, 150.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        CCarDefinition* car = FindCarDefinition(c.car);
        ASSERT_NE(car, nullptr);
        racelevel::CHeadlessRace race;
        ASSERT_TRUE(race.UseTrack((data / c.layout).c_str(), c.isLayout));
        ASSERT_TRUE(race.AddDriver(car, c.car));
        ASSERT_TRUE(race.Load(1));
        ASSERT_GT(g_RaceCars.GetSize(), 0);
        const CCarPhysics& physics = *g_RaceCars[0];
        const RaceDriverRecord& driver = g_RaceInfo.m_drivers[0];

        // From the start signal: onto the line, the lap from the start line round to it again, or
        // the strip's run.
        int   offRoad = 0;
        int   steps = 0;
        float fastest = 0.0f;
        bool  finite = true;
        race.RunToFinish(static_cast<int>((c.maxSeconds + 60.0f) * 49.0f), [&] {
            finite = finite && cartest::Finite(physics.GetCapturedPosition());
            if (g_RaceManager.m_phase != ERacePhase::Racing || driver.finished)
                return;
            ++steps;
            for (int w = 0; w < 4; ++w)
                offRoad += physics.GetWheel(w).onGround && physics.GetWheel(w).surface != Asphalt && physics.GetWheel(w).surface != Rumble ? 1 : 0;
            fastest = std::max(fastest, physics.GetCapturedSpeedKmh());
        });
        EXPECT_TRUE(finite);
        ASSERT_TRUE(driver.finished) << "after " << race.Steps() / 49 << " s";
        ASSERT_EQ(driver.laps.GetSize(), 1);
        EXPECT_LT(racelevel::CHeadlessRace::LapSeconds(0, 0), c.maxSeconds);
        EXPECT_LT(offRoad, steps * 4 / 100) << "wheel steps on grass or gravel";  // a kerb now and then is fine
        EXPECT_GT(fastest, c.minTopKmh);
        EXPECT_FALSE(g_AIDrivers[0].reversing);
    }
    DeleteCarDefinitions();
}

} // namespace
