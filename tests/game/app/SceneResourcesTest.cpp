// The application's scene resources on a hidden device: the sun glow, the shadow-map cascades and
// their technique switch, and the dyno chart, read back as pixels.

#include "game/app/DrivingGameApp.h"

#include "engine/core/Graph.h"
#include "engine/render/3DMesh.h"
#include "engine/render/Shader.h"
#include "engine/render/ShadowMapData.h"
#include "engine/render/Texture.h"
#include "game/data/GameOptions.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Texture.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/app/OpenedAppFixture.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Opens the application on a hidden device and checks its scene resources by drawing them and
// reading pixels back. SetUp loads shaders, fixed textures, the glow mesh and the device resources
// in that order, so each test starts from a complete app and changes only its own inputs.
// GlowPixelFrom and ReadDyno turn a drawn result into numbers, and Channel splits those into
// colour parts. The shadow tests instead set m_options and the rendering flag, call
// ApplyShadowSettings, and look at the targets the app then holds.
class SceneResourcesTest : public OpenedAppTest {
protected:
    void SetUp() override
    {
        OpenedAppTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so without this check the
        // loading below would run on an app that never opened.
        ASSERT_FALSE(HasFatalFailure());
        sys::Message msg;
        // Empties the queue left over from opening the window. PeekMessage is asked first, so
        // GetMessage is not called on an empty queue.
        while (sys::PeekMessage(msg) && sys::GetMessage(msg))
            sys::DispatchMessage(msg);
        m_app.LoadShaders();
        ASSERT_TRUE(m_app.LoadFixedTextures()) << m_app.GetErrorText();
        m_app.CreateSunGlowMesh();
        ASSERT_TRUE(m_app.CreateDeviceResources());
        // The app holds a pointer to the fixture's options: a test writes m_options, and the next
        // ApplyShadowSettings sees the change.
        m_app.m_shadowOptions = &m_options;
    }
    // Back buffer cleared black, a camera at eye looking along forward, the glow drawn.
    uint32_t GlowPixelFrom(gfx::Vector3 eye, gfx::Vector3 forward)
    {
        gfx::Device& device = *m_app.GetDevice();
        device.BeginScene();
        device.Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        gfx::Matrix view, projection;
        // The target is one forward vector from the eye, so forward need not have unit length, but
        // it must not be parallel to the up vector (0, 1, 0).
        const gfx::Vector3 at{eye.x + forward.x, eye.y + forward.y, eye.z + forward.z};
        gfx::MatrixLookAtLH(&view, eye, at, gfx::Vector3{0.0f, 1.0f, 0.0f});
        gfx::MatrixPerspectiveFovLH(&projection, 1.0f,
                                    static_cast<float>(m_app.GetWidth()) / static_cast<float>(m_app.GetHeight()), 1.0f,
                                    5000.0f);
        device.SetTransform(gfx::TransformState::View, view);
        device.SetTransform(gfx::TransformState::Projection, projection);
        m_app.RenderSunGlow(50.0f);
        device.EndScene();
        uint8_t bgra[4] = {};
        // The centre pixel looks exactly along forward, so it is lit only if the glow lies in that
        // direction.
        EXPECT_TRUE(testsupport::ReadBackPixel(device, static_cast<uint32_t>(m_app.GetWidth() / 2),
                                               static_cast<uint32_t>(m_app.GetHeight() / 2), bgra));
        gfx::Matrix after;
        // The glow is drawn without the camera's translation, so RenderSunGlow has to put the
        // caller's view back for whatever is drawn next.
        device.GetTransform(gfx::TransformState::View, after);
        EXPECT_EQ(after, view) << "the camera's view comes back";
        // The bytes arrive as blue, green, red, alpha. Alpha is forced to 0xFF, so an undrawn
        // pixel compares equal to the clear colour 0xFF000000.
        return 0xFF000000u | uint32_t(bgra[2]) << 16 | uint32_t(bgra[1]) << 8 | bgra[0];
    }

