// The cars' own shadows on the ground: each car's shadow textures (its silhouette from above,
// drawn once a level, and from the sun, drawn each frame on the basic path) laid on the track's
// shadow-receiver triangles under it with "shadowtoworld", which multiplies the frame down.
#include "game/app/DrivingGameApp.h"

#include "engine/render/3DMesh.h"
#include "engine/render/Frustum.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/PhysicsMesh.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "game/app/RaceEffects.h"
#include "game/app/race/LevelLoader.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Device.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int32_t kOneTimeFrames = 15;
constexpr int32_t kShadowTextureSize = 512;
// The top-down shadow's softness: that of 40 ping-pong passes of the blur at its own texel
// offsets, reached in 8 with the offsets sqrt(5) times as far (blurs add up by their variance),
// so that the first frame of a race does not stall on software rendering.
constexpr int32_t kTopDownBlurPasses = 8;
constexpr float   kTopDownBlurOffset = 2.236068f / 512.0f;
constexpr float   kSelfShadowBlurOffset = 1.0f / 1024.0f;
constexpr float   kTopDownDarkness = 0.75f;  // what the silhouette from above holds
constexpr float   kShadowFrame = 12.0f;      // a shadow texture covers the car's 6 m frame: 12 units
constexpr float   kSelfShadowSize = 12.0f;
constexpr float   kContactShadowSize = 11.0f;
constexpr int32_t kSelfShadowMeasure = 40;   // screen-size measure above which a car gets its sun shadow
constexpr int32_t kSelfShadowFullMeasure = 60;
constexpr float   kSelfShadowFade = 0.6f;
// How far from the car its shadows reach on the ground: the contact shadow's frame (5.5 m), and
// the sun's 6 m frame drawn out along a low sun.
constexpr float   kContactReach = 3.2f;
constexpr float   kSunReach = 8.0f;
// How far one pass of the "blur" spreads a texel, in its offsets: taps two steps either side,
// each three offsets apart. With the linear look-up's one texel, the blurred passes' reach past
// the car's silhouette, in texture coordinates.
constexpr float   kBlurReachPerPass = 6.0f;
constexpr float   kTopDownBlurReach = kTopDownBlurPasses * kBlurReachPerPass * kTopDownBlurOffset + 1.0f / kShadowTextureSize;
constexpr float   kSelfShadowBlurReach = 2 * kBlurReachPerPass * kSelfShadowBlurOffset + 1.0f / kShadowTextureSize;

const CGameOptions& OptionsOf(const CGameOptions* chosen)
{
    static const CGameOptions s_defaults;
    return chosen ? *chosen : g_CurrentOptions ? *g_CurrentOptions : s_defaults;
}

gfx::Vector3 ToGfx(const Vec3& v) { return {v.x, v.y, v.z}; }

gfx::Matrix Translate(const Vec3& v)
{
    gfx::Matrix m;
    m.m[3][0] = v.x;
    m.m[3][1] = v.y;
    m.m[3][2] = v.z;
    return m;
}

// The frame a shadow texture was drawn in: the light's look-at and the mirrored 6 m box of the
// car object's shadow render, scaled so that a decal of the given size covers the whole texture.
gfx::Matrix ShadowFrame(const gfx::Vector3& light, const gfx::Vector3& up, float size)
{
    gfx::Matrix view, projection, scale;
    gfx::MatrixLookAtLH(&view, light * 15.0f, gfx::Vector3{0.0f, 0.0f, 0.0f}, up);
    gfx::MatrixOrthoLH(&projection, -6.0f, 6.0f, 0.1f, 50.0f);
    const float k = kShadowFrame / size;
    scale.m[0][0] = k;
    scale.m[1][1] = k;
    return view * projection * scale;
}

// An up vector the light's look-at can use: the world's, unless the sun stands straight overhead.
gfx::Vector3 SunUp(const Vec3& light) { return std::fabs(light.y) > 0.99f ? gfx::Vector3{0, 0, 1} : gfx::Vector3{0, 1, 0}; }

