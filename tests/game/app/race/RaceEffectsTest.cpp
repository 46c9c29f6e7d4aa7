// The race scene's shadows, road reflection, environment maps and post effects, on a hidden
// 1280 x 800 device with every effect on: an 8-car race on a sample track drawn by the game's
// frame, pixels and targets read back. The rules they decide by are checked as tables first.

#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include "engine/render/3DMesh.h"
#include "engine/render/CubeTexture.h"
#include "engine/render/RenderToEnvMap.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/ShadowMapData.h"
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the race's visual effects in two layers. Plain tests first try the decision rules on
// fixed numbers, with no device. The fixture then starts the game with shadows, blur and
// reflections on, loads an eight-car race, lets the cars settle and pauses it, so that frames
// differ only by what a test changes. Its tests draw frames, often after placing the camera, and
// read the back buffer, the reflection target or the app's own state. The app reads m_options
// through a pointer; a change of shader detail is followed by ApplyShadowSettings before the next
// draw.
TEST(RaceEffectRules, TVFocalLengthByFieldOfView)
{
    constexpr float kDegree = 0.017453292f;
    struct Case {
        float degrees, focal;
    };
    // The expected focal length is 200 up to 5 degrees, 6000 from 40 degrees, and a straight line
    // between. At 20 degrees the angle is 15/35 of the way, so 5800 * 15 / 35 + 200 gives about
    // 2685.7. The rows at 1 and 75 degrees hold the clamps at both ends.
    const Case cases[] = {
        {1.0f, 200.0f}, {5.0f, 200.0f}, {20.0f, (0.34906587f - 0.08726647f) * 5800.0f / 0.6108653f + 200.0f},
        {40.0f, 6000.0f}, {75.0f, 6000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_NEAR(TVCameraFocalLength(c.degrees * kDegree), c.focal, 0.5f);
    }
    EXPECT_NEAR(TVCameraFocalLength(20.0f * kDegree), 2686.0f, 1.0f);
    EXPECT_LT(TVCameraFocalLength(10.0f * kDegree), TVCameraFocalLength(30.0f * kDegree)) << "zooming in shortens it";
}

TEST(RaceEffectRules, EnvironmentMapByScreenSizeAndCameraCut)
{
    struct Case {
        bool live, setting;
        int32_t measure;
        ECarEnvMap map;
    };
    // The rows sit on both sides of each limit: 91 and up takes the live map, 61 to 90 the near
    // one, 60 and below the grid's. With the setting off the size no longer counts and the map is
    // static, but the live flag wins over both, as the last row shows with a measure of only 10.
    const Case cases[] = {
        {false, true, 100, ECarEnvMap::Live256}, {false, true, 91, ECarEnvMap::Live256},
        {false, true, 90, ECarEnvMap::Near128},  {false, true, 61, ECarEnvMap::Near128},
        {false, true, 60, ECarEnvMap::Grid128},  {false, true, 0, ECarEnvMap::Grid128},
        {false, false, 100, ECarEnvMap::Static}, {true, false, 10, ECarEnvMap::Live256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measure);
        EXPECT_EQ(ChooseCarEnvMap(c.live, c.setting, c.measure), c.map);
    }
    // The argument is a squared distance, and the limit itself is not yet a cut. A jump has to be
    // longer than the square root of 40, about 6.32 units.
    EXPECT_FALSE(IsCameraCut(40.0f));
    EXPECT_TRUE(IsCameraCut(40.01f));

    gfx::Vector4 taps[12];
    // Each tap is a fixed offset scaled by half a pixel of the given screen, x by the width and y
    // by the height. At 1280 wide half a pixel is 0.000390625, so the first tap's x comes to about
    // -0.000127. Mixing up the two sides would show in one of the two checks.
    DepthOfFieldTaps(1280.0f, 800.0f, taps);
    EXPECT_FLOAT_EQ(taps[0].x, 0.5f / 1280.0f * -0.326212f);
    EXPECT_FLOAT_EQ(taps[11].y, 0.5f / 800.0f * -0.59771f);
    EXPECT_EQ(taps[5].z, 0.0f);
}

// Pixels read back from a target, four bytes each in the order blue, green, red, alpha, with rows
// packed without padding. A failed reflection read leaves it empty with zero sizes, which the
// callers' width checks catch.
struct Frame {
    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;
    // Mean brightness (r + g + b) of a square around a pixel.
    double Brightness(int cx, int cy, int half = 4) const
    {
        return raceview::MeanBrightness(bgra, width, height, cx, cy, half);
    }
};

class RaceEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(raceview::OpenWindowAt1280x800(m_app));
        // The options are filled in before Init. The app keeps only their address, so the tests
        // can change m_options later without handing it over again.
        m_options.m_shaderDetail = 1;
        m_options.m_motionBlur = 1;
        m_options.m_carReflections = 1;
        m_app.m_shadowOptions = &m_options;
        m_app.m_motionBlurActive = true;
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        ASSERT_TRUE(m_app.m_advancedRendering) << "this machine's OpenGL runs the advanced path";
        ASSERT_TRUE(m_entry.UseSampleTrack("Brackenfield")) << "build the data target";
        ASSERT_TRUE(m_entry.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
        ASSERT_TRUE(racelevel::LoadRace(m_app, 1));
        ASSERT_TRUE(m_app.m_shadowsActive);
        // The cars have to come to rest before any test takes positions from them. The limit of
        // 2000 steps turns a race that never settles into a failed assertion instead of an endless
        // loop.
        for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
            m_app.SimulationStep();
        ASSERT_NE(g_RaceManager.m_phase, ERacePhase::Settling);
        m_app.SetGameState(Paused);  // the same race every frame
    }
    void TearDown() override
    {
        // This also runs when an assertion in SetUp failed, so there may be no window yet; hence
        // the null check after the cleanup.
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }
    Frame Draw()
    {
        m_app.Frame();
        Frame f;
        // This is an EXPECT because the ASSERT macros return without a value and cannot be used in
        // a method that returns a Frame.
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(f.bgra, f.width, f.height));
        // With the variable set, each drawn frame is also written as effects_0.ppm, effects_1.ppm
        // and so on. The count belongs to the fixture object, which is new for each test, so it
        // starts again at 0.
        if (const char* folder = std::getenv("VELKARO_SCENE_IMAGES"))
            m_app.GetDevice()->WriteBackBufferPpm(
                (std::string(folder) + "/effects_" + std::to_string(m_shot++) + ".ppm").c_str());
        return f;
    }
    // The 640 x 480 reflection target as drawn by the last frame.
    Frame ReadReflection()
    {
        Frame f;
        CTexture* reflection = m_app.m_deviceResources.RenderTexture(ReflectionMap);
        if (!reflection || !reflection->GetTexture())
            return f;
        gfx::Device* device = m_app.GetDevice();
        gfx::SurfaceDesc desc{};
        reflection->GetTexture()->GetLevelDesc(0, desc);
        gfx::Texture* copy = nullptr;
        // A render target's pixels are fetched through a texture in system memory. It takes its
        // size and format from the target, because the copy below needs both to match.
        if (device->CreateTexture(desc.width, desc.height, 1, 0, desc.format, gfx::Pool::SystemMem, &copy) != gfx::kOk)
            return f;
        gfx::Surface* copySurface = nullptr;
        gfx::LockedRect locked{};
        // The steps run in this order and stop at the first that fails, leaving the frame empty.
        // The releases below run either way, and the surface is released only if it was obtained.
        if (copy->GetSurfaceLevel(0, &copySurface) == gfx::kOk
            && device->GetRenderTargetData(reflection->GetSurface(), copySurface) == gfx::kOk
            && copy->LockRect(0, locked, nullptr, gfx::kLockReadOnly) == gfx::kOk) {
            f.width = desc.width;
            f.height = desc.height;
            f.bgra.resize(static_cast<size_t>(desc.width) * desc.height * 4);
            // Rows are copied one at a time because the locked rows may be longer than the 640 * 4
            // = 2560 bytes of pixels they hold. Copying the block in one go would then shift each
            // row against the last.
            for (uint32_t y = 0; y < desc.height; ++y)
                std::memcpy(&f.bgra[static_cast<size_t>(y) * desc.width * 4],
                            static_cast<const uint8_t*>(locked.bits) + y * static_cast<uint32_t>(locked.pitch),
                            static_cast<size_t>(desc.width) * 4);
            copy->UnlockRect(0);
        }
        if (copySurface)
            copySurface->Release();
        copy->Release();
        return f;
    }
    // Where a world point lands in the reflection target: the camera mirrored in y = 0, the
    // target's 4:3 projection.
    bool ProjectIntoReflection(Vec3 p, uint32_t width, uint32_t height, int& x, int& y)
    {
        const RaceView view = m_app.CurrentRaceView();
        gfx::Matrix camera, projection, mirror;
        gfx::MatrixLookAtLH(&camera, {view.eye.x, view.eye.y, view.eye.z}, {view.target.x, view.target.y, view.target.z},
                            {view.up.x, view.up.y, view.up.z});
        // The 5000 far plane affects only depth, which is not used here. The aspect ratio does
        // matter: it has to be the target's 640 / 480, not the window's 1280 / 800, or points
        // would land too near the middle or too far from it sideways.
        gfx::MatrixPerspectiveFovLH(&projection, view.fov, 1.3333334f, view.nearPlane, 5000.0f);
        gfx::MatrixReflect(&mirror, gfx::Plane{0.0f, 1.0f, 0.0f, 0.0f});
        // Vectors multiply from the left, so the point is first mirrored in the ground plane, then
        // taken into the camera and then projected. Another order would mirror in the camera's
        // space instead of the world's.
        const gfx::Matrix m = mirror * camera * projection;
        gfx::Vector4 clip;
        gfx::Vec3Transform(&clip, {p.x, p.y, p.z}, m);
        // A point behind the camera has no place on the target, and dividing by its w would put it
        // at a mirrored, plausible-looking pixel.
        if (clip.w <= 0.0f)
            return false;
        // The projected range -1 to 1 becomes pixels, with y turned over because rows count
        // downwards. The middle, (0, 0), lands on (320, 240) in a 640 x 480 target. A point
        // outside the target gives false, so callers never index past the pixels.
        x = static_cast<int>((clip.x / clip.w + 1.0f) * 0.5f * static_cast<float>(width));
        y = static_cast<int>((1.0f - clip.y / clip.w) * 0.5f * static_cast<float>(height));
        return x >= 0 && y >= 0 && x < static_cast<int>(width) && y < static_cast<int>(height);
    }
    void PlaceCamera(Vec3 eye, Vec3 target) { raceview::PlaceCamera(m_app, eye, target); }
    bool Project(Vec3 p, int& x, int& y) { return raceview::Project(m_app, p, x, y); }

    // The order matters: members are destroyed from the last to the first, so the app goes before
    // the options and keys it holds pointers to.
    racelevel::CRaceEntry m_entry;
    racelevel::CHeldKeys  m_keys;
    CGameOptions          m_options;
    CDrivingGameApp       m_app;
    int                   m_shot = 0;
};

