/*
 * Draws what lies over the race scene and keeps the textures, render targets, ghost car and video
 * player for it in m_overlays. LoadOverlayTextures has to come before InitParticleSystems, which
 * hands the loaded pointers to the shared particle systems. InstallOverlayHooks ties the ghost car
 * and the track video to the level's loading and unloading. The particle and racing line passes
 * fill the scene triangle buffer, which must already be locked, while the minimap and odometer
 * passes render quads into textures that the HUD then shows. InvalidateOverlayResources and
 * RestoreOverlayResources form a pair around a device reset.
 */
#include "game/app/RaceOverlays.h"

#include "engine/render/3DMesh.h"
#include "engine/render/Font.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/render/TriangleBuffer.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/SceneGeometry.h"
#include "game/app/race/GhostLap.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/app/race/Replay.h"
#include "game/app/hud/HudScreen.h"
#include "game/data/Profiles.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "platform/gfx/Buffers.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr int32_t kParticlePool      = 3000;
// The smoke atlas holds 30 frames of 32 x 32 pixels, 6 to a row, so it takes 5 rows or 192 x 160
// pixels.
constexpr int32_t kSmokeFrames       = 30;
constexpr int32_t kSmokeFrameSize    = 32;
constexpr int32_t kSmokeColumns      = 6;
// Kilometres in a mile. Metres divided by this and then by 100 give tenths of a mile: 1609 m come
// out as 10.
constexpr float   kMiles             = 1.609f;
constexpr float   kMinimapHeight     = 100.0f;
constexpr float   kMinimapLineHalf   = 7.0f;   // units either side of the racing line on the map
constexpr float   kRacingLineHalf    = 0.6f;   // m either side of the line on the road
constexpr float   kRacingLineLift    = 0.06f;  // m above the line's points, clear of the asphalt
// A racing line label is opaque up to the first distance from the eye, fades in between and is
// left out from the second on.
constexpr float   kLabelOpaque       = 60.0f;
constexpr float   kLabelGone         = 80.0f;
constexpr uint32_t kPlayerMarker     = 0xFF00FF00;
constexpr uint32_t kOtherMarker      = 0xFFFF0000;

// Vertices of the sprite effect: position, ARGB colour, one texture pair.
struct OverlayVertex {
    float    x, y, z;
    uint32_t colour;
    float    u, v;
};
// The vertices are copied to the buffer as raw bytes and the struct's size is the stream's stride,
// so padding or a new field would no longer match kOverlayFvf: 12 bytes of position, 4 of colour,
// 8 of texture pair.
static_assert(sizeof(OverlayVertex) == 24, "position, colour and one texture pair");
constexpr uint32_t kOverlayFvf = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex1;

gfx::Vector3 ToGfx(const Vec3& v) { return {v.x, v.y, v.z}; }

// Does nothing when the effect is missing or has no such parameter, so callers need not check
// first.
void SetEffectMatrix(CShader* effect, EShaderParam param, const gfx::Matrix& m)
{
    if (effect && effect->GetEffect())
        if (gfx::EffectHandle h = effect->GetHandle(param))
            effect->GetEffect()->SetMatrix(h, m);
}

// Adds two triangles that share the edge from top right to bottom left and wind the same way. The
// texture's top edge lies along topLeft to topRight, so the order of the corners decides which way
// the picture points.
void AppendQuad(std::vector<OverlayVertex>& out, const Vec3& topLeft, const Vec3& topRight, const Vec3& bottomLeft,
                const Vec3& bottomRight, uint32_t colour)
{
    const OverlayVertex tl{topLeft.x, topLeft.y, topLeft.z, colour, 0.0f, 0.0f};
    const OverlayVertex tr{topRight.x, topRight.y, topRight.z, colour, 1.0f, 0.0f};
    const OverlayVertex bl{bottomLeft.x, bottomLeft.y, bottomLeft.z, colour, 0.0f, 1.0f};
    const OverlayVertex br{bottomRight.x, bottomRight.y, bottomRight.z, colour, 1.0f, 1.0f};
    out.insert(out.end(), {tl, tr, bl, tr, br, bl});
}

// Triangle lists through the application's shared vertex buffer, as many draws as it takes.
void DrawOverlayTriangles(gfx::Device& device, gfx::VertexBuffer& buffer, CShader& effect, CTexture* texture,
                          const std::vector<OverlayVertex>& vertices)
{
    gfx::Effect* fx = effect.GetEffect();
    if (!fx || vertices.empty())
        return;
    // Rounded down to whole triangles, so that no triangle is split between two draws. A buffer
    // with room for 41 vertices would take 39 at a time.
    constexpr size_t kPerDraw = CAppDeviceResources::kLitVertexBufferBytes / sizeof(OverlayVertex) / 3 * 3;
    device.SetTexture(0, texture ? texture->GetBaseTexture() : nullptr);
    device.SetFVF(kOverlayFvf);
    device.SetStreamSource(0, &buffer, 0, sizeof(OverlayVertex));
    for (size_t first = 0; first < vertices.size(); first += kPerDraw) {
        const size_t count = std::min(kPerDraw, vertices.size() - first) / 3 * 3;
        if (count == 0)
            break;
        void* bytes = nullptr;
        // Each round refills the buffer from its start. Discard lets the driver hand out fresh
        // memory while the previous draw may still be reading the old contents.
        if (gfx::Failed(buffer.Lock(0, 0, &bytes, gfx::kLockBufferDiscard)) || !bytes)
            break;
        std::memcpy(bytes, vertices.data() + first, count * sizeof(OverlayVertex));
        buffer.Unlock();
        uint32_t passes = 0;
        // A failure in the loop leaves by break, not return, so that the stream and the texture
        // are still unbound below.
        if (gfx::Failed(fx->Begin(&passes, 0)))
            break;
        for (uint32_t p = 0; p < passes; ++p) {
            fx->BeginPass(p);
            device.DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, static_cast<uint32_t>(count / 3));
            fx->EndPass();
        }
        fx->End();
    }
    device.SetStreamSource(0, nullptr, 0, 0);
    device.SetTexture(0, nullptr);
}

