// The track's meshes as the race draws them: loading them one per call, their collision
// triangles, the light baked into their vertices, the sky dome, the octree and the draw lists.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include "engine/render/3DMesh.h"
#include "engine/render/CubeTexture.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/TrackDefinition.h"
#include "platform/gfx/Device.h"
#include "platform/system/System.h"

// The track and sky meshes here are owned by raw pointer and deleted in FreeTrackScene. The octree
// and the draw records name a track mesh by its index in g_TrackMeshes, so nothing may be removed
// from or moved within the array once BuildTrackDrawLists has run.
CArray<C3DMesh*> g_TrackMeshes;
CArray<C3DMesh*> g_SkyMeshes;
// Points at meshes that g_TrackMeshes owns, so it is emptied without deleting. CleanUpTrackMeshes
// can delete a mesh and does not look here, so fill this list after that call.
CArray<C3DMesh*> g_ShadowCasterMeshes;
CTexture*        g_SkyEnvTexture = nullptr;

namespace {

// The meshes hold these for as long as they live, so they outlive every level.
CMeshTextureManagerSource s_textureSource(&g_TextureManager);
CMeshShaderManagerSource  s_effectSource(&g_ShaderManager);

constexpr const char* kSkyDomePath = "data\\skydome\\skydome.msh";

// Ignores case; a null effect matches no name, so callers need no check of their own.
bool EffectIs(const CShader* effect, const char* name) { return effect && strcasecmp(effect->GetName(), name) == 0; }

// Null both when the mesh has no such subset and when the subset has no effect set.
CShader* EffectOf(const C3DMesh& mesh, int32_t subset)
{
    const MeshSubset* s = mesh.GetSubset(subset);
    return s ? s->effect : nullptr;
}

const CShader* FirstEffect(const C3DMesh& mesh) { return EffectOf(mesh, 0); }

// Judged by the first subset alone; the effects of later subsets do not count.
bool IsFoliage(const C3DMesh& mesh)
{
    const CShader* effect = FirstEffect(mesh);
    return EffectIs(effect, "prelittreealpha") || EffectIs(effect, "prelittreealphabackcull");
}

// These meshes are left out of the recomputed normals, the white base colour and the ambient grey.
// Foliage gets a lighting call of its own in LightTrackMeshes, while a "grassalpha" mesh keeps the
// vertex colours it was loaded with.
bool KeepsItsOwnLight(const C3DMesh& mesh) { return IsFoliage(mesh) || EffectIs(FirstEffect(mesh), "grassalpha"); }

// Clamps and then truncates: 0.5 gives 127, 1.2 gives 255, and a negative value gives 0. Without
// the clamp a bright channel would spill into its neighbour when the bytes are shifted together.
uint32_t ColourByte(float channel) { return static_cast<uint32_t>(std::min(255.0f, std::max(0.0f, channel * 255.0f))); }

gfx::Vector4 AsVector(const float c[4]) { return {c[0], c[1], c[2], c[3]}; }

MeshColour AsColour(const float c[4]) { return {c[0], c[1], c[2], c[3]}; }

// Triangles of one vertex range of a mesh, as the collision mesh takes them.
struct CollisionPiece {
    // The indices stay relative to this vertex. The caller moves the start of the vertex data
    // forward instead of adding it to each index, so they still fit 16 bits.
    int32_t               baseVertex = 0;
    std::vector<uint16_t> indices;
    std::vector<int32_t>  materials;  // one surface per triangle
};

void AddTriangle(std::vector<uint16_t>& out, const uint16_t* corners) { out.insert(out.end(), corners, corners + 3); }

// Every triangle of the mesh with its subset's surface: those of subsets drawn from a base vertex
// in pieces of their own, the rest (also any no subset names) together. Empty without buffers.
std::vector<CollisionPiece> CollisionPieces(const C3DMesh& mesh, const TrackMeshLists& lists)
{
    std::vector<CollisionPiece> pieces;
    const int32_t triangles = mesh.GetIndexCount() / 3;
    // The position has to sit at offset 0 because LoadTrackMesh passes the start of a vertex as
    // the start of its position.
    if (!mesh.VertexBytes() || !mesh.IndexData() || triangles <= 0 || mesh.GetComponentOffset(MeshPosition) != 0)
        return pieces;
    // A triangle that no subset names keeps this surface.
    std::vector<int32_t> surface(static_cast<size_t>(triangles), Asphalt);
    std::vector<bool>    ownPiece(static_cast<size_t>(triangles), false);
    // Piece 0 is the shared one, with base vertex 0. It exists even when it ends up with no
    // triangles, which the caller has to allow for.
    pieces.emplace_back();
    for (int32_t s = 0; s < mesh.GetSubsetCount(); ++s) {
        const MeshSubset* subset = mesh.GetSubset(s);
        // Stays an empty string when the subset has no first texture, and is looked up as such.
        char name[260] = {};
        if (subset->textures.GetSize() > 0 && subset->textures[0])
            subset->textures[0]->GetFileName(name, sizeof(name));
        const ESurfaceType type = lists.SurfaceOf(name);
        // Turns the index range into a triangle range, cut to the mesh: startIndex 30 with 4
        // primitives covers triangles 10 to 13. A range that begins past the last triangle leaves
        // the loop empty. The 64-bit sum cannot overflow on large counts.
        const int64_t first = std::max<int64_t>(subset->startIndex / 3, 0);
        const int64_t end = std::min<int64_t>(triangles, first + subset->primitiveCount);
        CollisionPiece* piece = nullptr;
        // A base vertex of 0 or one past the mesh's vertices goes to the shared piece, so the
        // offset the caller computes stays inside the vertex buffer. The pointer is taken after
        // the emplace_back, which may move the vector, and is not used beyond this pass.
        if (subset->baseVertex > 0 && subset->baseVertex < mesh.GetVertexCount()) {
            pieces.emplace_back();
            piece = &pieces.back();
            piece->baseVertex = subset->baseVertex;
        }
        for (int64_t t = first; t < end; ++t) {
            // Where subset ranges overlap, the later subset decides the surface in the shared
            // piece. A triangle named by two subsets with base vertices is added to both of their
            // pieces.
            surface[static_cast<size_t>(t)] = type;
            if (piece) {
                ownPiece[static_cast<size_t>(t)] = true;
                AddTriangle(piece->indices, mesh.IndexData() + 3 * t);
                piece->materials.push_back(type);
            }
        }
    }
    // Runs last because only now is it known which triangles have a piece of their own. With 10
    // triangles and a base-vertex subset covering 4 to 6, the shared piece gets the other 7.
    for (int32_t t = 0; t < triangles; ++t)
        if (!ownPiece[static_cast<size_t>(t)]) {
            AddTriangle(pieces[0].indices, mesh.IndexData() + 3 * t);
            pieces[0].materials.push_back(surface[static_cast<size_t>(t)]);
        }
    return pieces;
}

}  // namespace

