// The race scene's sun shadows (three cascades of depth maps around the camera) and the road
// reflection target.
#include "game/app/DrivingGameApp.h"

#include "engine/render/3DMesh.h"
#include "engine/render/Frustum.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Octree.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/ShadowMapData.h"
#include "engine/render/Texture.h"
#include "game/app/RaceEffects.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/MiniPhysicsObject.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The highest distance class that still casts: RenderShadowMapCascade skips track meshes above it,
// so class 2 casts and class 3 does not.
constexpr int32_t kCascadeMeshLevel = 2;
constexpr float   kLightBleedingThreshold = 0.25f;
constexpr float   kCasterMargin = 0.5f;  // a small object's bounding sphere, grown for its scale
constexpr float   kReflectionAspect = 1.3333334f;
constexpr float   kReflectionFarPlane = 5000.0f;
constexpr float   kReflectionSunGlowSize = 900.0f;
constexpr int32_t kReflectionShadowMeasure = 40;  // screen-size measure above which a car's shadow is reflected
constexpr float   kReflectionShadowSize = 12.0f;

gfx::Vector3 ToGfx(const Vec3& v) { return {v.x, v.y, v.z}; }

uint32_t FloatBits(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Looks the parameter up by its enum, where SetNamedMatrix uses the name in the effect. Both skip
// a missing effect or parameter quietly.
void SetMatrix(CShader* effect, EShaderParam param, const gfx::Matrix& m)
{
    if (effect && effect->GetEffect())
        if (gfx::EffectHandle h = effect->GetHandle(param))
            effect->GetEffect()->SetMatrix(h, m);
}

void SetNamedMatrix(CShader* effect, const char* name, const gfx::Matrix& m)
{
    if (effect && effect->GetEffect())
        if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
            effect->GetEffect()->SetMatrix(h, m);
}

void SetNamedFloat(CShader* effect, const char* name, float value)
{
    if (effect && effect->GetEffect())
        if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
            effect->GetEffect()->SetFloat(h, value);
}

// Towards the sun, unit: the light cameras stand on the sun's side of the scene.
Vec3 TowardsSun(const LevelLighting& lighting)
{
    const Vec3 d = lighting.lightDirection;
    // A light direction of practically zero length cannot be normalised, so the sun is then taken
    // to stand straight overhead.
    return Length(d) > 1e-6f ? Normalize(d) : Vec3{0.0f, 1.0f, 0.0f};
}

}  // namespace

// Fills every cascade's depth map for this frame, each in its own meter scope. m_cullFrustums
// holds the last cascade's box afterwards, so the camera's frustums must be built later.
void CDrivingGameApp::RenderShadowCascades()
{
    if (!m_shadowsActive)
        return;
    // A scope keeps just the pointer to its name until it ends, and these literals outlive it.
    static const char* const kNames[kShadowCascadeCount] = {"shadow cascade 0", "shadow cascade 1", "shadow cascade 2"};
    for (int k = 0; k < kShadowCascadeCount; ++k) {
        CRacePassMeter::Scope pass(m_raceEffects.passMeter, GetDevice(), kNames[k]);
        RenderShadowMapCascade(k, kCascadeMeshLevel, true);
    }
}

