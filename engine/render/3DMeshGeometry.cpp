// Geometry utilities of the mesh: normals, layout changes, tangent space, baked lighting, the
// built sphere. All of them work on the mesh's own copies of its buffers.

#include "engine/render/3DMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// Vertices live as raw bytes, so the methods below reach a component at vertex index times stride
// plus the component's offset and go through these small helpers. The copy by memcpy is needed
// because such an address need not be aligned for a float, and a cast pointer would break the
// aliasing rules.
gfx::Vector3 ReadVec3(const uint8_t* at)
{
    gfx::Vector3 v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

void WriteVec3(uint8_t* at, const gfx::Vector3& v)
{
    std::memcpy(at, &v, sizeof(v));
}

uint32_t ReadU32(const uint8_t* at)
{
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

void WriteU32(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, sizeof(v));
}

gfx::Vector3 Normalised(const gfx::Vector3& v)
{
    gfx::Vector3 out;
    gfx::Vec3Normalize(&out, v);
    return out;
}

gfx::Vector3 CrossOf(const gfx::Vector3& a, const gfx::Vector3& b)
{
    gfx::Vector3 out;
    gfx::Vec3Cross(&out, a, b);
    return out;
}

// Scales one 8-bit channel and returns it already shifted into place, so results can be joined
// with OR. The value is cut to 0..255 first, since an overflow would spill into the next channel.
// With argb 0x00804020, shift 8 and factor 1.5, the channel is 64, becomes 96 and comes back as
// 0x6000.
uint32_t ScaleChannel(uint32_t argb, int shift, float factor)
{
    const float scaled = static_cast<float>((argb >> shift) & 0xFF) * factor;
    const uint32_t value = scaled >= 255.0f ? 255u : scaled <= 0.0f ? 0u : static_cast<uint32_t>(scaled);
    return value << shift;
}

// Turns a 0..1 value into a channel in place, with the same cut at both ends as ScaleChannel. The
// fraction is dropped, not rounded: 0.5 gives 127.5 and is stored as 127.
uint32_t UnitToChannel(float v, int shift)
{
    const float scaled = v * 255.0f;
    const uint32_t value = scaled >= 255.0f ? 255u : scaled <= 0.0f ? 0u : static_cast<uint32_t>(scaled);
    return value << shift;
}

// The number of texture sets sits in bits 8 to 11, so 0x200 gives 2. Four bits can say up to 15;
// the cap at 8 bounds the loops that add the set number to MeshTexCoord0.
int32_t TexSetCount(uint32_t fvf)
{
    return std::min<int32_t>(8, static_cast<int32_t>((fvf >> 8) & 0xF));
}

}  // namespace

