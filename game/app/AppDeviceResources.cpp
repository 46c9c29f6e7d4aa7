/*
 * Makes the application's device resources and carries them through a device reset: two global
 * triangle buffers, a dynamic vertex buffer, render textures, motion blur targets and cube maps.
 * Create rebuilds the triangle buffers on every call but otherwise fills only empty slots, so it
 * can be called again to replace what is gone. Only a failed vertex buffer makes it return false;
 * a texture that fails leaves a null slot, which users must test for. Around a reset the order is
 * Invalidate, Restore, then Create, because Restore does not bring back the vertex buffer or the
 * cube maps.
 */
#include "game/app/AppDeviceResources.h"

#include "engine/render/CubeTexture.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "platform/gfx/Buffers.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"

namespace {

struct RenderTextureSpec {
    const char* name;
    uint32_t    width;
    uint32_t    height;
};
// Indexed by the render texture enum, so the rows must stay in its order. A missing row would
// still compile, as a null name with zero size.
constexpr RenderTextureSpec kRenderTextures[AppRenderTextureCount] = {
    {"carshadowblur", 512, 512}, {"reflectionmap", 640, 480}, {"hudminimap", 128, 128},
    {"hudodometer", 256, 32},    {"bloomtexture", 160, 120},  {"bloomtexture", 160, 120},
};

struct CubeSpec {
    uint32_t edge;
    bool     highQuality;
};
// The last is the other kind of cube map.
constexpr CubeSpec kCubeTextures[kAppCubeTextureCount] = {{256, false}, {128, false}, {128, false}, {256, false}, {256, true}};

// A position of three floats, a packed colour and two pairs of texture coordinates: 12 + 4 + 16 =
// 32. Create passes this stride as a separate literal, so a change of format must change both.
constexpr uint32_t kSceneVertexFormat = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex2;     // 32 bytes
// Four floats of already transformed position, a colour and one texture pair: 16 + 4 + 8 = 28,
// again matched by the literal in Create.
constexpr uint32_t kScreenVertexFormat = gfx::kFvfXyzRhw | gfx::kFvfDiffuse | gfx::kFvfTex1;  // 28 bytes
constexpr int32_t  kSceneTriangles = 10000;
constexpr int32_t  kScreenTriangles = 8000;

}  // namespace

bool MeetsMinimumCaps(const gfx::Caps& caps) { return gfx::ShaderVersionAtLeast(caps.pixelShaderVersion, 2, 0); }

bool CanRunAdvancedRendering(const gfx::Caps& caps, bool depthStencilTextures)
{
    return gfx::ShaderVersionAtLeast(caps.pixelShaderVersion, 3, 0) && depthStencilTextures;
}

// Needs two render targets written in one pass, with bit depths that may differ. Half-float
// support is not read from the caps: the caller finds it out and passes it in.
bool CanRunMotionBlur(const gfx::Caps& caps, bool halfFloatTargets)
{
    return caps.numSimultaneousRTs >= 2 && gfx::ShaderVersionAtLeast(caps.pixelShaderVersion, 3, 0) && halfFloatTargets
        && (caps.primitiveMiscCaps & gfx::kMiscCapsMrtIndependentBitDepths) != 0;
}

CAppDeviceResources::CAppDeviceResources() = default;

CAppDeviceResources::~CAppDeviceResources()
{
    // The triangle buffers are globals of their own that may already be gone at static
    // destruction: Cleanup's Release has let them go by then.
    ReleaseOwn();
}

