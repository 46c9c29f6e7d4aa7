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
        m_car->CaptureState();
        m_car->PrepareCollision(track);
        m_car->CollideWithTrack(track);
        m_car->FindWheelContacts(track);
        m_car->ClearSlipstream();
        m_car->SetSteering(0.0f, true, true);
        m_car->SetPedals(throttle, 0.0f, handbrake);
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

TEST(SampleDriving, EveryCarSettlesOnEveryGridAndDrivesDownTheRoad)
{
    filetest::TempFolder data;
    ContentContext ctx(SourceContent(), data.Path());
    ctx.SetQuiet(true);
    ASSERT_TRUE(RunContentGenerators(ctx, {}));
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

} // namespace
