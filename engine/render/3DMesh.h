#pragma once
// The engine's static mesh: one vertex buffer in a fixed vertex format, one 16-bit index buffer
// and a list of subsets, each a draw range with its own name, matrix, material, textures and
// effect. Loaded from chunked ".msh" files or built in code. The buffers are managed: the mesh
// keeps their bytes in memory (Lock hands them out) so the loader, bounds, lighting and tangent
// code run without a device; a draw device (MeshServices.h) uploads and draws them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Array.h"
#include "engine/render/Frustum.h"
#include "engine/render/MeshServices.h"
#include "platform/gfx/Math.h"

namespace gfx {
class VertexBuffer;
class IndexBuffer;
}  // namespace gfx

// Fixed vertex format bits the mesh reads.
inline constexpr uint32_t kMeshFvfPositionMask = 0x400E;
inline constexpr uint32_t kMeshFvfXyz          = 0x0002;
inline constexpr uint32_t kMeshFvfNormal       = 0x0010;
inline constexpr uint32_t kMeshFvfDiffuse      = 0x0040;
inline constexpr uint32_t kMeshFvfSpecular     = 0x0080;
inline constexpr uint32_t kMeshFvfTex1         = 0x0100;
inline constexpr uint32_t kMeshFvfSkinned      = 0x111C;  // xyz + 4 blend weights (last as bytes), normal, 1 set
inline constexpr uint32_t kMeshFvfSphereLit    = 0x0112;  // xyz, normal, 1 set: 32 bytes
inline constexpr uint32_t kMeshFvfSphereColour = 0x0142;  // xyz, diffuse, 1 set: 24 bytes

// Meshes are culled against one of this many frustums of a view (near-only content uses the nearer ones).
inline constexpr int32_t kMeshDistanceClasses = 4;
inline constexpr int32_t kMeshCullStackSize   = CullResultStack::kCapacity;

// Where the mesh's vertex components sit inside one vertex, -1 when absent.
enum EMeshComponent : int32_t {
    MeshPosition = 0,
    MeshNormal   = 1,
    MeshDiffuse  = 2,
    MeshSpecular = 3,
    MeshTexCoord0 = 4,  // sets 0..7 follow
    MeshComponentCount = 12,
};

struct MeshMaterial {
    float diffuse[4]  = {1.0f, 1.0f, 1.0f, 1.0f};  // r, g, b, a
    float ambient[4]  = {1.0f, 1.0f, 1.0f, 1.0f};
    float specular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float emissive[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float power       = 0.0f;
};

struct MeshColour {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// A directional light as the lighting utilities read it; direction need not be unit length.
struct MeshLight {
    gfx::Vector3 direction;
    MeshColour   diffuse;
};

// The tangent-space vertex shared with the renderer's vertex declaration.
struct TangentVertex {
    gfx::Vector3 position;
    gfx::Vector3 normal;
    uint32_t     colour = 0;  // ARGB
    float        uv0[2] = {0.0f, 0.0f};
    float        uv1[2] = {0.0f, 0.0f};
    gfx::Vector3 tangent;
    gfx::Vector3 binormal;
};
static_assert(sizeof(TangentVertex) == 68);
static_assert(offsetof(TangentVertex, colour) == 24 && offsetof(TangentVertex, uv0) == 28 &&
              offsetof(TangentVertex, uv1) == 36 && offsetof(TangentVertex, tangent) == 44 &&
              offsetof(TangentVertex, binormal) == 56);

struct MeshSubset {
    CShader*           effect = nullptr;  // not owned
    char               name[128] = {};
    gfx::Matrix        matrix;            // identity
    MeshMaterial       material;
    CArray<CTexture*>  textures;          // references counted against the mesh's texture source
    CArray<int32_t>    textureIndices;    // as the file gave them
    int32_t            reserved       = 0;
    int32_t            baseVertex     = 0;
    int32_t            minIndex       = 0;
    int32_t            vertexCount    = 0;
    int32_t            startIndex     = 0;
    int32_t            primitiveCount = 0;
    gfx::Vector3       box[8];            // corner order: bit 0 max x, bit 1 max y, bit 2 max z
};

// Alternative texture lists for a mesh's subsets (car skins); releases its textures when destroyed.
class CMeshTextureSet {
public:
    struct Subset {
        CArray<CTexture*> textures;
    };

    explicit CMeshTextureSet(IMeshTextureSource* textures) : m_textureSource(textures) {}
    virtual ~CMeshTextureSet();
    CMeshTextureSet(const CMeshTextureSet&) = delete;
    CMeshTextureSet& operator=(const CMeshTextureSet&) = delete;

    // Takes over the caller's reference; the lists grow as needed.
    void      SetTexture(int32_t subset, CTexture* texture, int32_t slot);
    CTexture* GetTexture(int32_t subset, int32_t slot) const;
    int32_t   GetSubsetCount() const { return m_subsets.GetSize(); }
    const Subset* GetSubset(int32_t i) const { return i >= 0 && i < m_subsets.GetSize() ? m_subsets[i] : nullptr; }

private:
    IMeshTextureSource* m_textureSource = nullptr;
    CArray<Subset*>     m_subsets;  // owned
};

class C3DMesh {
public:
    C3DMesh();
    virtual ~C3DMesh();
    C3DMesh(const C3DMesh&) = delete;
    C3DMesh& operator=(const C3DMesh&) = delete;