    // The dyno texture's 512 x 512 texels, A8R8G8B8.
    std::vector<uint32_t> ReadDyno()
    {
        gfx::Device& device = *m_app.GetDevice();
        std::vector<uint32_t> texels;
        gfx::Texture* copy = nullptr;
        // The render target is read through a second texture that can be locked. On failure the
        // vector comes back empty, so callers must check its size before indexing.
        if (device.CreateTexture(512, 512, 1, gfx::kUsageDynamic, gfx::Format::A8R8G8B8, gfx::Pool::Default, &copy)
            != gfx::kOk)
            return texels;
        gfx::Surface* surface = nullptr;
        copy->GetSurfaceLevel(0, &surface);
        if (device.GetRenderTargetData(m_app.m_dynoTexture->GetSurface(), surface) == gfx::kOk) {
            gfx::LockedRect locked;
            if (copy->LockRect(0, locked, nullptr, gfx::kLockReadOnly) == gfx::kOk) {
                for (int y = 0; y < 512; ++y) {
                    // The pitch is in bytes and may exceed the 2048 that 512 texels take, so each
                    // row's start is found with byte arithmetic before the cast.
                    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits)
                                                                        + static_cast<size_t>(y) * locked.pitch);
                    texels.insert(texels.end(), row, row + 512);
                }
                copy->UnlockRect(0);
            }
        }
        // GetSurfaceLevel handed out its own reference, which has to be released as well as the
        // texture's.
        surface->Release();
        copy->Release();
        return texels;
    }

    CGameOptions m_options;
};

// Takes one 8-bit part of an ARGB colour: shift 16 is red, 8 green, 0 blue. For 0xFFFFE580, shift
// 8 gives 0xE5, that is 229. The result is signed, so differences between channels cannot wrap.
int Channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

TEST_F(SceneResourcesTest, TheSunGlowSitsAlongTheLightWhereverTheCameraStands)
{
    // The light direction points towards the sun: the camera below looks along this same vector to
    // find the glow.
    m_app.m_level.lighting.lightDirection = {0.6f, 0.5f, -0.62f};
    m_app.SetSunGlowMeshColour(0xFFFFE580);
    const gfx::Vector3 towards{0.6f, 0.5f, -0.62f};
    const uint32_t atOrigin = GlowPixelFrom({0.0f, 0.0f, 0.0f}, towards);
    // Warm white: red at least as strong as blue, and clearly lit.
    EXPECT_GT(Channel(atOrigin, 16), 150);
    EXPECT_GE(Channel(atOrigin, 16), Channel(atOrigin, 0));
    // Driven 3 km away the glow has not moved: the view's translation is not used.
    const uint32_t farAway = GlowPixelFrom({3000.0f, 20.0f, -2500.0f}, towards);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(Channel(farAway, shift), Channel(atOrigin, shift), 2);
    // Looking away from the sun, nothing.
    EXPECT_EQ(GlowPixelFrom({0.0f, 0.0f, 0.0f}, {-0.6f, -0.5f, 0.62f}), 0xFF000000u);
    // The level's sun colour reaches the quad.
    m_app.SetSunGlowMeshColour(0xFF0000FF);
    // Zero red shows that the mesh colour multiplies the glow's texture; colour merely added to it
    // would leave some red.
    const uint32_t blue = GlowPixelFrom({0.0f, 0.0f, 0.0f}, towards);
    EXPECT_EQ(Channel(blue, 16), 0);
    EXPECT_GT(Channel(blue, 0), 150);
}