// Softens a shadow texture by ping-pong passes through the blur target; ends in the texture. The
// passes' quad leaves the target's outermost texels as they were: cleared first, what another car
// left there does not bleed in.
void BlurShadow(CRenderer& renderer, CRenderToTexture& clearer, CTexture* shadow, CTexture* blurTarget, CShader* blur,
                int32_t passes, const float* offsets)
{
    if (clearer.BeginScene(blurTarget)) {
        renderer.GetDevice()->Clear(gfx::kClearTarget, 0x00000000, 1.0f, 0);
        clearer.EndScene(0);
    }
    for (int32_t p = 0; p < passes; p += 2) {
        if (offsets) {
            renderer.ApplyEffectToTextureWithParams(blurTarget, shadow, offsets[0], offsets[1], blur);
            renderer.ApplyEffectToTextureWithParams(shadow, blurTarget, offsets[0], offsets[1], blur);
        } else {
            renderer.ApplyEffectToTexture(blurTarget, shadow, blur);
            renderer.ApplyEffectToTexture(shadow, blurTarget, blur);
        }
    }
}

// Render target 1 (the velocities of the scene pass) is let go while a shadow texture is drawn,
// so that nothing of that pass lands in it.
class SecondTargetAside {
public:
    explicit SecondTargetAside(gfx::Device* device) : m_device(device)
    {
        if (m_device && gfx::Succeeded(m_device->GetRenderTarget(1, &m_kept)) && m_kept)
            m_device->SetRenderTarget(1, nullptr);
    }
    ~SecondTargetAside()
    {
        if (m_kept) {
            m_device->SetRenderTarget(1, m_kept);
            m_kept->Release();
        }
    }
    SecondTargetAside(const SecondTargetAside&) = delete;
    SecondTargetAside& operator=(const SecondTargetAside&) = delete;

private:
    gfx::Device*  m_device = nullptr;
    gfx::Surface* m_kept = nullptr;
};

// A half-space p.x * a + p.y * b + p.z * c + d >= 0 of the world.
struct ClipPlane {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    float Of(const Vec3& p) const { return p.x * a + p.y * b + p.z * c + d; }
};

// Where a shadow can darken the ground: the square around centre it can reach, and the part of the
// ground its texture covers (outside the texture the decal multiplies by one). The texture
// coordinates are affine in the world position (the shadow frames are orthographic), so each edge
// of the texture is a plane.
// Of the texture, only the rectangle that can hold shadow matters: where the caster's box lands
// in it, grown by how far the blur spread it (the whole texture without a box).
std::array<ClipPlane, 8> ShadowClipPlanes(Vec3 centre, float reach, const gfx::Matrix& worldToTexture,
                                          const gfx::Vector3* casterBox, float spread)
{
    const gfx::Matrix& m = worldToTexture;
    float lo[2] = {0.0f, 0.0f}, hi[2] = {1.0f, 1.0f};
    if (casterBox) {
        float boxLo[2] = {1e30f, 1e30f}, boxHi[2] = {-1e30f, -1e30f};
        for (int i = 0; i < 8; ++i) {
            const gfx::Vector3& p = casterBox[i];
            for (int k = 0; k < 2; ++k) {
                const float t = p.x * m.m[0][k] + p.y * m.m[1][k] + p.z * m.m[2][k] + m.m[3][k];
                boxLo[k] = std::min(boxLo[k], t);
                boxHi[k] = std::max(boxHi[k], t);
            }
        }
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::max(lo[k], boxLo[k] - spread);
            hi[k] = std::min(hi[k], boxHi[k] + spread);
        }
    }
    auto column = [&](int k, float scale, float offset) {
        return ClipPlane{m.m[0][k] * scale, m.m[1][k] * scale, m.m[2][k] * scale, m.m[3][k] * scale + offset};
    };
    return {ClipPlane{1.0f, 0.0f, 0.0f, reach - centre.x}, ClipPlane{-1.0f, 0.0f, 0.0f, reach + centre.x},
            ClipPlane{0.0f, 0.0f, 1.0f, reach - centre.z}, ClipPlane{0.0f, 0.0f, -1.0f, reach + centre.z},
            column(0, 1.0f, -lo[0]), column(0, -1.0f, hi[0]), column(1, 1.0f, -lo[1]), column(1, -1.0f, hi[1])};
}

// A receiving triangle by its corners, and how many of the leaves keep it.
struct ReceiverTriangle {
    std::array<float, 9> corners;
    uint32_t             leaves = 0;
};

// Triangles of different leaves are the same when their corners are the same bytes.
using ReceiverCorners = std::array<float, 9>;
struct ReceiverCornersHash {
    size_t operator()(const ReceiverCorners& c) const
    {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(c.data()), sizeof c));
    }
};
struct ReceiverCornersSame {
    bool operator()(const ReceiverCorners& a, const ReceiverCorners& b) const
    {
        return std::memcmp(a.data(), b.data(), sizeof a) == 0;
    }
};

