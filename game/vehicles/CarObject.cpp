/*
 * Connects a simulated car to its meshes, textures, damage and sounds. Loading comes first,
 * because the device resources and the motion history are sized from the mesh. A drawing pass then
 * takes a list of parts from a planning method, poses each part with GetPartMatrix and draws it,
 * with the damage shape bound as extra vertex streams where the pass wants it. Impacts from the
 * simulation change the vertex weights and the damage values, which can be stored in a career car.
 * Device resources may be released and made again, while the weights' memory copy survives.
 */
#include "game/vehicles/CarObject.h"

#include "engine/sound/SoundSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/render/3DMesh.h"
#include "engine/render/Font.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "platform/gfx/Buffers.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"
#include "platform/gfx/VertexDecl.h"

CBitmapFont* CCarObject::s_nameTagFont = nullptr;
// Decides whether CreateRenderTargets makes the dynamic shadow texture up front and counts its
// failure.
bool         CCarObject::s_sunShadowsDrawn = true;
CTexture*    CCarObject::s_flareTexture = nullptr;

namespace {

using gfx::Matrix;
using gfx::Vector3;

// The meshes hold these for as long as they live.
CMeshTextureManagerSource s_textureSource(&g_TextureManager);
CMeshShaderManagerSource  s_effectSource(&g_ShaderManager);

// This table and the two after it are read with the same index, so their entries must stay in
// step.
constexpr const char* kShadowTextureNames[5] = {"cartopdownshadow", "cardynamicshadow", "shadowmap512", "shadowmap256",
                                                "shadowmap128"};
constexpr uint32_t    kShadowTextureSizes[5] = {512, 512, 512, 256, 128};
constexpr uint32_t    kShadowTextureBits[5]  = {32, 32, 16, 16, 16};
// A wheel turning further than this between two main passes is too fast to show separate spokes
// and fades to the blurred rim.
constexpr float       kRimFastTurn           = 0.7f;  // rad per drawn frame

int32_t Type(ECarPartType t) { return static_cast<int32_t>(t); }
// Types 0 to 11 are three groups of four in the same wheel order, so type % 4 gives the wheel in
// each group.
bool    IsWheel(int32_t type) { return type >= 0 && type <= 11; }
bool    IsRim(int32_t type) { return type >= 4 && type <= 7; }
bool    IsBlurRim(int32_t type) { return type >= 8 && type <= 11; }
bool    IsBrake(int32_t type) { return type >= 23 && type <= 26; }
bool    IsDamaged(int32_t type)
{
    return type == Type(ECarPartType::Body) || type == Type(ECarPartType::Interior) || type == Type(ECarPartType::Glass);
}

// The wheel a brake part belongs to.
int32_t BrakeWheel(int32_t type)
{
    // Brakes are numbered right side first, unlike the wheel types, so type % 4 would give the
    // wrong wheel.
    switch (type) {
    case 23: return 1;  // front right
    case 24: return 0;
    case 25: return 3;
    default: return 2;
    }
}

Vector3 G(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3    V(const Vector3& v) { return {v.x, v.y, v.z}; }

Matrix Translation(Vector3 v)
{
    Matrix m;
    gfx::MatrixTranslation(&m, v.x, v.y, v.z);
    return m;
}


const CGameOptions& Options()
{
    // Callers can read options without a null test, even before any are current.
    static const CGameOptions s_defaults;
    return g_CurrentOptions ? *g_CurrentOptions : s_defaults;
}

// The technique family the car's effects run in, and its damage variant.
const char* TechniqueFamily(gfx::Device* device, bool damage)
{
    gfx::Caps caps;
    // A missing device or a failed query counts as the lowest capability, and the simplest
    // techniques are chosen.
    const bool ps20Only = !device || device->GetDeviceCaps(caps) < 0 ||
                          caps.pixelShaderVersion <= gfx::PixelShaderVersion(2, 0);
    const CGameOptions& o = Options();
    if (ps20Only || o.m_shaderDetail != 1)
        return damage ? "DX8Damage" : "DX8";
    if (o.m_motionBlur)
        return damage ? "DX9MotionBlurDamage" : "DX9MotionBlur";
    return damage ? "DX9ShadowMapDamage" : "DX9ShadowMap";
}

void SetMatrix(CShader* effect, EShaderParam param, const Matrix& m)
{
    // An effect without this parameter is left alone, so the same drawing code serves effects with
    // different parameter sets.
    if (gfx::EffectHandle h = effect->GetHandle(param))
        effect->GetEffect()->SetMatrix(h, m);
}

void SetNamedFloat(CShader* effect, const char* name, float v)
{
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
        effect->GetEffect()->SetFloat(h, v);
}

void SetNamedTexture(CShader* effect, const char* name, CTexture* texture)
{
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(name))
        effect->GetEffect()->SetTexture(h, texture ? texture->GetBaseTexture() : nullptr);
}

}  // namespace

// The declaration of the damage draws, the car object's and the previews': the car mesh, the
// damage mesh and the weights, at the offsets the car mesh's layout has.
gfx::VertexDeclaration* CreateDamageDeclaration(gfx::Device* device, const C3DMesh& mesh)
{
    const int32_t pos = mesh.GetComponentOffset(MeshPosition);
    const int32_t nrm = mesh.GetComponentOffset(MeshNormal);
    const int32_t tex = mesh.GetComponentOffset(MeshTexCoord0);
    // Position and normal are required because both shapes must supply them; texture coordinates
    // are optional. The damage stream is read at the car mesh's offsets, which relies on
    // LoadMeshes accepting a damage mesh only with the same stride and vertex count.
    if (!device || pos < 0 || nrm < 0)
        return nullptr;
    using gfx::DeclType;
    using gfx::DeclUsage;
    std::vector<gfx::VertexElement> e;
    auto add = [&](uint16_t stream, int32_t offset, DeclType type, DeclUsage usage, uint8_t index) {
        e.push_back({stream, static_cast<uint16_t>(offset), type, 0, usage, index});
    };
    add(0, pos, DeclType::Float3, DeclUsage::Position, 0);
    add(0, nrm, DeclType::Float3, DeclUsage::Normal, 0);
    if (tex >= 0)
        add(0, tex, DeclType::Float2, DeclUsage::TexCoord, 0);
    // The device has no second position or normal input: the damage shape arrives as texture
    // sets 1 and 2.
    add(1, pos, DeclType::Float3, DeclUsage::TexCoord, 1);
    add(1, nrm, DeclType::Float3, DeclUsage::TexCoord, 2);
    // Four floats from offset 0, matching the 16 bytes of DamageWeight.
    add(2, 0, DeclType::Float4, DeclUsage::BlendWeight, 0);
    // The element list has no count, so the device reads until this end marker.
    e.push_back(gfx::kDeclEnd);
    gfx::VertexDeclaration* decl = nullptr;
    if (device->CreateVertexDeclaration(e.data(), &decl) < 0)
        return nullptr;
    // The caller owns the declaration and must release it.
    return decl;
}

