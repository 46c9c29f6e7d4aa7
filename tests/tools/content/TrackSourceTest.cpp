// Track and car descriptions that cannot make a track or a car fail the run with the line or the
// reason, and write nothing for that track or car.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#include <set>
#include <string>

#include "platform/gfx/Image.h"
#include "tests/engine/core/FileTestSupport.h"
#include "tools/content/CarBuilder.h"
#include "tools/content/Generators.h"
#include "tools/content/TrackBuilder.h"
#include "tools/content/TrackSource.h"

namespace fs = std::filesystem;

namespace {

const char kOval[] =
    "name Test Oval\n"
    "width 12\n"
    "start 50\n"
    "point -200 0 0 0\npoint 200 0 0 0\npoint 300 -100 0 0\npoint 200 -200 0 0\npoint -200 -200 0 0\npoint -300 -100 0 0\n";

TEST(TrackSource, ReadsEveryKeyAndKeepsTheRestAtItsDefaults)
{
    TrackSource src;
    std::string error;
    const std::string text = std::string(kOval) +
                             "info A flat oval # with a comment\n"
                             "racetype drag\nclosed 0\nkerb 0.5\nverge 2\nrunoff 3\nwall 0\nfield 10\n"
                             "sun 1 -2 3\nfog 0.5 0.5 0.5 1200\nseed 9\ncameras 150\n"
                             "cone 10 -7\nboard 20 7\nstand 30 -20 60\n";
    ASSERT_TRUE(ParseTrackSource(text, src, error)) << error;
    EXPECT_EQ(src.name, "Test Oval");
    // The comment is cut from the # on, and the blank before it goes too.
    EXPECT_EQ(src.info, "A flat oval");
    EXPECT_FALSE(src.closed);
    EXPECT_TRUE(src.drag);
    EXPECT_EQ(src.points.size(), 6u);
    EXPECT_FLOAT_EQ(src.points[2].x, 300.0f);
    EXPECT_FLOAT_EQ(src.points[2].z, -100.0f);
    EXPECT_FLOAT_EQ(src.wallHeight, 0.0f);
    EXPECT_FLOAT_EQ(src.fogEnd, 1200.0f);
    EXPECT_FLOAT_EQ(src.sun[2], 3.0f);
    // Props keep the order of their lines, and the count is asserted before they are indexed.
    ASSERT_EQ(src.props.size(), 3u);
    EXPECT_EQ(src.props[0].kind, TrackProp::Cone);
    EXPECT_EQ(src.props[1].kind, TrackProp::Board);
    EXPECT_EQ(src.props[2].kind, TrackProp::Stand);
    EXPECT_FLOAT_EQ(src.props[2].length, 60.0f);
    EXPECT_EQ(src.seed, 9u);
}

TEST(TrackSource, BadDescriptionsNameTheirFault)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* expect;  // part of the message
    };
    // Faults in a single line are mostly reported by its number. A missing name, too few points
    // and widths out of range are expected by their wording instead. The four points of the
    // no-name case leave the name as its only fault, and the appended width 3 follows the oval's
    // width 12, so the later line has to win.
    const Case cases[] = {
        {"unknown key", std::string(kOval) + "banking 3\n", "line 10"},
        {"bad number", std::string(kOval) + "width 1,2\n", "line 10"},
        {"trailing value", std::string(kOval) + "kerb 1 2\n", "line 10"},
        {"short point", std::string(kOval) + "point 1 2 3\n", "line 10"},
        {"race type", std::string(kOval) + "racetype rally\n", "line 10"},
        {"no name", "point 0 0 0 0\npoint 100 0 0 0\npoint 100 100 0 0\npoint 0 100 0 0\n", "no name"},
        {"three points closed", "name X\npoint 0 0 0 0\npoint 100 0 0 0\npoint 100 100 0 0\n", "at least 4"},
        {"one point open", "name X\nclosed 0\npoint 0 0 0 0\n", "at least 2"},
        {"narrow road", std::string(kOval) + "width 3\n", "road width"},
        {"negative verge", std::string(kOval) + "verge -1\n", "band width"},
        {"camera spacing", std::string(kOval) + "cameras 5\n", "line 10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TrackSource src;
        std::string error;
        EXPECT_FALSE(ParseTrackSource(c.text, src, error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

TEST(TrackBuilder, TracksThatCannotBeDrivenOrThatTheGameWouldRefuseAreRefused)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* expect;
    };
    // A half circle of about 6 m radius cannot carry a road 7 m wide to each side, 300 m of strip
    // is less than the 402 m or so of a quarter mile, and the square with 20 m sides is only 80 m
    // round. In the NUL case std::string is given the length 9, or the text would end at the NUL;
    // kOval + 15 then skips the oval's own name line.
    const Case cases[] = {
        {"hairpin tighter than the road", "name X\nwidth 14\npoint 0 0 0 0\npoint 60 0 0 0\npoint 66 -6 0 0\npoint 60 -12 0 0\npoint 0 -12 0 0\n", "too tight"},
        {"strip without a quarter mile", "name X\nclosed 0\nracetype drag\nstart 50\npoint 0 0 0 0\npoint 0 300 0 0\n", "quarter mile"},
        {"tiny loop", "name X\npoint 0 0 0 0\npoint 20 0 0 0\npoint 20 20 0 0\npoint 0 20 0 0\n", "shorter than 100 m"},
        // The track.txt it would write holds what no track can: the build names the key.
        {"sun of no length", std::string(kOval) + "sun 0 0 0\n", "track.txt: key x, y, z in [m_Light]"},
        {"fog ending behind the eye", std::string(kOval) + "fog 1 1 1 -100\n", "track.txt: key FogEnd in [Fog0]"},
        {"NUL in the name", std::string("name A\0B\n", 9) + (kOval + 15), "track.txt: line 1: key DisplayName: a NUL byte"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TrackBuildInput input;
        std::string error;
        // Parsing has to succeed here, so the refusal below comes from Build.
        ASSERT_TRUE(ParseTrackSource(c.text, input.source, error)) << error;
        input.trackFolder = input.layoutFolder = "tracks/X";
        CTrackBuilder builder;
        EXPECT_FALSE(builder.Build(input, error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

TEST(TrackBuilder, AnOvalGetsEveryFileOfItsFolder)
{
    TrackBuildInput input;
    std::string error;
    ASSERT_TRUE(ParseTrackSource(std::string(kOval) + "cone 40 -7\nboard 60 8\n", input.source, error)) << error;
    input.trackFolder = input.layoutFolder = "tracks/Oval";
    CTrackBuilder builder;
    ASSERT_TRUE(builder.Build(input, error)) << error;
    // insert reports false for a path already present, so this one set both catches files written
    // twice and answers the look-ups below.
    std::set<std::string> names;
    for (const TrackOutputFile& file : builder.Files())
    {
        EXPECT_FALSE(file.bytes.empty()) << file.path;
        EXPECT_TRUE(names.insert(file.path).second) << file.path << " twice";
    }
    for (const char* name : {"track.txt.enc", "laptimes.txt.enc", "meshlist.dat", "physicsmeshlist.dat", "envmapmeshlist.dat",
                             "shadowmeshlist.dat", "surface.txt.enc", "grid.txt.enc", "physics.phy", "ai0.dat", "ai1.dat",
                             "laptracking.dat", "paths.pth", "preview0.dds", "preview1.dds", "preview2.dds", "icon.dds",
                             "loadscreen.jpg", "cone_01.msh", "board_knock_01.msh", "asphalt.dds"})
        EXPECT_TRUE(names.count(std::string("tracks/Oval/") + name)) << name;
    // The meshes round the whole track come in pieces of the ground, each in the mesh list.
    const TrackOutputFile* list = nullptr;
    for (const TrackOutputFile& file : builder.Files())
        if (file.path == "tracks/Oval/meshlist.dat")
            list = &file;
    ASSERT_NE(list, nullptr);
    // The list is taken as raw bytes; a std::string built from a range keeps zero bytes, so find
    // searches it to the end.
    const std::string listed(list->bytes.begin(), list->bytes.end());
    for (const char* mesh : {"road", "kerb", "grass", "wall"})
    {
        SCOPED_TRACE(mesh);
        int pieces = 0;
        for (int i = 0; i < 100; ++i)
        {
            char name[32];
            // Names run road_00.msh, road_01.msh and on. A number without a file is passed over
            // and not taken as the end, so a gap does not stop the count.
            std::snprintf(name, sizeof name, "%s_%02d.msh", mesh, i);
            if (names.count(std::string("tracks/Oval/") + name) == 0)
                continue;
            ++pieces;
            EXPECT_NE(listed.find(name), std::string::npos);
        }
        EXPECT_GT(pieces, 1) << "an oval 600 m across fits in no one square";
        EXPECT_EQ(names.count(std::string("tracks/Oval/") + mesh + ".msh"), 0u) << "whole and in pieces";
    }
    EXPECT_GE(builder.Cameras().size(), 2u);
    EXPECT_FALSE(builder.CameraPath().empty());
    // 800 m of straights and 628.3 m of half circles make 1428.3 m. The 30 m each way leave room
    // for corners that are not true circles.
    EXPECT_NEAR(builder.Length(), 2.0f * 400.0f + 2.0f * 3.14159f * 100.0f, 30.0f);  // two straights, two half circles
}

// Mean B, G, R of the pixels of level 0 in [x0, x1) x [y0, y1).
std::array<float, 3> MeanBgr(const gfx::Image& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    std::array<float, 3> sum{};
    // Expects rows without padding and 4 bytes a pixel, of which the fourth is ignored: in an
    // image 16 wide, pixel (2, 1) begins at (16 + 2) * 4 = 72. The rectangle must lie inside the
    // image, as no bounds are checked.
    const uint8_t* texels = image.Level(0, 0);
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum[static_cast<size_t>(c)] += texels[(y * image.width + x) * 4 + static_cast<uint32_t>(c)];
    // The sums are divided by the number of pixels, 256 for a 16 by 16 corner. A rectangle without
    // area would divide zero by zero and give NaN.
    for (float& v : sum)
        v /= static_cast<float>((x1 - x0) * (y1 - y0));
    return sum;
}

float Distance(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(TrackBuilder, TheMapPreviewStandsOnTheLandOfItsScenery)
{
    const char* sceneries[] = {"parkland", "docks", "saltflat"};
    // Both arrays are filled one scenery at a time and compared only after the loop, since a map's
    // ground is held against the land of the other two as well.
    std::array<std::array<float, 3>, 3> land{}, mapGround{};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(sceneries[i]);
        TrackBuildInput input;
        std::string error;
        ASSERT_TRUE(ParseTrackSource(std::string(kOval) + "scenery " + sceneries[i] + "\n", input.source, error)) << error;
        input.trackFolder = input.layoutFolder = "tracks/Oval";
        CTrackBuilder builder;
        ASSERT_TRUE(builder.Build(input, error)) << error;
        // Finds a built file by name and decodes it. ASSERT macros need a function that returns
        // void, so the lambda can only EXPECT; a missing file comes back as an empty image, and
        // the ASSERTs on bytes below stop the test before MeanBgr reads it.
        auto picture = [&](const std::string& name) {
            gfx::Image image;
            for (const TrackOutputFile& file : builder.Files())
            {
                if (file.path == "tracks/Oval/" + name)
                {
                    EXPECT_TRUE(gfx::DecodeImage(file.bytes.data(), file.bytes.size(), image)) << name;
                }
            }
            EXPECT_GT(image.width, 16u) << name;
            return image;
        };
        const gfx::Image texture = picture(LandTexture(input.source.scenery));
        const gfx::Image preview = picture("preview0.dds");
        ASSERT_FALSE(texture.bytes.empty());
        ASSERT_FALSE(preview.bytes.empty());
        land[i] = MeanBgr(texture, 0, 0, texture.width, texture.height);
        mapGround[i] = MeanBgr(preview, 0, 0, 16, 16);  // a corner, well clear of the road
    }
    // Each map's ground is nearest to its own land: salt is pale, the docks grey, the park green.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
        {
            // A map against its own land would compare a number with itself and fail the strict
            // less-than, which leaves six comparisons.
            if (i != j)
            {
                EXPECT_LT(Distance(mapGround[i], land[i]), Distance(mapGround[i], land[j])) << sceneries[i] << " against " << sceneries[j];
            }
        }
}

// The nodes of a racing-line file: position x, y, z, speed, left and right width.
std::vector<std::array<float, 6>> LineNodes(const std::vector<uint8_t>& bytes)
{
    // The count is the 32-bit word at byte 4, nodes of six floats follow from byte 8, and 4 more
    // bytes must come after them: two nodes need 8 + 48 + 4 = 60 bytes. Too short a file or a
    // negative count gives an empty list, which the size check in the test below turns into a
    // failure.
    std::vector<std::array<float, 6>> nodes;
    int32_t n = 0;
    if (bytes.size() < 8)
        return nodes;
    std::memcpy(&n, bytes.data() + 4, 4);
    if (n < 0 || bytes.size() < 8 + 24 * static_cast<size_t>(n) + 4)
        return nodes;
    nodes.resize(static_cast<size_t>(n));
    std::memcpy(nodes.data(), bytes.data() + 8, 24 * static_cast<size_t>(n));
    return nodes;
}

TEST(TrackBuilder, EveryGridSlotOfADragStripHasAStraightLaneOfItsOwn)
{
    TrackBuildInput input;
    std::string error;
    ASSERT_TRUE(ParseTrackSource("name Strip\nclosed 0\nracetype drag\nwidth 14\nstart 80\npoint 0 0 0 0\npoint 0 800 0 0\n",
                                 input.source, error)) << error;
    input.trackFolder = input.layoutFolder = "tracks/Strip";
    CTrackBuilder builder;
    ASSERT_TRUE(builder.Build(input, error)) << error;
    std::vector<std::vector<std::array<float, 6>>> lanes;
    // Takes ai0.dat, ai1.dat and so on until a name is missing, so the count below fails for too
    // few lines, for a gap in the numbers and for one line too many.
    for (int k = 0;; ++k)
    {
        const std::string name = "tracks/Strip/ai" + std::to_string(k) + ".dat";
        auto file = std::find_if(builder.Files().begin(), builder.Files().end(), [&](const TrackOutputFile& f) { return f.path == name; });
        if (file == builder.Files().end())
            break;
        lanes.push_back(LineNodes(file->bytes));
    }
    ASSERT_EQ(lanes.size(), static_cast<size_t>(kGridSlots)) << "one line per grid slot";
    // The strip runs along z: a lane keeps one x from end to end, the pair of a row sits a lane
    // apart, and each lane's widths reach from it to the road's edges.
    for (size_t k = 0; k < lanes.size(); ++k)
    {
        SCOPED_TRACE(k);
        // Also keeps front() and back() below from being called on an empty list.
        ASSERT_GT(lanes[k].size(), 100u);
        const float x = lanes[k].front()[0];
        float fastest = 0.0f;
        for (const auto& node : lanes[k])
        {
            EXPECT_NEAR(node[0], x, 0.01f);
            EXPECT_NEAR(node[4] + node[5], 14.0f, 0.01f);
            // With x the offset from the middle, left is 7 + x and right is 7 - x. At x = 3.5 that
            // is 10.5 and 3.5: the sum is the road's 14 m and the difference is 7, twice the
            // offset.
            EXPECT_NEAR(node[4] - node[5], 2.0f * x, 0.05f) << "left minus right width is twice the offset";
            fastest = std::max(fastest, node[3]);
        }
        EXPECT_NEAR(std::fabs(x), 3.5f, 0.01f);
        // k % 2 picks the front-row lane of the same side: slot 2 is held against lane 0, slot 3
        // against lane 1.
        EXPECT_NEAR(x, lanes[k % 2].front()[0], 0.01f) << "a row behind keeps the lanes of the front row";
        EXPECT_GE(fastest, kTopTargetSpeed - 0.5f) << "the strip never holds a car back";
        EXPECT_NEAR(lanes[k].back()[3], 0.0f, 0.01f) << "stopped at the end";
    }
    // The check on the offset takes its absolute value, so two lanes on the same side would pass
    // it; 3.5 and -3.5 put the pair 7 m apart.
    EXPECT_NEAR(std::fabs(lanes[0].front()[0] - lanes[1].front()[0]), 7.0f, 0.01f);
}

TEST(ContentRun, BadTrackAndCarSourcesFailTheRunAndWriteNothingForThem)
{
    struct Case
    {
        const char* what;
        const char* path;
        std::string text;
        const char* absent;
    };
    const std::string goodCar = "[Front Left Wheel]\nx = -0.7\ny = 0.3\nz = 1.2\nr = 0.3\n[Front Right Wheel]\nx = 0.7\ny = 0.3\nz = 1.2\nr = 0.3\n"
                                "[Back Left Wheel]\nx = -0.7\ny = 0.3\nz = -1.2\nr = 0.3\n[Back Right Wheel]\nx = 0.7\ny = 0.3\nz = -1.2\nr = 0.3\n";
    // The first two give a good oval in the wrong place, so the path alone is at fault. absent
    // names a file that must not turn up in the data folder once the run has failed.
    const Case cases[] = {
        {"track too deep", "tracks/A/B/C/x.track", kOval, "tracks/A/B/C/track.txt.enc"},
        {"track outside tracks", "elsewhere/x.track", kOval, "elsewhere/track.txt.enc"},
        {"bad track line", "tracks/Bad/x.track", std::string(kOval) + "nonsense\n", "tracks/Bad/track.txt.enc"},
        {"car style", "cars/Bad/body.car", "style limousine\n", "cars/Bad/car.msh"},
        {"car length", "cars/Bad/body.car", "length 12\n", "cars/Bad/car.msh"},
        {"car paint", "cars/Bad/body.car", "paint 1 2\n", "cars/Bad/car.msh"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        filetest::TempFolder content, data;
        fs::create_directories((content.Path() / c.path).parent_path());
        filetest::WriteText(content / c.path, c.text);
        // rfind with position 0 matches only at the start, so this is a prefix test. Car cases get
        // a definition with four good wheels, leaving body.car as the one thing wrong.
        if (std::string(c.path).rfind("cars/", 0) == 0)
            filetest::WriteText(content / "cars/Bad/car.txt.kv", goodCar);
        ContentContext ctx(content.Path(), data.Path());
        ctx.SetQuiet(true);
        EXPECT_FALSE(RunContentGenerators(ctx, {"tracks", "cars"}));
        EXPECT_FALSE(fs::exists(data / c.absent));
    }
    // A car whose definition lacks a wheel, or gives a wheel no sensible radius.
    for (const std::string& wheels : {std::string("[Front Left Wheel]\nr = 0.3\n"), goodCar + "[Back Right Wheel]\nr = 0.05\n"})
    {
        filetest::TempFolder content, data;
        fs::create_directories(content.Path() / "cars/W");
        filetest::WriteText(content / "cars/W/body.car", "style hatch\n");
        filetest::WriteText(content / "cars/W/car.txt.kv", wheels);
        ContentContext ctx(content.Path(), data.Path());
        ctx.SetQuiet(true);
        EXPECT_FALSE(RunContentGenerators(ctx, {"cars"}));
        EXPECT_FALSE(fs::exists(data / "cars/W/car.msh"));
    }
}

TEST(CarBuilder, WheelsSitWhereTheDefinitionPutsThem)
{
    CarSource car;
    std::string error;
    ASSERT_TRUE(ParseCarSource("style coupe\nlength 4.5\nwidth 1.8\nheight 1.3\npaint 10 20 30\nskin Blue 0 0 200\n", car, error)) << error;
    // In the order front left, front right, back left, back right, the same as the tyre names
    // below, so one index w serves both.
    const Vec3 mounts[4] = {{-0.8f, 0.32f, 1.3f}, {0.8f, 0.32f, 1.3f}, {-0.8f, 0.33f, -1.4f}, {0.8f, 0.33f, -1.4f}};
    // The second value is the radius. It is set to the height of the hub, so the tyre has to touch
    // the ground at y = 0.
    for (int w = 0; w < 4; ++w)
        car.wheels[w] = {mounts[w], mounts[w].y};
    const CMeshBuilder mesh = BuildCarMesh(car, false, 1);
    const std::vector<int32_t> subsets = mesh.TriangleSubsets();
    const MeshSource source = mesh.Finish();
    const char* tyres[4] = {"tyre_fleft", "tyre_fright", "tyre_bleft", "tyre_bright"};
    int tyreSubset[4] = {-1, -1, -1, -1};
    for (size_t s = 0; s < source.subsets.size(); ++s)
        for (int w = 0; w < 4; ++w)
            if (source.subsets[s].name == tyres[w])
                tyreSubset[w] = static_cast<int>(s);
    for (int w = 0; w < 4; ++w)
    {
        SCOPED_TRACE(w);
        // The box starts inside out, so the first point sets both ends. If no triangle matches the
        // tyre's subset it stays that way, and the half height comes out hugely negative and fails
        // the check.
        Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (size_t t = 0; t < subsets.size(); ++t)
            if (subsets[t] == tyreSubset[w])
                for (int k = 0; k < 3; ++k)
                {
                    // There is one subset entry per triangle but three indices, so triangle t owns
                    // indices 3t to 3t + 2.
                    const Vec3 p = mesh.Positions()[mesh.Indices()[t * 3 + static_cast<size_t>(k)]];
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
                }
        // A front tyre runs from y = 0 to 0.64: half its height gives the radius 0.32, and the
        // middle gives the hub, also 0.32.
        EXPECT_NEAR((hi.y - lo.y) * 0.5f, mounts[w].y, 0.01f);         // radius from the mesh
        EXPECT_NEAR((hi.y + lo.y) * 0.5f, mounts[w].y, 0.01f);         // on the ground
        EXPECT_NEAR((hi.z + lo.z) * 0.5f, mounts[w].z, 0.01f);
        EXPECT_NEAR((hi.x + lo.x) * 0.5f, mounts[w].x, 0.01f);
    }
    std::vector<CarOutputFile> files;
    ASSERT_TRUE(BuildCarFiles(car, 1, files, error)) << error;
    std::set<std::string> names2;
    for (const CarOutputFile& f : files)
        names2.insert(f.name);
    // The skin line named Blue is expected as a body texture in a folder of its own, beside the
    // plain body.dds.
    for (const char* name : {"car.msh", "cardamage.msh", "body.dds", "Blue/body.dds", "glass.dds", "lights.dds", "tyre.dds", "rim.dds",
                             "rimblur.dds", "brake.dds", "interior.dds", "driver.dds", "icon.dds"})
        EXPECT_TRUE(names2.count(name)) << name;
}

} // namespace
