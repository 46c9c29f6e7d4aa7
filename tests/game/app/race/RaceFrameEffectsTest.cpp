// The frame's bloom and what the trackside TV cameras show, on a hidden 1280 x 800 device with
// every effect on: races on the sample tracks drawn by the game's frame, pixels and the velocity
// target's depth read back.

#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "game/app/RaceEffects.h"
#include "game/app/race/CameraModes.h"
#include "game/app/race/RaceCameras.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Texture.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Shot {
    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;
    int Sum(int x, int y) const
    {
        const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4];
        return p[0] + p[1] + p[2];
    }
};

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
    float value = 0.0f;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

class RaceFrameEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(raceview::OpenWindowAt1280x800(m_app));
        m_options.m_shaderDetail = 1;
        m_options.m_motionBlur = 1;
        m_options.m_carReflections = 1;
        m_app.m_shadowOptions = &m_options;
        m_app.m_motionBlurActive = true;
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        ASSERT_TRUE(m_app.m_advancedRendering) << "this machine's OpenGL runs the advanced path";
    }
    void TearDown() override
    {
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }
    void LoadRace(const char* layout, int cars, int laps)
    {
        ASSERT_TRUE(m_entry.UseSampleTrack(layout)) << "build the data target";
        ASSERT_TRUE(m_entry.AddSampleDrivers(cars, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
        ASSERT_TRUE(racelevel::LoadRace(m_app, laps));
        ASSERT_TRUE(m_app.m_shadowsActive);
    }
    void Step()
    {
        if (g_RaceManager.m_phase == ERacePhase::Countdown && !g_RaceManager.m_startAllowed)
            g_RaceManager.AllowStart();
        m_app.SimulationStep();
    }
    // The frame as the game draws it, the race standing still (Paused draws without steps).
    Shot Draw(const char* name)
    {
        m_app.UpdateInterpolation(0.02f);
        m_app.SetGameState(Paused);
        m_app.Frame();
        Shot s;
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(s.bgra, s.width, s.height));
        if (const char* folder = std::getenv("VELKARO_SCENE_IMAGES"))
            m_app.GetDevice()->WriteBackBufferPpm((std::string(folder) + "/" + name + ".ppm").c_str());
        return s;
    }
    void PlaceCamera(Vec3 eye, Vec3 target) { raceview::PlaceCamera(m_app, eye, target); }
    bool Project(Vec3 p, int& x, int& y) { return raceview::Project(m_app, p, x, y); }
    // The view depth (m) the scene's effects wrote into the velocity target, row by row; empty
    // when it cannot be read.
    std::vector<float> ReadSceneDepth()
    {
        std::vector<float> depth;
        CTexture* velocity = m_app.m_deviceResources.MotionBlurTarget(2);
        if (!velocity || !velocity->GetTexture())
            return depth;
        gfx::Device* device = m_app.GetDevice();
        gfx::SurfaceDesc desc{};
        velocity->GetTexture()->GetLevelDesc(0, desc);
        gfx::Texture* copy = nullptr;
        if (device->CreateTexture(desc.width, desc.height, 1, 0, desc.format, gfx::Pool::SystemMem, &copy) != gfx::kOk)
            return depth;
        gfx::Surface* surface = nullptr;
        gfx::LockedRect locked{};
        if (copy->GetSurfaceLevel(0, &surface) == gfx::kOk
            && device->GetRenderTargetData(velocity->GetSurface(), surface) == gfx::kOk
            && copy->LockRect(0, locked, nullptr, gfx::kLockReadOnly) == gfx::kOk) {
            depth.resize(static_cast<size_t>(desc.width) * desc.height);
            for (uint32_t y = 0; y < desc.height; ++y)
                for (uint32_t x = 0; x < desc.width; ++x) {
                    uint16_t texel[4];
                    std::memcpy(texel, static_cast<const uint8_t*>(locked.bits) + y * static_cast<uint32_t>(locked.pitch) + x * 8, 8);
                    // Written with w = 1; what wrote nothing (the sky) is far.
                    depth[y * desc.width + x] = HalfToFloat(texel[3]) == 1.0f ? HalfToFloat(texel[2]) * kDepthOfFieldScale : 1e9f;
                }
            copy->UnlockRect(0);
        }
        if (surface)
            surface->Release();
        copy->Release();
        return depth;
    }

    racelevel::CRaceEntry m_entry;
    racelevel::CHeldKeys  m_keys;
    CGameOptions          m_options;
    CDrivingGameApp       m_app;
};

