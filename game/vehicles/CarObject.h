#pragma once
// One car of the race world: its simulation (the object is the simulation, so every list of race
// cars reads it through the same pointer), its definition and skin, its meshes, the posing and
// drawing of every mesh part, its shadow textures, its damage and deformation, its particles
// and skid marks, and the sounds the car-sounds code fills in.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Array.h"
#include "engine/render/Frustum.h"
#include "game/data/CarDefinition.h"
#include "game/vehicles/CarDamage.h"
#include "game/vehicles/CarParticles.h"
#include "game/vehicles/CarPhysics.h"
#include "game/vehicles/CarSounds.h"
#include "platform/gfx/Math.h"

class C3DMesh;
class CBitmapFont;
class CMeshDevice;
class CMeshTextureSet;
class CRenderToTexture;
class CShader;
class CTexture;
class CCareerCar;
namespace gfx {
class BaseTexture;
class Device;
class VertexDeclaration;
}  // namespace gfx

inline constexpr int32_t kMaxCarDetail = 100;

// Where a part is drawn from: the body's pose and whether the front wheels show their steering.
struct CarPartPose {
    Vec3 position;
    Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool steered = true;
};

// One part of a pass as the pass decided it: the subset, its opacity and whether it blends
// towards the damage mesh.
struct CarPartDraw {
    int32_t subset = 0;
    int32_t partType = 0;
    float   opacity = 1.0f;
    bool    damage = false;
};

// The damage draws' three streams at the car mesh's offsets: the car mesh, the damage mesh (as
// texture sets 1 and 2, the device has no second position input) and the weights. Null on failure.
gfx::VertexDeclaration* CreateDamageDeclaration(gfx::Device* device, const C3DMesh& mesh);

// Name-tag alpha by distance from the camera: 255 to 50 m, 0 from 200 m, linear between.
int32_t NameTagAlpha(float distance);

class CCarObject : public CCarPhysics {
public:
    CCarObject();
    ~CCarObject() override;

    // Meshes and damage model of the definition, its wheels, bounds, part history, device
    // objects and weights. A car whose meshes do not load is built without them and draws
    // nothing. False only without a definition.
    bool Init(CCarDefinition* definition, int32_t skin, bool isPlayer);

    // --- visibility and detail ---
    void        UpdateBoundingPlanes();
    ECullResult UpdateVisibility(const Frustum& frustum);
    ECullResult TestVisibility(const Frustum& frustum);
    bool        IsVisible() const;
    void        SetLodLevel(int32_t level) { m_detailLevel = std::min(level, kMaxCarDetail); }
    int32_t     GetLodLevel() const { return m_detailLevel; }
    bool        IsPartInDetailRange(int32_t subset) const;
    const gfx::Vector3* GetBoxCorners() const { return m_boxCorners; }
    const gfx::Vector3* GetWorldCorners() const { return m_worldCorners; }

    // --- the simulation's body ---
    // The 14 body spheres from the body parts' bounds; false, spheres untouched, without them.
    bool BuildCollisionSpheres();

    // --- posing ---
    CarPartPose RenderPose() const;  // the interpolated body with its steering
    CarPartPose TopDownPose() const; // in its own axes at the origin, front wheels straight
    void GetPartMatrix(int32_t partType, int32_t subset, gfx::Matrix& out, gfx::Matrix& outNoRoll,
                       const CarPartPose& pose) const;

    // --- passes: what each draws, then the draws (the device's current view and projection) ---
    // Moves the rim blends one draw on and lists the parts of the main pass.
    std::vector<CarPartDraw> PlanMainPass(bool skipDriver);
    std::vector<CarPartDraw> PlanShadowCasterPass(bool bodyOnly) const;
    std::vector<CarPartDraw> PlanShadowMapPass() const;
    void Render(gfx::Device* device, const gfx::Vector3& lightDirection, bool skipDriver, float blur);
    void RenderLightFlares(gfx::Device* device);
    void RenderShadowCasterPass(CShader* effect, const gfx::Matrix& view, uint32_t passCount, bool bodyOnly);
    bool RenderShadowMap(gfx::Device* device, const gfx::Vector3& light, const gfx::Vector3& up,
                         CRenderToTexture* target, CTexture* texture, float effectValue, bool topDown,
                         bool beginScene);
    void DrawNameTag(const char* name);
    bool CreateRenderTargets();
    void ReleaseRenderTargets();

    float GetRimBlend(int32_t wheel) const { return m_rimBlend[wheel]; }
    // The in-car camera of this car hides its driver (set by the cameras each frame).
    void  SetInCarView(bool on) { m_inCarView = on; }
    // Every part's opacity is scaled by this (the ghost car fades with its distance).
    void  SetOpacity(float opacity) { m_opacity = opacity; }
    float GetOpacity() const { return m_opacity; }
    bool  IsLightLit(const CarLight& light) const;

    // --- damage ---
    void ApplyDamage();  // this step's impact records
    bool SetDamageBlend(float x);
    bool SetDamageWeights(const Vec3* values, int32_t count);
    void RestoreCarriedDamage();
    void SetCarriedDamage(const float (&values)[kCarDamageCount]);
    const float* GetCarriedDamage() const { return m_carriedDamage; }
    const std::vector<DamageWeight>& GetDamageWeights() const { return m_damageWeights.Weights(); }
    bool HasDamageWeightBuffer() const { return m_damageWeights.Exists(); }