// Creates the helper at first use and keeps it. The size counts only then: a later call with other
// dimensions gets the existing target. A failed Create leaves the pointer empty, so the next call
// tries again.
bool EnsureTarget(std::unique_ptr<CRenderToTexture>& target, uint32_t width, uint32_t height)
{
    if (target)
        return true;
    auto made = std::make_unique<CRenderToTexture>();
    if (!made->Create(width, height, 32))
        return false;
    target = std::move(made);
    return true;
}

// Chained after whatever the level's hooks already do.
template <class Signature>
void ChainHook(std::function<Signature>& hook, std::function<Signature> mine)
{
    if (!hook) {
        hook = std::move(mine);
        return;
    }
    // The old hook is moved into the new one and runs first. The arguments go to both as lvalues
    // and are not forwarded, since the first call could otherwise move from what the second still
    // needs.
    hook = [before = std::move(hook), after = std::move(mine)](auto&&... args) {
        before(args...);
        after(args...);
    };
}

}  // namespace

// The ramp meets both ends without a jump: at 7 units it gives 2 * 0.6 * 0.25 = 0.3, and at 9 it
// would give 0.6 itself. RenderGhostCar takes 0 as the sign to draw nothing.
float GhostCarAlpha(float distance)
{
    if (distance <= 5.0f)
        return 0.0f;
    if (distance >= 9.0f)
        return 0.6f;
    return (distance - 5.0f) * 0.6f * 0.25f;
}

// The same ramp as GhostCarAlpha but up to 1: a ghost 7 units away has a shadow of strength 0.5.
float GhostShadowStrength(float distance) { return std::clamp((distance - 5.0f) * 0.25f, 0.0f, 1.0f); }

// The drums are filled from the right, k = 0 being the last element. With 19950 m in metric the
// value is 199.5: the two right drums stand at 9.5, the third at 1.5 because 99 lies to its right,
// and the rest at 0. A negative distance counts as 0, and a value past seven digits wraps round as
// on a real odometer.
void OdometerDrums(float metres, bool imperial, float (&drums)[kOdometerDigits])
{
    const double value = std::max(0.0, static_cast<double>(imperial ? metres / kMiles : metres) / 100.0);
    const double whole = std::floor(value);
    const double fraction = value - whole;
    double place = 1.0;
    for (int32_t k = 0; k < kOdometerDigits; ++k, place *= 10.0) {
        const double digit = std::fmod(std::floor(value / place), 10.0);
        // Everything to the right shows 9 when the whole part below this place is place - 1.
        const bool rolls = k == 0 || std::fmod(whole, place) == place - 1.0;
        drums[kOdometerDigits - 1 - k] = static_cast<float>(digit + (rolls ? fraction : 0.0));
    }
}

// The alpha makes the line appear: it is 0 up to d = 6, 5 at d = 7 and reaches its limit of 92 at
// d = 13. Meanwhile red rises and green falls, so d = 10 gives alpha 50, red 228 and green 150, or
// 0x32E49600. The clamps keep each channel within its byte, also for a negative d.
uint32_t RacingLineColour(int32_t d)
{
    const uint32_t a = static_cast<uint32_t>(std::clamp(15 * d - 100, 0, 92));
    const uint32_t r = static_cast<uint32_t>(std::clamp(128 + 10 * d, 0, 255));
    const uint32_t g = static_cast<uint32_t>(std::clamp(200 - 5 * d, 0, 255));
    return a << 24 | r << 16 | g << 8;
}

// Constructor and destructor are defined here because the header only declares CRenderToTexture
// and CCarObject, and their unique_ptr members need the complete types to be destroyed.
RaceOverlayResources::RaceOverlayResources() = default;
RaceOverlayResources::~RaceOverlayResources() { ReleaseTextures(); }

void RaceOverlayResources::ReleaseTextures()
{
    for (CTexture** held : {&sparkle, &blankShadowMap, &skid, &minimapCar, &minimapRect, &odometerWheel, &smokeAtlas,
                             &dirtClump, &white, &carScratches}) {
        // The pointer is cleared after its release, so a second call, such as the destructor's
        // after ReleaseOverlayResources, gives nothing back twice.
        if (*held)
            g_TextureManager.Release(*held);
        *held = nullptr;
    }
}

