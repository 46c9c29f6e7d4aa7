// The data/ the build ships, read from the working folder (the build folder, where the content
// tool writes it): every mesh wound the way its normals face, every file a shipped file names
// shipped beside it, and the ground the car shadows fall on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/FileTestSupport.h"
#include "engine/render/3DMesh.h"
#include "engine/render/PhysicsMesh.h"
#include "platform/gfx/Image.h"
#include "game/app/race/LevelLoader.h"
#include "game/data/CarDefinition.h"
#include "game/data/TrackDefinition.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/tools/content/MeshTestReader.h"
#include "tools/content/MeshWriter.h"

namespace fs = std::filesystem;

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

const fs::path kData = "data";

// Every file under data/ whose name ends with suffix (or is it), sorted.
std::vector<fs::path> ShippedFiles(const std::string& suffix)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(kData, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

Vec3 VertexVector(const C3DMesh& mesh, int32_t vertex, int32_t offset)
{
    Vec3 v;
    std::memcpy(&v, mesh.VertexBytes() + static_cast<size_t>(vertex) * static_cast<size_t>(mesh.GetStride()) + offset,
                sizeof(v));
    return v;
}

// The game draws with clockwise triangles culled (the car and preview draws set g_CullMode 2): a
// front face runs counter-clockwise seen from its front, the order in which the engine's normals
// and collision planes take a triangle's corners (third, second, first). A triangle is wound
// right when that face normal and the mean of its three vertex normals point the same way.
// Triangles of no area cover nothing and are let be. One line per subset with faults.
std::vector<std::string> WindingFaults(const C3DMesh& mesh)
{
    std::vector<std::string> faults;
    const int32_t normalAt = mesh.GetComponentOffset(MeshNormal);
    if (normalAt < 0 || !mesh.VertexBytes() || !mesh.IndexData())
        return {"no vertex normals to check the winding against"};
    const uint16_t* indices = mesh.IndexData();
    for (int32_t s = 0; s < mesh.GetSubsetCount(); ++s)
    {
        const MeshSubset& subset = *mesh.GetSubset(s);
        int wrong = 0, first = -1;
        for (int32_t t = 0; t < subset.primitiveCount; ++t)
        {
            int32_t corner[3];
            for (int k = 0; k < 3; ++k)
                corner[k] = indices[subset.startIndex + 3 * t + k] + subset.baseVertex;
            const Vec3 p0 = VertexVector(mesh, corner[0], 0), p1 = VertexVector(mesh, corner[1], 0),
                       p2 = VertexVector(mesh, corner[2], 0);
            const Vec3 face = Cross(p2 - p0, p1 - p0);
            const float scale = Dot(p1 - p0, p1 - p0) + Dot(p2 - p0, p2 - p0);
            if (Length(face) <= 1e-6f * scale)
                continue;
            const Vec3 normals = VertexVector(mesh, corner[0], normalAt) + VertexVector(mesh, corner[1], normalAt) +
                                 VertexVector(mesh, corner[2], normalAt);
            if (Dot(face, normals) <= 0.0f)
            {
                if (wrong++ == 0)
                    first = t;
            }
        }
        if (wrong > 0)
            faults.push_back(std::string("subset ") + subset.name + ": " + std::to_string(wrong) + " of " +
                             std::to_string(subset.primitiveCount) + " triangles wound against their normals, the first #" +
                             std::to_string(first));
    }
    return faults;
}

// The rule above, on a mesh the tool's builder makes: a quad whose normals face the way it is
// wound passes; a quad given the opposite normals, or stored the other way round, is caught
// triangle by triangle; a sliver of no area is not counted.
TEST(ShippedData, WindingRuleCatchesTrianglesTurnedAgainstTheirNormals)
{
    const Vec3 up{0.0f, 1.0f, 0.0f}, down{0.0f, -1.0f, 0.0f};
    CMeshBuilder builder;
    builder.BeginSubset("sound", "", "prelit");
    // Clockwise seen from above, the builder's front.
    int32_t a = builder.AddVertex({0, 0, 0}, up, 0xFFFFFFFFu, 0, 0), b = builder.AddVertex({0, 0, 1}, up, 0xFFFFFFFFu, 0, 1),
            c = builder.AddVertex({1, 0, 1}, up, 0xFFFFFFFFu, 1, 1), d = builder.AddVertex({1, 0, 0}, up, 0xFFFFFFFFu, 1, 0);
    builder.AddQuad(a, b, c, d);
    const int32_t e = builder.AddVertex({2, 0, 0}, up, 0xFFFFFFFFu, 0, 0);
    builder.AddTriangle(d, d, e);  // no area
    builder.BeginSubset("flipped normals", "", "prelit");
    a = builder.AddVertex({0, 1, 0}, down, 0xFFFFFFFFu, 0, 0);
    b = builder.AddVertex({0, 1, 1}, down, 0xFFFFFFFFu, 0, 1);
    c = builder.AddVertex({1, 1, 1}, down, 0xFFFFFFFFu, 1, 1);
    d = builder.AddVertex({1, 1, 0}, down, 0xFFFFFFFFu, 1, 0);
    builder.AddQuad(a, b, c, d);
    builder.BeginSubset("turned round", "", "prelit");
    a = builder.AddVertex({0, 2, 0}, up, 0xFFFFFFFFu, 0, 0);
    b = builder.AddVertex({0, 2, 1}, up, 0xFFFFFFFFu, 0, 1);
    c = builder.AddVertex({1, 2, 1}, up, 0xFFFFFFFFu, 1, 1);
    builder.AddTriangle(a, b, c);
    builder.AddTriangle(a, c, b);

    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeMesh(builder.Finish(), bytes, error)) << error;
    filetest::TempFolder folder;
    const std::string path = folder / "rule.msh";
    filetest::WriteBytes(path, bytes);
    C3DMesh mesh;
    ASSERT_TRUE(mesh.Load(path.c_str(), nullptr, nullptr));
    const std::vector<std::string> faults = WindingFaults(mesh);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0], "subset flipped normals: 2 of 2 triangles wound against their normals, the first #0");
    EXPECT_EQ(faults[1], "subset turned round: 1 of 2 triangles wound against their normals, the first #1");
}