int32_t NameTagAlpha(float distance)
{
    if (!(distance > 50.0f))
        return 255;
    if (distance >= 200.0f)
        return 0;
    // Fades linearly over 150 units: at a distance of 125 the alpha is 127.
    return static_cast<int32_t>(255.0f * (200.0f - distance) / 150.0f);
}

CCarObject::CCarObject() { m_partHistory.SetSize(0); }

CCarObject::~CCarObject()
{
    ReleaseRenderTargets();
    if (m_damageTexture)
        g_TextureManager.Release(m_damageTexture);
    m_skinTextures.reset();
    m_stockTextures.reset();
}

bool CCarObject::Init(CCarDefinition* definition, int32_t skin, bool isPlayer)
{
    if (!definition)
        return false;
    m_definition = definition;
    m_isPlayer = isPlayer;
    // An out-of-range skin falls back to the nearest valid one, and an empty list gives 0. Index 0
    // means the stock textures.
    m_skinIndex = std::clamp(skin, 0, std::max(0, definition->m_skins.GetSize() - 1));
    LoadMeshes();
    if (!LoadWheels((std::string(definition->GetFolder()) + "\\car.txt").c_str()))
        SetDefaultWheels();
    // Must follow LoadMeshes, because the first load of a definition may fill in the wheel radii
    // read here.
    for (int32_t i = 0; i < 4; ++i)
        SetWheelRadius(i, i < 2 ? definition->m_frontWheelRadius : definition->m_rearWheelRadius);
    LoadSounds();
    if (!m_damageTexture && CTexture::GetDevice())
        m_damageTexture = g_TextureManager.Load("carscratches.dds", 0, true);  // the application's fixed texture
    ComputeBoxCorners();
    // One matrix per subset, since DrawPart indexes the history by subset. The default value marks
    // a part as not yet drawn.
    const int32_t subsets = m_mesh ? m_mesh->GetSubsetCount() : 0;
    m_partHistory.SetSize(subsets);
    for (int32_t i = 0; i < subsets; ++i)
        m_partHistory[i] = Matrix();
    // Needs the loaded mesh, whose vertex count and layout determine the weight buffer and the
    // damage declaration.
    CreateRenderTargets();
    m_effects.SetSharedSystems(&g_CarParticleSystems.smoke, &g_CarParticleSystems.dirt);
    m_effects.SetParticleDetail(Options().m_particleDetail);
    return true;
}

// The mesh layer: "car.msh" and its damage shape ("cardamage.msh", or the body itself), the parts
// and wheel radii they give the definition, and the vertex copies the deformation reads.
void CCarObject::LoadMeshes()
{
    const std::string folder = m_definition->GetFolder();
    auto mesh = std::make_unique<C3DMesh>();
    // Without a usable mesh both shapes are dropped, and the drawing methods return early.
    if (!mesh->Load((folder + "\\car.msh").c_str(), &s_textureSource, &s_effectSource) || mesh->GetVertexCount() <= 0) {
        m_mesh.reset();
        m_damageMesh.reset();
        return;
    }
    CarMeshInfo info;
    m_subsetCentres.assign(static_cast<size_t>(mesh->GetSubsetCount()), Vector3{});
    for (int32_t i = 0; i < mesh->GetSubsetCount(); ++i) {
        const MeshSubset* s = mesh->GetSubset(i);
        CarMeshInfo::Subset out;
        out.name = s->name;
        float minY = s->box[0].y, maxY = s->box[0].y;
        Vector3 centre{};
        // Averages the eight box corners; GetPartMatrix later turns wheels and brakes about this
        // centre.
        for (const Vector3& c : s->box) {
            minY = std::min(minY, c.y);
            maxY = std::max(maxY, c.y);
            centre += c * 0.125f;
        }
        out.minY = minY;
        out.maxY = maxY;
        m_subsetCentres[static_cast<size_t>(i)] = centre;
        info.subsets.push_back(out);
    }
    // Every car of this definition shares what the first one learnt from the mesh.
    if (!m_definition->m_meshLoaded) {
        m_definition->ApplyMeshInfo(info);
        m_definition->m_meshLoaded = true;
    }

    auto damage = std::make_unique<C3DMesh>();
    // Both shapes are drawn with one index list and one set of offsets, so a damage mesh with
    // another vertex count or stride cannot be used.
    const bool damageLoaded = damage->Load((folder + "\\cardamage.msh").c_str(), &s_textureSource, &s_effectSource) &&
                              damage->GetVertexCount() == mesh->GetVertexCount() &&
                              damage->GetStride() == mesh->GetStride();
    if (!damageLoaded) {
        damage = std::make_unique<C3DMesh>();
        // The body stands in as its own damage shape: the weights then blend between two equal
        // shapes, and dents do not show.
        if (!damage->Load((folder + "\\car.msh").c_str(), &s_textureSource, &s_effectSource))
            damage.reset();
    }
    // The vertex copies of the car mesh for the deformation.
    const int32_t count = mesh->GetVertexCount();
    const int32_t stride = mesh->GetStride();
    const int32_t pos = mesh->GetComponentOffset(MeshPosition);
    const int32_t nrm = mesh->GetComponentOffset(MeshNormal);
    const uint8_t* bytes = mesh->VertexBytes();
    // Filled with zeros first. A mesh without normals keeps zero normals, so track contacts leave
    // no scratch marks on it, while car contacts still do.
    m_definition->m_vertexPositions.assign(static_cast<size_t>(count), CarVertex{});
    m_definition->m_vertexNormals.assign(static_cast<size_t>(count), CarVertex{});
    if (bytes && pos >= 0)
        for (int32_t v = 0; v < count; ++v) {
            // Twelve bytes are the three floats of a position, picked out of the interleaved
            // vertex.
            std::memcpy(&m_definition->m_vertexPositions[static_cast<size_t>(v)], bytes + v * stride + pos, 12);
            if (nrm >= 0)
                std::memcpy(&m_definition->m_vertexNormals[static_cast<size_t>(v)], bytes + v * stride + nrm, 12);
        }
    m_definition->m_damageLoaded = damage != nullptr;
    // Read above for the deformation; after that only drawn from.
    mesh->DropVertexCopyOnceDrawn();
    if (damage)
        damage->DropVertexCopyOnceDrawn();
    // Taken before any skin is applied; Render puts this set back on the mesh before drawing.
    m_stockTextures = mesh->CreateTextureSet();
    // The skin's textures replace the stock ones subset by subset.
    if (m_skinIndex > 0 && m_skinIndex < m_definition->m_skins.GetSize()) {
        const CCarDefinition::CarSkin* skin = m_definition->m_skins[m_skinIndex];
        m_skinTextures = mesh->CreateTextureSet();
        // Skin textures are matched to subsets by position. An empty name or a failed load leaves
        // that entry of the set as it was.
        for (size_t i = 0; i < skin->textures.size(); ++i)
            if (!skin->textures[i].empty())
                if (CTexture* t = s_textureSource.LoadTexture((folder + "\\" + skin->textures[i]).c_str()))
                    m_skinTextures->SetTexture(static_cast<int32_t>(i), t, 0);
    }
    // The members take over the meshes at the end, when everything read from them is done.
    m_mesh = std::move(mesh);
    m_damageMesh = std::move(damage);
}