// Adds the unit normal of each triangle to its three corners, then normalises the sums. Because
// the face normals are unit length before they are added, a large triangle weighs no more than a
// small one. Old normals are not read, so the result depends only on positions, indices and
// subsets.
void C3DMesh::ComputeNormals()
{
    if (!EnsureVertexCopy())
        return;
    if (!m_hasVertexBuffer || !m_hasIndexBuffer || !HasComponent(MeshNormal, 12) || !HasComponent(MeshPosition, 12))
        return;
    std::vector<gfx::Vector3> sums(static_cast<size_t>(m_vertexCount));
    for (const MeshSubset* subset : m_subsets) {
        int64_t first = 0, end = 0;
        if (!TriangleIndexRange(*subset, first, end))
            continue;
        // The test on k + 2 leaves out one or two indices left over at the end of a range.
        for (int64_t k = first; k + 2 < end; k += 3) {
            int64_t v[3];
            bool inside = true;
            for (int c = 0; c < 3; ++c) {
                // The sum is made in 64 bits so that a large or negative baseVertex cannot wrap
                // round before it is compared with the vertex count.
                v[c] = int64_t{m_indices[static_cast<size_t>(k + c)]} + subset->baseVertex;
                inside = inside && v[c] >= 0 && v[c] < m_vertexCount;
            }
            // One bad corner drops the whole triangle; the other two corners get nothing from it
            // either.
            if (!inside)
                continue;
            const gfx::Vector3 p0 = PositionAt(static_cast<int32_t>(v[0]));
            const gfx::Vector3 p1 = PositionAt(static_cast<int32_t>(v[1]));
            const gfx::Vector3 p2 = PositionAt(static_cast<int32_t>(v[2]));
            gfx::Plane plane;
            // The corners go in from last to first. Their order decides which side the normal
            // points to, so swapping two of them would turn every normal round.
            gfx::PlaneFromPoints(&plane, p2, p1, p0);
            const gfx::Vector3 n = Normalised({plane.a, plane.b, plane.c});
            for (int c = 0; c < 3; ++c)
                sums[static_cast<size_t>(v[c])] += n;
        }
    }
    const int32_t normalAt = m_offsets[MeshNormal];
    // Every vertex is written, also one that no triangle uses; its sum is still zero and its
    // earlier normal is lost.
    for (int32_t v = 0; v < m_vertexCount; ++v)
        WriteVec3(m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride) + normalAt,
                  Normalised(sums[static_cast<size_t>(v)]));
    if (m_skinned) {
        // Skinned parts are cut along seams: vertices that share a position share the normal.
        std::map<std::array<uint32_t, 3>, gfx::Vector3> byPosition;
        // The key is the bit pattern of the three floats, so only exactly equal positions meet:
        // 0.0 and -0.0 count as different. Comparing integers also gives the map a strict order
        // for any content, which float comparison would not with NaN.
        auto key = [&](int32_t v) {
            std::array<uint32_t, 3> k{};
            std::memcpy(k.data(), m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride) +
                                      m_offsets[MeshPosition], sizeof(k));
            return k;
        };
        // All normals of a position must be summed before the first one is written back, hence two
        // passes. What is summed are the finished vertex normals, so each copy of a vertex counts
        // once, however many triangles it has.
        for (int32_t v = 0; v < m_vertexCount; ++v)
            byPosition[key(v)] += ReadVec3(m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride) + normalAt);
        for (int32_t v = 0; v < m_vertexCount; ++v)
            WriteVec3(m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride) + normalAt,
                      Normalised(byPosition[key(v)]));
    }
    m_verticesChanged = true;
}

// Rebuilds the vertex data in another layout: components that both layouts have are copied, new
// ones get a default. Does nothing when the mesh already has this fvf or when the new layout has
// no size. The vertex count and the indices stay as they are.
void C3DMesh::ConvertLayout(uint32_t fvf)
{
    if (!EnsureVertexCopy())
        return;
    if (!m_hasVertexBuffer || fvf == m_fvf)
        return;
    // Both sets of offsets are needed during the copy: m_offsets describes the source until
    // ComputeOffsets runs at the end, newOffsets the target.
    int32_t newOffsets[MeshComponentCount];
    MeshFvfOffsets(fvf, newOffsets);
    const int32_t newStride = MeshFvfVertexSize(fvf);
    if (newStride <= 0)
        return;
    const int32_t oldSets = TexSetCount(m_fvf);
    const int32_t newSets = TexSetCount(fvf);
    // Must be settled here, while m_offsets still describes the old layout; after the switch
    // HasComponent would find the new, empty normals.
    const bool addsNormals = newOffsets[MeshNormal] >= 0 && !HasComponent(MeshNormal, 12);
    // Zero filled, so texture coordinates without a source read as 0 and not as leftover memory.
    std::vector<uint8_t> out(static_cast<size_t>(newStride) * static_cast<size_t>(m_vertexCount), 0);
    for (int32_t v = 0; v < m_vertexCount; ++v) {
        const uint8_t* from = m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride);
        uint8_t* to = out.data() + static_cast<size_t>(v) * static_cast<size_t>(newStride);
        if (newOffsets[MeshPosition] >= 0)
            WriteVec3(to + newOffsets[MeshPosition],
                      HasComponent(MeshPosition, 12) ? ReadVec3(from + m_offsets[MeshPosition]) : gfx::Vector3{});
        // The upward normal is a stand-by: it stays if ComputeNormals returns early at the end,
        // for instance because the mesh has no indices.
        if (newOffsets[MeshNormal] >= 0)
            WriteVec3(to + newOffsets[MeshNormal],
                      HasComponent(MeshNormal, 12) ? ReadVec3(from + m_offsets[MeshNormal]) : gfx::Vector3{0.0f, 1.0f, 0.0f});
        // A colour the old layout lacks becomes opaque white, which leaves later multiplication by
        // it without effect.
        for (int32_t c : {int32_t{MeshDiffuse}, int32_t{MeshSpecular}})
            if (newOffsets[c] >= 0)
                WriteU32(to + newOffsets[c], HasComponent(c, 4) ? ReadU32(from + m_offsets[c]) : 0xFFFFFFFFu);
        for (int32_t k = 0; k < newSets; ++k) {
            // Extra sets repeat the last old one. Going from one set to two, k = 1 takes source 0,
            // so both sets are equal. With no old sets the source is -1 and the set stays zero.
            const int32_t source = std::min(k, oldSets - 1);
            if (source < 0)
                continue;
            // Sets may differ in size, so only the shared part is copied: from three floats to
            // two, 8 of the 12 bytes. In the other direction the third float keeps its zero.
            const int32_t bytes = std::min(MeshFvfTexSetSize(m_fvf, source), MeshFvfTexSetSize(fvf, k));
            if (HasComponent(MeshTexCoord0 + source, bytes))
                std::memcpy(to + newOffsets[MeshTexCoord0 + k], from + m_offsets[MeshTexCoord0 + source],
                            static_cast<size_t>(bytes));
        }
    }
    // From here on the mesh is in the new layout. Data, fvf, stride and flags have to change
    // together and before ComputeOffsets, or offsets and bytes would not match.
    m_vertices = std::move(out);
    m_fvf = fvf;
    m_stride = newStride;
    m_skinned = fvf == kMeshFvfSkinned;
    m_tangentSpace = false;
    m_verticesChanged = true;
    ComputeOffsets();
    // Comes last because it reads and writes through the new offsets, and uses the m_skinned value
    // set above to decide whether seams are joined.
    if (addsNormals)
        ComputeNormals();
}

