/*
 * Draws one race frame, from the sun's depth maps and the road reflection through the track, sky,
 * particles, cars and small objects to the post-processing and the ghost. The passes share
 * m_cullFrustums, which the shadow cascades fill for the light and RenderRaceScene then refills
 * for the camera, so the shadows must come first. Skid marks are only queued in the scene triangle
 * buffer at their turn and reach the device when it is flushed after the cars. Each stretch opens
 * its own meter scope and closes it before the next, since a scope opened inside another records
 * nothing.
 */
#include "game/app/DrivingGameApp.h"

#include "engine/render/3DMesh.h"
#include "engine/render/Frustum.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "game/app/SceneGeometry.h"
#include "game/app/race/CameraModes.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/MiniPhysicsObject.h"
#include "game/vehicles/Skidmarks.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Main, 800 and 300 culling distances; the fourth distance class culls as the nearest.
static_assert(kMeshDistanceClasses == CDrivingGameApp::kCullFrustumCount, "a frustum for every distance class");
// Indexed by a mesh's distance class, as m_cullFrustums is; the static_assert keeps the two the
// same length.
constexpr float kCullFarPlanes[kMeshDistanceClasses] = {7000.0f, 800.0f, 300.0f, 300.0f};
constexpr float kSceneFarPlane = 5000.0f;
constexpr float kSunGlowSize = 50.0f;

gfx::Vector3 ToGfx(const Vec3& v) { return {v.x, v.y, v.z}; }

void SetEffectMatrix(CShader* effect, EShaderParam param, const gfx::Matrix& m)
{
    // Does nothing for a subset without an effect or an effect without this parameter, so callers
    // need no checks of their own.
    if (effect && effect->GetEffect())
        if (gfx::EffectHandle h = effect->GetHandle(param))
            effect->GetEffect()->SetMatrix(h, m);
}

bool MeshVisible(const C3DMesh& mesh)
{
    // An empty cull stack means no test left a result since the last reset, and such a mesh counts
    // as hidden. The depth is checked first so that the top is read only when there is one.
    return mesh.GetCullDepth() > 0 && IsCullVisible(static_cast<ECullResult>(mesh.GetCullTop()));
}

uint32_t WithAlpha(uint32_t argb, float scale)
{
    // Scales the top byte and rounds to nearest, leaving the colour alone: alpha 255 at scale 0.5
    // is 127.5 and becomes 128. The clamp keeps the result within a byte.
    const float a = static_cast<float>(argb >> 24) * std::clamp(scale, 0.0f, 1.0f);
    return (argb & 0x00FFFFFFu) | static_cast<uint32_t>(a + 0.5f) << 24;
}

}  // namespace

// An active strip, or one up to 735 steps old, has alpha 160; after that it falls in a straight
// line to 0 over 245 steps. At age 857 the fade is 1 - 122/245, which gives 80. From age 980 on it
// is 0, with the max holding off negative values.
int32_t SkidmarkStripAlpha(const CSkidmark& strip)
{
    constexpr int32_t kFullSteps = 49 * 15, kFadeSteps = 49 * 5;
    if (strip.active || strip.age <= kFullSteps)
        return 160;
    const float fade = 1.0f - static_cast<float>(strip.age - kFullSteps) / static_cast<float>(kFadeSteps);
    return std::max(0, static_cast<int32_t>(160.0f * fade));
}

