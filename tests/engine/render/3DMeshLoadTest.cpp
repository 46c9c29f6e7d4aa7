/*
 * Writes small mesh files into a temporary folder, loads them with C3DMesh and checks which fields
 * each version fills, how subsets find their textures and how bad files are refused. QuadFile
 * assembles the usual four-vertex file from its chunks, QuadSubset supplies the record that tests
 * edit, and ExpectEmpty states what a refused load must leave behind. Fake texture and effect
 * managers take the place of real ones. The texture fake counts references, so it is declared
 * before the mesh that hands them back and is still there when the mesh is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/3DMesh.h"
#include "tests/engine/render/MeshFileFixture.h"

using namespace meshtest;

namespace {

// Header, vertices, indices, textures, then subsets; optionally subsets before textures.
Bytes QuadFile(const HeaderRecord& header, const std::vector<SubsetRecord>& subsets, bool texturesFirst = true,
               const std::vector<std::string>& textures = {"a.dds", "b.dds"})
{
    Bytes file = Header(header);
    // Chunk ids are 1 for vertices, 2 for indices, 3 for subsets and 4 for textures.
    file.Chunk(1, VertexChunkBody(QuadPositions()));
    file.Chunk(2, IndexChunkBody(QuadIndices()));
    if (texturesFirst)
        file.Chunk(4, TextureChunkBody(textures));
    // The subset layout depends on the version, so the body must be built with the same version
    // the header carries.
    file.Chunk(3, SubsetChunkBody(header.version, subsets));
    if (!texturesFirst)
        file.Chunk(4, TextureChunkBody(textures));
    return file;
}

// One subset that draws the whole quad: two triangles use all six indices. Its texture list is {1,
// 0}, the reverse of the table order, so slot 0 must end up with b.dds and slot 1 with a.dds. A
// loader that filled slots in table order would be caught.
SubsetRecord QuadSubset()
{
    SubsetRecord s;
    s.textures = {1, 0};
    s.vertexCount = 4;
    s.primitiveCount = 2;
    s.effect = "shiny";
    return s;
}

// What a mesh holding nothing reports: no buffers, no indices, -1 for the position offset, and the
// header flags at their defaults. Three flags default to true and only m_inShadowList to false, so
// a plain zeroing of the object would not pass.
void ExpectEmpty(const C3DMesh& mesh)
{
    EXPECT_EQ(mesh.GetSubsetCount(), 0);
    EXPECT_FALSE(mesh.HasVertexBuffer());
    EXPECT_FALSE(mesh.HasIndexBuffer());
    EXPECT_EQ(mesh.GetIndexCount(), 0);
    EXPECT_EQ(mesh.GetComponentOffset(MeshPosition), -1);
    EXPECT_TRUE(mesh.m_inPhysicsList);
    EXPECT_FALSE(mesh.m_inShadowList);
    EXPECT_TRUE(mesh.m_castsShadow);
    EXPECT_TRUE(mesh.m_receivesEnvMap);
    EXPECT_EQ(mesh.m_distanceClass, 0);
    EXPECT_EQ(mesh.m_sortValue, 0);
}

}  // namespace

// Each version reads only the fields it has; the header values written differ from the defaults
// so a field read from the wrong version shows.
TEST(MeshLoad, VersionTable)
{
    // Expected values after the load. A field the version lacks keeps the mesh's default: version
    // 7 gives distance class 2, yet still reports physics true and shadow false although the
    // record below says the opposite.
    struct Case {
        int32_t version;
        int     textureSlots;     // 1 before version 5
        bool    hasEffect;        // from version 3
        uint8_t headerByte;       // from version 4
        int32_t sortValue;        // from version 6
        int32_t distanceClass;    // from version 7
        bool    physics, shadow;  // from version 8
        bool    casts, envMap;    // from version 9
    };
    const Case cases[] = {
        {2, 1, false, 0, 0, 0, true, false, true, true},
        {3, 1, true, 0, 0, 0, true, false, true, true},
        {4, 1, true, 7, 0, 0, true, false, true, true},
        {5, 2, true, 7, 0, 0, true, false, true, true},
        {6, 2, true, 7, 42, 0, true, false, true, true},
        {7, 2, true, 7, 42, 2, true, false, true, true},
        {8, 2, true, 7, 42, 2, false, true, true, true},
        {9, 2, true, 7, 42, 2, false, true, false, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        // The record is the same for each case apart from the version, so the version alone
        // decides which of these values reach the mesh.
        HeaderRecord h;
        h.version = c.version;
        h.headerByte = 7;
        h.sortValue = 42;
        h.distanceClass = 2;
        h.physics = false;
        h.shadow = true;
        h.casts = false;
        h.envMap = false;
        const std::string path = folder.Write("quad" + std::to_string(c.version) + ".msh", QuadFile(h, {QuadSubset()}));
        FakeTextures textures;
        // The effect wanted is the second one, so a lookup that just returned the first entry
        // would fail the check on Effect(1).
        FakeEffects effects({"plain", "shiny"});
        C3DMesh mesh;
        ASSERT_TRUE(mesh.Load(path.c_str(), &textures, &effects));
        EXPECT_EQ(mesh.m_headerByte, c.headerByte);
        EXPECT_EQ(mesh.m_sortValue, c.sortValue);
        EXPECT_EQ(mesh.m_distanceClass, c.distanceClass);
        EXPECT_EQ(mesh.m_inPhysicsList, c.physics);
        EXPECT_EQ(mesh.m_inShadowList, c.shadow);
        EXPECT_EQ(mesh.m_castsShadow, c.casts);
        EXPECT_EQ(mesh.m_receivesEnvMap, c.envMap);
        ASSERT_EQ(mesh.GetSubsetCount(), 1);
        const MeshSubset* s = mesh.GetSubset(0);
        ASSERT_TRUE(s);
        EXPECT_STREQ(s->name, "Body");
        // Version 2 has no effect name, so the pointer must stay null even though the manager
        // knows "shiny".
        EXPECT_TRUE(s->effect == (c.hasEffect ? effects.Effect(1) : nullptr));
        // Before version 5 a subset has a single slot, which takes the first index of {1, 0} and
        // so shows b.dds. From version 5 both slots exist and the second shows a.dds.
        ASSERT_EQ(s->textures.GetSize(), c.textureSlots);
        EXPECT_EQ(textures.PathOf(s->textures[0]), folder.path + "/b.dds");
        if (c.textureSlots > 1) {
            EXPECT_EQ(textures.PathOf(s->textures[1]), folder.path + "/a.dds");
        }
        EXPECT_EQ(s->primitiveCount, 2);
        EXPECT_EQ(s->vertexCount, 4);
        EXPECT_EQ(s->material.ambient[0], 0.5f);
        EXPECT_EQ(s->material.power, 8.0f);
        EXPECT_EQ(mesh.GetVertexCount(), 4);
        EXPECT_EQ(mesh.GetIndexCount(), 6);
        // Six indices at three per triangle give 2.
        EXPECT_EQ(mesh.GetPrimitiveCount(), 2);
        EXPECT_EQ(mesh.GetComponentOffset(MeshPosition), 0);
        // The name is the file name without folder and extension, while the path is kept exactly
        // as passed to Load.
        EXPECT_STREQ(mesh.GetName(), ("quad" + std::to_string(c.version)).c_str());
        EXPECT_STREQ(mesh.GetPath(), path.c_str());
        // Bounds come with the load.
        EXPECT_EQ(mesh.GetLocalBox()[7], (gfx::Vector3{1, 1, 0}));
    }
}

// Texture indices are resolved against the table as it stands when the subset chunk is read. With
// the subsets first the table is still empty, so the load succeeds but both slots stay null.
TEST(MeshLoad, TexturesResolveOnlyWhenTheirChunkComesFirst)
{
    TempFolder folder;
    for (bool texturesFirst : {true, false}) {
        SCOPED_TRACE(texturesFirst ? "textures first" : "subsets first");
        FakeTextures textures;
        C3DMesh mesh;
        const std::string path = folder.Write("order.msh", QuadFile(HeaderRecord{}, {QuadSubset()}, texturesFirst));
        ASSERT_TRUE(mesh.Load(path.c_str(), &textures, nullptr));
        const MeshSubset* s = mesh.GetSubset(0);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->textures.GetSize(), 2);
        EXPECT_EQ(mesh.GetSubsetTexture(0, 0) != nullptr, texturesFirst);
        EXPECT_EQ(mesh.GetSubsetTexture(0, 1) != nullptr, texturesFirst);
        // The index from the file is kept in either order, even when no texture could be found for
        // it.
        EXPECT_EQ(s->textureIndices[0], 1);
        EXPECT_TRUE(s->effect == nullptr);  // no effect manager given
    }
}

// A chunk with an unknown id is passed over by the size in its chunk header, and the known chunks
// behind it must still be found. The unknown ids 99, 0, -5 and 12345 sit at the start, between
// known chunks and at the end; the one with id 0 has an empty body, so the skip is zero bytes
// long.
TEST(MeshLoad, UnknownChunksAreSkippedBySize)
{
    TempFolder folder;
    // The length of 37 is not a multiple of four, so a skip that worked in whole words would land
    // in the wrong place. The largest value is 36 x 7 = 252, which still fits a byte.
    Bytes junk;
    for (int k = 0; k < 37; ++k)
        junk.U8(static_cast<uint8_t>(k * 7));
    Bytes file = Header(HeaderRecord{});
    file.Chunk(99, junk);
    file.Chunk(1, VertexChunkBody(QuadPositions()));
    file.Chunk(0, Bytes{});
    file.Chunk(2, IndexChunkBody(QuadIndices()));
    file.Chunk(4, TextureChunkBody({"a.dds"}));
    file.Chunk(-5, junk);
    file.Chunk(3, SubsetChunkBody(9, {QuadSubset()}));
    file.Chunk(12345, junk);
    FakeTextures textures;  // outlives the mesh that counts against it
    C3DMesh mesh;
    ASSERT_TRUE(mesh.Load(folder.Write("unknown.msh", file).c_str(), &textures, nullptr));
    EXPECT_EQ(mesh.GetSubsetCount(), 1);
    EXPECT_EQ(mesh.GetIndexCount(), 6);
    EXPECT_EQ(mesh.GetVertexCount(), 4);
    EXPECT_TRUE(mesh.GetSubsetTexture(0, 0) == nullptr);  // index 1 is past a one-entry table
    EXPECT_NE(mesh.GetSubsetTexture(0, 1), nullptr);
}

// Five slots against a two-entry table. Indices -1, 2 and 1000 lie outside it, index 1 names a
// file the manager cannot load, and only index 0 gives a texture. A bad index costs its own slot
// and does not fail the load.
TEST(MeshLoad, TextureSlotsOutsideTheTableAreEmpty)
{
    TempFolder folder;
    SubsetRecord s = QuadSubset();
    s.textures = {-1, 0, 2, 1, 1000};
    FakeTextures textures;
    // Keyed by the full path the loader builds, the mesh's folder plus the name in the table.
    textures.missing[folder.path + "/b.dds"] = 1;
    C3DMesh mesh;
    ASSERT_TRUE(mesh.Load(folder.Write("slots.msh", QuadFile(HeaderRecord{}, {s})).c_str(), &textures, nullptr));
    ASSERT_TRUE(mesh.GetSubset(0));
    ASSERT_EQ(mesh.GetSubset(0)->textures.GetSize(), 5);
    EXPECT_TRUE(mesh.GetSubsetTexture(0, 0) == nullptr);
    EXPECT_EQ(textures.PathOf(mesh.GetSubsetTexture(0, 1)), folder.path + "/a.dds");
    EXPECT_TRUE(mesh.GetSubsetTexture(0, 2) == nullptr);  // past the table
    EXPECT_TRUE(mesh.GetSubsetTexture(0, 3) == nullptr);  // the manager could not load it
    EXPECT_TRUE(mesh.GetSubsetTexture(0, 4) == nullptr);
    // Slots 5 and -1 lie outside the subset's own five, which tests the accessor's range check and
    // not the file's indices.
    EXPECT_TRUE(mesh.GetSubsetTexture(0, 5) == nullptr);
    EXPECT_TRUE(mesh.GetSubsetTexture(0, -1) == nullptr);
}

// Every subset slot owns one reference; table entries no subset uses are let go at once, and
// the mesh gives back everything it holds.
TEST(MeshLoad, TextureReferencesBalance)
{
    TempFolder folder;
    SubsetRecord a = QuadSubset();
    a.textures = {0, 0};
    SubsetRecord b = QuadSubset();
    b.textures = {0};
    FakeTextures textures;
    {
        // The inner block destroys the mesh before the last check, while the fake outlives it to
        // report what is left.
        C3DMesh mesh;
        ASSERT_TRUE(mesh.Load(folder.Write("refs.msh", QuadFile(HeaderRecord{}, {a, b}, true, {"a.dds", "unused.dds"})).c_str(),
                              &textures, nullptr));
        CTexture* shared = mesh.GetSubsetTexture(0, 0);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(mesh.GetSubsetTexture(1, 0), shared);
        // Two slots in the first subset and one in the second make 3. A reference still held by
        // the loading table would make it 4.
        EXPECT_EQ(textures.Find(shared).refs, 3);
        // The total equals the count for a.dds alone, so unused.dds holds nothing.
        EXPECT_EQ(textures.LiveReferences(), 3);
    }
    EXPECT_EQ(textures.LiveReferences(), 0);
}

// A texture path is the folder part of the path given to Load, joined to the name from the file,
// with neither part respelt. The mesh name must likewise be cut out correctly when the separators
// are backslashes.
TEST(MeshLoad, TexturePathsAreRelativeToTheMeshFolder)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.path + "/cars/red");
    const std::string file = folder.Write("cars/red/car.msh", QuadFile(HeaderRecord{}, {QuadSubset()}, true, {"skins\\paint", "b.dds"}));
    // Content names use backslashes; the folder is taken as spelt, either separator.
    std::string spelt = file;
    // This also changes the separators of the temporary folder, so Load has to open the file
    // through a path spelt entirely with backslashes.
    for (char& c : spelt)
        if (c == '/')
            c = '\\';
    FakeTextures textures;
    C3DMesh mesh;
    ASSERT_TRUE(mesh.Load(spelt.c_str(), &textures, nullptr));
    EXPECT_STREQ(mesh.GetName(), "car");
    std::string folderSpelt = folder.path + "/cars/red/";
    for (char& c : folderSpelt)
        if (c == '/')
            c = '\\';
    // Slot 1 carries index 0, which is the skins entry.
    EXPECT_EQ(textures.PathOf(mesh.GetSubsetTexture(0, 1)), folderSpelt + "skins\\paint");  // no extension added
}

// Separates a load that fails from one that finds nothing. A path that cannot be read returns
// false and leaves the defaults, while a file holding only a header is valid and keeps its header
// values. Null managers are accepted throughout.
TEST(MeshLoad, MissingOrEmptyFiles)
{
    TempFolder folder;
    {
        C3DMesh mesh;
        EXPECT_FALSE(mesh.Load((folder.path + "/none.msh").c_str(), nullptr, nullptr));
        ExpectEmpty(mesh);
    }
    {
        // Ending where a chunk would begin ends the load: a mesh with nothing in it.
        C3DMesh mesh;
        HeaderRecord h;
        // A value other than the default 0, so the check below proves that the header was really
        // read.
        h.distanceClass = 3;
        EXPECT_TRUE(mesh.Load(folder.Write("header.msh", Header(h)).c_str(), nullptr, nullptr));
        EXPECT_EQ(mesh.GetSubsetCount(), 0);
        EXPECT_FALSE(mesh.HasVertexBuffer());
        EXPECT_EQ(mesh.m_distanceClass, 3);
    }
    {
        C3DMesh mesh;
        // The name is 300 characters long and no such file exists, so the load must fail like any
        // other missing file.
        EXPECT_FALSE(mesh.Load(std::string(300, 'x').c_str(), nullptr, nullptr));
        ExpectEmpty(mesh);
    }
    {
        C3DMesh mesh;
        // On POSIX systems opening a folder for reading can succeed and only the read then fails,
        // so testing the open alone would not catch this.
        EXPECT_FALSE(mesh.Load(folder.path.c_str(), nullptr, nullptr));  // a folder, not a file
        ExpectEmpty(mesh);
    }
}

// A loaded mesh loaded again over a bad file ends up empty, with every reference given back.
TEST(MeshLoad, MalformedFilesFailCleanly)
{
    const std::vector<gfx::Vector3> quad = QuadPositions();
    // Edits a record that otherwise loads, so the refusal comes from the edited fields and from
    // nothing else in the file.
    auto withSubset = [](auto edit) {
        SubsetRecord s = QuadSubset();
        edit(s);
        return QuadFile(HeaderRecord{}, {s});
    };
    // Drops bytes from the end but leaves the counts and chunk sizes already written, so they
    // promise more than the file holds. The drop must not exceed the file's length, or the
    // unsigned subtraction wraps.
    auto cut = [](Bytes b, size_t drop) {
        b.data.resize(b.data.size() - drop);
        return b;
    };
    // A header with no chunks is a valid file, as header.msh shows with class 3, so here only the
    // class can cause the refusal.
    auto header = [](int32_t distanceClass) {
        HeaderRecord h;
        h.distanceClass = distanceClass;
        return Header(h);
    };
    struct Case {
        const char* what;
        Bytes       file;
    };
    // Written as raw integers so that the chunk size is true and only the count lies: id 4, size
    // 8, then a count of 0x7FFFFFFF with four bytes behind it. The count has to be checked against
    // the bytes left before space is set aside for it.
    Bytes hugeTextureCount = Header(HeaderRecord{});
    hugeTextureCount.I32(4).I32(8).I32(0x7FFFFFFF).I32(0);
    // The same shape for subsets: a count of 1000 in a body of 8 bytes.
    Bytes hugeSubsetCount = Header(HeaderRecord{});
    hugeSubsetCount.I32(3).I32(8).I32(1000).I32(0);
    // Several cases sit just past a limit or overflow. A stride and count of 0x10000 multiply to
    // 2^32, which is 0 in 32 bits, so a wrapped product would seem to fit. Three triangles need 9
    // indices where 6 exist, and a start of 6 plus one triangle also reaches 9. A base vertex of 1
    // plus 4 vertices reaches 5 of 4. In the last case the quad's indices refer to vertices that a
    // two-vertex buffer does not have.
    const Case cases[] = {
        {"empty file", Bytes{}},
        {"header cut short", cut(Header(HeaderRecord{}), 3)},
        {"distance class past the frustums", header(kMeshDistanceClasses)},
        {"negative distance class", header(-1)},
        {"chunk header cut short", Bytes(Header(HeaderRecord{})).I32(1)},
        {"unknown chunk longer than the file", Bytes(Header(HeaderRecord{})).I32(50).I32(1000).I32(0)},
        {"unknown chunk of negative size", Bytes(Header(HeaderRecord{})).I32(50).I32(-8).I32(0)},
        {"vertices past the end", cut(Bytes(Header(HeaderRecord{})).Chunk(1, VertexChunkBody(quad)), 1)},
        {"negative vertex count", Bytes(Header(HeaderRecord{})).Chunk(1, Bytes().I32(2).I32(12).I32(-1))},
        {"vertex count times stride overflows", Bytes(Header(HeaderRecord{})).Chunk(1, Bytes().I32(2).I32(0x10000).I32(0x10000))},
        {"zero stride", Bytes(Header(HeaderRecord{})).Chunk(1, Bytes().I32(2).I32(0).I32(4))},
        {"stride smaller than the format", Bytes(Header(HeaderRecord{})).Chunk(1, VertexChunkBody(quad, 0x152, 12))},
        {"indices past the end", cut(Bytes(Header(HeaderRecord{})).Chunk(2, IndexChunkBody(QuadIndices())), 2)},
        {"negative index count", Bytes(Header(HeaderRecord{})).Chunk(2, Bytes().I32(-6))},
        {"texture count past the end", hugeTextureCount},
        {"texture name past the end", Bytes(Header(HeaderRecord{})).Chunk(4, Bytes().I32(1).I32(40).I32(0))},
        {"negative texture name length", Bytes(Header(HeaderRecord{})).Chunk(4, Bytes().I32(1).I32(-3))},
        {"texture name longer than a path", Bytes(Header(HeaderRecord{})).Chunk(4, TextureChunkBody({std::string(300, 't')}))},
        {"texture path longer than a path", Bytes(Header(HeaderRecord{})).Chunk(4, TextureChunkBody({std::string(258, 't')}))},
        {"subset count past the end", hugeSubsetCount},
        {"subset cut short", cut(QuadFile(HeaderRecord{}, {QuadSubset()}), 2)},
        {"subset draws past the indices", withSubset([](SubsetRecord& s) { s.primitiveCount = 3; })},
        {"subset starts past the indices", withSubset([](SubsetRecord& s) { s.startIndex = 6; s.primitiveCount = 1; })},
        {"negative start index", withSubset([](SubsetRecord& s) { s.startIndex = -3; })},
        {"negative primitive count", withSubset([](SubsetRecord& s) { s.primitiveCount = -1; })},
        {"huge primitive count", withSubset([](SubsetRecord& s) { s.primitiveCount = 0x7FFFFFFF; })},
        {"base vertex past the vertices", withSubset([](SubsetRecord& s) { s.baseVertex = 1; })},
        {"negative base vertex", withSubset([](SubsetRecord& s) { s.baseVertex = -1; })},
        {"negative texture count", withSubset([](SubsetRecord& s) { s.textureCount = -1; })},
        {"subset texture count past the end", withSubset([](SubsetRecord& s) { s.textureCount = 1 << 28; })},
        {"effect name past the end", withSubset([](SubsetRecord& s) { s.effectLength = 500; })},
        {"effect name longer than its field", withSubset([](SubsetRecord& s) { s.effect = std::string(200, 'e'); })},
        {"subsets without indices", Bytes(Header(HeaderRecord{})).Chunk(1, VertexChunkBody(quad)).Chunk(3, SubsetChunkBody(9, {QuadSubset()}))},
        {"index past the vertices", Bytes(Header(HeaderRecord{}))
                                        .Chunk(1, VertexChunkBody({{0, 0, 0}, {1, 0, 0}}))
                                        .Chunk(2, IndexChunkBody(QuadIndices()))
                                        .Chunk(3, SubsetChunkBody(9, {QuadSubset()}))},
    };
    TempFolder folder;
    const std::string good = folder.Write("good.msh", QuadFile(HeaderRecord{}, {QuadSubset()}));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.Write("bad" + std::to_string(n++) + ".msh", c.file);
        FakeTextures textures;
        FakeEffects effects({"shiny"});
        C3DMesh mesh;
        // Fills the mesh first. Without this load the checks below would also pass on a mesh that
        // never held anything.
        ASSERT_TRUE(mesh.Load(good.c_str(), &textures, &effects));
        EXPECT_FALSE(mesh.Load(path.c_str(), &textures, &effects));
        ExpectEmpty(mesh);
        // The mesh is still alive here, so the failed load itself must have released the textures
        // and not the destructor.
        EXPECT_EQ(textures.LiveReferences(), 0);
    }
}

// A file names textures inside its own folder; one reaching elsewhere is left out.
TEST(MeshLoad, TextureNamesStayInsideTheMeshFolder)
{
    struct Case {
        const char* name;
        bool        loaded;
    };
    // Two dots matter only when they form a whole path part, between separators or at either end,
    // so ..a.dds and a..b.dds still load. Both separators count, and a name that starts with a
    // separator or a drive is refused as well.
    const Case cases[] = {
        {"..\\shared.dds", false}, {"skins/../../x.dds", false}, {"skins\\..", false}, {"/etc/x.dds", false},
        {"\\x.dds", false},        {"c:\\x.dds", false},         {"", false},          {"..a.dds", true},
        {"a..b.dds", true},        {"skins\\red\\ok.dds", true},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubsetRecord s = QuadSubset();
        // The table has one entry, so the usual {1, 0} would leave slot 0 empty whatever the name
        // was.
        s.textures = {0};
        FakeTextures textures;
        C3DMesh mesh;
        // A refused name must not fail the load; the mesh is kept and only the slot stays empty.
        ASSERT_TRUE(mesh.Load(folder.Write("named.msh", QuadFile(HeaderRecord{}, {s}, true, {c.name})).c_str(), &textures, nullptr));
        EXPECT_EQ(mesh.GetSubsetTexture(0, 0) != nullptr, c.loaded);
        // For a refused name the manager is not even asked, which a null slot alone would not
        // show.
        EXPECT_EQ(textures.loads.size(), c.loaded ? 1u : 0u);
    }
}