// Rebuilds the vertices as TangentVertex. It sums texture directions per triangle, then makes
// tangent and binormal perpendicular to the normal of each vertex. A second call returns at once
// because of m_tangentSpace.
void C3DMesh::ConvertToTangentSpace()
{
    if (!EnsureVertexCopy())
        return;
    if (m_tangentSpace || !m_hasVertexBuffer)
        return;
    const int32_t oldSets = TexSetCount(m_fvf);
    std::vector<TangentVertex> out(static_cast<size_t>(m_vertexCount));
    for (int32_t v = 0; v < m_vertexCount; ++v) {
        const uint8_t* from = m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride);
        TangentVertex& to = out[static_cast<size_t>(v)];
        if (HasComponent(MeshPosition, 12))
            to.position = ReadVec3(from + m_offsets[MeshPosition]);
        to.normal = HasComponent(MeshNormal, 12) ? ReadVec3(from + m_offsets[MeshNormal]) : gfx::Vector3{0.0f, 1.0f, 0.0f};
        to.colour = HasComponent(MeshDiffuse, 4) ? ReadU32(from + m_offsets[MeshDiffuse]) : 0xFFFFFFFFu;
        float* sets[2] = {to.uv0, to.uv1};
        for (int32_t k = 0; k < 2; ++k) {
            // A mesh with one texture set gets it in both uv0 and uv1. That matters because the
            // tangents below are built from uv1. At most two floats per set are kept.
            const int32_t source = std::min(k, oldSets - 1);
            const int32_t bytes = source >= 0 ? std::min(8, MeshFvfTexSetSize(m_fvf, source)) : 0;
            if (bytes > 0 && HasComponent(MeshTexCoord0 + source, bytes))
                std::memcpy(sets[k], from + m_offsets[MeshTexCoord0 + source], static_cast<size_t>(bytes));
        }
    }
    // Binormal sums are kept outside the vertices, since they only serve to choose a sign later
    // and are not stored themselves.
    std::vector<gfx::Vector3> binormalSums(out.size());
    for (int64_t k = 0; k + 2 < m_indexCount; k += 3) {
        const uint16_t i0 = m_indices[static_cast<size_t>(k)];
        const uint16_t i1 = m_indices[static_cast<size_t>(k + 1)];
        const uint16_t i2 = m_indices[static_cast<size_t>(k + 2)];
        if (i0 >= m_vertexCount || i1 >= m_vertexCount || i2 >= m_vertexCount)
            continue;
        const TangentVertex& a = out[i0];
        const TangentVertex& b = out[i1];
        const TangentVertex& c = out[i2];
        const gfx::Vector3 e1 = b.position - a.position;
        const gfx::Vector3 e2 = c.position - a.position;
        const float du1 = b.uv1[0] - a.uv1[0], dv1 = b.uv1[1] - a.uv1[1];
        const float du2 = c.uv1[0] - a.uv1[0], dv2 = c.uv1[1] - a.uv1[1];
        // Twice the signed area of the triangle in texture space. It is negative where the texture
        // is mirrored, and zero where the three coordinates lie on one line, which would make the
        // division below fail.
        const float area = du1 * dv2 - du2 * dv1;
        if (area == 0.0f)
            continue;  // no texture direction to follow; its vertices take their other triangles'
        const float r = 1.0f / area;
        // Solves for the direction in space in which u grows, and below it the one for v. With uv1
        // at (0,0), (2,0) and (0,1), du1 = 2, dv2 = 1, the others are 0 and area = 2, so s is e1 /
        // 2 and t is e2: the movement per whole unit of u and v.
        const gfx::Vector3 s = (e1 * dv2 - e2 * dv1) * r;
        const gfx::Vector3 t = (e2 * du1 - e1 * du2) * r;
        for (uint16_t i : {i0, i1, i2}) {
            out[i].tangent += s;
            binormalSums[i] += t;
        }
    }
    for (size_t v = 0; v < out.size(); ++v) {
        TangentVertex& vertex = out[v];
        const gfx::Vector3 n = vertex.normal;
        const gfx::Vector3 s = vertex.tangent;
        // Takes out the part of the summed tangent that runs along the normal. With n = (0,1,0)
        // and s = (1,1,0) the dot product is 1 and (1,0,0) is left. This needs a unit normal to
        // come out perpendicular.
        vertex.tangent = Normalised(s - n * gfx::Vec3Dot(n, s));
        const gfx::Vector3 cross = CrossOf(n, vertex.tangent);
        // The cross product alone gives the same handedness everywhere. Comparing it with the
        // summed v direction flips it where the texture is mirrored.
        const float sign = gfx::Vec3Dot(cross, binormalSums[v]) < 0.0f ? -1.0f : 1.0f;
        vertex.binormal = Normalised(cross * sign);
    }
    m_vertices.resize(out.size() * sizeof(TangentVertex));
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!out.empty())
        std::memcpy(m_vertices.data(), out.data(), m_vertices.size());
    m_fvf = kMeshFvfXyz | kMeshFvfNormal | kMeshFvfDiffuse | 0x200;  // the components the declaration shares
    m_stride = static_cast<int32_t>(sizeof(TangentVertex));
    // The new vertex has no room for skinning data, so the flag has to go with it.
    m_skinned = false;
    m_tangentSpace = true;
    m_verticesChanged = true;
    ComputeOffsets();
}

