// The sample cars' bodies as the content tool builds them from content/cars: every part the car
// loader classifies, the damage mesh lined up vertex for vertex, faces wound as the renderer culls,
// and each body its own shape. With VELKARO_CAR_IMAGES set, the views are written there as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/core/FileTestSupport.h"
#include "tools/content/CarBuilder.h"
#include "tools/content/Writers.h"

namespace {

namespace fs = std::filesystem;

fs::path ContentCars() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content" / "cars"; }

std::string ReadText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = filetest::ReadBytes(path.string());
    return std::string(bytes.begin(), bytes.end());
}

struct SampleCar
{
    std::string name;
    CarSource   source;
};

std::vector<SampleCar> SampleCars()
{
    std::vector<SampleCar> cars;
    std::vector<fs::path> folders;
    for (const fs::directory_entry& e : fs::directory_iterator(ContentCars()))
        if (e.is_directory())
            folders.push_back(e.path());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders)
    {
        SampleCar car{folder.filename().string(), {}};
        std::string error;
        DataFileModel model;
        EXPECT_TRUE(ParseCarSource(ReadText(folder / "body.car"), car.source, error)) << folder << error;
        EXPECT_TRUE(ParseKeyValueSource(ReadText(folder / "car.txt.kv"), model, error)) << folder << error;
        EXPECT_TRUE(ReadCarMounts(model, car.source, error)) << folder << error;
        cars.push_back(car);
    }
    return cars;
}

