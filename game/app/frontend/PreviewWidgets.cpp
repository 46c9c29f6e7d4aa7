/*
 * Draws 3D models in the middle of the 2D interface: a car with its skin, damage, shadow, floor
 * and reflection, or one plain mesh. A device is set first, then a car or mesh is given, which
 * loads or measures it and works out how far to lift it; each draw then flushes the queued
 * interface quads, saves the transforms, renders and puts the interface's states back. The
 * devices, the vertex declaration and the count of previews holding a definition's mesh facts are
 * shared by the widgets, so the last user lets go of them. Around a device reset the car widget
 * drops its device resources and makes them again from what it kept.
 */
#include "game/app/frontend/PreviewWidgets.h"

#include "engine/app/GameApplication.h"
#include "engine/render/3DMesh.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/render/TriangleBuffer.h"
#include "game/data/CarDefinition.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"
#include "platform/gfx/VertexDecl.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

using gfx::Matrix;
using gfx::Vector3;

constexpr float    kPi          = 3.14159265358979f;
constexpr float    kFieldOfView = kPi / 6.0f;
constexpr float    kNear = 1.0f, kFar = 200.0f;
constexpr uint32_t kFloorColour = 0xA0373737;
constexpr float    kFloorHalf   = 10.0f;
constexpr float    kShadowFade  = 0.8f;

// The meshes hold these for as long as they live.
CMeshTextureManagerSource s_textureSource(&g_TextureManager);
CMeshShaderManagerSource  s_effectSource(&g_ShaderManager);

// The car and mesh widgets each have their own device pointer, so setting one leaves the other as
// it was.
gfx::Device* s_carDevice  = nullptr;
gfx::Device* s_meshDevice = nullptr;
bool         s_canBlur    = false;  // pixel shaders 1.1 or later

// Definitions whose mesh facts a car preview filled in, with how many previews show each: the
// facts go with the last of them, not with whichever came first. The hub's preview closes after
// the workshop's has taken the same car, and would leave it with no parts to draw.
std::unordered_map<const CCarDefinition*, int> s_previewHolders;

// One declaration serves all the car widgets. The user count is of living widgets, not of draws,
// and the vertex format tells whether the declaration still fits the mesh at hand.
gfx::VertexDeclaration* s_declaration = nullptr;
int                     s_declarationUsers = 0;
uint32_t                s_declarationFvf = 0;

// The way the light travels, so y is negative: normalized it is about (0.59, -0.63, 0.50). Code
// that needs the direction towards the light has to negate it.
Vector3 LightDirection()
{
    Vector3 d;
    gfx::Vec3Normalize(&d, Vector3{1.4f, -1.5f, 1.2f});
    return d;
}

Matrix Translation(float x, float y, float z)
{
    Matrix m;
    gfx::MatrixTranslation(&m, x, y, z);
    return m;
}

Matrix RotationY(float a)
{
    Matrix m;
    gfx::MatrixRotationY(&m, a);
    return m;
}

Matrix LookAt(const Vector3& eye, const Vector3& at, const Vector3& up)
{
    Matrix m;
    gfx::MatrixLookAtLH(&m, eye, at, up);
    return m;
}

Matrix Perspective(float aspect)
{
    Matrix m;
    gfx::MatrixPerspectiveFovLH(&m, kFieldOfView, aspect, kNear, kFar);
    return m;
}

// A matrix that cannot be inverted gives a default one, so callers need no failure path.
Matrix Inverse(const Matrix& m)
{
    Matrix out;
    if (!gfx::MatrixInverse(&out, nullptr, m))
        return Matrix{};
    return out;
}

// The shape of the picture the model lands in: the interface's fitted viewport, which is the
// whole back buffer when its shape is the virtual space's and a band of it otherwise.
float BackBufferAspect(gfx::Device* device)
{
    // The sources are tried in order: the viewport, the back buffer, then 1.6. Zero sizes are
    // passed over so that the division cannot be by zero.
    gfx::Viewport vp;
    if (device->GetViewport(vp) >= 0 && vp.width > 0 && vp.height > 0)
        return static_cast<float>(vp.width) / static_cast<float>(vp.height);
    const auto& p = device->GetPresentParameters();
    if (p.backBufferWidth > 0 && p.backBufferHeight > 0)
        return static_cast<float>(p.backBufferWidth) / static_cast<float>(p.backBufferHeight);
    return 1.6f;
}

void SetMatrix(CShader* effect, EShaderParam param, const char* name, const Matrix& m)
{
    // The handle the shader already holds is tried before the slower search by name. An effect
    // with neither is left alone, which lets the draw code offer the same matrices to effects that
    // take different ones.
    gfx::Effect* e = effect->GetEffect();
    gfx::EffectHandle h = effect->GetHandle(param);
    if (!h)
        h = e->GetParameterByName(name);
    if (h)
        e->SetMatrix(h, m);
}

void SetTexture(CShader* effect, const char* name, CTexture* texture)
{
    // A null texture clears the parameter, so that one subset's picture does not carry over to the
    // next that shares the effect.
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
        effect->GetEffect()->SetTexture(h, texture ? texture->GetBaseTexture() : nullptr);
}

void SetFloat(CShader* effect, const char* name, float v)
{
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
        effect->GetEffect()->SetFloat(h, v);
}

void SetVector(CShader* effect, const char* name, const gfx::Vector4& v)
{
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
        effect->GetEffect()->SetVector(h, v);
}