// Bakes light into the diffuse colour by scaling it, so a second call darkens or brightens the
// result of the first. The lights array is changed too: its directions come back normalised. A
// null array leaves only the ambient part.
void C3DMesh::ApplyDirectionalLights(MeshLight* lights, int32_t lightCount, const MeshColour& ambient)
{
    if (!EnsureVertexCopy())
        return;
    if (!m_hasVertexBuffer || !HasComponent(MeshNormal, 12) || !HasComponent(MeshDiffuse, 4))
        return;
    lightCount = lights ? std::max(0, lightCount) : 0;
    for (int32_t l = 0; l < lightCount; ++l)
        lights[l].direction = Normalised(lights[l].direction);
    for (int32_t v = 0; v < m_vertexCount; ++v) {
        uint8_t* vertex = m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride);
        const gfx::Vector3 n = ReadVec3(vertex + m_offsets[MeshNormal]);
        float factor[3] = {ambient.r, ambient.g, ambient.b};
        for (int32_t l = 0; l < lightCount; ++l) {
            // The direction is the way the light travels, so it is negated: a normal of (0,1,0)
            // under light going (0,-1,0) gives 1. Surfaces turned away get 0, not a negative
            // amount.
            const float facing = std::max(0.0f, -gfx::Vec3Dot(n, lights[l].direction));
            factor[0] += facing * lights[l].diffuse.r;
            factor[1] += facing * lights[l].diffuse.g;
            factor[2] += facing * lights[l].diffuse.b;
        }
        const uint32_t old = ReadU32(vertex + m_offsets[MeshDiffuse]);
        // Alpha is carried over unchanged. With ambient 0.25 and one fully facing light of 0.5,
        // the factor is 0.75 and a channel of 200 becomes 150.
        WriteU32(vertex + m_offsets[MeshDiffuse],
                 (old & 0xFF000000u) | ScaleChannel(old, 16, factor[0]) | ScaleChannel(old, 8, factor[1]) |
                     ScaleChannel(old, 0, factor[2]));
    }
    m_verticesChanged = true;
}