// The receiving triangles of the leaves, cut to the planes: only the ground the shadow can fall
// on is drawn, whatever the size of the track's triangles. A triangle is kept by every leaf it
// reaches, and the ground has always taken the decal once for each of them; each triangle is
// drawn once with that count in its vertex alpha, and the effect multiplies as many times.
void ClipReceivers(const std::vector<PhysicsQuadNode*>& leaves, const std::array<ClipPlane, 8>& planes,
                   std::vector<ShadowReceiverVertex>& out)
{
    static std::vector<ReceiverTriangle> triangles;  // kept for their room: drawing is on one thread
    static std::unordered_map<ReceiverCorners, size_t, ReceiverCornersHash, ReceiverCornersSame> byCorners;
    triangles.clear();
    byCorners.clear();
    for (const PhysicsQuadNode* leaf : leaves) {
        const ShadowReceiverGeometry& geometry = *leaf->shadowReceiver;
        for (size_t i = 0; i + 2 < geometry.indices.size(); i += 3) {
            ReceiverTriangle t;
            for (size_t k = 0; k < 3; ++k) {
                const ShadowReceiverVertex& v = geometry.vertices[geometry.indices[i + k]];
                t.corners[3 * k] = v.x;
                t.corners[3 * k + 1] = v.y;
                t.corners[3 * k + 2] = v.z;
            }
            auto [it, added] = byCorners.try_emplace(t.corners, triangles.size());
            if (added)
                triangles.push_back(t);
            ++triangles[it->second].leaves;
        }
    }
    std::vector<Vec3> polygon, next;
    for (const ReceiverTriangle& t : triangles) {
        polygon.clear();
        for (size_t k = 0; k < 3; ++k)
            polygon.push_back({t.corners[3 * k], t.corners[3 * k + 1], t.corners[3 * k + 2]});
        for (size_t side = 0; side < planes.size() && !polygon.empty(); ++side) {
            next.clear();
            for (size_t k = 0; k < polygon.size(); ++k) {
                const Vec3& a = polygon[k];
                const Vec3& b = polygon[(k + 1) % polygon.size()];
                const float da = planes[side].Of(a), db = planes[side].Of(b);
                if (da >= 0.0f)
                    next.push_back(a);
                if ((da >= 0.0f) != (db >= 0.0f))
                    next.push_back(a + (b - a) * (da / (da - db)));
            }
            polygon.swap(next);
        }
        const uint32_t colour = std::min<uint32_t>(t.leaves, 255u) << 24 | 0x00FFFFFFu;
        for (size_t k = 1; k + 1 < polygon.size(); ++k)
            for (const Vec3& p : {polygon[0], polygon[k], polygon[k + 1]})
                out.push_back({p.x, p.y, p.z, colour});
    }
}

// What a car's sun shadow texture was last drawn with: the sun sees the car in its world
// orientation, so while that, the fade and the sun stay, the texture is still right. A car whose
// top-down shadow is not drawn is new to the level or lost its textures with the device.
struct SunShadowDrawn {
    Vec3  axes[3];
    Vec3  light;
    float fade = -1.0f;
};

bool StillDrawn(const SunShadowDrawn& drawn, const CCarObject& car, const Vec3& light, float fade)
{
    constexpr float kSameDirection = 0.99985f;  // within about a degree
    if (!car.m_topDownShadowDrawn || drawn.fade != fade || Dot(drawn.light, light) < kSameDirection)
        return false;
    for (int k = 0; k < 3; ++k)
        if (Dot(drawn.axes[k], car.GetRenderAxes()[k]) < kSameDirection)
            return false;
    return true;
}

}  // namespace

CRenderToTexture* CDrivingGameApp::CarShadowRenderTarget()
{
    if (!m_renderToTexture) {
        auto target = std::make_unique<CRenderToTexture>();
        if (!target->Create(kShadowTextureSize, kShadowTextureSize, 32))
            return nullptr;
        m_renderToTexture = std::move(target);
    }
    return m_renderToTexture.get();
}