// Renders one cascade's depth map from the sun's side: track casters, then small objects and cars
// if includeCars is set. It saves the device's targets, depth surface and viewport and restores
// them, but leaves the cascade's light matrices for SetTrackEffectParameters and its box in
// m_cullFrustums.
void CDrivingGameApp::RenderShadowMapCascade(int cascadeIndex, int32_t level, bool includeCars)
{
    gfx::Device* device = GetDevice();
    CShader* caster = m_effects[ShadowMapEffect];
    // A missing device, map, target or effect skips the cascade before any device state has
    // changed.
    if (!device || cascadeIndex < 0 || cascadeIndex >= kShadowCascadeCount || !m_shadowMaps[cascadeIndex]
        || !m_shadowMapTargets[cascadeIndex] || !caster || !caster->GetEffect())
        return;
    CShadowMapData& cascade = *m_shadowMaps[cascadeIndex];
    CTexture* depthTarget = m_shadowMapTargets[cascadeIndex].get();
    gfx::Surface* depthSurface = depthTarget->GetSurface();
    gfx::Surface* colourSurface = cascade.m_colourTarget;
    if (!depthSurface || !colourSurface)
        return;

    // 1. The light camera over the active camera, looking along the sun's rays.
    const RaceView camera = CurrentRaceView();
    const Vec3 towards = TowardsSun(m_level.lighting);
    // The light camera stands half the depth range towards the sun, which puts the player's camera
    // in the middle of the range. With a range of 400 it is 200 units away, and casters up to 200
    // units to either side along the rays are kept.
    const Vec3 eye = camera.eye + towards * (cascade.m_depthRange * 0.5f);
    const Vec3 at = eye - towards;
    // A sun straight overhead would make the up vector parallel to the view.
    const Vec3 up = std::fabs(towards.y) > 0.999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
    gfx::MatrixLookAtLH(&cascade.m_lightView, ToGfx(eye), ToGfx(at), ToGfx(up));
    // The sun's rays are parallel, so the projection is a square box, m_extent on each side.
    gfx::MatrixOrthoLH(&cascade.m_lightProjection, cascade.m_extent, cascade.m_extent, 0.0f, cascade.m_depthRange);
    cascade.m_lightViewProjection = cascade.m_lightView * cascade.m_lightProjection;
    const gfx::Matrix& view = cascade.m_lightView;
    const gfx::Matrix& projection = cascade.m_lightProjection;

    // 2. Into the cascade's depth texture, the dummy of its size as colour.
    gfx::Surface* savedTarget = nullptr;
    // Each surface fetched here holds a reference that must be released on every way out, the
    // early return included.
    gfx::Surface* savedDepth = nullptr;
    device->GetRenderTarget(0, &savedTarget);
    device->GetDepthStencilSurface(&savedDepth);
    gfx::Viewport savedViewport{};
    device->GetViewport(savedViewport);
    gfx::Surface* savedSecond = nullptr;
    device->GetRenderTarget(1, &savedSecond);
    // Slot 1 is emptied so that the depth pass writes to the cascade's own surfaces only.
    if (savedSecond)
        device->SetRenderTarget(1, nullptr);
    // Up to here just slot 1 has changed, so the failure path restores that slot alone and drops
    // the three references.
    if (gfx::Failed(device->SetRenderTarget(0, colourSurface))) {
        if (savedSecond)
            device->SetRenderTarget(1, savedSecond);
        if (savedTarget)
            savedTarget->Release();
        if (savedDepth)
            savedDepth->Release();
        if (savedSecond)
            savedSecond->Release();
        return;
    }
    device->SetDepthStencilSurface(depthSurface);
    // Prefers the plain depth technique by its exact name and falls back to one whose name
    // contains DX9ShadowMap.
    if (!caster->SelectTechniqueNamed("RenderShadow"))
        caster->SelectTechniqueContaining("DX9ShadowMap");
    SetMatrix(caster, SP_Projection, projection);
    // Track meshes are already in world space, so the light's view alone is their world-view
    // matrix.
    SetMatrix(caster, SP_WorldView, view);
    SetNamedFloat(caster, "fparam0", cascade.m_depthRange);
    device->SetTransform(gfx::TransformState::World, gfx::Matrix{});
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    // Every distance class gets the same box here: whether a mesh casts depends on the light's
    // view, not on its distance from the player.
    for (Frustum& frustum : m_cullFrustums)
        BuildFrustum(frustum, view, projection);

    // 3. The track's casters that the light sees.
    device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFFFFFFFF, 1.0f, 0);
    // Results from another cascade or view are dropped before each mesh is tested against this
    // box.
    for (int32_t m = 0; m < g_ShadowCasterMeshes.GetSize(); ++m) {
        g_ShadowCasterMeshes[m]->ResetCullResults();
        MeshCullTest(*g_ShadowCasterMeshes[m], m_cullFrustums, ECullTest::SphereThenBox);
    }
    CMeshDevice meshDevice(device);
    gfx::Effect& effect = *caster->GetEffect();
    uint32_t passes = 0;
    if (gfx::Succeeded(effect.Begin(&passes, 0))) {
        for (uint32_t p = 0; p < passes; ++p) {
            effect.BeginPass(p);
            // Set after BeginPass, so that states the pass itself applies cannot override this
            // cascade's bias.
            device->SetRenderState(gfx::RenderState::DepthBias, FloatBits(cascade.m_depthBias));
            device->SetRenderState(gfx::RenderState::SlopeScaleDepthBias, FloatBits(cascade.m_slopeScaleDepthBias));
            SetNamedFloat(caster, "g_DepthBias", cascade.m_depthBias);
            SetNamedFloat(caster, "g_SlopeScaleDepthBias", cascade.m_slopeScaleDepthBias);
            // Parameters changed inside an open pass reach the device only once they are
            // committed, so this must come before the draws.
            effect.CommitChanges();
            for (int32_t m = 0; m < g_ShadowCasterMeshes.GetSize(); ++m) {
                C3DMesh& mesh = *g_ShadowCasterMeshes[m];
                // The same rule as for drawing: no recorded result, or an invisible one, means the
                // mesh is skipped.
                if (mesh.GetCullDepth() == 0 || !IsCullVisible(static_cast<ECullResult>(mesh.GetCullTop())))
                    continue;
                // Compared with the class itself, so a level of 2 admits classes 0 to 2.
                if (mesh.m_distanceClass > level)
                    continue;
                for (int32_t s = 0; s < mesh.GetSubsetCount(); ++s) {
                    const MeshSubset* subset = mesh.GetSubset(s);
                    // Blended leaves would cast their whole quads; they need an alpha-tested caster.
                    if (subset && subset->effect && subset->effect->IsAlphaBlended() && !m_raceEffects.alphaTestedCasters)
                        continue;
                    mesh.DrawSubset(meshDevice, s, false);
                }
            }
            effect.EndPass();
        }
        effect.End();
    }

    // 4. Small objects and cars cast too.
    if (includeCars) {
        // The track may have been drawn with the fallback technique, so the one for objects is
        // selected again.
        caster->SelectTechniqueNamed("RenderShadow");
        uint32_t objectPasses = 0;
        if (g_MiniPhysicsObjects.GetSize() > 0 && gfx::Succeeded(effect.Begin(&objectPasses, 0))) {
            for (uint32_t p = 0; p < objectPasses; ++p) {
                effect.BeginPass(p);
                for (int32_t i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i) {
                    const CMiniPhysicsObject& object = *g_MiniPhysicsObjects[i];
                    C3DMesh* mesh = object.GetMesh();
                    if (!mesh)
                        continue;
                    // One outside the cascade's box would only be clipped away.
                    const gfx::Matrix world = object.GetWorldMatrix();
                    // Corners 0 and 7 are taken as opposite ends, so their mean is the centre: (0,
                    // 0, 0) and (2, 4, 6) give (1, 2, 3). The centre is moved into the world,
                    // while the radius stays the mesh's own, which is why the margin is added.
                    const gfx::Vector3* box = mesh->GetLocalBox();
                    gfx::Vector3 centre;
                    gfx::Vec3TransformCoord(&centre, (box[0] + box[7]) * 0.5f, world);
                    if (!IsCullVisible(FrustumTestSphere(m_cullFrustums[0], centre, mesh->GetRadius() + kCasterMargin)))
                        continue;
                    const gfx::Matrix worldView = world * view;
                    // The matrix goes out under both its name and its enum, whichever of the two
                    // the effect declares, and is committed because the pass is already open.
                    SetNamedMatrix(caster, "g_mWorldView", worldView);
                    SetMatrix(caster, SP_WorldView, worldView);
                    effect.CommitChanges();
                    for (int32_t s = 0; s < mesh->GetSubsetCount(); ++s)
                        mesh->DrawSubset(meshDevice, s, false);
                }
                effect.EndPass();
            }
            effect.End();
        }
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
            CCarObject& car = *g_RaceCars[i];
            car.UpdateBoundingPlanes();
            // Frustum 0 stands for all of them here, since they hold the same box.
            if (!IsCullVisible(car.TestVisibility(m_cullFrustums[0])))
                continue;  // beside this cascade's box: nothing of it would land in the map
            const bool damaged = car.HasDamageWeightBuffer();
            // A damaged car needs the technique that matches its damage weights. If the effect
            // lacks the one asked for, this car casts no shadow in this cascade.
            if (!caster->SelectTechniqueNamed(damaged ? "RenderShadowDamaged" : "RenderShadow"))
                continue;
            uint32_t carPasses = 0;
            if (gfx::Failed(effect.Begin(&carPasses, 0)))
                continue;
            // Both parts of the car are drawn within one Begin and End, first the call with
            // bodyOnly set, then the one without it.
            for (bool bodyOnly : {true, false})
                car.RenderShadowCasterPass(caster, view, carPasses, bodyOnly);
            effect.End();
        }
    }

    // 5. Everything back as it was.
    device->SetRenderState(gfx::RenderState::DepthBias, 0);
    device->SetRenderState(gfx::RenderState::SlopeScaleDepthBias, 0);
    // Other code may use the same effect and expects the technique for the current mode, not the
    // shadow one chosen above.
    caster->SelectTechniqueContaining(g_ShaderManager.GetTechniqueMode() == 2 ? "DX9" : "DX8");
    // Restored even when null, which puts back a device that had no depth surface. The viewport
    // follows the targets, so binding them cannot alter it.
    device->SetDepthStencilSurface(savedDepth);
    if (savedTarget)
        device->SetRenderTarget(0, savedTarget);
    if (savedSecond)
        device->SetRenderTarget(1, savedSecond);
    device->SetViewport(savedViewport);
    // Gives back the references taken when the state was saved; a null entry had no surface to
    // hold.
    for (gfx::Surface* s : {savedTarget, savedDepth, savedSecond})
        if (s)
            s->Release();
}