// Stops at the first texture that fails and returns false, keeping those already loaded. Pointers
// that are set are skipped, so a repeated call loads just what is missing and takes no second
// reference.
bool CDrivingGameApp::LoadOverlayTextures()
{
    struct Fixed {
        const char* name;
        CTexture**  held;
        int         mips;
    };
    RaceOverlayResources& o = m_overlays;
    const Fixed fixed[] = {{"sparkle.dds", &o.sparkle, 0},
                           {"blankshadowmap.dds", &o.blankShadowMap, 0},
                           {"skid.dds", &o.skid, 1},
                           {"minimaptrack.dds", &m_minimapTrackTexture, 1},
                           {"minimapcar.dds", &o.minimapCar, 1},
                           {"minimaprect.dds", &o.minimapRect, 1},
                           {"odowheel.dds", &o.odometerWheel, 1},
                           {"particles\\smoke6x6_30f.dds", &o.smokeAtlas, 0},
                           {"dirtclump.dds", &o.dirtClump, 0},
                           {"white16x16.dds", &o.white, 0},
                           {"carscratches.dds", &o.carScratches, 0}};
    for (const Fixed& f : fixed)
        if (!*f.held && !LoadTexture(f.name, *f.held, f.mips))
            return false;
    return true;
}

// The systems get the bare texture pointers, so the textures must be loaded before this and the
// pointers taken back before they are released, as ReleaseOverlayResources does. Only smoke has an
// animated atlas; dirt and sparks pass zeros for the frame layout.
void CDrivingGameApp::InitParticleSystems()
{
    g_CarParticleSystems.Create();
    CShader* particle = g_ShaderManager.Find("particle");
    CShader* spark = g_ShaderManager.Find("sparkparticle");
    g_CarParticleSystems.smoke.SetTexture(m_overlays.smokeAtlas, kSmokeFrames, kSmokeFrameSize, kSmokeFrameSize,
                                          kSmokeColumns);
    g_CarParticleSystems.smoke.SetEffect(particle);
    g_CarParticleSystems.dirt.SetTexture(m_overlays.dirtClump, 0, 0, 0, 0);
    g_CarParticleSystems.dirt.SetEffect(particle);
    g_CarParticleSystems.sparks.SetTexture(m_overlays.white, 0, 0, 0, 0);
    g_CarParticleSystems.sparks.SetEffect(spark);
    static_assert(kParticlePool == 3000, "the shared systems' pools");
    CCarObject::SetFlareTexture(m_overlays.sparkle);  // the cars' brake and reverse light glows
}

// Meant to run once for a set of hooks: a second call would chain the same handlers again and run
// them twice. The lambdas hold this, so the application must outlive the hooks. The ghost's draw
// hook is replaced, while the others keep what the level had put there.
void CDrivingGameApp::InstallOverlayHooks()
{
    RaceLevelHooks& hooks = m_level.hooks;
    hooks.drawGhostCar = [this](const GhostCarPose& pose) { RenderGhostCar(pose); };
    ChainHook<void(CCarPhysics&)>(hooks.createCamerasAndGhost, [this](CCarPhysics& car) { CreateGhostCarObject(car); });
    ChainHook<void()>(hooks.openVideo, [this] { OpenTrackVideo(); });
    ChainHook<void()>(hooks.startLevelMusicAndVideo, [this] {
        if (m_overlays.videoLoaded)
            m_overlays.video.Play();
    });
    ChainHook<void()>(hooks.unloadLevelObjects, [this] {
        // The ghost, the video and the minimap flag belong to one level. They are dropped here so
        // that the next level does not start with the last one's.
        m_overlays.ghostCar.reset();
        CloseTrackVideo();
        m_hudMinimapDrawn = false;
    });
}

// Builds a second car from the player's definition and skin. The old ghost goes first, so whenever
// this gives up there is no ghost car at all and RenderGhostCar returns early.
void CDrivingGameApp::CreateGhostCarObject(CCarPhysics& playerCar)
{
    m_overlays.ghostCar.reset();
    auto* player = dynamic_cast<CCarObject*>(&playerCar);
    if (!player || !player->GetDefinition())
        return;
    auto ghost = std::make_unique<CCarObject>();
    // The car is handed to m_overlays only once Init has succeeded, so a half-built ghost cannot
    // be drawn.
    if (!ghost->Init(player->GetDefinition(), player->GetSkinIndex(), false))
        return;
    m_overlays.ghostCar = std::move(ghost);
}

// Call before the device is reset. The objects themselves stay and give up only what they hold on
// the device, so RestoreOverlayResources can go through the same ones afterwards.
void CDrivingGameApp::InvalidateOverlayResources()
{
    if (m_overlays.minimapTarget)
        m_overlays.minimapTarget->OnLostDevice();
    if (m_overlays.odometerTarget)
        m_overlays.odometerTarget->OnLostDevice();
    m_overlays.video.OnLostDevice();
    if (m_overlays.ghostCar)
        m_overlays.ghostCar->ReleaseRenderTargets();
}