// A mesh that fails to load or has no subsets is reported and not added, so a position in
// g_TrackMeshes need not match a position in the path list. Surfaces come from the texture lists
// in meshLists, and those must be read before a mesh that adds collision.
void CDrivingGameApp::LoadTrackMesh(const char* path, bool addCollision)
{
    TrackMeshLists& lists = m_level.meshLists;
    auto mesh = std::make_unique<C3DMesh>();
    if (!mesh->Load(path, &s_textureSource, &s_effectSource)) {
        m_level.ReportLoadProblem("Cannot load track mesh %s", path);
        return;
    }
    if (mesh->GetSubsetCount() == 0) {
        m_level.ReportLoadProblem("Track mesh %s has nothing to draw", path);
        return;
    }
    mesh->SetName(path);
    // Only subset 0 gets the fallback effect; CleanUpTrackMeshes later hands it on to the subsets
    // after it that have none.
    if (lists.noMeshList && FirstEffect(*mesh) == nullptr)
        mesh->SetSubsetShader(0, g_ShaderManager.Find("prelitalpha"));
    mesh->m_receivesEnvMap = IsNameInList(lists.envMapMeshPaths, path);
    mesh->m_inShadowList = IsNameInList(lists.shadowMeshPaths, path);
    // Without a mesh list there is nothing to look the path up in, so the flag keeps the value it
    // has after loading.
    if (!lists.noMeshList)
        mesh->m_inPhysicsList = IsNameInList(lists.collisionMeshPaths, path);

    if (addCollision && mesh->m_inPhysicsList)
        for (const CollisionPiece& piece : CollisionPieces(*mesh, lists)) {
            const int32_t triangles = static_cast<int32_t>(piece.materials.size());
            // Happens for the shared piece when every triangle belongs to a subset with a base
            // vertex.
            if (triangles == 0)
                continue;
            const size_t   stride = static_cast<size_t>(mesh->GetStride());
            // With 1000 vertices, a stride of 32 and base vertex 600, the data starts at byte
            // 19200 and 400 vertices remain, so index 5 means vertex 605. The count shrinks with
            // the start, or the collision mesh would be told of vertices past the buffer.
            const uint8_t* positions = mesh->VertexBytes() + static_cast<size_t>(piece.baseVertex) * stride;
            const int32_t  vertices = mesh->GetVertexCount() - piece.baseVertex;
            // A piece the collision mesh refuses is left out of both meshes, and said so.
            if (!g_TrackPhysicsMesh.AddGeometry(positions, nullptr, vertices, mesh->GetStride(), piece.indices.data(),
                                                triangles, piece.materials.data())) {
                m_level.ReportLoadProblem("Track mesh %s: collision triangles outside the world or past its vertices are left out",
                                          path);
                continue;
            }
            // A shadow ground read whole from its file would only be doubled.
            if (!lists.shadowFileLoaded)
                g_ShadowPhysicsMesh.AddGeometry(positions, nullptr, vertices, mesh->GetStride(), piece.indices.data(),
                                                triangles, nullptr);
        }
    // The array takes ownership here; on the early returns above, the unique_ptr frees the mesh.
    g_TrackMeshes.Add(mesh.release());
}