void CDrivingGameApp::RenderCarSelfShadows()
{
    const CGameOptions& options = OptionsOf(m_shadowOptions);
    gfx::Device* device = GetDevice();
    // Only the basic path lays these on the ground; with the shadow maps the cascades shade the cars.
    if (!device || options.m_carShadows <= 0 || m_shadowsActive || !m_raceEffects.projectedCarShadows
        || !m_effects[ShadowToWorldEffect])
        return;
    CRenderToTexture* target = CarShadowRenderTarget();
    if (!target)
        return;
    const RaceView camera = CurrentRaceView();
    gfx::Matrix view, projection;
    gfx::MatrixLookAtLH(&view, ToGfx(camera.eye), ToGfx(camera.target), ToGfx(camera.up));
    const float aspect = m_height > 0 ? static_cast<float>(m_width) / static_cast<float>(m_height) : 1.6f;
    gfx::MatrixPerspectiveFovLH(&projection, camera.fov, aspect, camera.nearPlane, m_farPlane);
    Frustum frustum;
    BuildFrustum(frustum, view, projection);
    const Vec3 light = Normalize(m_level.lighting.lightDirection);
    CTexture* blurTarget = m_deviceResources.RenderTexture(CarShadowBlur);
    CShader* blur = m_effects[BlurEffect];
    const bool inScene = device->IsInScene();
    if (!inScene)
        device->BeginScene();
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
        CCarObject& car = *g_RaceCars[i];
        car.UpdateBoundingPlanes();
        if (!IsCullVisible(car.UpdateVisibility(frustum)))
            continue;
        const int32_t measure = car.GetLodLevel();
        if (measure <= kSelfShadowMeasure)
            continue;
        const float fade = measure >= kSelfShadowFullMeasure
            ? kSelfShadowFade
            : kSelfShadowFade * static_cast<float>(measure - kSelfShadowMeasure) / 20.0f;
        // Cars keyed by their object: a car of a new level has its top-down shadow still to draw.
        static std::unordered_map<const CCarObject*, SunShadowDrawn> s_drawn;
        SunShadowDrawn& drawn = s_drawn[&car];
        if (StillDrawn(drawn, car, light, fade))
            continue;
        CTexture* shadow = car.GetShadowTexture(1);
        if (!car.RenderShadowMap(device, ToGfx(light), SunUp(light), target, shadow, fade, false, false))
            continue;
        drawn = SunShadowDrawn{{car.GetRenderAxes()[0], car.GetRenderAxes()[1], car.GetRenderAxes()[2]}, light, fade};
        if (options.m_carShadows > 1 && blurTarget && blur && blur->GetEffect() && blurTarget->GetSurface()) {
            const float offsets[2] = {kSelfShadowBlurOffset, kSelfShadowBlurOffset};
            BlurShadow(GetRenderer(), *target, shadow, blurTarget, blur, 2, offsets);
        }
    }
    if (!inScene)
        device->EndScene();
}

void CDrivingGameApp::RenderCarTopDownShadow(CCarObject& car)
{
    gfx::Device* device = GetDevice();
    if (car.m_topDownShadowDrawn || m_raceFrameCounter <= kOneTimeFrames || !device)
        return;
    CRenderToTexture* target = CarShadowRenderTarget();
    CTexture* shadow = car.GetShadowTexture(0);
    if (!target || !shadow)
        return;
    SecondTargetAside aside(device);
    // Seen from straight above in its own axes, its front towards the texture's top.
    if (!car.RenderShadowMap(device, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, target, shadow, kTopDownDarkness, true,
                             false))
        return;
    CTexture* blurTarget = m_deviceResources.RenderTexture(CarShadowBlur);
    CShader* blur = m_effects[BlurEffect];
    if (m_caps.pixelShaderVersion >= gfx::PixelShaderVersion(1, 1) && blurTarget && blurTarget->GetSurface() && blur
        && blur->GetEffect())
    {
        const float offsets[2] = {kTopDownBlurOffset, kTopDownBlurOffset};
        BlurShadow(GetRenderer(), *target, shadow, blurTarget, blur, kTopDownBlurPasses, offsets);
    }
    car.m_topDownShadowDrawn = true;
}

