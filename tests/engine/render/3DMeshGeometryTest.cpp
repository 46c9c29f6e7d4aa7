/*
 * Checks C3DMesh on small meshes whose bounds, normals, tangents and vertex colours can be worked
 * out by hand. A typical test fills a vertex array, hands it to CreateFromMemory with a format
 * code and stride, adds subsets that name index ranges, runs one operation, and compares the
 * resulting bytes. The order matters: subsets and their matrices must be in place before bounds or
 * normals are computed, and ComputeBounds must run before TransformBounds. The helper readers find
 * a component through the mesh's current stride and offset table, so they still work after a
 * layout conversion. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/render/3DMesh.h"

namespace {

// Vertex of the layout 0x152: position, normal, diffuse colour, one texture set.
struct LitVertex {
    float    p[3];
    float    n[3];
    uint32_t colour;
    float    uv[2];
};
// The tests pass 36 as a literal stride, so padding or a new field must fail here rather than
// shift the data: 12 + 12 + 4 + 8 = 36.
static_assert(sizeof(LitVertex) == 36);

// One triangle spanning the box (-1, -2, -3) .. (1, 2, 3), bounds computed.
void MakeSlantedTriangle(C3DMesh& mesh)
{
    // The first two vertices are opposite corners of the box and fix its extents by themselves;
    // the third only gives the triangle an area.
    const float    positions[][3] = {{-1, -2, -3}, {1, 2, 3}, {1, -2, 3}};
    const uint16_t indices[]      = {0, 1, 2};
    // A fatal assertion returns from this helper alone, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(mesh.CreateFromMemory(0x002, positions, 3, 12, indices, 3));
    mesh.AddSubset(nullptr, 0, 0, 3, 0, 1, nullptr);
    mesh.ComputeBounds();
}

// Copies the bytes out instead of casting the pointer, so neither alignment nor aliasing matters.
// The vertex index is not range-checked.
gfx::Vector3 Position(const C3DMesh& mesh, int32_t v)
{
    gfx::Vector3 p;
    std::memcpy(&p, mesh.VertexBytes() + v * mesh.GetStride() + mesh.GetComponentOffset(MeshPosition), sizeof(p));
    return p;
}

// Valid only for a layout that has normals: a missing component has offset -1, and the copy would
// then start one byte before the vertex.
gfx::Vector3 Normal(const C3DMesh& mesh, int32_t v)
{
    gfx::Vector3 n;
    std::memcpy(&n, mesh.VertexBytes() + v * mesh.GetStride() + mesh.GetComponentOffset(MeshNormal), sizeof(n));
    return n;
}

// Returns the packed diffuse value with alpha in the top byte, then red, green and blue. The
// layout must contain a diffuse colour.
uint32_t Colour(const C3DMesh& mesh, int32_t v)
{
    uint32_t c = 0;
    std::memcpy(&c, mesh.VertexBytes() + v * mesh.GetStride() + mesh.GetComponentOffset(MeshDiffuse), sizeof(c));
    return c;
}

// The tolerance is absolute and applies per axis, so larger coordinates or longer chains of
// arithmetic need a wider eps from the caller.
void ExpectNear(const gfx::Vector3& a, const gfx::Vector3& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// A lit quad in the x-z plane facing up, coloured grey, with its own subset.
void MakeLitQuad(C3DMesh& mesh, uint32_t colour = 0xFF808080u)
{
    // The normals are supplied as (0, 1, 0), so lighting tests need no ComputeNormals call.
    // Neither normals nor bounds are computed here; a test that needs the box must call
    // ComputeBounds itself.
    const LitVertex v[4] = {{{0, 0, 0}, {0, 1, 0}, colour, {0, 0}},
                            {{1, 0, 0}, {0, 1, 0}, colour, {1, 0}},
                            {{1, 0, 1}, {0, 1, 0}, colour, {1, 1}},
                            {{0, 0, 1}, {0, 1, 0}, colour, {0, 1}}};
    const uint16_t i[6] = {0, 3, 2, 0, 2, 1};
    ASSERT_TRUE(mesh.CreateFromMemory(0x152, v, 4, 36, i, 6));
    mesh.AddSubset("Quad", 0, 0, 4, 0, 2, nullptr);
}

}  // namespace

TEST(MeshBounds, SubsetBoxesAndTheMeshBoxThroughSubsetMatrices)
{
    // Vertex 4 is far away but no triangle uses it; subset 1 is moved by its matrix.
    const float positions[][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {100, 100, 100}, {-1, -1, -1}, {1, 1, 1}};
    // The first six indices form two triangles for subset a. The last three name vertex 5 twice:
    // the triangle has no area, but its corners still span the box -1 .. 1.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3, 5, 6, 5};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(0x002, positions, 7, 12, indices, 9));
    mesh.AddSubset("a", 0, 0, 4, 0, 2, nullptr);
    // The start is counted in indices, not triangles, hence 6. The vertex range of 7 includes the
    // far vertex 4, so a box taken from the range instead of the indices would reach 100.
    mesh.AddSubset("b", 0, 0, 7, 6, 1, nullptr);
    // Set before ComputeBounds, because the mesh box is built from the subset boxes as moved by
    // their matrices.
    gfx::MatrixTranslation(&mesh.GetSubset(1)->matrix, 10, 0, 0);
    mesh.ComputeBounds();

    const MeshSubset* a = mesh.GetSubset(0);
    EXPECT_EQ(a->box[0], (gfx::Vector3{0, 0, 0}));
    EXPECT_EQ(a->box[7], (gfx::Vector3{2, 1, 3}));
    EXPECT_EQ(a->box[1], (gfx::Vector3{2, 0, 0}));  // bit 0: maximum x
    EXPECT_EQ(a->box[2], (gfx::Vector3{0, 1, 0}));  // bit 1: maximum y
    EXPECT_EQ(a->box[4], (gfx::Vector3{0, 0, 3}));  // bit 2: maximum z
    const MeshSubset* b = mesh.GetSubset(1);
    EXPECT_EQ(b->box[0], (gfx::Vector3{-1, -1, -1}));  // the subset's own box stays untransformed
    EXPECT_EQ(b->box[7], (gfx::Vector3{1, 1, 1}));

    const gfx::Vector3* box = mesh.GetLocalBox();
    // Subset a covers x 0 .. 2, y 0 .. 1, z 0 .. 3; subset b after its move covers x 9 .. 11 and
    // -1 .. 1 on the other axes. The union is x 0 .. 11, y -1 .. 1, z -1 .. 3.
    EXPECT_EQ(box[0], (gfx::Vector3{0, -1, -1}));
    EXPECT_EQ(box[7], (gfx::Vector3{11, 1, 3}));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(box[k].x, (k & 1) ? 11.0f : 0.0f);
        EXPECT_EQ(box[k].y, (k & 2) ? 1.0f : -1.0f);
        EXPECT_EQ(box[k].z, (k & 4) ? 3.0f : -1.0f);
    }
    ExpectNear(mesh.GetLocalCentre(), {5.5f, 0, 1});
    // The radius is half the box diagonal: half extents 5.5, 1 and 2 give the square root of
    // 35.25, about 5.94.
    EXPECT_NEAR(mesh.GetRadius(), std::sqrt(5.5f * 5.5f + 1 + 4), 1e-5f);
}

TEST(MeshBounds, TransformBoundsPlanesFaceInwardAndVerticesMove)
{
    C3DMesh mesh;
    ASSERT_NO_FATAL_FAILURE(MakeSlantedTriangle(mesh));
    gfx::Matrix rotate, move, world, mirror;
    gfx::MatrixRotationYawPitchRoll(&rotate, 0.7f, 0.3f, -0.2f);
    gfx::MatrixTranslation(&move, 5, 2, -3);
    gfx::MatrixMultiply(&world, rotate, move);
    gfx::MatrixScaling(&mirror, -1, 1, 1);
    struct Case {
        const char* what;
        gfx::Matrix matrix;
    };
    // A mirror reverses the winding of the box corners, so planes built from corners in a fixed
    // order would face outward unless that is corrected.
    const Case cases[] = {{"rotated and moved", world}, {"mirrored", mirror}};
    // The local box is centred on the origin, so these are its half extents. Rotation, translation
    // and mirroring preserve distances, so one table serves both cases.
    const float distances[6] = {3, 3, 1, 1, 2, 2};  // z-min, z-max, x-min, x-max, y-max, y-min
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case runs on the same mesh, yet its expected corners come from the local box
        // alone: a transform replaces the previous one and does not accumulate.
        mesh.TransformBounds(c.matrix);
        EXPECT_TRUE(mesh.IsTransformed());
        for (int k = 0; k < 8; ++k) {
            gfx::Vector3 expected;
            gfx::Vec3TransformCoord(&expected, mesh.GetLocalBox()[k], c.matrix);
            ExpectNear(mesh.GetBox()[k], expected);
        }
        gfx::Vector3 centre;
        gfx::Vec3TransformCoord(&centre, mesh.GetLocalCentre(), c.matrix);
        ExpectNear(mesh.GetCentre(), centre);
        for (int f = 0; f < 6; ++f)
            EXPECT_NEAR(gfx::PlaneDotCoord(mesh.GetBoxPlanes()[f], mesh.GetCentre()), distances[f], 1e-4f) << "face " << f;
        // A point beyond x-max is outside that face only.
        gfx::Vector3 outside;
        // With x-max at 1, the point x = 3 has signed distance 1 - 3 = -2 to face 3 and 3 + 1 = 4
        // to face 2. The y and z faces still see 2 and 3, so a single face rejects it.
        gfx::Vec3TransformCoord(&outside, {3.0f, 0.0f, 0.0f}, c.matrix);
        for (int f = 0; f < 6; ++f)
            EXPECT_EQ(gfx::PlaneDotCoord(mesh.GetBoxPlanes()[f], outside) < 0.0f, f == 3) << "face " << f;
    }
    // Unlike TransformBounds this changes the vertices themselves and rebuilds the local box. The
    // mirror left by the loop plays no part: the expected positions use the world matrix alone.
    mesh.TransformVertices(world);
    EXPECT_FALSE(mesh.IsTransformed());
    gfx::Vector3 moved;
    gfx::Vec3TransformCoord(&moved, {1, -2, 3}, world);
    ExpectNear(Position(mesh, 2), moved);
    gfx::Vector3 lo, hi;
    gfx::Vec3TransformCoord(&lo, {-1, -2, -3}, world);
    gfx::Vec3TransformCoord(&hi, {1, 2, 3}, world);
    // The new minimum is taken over the three moved vertices, not over the moved corners of the
    // old box, which would generally give a looser fit.
    EXPECT_NEAR(mesh.GetLocalBox()[0].x, std::min({lo.x, hi.x, moved.x}), 1e-5f);
}

TEST(MeshBounds, FlatMeshGivesFinitePlanes)
{
    C3DMesh mesh;
    MakeLitQuad(mesh);
    // MakeLitQuad leaves the bounds uncomputed, and TransformBounds starts from the local box.
    mesh.ComputeBounds();
    mesh.TransformBounds(gfx::Matrix{});
    // With no height, corners that differ only in y coincide, so the four side faces collapse to
    // lines. Their normals have zero length, and normalising them without a guard would yield NaN.
    for (int f = 0; f < 6; ++f) {
        const gfx::Plane& p = mesh.GetBoxPlanes()[f];
        EXPECT_FALSE(std::isnan(p.a) || std::isnan(p.b) || std::isnan(p.c) || std::isnan(p.d)) << "face " << f;
    }
    // The faces across the flat axis are whole planes.
    EXPECT_NEAR(mesh.GetBoxPlanes()[4].b, -1.0f, 1e-6f);
    EXPECT_NEAR(mesh.GetBoxPlanes()[5].b, 1.0f, 1e-6f);
    EXPECT_NEAR(mesh.GetRadius(), std::sqrt(0.5f), 1e-6f);
}

TEST(MeshBounds, BoxPlanesOfAVolumeFaceInwardInTheirOrder)
{
    C3DMesh mesh;
    ASSERT_NO_FATAL_FAILURE(MakeSlantedTriangle(mesh));
    // The default matrix acts as the identity here, so the expected planes are those of the local
    // box.
    mesh.TransformBounds(gfx::Matrix{});
    // Faces z-min, z-max, x-min, x-max, y-max, y-min: inward normals.
    const gfx::Vector3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    // The y pair is stored maximum first, unlike the z and x pairs; code that picks a plane by
    // index depends on this order.
    const float distances[6] = {3, 3, 1, 1, 2, 2};  // from the centre
    for (int f = 0; f < 6; ++f) {
        const gfx::Plane& p = mesh.GetBoxPlanes()[f];
        ExpectNear({p.a, p.b, p.c}, normals[f]);
        EXPECT_NEAR(gfx::PlaneDotCoord(p, {0, 0, 0}), distances[f], 1e-5f) << "face " << f;
    }
}

TEST(MeshNormals, FaceNormalsAveragedAndSkinnedSeamsShared)
{
    // Two triangles folded along the z axis: vertices 1 and 4 sit at the same place.
    struct V {
        // The normals start at zero, so a nonzero value read back must come from ComputeNormals.
        float p[3];
        float n[3];
    };
    const V v[6] = {{{0, 0, 0}, {}}, {{0, 0, 1}, {}}, {{1, 0, 0}, {}},
                    {{0, 0, 0}, {}}, {{0, 0, 1}, {}}, {{0, 1, 0}, {}}};
    const uint16_t i[6] = {0, 1, 2, 3, 5, 4};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(0x012, v, 6, 24, i, 6));
    mesh.AddSubset(nullptr, 0, 0, 6, 0, 2, nullptr);
    // The normal points against (second - first) x (third - first). For vertices 0, 1, 2 that
    // product is (0, 0, 1) x (1, 0, 0) = (0, 1, 0), so the result is (0, -1, 0).
    mesh.ComputeNormals();
    // Plane through (third, second, first).
    ExpectNear(Normal(mesh, 0), {0, -1, 0});
    ExpectNear(Normal(mesh, 2), {0, -1, 0});
    // Vertices 3 and 4 lie exactly on 0 and 1 but keep their own face's normal: this layout leaves
    // the fold sharp, where the skinned layout in the next test smooths it.
    ExpectNear(Normal(mesh, 3), {-1, 0, 0});
    ExpectNear(Normal(mesh, 4), {-1, 0, 0});

    // With the subset moved by a base vertex the same triangles land on other vertices.
    C3DMesh based;
    // Base vertex 3 turns these indices into 3, 5, 4, the second triangle of the mesh above.
    const uint16_t i2[3] = {0, 2, 1};
    ASSERT_TRUE(based.CreateFromMemory(0x012, v, 6, 24, i2, 3));
    based.AddSubset(nullptr, 3, 0, 3, 0, 1, nullptr);
    based.ComputeNormals();
    ExpectNear(Normal(based, 3), {-1, 0, 0});
    // Normalising an empty sum must leave zero; a NaN would fail the comparison.
    ExpectNear(Normal(based, 0), {0, 0, 0});  // no triangle names it
}

TEST(MeshNormals, SkinnedLayoutSharesNormalsAcrossSeams)
{
    // 0x111C: position, four blend weights (the last as bytes), normal, one texture set: 48 bytes.
    struct Skinned {
        float    p[3];
        float    weights[3];
        // Occupies the slot of the fourth blend weight, so the normal begins at 12 + 12 + 4 = 28.
        uint32_t bones;
        float    n[3];
        float    uv[2];
    };
    static_assert(sizeof(Skinned) == 48);
    Skinned v[6] = {};
    const float positions[6][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int k = 0; k < 6; ++k)
        std::memcpy(v[k].p, positions[k], sizeof(v[k].p));
    const uint16_t i[6] = {0, 1, 2, 3, 5, 4};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(kMeshFvfSkinned, v, 6, 48, i, 6));
    EXPECT_TRUE(mesh.m_skinned);
    EXPECT_EQ(mesh.GetComponentOffset(MeshNormal), 28);
    EXPECT_EQ(mesh.GetComponentOffset(MeshTexCoord0), 40);
    mesh.AddSubset(nullptr, 0, 0, 6, 0, 2, nullptr);
    mesh.ComputeNormals();
    // The faces have normals (0, -1, 0) and (-1, 0, 0); their sum (-1, -1, 0) normalised has two
    // components of -0.7071.
    const float h = std::sqrt(0.5f);
    for (int k : {0, 1, 3, 4})
        ExpectNear(Normal(mesh, k), {-h, -h, 0});
    // Vertices 2 and 5 share their position with no other vertex, so they keep the plain normal of
    // their one face.
    ExpectNear(Normal(mesh, 2), {0, -1, 0});
    ExpectNear(Normal(mesh, 5), {-1, 0, 0});
}

TEST(MeshLayout, ConvertLayoutFillsMissingComponents)
{
    // One texture set in, two out: the second copies the first; normals are computed when added.
    struct In {
        float p[3];
        float uv[2];
    };
    const In v[3] = {{{0, 0, 0}, {0.25f, 0.5f}}, {{0, 0, 1}, {1, 0}}, {{1, 0, 0}, {0, 1}}};
    const uint16_t i[3] = {0, 1, 2};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(0x102, v, 3, 20, i, 3));
    mesh.AddSubset(nullptr, 0, 0, 3, 0, 1, nullptr);
    // The target places the normal at 12, diffuse at 24, specular at 28 and the sets at 32 and 40.
    // Colours the source lacks become opaque white.
    mesh.ConvertLayout(0x2D2);  // position, normal, diffuse, specular, two sets
    EXPECT_EQ(mesh.GetFvf(), 0x2D2u);
    EXPECT_EQ(mesh.GetStride(), 48);
    EXPECT_EQ(mesh.GetComponentOffset(MeshSpecular), 28);
    EXPECT_EQ(mesh.GetComponentOffset(MeshTexCoord0 + 1), 40);
    const uint8_t* first = mesh.VertexBytes();
    float uv[4];
    // Reads both sets in one copy, since they are adjacent: 16 bytes from offset 32.
    std::memcpy(uv, first + 32, sizeof(uv));
    EXPECT_EQ(uv[0], 0.25f);
    EXPECT_EQ(uv[1], 0.5f);
    EXPECT_EQ(uv[2], 0.25f);
    EXPECT_EQ(uv[3], 0.5f);
    EXPECT_EQ(Colour(mesh, 1), 0xFFFFFFFFu);
    uint32_t specular = 0;
    std::memcpy(&specular, first + 28, 4);
    EXPECT_EQ(specular, 0xFFFFFFFFu);
    ExpectNear(Normal(mesh, 0), {0, -1, 0});  // computed, not the (0, 1, 0) placeholder
    ExpectNear(Position(mesh, 2), {1, 0, 0});

    // Back to a layout without texture sets, then one with a set: zeros.
    mesh.ConvertLayout(0x012);
    // The previous step dropped the texture sets, so there is nothing left to copy into the new
    // one.
    mesh.ConvertLayout(0x112);
    // The set follows position and normal at 12 + 12 = 24. The array still holds 0.25 and 0.5 from
    // above, so zeros can only come from the mesh.
    std::memcpy(uv, mesh.VertexBytes() + 24, 8);
    EXPECT_EQ(uv[0], 0.0f);
    EXPECT_EQ(uv[1], 0.0f);
    ExpectNear(Normal(mesh, 0), {0, -1, 0});  // kept, not recomputed

    // Normals that were not there before, and a layout without normals keeps the placeholder
    // only when there are no triangles to compute from.
    C3DMesh bare;
    // Reuses the 20-byte vertices with a stride of 12. That is sound for a count of one, because
    // only the first position is read.
    ASSERT_TRUE(bare.CreateFromMemory(0x002, v, 1, 12, nullptr, 0));
    bare.ConvertLayout(0x012);
    ExpectNear(Normal(bare, 0), {0, 0, 0});  // no triangles: the sum is empty
}

// The tangent frame follows the second texture set; the old components are read where the old
// layout really keeps them, so a specular colour before the sets does not shift them.
TEST(MeshLayout, TangentSpaceFromTheLayoutsOwnOffsets)
{
    struct In {
        float    p[3];
        float    n[3];
        uint32_t diffuse;
        uint32_t specular;
        float    uv0[2];
        float    uv1[2];
    };
    static_assert(sizeof(In) == 48);
    struct Case {
        const char* what;
        float       uSign;      // u runs along +x or -x
        // Tangent and binormal are the directions in which u and v of the second set grow. Here v
        // grows along +z in both cases, so reversing u flips the tangent alone.
        gfx::Vector3 tangent;
        gfx::Vector3 binormal;
    };
    const Case cases[] = {{"u along +x", 1.0f, {1, 0, 0}, {0, 0, 1}}, {"u along -x", -1.0f, {-1, 0, 0}, {0, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        In v[4] = {};
        const float xz[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            // The first set is constant and offers no direction, so a correct frame must come from
            // the second. The diffuse value differs per vertex to expose mixed-up vertices, and
            // the odd specular pattern would surface in the texture sets if they were read 4 bytes
            // too early.
            v[k] = {{xz[k][0], 0, xz[k][1]}, {0, 1, 0}, 0xFF102030u + static_cast<uint32_t>(k), 0xDEADBEEFu,
                    {9, 9}, {c.uSign * xz[k][0], xz[k][1]}};
        }
        const uint16_t i[6] = {0, 3, 2, 0, 2, 1};
        C3DMesh mesh;
        ASSERT_TRUE(mesh.CreateFromMemory(0x2D2, v, 4, 48, i, 6));
        mesh.AddSubset(nullptr, 0, 0, 4, 0, 2, nullptr);
        mesh.ConvertToTangentSpace();
        ASSERT_TRUE(mesh.UsesTangentDeclaration());
        // The specular colour is dropped and two vectors are added: 48 - 4 + 24 = 68. The stride
        // must match before the buffer is viewed as TangentVertex below.
        ASSERT_EQ(mesh.GetStride(), 68);
        ASSERT_EQ(mesh.GetVertexCount(), 4);
        const auto* t = reinterpret_cast<const TangentVertex*>(mesh.VertexBytes());
        for (int k = 0; k < 4; ++k) {
            ExpectNear(t[k].position, {xz[k][0], 0, xz[k][1]});
            ExpectNear(t[k].normal, {0, 1, 0});
            EXPECT_EQ(t[k].colour, 0xFF102030u + static_cast<uint32_t>(k));
            EXPECT_EQ(t[k].uv0[0], 9.0f);
            EXPECT_EQ(t[k].uv1[0], c.uSign * xz[k][0]);
            EXPECT_EQ(t[k].uv1[1], xz[k][1]);
            ExpectNear(t[k].tangent, c.tangent);
            ExpectNear(t[k].binormal, c.binormal);
        }
        // Offsets now describe the tangent vertex; a second conversion changes nothing.
        EXPECT_EQ(mesh.GetComponentOffset(MeshDiffuse), 24);
        EXPECT_EQ(mesh.GetComponentOffset(MeshTexCoord0 + 1), 36);
        // Taken as a copy rather than a pointer, so the comparison holds even if the second call
        // were to replace the buffer.
        std::vector<uint8_t> before(mesh.VertexBytes(), mesh.VertexBytes() + 4 * 68);
        mesh.ConvertToTangentSpace();
        EXPECT_EQ(std::vector<uint8_t>(mesh.VertexBytes(), mesh.VertexBytes() + 4 * 68), before);
    }
}

TEST(MeshLayout, TangentSpaceSurvivesDegenerateTextureMapping)
{
    // Every vertex shares one texture coordinate: no direction to follow, but no NaN either.
    struct In {
        float p[3];
        float n[3];
        float uv0[2];
        float uv1[2];
    };
    const In v[3] = {{{0, 0, 0}, {0, 1, 0}, {0, 0}, {0.5f, 0.5f}},
                     {{1, 0, 0}, {0, 1, 0}, {0, 0}, {0.5f, 0.5f}},
                     {{0, 0, 1}, {0, 1, 0}, {0, 0}, {0.5f, 0.5f}}};
    const uint16_t i[3] = {0, 2, 1};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(0x212, v, 3, 40, i, 3));
    // The texture differences along both edges are zero, and so is the determinant that would
    // scale the frame; dividing by it unguarded would give NaN.
    mesh.ConvertToTangentSpace();
    const auto* t = reinterpret_cast<const TangentVertex*>(mesh.VertexBytes());
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(std::isnan(t[k].tangent.x) || std::isnan(t[k].binormal.x));
        ExpectNear(t[k].normal, {0, 1, 0});
    }
}

TEST(MeshLighting, DirectionalLights)
{
    struct Case {
        const char* what;
        // The direction in which the light travels. A surface is lit when it points against its
        // normal, and the length is irrelevant because it gets normalised.
        gfx::Vector3 direction;
        MeshColour   diffuse;
        MeshColour   ambient;
        uint32_t     before;
        uint32_t     after;
    };
    // Each colour channel becomes old x (ambient + diffuse x max(0, -direction . normal)), limited
    // to 255 and truncated; alpha is kept. At 45 degrees the factor is 0.7071: 255 gives 180
    // (0xB4), 100 gives 70 (0x46) and 1 gives 0. In the ambient case blue is 128 x 2 = 256,
    // limited to 255.
    const Case cases[] = {
        {"straight down, half red", {0, -2, 0}, {0.5f, 0, 0, 0}, {0, 0, 0, 0}, 0x80808080u, 0x80400000u},
        {"ambient only, light from below", {0, 1, 0}, {1, 1, 1, 1}, {0.5f, 1, 2, 0}, 0x40808080u, 0x40408000u + 0xFFu},
        {"clamped at 255", {0, -1, 0}, {4, 4, 4, 0}, {0, 0, 0, 0}, 0xFF204080u, 0xFF80FFFFu},
        {"45 degrees, truncated", {1, -1, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, 0x00FF6401u, 0x00B44600u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C3DMesh mesh;
        MakeLitQuad(mesh, c.before);
        // A fresh light per case, since the call writes the normalised direction back into the
        // caller's array.
        MeshLight light{c.direction, c.diffuse};
        mesh.ApplyDirectionalLights(&light, 1, c.ambient);
        EXPECT_NEAR(gfx::Vec3Length(light.direction), 1.0f, 1e-6f);  // normalised in place
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Colour(mesh, k), c.after) << std::hex << Colour(mesh, k);
    }
    // Without normals there is nothing to light.
    const float p[] = {0, 0, 0, 0xFF, 0, 0};
    (void)p;
    struct Coloured {
        float    p[3];
        uint32_t colour;
    };
    const Coloured v[1] = {{{0, 0, 0}, 0xFF808080u}};
    C3DMesh bare;
    ASSERT_TRUE(bare.CreateFromMemory(0x042, v, 1, 16, nullptr, 0));
    MeshLight light{{0, -1, 0}, {1, 1, 1, 1}};
    bare.ApplyDirectionalLights(&light, 1, {1, 1, 1, 1});
    EXPECT_EQ(Colour(bare, 0), 0xFF808080u);
}

TEST(MeshLighting, FoliageLightingMeansOverTriangles)
{
    // One upright triangle; centre (1/3, 1, 0). Sky red, ground blue.
    struct Coloured {
        float    p[3];
        uint32_t colour;
    };
    // The colour channels start at black, so the expected values show that the result is not
    // scaled by the old colour; the distinct alpha bytes show that alpha survives.
    const Coloured v[4] = {{{0, 0, 0}, 0x11000000u}, {{1, 0, 0}, 0x22000000u}, {{0, 3, 0}, 0x33000000u}, {{9, 9, 9}, 0x44ABCDEFu}};
    const uint16_t i[3] = {0, 1, 2};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(0x042, v, 4, 16, i, 3));
    // The first colour is the sky, the second the ground. For vertex 0 the offset from the centre
    // is (-1/3, -1, 0) with length 1.05409, so n.y = -0.94868 and w = 0.02566: red is 6.5, cut to
    // 6, and blue 248.5, cut to 248.
    mesh.ApplyFoliageLighting(nullptr, 0, {1, 0, 0, 1}, {0, 0, 1, 1});
    // w = (n.y + 1) / 2 with n the unit vector from the centre: red = w, blue = 1 - w.
    EXPECT_EQ(Colour(mesh, 0), 0x11060000u + 248u);   // w 0.02566
    EXPECT_EQ(Colour(mesh, 1), 0x22150000u + 233u);   // w 0.08397
    EXPECT_EQ(Colour(mesh, 2), 0x33FD0000u + 1u);     // w 0.99320
    EXPECT_EQ(Colour(mesh, 3), 0x44ABCDEFu);          // in no triangle: untouched

    // A light from straight above adds its share to the upward-facing vertex only.
    C3DMesh lit;
    ASSERT_TRUE(lit.CreateFromMemory(0x042, v, 4, 16, i, 3));
    // Vertices 0 and 1 lie below the centre, so their outward vectors point away from this light
    // and its contribution is cut off at zero.
    MeshLight light{{0, -5, 0}, {0, 0.5f, 0, 0}};
    lit.ApplyFoliageLighting(&light, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
    EXPECT_EQ(Colour(lit, 0), 0x11000000u);
    EXPECT_EQ(Colour(lit, 2), 0x33007D00u);  // 0.5 x 0.98639 x 255 = 125.8
}

TEST(MeshLighting, SetVertexColourByEffectName)
{
    struct Coloured {
        float    p[3];
        uint32_t colour;
    };
    Coloured v[8] = {};
    const uint16_t i[6] = {0, 1, 2, 3, 4, 5};
    class Effects : public IMeshEffectSource {
    public:
        CShader* FindEffect(const char* name) override { return std::strcmp(name, "glass") == 0 ? glass : nullptr; }
        // Serves as a distinct address to compare with the subset's effect. No CShader exists
        // behind it, so it must not be dereferenced.
        CShader* glass = reinterpret_cast<CShader*>(&slot);
        int      slot = 0;
    } effects;
    struct Case {
        const char* name;
        uint32_t    expected[8];
    };
    const uint32_t c = 0xFF00FF00u;
    // An unknown name resolves to null, which must not match the "plain" subset even though its
    // effect is null too. A null name instead colours the vertices named by any index, 0 to 5. For
    // "glass", indices 3 to 5 are used as they stand; adding the base vertex would colour 5 to 7.
    const Case cases[] = {
        {"glass", {0, 0, 0, c, c, c, 0, 0}},  // second subset, base vertex 2 not added
        {nullptr, {c, c, c, c, c, c, 0, 0}},
        {"metal", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "null");
        C3DMesh mesh;
        ASSERT_TRUE(mesh.CreateFromMemory(0x042, v, 8, 16, i, 6));
        mesh.AddSubset("plain", 0, 0, 3, 0, 1, nullptr);
        mesh.AddSubset("glass", 2, 0, 3, 3, 1, effects.glass);
        mesh.SetVertexColour(k.name, c, &effects);
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(Colour(mesh, n), k.expected[n]) << "vertex " << n;
    }
}

TEST(MeshSphere, Shapes)
{
    struct Case {
        int32_t segments;
        // The upper limit is 180, where (180 + 1) x (360 + 1) = 65341 vertices still fit 16-bit
        // indices; 181 segments would need 66066.
        int32_t built;  // segments below 3 become 3
        bool    coloured;
        bool    spherical;
    };
    const Case cases[] = {{1, 3, false, false}, {3, 3, true, false}, {8, 8, false, true}, {500, 180, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("segments " + std::to_string(c.segments));
        C3DMesh mesh;
        // Any distinct address will do, as the test merely compares the pointer.
        CTexture* texture = reinterpret_cast<CTexture*>(&mesh);
        mesh.CreateSphere(2.0f, c.segments, 3.0f, 2.0f, texture, c.coloured, 0x80112233u, c.spherical);
        const int32_t s = c.built;
        // There are s + 1 rings from pole to pole with 2s + 1 vertices each. For s = 3 that is 4 x
        // 7 = 28 vertices, 108 indices and 36 triangles.
        EXPECT_EQ(mesh.GetVertexCount(), (s + 1) * (2 * s + 1));
        EXPECT_EQ(mesh.GetIndexCount(), 12 * s * s);
        // The coloured sphere carries a diffuse value in place of the normal, which accounts for
        // 12 + 4 + 8 = 24 bytes against 12 + 12 + 8 = 32.
        EXPECT_EQ(mesh.GetFvf(), c.coloured ? 0x142u : 0x112u);
        EXPECT_EQ(mesh.GetStride(), c.coloured ? 24 : 32);
        EXPECT_STREQ(mesh.GetName(), "Sphere");
        ASSERT_EQ(mesh.GetSubsetCount(), 1);
        EXPECT_STREQ(mesh.GetSubset(0)->name, "Sphere");
        EXPECT_EQ(mesh.GetSubset(0)->primitiveCount, 4 * s * s);
        EXPECT_TRUE(mesh.GetSubsetTexture(0, 0) == texture);
        const uint16_t* indices = mesh.IndexData();
        int32_t highest = 0;
        for (int32_t k = 0; k < mesh.GetIndexCount(); ++k)
            highest = std::max<int32_t>(highest, indices[k]);
        EXPECT_EQ(highest, mesh.GetVertexCount() - 1);  // the last ring's overflow is clamped
        for (int32_t v = 0; v < mesh.GetVertexCount(); v += 7)
            EXPECT_NEAR(gfx::Vec3Length(Position(mesh, v)), 2.0f, 1e-4f);
        ExpectNear(Position(mesh, 0), {0, 2, 0});
        ExpectNear(Position(mesh, mesh.GetVertexCount() - 1), {0, -2, 0}, 1e-4f);
        // Ring 1, vertex 1: polar and azimuth pi / s.
        const int32_t v = (2 * s + 1) + 1;
        // One angle serves both directions, since the polar step pi / s equals the azimuth step 2
        // pi / (2s). For s = 3 it is 60 degrees and the vertex lies at (0.866, 1, 1.5).
        const float a = gfx::kPi / static_cast<float>(s);
        ExpectNear(Position(mesh, v), gfx::Vector3{std::sin(a) * std::cos(a), std::cos(a), std::sin(a) * std::sin(a)} * 2.0f, 1e-5f);
        float uv[2];
        std::memcpy(uv, mesh.VertexBytes() + v * mesh.GetStride() + (c.coloured ? 16 : 24), sizeof(uv));
        const float ring = 1.0f / static_cast<float>(s);
        // The spherical mapping spreads the rings as circles around (0.5, 0.5) and ignores the
        // repeat factors 3 and 2. The plain mapping applies them and limits v to 1: for s = 3 it
        // gives u = 0.5 and v = 0.667.
        if (c.spherical) {
            EXPECT_NEAR(uv[0], 0.5f + ring * std::cos(a), 1e-6f);
            EXPECT_NEAR(uv[1], 0.5f + ring * std::sin(a), 1e-6f);
        } else {
            EXPECT_NEAR(uv[0], 1.0f / static_cast<float>(2 * s) * 3.0f, 1e-6f);
            EXPECT_NEAR(uv[1], std::min(1.0f, 2.0f * ring), 1e-6f);
        }
        if (c.coloured) {
            uint32_t colour = 0;
            std::memcpy(&colour, mesh.VertexBytes() + v * 24 + 12, 4);
            EXPECT_EQ(colour, 0x80112233u);
        } else {
            // The radius is 2, so half the position is the unit normal.
            ExpectNear(Normal(mesh, v), Position(mesh, v) * 0.5f);
        }
        // CreateSphere computes the bounds itself. Only y is checked because the poles are exact
        // vertices, whereas x may fall short: with 3 segments no ring lies on the equator and the
        // widest reaches 1.73.
        EXPECT_NEAR(mesh.GetLocalBox()[7].y, 2.0f, 1e-5f);
        EXPECT_NEAR(mesh.GetLocalBox()[0].y, -2.0f, 1e-5f);
    }
}

TEST(MeshMemory, CreateFromMemoryRefusesSizesThatDoNotFit)
{
    const float p[2][3] = {{0, 0, 0}, {1, 1, 1}};
    const uint16_t good[3] = {0, 1, 1};
    // Index 2 equals the vertex count, the smallest value out of range.
    const uint16_t bad[3] = {0, 1, 2};
    struct Case {
        const char*     what;
        uint32_t        fvf;
        int32_t         stride;
        const uint16_t* indices;
        bool            ok;
    };
    const Case cases[] = {
        {"fits", 0x002, 12, good, true},
        {"index past the vertices", 0x002, 12, bad, false},
        {"stride below the format", 0x012, 12, good, false},
        {"zero stride", 0x002, 0, good, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C3DMesh mesh;
        EXPECT_EQ(mesh.CreateFromMemory(c.fvf, p, 2, c.stride, c.indices, 3), c.ok);
        // A refused call must leave the mesh without a vertex buffer, not with a partly filled
        // one.
        EXPECT_EQ(mesh.HasVertexBuffer(), c.ok);
    }
}

TEST(MeshLayout, OffsetsFollowTheFormatBits)
{
    struct Case {
        uint32_t fvf;
        int32_t  size;
        int32_t  normal, diffuse, specular, tex0, tex1;
    };
    // Components follow a fixed order: position, blend weights, normal, diffuse, specular, texture
    // sets. An absent one has offset -1 and takes no space, so 0x152 gives 12 + 12 + 4 + 8 = 36.
    // Bits from 16 upward change the size of a set, which moves the sets after it: three floats
    // put set 1 at 12 + 12 = 24.
    const Case cases[] = {
        {0x002, 12, -1, -1, -1, -1, -1},
        {0x152, 36, 12, 24, -1, 28, -1},
        {0x2D2, 48, 12, 24, 28, 32, 40},
        {0x104, 24, -1, -1, -1, 16, -1},            // pre-transformed: four floats of position
        {kMeshFvfSkinned, 48, 28, -1, -1, 40, -1},  // three floats, four weights (the last as bytes)
        {0x10202, 32, -1, -1, -1, 12, 24},          // set 0 of three floats
        {0x30102, 16, -1, -1, -1, 12, -1},          // set 0 of one float
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fvf);
        int32_t offsets[MeshComponentCount];
        MeshFvfOffsets(c.fvf, offsets);
        EXPECT_EQ(MeshFvfVertexSize(c.fvf), c.size);
        EXPECT_EQ(offsets[MeshPosition], 0);
        EXPECT_EQ(offsets[MeshNormal], c.normal);
        EXPECT_EQ(offsets[MeshDiffuse], c.diffuse);
        EXPECT_EQ(offsets[MeshSpecular], c.specular);
        EXPECT_EQ(offsets[MeshTexCoord0], c.tex0);
        EXPECT_EQ(offsets[MeshTexCoord0 + 1], c.tex1);
    }
    // Into a one-float set at the end of the vertex: only u fits, nothing spills over.
    const float v[2][5] = {{0, 0, 0, 0.25f, 0.75f}, {1, 1, 1, 0.5f, 1.0f}};
    C3DMesh mesh;
    ASSERT_TRUE(mesh.CreateFromMemory(0x102, v, 2, 20, nullptr, 0));
    mesh.ConvertLayout(0x30102);
    ASSERT_EQ(mesh.GetStride(), 16);
    float u = 0.0f;
    // Vertex 1 starts at byte 16 and its u lies at 28, the last four bytes of the 32-byte buffer.
    // Copying v as well would write past the end.
    std::memcpy(&u, mesh.VertexBytes() + 16 + 12, 4);
    EXPECT_EQ(u, 0.5f);
    ExpectNear(Position(mesh, 1), {1, 1, 1});
}
