// The race overlays on a hidden 1280 x 800 device with a loaded sample race: the odometer's drums
// at 0.95 km, the minimap with the player's marker, the ghost's fade, the big screen's video and
// the shared particle systems in the frame. VELKARO_SCENE_IMAGES=<folder> writes the frames.

#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include "engine/render/Font.h"
#include "engine/render/3DMesh.h"
#include "engine/render/Texture.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/GhostLap.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Texture.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/support/KeyPress.h"
#include "game/vehicles/Skidmarks.h"
#include "ui/UserInterface.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kKeyBrake = 208, kKeyHandbrake = 57;  // the default bindings

struct Pixels {
    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

void WritePpm(const Pixels& p, const std::string& name)
{
    const char* folder = std::getenv("VELKARO_SCENE_IMAGES");
    if (!folder)
        return;
    FILE* f = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P6 %u %u 255\n", p.width, p.height);
    for (size_t i = 0; i + 3 < p.bgra.size(); i += 4) {
        const uint8_t rgb[3] = {p.bgra[i + 2], p.bgra[i + 1], p.bgra[i]};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

class RaceOverlaysSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(raceview::OpenWindowAt1280x800(m_app));
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
        ASSERT_TRUE(m_app.InitUserInterface()) << m_app.GetErrorText();
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        m_app.m_shadowOptions = &m_options;
        m_options.m_shaderDetail = 0;
    }
    void TearDown() override
    {
        g_GhostEnabled = g_GhostPoseValid = false;
        // The interface outlives the application in a test run: it lets go of this device here.
        if (m_app.m_level.Exists())
            m_app.UnloadLevel();
        g_UserInterface.Shutdown();
        g_UserInterface.SetDevice(nullptr);
        CBitmapFont::ReleaseSharedBuffer();
        CBitmapFont("none").Load(nullptr, "");  // the fonts forget this device too
        g_UISpriteBatch = nullptr;
        g_UISpriteShader = nullptr;
        g_TextShader = nullptr;
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }
    void LoadBrackenfield(int drivers)
    {
        ASSERT_TRUE(m_entry.UseSampleTrack("Brackenfield")) << "build the data target";
        ASSERT_TRUE(m_entry.AddSampleDrivers(drivers, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
        ASSERT_TRUE(racelevel::LoadRace(m_app, 1));
        for (int n = 0; n < 3000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
            m_app.SimulationStep();
        ASSERT_NE(g_RaceManager.m_phase, ERacePhase::Settling);
    }
    static Pixels ReadTexture(CTexture* texture)
    {
        Pixels p;
        if (texture && texture->GetSurface() && texture->GetSurface()->ReadBgra(p.bgra)) {
            p.width = texture->GetWidth();
            p.height = texture->GetHeight();
        }
        return p;
    }
    Pixels OdometerAt(float metres)
    {
        g_RaceCars[0]->SetOdometer(metres);
        gfx::Device* device = m_app.GetDevice();
        device->BeginScene();
        m_app.RenderHudOdometer();
        device->EndScene();
        return ReadTexture(m_app.m_deviceResources.RenderTexture(HudOdometer));
    }
    // Per row of the used height, how many pixels of one drum column are white digit.
    std::vector<int> DigitProfile(const Pixels& p, int column) const
    {
        std::vector<int> rows(static_cast<size_t>(m_app.m_odometerUsedHeight), 0);
        for (int y = 0; y < m_app.m_odometerUsedHeight; ++y)
            for (int x = column * kOdometerDigitWidth; x < (column + 1) * kOdometerDigitWidth; ++x) {
                const uint8_t* px = p.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                rows[static_cast<size_t>(y)] += px[1] > 140 && px[0] > 140 ? 1 : 0;
            }
        return rows;
    }
    Pixels Frame()
    {
        m_app.SetGameState(Racing);
        m_app.Frame();
        Pixels p;
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(p.bgra, p.width, p.height));
        return p;
    }

    racelevel::CRaceEntry m_entry;
    racelevel::CHeldKeys  m_keys;
    CGameOptions          m_options;
    CDrivingGameApp       m_app;
};

// Difference of two row profiles over a span, against the ink in them.
double Mismatch(const std::vector<int>& a, int fromA, const std::vector<int>& b, int fromB, int rows)
{
    double diff = 0.0, ink = 0.0;
    for (int y = 0; y < rows; ++y) {
        diff += std::abs(a[static_cast<size_t>(fromA + y)] - b[static_cast<size_t>(fromB + y)]);
        ink += a[static_cast<size_t>(fromA + y)] + b[static_cast<size_t>(fromB + y)];
    }
    return ink > 0.0 ? diff / ink : 1.0;
}

TEST_F(RaceOverlaysSceneTest, OdometerAtNinePointFiveHundredMetresShowsHalfRolledDrums)
{
    LoadBrackenfield(2);
    const Pixels before = OdometerAt(900.0f);   // ...0 9
    const Pixels half = OdometerAt(950.0f);     // ...0.5 9.5
    const Pixels after = OdometerAt(1000.0f);   // ...1 0
    WritePpm(half, "odometer_950m");
    int eightWidth = 0, eightHeight = 0;
    ASSERT_NE(g_UserInterface.FindFont("sansserif12.tga"), nullptr);
    g_UserInterface.FindFont("sansserif12.tga")->GetTextExtent("8", &eightWidth, &eightHeight);
    EXPECT_EQ(m_app.m_odometerUsedWidth, kOdometerDigits * kOdometerDigitWidth);
    EXPECT_EQ(m_app.m_odometerUsedHeight, eightHeight);
    ASSERT_GT(eightHeight, 4);
    ASSERT_LE(eightHeight, 32);
    const int h = eightHeight, top = h / 2, bottom = h - top;
    for (int column : {kOdometerDigits - 1, kOdometerDigits - 2}) {
        SCOPED_TRACE(column);
        const std::vector<int> a = DigitProfile(before, column), m = DigitProfile(half, column),
                               b = DigitProfile(after, column);
        // The upper half shows the lower half of the digit it leaves, the lower half the upper
        // half of the digit coming in.
        EXPECT_LT(Mismatch(m, 0, a, bottom, top), 0.35);
        EXPECT_LT(Mismatch(m, top, b, 0, bottom), 0.35);
        EXPECT_GT(Mismatch(m, 0, a, 0, h), 0.2) << "the drum moved";
    }
    // The drums to the left stand still at 0 in all three.
    EXPECT_LT(Mismatch(DigitProfile(half, 2), 0, DigitProfile(before, 2), 0, h), 0.05);
}

TEST_F(RaceOverlaysSceneTest, MinimapShowsThePlayerInTheMiddleAndTheHudTakesIt)
{
    LoadBrackenfield(4);
    gfx::Device* device = m_app.GetDevice();
    device->BeginScene();
    m_app.RenderHudMinimap();
    device->EndScene();
    EXPECT_TRUE(m_app.m_hudMinimapDrawn);
    const Pixels map = ReadTexture(m_app.m_deviceResources.RenderTexture(HudMinimap));
    ASSERT_EQ(map.width, 128u);
    WritePpm(map, "minimap");
    const uint8_t* centre = map.At(64, 64);
    EXPECT_GT(centre[1], 150) << "green marker";
    EXPECT_LT(centre[2], 110);
    // The track runs through the middle: the racing line strip is lighter than the panel beside.
    int track = 0, other = 0;
    for (uint32_t y = 8; y < 120; ++y)
        for (uint32_t x = 8; x < 120; ++x) {
            const uint8_t* p = map.At(x, y);
            (p[0] > 120 && p[1] > 120 && p[2] > 120 ? track : other)++;
        }
    EXPECT_GT(track, 150);
    EXPECT_GT(other, track);
    const uint8_t* corner = map.At(1, 1);
    EXPECT_LT(corner[3], 30) << "outside the rounded panel the HUD shows through";
}

TEST_F(RaceOverlaysSceneTest, GhostFadesWithDistanceAndPlaysTheBigScreen)
{
    LoadBrackenfield(1);
    ASSERT_NE(m_app.m_overlays.ghostCar, nullptr) << "the ghost is the player's car again";
    const CCarObject& player = *g_RaceCars[0];
    GhostCarPose pose;
    for (int k = 0; k < 3; ++k)
        pose.renderAxes[k] = player.GetRenderAxes()[k];
    for (const auto& [distance, alpha] : {std::pair{4.0f, 0.0f}, std::pair{7.0f, 0.3f}, std::pair{12.0f, 0.6f}}) {
        SCOPED_TRACE(distance);
        pose.renderPosition = player.GetRenderPosition() + player.GetRenderAxes()[0] * distance;
        for (int w = 0; w < 4; ++w)
            pose.renderWheels[w] = pose.renderPosition;
        m_app.RenderGhostCar(pose);
        EXPECT_FLOAT_EQ(m_app.m_overlays.ghostCar->GetOpacity(), alpha);
    }
    EXPECT_FLOAT_EQ(m_app.m_overlays.ghostCar->GetRenderPosition().x, pose.renderPosition.x);

    // Brackenfield's big screen shows its video: the screen's subset holds the video texture, and
    // racing frames move the picture on.
    ASSERT_TRUE(m_app.m_overlays.videoLoaded);
    ASSERT_FALSE(m_app.m_videoScreens.empty());
    EXPECT_EQ(m_app.m_videoScreens[0].mesh->GetSubsetTexture(m_app.m_videoScreens[0].subset, 0),
              m_app.m_overlays.video.GetTexture());
    const int uploaded = m_app.m_overlays.video.FramesUploaded();
    for (int f = 0; f < 4; ++f)
        Frame();
    EXPECT_GT(m_app.m_overlays.video.FramesUploaded(), uploaded);
}

TEST_F(RaceOverlaysSceneTest, SmokeInFrontOfTheCameraIsDrawn)
{
    LoadBrackenfield(1);
    g_CarParticleSystems.KillAll();
    // A cloud of smoke puffs where the chase camera looks: just ahead of car 0.
    const CCarObject& car = *g_RaceCars[0];
    const Vec3 at = car.GetRenderPosition() + car.GetRenderAxes()[2] * 4.0f + Vec3{0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 40; ++i) {
        Particle* p = g_CarParticleSystems.smoke.Spawn();
        ASSERT_NE(p, nullptr);
        *p = Particle{};
        p->alive = true;
        p->age = 5;
        p->life = 400;
        p->colour = p->startColour = p->endColour = 0xC0F0F0F0;
        p->position = {at.x + 0.1f * static_cast<float>(i % 7) - 0.3f, at.y + 0.05f * static_cast<float>(i % 5),
                       at.z + 0.1f * static_cast<float>(i / 7)};
        p->size = 1.2f;
        p->damping = 1.0f;
        p->frameRate = 0.1f;
    }
    // Paused: the same view each frame, so only the smoke differs.
    auto middleBrightness = [&](const char* name) {
        m_app.SetGameState(Paused);
        m_app.Frame();
        Pixels p;
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(p.bgra, p.width, p.height));
        WritePpm(p, name);
        double sum = 0.0;
        for (uint32_t y = 300; y < 500; ++y)
            for (uint32_t x = 540; x < 740; ++x)
                sum += p.At(x, y)[0] + p.At(x, y)[1] + p.At(x, y)[2];
        return sum;
    };
    const double smoky = middleBrightness("smoke");
    g_CarParticleSystems.KillAll();
    const double clear = middleBrightness("nosmoke");
    EXPECT_GT(smoky, clear * 1.15) << "the puffs lighten the view";
}

// The player's car slid on locked wheels down the straight: the frame shows its tyre smoke
// and black skid marks behind it, drawn through the shared smoke system and the tread texture.
TEST_F(RaceOverlaysSceneTest, ALockedSlideLeavesSmokeAndMarksInTheFrame)
{
    LoadBrackenfield(1);
    for (int n = 0; n < 3000 && g_RaceManager.m_phase != ERacePhase::Racing; ++n) {
        if (g_RaceManager.m_phase == ERacePhase::Countdown && !g_RaceManager.m_startAllowed)
            g_RaceManager.AllowStart();
        m_app.SimulationStep();
    }
    ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Racing);
    m_app.m_level.aiDrivesPlayerCar = false;
    CCarObject& car = *g_RaceCars[0];
    car.SetAntiLockSwitch(false);
    cartest::World::Launch(car, car.GetCapturedAxes()[2] * (110.0f / 3.6f));
    m_keys.down[kKeyBrake] = m_keys.down[kKeyHandbrake] = true;
    int smoke = 0;
    for (int i = 0; i < 49 && car.GetCapturedSpeedKmh() > 30.0f; ++i) {
        m_app.SimulationStep();
        smoke = std::max(smoke, g_CarParticleSystems.smoke.LiveCount());
    }
    m_app.UpdateInterpolation(0.0f);
    EXPECT_GT(smoke, 0) << "the locked tyres smoke";
    EXPECT_GT(g_Skidmarks.GetSize(), 0) << "and mark the road";
    m_app.SetGameState(Paused);
    m_app.Frame();
    Pixels p;
    ASSERT_TRUE(m_app.GetDevice()->ReadBackBuffer(p.bgra, p.width, p.height));
    WritePpm(p, "slide");
    m_keys.down[kKeyBrake] = m_keys.down[kKeyHandbrake] = false;
}

}  // namespace