// Turns a strip into a flat ribbon of separate triangles appended to out, six vertices for each
// pair of neighbouring points, so 10 points give 54. A strip with fewer than two points or faded
// to nothing adds none. Existing contents of out are kept, which lets RenderSkidmarks gather all
// strips in one list.
void AppendSkidmarkRibbon(const CSkidmark& strip, float alpha, std::vector<SceneVertex>& out)
{
    const int32_t count = strip.points.GetSize();
    if (count < 2)
        return;
    // A fresh strip scales by 160/255, about 0.63, and each point's own intensity multiplies that
    // in edgeOf.
    const float stripScale = static_cast<float>(SkidmarkStripAlpha(strip)) / 255.0f;
    if (stripScale <= 0.0f)
        return;
    struct Edge {
        Vec3 left, right;
        uint32_t colour;
    };
    auto edgeOf = [&](const SkidmarkPoint& p, Vec3 position, Vec3 side) {
        return Edge{position - side, position + side, WithAlpha(p.colour, p.intensity * stripScale)};
    };
    std::vector<Edge> edges;
    edges.reserve(static_cast<size_t>(count) + 1);
    // Carries the last side seen along the strip, so a point with a zero side does not pinch the
    // ribbon to a line.
    Vec3 side = strip.points[0].side;
    for (int32_t i = 0; i < count; ++i) {
        const SkidmarkPoint& p = strip.points[i];
        // The newest point has no side of its own yet: it takes the one before it.
        if (p.side.x != 0.0f || p.side.y != 0.0f || p.side.z != 0.0f)
            side = p.side;
        Vec3 position = p.position;
        // While the strip is still growing, its last point slides towards the pending one by the
        // interpolation factor. At alpha 0.5 the ribbon ends halfway between them, so it grows
        // smoothly between simulation steps.
        if (i == count - 1 && strip.active)
            position = p.position + (strip.pending.position - p.position) * alpha;
        edges.push_back(edgeOf(p, position, side));
    }
    // The same coordinates fill both texture coordinate pairs of the vertex.
    auto vertex = [](const Vec3& v, uint32_t colour, float u, float t) {
        return SceneVertex{v.x, v.y, v.z, colour, u, t, u, t};
    };
    // The two triangles of a segment share the edge from a.right to b.left and wind the same way.
    // The second coordinate runs from 0 to 1 on each segment, so the texture repeats from point to
    // point.
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const Edge& a = edges[i];
        const Edge& b = edges[i + 1];
        out.push_back(vertex(a.left, a.colour, 0.0f, 0.0f));
        out.push_back(vertex(a.right, a.colour, 1.0f, 0.0f));
        out.push_back(vertex(b.left, b.colour, 0.0f, 1.0f));
        out.push_back(vertex(a.right, a.colour, 1.0f, 0.0f));
        out.push_back(vertex(b.right, b.colour, 1.0f, 1.0f));
        out.push_back(vertex(b.left, b.colour, 0.0f, 1.0f));
    }
}

// The camera as interpolated for this frame; the shadow, reflection, scene and post-process code
// all take their view from here and so agree on it. With neither a camera nor a car the result is
// a default RaceView.
RaceView CDrivingGameApp::CurrentRaceView() const
{
    RaceView view;
    if (CCameraMode* camera = GetActiveCamera()) {
        view.eye = camera->GetInterpolatedPosition();
        view.target = camera->GetInterpolatedTarget();
        view.up = camera->GetInterpolatedUp();
        view.fov = camera->GetInterpolatedFOV();
        view.nearPlane = camera->m_nearPlane;
    } else if (g_RaceCars.GetSize() > 0) {
        // Without cameras: behind and above car 0, looking past it.
        const CCarObject& car = *g_RaceCars[0];
        const CarPartPose pose = car.RenderPose();
        const Vec3 position = pose.position;
        const Vec3 forward = pose.axes[2];
        // The eye is 7 units behind the car and 2.5 above it, aimed at a point 4 units ahead and
        // 0.8 up, so the view tilts slightly downwards.
        view.eye = position - forward * 7.0f + Vec3{0.0f, 2.5f, 0.0f};
        view.target = position + forward * 4.0f + Vec3{0.0f, 0.8f, 0.0f};
    }
    return view;
}

