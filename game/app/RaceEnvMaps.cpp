// The cars' environment maps: cube maps of the sky and the track around a car, chosen by how
// large the car is on screen, and the once-per-level maps shared by the small ones.
#include "game/app/DrivingGameApp.h"

#include "engine/render/3DMesh.h"
#include "engine/render/CubeTexture.h"
#include "engine/render/Frustum.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Octree.h"
#include "engine/render/RenderToEnvMap.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "game/app/RaceEffects.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/SurfaceRendering.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Each range serves three times in a track draw: as the far plane of the faces, as half the edge
// of the cull box and as the fog's end. A larger value therefore costs more meshes as well as
// showing more road.
constexpr float kLiveRange = 60.0f;
constexpr float kNearRange = 30.0f;
constexpr float kGridRange = 500.0f;
constexpr float kSkyRange = 1.0f;
// The one-time maps wait until the frame counter is above this, so 16 is the first count that
// draws them.
constexpr int32_t kOneTimeFrames = 15;

struct EnvRendererSpec {
    uint32_t edge;
    bool     highQuality;
};
// Entries match envRenderers index for index, and the order matters: the search by edge takes the
// first match. A 256 cube gets the high quality renderer, and the second 256 entry serves only if
// the first could not be created.
constexpr EnvRendererSpec kEnvRenderers[CRaceEffects::kEnvRenderers] = {
    {256, true}, {256, false}, {128, false}, {64, false}, {32, false}};

gfx::Vector3 ToGfx(const Vec3& v) { return {v.x, v.y, v.z}; }

// The view of each cube face: where it looks and which way is up.
void FaceView(int face, const Vec3& at, gfx::Matrix& view)
{
    // Both tables are indexed by the face number that is also cast to gfx::CubeFace, so their
    // order must stay +X, -X, +Y, -Y, +Z, -Z. The two vertical faces take their up from Z, since
    // an up parallel to the look direction gives no valid view.
    static const Vec3 kLook[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const Vec3 kUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    gfx::MatrixLookAtLH(&view, ToGfx(at), ToGfx(at + kLook[face]), ToGfx(kUp[face]));
}

const CGameOptions& OptionsOf(const CGameOptions* chosen)
{
    // Static because a reference to it is returned and has to outlive the call.
    static const CGameOptions s_defaults;
    return chosen ? *chosen : g_CurrentOptions ? *g_CurrentOptions : s_defaults;
}

}  // namespace

CRaceEffects::CRaceEffects() = default;
CRaceEffects::~CRaceEffects() = default;

void CDrivingGameApp::CreateEnvironmentMaps()
{
    // Slots already filled are kept, so calling this again only retries the missing ones. A
    // renderer that fails to create leaves its slot null, which the search in RenderEnvironmentMap
    // steps over.
    for (int i = 0; i < CRaceEffects::kEnvRenderers; ++i)
        if (!m_raceEffects.envRenderers[i]) {
            auto renderer = std::make_unique<CRenderToEnvMap>();
            if (renderer->Create(kEnvRenderers[i].edge, kEnvRenderers[i].highQuality))
                m_raceEffects.envRenderers[i] = std::move(renderer);
        }
    if (!m_raceEffects.reflectionRenderer) {
        auto renderer = std::make_unique<CRenderToTexture>();
        if (renderer->Create(640, 480, 32))
            m_raceEffects.reflectionRenderer = std::move(renderer);
    }
    m_raceEffects.gridEnvMapDrawn = m_raceEffects.skyEnvMapDrawn = false;
    // Every level draws its one-time maps afresh once its cars have settled.
    m_level.hooks.renderStaticEnvironmentMap = [this] {
        m_raceEffects.gridEnvMapDrawn = m_raceEffects.skyEnvMapDrawn = false;
    };
}

void CDrivingGameApp::ReleaseEnvironmentMaps()
{
    for (auto& renderer : m_raceEffects.envRenderers)
        renderer.reset();
    m_raceEffects.reflectionRenderer.reset();
}

