// Every sample car on every sample track through the car simulation: placed on its grid slot it
// settles on its four wheels on the asphalt, and at full throttle it drives off down the road.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/DataFile.h"
#include "engine/render/PhysicsMesh.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/engine/core/FileTestSupport.h"
#include "tools/content/Generators.h"

namespace fs = std::filesystem;

namespace {

class OdeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { dInitODE2(0); }
    void TearDown() override { dCloseODE(); }
};
const auto* const s_ode = ::testing::AddGlobalTestEnvironment(new OdeEnvironment);

fs::path SourceContent() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content"; }

// One car alone in the world, stepped in the race step's order.
class SoloWorld {
public:
    SoloWorld()
    {
        m_world = dWorldCreate();
        dWorldSetGravity(m_world, 0, -9.81, 0);
        dWorldSetERP(m_world, 0.25);
        dWorldSetCFM(m_world, 1e-5);
        m_contacts = dJointGroupCreate(0);
    }
    ~SoloWorld()
    {
        m_car.reset();
        dJointGroupEmpty(m_contacts);
        dJointGroupDestroy(m_contacts);
        dWorldDestroy(m_world);
    }
    SoloWorld(const SoloWorld&) = delete;
    SoloWorld& operator=(const SoloWorld&) = delete;

    CCarPhysics& Place(const std::string& carText, const CCarParams& params, Vec3 at, Vec3 right, Vec3 up, Vec3 forward)
    {
        m_car = std::make_unique<CCarPhysics>();
        EXPECT_TRUE(m_car->LoadWheels(carText.c_str()));
        m_car->SetParams(params);
        m_car->SetContactGroup(m_contacts);
        m_car->Create(m_world, at, right, up, forward);
        m_car->SetAutomaticShiftingAllowed(true);
        return *m_car;
    }
    void Step(const CPhysicsMesh& track, float throttle, float handbrake)
    {
        Step(track, [&](CCarPhysics& driven) {
            driven.SetSteering(0.0f, true, true);
            driven.SetPedals(throttle, 0.0f, handbrake);
        });
    }
    // One race step; control sets the car's inputs after its contacts are known.
    template <class Control>
    void Step(const CPhysicsMesh& track, Control control)
    {
        m_car->CaptureState();
        m_car->PrepareCollision(track);
        m_car->CollideWithTrack(track);
        m_car->FindWheelContacts(track);
        m_car->ClearSlipstream();
        control(*m_car);
        m_car->Step();
        dWorldStep(m_world, 1.0 / 49.0);
        m_car->CaptureState();
        m_car->UpdateOdometer();
        dJointGroupEmpty(m_contacts);
    }

private:
    dWorldID                     m_world = nullptr;
    dJointGroupID                m_contacts = nullptr;
    std::unique_ptr<CCarPhysics> m_car;
};

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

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