// Runs the whole frame in a fixed order: shadow maps and reflection first, because the track's
// effects sample them, then the scene, the post-processing and finally what must stay unblurred on
// top.
void CDrivingGameApp::RenderRaceScene()
{
    gfx::Device* device = GetDevice();
    if (!device)
        return;
    UpdateTrackVideo();
    // While the race settles the frame is plain black and no pass runs; the track video above is
    // still updated.
    if (g_RaceManager.m_phase == ERacePhase::Settling) {
        device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        return;
    }
    m_raceFrameCounter = 20;
    CRacePassMeter& meter = m_raceEffects.passMeter;
    // Must precede RenderTrackMeshes, which hands the light matrices computed here to the effects.
    // It also overwrites m_cullFrustums with the light's box.
    RenderShadowCascades();
    {
        CRacePassMeter::Scope pass(meter, device, "road reflection");
        RenderRoadReflection();
    }
    gfx::Surface* keptTarget = nullptr;
    // The target the frame is drawn to, asked for after the shadow and reflection passes have
    // finished with their own. The reference taken here is given back by the Release below.
    device->GetRenderTarget(0, &keptTarget);
    const bool postProcess = PostProcessWanted();
    {
        CRacePassMeter::Scope pass(meter, device, "scene clear");
        // The velocity target is attached before the clear so that the clear runs with it in
        // place. The decision is taken once and reused below, so target and blur agree within the
        // frame.
        BindVelocityTarget(postProcess);
        device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0, 1.0f, 0);
    }

    const RaceView camera = CurrentRaceView();
    gfx::Matrix view, cullProjection, projection;
    gfx::MatrixLookAtLH(&view, ToGfx(camera.eye), ToGfx(camera.target), ToGfx(camera.up));
    // A height of zero falls back to 1.6 rather than dividing by it.
    const float aspect = m_height > 0 ? static_cast<float>(m_width) / static_cast<float>(m_height) : 1.6f;
    // Refills the frustums the cascades left set for the light. They differ only in their far
    // plane, so a mesh of a nearer distance class drops out sooner.
    for (int i = 0; i < kMeshDistanceClasses; ++i) {
        gfx::MatrixPerspectiveFovLH(&cullProjection, camera.fov, aspect, camera.nearPlane, kCullFarPlanes[i]);
        BuildFrustum(m_cullFrustums[i], view, cullProjection);
    }
    gfx::MatrixPerspectiveFovLH(&projection, camera.fov, aspect, camera.nearPlane, kSceneFarPlane);
    device->SetTransform(gfx::TransformState::World, gfx::Matrix{});
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    g_ShaderManager.SetFloatByName("g_FogEnd", m_level.lighting.setup.fogEnd);

    RenderTrackMeshes(view, projection);  // the sky and the sun glow between its opaque and blended lists
    RenderSkidmarks();
    if (g_RaceInfo.m_raceToggle1)
        RenderRacingLine(camera, view, projection);
    {
        CRacePassMeter::Scope pass(meter, device, "particles");
        RenderParticles(view);
    }
    RenderCars();
    {
        CRacePassMeter::Scope pass(meter, device, "small objects");
        RenderDynamicObjects(view, projection);
    }

    // Small objects set their own world transform through the draw context. The queued triangles
    // are already in world space, so the world goes back to identity before the flush.
    device->SetTransform(gfx::TransformState::World, gfx::Matrix{});
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    {
        CRacePassMeter::Scope pass(meter, device, "triangle buffer (skid marks)");
        // The buffered triangles are blended over the scene and must not write to the velocity
        // target, so it is detached first.
        BindVelocityTarget(false);
        g_SceneTriangleBuffer.Flush();
    }
    // The ghost and the name tags are drawn after this and are therefore never smeared by the
    // blur.
    if (postProcess) {
        CRacePassMeter::Scope pass(meter, device, "motion blur");
        SetupPostProcess(keptTarget);
    }
    if (keptTarget)
        keptTarget->Release();
    {
        CRacePassMeter::Scope pass(meter, device, "ghost");
        DrawGhostCar();
    }
    if (g_IsNetworkClient)
        RenderPlayerNameTags(m_overlays.sessionNameOfCar);
}

// Draws the sky dome and the sky meshes with the technique this view needs, then gives every
// effect its own technique back. It serves the screen, the road reflection and, with
// environmentMap set, cube faces.
void CDrivingGameApp::RenderSkyMeshes(const gfx::Matrix& view, const gfx::Matrix& projection, bool environmentMap)
{
    // The sky's technique: its velocities only where the frame keeps them; a cube face never.
    static const CGameOptions s_defaults;
    // Shadow options come first, then the current options; the static defaults cover the case
    // where neither is set.
    const CGameOptions& options = m_shadowOptions ? *m_shadowOptions : g_CurrentOptions ? *g_CurrentOptions : s_defaults;
    const char* technique = !environmentMap && m_shadowsActive && m_motionBlurActive && options.m_shaderDetail == 1
        ? "DX9MotionBlur"
        : "DX8";
    // The sky follows the camera, and is drawn without depth: it is never cut by the far plane.
    gfx::Matrix skyView = view, skyProjection = projection;
    // With these two values depth becomes (z - near) / z, which approaches 1 but never reaches it.
    // For a near plane of 0.5 and a far one of 5000, m[3][2] / m[2][2] is -0.5, and a point at z =
    // 10000 gets 0.99995 instead of being clipped.
    skyProjection.m[2][2] = 1.0f;
    skyProjection.m[3][2] = projection.m[3][2] / projection.m[2][2];
    // Dropping the translation leaves only the camera's rotation, so driving never brings the sky
    // closer.
    skyView.m[3][0] = skyView.m[3][1] = skyView.m[3][2] = 0.0f;
    CMeshDevice meshDevice(GetDevice());
    std::vector<EnvMapTechnique> switched;
    auto draw = [&](C3DMesh& mesh, const gfx::Matrix& world) {
        const gfx::Matrix wvp = world * skyView * skyProjection;
        for (int32_t s = 0; s < mesh.GetSubsetCount(); ++s)
            if (const MeshSubset* subset = mesh.GetSubset(s)) {
                // The matrices are set for each mesh even if the effect was switched before, as
                // each mesh may have another world matrix.
                CShader* effect = subset->effect;
                SetEffectMatrix(effect, SP_WorldView, world * skyView);
                SetEffectMatrix(effect, SP_WorldViewProjection, wvp);
                // An effect shared by several subsets is recorded once. A second record would save
                // the switched technique as the original, and the restore at the end would leave
                // it in place.
                if (!effect || !effect->GetEffect()
                    || std::any_of(switched.begin(), switched.end(), [&](const EnvMapTechnique& t) { return t.effect == effect; }))
                    continue;
                const gfx::EffectHandle current = effect->GetEffect()->GetCurrentTechnique();
                if (effect->SelectTechniqueNamed(technique))
                    switched.push_back({effect, current});
            }
        mesh.Draw(meshDevice);
    };
    if (m_level.skyDome)
        draw(*m_level.skyDome, m_level.skyDomeWorld);
    for (int32_t m = 0; m < g_SkyMeshes.GetSize(); ++m)
        draw(*g_SkyMeshes[m], gfx::Matrix{});
    for (const EnvMapTechnique& t : switched)
        t.effect->GetEffect()->SetTechnique(t.technique);
}