    // --- particles and skid marks ---
    void UpdateParticles() { m_effects.UpdateParticles(*this); }
    void UpdateSkidmarks() { m_effects.UpdateSkidmarks(*this); }
    void DrawParticles(const gfx::Matrix& camera, float alpha) { m_effects.DrawParticles(camera, alpha); }
    CCarEffects& GetEffects() { return m_effects; }

    // --- sounds: the engine for every car, surfaces, impacts and tyres for the player's ---
    void LoadSounds();  // from the data folder with the application's sound system; none without one
    void UpdateSound(const CarSoundListener& listener);  // once a race step past Settling
    void StopSounds();
    void ClearCollisionSoundFlags();
    CCarSounds&       GetSounds() { return m_sounds; }
    const CCarSounds& GetSounds() const { return m_sounds; }

    CCarDefinition* GetDefinition() const { return m_definition; }
    int32_t         GetSkinIndex() const { return m_skinIndex; }
    bool            IsPlayer() const { return m_isPlayer; }
    const C3DMesh*  GetMesh() const { return m_mesh.get(); }
    const C3DMesh*  GetDamageMesh() const { return m_damageMesh.get(); }
    // The top-down shadow is made with the car's device objects, the sun shadow too while the race
    // draws sun shadows (SetSunShadowsDrawn), the square shadow maps on first use (nothing reads
    // them yet): null when it cannot be made.
    CTexture*       GetShadowTexture(int32_t index) const;
    bool            HasShadowTexture(int32_t index) const { return index >= 0 && index < 5 && m_shadowTextures[index]; }
    // Whether the race lays the cars' sun shadows on the ground (the basic path); with the shadow
    // maps nothing reads that target, and a car makes it only when asked for it.
    static void     SetSunShadowsDrawn(bool drawn) { s_sunShadowsDrawn = drawn; }
    static bool     SunShadowsDrawn() { return s_sunShadowsDrawn; }
    static void     SetNameTagFont(CBitmapFont* font) { s_nameTagFont = font; }
    static void     SetFlareTexture(CTexture* texture) { s_flareTexture = texture; }  // the application's, not owned
    // The paint's reflections: the map chosen for this car, then the sky map; not owned.
    void SetEnvironmentMaps(gfx::BaseTexture* first, gfx::BaseTexture* second)
    {
        m_envMaps[0] = first;
        m_envMaps[1] = second;
    }
    gfx::BaseTexture* GetEnvironmentMap(int32_t index) const { return index == 0 || index == 1 ? m_envMaps[index] : nullptr; }

    int32_t m_cullState = 0;  // ECullResult of the last UpdateVisibility
    // The top-down shadow texture holds this car: drawn once a level, lost with the device objects.
    bool    m_topDownShadowDrawn = false;

private:
    void LoadMeshes();
    void ComputeBoxCorners();
    gfx::Matrix BodyMatrix(const CarPartPose& pose) const;
    void DrawPart(gfx::Device* device, CShader* effect, const CarPartDraw& part, const gfx::Matrix& world,
                  const gfx::Matrix& view, const gfx::Matrix& projection, CTexture* damageTexture);
    void BindStreams(gfx::Device* device, CMeshDevice& meshDevice, bool damage);
    CShader* EffectOf(int32_t subset) const;

    CCarDefinition* m_definition = nullptr;
    int32_t m_skinIndex = 0;
    bool    m_isPlayer = false;
    int32_t m_detailLevel = kMaxCarDetail;
    bool    m_inCarView = false;
    float   m_opacity = 1.0f;

    std::unique_ptr<C3DMesh>         m_mesh;
    std::unique_ptr<C3DMesh>         m_damageMesh;
    std::unique_ptr<CMeshTextureSet> m_stockTextures;
    std::unique_ptr<CMeshTextureSet> m_skinTextures;
    std::vector<gfx::Vector3>        m_subsetCentres;  // wheels and brakes turn about these

    gfx::Vector3 m_boxCorners[8];
    gfx::Vector3 m_worldCorners[8];
    gfx::Plane   m_boundingPlanes[6];

    CArray<gfx::Matrix> m_partHistory;
    float   m_rimBlend[4] = {};
    float   m_lastRimRotation[4] = {};
    bool    m_rimRotationKnown = false;

    mutable CTexture* m_shadowTextures[5] = {};
    bool              m_renderTargetsMade = false;  // between CreateRenderTargets and ReleaseRenderTargets
    CTexture* m_damageTexture = nullptr;  // counted against the texture manager  // top-down, dynamic, 512, 256, 128
    CDamageWeightBuffer m_damageWeights;
    gfx::VertexDeclaration* m_damageDeclaration = nullptr;  // the three streams of the damage draws
    gfx::BaseTexture* m_envMaps[2] = {};
    float   m_carriedDamage[kCarDamageCount] = {};

    CCarEffects m_effects;
    CCarSounds  m_sounds;

    static CBitmapFont* s_nameTagFont;
    static CTexture*    s_flareTexture;
    static bool         s_sunShadowsDrawn;
};

// The end of a race: the car's damage values and deformation go back to its career car.
void StoreDamageDeformation(const CCarObject& car, CCareerCar& career);