    // False when the file cannot be opened, or when it is not a sound mesh file (a count, range,
    // length or distance class out of bounds): the mesh is then left empty.
    bool    Load(const char* path, IMeshTextureSource* textures, IMeshEffectSource* effects);
    // Bounds and offsets computed; false (mesh empty) when the sizes do not fit together.
    bool    CreateFromMemory(uint32_t fvf, const void* vertices, int32_t vertexCount, int32_t stride,
                             const uint16_t* indices, int32_t indexCount);
    void    Release();  // back to the state after construction

    int32_t AddSubset(const char* name, int32_t baseVertex, int32_t minIndex, int32_t vertexCount,
                      int32_t startIndex, int32_t primitiveCount, CShader* effect);
    void    RemoveSubset(int32_t i);
    void    SetSubsetShader(int32_t i, CShader* effect);
    void    SetSubsetTexture(int32_t i, CTexture* texture, int32_t slot);  // takes the caller's reference
    CTexture* GetSubsetTexture(int32_t i, int32_t slot) const;
    int32_t GetSubsetCount() const { return m_subsets.GetSize(); }
    MeshSubset*       GetSubset(int32_t i) { return i >= 0 && i < m_subsets.GetSize() ? m_subsets[i] : nullptr; }
    const MeshSubset* GetSubset(int32_t i) const { return i >= 0 && i < m_subsets.GetSize() ? m_subsets[i] : nullptr; }
    int32_t GetPrimitiveCount() const;
    int32_t GetIndexCount() const { return m_indexCount; }
    int32_t GetVertexCount() const { return m_vertexCount; }
    uint32_t GetFvf() const { return m_fvf; }
    int32_t GetStride() const { return m_stride; }
    const char* GetName() const { return m_name; }
    void    SetName(const char* name);
    const char* GetPath() const { return m_path; }
    int32_t GetComponentOffset(int32_t component) const;  // -1 when absent
    bool    HasVertexBuffer() const { return m_hasVertexBuffer; }
    bool    HasIndexBuffer() const { return m_hasIndexBuffer; }
    bool    UsesTangentDeclaration() const { return m_tangentSpace; }
    IMeshTextureSource* GetTextureSource() const { return m_textureSource; }

    // Whole-buffer locks; null without the buffer. Unlock marks the buffer for upload.
    void*     LockVertices();
    void      UnlockVertices();
    uint16_t* LockIndices();
    void      UnlockIndices();
    // Changes since the last upload, for the draw device.
    bool      VerticesChanged() const { return m_verticesChanged; }
    bool      IndicesChanged() const { return m_indicesChanged; }
    // Null without vertices; a dropped copy (DropVertexCopyOnceDrawn) is read back from the device first.
    const uint8_t*  VertexBytes() const { return EnsureVertexCopy() && !m_vertices.empty() ? m_vertices.data() : nullptr; }
    // Owners whose code is done with the vertices let the mesh's own copy go once the device holds
    // them (the first draw); anything that reads or changes them later gets them read back.
    void            DropVertexCopyOnceDrawn() { m_dropVertexCopy = true; }
    bool            HoldsVertexCopy() const { return !m_vertexCopyDropped; }
    const uint16_t* IndexData() const { return m_indices.empty() ? nullptr : m_indices.data(); }

    // Drawing through a device (MeshServices.h). Out-of-range subsets are ignored.
    void    SetStreamSource(IMeshDrawDevice& device, uint32_t stream) const;
    void    DrawAll(IMeshDrawDevice& device) const;
    void    DrawSubset(IMeshDrawDevice& device, int32_t i, bool bindTextures) const;
    void    DrawSubsetShaded(IMeshDrawDevice& device, int32_t i, bool bindTextures) const;
    void    DrawSubsetWithEffect(IMeshDrawDevice& device, int32_t i, CTexture* replacement, CShader* effect) const;
    void    Draw(IMeshDrawDevice& device) const;

    // Skins: the new set holds its own reference on each texture.
    std::unique_ptr<CMeshTextureSet> CreateTextureSet() const;
    void    ApplyTextureSet(const CMeshTextureSet& set);

    // Bounds.
    void    ComputeBounds();
    void    TransformBounds(const gfx::Matrix& matrix);
    void    TransformVertices(const gfx::Matrix& matrix);
    const gfx::Vector3* GetLocalBox() const { return m_localBox; }
    const gfx::Vector3* GetBox() const { return m_box; }
    const gfx::Plane*   GetBoxPlanes() const { return m_boxPlanes; }
    bool    IsTransformed() const { return m_transformed; }
    const gfx::Vector3& GetLocalCentre() const { return m_localCentre; }
    const gfx::Vector3& GetCentre() const { return m_centre; }
    float   GetRadius() const { return m_radius; }