// Looking along the road with the sky above: with bloom on, the dark ground and scenery right
// under the light sky get brighter, the sky itself does not get darker, and what lies far from
// anything bright hardly changes. Without its effect the pass is left off.
TEST_F(RaceFrameEffectsTest, BloomBleedsLightSkyIntoItsNeighbourhoodOnly)
{
    LoadRace("Brackenfield", 2, 1);
    for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
        Step();
    const CCarObject& car = *g_RaceCars[0];
    const Vec3 at = car.GetRenderPosition();
    const Vec3 forward = car.GetRenderAxes()[2];
    PlaceCamera(at - forward * 6.0f + Vec3{0.0f, 1.5f, 0.0f}, at + forward * 60.0f + Vec3{0.0f, 3.0f, 0.0f});

    m_options.m_bloom = 0;
    Draw("bloom_off_warm");
    const int bloomed = m_app.m_bloomFrames;
    const Shot off = Draw("bloom_off");
    EXPECT_EQ(m_app.m_bloomFrames, bloomed) << "the option is off";
    m_options.m_bloom = 1;
    ASSERT_TRUE(m_app.BloomWanted()) << "the bloom targets and effects ship with the game";
    const Shot on = Draw("bloom_on");
    EXPECT_EQ(m_app.m_bloomFrames, bloomed + 1);
    ASSERT_EQ(on.bgra.size(), off.bgra.size());

    // Distance (in 4-pixel cells, up to 16) from each cell to the nearest bright one.
    constexpr int kCell = 4, kCols = 1280 / kCell, kRows = 800 / kCell, kFar = 16;
    std::vector<int> near(static_cast<size_t>(kCols) * kRows, kFar);
    std::vector<char> bright(near.size(), 0);
    for (int cy = 0; cy < kRows; ++cy)
        for (int cx = 0; cx < kCols; ++cx) {
            int peak = 0;
            for (int y = 0; y < kCell; ++y)
                for (int x = 0; x < kCell; ++x)
                    peak = std::max(peak, off.Sum(cx * kCell + x, cy * kCell + y));
            bright[static_cast<size_t>(cy) * kCols + cx] = peak > 3 * 200;
        }
    for (int cy = 0; cy < kRows; ++cy)
        for (int cx = 0; cx < kCols; ++cx)
            if (bright[static_cast<size_t>(cy) * kCols + cx])
                for (int dy = -kFar; dy <= kFar; ++dy)
                    for (int dx = -kFar; dx <= kFar; ++dx) {
                        const int x = cx + dx, y = cy + dy;
                        if (x < 0 || y < 0 || x >= kCols || y >= kRows)
                            continue;
                        int& d = near[static_cast<size_t>(y) * kCols + x];
                        d = std::min(d, std::max(std::abs(dx), std::abs(dy)));
                    }
    double nearGain = 0.0, farGain = 0.0, brightLoss = 0.0;
    int nearCount = 0, farCount = 0, brightCount = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1280; ++x) {
            const int d = near[static_cast<size_t>(y / kCell) * kCols + x / kCell];
            const int before = off.Sum(x, y), gain = on.Sum(x, y) - before;
            if (d == 0) {
                brightLoss += std::max(0, -gain);
                ++brightCount;
            } else if (d <= 3 && before < 3 * 110) {
                nearGain += gain;
                ++nearCount;
            } else if (d >= kFar) {
                farGain += gain;
                ++farCount;
            }
        }
    ASSERT_GT(brightCount, 1280 * 800 / 10) << "no light sky in the view";
    ASSERT_GT(nearCount, 2000) << "nothing dark next to the sky";
    ASSERT_GT(farCount, 1280 * 800 / 10) << "nothing far from the sky";
    EXPECT_GT(nearGain / nearCount, 3.0 * 6.0) << "the light does not bleed into its neighbourhood";
    EXPECT_LT(farGain / farCount, 3.0 * 1.5) << "the bloom brightens the frame as a whole";
    EXPECT_LT(brightLoss / brightCount, 1.0) << "the bloom darkens the light areas";

    // Without its effect, the pass is left off and the frame is the one without bloom.
    CShader* darken = m_app.m_effects[DarkenGammaEffect];
    m_app.m_effects[DarkenGammaEffect] = nullptr;
    EXPECT_FALSE(m_app.BloomWanted());
    const Shot without = Draw("bloom_without_effect");
    m_app.m_effects[DarkenGammaEffect] = darken;
    EXPECT_EQ(m_app.m_bloomFrames, bloomed + 1);
    EXPECT_EQ(without.bgra, off.bgra);
}