// Culls the track, then draws its opaque list, the sky and the blended list, in that order. The
// view and projection must be the ones m_cullFrustums was built from.
void CDrivingGameApp::RenderTrackMeshes(const gfx::Matrix& view, const gfx::Matrix& projection)
{
    const gfx::Matrix viewProjection = view * projection;
    g_ShaderManager.SetMatrixByName("WorldViewProjection", viewProjection);
    g_ShaderManager.SetMatrixByName("WorldView", view);
    g_ShaderManager.SetWorld(gfx::Matrix{});
    g_ShaderManager.SetView(view);
    g_ShaderManager.SetProjection(projection);
    g_ShaderManager.SetViewProjection(viewProjection);
    SetTrackEffectParameters(view, viewProjection);

    // Clears the results left by an earlier test, so MeshVisible judges only this view.
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        g_TrackMeshes[m]->ResetCullResults();
    // The octree discards whole groups of meshes at once; a level without one tests each mesh by
    // itself.
    if (m_level.octree.MeshCount() > 0) {
        m_level.octree.ResetResults(0);
        m_level.octree.Cull(m_cullFrustums, ECullTest::SphereThenBox);
    } else {
        for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
            MeshCullTest(*g_TrackMeshes[m], m_cullFrustums, ECullTest::SphereThenBox);
    }

    CMeshDevice meshDevice(GetDevice());
    // Keeps an effect open across neighbouring records that share it and switches only when it
    // changes. A list grouped by effect therefore costs few switches, while one in another order
    // still draws correctly.
    auto drawList = [&](const CArray<TrackDrawRecord>& list, bool everyPass) {
        CShader* current = nullptr;
        uint32_t passes = 0;
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            const TrackDrawRecord& record = list[i];
            // Records without a usable mesh index or effect are passed over before anything is
            // opened for them.
            if (record.mesh < 0 || record.mesh >= g_TrackMeshes.GetSize() || !record.effect
                || !record.effect->GetEffect())
                continue;
            C3DMesh& mesh = *g_TrackMeshes[record.mesh];
            if (!MeshVisible(mesh))
                continue;
            if (record.effect != current) {
                if (current)
                    meshDevice.EndEffect(current);
                current = record.effect;
                passes = meshDevice.BeginEffect(current);
            }
            static constexpr const char* kTextureParameters[3] = {"g_Texture0", "g_Texture1", "g_Texture2"};
            // Set before BeginPass, so each pass of this record starts with its textures.
            for (int32_t slot = 0; slot < 3; ++slot)
                if (CTexture* texture = mesh.GetSubsetTexture(record.subset, slot))
                    meshDevice.SetEffectTexture(current, kTextureParameters[slot], texture);
            // The opaque list draws just the first pass of each effect, the blended list all of
            // them. An effect that opened no passes draws nothing either way.
            const uint32_t drawn = everyPass ? passes : (passes > 0 ? 1u : 0u);
            for (uint32_t p = 0; p < drawn; ++p) {
                meshDevice.BeginPass(current, p);
                mesh.DrawSubset(meshDevice, record.subset, false);
                meshDevice.EndPass(current);
            }
        }
        // The loop closes an effect only when another follows, so the last one is closed here. It
        // is null if every record was skipped.
        if (current)
            meshDevice.EndEffect(current);
    };
    CRacePassMeter& meter = m_raceEffects.passMeter;
    {
        CRacePassMeter::Scope pass(meter, GetDevice(), "track opaque");
        drawList(m_level.opaqueDrawList, false);
    }
    // The sky after the opaque scenery, on the far plane: it shades only the pixels they left
    // empty, the picture it would have given drawn first under them. The blended scenery follows.
    {
        CRacePassMeter::Scope pass(meter, GetDevice(), "sky and sun glow");
        RenderSkyMeshes(view, projection);
        RenderSunGlow(kSunGlowSize);
    }
    CRacePassMeter::Scope pass(meter, GetDevice(), "track blended");
    drawList(m_level.alphaDrawList, true);
}

