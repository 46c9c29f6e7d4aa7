// The shipped content as the game reads it: the data/ the build generated from content/, loaded
// with the game's own loaders and held to the rules of a race. Every test runs in a process of its
// own, so generating the content again for each would repeat the longest work of the suite; only
// the reproducibility check generates it once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Checksum.h"
#include "engine/core/DataFile.h"
#include "engine/core/Path3D.h"
#include "engine/render/3DMesh.h"
#include "engine/render/PhysicsMesh.h"
#include "game/app/DrivingGameApp.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/data/Upgrades.h"
#include "game/vehicles/AIPath.h"
#include "tests/engine/core/FileTestSupport.h"
#include "tests/tools/content/MeshTestReader.h"
#include "tools/content/Generators.h"

namespace fs = std::filesystem;

namespace {

// Four steps up from this source file: tests/tools/content, tests/tools, tests, then the root that
// holds content/. It relies on the compiler giving a path that can be found from the folder the
// tests run in.
fs::path SourceContent() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content"; }

// Metres per second squared; times a tyre's grip factor it gives the sideways acceleration the
// tyre can hold.
constexpr float kGravity = 9.81f;

// One 24-byte record of a line file: a position, a speed in km/h, and the distances from that
// position to the left and right edge of the road.
struct Node
{
    Vec3  p;
    float speed = 0.0f, left = 0.0f, right = 0.0f;
};

// checksumOk is kept apart from the result of ReadLine: a file of the right shape with a wrong
// checksum still reads, and the tests check the flag themselves.
struct Line
{
    std::vector<Node> nodes;
    bool              checksumOk = false;
};

// Reads a line file without the engine's loader: four bytes that are skipped, the node count, the
// nodes, and a closing checksum. Racing lines and lap tracking share this layout.
bool ReadLine(const std::string& path, Line& out)
{
    const std::vector<uint8_t> bytes = filetest::ReadBytes(path);
    // Eight bytes of header and four of checksum are the least a file can have, even with no
    // nodes.
    if (bytes.size() < 12)
        return false;
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + 4, 4);
    // The size must match exactly, which keeps the reads below inside the buffer: two nodes need
    // 12 + 48 = 60 bytes. A negative count is turned away first, since the cast would make it
    // huge.
    if (n < 0 || bytes.size() != 12u + 24u * static_cast<size_t>(n))
        return false;
    out.nodes.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
    {
        float f[6];
        std::memcpy(f, bytes.data() + 8 + 24 * static_cast<size_t>(i), 24);
        out.nodes[static_cast<size_t>(i)] = {{f[0], f[1], f[2]}, f[3], f[4], f[5]};
    }
    uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + bytes.size() - 4, 4);
    // The sum covers everything before its own four bytes.
    out.checksumOk = stored == ComputeChecksum(bytes.data(), bytes.size() - 4);
    return true;
}

// Highest collision surface under p no more than a metre above it.
bool Drop(const CPhysicsMesh& mesh, Vec3 p, float& y, int32_t& material, Vec3* normal = nullptr)
{
    // Until something is hit, y, material and normal stay as the caller left them, so callers look
    // at the result first.
    bool hit = false;
    for (const PhysicsTriangle* t : mesh.GetTrianglesAt(p))
    {
        // b is the upright part of the triangle's plane. Walls and other steep faces are passed
        // over, which also keeps the division by b below away from zero.
        if (std::fabs(t->b) < 0.2f)
            continue;
        const Vec3* v = mesh.GetPositions();
        const Vec3 a = v[t->i0], b = v[t->i1], c = v[t->i2];
        // On which side of each edge p lies, seen from above. Mixed signs mean outside; a zero, on
        // an edge, counts as inside, and either winding is accepted.
        const float d1 = (b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x);
        const float d2 = (c.x - b.x) * (p.z - b.z) - (c.z - b.z) * (p.x - b.x);
        const float d3 = (a.x - c.x) * (p.z - c.z) - (a.z - c.z) * (p.x - c.x);
        const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
        const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
        if (neg && pos)
            continue;
        // The plane a*x + b*y + c*z + d = 0 solved for y. For level ground with b = 1 and d = -2
        // this gives 2, and the same with both signs turned.
        const float h = -(t->a * p.x + t->c * p.z + t->d) / t->b;
        // Surfaces more than a metre overhead, such as a bridge, are ignored; of the rest the
        // highest wins, however far below p it lies.
        if (h > p.y + 1.0f || (hit && h <= y))
            continue;
        hit = true;
        y = h;
        material = t->material;
        if (normal)
            *normal = t->Normal();
    }
    return hit;
}

// One over the radius of the circle through three points, seen from above: four times the
// triangle's area over the product of its sides. For (-1, 0), (0, 1), (1, 0) the sides multiply to
// 4 and area2 is 2, so the result is 1, a circle of radius 1. Points in a row, or on top of each
// other, give 0.
float Curvature(Vec3 a, Vec3 b, Vec3 c)
{
    const float ab = std::hypot(b.x - a.x, b.z - a.z), bc = std::hypot(c.x - b.x, c.z - b.z), ca = std::hypot(a.x - c.x, a.z - c.z);
    const float area2 = std::fabs((b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z));
    return ab * bc * ca > 1e-6f ? 2.0f * area2 / (ab * bc * ca) : 0.0f;
}

// Files and meshes have separate folders because two layouts of one track can share a set of
// meshes. A circuit closes on itself; the other kind runs from one end to the other, and the tests
// treat its ends apart.
struct Layout
{
    std::string name;     // data-relative folder of the layout's files
    std::string meshes;   // data-relative folder of its meshes
    bool        circuit = true;
};