// From above the first car, some ground beside it is darker with the cascades than on the basic
// path (its shadow), while the ground around it as a whole is not.
TEST_F(RaceEffectsTest, ShadowsDarkenTheGroundUnderACar)
{
    const CCarObject& car = *g_RaceCars[0];
    const Vec3 at = car.GetRenderPosition();
    const Vec3* axes = car.GetRenderAxes();
    // The half-unit shift back along the car keeps the view from being exactly vertical, where a
    // camera with a vertical up direction has no defined sideways.
    PlaceCamera(at + Vec3{0.0f, 16.0f, 0.0f} - axes[2] * 0.5f, at);
    Draw();  // the first frame of a view measures its motion from the one before
    const Frame shadows = Draw();
    ASSERT_EQ(shadows.width, 1280u);
    // The second picture is taken from the same camera in the same paused race, so each pixel can
    // be divided by its own counterpart and the road's texture cancels out.
    m_options.m_shaderDetail = 0;
    m_app.ApplyShadowSettings();
    ASSERT_FALSE(m_app.m_shadowsActive);
    const Frame basic = Draw();

    // Ground points on a ring around the car's footprint, in its own axes.
    const float ground = at.y - 0.45f;
    // Holds the brightness with shadows over the brightness without them. The grid has 15 * 19 =
    // 285 points, less the 5 * 11 = 55 over the car, which leaves 230; more than 100 have to pass
    // the checks in the loop.
    std::vector<double> ratios;
    for (float side = -3.5f; side <= 3.51f; side += 0.5f)
        for (float along = -4.5f; along <= 4.51f; along += 0.5f) {
            if (std::fabs(side) < 1.3f && std::fabs(along) < 2.8f)
                continue;  // the car itself
            const Vec3 p = at + axes[0] * side + axes[2] * along;
            int x = 0, y = 0;
            if (!Project(Vec3{p.x, ground, p.z}, x, y))
                continue;
            const double b = basic.Brightness(x, y, 2);
            // Nearly black ground is left out, since a small difference there would give a wild
            // ratio.
            if (b > 30.0)
                ratios.push_back(shadows.Brightness(x, y, 2) / b);
        }
    ASSERT_GT(ratios.size(), 100u);
    std::sort(ratios.begin(), ratios.end());
    // Sorted, the first ratio is the darkest point and must have lost over a quarter of its light.
    // The middle one stands for the ground as a whole; it stays near 1 as long as the shadow
    // covers less than half of the points.
    EXPECT_LT(ratios.front(), 0.75) << "no shadow beside the car";
    EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.12) << "the ground around the car is darkened as a whole";
}