// The rows run in sequence on one app, so they also test the changes between states: the second
// keeps shadows on, the third has to release every target, and the fourth shows that detail 2
// gives no shadows without advanced rendering.
TEST_F(SceneResourcesTest, ShadowSettingsSwitchCascadesAndTechniques)
{
    struct Case {
        bool    advanced;
        int32_t shadowDetail;
        bool    shadows;
    } cases[] = {{true, 1, true}, {true, 2, true}, {true, 0, false}, {false, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "advanced " << c.advanced << " detail " << c.shadowDetail);
        m_app.m_advancedRendering = c.advanced;
        // This field acts as the shadow setting here: 0 turns the shadows off, 1 and 2 both turn
        // them on.
        m_options.m_shaderDetail = c.shadowDetail;
        m_app.ApplyShadowSettings();
        EXPECT_EQ(m_app.m_shadowsActive, c.shadows);
        EXPECT_EQ(g_ShaderManager.GetTechniqueMode(), c.shadows ? 2 : 1);
        for (int k = 0; k < CDrivingGameApp::kShadowCascadeCount; ++k)
            EXPECT_EQ(m_app.m_shadowMapTargets[k] != nullptr, c.shadows) << k;
        EXPECT_EQ(m_app.m_dummyColourTargets[0] != nullptr, c.shadows);
        EXPECT_EQ(m_app.m_dummyColourTargets[1] != nullptr, c.shadows);
    }
}

TEST_F(SceneResourcesTest, TheCascadesHaveTheirTableAndSurviveAReset)
{
    m_app.m_advancedRendering = true;
    m_options.m_shaderDetail = 1;
    m_app.ApplyShadowSettings();
    struct Expected {
        const char* name;
        uint32_t    size;
        float       extent, range, epsilon, bias, slope;
    } expected[] = {{"ShadowMap[0]", 1024, 40, 300, 0.0008f, 0.0002f, 2.0f},
                    {"ShadowMap[1]", 512, 100, 500, 0.001f, 0.0002f, 1.5f},
                    {"ShadowMap[2]", 512, 400, 600, 0.003f, 0.0002f, 1.0f}};
    // An ASSERT inside the lambda ends only this call of check, not the whole test.
    auto check = [&] {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const Expected& e = expected[k];
            ASSERT_NE(m_app.m_shadowMaps[k], nullptr);
            const CShadowMapData& cascade = *m_app.m_shadowMaps[k];
            ASSERT_NE(m_app.m_shadowMapTargets[k], nullptr);
            const CTexture& target = *m_app.m_shadowMapTargets[k];
            EXPECT_STREQ(target.GetPath(), e.name);
            EXPECT_EQ(target.GetWidth(), e.size);
            EXPECT_EQ(target.GetDesc().format, gfx::Format::D24S8);
            EXPECT_NE(target.GetTexture(), nullptr);
            // The cascade keeps its own pointer to the depth texture, so it must be set again
            // whenever the target's texture is recreated. The second check, after the reset, would
            // catch a stale one.
            EXPECT_EQ(cascade.m_depthTexture, target.GetTexture());
            EXPECT_NE(cascade.m_colourTarget, nullptr);
            EXPECT_STREQ(cascade.m_name, e.name);
            EXPECT_EQ(cascade.m_size, static_cast<int32_t>(e.size));
            EXPECT_FLOAT_EQ(cascade.m_extent, e.extent);
            EXPECT_FLOAT_EQ(cascade.m_depthRange, e.range);
            EXPECT_FLOAT_EQ(cascade.m_epsilon, e.epsilon);
            EXPECT_FLOAT_EQ(cascade.m_depthBias, e.bias);
            EXPECT_FLOAT_EQ(cascade.m_slopeScaleDepthBias, e.slope);
        }
        // The three cascades have two distinct sizes, 1024 and 512, and there is one dummy colour
        // target for each. Testing the sum, 1536, leaves their order open.
        EXPECT_EQ(m_app.m_dummyColourTargets[0]->GetWidth() + m_app.m_dummyColourTargets[1]->GetWidth(), 1536u);
    };
    check();
    // Applying again keeps what exists.
    CTexture* first = m_app.m_shadowMapTargets[0].get();
    m_app.ApplyShadowSettings();
    EXPECT_EQ(m_app.m_shadowMapTargets[0].get(), first);

    // A reset drops the device texture but keeps the CTexture object, so the entry is still there
    // to ask; RestoreDeviceObjects then has to fill it again.
    m_app.InvalidateDeviceObjects();
    EXPECT_EQ(m_app.m_shadowMapTargets[0]->GetTexture(), nullptr);
    ASSERT_TRUE(m_app.RestoreDeviceObjects());
    check();
}