// The light for the effects: "L" in the view's frame, the paint's own light towards the sun.
void SetLight(CShader* effect, const Vector3& direction, const Matrix& view)
{
    // Transformed as a normal, so the view's rotation counts and its translation does not. The
    // second parameter stays in world space with its sign turned, so y of -0.63 becomes 0.63 and
    // points up at the light.
    Vector3 inView;
    gfx::Vec3TransformNormal(&inView, direction, view);
    SetVector(effect, "L", {inView.x, inView.y, inView.z, 1.0f});
    if (gfx::EffectHandle h = effect->GetHandle(SP_LightDir))
        effect->GetEffect()->SetVector(h, {-direction.x, -direction.y, -direction.z, 0.0f});
}

// Parameters and technique must be set before this call, since values changed inside a pass do not
// reach the device by themselves. If Begin fails nothing is drawn and End is not called, as there
// is nothing to close.
void DrawAllPasses(CShader* effect, CMeshDevice& meshDevice, const MeshSubset& s)
{
    uint32_t passes = 0;
    if (effect->GetEffect()->Begin(&passes, 0) < 0)
        return;
    for (uint32_t p = 0; p < passes; ++p) {
        effect->GetEffect()->BeginPass(p);
        meshDevice.DrawIndexedTriangles(s.baseVertex, s.minIndex, s.vertexCount, s.startIndex, s.primitiveCount);
        effect->GetEffect()->EndPass();
    }
    effect->GetEffect()->End();
}

// Keeps the parts whose detail range takes in 100: one from 50 to 100 is drawn, one from 0 to 50
// is not. Without this the coarser versions of a part would be drawn over the finest.
bool Drawn(const CarMeshPart& part) { return part.minDetail <= 100 && part.maxDetail > 99; }

bool SkippedInPreview(int32_t type)
{
    return (type >= 8 && type <= 11) || type == static_cast<int32_t>(ECarPartType::Driver) ||
           type == static_cast<int32_t>(ECarPartType::Ignored);
}

// These parts move with the body offset and can take damage in DrawCar. The others keep their
// height, so the body sinks or rises against them.
bool Lowered(int32_t type)
{
    return type == static_cast<int32_t>(ECarPartType::Body) || type == static_cast<int32_t>(ECarPartType::Interior) ||
           type == static_cast<int32_t>(ECarPartType::Glass);
}


// Used when the last car widget goes and when a mesh with another vertex format comes along. The
// format is cleared with the pointer so the two stay in step.
void ReleaseDeclaration()
{
    if (s_declaration)
        s_declaration->Release();
    s_declaration = nullptr;
    s_declarationFvf = 0;
}

// The declaration for this mesh's layout, made when the first mesh needs it.
gfx::VertexDeclaration* DeclarationFor(const C3DMesh& mesh)
{
    // Cars of different formats shown together would replace the declaration at each switch. If it
    // cannot be made, null comes back, DrawCar takes the undamaged route, and the next call tries
    // again.
    if (s_declaration && s_declarationFvf != mesh.GetFvf())
        ReleaseDeclaration();
    if (!s_declaration && s_carDevice) {
        s_declaration = CreateDamageDeclaration(s_carDevice, mesh);
        s_declarationFvf = s_declaration ? mesh.GetFvf() : 0;
    }
    return s_declaration;
}

// The field order has to match kFloorFvf: position, diffuse colour, then two pairs of texture
// coordinates, 12 + 4 + 16 = 32 bytes, which is also the stride given to the draw call.
struct FloorVertex {
    float    x, y, z;
    uint32_t colour;
    float    u0, v0, u1, v1;
};
constexpr uint32_t kFloorFvf = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex2;

// Where the widgets put the interface back: its states, no textures beyond stage 0, no streams.
void RestoreInterfaceStates(gfx::Device* device)
{
    // The interface's own states are set last, so they stand over whatever the textures and
    // declaration left behind.
    for (uint32_t stage = 0; stage < 4; ++stage)
        device->SetTexture(stage, nullptr);
    device->SetVertexDeclaration(nullptr);
    g_UserInterface.SetRenderStates();
}

}  // namespace

// --- CCarWidget ------------------------------------------------------------------------------

void CCarWidget::SetDevice(gfx::Device* device)
{
    // Set this before making a car widget: the constructor loads the floor, scratch and blank
    // shadow textures just once, and skips them without a device. A null device, or one whose caps
    // cannot be read, leaves blurring off.
    s_carDevice = device;
    s_canBlur = false;
    gfx::Caps caps;
    if (device && device->GetDeviceCaps(caps) >= 0)
        s_canBlur = caps.pixelShaderVersion >= gfx::PixelShaderVersion(1, 1);
}

gfx::Device* CCarWidget::GetDevice() { return s_carDevice; }
gfx::VertexDeclaration* CCarWidget::SharedDeclaration() { return s_declaration; }
int CCarWidget::SharedDeclarationUsers() { return s_declarationUsers; }