// Run this before LoadSkyDome and LightTrackMeshes, which read the directions and colours it
// stores. A track without a lighting setup leaves the level's lighting as it stands, and the
// shader values are set from that.
void CDrivingGameApp::ApplyTrackLighting()
{
    LevelLighting& light = m_level.lighting;
    const CTrackDefinition* track = g_RaceInfo.m_track;
    if (track && track->m_lightingSetups.GetSize() > 0) {
        const LightingSetup& setup = track->m_lightingSetups[0];
        const Vec3 sun{setup.sunDirection[0], setup.sunDirection[1], setup.sunDirection[2]};
        light.setup = setup;
        // Only negated, not normalised: a sun of (3, -4, 0) gives lightDirection (-3, 4, 0), while
        // sunDirection becomes (0.6, -0.8, 0).
        light.lightDirection = sun * -1.0f;
        light.sunDirection = Normalize(sun);
    }
    if (m_level.hooks.applyShadowSettings)
        m_level.hooks.applyShadowSettings();
    g_ShaderManager.SetVectorByName("I_d", AsVector(light.setup.sunColour));
    g_ShaderManager.SetVectorByName("SkyColor", AsVector(light.setup.skyColour));
    g_ShaderManager.SetVectorByName("GroundColor", AsVector(light.setup.groundColour));
    g_ShaderManager.SetVectorByName("SkyDomeColor", AsVector(light.setup.skyDomeColour));
    g_ShaderManager.SetVectorByName("g_FogColor", AsVector(light.setup.fogColour));
    g_ShaderManager.SetFloatByName("g_FogEnd", light.setup.fogEnd);
    SetSunGlowColour();
}

void CDrivingGameApp::SetSunGlowColour()
{
    const float* c = m_level.lighting.setup.sunColour;
    // Opaque ARGB: a sun colour of (1.0, 0.5, 0.25) gives 0xFFFF7F3F.
    const uint32_t argb = 0xFF000000u | ColourByte(c[0]) << 16 | ColourByte(c[1]) << 8 | ColourByte(c[2]);
    if (m_level.hooks.setSunGlowColour)
        m_level.hooks.setSunGlowColour(argb);
}

// Works in two passes per mesh, and their order matters. Effects are first handed down to subsets
// without one, so the effects A, none, none, B become A, A, A, B. Only then are "shadowdecal"
// subsets removed, so one that inherited that effect goes too. Removing first would let it inherit
// from a different subset.
void CDrivingGameApp::CleanUpTrackMeshes()
{
    for (int32_t m = 0; m < g_TrackMeshes.GetSize();) {
        C3DMesh& mesh = *g_TrackMeshes[m];
        for (int32_t s = 1; s < mesh.GetSubsetCount(); ++s)
            if (!EffectOf(mesh, s))
                mesh.SetSubsetShader(s, EffectOf(mesh, s - 1));
        // Goes backwards so that a removal does not shift the subsets still to be checked.
        for (int32_t s = mesh.GetSubsetCount() - 1; s >= 0; --s)
            if (EffectIs(EffectOf(mesh, s), "shadowdecal"))
                mesh.RemoveSubset(s);
        // A mesh left with no subsets is deleted and its slot closed. The index then stays put,
        // because the next mesh has moved into it.
        if (mesh.GetSubsetCount() == 0) {
            delete &mesh;
            g_TrackMeshes.RemoveAt(m);
        } else {
            ++m;
        }
    }
}