// The replay of a drag race on the trackside TV cameras, with their depth of field: the car each
// camera follows and focuses on is what the lens sees where the car is, not a hoarding or a
// stand between them, all the way down the strip.
TEST_F(RaceFrameEffectsTest, TVCamerasSeeTheCarTheyFocusOnInTheDragReplay)
{
    LoadRace("Saltflat", 2, 1);
    for (int n = 0; n < 49 * 120 && m_app.m_level.cameraIndex != 3; ++n)
        Step();
    ASSERT_EQ(m_app.m_level.cameraIndex, 3) << "the finished race turns to the replay on the TV cameras";
    ASSERT_EQ(g_FollowedCar, 0);

    int focused = 0;
    std::vector<std::string> blocked;
    for (int frame = 0; frame < 120 && g_RaceCars[0]->GetRenderPosition().z < 420.0f; ++frame) {
        for (int s = 0; s < 12; ++s)
            m_app.SimulationStep();
        const Vec3 car = g_RaceCars[0]->GetRenderPosition();
        if (car.z < 60.0f)
            continue;  // still on the grid
        Draw(("tv_" + std::to_string(frame)).c_str());
        CCameraMode* camera = m_app.GetActiveCamera();
        ASSERT_NE(camera, nullptr);
        if (camera->GetType() != kCameraTypeTV || !m_app.m_raceEffects.lastDepthOfField)
            continue;
        const RaceView view = m_app.CurrentRaceView();
        int x = 0, y = 0;
        if (!Project(car, x, y))
            continue;
        const std::vector<float> depth = ReadSceneDepth();
        ASSERT_EQ(depth.size(), 1280u * 800u);
        std::vector<float> around;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                around.push_back(depth[static_cast<size_t>(std::clamp(y + dy, 0, 799)) * 1280 + static_cast<size_t>(std::clamp(x + dx, 0, 1279))]);
        std::sort(around.begin(), around.end());
        const float seen = around[around.size() / 2];
        const float distance = Length(car - view.eye);
        ++focused;
        if (seen < distance - 3.0f)
            blocked.push_back("frame " + std::to_string(frame) + ": the car at " + std::to_string(distance) +
                              " m, something at " + std::to_string(seen) + " m");
    }
    EXPECT_GT(focused, 20) << "too few TV frames with depth of field";
    EXPECT_TRUE(blocked.empty()) << blocked.size() << " frames, the first " << (blocked.empty() ? "" : blocked[0]);
}

// The camera slides sideways past a standing car, so the road streams under the motion blur: the
// road just beside the car keeps the road's colours, it gathers none of the car's paint (the car
// is nearer than the road, and a tap on it is left out).
TEST_F(RaceFrameEffectsTest, MotionBlurGathersNoCarIntoTheRoadBesideIt)
{
    LoadRace("Brackenfield", 2, 1);
    for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
        Step();
    m_options.m_bloom = 0;  // the comparison is of the blur alone
    ASSERT_TRUE(m_app.PostProcessWanted());
    const CCarObject& car = *g_RaceCars[0];
    const Vec3 at = car.GetRenderPosition();
    const Vec3* axes = car.GetRenderAxes();
    const Vec3 eye = at - axes[2] * 7.0f + Vec3{0.0f, 2.0f, 0.0f};
    const Vec3 slid = eye + axes[0] * 0.9f;
    // The sharp frame from where the camera ends: drawn twice from there, nothing moved.
    PlaceCamera(slid, at);
    Draw("slide_still_warm");
    const Shot still = Draw("slide_still");
    const std::vector<float> depth = ReadSceneDepth();
    ASSERT_EQ(depth.size(), 1280u * 800u);
    // The same view the frame after one from where the camera started.
    PlaceCamera(eye, at);
    Draw("slide_from");
    PlaceCamera(slid, at);
    const Shot moving = Draw("slide_moving");
    ASSERT_FALSE(m_app.m_raceEffects.lastFrameWasCut);

    // Road pixels up to 40 to the left and right of the car's outline, row by row.
    const float carDistance = Length(at - slid);
    auto isCar = [&](int x, int y) { return depth[static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)] < carDistance + 2.5f; };
    auto isRoad = [&](int x, int y) {
        const float d = depth[static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)];
        return d > carDistance + 4.0f && d < 200.0f;
    };
    double change = 0.0;
    int band = 0;
    for (int y = 0; y < 800; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < 1280; ++x)
            if (isCar(x, y)) {
                if (left < 0)
                    left = x;
                right = x;
            }
        if (left < 0)
            continue;
        for (int x = 0; x < 1280; ++x) {
            const bool beside = (x < left && x >= left - 40) || (x > right && x <= right + 40);
            if (!beside || !isRoad(x, y))
                continue;
            const size_t i = (static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 4;
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(static_cast<int>(moving.bgra[i + c]) - static_cast<int>(still.bgra[i + c])));
            change += d;
            ++band;
        }
    }
    ASSERT_GT(band, 3000) << "no road beside the car";
    EXPECT_LT(change / band, 12.0) << "the car's paint is gathered into the road beside it";
}

}  // namespace