Vec3 GridVector(const CDataFile& grid, const std::string& section, const char* x, const char* y, const char* z)
{
    return {grid.GetFloat(x, section.c_str(), 0), grid.GetFloat(y, section.c_str(), 0), grid.GetFloat(z, section.c_str(), 0)};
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
        const Vec3 right = axis("x"), up = axis("y"), forward = axis("z");
        for (int c = 0; c < g_CarDefinitions.GetSize(); ++c)
        {
            CCarDefinition* car = g_CarDefinitions[c];
            SCOPED_TRACE(car->DisplayName());
            // The back of the grid, where the player starts, and the cars in turn ahead of it.
            const std::string section = "Position " + std::to_string(11 - c);
            const Vec3 slot{grid.GetFloat("x", section.c_str(), 0), grid.GetFloat("y", section.c_str(), 0), grid.GetFloat("z", section.c_str(), 0)};
            SoloWorld world;
            std::string carText = std::string(car->GetFolder()) + "\\car.txt";
            CCarPhysics& physics = world.Place(carText, car->m_params, slot + up * 0.5f, right, up, forward);
            for (int step = 0; step < 150; ++step)
                world.Step(track, 0.0f, 1.0f);
            for (int w = 0; w < 4; ++w)
            {
                EXPECT_TRUE(physics.GetWheel(w).onGround) << "wheel " << w;
                EXPECT_EQ(physics.GetWheel(w).surface, Asphalt) << "wheel " << w;
            }
            const Vec3 rest = physics.GetCapturedPosition();
            ASSERT_TRUE(Finite(rest));
            EXPECT_LT(Length(Vec3{rest.x - slot.x, 0.0f, rest.z - slot.z}), 0.5f);
            EXPECT_GT(rest.y, slot.y);
            EXPECT_LT(rest.y, slot.y + 1.5f);
            EXPECT_GT(Dot(physics.GetCapturedAxes()[1], up), 0.98f);  // level, the right way up

            int offRoad = 0;
            for (int step = 0; step < 49 * 8; ++step)
            {
                world.Step(track, 1.0f, 0.0f);
                for (int w = 0; w < 4; ++w)
                    offRoad += physics.GetWheel(w).onGround && physics.GetWheel(w).surface == Asphalt ? 0 : 1;
                ASSERT_TRUE(Finite(physics.GetCapturedPosition())) << "step " << step;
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
        bool        circuit;
        const char* car;
        float       maxSeconds;  // a lap, or the quarter mile, at the racing line's speeds and some
    };
    const Case cases[] = {
        {"tracks/Brackenfield", true, "Aubrey Kestrel 2.8i", 190.0f},
        {"tracks/Harbour/GrandPrix", true, "Calder Sparrow GTi", 160.0f},
        {"tracks/Harbour/North", true, "Ostler Mule Pickup", 110.0f},
        {"tracks/Saltflat", false, "Vireo Vortex RS", 20.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        const std::string folder = data / c.layout;
        CPhysicsMesh track;
        ASSERT_TRUE(track.Load((folder + "/physics.phy").c_str()));
        CDataFile grid;
        ASSERT_TRUE(grid.Load((folder + "/grid.txt").c_str()));
        CAIPath line, tracking;
        ASSERT_TRUE(line.Load((folder + "/ai0.dat").c_str()));
        ASSERT_TRUE(tracking.Load((folder + "/laptracking.dat").c_str()));
        line.closed = tracking.closed = c.circuit;
        line.Build(true);
        line.DropOntoMesh(&track, false);
        tracking.Build(true);

        CCarDefinition* car = FindCarDefinition(c.car);
        ASSERT_NE(car, nullptr);
        SoloWorld world;
        const Vec3 slot = GridVector(grid, "Position 0", "x", "y", "z");
        const Vec3 right = GridVector(grid, "Direction", "x_x", "x_y", "x_z");
        const Vec3 up = GridVector(grid, "Direction", "y_x", "y_y", "y_z");
        const Vec3 forward = GridVector(grid, "Direction", "z_x", "z_y", "z_z");
        CCarPhysics& physics = world.Place(std::string(car->GetFolder()) + "\\car.txt", car->m_params, slot + up * 0.5f, right, up, forward);
        for (int step = 0; step < 100; ++step)
            world.Step(track, 0.0f, 1.0f);

        CCarPhysics* cars[1] = {&physics};
        AIRaceView view;
        view.phase    = ERacePhase::Racing;
        view.circuit  = c.circuit;
        view.cars     = cars;
        view.carCount = 1;
        CAIDriver driver;
        driver.racingLine      = &line;
        driver.lapTrackingLine = &tracking;
        driver.race            = &view;
        driver.ResetStartState();

        const float distance = c.circuit ? tracking.totalLength : 402.0f;
        const float start = physics.GetOdometer();
        int offRoad = 0;
        int steps = 0;
        float fastest = 0.0f;
        const int limit = static_cast<int>(c.maxSeconds * 49.0f);
        for (; steps < limit && physics.GetOdometer() - start < distance; ++steps)
        {
            world.Step(track, [&](CCarPhysics& driven) {
                float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
                driver.Update(&driven, &steer, &throttle, &brake, false);
                driven.SetSteering(steer, false, false);
                driven.SetPedals(throttle, brake, 0.0f);
            });
            ASSERT_TRUE(Finite(physics.GetCapturedPosition())) << "step " << steps;
            for (int w = 0; w < 4; ++w)
                offRoad += physics.GetWheel(w).onGround && physics.GetWheel(w).surface != Asphalt && physics.GetWheel(w).surface != Rumble ? 1 : 0;
            fastest = std::max(fastest, physics.GetCapturedSpeedKmh());
        }
        EXPECT_GE(physics.GetOdometer() - start, distance) << "after " << steps / 49 << " s";
        EXPECT_LT(offRoad, steps * 4 / 100) << "wheel steps on grass or gravel";  // a kerb now and then is fine
        EXPECT_GT(fastest, c.circuit ? 120.0f : 150.0f);
        EXPECT_FALSE(driver.reversing);
    }
    DeleteCarDefinitions();
}

} // namespace