void CCarObject::ComputeBoxCorners()
{
    Vector3 lo{-1, -1, -1}, hi{1, 1, 1};
    if (m_mesh) {
        const Vector3* box = m_mesh->GetLocalBox();
        lo = box[0];
        hi = box[7];
    }
    // Bits 0, 1 and 2 of the index choose the high side in x, y and z, so corner 5 is high x, low
    // y, high z. The box is widened by 1 on each side, and without a mesh it spans -2 to 2.
    for (int32_t i = 0; i < 8; ++i)
        m_boxCorners[i] = {(i & 1) ? hi.x + 1.0f : lo.x - 1.0f, (i & 2) ? hi.y + 1.0f : lo.y - 1.0f,
                           (i & 4) ? hi.z + 1.0f : lo.z - 1.0f};
    // Gives the visibility test sensible corners until UpdateBoundingPlanes places them in the
    // world.
    for (int32_t i = 0; i < 8; ++i)
        m_worldCorners[i] = m_boxCorners[i];
}

// --- visibility and detail ---------------------------------------------------------------

void CCarObject::UpdateBoundingPlanes()
{
    // Must run after the car's drawn position changes and before a visibility test, which reads
    // the corners and planes stored here.
    const Matrix body = BodyMatrix(RenderPose());
    for (int32_t i = 0; i < 8; ++i)
        gfx::Vec3TransformCoord(&m_worldCorners[i], m_boxCorners[i], body);
    const Vector3* c = m_worldCorners;
    // Inward normals: z-min, z-max, x-min, x-max, y-max, y-min, as the meshes keep theirs.
    gfx::PlaneFromPoints(&m_boundingPlanes[0], c[0], c[2], c[3]);
    gfx::PlaneFromPoints(&m_boundingPlanes[1], c[4], c[5], c[7]);
    gfx::PlaneFromPoints(&m_boundingPlanes[2], c[0], c[4], c[6]);
    gfx::PlaneFromPoints(&m_boundingPlanes[3], c[1], c[3], c[7]);
    gfx::PlaneFromPoints(&m_boundingPlanes[4], c[2], c[6], c[7]);
    gfx::PlaneFromPoints(&m_boundingPlanes[5], c[0], c[1], c[5]);
    // Whatever the winding above gives, each plane faces the box's centre.
    Vector3 centre{};
    for (const Vector3& p : m_worldCorners)
        centre += p * 0.125f;
    for (gfx::Plane& p : m_boundingPlanes) {
        gfx::PlaneNormalize(&p, p);
        // A plane that has the centre on its negative side is reversed by negating all four
        // coefficients.
        if (gfx::PlaneDotCoord(p, centre) < 0.0f)
            p = {-p.a, -p.b, -p.c, -p.d};
    }
}

ECullResult CCarObject::TestVisibility(const Frustum& frustum)
{
    return FrustumTestBox(frustum, m_worldCorners, m_boundingPlanes);
}

ECullResult CCarObject::UpdateVisibility(const Frustum& frustum)
{
    const ECullResult r = TestVisibility(frustum);
    // The result is kept so IsVisible can answer later without the frustum; it is as old as the
    // last call of this method.
    m_cullState = static_cast<int32_t>(r);
    return r;
}

bool CCarObject::IsVisible() const
{
    const auto r = static_cast<ECullResult>(m_cullState);
    return r == ECullResult::Inside || r == ECullResult::Crossing || r == ECullResult::Intersecting;
}

bool CCarObject::IsPartInDetailRange(int32_t subset) const
{
    // The part list may be shorter than the mesh's subset list, so the index is checked against
    // the parts.
    if (!m_definition || subset < 0 || subset >= m_definition->m_parts.GetSize())
        return false;
    const CarMeshPart& part = m_definition->m_parts[subset];
    return part.minDetail <= m_detailLevel && m_detailLevel <= part.maxDetail;
}

// --- body spheres -------------------------------------------------------------------------

bool CCarObject::BuildCollisionSpheres()
{
    if (!m_mesh || !m_definition)
        return false;
    // Sphere positions are relative to the car's centre, while mesh boxes are in the mesh frame,
    // hence this shift.
    const Vec3 offset = GetCentreOffset();
    bool  any = false;
    float x0 = 0, x1 = 0, z0 = 0, z1 = 0;
    for (int32_t i = 0; i < m_mesh->GetSubsetCount() && i < m_definition->m_parts.GetSize(); ++i) {
        const CarMeshPart& part = m_definition->m_parts[i];
        // Parts with no positive detail level do not count toward the body's extent.
        if (part.partType != Type(ECarPartType::Body) || part.maxDetail <= 0)
            continue;
        const MeshSubset* s = m_mesh->GetSubset(i);
        // The lowest and highest corner are enough to span the box. Height is ignored, as all
        // spheres sit at y 0.
        for (const Vector3* corner : {&s->box[0], &s->box[7]}) {
            Vector3 p;
            gfx::Vec3TransformCoord(&p, *corner, s->matrix);
            const Vec3 q = V(p) - offset;
            if (!any) {
                x0 = x1 = q.x;
                z0 = z1 = q.z;
                any = true;
            }
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            z0 = std::min(z0, q.z);
            z1 = std::max(z1, q.z);
        }
    }
    // Nothing has been cleared yet, so on failure the car keeps the spheres it had.
    if (!any)
        return false;
    // Centres are moved in by the sphere radius so the spheres touch the body's edge from inside.
    // A body from -0.9 to 0.9 in x puts them at -0.5 and 0.5.
    const float a = x0 + 0.4f, e = x1 - 0.4f, f = z0 + 0.4f, b = z1 - 0.4f;
    // These replace whatever body the car was given before its meshes were known.
    ClearCollisionSpheres();
    for (Vec3 c : {Vec3{a, 0, b}, Vec3{e, 0, b}, Vec3{a, 0, f}, Vec3{e, 0, f}, Vec3{0, 0, b}, Vec3{0, 0, f}})
        AddCollisionSphere(c, 0.4f);
    // Four more spheres along each side at fifths of the length: between -1.5 and 1.5 they sit at
    // -0.9, -0.3, 0.3 and 0.9. Together with the six above that makes 14.
    for (int32_t i = 1; i <= 4; ++i) {
        const float z = f + static_cast<float>(i) * (b - f) / 5.0f;
        AddCollisionSphere({e, 0, z}, 0.4f);
        AddCollisionSphere({a, 0, z}, 0.4f);
    }
    return true;
}