// The three light colours go to the shared shader manager by name, so making a car widget changes
// them for other users of those shaders too.
CCarWidget::CCarWidget() : m_lightDirection(LightDirection())
{
    SetSelectable(false);
    ++s_declarationUsers;
    // The showroom's light; a level sets its own when it loads.
    g_ShaderManager.SetVectorByName("I_d", {1.0f, 0.9f, 0.9f, 1.0f});
    g_ShaderManager.SetVectorByName("SkyColor", {0.25f, 0.3f, 0.4f, 1.0f});
    g_ShaderManager.SetVectorByName("GroundColor", {0.1f, 0.1f, 0.1f, 1.0f});
    // Both the widget's device and the texture class's device are needed. Without them the widget
    // still exists, and a later car load or draw returns early.
    if (s_carDevice && CTexture::GetDevice()) {
        m_floorTexture = g_TextureManager.Load("data\\ui\\carselect\\floor.dds", 0, false);
        m_scratchTexture = g_TextureManager.Load("carscratches.dds", 0, true);
        m_blankShadow = g_TextureManager.Load("blankshadowmap.dds", 0, true);
    }
    CreateShadowResources();
}

CCarWidget::~CCarWidget()
{
    // The car goes first, as unloading also gives up this preview's hold on the definition. The
    // declaration goes only when the count falls to zero, because other widgets may still draw
    // with it.
    UnloadCar();
    ReleaseShadowResources();
    for (CTexture* t : {m_floorTexture, m_scratchTexture, m_blankShadow})
        if (t)
            g_TextureManager.Release(t);
    if (--s_declarationUsers == 0)
        ReleaseDeclaration();
}

void CCarWidget::OnUpdate(float dt)
{
    // The angle is handed to the rotation matrix as it is, so kTurnRate is in radians per unit of
    // dt. With rotating off the car keeps its last angle.
    if (rotating)
        angle += kTurnRate * dt;
}

// Can be called again without harm: the flag cleared at the end stops a second call from giving up
// the same hold twice. m_car itself stays set, and the missing mesh is what keeps DrawSelf from
// drawing.
void CCarWidget::UnloadCar()
{
    // The texture sets go before the meshes they were made from.
    m_damageStream.Release();
    m_damageVertexCount = 0;
    m_skinTextures.reset();
    m_stockTextures.reset();
    m_damageMesh.reset();
    m_mesh.reset();
    // Only a preview that counted itself may count down. With two previews on one car the count
    // goes from 2 to 1 and the facts stay; the second takes it to 0, and the definition unloads
    // them.
    if (m_car && m_loadedDefinition) {
        auto holder = s_previewHolders.find(m_car);
        if (holder != s_previewHolders.end() && --holder->second <= 0) {
            s_previewHolders.erase(holder);
            m_car->UnloadMesh();
        }
    }
    m_loadedDefinition = false;
}

void CCarWidget::SetCar(CCarDefinition* car, int skin)
{
    // Must come before m_car changes, since UnloadCar looks up the hold by the old pointer. A null
    // car then just empties the preview, and a failed load leaves the car set with no mesh to
    // draw.
    UnloadCar();
    m_car = car;
    m_skin = skin;
    if (!car)
        return;
    if (!LoadCarMeshes())
        return;
    ApplySkinTextures();
    CreateDamageStream();
    // The lowest point of what is drawn goes to just above the floor.
    float lowest = 0.0f;
    // The first corner found replaces the starting 0, so a car lying wholly above zero is measured
    // by its own lowest corner. If no part counts, the lowest point stays 0.
    bool  any = false;
    for (int32_t i = 0; i < m_mesh->GetSubsetCount() && i < m_car->m_parts.GetSize(); ++i) {
        if (SkippedInPreview(m_car->m_parts[i].partType))
            continue;
        for (const Vector3& c : m_mesh->GetSubset(i)->box) {
            lowest = any ? std::min(lowest, c.y) : c.y;
            any = true;
        }
    }
    // A car whose lowest corner is at -0.3 is lifted by kLiftTo + 0.3, which puts that corner at
    // kLiftTo. The lowest point is kept as well, because the shadow is drawn without the lift.
    m_lowestY = lowest;
    m_carLift = kLiftTo - lowest;
}

// The car mesh and its damage shape; the definition learns its parts and skins from the first
// mesh loaded, as the race's car objects do.
bool CCarWidget::LoadCarMeshes()
{
    // Nothing is stored in the widget's mesh members until the car mesh has loaded, so a failure
    // leaves them as UnloadCar did, empty. A mesh with no vertices counts as a failure.
    if (!CTexture::GetDevice())
        return false;
    const std::string folder = m_car->GetFolder();
    auto mesh = std::make_unique<C3DMesh>();
    if (!mesh->Load((folder + "\\car.msh").c_str(), &s_textureSource, &s_effectSource) || mesh->GetVertexCount() <= 0)
        return false;
    // There are three cases. Facts not there yet are filled in here and the hold starts at 1;
    // facts from another preview add one to its count; facts loaded by something else are used but
    // not counted, so this widget will not unload them.
    if (!m_car->m_meshLoaded) {
        CarMeshInfo info;
        for (int32_t i = 0; i < mesh->GetSubsetCount(); ++i) {
            const MeshSubset* s = mesh->GetSubset(i);
            CarMeshInfo::Subset out;
            out.name = s->name;
            if (!s->textures.IsEmpty() && s->textures[0])
                out.firstTexture = s->textures[0]->GetPath();
            // Both bounds start from a real corner, as starting from 0 would stretch the range of
            // a subset that lies wholly above or below it.
            out.minY = out.maxY = s->box[0].y;
            for (const Vector3& c : s->box) {
                out.minY = std::min(out.minY, c.y);
                out.maxY = std::max(out.maxY, c.y);
            }
            // An entry is added even for a subset without a texture, so the list keeps the mesh's
            // subset order and count.
            info.subsets.push_back(out);
        }
        m_car->ApplyMeshInfo(info);
        m_car->m_meshLoaded = true;
        ++s_previewHolders[m_car];
        m_loadedDefinition = true;
    } else if (auto holder = s_previewHolders.find(m_car); holder != s_previewHolders.end()) {
        // Facts another preview filled in: this one holds them too until it lets go.
        ++holder->second;
        m_loadedDefinition = true;
    }
    // The damage shape is optional. It is read by the same indices as the car, so its vertex count
    // and stride must match; otherwise it is dropped and the car is drawn undamaged.
    auto damage = std::make_unique<C3DMesh>();
    if (!damage->Load((folder + "\\cardamage.msh").c_str(), &s_textureSource, &s_effectSource) ||
        damage->GetVertexCount() != mesh->GetVertexCount() || damage->GetStride() != mesh->GetStride())
        damage.reset();
    // Taken before any skin is applied, so it holds the textures the mesh came with.
    m_stockTextures = mesh->CreateTextureSet();
    m_mesh = std::move(mesh);
    m_damageMesh = std::move(damage);
    return true;
}