// The counterpart for after the reset, in the same order. Targets that were not yet created are
// skipped; EnsureTarget makes them when they are first drawn.
void CDrivingGameApp::RestoreOverlayResources()
{
    if (m_overlays.minimapTarget)
        m_overlays.minimapTarget->OnResetDevice();
    if (m_overlays.odometerTarget)
        m_overlays.odometerTarget->OnResetDevice();
    m_overlays.video.OnResetDevice();
    if (m_overlays.ghostCar)
        m_overlays.ghostCar->CreateRenderTargets();
}

void CDrivingGameApp::ReleaseOverlayResources()
{
    m_overlays.ghostCar.reset();
    m_overlays.video.Close();
    m_overlays.videoLoaded = false;
    m_overlays.minimapTarget.reset();
    m_overlays.odometerTarget.reset();
    // The particle systems and the cars' flare still point at these textures, so their pointers
    // are cleared before ReleaseTextures gives the references back.
    g_CarParticleSystems.smoke.SetTexture(nullptr, 0, 0, 0, 0);
    g_CarParticleSystems.dirt.SetTexture(nullptr, 0, 0, 0, 0);
    g_CarParticleSystems.sparks.SetTexture(nullptr, 0, 0, 0, 0);
    CCarObject::SetFlareTexture(nullptr);
    m_overlays.ReleaseTextures();
}

// The systems write their triangles into the shared scene buffer, so nothing is drawn unless the
// caller has it locked.
void CDrivingGameApp::RenderSharedParticles(const gfx::Matrix& camera)
{
    if (!g_SceneTriangleBuffer.IsLocked())
        return;
    g_CarParticleSystems.smoke.Render(camera, g_InterpolationAlpha);
    g_CarParticleSystems.dirt.Render(camera, g_InterpolationAlpha);
    // Sparks keep the way they flew: each is drawn as a streak back along it.
    g_CarParticleSystems.sparks.RenderStreaks(camera);
}

void CDrivingGameApp::RenderRacingLine(const RaceView& camera, const gfx::Matrix& view, const gfx::Matrix& projection)
{
    const CAIPath* line = g_RacingLine;
    // The line is drawn only while a replay is being recorded. At least two nodes and two curve
    // keys are needed, because the code below divides by the node count and by lengths taken from
    // the curve.
    if (!g_Replay.IsRecording() || !line || line->nodes.GetSize() < 2 || line->spline.GetCurve().GetCount() < 2
        || g_RaceCars.GetSize() == 0 || !g_SceneTriangleBuffer.IsLocked() || !m_overlays.white)
        return;
    const int32_t nodeCount = line->nodes.GetSize();
    const int32_t keys = line->spline.GetCurve().GetCount();
    const float meanSpacing = std::max(line->totalLength / static_cast<float>(nodeCount), 0.01f);
    // Turns the 4 unit step into a step of the spline parameter, on the footing that one node is
    // about one unit of it. A line of 2000 units with 400 nodes has a mean spacing of 5, so each
    // step is 0.8. The lower limit on the spacing prevents a division by zero.
    const float step = kRacingLineStep / meanSpacing;
    int32_t trackingNode = 0;
    if (g_RaceInfo.m_driverCount > 0)
        trackingNode = std::max(g_RaceInfo.m_drivers[0].node, 0);
    // Starts five nodes behind the player's. The remainder is taken twice because % keeps the sign
    // of a negative number in C++: node 2 of 400 gives -3, then 397.
    const int32_t startNode = ((trackingNode - 5) % nodeCount + nodeCount) % nodeCount;
    const float start = line->nodes[startNode].splineParam;
    const float playerSpeed = g_RaceCars[0]->GetSpeedKmh();
    // 300 units in steps of 4 make 75 segments, so up to 76 points.
    const int32_t samples = static_cast<int32_t>(static_cast<float>(kRacingLineSpanUnits) / kRacingLineStep);

    struct Sample {
        Vec3     at;
        uint32_t colour;
    };
    std::vector<Sample> points;
    points.reserve(static_cast<size_t>(samples) + 1);
    // Segments run from key i to i + 1: the parameter stays below the last key.
    const float span = static_cast<float>(keys - 1);
    for (int32_t i = 0; i <= samples; ++i) {
        float t = start + step * static_cast<float>(i);
        // A closed line wraps round to its start, while an open one simply ends here with the
        // points gathered so far.
        if (line->closed)
            t = std::fmod(t, span);
        else if (t >= span)
            break;
        Vec3 at;
        if (!line->spline.Evaluate(at, t))
            break;
        const int32_t key = std::clamp(static_cast<int32_t>(t), 0, std::max(line->speedTable.GetSize() - 1, 0));
        // Without a speed table the target is the player's own speed. The difference is then 0,
        // each point gets alpha 0 and no part of the line is drawn.
        const float target = line->speedTable.GetSize() > 0 ? line->speedTable[key] : playerSpeed;
        points.push_back({at + Vec3{0.0f, kRacingLineLift, 0.0f}, RacingLineColour(static_cast<int32_t>(playerSpeed - target))});
    }
    g_SceneTriangleBuffer.BeginBatch(m_overlays.white, m_effects[ParticleEffect]);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Sample& a = points[i];
        const Sample& b = points[i + 1];
        // A segment with one visible end is kept, as its colour fades out between the two points.
        if ((a.colour >> 24) == 0 && (b.colour >> 24) == 0)
            continue;  // nowhere too fast here
        Vec3 along = b.at - a.at;
        along.y = 0.0f;
        const float length = Length(along);
        // Points on top of each other, or one right above the other, give no direction, and the
        // division below would blow up.
        if (length < 1e-4f)
            continue;
        // The level direction turned by a right angle and scaled to the half width. A segment of 4
        // units along +z gives (4, 0, 0) * 0.15, so 0.6 to the side along +x.
        const Vec3 side = Vec3{along.z, 0.0f, -along.x} * (kRacingLineHalf / length);
        const SceneVertex v[4] = {{a.at.x - side.x, a.at.y, a.at.z - side.z, a.colour, 0, 0, 0, 0},
                                  {a.at.x + side.x, a.at.y, a.at.z + side.z, a.colour, 1, 0, 1, 0},
                                  {b.at.x - side.x, b.at.y, b.at.z - side.z, b.colour, 0, 1, 0, 1},
                                  {b.at.x + side.x, b.at.y, b.at.z + side.z, b.colour, 1, 1, 1, 1}};
        static constexpr int kCorners[6] = {0, 1, 2, 1, 3, 2};
        for (int t = 0; t < 2; ++t) {
            uint8_t* room = g_SceneTriangleBuffer.NextTriangle();
            // No room left in the scene buffer ends the whole pass, labels included.
            if (!room)
                return;
            for (int k = 0; k < 3; ++k)
                std::memcpy(room + k * sizeof(SceneVertex), &v[kCorners[t * 3 + k]], sizeof(SceneVertex));
        }
    }
    RenderRacingLineLabels(camera, view, projection, startNode);
}

