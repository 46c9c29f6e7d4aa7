// ".msh" writer: the chunked mesh file (header, vertices, indices, textures, subsets) that the
// engine's mesh loader reads, plus a small builder for meshes made in code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"

inline constexpr int32_t kMeshVersionLatest = 9;
// Position, normal, diffuse colour, one texture set: 36 bytes.
inline constexpr int32_t kMeshFormatLit    = 0x152;
inline constexpr int32_t kMeshStrideLit    = 36;

struct MeshSubsetSource
{
    std::string            name;                  // at most 63 bytes: stored in char[64]
    std::array<float, 16>  matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 17>  material = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<int32_t>   textures;              // indices into the mesh's texture table; -1 none
    int32_t                reserved       = 0;
    int32_t                baseVertex     = 0;
    int32_t                minIndex       = 0;
    int32_t                vertexCount    = 0;
    int32_t                startIndex     = 0;
    int32_t                primitiveCount = 0;
    std::string            effect;                // empty: none
};

struct MeshSource
{
    int32_t version        = kMeshVersionLatest;  // 1 .. 9; older versions drop the newer fields
    uint8_t headerByte     = 0;                   // version 4+
    int32_t sortValue      = 0;                   // version 6+
    int32_t distanceClass  = 0;                   // version 7+
    bool    inPhysicsList  = true;                // version 8+
    bool    inShadowList   = false;
    bool    castsShadow    = true;                // version 9+
    bool    receivesEnvMap = true;
    int32_t formatCode     = kMeshFormatLit;
    int32_t stride         = kMeshStrideLit;
    std::vector<uint8_t>          vertices;        // vertexCount x stride bytes
    std::vector<uint16_t>         indices;
    std::vector<std::string>      textures;        // file names relative to the mesh's folder
    std::vector<MeshSubsetSource> subsets;

    int32_t VertexCount() const { return stride > 0 ? static_cast<int32_t>(vertices.size()) / stride : 0; }
};

// Chunks in the order vertices, indices, textures, subsets (textures first so that the subsets'
// indices resolve). False when the source cannot be stored as it stands.
bool EncodeMesh(const MeshSource& mesh, std::vector<uint8_t>& out, std::string& error);

// Builds one mesh of the lit layout; each BeginSubset starts a new draw range. Triangles are given
// clockwise seen from the front and stored counter-clockwise, as the game's meshes are wound.
class CMeshBuilder
{
public:
    void    BeginSubset(const std::string& name, const std::string& texture, const std::string& effect);
    void    SetMaterialColour(float r, float g, float b);               // current subset's diffuse
    int32_t AddVertex(Vec3 position, Vec3 normal, uint32_t argb, float u, float v);
    void    AddTriangle(int32_t a, int32_t b, int32_t c);                // clockwise seen from the front
    void    AddQuad(int32_t a, int32_t b, int32_t c, int32_t d);          // a b c d clockwise
    void    SetPosition(int32_t vertex, Vec3 position);                  // keeps normal, colour, uv
    int32_t VertexCount() const { return static_cast<int32_t>(m_positions.size()); }
    bool    Empty() const { return m_indices.empty(); }
    const std::vector<Vec3>&     Positions() const { return m_positions; }
    const std::vector<uint16_t>& Indices() const { return m_indices; }
    // Triangle's subset index, one per triangle.
    std::vector<int32_t>         TriangleSubsets() const;
    MeshSource Finish() const;

private:
    struct Range
    {
        MeshSubsetSource subset;
        int32_t          firstIndex = 0;
    };
    std::vector<Vec3>        m_positions;
    std::vector<uint8_t>     m_vertexBytes;
    std::vector<uint16_t>    m_indices;
    std::vector<std::string> m_textures;
    std::vector<Range>       m_ranges;
};

// The mesh cut into squares of the ground (x, z) by where each triangle's centre lies, so that
// culling can leave out the parts of a long track mesh that are out of view. Every piece keeps
// the subsets that have triangles in it, in their order, the triangles in theirs, and only the
// vertices it uses; the pieces together draw what the whole did. Pieces come in the order of
// their squares; a mesh inside one square comes back whole.
std::vector<MeshSource> SplitMeshByCells(const MeshSource& whole, float cellSize);
