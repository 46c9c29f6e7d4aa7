#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/content/MeshTestReader.h"
#include "tools/content/MeshWriter.h"

namespace {

// Two subsets over a quad and a triangle, textures in a shared table.
MeshSource SampleMesh(int32_t version)
{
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
    b.AddTriangle(a0, a2, a3);
    MeshSource mesh = b.Finish();
    mesh.version        = version;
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
        EXPECT_EQ(mesh.subsets[1].startIndex, 6);
        EXPECT_EQ(mesh.subsets[1].primitiveCount, 1);
        EXPECT_EQ(mesh.subsets[1].minIndex, 4);
        EXPECT_EQ(mesh.subsets[1].vertexCount, 3);
        EXPECT_EQ(mesh.subsets[2].startIndex, 9);
        EXPECT_EQ(mesh.subsets[2].minIndex, 0);
        EXPECT_EQ(mesh.subsets[2].vertexCount, 4);
        EXPECT_FLOAT_EQ(mesh.subsets[0].matrix[0], 1.0f);
        EXPECT_FLOAT_EQ(mesh.subsets[0].matrix[5], 1.0f);
        EXPECT_FLOAT_EQ(mesh.subsets[0].matrix[1], 0.0f);
        EXPECT_FLOAT_EQ(mesh.PositionComponent(2, 0), 5.0f);
        EXPECT_FLOAT_EQ(mesh.PositionComponent(2, 2), 10.0f);
    }
}

TEST(MeshWriter, OlderVersionsKeepOnlyTheFirstTextureOfASubset)
{
    MeshSource source = SampleMesh(4);
    source.subsets[0].textures = {1, 0};
    source.subsets[1].textures = {};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeMesh(source, bytes, error));
    ReadMesh mesh;
    ASSERT_TRUE(CMeshTestReader(bytes).Read(mesh, error)) << error;
    EXPECT_EQ(mesh.subsets[0].textures, std::vector<int32_t>{1});
    EXPECT_EQ(mesh.subsets[1].textures, std::vector<int32_t>{-1});  // none: an empty slot
}

TEST(MeshWriter, RefusesWhatTheLoaderCouldNotHold)
{
    struct Case
    {
        const char* what;
        void (*spoil)(MeshSource&);
    };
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
        MeshSource source = SampleMesh(9);
        c.spoil(source);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(EncodeMesh(source, bytes, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(bytes.empty());
    }
    MeshSource longest = SampleMesh(9);
    longest.subsets[0].name = std::string(63, 'n');
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodeMesh(longest, bytes, error)) << error;
}

TEST(MeshWriter, EmptyRangesAreLeftOutAndSubsetsKeepTheirOrder)
{
    CMeshBuilder b;
    b.BeginSubset("nothing", "", "prelit");
    b.BeginSubset("tri", "t.dds", "prelit");
    const int a = b.AddVertex({0, 0, 0}, {0, 1, 0}, 0, 0, 0);
    const int c = b.AddVertex({0, 0, 1}, {0, 1, 0}, 0, 0, 0);
    const int d = b.AddVertex({1, 0, 1}, {0, 1, 0}, 0, 0, 0);
    b.AddTriangle(a, c, d);
    const MeshSource mesh = b.Finish();
    ASSERT_EQ(mesh.subsets.size(), 1u);
    EXPECT_EQ(mesh.subsets[0].name, "tri");
    EXPECT_EQ(b.TriangleSubsets(), std::vector<int32_t>{1});
}

} // namespace
