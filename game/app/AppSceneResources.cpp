/*
 * Makes, draws, resets and frees device objects of the race scene and the dyno chart: sun textures
 * and glow quad, shadow cascades, chart texture. ApplyShadowSettings chooses between the cascades
 * with the advanced techniques and the basic techniques, where cars may have shadow textures of
 * their own. RenderDyno draws the chart into its texture through the shared lit vertex buffer.
 * InvalidateSceneResources runs before a device reset and RestoreSceneResources after it, as the
 * cascades borrow texture pointers that must be fetched again.
 */
#include "game/app/DrivingGameApp.h"

#include "engine/render/3DMesh.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/RenderToEnvMap.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/ShadowMapData.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/AppText.h"
#include "game/data/GameOptions.h"
#include "game/vehicles/CarObject.h"
#include "game/data/Profiles.h"
#include "platform/gfx/Buffers.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kDataFolder = "data";

// One cascade's settings, copied into its CShadowMapData by CreateShadowMaps. The size is in
// texels and should be 1024 or 512: the colour target is chosen by testing for 1024, and any other
// size is paired with the 512 one.
struct CascadeSpec {
    const char* name;
    int32_t     size;
    float       extent, depthRange, epsilon, depthBias, slopeScaleDepthBias;
};
// Three cascades of falling resolution over growing areas around the camera.
constexpr CascadeSpec kCascades[CDrivingGameApp::kShadowCascadeCount] = {
    {"ShadowMap[0]", 1024, 40.0f, 300.0f, 0.0008f, 0.0002f, 2.0f},
    {"ShadowMap[1]", 512, 100.0f, 500.0f, 0.001f, 0.0002f, 1.5f},
    {"ShadowMap[2]", 512, 400.0f, 600.0f, 0.003f, 0.0002f, 1.0f},
};

// The field order is fixed by kGlowFvf: position, then diffuse colour, then one texture coordinate
// pair, 12 + 4 + 8 bytes.
struct SunGlowVertex {
    float    x, y, z;
    uint32_t colour;
    float    u, v;
};
static_assert(sizeof(SunGlowVertex) == 24, "the glow quad's vertices are 24 bytes");

constexpr uint32_t kGlowFvf = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex1;
constexpr uint32_t kDefaultSunColour = 0xFFFFE580;
constexpr int32_t  kDynoSize = 512;
// A multiple of three, so a full load ends on a whole triangle, the 500th. It must shrink if
// kLitVertexBufferBytes does, because DrawDynoTriangles copies without asking the buffer for its
// size.
constexpr uint32_t kDynoVerticesPerDraw = 1500;  // the 36000-byte buffer of 24-byte vertices

// The caller's options win, then the current ones, then a default set built on first use, so there
// is something to read even before options exist.
const CGameOptions& OptionsOf(const CGameOptions* chosen)
{
    static const CGameOptions s_defaults;
    return chosen ? *chosen : g_CurrentOptions ? *g_CurrentOptions : s_defaults;
}

void SetEffectMatrix(CShader* effect, EShaderParam param, const gfx::Matrix& m)
{
    if (effect && effect->GetEffect())
        if (gfx::EffectHandle h = effect->GetHandle(param))
            effect->GetEffect()->SetMatrix(h, m);
}

}  // namespace

// Overwrites out without releasing what it held, so callers release the old texture or test for it
// first. On failure out is null and the error text names the file.
bool CDrivingGameApp::LoadTexture(const char* name, CTexture*& out, int mipSetting)
{
    char path[512];
    std::snprintf(path, sizeof(path), "%s\\%s", kDataFolder, name);
    out = g_TextureManager.Load(path, mipSetting, false);
    if (!out) {
        char text[300];
        std::snprintf(text, sizeof(text), "Couldn't load %s texture", name);
        SetErrorText(text);
        return false;
    }
    return true;
}