// Draws all six faces of one cube from a point and puts back the device state it changed. An early
// return leaves the cube's contents as they were.
void CDrivingGameApp::RenderEnvironmentMap(int slot, const Vec3& position, bool sky, bool track, float range)
{
    gfx::Device* device = GetDevice();
    CCubeTexture* cube = slot >= 0 && slot < kAppCubeTextureCount ? m_deviceResources.CubeTexture(slot) : nullptr;
    if (!device || !cube || !cube->GetCubeTexture())
        return;
    gfx::SurfaceDesc desc{};
    // The cube's own top level picks the renderer: its width must equal a renderer's edge exactly,
    // or nothing is drawn.
    cube->GetCubeTexture()->GetLevelDesc(0, desc);
    CRenderToEnvMap* renderer = nullptr;
    for (int i = 0; i < CRaceEffects::kEnvRenderers && !renderer; ++i)
        if (m_raceEffects.envRenderers[i] && kEnvRenderers[i].edge == desc.width)
            renderer = m_raceEffects.envRenderers[i].get();
    if (!renderer || !renderer->GetRenderToEnvMap())
        return;
    gfx::RenderToEnvMap& target = *renderer->GetRenderToEnvMap();
    // The velocity target is not a face's size, and nothing of a cube belongs in it.
    gfx::Surface* second = nullptr;
    // The surface comes back with a reference held, which is released at the end once it is bound
    // again.
    device->GetRenderTarget(1, &second);
    if (second)
        device->SetRenderTarget(1, nullptr);
    gfx::Matrix savedWorld, savedView, savedProjection;
    device->GetTransform(gfx::TransformState::World, savedWorld);
    device->GetTransform(gfx::TransformState::View, savedView);
    device->GetTransform(gfx::TransformState::Projection, savedProjection);
    // The frame's scene is ended around the cube, which draws as a scene of its own.
    const bool inScene = device->IsInScene();
    if (inScene)
        device->EndScene();
    std::vector<int32_t> records;
    // Collected once for all six faces; each face then narrows the list with its own frustum.
    if (track)
        CollectEnvMapTrack(position, range, records);
    if (gfx::Succeeded(target.BeginCube(cube->GetCubeTexture()))) {
        gfx::Matrix projection;
        // A quarter turn (1.5707964 radians) at aspect 1 makes the six faces meet at their edges
        // with no gap or overlap.
        gfx::MatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 0.1f, range);
        std::vector<EnvMapTechnique> switched;
        for (int face = 0; face < 6; ++face) {
            if (gfx::Failed(target.Face(static_cast<gfx::CubeFace>(face), gfx::kFilterNone)))
                continue;
            device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF808080, 1.0f, 0);
            gfx::Matrix view;
            FaceView(face, position, view);
            // The track is drawn with an identity world, which is why RenderTrackForEnvMap can
            // pass view times projection as the full WorldViewProjection.
            device->SetTransform(gfx::TransformState::World, gfx::Matrix{});
            device->SetTransform(gfx::TransformState::View, view);
            device->SetTransform(gfx::TransformState::Projection, projection);
            // The sky on the far plane after the track: it shades only what the track left empty.
            if (track)
                RenderTrackForEnvMap(view, projection, records, switched);
            if (sky)
                RenderSkyMeshes(view, projection, true);
        }
        target.End(gfx::kFilterNone);
        // The scene's own techniques back, as they were.
        for (const EnvMapTechnique& t : switched)
            t.effect->GetEffect()->SetTechnique(t.technique);
    }
    // Undoes the fog end that CollectEnvMapTrack set to the map's range; without it the main view
    // would fog at, say, 60 units.
    if (track)
        g_ShaderManager.SetFloatByName("g_FogEnd", m_level.lighting.setup.fogEnd);
    device->SetTransform(gfx::TransformState::World, savedWorld);
    device->SetTransform(gfx::TransformState::View, savedView);
    device->SetTransform(gfx::TransformState::Projection, savedProjection);
    if (inScene)
        device->BeginScene();
    if (second) {
        device->SetRenderTarget(1, second);
        second->Release();
    }
}

void CDrivingGameApp::CollectEnvMapTrack(const Vec3& position, float range, std::vector<int32_t>& records)
{
    g_ShaderManager.SetFloatByName("g_FogEnd", range);
    // What lies within the range around the point, whatever the face looks at: one test a cube.
    gfx::Matrix boxView, box;
    // The eye sits one range behind the point along Z and the box is two ranges wide, high and
    // deep, so the point is its centre. With range 60 it spans 60 units each way on every axis.
    gfx::MatrixLookAtLH(&boxView, ToGfx(position - Vec3{0.0f, 0.0f, range}), ToGfx(position), gfx::Vector3{0, 1, 0});
    gfx::MatrixOrthoLH(&box, range * 2.0f, range * 2.0f, 0.0f, range * 2.0f);
    Frustum frustums[kCullFrustumCount];
    for (Frustum& f : frustums)
        BuildFrustum(f, boxView, box);
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m) {
        // This replaces the cull results stored in the shared meshes, so a pass that relies on an
        // earlier cull has to test again afterwards.
        g_TrackMeshes[m]->ResetCullResults();
        MeshCullTest(*g_TrackMeshes[m], frustums, ECullTest::SphereThenBox);
    }
    records.clear();
    for (int32_t i = 0; i < m_level.opaqueDrawList.GetSize(); ++i) {
        const TrackDrawRecord& record = m_level.opaqueDrawList[i];
        // RenderTrackForEnvMap indexes meshes and effects without checks of its own and relies on
        // this filter. The records are positions in opaqueDrawList, which must not change until
        // the cube is done.
        if (record.mesh < 0 || record.mesh >= g_TrackMeshes.GetSize() || !record.effect || !record.effect->GetEffect())
            continue;
        const C3DMesh& mesh = *g_TrackMeshes[record.mesh];
        if (mesh.GetCullDepth() == 0 || !IsCullVisible(static_cast<ECullResult>(mesh.GetCullTop())))
            continue;
        records.push_back(i);
    }
}