TEST_F(SceneResourcesTest, TheDynoChartDrawsItsGridAndBothCurves)
{
    m_app.RenderDyno();  // no texture: nothing, and no fault
    m_app.CreateDynoTexture();
    ASSERT_NE(m_app.m_dynoTexture, nullptr);
    CGraph flat;
    // A curve value of 0.45 stands for 450 lb-ft. On the chart 1000 units span 512 texels upwards,
    // so the line lies at 512 - 450 * 0.512 = 281.6.
    flat.AddPoint(0.0f, 0.45f);
    flat.AddPoint(1.0f, 0.45f);
    m_app.m_dynoCurrentCurve = &flat;
    m_app.m_dynoCurrentRedline = 8000;

    // Drops alpha and does no range check, hence the size assertion before each use.
    auto at = [](const std::vector<uint32_t>& t, int x, int y) { return t[static_cast<size_t>(y) * 512 + x] & 0xFFFFFFu; };
    m_app.RenderDyno();
    std::vector<uint32_t> texels = ReadDyno();
    ASSERT_EQ(texels.size(), 512u * 512u);
    EXPECT_EQ(at(texels, 470, 470), 0xFFFFFFu) << "the chart's ground";
    // Across, 512 texels cover 10000 rpm: 2000 rpm falls at 102.4, and column 350 is about 6836
    // rpm.
    EXPECT_EQ(at(texels, 102, 470), 0x3F95C8u) << "the 2000 rpm line";
    EXPECT_EQ(at(texels, 470, 153), 0x3F95C8u) << "the 700 line";
    // Torque 450 lb-ft flat at y 281.6; half-transparent blue over white.
    const uint32_t torque = at(texels, 350, 281);
    // Half of blue's zero red plus half of white's 255 gives about 128, while the blue channel
    // stays at 255.
    EXPECT_NEAR(Channel(torque, 16), 128, 3);
    EXPECT_EQ(Channel(torque, 0), 255);
    // Power at 6836 rpm: 585 hp, y 212.4, half-transparent red.
    const uint32_t power = at(texels, 350, 212);
    EXPECT_EQ(Channel(power, 16), 255);
    EXPECT_NEAR(Channel(power, 0), 128, 3);
    // Past the redline the line stops.
    EXPECT_EQ(at(texels, 440, 281), 0xFFFFFFu);

    // The candidate is drawn opaque, over the current one.
    m_app.m_dynoCandidateCurve = &flat;
    m_app.m_dynoCandidateRedline = 9000;
    m_app.RenderDyno();
    texels = ReadDyno();
    ASSERT_EQ(texels.size(), 512u * 512u);
    EXPECT_EQ(at(texels, 350, 281), 0x0000FFu);
    EXPECT_EQ(at(texels, 440, 281), 0x0000FFu);

    // The curve pointers refer to the local graph, so the release has to clear them along with the
    // texture.
    m_app.ReleaseDynoTexture();
    EXPECT_EQ(m_app.m_dynoTexture, nullptr);
    EXPECT_EQ(m_app.m_dynoCurrentCurve, nullptr);
    EXPECT_EQ(m_app.m_dynoCandidateCurve, nullptr);
}

TEST_F(SceneResourcesTest, AMissingFixedTextureNamesItself)
{
    CTexture* texture = nullptr;
    EXPECT_FALSE(m_app.LoadTexture("nosuch.dds", texture, 0));
    EXPECT_EQ(texture, nullptr);
    EXPECT_STREQ(m_app.GetErrorText(), "Couldn't load nosuch.dds texture");
    // Loading the sun textures must also mark the static environment map for redrawing and hand
    // the new texture to the glow mesh, which SetUp has already created.
    ASSERT_TRUE(m_app.LoadSunTextures());
    EXPECT_TRUE(m_app.m_staticEnvMapDirty);
    ASSERT_NE(m_app.m_sunGlowMesh, nullptr);
    EXPECT_EQ(m_app.m_sunGlowMesh->GetSubsetTexture(0, 0), m_app.m_sunTexture);
}

}  // namespace