// Writes the index and target speed of each node ahead as flat text. The caller has already made
// sure that the line has nodes, and firstNode must lie within them.
void CDrivingGameApp::RenderRacingLineLabels(const RaceView& camera, const gfx::Matrix& view,
                                             const gfx::Matrix& projection, int32_t firstNode)
{
    const CAIPath* line = g_RacingLine;
    CBitmapFont* font = g_UserInterface.GetFont(0);
    gfx::Device* device = GetDevice();
    if (!line || !font || !device || !g_TextShader)
        return;
    gfx::Viewport viewport;
    device->GetViewport(viewport);
    const int32_t nodeCount = line->nodes.GetSize();
    // About as many nodes as the drawn stretch covers: with a mean spacing of 5 units, 300 / 5 + 1
    // = 61. The loop limits this to the node count, so a short line does not get the same label
    // twice.
    const int32_t span = static_cast<int32_t>(static_cast<float>(kRacingLineSpanUnits)
                                              / std::max(line->totalLength / static_cast<float>(nodeCount), 0.01f))
                         + 1;
    // Labels in back-buffer pixels through the font effect, then its projection back as the UI set it.
    gfx::Matrix pixels;
    gfx::MatrixOrthoOffCenterLH(&pixels, static_cast<float>(viewport.x), static_cast<float>(viewport.x + viewport.width),
                                static_cast<float>(viewport.y + viewport.height), static_cast<float>(viewport.y), 0.0f,
                                1.0f);
    gfx::Effect* fx = g_TextShader->GetEffect();
    if (!fx)
        return;
    const gfx::EffectHandle projectionHandle = fx->GetParameterByName("FontWorldViewProjection");
    // The effect is shared with the UI. From here to the restoring call at the end the loop may
    // skip labels but must not return, or later text would be drawn with this projection.
    fx->SetMatrix(projectionHandle, pixels);
    for (int32_t n = 0; n < std::min(span, nodeCount); ++n) {
        const int32_t index = (firstNode + n) % nodeCount;
        const AIPathNode& node = line->nodes[index];
        const float distance = Length(node.position - camera.eye);
        gfx::Vector3 inView;
        gfx::Vec3TransformCoord(&inView, ToGfx(node.position + Vec3{0.0f, 1.0f, 0.0f}), view);
        // A point behind the eye has to go before the projection, since the division by depth
        // would mirror it onto the screen.
        if (inView.z <= 0.0f || distance >= kLabelGone)
            continue;
        // Falls evenly from 1 at 60 to 0 at 80: a node 70 away gives 0.5, which becomes alpha 128.
        const float fade = distance <= kLabelOpaque ? 1.0f : (kLabelGone - distance) / (kLabelGone - kLabelOpaque);
        gfx::Vector3 clip;
        gfx::Vec3TransformCoord(&clip, inView, projection);
        // From -1..1 to pixels, with y turned over because the screen counts downwards. In a 1280
        // x 720 viewport at the origin, (0, 0) lands on (640, 360).
        const float x = static_cast<float>(viewport.x) + (clip.x + 1.0f) * 0.5f * static_cast<float>(viewport.width);
        const float y = static_cast<float>(viewport.y) + (1.0f - clip.y) * 0.5f * static_cast<float>(viewport.height);
        const float speed = index < line->speedTable.GetSize() ? line->speedTable[index] : 0.0f;
        char text[48];
        std::snprintf(text, sizeof(text), "%i %.2f", index, static_cast<double>(speed));
        const uint32_t alpha = static_cast<uint32_t>(std::lround(255.0f * std::clamp(fade, 0.0f, 1.0f)));
        font->DrawTextImmediate(g_TextShader, x, y, alpha << 24 | 0x00FFFFFFu, text);
    }
    fx->SetMatrix(projectionHandle, g_UISpriteProjection);
}