TEST(ShippedData, EveryMeshIsWoundTheWayItsNormalsFace)
{
    const std::vector<fs::path> meshes = ShippedFiles(".msh");
    std::set<std::string> kinds;
    for (const fs::path& path : meshes)
    {
        const std::string name = path.generic_string();
        SCOPED_TRACE(name);
        C3DMesh mesh;
        ASSERT_TRUE(mesh.Load(name.c_str(), nullptr, nullptr));
        EXPECT_GT(mesh.GetPrimitiveCount(), 0);
        for (const std::string& fault : WindingFaults(mesh))
            ADD_FAILURE() << fault;
        const std::string file = path.filename().string();
        if (file == "car.msh" || file == "cardamage.msh" || file == "skydome.msh")
            kinds.insert(file);
        else if (name.find("/tracks/") != std::string::npos)
            kinds.insert(file.find("cone") != std::string::npos || file.find("board_knock") != std::string::npos ? "object" : "track");
    }
    // Cars, their damage meshes, tracks, the sky and the loose objects all went through the check.
    EXPECT_EQ(kinds, (std::set<std::string>{"car.msh", "cardamage.msh", "object", "skydome.msh", "track"}))
        << "build the data target";
}

// The sky picture goes once round the dome: where u comes back from 1 to 0 the dome's two edges
// meet at the same points, and the picture's last column runs on into its first no more sharply
// than any column runs into the next.
TEST(ShippedData, SkyGoesRoundTheDomeWithoutASeam)
{
    C3DMesh dome;
    ASSERT_TRUE(dome.Load((kData / "skydome/skydome.msh").string().c_str(), nullptr, nullptr)) << "build the data target";
    const int32_t uvAt = dome.GetComponentOffset(MeshTexCoord0);
    ASSERT_GE(uvAt, 0);
    std::map<std::pair<int, int>, std::vector<float>> uAtPoint;  // by x, z in centimetres
    for (int32_t v = 0; v < dome.GetVertexCount(); ++v)
    {
        const Vec3 p = VertexVector(dome, v, 0);
        if (std::hypot(p.x, p.z) < 1.0f)
            continue;  // the zenith, where every u meets
        float u = 0.0f;
        std::memcpy(&u, dome.VertexBytes() + static_cast<size_t>(v) * static_cast<size_t>(dome.GetStride()) + uvAt, sizeof(u));
        uAtPoint[{static_cast<int>(std::lround(p.x * 100.0f)), static_cast<int>(std::lround(p.z * 100.0f))}].push_back(u);
    }
    int seamPoints = 0;
    for (const auto& [point, us] : uAtPoint)
    {
        const auto [lo, hi] = std::minmax_element(us.begin(), us.end());
        EXPECT_TRUE(*hi - *lo < 1e-4f || std::fabs(*hi - *lo - 1.0f) < 1e-4f) << *lo << " and " << *hi << " at one point";
        seamPoints += *hi - *lo > 0.5f;
    }
    EXPECT_GT(seamPoints, 0) << "the dome should close on itself";

    ReadMesh written;
    std::string error;
    ASSERT_TRUE(CMeshTestReader(filetest::ReadBytes((kData / "skydome/skydome.msh").string())).Read(written, error)) << error;
    ASSERT_FALSE(written.textures.empty());
    gfx::Image sky;
    ASSERT_TRUE(gfx::LoadImageFile((kData / "skydome" / written.textures[0]).string().c_str(), sky));
    ASSERT_EQ(sky.format, gfx::Format::A8R8G8B8);
    const uint8_t* pixels = sky.Level(0, 0);
    auto step = [&](uint32_t x0, uint32_t x1) {
        int sum = 0;
        for (uint32_t y = 0; y < sky.height; ++y)
            for (uint32_t c = 0; c < 3; ++c)
                sum += std::abs(pixels[(y * sky.width + x0) * 4 + c] - pixels[(y * sky.width + x1) * 4 + c]);
        return sum;
    };
    int sharpest = 0;
    for (uint32_t x = 0; x + 1 < sky.width; ++x)
        sharpest = std::max(sharpest, step(x, x + 1));
    EXPECT_LE(step(sky.width - 1, 0), sharpest);
}