// --- posing -------------------------------------------------------------------------------

CarPartPose CCarObject::RenderPose() const
{
    CarPartPose pose;
    pose.position = GetRenderPosition();
    for (int k = 0; k < 3; ++k)
        pose.axes[k] = GetRenderAxes()[k];
    return pose;
}

CarPartPose CCarObject::TopDownPose() const
{
    CarPartPose pose;
    // The top-down shadow shows the wheels straight, whatever the driver is steering.
    pose.steered = false;
    return pose;
}

Matrix CCarObject::BodyMatrix(const CarPartPose& pose) const
{
    const Vec3* a = pose.axes;
    const Vec3  o = GetCentreOffset();
    Matrix body(a[0].x, a[0].y, a[0].z, 0, a[1].x, a[1].y, a[1].z, 0, a[2].x, a[2].y, a[2].z, 0, pose.position.x,
                pose.position.y, pose.position.z, 1);
    // Row vectors multiply from the left, so the mesh is first shifted to put the car's centre at
    // the origin, then turned and moved.
    return Translation({-o.x, -o.y, -o.z}) * body;
}

void CCarObject::GetPartMatrix(int32_t partType, int32_t subset, Matrix& out, Matrix& outNoRoll,
                               const CarPartPose& pose) const
{
    const bool wheel = IsWheel(partType), brake = IsBrake(partType);
    if (!wheel && !brake) {
        const MeshSubset* s = m_mesh ? m_mesh->GetSubset(subset) : nullptr;
        // Ordinary parts use the matrix stored with their subset, followed by the car's pose. They
        // do not roll, so both results are the same.
        out = (s ? s->matrix : Matrix()) * BodyMatrix(pose);
        outNoRoll = out;
        return;
    }
    const int32_t w = wheel ? partType % 4 : BrakeWheel(partType);
    // The part turns about its own centre: a mesh may model it at its mount or at the origin.
    const Vector3 centre = subset >= 0 && static_cast<size_t>(subset) < m_subsetCentres.size()
                               ? m_subsetCentres[static_cast<size_t>(subset)]
                               : Vector3{};
    const float steer = pose.steered ? GetSteeringAngle() : 0.0f;
    Matrix turn;
    switch (w) {
    case 0:
    case 1: {
        Matrix caster;
        // Caster tilts the steering axis, so a steered front wheel also leans instead of turning
        // about a plain vertical.
        gfx::MatrixRotationX(&caster, -GetCaster());
        Vector3 axis;
        gfx::Vec3TransformNormal(&axis, Vector3{0, 1, 0}, caster);
        const float toe = GetFrontToe();
        // Toe has opposite signs left and right. Three quarters of the angle is drawn: a full lock
        // of 0.7 rad shows as 0.525 before toe.
        gfx::MatrixRotationAxis(&turn, axis, (w == 0 ? steer + toe : steer - toe) * 0.75f);
        break;
    }
    case 2: gfx::MatrixRotationY(&turn, GetRearToe()); break;
    default: gfx::MatrixRotationY(&turn, -GetRearToe()); break;
    }
    Matrix camber;
    const float c = w < 2 ? GetFrontCamber() : GetRearCamber();
    // Mirrored so that left and right wheels lean symmetrically.
    gfx::MatrixRotationZ(&camber, w % 2 == 0 ? -c : c);
    Matrix roll;
    gfx::MatrixRotationX(&roll, GetWheel(w).renderRotation);

    // The wheel's simulated place: in the world for the drawn car; in the car frame for the
    // top-down shadow, which draws the car in its own axes.
    Vec3 at = GetWheel(w).renderPosition;
    const Vec3* ra = GetRenderAxes();
    const Vec3* a = pose.axes;
    // The wheel position is in the world of the drawn car. For any other pose it is measured along
    // the drawn car's axes and rebuilt along the pose's axes, as when RenderShadowMap places the
    // car at the origin.
    if (!(pose.position == GetRenderPosition()) || !(a[0] == ra[0]) || !(a[1] == ra[1]) || !(a[2] == ra[2])) {
        const Vec3 d = at - GetRenderPosition();
        const Vec3 local{Dot(d, ra[0]), Dot(d, ra[1]), Dot(d, ra[2])};
        at = pose.position + a[0] * local.x + a[1] * local.y + a[2] * local.z;
    }
    // The wheel bodies sit the fat-tyre width further out than the mesh's wheels: drawn back in.
    const float fats = GetTrackWidening();
    // Left wheels move toward positive x and right wheels toward negative x, both inward.
    at = at + a[0] * (w % 2 == 0 ? fats : -fats);
    const Matrix body(a[0].x, a[0].y, a[0].z, 0, a[1].x, a[1].y, a[1].z, 0, a[2].x, a[2].y, a[2].z, 0, at.x, at.y,
                      at.z, 1);
    const Matrix toCentre = Translation(-centre);
    outNoRoll = toCentre * camber * turn * body;
    // Roll comes directly after centring so the wheel spins about its own axle before it is leaned
    // and steered. Brakes take the matrix without roll and stay still while the wheel turns.
    out = wheel ? toCentre * roll * camber * turn * body : outNoRoll;
}

// --- passes -------------------------------------------------------------------------------

std::vector<CarPartDraw> CCarObject::PlanMainPass(bool skipDriver)
{
    std::vector<CarPartDraw> parts;
    for (int32_t w = 0; w < 4; ++w) {
        const float rotation = GetWheel(w).renderRotation;
        // On the first pass there is no earlier rotation to compare with, so the wheel counts as
        // slow.
        const bool  fast = m_rimRotationKnown && std::fabs(rotation - m_lastRimRotation[w]) > kRimFastTurn;
        m_lastRimRotation[w] = rotation;
        float& blend = m_rimBlend[w];
        // The blend moves one tenth per call, and this happens even without a mesh. Planning the
        // main pass more than once per frame would speed up the fade and spoil the rotation
        // difference.
        blend = std::clamp(blend + (fast ? 0.1f : -0.1f), 0.0f, 1.0f);
        blend = std::round(blend * 10.0f) / 10.0f;  // whole tenths, so 10 draws reach 1 exactly
    }
    m_rimRotationKnown = true;
    if (!m_mesh || !m_definition)
        return parts;
    for (int32_t i = 0; i < m_mesh->GetSubsetCount() && i < m_definition->m_parts.GetSize(); ++i) {
        const int32_t type = m_definition->m_parts[i].partType;
        if (!IsPartInDetailRange(i) || type == Type(ECarPartType::Ignored))
            continue;
        // The driver is also left out when the camera sits inside the car.
        if (type == Type(ECarPartType::Driver) && (skipDriver || m_inCarView))
            continue;
        CarPartDraw d{i, type, 1.0f, IsDamaged(type)};
        if (IsRim(type)) {
            const float blend = m_rimBlend[type % 4];
            if (!(blend < 1.0f))
                continue;
            // The sharp rim stays solid until the blend passes 0.5 and then fades, while the
            // blurred rim reaches full opacity at 0.5. At 0.8 the sharp rim is at 0.4 and the
            // blurred one at 1, so at least one of them is solid throughout.
            d.opacity = std::clamp(1.0f - (blend - 0.5f) * 2.0f, 0.0f, 1.0f);
        } else if (IsBlurRim(type)) {
            const float blend = m_rimBlend[type % 4];
            if (!(blend > 0.0f))
                continue;
            d.opacity = std::min(blend * 2.0f, 1.0f);
        }
        parts.push_back(d);
    }
    // Glass blends over what is behind it and writes no depth: drawn before the interior or the
    // driver, those would cover it and the windows would show nothing at all.
    std::stable_partition(parts.begin(), parts.end(),
                          [](const CarPartDraw& d) { return d.partType != Type(ECarPartType::Glass); });
    return parts;
}