struct Bounds
{
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    void Add(Vec3 p)
    {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
};

// Per subset name, the bounds of the positions its triangles use.
std::map<std::string, Bounds> SubsetBounds(const CMeshBuilder& mesh)
{
    const MeshSource source = mesh.Finish();
    std::map<std::string, Bounds> out;
    for (const MeshSubsetSource& s : source.subsets)
        for (int32_t i = s.startIndex; i < s.startIndex + 3 * s.primitiveCount; ++i)
            out[s.name].Add(mesh.Positions()[mesh.Indices()[static_cast<size_t>(i)]]);
    return out;
}

Vec3 NormalOf(const MeshSource& source, int32_t v)
{
    float n[3];
    std::memcpy(n, source.vertices.data() + static_cast<size_t>(v) * kMeshStrideLit + 12, sizeof(n));
    return {n[0], n[1], n[2]};
}

TEST(CarBodies, EveryPartTheCarObjectPosesIsThereWhereTheDefinitionPutsIt)
{
    for (const SampleCar& car : SampleCars())
    {
        SCOPED_TRACE(car.name);
        const CMeshBuilder mesh = BuildCarMesh(car.source, false, 1);
        const std::map<std::string, Bounds> parts = SubsetBounds(mesh);
        const char* wheels[4][5] = {{"tyre_fleft", "MSH-FLAlloy", "MSH-FL_BAlloy", "fl_brake", ":MLFW"},
                                    {"tyre_fright", "MSH-FRAlloy", "MSH-FR_BAlloy", "fr_brake", ":MRFW"},
                                    {"tyre_bleft", "MSH-BLAlloy", "MSH-BL_BAlloy", "bl_brake", ":MLRW"},
                                    {"tyre_bright", "MSH-BRAlloy", "MSH-BR_BAlloy", "br_brake", ":MRRW"}};
        for (int w = 0; w < 4; ++w)
        {
            const CarWheelMount& mount = car.source.wheels[w];
            for (const char* name : wheels[w])
            {
                SCOPED_TRACE(name);
                ASSERT_TRUE(parts.count(name));
                const Bounds& b = parts.at(name);
                // Centred on the mount in height and length; the tyre and marker as tall as the
                // wheel, which is what the loader takes the radius from.
                EXPECT_NEAR((b.hi.y + b.lo.y) * 0.5f, mount.position.y, 0.06f);
                EXPECT_NEAR((b.hi.z + b.lo.z) * 0.5f, mount.position.z, 0.06f);
                EXPECT_LT(std::fabs((b.hi.x + b.lo.x) * 0.5f - mount.position.x), 0.15f);
                if (name[0] == 't' || name[0] == ':')
                    EXPECT_NEAR((b.hi.y - b.lo.y) * 0.5f, mount.radius, 0.005f);
                else
                    EXPECT_LT((b.hi.y - b.lo.y) * 0.5f, mount.radius * 0.95f);  // inside the tyre
            }
            // The brake sits inboard of the rim, the rim outboard of the tyre's middle.
            const float out = w % 2 == 0 ? -1.0f : 1.0f;
            const Bounds& rim = parts.at(wheels[w][1]);
            const Bounds& brake = parts.at(wheels[w][3]);
            EXPECT_GT(out * ((rim.lo.x + rim.hi.x) * 0.5f - mount.position.x), 0.0f);
            EXPECT_LT(out * ((brake.lo.x + brake.hi.x) * 0.5f - mount.position.x), 0.0f);
        }
        // The body fills its sheet's box; mirrors stand out either side, the driver sits at the
        // in-car camera inside the cabin.
        const Bounds& body = parts.at("body");
        EXPECT_NEAR(body.hi.z - body.lo.z, car.source.length, 0.16f);
        EXPECT_NEAR(body.hi.y, car.source.height, 0.02f);
        EXPECT_NEAR(body.hi.x - body.lo.x, car.source.width, 0.14f);
        for (const char* name : {"glass", "headlamp_lenz", "taillamp_lenz", "interior", "driver", ":OLM", ":ORM"})
            EXPECT_TRUE(parts.count(name)) << name;
        EXPECT_LT(parts.at(":OLM").lo.x, body.lo.x);
        EXPECT_GT(parts.at(":ORM").hi.x, body.hi.x);
        const Bounds& driver = parts.at("driver");
        const Vec3 eye = car.source.driverEye;
        EXPECT_LT(driver.lo.x, eye.x);
        EXPECT_GT(driver.hi.x, eye.x);
        EXPECT_LT(driver.hi.y, car.source.height);
        EXPECT_NEAR(driver.hi.y, eye.y + 0.16f, 0.05f);
        // Head lamps on the nose, tail lamps on the tail, at the heights the lights shine from.
        const Bounds& head = parts.at("headlamp_lenz");
        const Bounds& tail = parts.at("taillamp_lenz");
        EXPECT_GT(head.lo.z, body.hi.z - 0.6f);
        EXPECT_LT(tail.hi.z, body.lo.z + 0.6f);
        for (const CarLampSource& lamp : car.source.lamps)
        {
            const Bounds& lens = lamp.type == 'H' ? head : tail;
            EXPECT_GE(lamp.position.y, lens.lo.y);
            EXPECT_LE(lamp.position.y, lens.hi.y);
        }
    }
}

TEST(CarBodies, FacesAreWoundOutwardAndNoneIsSeenFromBehind)
{
    for (const SampleCar& car : SampleCars())
        for (bool damaged : {false, true})
        {
            SCOPED_TRACE(car.name + (damaged ? " damaged" : ""));
            const CMeshBuilder mesh = BuildCarMesh(car.source, damaged, 1);
            const MeshSource source = mesh.Finish();
            const std::vector<Vec3>& p = mesh.Positions();
            const std::vector<uint16_t>& idx = mesh.Indices();
            // Each triangle's front (the reverse of its stored order, as the engine reads it)
            // agrees with its corners' normals; none is a sliver.
            int disagree = 0;
            for (size_t t = 0; t < idx.size(); t += 3)
            {
                const Vec3 a = p[idx[t + 2]], b = p[idx[t + 1]], c = p[idx[t]];
                const Vec3 n = Cross(b - a, c - a);
                ASSERT_GT(Length(n), 1e-7f) << "triangle " << t / 3;
                const Vec3 mean = NormalOf(source, idx[t]) + NormalOf(source, idx[t + 1]) + NormalOf(source, idx[t + 2]);
                disagree += Dot(n, mean) <= 0.0f ? 1 : 0;
            }
            EXPECT_EQ(disagree, 0);
            // Seen from all round, hardly a pixel shows a face from behind: the shell is closed,
            // wound one way, and crumpling opens no gap. A panel the wrong way round or a
            // missing one shows by the hundred.
            for (float angle = 0.0f; angle < 6.28f; angle += 0.785f)
            {
                CarView view;
                view.width = 320;
                view.height = 200;
                const float d = car.source.length * 1.6f;
                view.eye = {std::sin(angle) * d, 1.8f, std::cos(angle) * d};
                view.target = {0.0f, car.source.height * 0.4f, 0.0f};
                view.showBackFaces = true;
                int back = -1, covered = 0;
                const CImage image = RenderCarView(car.source, damaged, 1, view, &back, &covered);
                ASSERT_GT(covered, 3000);
                EXPECT_LE(back, covered / 400) << "from angle " << angle;
                if (back > covered / 400 && std::getenv("VELKARO_CAR_IMAGES"))  // to look at
                    filetest::WriteBytes((fs::path(std::getenv("VELKARO_CAR_IMAGES")) /
                                          (car.name + (damaged ? "_damaged" : "") + "_back" + std::to_string(static_cast<int>(angle * 100)) + ".png"))
                                             .string(),
                                         EncodePng(image));
            }
        }
}

TEST(CarBodies, TheDamageMeshIsTheSameVerticesCrumpledAtTheEndsAndSides)
{
    for (const SampleCar& car : SampleCars())
    {
        SCOPED_TRACE(car.name);
        const CMeshBuilder whole = BuildCarMesh(car.source, false, 3);
        const CMeshBuilder damaged = BuildCarMesh(car.source, true, 3);
        const MeshSource a = whole.Finish(), b = damaged.Finish();
        ASSERT_EQ(whole.VertexCount(), damaged.VertexCount());
        ASSERT_EQ(whole.Indices(), damaged.Indices());
        ASSERT_EQ(a.subsets.size(), b.subsets.size());
        float noseBack = 0.0f, tailIn = 0.0f, doorIn = 0.0f, farthest = 0.0f;
        for (size_t s = 0; s < a.subsets.size(); ++s)
        {
            const MeshSubsetSource& sa = a.subsets[s];
            EXPECT_EQ(sa.name, b.subsets[s].name);
            EXPECT_EQ(sa.startIndex, b.subsets[s].startIndex);
            const bool deforms = sa.name == "body" || sa.name == "glass" || sa.name == "interior" || sa.name.find("lenz") != std::string::npos;
            for (int32_t i = sa.startIndex; i < sa.startIndex + 3 * sa.primitiveCount; ++i)
            {
                const uint16_t v = whole.Indices()[static_cast<size_t>(i)];
                const Vec3 p = whole.Positions()[v], q = damaged.Positions()[v];
                const float moved = Length(q - p);
                if (!deforms)
                {
                    ASSERT_EQ(moved, 0.0f) << sa.name << " keeps its shape";
                    continue;
                }
                farthest = std::max(farthest, moved);
                if (sa.name != "body")
                    continue;
                if (p.z > car.source.length * 0.5f - 0.05f)
                    noseBack = std::max(noseBack, p.z - q.z);
                if (p.z < -car.source.length * 0.5f + 0.05f)
                    tailIn = std::max(tailIn, q.z - p.z);
                if (std::fabs(p.z) < 0.4f && std::fabs(p.x) > car.source.width * 0.45f && p.y > 0.3f && p.y < 0.8f)
                    doorIn = std::max(doorIn, std::fabs(p.x) - std::fabs(q.x));
            }
        }
        EXPECT_GT(noseBack, 0.15f);
        EXPECT_GT(tailIn, 0.12f);
        EXPECT_GT(doorIn, 0.05f);
        EXPECT_LT(farthest, 0.45f);  // crumpled, not torn apart
    }
}

TEST(CarBodies, EachCarHasItsOwnShapeAndASensibleCount)
{
    const std::vector<SampleCar> cars = SampleCars();
    std::set<std::string> styles;
    for (const SampleCar& car : cars)
    {
        SCOPED_TRACE(car.name);
        styles.insert(car.source.style);
        const MeshSource mesh = BuildCarMesh(car.source, false, 1).Finish();
        int drawn = 0, body = 0;
        for (const MeshSubsetSource& s : mesh.subsets)
        {
            // Wheel markers are never drawn; the blurred rims take the solid rims' place.
            if (s.name.rfind(":M", 0) != 0 && s.name.find("_BAlloy") == std::string::npos)
                drawn += s.primitiveCount;
            if (s.name == "body" || s.name == "glass")
                body += s.primitiveCount;
        }
        EXPECT_GT(body, 1200);   // enough sections for arches and a rounded nose
        EXPECT_LT(drawn, 6000);  // eight of them on screen
        EXPECT_LT(mesh.VertexCount(), 65536);
    }
    EXPECT_EQ(styles.size(), cars.size());
}

// The four views of every car and its damage mesh, and the one from behind that a race shows
// most, for looking at.
TEST(CarBodies, ViewsFromFourSides)
{
    const char* folder = std::getenv("VELKARO_CAR_IMAGES");
    if (!folder)
        GTEST_SKIP() << "VELKARO_CAR_IMAGES names the folder for the pictures";
    fs::create_directories(folder);
    for (const SampleCar& car : SampleCars())
        for (bool damaged : {false, true})
        {
            const float l = car.source.length;
            const CarView views[5] = {
                {{-l * 0.85f, 1.6f, l * 0.95f}, {0.0f, 0.55f, 0.0f}, 0.6f, 640, 400},
                {{l * 0.85f, 1.7f, -l * 0.95f}, {0.0f, 0.55f, 0.0f}, 0.6f, 640, 400},
                {{-l * 1.55f, 0.8f, 0.0f}, {0.0f, 0.6f, 0.0f}, 0.6f, 640, 400},
                {{0.0f, l * 1.7f, 0.6f}, {0.0f, 0.0f, 0.0f}, 0.6f, 640, 400},
                {{0.0f, 2.0f, -l * 1.45f}, {0.0f, 0.9f, l * 0.6f}, 0.9f, 640, 400},  // the chase camera's
            };
            const char* names[5] = {"front34", "rear34", "side", "top", "chase"};
            for (int v = 0; v < 5; ++v)
            {
                const CImage image = RenderCarView(car.source, damaged, 1, views[v]);
                const std::vector<uint8_t> png = EncodePng(image);
                const fs::path path = fs::path(folder) / (car.name + (damaged ? "_damaged_" : "_") + names[v] + ".png");
                filetest::WriteBytes(path.string(), png);
            }
        }
}

} // namespace