// Every effect the game looks up by name or draws its meshes with. The race scene's effect set is
// written by later work: until an effect of this list is in data/shaders a mesh may name it
// (hook: drop this list once the scene's effects ship). A name outside it is a fault at once.
const std::set<std::string> kGameEffectsStillToShip = {
    "blur", "blurps3", "carghost", "carglass", "copy", "copyadditive", "darkengamma", "decal",
    "depthoffield", "diffusebump", "downsample2", "glass", "grassalpha", "lightglow2", "motionblur",
    "normalmapenvmap", "normalmapspecular", "pixelmotionblur",
    "prelitalphabackcull", "prelitmulti", "prelitmultalpha", "prelittreealphabackcull",
    "shadowdecal", "shadowmapalpha", "shadowtoworld",
    "trackspecularmulti", "treealpha", "treealphabackcull", "upsample4"};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

bool IsFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

TEST(ShippedData, EveryTextureAndEffectAMeshNamesIsShipped)
{
    // The effect manager finds effects by name ignoring case (shaders/<name>.fxo).
    std::set<std::string> effects;
    for (const fs::path& fxo : ShippedFiles(".fxo"))
        effects.insert(Lower(fxo.stem().string()));
    ASSERT_FALSE(effects.empty()) << "build the data target";

    int checked = 0;
    for (const fs::path& path : ShippedFiles(".msh"))
    {
        SCOPED_TRACE(path.generic_string());
        ReadMesh mesh;
        std::string error;
        ASSERT_TRUE(CMeshTestReader(filetest::ReadBytes(path.string())).Read(mesh, error)) << error;
        // Texture names are relative to the mesh's own folder.
        for (const std::string& texture : mesh.textures)
            EXPECT_TRUE(IsFile(path.parent_path() / texture)) << "texture " << texture;
        for (const ReadMeshSubset& subset : mesh.subsets)
        {
            for (int32_t index : subset.textures)
                EXPECT_TRUE(index >= -1 && index < static_cast<int32_t>(mesh.textures.size()))
                    << "subset " << subset.name << " names texture #" << index;
            if (subset.effect.empty())
                continue;
            const std::string effect = Lower(subset.effect);
            EXPECT_TRUE(effects.count(effect) || kGameEffectsStillToShip.count(effect))
                << "subset " << subset.name << " names the effect " << subset.effect << ", which no shaders/*.fxo is";
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A ".snd" sample set: the names of its samples, relative to its folder, without ".enc".
bool ReadSampleNames(const std::vector<uint8_t>& bytes, std::vector<std::string>& names)
{
    size_t at = 0;
    auto i32 = [&](int32_t& v) {
        if (at + 4 > bytes.size())
            return false;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    int32_t version = 0, count = 0;
    if (!i32(version) || !i32(count) || version < 1 || version > 4 || count < 0)
        return false;
    for (int32_t s = 0; s < count; ++s)
    {
        int32_t length = 0, points = 0;
        if (!i32(length) || length < 0 || at + static_cast<size_t>(length) > bytes.size())
            return false;
        names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at),
                           strnlen(reinterpret_cast<const char*>(bytes.data() + at), static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
        if (!i32(points) || points < 0)
            return false;
        at += static_cast<size_t>(points) * 12 + (version >= 3 ? 5 : 0);
        if (at > bytes.size())
            return false;
    }
    return true;
}

TEST(ShippedData, EverySampleAndFontASetOrListNamesIsShipped)
{
    for (const fs::path& set : ShippedFiles(".snd"))
    {
        SCOPED_TRACE(set.generic_string());
        std::vector<std::string> names;
        ASSERT_TRUE(ReadSampleNames(filetest::ReadBytes(set.string()), names));
        EXPECT_FALSE(names.empty());
        for (std::string name : names)
        {
            std::replace(name.begin(), name.end(), '\\', '/');
            EXPECT_TRUE(IsFile(set.parent_path() / (name + ".enc"))) << "sample " << name;
        }
    }

    // The interface's font list: each word a font image, its metrics beside it.
    const std::vector<uint8_t> list = filetest::ReadBytes((kData / "ui/fonts/fonts.dat").string());
    std::istringstream words(std::string(list.begin(), list.end()));
    std::string word;
    int fonts = 0;
    while (words >> word)
    {
        EXPECT_TRUE(IsFile(kData / "ui/fonts" / word)) << word;
        EXPECT_TRUE(IsFile(kData / "ui/fonts" / fs::path(word).replace_extension(".dat"))) << word;
        ++fonts;
    }
    EXPECT_GT(fonts, 0) << "build the data target";
}

TEST(ShippedData, EverySoundFolderAndSkyTextureADefinitionNamesIsShipped)
{
    int cars = 0;
    for (const fs::path& definition : ShippedFiles("car.txt.enc"))
    {
        CCarDefinition car;
        ASSERT_TRUE(car.Load(definition.parent_path().string().c_str())) << definition;
        ++cars;
        for (const char* set : {"onthrottle.snd", "offthrottle.snd"})
            EXPECT_TRUE(IsFile(kData / "sounds" / car.m_soundFolder / set)) << car.DisplayName() << ": " << set;
    }
    EXPECT_GT(cars, 0) << "build the data target";

    int layouts = 0;
    for (const fs::path& definition : ShippedFiles("track.txt.enc"))
    {
        const fs::path folder = definition.parent_path();
        CTrackDefinition track;
        ASSERT_TRUE(track.Load(folder.string().c_str(), folder.parent_path() != kData / "tracks")) << folder;
        ++layouts;
        for (const LightingSetup& setup : track.m_lightingSetups)
        {
            std::string sky = setup.skyTexture;
            if (sky.empty())
                continue;
            std::replace(sky.begin(), sky.end(), '\\', '/');
            EXPECT_TRUE(IsFile(kData / sky)) << folder << ": " << sky;
            // The loader takes the sky's environment picture from beside it.
            fs::path env = sky;
            env.replace_filename(env.stem().string() + "_env" + env.extension().string());
            EXPECT_TRUE(IsFile(kData / env)) << folder << ": " << env;
        }
    }
    EXPECT_GT(layouts, 0);
}

// Height of the triangle a b c under (x, z), when (x, z) lies in it seen from above.
bool HeightIn(Vec3 a, Vec3 b, Vec3 c, float x, float z, float& y)
{
    const float det = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
    if (std::fabs(det) < 1e-9f)
        return false;
    const float l0 = ((b.z - c.z) * (x - c.x) + (c.x - b.x) * (z - c.z)) / det;
    const float l1 = ((c.z - a.z) * (x - c.x) + (a.x - c.x) * (z - c.z)) / det;
    const float l2 = 1.0f - l0 - l1;
    if (l0 < -1e-4f || l1 < -1e-4f || l2 < -1e-4f)
        return false;
    y = l0 * a.y + l1 * b.y + l2 * c.y;
    return true;
}

// Through the game's loader: the shipped shadow ground is read beside the collision mesh, and
// under every grid slot a receiver lies on the drawn road, lifted as the receivers are. The race
// has no device, so the receivers a drawn race gets are built here as the loader builds them.
class ShippedShadowGround : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedShadowGround, LiesUnderEveryGridSlotOnTheRoad)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack(GetParam())) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(1, {"Kestrel"}));
    ASSERT_TRUE(race.Load(1));
    ASSERT_TRUE(race.App().m_level.meshLists.collisionFileLoaded);
    BuildTrackShadowReceivers(race.App().m_level);
    const int32_t triangles = g_TrackPhysicsMesh.GetTriangles().GetSize();
    ASSERT_GT(triangles, 0);
    EXPECT_EQ(g_ShadowPhysicsMesh.GetTriangles().GetSize(), triangles);
    EXPECT_FALSE(g_ShadowPhysicsMesh.IsModified());

    for (int k = 0; k < kGridSlotCount; ++k)
    {
        SCOPED_TRACE(k);
        const Vec3 slot = race.App().m_level.grid.slots[k];
        float road = 0.0f;
        bool onRoad = false;
        for (const PhysicsTriangle* t : g_TrackPhysicsMesh.GetTrianglesAt(slot))
        {
            const Vec3* p = g_TrackPhysicsMesh.GetPositions();
            float y = 0.0f;
            if (t->material == 0 && HeightIn(p[t->i0], p[t->i1], p[t->i2], slot.x, slot.z, y))
            {
                road = y;
                onRoad = true;
            }
        }
        ASSERT_TRUE(onRoad) << "slot off the asphalt";
        const PhysicsQuadNode* leaf = g_ShadowPhysicsMesh.GetLeafAt(slot);
        ASSERT_NE(leaf, nullptr);
        ASSERT_NE(leaf->shadowReceiver, nullptr);
        const ShadowReceiverGeometry& receiver = *leaf->shadowReceiver;
        bool under = false;
        for (size_t i = 0; i + 2 < receiver.indices.size(); i += 3)
        {
            const ShadowReceiverVertex* v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = &receiver.vertices[receiver.indices[i + static_cast<size_t>(c)]];
            float y = 0.0f;
            if (HeightIn({v[0]->x, v[0]->y, v[0]->z}, {v[1]->x, v[1]->y, v[1]->z}, {v[2]->x, v[2]->y, v[2]->z}, slot.x,
                         slot.z, y))
            {
                EXPECT_NEAR(y, road + 0.02f, 1e-3f);
                under = true;
            }
        }
        EXPECT_TRUE(under) << "no receiver under the slot";
    }
}

std::string LayoutName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, ShippedShadowGround, ::testing::ValuesIn(sample::kTracks), LayoutName);

} // namespace
