/*
 * Builds small meshes with CMeshBuilder, turns them into bytes with EncodeMesh and reads those
 * bytes back through CMeshTestReader, so that writer and reader are held against each other field
 * by field. One group of tests works on a fixed seven-vertex mesh: what each format version keeps,
 * what the encoder refuses, and where the limits lie. The other group cuts a long strip with
 * SplitMeshByCells and compares pieces and whole by the triangles they draw. That comparison goes
 * by vertex bytes, because a piece numbers its vertices anew.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/content/MeshTestReader.h"
#include "tools/content/MeshWriter.h"

namespace {

// Two subsets over a quad and a triangle, textures in a shared table.
MeshSource SampleMesh(int32_t version)
{
    // The builder gives out vertex numbers in order of AddVertex, 0 to 3 for the quad and 4 to 6
    // for the triangle. The tests below rely on these numbers and on twelve indices: six, three
    // and three.
    CMeshBuilder b;
    b.BeginSubset("road", "asphalt.dds", "trackspecular");
    const Vec3 up{0.0f, 1.0f, 0.0f};
    const int a0 = b.AddVertex({0, 0, 0}, up, 0xFF102030u, 0, 0);
    const int a1 = b.AddVertex({0, 0, 10}, up, 0xFF102030u, 0, 1);
    const int a2 = b.AddVertex({5, 0, 10}, up, 0xFF102030u, 1, 1);
    const int a3 = b.AddVertex({5, 0, 0}, up, 0xFF102030u, 1, 0);
    b.AddQuad(a0, a1, a2, a3);
    b.BeginSubset("kerb", "kerb.dds", "");
    const int k0 = b.AddVertex({5, 0.1f, 0}, up, 0xFFFFFFFFu, 0, 0);
    const int k1 = b.AddVertex({5, 0.1f, 10}, up, 0xFFFFFFFFu, 0, 1);
    const int k2 = b.AddVertex({6, 0.1f, 10}, up, 0xFFFFFFFFu, 1, 1);
    b.AddTriangle(k0, k1, k2);
    b.BeginSubset("again", "asphalt.dds", "prelit");  // reuses the first texture's slot
    // Draws with vertices of the first subset and adds none, so its range reaches back to vertex
    // 0.
    b.AddTriangle(a0, a2, a3);
    MeshSource mesh = b.Finish();
    mesh.version        = version;
    // Each value differs from what the reader reports for a field the file lacks (0 for the
    // numbers, true or false the other way round for the flags), so a field that was not written
    // can be told from one that was.
    mesh.headerByte     = 7;
    mesh.sortValue      = 42;
    mesh.distanceClass  = 2;
    mesh.inPhysicsList  = false;
    mesh.inShadowList   = true;
    mesh.castsShadow    = false;
    mesh.receivesEnvMap = false;
    return mesh;
}

TEST(MeshWriter, EveryVersionReadsBackWithItsOwnFields)
{
    struct Case
    {
        int32_t version;
        // Which fields a file of this version carries. Version 6, for instance, has the header
        // byte and the sort value but no distance class, so that class must read back as 0
        // although the source says 2.
        bool    headerByte, sort, distance, lists, shadowFlags, effects, countedTextures;
    };
    const Case cases[] = {
        {1, false, false, false, false, false, false, false}, {2, false, false, false, false, false, false, false},
        {3, false, false, false, false, false, true, false},  {4, true, false, false, false, false, true, false},
        {5, true, false, false, false, false, true, true},    {6, true, true, false, false, false, true, true},
        {7, true, true, true, false, false, true, true},      {8, true, true, true, true, false, true, true},
        {9, true, true, true, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("version " + std::to_string(c.version));
        const MeshSource source = SampleMesh(c.version);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeMesh(source, bytes, error)) << error;
        ReadMesh mesh;
        ASSERT_TRUE(CMeshTestReader(bytes).Read(mesh, error)) << error;
        EXPECT_EQ(mesh.version, c.version);
        EXPECT_EQ(mesh.headerByte, c.headerByte ? 7 : 0);
        EXPECT_EQ(mesh.sortValue, c.sort ? 42 : 0);
        EXPECT_EQ(mesh.distanceClass, c.distance ? 2 : 0);
        EXPECT_EQ(mesh.inPhysicsList, !c.lists);     // defaults true / false until the file says
        EXPECT_EQ(mesh.inShadowList, c.lists);
        EXPECT_EQ(mesh.castsShadow, !c.shadowFlags);
        EXPECT_EQ(mesh.receivesEnvMap, !c.shadowFlags);
        // Textures before subsets, so that the subsets' indices resolve when they are read.
        EXPECT_EQ(mesh.chunkOrder, (std::vector<int32_t>{1, 2, 4, 3}));
        EXPECT_EQ(mesh.formatCode, kMeshFormatLit);
        EXPECT_EQ(mesh.stride, kMeshStrideLit);
        // Four for the quad and three for the triangle; the third subset shares the quad's.
        EXPECT_EQ(mesh.vertexCount, 7);
        EXPECT_EQ(mesh.vertices, source.vertices);
        EXPECT_EQ(mesh.indices, source.indices);
        EXPECT_EQ(mesh.textures, (std::vector<std::string>{"asphalt.dds", "kerb.dds"}));
        ASSERT_EQ(mesh.subsets.size(), 3u);
        EXPECT_EQ(mesh.subsets[0].name, "road");
        EXPECT_EQ(mesh.subsets[0].effect, c.effects ? "trackspecular" : "");
        EXPECT_EQ(mesh.subsets[1].effect, "");
        EXPECT_EQ(mesh.subsets[2].effect, c.effects ? "prelit" : "");
        EXPECT_EQ(mesh.subsets[0].textures, std::vector<int32_t>{0});
        EXPECT_EQ(mesh.subsets[1].textures, std::vector<int32_t>{1});
        EXPECT_EQ(mesh.subsets[2].textures, std::vector<int32_t>{0});
        // Draw ranges: start index, triangles, and the vertices they touch.
        EXPECT_EQ(mesh.subsets[0].startIndex, 0);
        EXPECT_EQ(mesh.subsets[0].primitiveCount, 2);
        EXPECT_EQ(mesh.subsets[0].minIndex, 0);
        EXPECT_EQ(mesh.subsets[0].vertexCount, 4);
        // The quad's two triangles take indices 0 to 5, so the kerb starts at 6 and the third
        // subset at 9.
        EXPECT_EQ(mesh.subsets[1].startIndex, 6);
        EXPECT_EQ(mesh.subsets[1].primitiveCount, 1);
        EXPECT_EQ(mesh.subsets[1].minIndex, 4);
        EXPECT_EQ(mesh.subsets[1].vertexCount, 3);
        EXPECT_EQ(mesh.subsets[2].startIndex, 9);
        EXPECT_EQ(mesh.subsets[2].minIndex, 0);
        // The count spans from the lowest to the highest vertex used: the triangle 0, 2, 3 touches
        // three vertices but its range is 0 to 3, hence four.
        EXPECT_EQ(mesh.subsets[2].vertexCount, 4);
        // Elements 0 and 5 lie on the diagonal of a 4x4 matrix and element 1 beside it: a probe
        // for the identity.
        EXPECT_FLOAT_EQ(mesh.subsets[0].matrix[0], 1.0f);
        EXPECT_FLOAT_EQ(mesh.subsets[0].matrix[5], 1.0f);
        EXPECT_FLOAT_EQ(mesh.subsets[0].matrix[1], 0.0f);
        // Vertex 2 is the quad's corner at (5, 0, 10); components 0 and 2 are its x and z.
        EXPECT_FLOAT_EQ(mesh.PositionComponent(2, 0), 5.0f);
        EXPECT_FLOAT_EQ(mesh.PositionComponent(2, 2), 10.0f);
    }
}

TEST(MeshWriter, OlderVersionsKeepOnlyTheFirstTextureOfASubset)
{
    // Version 4 is the last one without a counted texture list, so each subset has room for one
    // index.
    MeshSource source = SampleMesh(4);
    source.subsets[0].textures = {1, 0};
    source.subsets[1].textures = {};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeMesh(source, bytes, error));
    ReadMesh mesh;
    ASSERT_TRUE(CMeshTestReader(bytes).Read(mesh, error)) << error;
    // The order decides, not the value: of {1, 0} the leading 1 stays and the 0 is dropped.
    EXPECT_EQ(mesh.subsets[0].textures, std::vector<int32_t>{1});
    EXPECT_EQ(mesh.subsets[1].textures, std::vector<int32_t>{-1});  // none: an empty slot
}

TEST(MeshWriter, RefusesWhatTheLoaderCouldNotHold)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*spoil)(MeshSource&);
    };
    // The numbers sit just past a limit. Vertices run from 0 to 6, so index 7 is the first bad
    // one; the third subset starts at index 9 of 12, so a second triangle would read up to index
    // 14; versions end at 9.
    const Case cases[] = {
        {"version 0", [](MeshSource& m) { m.version = 0; }},
        {"version 10", [](MeshSource& m) { m.version = 10; }},
        {"partial vertex", [](MeshSource& m) { m.vertices.pop_back(); }},
        {"index past the vertices", [](MeshSource& m) { m.indices[1] = 7; }},
        {"name of 64 bytes", [](MeshSource& m) { m.subsets[0].name = std::string(64, 'n'); }},
        {"range past the indices", [](MeshSource& m) { m.subsets[2].primitiveCount = 2; }},
        {"negative start", [](MeshSource& m) { m.subsets[1].startIndex = -3; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh mesh for each case, so that one fault alone is the reason for the refusal.
        MeshSource source = SampleMesh(9);
        c.spoil(source);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(EncodeMesh(source, bytes, error));
        EXPECT_FALSE(error.empty());
        // A refusal must leave no half-written output behind, only the error text.
        EXPECT_TRUE(bytes.empty());
    }
    // The other side of the name limit: 63 bytes still pass where 64 were refused.
    MeshSource longest = SampleMesh(9);
    longest.subsets[0].name = std::string(63, 'n');
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodeMesh(longest, bytes, error)) << error;
}

TEST(MeshWriter, EmptyRangesAreLeftOutAndSubsetsKeepTheirOrder)
{
    CMeshBuilder b;
    // Nothing is added before the next BeginSubset, so this subset has no triangles and Finish
    // drops it.
    b.BeginSubset("nothing", "", "prelit");
    b.BeginSubset("tri", "t.dds", "prelit");
    const int a = b.AddVertex({0, 0, 0}, {0, 1, 0}, 0, 0, 0);
    const int c = b.AddVertex({0, 0, 1}, {0, 1, 0}, 0, 0, 0);
    const int d = b.AddVertex({1, 0, 1}, {0, 1, 0}, 0, 0, 0);
    b.AddTriangle(a, c, d);
    const MeshSource mesh = b.Finish();
    ASSERT_EQ(mesh.subsets.size(), 1u);
    EXPECT_EQ(mesh.subsets[0].name, "tri");
    // The builder's own numbering still counts the dropped subset: the one triangle belongs to
    // subset 1 here, though that subset stands at position 0 in the finished mesh.
    EXPECT_EQ(b.TriangleSubsets(), std::vector<int32_t>{1});
}

} // namespace

namespace {

// Holds vertex contents instead of indices, which makes triangles comparable between meshes that
// number their vertices differently.
struct DrawnTriangle
{
    std::string subset;
    std::vector<uint8_t> corners;  // the three vertices' bytes, in order
    bool operator==(const DrawnTriangle&) const = default;
};

// What a mesh draws, triangle by triangle in its order, with the vertex bytes each corner reads.
std::vector<DrawnTriangle> DrawnTriangles(const MeshSource& mesh)
{
    std::vector<DrawnTriangle> out;
    const size_t stride = static_cast<size_t>(mesh.stride);
    for (const MeshSubsetSource& s : mesh.subsets)
        for (int32_t t = 0; t < s.primitiveCount; ++t)
        {
            DrawnTriangle tri{s.name, {}};
            for (int k = 0; k < 3; ++k)
            {
                // Follows one corner from the draw range to a vertex. With startIndex 6, the last
                // corner of the second triangle (t = 1, k = 2) reads indices[11], and baseVertex
                // is added to what stands there.
                const size_t v = static_cast<size_t>(s.baseVertex + mesh.indices[static_cast<size_t>(s.startIndex + 3 * t + k)]);
                // Checks on the way that the subset's declared vertex range covers what it really
                // reads.
                EXPECT_GE(v, static_cast<size_t>(s.minIndex));
                EXPECT_LT(v, static_cast<size_t>(s.minIndex + s.vertexCount));
                tri.corners.insert(tri.corners.end(), mesh.vertices.begin() + static_cast<std::ptrdiff_t>(v * stride),
                                   mesh.vertices.begin() + static_cast<std::ptrdiff_t>((v + 1) * stride));
            }
            out.push_back(tri);
        }
    return out;
}

// A strip of quads along x with two subsets taking turns: it crosses several squares.
MeshSource StripMesh(int quads)
{
    CMeshBuilder b;
    const Vec3 up{0.0f, 1.0f, 0.0f};
    for (int q = 0; q < quads; ++q)
    {
        // Even quads go to the road and odd ones to the kerb, so the subsets alternate along x.
        b.BeginSubset(q % 2 ? "kerb" : "road", q % 2 ? "kerb.dds" : "asphalt.dds", "prelit");
        const float x = static_cast<float>(q) * 30.0f;
        // Each quad adds four vertices of its own, and the first one's colour carries the quad's
        // number.
        const int a = b.AddVertex({x, 0, 0}, up, 0xFF000000u | static_cast<uint32_t>(q), 0, 0);
        const int c = b.AddVertex({x, 0, 8}, up, 0xFF000000u, 0, 1);
        const int d = b.AddVertex({x + 30.0f, 0, 8}, up, 0xFF000000u, 1, 1);
        const int e = b.AddVertex({x + 30.0f, 0, 0}, up, 0xFF000000u, 1, 0);
        b.AddQuad(a, c, d, e);
    }
    MeshSource mesh = b.Finish();
    // Set away from what the reader reports by default, so that a piece which lost the mesh's
    // fields would show.
    mesh.distanceClass = 1;
    mesh.inPhysicsList = false;
    return mesh;
}

} // namespace

// The pieces of a cut mesh draw, all together, every triangle of the whole once with the same
// vertices, each subset's triangles in their order; each piece keeps the mesh's own fields, only
// the vertices it draws, and lies in one square.
TEST(MeshWriter, ACutMeshDrawsWhatTheWholeDrew)
{
    struct Case
    {
        int    quads;
        float  cell;
        size_t pieces;
    };
    // Eight quads reach from x = 0 to 240: squares of 100 give three pieces, squares of 1000 give
    // one, and a size of 0 leaves the mesh whole. A single quad is two triangles; at squares of 10
    // they part into two pieces, though each is wider than a square, because triangles are shared
    // out and not cut.
    for (const Case& c : {Case{8, 100.0f, 3}, Case{8, 1000.0f, 1}, Case{8, 0.0f, 1}, Case{1, 10.0f, 2}})
    {
        SCOPED_TRACE(std::to_string(c.quads) + " quads, squares of " + std::to_string(c.cell));
        const MeshSource whole = StripMesh(c.quads);
        const std::vector<MeshSource> pieces = SplitMeshByCells(whole, c.cell);
        ASSERT_EQ(pieces.size(), c.pieces);
        std::vector<DrawnTriangle> together;
        for (const MeshSource& piece : pieces)
        {
            EXPECT_EQ(piece.distanceClass, whole.distanceClass);
            EXPECT_EQ(piece.inPhysicsList, whole.inPhysicsList);
            EXPECT_EQ(piece.textures, whole.textures);
            std::string error;
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(EncodeMesh(piece, bytes, error)) << error;
            // Marks the vertices the indices reach; one left unmarked was carried into the piece
            // for nothing.
            std::vector<bool> used(static_cast<size_t>(piece.VertexCount()), false);
            for (uint16_t i : piece.indices)
                used[i] = true;
            EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; })) << "a vertex no triangle uses";
            const std::vector<DrawnTriangle> drawn = DrawnTriangles(piece);
            together.insert(together.end(), drawn.begin(), drawn.end());
        }
        // The same triangles, each once; within a piece in the order the whole drew them.
        std::vector<DrawnTriangle> expected = DrawnTriangles(whole);
        ASSERT_EQ(together.size(), expected.size());
        // DrawnTriangle can only be compared for equality, so sorting goes through a pair of name
        // and bytes.
        auto key = [](const DrawnTriangle& t) { return std::make_pair(t.subset, t.corners); };
        auto byKey = [&](const DrawnTriangle& a, const DrawnTriangle& b) { return key(a) < key(b); };
        for (const MeshSource& piece : pieces)
        {
            // Each search starts just after the last match, so a triangle that the whole drew
            // earlier than its predecessor is not found. This needs expected in drawing order and
            // must stay ahead of the sorting below.
            size_t from = 0;
            for (const DrawnTriangle& t : DrawnTriangles(piece))
            {
                const auto at = std::find(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end(), t);
                ASSERT_NE(at, expected.end()) << "out of the whole's order";
                from = static_cast<size_t>(at - expected.begin()) + 1;
            }
        }
        // Pieces come one after another, not in the whole's order. Once both lists are sorted,
        // equality means that no triangle is missing, added or drawn twice.
        std::sort(together.begin(), together.end(), byKey);
        std::sort(expected.begin(), expected.end(), byKey);
        EXPECT_EQ(together, expected);
    }
}