// Bakes the sun into the vertices and sets up the textures that depend on the application's own
// surfaces. Run it once per loaded track: a second pass would find the shared reflection in the
// texture slots and release it as if the mesh held it.
void CDrivingGameApp::LightTrackMeshes()
{
    const LevelLighting& lighting = m_level.lighting;
    gfx::Light light0;
    light0.type = 3;
    std::copy_n(lighting.setup.sunColour, 3, light0.diffuse);
    light0.diffuse[3] = 1.0f;
    std::fill_n(light0.specular, 4, 1.0f);
    std::fill_n(light0.ambient, 4, 1.0f);
    light0.direction[0] = lighting.sunDirection.x;
    light0.direction[1] = lighting.sunDirection.y;
    light0.direction[2] = lighting.sunDirection.z;
    // With a device, the light used for baking is the one read back from it; without one, the
    // values filled in above are used.
    if (gfx::Device* device = GetDevice()) {
        device->SetLight(0, light0);
        device->LightEnable(0, true);
        device->GetLight(0, light0);
    }

    // Comes before ComputeNormals below, so the grey is taken from the normals as they were before
    // that call.
    ComputeAmbientLighting();
    SetSunGlowColour();

    MeshLight light;
    light.direction = {light0.direction[0], light0.direction[1], light0.direction[2]};
    light.diffuse = {light0.diffuse[0], light0.diffuse[1], light0.diffuse[2], light0.diffuse[3]};
    for (int32_t m = 0; m < g_SkyMeshes.GetSize(); ++m) {
        // The light is passed by pointer, so each mesh gets a fresh copy and no call can change it
        // for the next.
        MeshLight l = light;
        g_SkyMeshes[m]->ApplyDirectionalLights(&l, 1, MeshColour{0.75f, 0.75f, 0.75f, 0.0f});
    }
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m) {
        C3DMesh& mesh = *g_TrackMeshes[m];
        MeshLight l = light;
        if (mesh.GetSubsetCount() == 0)
            continue;
        if (!KeepsItsOwnLight(mesh)) {
            mesh.ComputeNormals();
            mesh.SetVertexColour(nullptr, 0xFFFFFFFFu, nullptr);
            mesh.ApplyDirectionalLights(&l, 1, MeshColour{});
        } else if (IsFoliage(mesh)) {
            mesh.ApplyFoliageLighting(&l, 1, AsColour(lighting.setup.skyColour),
                                      AsColour(lighting.setup.groundColour));
        }
    }

    // The reflection is the application's render texture: the subsets only point at it.
    CTexture* reflection = m_deviceResources.RenderTexture(ReflectionMap);
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m) {
        C3DMesh& mesh = *g_TrackMeshes[m];
        for (int32_t s = 0; s < mesh.GetSubsetCount(); ++s) {
            MeshSubset& subset = *mesh.GetSubset(s);
            // The conversion applies to the whole mesh, so the first subset that needs it ends the
            // search.
            if (EffectIs(subset.effect, "diffusebump") || EffectIs(subset.effect, "normalmapspecular") ||
                EffectIs(subset.effect, "normalmapenvmap")) {
                mesh.ConvertToTangentSpace();
                break;
            }
            // The texture slot that takes the reflection. 0 means the effect uses none, since slot
            // 0 holds the subset's own first texture.
            const int32_t slot = EffectIs(subset.effect, "trackspecular")        ? 1
                                 : EffectIs(subset.effect, "trackspecularmulti") ? 2
                                                                                 : 0;
            if (slot > 0) {
                // Pads with nulls up to the slot: a "trackspecularmulti" subset with one texture
                // ends up with three entries, its own, a null and the reflection.
                while (subset.textures.GetSize() <= slot)
                    subset.textures.Add(nullptr);
                // The texture being replaced is counted, so it is released before its pointer is
                // overwritten.
                if (subset.textures[slot] && mesh.GetTextureSource())
                    mesh.GetTextureSource()->ReleaseTexture(subset.textures[slot]);
                subset.textures[slot] = reflection;
            }
        }
    }
    // Lit: from here on the track and the sky are only drawn, their vertices kept by the device.
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        g_TrackMeshes[m]->DropVertexCopyOnceDrawn();
    for (int32_t m = 0; m < g_SkyMeshes.GetSize(); ++m)
        g_SkyMeshes[m]->DropVertexCopyOnceDrawn();
    g_ShaderManager.SetLightDir({light0.direction[0], light0.direction[1], light0.direction[2], 1.0f});
    if (CCubeTexture* cube = m_deviceResources.CubeTexture(3)) {
        // Sets the cube map on the shared effect rather than on a mesh, so it serves each subset
        // drawn with that effect. An effect that is not loaded or lacks the parameter is skipped.
        auto bind = [&](const char* effectName, EShaderParam param) {
            CShader* effect = g_ShaderManager.Find(effectName);
            if (effect && effect->GetEffect() && effect->GetHandle(param))
                effect->GetEffect()->SetTexture(effect->GetHandle(param), cube->GetCubeTexture());
        };
        bind("normalmapenvmap", SP_Texture2);
        bind("reflectivewindow", SP_StaticEnvMapTexture);
    }
}