// Hands the track's effects what they need from this frame: the previous view-projection for
// velocities, the inverse view, and each cascade's map, matrix, size and epsilon. Call it once per
// frame and after the cascades. A second call would replace the previous matrix with the current
// one, and the track would seem to stand still.
void CDrivingGameApp::SetTrackEffectParameters(const gfx::Matrix& cameraView, const gfx::Matrix& viewProjection)
{
    // The first frame has no earlier one: it does not move.
    g_ShaderManager.SetMatrixByName("WorldViewProjectionLast",
                                    m_raceEffects.haveLastViewProjection ? m_raceEffects.lastViewProjection : viewProjection);
    // Stored only after the old matrix has been passed on; the other way round every velocity
    // would be zero.
    m_raceEffects.lastViewProjection = viewProjection;
    m_raceEffects.haveLastViewProjection = true;
    gfx::Matrix inverseCamera;
    if (gfx::MatrixInverse(&inverseCamera, nullptr, cameraView))
        g_ShaderManager.SetInvView(inverseCamera);
    // Without shadows the motion and inverse view parameters above are still set, as they do not
    // depend on the maps.
    if (!m_shadowsActive || !m_shadowMaps[0])
        return;
    gfx::Matrix inverseView;
    if (!gfx::MatrixInverse(&inverseView, nullptr, cameraView))
        return;
    // At least 1, because it is divided by below.
    const float size0 = static_cast<float>(std::max(m_shadowMaps[0]->m_size, 1));
    // Turns clip coordinates from -1..1 into texture coordinates from 0..1, with y flipped because
    // textures count downwards, and adds half a texel of cascade 0. At size 1024 the left edge, x
    // = -1, lands at 0.5 / 1024 = 0.00049, the centre of the first texel.
    gfx::Matrix bias(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f + 0.5f / size0,
                     0.5f + 0.5f / size0, 0.0f, 1.0f);
    g_ShaderManager.SetFloatByName("g_LightBleedingThreshold", kLightBleedingThreshold);
    static constexpr const char* kMaps[kShadowCascadeCount] = {"g_ShadowMap0", "g_ShadowMap1", "g_ShadowMap2"};
    static constexpr const char* kMatrices[kShadowCascadeCount] = {"g_mViewToLightProj0", "g_mViewToLightProj1",
                                                                   "g_mViewToLightProj2"};
    static constexpr const char* kSizes[kShadowCascadeCount] = {"g_ShadowMapSize0", "g_ShadowMapSize1",
                                                                "g_ShadowMapSize2"};
    static constexpr const char* kEpsilons[kShadowCascadeCount] = {"g_ShadowMapEpsilon0", "g_ShadowMapEpsilon1",
                                                                   "g_ShadowMapEpsilon2"};
    for (int k = 0; k < kShadowCascadeCount; ++k) {
        if (!m_shadowMaps[k])
            continue;
        const CShadowMapData& cascade = *m_shadowMaps[k];
        g_ShaderManager.SetTextureByName(kMaps[k], m_shadowMapTargets[k] ? m_shadowMapTargets[k]->GetTexture() : nullptr);
        // Vectors multiply from the left, so this reads in order: camera view back to world, into
        // the light's view, through its projection, then to texture coordinates. The effects can
        // thus look up shadows from view-space positions.
        g_ShaderManager.SetMatrixByName(kMatrices[k], inverseView * cascade.m_lightView * cascade.m_lightProjection * bias);
        g_ShaderManager.SetFloatByName(kSizes[k], static_cast<float>(cascade.m_size));
        g_ShaderManager.SetFloatByName(kEpsilons[k], cascade.m_epsilon);
    }
    // Hook: "g_RotationTex", the rotation texture of a soft-edged lookup, once an effect samples it.
}

