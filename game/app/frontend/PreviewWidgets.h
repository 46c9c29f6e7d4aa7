#pragma once
// 3D models inside the 2D menus. CCarWidget turns one car on a reflective floor with a soft
// shadow, with its skin, body deformation and an optional lowered body; CMeshWidget turns one
// mesh (a trophy) under the light. Both draw straight onto the device from DrawSelf, between the
// interface's quads, and put back what they change.

#include "game/vehicles/CarDamage.h"
#include "platform/gfx/Math.h"
#include "ui/Widget.h"

#include <cstdint>
#include <memory>
#include <vector>

class C3DMesh;
class CCarDefinition;
class CMeshTextureSet;
class CRenderToTexture;
class CShader;
class CTexture;
namespace gfx {
class Device;
class VertexDeclaration;
}  // namespace gfx

class CCarWidget : public CWidget {
public:
    static constexpr float kDefaultAngle = 2.5f;   // radians
    static constexpr float kTurnRate     = 0.25f;  // radians per second
    static constexpr float kFloorHeight  = 0.01f;
    static constexpr float kLiftTo       = 0.005f; // the car's lowest point above 0
    static constexpr uint32_t kShadowSize = 512;

    // The device every car widget draws on, set before the first is made; also reads its caps.
    static void         SetDevice(gfx::Device* device);
    static gfx::Device* GetDevice();
    // The vertex declaration the damage draws share, and how many widgets hold it.
    static gfx::VertexDeclaration* SharedDeclaration();
    static int                     SharedDeclarationUsers();

    CCarWidget();
    ~CCarWidget() override;

    void SetCar(CCarDefinition* car, int skin);  // null empties the preview
    void SetSkin(int index);
    void SetDamage(const float* offsets, int count);  // three floats a vertex
    void SetDamageBlend(float x);

    void OnUpdate(float dt) override;
    void OnDeviceLost() override;
    void OnDeviceReset() override;
    void DrawSelf(int x, int y) override;
    void OnInput(const InputSnapshot&, const InputSnapshot&) override {}

    CCarDefinition* GetCar() const { return m_car; }
    int             GetSkin() const { return m_skin; }
    bool            HasCarMesh() const { return m_mesh != nullptr; }
    float           GetCarLift() const { return m_carLift; }
    int             GetDamageVertexCount() const { return m_damageVertexCount; }
    const std::vector<DamageWeight>& GetDamageStream() const { return m_damageStream.Weights(); }
    bool            HasDamageStream() const { return m_damageStream.Exists(); }
    bool            HasShadowTextures() const;
    uint64_t        DrawnFrames() const { return m_drawnFrames; }

    float angle      = kDefaultAngle;
    float bodyOffset = 0.0f;  // m up; the hub and repairs lower the body by its ride-height upgrade
    bool  rotating   = true;

private:
    void UnloadCar();
    bool LoadCarMeshes();
    void ApplySkinTextures();
    void CreateDamageStream();
    void CreateShadowResources();
    void ReleaseShadowResources();
    void DrawCar(const gfx::Matrix& view, const gfx::Matrix& projection, bool reflection);
    void DrawShadowAndFloor(const gfx::Matrix& view, const gfx::Matrix& projection);
    gfx::Matrix Turn() const;

    CCarDefinition*                  m_car = nullptr;  // not owned
    int                              m_skin = 0;
    bool                             m_loadedDefinition = false;  // we hold its mesh facts: the last holder empties them
    std::unique_ptr<C3DMesh>         m_mesh;
    std::unique_ptr<C3DMesh>         m_damageMesh;
    std::unique_ptr<CMeshTextureSet> m_stockTextures;
    std::unique_ptr<CMeshTextureSet> m_skinTextures;
    float                            m_lowestY = 0.0f;
    float                            m_carLift = 0.0f;  // the translation up that puts the lowest point at kLiftTo
    gfx::Vector3                     m_cameraEye{0.0f, 2.0f, -8.0f};
    gfx::Vector3                     m_cameraTarget{0.0f, 0.7f, 0.0f};
    gfx::Vector3                     m_lightDirection;  // the way the light travels
    CTexture*                        m_floorTexture = nullptr;    // the texture manager's reference
    CTexture*                        m_scratchTexture = nullptr;  // the application's "carscratches.dds"
    CTexture*                        m_blankShadow = nullptr;     // the application's "blankshadowmap.dds"
    std::unique_ptr<CRenderToTexture> m_shadowTarget;
    std::unique_ptr<CTexture>        m_shadowTexture;
    std::unique_ptr<CTexture>        m_blurredShadowTexture;
    CDamageWeightBuffer              m_damageStream;
    int                              m_damageVertexCount = 0;
    uint64_t                         m_drawnFrames = 0;
};

class CMeshWidget : public CWidget {
public:
    static constexpr float kTurnRate = 0.5f;  // radians per second

    static void         SetDevice(gfx::Device* device);
    static gfx::Device* GetDevice();

    CMeshWidget();
    void SetMesh(C3DMesh* mesh);  // not owned; null empties the widget
    void SetLookAt(float x, float y, float z) { m_cameraTarget = {x, y, z}; }
    void OnUpdate(float dt) override;
    void DrawSelf(int x, int y) override;

    C3DMesh* GetMesh() const { return m_mesh; }
    float    GetMeshLift() const { return m_meshLift; }
    gfx::Vector3 GetLookAt() const { return m_cameraTarget; }
    float    angle = 0.0f;

private:
    C3DMesh*     m_mesh = nullptr;
    float        m_meshLift = 0.0f;
    gfx::Vector3 m_cameraEye{0.0f, 2.0f, -7.0f};
    gfx::Vector3 m_cameraTarget{0.0f, 1.5f, 0.0f};
    gfx::Vector3 m_lightDirection;
};

// The effects the previews draw with switched to their plain techniques, and the render states
// the car previews expect (white linear vertex fog from 0 to 2000, no table fog).
void PreparePreviewRendering();