// Writes a grey into each vertex's specular colour according to how far its normal points up. The
// specular component is added to every track mesh first, in a pass of its own, and the offsets are
// read only afterwards because the conversion changes the layout.
void CDrivingGameApp::ComputeAmbientLighting()
{
    const int32_t count = g_TrackMeshes.GetSize();
    for (int32_t m = 0; m < count; ++m) {
        C3DMesh& mesh = *g_TrackMeshes[m];
        if (mesh.GetComponentOffset(MeshSpecular) < 0)
            mesh.ConvertLayout(mesh.GetFvf() | gfx::kFvfSpecular);
    }
    for (int32_t m = 0; m < count; ++m) {
        C3DMesh& mesh = *g_TrackMeshes[m];
        if (KeepsItsOwnLight(mesh))
            continue;
        sys::DebugOutput("Ambient lighting mesh %i of %i, vertices %i         \n", static_cast<int>(m + 1),
                         static_cast<int>(count), static_cast<int>(mesh.GetVertexCount()));
        const int32_t normal = mesh.GetComponentOffset(MeshNormal);
        const int32_t specular = mesh.GetComponentOffset(MeshSpecular);
        auto* bytes = static_cast<uint8_t*>(mesh.LockVertices());
        // A mesh without normals is left as it is, but a lock that succeeded still has to be
        // undone.
        if (!bytes || normal < 0 || specular < 0) {
            if (bytes)
                mesh.UnlockVertices();
            continue;
        }
        for (int32_t v = 0; v < mesh.GetVertexCount(); ++v) {
            uint8_t* vertex = bytes + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride());
            float n[3];
            std::memcpy(n, vertex + normal, sizeof(n));
            // Maps the normal's y from -1..1 to 0..255: straight up gives 255, level 127, straight
            // down 0. The normal must be of unit length, because the mask wraps instead of
            // clamping.
            const uint32_t grey = static_cast<uint32_t>((n[1] + 1.0f) / 2.0f * 255.0f) & 0xFFu;
            // Repeats the byte in all three channels: 0x7F becomes 0xFF7F7F7F.
            const uint32_t colour = 0xFF000000u | grey * 0x010101u;
            std::memcpy(vertex + specular, &colour, sizeof(colour));
        }
        mesh.UnlockVertices();
    }
}

// Call this after CleanUpTrackMeshes and LightTrackMeshes: a record keeps mesh and subset indices
// and an uncounted texture pointer, which go stale if subsets are removed or textures replaced
// later.
void CDrivingGameApp::BuildTrackDrawLists()
{
    CRaceLevel& level = m_level;
    gfx::Matrix identity;
    gfx::MatrixIdentity(&identity);
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        g_TrackMeshes[m]->TransformBounds(identity);
    level.octree.SetMeshCount(g_TrackMeshes.GetSize());
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        level.octree.SetMesh(m, g_TrackMeshes[m]);
    level.octree.Build(32, 5);
    level.octree.Transform(identity);

    level.opaqueDrawList.SetSize(0);
    level.alphaDrawList.SetSize(0);
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m) {
        const C3DMesh& mesh = *g_TrackMeshes[m];
        // Starts empty for each mesh, so an effect never carries over from the mesh before.
        CShader* current = nullptr;
        for (int32_t s = 0; s < mesh.GetSubsetCount(); ++s) {
            const MeshSubset& subset = *mesh.GetSubset(s);
            // A subset without an effect draws with the last one before it: none, A, none, B gives
            // no record for subset 0, A for 1 and 2, and B for 3.
            if (subset.effect)
                current = subset.effect;
            if (!current)
                continue;
            TrackDrawRecord record;
            record.effect = current;
            record.texture = subset.textures.GetSize() > 0 ? subset.textures[0] : nullptr;
            record.mesh = m;
            record.subset = s;
            record.sortValue = mesh.m_sortValue;
            (current->IsAlphaBlended() ? level.alphaDrawList : level.opaqueDrawList).Add(record);
        }
    }
    // Grouped by effect so the alpha pass switches effects as rarely as it can.
    std::stable_sort(level.alphaDrawList.GetData(), level.alphaDrawList.GetData() + level.alphaDrawList.GetSize(),
                     [](const TrackDrawRecord& a, const TrackDrawRecord& b) {
                         // std::less gives unrelated pointers a proper order, which a bare < does
                         // not promise. The order of the effects is arbitrary; the stable sort
                         // keeps mesh and subset order within each.
                         return std::less<const CShader*>()(a.effect, b.effect);
                     });
}