// Skin 0 first, then the chosen skin's replacements subset by subset.
void CCarWidget::ApplySkinTextures()
{
    // Dropping the old set first means that skin 0, a negative index or one past the end falls
    // back to the mesh's own textures.
    m_skinTextures.reset();
    if (!m_mesh || !m_car || m_skin <= 0 || m_skin >= m_car->m_skins.GetSize())
        return;
    const CCarDefinition::CarSkin* skin = m_car->m_skins[m_skin];
    m_skinTextures = m_mesh->CreateTextureSet();
    // The place in the skin's list is the subset number. An empty name or a texture that fails to
    // load leaves that subset with the one it had.
    for (size_t i = 0; i < skin->textures.size(); ++i)
        if (!skin->textures[i].empty())
            if (CTexture* t = s_textureSource.LoadTexture(skin->textures[i].c_str())) {
                // The set holds a reference to what it replaces; the set only lets go of what it holds.
                CTexture* replaced = m_skinTextures->GetTexture(static_cast<int32_t>(i), 0);
                m_skinTextures->SetTexture(static_cast<int32_t>(i), t, 0);
                if (replaced)
                    s_textureSource.ReleaseTexture(replaced);
            }
}

// Only the texture set is rebuilt. The meshes and damage weights are untouched, so a crumpled car
// stays so under its new skin.
void CCarWidget::SetSkin(int index)
{
    m_skin = index;
    ApplySkinTextures();
}

// One weight per vertex of the car mesh. The count is kept even with no device, since
// OnDeviceReset uses it to make the buffer later.
void CCarWidget::CreateDamageStream()
{
    m_damageStream.Release();
    m_damageVertexCount = m_mesh && m_mesh->GetStride() > 0 ? m_mesh->GetVertexCount() : 0;
    if (m_damageVertexCount > 0 && s_carDevice)
        m_damageStream.Create(s_carDevice, m_damageVertexCount);
}

// Gives all vertices the same weights: x = 0.25 writes 0.75, 0.25, 0.25, 0. The value is not
// clamped, so keep it from 0 to 1.
void CCarWidget::SetDamageBlend(float x)
{
    m_damageStream.Write([x](std::vector<DamageWeight>& weights) {
        for (DamageWeight& w : weights)
            w = {1.0f - x, x, x, 0.0f};
    });
}

// The count is of vertices, with three floats each, so a count of 2 reads offsets[0] to
// offsets[5]. Entries beyond the mesh are ignored, and vertices beyond the count keep the weights
// they had.
void CCarWidget::SetDamage(const float* offsets, int count)
{
    if (!offsets || count <= 0)
        return;
    const int n = std::min(count, m_damageVertexCount);
    m_damageStream.Write([offsets, n](std::vector<DamageWeight>& weights) {
        for (int i = 0; i < n && i < static_cast<int>(weights.size()); ++i)
            weights[static_cast<size_t>(i)] = {offsets[i * 3], offsets[i * 3 + 1], offsets[i * 3 + 2], 0.0f};
    });
}

// The target is made only if missing, because it lives through a device reset; the two textures
// are remade. Each may fail by itself: without the first texture or the target there is no car
// shadow, and without the second it stays unblurred.
void CCarWidget::CreateShadowResources()
{
    if (!s_carDevice || !CTexture::GetDevice())
        return;
    if (!m_shadowTarget) {
        m_shadowTarget = std::make_unique<CRenderToTexture>();
        if (!m_shadowTarget->Create(kShadowSize, kShadowSize, 32))
            m_shadowTarget.reset();
    }
    m_shadowTexture = std::make_unique<CTexture>();
    if (!m_shadowTexture->Create("carwidgetshadow", kShadowSize, kShadowSize, 1, 32, true, false))
        m_shadowTexture.reset();
    m_blurredShadowTexture = std::make_unique<CTexture>();
    if (!m_blurredShadowTexture->Create("carwidgetblurshadow", kShadowSize, kShadowSize, 1, 32, true, false))
        m_blurredShadowTexture.reset();
}

void CCarWidget::ReleaseShadowResources()
{
    m_shadowTexture.reset();
    m_blurredShadowTexture.reset();
}