void CDrivingGameApp::RenderTrackForEnvMap(const gfx::Matrix& view, const gfx::Matrix& projection,
                                           const std::vector<int32_t>& records, std::vector<EnvMapTechnique>& switched)
{
    const gfx::Matrix viewProjection = view * projection;
    g_ShaderManager.SetMatrixByName("WorldViewProjection", viewProjection);
    g_ShaderManager.SetMatrixByName("WorldView", view);
    // Of the cube's meshes, those this face sees; the others would only be clipped away.
    Frustum face;
    BuildFrustum(face, view, projection);
    CMeshDevice meshDevice(GetDevice());
    CShader* current = nullptr;
    uint32_t passes = 0;
    for (int32_t index : records) {
        const TrackDrawRecord& record = m_level.opaqueDrawList[index];
        C3DMesh& mesh = *g_TrackMeshes[record.mesh];
        const gfx::Vector3 centre = mesh.GetCentre();
        if (!IsCullVisible(FrustumTestSphere(face, centre, mesh.GetRadius())))
            continue;
        // Effects are begun and ended only when they change, so neighbouring records with the same
        // effect share one begin.
        if (record.effect != current) {
            if (current)
                meshDevice.EndEffect(current);
            current = record.effect;
            gfx::Effect& effect = *current->GetEffect();
            // The list lives across all six faces. An effect switched on the first face is found
            // here on the second; saving it again would record DX7 as its original technique and
            // the scene would never get its own back.
            const bool known = std::any_of(switched.begin(), switched.end(),
                                           [&](const EnvMapTechnique& t) { return t.effect == current; });
            if (!known) {
                const gfx::EffectHandle technique = effect.GetCurrentTechnique();
                if (current->SelectTechniqueNamed("DX7"))
                    switched.push_back({current, technique});
            }
            // Begun after the technique is chosen, because the pass count belongs to the technique
            // in force.
            passes = meshDevice.BeginEffect(current);
        }
        if (CTexture* texture = mesh.GetSubsetTexture(record.subset, 0))
            meshDevice.SetEffectTexture(current, "g_Texture0", texture);
        // Only the first pass is drawn, however many the technique has.
        if (passes > 0) {
            meshDevice.BeginPass(current, 0);
            mesh.DrawSubset(meshDevice, record.subset, false);
            meshDevice.EndPass(current);
        }
    }
    // The loop closes an effect only when the next one starts, so the last is still open here; it
    // is null if this face saw nothing.
    if (current)
        meshDevice.EndEffect(current);
}

void CDrivingGameApp::UpdateCarEnvMap(CCarObject& car)
{
    const CGameOptions& options = OptionsOf(m_shadowOptions);
    const ECarEnvMap choice = ChooseCarEnvMap(m_raceEffects.liveEnvMaps, options.m_carReflections != 0, car.GetLodLevel());
    const bool oneTimeReady = m_raceFrameCounter > kOneTimeFrames;
    int slot = EnvMapStatic;
    switch (choice) {
    case ECarEnvMap::Live256:
        // One cube serves every car with this choice, and the next such car draws over it. A car
        // must therefore be drawn before another is updated.
        RenderEnvironmentMap(EnvMapCar256, car.GetRenderPosition(), true, true, kLiveRange);
        slot = EnvMapCar256;
        break;
    case ECarEnvMap::Near128:
        RenderEnvironmentMap(EnvMapCar128, car.GetRenderPosition(), true, true, kNearRange);
        slot = EnvMapCar128;
        break;
    case ECarEnvMap::Grid128:
        // Drawn from the first grid slot by whichever small car comes first after the wait; later
        // ones reuse it until the flag is cleared.
        if (!m_raceEffects.gridEnvMapDrawn && oneTimeReady) {
            const Vec3 grid = m_level.grid.SlotPosition(0);
            RenderEnvironmentMap(EnvMapGrid128, grid, true, true, kGridRange);
            m_raceEffects.gridEnvMapDrawn = true;
        }
        slot = EnvMapGrid128;
        break;
    case ECarEnvMap::Static: slot = EnvMapSky; break;  // the sky alone, drawn once
    }
    // Outside the switch because every car takes the sky cube as its second map, whatever its
    // first. With no track drawn, the short range is enough and the fog is left alone.
    if (!m_raceEffects.skyEnvMapDrawn && oneTimeReady) {
        RenderEnvironmentMap(EnvMapSky, Vec3{0.0f, 0.0f, 0.0f}, true, false, kSkyRange);
        m_raceEffects.skyEnvMapDrawn = true;
    }
    // For the Static choice both maps are the same sky cube. A missing cube is handed to the car
    // as null.
    CCubeTexture* first = m_deviceResources.CubeTexture(slot);
    CCubeTexture* second = m_deviceResources.CubeTexture(EnvMapSky);
    gfx::BaseTexture* firstTexture = first ? first->GetCubeTexture() : nullptr;
    car.SetEnvironmentMaps(firstTexture, second ? second->GetCubeTexture() : nullptr);
}
