// The content tool's writer and the loader agree on every version the game reads.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/3DMesh.h"
#include "tests/engine/render/MeshFileFixture.h"
#include "tools/content/MeshWriter.h"

using namespace meshtest;

namespace {

// Builds two subsets with known totals. "body" has four vertices and a quad of two triangles,
// "glass" three vertices and one triangle, giving 7 vertices and 9 indices in all. "glass"
// therefore starts at index 6 and its lowest vertex is 4, which the test checks after loading.
MeshSource TwoPartMesh()
{
    CMeshBuilder builder;
    builder.BeginSubset("body", "paint.dds", "carpaint");
    builder.SetMaterialColour(0.25f, 0.5f, 0.75f);
    const int32_t a = builder.AddVertex({0, 0, 0}, {0, 1, 0}, 0xFF112233u, 0.0f, 0.0f);
    const int32_t b = builder.AddVertex({0, 0, 2}, {0, 1, 0}, 0xFF112233u, 0.0f, 1.0f);
    const int32_t c = builder.AddVertex({2, 0, 2}, {0, 1, 0}, 0xFF112233u, 1.0f, 1.0f);
    const int32_t d = builder.AddVertex({2, 0, 0}, {0, 1, 0}, 0xFF112233u, 1.0f, 0.0f);
    builder.AddQuad(a, b, c, d);
    builder.BeginSubset("glass", "", "");
    const int32_t e = builder.AddVertex({0, 1, 0}, {0, 0, -1}, 0x80FFFFFFu, 0.0f, 0.0f);
    const int32_t f = builder.AddVertex({0, 2, 0}, {0, 0, -1}, 0x80FFFFFFu, 0.0f, 1.0f);
    const int32_t g = builder.AddVertex({1, 2, 0}, {0, 0, -1}, 0x80FFFFFFu, 1.0f, 1.0f);
    builder.AddTriangle(e, f, g);
    return builder.Finish();
}

}  // namespace

// Encodes the same source for each listed version and loads the result, so a disagreement about
// the layout between writer and loader shows as a failed load or a wrong field.
TEST(MeshWriterAndLoader, EveryVersionRoundTrips)
{
    TempFolder folder;
    for (int32_t version : {2, 4, 5, 8, 9}) {
        SCOPED_TRACE("version " + std::to_string(version));
        MeshSource source = TwoPartMesh();
        source.version = version;
        // These values differ from the mesh's defaults, so a field the version does not carry can
        // be told apart. In version 5 the sort value is set to 17 here but must come back as 0.
        source.headerByte = 3;
        source.sortValue = 17;
        source.distanceClass = 1;
        source.inPhysicsList = false;
        source.inShadowList = true;
        source.castsShadow = false;
        source.receivesEnvMap = false;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeMesh(source, bytes, error)) << error;
        Bytes file;
        file.Raw(bytes.data(), bytes.size());
        const std::string path = folder.Write("piece" + std::to_string(version) + ".msh", file);

        FakeTextures textures;
        FakeEffects effects({"carpaint"});
        C3DMesh mesh;
        ASSERT_TRUE(mesh.Load(path.c_str(), &textures, &effects));
        // Asserted and not just expected, because the comparison of vertex bytes below reads that
        // many vertices from the mesh.
        ASSERT_EQ(mesh.GetVertexCount(), 7);
        EXPECT_EQ(mesh.GetFvf(), static_cast<uint32_t>(kMeshFormatLit));
        EXPECT_EQ(mesh.GetStride(), kMeshStrideLit);
        EXPECT_EQ(std::memcmp(mesh.VertexBytes(), source.vertices.data(), source.vertices.size()), 0);
        // Must hold before the next comparison, which reads this many indices at two bytes each.
        ASSERT_EQ(mesh.GetIndexCount(), static_cast<int32_t>(source.indices.size()));
        EXPECT_EQ(std::memcmp(mesh.IndexData(), source.indices.data(), source.indices.size() * 2), 0);

        EXPECT_EQ(mesh.m_headerByte, version >= 4 ? 3 : 0);
        EXPECT_EQ(mesh.m_sortValue, version >= 6 ? 17 : 0);
        EXPECT_EQ(mesh.m_distanceClass, version >= 7 ? 1 : 0);
        EXPECT_EQ(mesh.m_inPhysicsList, version < 8);
        EXPECT_EQ(mesh.m_inShadowList, version >= 8);
        EXPECT_EQ(mesh.m_castsShadow, version < 9);
        EXPECT_EQ(mesh.m_receivesEnvMap, version < 9);

        ASSERT_EQ(mesh.GetSubsetCount(), 2);
        const MeshSubset* body = mesh.GetSubset(0);
        const MeshSubset* glass = mesh.GetSubset(1);
        ASSERT_TRUE(body && glass);
        EXPECT_STREQ(body->name, "body");
        EXPECT_STREQ(glass->name, "glass");
        // Version 2 stores no effect name, so the subset has none although the manager knows it.
        EXPECT_TRUE(body->effect == (version >= 3 ? effects.FindEffect("carpaint") : nullptr));
        EXPECT_TRUE(glass->effect == nullptr);
        EXPECT_EQ(textures.PathOf(mesh.GetSubsetTexture(0, 0)), folder.path + "/paint.dds");
        EXPECT_TRUE(mesh.GetSubsetTexture(1, 0) == nullptr);
        EXPECT_EQ(body->material.diffuse[1], 0.5f);
        EXPECT_EQ(body->startIndex, 0);
        EXPECT_EQ(body->primitiveCount, 2);
        // The two triangles of "body" take indices 0 to 5.
        EXPECT_EQ(glass->startIndex, 6);
        EXPECT_EQ(glass->primitiveCount, 1);
        EXPECT_EQ(glass->minIndex, 4);
        EXPECT_EQ(glass->vertexCount, 3);
        EXPECT_EQ(mesh.GetLocalBox()[0], (gfx::Vector3{0, 0, 0}));
        // Corner 0 is the minimum and corner 7 the maximum. Height 2 comes only from "glass" and
        // depth 2 only from "body", so the box must cover both subsets.
        EXPECT_EQ(mesh.GetLocalBox()[7], (gfx::Vector3{2, 2, 2}));
    }
}
