/*
 * Checks which calls C3DMesh makes on a drawing interface, and in what order, without a graphics
 * device. MakeMesh builds a four-subset mesh, RecordingDevice turns each call into a line of text,
 * and the whole log is compared, so an extra, lost or swapped call fails the test. The remaining
 * tests cover editing subsets, swapping texture sets with their reference counts, and the state of
 * a fresh mesh. Tests that load a mesh write a small file first and take textures from a fake
 * provider that counts references.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/3DMesh.h"
#include "tests/engine/render/MeshFileFixture.h"

using namespace meshtest;

namespace {

// Gives a distinct address for each k from 0 to 15, the size of the array. The pointer is only
// compared and named in these tests; there is no CTexture behind it, so it must not be
// dereferenced.
CTexture* Tex(int k)
{
    static char slots[16];
    return reinterpret_cast<CTexture*>(&slots[k]);
}

CShader* Fx(int k)
{
    // A separate array from the one in Tex, so Fx(1) and Tex(1) differ and Name can tell an effect
    // from a texture.
    static char slots[16];
    return reinterpret_cast<CShader*>(&slots[k]);
}

// Writes every call as a line: what a device saw, in order.
class RecordingDevice : public IMeshDrawDevice {
public:
    void SetMeshSource(const C3DMesh& mesh, uint32_t stream) override
    {
        log.push_back("source " + std::string(mesh.GetName()) + " " + std::to_string(stream));
    }
    void SetTexture(uint32_t stage, CTexture* texture) override
    {
        log.push_back("texture " + std::to_string(stage) + " " + Name(texture));
    }
    void DrawIndexedTriangles(int32_t baseVertex, int32_t minIndex, int32_t vertexCount, int32_t startIndex,
                              int32_t primitiveCount) override
    {
        // The numbers keep the parameter order. "draw 1 0 3 6 1" is base vertex 1, lowest index 0,
        // three vertices, starting at index 6, one triangle.
        log.push_back("draw " + std::to_string(baseVertex) + " " + std::to_string(minIndex) + " " +
                      std::to_string(vertexCount) + " " + std::to_string(startIndex) + " " + std::to_string(primitiveCount));
    }
    uint32_t BeginEffect(CShader* effect) override
    {
        log.push_back("begin " + Name(effect));
        // The result is the number of passes the mesh has to run. Effect 2 asks for two, so its
        // subsets must be drawn twice, once in each pass.
        return effect == Fx(2) ? 2u : 1u;
    }
    void BeginPass(CShader* effect, uint32_t pass) override { log.push_back("pass " + Name(effect) + " " + std::to_string(pass)); }
    void EndPass(CShader* effect) override { log.push_back("end pass " + Name(effect)); }
    void EndEffect(CShader* effect) override { log.push_back("end " + Name(effect)); }
    bool SetEffectTexture(CShader* effect, const char* parameter, CTexture* texture) override
    {
        log.push_back("param " + Name(effect) + " " + parameter + " " + Name(texture));
        return true;
    }

    // Takes a void pointer so that textures and effects share one lookup. Null becomes "none",
    // Tex(3) becomes "t3", and an address from neither array becomes "?".
    static std::string Name(const void* p)
    {
        if (!p)
            return "none";
        for (int k = 0; k < 16; ++k) {
            if (p == Tex(k))
                return "t" + std::to_string(k);
            if (p == Fx(k))
                return "fx" + std::to_string(k);
        }
        return "?";
    }
    std::vector<std::string> log;
};

// Four subsets: effect 1 with two textures, no effect, effect 2 (two passes), effect 2 again.
void MakeMesh(C3DMesh& mesh)
{
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const uint16_t i[12] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
    // A vertex is three floats, hence the stride of 12. The 12 indices make four triangles, one
    // for each subset below, starting at indices 0, 3, 6 and 9. A failed ASSERT here leaves only
    // MakeMesh; the calling test goes on.
    ASSERT_TRUE(mesh.CreateFromMemory(0x002, p, 4, 12, i, 12));
    mesh.SetName("m");
    mesh.AddSubset("a", 0, 0, 4, 0, 1, Fx(1));
    mesh.AddSubset("b", 0, 1, 3, 3, 1, nullptr);
    // Base vertex 1 is added to each index, so indices 0, 1, 2 reach vertices 1, 2 and 3.
    mesh.AddSubset("c", 1, 0, 3, 6, 1, Fx(2));
    mesh.AddSubset("d", 0, 0, 4, 9, 1, Fx(2));
    mesh.SetSubsetTexture(0, Tex(1), 0);
    mesh.SetSubsetTexture(0, Tex(2), 1);
    // Subsets 1 and 3 get no texture and keep the single null slot they start with, which shows up
    // as "texture 0 none" in the logs.
    mesh.SetSubsetTexture(2, Tex(3), 0);
}

using Log = std::vector<std::string>;

}  // namespace

// Textures are set once for each subset, before its passes, and the subset is drawn again in each
// pass. A filled slot sets both the stage and the effect's g_Texture parameter; an empty slot only
// clears the stage.
TEST(MeshDraw, DrawGroupsSubsetsByEffect)
{
    C3DMesh mesh;
    MakeMesh(mesh);
    RecordingDevice device;
    mesh.Draw(device);
    // The effect-less subset goes through the effect in use; effect 2 is begun once for two subsets.
    const Log expected = {
        "source m 0",
        "begin fx1",
        "texture 0 t1", "texture 1 t2", "param fx1 g_Texture0 t1", "param fx1 g_Texture1 t2",
        "pass fx1 0", "draw 0 0 4 0 1", "end pass fx1",
        "texture 0 none",
        "pass fx1 0", "draw 0 1 3 3 1", "end pass fx1",
        "end fx1",
        "begin fx2",
        "texture 0 t3", "param fx2 g_Texture0 t3",
        "pass fx2 0", "draw 1 0 3 6 1", "end pass fx2", "pass fx2 1", "draw 1 0 3 6 1", "end pass fx2",
        "texture 0 none",
        "pass fx2 0", "draw 0 0 4 9 1", "end pass fx2", "pass fx2 1", "draw 0 0 4 9 1", "end pass fx2",
        "end fx2",
    };
    EXPECT_EQ(device.log, expected);
}

TEST(MeshDraw, PlainDrawWithoutEffects)
{
    C3DMesh mesh;
    MakeMesh(mesh);
    // Subset 1 never had an effect, so after these three calls none is left and the log must hold
    // no begin, pass or parameter lines.
    mesh.SetSubsetShader(0, nullptr);
    mesh.SetSubsetShader(2, nullptr);
    mesh.SetSubsetShader(3, nullptr);
    mesh.SetSubsetShader(9, Fx(1));  // out of range: ignored
    RecordingDevice device;
    mesh.Draw(device);
    const Log expected = {"source m 0",
                          "texture 0 t1", "texture 1 t2", "draw 0 0 4 0 1",
                          "texture 0 none", "draw 0 1 3 3 1",
                          "texture 0 t3", "draw 1 0 3 6 1",
                          "texture 0 none", "draw 0 0 4 9 1"};
    EXPECT_EQ(device.log, expected);
}

TEST(MeshDraw, SingleSubsetDraws)
{
    C3DMesh mesh;
    MakeMesh(mesh);
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. The mesh arrives as
        // const, so the cases can share one mesh.
        void (*call)(const C3DMesh&, IMeshDrawDevice&);
        Log expected;
    };
    // DrawSubsetWithEffect uses its replacement texture only when an effect is given: with a null
    // effect, Tex(9) is ignored and the subset's own first texture is set. Index 4 is the first
    // one past the four subsets and must leave the log empty, without even a source line.
    const Case cases[] = {
        {"DrawAll: first texture only, no effect",
         [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawAll(d); },
         {"source m 0", "texture 0 t1", "draw 0 0 4 0 1", "texture 0 none", "draw 0 1 3 3 1", "texture 0 t3",
          "draw 1 0 3 6 1", "texture 0 none", "draw 0 0 4 9 1"}},
        {"DrawSubset with textures", [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubset(d, 0, true); },
         {"source m 0", "texture 0 t1", "texture 1 t2", "draw 0 0 4 0 1"}},
        {"DrawSubset without textures", [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubset(d, 2, false); },
         {"source m 0", "draw 1 0 3 6 1"}},
        {"DrawSubset out of range", [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubset(d, 4, true); }, {}},
        {"DrawSubsetShaded through its effect", [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubsetShaded(d, 2, true); },
         {"source m 0", "texture 0 t3", "begin fx2", "pass fx2 0", "draw 1 0 3 6 1", "end pass fx2", "pass fx2 1",
          "draw 1 0 3 6 1", "end pass fx2", "end fx2"}},
        {"DrawSubsetShaded without an effect", [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubsetShaded(d, 1, false); },
         {"source m 0", "draw 0 1 3 3 1"}},
        {"DrawSubsetWithEffect, no effect",
         [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubsetWithEffect(d, 0, Tex(9), nullptr); },
         {"source m 0", "texture 0 t1", "draw 0 0 4 0 1"}},
        {"DrawSubsetWithEffect, replacement texture",
         [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubsetWithEffect(d, 0, Tex(9), Fx(3)); },
         {"source m 0", "texture 0 t9", "begin fx3", "pass fx3 0", "draw 0 0 4 0 1", "end pass fx3", "end fx3"}},
        {"DrawSubsetWithEffect, the subset's textures",
         [](const C3DMesh& m, IMeshDrawDevice& d) { m.DrawSubsetWithEffect(d, 0, nullptr, Fx(3)); },
         {"source m 0", "texture 0 t1", "texture 1 t2", "begin fx3", "pass fx3 0", "draw 0 0 4 0 1", "end pass fx3", "end fx3"}},
        {"SetStreamSource", [](const C3DMesh& m, IMeshDrawDevice& d) { m.SetStreamSource(d, 1); }, {"source m 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case, so that its log starts empty.
        RecordingDevice device;
        c.call(mesh, device);
        EXPECT_EQ(device.log, c.expected);
    }
}

// A file's -1 texture slot draws as no texture.
TEST(MeshDraw, MissingTextureSlotDrawsAsNone)
{
    TempFolder folder;
    SubsetRecord s;
    // DrawAll sends only the first slot, so the -1 stands there; the valid texture in slot 1 must
    // not appear in the log.
    s.textures = {-1, 0};
    s.vertexCount = 4;
    s.primitiveCount = 2;
    Bytes file = Header(HeaderRecord{});
    file.Chunk(1, VertexChunkBody(QuadPositions()));
    file.Chunk(2, IndexChunkBody(QuadIndices()));
    file.Chunk(4, TextureChunkBody({"a.dds"}));
    file.Chunk(3, SubsetChunkBody(9, {s}));
    // Declared before the mesh so that it is destroyed after it and is still there when the mesh
    // lets its textures go.
    FakeTextures textures;
    C3DMesh mesh;
    ASSERT_TRUE(mesh.Load(folder.Write("slot.msh", file).c_str(), &textures, nullptr));
    RecordingDevice device;
    mesh.DrawAll(device);
    EXPECT_EQ(device.log, (Log{"source slot 0", "texture 0 none", "draw 0 0 4 0 2"}));
}

TEST(MeshSubsets, AddRemoveAndTextureSlots)
{
    C3DMesh mesh;
    // AddSubset returns the index of the new subset. A null name is stored as an empty string.
    EXPECT_EQ(mesh.AddSubset(nullptr, 1, 2, 3, 4, 5, nullptr), 0);
    EXPECT_EQ(mesh.AddSubset("second", 0, 0, 0, 0, 7, Fx(1)), 1);
    const MeshSubset* first = mesh.GetSubset(0);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->name, "");
    EXPECT_TRUE(gfx::MatrixIsIdentity(first->matrix));
    EXPECT_EQ(first->textures.GetSize(), 1);
    EXPECT_TRUE(first->textures[0] == nullptr);
    EXPECT_EQ(first->baseVertex, 1);
    EXPECT_EQ(first->primitiveCount, 5);
    // The total is the sum over the subsets, 5 + 7.
    EXPECT_EQ(mesh.GetPrimitiveCount(), 12);

    // Writing slot 3 of a one-slot list grows it to four and fills the slots between with null.
    // Reads past the end, at -1 or from an unknown subset also give null.
    mesh.SetSubsetTexture(1, Tex(4), 3);
    ASSERT_TRUE(mesh.GetSubset(1));
    EXPECT_EQ(mesh.GetSubset(1)->textures.GetSize(), 4);
    EXPECT_TRUE(mesh.GetSubsetTexture(1, 3) == Tex(4));
    EXPECT_TRUE(mesh.GetSubsetTexture(1, 2) == nullptr);
    EXPECT_TRUE(mesh.GetSubsetTexture(1, 4) == nullptr);
    EXPECT_TRUE(mesh.GetSubsetTexture(1, -1) == nullptr);
    EXPECT_TRUE(mesh.GetSubsetTexture(5, 0) == nullptr);
    mesh.SetSubsetTexture(7, Tex(4), 0);  // ignored

    // Later subsets move down, so "second" goes from index 1 to 0 and the primitive total drops
    // from 12 to 7.
    mesh.RemoveSubset(0);
    mesh.RemoveSubset(3);  // ignored
    ASSERT_EQ(mesh.GetSubsetCount(), 1);
    EXPECT_STREQ(mesh.GetSubset(0)->name, "second");
    EXPECT_EQ(mesh.GetPrimitiveCount(), 7);

    std::string longName(300, 'n');
    mesh.SetName(longName.c_str());
    EXPECT_EQ(std::string(mesh.GetName()), longName.substr(0, 127));
}

TEST(MeshSubsets, TextureSetsCountReferences)
{
    TempFolder folder;
    SubsetRecord a;
    a.textures = {0, 1};
    a.vertexCount = 4;
    a.primitiveCount = 2;
    SubsetRecord b = a;
    b.textures = {1};
    Bytes file = Header(HeaderRecord{});
    file.Chunk(1, VertexChunkBody(QuadPositions()));
    file.Chunk(2, IndexChunkBody(QuadIndices()));
    file.Chunk(4, TextureChunkBody({"stock.dds", "trim.dds"}));
    file.Chunk(3, SubsetChunkBody(9, {a, b}));
    FakeTextures textures;
    {
        C3DMesh mesh;
        ASSERT_TRUE(mesh.Load(folder.Write("car.msh", file).c_str(), &textures, nullptr));
        CTexture* stock = mesh.GetSubsetTexture(0, 0);
        CTexture* trim = mesh.GetSubsetTexture(0, 1);
        // Each slot holds its own reference: stock is used by the first subset only, trim by both.
        EXPECT_EQ(textures.Find(stock).refs, 1);
        EXPECT_EQ(textures.Find(trim).refs, 2);

        // The set takes one more reference for each slot it copies, so stock goes from 1 to 2 and
        // trim from 2 to 4.
        std::unique_ptr<CMeshTextureSet> stockSet = mesh.CreateTextureSet();
        EXPECT_EQ(textures.Find(stock).refs, 2);
        EXPECT_EQ(textures.Find(trim).refs, 4);
        ASSERT_EQ(stockSet->GetSubsetCount(), 2);
        EXPECT_TRUE(stockSet->GetTexture(1, 0) == trim);

        // A skin replaces the first subset's first slot and reaches past the mesh's slots.
        CMeshTextureSet skin(&textures);
        CTexture* paint = textures.LoadTexture("paint.dds");
        // The skin takes over the reference LoadTexture made instead of adding one, which is why
        // the count is still 1 after the skin is applied.
        skin.SetTexture(0, paint, 0);
        skin.SetTexture(1, nullptr, 2);  // slot 2 of subset 1: the mesh has one slot there
        skin.SetTexture(5, nullptr, 0);  // a subset the mesh does not have
        EXPECT_EQ(skin.GetSubsetCount(), 6);
        ASSERT_TRUE(skin.GetSubset(1));
        EXPECT_EQ(skin.GetSubset(1)->textures.GetSize(), 3);
        mesh.ApplyTextureSet(skin);
        EXPECT_TRUE(mesh.GetSubsetTexture(0, 0) == paint);
        EXPECT_TRUE(mesh.GetSubsetTexture(0, 1) == trim);  // the skin has no slot 1 for subset 0
        // Setting slot 2 left null in the skin's slot 0 for this subset. A null slot still
        // overwrites the mesh's texture; only a slot missing on either side is skipped.
        EXPECT_TRUE(mesh.GetSubsetTexture(1, 0) == nullptr);
        EXPECT_EQ(textures.Find(paint).refs, 1);  // applying changes no counts

        // Back to stock before the skin goes, as the car code does.
        mesh.ApplyTextureSet(*stockSet);
        // Locals are destroyed in reverse order, the skin first and the mesh last. As applying
        // moves no counts, the mesh must point at its stock textures again for its own releases to
        // balance.
        EXPECT_TRUE(mesh.GetSubsetTexture(0, 0) == stock);
        EXPECT_TRUE(mesh.GetSubsetTexture(1, 0) == trim);
    }
    // Checked outside the inner block, when the mesh and both sets are gone and have given back
    // their references.
    EXPECT_EQ(textures.LiveReferences(), 0);
}

TEST(MeshCulling, FreshMeshDefaults)
{
    C3DMesh mesh;
    EXPECT_TRUE(mesh.m_inPhysicsList);
    EXPECT_FALSE(mesh.m_inShadowList);
    EXPECT_TRUE(mesh.m_receivesEnvMap);
    EXPECT_TRUE(mesh.m_castsShadow);
    EXPECT_EQ(mesh.m_distanceClass, 0);
    // -1 marks a component the vertex layout does not have; a fresh mesh has no layout, and no
    // buffers to lock either.
    for (int32_t c = 0; c < MeshComponentCount; ++c)
        EXPECT_EQ(mesh.GetComponentOffset(c), -1);
    EXPECT_TRUE(mesh.LockVertices() == nullptr);
    EXPECT_TRUE(mesh.LockIndices() == nullptr);
}