// Lights leaves without using stored normals: each corner is lit as if it faced away from the
// centre of its triangle, and a vertex takes the average over its triangles. Unlike
// ApplyDirectionalLights it replaces the old colour, so calling it again does not build up. It
// also normalises the caller's light directions.
void C3DMesh::ApplyFoliageLighting(MeshLight* lights, int32_t lightCount, const MeshColour& sky, const MeshColour& ground)
{
    if (!EnsureVertexCopy())
        return;
    if (!m_hasVertexBuffer || !m_hasIndexBuffer || !HasComponent(MeshPosition, 12) || !HasComponent(MeshDiffuse, 4))
        return;
    lightCount = lights ? std::max(0, lightCount) : 0;
    for (int32_t l = 0; l < lightCount; ++l)
        lights[l].direction = Normalised(lights[l].direction);
    std::vector<std::array<float, 3>> sums(static_cast<size_t>(m_vertexCount), {0.0f, 0.0f, 0.0f});
    std::vector<int32_t> counts(static_cast<size_t>(m_vertexCount), 0);
    for (int64_t k = 0; k + 2 < m_indexCount; k += 3) {
        const uint16_t idx[3] = {m_indices[static_cast<size_t>(k)], m_indices[static_cast<size_t>(k + 1)],
                                 m_indices[static_cast<size_t>(k + 2)]};
        if (idx[0] >= m_vertexCount || idx[1] >= m_vertexCount || idx[2] >= m_vertexCount)
            continue;
        const gfx::Vector3 p[3] = {PositionAt(idx[0]), PositionAt(idx[1]), PositionAt(idx[2])};
        const gfx::Vector3 centre = (p[0] + p[1] + p[2]) / 3.0f;
        for (int c = 0; c < 3; ++c) {
            const gfx::Vector3 n = Normalised(p[c] - centre);
            // Maps the height of the normal from -1..1 to 0..1: straight up gives 1 and pure sky,
            // straight down 0 and pure ground, sideways 0.5 and half of each.
            const float w = (n.y + 1.0f) * 0.5f;
            float colour[3] = {w * sky.r + (1.0f - w) * ground.r, w * sky.g + (1.0f - w) * ground.g,
                               w * sky.b + (1.0f - w) * ground.b};
            for (int32_t l = 0; l < lightCount; ++l) {
                const float facing = std::max(0.0f, -gfx::Vec3Dot(n, lights[l].direction));
                colour[0] += facing * lights[l].diffuse.r;
                colour[1] += facing * lights[l].diffuse.g;
                colour[2] += facing * lights[l].diffuse.b;
            }
            for (int ch = 0; ch < 3; ++ch)
                sums[idx[c]][static_cast<size_t>(ch)] += colour[ch];
            ++counts[idx[c]];
        }
    }
    for (int32_t v = 0; v < m_vertexCount; ++v) {
        const int32_t count = counts[static_cast<size_t>(v)];
        // A vertex that no triangle reached keeps its colour, and the division by zero is avoided.
        if (count == 0)
            continue;
        uint8_t* at = m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride) + m_offsets[MeshDiffuse];
        const auto& sum = sums[static_cast<size_t>(v)];
        const float n = static_cast<float>(count);
        WriteU32(at, (ReadU32(at) & 0xFF000000u) | UnitToChannel(sum[0] / n, 16) | UnitToChannel(sum[1] / n, 8) |
                         UnitToChannel(sum[2] / n, 0));
    }
    m_verticesChanged = true;
}

// Writes one colour, alpha included, to the vertices of one effect's subsets, or of all subsets
// when effectName is null. A vertex shared with another subset changes there as well.
void C3DMesh::SetVertexColour(const char* effectName, uint32_t argb, IMeshEffectSource* effects)
{
    if (!EnsureVertexCopy())
        return;
    if (!m_hasVertexBuffer || !m_hasIndexBuffer || !HasComponent(MeshDiffuse, 4))
        return;
    // Effect names are unique in their manager, so the name picks one effect.
    CShader* wanted = nullptr;
    if (effectName) {
        wanted = effects ? effects->FindEffect(effectName) : nullptr;
        // Without this return an unknown name would leave wanted null and so match every subset
        // that has no effect.
        if (!wanted)
            return;
    }
    for (const MeshSubset* subset : m_subsets) {
        if (effectName && subset->effect != wanted)
            continue;
        int64_t first = 0, end = 0;
        if (!TriangleIndexRange(*subset, first, end))
            continue;
        for (int64_t k = first; k < end; ++k) {
            const uint16_t v = m_indices[static_cast<size_t>(k)];
            if (v < m_vertexCount)
                WriteU32(m_vertices.data() + static_cast<size_t>(v) * static_cast<size_t>(m_stride) + m_offsets[MeshDiffuse],
                         argb);
        }
    }
    m_verticesChanged = true;
}