bool CDrivingGameApp::LoadSunTextures()
{
    // Anything held is let go first, so this can be called again to load the three afresh without
    // leaking a reference.
    for (CTexture** held : {&m_sunTexture, &m_sunTrackSpecularTexture, &m_sunEnvMapTexture}) {
        if (*held)
            g_TextureManager.Release(*held);
        *held = nullptr;
    }
    // The quad still has the pointer of the texture just released. Clearing it here means a failed
    // load below leaves the quad without a texture instead of with a stale one.
    if (m_sunGlowMesh && m_sunGlowMesh->GetSubsetCount() > 0)
        m_sunGlowMesh->SetSubsetTexture(0, nullptr, 0);
    if (!LoadTexture("sun.dds", m_sunTexture, 0) || !LoadTexture("suntrackspecular.dds", m_sunTrackSpecularTexture, 0)
        || !LoadTexture("sunenvmap.dds", m_sunEnvMapTexture, 0))
        return false;
    if (m_sunGlowMesh && m_sunGlowMesh->GetSubsetCount() > 0)
        m_sunGlowMesh->SetSubsetTexture(0, m_sunTexture, 0);
    m_staticEnvMapDirty = true;
    return true;
}

bool CDrivingGameApp::LoadFixedTextures()
{
    // The sun's, then the rest in start-up's order (RaceOverlays.cpp): the first missing one names itself.
    if (!LoadSunTextures() || !LoadOverlayTextures())
        return false;
    if (!m_skidmarkTexture && !LoadTexture("white16x16.dds", m_skidmarkTexture, 0))
        return false;
    return true;
}

void CDrivingGameApp::ReleaseFixedTextures()
{
    // Unhooked while the texture is still held, since the subset keeps a bare pointer. When
    // ReleaseSceneResources calls, the mesh has already gone and this is skipped.
    if (m_sunGlowMesh && m_sunGlowMesh->GetSubsetCount() > 0)
        m_sunGlowMesh->SetSubsetTexture(0, nullptr, 0);
    for (CTexture** held : {&m_sunTexture, &m_sunTrackSpecularTexture, &m_sunEnvMapTexture, &m_minimapTrackTexture,
                             &m_skidmarkTexture}) {
        if (*held)
            g_TextureManager.Release(*held);
        *held = nullptr;
    }
}

// Builds a quad from -1 to 1 in x and y, so the size RenderSunGlow scales by is half its edge: 50
// gives a glow 100 units across. On failure the mesh stays null, which its users test for.
void CDrivingGameApp::CreateSunGlowMesh()
{
    const SunGlowVertex vertices[4] = {{-1.0f, 1.0f, 0.0f, kDefaultSunColour, 0.0f, 0.0f},
                                    {1.0f, 1.0f, 0.0f, kDefaultSunColour, 1.0f, 0.0f},
                                    {1.0f, -1.0f, 0.0f, kDefaultSunColour, 1.0f, 1.0f},
                                    {-1.0f, -1.0f, 0.0f, kDefaultSunColour, 0.0f, 1.0f}};
    const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
    m_sunGlowMesh = std::make_unique<C3DMesh>();
    if (!m_sunGlowMesh->CreateFromMemory(kGlowFvf, vertices, 4, sizeof(SunGlowVertex), indices, 6)) {
        m_sunGlowMesh.reset();
        return;
    }
    m_sunGlowMesh->AddSubset("Light", 0, 0, 4, 0, 2, g_ShaderManager.Find("lightglow"));
    // Null if the sun's textures are not loaded yet; LoadSunTextures then sets it, so the two may
    // run in either order.
    m_sunGlowMesh->SetSubsetTexture(0, m_sunTexture, 0);
}

void CDrivingGameApp::SetSunGlowMeshColour(uint32_t argb)
{
    if (!m_sunGlowMesh)
        return;
    // The cast holds only because CreateSunGlowMesh built the mesh from SunGlowVertex; another
    // vertex layout there would have its bytes overwritten here.
    auto* vertices = static_cast<SunGlowVertex*>(m_sunGlowMesh->LockVertices());
    if (!vertices)
        return;
    for (int32_t i = 0; i < m_sunGlowMesh->GetVertexCount(); ++i)
        vertices[i].colour = argb;
    m_sunGlowMesh->UnlockVertices();
}