bool CDrivingGameApp::ProjectShadowTexture(CTexture* texture, const gfx::Matrix& worldToShadowClip, Vec3 centre,
                                           float reach, float strength, const gfx::Vector3* casterBox, float spread)
{
    CShader* effect = m_effects[ShadowToWorldEffect];
    gfx::Device* device = GetDevice();
    if (!device || !texture || !texture->GetBaseTexture() || !effect || !effect->GetEffect() || strength <= 0.0f)
        return false;
    std::vector<PhysicsQuadNode*> leaves;
    g_ShadowPhysicsMesh.GetLeavesIn(centre.x - reach, centre.z - reach, centre.x + reach, centre.z + reach, leaves);
    leaves.erase(std::remove_if(leaves.begin(), leaves.end(), [](const PhysicsQuadNode* n) { return !n->shadowReceiver; }),
                 leaves.end());
    if (leaves.empty())
        return false;
    gfx::Matrix view, projection;
    device->GetTransform(gfx::TransformState::View, view);
    device->GetTransform(gfx::TransformState::Projection, projection);
    // Clip space of the shadow frame to texture space: y down, centred.
    const gfx::Matrix toTexture(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f,
                                0.0f, 1.0f);
    const gfx::Matrix worldToTexture = worldToShadowClip * toTexture;
    gfx::Effect& fx = *effect->GetEffect();
    if (gfx::EffectHandle h = fx.GetParameterByName("WorldViewProjection"))
        fx.SetMatrix(h, view * projection);
    if (gfx::EffectHandle h = fx.GetParameterByName("g_mShadowProj"))
        fx.SetMatrix(h, worldToTexture);
    if (gfx::EffectHandle h = fx.GetParameterByName("g_ShadowStrength"))
        fx.SetFloat(h, std::min(strength, 1.0f));
    if (gfx::EffectHandle h = fx.GetParameterByName("g_Texture0"))
        fx.SetTexture(h, texture->GetBaseTexture());
    static std::vector<ShadowReceiverVertex> ground;  // kept for its room: drawing happens on one thread
    ground.clear();
    ClipReceivers(leaves, ShadowClipPlanes(centre, reach, worldToTexture, casterBox, spread), ground);
    if (ground.empty())
        return false;
    uint32_t passes = 0;
    if (gfx::Failed(fx.Begin(&passes, 0)))
        return false;
    device->SetFVF(gfx::kFvfXyz | gfx::kFvfDiffuse);
    for (uint32_t p = 0; p < passes; ++p) {
        fx.BeginPass(p);
        device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleList, static_cast<uint32_t>(ground.size() / 3), ground.data(),
                                sizeof(ShadowReceiverVertex));
        fx.EndPass();
    }
    fx.End();
    if (gfx::EffectHandle h = fx.GetParameterByName("g_Texture0"))
        fx.SetTexture(h, nullptr);
    return passes > 0;
}

void CDrivingGameApp::ProjectTopDownShadow(CCarObject& car, float size, float strength)
{
    if (!car.m_topDownShadowDrawn)
        return;
    car.UpdateBoundingPlanes();  // its box where it stands now
    // World to the car's own axes, where the texture was drawn.
    const CarPartPose pose = car.RenderPose();
    gfx::Matrix toCar;
    for (int row = 0; row < 3; ++row) {
        toCar.m[row][0] = (&pose.axes[0].x)[row];
        toCar.m[row][1] = (&pose.axes[1].x)[row];
        toCar.m[row][2] = (&pose.axes[2].x)[row];
    }
    const gfx::Matrix frame = Translate(-pose.position) * toCar * ShadowFrame({0, 1, 0}, {0, 0, 1}, size);
    ProjectShadowTexture(car.GetShadowTexture(0), frame, pose.position, kContactReach * size / kContactShadowSize, strength,
                         car.GetWorldCorners(), kTopDownBlurReach);
}

void CDrivingGameApp::ProjectCarShadows(CCarObject& car)
{
    if (!m_raceEffects.projectedCarShadows)
        return;
    car.UpdateBoundingPlanes();
    const CGameOptions& options = OptionsOf(m_shadowOptions);
    if (car.GetLodLevel() > kSelfShadowMeasure && options.m_carShadows > 0 && !m_shadowsActive) {
        // The sun's view of the car at its place, along the sun onto the ground.
        const Vec3 light = Normalize(m_level.lighting.lightDirection);
        const Vec3 at = car.GetRenderPosition();
        ProjectShadowTexture(car.GetShadowTexture(1), Translate(-at) * ShadowFrame(ToGfx(light), SunUp(light), kSelfShadowSize),
                             at, kSunReach, 1.0f, car.GetWorldCorners(), kSelfShadowBlurReach);
    }
    ProjectTopDownShadow(car, kContactShadowSize, 1.0f);
}