// Builds the sphere as s + 1 rings from pole to pole in local buffers, then replaces whatever the
// mesh held with one subset. The uScale and vScale arguments count only for plain mapping.
void C3DMesh::CreateSphere(float radius, int32_t segments, float uScale, float vScale, CTexture* texture, bool coloured,
                           uint32_t argb, bool sphericalMapping)
{
    // 180 segments is the most that 16-bit indices reach.
    const int32_t s = std::clamp(segments, 3, 180);
    // A ring has one vertex more than its 2 * s steps: the last shares the place of the first but
    // carries the end value of u, so the texture does not run backwards across the seam. With s =
    // 180 this gives 181 * 361 = 65341 vertices; 181 would give 66066, past 65536.
    const int32_t ringSize = 2 * s + 1;
    const int32_t vertexCount = (s + 1) * ringSize;
    const uint32_t fvf = coloured ? kMeshFvfSphereColour : kMeshFvfSphereLit;
    // Position 12 bytes and uv 8, with either a 4-byte colour or a 12-byte normal between them.
    // The offsets written below rely on this order.
    const int32_t stride = coloured ? 24 : 32;
    std::vector<uint8_t> vertices(static_cast<size_t>(vertexCount) * static_cast<size_t>(stride), 0);
    for (int32_t i = 0; i <= s; ++i) {
        const float polar = gfx::kPi * static_cast<float>(i) / static_cast<float>(s);
        for (int32_t j = 0; j < ringSize; ++j) {
            const float azimuth = gfx::kPi * static_cast<float>(j) / static_cast<float>(s);
            const gfx::Vector3 unit{std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * std::sin(azimuth)};
            float uv[2] = {0.0f, 0.0f};
            const float ring = static_cast<float>(i) / static_cast<float>(s);
            if (sphericalMapping) {
                uv[0] = 0.5f + ring * std::cos(azimuth);
                uv[1] = 0.5f + ring * std::sin(azimuth);
            } else {
                uv[0] = static_cast<float>(j) / static_cast<float>(2 * s) * uScale;
                // With vScale = 2, v reaches 1 at the equator and stays there for the lower half.
                uv[1] = std::clamp(vScale * ring, 0.0f, 1.0f);
            }
            uint8_t* at = vertices.data() + static_cast<size_t>(i * ringSize + j) * static_cast<size_t>(stride);
            WriteVec3(at, unit * radius);
            if (coloured) {
                WriteU32(at + 12, argb);
                std::memcpy(at + 16, uv, sizeof(uv));
            } else {
                WriteVec3(at + 12, Normalised(unit * radius));
                std::memcpy(at + 24, uv, sizeof(uv));
            }
        }
    }
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(s) * static_cast<size_t>(2 * s) * 6);
    const int32_t last = vertexCount - 1;
    // The largest index, b + 2 in the last cell of the last ring, is exactly last, so the minimum
    // does not alter any index of this grid.
    auto push = [&](int32_t index) { indices.push_back(static_cast<uint16_t>(std::min(index, last))); };
    for (int32_t i = 0; i < s; ++i)
        for (int32_t j = 0; j < 2 * s; ++j) {
            const int32_t a = i * ringSize + j;
            // One less than the vertex below a, so b + 1 lies under a and b + 2 under a + 1. With
            // s = 3 the first cell has a = 0 and b = 6, giving triangles 0, 1, 7 and 1, 8, 7.
            const int32_t b = a + 2 * s;
            push(a); push(a + 1); push(b + 1);
            push(a + 1); push(b + 2); push(b + 1);
        }
    // Clears the old content before the new buffers go in; called later it would take them away
    // again.
    Release();
    SetVertexData(fvf, stride, vertexCount, vertices.data());
    SetIndexData(static_cast<int32_t>(indices.size()), indices.data());
    SetName("Sphere");
    const int32_t subset = AddSubset("Sphere", 0, 0, vertexCount, 0, static_cast<int32_t>(indices.size() / 3), nullptr);
    m_subsets[subset]->textures[0] = texture;
    ComputeBounds();
    ComputeOffsets();
}