void CDrivingGameApp::InitScreenQuad()
{
    const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);
    constexpr uint32_t kColour = 0xAA808080;
    // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up
    // with pixels: at 640 wide the quad runs from -0.5 to 639.5. The corners are in triangle-strip
    // order, and the quad must be filled again when the screen size changes.
    m_screenQuad[0] = {w - 0.5f, -0.5f, 0.0f, 1.0f, kColour, 1.0f, 0.0f};
    m_screenQuad[1] = {w - 0.5f, h - 0.5f, 0.0f, 1.0f, kColour, 1.0f, 1.0f};
    m_screenQuad[2] = {-0.5f, -0.5f, 0.0f, 1.0f, kColour, 0.0f, 0.0f};
    m_screenQuad[3] = {-0.5f, h - 0.5f, 0.0f, 1.0f, kColour, 0.0f, 1.0f};
}

void CDrivingGameApp::RenderSunGlow(float size)
{
    gfx::Device* device = GetDevice();
    if (!device || !m_sunGlowMesh)
        return;
    gfx::Matrix savedView, projection;
    device->GetTransform(gfx::TransformState::View, savedView);
    device->GetTransform(gfx::TransformState::Projection, projection);
    // As if the camera stood at the origin: the glow stays with the sky however far one drives.
    gfx::Matrix view = savedView;
    view.m[3][0] = view.m[3][1] = view.m[3][2] = 0.0f;
    device->SetTransform(gfx::TransformState::View, view);

    const Vec3& light = m_level.lighting.lightDirection;
    const gfx::Vector3 towards{light.x, light.y, light.z};
    gfx::Matrix lookAt, facing;
    // Looking from the origin along the light and inverting that view gives a rotation that turns
    // the quad square to the viewer. A light pointing straight up or down is parallel to the up
    // vector and leaves no usable view, hence the identity as fallback.
    gfx::MatrixLookAtLH(&lookAt, gfx::Vector3{0.0f, 0.0f, 0.0f}, towards, gfx::Vector3{0.0f, 1.0f, 0.0f});
    if (!gfx::MatrixInverse(&facing, nullptr, lookAt))
        gfx::MatrixIdentity(&facing);
    facing.m[3][0] = facing.m[3][1] = facing.m[3][2] = 0.0f;
    gfx::Matrix scale, place;
    gfx::MatrixScaling(&scale, size, size, size);
    gfx::MatrixTranslation(&place, light.x * 500.0f, light.y * 500.0f, light.z * 500.0f);
    // Vectors are rows, so the factors apply from left to right: scale, turn, then move 500 times
    // the light vector out. Moving before turning would swing the quad away from the sun's place.
    const gfx::Matrix world = scale * facing * place;
    device->SetTransform(gfx::TransformState::World, world);

    const MeshSubset* subset = m_sunGlowMesh->GetSubset(0);
    // The effect takes its matrix from here and not from the device, so it needs the view without
    // translation too; with savedView the glow would drift as the camera moves.
    SetEffectMatrix(subset ? subset->effect : nullptr, SP_WorldViewProjection, world * view * projection);
    CMeshDevice meshDevice(device);
    m_sunGlowMesh->Draw(meshDevice);

    // Only the view is put back as it was. The world transform is left at a default matrix, so the
    // next draw has to set its own.
    device->SetTransform(gfx::TransformState::View, savedView);
    device->SetTransform(gfx::TransformState::World, gfx::Matrix{});
}