// Lets go of what was made on the device before it resets. The meshes and the vertex count stay,
// and they are what OnDeviceReset builds on.
void CCarWidget::OnDeviceLost()
{
    if (m_shadowTarget)
        m_shadowTarget->OnLostDevice();
    ReleaseShadowResources();
    m_damageStream.Release();
}

void CCarWidget::OnDeviceReset()
{
    if (m_shadowTarget)
        m_shadowTarget->OnResetDevice();
    CreateShadowResources();
    // The kept copy goes back into the new buffer: a reset does not straighten a crumpled car.
    if (m_damageVertexCount > 0 && s_carDevice)
        m_damageStream.Create(s_carDevice, m_damageVertexCount);
}

bool CCarWidget::HasShadowTextures() const { return m_shadowTexture && m_shadowTexture->GetBaseTexture(); }

// Shared by the car and its shadow pass, so that the silhouette turns with the car.
Matrix CCarWidget::Turn() const { return RotationY(angle); }

// Called twice a frame by DrawSelf, which has checked that the car and mesh exist. Each subset is
// paired with the part of the same index to decide whether and how it is drawn.
void CCarWidget::DrawCar(const Matrix& view, const Matrix& projection, bool reflection)
{
    gfx::Device* device = s_carDevice;
    if (m_stockTextures)
        m_mesh->ApplyTextureSet(*m_stockTextures);
    const Matrix turnAndLift = Turn() * Translation(0.0f, m_carLift, 0.0f);
    const Matrix invView = Inverse(view);
    CShader* fallback = g_ShaderManager.Find("carmetal");
    // The widget's alpha fades the car in when the selection changes.
    const float opacity = static_cast<float>(GetColour() >> 24) / 255.0f;
    CMeshDevice meshDevice(device);
    // The shorter list sets the limit: 12 subsets with 10 parts draw the first 10.
    const int32_t subsetCount = std::min(m_mesh->GetSubsetCount(), m_car->m_parts.GetSize());
    for (int32_t i = 0; i < subsetCount; ++i) {
        const CarMeshPart& part = m_car->m_parts[i];
        if (!Drawn(part) || SkippedInPreview(part.partType))
            continue;
        const MeshSubset* s = m_mesh->GetSubset(i);
        if (!s)
            continue;
        CShader* effect = s->effect ? s->effect : fallback;
        if (!effect || !effect->GetEffect())
            continue;
        const bool  lowered = Lowered(part.partType);
        // Matrices apply from left to right: the subset's own place, the body offset, the turn
        // about the vertical axis, then the lift. The turn comes after the subset's matrix so that
        // parts circle the car's centre instead of spinning in place.
        const Matrix world = s->matrix * Translation(0.0f, lowered ? bodyOffset : 0.0f, 0.0f) * turnAndLift;
        const Matrix worldView = world * view;
        // The skin's texture wins, then the mesh's own first texture, then none.
        CTexture* texture = m_skinTextures ? m_skinTextures->GetTexture(i, 0) : nullptr;
        if (!texture)
            texture = s->textures.IsEmpty() ? nullptr : s->textures[0];
        SetLight(effect, m_lightDirection, view);
        SetMatrix(effect, SP_World, "World", world);
        SetMatrix(effect, SP_WorldView, "WorldView", worldView);
        SetMatrix(effect, SP_Projection, "Projection", projection);
        SetMatrix(effect, SP_WorldViewProjection, "WorldViewProjection", worldView * projection);
        // Last frame's matrix is given as the current one, so an effect that compares the two sees
        // no movement.
        SetMatrix(effect, SP_WorldViewProjectionLast, "WorldViewProjectionLast", worldView * projection);
        SetMatrix(effect, SP_InvView, "InvView", invView);
        SetTexture(effect, "g_Texture0", texture);
        SetTexture(effect, "g_Texture1", nullptr);  // hook: the environment cube maps
        SetTexture(effect, "g_Texture2", m_blankShadow);
        SetTexture(effect, "g_Texture3", nullptr);
        SetFloat(effect, "fparam0", 1.0f);
        // The mirrored picture reverses the winding of the triangles, so the other side has to be
        // culled; with the same mode the reflection would show the insides of the car.
        SetFloat(effect, "g_CullMode", reflection ? 3.0f : 2.0f);
        SetFloat(effect, "g_Opacity", opacity);
        SetFloat(effect, "g_Blur", 0.0f);
        const MeshMaterial& mat = s->material;
        SetVector(effect, "g_Diffuse", {mat.diffuse[0], mat.diffuse[1], mat.diffuse[2], mat.diffuse[3]});
        // Also bound on the device, because the helper does nothing for an effect without a
        // g_Texture0 parameter.
        device->SetTexture(0, texture ? texture->GetBaseTexture() : nullptr);

        // A null declaration picks the undamaged route. Damage needs a body, interior or glass
        // part, a matching damage mesh and the weight buffer.
        gfx::VertexDeclaration* decl = lowered && m_damageMesh && m_damageStream.Exists() ? DeclarationFor(*m_mesh)
                                                                                        : nullptr;
        // Three streams are read together: the car in 0, its damage shape in 1 and the weights in
        // 2. An effect without this technique falls through to the plain one.
        if (decl && effect->SelectTechniqueNamed("DX8Damage")) {
            SetTexture(effect, "g_DamageTexture", m_scratchTexture);
            SetFloat(effect, "g_HasDamageTexture", m_scratchTexture ? 1.0f : 0.0f);
            meshDevice.SetMeshSource(*m_damageMesh, 1);
            meshDevice.SetMeshSource(*m_mesh, 0);
            device->SetStreamSource(2, m_damageStream.GetBuffer(), 0, sizeof(DamageWeight));
            device->SetVertexDeclaration(decl);
            DrawAllPasses(effect, meshDevice, *s);
            // Effects are shared between subsets, so the plain technique is put back, and the two
            // extra streams are unbound to keep them out of later draws.
            effect->SelectTechniqueNamed("DX8");
            device->SetVertexDeclaration(nullptr);
            device->SetStreamSource(1, nullptr, 0, 0);
            device->SetStreamSource(2, nullptr, 0, 0);
        } else {
            effect->SelectTechniqueNamed("DX8");
            meshDevice.SetMeshSource(*m_mesh, 0);
            DrawAllPasses(effect, meshDevice, *s);
        }
    }
    device->SetVertexDeclaration(nullptr);
}

