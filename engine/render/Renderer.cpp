/*
 * Passes the device to the render classes and draws what needs no mesh: full-screen effect passes
 * and debug shapes. SetDevice comes first, since the drawing calls return at once while the device
 * is null. The public effect calls lead to ApplyPassChain, the CShader versions through an
 * adapter; it swaps the render target and transforms, draws one quad per pass and puts them back.
 * The debug shapes instead set render states and the world transform through SetDebugStates and
 * leave them set, so later drawing must choose its own.
 */
#include "engine/render/Renderer.h"

#include "engine/render/3DMesh.h"
#include "engine/render/CubeTexture.h"
#include "engine/render/RenderToEnvMap.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferGfxDevice.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/TextureSprite.h"
#include "platform/gfx/VertexDecl.h"

#include <algorithm>
#include <vector>

// Global, but managed by CRenderer: SetDevice makes it, and a null device or the destructor
// releases it. It is null when creation failed.
gfx::VertexDeclaration* g_TangentVertexDeclaration = nullptr;

namespace {

// Each offset is the sum of the sizes before it: two Float3 take 24 bytes, the packed colour ends
// at 28, the Float2 sets at 36 and 44, tangent and binormal at 56 and 68. A change to the vertex
// layout must be repeated here, or attributes are read from the wrong bytes.
const gfx::VertexElement kTangentElements[] = {
    {0, 0, gfx::DeclType::Float3, 0, gfx::DeclUsage::Position, 0},
    {0, 12, gfx::DeclType::Float3, 0, gfx::DeclUsage::Normal, 0},
    {0, 24, gfx::DeclType::PackedColor, 0, gfx::DeclUsage::VertexColor, 0},
    {0, 28, gfx::DeclType::Float2, 0, gfx::DeclUsage::TexCoord, 0},
    {0, 36, gfx::DeclType::Float2, 0, gfx::DeclUsage::TexCoord, 1},
    {0, 44, gfx::DeclType::Float3, 0, gfx::DeclUsage::Tangent, 0},
    {0, 56, gfx::DeclType::Float3, 0, gfx::DeclUsage::Binormal, 0},
    gfx::kDeclEnd,
};

struct CubeFace {
    gfx::Vector3 look;
    gfx::Vector3 up;
};
// The two y faces look along the axis the others use as up, so they take -z and +z instead. With
// look and up parallel, the view would have no defined right axis.
constexpr CubeFace kCubeFaces[6] = {
    {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  {{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}, {{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
    {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},  {{0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}},
};

// An engine effect seen through what the passes need of it; parameters by their names.
class CShaderPassEffect : public IScreenEffect {
public:
    // Keeps a reference only, so the effect must outlive the adapter; the callers below build it
    // on the stack for a single pass chain.
    explicit CShaderPassEffect(gfx::Effect& effect) : m_effect(effect) {}
    bool SetTextureParameter(const char* name, gfx::BaseTexture* texture) override
    {
        // A name the effect lacks gives a null handle and so false. ApplyPassChain relies on this
        // for the texture, which it then binds to stage 0.
        gfx::EffectHandle handle = m_effect.GetParameterByName(name);
        return handle && gfx::Succeeded(m_effect.SetTexture(handle, texture));
    }
    bool SetMatrixParameter(const char* name, const gfx::Matrix& value) override
    {
        gfx::EffectHandle handle = m_effect.GetParameterByName(name);
        return handle && gfx::Succeeded(m_effect.SetMatrix(handle, value));
    }
    bool SetFloatParameter(const char* name, float value) override
    {
        gfx::EffectHandle handle = m_effect.GetParameterByName(name);
        return handle && gfx::Succeeded(m_effect.SetFloat(handle, value));
    }
    uint32_t Begin() override
    {
        uint32_t passes = 0;
        // A failed Begin reports zero passes, so the caller's pass loop is skipped. m_begun stays
        // false, which lets the caller call End regardless without ending an effect that never
        // began.
        m_begun = gfx::Succeeded(m_effect.Begin(&passes, 0));
        return m_begun ? passes : 0;
    }
    void BeginPass(uint32_t pass) override { m_effect.BeginPass(pass); }
    void EndPass() override { m_effect.EndPass(); }
    void End() override
    {
        if (m_begun)
            m_effect.End();
        m_begun = false;
    }

private:
    gfx::Effect& m_effect;
    bool         m_begun = false;
};

// The top byte is alpha: 0x40 is 64 of 255, so the fill covers about a quarter and the scene shows
// through. The outline is drawn unblended.
constexpr uint32_t kDebugBoxFill    = 0x4080FF80;
constexpr uint32_t kDebugBoxOutline = 0xFFFFFFFF;

}  // namespace

CRenderer::CRenderer() = default;

CRenderer::~CRenderer()
{
    for (auto& sphere : m_debugSpheres)
        sphere.reset();
    // The static slot is cleared before the object it points to is destroyed. After
    // SetDevice(nullptr) the batch device is already gone and this is skipped.
    if (m_batchDevice) {
        CTriangleBuffer::SetDevice(nullptr);
        m_batchDevice.reset();
    }
    if (g_TangentVertexDeclaration)
        g_TangentVertexDeclaration->Release();
    g_TangentVertexDeclaration = nullptr;
    ReleaseSprite();
}

void CRenderer::SetDevice(gfx::Device* device)
{
    m_device = device;
    CTexture::SetDevice(device);
    CCubeTexture::SetDevice(device);
    CRenderToTexture::SetDevice(device);
    CRenderToEnvMap::SetDevice(device);
    CShader::SetDevice(device);
    // The batch device wraps one particular device, so it is rebuilt when a different one arrives
    // and kept when the same one is set again.
    if (device && (!m_batchDevice || m_batchDevice->GetGfxDevice() != device))
        m_batchDevice = std::make_unique<CTriangleBufferGfxDevice>(device);
    CTriangleBuffer::SetDevice(device ? m_batchDevice.get() : nullptr);
    if (!device) {
        // The triangle buffers' slot was nulled just above, so nothing there still points to the
        // wrapper. The sprite is not released on this path; ReleaseSprite or the destructor does
        // that.
        m_batchDevice.reset();
        if (g_TangentVertexDeclaration)
            g_TangentVertexDeclaration->Release();
        g_TangentVertexDeclaration = nullptr;
        return;
    }
    // A failure here or for the declaration below leaves the pointer null and does not stop
    // SetDevice, so a later call tries again.
    if (!m_sprite && gfx::Failed(gfx::Sprite::Create(device, &m_sprite)))
        m_sprite = nullptr;
    if (!g_TangentVertexDeclaration &&
        gfx::Failed(device->CreateVertexDeclaration(kTangentElements, &g_TangentVertexDeclaration)))
        g_TangentVertexDeclaration = nullptr;
}

void CRenderer::CreateDebugMeshes()
{
    if (m_debugMeshesCreated)
        return;
    m_debugMeshesCreated = true;
    for (int i = 0; i < 4; ++i) {
        m_debugSpheres[i] = std::make_unique<C3DMesh>();
        m_debugSpheres[i]->CreateSphere(1.0f, 10, 1.0f, 1.0f, nullptr, true, kDebugSphereColours[i], false);
    }
}

const C3DMesh* CRenderer::GetDebugSphere(int index) const
{
    // An index outside 0..3 gives null rather than reading past the array.
    return index >= 0 && index < 4 ? m_debugSpheres[index].get() : nullptr;
}

void CRenderer::ReleaseSprite()
{
    if (m_sprite)
        m_sprite->Release();
    // Clearing the pointer lets both the application's cleanup and the destructor call this
    // without a second release.
    m_sprite = nullptr;
}

void CRenderer::SetWorldTransform(const gfx::Matrix& matrix)
{
    if (m_device)
        m_device->SetTransform(gfx::TransformState::World, matrix);
}

// Without a device, out keeps whatever the caller put in it; the view and projection getters
// behave the same way.
void CRenderer::GetWorldTransform(gfx::Matrix& out) const
{
    if (m_device)
        m_device->GetTransform(gfx::TransformState::World, out);
}

void CRenderer::GetViewTransform(gfx::Matrix& out) const
{
    if (m_device)
        m_device->GetTransform(gfx::TransformState::View, out);
}

void CRenderer::GetProjectionTransform(gfx::Matrix& out) const
{
    if (m_device)
        m_device->GetTransform(gfx::TransformState::Projection, out);
}

bool CRenderer::SetLight(uint32_t index, const gfx::Light& light)
{
    return m_device && gfx::Succeeded(m_device->SetLight(index, light));
}

void CRenderer::GetCubeFaceView(gfx::Matrix& out, uint32_t face, const gfx::Vector3& position)
{
    // Face numbers above 5 are clamped to the last face, -z, so the table is never read out of
    // range.
    const CubeFace& f = kCubeFaces[std::min(face, 5u)];
    // The look-at function wants a point, not a direction, so the face direction is added to the
    // eye position.
    const gfx::Vector3 at = position + f.look;
    gfx::MatrixLookAtLH(&out, position, at, f.up);
}

gfx::Result CRenderer::ComputeQuadTexCoords(const CTexture* source, const gfx::Rect* sourceRect,
                                            const CTexture* destination, const gfx::Rect* destRect, float* u0,
                                            float* v0, float* u1, float* v1)
{
    if (!source || !destination || !u0 || !v0 || !u1 || !v1)
        return gfx::kInvalidArg;
    // Example in x: a 256 wide source with x1 = 64 and x2 = 192 gives 0.25 to 0.75. A 128 wide
    // destination with x1 = 32 and x2 = 96 then moves the edges out by 0.25 each, back to 0 to 1.
    // The outputs are written only at the end, so a failure leaves them untouched.
    float left = 0.0f, top = 0.0f, right = 1.0f, bottom = 1.0f;
    if (sourceRect) {
        const auto w = static_cast<float>(source->GetWidth());
        const auto h = static_cast<float>(source->GetHeight());
        // The size is a divisor below, so an empty texture is refused. It is checked only when a
        // rectangle is given, because otherwise nothing is divided.
        if (w <= 0.0f || h <= 0.0f)
            return gfx::kInvalidArg;
        left += static_cast<float>(sourceRect->x1) / w;
        top += static_cast<float>(sourceRect->y1) / h;
        right -= (w - static_cast<float>(sourceRect->x2)) / w;
        bottom -= (h - static_cast<float>(sourceRect->y2)) / h;
    }
    if (destRect) {
        const auto w = static_cast<float>(destination->GetWidth());
        const auto h = static_cast<float>(destination->GetHeight());
        if (w <= 0.0f || h <= 0.0f)
            return gfx::kInvalidArg;
        // The signs are the reverse of the source case: a destination margin widens the range, so
        // a destination rectangle alone can give coordinates below 0 or above 1.
        left -= static_cast<float>(destRect->x1) / w;
        top -= static_cast<float>(destRect->y1) / h;
        right += (w - static_cast<float>(destRect->x2)) / w;
        bottom += (h - static_cast<float>(destRect->y2)) / h;
    }
    *u0 = left;
    *v0 = top;
    *u1 = right;
    *v1 = bottom;
    return gfx::kOk;
}

void CRenderer::DrawScreenQuad(float u0, float v0, float u1, float v1, float width, float height)
{
    if (!m_device)
        return;
    // For a 4 x 2 target this gives x from -2.5 to 1.5 and y from 1.5 down to -0.5: full size,
    // only shifted.
    const float left = -width / 2.0f - 0.5f;
    const float right = width / 2.0f - 0.5f;
    const float top = height / 2.0f + 0.5f;
    const float bottom = 0.5f - height / 2.0f;
    // Strip order is top left, top right, bottom left, bottom right; the two triangles share the
    // diagonal between the second and third vertices.
    const ScreenVertex quad[4] = {
        {left, top, 0.0f, 0xFFFFFFFF, u0, v0},
        {right, top, 0.0f, 0xFFFFFFFF, u1, v0},
        {left, bottom, 0.0f, 0xFFFFFFFF, u0, v1},
        {right, bottom, 0.0f, 0xFFFFFFFF, u1, v1},
    };
    m_device->SetFVF(kScreenVertexFvf);
    m_device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, quad, sizeof(ScreenVertex));
}

// The texel size handed to the effect is that of the destination, not the source: a 512 x 256
// destination gives 1/512 and 1/256.
void CRenderer::ApplyEffectToTexture(CTexture* destination, CTexture* source, IScreenEffect* effect)
{
    ApplyPassChain(destination, source, effect, PassParams::TexelSize, 0.0f, 0.0f);
}

void CRenderer::ApplyEffectToTextureWithParams(CTexture* destination, CTexture* source, float value0, float value1,
                                               IScreenEffect* effect)
{
    ApplyPassChain(destination, source, effect, PassParams::Given, value0, value1);
}

void CRenderer::ApplyEffectToTextureNoParams(CTexture* destination, CTexture* source, IScreenEffect* effect)
{
    ApplyPassChain(destination, source, effect, PassParams::None, 0.0f, 0.0f);
}

void CRenderer::ApplyEffectToTexture(CTexture* destination, CTexture* source, CShader* effect)
{
    // A shader without a loaded effect returns here, before the destination or any device state is
    // touched. The two overloads below do the same.
    if (!effect || !effect->GetEffect())
        return;
    CShaderPassEffect passes(*effect->GetEffect());
    ApplyPassChain(destination, source, &passes, PassParams::TexelSize, 0.0f, 0.0f);
}

void CRenderer::ApplyEffectToTextureWithParams(CTexture* destination, CTexture* source, float value0, float value1,
                                               CShader* effect)
{
    if (!effect || !effect->GetEffect())
        return;
    CShaderPassEffect passes(*effect->GetEffect());
    ApplyPassChain(destination, source, &passes, PassParams::Given, value0, value1);
}

void CRenderer::ApplyEffectToTextureNoParams(CTexture* destination, CTexture* source, CShader* effect)
{
    if (!effect || !effect->GetEffect())
        return;
    CShaderPassEffect passes(*effect->GetEffect());
    ApplyPassChain(destination, source, &passes, PassParams::None, 0.0f, 0.0f);
}

void CRenderer::ApplyPassChain(CTexture* destination, CTexture* source, IScreenEffect* effect, PassParams params,
                               float value0, float value1)
{
    if (!m_device || !effect)
        return;
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
    // With no rectangles the coordinates stay 0 to 1; the call also serves as the null check for
    // source and destination, which are dereferenced from here on.
    if (gfx::Failed(ComputeQuadTexCoords(source, nullptr, destination, nullptr, &u0, &v0, &u1, &v1)))
        return;
    gfx::Surface* target = destination->GetSurface();
    if (!target)
        return;
    const auto width = static_cast<float>(destination->GetWidth());
    const auto height = static_cast<float>(destination->GetHeight());

    // The saved target is held with a reference that must be released after it is restored, or it
    // would leak once per chain.
    gfx::Surface* savedTarget = nullptr;
    m_device->GetRenderTarget(0, &savedTarget);
    gfx::Matrix savedWorld, savedView, savedProjection;
    m_device->GetTransform(gfx::TransformState::World, savedWorld);
    m_device->GetTransform(gfx::TransformState::View, savedView);
    m_device->GetTransform(gfx::TransformState::Projection, savedProjection);
    m_device->SetRenderTarget(0, target);

    gfx::Matrix world, view, projection;
    gfx::MatrixIdentity(&world);
    // The quad lies at z = 0. The identity view keeps it at depth 0, the near plane, while the eye
    // at z = -1 puts it at depth 1, the far plane; both fit the 0 to 1 range of the projection
    // below.
    if (params == PassParams::None)
        gfx::MatrixIdentity(&view);
    else
        gfx::MatrixLookAtLH(&view, gfx::Vector3{0.0f, 0.0f, -1.0f}, gfx::Vector3{0.0f, 0.0f, 0.0f},
                            gfx::Vector3{0.0f, 1.0f, 0.0f});
    // One unit equals one destination pixel, which is what makes the half-unit shift in
    // DrawScreenQuad half a pixel.
    gfx::MatrixOrthoLH(&projection, width, height, 0.0f, 1.0f);
    m_device->SetTransform(gfx::TransformState::World, world);
    m_device->SetTransform(gfx::TransformState::View, view);
    m_device->SetTransform(gfx::TransformState::Projection, projection);

    if (!effect->SetTextureParameter("g_Texture0", source->GetBaseTexture()))
        m_device->SetTexture(0, source->GetBaseTexture());
    gfx::Matrix worldView, worldViewProjection;
    gfx::MatrixMultiply(&worldView, world, view);
    gfx::MatrixMultiply(&worldViewProjection, worldView, projection);
    // The result is ignored, so an effect without this parameter still runs; the same goes for the
    // two floats below.
    effect->SetMatrixParameter("WorldViewProjection", worldViewProjection);
    if (params == PassParams::TexelSize) {
        effect->SetFloatParameter("fparam0", 1.0f / width);
        effect->SetFloatParameter("fparam1", 1.0f / height);
    } else if (params == PassParams::Given) {
        effect->SetFloatParameter("fparam0", value0);
        effect->SetFloatParameter("fparam1", value1);
    }

    // Parameters are set before this, so every pass of the chain sees the same values. Each pass
    // draws over the same target and samples the same source; one pass's output is not fed to the
    // next.
    const uint32_t passes = effect->Begin();
    for (uint32_t pass = 0; pass < passes; ++pass) {
        effect->BeginPass(pass);
        DrawScreenQuad(u0, v0, u1, v1, width, height);
        effect->EndPass();
    }
    effect->End();

    // Only the target and the three transforms are put back. The vertex format set by
    // DrawScreenQuad stays, as does a texture bound to stage 0.
    if (savedTarget) {
        m_device->SetRenderTarget(0, savedTarget);
        savedTarget->Release();
    }
    m_device->SetTransform(gfx::TransformState::World, savedWorld);
    m_device->SetTransform(gfx::TransformState::View, savedView);
    m_device->SetTransform(gfx::TransformState::Projection, savedProjection);
}

// Uses the device unchecked, so callers test it first.
void CRenderer::SetDebugStates(bool blended)
{
    m_device->SetRenderState(gfx::RenderState::Lighting, 0);
    m_device->SetRenderState(gfx::RenderState::SpecularEnable, 0);
    m_device->SetRenderState(gfx::RenderState::FogEnable, 0);
    m_device->SetRenderState(gfx::RenderState::AlphaTestEnable, 0);
    m_device->SetRenderState(gfx::RenderState::ZEnable, gfx::kZBufferTrue);
    m_device->SetRenderState(gfx::RenderState::ZWriteEnable, 0);
    m_device->SetRenderState(gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::Cull::None));
    // The blend factors are written only when blending is on; with it off they keep their previous
    // values.
    m_device->SetRenderState(gfx::RenderState::AlphaBlendEnable, blended ? 1u : 0u);
    if (blended) {
        m_device->SetRenderState(gfx::RenderState::SrcBlend, static_cast<uint32_t>(gfx::Blend::SrcAlpha));
        m_device->SetRenderState(gfx::RenderState::DestBlend, static_cast<uint32_t>(gfx::Blend::InvSrcAlpha));
    }
    // Vertex colours only: stage 0 passes the diffuse colour through.
    m_device->SetTexture(0, nullptr);
    m_device->SetTextureStageState(0, gfx::TextureStageState::ColorOp, static_cast<uint32_t>(gfx::TextureOp::SelectArg1));
    m_device->SetTextureStageState(0, gfx::TextureStageState::ColorArg1, gfx::kTaDiffuse);
    m_device->SetTextureStageState(0, gfx::TextureStageState::AlphaOp, static_cast<uint32_t>(gfx::TextureOp::SelectArg1));
    m_device->SetTextureStageState(0, gfx::TextureStageState::AlphaArg1, gfx::kTaDiffuse);
    gfx::Matrix identity;
    gfx::MatrixIdentity(&identity);
    // Points are therefore taken as world coordinates, seen through whatever view and projection
    // the device currently holds.
    m_device->SetTransform(gfx::TransformState::World, identity);
    m_device->SetFVF(kDebugVertexFvf);
}

void CRenderer::DrawLineStrip(const gfx::Vector3* points, uint32_t count, uint32_t colour)
{
    if (!m_device || !points || count < 2)
        return;
    SetDebugStates(false);
    DebugVertex run[kLineStripRun];
    // The vertices are copied through a fixed stack array, one run at a time: 600 points become
    // runs of 256, 256 and 88, drawn as 255, 255 and 87 segments.
    for (uint32_t start = 0; start < count; start += kLineStripRun) {
        // Runs do not share their end points: the segment from one run to the next is not drawn.
        const uint32_t n = std::min(kLineStripRun, count - start);
        // A single leftover point, as with 257 points, makes no segment. Only the last run can be
        // this short, so the loop ends.
        if (n < 2)
            break;
        for (uint32_t i = 0; i < n; ++i)
            run[i] = DebugVertex{points[start + i].x, points[start + i].y, points[start + i].z, colour};
        m_device->DrawPrimitiveUP(gfx::PrimitiveType::LineStrip, n - 1, run, sizeof(DebugVertex));
    }
}

void CRenderer::DrawTriangles(const gfx::Vector3* points, uint32_t count, uint32_t colour)
{
    if (!m_device || !points || count < 3)
        return;
    SetDebugStates(true);
    const uint32_t triangles = count / 3;
    // Sized in whole triangles, so trailing points are ignored: 8 points give 2 triangles and 6
    // vertices.
    std::vector<DebugVertex> vertices(static_cast<size_t>(triangles) * 3);
    for (size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = DebugVertex{points[i].x, points[i].y, points[i].z, colour};
    m_device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleList, triangles, vertices.data(), sizeof(DebugVertex));
}

void CRenderer::DrawDebugBox(const gfx::Vector3 corners[8])
{
    if (!m_device || !corners)
        return;
    // Each face lists its corners around the rim, so neighbours differ in one bit. The winding is
    // mixed between faces, which works because culling is off.
    static constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
    gfx::Vector3 triangles[36];
    int n = 0;
    for (const auto& face : kFaces) {
        // Splits the face along the diagonal from its first to its third corner; six faces of two
        // triangles fill the 36 entries exactly.
        for (int corner : {face[0], face[1], face[2], face[0], face[2], face[3]})
            triangles[n++] = corners[corner];
    }
    // The fill goes first: neither shape writes depth, so draw order is what keeps the outline on
    // top.
    DrawTriangles(triangles, 36, kDebugBoxFill);
    // The order 0, 1, 3, 2 follows the edges, where 0, 1, 2, 3 would cross the face diagonally.
    // Repeating the first corner closes the loop.
    const gfx::Vector3 nearEnd[5] = {corners[0], corners[1], corners[3], corners[2], corners[0]};
    const gfx::Vector3 farEnd[5] = {corners[4], corners[5], corners[7], corners[6], corners[4]};
    DrawLineStrip(nearEnd, 5, kDebugBoxOutline);
    DrawLineStrip(farEnd, 5, kDebugBoxOutline);
    for (int i = 0; i < 4; ++i) {
        // Corners i and i + 4 differ only in the z bit, so these are the four edges joining the
        // two loops, completing the twelve.
        const gfx::Vector3 edge[2] = {corners[i], corners[i + 4]};
        DrawLineStrip(edge, 2, kDebugBoxOutline);
    }
}