std::vector<CarPartDraw> CCarObject::PlanShadowCasterPass(bool bodyOnly) const
{
    std::vector<CarPartDraw> parts;
    if (!m_mesh || !m_definition)
        return parts;
    for (int32_t i = 0; i < m_mesh->GetSubsetCount() && i < m_definition->m_parts.GetSize(); ++i) {
        const int32_t type = m_definition->m_parts[i].partType;
        if (!IsPartInDetailRange(i) || IsBlurRim(type) || IsBrake(type) || type == Type(ECarPartType::Ignored))
            continue;
        const bool body = type == Type(ECarPartType::Body);
        // One call yields the body alone and the other yields the rest, so two calls cover the
        // casters without overlap. The body is split off because it is the part drawn with damage.
        if (body != bodyOnly)
            continue;
        parts.push_back({i, type, 1.0f, body});
    }
    return parts;
}

std::vector<CarPartDraw> CCarObject::PlanShadowMapPass() const
{
    std::vector<CarPartDraw> parts;
    if (!m_mesh || !m_definition)
        return parts;
    for (int32_t i = 0; i < m_mesh->GetSubsetCount() && i < m_definition->m_parts.GetSize(); ++i) {
        const int32_t type = m_definition->m_parts[i].partType;
        // Driver and interior are left out here, and damage is off: the map is drawn from the car
        // mesh alone.
        if (!IsPartInDetailRange(i) || IsBlurRim(type) || IsBrake(type) || type == Type(ECarPartType::Driver) ||
            type == Type(ECarPartType::Interior) || type == Type(ECarPartType::Ignored))
            continue;
        parts.push_back({i, type, 1.0f, false});
    }
    return parts;
}

CShader* CCarObject::EffectOf(int32_t subset) const
{
    const MeshSubset* s = m_mesh ? m_mesh->GetSubset(subset) : nullptr;
    if (s && s->effect)
        return s->effect;
    // A subset without its own effect is drawn with the shared metal effect; the result may still
    // have no usable effect, which DrawPart checks.
    return g_ShaderManager.Find("carmetal");
}

void CCarObject::BindStreams(gfx::Device* device, CMeshDevice& meshDevice, bool damage)
{
    gfx::VertexDeclaration* decl = m_damageDeclaration;
    // If any piece of the damage setup is missing, the plain mesh is bound instead. Streams 0, 1
    // and 2 must match the numbers used in CreateDamageDeclaration.
    if (damage && decl && m_damageMesh && m_damageWeights.Exists()) {
        meshDevice.SetMeshSource(*m_damageMesh, 1);
        meshDevice.SetMeshSource(*m_mesh, 0);
        device->SetStreamSource(2, m_damageWeights.GetBuffer(), 0, sizeof(DamageWeight));
        // Set after the mesh sources so that it is the declaration in force for the draw.
        device->SetVertexDeclaration(decl);
        return;
    }
    meshDevice.SetMeshSource(*m_mesh, 0);
}

void CCarObject::DrawPart(gfx::Device* device, CShader* effect, const CarPartDraw& part, const Matrix& world,
                          const Matrix& view, const Matrix& projection, CTexture* damageTexture)
{
    const MeshSubset* s = m_mesh->GetSubset(part.subset);
    CTexture* texture = nullptr;
    // The skin's texture wins, then the first texture of the subset; with neither, the part is
    // drawn untextured.
    if (m_skinTextures)
        texture = m_skinTextures->GetTexture(part.subset, 0);
    if (!texture)
        texture = s->textures.IsEmpty() ? nullptr : s->textures[0];
    const bool damage = part.damage && m_damageWeights.Exists() && m_damageMesh;
    CMeshDevice meshDevice(device);
    BindStreams(device, meshDevice, damage);
    device->SetTexture(0, texture ? texture->GetBaseTexture() : nullptr);
    // Fallback without an effect: only the world transform is set, so view and projection are
    // those already on the device. The motion history is not updated on this path.
    if (!effect || !effect->GetEffect()) {
        device->SetTransform(gfx::TransformState::World, world);
        meshDevice.SetMeshSource(*m_mesh, 0);
        meshDevice.DrawIndexedTriangles(s->baseVertex, s->minIndex, s->vertexCount, s->startIndex, s->primitiveCount);
        return;
    }
    const char* family = TechniqueFamily(device, false);
    if (damage)
        effect->SelectTechniqueNamed(TechniqueFamily(device, true));
    // With row vectors the order is world, view, projection from left to right.
    const Matrix wv = world * view, wvp = wv * projection;
    SetMatrix(effect, SP_World, world);
    SetMatrix(effect, SP_WorldView, wv);
    SetMatrix(effect, SP_WorldViewProjection, wvp);
    // Its screen motion since the last draw: last frame's camera too, so a car the camera follows
    // stands still on the screen and is not blurred. A part drawn for the first time has none.
    static const Matrix kNever;
    Matrix& last = m_partHistory[part.subset];
    SetMatrix(effect, SP_WorldViewProjectionLast, std::memcmp(&last, &kNever, sizeof(Matrix)) == 0 ? wvp : last);
    SetNamedTexture(effect, "g_Texture0", texture);
    if (damage) {
        SetNamedTexture(effect, "g_DamageTexture", damageTexture);
        SetNamedFloat(effect, "g_HasDamageTexture", damageTexture ? 1.0f : 0.0f);
    }
    // Part opacity carries the rim fade, and the car's own opacity scales it further.
    SetNamedFloat(effect, "g_Opacity", part.opacity * m_opacity);
    for (int32_t i = 0; i < 2; ++i)
        if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName(i == 0 ? "g_EnvMap" : "g_EnvMap2"))
            effect->GetEffect()->SetTexture(h, m_envMaps[i]);
    const MeshMaterial& mat = s->material;
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName("g_Diffuse"))
        effect->GetEffect()->SetVector(h, {mat.diffuse[0], mat.diffuse[1], mat.diffuse[2], mat.diffuse[3]});
    uint32_t passes = 0;
    // If the effect refuses to begin, nothing is drawn, but the technique is still put back and
    // the history still updated.
    if (effect->GetEffect()->Begin(&passes, 0) >= 0) {
        for (uint32_t p = 0; p < passes; ++p) {
            effect->GetEffect()->BeginPass(p);
            meshDevice.DrawIndexedTriangles(s->baseVertex, s->minIndex, s->vertexCount, s->startIndex,
                                            s->primitiveCount);
            effect->GetEffect()->EndPass();
        }
        effect->GetEffect()->End();
    }
    // Effects are shared between parts, so the technique returns to the plain family and the next
    // undamaged part does not inherit the damage variant.
    if (damage)
        effect->SelectTechniqueContaining(family);
    // Becomes the previous matrix of the next draw. A second draw of the part in the same frame
    // would therefore shorten its apparent motion.
    last = wvp;
}