void CCarWidget::DrawShadowAndFloor(const Matrix& view, const Matrix& projection)
{
    gfx::Device* device = s_carDevice;
    // This puts the eye at about (8.8, -9.5, 7.6), under the car and looking back up the light's
    // path. The projection is orthographic, so both ends of that path see the same outline.
    const Matrix lightView = LookAt(m_lightDirection * 15.0f, Vector3{0, 0, 0}, Vector3{0, 1, 0});
    Matrix lightProjection;
    // The volume is 6 units across, 3 to each side of the origin. The negative width mirrors the
    // picture, which does no harm because the floor's coordinates go through the same matrix.
    gfx::MatrixOrthoLH(&lightProjection, -6.0f, 6.0f, 0.1f, 50.0f);
    gfx::Viewport interfaceViewport;
    // Drawing into a texture changes the viewport, so the interface's is kept here and put back
    // before the floor is drawn.
    device->GetViewport(interfaceViewport);

    // 1. The car's silhouette from the light into the shadow texture.
    CTexture* shadow = nullptr;
    CShader*  caster = g_ShaderManager.Find("carshadow");
    if (caster && caster->GetEffect() && m_shadowTarget && m_shadowTexture) {
        Matrix world0, view0, projection0;
        device->GetTransform(gfx::TransformState::World, world0);
        device->GetTransform(gfx::TransformState::View, view0);
        device->GetTransform(gfx::TransformState::Projection, projection0);
        // Scenes do not nest, so an open one is ended before the shadow's begins and opened again
        // afterwards. The caller finds the device in the state it left it.
        const bool inScene = device->IsInScene();
        if (inScene)
            device->EndScene();
        device->BeginScene();
        if (m_shadowTarget->BeginScene(m_shadowTexture.get())) {
            device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0x00000000, 1.0f, 0);
            SetFloat(caster, "fparam0", kShadowFade);
            SetMatrix(caster, SP_Projection, "Projection", lightProjection);
            CMeshDevice meshDevice(device);
            meshDevice.SetMeshSource(*m_mesh, 0);
            // Turn only, with no lift: the floor's shadow matrix makes up for the difference.
            const Matrix turn = Turn();
            for (int32_t i = 0; i < m_mesh->GetSubsetCount() && i < m_car->m_parts.GetSize(); ++i) {
                const CarMeshPart& part = m_car->m_parts[i];
                // A looser test than DrawCar's: only the driver is left out by type, so types 8 to
                // 11 add to the outline.
                if (!Drawn(part) || part.partType == static_cast<int32_t>(ECarPartType::Driver))
                    continue;
                const MeshSubset* s = m_mesh->GetSubset(i);
                SetMatrix(caster, SP_WorldView, "WorldView", s->matrix * turn * lightView);
                DrawAllPasses(caster, meshDevice, *s);
            }
            m_shadowTarget->EndScene(0);
            // Set only once the target has really been drawn to; otherwise it stays null and the
            // floor gets the blank shadow.
            shadow = m_shadowTexture.get();
        }
        device->EndScene();
        if (inScene)
            device->BeginScene();
        device->SetTransform(gfx::TransformState::World, world0);
        device->SetTransform(gfx::TransformState::View, view0);
        device->SetTransform(gfx::TransformState::Projection, projection0);
    }

    // 2. Softened where the device can.
    CShader* blur = g_ShaderManager.Find("blur");
    // Blurring goes from one texture into the other, as a texture cannot be read while it is being
    // drawn to. If a piece is missing, the sharp shadow is used.
    if (shadow && s_canBlur && blur && blur->GetEffect() && m_blurredShadowTexture && g_Application) {
        g_Application->GetRenderer().ApplyEffectToTexture(m_blurredShadowTexture.get(), shadow, blur);
        shadow = m_blurredShadowTexture.get();
    }
    device->SetViewport(interfaceViewport);

    // 3. The floor, with the shadow laid on it from the light. The shadow was drawn about the
    // car's own frame, where the floor lies at the car's lowest point.
    CShader* floorEffect = g_ShaderManager.Find("prelitmulti");
    if (!floorEffect || !floorEffect->GetEffect())
        return;
    // Takes the lift off again before looking from the light. With a lowest point of -0.3, a floor
    // point at height kLiftTo moves to -0.3, where the wheels stood when the shadow was drawn.
    const Matrix toShadow = Translation(0.0f, m_lowestY - kLiftTo, 0.0f) * lightView * lightProjection;
    FloorVertex floor[4];
    // In strip order, so that four corners make two triangles covering the square.
    const float corners[4][2] = {{-kFloorHalf, -kFloorHalf}, {-kFloorHalf, kFloorHalf}, {kFloorHalf, -kFloorHalf},
                                 {kFloorHalf, kFloorHalf}};
    for (int i = 0; i < 4; ++i) {
        FloorVertex& v = floor[i];
        v.x = corners[i][0];
        v.y = kFloorHeight;
        v.z = corners[i][1];
        v.colour = kFloorColour;
        // The floor texture spans the square once: x from -10 to 10 gives u from 0 to 1, and z
        // from 10 to -10 gives v from 0 to 1.
        v.u0 = v.x / (2.0f * kFloorHalf) + 0.5f;
        v.v0 = 0.5f - v.z / (2.0f * kFloorHalf);
        Vector3 p;
        gfx::Vec3TransformCoord(&p, Vector3{v.x, v.y, v.z}, toShadow);
        // Maps -1..1 to 0..1, with v turned over because texture rows run downwards. The floor is
        // 20 units wide and the light's volume 6, so its outer parts get coordinates outside 0..1.
        v.u1 = p.x * 0.5f + 0.5f;
        v.v1 = 0.5f - p.y * 0.5f;
    }
    // The corners are already in world space, so there is no world matrix to multiply in.
    SetMatrix(floorEffect, SP_WorldViewProjection, "WorldViewProjection", view * projection);
    SetMatrix(floorEffect, SP_WorldView, "WorldView", view);
    SetTexture(floorEffect, "g_Texture0", m_floorTexture);
    SetTexture(floorEffect, "g_Texture1", shadow ? shadow : m_blankShadow);
    SetFloat(floorEffect, "g_HasShadow", shadow ? 1.0f : 0.0f);
    device->SetTexture(0, m_floorTexture ? m_floorTexture->GetBaseTexture() : nullptr);
    device->SetTexture(1, shadow ? shadow->GetBaseTexture() : nullptr);
    device->SetFVF(kFloorFvf);
    uint32_t passes = 0;
    if (floorEffect->GetEffect()->Begin(&passes, 0) >= 0) {
        for (uint32_t p = 0; p < passes; ++p) {
            floorEffect->GetEffect()->BeginPass(p);
            // Drawing from user memory leaves stream 0 unbound, which is why DrawCar binds the
            // mesh again for its subsets.
            device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, floor, sizeof(FloorVertex));
            floorEffect->GetEffect()->EndPass();
        }
        floorEffect->GetEffect()->End();
    }
    // Unbinds the shadow texture, which would otherwise still be a source when the next frame
    // draws into it.
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
}

