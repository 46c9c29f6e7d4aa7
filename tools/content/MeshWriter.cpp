/*
 * Builds meshes in memory, cuts them into grid cells and encodes them as the game's binary mesh.
 * CMeshBuilder gathers vertices, and each BeginSubset opens a range that owns the triangles added
 * until the next one. Finish copies this state into a MeshSource with the subset bounds filled in.
 * SplitMeshByCells can turn one MeshSource into several, and EncodeMesh checks a mesh and writes
 * it as a version-dependent header followed by chunks. Indices are 16 bits throughout, which
 * limits an encoded mesh to 65536 vertices.
 */
#include "tools/content/MeshWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "tools/content/Writers.h"

namespace {

void AppendString(std::vector<uint8_t>& out, const std::string& text)
{
    // Length first and no terminator, unlike the fixed 64-byte subset names.
    AppendInt32(out, static_cast<int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The size stands before the data, so callers build the body in its own vector first.
void AppendChunk(std::vector<uint8_t>& out, int32_t id, const std::vector<uint8_t>& body)
{
    AppendInt32(out, id);
    AppendInt32(out, static_cast<int32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

} // namespace

// All checks come before the first write, so a refused mesh leaves out empty rather than half
// written.
bool EncodeMesh(const MeshSource& mesh, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    if (mesh.version < 1 || mesh.version > kMeshVersionLatest)
    {
        error = "mesh version " + std::to_string(mesh.version) + " is not one the loader knows";
        return false;
    }
    // The stride test must come first, as it keeps the remainder from dividing by zero.
    if (mesh.stride <= 0 || mesh.vertices.size() % static_cast<size_t>(mesh.stride) != 0)
    {
        error = "vertex data is not a whole number of vertices";
        return false;
    }
    const int32_t vertexCount = mesh.VertexCount();
    // 65536 itself is allowed, because its last vertex is 65535, the highest 16-bit index.
    if (vertexCount > 65536)
    {
        error = "more vertices than 16-bit indices reach";
        return false;
    }
    for (uint16_t index : mesh.indices)
        if (index >= vertexCount)
        {
            error = "index " + std::to_string(index) + " past the last vertex";
            return false;
        }
    for (const MeshSubsetSource& subset : mesh.subsets)
    {
        // 63 bytes leave room for a terminator in the 64-byte field, and a zero inside the name
        // would cut it short for a reader that stops there.
        if (subset.name.size() > 63 || subset.name.find('\0') != std::string::npos)
        {
            error = "subset name '" + subset.name + "' does not fit 64 bytes";
            return false;
        }
        // Worked out in 64 bits so that a huge count cannot overflow and slip past the test. Start
        // 6 with 4 triangles ends at 18, so 18 indices are enough.
        const int64_t end = int64_t{subset.startIndex} + int64_t{3} * subset.primitiveCount;
        if (subset.startIndex < 0 || subset.primitiveCount < 0 || end > static_cast<int64_t>(mesh.indices.size()))
        {
            error = "subset '" + subset.name + "' draws past the index buffer";
            return false;
        }
    }

    AppendInt32(out, mesh.version);
    // Each header field is present only from its version on: version 6 has the byte and the sort
    // value but no distance class. A reader has to apply the same limits in the same order.
    if (mesh.version >= 4)
        out.push_back(mesh.headerByte);
    if (mesh.version >= 6)
        AppendInt32(out, mesh.sortValue);
    if (mesh.version >= 7)
        AppendInt32(out, mesh.distanceClass);
    if (mesh.version >= 8)
    {
        out.push_back(mesh.inPhysicsList ? 1 : 0);
        out.push_back(mesh.inShadowList ? 1 : 0);
    }
    if (mesh.version >= 9)
    {
        out.push_back(mesh.castsShadow ? 1 : 0);
        out.push_back(mesh.receivesEnvMap ? 1 : 0);
    }

    std::vector<uint8_t> body;
    AppendInt32(body, mesh.formatCode);
    AppendInt32(body, mesh.stride);
    AppendInt32(body, vertexCount);
    body.insert(body.end(), mesh.vertices.begin(), mesh.vertices.end());
    AppendChunk(out, 1, body);

    body.clear();
    AppendInt32(body, static_cast<int32_t>(mesh.indices.size()));
    for (uint16_t index : mesh.indices)
    {
        // Low byte first, whatever the host's order.
        body.push_back(static_cast<uint8_t>(index & 0xFF));
        body.push_back(static_cast<uint8_t>(index >> 8));
    }
    AppendChunk(out, 2, body);

    // The texture list, chunk 4, is written ahead of the subsets in chunk 3, which refer to its
    // entries by position.
    body.clear();
    AppendInt32(body, static_cast<int32_t>(mesh.textures.size()));
    for (const std::string& texture : mesh.textures)
        AppendString(body, texture);
    AppendChunk(out, 4, body);

    body.clear();
    AppendInt32(body, static_cast<int32_t>(mesh.subsets.size()));
    for (const MeshSubsetSource& subset : mesh.subsets)
    {
        // Zero filled, so the rest of the field after a short name is the same in every build.
        char name[64] = {};
        std::memcpy(name, subset.name.data(), subset.name.size());
        AppendBytes(body, name, sizeof(name));
        for (float v : subset.matrix)
            AppendFloat(body, v);
        for (float v : subset.material)
            AppendFloat(body, v);
        // From version 5 a counted list of textures; before that a single slot, which takes the
        // first texture, or -1 for none, and leaves out the rest.
        if (mesh.version >= 5)
        {
            AppendInt32(body, static_cast<int32_t>(subset.textures.size()));
            for (int32_t texture : subset.textures)
                AppendInt32(body, texture);
        }
        else
            AppendInt32(body, subset.textures.empty() ? -1 : subset.textures[0]);
        AppendInt32(body, subset.reserved);
        AppendInt32(body, subset.baseVertex);
        AppendInt32(body, subset.minIndex);
        AppendInt32(body, subset.vertexCount);
        AppendInt32(body, subset.startIndex);
        AppendInt32(body, subset.primitiveCount);
        if (mesh.version >= 3)
            AppendString(body, subset.effect);
    }
    AppendChunk(out, 3, body);
    return true;
}

// Must come before the triangles it is meant to hold: Finish puts those added ahead of the first
// range in no subset.
void CMeshBuilder::BeginSubset(const std::string& name, const std::string& texture, const std::string& effect)
{
    Range range;
    range.subset.name   = name;
    range.subset.effect = effect;
    range.firstIndex    = static_cast<int32_t>(m_indices.size());
    if (!texture.empty())
    {
        // A texture already listed is shared. For a new one found is the end, so its distance
        // equals the list's size, which is the place push_back then gives it: 2 when two are
        // listed. The distance is taken first because push_back may invalidate the iterator.
        auto found = std::find(m_textures.begin(), m_textures.end(), texture);
        range.subset.textures.push_back(static_cast<int32_t>(found - m_textures.begin()));
        if (found == m_textures.end())
            m_textures.push_back(texture);
    }
    else
        range.subset.textures.push_back(-1);
    m_ranges.push_back(range);
}

// Changes the latest range only, so call it after BeginSubset; before any range it does nothing.
// Elements 3 and 7 keep their values.
void CMeshBuilder::SetMaterialColour(float r, float g, float b)
{
    if (m_ranges.empty())
        return;
    std::array<float, 17>& m = m_ranges.back().subset.material;
    m[0] = r;
    m[1] = g;
    m[2] = b;
    m[4] = r;
    m[5] = g;
    m[6] = b;
}

// Writes 36 bytes: position 12, normal 12, colour 4 and texture coordinates 8. SetPosition finds a
// vertex by kMeshStrideLit and expects the position first, so size and order must stay in step
// with it. Returns the index to pass to AddTriangle.
int32_t CMeshBuilder::AddVertex(Vec3 position, Vec3 normal, uint32_t argb, float u, float v)
{
    m_positions.push_back(position);
    AppendFloat(m_vertexBytes, position.x);
    AppendFloat(m_vertexBytes, position.y);
    AppendFloat(m_vertexBytes, position.z);
    AppendFloat(m_vertexBytes, normal.x);
    AppendFloat(m_vertexBytes, normal.y);
    AppendFloat(m_vertexBytes, normal.z);
    AppendUInt32(m_vertexBytes, argb);  // little-endian ARGB is B, G, R, A in memory
    AppendFloat(m_vertexBytes, u);
    AppendFloat(m_vertexBytes, v);
    return static_cast<int32_t>(m_positions.size()) - 1;
}

// Updates both copies of the position, the vector and the encoded bytes. The normal is not worked
// out again, and an unknown vertex is ignored.
void CMeshBuilder::SetPosition(int32_t vertex, Vec3 position)
{
    if (vertex < 0 || vertex >= VertexCount())
        return;
    m_positions[static_cast<size_t>(vertex)] = position;
    const float xyz[3] = {position.x, position.y, position.z};
    std::memcpy(m_vertexBytes.data() + static_cast<size_t>(vertex) * kMeshStrideLit, xyz, sizeof(xyz));
}

void CMeshBuilder::AddTriangle(int32_t a, int32_t b, int32_t c)
{
    // Stored counter-clockwise, as the game's meshes are wound: the engine takes a triangle's
    // plane and normal from its corners in reverse order, and those must face the front.
    m_indices.push_back(static_cast<uint16_t>(a));
    // The last two corners swap places: a call with 0, 1, 2 stores 0, 2, 1.
    m_indices.push_back(static_cast<uint16_t>(c));
    m_indices.push_back(static_cast<uint16_t>(b));
}

// Corners go round the outline in the order AddTriangle takes; the quad is split along the
// diagonal from a to c.
void CMeshBuilder::AddQuad(int32_t a, int32_t b, int32_t c, int32_t d)
{
    AddTriangle(a, b, c);
    AddTriangle(a, c, d);
}

// Gives the range number of each triangle. Empty ranges are counted here but dropped by Finish, so
// the numbers match its subsets only when no range is empty. Triangles before the first range stay
// 0.
std::vector<int32_t> CMeshBuilder::TriangleSubsets() const
{
    std::vector<int32_t> out(m_indices.size() / 3, 0);
    for (size_t r = 0; r < m_ranges.size(); ++r)
    {
        const size_t end = r + 1 < m_ranges.size() ? static_cast<size_t>(m_ranges[r + 1].firstIndex) : m_indices.size();
        for (size_t i = static_cast<size_t>(m_ranges[r].firstIndex); i < end; i += 3)
            out[i / 3] = static_cast<int32_t>(r);
    }
    return out;
}

MeshSource CMeshBuilder::Finish() const
{
    MeshSource mesh;
    mesh.vertices = m_vertexBytes;
    mesh.indices  = m_indices;
    mesh.textures = m_textures;
    for (size_t r = 0; r < m_ranges.size(); ++r)
    {
        MeshSubsetSource subset = m_ranges[r].subset;
        // A range has no stored end: it stops where the next one starts, and the last at the end
        // of the indices.
        const int32_t end = r + 1 < m_ranges.size() ? m_ranges[r + 1].firstIndex : static_cast<int32_t>(m_indices.size());
        subset.startIndex     = m_ranges[r].firstIndex;
        subset.primitiveCount = (end - subset.startIndex) / 3;
        if (subset.primitiveCount == 0)
            continue;  // an empty range draws nothing and would only confuse the bounds
        // Starts with the bounds crossed so that the first index sets both. Indices 4, 6, 5 give
        // minIndex 4 and vertexCount 3, which counts the span and not the distinct vertices used.
        uint16_t lo = 0xFFFF;
        uint16_t hi = 0;
        for (int32_t i = subset.startIndex; i < end; ++i)
        {
            lo = std::min(lo, m_indices[static_cast<size_t>(i)]);
            hi = std::max(hi, m_indices[static_cast<size_t>(i)]);
        }
        subset.minIndex    = lo;
        subset.vertexCount = hi - lo + 1;
        mesh.subsets.push_back(subset);
    }
    return mesh;
}

// Sorts triangles into square cells of the x-z plane by their centre. Triangles are not cut, so a
// piece may reach over its cell's border, and vertices used on both sides are copied into each
// piece.
std::vector<MeshSource> SplitMeshByCells(const MeshSource& whole, float cellSize)
{
    const int32_t vertexCount = whole.VertexCount();
    // Positions are read from the first 12 bytes of a vertex, so a shorter stride cannot be split.
    if (cellSize <= 0.0f || whole.stride < 12 || vertexCount == 0)
        return {whole};
    auto positionOf = [&](int32_t vertex) {
        std::array<float, 3> p{};
        std::memcpy(p.data(), &whole.vertices[static_cast<size_t>(vertex) * static_cast<size_t>(whole.stride)], sizeof p);
        return p;
    };
    struct Piece
    {
        MeshSource                    mesh;
        std::map<int32_t, uint16_t>   remap;  // whole's vertex -> piece's
        int32_t                       lastSubset = -1;
    };
    // Ordered by cell, so the pieces come out in the same order in each run.
    std::map<std::pair<int32_t, int32_t>, Piece> pieces;
    for (size_t s = 0; s < whole.subsets.size(); ++s)
    {
        const MeshSubsetSource& subset = whole.subsets[s];
        for (int32_t t = 0; t < subset.primitiveCount; ++t)
        {
            int32_t corners[3];
            float cx = 0.0f, cz = 0.0f;
            for (int k = 0; k < 3; ++k)
            {
                corners[k] = subset.baseVertex + whole.indices[static_cast<size_t>(subset.startIndex + 3 * t + k)];
                const std::array<float, 3> p = positionOf(corners[k]);
                cx += p[0];
                cz += p[2];
            }
            // floor keeps the cells on both sides of zero apart: with size 10, a centre at -1
            // falls in cell -1 and one at 1 in cell 0, while a plain cast would put both in 0.
            const std::pair<int32_t, int32_t> cell{static_cast<int32_t>(std::floor(cx / 3.0f / cellSize)),
                                                   static_cast<int32_t>(std::floor(cz / 3.0f / cellSize))};
            Piece& piece = pieces[cell];
            // Subsets are walked one after another, so a piece gets one entry for each subset that
            // reaches it, opened at its first triangle there.
            if (piece.lastSubset != static_cast<int32_t>(s))
            {
                MeshSubsetSource copy = subset;
                // The base vertex is already added into corners above, and the piece's indices
                // count from its own first vertex.
                copy.baseVertex = 0;
                copy.startIndex = static_cast<int32_t>(piece.mesh.indices.size());
                copy.primitiveCount = 0;
                piece.mesh.subsets.push_back(copy);
                piece.lastSubset = static_cast<int32_t>(s);
            }
            for (int32_t corner : corners)
            {
                // The map's size before the insert is the next free vertex number in the piece. A
                // vertex seen before keeps its number and its bytes are not copied again.
                auto [it, added] = piece.remap.try_emplace(corner, static_cast<uint16_t>(piece.remap.size()));
                if (added)
                {
                    const auto* from = &whole.vertices[static_cast<size_t>(corner) * static_cast<size_t>(whole.stride)];
                    piece.mesh.vertices.insert(piece.mesh.vertices.end(), from, from + whole.stride);
                }
                piece.mesh.indices.push_back(it->second);
            }
            ++piece.mesh.subsets.back().primitiveCount;
        }
    }
    // With everything in one cell, or nothing drawn, the mesh is returned as it came, with its
    // vertex order intact.
    if (pieces.size() <= 1)
        return {whole};
    std::vector<MeshSource> out;
    for (auto& [cell, piece] : pieces)
    {
        // Copying the whole mesh carries over its version, flags and full texture list, so the
        // subsets' texture numbers still hold.
        MeshSource mesh = whole;
        mesh.vertices = std::move(piece.mesh.vertices);
        mesh.indices = std::move(piece.mesh.indices);
        mesh.subsets = std::move(piece.mesh.subsets);
        for (MeshSubsetSource& subset : mesh.subsets)
        {
            const auto first = mesh.indices.begin() + subset.startIndex;
            // A subset entry is made only when a triangle arrives, so the range holds at least
            // three indices and both iterators can be read.
            const auto [lo, hi] = std::minmax_element(first, first + 3 * subset.primitiveCount);
            subset.minIndex = *lo;
            subset.vertexCount = *hi - *lo + 1;
        }
        out.push_back(std::move(mesh));
    }
    return out;
}