// The reflection target is drawn from the mirrored camera and holds the sky and the sun's glow.
TEST_F(RaceEffectsTest, RoadReflectionHoldsTheSky)
{
    Draw();
    const Frame reflection = ReadReflection();
    ASSERT_EQ(reflection.width, 640u);
    ASSERT_EQ(reflection.height, 480u);
    size_t lit = 0;
    size_t sky = 0;
    // A pixel counts as lit above 60 of a possible 765, and as sky when blue is over 120 and
    // stronger than red. A quarter of the target, 76800 pixels, must be lit and a tenth, 30720,
    // must be sky.
    for (size_t i = 0; i + 3 < reflection.bgra.size(); i += 4) {
        const uint8_t* p = &reflection.bgra[i];
        lit += (p[0] + p[1] + p[2]) > 60 ? 1 : 0;
        sky += p[0] > 120 && p[0] > p[2] ? 1 : 0;  // light and bluer than red
    }
    EXPECT_GT(lit, 640u * 480u / 4) << "the reflection target is empty";
    EXPECT_GT(sky, 640u * 480u / 10) << "no sky in the reflection";
}

// The road under a near car reflects no sky: its top-down shadow lies in the reflection target
// where the road looks it up, and only while the projected car shadows are on.
TEST_F(RaceEffectsTest, TheRoadUnderACarReflectsNoSky)
{
    const CCarObject& car = *g_RaceCars[0];
    const Vec3 at = car.GetRenderPosition();
    const Vec3* axes = car.GetRenderAxes();
    PlaceCamera(at + Vec3{0.0f, 3.0f, 0.0f} - axes[2] * 10.0f, at);
    const Vec3 ground{at.x, at.y - 0.45f, at.z};
    // The point beside the car is the yardstick: it is in the same frame at a similar distance, so
    // the test compares two brightnesses instead of relying on a fixed one.
    const Vec3 beside = ground + axes[0] * 4.5f;  // past the reach of the car's 12-unit shadow
    for (bool shadows : {true, false}) {
        SCOPED_TRACE(shadows ? "projected car shadows on" : "off");
        m_app.m_raceEffects.projectedCarShadows = shadows;
        Draw();
        EXPECT_GT(car.GetLodLevel(), 40) << "the car is near enough for its reflected shadow";
        const Frame reflection = ReadReflection();
        ASSERT_EQ(reflection.width, 640u);
        int ux = 0, uy = 0, bx = 0, by = 0;
        ASSERT_TRUE(ProjectIntoReflection(ground, reflection.width, reflection.height, ux, uy));
        ASSERT_TRUE(ProjectIntoReflection(beside, reflection.width, reflection.height, bx, by));
        // With 200 beside the car, for example, the point under it has to be below 120 with the
        // shadows and above 160 without them. The gap between the limits keeps small changes in
        // the sky from deciding the result.
        const double under = reflection.Brightness(ux, uy, 3), side = reflection.Brightness(bx, by, 3);
        ASSERT_GT(side, 60.0) << "sky in the reflection beside the car";
        if (shadows)
            EXPECT_LT(under, side * 0.6) << "the reflection under the car holds the sky";
        else
            EXPECT_GT(under, side * 0.8) << "the reflection is darkened without the shadows";
    }
}