void CCarObject::Render(gfx::Device* device, const Vector3& lightDirection, bool skipDriver, float blur)
{
    // Planned before the device check, so the rim blend keeps following the wheels even when
    // nothing can be drawn.
    std::vector<CarPartDraw> parts = PlanMainPass(skipDriver);
    if (!device || !m_mesh)
        return;
    if (m_stockTextures)
        m_mesh->ApplyTextureSet(*m_stockTextures);
    Matrix view, projection;
    // The camera comes from the device's transforms, which the caller must have set before this
    // call.
    device->GetTransform(gfx::TransformState::View, view);
    device->GetTransform(gfx::TransformState::Projection, projection);
    CTexture* damageTexture = m_damageTexture;
    const CarPartPose pose = RenderPose();
    const Vector3 light = lightDirection;
    for (const CarPartDraw& part : parts) {
        CShader* effect = EffectOf(part.subset);
        if (effect && effect->GetEffect()) {
            if (gfx::EffectHandle h = effect->GetHandle(SP_LightDir))
                effect->GetEffect()->SetVector(h, {light.x, light.y, light.z, 0.0f});
            SetNamedFloat(effect, "g_Blur", blur);
        }
        Matrix world, noRoll;
        GetPartMatrix(part.partType, part.subset, world, noRoll, pose);
        DrawPart(device, effect, part, world, view, projection, damageTexture);
    }
    // Drops the declaration left by the last part, so later drawing does not read through it.
    device->SetVertexDeclaration(nullptr);
    // Flares come last because they add light to the colours already drawn for the car.
    RenderLightFlares(device);
}

bool CCarObject::IsLightLit(const CarLight& light) const
{
    const bool reverse = GetGear() == 0;
    switch (light.type) {
    case 'B':
    case 'T': {
        // The automatic box drives backward on the brake pedal: its throttle is what brakes.
        const float input = reverse && !IsManualGearbox() ? GetThrottle() : GetBrake();
        // A light touch under 5 percent of pedal travel does not switch the lamps on.
        return input >= 0.05f;
    }
    case 'R': return reverse;
    default:  return false;
    }
}

void CCarObject::RenderLightFlares(gfx::Device* device)
{
    if (!device || !m_definition || m_definition->m_lights.IsEmpty())
        return;
    Matrix view, inverseView;
    device->GetTransform(gfx::TransformState::View, view);
    // Without an inverse there is no camera position or orientation to build the glows from.
    if (!gfx::MatrixInverse(&inverseView, nullptr, view))
        return;
    // The last row of the inverted view matrix is the camera's position in the world.
    const Vec3 eye{inverseView.m[3][0], inverseView.m[3][1], inverseView.m[3][2]};
    const Matrix body = BodyMatrix(RenderPose());
    const Vec3* axes = GetRenderAxes();
    uint32_t blend = 0, src = 0, dst = 0, zwrite = 0, lighting = 0;
    // The states changed below are saved here and put back at the end, so the caller's drawing is
    // not affected by them.
    device->GetRenderState(gfx::RenderState::AlphaBlendEnable, blend);
    device->GetRenderState(gfx::RenderState::SrcBlend, src);
    device->GetRenderState(gfx::RenderState::DestBlend, dst);
    device->GetRenderState(gfx::RenderState::ZWriteEnable, zwrite);
    device->GetRenderState(gfx::RenderState::Lighting, lighting);
    device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
    device->SetRenderState(gfx::RenderState::SrcBlend, static_cast<uint32_t>(gfx::Blend::SrcAlpha));
    // Additive blending: the glow, scaled by its alpha, brightens the picture and cannot darken
    // it.
    device->SetRenderState(gfx::RenderState::DestBlend, static_cast<uint32_t>(gfx::Blend::One));
    // Glows leave the depth buffer alone, so one quad does not cut a hole in another that overlaps
    // it.
    device->SetRenderState(gfx::RenderState::ZWriteEnable, 0);
    device->SetRenderState(gfx::RenderState::Lighting, 0);
    // The glow's soft round falloff; without it the quad would show as a hard square.
    device->SetTexture(0, s_flareTexture ? s_flareTexture->GetBaseTexture() : nullptr);
    device->SetFVF(kMeshFvfXyz | kMeshFvfDiffuse | kMeshFvfTex1);
    for (int32_t i = 0; i < m_definition->m_lights.GetSize(); ++i) {
        const CarLight& light = m_definition->m_lights[i];
        if (!IsLightLit(light))
            continue;
        Vector3 at;
        gfx::Vec3TransformCoord(&at, Vector3{light.position[0], light.position[1], light.position[2]}, body);
        // The lamp's place decides its direction: in front of the mesh origin it shines forward,
        // otherwise backward.
        const Vec3 shines = light.position[2] > 0.0f ? axes[2] : -axes[2];
        const float c = Dot(shines, Normalize(eye - V(at)));
        // The camera is beside or behind the lamp, so no glow reaches it.
        if (c <= 0.0f)
            continue;
        // The glow shrinks as it is seen from the side: intensity 1 gives a scale of 0.6 head-on
        // and 0.3 at 60 degrees.
        const float scale = light.intensity * 0.6f * c;
        // A billboard: the view's own axes, so the quad faces the camera.
        Matrix world(inverseView.m[0][0] * scale, inverseView.m[0][1] * scale, inverseView.m[0][2] * scale, 0,
                     inverseView.m[1][0] * scale, inverseView.m[1][1] * scale, inverseView.m[1][2] * scale, 0,
                     inverseView.m[2][0] * scale, inverseView.m[2][1] * scale, inverseView.m[2][2] * scale, 0, at.x,
                     at.y, at.z, 1);
        GlowVertex quad[4];
        BuildGlowQuad(light.colour, quad);
        device->SetTransform(gfx::TransformState::World, world);
        device->DrawIndexedPrimitiveUP(gfx::PrimitiveType::TriangleList, 0, 4, 2, kGlowQuadIndices,
                                       gfx::Format::Index16, quad, sizeof(GlowVertex));
    }
    device->SetRenderState(gfx::RenderState::AlphaBlendEnable, blend);
    device->SetRenderState(gfx::RenderState::SrcBlend, src);
    device->SetRenderState(gfx::RenderState::DestBlend, dst);
    device->SetRenderState(gfx::RenderState::ZWriteEnable, zwrite);
    device->SetRenderState(gfx::RenderState::Lighting, lighting);
    device->SetTexture(0, nullptr);
}