// Makes whatever is missing and refills every cascade's settings, so it can be called again at any
// time. A texture that could not be made stays null and is tried again on the next call.
void CDrivingGameApp::CreateShadowMaps()
{
    constexpr uint32_t kDummySizes[2] = {1024, 512};
    constexpr const char* kDummyNames[2] = {"DummyColorTarget1024", "DummyColorTarget512"};
    // Direct3D 9 wants a colour target bound even when only depth matters. Where the device offers
    // the null format it is used for that, otherwise an ordinary 16-bit target stands in.
    const bool nullTargets =
        gfx::Succeeded(CheckDeviceFormat(gfx::kFormatNull, gfx::ResourceType::Surface, gfx::kUsageRenderTarget));
    for (int i = 0; i < 2; ++i) {
        if (m_dummyColourTargets[i])
            continue;
        auto target = std::make_unique<CTexture>();
        const bool made = nullTargets
                              ? target->CreateNullTarget(kDummyNames[i], kDummySizes[i], kDummySizes[i], 1, 16)
                              : target->Create(kDummyNames[i], kDummySizes[i], kDummySizes[i], 1, 16, false, false);
        if (made)
            m_dummyColourTargets[i] = std::move(target);
    }
    for (int k = 0; k < kShadowCascadeCount; ++k) {
        const CascadeSpec& spec = kCascades[k];
        if (!m_shadowMaps[k])
            m_shadowMaps[k] = std::make_unique<CShadowMapData>();
        CShadowMapData& cascade = *m_shadowMaps[k];
        if (!m_shadowMapTargets[k]) {
            auto target = std::make_unique<CTexture>();
            if (target->CreateFloatTarget(spec.name, static_cast<uint32_t>(spec.size), static_cast<uint32_t>(spec.size),
                                          false, true))
                m_shadowMapTargets[k] = std::move(target);
        }
        cascade.m_extent = spec.extent;
        cascade.m_depthRange = spec.depthRange;
        cascade.m_epsilon = spec.epsilon;
        cascade.m_depthBias = spec.depthBias;
        cascade.m_slopeScaleDepthBias = spec.slopeScaleDepthBias;
        cascade.m_size = spec.size;
        std::snprintf(cascade.m_name, sizeof(cascade.m_name), "%s", spec.name);
        // Borrowed pointers: the textures stay owned by m_shadowMapTargets and
        // m_dummyColourTargets. The second and third cascades, both 512, share one colour target.
        cascade.m_depthTexture = m_shadowMapTargets[k] ? m_shadowMapTargets[k]->GetTexture() : nullptr;
        CTexture* dummy = m_dummyColourTargets[spec.size == 1024 ? 0 : 1].get();
        cascade.m_colourTarget = dummy ? dummy->GetSurface() : nullptr;
    }
}

void CDrivingGameApp::ReleaseShadowMaps()
{
    for (int k = 0; k < kShadowCascadeCount; ++k) {
        m_shadowMapTargets[k].reset();
        // The CShadowMapData objects survive with their settings; only the pointers into the freed
        // textures are cleared.
        if (m_shadowMaps[k]) {
            m_shadowMaps[k]->m_depthTexture = nullptr;
            m_shadowMaps[k]->m_colourTarget = nullptr;
        }
    }
    for (std::unique_ptr<CTexture>& dummy : m_dummyColourTargets)
        dummy.reset();
}

void CDrivingGameApp::ApplyShadowSettings()
{
    const CGameOptions& options = OptionsOf(m_shadowOptions);
    // The velocity target is made only when the device can run the blur.
    m_motionBlurActive = options.m_motionBlur != 0 && m_deviceResources.MotionBlurTarget(2) != nullptr;
    if (m_advancedRendering && options.m_shaderDetail > 0) {
        CreateShadowMaps();
        m_shadowsActive = true;
        g_ShaderManager.SelectAdvancedTechniques(m_motionBlurActive);
    } else {
        ReleaseShadowMaps();
        m_shadowsActive = false;
        g_ShaderManager.SelectBasicTechniques();
    }
    // The cars' sun shadow targets, only where the race draws them; cars already in the race get
    // theirs here rather than in the middle of a frame.
    CCarObject::SetSunShadowsDrawn(!m_shadowsActive && options.m_carShadows > 0);
    if (CCarObject::SunShadowsDrawn())
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
            g_RaceCars[i]->GetShadowTexture(1);
}

void CDrivingGameApp::CreateDynoTexture()
{
    if (m_dynoTexture)
        return;
    auto texture = std::make_unique<CTexture>();
    if (texture->Create("DynoTexture", kDynoSize, kDynoSize, 1, 32, true, false))
        m_dynoTexture = std::move(texture);
}