// Reads the light direction and sky texture name, so ApplyTrackLighting has to run first. If the
// dome mesh does not load, the level simply gets no new dome.
void CDrivingGameApp::LoadSkyDome()
{
    CRaceLevel& level = m_level;
    auto dome = std::make_unique<C3DMesh>();
    if (!dome->Load(kSkyDomePath, &s_textureSource, &s_effectSource))
        return;
    if (dome->GetSubsetCount() > 0)
        dome->SetSubsetShader(0, g_ShaderManager.Find("prelitsky"));
    const Vec3& l = level.lighting.lightDirection;
    gfx::Matrix half, towardSun;
    gfx::MatrixRotationY(&half, 3.14159265f);
    // The yaw from the z axis to the sun, added to a half turn. Only x and z count, so the sun's
    // height and the vector's length do not matter: the default (1.5, 1.4, -0.8) gives about 118
    // degrees.
    gfx::MatrixRotationY(&towardSun, std::atan2(l.x, l.z));
    gfx::MatrixMultiply(&level.skyDomeWorld, half, towardSun);

    const char* skyName = level.lighting.setup.skyTexture;
    if (*skyName && dome->GetSubsetCount() > 0) {
        if (CTexture* sky = g_TextureManager.Load(skyName, 0, false)) {
            dome->SetSubsetTexture(0, sky, 0);
            std::string env(skyName);
            const size_t dot = env.find_last_of('.');
            // Puts the suffix before the extension: "sky.dds" becomes "sky_env.dds", and a name
            // without a dot gets it at the end.
            env.insert(dot == std::string::npos ? env.size() : dot, "_env");
            // Overwrites the pointer without releasing an earlier texture, so FreeTrackScene has
            // to run between two tracks. It is tried only when the sky texture itself loaded.
            g_SkyEnvTexture = g_TextureManager.Load(env.c_str(), 0, false);
        }
    }
    level.skyDome = std::move(dome);
}

// Lets go of everything that refers to the meshes before deleting them. Each array is emptied and
// each pointer cleared, so a second call finds nothing to free.
void CDrivingGameApp::FreeTrackScene()
{
    CRaceLevel& level = m_level;
    // The reflection slots point at the application's texture, which the meshes must not release.
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        for (int32_t s = 0; s < g_TrackMeshes[m]->GetSubsetCount(); ++s) {
            MeshSubset& subset = *g_TrackMeshes[m]->GetSubset(s);
            if (EffectIs(subset.effect, "trackspecular") || EffectIs(subset.effect, "trackspecularmulti"))
                for (int32_t slot = 1; slot <= 2 && slot < subset.textures.GetSize(); ++slot)
                    subset.textures[slot] = nullptr;
        }
    level.skyDome.reset();
    if (g_SkyEnvTexture)
        g_TextureManager.Release(g_SkyEnvTexture);
    g_SkyEnvTexture = nullptr;
    // The draw lists, the octree and the shadow casters refer to the meshes without owning them,
    // so they are emptied while the meshes still exist.
    level.opaqueDrawList.SetSize(0);
    level.alphaDrawList.SetSize(0);
    level.octree.SetMeshCount(0);
    g_ShadowCasterMeshes.SetSize(0);
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        delete g_TrackMeshes[m];
    g_TrackMeshes.SetSize(0);
    for (int32_t m = 0; m < g_SkyMeshes.GetSize(); ++m)
        delete g_SkyMeshes[m];
    g_SkyMeshes.SetSize(0);
}
