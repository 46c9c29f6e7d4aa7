// Scenery keeps off the track, faces the way its normals say, stands on the land it is put on, and
// the rubber of the racing line lies on the road as the road is banked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tools/content/TrackBuilder.h"
#include "tools/content/TrackSource.h"

namespace {

// A banked oval: straights along x, the infield on the right (-z) of the first straight.
const char kOval[] =
    "name Test Oval\n"
    "width 12\nkerb 1\nverge 3\nrunoff 6\nwall 1\nfield 10\n"
    "start 50\n"
    "point -200 0 0 0\npoint 200 0 0 0\npoint 300 -100 0 6\npoint 200 -200 0 0\npoint -200 -200 0 0\npoint -300 -100 0 6\n";

// Distances in these tests are measured from the centre line, so the road counts with half its
// width: 12 / 2 + 1 + 3 + 6 = 16 m. The terms repeat the width, kerb, verge and runoff of kOval
// and have to change with them.
constexpr float kWallOffset = 6.0f + 1.0f + 3.0f + 6.0f;  // half road, kerb, verge, run-off

struct Vertex
{
    Vec3  p, n;
    float u, v;
};

// Unpacks a finished mesh by stepping stride bytes per vertex. Position and normal are the six
// floats at bytes 0 to 23, bytes 24 to 27 are skipped, and u, v sit at 28 to 35, so a vertex must
// be at least 36 bytes long.
std::vector<Vertex> Vertices(const MeshSource& mesh)
{
    std::vector<Vertex> out(static_cast<size_t>(mesh.VertexCount()));
    for (size_t i = 0; i < out.size(); ++i)
    {
        float f[8];
        const uint8_t* p = mesh.vertices.data() + i * static_cast<size_t>(mesh.stride);
        std::memcpy(f, p, 24);
        std::memcpy(f + 6, p + 28, 8);
        out[i] = {{f[0], f[1], f[2]}, {f[3], f[4], f[5]}, f[6], f[7]};
    }
    return out;
}

// Tries the samples one by one and measures in plan, leaving height out, so a point high over the
// road still counts as near. The result is the distance to a sample, not to the line between two
// samples. The first of two equally near samples wins; without samples it returns 1e30 and leaves
// nearest as it was.
float DistanceFromLine(const CTrackBuilder& builder, Vec3 p, TrackSample* nearest = nullptr)
{
    float best = 1e30f;
    for (const TrackSample& sm : builder.Samples())
    {
        const float d = std::hypot(p.x - sm.centre.x, p.z - sm.centre.z);
        if (d < best)
        {
            best = d;
            if (nearest)
                *nearest = sm;
        }
    }
    return best;
}

// Parses, then builds; a false result can come from either step, with the reason in error. The
// builder belongs to the caller because the tests read its meshes and samples afterwards.
bool Build(const std::string& text, CTrackBuilder& builder, std::string& error)
{
    TrackBuildInput input;
    if (!ParseTrackSource(text, input.source, error))
        return false;
    input.trackFolder = input.layoutFolder = "tracks/Oval";
    return builder.Build(input, error);
}

const std::string kDocks = std::string(kOval) +
                           "scenery docks\n"
                           "water -1000 62 1000 1000\n"
                           "crane 0 50 90\n"
                           "ship 0 82 0\n"
                           "containers 0 -100 400 160 0\n"  // reaches over the track: those boxes go
                           "warehouse 300 -20 80 20 10\n"
                           "pits 20 20 120\n"
                           "billboard 200 -24\nmarshal 400 20\ntyres 600 15 40\nbridge 700\n";
const std::string kPark = std::string(kOval) + "scenery parkland\nwood 0 -100 200 400\n";

TEST(TrackScenery, EveryTriangleFacesTheWayItsNormalsSay)
{
    for (const std::string* text : {&kDocks, &kPark})
    {
        CTrackBuilder builder;
        std::string error;
        ASSERT_TRUE(Build(*text, builder, error)) << error;
        size_t checked = 0;
        for (const auto& [mesh, scenery] : builder.AllMeshes())
        {
            if (mesh->Empty())
                continue;
            const MeshSource source = mesh->Finish();
            const std::vector<Vertex> v = Vertices(source);
            for (size_t t = 0; t + 2 < source.indices.size(); t += 3)
            {
                const Vertex& a = v[source.indices[t]];
                const Vertex& b = v[source.indices[t + 1]];
                const Vertex& c = v[source.indices[t + 2]];
                // Stored counter-clockwise: the front is where (c - a) x (b - a) points.
                const Vec3 face = Cross(c.p - a.p, b.p - a.p);
                // The length of the cross product is twice the triangle's area, so this passes
                // over slivers so thin that rounding could turn their direction.
                if (Length(face) < 1e-5f)
                    continue;
                // A positive dot product means less than 90 degrees between the face and the
                // normal of its first corner. t counts indices, so t = 12 is reported as triangle
                // 4.
                ASSERT_GT(Dot(face, a.n), 0.0f) << source.subsets[0].name << " triangle " << t / 3;
                ++checked;
            }
        }
        // Without a floor on the count, a builder that produced only empty meshes would pass.
        EXPECT_GT(checked, 1000u);
    }
}

TEST(TrackScenery, NothingStandsOnTheTrackAndTheLandCarriesIt)
{
    CTrackBuilder builder;
    std::string error;
    ASSERT_TRUE(Build(kDocks, builder, error)) << error;
    bool water = false, containers = false;
    for (const auto& [mesh, scenery] : builder.AllMeshes())
    {
        if (!scenery || mesh->Empty())
            continue;
        const MeshSource source = mesh->Finish();
        const std::string& name = source.subsets[0].name;
        water = water || name == "water";
        for (const Vertex& v : Vertices(source))
        {
            TrackSample near;
            const float d = DistanceFromLine(builder, v.p, &near);
            // Inside the walls only what spans the road high above it: the bridge, crane booms.
            if (d < kWallOffset)
            {
                EXPECT_GT(v.p.y, near.centre.y + 5.0f) << name << " at " << v.p.x << ", " << v.p.z;
            }
            if (name == "water")
            {
                // The basin in kDocks begins at z = 62; the 0.1 m allows for rounding.
                EXPECT_GT(v.p.z, 61.9f);
            }
        }
        if (name == "buildings")
            containers = true;
    }
    EXPECT_TRUE(water);
    EXPECT_TRUE(containers);
    // The ground has a hole where the basin is, so the water shows.
    for (const auto& [mesh, scenery] : builder.AllMeshes())
    {
        if (scenery || mesh->Empty())
            continue;
        const MeshSource source = mesh->Finish();
        if (source.subsets[0].name != "ground")
            continue;
        const std::vector<Vertex> v = Vertices(source);
        for (size_t t = 0; t + 2 < source.indices.size(); t += 3)
        {
            const Vec3 centre = (v[source.indices[t]].p + v[source.indices[t + 1]].p + v[source.indices[t + 2]].p) * (1.0f / 3.0f);
            // A triangle is judged by the mean of its corners, and the bounds repeat the water
            // line of kDocks. They are strict, so a centre exactly on the rim passes.
            EXPECT_FALSE(centre.x > -1000.0f && centre.x < 1000.0f && centre.z > 62.0f && centre.z < 1000.0f);
        }
    }
}

TEST(TrackScenery, BuildingsOnTheTrackAndBadSceneryLinesAreRefused)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* expect;
    };
    const Case cases[] = {
        {"warehouse over the road", std::string(kOval) + "warehouse 100 -2 60 20 8\n", "stands on the track"},
        {"pits on the run-off", std::string(kOval) + "pits 100 10 60\n", "stands on the track"},
        {"crane by the road", std::string(kOval) + "crane 0 20 90\n", "the crane at 0, 20"},
        {"unknown scenery", std::string(kOval) + "scenery jungle\n", "line 15"},
        {"warehouse of no depth", std::string(kOval) + "warehouse 100 40 60 0 8\n", "line 15"},
        {"water the wrong way round", std::string(kOval) + "water 100 100 0 200\n", "line 15"},
        {"wood of no trees", std::string(kOval) + "wood 0 0 50 0\n", "line 15"},
        {"yard of no width", std::string(kOval) + "containers 0 0 0 50 0\n", "line 15"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTrackBuilder builder;
        std::string error;
        EXPECT_FALSE(Build(c.text, builder, error));
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}

TEST(TrackScenery, TreesStandOnTheGroundClearOfTheTrack)
{
    CTrackBuilder builder;
    std::string error;
    ASSERT_TRUE(Build(kPark, builder, error)) << error;
    size_t trees = 0;
    for (const auto& [mesh, scenery] : builder.AllMeshes())
    {
        if (!scenery || mesh->Empty() || mesh->Finish().subsets[0].name != "trees")
            continue;
        for (const Vec3& p : mesh->Positions())
        {
            // Vertices are tested, not trunks, so a crown reaching over the wall line fails too.
            // For the same reason the count below is one of vertices.
            EXPECT_GT(DistanceFromLine(builder, p), kWallOffset) << p.x << ", " << p.z;
            ++trees;
        }
    }
    EXPECT_GT(trees, 1000u);
}

// The rubber follows the racing line on the road surface, banked corners included.
TEST(TrackScenery, RubberLiesOnTheRoad)
{
    CTrackBuilder builder;
    std::string error;
    ASSERT_TRUE(Build(kOval, builder, error)) << error;
    size_t checked = 0;
    for (const auto& [mesh, scenery] : builder.AllMeshes())
    {
        if (mesh->Empty() || mesh->Finish().subsets[0].name != "rubber")
            continue;
        for (const Vec3& p : mesh->Positions())
        {
            TrackSample near;
            const float d = DistanceFromLine(builder, p, &near);
            EXPECT_LT(d, 6.0f);
            // The offset along the sample's right vector is signed, negative to the left, and
            // tells SurfacePoint where across the banked road the height is wanted.
            const float lateral = Dot(p - near.centre, near.right);
            const Vec3 road = CTrackBuilder::SurfacePoint(near, lateral);
            // Rubber is expected 0.012 above the surface, give or take 0.06: over road at y = 0.20
            // its height may run from 0.152 to 0.272.
            EXPECT_NEAR(p.y, road.y + 0.012f, 0.06f) << "at " << p.x << ", " << p.z;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200u);
}

} // namespace