void CCarObject::RenderShadowCasterPass(CShader* effect, const Matrix& view, uint32_t passCount, bool bodyOnly)
{
    gfx::Device* device = CShader::GetDevice();
    if (!device || !m_mesh || !effect || !effect->GetEffect())
        return;
    const CarPartPose pose = RenderPose();
    CMeshDevice meshDevice(device);
    for (const CarPartDraw& part : PlanShadowCasterPass(bodyOnly)) {
        const MeshSubset* s = m_mesh->GetSubset(part.subset);
        Matrix world, noRoll;
        GetPartMatrix(part.partType, part.subset, world, noRoll, pose);
        SetNamedTexture(effect, "g_Texture0", s->textures.IsEmpty() ? nullptr : s->textures[0]);
        // Parameters are set before BeginPass, so they apply to the pass without a separate
        // commit.
        SetMatrix(effect, SP_WorldView, world * view);
        BindStreams(device, meshDevice, part.damage && m_damageWeights.Exists());
        for (uint32_t p = 0; p < passCount; ++p) {
            // The effect's Begin and End belong to the caller, which also supplies the pass count;
            // this loop runs just the passes in between.
            effect->GetEffect()->BeginPass(p);
            meshDevice.DrawIndexedTriangles(s->baseVertex, s->minIndex, s->vertexCount, s->startIndex,
                                            s->primitiveCount);
            effect->GetEffect()->EndPass();
        }
    }
    device->SetVertexDeclaration(nullptr);
}

bool CCarObject::RenderShadowMap(gfx::Device* device, const Vector3& light, const Vector3& up,
                                 CRenderToTexture* target, CTexture* texture, float effectValue, bool topDown,
                                 bool beginScene)
{
    CShader* effect = g_ShaderManager.Find("carshadow");
    if (!device || !m_mesh || !target || !texture || !effect || !effect->GetEffect())
        return false;
    // The flag says whether this method owns the scene. If so, it must also end it when the target
    // cannot be opened, as done below.
    if (beginScene)
        device->BeginScene();
    if (!target->BeginScene(texture)) {
        if (beginScene)
            device->EndScene();
        return false;
    }
    // Clearing precedes the smaller viewport, since a clear is confined to the viewport. This way
    // the border is emptied as well.
    device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0x00000000, 1.0f, 0);
    gfx::Viewport viewport;
    // On a 512 texture this leaves one texel free on each side. The border keeps the clear value,
    // so sampling clamped at the edge finds no shadow to smear outward.
    viewport.x = 1;
    viewport.y = 1;
    viewport.width = 510;
    viewport.height = 510;
    viewport.minZ = 0.0f;
    viewport.maxZ = 1.0f;
    device->SetViewport(viewport);
    Matrix view, projection;
    // The light vector points from the car toward the light, and the view looks back at the origin
    // from 15 times that vector.
    gfx::MatrixLookAtLH(&view, light * 15.0f, Vector3{0, 0, 0}, up);
    gfx::MatrixOrthoLH(&projection, -6.0f, 6.0f, 0.1f, 50.0f);
    // Drawn about the origin: the shadow texture is placed under the car by whoever uses it.
    CarPartPose pose = topDown ? TopDownPose() : RenderPose();
    // Wheels have world positions of their own, and GetPartMatrix moves them along because this
    // pose differs from the drawn one.
    pose.position = {};
    if (gfx::EffectHandle h = effect->GetEffect()->GetParameterByName("fparam0"))
        effect->GetEffect()->SetFloat(h, effectValue);
    CMeshDevice meshDevice(device);
    for (const CarPartDraw& part : PlanShadowMapPass()) {
        const MeshSubset* s = m_mesh->GetSubset(part.subset);
        Matrix world, noRoll;
        GetPartMatrix(part.partType, part.subset, world, noRoll, pose);
        SetMatrix(effect, SP_WorldViewProjection, world * view * projection);
        SetMatrix(effect, SP_WorldView, world * view);
        SetMatrix(effect, SP_Projection, projection);
        meshDevice.SetMeshSource(*m_mesh, 0);
        uint32_t passes = 0;
        // A part whose effect does not begin is skipped; the remaining parts and the end of the
        // scene still follow.
        if (effect->GetEffect()->Begin(&passes, 0) < 0)
            continue;
        for (uint32_t p = 0; p < passes; ++p) {
            effect->GetEffect()->BeginPass(p);
            meshDevice.DrawIndexedTriangles(s->baseVertex, s->minIndex, s->vertexCount, s->startIndex,
                                            s->primitiveCount);
            effect->GetEffect()->EndPass();
        }
        effect->GetEffect()->End();
    }
    target->EndScene(0);
    if (beginScene)
        device->EndScene();
    return true;
}

void CCarObject::DrawNameTag(const char* name)
{
    gfx::Device* device = CShader::GetDevice();
    if (!s_nameTagFont || !device || !name)
        return;
    Matrix view, projection;
    device->GetTransform(gfx::TransformState::View, view);
    device->GetTransform(gfx::TransformState::Projection, projection);
    // The tag is anchored 1.5 units above the car.
    const Vector3 at = G(GetRenderPosition() + Vec3{0, 1.5f, 0});
    Vector3 inView;
    // View space comes first because a point behind the camera would project to a mirrored
    // position in front.
    gfx::Vec3TransformCoord(&inView, at, view);
    if (inView.z <= 0.0f)
        return;  // behind the camera
    Vector3 clip;
    gfx::Vec3TransformCoord(&clip, inView, projection);
    gfx::Viewport vp;
    device->GetViewport(vp);
    // Maps -1 to 1 across the viewport, so the middle of an 800 wide view is 400. The y axis is
    // flipped because screen rows run downward.
    const float x = vp.x + (clip.x + 1.0f) * 0.5f * vp.width;
    const float y = vp.y + (1.0f - clip.y) * 0.5f * vp.height;
    const uint32_t alpha = static_cast<uint32_t>(NameTagAlpha(Vec3Length(inView)));
    int32_t w = 0, h = 0;
    s_nameTagFont->GetTextExtent(name, &w, &h);
    // Centred on the anchor horizontally, with the bottom of the text resting on it.
    const float left = x - static_cast<float>(w) * 0.5f, top = y - static_cast<float>(h);
    // A black copy two pixels down and right is drawn first, as a shadow behind the white text.
    // Both fade with the same alpha.
    s_nameTagFont->DrawText(left + 2.0f, top + 2.0f, alpha << 24, name);
    s_nameTagFont->DrawText(left, top, alpha << 24 | 0x00FFFFFF, name);
}