// A camera jump turns the per-pixel blur off for that frame only; the TV camera focuses by its zoom.
TEST_F(RaceEffectsTest, ACameraCutStopsTheBlurAndTheTVCameraFocuses)
{
    CShader* blur = m_app.m_effects[PixelMotionBlurEffect];
    ASSERT_NE(blur, nullptr) << "the motion-blur effect ships with the game";
    ASSERT_TRUE(m_app.PostProcessWanted());
    gfx::Effect& e = *blur->GetEffect();
    // Reads what the last drawn frame left in the effect, so it has to follow a Draw. The -1 start
    // tells a failed read from both real answers, 0 and 1.
    auto pixelBlur = [&] {
        float v = -1.0f;
        e.GetFloat(e.GetParameterByName("PixelBlurConst"), v);
        return v;
    };
    const Vec3 at = g_RaceCars[0]->GetRenderPosition();
    PlaceCamera(at + Vec3{0.0f, 3.0f, -8.0f}, at);
    Draw();
    const int ran = m_app.m_raceEffects.postProcessFrames;
    Draw();
    EXPECT_GT(m_app.m_raceEffects.postProcessFrames, ran);
    EXPECT_EQ(pixelBlur(), 1.0f) << "a still camera blurs";
    PlaceCamera(at + Vec3{0.0f, 3.0f, -8.0f - 6.4f}, at);  // 6.4 m: 40.96, just past the cut
    Draw();
    EXPECT_EQ(pixelBlur(), 0.0f) << "a cut is blurred";
    // Nothing moves before this frame, so the distance from the previous one is zero again and the
    // blur has to return by itself.
    Draw();
    EXPECT_EQ(pixelBlur(), 1.0f) << "the frame after the cut blurs again";
    EXPECT_FALSE(m_app.m_raceEffects.lastDepthOfField) << "only the TV cameras focus";

    m_app.SelectTVCamera();
    CCameraMode* tv = m_app.GetActiveCamera();
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(tv->GetType(), kCameraTypeTV);
    constexpr float k20Degrees = 0.34906587f;
    // All three are set alike so that blending the previous and current values gives 20 degrees at
    // any point between two steps.
    tv->m_fov = tv->m_prevFov = tv->m_interpFov = k20Degrees;
    Draw();
    ASSERT_TRUE(m_app.m_raceEffects.lastDepthOfField);
    const float fov = m_app.CurrentRaceView().fov;
    EXPECT_NEAR(m_app.m_raceEffects.lastFocalLength, TVCameraFocalLength(fov), 0.01f);
    CShader* focus = m_app.m_effects[DepthOfFieldEffect];
    ASSERT_NE(focus, nullptr);
    float focal = 0.0f;
    focus->GetEffect()->GetFloat(focus->GetEffect()->GetParameterByName("g_fFocalLength"), focal);
    // The effect receives the focal length divided by 4000: about 2686 arrives as 0.671. Both
    // sides take the angle from the view that was drawn.
    EXPECT_NEAR(focal * 4000.0f, TVCameraFocalLength(fov), 0.05f);
    gfx::Vector4 taps[12];
    ASSERT_EQ(focus->GetEffect()->GetVectorArray(focus->GetEffect()->GetParameterByName("filterTaps"), taps, 12), gfx::kOk);
    EXPECT_FLOAT_EQ(taps[3].y, 0.5f / 800.0f * 0.620716f);

    // No post effects without shadows, whatever the blur setting; none without the blur's effect.
    const int before = m_app.m_raceEffects.postProcessFrames;
    m_options.m_shaderDetail = 0;
    m_app.ApplyShadowSettings();
    ASSERT_TRUE(m_options.m_motionBlur != 0);
    Draw();
    EXPECT_EQ(m_app.m_raceEffects.postProcessFrames, before);
    m_options.m_shaderDetail = 1;
    m_app.ApplyShadowSettings();
    // Taking the effect out of its slot stands for a game without it. A frame must still come out,
    // with the count of post-processed frames unchanged.
    m_app.m_effects[PixelMotionBlurEffect] = nullptr;
    EXPECT_FALSE(m_app.PostProcessWanted());
    const Frame without = Draw();
    EXPECT_EQ(m_app.m_raceEffects.postProcessFrames, before);
    EXPECT_FALSE(without.bgra.empty());
}