void CDrivingGameApp::ReleaseDynoTexture()
{
    m_dynoTexture.reset();
    // The curves are borrowed, so they are forgotten along with the texture; a later chart shows
    // only curves set anew.
    m_dynoCurrentCurve = nullptr;
    m_dynoCandidateCurve = nullptr;
}

namespace {

// The vertices through the 36000-byte buffer a full buffer at a time, each load drawn with
// every pass of the effect.
void DrawDynoTriangles(gfx::Device& device, gfx::VertexBuffer& buffer, gfx::Effect& effect,
                       const std::vector<DynoVertex>& vertices)
{
    // With 3600 vertices the loads are 1500, 1500 and 600. Rounding down to whole triangles drops
    // a remainder of one or two vertices, and the zero test then ends the loop.
    for (size_t first = 0; first < vertices.size(); first += kDynoVerticesPerDraw) {
        const size_t count = std::min<size_t>(kDynoVerticesPerDraw, vertices.size() - first) / 3 * 3;
        if (count == 0)
            break;
        void* bytes = nullptr;
        // Discarding gives fresh memory while the device may still be reading the previous load,
        // which is why each load starts at vertex 0.
        if (gfx::Failed(buffer.Lock(0, 0, &bytes, gfx::kLockBufferDiscard)) || !bytes)
            return;
        std::memcpy(bytes, vertices.data() + first, count * sizeof(DynoVertex));
        buffer.Unlock();
        uint32_t passes = 0;
        if (gfx::Failed(effect.Begin(&passes, 0)))
            return;
        for (uint32_t p = 0; p < passes; ++p) {
            effect.BeginPass(p);
            device.DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, static_cast<uint32_t>(count / 3));
            effect.EndPass();
        }
        effect.End();
    }
}

}  // namespace

// Relies on the stream, vertex format, texture and projection RenderDyno has set, so it belongs
// between that method's BeginScene and EndScene. A missing curve or effect draws nothing.
void CDrivingGameApp::DrawGraphCurve(CShader* effect, const CGraph* curve, uint32_t torqueColour,
                                     uint32_t powerColour, int redline)
{
    gfx::Device* device = GetDevice();
    gfx::VertexBuffer* buffer = m_deviceResources.LitVertexBuffer();
    if (!device || !buffer || !curve || !effect || !effect->GetEffect())
        return;
    std::vector<DynoVertex> vertices;
    AppendDynoCurve(*curve, torqueColour, powerColour, redline, vertices);
    DrawDynoTriangles(*device, *buffer, *effect->GetEffect(), vertices);
}

void CDrivingGameApp::RenderDyno()
{
    gfx::Device* device = GetDevice();
    if (!m_dynoTexture || !device)
        return;
    // Made on first use and kept for later charts; if it cannot be made, the next call tries
    // again.
    if (!m_renderToTexture) {
        auto target = std::make_unique<CRenderToTexture>();
        if (!target->Create(kDynoSize, kDynoSize, 32))
            return;
        m_renderToTexture = std::move(target);
    }
    CShader* sprite = g_ShaderManager.Find("sprite");
    gfx::VertexBuffer* buffer = m_deviceResources.LitVertexBuffer();
    if (!m_renderToTexture->BeginScene(m_dynoTexture.get()))
        return;
    // Cleared before the shader is tested, so without the sprite effect the chart is still a plain
    // white sheet.
    device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFFFFFFFF, 1.0f, 0);
    if (sprite && sprite->GetEffect() && buffer) {
        gfx::Matrix projection;
        // Puts (0, 0) at the top left with y running down, one unit to a pixel. The chart's
        // vertices lie at depth 1, between the planes at 0.1 and 10.
        gfx::MatrixOrthoOffCenterLH(&projection, 0.0f, static_cast<float>(kDynoSize), static_cast<float>(kDynoSize),
                                    0.0f, 0.1f, 10.0f);
        SetEffectMatrix(sprite, SP_WorldViewProjection, projection);
        // The chart's vertices have texture coordinates (0, 0), so the whole chart samples just
        // this texture's corner.
        device->SetTexture(0, m_minimapTrackTexture ? m_minimapTrackTexture->GetBaseTexture() : nullptr);
        device->SetFVF(gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex1);
        device->SetStreamSource(0, buffer, 0, sizeof(DynoVertex));
        std::vector<DynoVertex> grid;
        AppendDynoGrid(grid);
        DrawDynoTriangles(*device, *buffer, *sprite->GetEffect(), grid);
        // The current curve has alpha 0x80 and goes first; the candidate's is opaque and lies over
        // it where they cross.
        if (m_dynoCurrentCurve)
            DrawGraphCurve(sprite, m_dynoCurrentCurve, 0x800000FF, 0x80FF0000, m_dynoCurrentRedline);
        if (m_dynoCandidateCurve)
            DrawGraphCurve(sprite, m_dynoCandidateCurve, 0xFF0000FF, 0xFFFF0000, m_dynoCandidateRedline);
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetTexture(0, nullptr);
    }
    m_renderToTexture->EndScene(0);
}