// The order makes the picture: reflection, floor over it, car on top. Without a device, car or
// mesh it returns before touching any state.
void CCarWidget::DrawSelf(int, int)
{
    gfx::Device* device = s_carDevice;
    if (!device || !m_car || !m_mesh)
        return;
    FlushInterfaceQuads(*device);  // what the interface queued so far lies under the model
    Matrix world0, view0, projection0;
    device->GetTransform(gfx::TransformState::World, world0);
    device->GetTransform(gfx::TransformState::View, view0);
    device->GetTransform(gfx::TransformState::Projection, projection0);
    const float aspect = BackBufferAspect(device);

    // The reflection: the camera below the floor looking up, the picture mirrored back.
    device->Clear(gfx::kClearZBuffer, 0, 1.0f, 0);
    // Eye, target and up are all mirrored in the plane y = 0: an eye at height 2 goes to -2. That
    // leaves the view's x axis pointing the wrong way, and the negative aspect below turns it
    // back.
    const Matrix mirrorView = LookAt({m_cameraEye.x, -m_cameraEye.y, m_cameraEye.z},
                                     {m_cameraTarget.x, -m_cameraTarget.y, m_cameraTarget.z}, {0, -1, 0});
    const Matrix mirrorProjection = Perspective(-aspect);
    device->SetTransform(gfx::TransformState::View, mirrorView);
    device->SetTransform(gfx::TransformState::Projection, mirrorProjection);
    DrawCar(mirrorView, mirrorProjection, true);

    // The floor over it, then the car.
    device->Clear(gfx::kClearZBuffer, 0, 1.0f, 0);
    // The depth was just cleared so that the reflection cannot hide the floor or the car; its
    // colours stay.
    const Matrix view = LookAt(m_cameraEye, m_cameraTarget, {0, 1, 0});
    const Matrix projection = Perspective(aspect);
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    DrawShadowAndFloor(view, projection);
    // Set again because the shadow and blur passes have used the device since.
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    DrawCar(view, projection, false);

    device->SetTransform(gfx::TransformState::World, world0);
    device->SetTransform(gfx::TransformState::View, view0);
    device->SetTransform(gfx::TransformState::Projection, projection0);
    // Depth is cleared once more so that interface pieces drawn later are not hidden behind the
    // car.
    device->Clear(gfx::kClearZBuffer, 0, 1.0f, 0);
    RestoreInterfaceStates(device);
    // Counts only frames that were drawn to the end, not the early returns.
    ++m_drawnFrames;
}

// --- CMeshWidget -----------------------------------------------------------------------------

void CMeshWidget::SetDevice(gfx::Device* device) { s_meshDevice = device; }
gfx::Device* CMeshWidget::GetDevice() { return s_meshDevice; }