    // Result stack of the culling passes; values are the cull results (0 untested .. 5).
    // A push onto a full stack replaces its top, as the octree nodes' stacks do.
    void    ResetCullResults() { m_cullResults.Reset(); }
    void    PushCullResult(int32_t result) { m_cullResults.Push(static_cast<ECullResult>(result)); }
    int32_t GetCullDepth() const { return m_cullResults.depth; }
    int32_t GetCullTop() const { return static_cast<int32_t>(m_cullResults.Top()); }

    // Geometry utilities.
    void    ComputeNormals();
    void    ConvertLayout(uint32_t fvf);
    void    ConvertToTangentSpace();
    void    ApplyDirectionalLights(MeshLight* lights, int32_t lightCount, const MeshColour& ambient);
    void    ApplyFoliageLighting(MeshLight* lights, int32_t lightCount, const MeshColour& sky, const MeshColour& ground);
    // effectName null: every subset; a name is found through effects and matches its subsets only.
    void    SetVertexColour(const char* effectName, uint32_t argb, IMeshEffectSource* effects);
    void    CreateSphere(float radius, int32_t segments, float uScale, float vScale, CTexture* texture,
                         bool coloured, uint32_t argb, bool sphericalMapping);

    // Per-mesh flags the race code reads.
    bool    m_inPhysicsList     = true;
    bool    m_inShadowList      = false;
    bool    m_receivesEnvMap    = true;
    bool    m_castsShadow       = true;
    int32_t m_sortValue         = 0;
    int32_t m_distanceClass     = 0;
    uint8_t m_headerByte        = 0;  // kept from the file, not used
    bool    m_skinned           = false;

private:
    friend class CMeshLoader;
    friend class CMeshDevice;

    void    ComputeOffsets();
    bool    SetVertexData(uint32_t fvf, int32_t stride, int32_t count, const uint8_t* data);
    void    SetIndexData(int32_t count, const uint16_t* data);
    void    ReleaseSubsetTextures(MeshSubset& subset);
    void    BindSource(IMeshDrawDevice& device) const;
    void    BindTextures(IMeshDrawDevice& device, const MeshSubset& subset) const;
    void    DrawRange(IMeshDrawDevice& device, const MeshSubset& subset) const;
    // The subset (null when out of range) with the source bound and, when asked, its textures.
    const MeshSubset* BindSubset(IMeshDrawDevice& device, int32_t i, bool bindTextures) const;
    void    DrawPasses(IMeshDrawDevice& device, CShader* effect, const MeshSubset& subset) const;
    bool    TriangleIndexRange(const MeshSubset& subset, int64_t& first, int64_t& end) const;
    gfx::Vector3 PositionAt(int32_t vertex) const;
    bool    EnsureVertexCopy() const;  // false when a dropped copy could not be read back
    void    SetPositionAt(int32_t vertex, const gfx::Vector3& p);
    bool    HasComponent(int32_t component, int32_t size) const;

    CArray<MeshSubset*>  m_subsets;  // owned
    int32_t              m_offsets[MeshComponentCount];
    bool                 m_tangentSpace     = false;  // uses the tangent-space declaration
    IMeshTextureSource*  m_textureSource    = nullptr;
    char                 m_name[128]        = {};
    char                 m_path[260]        = {};
    mutable std::vector<uint8_t> m_vertices;  // empty while dropped, the device's copy then holds them
    mutable bool         m_vertexCopyDropped = false;
    bool                 m_dropVertexCopy    = false;
    std::vector<uint16_t> m_indices;
    bool                 m_hasVertexBuffer  = false;
    bool                 m_hasIndexBuffer   = false;
    // The device's copies, made and refreshed when the mesh is bound for drawing.
    mutable bool         m_verticesChanged  = false;
    mutable bool         m_indicesChanged   = false;
    mutable gfx::VertexBuffer* m_deviceVertices = nullptr;
    mutable gfx::IndexBuffer*  m_deviceIndices  = nullptr;
    int32_t              m_vertexCount      = 0;
    uint32_t             m_fvf              = 0;
    int32_t              m_stride           = 0;
    int32_t              m_indexCount       = 0;
    gfx::Vector3         m_localBox[8];
    gfx::Vector3         m_box[8];
    gfx::Plane           m_boxPlanes[6];    // z-min, z-max, x-min, x-max, y-max, y-min; normals inward
    bool                 m_transformed      = false;
    gfx::Vector3         m_localCentre;
    gfx::Vector3         m_centre;
    float                m_radius           = 0.0f;
    CullResultStack      m_cullResults;
};

// Byte size of one vertex component set of a fixed format, and the offsets it gives.
int32_t MeshFvfVertexSize(uint32_t fvf);
int32_t MeshFvfTexSetSize(uint32_t fvf, int32_t set);  // bytes of one texture set
void    MeshFvfOffsets(uint32_t fvf, int32_t (&offsets)[MeshComponentCount]);