bool CCarObject::CreateRenderTargets()
{
    // Frees what an earlier call made, so the method can be repeated after a device reset.
    ReleaseRenderTargets();
    gfx::Device* device = CTexture::GetDevice();
    if (!device)
        return false;
    // Must be set before the next line, because GetShadowTexture makes nothing while this is
    // false.
    m_renderTargetsMade = true;
    bool ok = GetShadowTexture(0) != nullptr && (!s_sunShadowsDrawn || GetShadowTexture(1) != nullptr);
    if (m_mesh) {
        // The creation stands before the && so it runs even if a shadow texture has already
        // failed.
        ok = m_damageWeights.Create(device, m_mesh->GetVertexCount()) && ok;
        m_damageDeclaration = CreateDamageDeclaration(device, *m_mesh);
    }
    return ok;
}

CTexture* CCarObject::GetShadowTexture(int32_t index) const
{
    if (index < 0 || index >= 5)
        return nullptr;
    CTexture*& t = m_shadowTextures[index];
    // Textures are made on first request and stay owned by the car. A failed creation leaves the
    // slot empty, so a later request tries again.
    if (!t && m_renderTargetsMade && CTexture::GetDevice()) {
        auto made = std::make_unique<CTexture>();
        if (made->Create(kShadowTextureNames[index], kShadowTextureSizes[index], kShadowTextureSizes[index], 1,
                         kShadowTextureBits[index], kShadowTextureBits[index] == 32, false))
            t = made.release();
    }
    return t;
}

void CCarObject::ReleaseRenderTargets()
{
    m_renderTargetsMade  = false;
    // The drawn shadow disappears with its texture, so it has to be marked for drawing again.
    m_topDownShadowDrawn = false;
    for (CTexture*& t : m_shadowTextures) {
        delete t;
        t = nullptr;
    }
    // The deformation itself stays in memory and is uploaded by the next CreateRenderTargets.
    m_damageWeights.Release();
    if (m_damageDeclaration)
        m_damageDeclaration->Release();
    m_damageDeclaration = nullptr;
}

// --- damage -------------------------------------------------------------------------------

void CCarObject::ApplyDamage()
{
    const CArray<ImpactRecord>& impacts = GetImpacts();
    if (impacts.IsEmpty())
        return;
    // If the buffer is missing or will not lock, the deformation is skipped but the damage values
    // below still change.
    if (m_definition)
        m_damageWeights.Write([&](std::vector<DamageWeight>& weights) {
            ApplyImpactDeformation(impacts.GetData(), impacts.GetSize(), m_definition->m_vertexPositions,
                                   m_definition->m_vertexNormals, weights);
        });
    // The pass works on a plain array, so current values are copied in, added to, and handed back
    // through SetDamage. The impacts are not cleared here, so running this twice on one list would
    // count them twice.
    float damage[kCarDamageCount];
    for (int32_t i = 0; i < kCarDamageCount; ++i)
        damage[i] = GetDamage(i);
    Vec3 mounts[4];
    for (int32_t w = 0; w < 4; ++w)
        mounts[w] = GetMount(w).position;
    ApplyImpactDamageValues(impacts.GetData(), impacts.GetSize(), mounts, damage);
    for (int32_t i = 0; i < kCarDamageCount; ++i)
        SetDamage(i, damage[i]);
}

bool CCarObject::SetDamageBlend(float x)
{
    return m_damageWeights.Write([x](std::vector<DamageWeight>& weights) {
        // Gives every vertex the same weights, replacing any local dents. Zero restores the
        // undamaged shape, and x is expected within 0 to 1.
        for (DamageWeight& w : weights)
            w = {1.0f - x, x, x, 0.0f};
    });
}

bool CCarObject::SetDamageWeights(const Vec3* values, int32_t count)
{
    if (!values)
        return false;
    return m_damageWeights.Write([&](std::vector<DamageWeight>& weights) {
        // A negative count changes no weights and surplus values are ignored. Vertices beyond the
        // count keep their present weights.
        const size_t n = std::min(weights.size(), static_cast<size_t>(std::max(count, 0)));
        for (size_t i = 0; i < n; ++i)
            weights[i] = {values[i].x, values[i].y, values[i].z, 0.0f};
    });
}

void CCarObject::SetCarriedDamage(const float (&values)[kCarDamageCount])
{
    for (int32_t i = 0; i < kCarDamageCount; ++i) {
        // A value that is not finite becomes no damage. The cleaned value is remembered as well as
        // applied, so RestoreCarriedDamage can return to it.
        m_carriedDamage[i] = std::isfinite(values[i]) ? std::clamp(values[i], 0.0f, 1.0f) : 0.0f;
        SetDamage(i, m_carriedDamage[i]);
    }
}

void CCarObject::RestoreCarriedDamage()
{
    for (int32_t i = 0; i < kCarDamageCount; ++i)
        SetDamage(i, m_carriedDamage[i]);
    // The carried state holds damage values but no vertex weights, so the body goes back to its
    // undamaged shape.
    SetDamageBlend(0.0f);
}

void CCarObject::LoadSounds()
{
    // Without a definition or a sound system nothing is loaded and the car stays silent.
    if (m_definition && g_SoundSystem)
        m_sounds.Load("data", m_definition->m_soundFolder, m_isPlayer, g_SoundSystem, snd::Algorithm3D::Default);
}

void CCarObject::UpdateSound(const CarSoundListener& listener)
{
    // Per step, as the sounds' Doppler wants it: where the car is drawn and how far it moved.
    m_sounds.Update(*this, GetRenderPosition(), GetStepDisplacement(), listener);
}

void CCarObject::StopSounds()
{
    m_sounds.Stop();
}

void CCarObject::ClearCollisionSoundFlags()
{
    m_sounds.ClearCollisionSoundFlags(*this);
}

void StoreDamageDeformation(const CCarObject& car, CCareerCar& career)
{
    // Reads the memory copy, so the deformation can be stored even while no device buffer exists.
    const std::vector<DamageWeight>& weights = car.GetDamageWeights();
    std::vector<DeformationWeight> kept(weights.size());
    // The fourth component is left out because it is 0; SetDamageWeights puts it back when given
    // these three values.
    for (size_t i = 0; i < weights.size(); ++i)
        kept[i] = {weights[i].x, weights[i].y, weights[i].z};
    career.StoreDamageDeformation(kept.data(), static_cast<int32_t>(kept.size()));
    for (int32_t i = 0; i < kCarDamageCount; ++i)
        career.m_damage.values[i] = car.GetDamage(i);
}
