// The application's services started as the game starts them, on a window of its own: the
// catalogues, the default light and the device resources, each failure with its text, and the
// definitions gone again after the shutdown.
#include "game/app/DrivingGameApp.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "platform/input/Input.h"
#include "platform/input/TestDevices.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/app/OpenedAppFixture.h"
#include "tests/game/data/Fixtures.h"
#include "tests/support/KeyPress.h"

namespace {

using StartUpTest = OpenedAppTest;

TEST_F(StartUpTest, InitFindsTheContentLightsTheSceneAndShutdownFreesTheDefinitions)
{
    ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
    EXPECT_GT(g_TrackDefinitions.GetSize(), 0);
    EXPECT_GT(g_CarDefinitions.GetSize(), 0);
    EXPECT_GT(m_app.m_skyTextures.GetSize(), 0);

    gfx::Light light;
    ASSERT_EQ(m_app.GetDevice()->GetLight(0, light), gfx::kOk);
    const float length = std::sqrt(1.5f * 1.5f + 1.4f * 1.4f + 0.8f * 0.8f);
    EXPECT_NEAR(light.direction[0], -1.5f / length, 1e-5f);
    EXPECT_NEAR(light.direction[1], -1.4f / length, 1e-5f);
    EXPECT_NEAR(light.direction[2], 0.8f / length, 1e-5f);
    EXPECT_FLOAT_EQ(light.diffuse[0], 1.0f);
    EXPECT_NEAR(m_app.m_level.lighting.lightDirection.y, 1.4f / length, 1e-5f) << "toward the sun";

    m_app.Cleanup();
    EXPECT_EQ(g_TrackDefinitions.GetSize(), 0);
    EXPECT_EQ(g_CarDefinitions.GetSize(), 0);
    EXPECT_EQ(g_SeriesDefinitions.GetSize(), 0);
}

// A wheel and a stick plugged in when the game starts: a profile saved before they were there
// reads back with the wheel's pedals and the stick's dead zones, and the options made after the
// shutdown know of no controller any more.
TEST_F(StartUpTest, ControllersAttachedAtStartUpGetTheDefaultsOfTheirKind)
{
    fixtures::SaveHome home;
    g_Profiles.Add(new CUserProfile);
    std::snprintf(g_Profiles[0]->m_name, sizeof g_Profiles[0]->m_name, "Ines");
    ASSERT_TRUE(SaveProfiles());
    DeleteProfiles();

    ASSERT_TRUE(inp::Init());  // the devices exist before the game looks for them
    inp::VirtualJoystick wheel, stick;
    ASSERT_TRUE(wheel.Attach(inp::VirtualJoystick::Kind::Wheel, "Start Wheel"));
    ASSERT_TRUE(stick.Attach(inp::VirtualJoystick::Kind::Joystick, "Start Stick"));
    ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
    ASSERT_TRUE(LoadProfiles());
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    const CGameOptions& options = g_Profiles[0]->m_options;

    const DeviceInputConfig& pedals = options.m_deviceConfigs[0];
    EXPECT_EQ(pedals.Binding(EControlAction::Accelerate).type, EBindingType::YAxis);
    EXPECT_EQ(pedals.Binding(EControlAction::Accelerate).halfRange, 1);
    EXPECT_EQ(pedals.Binding(EControlAction::Brake).type, EBindingType::ZRotation);
    EXPECT_EQ(pedals.Binding(EControlAction::Brake).halfRange, 1);
    EXPECT_EQ(pedals.deadZoneSteer, 0);
    EXPECT_EQ(pedals.deadZoneAccelerate, 40);
    const DeviceInputConfig& joystick = options.m_deviceConfigs[1];
    EXPECT_EQ(joystick.Binding(EControlAction::Brake).type, EBindingType::YAxis);
    EXPECT_EQ(joystick.deadZoneSteer, 80);
    EXPECT_EQ(joystick.deadZoneBrake, 60);
    EXPECT_FLOAT_EQ(joystick.steeringExponent, 1.7f);
    EXPECT_EQ(options.m_deviceConfigs[2].deadZoneSteer, 200) << "no third controller";
    DeleteProfiles();

    m_app.Cleanup();
    const CGameOptions after;
    EXPECT_EQ(after.m_deviceConfigs[0].deadZoneSteer, 200) << "the controllers went with the input";
    wheel.Detach();
    stick.Detach();
    inp::Shutdown();
}

// A data folder missing what start-up needs ends it with the text the player sees: the fixed
// textures are looked for before the catalogues.
class StartUpWithoutContentTest : public StartUpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartUpWithoutContentTest, EndsStartUpWithTheTextOfWhatIsMissing)
{
    const bool fixedTextures = GetParam();
    fixtures::TempFolder folder;
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path data = std::filesystem::path(folder.Path()) / "data";
    std::filesystem::create_directories(data);
    if (fixedTextures)
        for (const char* name : {"sun.dds", "suntrackspecular.dds", "sunenvmap.dds", "minimaptrack.dds", "white16x16.dds",
                                 "sparkle.dds", "blankshadowmap.dds", "skid.dds", "minimapcar.dds", "minimaprect.dds",
                                 "odowheel.dds", "particles/smoke6x6_30f.dds", "dirtclump.dds", "carscratches.dds"}) {
            std::filesystem::create_directories((data / name).parent_path());
            std::filesystem::copy_file(before / "data" / name, data / name);
        }
    std::filesystem::current_path(folder.Path());
    const bool started = m_app.Init();
    std::filesystem::current_path(before);
    EXPECT_FALSE(started);
    EXPECT_STREQ(m_app.GetErrorText(), fixedTextures ? "Couldn't find any tracks" : "Couldn't load sun.dds texture");
}

INSTANTIATE_TEST_SUITE_P(Content, StartUpWithoutContentTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "FixedTexturesButNoTrack" : "NothingAtAll";
                         });

}  // namespace
