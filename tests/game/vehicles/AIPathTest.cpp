/*
 * Checks how an AI line is read from bytes, built into segments and a spline, dropped onto the
 * ground and searched for its nearest segment. LineFile makes the input in memory, Write puts it
 * on disk for the tests that load by path, and several results are compared with a slower plain
 * version of the same calculation. Closing a line changes its last segment, so the closed flag has
 * to be set before the Build that should use it. LoadAIPaths fills global lines, which must be
 * freed between loads.
 */
#include "game/vehicles/AIPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/Checksum.h"
#include "engine/render/PhysicsMesh.h"

namespace fs = std::filesystem;

namespace {

// The six floats stand in the order in which the file stores them, 24 bytes a node.
struct Node {
    float x, y, z, speed, left, right;
};

// Writes the low byte first. The shifts work on an unsigned copy, so a negative value such as -1
// comes out as four 0xFF bytes.
void PutInt(std::vector<uint8_t>& out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float f)
{
    // The bit pattern is copied as it is, so a float comes back from the file exactly, with no
    // rounding through a conversion.
    int32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    PutInt(out, bits);
}

// The file as the content tool writes it: header, nodes, checksum of everything before it.
std::vector<uint8_t> LineFile(const std::vector<Node>& nodes, bool goodChecksum = true)
{
    std::vector<uint8_t> out;
    // The header is two integers, 8 bytes, with the node count second. Three nodes therefore make
    // 8 + 3 * 24 + 4 = 84 bytes with the checksum.
    PutInt(out, 0);
    PutInt(out, static_cast<int32_t>(nodes.size()));
    for (const Node& n : nodes)
        for (float f : {n.x, n.y, n.z, n.speed, n.left, n.right})
            PutFloat(out, f);
    const uint32_t sum = ComputeChecksum(out.data(), out.size());
    // Flipping the lowest bit always gives a sum that differs from the right one, whatever the
    // data.
    PutInt(out, static_cast<int32_t>(goodChecksum ? sum : sum ^ 1u));
    return out;
}

class AIPathFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name make the folder unique, so tests run in parallel
        // processes do not delete each other's files.
        m_dir = fs::temp_directory_path() /
                ("velkaro-aipath-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // The loaded lines are globals and outlive the fixture. Without this the next test would
        // start with the lines of the last one.
        FreeAIPaths();
        g_LapTrackingPath.Clear();
        fs::remove_all(m_dir);
    }
    std::string Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = (m_dir / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used
        // in a function that returns a string. After a failed open the path is still returned, and
        // the load that follows fails as well.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    fs::path m_dir;
};

// The nodes lie on the z axis at 0, 10 and 30, so the segments are 10 and 20 m long and a closing
// one would be 30 m. The three speeds differ, which gives each segment its own speed change.
const std::vector<Node> kThreeNodes = {{0, 0, 0, 100, 4, 5}, {0, 0, 10, 140, 4, 5}, {0, 0, 30, 80, 3, 3}};

TEST_F(AIPathFiles, LoadsNodesAndChecksChecksum)
{
    CAIPath path;
    ASSERT_TRUE(path.Load(Write("ai0.dat", LineFile(kThreeNodes)).c_str()));
    ASSERT_EQ(path.nodes.GetSize(), 3);
    EXPECT_FALSE(path.modified);
    EXPECT_EQ(path.nodes[1].position, (Vec3{0, 0, 10}));
    EXPECT_FLOAT_EQ(path.nodes[1].speed, 140.0f);
    EXPECT_FLOAT_EQ(path.nodes[2].leftWidth, 3.0f);
    EXPECT_FLOAT_EQ(path.nodes[0].rightWidth, 5.0f);
    // More curve keys than nodes means that Load has already built the spline, without a separate
    // call to Build.
    EXPECT_GT(path.spline.GetCurve().GetCount(), 3);

    CAIPath damaged;
    // A wrong checksum does not stop the load: the nodes are kept and only the modified flag tells
    // of it.
    ASSERT_TRUE(damaged.Load(Write("ai1.dat", LineFile(kThreeNodes, false)).c_str()));
    EXPECT_TRUE(damaged.modified);
    EXPECT_EQ(damaged.nodes.GetSize(), 3);

    // Zeros sum to zero: a zeroed line never passes as untouched.
    for (size_t size : {16u, 64u, 4096u}) {
        SCOPED_TRACE(size);
        // Header and checksum of an empty line take 12 bytes, so even the smallest size here has
        // bytes left over, and Load accepts them.
        const std::string zeros(size, '\0');
        std::ofstream(m_dir / "zeroed.dat", std::ios::binary) << zeros;
        CAIPath zeroed;
        ASSERT_TRUE(zeroed.Load((m_dir / "zeroed.dat").string().c_str()));  // an empty one, as the format allows
        EXPECT_TRUE(zeroed.modified);
    }
}

TEST_F(AIPathFiles, EmptyMissingAndShortFiles)
{
    CAIPath empty;
    ASSERT_TRUE(empty.Load(Write("empty.dat", LineFile({})).c_str()));
    EXPECT_EQ(empty.nodes.GetSize(), 0);
    EXPECT_EQ(empty.spline.GetCurve().GetCount(), 0);
    EXPECT_TRUE(empty.modified);  // a line of no nodes is all zeros: nothing tells it from a wiped file

    CAIPath missing;
    EXPECT_FALSE(missing.Load((m_dir / "nothing.dat").string().c_str()));
    EXPECT_EQ(missing.nodes.GetSize(), 0);

    // A count larger than the file holds, and a negative one: a damaged file fails cleanly.
    std::vector<uint8_t> cut = LineFile(kThreeNodes);
    // The header still counts three nodes, but only two whole ones follow and no checksum. The
    // load has to fail and leave no nodes at all, not the two it could have read.
    cut.resize(8 + 24 * 2);
    CAIPath shortFile;
    EXPECT_FALSE(shortFile.Load(Write("short.dat", cut).c_str()));
    EXPECT_EQ(shortFile.nodes.GetSize(), 0);

    std::vector<uint8_t> negative = LineFile(kThreeNodes);
    // Bytes 4 to 7 hold the node count, and four 0xFF bytes read as -1.
    negative[4] = 0xFF; negative[5] = 0xFF; negative[6] = 0xFF; negative[7] = 0xFF;
    CAIPath negativeFile;
    EXPECT_FALSE(negativeFile.Load(Write("negative.dat", negative).c_str()));

    // Three bytes are fewer than the 8-byte header needs, so not even the count can be read.
    const uint8_t tiny[3] = {1, 2, 3};
    CAIPath tinyFile;
    EXPECT_FALSE(tinyFile.LoadFromMemory(tiny, sizeof(tiny)));
}

TEST(AIPathBuild, OpenAndClosedSegments)
{
    struct Case {
        bool  closed;
        float lengths[3];
        float total;
        Vec3  lastDirection;
        Vec3  lastRight;
        float lastSpeedDelta;
    };
    // On the open line the last node has no segment: its length and speed change are 0 and it
    // takes over the heading of the segment before it. On the closed one it leads from z = 30 back
    // to 0, which gives 30 m, a heading of -z with its right side at -x, and a speed change of 100
    // - 80 = 20.
    const Case cases[] = {
        {false, {10, 20, 0}, 30, {0, 0, 1}, {1, 0, 0}, 0.0f},
        {true, {10, 20, 30}, 60, {0, 0, -1}, {-1, 0, 0}, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed ? "closed" : "open");
        const std::vector<uint8_t> bytes = LineFile(kThreeNodes);
        CAIPath path;
        // Set before loading, because LoadFromMemory builds the segments and reads the flag while
        // doing so.
        path.closed = c.closed;
        ASSERT_TRUE(path.LoadFromMemory(bytes.data(), bytes.size()));
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(path.nodes[i].segmentLength, c.lengths[i]) << i;
        EXPECT_FLOAT_EQ(path.totalLength, c.total);
        EXPECT_EQ(path.nodes[2].direction, c.lastDirection);
        EXPECT_EQ(path.nodes[2].right, c.lastRight);
        EXPECT_FLOAT_EQ(path.nodes[2].speedDelta, c.lastSpeedDelta);
        EXPECT_FLOAT_EQ(path.nodes[0].speedDelta, 40.0f);
        EXPECT_EQ(path.nodes[0].toNext, (Vec3{0, 0, 10}));
        // Each node sits on the spline near its own parameter, in order.
        EXPECT_LT(path.nodes[0].splineParam, path.nodes[1].splineParam);
        EXPECT_LT(path.nodes[1].splineParam, path.nodes[2].splineParam);
    }
}

TEST(AIPathBuild, SingleNodeOpenLineHasNoHeading)
{
    const std::vector<uint8_t> bytes = LineFile({{5, 1, 5, 50, 2, 2}});
    CAIPath path;
    path.closed = false;
    ASSERT_TRUE(path.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_FLOAT_EQ(path.totalLength, 0.0f);
    // There is no earlier segment to take a heading from, so the direction stays the zero vector.
    // Code that uses the direction of such a line must not expect unit length.
    EXPECT_EQ(path.nodes[0].direction, (Vec3{}));
}

// A flat square of ground at height 2 from x, z = 0 to 40, and a gap beyond it.
void BuildGround(CPhysicsMesh& mesh)
{
    const Vec3     positions[4] = {{0, 2, 0}, {40, 2, 0}, {0, 2, 40}, {40, 2, 40}};
    // Both triangles wind the same way round, and the drop test below expects their normals to
    // point up.
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    ASSERT_TRUE(mesh.AddGeometry(positions, nullptr, 4, sizeof(Vec3), indices, 2, nullptr));
    // The planes and the quadtree are made from the triangles, so both calls come after the
    // geometry is added.
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
}

// Compares bit patterns, which is stricter than ==: 0 and -0 count as different, and a NaN equals
// another with the same bits. The loader must repeat the same arithmetic, not merely come close.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }
bool SameBits(Vec3 a, Vec3 b) { return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z); }

void ExpectSameLine(const CAIPath& got, const CAIPath& want)
{
    // The counts are asserted before each loop that indexes both lines, so a mismatch ends the
    // comparison instead of reading past the shorter one.
    ASSERT_EQ(got.nodes.GetSize(), want.nodes.GetSize());
    for (int32_t i = 0; i < got.nodes.GetSize(); ++i) {
        const AIPathNode& a = got.nodes[i];
        const AIPathNode& b = want.nodes[i];
        EXPECT_TRUE(SameBits(a.position, b.position) && SameBits(a.toNext, b.toNext) && SameBits(a.direction, b.direction) &&
                    SameBits(a.right, b.right) && SameBits(a.segmentLength, b.segmentLength) &&
                    SameBits(a.speedDelta, b.speedDelta) && SameBits(a.splineParam, b.splineParam))
            << "node " << i;
    }
    EXPECT_EQ(got.closed, want.closed);
    EXPECT_TRUE(SameBits(got.totalLength, want.totalLength));
    EXPECT_EQ(got.modified, want.modified);
    ASSERT_EQ(got.spline.GetCurve().GetCount(), want.spline.GetCurve().GetCount());
    for (int32_t k = 0; k < got.spline.GetCurve().GetCount(); ++k)
        EXPECT_TRUE(SameBits(got.spline.GetKeyPosition(k), want.spline.GetKeyPosition(k))) << "key " << k;
    EXPECT_TRUE(SameBits(got.spline.GetLength(), want.spline.GetLength()));
    ASSERT_EQ(got.groundNormals.GetSize(), want.groundNormals.GetSize());
    ASSERT_EQ(got.speedTable.GetSize(), want.speedTable.GetSize());
    for (int32_t k = 0; k < got.speedTable.GetSize(); ++k)
        EXPECT_TRUE(SameBits(got.groundNormals[k], want.groundNormals[k]) && SameBits(got.speedTable[k], want.speedTable[k])) << k;
}

// The loader builds each line once; the result is that of Load, closed set, Build(true) and the
// drop, with and without a mesh, on a circuit and off one.
TEST_F(AIPathFiles, LoaderLinesAreThoseOfLoadBuildAndDrop)
{
    CPhysicsMesh mesh;
    BuildGround(mesh);
    const std::vector<Node> overGround = {{10, 5, 10, 100, 4, 5}, {10, 5, 30, 140, 4, 5}, {30, 5, 30, 80, 3, 3}, {30, 5, 12, 90, 3, 3}};
    const std::string ai0 = Write("ai0.dat", LineFile(overGround));
    // Written with a wrong checksum, so that the modified flag is true and the test can see that
    // the loader keeps it.
    const std::string lap = Write("laptracking.dat", LineFile(kThreeNodes, false));
    // The casts give both entries one type, which the braced list needs to deduce what it holds.
    for (const CPhysicsMesh* ground : {static_cast<const CPhysicsMesh*>(&mesh), static_cast<const CPhysicsMesh*>(nullptr)}) {
        for (const bool circuit : {true, false}) {
            SCOPED_TRACE(std::string(ground ? "mesh" : "no mesh") + (circuit ? ", circuit" : ", sprint"));
            ASSERT_EQ(LoadAIPaths(m_dir.string().c_str(), circuit, ground), 1);
            CAIPath line, tracking;
            ASSERT_TRUE(line.Load(ai0.c_str()));
            // Load has already built the line with the flag it had then, so the flag is set and
            // Build run again to get the segments for this kind of track.
            line.closed = circuit;
            line.Build(true);
            line.DropOntoMesh(ground, false);
            ExpectSameLine(*g_AIPaths[0], line);
            ASSERT_TRUE(tracking.Load(lap.c_str()));
            tracking.closed = circuit;
            tracking.Build(true);
            // The lap tracking line is compared without a drop: the loader builds it but does not
            // put it on the ground.
            ExpectSameLine(g_LapTrackingPath, tracking);
            EXPECT_TRUE(g_LapTrackingPath.modified);
            FreeAIPaths();
        }
    }
}

TEST(AIPathDrop, KeysLandOnGroundAndKeepHeightOverGaps)
{
    CPhysicsMesh mesh;
    BuildGround(mesh);
    // The line runs at height 5 over the ground, then past its edge over nothing.
    const std::vector<uint8_t> bytes = LineFile({{10, 5, 10, 100, 4, 4}, {10, 5, 30, 140, 4, 4}, {10, 5, 70, 140, 4, 4}});
    CAIPath path;
    path.closed = false;
    ASSERT_TRUE(path.LoadFromMemory(bytes.data(), bytes.size()));
    path.DropOntoMesh(&mesh, false);

    const int32_t keys = path.spline.GetCurve().GetCount();
    ASSERT_GT(keys, 0);
    ASSERT_EQ(path.groundNormals.GetSize(), keys);
    ASSERT_EQ(path.speedTable.GetSize(), keys);
    int onGround = 0, overGap = 0;
    for (int32_t k = 0; k < keys; ++k) {
        const Vec3 p = path.spline.GetKeyPosition(k);
        const Vec3 n = path.groundNormals[k];
        // Keys within half a metre of the edge fall into neither group, since either result could
        // be right for them.
        const bool insideGround = p.x > 0.5f && p.x < 39.5f && p.z > 0.5f && p.z < 39.5f;
        const bool outside = p.z > 40.5f;
        if (insideGround) {
            ++onGround;
            // A key that finds ground ends 0.03 above it: 2 + 0.03 = 2.03. One that finds none
            // keeps its own height near 5 and gets a normal that points straight up.
            EXPECT_NEAR(p.y, 2.03f, 1e-4f) << k;
            EXPECT_NEAR(n.y, 1.0f, 1e-5f) << k;
        } else if (outside) {
            ++overGap;
            EXPECT_GT(p.y, 4.0f) << k;
            EXPECT_EQ(n, (Vec3{0, 1, 0})) << k;
        }
    }
    // Without these two checks the test would pass even if no key had fallen into one of the
    // groups.
    EXPECT_GT(onGround, 0);
    EXPECT_GT(overGap, 0);
}

TEST(AIPathDrop, GroundAboveTheKeyIsNotHit)
{
    CPhysicsMesh mesh;
    BuildGround(mesh);
    // The line runs at height 1, below the ground at 2. The search goes down from the key, so it
    // finds nothing and the height stays 1.
    const std::vector<uint8_t> bytes = LineFile({{10, 1, 10, 100, 4, 4}, {10, 1, 20, 100, 4, 4}, {20, 1, 20, 100, 4, 4}});
    CAIPath path;
    ASSERT_TRUE(path.LoadFromMemory(bytes.data(), bytes.size()));
    path.DropOntoMesh(&mesh, false);
    for (int32_t k = 0; k < path.spline.GetCurve().GetCount(); ++k)
        EXPECT_NEAR(path.spline.GetKeyPosition(k).y, 1.0f, 1e-4f) << k;
}

TEST(AIPathDrop, SpeedTableFollowsTheNodes)
{
    // Keys that sit on the node segments read the blend of the two nodes' speeds.
    const std::vector<uint8_t> bytes = LineFile({{0, 0, 0, 100, 4, 4}, {0, 0, 20, 140, 4, 4}, {20, 0, 20, 140, 4, 4}});
    CAIPath path;
    path.closed = false;
    ASSERT_TRUE(path.LoadFromMemory(bytes.data(), bytes.size()));
    // Replace the spline by keys of our own choosing: the table is a function of key positions.
    CCurvedPath& curve = path.spline.GetCurve();
    // The keys replaced here came from loading. The speed table is filled by the drop, so the drop
    // has to come after the new keys are in; it fills the table without a mesh too.
    curve.Clear();
    const float keys[][3] = {{0, 0, 10}, {0, 0, 0}, {0, 0, 20}, {10, 0, 20}, {-3, 0, 5}};
    for (const auto& k : keys)
        curve.AddKey(k);
    path.DropOntoMesh(nullptr, false);
    // The first key is halfway along the first segment, 100 + 40 * 0.5 = 120. The last is 3 m
    // beside it at z = 5, a fraction of 5 / 20, which gives 100 + 40 * 0.25 = 110. The keys are
    // not in order along the line, and each is looked up by itself.
    const float expected[] = {120.0f, 100.0f, 140.0f, 140.0f, 110.0f};
    ASSERT_EQ(path.speedTable.GetSize(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(path.speedTable[i], expected[i], 1e-3f) << i;

    // With no nodes there is no segment to read, and the key gets the fallback speed of 60.
    CAIPath empty;
    empty.spline.GetCurve().AddKey(keys[0]);
    empty.DropOntoMesh(nullptr, false);
    ASSERT_EQ(empty.speedTable.GetSize(), 1);
    EXPECT_FLOAT_EQ(empty.speedTable[0], 60.0f);
}

// The nearest segment as a plain scan of every segment: strictly nearer replaces, from 999999.
AIPathNearest PlainNearest(const CAIPath& path, Vec3 p)
{
    AIPathNearest best;
    const int32_t n = path.nodes.GetSize();
    // A closed line has as many segments as nodes, an open one has one fewer. The remainder takes
    // the closing segment back to node 0; a closed line of one node gets a single segment of zero
    // length.
    for (int32_t i = 0; i < (path.closed ? n : n - 1); ++i) {
        Vec3  point;
        float fraction = 0.0f;
        const float d = ClosestPointOnSegment(p, path.nodes[i].position, path.nodes[(i + 1) % n].position, &point, &fraction);
        // On a tie the earlier segment stays, so a point on node 3 belongs to segment 2 at
        // fraction 1. The faster search has to break ties in the same way.
        if (d < best.distance)
            best = {i, fraction, d, point};
    }
    return best;
}

void SetNodes(CAIPath& path, const std::vector<Vec3>& positions)
{
    // Sets only positions and speeds and does not build, so that a test can search the line in
    // that state. The speeds repeat every nine nodes, from 80 to 160 in steps of 10.
    path.Clear();
    path.nodes.SetSize(static_cast<int32_t>(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) {
        path.nodes[static_cast<int32_t>(i)].position = positions[i];
        path.nodes[static_cast<int32_t>(i)].speed = 80.0f + static_cast<float>(i % 9) * 10.0f;
    }
}

// A ring of radius 200 m with a wobble, 300 nodes.
std::vector<Vec3> WobblyRing()
{
    std::vector<Vec3> ring;
    for (int i = 0; i < 300; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / 300.0f;
        // The radius swings between 194 and 206 m and the height by 3 m either way. The centre
        // lies well away from the origin, so the coordinates are large and of both signs.
        const float r = 200.0f + 6.0f * std::sin(7.0f * a);
        ring.push_back({std::cos(a) * r + 1500.0f, 3.0f * std::sin(3.0f * a), std::sin(a) * r - 800.0f});
    }
    return ring;
}

// Out along z and back 2 m beside it, legNodes nodes each way: points between the legs are as near
// to segments far apart in the list.
std::vector<Vec3> Hairpin(int legNodes = 40)
{
    std::vector<Vec3> nodes;
    // With 40 nodes a leg, the point (1, 0, 97.5) is 1 m from segment 19 on the way out and 1 m
    // from segment 59 on the way back. The answer has to be 19, the lower index.
    for (int i = 0; i < legNodes; ++i)
        nodes.push_back({0.0f, 0.0f, 5.0f * static_cast<float>(i)});
    for (int i = legNodes - 1; i >= 0; --i)
        nodes.push_back({2.0f, 0.0f, 5.0f * static_cast<float>(i)});
    return nodes;
}

std::vector<Vec3> Probes(const CAIPath& path)
{
    // The first two points lie between the legs of the hairpin. The last is 3,000,000 m out,
    // beyond the starting distance of 999999, so no segment is taken and the result keeps its
    // initial values.
    std::vector<Vec3> probes = {{1.0f, 0.0f, 50.0f}, {1.0f, 0.0f, 97.5f}, {1.0f, 5.0f, 0.0f}, {3e6f, 0.0f, 0.0f}};
    // A fixed seed gives the same points on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps round, which is well defined.
    uint32_t seed = 11;
    const int32_t n = path.nodes.GetSize();
    for (int32_t i = 0; i < n; ++i) {
        const Vec3 a = path.nodes[i].position;
        const Vec3 b = path.nodes[(i + 1) % n].position;
        probes.push_back(a);                  // on a node: the segments either side are as near
        probes.push_back((a + b) * 0.5f);
        seed = seed * 1664525u + 1013904223u;
        // Moves the node by up to 30 m along x and z and up to 2 m in height, so these points fall
        // both near the line and well off it.
        probes.push_back(a + Vec3{static_cast<float>(seed % 61) - 30.0f, static_cast<float>(seed % 5) - 2.0f,
                                  static_cast<float>((seed >> 8) % 61) - 30.0f});
    }
    return probes;
}

// With no hint, the answer itself, its neighbours, a far segment and hints out of range.
void ExpectSameAsPlainScan(const CAIPath& path)
{
    const int32_t n = path.nodes.GetSize();
    for (const Vec3& p : Probes(path)) {
        const AIPathNearest want = PlainNearest(path, p);
        // A hint may save work but must not change the answer, whether it is right, wrong,
        // negative or past the end. The remainder by n + 1 keeps the far hint between 0 and n.
        for (const int32_t hint : {-1, want.segment, want.segment + 1, want.segment - 1, (want.segment + n / 2) % (n + 1), n, n + 7}) {
            const AIPathNearest got = path.FindNearestSegment(p, hint);
            // The results are compared exactly, not within a tolerance, so the search has to
            // compute its winning segment with the same arithmetic as the scan.
            ASSERT_EQ(got.segment, want.segment) << p.x << "," << p.y << "," << p.z << " hint " << hint;
            ASSERT_EQ(got.fraction, want.fraction) << p.x << "," << p.y << "," << p.z << " hint " << hint;
            ASSERT_EQ(got.distance, want.distance) << p.x << "," << p.y << "," << p.z << " hint " << hint;
            ASSERT_TRUE(got.point == want.point) << p.x << "," << p.y << "," << p.z << " hint " << hint;
        }
    }
}

TEST(AIPathNearest, SameAnswerAsTheFullScan)
{
    struct Case {
        const char*       name;
        std::vector<Vec3> nodes;
        bool              closed;
    };
    // The two-node closed line runs out and back over the same stretch, so both its segments are
    // equally near and the first must win. The one-node line has a segment without length.
    const Case cases[] = {
        {"closed ring", WobblyRing(), true},
        {"open ring", WobblyRing(), false},
        {"hairpin", Hairpin(), false},
        {"long hairpin: the legs' segments in groups far apart", Hairpin(300), true},
        {"two nodes", {{0, 0, 0}, {0, 0, 10}}, true},
        {"one node", {{0, 0, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAIPath path;
        SetNodes(path, c.nodes);
        path.closed = c.closed;
        // The search has to work from the nodes alone here, as nothing has been prepared for it
        // yet.
        ExpectSameAsPlainScan(path);  // never built
        path.Build(false);
        ExpectSameAsPlainScan(path);
        // Whatever Build prepared was for the other number of segments. The search must notice the
        // change of the flag, or it would miss the closing segment or return one that no longer
        // exists.
        path.closed = !c.closed;      // changed after the Build
        ExpectSameAsPlainScan(path);
        path.closed = c.closed;
        AIPathNode extra;             // a node added after the Build
        // The new node also moves the closing segment, or adds a segment at the end of an open
        // line, so results from the old node list would be wrong.
        extra.position = {40.0f, 0.0f, -60.0f};
        path.nodes.Add(extra);
        ExpectSameAsPlainScan(path);
        // Emptied without another Build: the answer is the starting distance, even though the line
        // was built before.
        path.nodes.RemoveAll();
        EXPECT_EQ(path.FindNearestSegment({1, 2, 3}).distance, kAIPathNoDistance);
    }
}

TEST(AIPathDrop, SpeedTableIsThePlainNearestSegmentsSpeed)
{
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        CAIPath path;
        SetNodes(path, WobblyRing());
        path.closed = closed;
        path.Build(true);
        path.DropOntoMesh(nullptr, false);
        const int32_t n = path.nodes.GetSize();
        const int32_t keys = path.spline.GetCurve().GetCount();
        ASSERT_EQ(path.speedTable.GetSize(), keys);
        for (int32_t k = 0; k < keys; ++k) {
            // Every node segment, the closing one of an open line too.
            const Vec3 p = path.spline.GetKeyPosition(k);
            // Starts from the fallback speed of 60, which stays only if no segment is nearer than
            // the huge first distance.
            float best = 3.4e38f, speed = 60.0f;
            // Runs over as many segments as nodes even for the open line, unlike PlainNearest,
            // which leaves the closing one out.
            for (int32_t i = 0; i < n; ++i) {
                const AIPathNode& a = path.nodes[i];
                const AIPathNode& b = path.nodes[(i + 1) % n];
                const Vec3  ab = b.position - a.position;
                const float f = std::clamp(Dot(p - a.position, ab) / LengthSquared(ab), 0.0f, 1.0f);
                const float d = Length(p - (a.position + ab * f));
                if (d < best) {
                    best = d;
                    // The speed is blended by the clamped fraction: a quarter of the way from a
                    // node at 80 to one at 90 gives 82.5. Past either end it is the speed of that
                    // end node.
                    speed = a.speed + (b.speed - a.speed) * f;
                }
            }
            // An exact comparison: the drop may look at fewer segments, but it must pick the same
            // one and blend with the same arithmetic.
            ASSERT_EQ(path.speedTable[k], speed) << k;
        }
    }
}

TEST_F(AIPathFiles, TrackFolderLoadsNumberedLinesAndLapTracking)
{
    Write("ai0.dat", LineFile(kThreeNodes));
    Write("ai1.dat", LineFile({{0, 0, 0, 50, 4, 4}, {0, 0, 10, 50, 4, 4}}));
    Write("ai3.dat", LineFile(kThreeNodes));  // after a gap in the numbers: never read
    Write("laptracking.dat", LineFile(kThreeNodes));

    EXPECT_EQ(LoadAIPaths(m_dir.string().c_str(), false, nullptr), 2);
    ASSERT_EQ(g_AIPaths.GetSize(), 2);
    // The racing line is the last of the numbered lines, here ai1.dat with its two nodes, not the
    // first.
    EXPECT_EQ(g_RacingLine, g_AIPaths[1]);
    EXPECT_EQ(g_AIPaths[1]->nodes.GetSize(), 2);
    EXPECT_FALSE(g_AIPaths[0]->closed);
    // The lines are loaded for a track that is no circuit, so the 30 m back to the start are not
    // counted: 10 + 20 = 30.
    EXPECT_FLOAT_EQ(g_AIPaths[0]->totalLength, 30.0f);
    EXPECT_EQ(g_AIPaths[0]->speedTable.GetSize(), g_AIPaths[0]->spline.GetCurve().GetCount());
    EXPECT_EQ(g_LapTrackingPath.nodes.GetSize(), 3);
    EXPECT_FALSE(g_LapTrackingPath.closed);
    EXPECT_FLOAT_EQ(g_LapTrackingPath.totalLength, 30.0f);

    // A second load after freeing starts from nothing; a track without lines leaves none.
    FreeAIPaths();
    EXPECT_EQ(g_RacingLine, nullptr);
    // The file ai1.dat is still in the folder, but the numbers are read from 0 upward and the
    // first gap ends the search, so nothing is loaded.
    fs::remove(m_dir / "ai0.dat");
    fs::remove(m_dir / "laptracking.dat");
    EXPECT_EQ(LoadAIPaths(m_dir.string().c_str(), true, nullptr), 0);
    EXPECT_EQ(g_AIPaths.GetSize(), 0);
    EXPECT_EQ(g_LapTrackingPath.nodes.GetSize(), 0);
}

}  // namespace