// Drawn cars get environment maps by size; a reset loses none of the targets and gives the same frame.
TEST_F(RaceEffectsTest, EnvironmentMapsAndAResetKeepEverything)
{
    const Vec3 at = g_RaceCars[0]->GetRenderPosition();
    PlaceCamera(at + Vec3{0.0f, 2.0f, -5.0f}, at);
    // The level of detail and the chosen maps are read only after drawing. A value over 90 puts
    // the car in the live 256 row of the rule tested above.
    for (int i = 0; i < 3; ++i)
        Draw();
    EXPECT_GT(g_RaceCars[0]->GetLodLevel(), 90) << "the near car is large on screen";
    ASSERT_NE(m_app.m_deviceResources.CubeTexture(EnvMapCar256), nullptr);
    EXPECT_EQ(g_RaceCars[0]->GetEnvironmentMap(0), m_app.m_deviceResources.CubeTexture(EnvMapCar256)->GetCubeTexture());
    EXPECT_EQ(g_RaceCars[0]->GetEnvironmentMap(1), m_app.m_deviceResources.CubeTexture(EnvMapSky)->GetCubeTexture());
    EXPECT_TRUE(m_app.m_raceEffects.skyEnvMapDrawn);
    const Frame before = Draw();
    const int drawn = m_app.m_framesDrawn;

    m_app.GetDevice()->SimulateLoss(1);
    m_app.Frame();
    m_app.Frame();
    const Frame after = Draw();
    EXPECT_GT(m_app.m_framesDrawn, drawn);
    for (int k = 0; k < CDrivingGameApp::kShadowCascadeCount; ++k) {
        ASSERT_NE(m_app.m_shadowMapTargets[k], nullptr) << k;
        // The shadow map data holds its own pointer to the target's texture. The targets may be
        // made again after a loss, so the pointer has to be the new one.
        EXPECT_EQ(m_app.m_shadowMaps[k]->m_depthTexture, m_app.m_shadowMapTargets[k]->GetTexture()) << k;
    }
    for (int i = 0; i < kEnvMapSlots; ++i) {
        ASSERT_NE(m_app.m_deviceResources.CubeTexture(i), nullptr) << i;
        EXPECT_NE(m_app.m_deviceResources.CubeTexture(i)->GetCubeTexture(), nullptr) << i;
    }
    for (const auto& renderer : m_app.m_raceEffects.envRenderers)
        ASSERT_NE(renderer, nullptr);
    EXPECT_NE(m_app.m_deviceResources.RenderTexture(ReflectionMap), nullptr);
    EXPECT_NE(m_app.m_deviceResources.MotionBlurTarget(2), nullptr);
    EXPECT_EQ(g_RaceCars[0]->GetEnvironmentMap(0), m_app.m_deviceResources.CubeTexture(EnvMapCar256)->GetCubeTexture())
        << "the car draws with the map made again";
    // Equal sizes have to be certain before the loop, which uses one index for both pictures. An
    // exact match can be asked for because the race is paused and the camera has not moved.
    ASSERT_EQ(after.bgra.size(), before.bgra.size());
    size_t differing = 0;
    for (size_t i = 0; i < after.bgra.size(); ++i)
        differing += after.bgra[i] != before.bgra[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "the frame after the reset differs from the one before";
}

}  // namespace
namespace {

// The roof of every car, seen from behind and above as the chase camera sees it, shows its paint,
// not the seats below it: the colour at the roof's middle has the tint of the paint on the car's tail.
TEST_F(RaceEffectsTest, CarRoofsArePaintedFromTheChaseCamera)
{
    // Gives the shares of red, green and blue over a 5 x 5 square, so that brightness drops out. A
    // pixel of 200, 100, 50 gives about 0.57, 0.29, 0.14 at any exposure. The added 1 avoids
    // dividing by zero on black. The point must lie at least two pixels inside the frame, as
    // nothing here checks it.
    auto tint = [](const Frame& f, int x, int y, double (&out)[3]) {
        double sum[3] = {};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const uint8_t* p = &f.bgra[(static_cast<size_t>(y + dy) * f.width + static_cast<size_t>(x + dx)) * 4];
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[2 - c];
            }
        const double total = sum[0] + sum[1] + sum[2] + 1.0;
        for (int c = 0; c < 3; ++c)
            out[c] = sum[c] / total;
    };
    for (bool basic : {false, true}) {
        m_options.m_shaderDetail = basic ? 0 : 1;
        m_app.ApplyShadowSettings();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(g_RaceCars[i]->GetDefinition()->m_displayName) + (basic ? " basic" : " advanced"));
            const CCarObject& car = *g_RaceCars[i];
            const C3DMesh& mesh = *car.GetMesh();
            const MeshSubset& body = *mesh.GetSubset(0);
            ASSERT_STREQ(body.name, "body");
            // The roof: the body's highest vertices, in the car's frame.
            const uint8_t* bytes = mesh.VertexBytes();
            ASSERT_NE(bytes, nullptr);
            float top = -1e9f;
            // A vertex begins with its position as three floats, and the stride leads to the next
            // one. Index 1 is the height and index 2 the place along the car, with the rear at the
            // low end.
            for (int32_t v = body.minIndex; v < body.minIndex + body.vertexCount; ++v)
                top = std::max(top, reinterpret_cast<const float*>(bytes + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride()))[1]);
            Vec3 roof{0.0f, 0.0f, 0.0f};
            int n = 0;
            for (int32_t v = body.minIndex; v < body.minIndex + body.vertexCount; ++v) {
                const float* p = reinterpret_cast<const float*>(bytes + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride()));
                // The vertices within 2 cm of the top are averaged to find the roof's middle. With
                // a top of 1.40, those above 1.38 count. The highest vertex always qualifies, so n
                // stays 0 only for an empty body, which the assertion stops before the division.
                if (p[1] > top - 0.02f)
                    roof = roof + Vec3{p[0], p[1], p[2]}, ++n;
            }
            ASSERT_GT(n, 0);
            roof = roof * (1.0f / static_cast<float>(n));
            // The paint to compare with: the top of the body's rearmost 30 cm (boot lid or tailgate).
            float rearZ = 1e9f;
            for (int32_t v = body.minIndex; v < body.minIndex + body.vertexCount; ++v)
                rearZ = std::min(rearZ, reinterpret_cast<const float*>(bytes + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride()))[2]);
            float rearTop = -1e9f;
            for (int32_t v = body.minIndex; v < body.minIndex + body.vertexCount; ++v) {
                const float* p = reinterpret_cast<const float*>(bytes + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride()));
                // This needs the finished rearZ, so it takes a second pass. The limit of 0.3 on
                // each side keeps to the middle of the tail, where the sample point lies.
                if (p[2] < rearZ + 0.3f && std::fabs(p[0]) < 0.3f)
                    rearTop = std::max(rearTop, p[1]);
            }
            gfx::Matrix world, noRoll;
            // The matrix comes from the pose the car is drawn with, so points measured in the mesh
            // land where the frame shows them.
            car.GetPartMatrix(car.GetDefinition()->m_parts[0].partType, 0, world, noRoll, car.RenderPose());
            gfx::Vector3 roofWorld, flankWorld;
            gfx::Vec3TransformCoord(&roofWorld, {roof.x, roof.y - 0.01f, roof.z}, world);
            gfx::Vec3TransformCoord(&flankWorld, {0.0f, rearTop - 0.01f, rearZ + 0.15f}, world);
            const Vec3 at{roofWorld.x, roofWorld.y, roofWorld.z};
            const Vec3* axes = car.GetRenderAxes();
            // The camera looks straight at the roof from behind, above and to one side, which puts
            // the roof near the middle of the picture and keeps the tail in view.
            PlaceCamera(at - axes[2] * 6.0f + axes[0] * 2.5f + Vec3{0.0f, 2.5f, 0.0f}, at);
            Draw();
            const Frame frame = Draw();
            int rx = 0, ry = 0, fx = 0, fy = 0;
            ASSERT_TRUE(Project(at, rx, ry));
            ASSERT_TRUE(Project({flankWorld.x, flankWorld.y, flankWorld.z}, fx, fy));
            double roofTint[3], flankTint[3];
            tint(frame, rx, ry, roofTint);
            tint(frame, fx, fy, flankTint);
            // Seats and the headliner are grey or brown; the paint is a colour. Lit from another
            // angle and with its sheen the roof is paler than the tail, but of the same hue.
            auto strongest = [](const double (&t)[3]) { return static_cast<int>(std::max_element(t, t + 3) - t); };
            auto weakest = [](const double (&t)[3]) { return static_cast<int>(std::min_element(t, t + 3) - t); };
            // Grey has equal shares of a third and a spread of 0. The spread alone would pass a
            // brown seat, so the strongest and weakest channels must also be those of the tail.
            const double saturation = *std::max_element(roofTint, roofTint + 3) - *std::min_element(roofTint, roofTint + 3);
            EXPECT_GT(saturation, 0.08) << "a grey roof";
            EXPECT_EQ(strongest(roofTint), strongest(flankTint));
            EXPECT_EQ(weakest(roofTint), weakest(flankTint))
                << "roof " << roofTint[0] << " " << roofTint[1] << " " << roofTint[2] << ", tail " << flankTint[0] << " "
                << flankTint[1] << " " << flankTint[2];
        }
    }
}

}  // namespace