void CDrivingGameApp::RenderGhostCar(const GhostCarPose& pose)
{
    CCarObject* ghost = m_overlays.ghostCar.get();
    gfx::Device* device = GetDevice();
    if (!ghost || !device || g_RaceCars.GetSize() == 0)
        return;
    const float alpha = GhostCarAlpha(Length(pose.renderPosition - g_RaceCars[0]->GetRenderPosition()));
    // Set before the early return, so the ghost's opacity is 0 as well when the player is too near
    // for it to be drawn.
    ghost->SetOpacity(alpha);
    if (alpha <= 0.0f)
        return;
    // The pose must be set before the shadow, which is rendered from this same car object. The
    // shadow is laid down before the car itself.
    ghost->SetDrawnPose(pose.renderPosition, pose.renderAxes, pose.renderWheels);
    if (m_raceEffects.projectedCarShadows) {
        RenderCarTopDownShadow(*ghost);
        ProjectTopDownShadow(*ghost, 11.0f, GhostShadowStrength(Length(pose.renderPosition - g_RaceCars[0]->GetRenderPosition())));
    }
    ghost->Render(device, ToGfx(Normalize(m_level.lighting.lightDirection)), false, 0.0f);
}

// Starts at 1 because car 0 is the player's own. A car for which the callback returns null gets no
// tag.
void CDrivingGameApp::RenderPlayerNameTags(const char* (*nameOfCar)(int32_t carIndex))
{
    if (g_RaceCars.GetSize() < 2 || !nameOfCar)
        return;
    for (int32_t i = 1; i < g_RaceCars.GetSize(); ++i)
        if (const char* name = nameOfCar(i))
            g_RaceCars[i]->DrawNameTag(name);
}

void CDrivingGameApp::InstallNameTagFont()
{
    CBitmapFont* font = g_UserInterface.FindFont("Impact12.tga");
    // Falls back on the UI's first font when the named one is not loaded.
    CCarObject::SetNameTagFont(font ? font : g_UserInterface.GetFont(0));
}