CMeshWidget::CMeshWidget() : m_lightDirection(LightDirection()) { SetSelectable(false); }

// Unlike the car, the mesh has no switch to stop it turning.
void CMeshWidget::OnUpdate(float dt) { angle += kTurnRate * dt; }

// Keeps the bare pointer, so the mesh must outlive its use here or be replaced with null. A null
// or empty mesh leaves the lift at 0.
void CMeshWidget::SetMesh(C3DMesh* mesh)
{
    m_mesh = mesh;
    m_meshLift = 0.0f;
    if (!mesh || mesh->GetSubsetCount() == 0)
        return;
    float lowest = 0.0f;
    bool  any = false;
    for (int32_t i = 0; i < mesh->GetSubsetCount(); ++i)
        if (const MeshSubset* s = mesh->GetSubset(i))
            for (const Vector3& c : s->box) {
                lowest = any ? std::min(lowest, c.y) : c.y;
                any = true;
            }
    // Stands the mesh on y = 0: a lowest corner at -0.5 lifts it by 0.5, one at 0.4 lowers it by
    // 0.4.
    m_meshLift = -lowest;
}

// A simpler form of the car's drawing, with no reflection, floor or damage. It selects no
// technique, so each effect draws with the one it has at the time, and opacity is fixed at 1
// whatever the widget's alpha.
void CMeshWidget::DrawSelf(int, int)
{
    gfx::Device* device = s_meshDevice;
    if (!device || !m_mesh)
        return;
    FlushInterfaceQuads(*device);  // what the interface queued so far lies under the model
    Matrix world0, view0, projection0;
    device->GetTransform(gfx::TransformState::World, world0);
    device->GetTransform(gfx::TransformState::View, view0);
    device->GetTransform(gfx::TransformState::Projection, projection0);
    device->Clear(gfx::kClearZBuffer, 0, 1.0f, 0);
    const Matrix view = LookAt(m_cameraEye, m_cameraTarget, {0, 1, 0});
    const Matrix projection = Perspective(BackBufferAspect(device));
    const Matrix invView = Inverse(view);
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    const Matrix turnAndLift = RotationY(angle) * Translation(0.0f, m_meshLift, 0.0f);
    CMeshDevice meshDevice(device);
    // Bound once, since all subsets come from this mesh and nothing in the loop changes the
    // streams.
    meshDevice.SetMeshSource(*m_mesh, 0);
    for (int32_t i = 0; i < m_mesh->GetSubsetCount(); ++i) {
        const MeshSubset* s = m_mesh->GetSubset(i);
        CShader* effect = s->effect ? s->effect : g_ShaderManager.Find("carmetal");
        if (!effect || !effect->GetEffect())
            continue;
        const Matrix world = s->matrix * turnAndLift;
        const Matrix worldView = world * view;
        CTexture* texture = s->textures.IsEmpty() ? nullptr : s->textures[0];
        SetLight(effect, m_lightDirection, view);
        SetTexture(effect, "g_Texture0", texture);
        SetTexture(effect, "g_Texture1", nullptr);  // hook: the environment cube maps
        SetTexture(effect, "g_Texture3", nullptr);
        SetMatrix(effect, SP_Projection, "Projection", projection);
        SetMatrix(effect, SP_WorldView, "WorldView", worldView);
        SetMatrix(effect, SP_World, "World", world);
        SetMatrix(effect, SP_WorldViewProjection, "WorldViewProjection", worldView * projection);
        SetMatrix(effect, SP_WorldViewProjectionLast, "WorldViewProjectionLast", worldView * projection);
        SetMatrix(effect, SP_InvView, "InvView", invView);
        SetFloat(effect, "g_CullMode", 2.0f);
        SetFloat(effect, "g_Opacity", 1.0f);
        const MeshMaterial& mat = s->material;
        SetVector(effect, "g_Diffuse", {mat.diffuse[0], mat.diffuse[1], mat.diffuse[2], mat.diffuse[3]});
        device->SetTexture(0, texture ? texture->GetBaseTexture() : nullptr);
        DrawAllPasses(effect, meshDevice, *s);
    }
    device->SetTransform(gfx::TransformState::World, world0);
    device->SetTransform(gfx::TransformState::View, view0);
    device->SetTransform(gfx::TransformState::Projection, projection0);
    device->Clear(gfx::kClearZBuffer, 0, 1.0f, 0);
    RestoreInterfaceStates(device);
}

// Without a car device the fog is skipped, but the techniques are still selected.
void PreparePreviewRendering()
{
    if (gfx::Device* device = CCarWidget::GetDevice()) {
        using gfx::RenderState;
        device->SetRenderState(RenderState::FogColor, 0xFFFFFFFF);
        device->SetRenderState(RenderState::FogVertexMode, static_cast<uint32_t>(gfx::FogMode::Linear));
        device->SetRenderState(RenderState::FogTableMode, static_cast<uint32_t>(gfx::FogMode::None));
        float start = 0.0f, end = 2000.0f;
        uint32_t bits = 0;
        // Render states take 32-bit integers, so the float's bits are copied, not its value
        // converted: 2000.0 goes in as 0x44FA0000, where a cast would give 2000.
        std::memcpy(&bits, &start, 4);
        device->SetRenderState(RenderState::FogStart, bits);
        std::memcpy(&bits, &end, 4);
        device->SetRenderState(RenderState::FogEnd, bits);
    }
    g_ShaderManager.SelectBasicTechniques();
}