const Layout kLayouts[] = {
    {"tracks/Brackenfield", "tracks/Brackenfield", true},
    {"tracks/Harbour/GrandPrix", "tracks/Harbour", true},
    {"tracks/Harbour/North", "tracks/Harbour", true},
    {"tracks/Saltflat", "tracks/Saltflat", false},
};

// Everything here is static: the listing of data/ is made once for the suite and then only read.
// Tests load definitions and meshes from there through Data() and Root().
class SampleContent : public ::testing::Test
{
protected:
    // The build's data/ (the tests run in the build folder), read only: tests running beside
    // these read it too. What it holds is every file but the tool's own bookkeeping.
    static void SetUpTestSuite()
    {
        // Made absolute from the folder the tests run in, so later paths no longer depend on it.
        s_data = fs::absolute("data");
        s_written.clear();
        std::error_code ec;
        // The error-code forms keep a missing folder from throwing; it ends the loop and shows in
        // s_built instead. Names beginning with a dot are the bookkeeping, and generic_string
        // gives forward slashes, as the tool's own list has them.
        for (fs::recursive_directory_iterator it(s_data, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().filename().string()[0] != '.')
                s_written.push_back(fs::relative(it->path(), s_data).generic_string());
        // The order matters: one test compares the list as a whole and another searches it by
        // halves.
        std::sort(s_written.begin(), s_written.end());
        s_built = !ec && !s_written.empty();
    }
    // The scans fill global lists and some tests install a mesh loader, so both are cleared here
    // for whatever runs after in the same process.
    static void TearDownTestSuite()
    {
        DeleteCarDefinitions();
        DeleteTrackDefinitions();
        DeleteSeriesDefinitions();
        CCarDefinition::SetMeshLoader(nullptr);
        CCarDefinition::SetDamageMeshLoader(nullptr);
    }
    // Fails each test with the folder's name when data/ is absent or empty, before a test can
    // stumble over single files.
    void SetUp() override { ASSERT_TRUE(s_built) << "no generated data/ under " << fs::current_path(); }

    static std::string Data(const std::string& relative) { return (s_data / relative).string(); }
    static std::string Root() { return s_data.string(); }

    // The smallest sideways grip on either axle of any car. The racing lines are held to it, so
    // that the weakest car can follow them too.
    static float LowestCarGrip()
    {
        float lowest = 10.0f;
        for (const fs::directory_entry& car : fs::directory_iterator(s_data / "cars"))
        {
            CDataFile file;
            // A folder without a readable car.txt is passed over; a key missing from a file that
            // does load counts as 1.
            if (!file.Load((car.path() / "car.txt").c_str()))
                continue;
            lowest = std::min({lowest, file.GetFloat("FrontLatGrip", "Params", 1.0f), file.GetFloat("RearLatGrip", "Params", 1.0f)});
        }
        return lowest;
    }

    static fs::path                 s_data;
    static bool                     s_built;
    static std::vector<std::string> s_written;  // sorted, relative to s_data
};

fs::path                 SampleContent::s_data;
bool                     SampleContent::s_built = false;
std::vector<std::string> SampleContent::s_written;

// The car-mesh report the mesh layer will give, read here from the file itself.
bool ReportCarMesh(CCarDefinition& car, CTextureManager*, CarMeshInfo& info)
{
    ReadMesh mesh;
    std::string error;
    // The car's folder comes with backslashes, which the file access used here would not take as
    // separators on every platform.
    const std::string folder = std::string(car.GetFolder());
    std::string path = folder + "/car.msh";
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!CMeshTestReader(filetest::ReadBytes(path)).Read(mesh, error))
        return false;
    for (const ReadMeshSubset& s : mesh.subsets)
    {
        CarMeshInfo::Subset out;
        out.name = s.name;
        // An index of -1 marks an empty slot, so the range is checked before the name is looked
        // up; without a texture the name stays empty.
        if (!s.textures.empty() && s.textures[0] >= 0 && static_cast<size_t>(s.textures[0]) < mesh.textures.size())
            out.firstTexture = mesh.textures[static_cast<size_t>(s.textures[0])];
        // The bounds start the wrong way round so that the first vertex sets both. A subset
        // without triangles leaves them so.
        out.minY = 1e9f;
        out.maxY = -1e9f;
        for (int32_t i = s.startIndex; i < s.startIndex + 3 * s.primitiveCount; ++i)
        {
            // Goes through the indices, not the vertex array, so that only vertices this subset
            // draws count; component 1 is the height.
            const float y = mesh.PositionComponent(mesh.indices[static_cast<size_t>(i)] + s.baseVertex, 1);
            out.minY = std::min(out.minY, y);
            out.maxY = std::max(out.maxY, y);
        }
        info.subsets.push_back(out);
    }
    return true;
}

// data/ holds what the build's full run of the tool wrote, as its list of them says: nothing left
// over from an earlier run, nothing missing.
TEST_F(SampleContent, DataHoldsWhatTheLastFullRunWrote)
{
    std::vector<std::string> listed;
    // The tool's list has one name a line. Its own name begins with a dot, so it is not in
    // s_written and need not list itself.
    const std::vector<uint8_t> bytes = filetest::ReadBytes(Data(".generated"));
    std::istringstream manifest(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(manifest, line);)
        if (!line.empty())
            listed.push_back(line);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, s_written);
}