// Draws the panel, then the racing line, then the markers into the HUD's texture. Any missing
// piece ends it before the target is begun, so the texture keeps its earlier picture and
// m_hudMinimapDrawn is left as it was.
void CDrivingGameApp::RenderHudMinimap()
{
    gfx::Device* device = GetDevice();
    CTexture* target = m_deviceResources.RenderTexture(HudMinimap);
    CShader* sprite = g_ShaderManager.Find("sprite");
    gfx::VertexBuffer* buffer = m_deviceResources.LitVertexBuffer();
    if (!device || !target || !sprite || !sprite->GetEffect() || !buffer || g_RaceCars.GetSize() == 0)
        return;
    const uint32_t size = target->GetWidth();
    if (!EnsureTarget(m_overlays.minimapTarget, size, target->GetHeight())
        || !m_overlays.minimapTarget->BeginScene(target))
        return;
    device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0x00000000, 1.0f, 0);

    // The panel, in the target's pixels.
    const float s = static_cast<float>(size);
    gfx::Matrix pixels;
    gfx::MatrixOrthoOffCenterLH(&pixels, 0.0f, s, s, 0.0f, 0.0f, 1.0f);
    SetEffectMatrix(sprite, SP_WorldViewProjection, pixels);
    std::vector<OverlayVertex> quad;
    // Depth 0.5 lies behind the map: under the camera below, a point level with the car comes out
    // at (100 - 1) / 999, about 0.1.
    AppendQuad(quad, {0, 0, 0.5f}, {s, 0, 0.5f}, {0, s, 0.5f}, {s, s, 0.5f}, 0xFFFFFFFF);
    DrawOverlayTriangles(*device, *buffer, *sprite, m_overlays.minimapRect, quad);

    // From 100 above the player's car looking down, the way it faces up the map: the road ahead
    // runs up the minimap as it does up the screen.
    const Vec3 centre = g_RaceCars[0]->GetRenderPosition();
    Vec3 heading = g_RaceCars[0]->GetRenderAxes()[2];
    heading.y = 0.0f;
    // The heading serves as the camera's up vector, which must not run along the downward view.
    // Flattening it ensures that, and a car standing on its nose, with almost no level part left,
    // falls back on +z.
    heading = Length(heading) > 1e-3f ? Normalize(heading) : Vec3{0.0f, 0.0f, 1.0f};
    gfx::Matrix view, ortho;
    gfx::MatrixLookAtLH(&view, ToGfx(centre + Vec3{0.0f, kMinimapHeight, 0.0f}), ToGfx(centre), ToGfx(heading));
    // The map shows 400 x 400 units, so on a target of 128 pixels one unit is 0.32 pixels and the
    // 14 units of the line's width about 4.5.
    gfx::MatrixOrthoLH(&ortho, kMinimapViewSize, kMinimapViewSize, 1.0f, 1000.0f);
    SetEffectMatrix(sprite, SP_WorldViewProjection, view * ortho);

    if (const CAIPath* line = g_RacingLine; line && line->spline.GetCurve().GetCount() >= 2) {
        const int32_t keys = line->spline.GetCurve().GetCount();
        std::vector<OverlayVertex> strip;
        strip.reserve(static_cast<size_t>(keys) * 6);
        // A closed line has one more segment, from the last key back to the first, which the
        // remainder below provides. If those two keys coincide, the length check drops it.
        const int32_t segments = line->closed ? keys : keys - 1;
        for (int32_t i = 0; i < segments; ++i) {
            const Vec3 a = line->spline.GetKeyPosition(i);
            const Vec3 b = line->spline.GetKeyPosition((i + 1) % keys);
            Vec3 along = b - a;
            along.y = 0.0f;
            const float length = Length(along);
            if (length < 1e-4f)
                continue;
            const Vec3 side = Vec3{along.z, 0.0f, -along.x} * (kMinimapLineHalf / length);
            // The far end b is passed as the top edge, so the texture points along the line's
            // direction, once for each segment.
            AppendQuad(strip, b - side, b + side, a - side, a + side, 0xFFFFFFFF);
        }
        DrawOverlayTriangles(*device, *buffer, *sprite, m_minimapTrackTexture, strip);
    }

    std::vector<OverlayVertex> markers;
    auto marker = [&](const Vec3& at, const Vec3& right, const Vec3& forward, uint32_t colour) {
        Vec3 r = right, f = forward;
        // Flattened but not stretched back to full length, so the marker of a tilted car looks
        // shorter from above, as the car would.
        r.y = f.y = 0.0f;
        r = r * kMinimapMarkerScale;
        f = f * kMinimapMarkerScale;
        const Vec3 lift{0.0f, 1.0f, 0.0f};
        AppendQuad(markers, at - r + f + lift, at + r + f + lift, at - r - f + lift, at + r - f + lift, colour);
    };
    // Counts down so that the player's marker is appended after those of the other cars and
    // painted later than theirs.
    for (int32_t i = g_RaceCars.GetSize() - 1; i >= 0; --i) {
        const CCarObject& car = *g_RaceCars[i];
        marker(car.GetRenderPosition(), car.GetRenderAxes()[0], car.GetRenderAxes()[2], i == 0 ? kPlayerMarker : kOtherMarker);
    }
    if (g_GhostEnabled && g_GhostPoseValid)
        marker(g_GhostCar.renderPosition, g_GhostCar.renderAxes[0], g_GhostCar.renderAxes[2], kOtherMarker);
    DrawOverlayTriangles(*device, *buffer, *sprite, m_overlays.minimapCar, markers);
    // The target has to be finished before the HUD is given its texture to draw with.
    m_overlays.minimapTarget->EndScene(0);

    // The HUD shows the minimap from the first frame it holds a picture.
    m_hudMinimapDrawn = true;
    if (g_HudScreen)
        g_HudScreen->SetMinimapTexture(target);
}