// motionBlur is also an output: wanted comes back false when the device can't do it. errorText may
// be null and is written only when the result is false; by then the triangle buffers have been
// remade, but no texture has been attempted.
bool CAppDeviceResources::Create(gfx::Device& device, const gfx::Caps& caps, MotionBlurRequest& motionBlur,
                                 const char** errorText)
{
    // Made afresh each time: their batches point at the old buffers.
    g_SceneTriangleBuffer.Release();
    g_ScreenTriangleBuffer.Release();
    g_SceneTriangleBuffer.Create(kSceneVertexFormat, 32, kSceneTriangles);
    g_ScreenTriangleBuffer.Create(kScreenVertexFormat, 28, kScreenTriangles);

    if (!m_litVertices
        && gfx::Failed(device.CreateVertexBuffer(kLitVertexBufferBytes, gfx::kUsageDynamic | gfx::kUsageWriteOnly, 0,
                                                 gfx::Pool::Default, &m_litVertices))) {
        // Null is the one mark of a missing buffer, tested here and before each Release call.
        m_litVertices = nullptr;
        if (errorText)
            *errorText = "Couldn't create LITVERTEX1 vertex buffer";
        return false;
    }

    if (!CanRunMotionBlur(caps, motionBlur.halfFloatTargets))
        motionBlur.wanted = false;
    // The scene copy and the focus target serve the post-processing only, which needs the
    // velocity target: without it they would be two back buffers' worth of unread texture.
    for (int i = 0; i < 2 && motionBlur.wanted; ++i)
        if (!m_motionBlurTargets[i]) {
            // A target already held is kept whatever size is asked for; only an empty slot takes
            // the requested width and height.
            m_motionBlurTargets[i] = std::make_unique<CTexture>();
            if (!m_motionBlurTargets[i]->Create("motionblur", static_cast<uint32_t>(motionBlur.width),
                                                static_cast<uint32_t>(motionBlur.height), 1, 32, false, false))
                m_motionBlurTargets[i].reset();
        }
    if (motionBlur.wanted && !m_motionBlurTargets[2]) {
        m_motionBlurTargets[2] = std::make_unique<CTexture>();
        if (!m_motionBlurTargets[2]->CreateHalfFloatTarget("velocity", static_cast<uint32_t>(motionBlur.width),
                                                           static_cast<uint32_t>(motionBlur.height)))
            m_motionBlurTargets[2].reset();
    }

    bool bloom = gfx::ShaderVersionAtLeast(caps.pixelShaderVersion, 1, 1);
    for (int i = 0; i < AppRenderTextureCount; ++i) {
        if (m_renderTextures[i] || ((i == BloomFirst || i == BloomSecond) && !bloom))
            continue;
        const RenderTextureSpec& spec = kRenderTextures[i];
        // The object is put in its slot first and dropped again if its Create fails, so a filled
        // slot means that creation succeeded. The motion blur targets and cube maps follow the
        // same rule.
        m_renderTextures[i] = std::make_unique<CTexture>();
        // The HUD's minimap and odometer are drawn over the HUD with their own alpha.
        const bool alpha = i == HudMinimap || i == HudOdometer;
        if (!m_renderTextures[i]->Create(spec.name, spec.width, spec.height, 1, 32, alpha, false))
            m_renderTextures[i].reset();
    }

    for (int i = 0; i < kAppCubeTextureCount; ++i)
        if (!m_cubeTextures[i]) {
            m_cubeTextures[i] = std::make_unique<CCubeTexture>();
            if (!m_cubeTextures[i]->Create(kCubeTextures[i].edge, kCubeTextures[i].highQuality))
                m_cubeTextures[i].reset();
        }
    return true;
}

// For use before the device is reset. The textures keep their objects, so that Restore can revive
// them in place.
void CAppDeviceResources::Invalidate()
{
    g_SceneTriangleBuffer.OnLostDevice();
    g_ScreenTriangleBuffer.OnLostDevice();
    if (m_litVertices)
        m_litVertices->Release();
    // Nulled because Restore leaves this buffer alone: the empty pointer is what makes the next
    // Create allocate it.
    m_litVertices = nullptr;
    for (auto& texture : m_renderTextures)
        if (texture)
            texture->OnLostDevice();
    for (auto& target : m_motionBlurTargets)
        if (target)
            target->OnLostDevice();
    // Cube render targets keep nothing worth restoring: Create makes them again.
    for (auto& cube : m_cubeTextures)
        cube.reset();
}

// For use once the device is back. A texture that can't be revived is dropped, which leaves its
// slot empty for the next Create to try again.
void CAppDeviceResources::Restore()
{
    g_SceneTriangleBuffer.OnResetDevice();
    g_ScreenTriangleBuffer.OnResetDevice();
    for (auto& texture : m_renderTextures)
        if (texture && !texture->OnResetDevice())
            texture.reset();
    for (auto& target : m_motionBlurTargets)
        if (target && !target->OnResetDevice())
            target.reset();
}

// Lets go of everything, the global triangle buffers included, so it must run while those globals
// still exist.
void CAppDeviceResources::Release()
{
    g_SceneTriangleBuffer.Release();
    g_ScreenTriangleBuffer.Release();
    ReleaseOwn();
}

// Leaves every pointer null, so the destructor running after Release frees nothing twice.
void CAppDeviceResources::ReleaseOwn()
{
    if (m_litVertices)
        m_litVertices->Release();
    m_litVertices = nullptr;
    for (auto& texture : m_renderTextures)
        texture.reset();
    for (auto& target : m_motionBlurTargets)
        target.reset();
    for (auto& cube : m_cubeTextures)
        cube.reset();
}