// Called while the tests are being registered, before the suite's setup has run, so it can't use
// anything found in data/.
std::vector<std::string> GeneratorNames()
{
    std::vector<std::string> names;
    for (const ContentGenerator& g : ContentGenerators())
        names.push_back(g.name);
    return names;
}

// Each generator run again on its own writes its files byte for byte as the build's run wrote
// them: nothing depends on the clock, the machine or what ran before it. One test a generator,
// so the long ones run side by side.
class SampleContentGeneration : public SampleContent, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(SampleContentGeneration, IsReproducibleByteForByte)
{
    // The second run writes into a folder of its own, leaving data/ untouched for tests that read
    // it at the same time.
    filetest::TempFolder again;
    ContentContext ctx(SourceContent(), again.Path());
    ctx.SetQuiet(true);
    ASSERT_TRUE(RunContentGenerators(ctx, {GetParam()}));
    // Only what this one generator wrote is compared. The search comes first, so a file that the
    // build never made is reported by name.
    for (const std::string& name : ctx.Written())
    {
        EXPECT_TRUE(std::binary_search(s_written.begin(), s_written.end(), name)) << name << " is not in data/";
        EXPECT_EQ(filetest::ReadBytes(again / name), filetest::ReadBytes(Data(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Generators, SampleContentGeneration, ::testing::ValuesIn(GeneratorNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             // Test names may hold letters, digits and underscores only, so "a-b"
                             // becomes "a_b". Two generators whose names differ only in such signs
                             // would clash. The cast is there because isalnum is undefined for
                             // negative values.
                             std::string name = param.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

TEST_F(SampleContent, CatalogueFindsEveryTrackLayoutCarAndSeriesUnmodified)
{
    ASSERT_TRUE(ScanTracks(Root().c_str()));
    ASSERT_TRUE(ScanCars(Root().c_str()));
    ScanSeries(Root().c_str());

    std::map<std::string, const CTrackDefinition*> tracks;
    for (const CTrackDefinition* t : g_TrackDefinitions)
        tracks[t->m_displayName] = t;
    // The map is keyed by display name, so two definitions of the same name would fall together
    // and the count would come out short.
    ASSERT_EQ(tracks.size(), 4u);
    struct Expected
    {
        const char* name;
        bool        layout, circular;
        int32_t     raceType;
        // Bounds for the length in kilometres, wide enough that a track may be reshaped a little
        // without touching the test.
        float       minKm, maxKm;
    };
    const Expected expected[] = {
        {"Brackenfield Park", false, true, 1, 2.0f, 4.0f},
        {"Harbour Docks Grand Prix", true, true, 1, 1.0f, 4.0f},
        {"Harbour Docks North", true, true, 1, 1.0f, 4.0f},
        {"Saltflat Raceway", false, false, 0, 0.5f, 1.0f},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        // Must come before the lookup below: operator[] on a missing name would add a null
        // pointer.
        ASSERT_TRUE(tracks.count(e.name));
        CTrackDefinition* t = const_cast<CTrackDefinition*>(tracks[e.name]);
        EXPECT_EQ(t->m_isLayout, e.layout);
        EXPECT_EQ(t->m_circular, e.circular);
        EXPECT_EQ(t->m_raceType, e.raceType);
        EXPECT_GE(t->m_length, e.minKm);
        EXPECT_LE(t->m_length, e.maxKm);
        EXPECT_TRUE(t->CheckFiles());
        for (uint32_t sum : t->m_fileChecksums)
            EXPECT_NE(sum, 0u);  // every checked file exists and is listed
        EXPECT_EQ(t->m_lightingSetups.GetSize(), 1);
        EXPECT_EQ(t->m_lapTimeTargets.GetSize(), 3);
        if (e.layout)
        {
            EXPECT_TRUE(std::string(t->m_folder).find("Harbour") != std::string::npos);
        }
    }

    ASSERT_EQ(g_CarDefinitions.GetSize(), 6);
    std::set<int32_t> classes;
    // Gathered over the whole list: at least one car must drive its front wheels alone, one its
    // rear wheels alone, and one must be a utility.
    bool front = false, rear = false, utility = false;
    for (CCarDefinition* car : g_CarDefinitions)
    {
        SCOPED_TRACE(car->DisplayName());
        EXPECT_FALSE(car->m_modified);
        classes.insert(car->m_carClass);
        front = front || car->m_params.m_frontDrive == 1.0f;
        rear = rear || car->m_params.m_rearDrive == 1.0f;
        utility = utility || car->m_utility;
        for (int c = 0; c < kNumUpgradeCategories; ++c)
        {
            const int levels = car->GetUpgrades(static_cast<EUpgradeCategory>(c)).GetSize();
            EXPECT_EQ(levels, 4) << "category " << c;
        }
        // Head lamps, brake lamps the car object lights while braking, reverse lamps.
        std::multiset<char> lightTypes;
        for (const CarLight& light : car->m_lights)
            lightTypes.insert(light.type);
        // A multiset compares counts as well as letters: two of each, in any order, and nothing
        // else.
        EXPECT_EQ(lightTypes, (std::multiset<char>{'B', 'B', 'H', 'H', 'R', 'R'}));
        EXPECT_GE(car->m_exhausts.GetSize(), 1);
    }
    EXPECT_GE(classes.size(), 3u);
    // Class 0 is S, the top letter: a dearer car never sits in a lower class than a cheaper one.
    for (const CCarDefinition* dear : g_CarDefinitions)
        for (const CCarDefinition* cheap : g_CarDefinitions)
            if (dear->m_price > cheap->m_price) {
                // Lower numbers are higher classes, so a car of class 1 may cost more than one of
                // class 2 but not less. Cars of equal price are not compared.
                EXPECT_LE(dear->m_carClass, cheap->m_carClass)
                    << dear->DisplayName() << " (class " << CDrivingGameApp::GetClassLetter(dear->m_carClass)
                    << ") costs more than " << cheap->DisplayName() << " (class "
                    << CDrivingGameApp::GetClassLetter(cheap->m_carClass) << ")";
            }
    EXPECT_TRUE(front);
    EXPECT_TRUE(rear);
    EXPECT_TRUE(utility);

    ASSERT_EQ(g_SeriesDefinitions.GetSize(), 3);
    for (CSeriesDefinition* series : g_SeriesDefinitions)
    {
        SCOPED_TRACE(series->m_seriesName);
        ASSERT_GT(series->m_events.GetSize(), 0);
        // Events name their track by text. The tracks scanned at the start of the test must
        // therefore include it.
        for (const SeriesEvent* event : series->m_events)
            EXPECT_NE(FindTrackDefinition(event->track), nullptr) << event->track;
        // The list is one shorter than the driver count: a count of 8 comes with 7 entries, and a
        // count of 0 with none, not minus one.
        EXPECT_EQ(series->m_drivers.GetSize(), std::max(0, series->m_driverCount - 1));
        int eligible = 0;
        for (CCarDefinition* car : g_CarDefinitions)
            eligible += car->IsEligible(&series->m_carFilter) ? 1 : 0;
        // A filter that no car passes would leave the series with nothing to enter.
        EXPECT_GT(eligible, 0);
        for (const SeriesDriver& driver : series->m_drivers)
        {
            CCarDefinition* car = FindCarDefinition(driver.car);
            // Stops here on an unknown name, since the next check reads the car.
            ASSERT_NE(car, nullptr) << driver.car;
            EXPECT_TRUE(car->IsEligible(&series->m_carFilter)) << driver.name;
        }
    }
}

TEST_F(SampleContent, CarMeshesSkinsAndDamageMeshesLoad)
{
    ASSERT_TRUE(ScanCars(Root().c_str()));
    // From here on LoadMesh gets its subsets from ReportCarMesh. That one has no use for a texture
    // manager, so null is passed for it below.
    CCarDefinition::SetMeshLoader(ReportCarMesh);
    for (CCarDefinition* car : g_CarDefinitions)
    {
        SCOPED_TRACE(car->DisplayName());
        ASSERT_TRUE(car->LoadMesh(nullptr));
        std::map<int32_t, int> types;
        for (const CarMeshPart& part : car->m_parts)
            ++types[part.partType];
        // Every part the car object poses: a tyre and a never-drawn marker per wheel, solid and
        // blurred rims, brakes, body, driver, interior, mirrors; glass, head and tail lenses.
        const std::map<int32_t, int> expected = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1},
                                                 {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}, {27, 3}};
        // Comparing whole maps catches parts too many as well as parts missing.
        EXPECT_EQ(types, expected);
        int hidden = 0;
        for (const CarMeshPart& part : car->m_parts)
            hidden += part.maxDetail < 0 ? 1 : 0;
        // The never-drawn markers, one per wheel, are told by a maxDetail below zero.
        EXPECT_EQ(hidden, 4);
        // The wheels the mesh shows are the wheels the simulation turns.
        CDataFile file;
        ASSERT_TRUE(file.Load((std::string(car->GetFolder()) + "\\car.txt").c_str()));
        EXPECT_NEAR(car->m_frontWheelRadius, file.GetFloat("r", "Front Left Wheel", 0.0f), 0.01f);
        EXPECT_NEAR(car->m_rearWheelRadius, file.GetFloat("r", "Back Left Wheel", 0.0f), 0.01f);
        ASSERT_EQ(car->m_skins.GetSize(), 3);
        std::set<std::string> names;
        for (const CCarDefinition::CarSkin* skin : car->m_skins)
            names.insert(skin->name.GetText());
        EXPECT_EQ(names.size(), 3u);
        // Each skin is looked up by name and must come back at its own place in the list; the
        // first, at index 0, is left out of this.
        for (int i = 1; i < car->m_skins.GetSize(); ++i)
            EXPECT_EQ(car->FindSkin(car->m_skins[i]->name.GetText()), i);

        // Damage mesh: the same vertices, moved.
        std::string folder = car->GetFolder();
        std::replace(folder.begin(), folder.end(), '\\', '/');
        ReadMesh whole, damaged;
        std::string error;
        ASSERT_TRUE(CMeshTestReader(filetest::ReadBytes(folder + "/car.msh")).Read(whole, error)) << error;
        ASSERT_TRUE(CMeshTestReader(filetest::ReadBytes(folder + "/cardamage.msh")).Read(damaged, error)) << error;
        EXPECT_EQ(whole.formatCode, damaged.formatCode);
        EXPECT_EQ(whole.vertexCount, damaged.vertexCount);
        // Same vertex count and same indices mean that a vertex number stands for the same corner
        // in both meshes, so one can be put in place of the other without new draw ranges.
        EXPECT_EQ(whole.indices, damaged.indices);
        ASSERT_EQ(whole.subsets.size(), damaged.subsets.size());
        int moved = 0;
        // Counts a vertex as moved when its x differs. More than a quarter must be: with 400
        // vertices, at least 101.
        for (int v = 0; v < whole.vertexCount; ++v)
            moved += whole.PositionComponent(v, 0) != damaged.PositionComponent(v, 0) ? 1 : 0;
        EXPECT_GT(moved, whole.vertexCount / 4);
        for (const std::string& texture : whole.textures)
            EXPECT_TRUE(fs::exists(folder + "/" + texture)) << texture;
        EXPECT_TRUE(fs::exists(folder + "/icon.dds"));
    }
    CCarDefinition::SetMeshLoader(nullptr);
}

TEST_F(SampleContent, TrackMeshListsNameMeshesThatReadWithTheirTextures)
{
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        std::set<std::string> listed;
        // The lists stand in the layout's folder but name meshes in the shared one, so both
        // Harbour layouts look up their names in tracks/Harbour.
        for (const char* list : {"meshlist.dat", "physicsmeshlist.dat", "envmapmeshlist.dat", "shadowmeshlist.dat"})
        {
            const std::vector<uint8_t> bytes = filetest::ReadBytes(Data(layout.name + "/" + list));
            std::istringstream tokens(std::string(bytes.begin(), bytes.end()));
            std::string token;
            // Names are parted by any white space, so none may contain a blank.
            while (tokens >> token)
            {
                ReadMesh mesh;
                std::string error;
                ASSERT_TRUE(CMeshTestReader(filetest::ReadBytes(Data(layout.meshes + "/" + token))).Read(mesh, error)) << token << ": " << error;
                ASSERT_FALSE(mesh.subsets.empty()) << token;
                EXPECT_FALSE(mesh.subsets[0].effect.empty()) << token;  // drawn only through an effect
                for (const std::string& texture : mesh.textures)
                    EXPECT_TRUE(fs::exists(Data(layout.meshes + "/" + texture))) << texture;
                if (std::string(list) == "physicsmeshlist.dat")
                {
                    EXPECT_TRUE(mesh.inPhysicsList) << token;
                }
                // A mesh can stand in several lists; the set keeps its name once. It is used below
                // to see that each layout has cones.
                listed.insert(token);
            }
        }
        const bool cones = std::any_of(listed.begin(), listed.end(), [](const std::string& n) { return n.find("cone") != std::string::npos; });
        EXPECT_TRUE(cones);
        for (const char* picture : {"preview0.dds", "preview1.dds", "preview2.dds", "icon.dds", "loadscreen.jpg"})
            EXPECT_TRUE(fs::exists(Data(layout.name + "/" + picture))) << picture;
    }
    EXPECT_TRUE(fs::exists(Data("skydome/skydome.msh")));
    // Knock-over boards on the road circuit.
    EXPECT_TRUE(fs::exists(Data("tracks/Brackenfield/board_knock_01.msh")));
}

TEST_F(SampleContent, RacingLinesStayOnTheRoadAtSpeedsTheTyresAllow)
{
    // The highest sideways acceleration a line may ask for. A grip of 1.0 gives 9.81.
    const float lateral = kGravity * LowestCarGrip();
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        CPhysicsMesh mesh;
        ASSERT_TRUE(mesh.Load(Data(layout.name + "/physics.phy").c_str()));
        EXPECT_FALSE(mesh.IsModified());
        for (const char* file : {"ai0.dat", "ai1.dat"})
        {
            SCOPED_TRACE(file);
            Line line;
            ASSERT_TRUE(ReadLine(Data(layout.name + "/" + file), line));
            EXPECT_TRUE(line.checksumOk);
            const size_t n = line.nodes.size();
            ASSERT_GT(n, 50u);
            // Counts edge probes that miss. There are four a node, two on each side, and a few
            // misses are allowed at the end.
            int off = 0;
            for (size_t i = 0; i < n; ++i)
            {
                const Node& node = line.nodes[i];
                float y = 0.0f;
                int32_t material = -1;
                Vec3 normal;
                // Stops at the first node without ground below it, since height, material and
                // normal mean nothing then.
                ASSERT_TRUE(Drop(mesh, node.p, y, material, &normal)) << "node " << i;
                EXPECT_EQ(material, Asphalt) << "node " << i;
                EXPECT_NEAR(y, node.p.y, 0.1f) << "node " << i;
                EXPECT_GT(normal.y, 0.9f) << "node " << i;  // the surface faces up
                EXPECT_GE(node.left, 1.0f);
                EXPECT_GE(node.right, 1.0f);
                // Just inside both edges is still road.
                const Node& next = line.nodes[(i + 1) % n];
                Vec3 dir = next.p - node.p;
                // The last node of an open line has no next one; the wrapped direction would point
                // back down the strip, so the step from the node before is used.
                if (!layout.circuit && i + 1 == n)
                    dir = node.p - line.nodes[i - 1].p;
                dir.y = 0.0f;
                dir = Normalize(dir);
                // A quarter turn in the plan view: heading along +z, (0, 0, 1), gives (1, 0, 0),
                // so +x is the right-hand side.
                const Vec3 right{dir.z, 0.0f, -dir.x};
                for (float side : {-1.0f, 1.0f})
                {
                    const float width = side < 0.0f ? node.left : node.right;
                    // Probes 0.3 either side of where the edge should be. With a left width of 5,
                    // the point 4.7 to the left must be asphalt and the point 5.3 to the left must
                    // not.
                    Vec3 edge = node.p + right * (side * (width - 0.3f));
                    float ey = 0.0f;
                    int32_t em = -1;
                    if (!Drop(mesh, edge, ey, em) || em != Asphalt)
                        ++off;
                    edge = node.p + right * (side * (width + 0.3f));
                    if (Drop(mesh, edge, ey, em) && em == Asphalt)
                        ++off;  // the width must reach the edge, not stop short of it
                }
                // Lateral grip the speed asks for, from the line's own curvature.
                if (layout.circuit || (i > 0 && i + 1 < n))
                {
                    // Takes the node before and the node after. A circuit wraps at both ends; an
                    // open line skips its first and last node, which lack a neighbour.
                    const float k = Curvature(line.nodes[(i + n - 1) % n].p, node.p, next.p);
                    // From km/h to metres per second. At 108 km/h, which is 30 m/s, a bend of
                    // radius 100 asks for 30 * 30 / 100 = 9, just within a grip of 1.0.
                    const float v = node.speed / 3.6f;
                    EXPECT_LE(v * v * k, lateral) << "node " << i << " at " << node.speed << " km/h";
                }
                EXPECT_GE(node.speed, 0.0f);
            }
            // One miss for every fifty nodes: a line of 500 nodes makes 2000 probes and may miss
            // 10.
            EXPECT_LE(off, static_cast<int>(n / 50)) << "edge probes off the road";
            if (layout.circuit)
            {
                // A line at one steady speed would pass the checks above; the spread shows that it
                // slows down and speeds up again.
                float lowest = 1e9f, highest = 0.0f;
                for (const Node& node : line.nodes)
                {
                    lowest = std::min(lowest, node.speed);
                    highest = std::max(highest, node.speed);
                }
                EXPECT_LT(lowest, 110.0f);   // slow corners
                EXPECT_GT(highest, 160.0f);  // and straights
            }
            else
            {
                EXPECT_LT(line.nodes.back().speed, 1.0f);  // stopped before the end of the strip
            }
        }
    }
}

TEST_F(SampleContent, GridSlotsStandOnAsphaltBehindTheLapTrackingStart)
{
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        CPhysicsMesh mesh;
        ASSERT_TRUE(mesh.Load(Data(layout.name + "/physics.phy").c_str()));
        CDataFile grid;
        ASSERT_TRUE(grid.Load(Data(layout.name + "/grid.txt").c_str()));
        EXPECT_FALSE(grid.IsModified());
        // The grid file gives the cars' heading as three axes. A missing key reads as 0, which
        // makes the length check below fail.
        const Vec3 forward{grid.GetFloat("z_x", "Direction", 0), grid.GetFloat("z_y", "Direction", 0), grid.GetFloat("z_z", "Direction", 0)};
        const Vec3 right{grid.GetFloat("x_x", "Direction", 0), grid.GetFloat("x_y", "Direction", 0), grid.GetFloat("x_z", "Direction", 0)};
        const Vec3 up{grid.GetFloat("y_x", "Direction", 0), grid.GetFloat("y_y", "Direction", 0), grid.GetFloat("y_z", "Direction", 0)};
        EXPECT_NEAR(Length(forward), 1.0f, 1e-3f);
        EXPECT_NEAR(Dot(forward, right), 0.0f, 1e-3f);
        // Forward along +z and right along +x must give up along +y; a mirrored set of axes would
        // give -1.
        EXPECT_NEAR(Dot(Cross(forward, right), up), 1.0f, 1e-3f);  // the car frame's handedness

        Line tracking;
        ASSERT_TRUE(ReadLine(Data(layout.name + "/laptracking.dat"), tracking));
        EXPECT_TRUE(tracking.checksumOk);
        if (layout.circuit)
        {
            ASSERT_GT(tracking.nodes.size(), 10u);
        }
        else
        {
            // An open line finishes only as four nodes, the third on the quarter-mile line.
            ASSERT_EQ(tracking.nodes.size(), 4u);
            // The first node stands about a metre past the start, so the third is a metre less
            // than a quarter mile, 402.336, away from it.
            EXPECT_NEAR(Length(tracking.nodes[2].p - tracking.nodes[0].p), 402.336f - 1.0f, 0.5f);
            // The line goes on well past the finish, so that there is a stretch behind the third
            // node to drive into.
            EXPECT_GT(Length(tracking.nodes[3].p - tracking.nodes[2].p), 50.0f);
        }
        const Vec3 first = tracking.nodes.front().p;
        std::vector<Vec3> slots;
        for (int i = 0; i < 12; ++i)
        {
            const std::string section = "Position " + std::to_string(i);
            const Vec3 slot{grid.GetFloat("x", section.c_str(), 0), grid.GetFloat("y", section.c_str(), 0), grid.GetFloat("z", section.c_str(), 0)};
            float y = 0.0f;
            int32_t material = -1;
            ASSERT_TRUE(Drop(mesh, slot, y, material)) << section;
            EXPECT_EQ(material, Asphalt) << section;
            EXPECT_NEAR(y, slot.y, 0.1f) << section;
            // How far the first tracking node lies in front of the slot, measured along the grid's
            // heading; a sideways offset doesn't count. A negative value would mean a car that
            // starts beyond it.
            const float ahead = Dot(first - slot, forward);
            EXPECT_GT(ahead, 0.0f) << section;   // the race starts ahead of every car
            if (i == 0)
            {
                EXPECT_LT(ahead, 12.0f);          // and just ahead of the pole
            }
            // Compares with the slots before it only, which still covers each pair once.
            for (const Vec3& other : slots)
                EXPECT_GT(Length(other - slot), 5.0f) << section;  // room for a car
            slots.push_back(slot);
        }
        const float gap = Length(tracking.nodes.back().p - first);
        if (layout.circuit)
        {
            EXPECT_LT(gap, 15.0f);   // closed: the last node leads back to the first
        }
        else
        {
            EXPECT_GT(gap, 400.0f);  // the quarter mile
        }
    }
}

TEST_F(SampleContent, TrackFilesFailTheirCheckOnceAltered)
{
    // Altered in a copy of its own: the shipped folder is read by tests running beside this one.
    filetest::TempFolder copy;
    fs::create_directories(copy.Path() / "tracks");
    fs::copy(s_data / "tracks" / "Brackenfield", copy.Path() / "tracks" / "Brackenfield", fs::copy_options::recursive);
    CTrackDefinition track;
    const std::string path = copy.Path().string() + "\\tracks\\Brackenfield";
    // Loaded while the copy is still unaltered. The same object is then asked again after each
    // change, so CheckFiles has to look at the files anew each time.
    ASSERT_TRUE(track.Load(path.c_str(), false));
    for (const char* name : {"ai0.dat", "physics.phy", "grid.txt.enc", "meshlist.dat", "surface.txt.enc", "laptracking.dat", "physicsmeshlist.dat"})
    {
        SCOPED_TRACE(name);
        const std::string file = copy / (std::string("tracks/Brackenfield/") + name);
        const std::vector<uint8_t> good = filetest::ReadBytes(file);
        std::vector<uint8_t> bad = good;
        // Flips a single bit in the middle and leaves the size alone, so only a check of the
        // contents can notice.
        bad[bad.size() / 2] ^= 0x10;
        filetest::WriteBytes(file, bad);
        EXPECT_FALSE(track.CheckFiles());
        // Put back before the next file is tried, so each one is shown to be covered by itself.
        // The second check proves that the failure came from that bit.
        filetest::WriteBytes(file, good);
        EXPECT_TRUE(track.CheckFiles());
    }
}

TEST_F(SampleContent, CamerasDriversAndPathsRead)
{
    // Every layout has its own: the cameras stand beside its own road.
    for (const char* folder : {"tracks/Brackenfield", "tracks/Harbour/GrandPrix", "tracks/Harbour/North", "tracks/Saltflat"})
    {
        SCOPED_TRACE(folder);
        CDataFile cameras;
        ASSERT_TRUE(cameras.Load(Data(std::string(folder) + "/camera.txt").c_str()));
        const int count = cameras.GetInt("NumCameras", "", 0);
        EXPECT_GE(count, 3);
        for (int i = 0; i < count; ++i)
        {
            const std::string s = "Camera " + std::to_string(i);
            // The direction must be of unit length; missing keys read as 0 and fail that.
            const Vec3 d{cameras.GetFloat("DirX", s.c_str(), 0), cameras.GetFloat("DirY", s.c_str(), 0), cameras.GetFloat("DirZ", s.c_str(), 0)};
            EXPECT_NEAR(Length(d), 1.0f, 1e-3f) << s;
            EXPECT_LT(d.y, 0.0f) << s;  // looking down at the road
        }
        const std::string pathFile = Data(std::string(folder) + "/camerapath0.pth");
        FILE* f = std::fopen(pathFile.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The file opens with three four-byte values. The first is read only to get past it.
        int32_t unused = 0;
        float trigger = 0.0f, fov = 0.0f;
        ASSERT_EQ(std::fread(&unused, 4, 1, f), 1u);
        ASSERT_EQ(std::fread(&trigger, 4, 1, f), 1u);
        ASSERT_EQ(std::fread(&fov, 4, 1, f), 1u);
        C3DPath positions, directions;
        // Both paths are read from the same open file, one behind the other, so positions have to
        // come first.
        EXPECT_TRUE(positions.Load(f));
        EXPECT_TRUE(directions.Load(f));
        // Nothing may follow the second path; a byte left over would mean that reader and writer
        // disagree on the layout.
        EXPECT_EQ(std::fgetc(f), EOF);
        std::fclose(f);
        EXPECT_GT(trigger, 0.0f);
        EXPECT_GT(fov, 0.2f);
        EXPECT_LT(fov, 1.6f);
        EXPECT_GE(positions.GetCurve().GetCount(), 2);
        // Each position on the path has its direction, so both curves need the same number of
        // keys.
        EXPECT_EQ(positions.GetCurve().GetCount(), directions.GetCurve().GetCount());
    }
    CDataFile drivers;
    ASSERT_TRUE(drivers.Load(Data("drivers.txt").c_str()));
    const int count = drivers.GetInt("NumDrivers", "General", 0);
    std::set<std::string> names;
    for (int i = 1; i < count; ++i)  // section 0 is never an opponent's
        names.insert(drivers.GetString("Name", ("Driver " + std::to_string(i)).c_str()));
    // Drivers without a name all fall together as one empty entry, which must not count as a name.
    names.erase("");
    EXPECT_GE(names.size(), 24u);
}


TEST_F(SampleContent, EveryMeshLoadsThroughTheEngineAsWritten)
{
    int meshes = 0;
    for (const std::string& name : s_written)
    {
        // The length is tested first: for a name under four characters the subtraction would wrap
        // round.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".msh") != 0)
            continue;
        SCOPED_TRACE(name);
        ReadMesh written;
        std::string error;
        // The test's own reader gives the figures that the engine's loader is then measured
        // against, so two separate readings of the format have to agree.
        ASSERT_TRUE(CMeshTestReader(filetest::ReadBytes(Data(name))).Read(written, error)) << error;
        C3DMesh mesh;
        ASSERT_TRUE(mesh.Load(Data(name).c_str(), nullptr, nullptr));
        EXPECT_EQ(mesh.GetVertexCount(), written.vertexCount);
        EXPECT_EQ(mesh.GetIndexCount(), static_cast<int32_t>(written.indices.size()));
        EXPECT_EQ(mesh.GetStride(), written.stride);
        EXPECT_EQ(mesh.GetSubsetCount(), static_cast<int32_t>(written.subsets.size()));
        EXPECT_EQ(mesh.m_inPhysicsList, written.inPhysicsList);
        EXPECT_EQ(mesh.m_inShadowList, written.inShadowList);
        EXPECT_GT(mesh.GetPrimitiveCount(), 0);
        EXPECT_GT(mesh.GetRadius(), 0.0f);
        // Counted before the track-only part below, so cars and the sky dome are included in the
        // total.
        ++meshes;

        // The engine makes a track mesh's normals from its corners when it lights the track, and a
        // loose object's collision from them: they must face the way the written normals do.
        if (name.rfind("tracks/", 0) != 0)
            continue;
        const int32_t normalAt = mesh.GetComponentOffset(MeshNormal);
        ASSERT_GE(normalAt, 0);
        // Copies the normal out by bytes, since its place inside a packed vertex need not suit a
        // direct read. It reads the mesh as it is at the time of the call.
        auto normalOf = [&](int32_t v) {
            Vec3 n;
            std::memcpy(&n, mesh.VertexBytes() + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride()) + normalAt,
                        sizeof(n));
            return n;
        };
        std::vector<Vec3> writtenNormals;
        // The written normals have to be saved now, because ComputeNormals replaces them in the
        // same vertex bytes.
        for (int32_t v = 0; v < mesh.GetVertexCount(); ++v)
            writtenNormals.push_back(normalOf(v));
        mesh.ComputeNormals();
        int agreeing = 0;
        // A positive dot product means less than a right angle apart. A mesh whose corners run the
        // wrong way round would fail nearly throughout.
        for (int32_t v = 0; v < mesh.GetVertexCount(); ++v)
            agreeing += Dot(normalOf(v), writtenNormals[static_cast<size_t>(v)]) > 0.0f;
        // A tenth may disagree: of 100 vertices, at least 91 must face the same way.
        EXPECT_GT(agreeing, mesh.GetVertexCount() * 9 / 10) << agreeing << " of " << mesh.GetVertexCount();
    }
    // Guards against an empty pass, since a listing without meshes would skip the whole loop.
    EXPECT_GT(meshes, 40);
}

TEST_F(SampleContent, RacingLinesLoadAsTheDriversFollowThem)
{
    // The same limit as for the raw nodes, applied here to the spline made from them. A smooth
    // curve can bend more tightly between nodes than the nodes suggest.
    const float lateral = kGravity * LowestCarGrip();
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        CPhysicsMesh mesh;
        ASSERT_TRUE(mesh.Load(Data(layout.name + "/physics.phy").c_str()));
        for (const char* file : {"ai0.dat", "ai1.dat", "laptracking.dat"})
        {
            SCOPED_TRACE(file);
            CAIPath path;
            ASSERT_TRUE(path.Load(Data(layout.name + "/" + file).c_str()));
            EXPECT_FALSE(path.modified);
            // Load gives the nodes; whether they form a loop is set here from the layout, before
            // Build makes the spline.
            path.closed = layout.circuit;
            path.Build(true);
            if (std::string(file) == "laptracking.dat")
            {
                // The lap line is only measured: it is not dropped onto the road and has no speeds
                // to check here.
                EXPECT_GT(path.totalLength, layout.circuit ? 1000.0f : 400.0f);
                continue;
            }
            // Needs the spline from Build, and has to run before the heights below are compared
            // with the road.
            path.DropOntoMesh(&mesh, false);
            const int keys = path.spline.GetCurve().GetCount();
            ASSERT_GT(keys, 100);
            // One speed a key, so the loop below can use the same index for both.
            ASSERT_EQ(path.speedTable.GetSize(), keys);
            int off = 0;
            int tooFast = 0;
            // An open line's spline still returns to its start: that way back is not driven.
            const int driven = layout.circuit ? keys
                                              : static_cast<int>(path.nodes[path.nodes.GetSize() - 1].splineParam);
            // Makes sure the loop has something to look at; a driven part near zero would pass
            // without checking anything.
            ASSERT_GT(driven, keys / 3);
            for (int k = 0; k < driven; ++k)
            {
                const Vec3 key = path.spline.GetKeyPosition(k);
                float y = 0.0f;
                int32_t material = -1;
                // Keys are expected 0.03 above the road with 0.05 to spare, so anything from 0.02
                // below to 0.08 above passes. The order matters: y and material are only set once
                // Drop has hit.
                if (!Drop(mesh, key, y, material) || material != Asphalt || std::fabs(key.y - 0.03f - y) > 0.05f)
                    ++off;
                // Curvature needs a key on both sides, so the first and last driven key are
                // skipped, on circuits as well.
                if (k > 0 && k + 1 < driven)
                {
                    const float kappa = Curvature(path.spline.GetKeyPosition(k - 1), key, path.spline.GetKeyPosition(k + 1));
                    const float v = path.speedTable[k] / 3.6f;
                    tooFast += v * v * kappa > lateral ? 1 : 0;
                }
            }
            // No misses are allowed here, unlike with the edge probes: these are the points the
            // drivers steer along, not the rim of the road.
            EXPECT_EQ(off, 0) << "spline keys not on the asphalt";
            EXPECT_EQ(tooFast, 0) << "spline keys asking for more grip than the tyres give";
        }
    }
}

} // namespace