// Paints the wheel picture and then one digit per drum, with the next digit coming in below while
// a drum is turning.
void CDrivingGameApp::RenderHudOdometer()
{
    gfx::Device* device = GetDevice();
    CTexture* target = m_deviceResources.RenderTexture(HudOdometer);
    CShader* sprite = g_ShaderManager.Find("sprite");
    CShader* fontEffect = g_ShaderManager.Find("font");
    CBitmapFont* font = g_UserInterface.FindFont("sansserif12.tga");
    gfx::VertexBuffer* buffer = m_deviceResources.LitVertexBuffer();
    if (!device || !target || !sprite || !fontEffect || !fontEffect->GetEffect() || !font || !buffer
        || g_RaceCars.GetSize() == 0)
        return;
    const float width = static_cast<float>(target->GetWidth());
    const float height = static_cast<float>(target->GetHeight());
    if (!EnsureTarget(m_overlays.odometerTarget, target->GetWidth(), target->GetHeight())
        || !m_overlays.odometerTarget->BeginScene(target))
        return;
    device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0x40000000, 1.0f, 0);
    gfx::Matrix pixels;
    gfx::MatrixOrthoOffCenterLH(&pixels, 0.0f, width, height, 0.0f, 0.0f, 1.0f);
    SetEffectMatrix(sprite, SP_WorldViewProjection, pixels);
    std::vector<OverlayVertex> quad;
    AppendQuad(quad, {0, 0, 0.5f}, {width, 0, 0.5f}, {0, height, 0.5f}, {width, height, 0.5f}, 0xFFFFFFFF);
    DrawOverlayTriangles(*device, *buffer, *sprite, m_overlays.odometerWheel, quad);

    int32_t digitWidth = 0, digitHeight = 0;
    font->GetTextExtent("8", &digitWidth, &digitHeight);
    float drums[kOdometerDigits];
    // Unit setting 0 means miles. Without options the distance is shown in metric.
    OdometerDrums(g_RaceCars[0]->GetOdometer(), g_CurrentOptions && g_CurrentOptions->m_units == 0, drums);
    gfx::Effect* fx = fontEffect->GetEffect();
    const gfx::EffectHandle projectionHandle = fx->GetParameterByName("FontWorldViewProjection");
    fx->SetMatrix(projectionHandle, pixels);
    for (int32_t c = 0; c < kOdometerDigits; ++c) {
        const float whole = std::floor(drums[c]);
        const float rolled = drums[c] - whole;
        // The remainder matters at the top of a turn: 9 plus a fraction just below 1 can round to
        // 10.0 as a float, which must show 0 and not the character after '9'.
        const int32_t digit = static_cast<int32_t>(whole) % 10;
        // Centres the digit in its 16 pixel column: in column 2 a digit 8 pixels wide starts at 32
        // + 4 = 36.
        const float x = static_cast<float>(c * kOdometerDigitWidth) + static_cast<float>(kOdometerDigitWidth - digitWidth) * 0.5f;
        // A drum at 9.5 draws its 9 half a digit above the top edge and the 0 half a digit below
        // it, so the digits move upwards as the distance grows.
        const float y = -rolled * static_cast<float>(digitHeight);
        const char shown[2] = {static_cast<char>('0' + digit), 0};
        const char next[2] = {static_cast<char>('0' + (digit + 1) % 10), 0};
        font->DrawTextImmediate(fontEffect, x, y, 0xFFFFFFFF, shown);
        if (rolled > 0.0f)
            font->DrawTextImmediate(fontEffect, x, y + static_cast<float>(digitHeight), 0xFFFFFFFF, next);
    }
    fx->SetMatrix(projectionHandle, g_UISpriteProjection);
    m_overlays.odometerTarget->EndScene(0);

    // The digits fill only 7 * 16 = 112 pixels of the target's width and one text line of its
    // height, so the HUD is told which part to show.
    m_odometerUsedWidth = kOdometerDigits * kOdometerDigitWidth;
    m_odometerUsedHeight = digitHeight;
    if (g_HudScreen)
        g_HudScreen->SetOdometerTexture(target, m_odometerUsedWidth, m_odometerUsedHeight);
}

// Returns false, with the stills left on the screens, when the option is off, the level has no
// folder or the file does not open. The track's meshes must be loaded by now, as the video is
// bound to those present at this moment.
bool CDrivingGameApp::OpenTrackVideo()
{
    CloseTrackVideo();
    if (g_CurrentOptions && g_CurrentOptions->m_videoScreens == 0)
        return false;
    const char* folder = m_level.trackFolder.c_str();
    if (!folder[0])
        return false;
    char path[600];
    std::snprintf(path, sizeof(path), "%s\\jumbo.avi", folder);
    if (!m_overlays.video.Open(path))
        return false;
    m_overlays.videoLoaded = true;
    // The track's screens show the video instead of the still their meshes name.
    BindVideoToTrackMeshes(m_overlays.video.GetTexture());
    return true;
}

void CDrivingGameApp::CloseTrackVideo()
{
    // The meshes get their stills back before the video is closed, so none is left pointing at its
    // texture.
    if (m_overlays.videoLoaded)
        BindVideoToTrackMeshes(nullptr);
    m_overlays.video.Close();
    m_overlays.videoLoaded = false;
}

void CDrivingGameApp::UpdateTrackVideo()
{
    if (!m_overlays.videoLoaded || m_gameState != Racing)
        return;
    if (g_CurrentOptions && g_CurrentOptions->m_videoScreens == 0)
        return;
    // At most a tenth of a second is passed on, so after a hitch of half a second the video is not
    // asked to catch up on all of it.
    m_overlays.video.Update(false, std::clamp(m_unclampedFrameTime, 0.0f, 0.1f));
}

void CDrivingGameApp::BindVideoToTrackMeshes(CTexture* video)
{
    // Back first: every screen shows its still again.
    for (const VideoScreenSubset& screen : m_videoScreens)
        for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
            if (g_TrackMeshes[m] == screen.mesh)
                screen.mesh->SetSubsetTexture(screen.subset, screen.still, 0);
    m_videoScreens.clear();
    if (!video)
        return;
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m) {
        C3DMesh* mesh = g_TrackMeshes[m];
        for (int32_t s = 0; s < mesh->GetSubsetCount(); ++s) {
            CTexture* still = mesh->GetSubsetTexture(s, 0);
            if (!still)
                continue;
            char name[260];
            still->GetFileName(name, sizeof(name));
            // Compares the first 12 characters without regard to case, so MovieTexture2.dds is a
            // screen too. This looks at the texture now on the mesh, which is why the stills had
            // to be put back first: a subset still showing the video could not be recognised by
            // its still's name.
            if (strncasecmp(name, "movietexture", 12) != 0)
                continue;
            // The still is remembered together with its mesh and subset, as this is the only
            // record of what to put back when the video goes.
            m_videoScreens.push_back({mesh, s, still});
            mesh->SetSubsetTexture(s, video, 0);
        }
    }
}