// Prepares and draws one visible car at a time: environment map, top-down shadow texture, shadows
// on the ground, then the body. The body comes last because it is drawn over and with what the
// earlier steps made.
void CDrivingGameApp::RenderCars()
{
    gfx::Device* device = GetDevice();
    const Vec3 sun = Normalize(m_level.lighting.lightDirection);  // towards the sun, as the paint wants it
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
        CCarObject& car = *g_RaceCars[i];
        // The visibility test below works on these planes, so they are brought up to date first.
        car.UpdateBoundingPlanes();
        if (!IsCullVisible(car.UpdateVisibility(m_cullFrustums[0])))
            continue;
        CRacePassMeter& meter = m_raceEffects.passMeter;
        {
            CRacePassMeter::Scope pass(meter, device, "car env maps");
            UpdateCarEnvMap(car);
        }
        {
            CRacePassMeter::Scope pass(meter, device, "car top-down shadow textures");
            RenderCarTopDownShadow(car);
        }
        {
            CRacePassMeter::Scope pass(meter, device, "car shadows on the ground");
            ProjectCarShadows(car);
        }
        // Stays open to the end of this turn of the loop. Entries add up by name, so the figure
        // covers all cars of the frame.
        CRacePassMeter::Scope pass(meter, device, "car bodies");
        car.Render(device, ToGfx(sun), false, 0.0f);
    }
}

void CDrivingGameApp::RenderDynamicObjects(const gfx::Matrix& view, const gfx::Matrix& projection)
{
    gfx::Device* device = GetDevice();
    // Lives only for this call; each object moves the device's world transform through the
    // callback, and RenderRaceScene resets it afterwards.
    MiniObjectDrawContext context;
    context.useEffects = true;
    context.view = view;
    context.projection = projection;
    context.lightDirection = m_level.lighting.sunDirection;
    context.setWorldTransform = [device](const gfx::Matrix& world) {
        device->SetTransform(gfx::TransformState::World, world);
    };
    CMeshDevice meshDevice(device);
    for (int32_t i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i)
        g_MiniPhysicsObjects[i]->Render(meshDevice, context);
}

// Queues the ribbons as one batch in the scene triangle buffer, which must be locked at this
// point. Nothing is drawn until the buffer is flushed.
void CDrivingGameApp::RenderSkidmarks()
{
    CShader* effect = m_effects[ParticleEffect];
    if (!effect || g_Skidmarks.GetSize() == 0 || !g_SceneTriangleBuffer.IsLocked())
        return;
    std::vector<SceneVertex> vertices;
    for (int32_t i = 0; i < g_Skidmarks.GetSize(); ++i)
        AppendSkidmarkRibbon(*g_Skidmarks[i], g_InterpolationAlpha, vertices);
    if (vertices.empty())
        return;
    g_SceneTriangleBuffer.BeginBatch(m_overlays.skid ? m_overlays.skid : m_skidmarkTexture, effect);
    // Copies whole triangles, three vertices at a time. When the buffer has no room left the
    // remaining triangles are dropped for this frame.
    for (size_t v = 0; v + 2 < vertices.size(); v += 3) {
        uint8_t* room = g_SceneTriangleBuffer.NextTriangle();
        if (!room)
            break;
        std::memcpy(room, &vertices[v], 3 * sizeof(SceneVertex));
    }
}

void CDrivingGameApp::RenderParticles(const gfx::Matrix& view)
{
    // Billboards face the camera: the view's rotation undone.
    gfx::Matrix rotation = view, camera;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    // Without an inverse there is no camera orientation to turn the billboards to, so no particles
    // are drawn.
    if (!gfx::MatrixInverse(&camera, nullptr, rotation))
        return;
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->DrawParticles(camera, g_InterpolationAlpha);
    RenderSharedParticles(camera);
}