// Draws the mirrored sky, the sun glow and the nearest cars' ground shadows into the reflection
// texture, then tells the road effects how to look it up. It restores the device's view and
// projection at the end.
void CDrivingGameApp::RenderRoadReflection()
{
    gfx::Device* device = GetDevice();
    CTexture* target = m_deviceResources.RenderTexture(ReflectionMap);
    CRenderToTexture* renderer = m_raceEffects.reflectionRenderer.get();
    if (!device || !target || !renderer)
        return;
    const RaceView camera = CurrentRaceView();
    gfx::Matrix view, projection, mirror, reflectedView;
    gfx::MatrixLookAtLH(&view, ToGfx(camera.eye), ToGfx(camera.target), ToGfx(camera.up));
    gfx::MatrixPerspectiveFovLH(&projection, camera.fov, kReflectionAspect, camera.nearPlane, kReflectionFarPlane);
    // The ground is the plane y = 0, whatever height the road has: a point at height 3 is mirrored
    // to -3.
    const gfx::Plane ground{0.0f, 1.0f, 0.0f, 0.0f};
    gfx::MatrixReflect(&mirror, ground);
    // The world is mirrored first and then seen by the normal camera, so the order of the factors
    // matters.
    reflectedView = mirror * view;
    gfx::Matrix savedView, savedProjection;
    device->GetTransform(gfx::TransformState::View, savedView);
    device->GetTransform(gfx::TransformState::Projection, savedProjection);
    // The cars whose ground shadow the reflection shows, by this frame's view: a last frame's
    // visibility, or a top-down shadow drawn only later in the car pass, leaves the first frame of a
    // view (and the first after a device reset) with a reflection unlike the next one.
    std::vector<CCarObject*> shadowed;
    if (m_raceEffects.projectedCarShadows) {
        gfx::Matrix screenProjection;
        const float aspect = m_height > 0 ? static_cast<float>(m_width) / static_cast<float>(m_height) : 1.6f;
        // Visibility is judged with the screen's aspect ratio and far plane, not the reflection's
        // fixed ones, because the question is which cars the player sees.
        gfx::MatrixPerspectiveFovLH(&screenProjection, camera.fov, aspect, camera.nearPlane, m_farPlane);
        Frustum frustum;
        BuildFrustum(frustum, view, screenProjection);
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
            CCarObject& car = *g_RaceCars[i];
            car.UpdateBoundingPlanes();
            // The detail level doubles as the size measure, set in RenderRaceView as 300 /
            // (tan(fov / 2) * distance). With a 90 degree view a car 7 units away measures 42 and
            // is kept, while one 8 units away measures 37 and is not.
            if (!IsCullVisible(car.UpdateVisibility(frustum)) || car.GetLodLevel() <= kReflectionShadowMeasure)
                continue;
            RenderCarTopDownShadow(car);  // its own target: before the reflection's scene begins
            // Only cars whose shadow texture was really drawn are kept. The list holds plain
            // pointers and ends with this call.
            if (car.m_topDownShadowDrawn)
                shadowed.push_back(&car);
        }
    }
    if (!renderer->BeginScene(target))
        return;
    device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0, 1.0f, 0);
    device->SetTransform(gfx::TransformState::World, gfx::Matrix{});
    device->SetTransform(gfx::TransformState::View, reflectedView);
    device->SetTransform(gfx::TransformState::Projection, projection);
    // A mirrored view turns every triangle's winding: the glow must not be culled for it.
    uint32_t cull = 0;
    // The mode is remembered here and put back after the glow, so the shadows below are drawn with
    // the caller's culling.
    device->GetRenderState(gfx::RenderState::CullMode, cull);
    device->SetRenderState(gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::Cull::None));
    // The mirrored sky under the glow: what a road shows at a grazing angle.
    RenderSkyMeshes(reflectedView, projection);
    // Set again so that the glow does not depend on the transforms the sky's draws left behind.
    device->SetTransform(gfx::TransformState::View, reflectedView);
    device->SetTransform(gfx::TransformState::Projection, projection);
    RenderSunGlow(kReflectionSunGlowSize);
    device->SetRenderState(gfx::RenderState::CullMode, cull);
    // The road effects find the reflection by projecting their points as the reflected camera did.
    const gfx::Matrix bias(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1.0f);
    // A road point goes through the mirrored view and the projection, and the bias turns -1..1
    // into 0..1 with y flipped: clip x = 0 becomes 0.5, the middle of the texture.
    g_ShaderManager.SetMatrixByName("g_mReflectionViewProj", reflectedView * projection * bias);
    g_ShaderManager.SetTextureByName("g_ReflectionTexture", target->GetTexture());
    // The road under a car reflects no sky: its top-down shadow laid on the ground as the reflected
    // camera sees it, where the road effect looks the reflection up.
    device->SetTransform(gfx::TransformState::View, reflectedView);
    // Both transforms are set once more after the glow, so the shadows land where the road effects
    // will look them up.
    device->SetTransform(gfx::TransformState::Projection, projection);
    for (CCarObject* car : shadowed)
        ProjectTopDownShadow(*car, kReflectionShadowSize, 1.0f);
    renderer->EndScene(0);
    // Put back after EndScene, so the code that follows finds the view and projection it had set
    // before.
    device->SetTransform(gfx::TransformState::View, savedView);
    device->SetTransform(gfx::TransformState::Projection, savedProjection);
}