// A Direct3D 9 reset fails while default-pool objects are alive. The cascades' borrowed pointers
// are not cleared here, so they must not be used until RestoreSceneResources has run.
void CDrivingGameApp::InvalidateSceneResources()
{
    for (std::unique_ptr<CTexture>& target : m_shadowMapTargets)
        if (target)
            target->OnLostDevice();
    for (std::unique_ptr<CTexture>& dummy : m_dummyColourTargets)
        if (dummy)
            dummy->OnLostDevice();
    if (m_dynoTexture)
        m_dynoTexture->OnLostDevice();
    if (m_renderToTexture)
        m_renderToTexture->OnLostDevice();
    for (auto& renderer : m_raceEffects.envRenderers)
        if (renderer)
            renderer->OnLostDevice();
    if (m_raceEffects.reflectionRenderer)
        m_raceEffects.reflectionRenderer->OnLostDevice();
    InvalidateOverlayResources();
}

void CDrivingGameApp::RestoreSceneResources()
{
    for (std::unique_ptr<CTexture>& target : m_shadowMapTargets)
        if (target)
            target->OnResetDevice();
    for (std::unique_ptr<CTexture>& dummy : m_dummyColourTargets)
        if (dummy)
            dummy->OnResetDevice();
    if (m_dynoTexture)
        m_dynoTexture->OnResetDevice();
    if (m_renderToTexture)
        m_renderToTexture->OnResetDevice();
    for (auto& renderer : m_raceEffects.envRenderers)
        if (renderer)
            renderer->OnResetDevice();
    if (m_raceEffects.reflectionRenderer)
        m_raceEffects.reflectionRenderer->OnResetDevice();
    // The cube maps are made anew: the one-time maps are drawn again.
    m_raceEffects.gridEnvMapDrawn = m_raceEffects.skyEnvMapDrawn = false;
    RestoreOverlayResources();
    // The cascades point at the textures made again.
    for (int k = 0; k < kShadowCascadeCount; ++k)
        if (m_shadowMaps[k]) {
            // Has to follow the OnResetDevice calls above, which may give each texture a new
            // device object.
            m_shadowMaps[k]->m_depthTexture = m_shadowMapTargets[k] ? m_shadowMapTargets[k]->GetTexture() : nullptr;
            CTexture* dummy = m_dummyColourTargets[m_shadowMaps[k]->m_size == 1024 ? 0 : 1].get();
            m_shadowMaps[k]->m_colourTarget = dummy ? dummy->GetSurface() : nullptr;
        }
}

void CDrivingGameApp::ReleaseSceneResources()
{
    ReleaseShadowMaps();
    ReleaseDynoTexture();
    m_renderToTexture.reset();
    ReleaseEnvironmentMaps();
    ReleaseOverlayResources();
    // The mesh goes before the textures its subset points to.
    m_sunGlowMesh.reset();
    ReleaseFixedTextures();
}
