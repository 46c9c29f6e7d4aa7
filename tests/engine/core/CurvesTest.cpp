/*
 * Checks CGraph, CCurvedPath and C3DPath against hand-worked tables, damaged files and plain
 * reference code. GraphFile and PathRecord build file images in memory; the tests write them to a
 * temporary folder and Load reads them back. A graph file can be rejected (Load gives false) or be
 * damaged yet loaded (IsModified() is set), while a damaged path record fails as a whole. Path1D
 * and MakePath skip files and add keys straight to the curve. PlainLength and PlainResample share
 * WalkParam and repeat the walks of C3DPath for a bit-for-bit comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "engine/core/CurvedPath.h"
#include "engine/core/Graph.h"
#include "engine/core/Path3D.h"

namespace {

using filetest::Bytes;

// ---- CGraph -------------------------------------------------------------------------------

CGraph MakeGraph(std::initializer_list<GraphPoint> points)
{
    CGraph g;
    for (const GraphPoint& p : points)
        g.AddPoint(p.x, p.y);
    return g;
}

// Fewer than two points give 0, even at the x of the one point. Past either end the end point's y
// holds, and between points y is linear: at 7.5 the step graph is halfway from (5, 20) to (10,
// 30), so 25. Points are not sorted: sorting would turn the last unsorted case into 2, halfway
// from (0, 3) to (10, 1).
TEST(Graph, EvaluateInterpolatesAndHoldsTheEnds)
{
    struct Case
    {
        const char*             name;
        std::vector<GraphPoint> points;
        float                   x;
        float                   expected;
    };
    const std::vector<GraphPoint> line = {{0, 0}, {10, 100}};
    const std::vector<GraphPoint> step = {{0, 0}, {5, 10}, {5, 20}, {10, 30}};
    const Case cases[] = {
        {"middle", line, 5.0f, 50.0f},
        {"below the first x", line, -1.0f, 0.0f},
        {"above the last x", line, 20.0f, 100.0f},
        {"on the last point", line, 10.0f, 100.0f},
        {"one point", {{3, 7}}, 3.0f, 0.0f},
        {"one point elsewhere", {{3, 7}}, -50.0f, 0.0f},
        {"no points", {}, 1.0f, 0.0f},
        {"below a raised start", {{2, 40}, {4, 60}}, 0.0f, 40.0f},
        {"step: earlier point holds at its x", step, 5.0f, 10.0f},
        {"step: after it", step, 7.5f, 25.0f},
        {"first two at one x", {{0, 5}, {0, 7}, {1, 9}}, 0.0f, 5.0f},
        {"unsorted: nowhere", {{0, 1}, {10, 2}, {5, 3}, {20, 4}}, 30.0f, 4.0f},
        {"unsorted: back below the start", {{10, 1}, {20, 2}, {0, 3}}, 5.0f, 1.0f},
        {"no number gives 0", line, NAN, 0.0f},
    };
    for (const Case& c : cases)
    {
        CGraph g;
        for (const GraphPoint& p : c.points)
            g.AddPoint(p.x, p.y);
        const float y = g.Evaluate(c.x);
        EXPECT_TRUE(std::isfinite(y)) << c.name;
        EXPECT_FLOAT_EQ(y, c.expected) << c.name;
    }
}

TEST(Graph, ScaleAddAndCopy)
{
    CGraph g = MakeGraph({{0, 10}, {10, 20}});
    g.ScaleX(2.0f);
    g.ScaleY(0.5f);
    EXPECT_FLOAT_EQ(g.GetPoint(1).x, 20.0f);
    EXPECT_FLOAT_EQ(g.GetPoint(1).y, 10.0f);
    EXPECT_FLOAT_EQ(g.Evaluate(10.0f), 7.5f);

    CGraph bonus = MakeGraph({{0, 1}, {40, 5}});
    // Keeps the x values of g and adds the bonus read at each of them: 1 + 4 * 20 / 40 = 3, so 10
    // + 3 = 13. The bonus point at x 40 is not taken over, and the copy below still has two
    // points.
    g.AddGraph(bonus); // at x 0 and 20: +1 and +3
    EXPECT_FLOAT_EQ(g.GetPoint(0).y, 6.0f);
    EXPECT_FLOAT_EQ(g.GetPoint(1).y, 13.0f);

    g.AddGraph(g); // itself: doubles, evaluated on the values before the call
    EXPECT_FLOAT_EQ(g.GetPoint(0).y, 12.0f);
    EXPECT_FLOAT_EQ(g.GetPoint(1).y, 26.0f);

    CGraph copy(g);
    ASSERT_EQ(copy.GetPointCount(), 2);
    EXPECT_FLOAT_EQ(copy.GetPoint(1).y, 26.0f);
    copy.ScaleY(0.0f);
    EXPECT_FLOAT_EQ(g.GetPoint(1).y, 26.0f); // deep copy
}

// Writes the version, the count and the points: floats for version 2, 32-bit integers otherwise.
// Integer versions hold hundredths, so callers pass 150 for 1.5. A count below 0 stands for the
// real number of points; a larger one lets a test lie about it. Callers get the checksum by
// calling Checksum() on the result.
Bytes GraphFile(int32_t version, const std::vector<std::pair<float, float>>& points, int32_t count = -1)
{
    Bytes b;
    b.I32(version).I32(count < 0 ? static_cast<int32_t>(points.size()) : count);
    for (const auto& [x, y] : points)
    {
        if (version == 2)
            b.F32(x).F32(y);
        else
            b.I32(static_cast<int32_t>(x)).I32(static_cast<int32_t>(y));
    }
    return b;
}

// The integer versions are scaled by 0.01 on load and also keep the integers as raw points: 150
// becomes 1.5 while GetRawPoint still gives 150. Version 2 holds plain floats and leaves the raw
// list empty.
TEST(Graph, LoadsEveryVersion)
{
    filetest::TempFolder dir;
    struct Case
    {
        int32_t version;
        bool    raw;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}})
    {
        filetest::WriteBytes(dir / "torque.gph", GraphFile(c.version, {{150, 2500}, {-300, 7}}).Checksum().data);
        CGraph g;
        ASSERT_TRUE(g.Load((dir / "torque.gph").c_str())) << c.version;
        EXPECT_FALSE(g.IsModified());
        ASSERT_EQ(g.GetPointCount(), 2);
        EXPECT_FLOAT_EQ(g.GetPoint(0).x, 1.5f);
        EXPECT_FLOAT_EQ(g.GetPoint(0).y, 25.0f);
        EXPECT_FLOAT_EQ(g.GetPoint(1).x, -3.0f);
        EXPECT_FLOAT_EQ(g.GetPoint(1).y, 0.07f);
        ASSERT_EQ(g.GetRawPointCount(), 2);
        EXPECT_EQ(g.GetRawPoint(0).x, 150);
        EXPECT_EQ(g.GetRawPoint(0).y, 2500);
    }
    filetest::WriteBytes(dir / "Sound/Volume.gph", GraphFile(2, {{0.0f, 0.5f}, {1000.5f, 1.25f}}).Checksum().data);
    CGraph g;
    // The name differs from the one on disk in slashes and letter case, so Load has to find the
    // file regardless of both.
    ASSERT_TRUE(g.Load((dir.Path().string() + "\\sound\\volume.GPH").c_str()));
    EXPECT_FALSE(g.IsModified());
    EXPECT_EQ(g.GetRawPointCount(), 0);
    ASSERT_EQ(g.GetPointCount(), 2);
    EXPECT_FLOAT_EQ(g.GetPoint(1).x, 1000.5f);
    EXPECT_FLOAT_EQ(g.GetPoint(1).y, 1.25f);
}

// Versions other than 0, 1 and 2, files shorter than the 4-byte version and missing files make
// Load return false. The earlier points must survive that, so a loader may drop them only once the
// version is accepted.
TEST(Graph, RejectedFilesLeaveTheGraphAlone)
{
    filetest::TempFolder dir;
    filetest::WriteBytes(dir / "v3.gph", GraphFile(3, {{1, 1}, {2, 2}}).Checksum().data);
    filetest::WriteBytes(dir / "v99.gph", GraphFile(99, {}).Checksum().data);
    filetest::WriteBytes(dir / "neg.gph", GraphFile(-1, {{1, 1}}).Checksum().data);
    filetest::WriteBytes(dir / "empty.gph", {});
    filetest::WriteBytes(dir / "short.gph", {2, 0});
    for (const char* name : {"v3.gph", "v99.gph", "neg.gph", "empty.gph", "short.gph", "missing.gph"})
    {
        CGraph g = MakeGraph({{0, 0}, {10, 100}});
        EXPECT_FALSE(g.Load((dir / name).c_str())) << name;
        ASSERT_EQ(g.GetPointCount(), 2) << name;
        EXPECT_FLOAT_EQ(g.Evaluate(5.0f), 50.0f) << name;
    }
}

TEST(Graph, DamageMarksModified)
{
    filetest::TempFolder dir;
    const std::vector<uint8_t> good = GraphFile(1, {{100, 200}, {300, 400}, {500, 100}}).Checksum().data;
    const std::string p = dir / "g.gph";
    for (size_t i = 4; i < good.size(); ++i) // bytes 0..3 are the version: other values are rejected
    {
        std::vector<uint8_t> bad = good;
        // Flips one bit in a fresh copy, so a round has a single damaged byte. Among bytes 4 to 7
        // one of the flips makes the count negative, which must load as modified too.
        bad[i] ^= 0x80;
        filetest::WriteBytes(p, bad);
        CGraph g;
        ASSERT_TRUE(g.Load(p.c_str())) << i;
        EXPECT_TRUE(g.IsModified()) << i;
    }
    // Cuts the file at lengths from the bare version up, so the count, a point or the checksum may
    // end partway. The file still loads, but with no more than its three points.
    for (size_t length = 4; length < good.size(); ++length)
    {
        filetest::WriteBytes(p, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)));
        CGraph g;
        ASSERT_TRUE(g.Load(p.c_str())) << length;
        EXPECT_TRUE(g.IsModified()) << length;
        EXPECT_LE(g.GetPointCount(), 3) << length;
    }
    // A count far beyond the file reads what is there.
    filetest::WriteBytes(p, GraphFile(2, {{1, 2}}, 0x7FFFFFFF).Checksum().data);
    CGraph g;
    ASSERT_TRUE(g.Load(p.c_str()));
    EXPECT_TRUE(g.IsModified());
    EXPECT_LE(g.GetPointCount(), 2);
}

// A zeroed torque curve would load as an empty one: zeros of any length carry the checksum 0,
// so they are marked modified. A real curve still loads, one starting with zeros too.
TEST(Graph, ZeroedFilesAreModified)
{
    filetest::TempFolder dir;
    const std::string p = dir / "torque.gph";
    for (size_t size : {8u, 12u, 16u, 20u, 64u, 4096u})
    {
        filetest::WriteBytes(p, std::vector<uint8_t>(size, 0));
        CGraph g;
        ASSERT_TRUE(g.Load(p.c_str())) << size;
        EXPECT_TRUE(g.IsModified()) << size;
    }
    // This file starts with zeros too, but its count of 3 and its last point are not zero, so it
    // has to pass as unmodified.
    filetest::WriteBytes(p, GraphFile(0, {{0, 0}, {0, 0}, {100, 2500}}).Checksum().data);
    CGraph g;
    ASSERT_TRUE(g.Load(p.c_str()));
    EXPECT_FALSE(g.IsModified());
    ASSERT_EQ(g.GetPointCount(), 3);
    EXPECT_FLOAT_EQ(g.GetPoint(2).y, 25.0f);
}

TEST(Graph, LargeFilesLoadWholeAndLyingCountsReadWhatIsThere)
{
    filetest::TempFolder dir;
    const std::string p = dir / "big.gph";
    // Below 16777216, so the indices fit a float exactly and the cast back to integers for version
    // 1 loses nothing.
    const int32_t kPoints = 1000000;
    for (int32_t version : {1, 2})
    {
        std::vector<std::pair<float, float>> points;
        points.reserve(kPoints);
        for (int32_t i = 0; i < kPoints; ++i)
            points.emplace_back(static_cast<float>(i), static_cast<float>(i % 1000));
        filetest::WriteBytes(p, GraphFile(version, points).Checksum().data);
        CGraph g;
        ASSERT_TRUE(g.Load(p.c_str())) << version;
        EXPECT_FALSE(g.IsModified()) << version;
        ASSERT_EQ(g.GetPointCount(), kPoints) << version;
        EXPECT_EQ(g.GetRawPointCount(), version == 2 ? 0 : kPoints) << version;
        const float scale = version == 2 ? 1.0f : 0.01f;
        EXPECT_FLOAT_EQ(g.GetPoint(kPoints - 1).x, static_cast<float>(kPoints - 1) * scale) << version;
        EXPECT_FLOAT_EQ(g.GetPoint(kPoints - 1).y, 999.0f * scale) << version;

        // A count far beyond the file: room only for what the file holds, and that is read.
        filetest::WriteBytes(p, GraphFile(version, {{100, 200}, {300, 400}}, 0x7FFFFFFF).Checksum().data);
        CGraph lying;
        ASSERT_TRUE(lying.Load(p.c_str())) << version;
        EXPECT_TRUE(lying.IsModified()) << version;
        EXPECT_LE(lying.GetPointCount(), 2) << version;
    }
}

// ---- CCurvedPath --------------------------------------------------------------------------

// Uniform Catmull-Rom written out: tangents (P[i+1] - P[i-1]) / 2 inside, the end chords at the ends.
float ReferenceSpline(const std::vector<float>& p, float t)
{
    // Needs at least two keys and 0 <= t < n - 1, as key i + 1 is read. For the keys 0, 4, -2, 7
    // at t 0.5 the tangents are 4 and (-2 - 0) / 2 = -1 and the weights 0.5, 0.125, 0.5 and
    // -0.125, so the result is 0 + 0.5 + 2 + 0.125 = 2.625.
    const int n = static_cast<int>(p.size());
    const int i = static_cast<int>(t);
    const float s = t - static_cast<float>(i);
    auto tangent = [&](int k) {
        if (k == 0)
            return p[1] - p[0];
        if (k == n - 1)
            return p[static_cast<size_t>(n - 1)] - p[static_cast<size_t>(n - 2)];
        return 0.5f * (p[static_cast<size_t>(k + 1)] - p[static_cast<size_t>(k - 1)]);
    };
    const float s2 = s * s;
    const float s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * p[static_cast<size_t>(i)] + (s3 - 2 * s2 + s) * tangent(i) +
           (-2 * s3 + 3 * s2) * p[static_cast<size_t>(i + 1)] + (s3 - s2) * tangent(i + 1);
}

// One float per key, so AddKey can read from the loop variable. It has to copy the value, since v
// is gone after the loop.
CCurvedPath Path1D(const std::vector<float>& values)
{
    CCurvedPath path(1);
    for (float v : values)
        path.AddKey(&v);
    return path;
}

TEST(CurvedPath, EvaluateIsCatmullRomThroughTheKeys)
{
    const std::vector<float> keys = {0.0f, 4.0f, -2.0f, 7.0f};
    const CCurvedPath path = Path1D(keys);
    for (float t = 0.0f; t < 3.0f; t += 0.05f)
    {
        float out = 0.0f;
        ASSERT_TRUE(path.Evaluate(&out, t)) << t;
        EXPECT_NEAR(out, ReferenceSpline(keys, t), 1e-4f) << t;
    }
    // Stops before key 3, because Evaluate refuses t 3, the parameter of the last key. At a whole
    // t the start key has weight 1 and the other terms weight 0, so an exact comparison holds.
    for (int i = 0; i < 3; ++i)
    {
        float out = 0.0f;
        ASSERT_TRUE(path.Evaluate(&out, static_cast<float>(i)));
        EXPECT_EQ(out, keys[static_cast<size_t>(i)]); // exactly the key
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(path.GetKey(i).time, static_cast<float>(i));
}

// With four keys, t is accepted above -1 and below 3, since the segment is found by cutting t
// towards zero. NaN, infinity and -1e20 do not fit an integer, so they have to be refused before
// that cast. A refused t leaves the output as it was.
TEST(CurvedPath, ParameterEdges)
{
    CCurvedPath path(3);
    const float keys[4][3] = {{0, 0, 0}, {10, 0, 0}, {20, 5, 0}, {30, 5, 10}};
    for (const auto& k : keys)
        path.AddKey(k);

    struct Case
    {
        float t;
        bool  ok;
    };
    for (const Case& c : {Case{3.0f, false}, Case{3.5f, false}, Case{-1.0f, false}, Case{NAN, false},
                          Case{INFINITY, false}, Case{-1e20f, false}, Case{2.999f, true}, Case{0.0f, true}})
    {
        float out[3] = {123.0f, 123.0f, 123.0f};
        EXPECT_EQ(path.Evaluate(out, c.t), c.ok) << c.t;
        if (!c.ok)
        {
            EXPECT_EQ(out[0], 123.0f) << "untouched at " << c.t;
        }
    }
    float out[3] = {};
    ASSERT_TRUE(path.Evaluate(out, 2.999f));
    EXPECT_NEAR(out[0], 30.0f, 0.05f);
    EXPECT_NEAR(out[2], 10.0f, 0.05f);

    // -0.5 truncates to segment 0 and extrapolates back along it.
    ASSERT_TRUE(path.Evaluate(out, -0.5f));
    EXPECT_LT(out[0], 0.0f);
    // y is not exactly 0 here: the tangent at key 1 is (5 - 0) / 2 = 2.5 and its weight at -0.5 is
    // -0.125 - 0.25 = -0.375, which gives about -0.94, just inside the tolerance.
    EXPECT_NEAR(out[1], 0.0f, 1.0f);

    ASSERT_TRUE(path.Evaluate(out, 1.0f));
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
}

TEST(CurvedPath, OneKeyAddKeyIndexAndCopies)
{
    CCurvedPath one(2);
    const float key[2] = {3.0f, -4.0f};
    one.AddKey(key);
    // One key makes no segment, so t is ignored, even when it is NaN.
    for (float t : {-100.0f, 0.0f, 0.5f, 7.0f, NAN})
    {
        float out[2] = {};
        ASSERT_TRUE(one.Evaluate(out, t));
        EXPECT_EQ(out[0], 3.0f);
        EXPECT_EQ(out[1], -4.0f);
    }

    CCurvedPath empty(2);
    float out[2] = {9.0f, 9.0f};
    EXPECT_FALSE(empty.Evaluate(out, 0.0f));

    const float other[2] = {1.0f, 1.0f};
    one.AddKey(other, 0); // below the count: nothing
    EXPECT_EQ(one.GetCount(), 1);
    one.AddKey(other, 1); // at the count: appended
    one.AddKey(other, 7); // beyond: appended too
    one.AddKey(other);
    EXPECT_EQ(one.GetCount(), 4);
    // Times follow the place in the list and not the index passed: the key added with index 7 sits
    // at place 2, and the next one has time 3.
    EXPECT_EQ(one.GetKey(3).time, 3.0f);
    EXPECT_EQ(one.GetKey(1).tension, 0.0f);
    EXPECT_FALSE(one.GetKey(1).linear);

    CCurvedPath copy(one);
    one.Clear();
    EXPECT_EQ(one.GetCount(), 0);
    ASSERT_EQ(copy.GetCount(), 4);
    EXPECT_EQ(copy.GetKey(0).values[0], 3.0f);

    float h[4];
    // The order is the two key weights, then the weights of the start and end tangents. Halfway
    // along a segment both keys count a half, and the tangent weights differ just in sign.
    CCurvedPath::HermiteBasis(0.5f, h);
    EXPECT_FLOAT_EQ(h[0], 0.5f);
    EXPECT_FLOAT_EQ(h[1], 0.5f);
    EXPECT_FLOAT_EQ(h[2], 0.125f);
    EXPECT_FLOAT_EQ(h[3], -0.125f);
}

// ---- C3DPath ------------------------------------------------------------------------------

Bytes PathRecord(const std::string& name, const std::vector<Vec3>& keys, int32_t version = 1, int32_t dimension = 3,
                 std::optional<int32_t> count = std::nullopt)
{
    // A record is a 4-byte version, a 260-byte name field, the dimension, the count and three
    // floats per key, so 272 bytes come before the keys. The dimension and count arguments change
    // just the header, which lets a test claim something the keys do not match. The count is
    // optional because -1 is itself a value to test.
    Bytes b;
    b.I32(version);
    // Zeros first, so a shorter name ends with a terminator. A name of 260 bytes or more fills the
    // field and leaves none.
    std::vector<uint8_t> field(260, 0);
    std::copy(name.begin(), name.begin() + static_cast<long>(std::min<size_t>(name.size(), 260)), field.begin());
    b.Raw(field.data(), field.size());
    b.I32(dimension).I32(count ? *count : static_cast<int32_t>(keys.size()));
    for (const Vec3& k : keys)
        b.F32(k.x).F32(k.y).F32(k.z);
    return b;
}

// Closes the FILE at the end of the scope, also when an ASSERT leaves the test early. f is null
// when the file cannot be opened. Do not copy it: both copies would close the same FILE.
struct OpenFile
{
    explicit OpenFile(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
    ~OpenFile()
    {
        if (f)
            std::fclose(f);
    }
    FILE* f;
};

TEST(Path3D, LoadsRecordsBackToBack)
{
    filetest::TempFolder dir;
    Bytes file = PathRecord("line", {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    file.Raw(PathRecord("camera", {{1, 2, 3}}).data.data(), PathRecord("camera", {{1, 2, 3}}).data.size());
    // Takes just the first 4 bytes of a version 2 record, its version, so the file ends right
    // behind it.
    file.Raw(PathRecord("next", {}, 2).data.data(), 4);
    filetest::WriteBytes(dir / "paths.pth", file.data);

    OpenFile in(dir / "paths.pth");
    ASSERT_NE(in.f, nullptr);
    C3DPath first;
    ASSERT_TRUE(first.Load(in.f));
    EXPECT_STREQ(first.GetName(), "line");
    EXPECT_EQ(first.GetCurve().GetCount(), 3);
    EXPECT_EQ(first.GetCurve().GetDimension(), 3);
    EXPECT_NEAR(first.GetLength(), 20.0f, 0.01f); // equally spaced keys on a line: a straight spline
    C3DPath second;
    ASSERT_TRUE(second.Load(in.f));
    EXPECT_STREQ(second.GetName(), "camera");
    EXPECT_EQ(second.GetLength(), 0.0f); // one key
    Vec3 p;
    ASSERT_TRUE(second.Evaluate(p, 5.0f));
    EXPECT_EQ(p, (Vec3{1, 2, 3}));

    // Another version: false after reading only the version, path unchanged.
    const long before = std::ftell(in.f);
    EXPECT_FALSE(second.Load(in.f));
    EXPECT_EQ(std::ftell(in.f), before + 4);
    EXPECT_STREQ(second.GetName(), "camera");
    EXPECT_FALSE(second.Load(in.f)); // end of file
}

// Whether the fault shows in the header or while the keys are read, a new path must end up with no
// keys and length 0. Unlike with graphs, nothing partly read is kept.
TEST(Path3D, DamagedRecordsFailCleanly)
{
    filetest::TempFolder dir;
    const std::vector<Vec3> keys = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    struct Case
    {
        const char* name;
        Bytes       bytes;
    };
    Bytes cut = PathRecord("cut", keys);
    // Removes the last float and one byte of the float before it; the header stays whole and still
    // claims three keys.
    cut.data.resize(cut.data.size() - 5);
    Bytes wide = PathRecord("wide", keys, 1, 4); // 9 floats read as 4-float keys would overrun 3D points
    Case cases[] = {
        {"dimension above 3", wide},
        {"dimension 2", PathRecord("flat", keys, 1, 2)},
        {"dimension 0", PathRecord("none", keys, 1, 0)},
        {"negative count", PathRecord("neg", keys, 1, 3, -1)},
        {"count larger than the file", PathRecord("huge", keys, 1, 3, 0x7FFFFFFF)},
        {"keys cut short", cut},
        {"name cut short", Bytes().I32(1).Zeros(100)},
        {"empty", Bytes()},
    };
    for (Case& c : cases)
    {
        filetest::WriteBytes(dir / "bad.pth", c.bytes.data);
        OpenFile in(dir / "bad.pth");
        C3DPath path;
        EXPECT_FALSE(path.Load(in.f)) << c.name;
        EXPECT_EQ(path.GetCurve().GetCount(), 0) << c.name;
        EXPECT_EQ(path.GetLength(), 0.0f) << c.name;
    }

    // A name that fills the field without a terminator is cut at 259 bytes.
    filetest::WriteBytes(dir / "name.pth", PathRecord(std::string(260, 'n'), keys).data);
    OpenFile in(dir / "name.pth");
    C3DPath path;
    ASSERT_TRUE(path.Load(in.f));
    EXPECT_EQ(std::string(path.GetName()), std::string(259, 'n'));
    EXPECT_EQ(path.GetCurve().GetCount(), 3);
}

// Zeroed files hold no record (version 0). A record may hold up to C3DPath::kMaxKeys keys: the
// length walk of a larger one would hold the load up; it fails cleanly after its header.
TEST(Path3D, ZeroedAndOversizedRecordsFailAndBigOnesLoadWhole)
{
    filetest::TempFolder dir;
    const std::string p = dir / "paths.pth";
    // 4 bytes are a bare version, 16 end inside the name, and 276 and 4096 have room for the full
    // 272-byte header. Version 0 turns all of them down.
    for (size_t size : {4u, 16u, 276u, 4096u})
    {
        filetest::WriteBytes(p, std::vector<uint8_t>(size, 0));
        OpenFile in(p);
        C3DPath path;
        EXPECT_FALSE(path.Load(in.f)) << size;
        EXPECT_EQ(path.GetCurve().GetCount(), 0) << size;
    }

    struct Case
    {
        int32_t keys;
        bool    loads;
    };
    // The upper case follows kMaxKeys if the limit changes; 20000 has to stay within it.
    for (const Case& c : {Case{20000, true}, Case{C3DPath::kMaxKeys + 1, false}})
    {
        std::vector<Vec3> keys;
        for (int32_t i = 0; i < c.keys; ++i)
            keys.push_back({static_cast<float>(i), 0.0f, 0.0f});
        filetest::WriteBytes(p, PathRecord("long", keys).data);
        OpenFile in(p);
        C3DPath path;
        ASSERT_EQ(path.Load(in.f), c.loads) << c.keys;
        EXPECT_EQ(path.GetCurve().GetCount(), c.loads ? c.keys : 0) << c.keys;
        if (c.loads)
            EXPECT_EQ(path.GetKeyPosition(c.keys - 1), keys.back());
        else
            EXPECT_EQ(path.GetLength(), 0.0f);
    }
}

C3DPath MakePath(const std::vector<Vec3>& keys)
{
    C3DPath path;
    for (const Vec3& k : keys)
    {
        const float v[3] = {k.x, k.y, k.z};
        path.GetCurve().AddKey(v);
    }
    // AddKey goes to the curve and not through the path, so the length is computed here, once all
    // the keys are in.
    path.ComputeLength();
    return path;
}

// The parameter is the segment index plus the fraction along the straight line between its two
// keys, held within the ends of the path. (25, 3, 0) lies (25 - 20) / 10 = 0.5 into segment 2, so
// 2.5. Fewer than two keys give 0.
TEST(Path3D, NearestParamOnTheKeyPolyline)
{
    const C3DPath path = MakePath({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {30, 0, 10}});
    struct Case
    {
        Vec3  position;
        float expected;
    };
    const Case cases[] = {
        {{25, 3, 0}, 2.5f},    // beside the middle of key 2 to key 3
        {{-5, 0, 0}, 0.0f},    // before the start
        {{30, 0, 20}, 4.0f},   // beyond the end
        {{10, 1, 0}, 1.0f},    // a key shared by two segments
        {{25, 0, 5}, 2.5f},    // as near to segment 2 as to segment 3: the first one wins
        {{32, 0, 5}, 3.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(path.FindNearestParam(c.position), c.expected, 1e-4f) << c.position.x << "," << c.position.z;

    EXPECT_EQ(MakePath({{5, 5, 5}}).FindNearestParam({0, 0, 0}), 0.0f);
    EXPECT_EQ(MakePath({}).FindNearestParam({0, 0, 0}), 0.0f);
}

// The spacing is length / old key count / density. Density 1 gives 60 / 7 = 8.57 and keeps seven
// points, the last at 51.4, as the walk ends just short of 60. Density 0.5 gives 17.14 and keeps
// four points; that is fewer than seven, so the last key is added as the fifth.
TEST(Path3D, ResampleSpacesKeysEvenly)
{
    // Unevenly spaced keys on a line; the spline stays on it and never turns back, so distances
    // along the curve are plain differences of x.
    const std::vector<float> xs = {0, 10, 15, 30, 40, 45, 60};
    std::vector<Vec3> line;
    for (float x : xs)
        line.push_back({x, 0.0f, 0.0f});
    struct Case
    {
        float   density;
        int32_t keys;       // kept points, plus the last key when fewer than the old count were kept
        bool    endsOnLast;
    };
    for (const Case& c : {Case{1.0f, 7, false}, Case{2.0f, 14, false}, Case{0.5f, 5, true}})
    {
        C3DPath path = MakePath(line);
        EXPECT_NEAR(path.GetLength(), 60.0f, 0.01f);
        path.Resample(c.density);
        EXPECT_EQ(path.GetRebuiltFlag(), 1);
        const int32_t count = path.GetCurve().GetCount();
        ASSERT_EQ(count, c.keys) << c.density;
        const float spacing = 60.0f / 7.0f / c.density;
        const int32_t even = c.endsOnLast ? count - 1 : count;
        for (int32_t i = 0; i < even; ++i)
        {
            // A kept key is the sample before the one that reached the distance, so it can be a
            // step of the walk short; 0.05 leaves room for that.
            EXPECT_NEAR(path.GetKeyPosition(i).x, static_cast<float>(i) * spacing, 0.05f) << c.density << " key " << i;
            EXPECT_EQ(path.GetKeyPosition(i).y, 0.0f);
        }
        if (c.endsOnLast)
        {
            EXPECT_EQ(path.GetKeyPosition(count - 1), line.back());
        }
    }

    C3DPath two = MakePath({{0, 0, 0}, {1, 0, 0}});
    // By the spacing rule, two keys with length 1 would become points near 0 and 0.5. The end at 1
    // shows that a path of two keys is left as it is.
    two.Resample(1.0f);
    EXPECT_EQ(two.GetCurve().GetCount(), 2);
    EXPECT_EQ(two.GetKeyPosition(1), (Vec3{1, 0, 0}));

    for (float density : {0.0f, -1.0f, NAN})
    {
        C3DPath same = MakePath(line);
        same.Resample(density);
        EXPECT_EQ(same.GetCurve().GetCount(), static_cast<int32_t>(line.size())) << density;
    }
}

// The length and resampling walks written plainly over C3DPath::Evaluate, one sample at a time:
// the walks of the path must give the same floats to the bit.
float WalkParam(int64_t k, int32_t count)
{
    // Multiplies instead of adding up steps, so rounding does not grow along the walk. The step is
    // the float 0.001f widened to double, slightly above 0.001; a double 0.001 could change the
    // bits that are compared.
    const double t = static_cast<double>(k) * static_cast<double>(0.001f);
    const double last = static_cast<double>(count - 1);
    // The cap makes the callers' loops end: with three keys, k 1999 gives about 1.999 and k 2000
    // gives 2, where they stop.
    return static_cast<float>(t < last ? t : last);
}

// Adds the straight distances between neighbouring samples, then the piece from the last sample to
// the last key, whose own parameter Evaluate refuses. With fewer than two keys there is no sample
// and the length is 0. The sum has to stay a float in walk order, because other rounding would
// break the exact comparison.
float PlainLength(const C3DPath& path)
{
    const int32_t count = path.GetCurve().GetCount();
    float length = 0.0f;
    Vec3 previous;
    bool have = false;
    for (int64_t k = 0;; ++k)
    {
        const float t = WalkParam(k, count);
        if (!(t < static_cast<float>(count - 1)))
            break;
        Vec3 p;
        if (!path.Evaluate(p, t))
            continue;
        if (have)
            length += Length(p - previous);
        previous = p;
        have = true;
    }
    if (have)
        length += Length(path.GetKeyPosition(count - 1) - previous);
    return length;
}

// Walks the path again with a running distance and keeps a point when the next multiple of the
// spacing is reached, at most one per sample. It reads the old keys, so it must be called before
// Resample replaces them.
std::vector<Vec3> PlainResample(const C3DPath& path, float density)
{
    const int32_t count = path.GetCurve().GetCount();
    const float spacing = (PlainLength(path) / static_cast<float>(count)) / density;
    std::vector<Vec3> kept;
    Vec3 previous;
    bool have = false;
    float running = 0.0f;
    for (int64_t k = 0;; ++k)
    {
        const float t = WalkParam(k, count);
        if (!(t < static_cast<float>(count - 1)))
            break;
        Vec3 p;
        if (!path.Evaluate(p, t))
            continue;
        if (have)
            running += Length(p - previous);
        // The first sample is kept itself, as 0 * spacing <= 0 and nothing comes before it. Later
        // the sample before the one that reached the mark is kept.
        if (static_cast<float>(kept.size()) * spacing <= running)
            kept.push_back(have ? previous : p);
        previous = p;
        have = true;
    }
    if (kept.size() < static_cast<size_t>(count))
        kept.push_back(path.GetKeyPosition(count - 1));
    return kept;
}

// A wandering 3D line of count keys with a few repeated keys (zero-length segments).
std::vector<Vec3> Wander(int count, uint32_t seed)
{
    // The same seed gives the same line in each run. r comes from 24 bits, which a float holds
    // exactly, and lies in 0 <= r < 1, so the heading turns by at most 0.75 radians and a key
    // moves 2 to 11 horizontally. Keys 3, 10, 17 and so on do not move.
    std::vector<Vec3> keys;
    Vec3 p{100.0f, 5.0f, -300.0f};
    float heading = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float r = static_cast<float>(seed >> 8) / 16777216.0f;
        heading += (r - 0.5f) * 1.5f;
        if (i % 7 != 3) // every seventh key repeats the one before
            p = p + Vec3{std::cos(heading) * (2.0f + 9.0f * r), (r - 0.5f) * 2.0f, std::sin(heading) * (2.0f + 9.0f * r)};
        keys.push_back(p);
    }
    return keys;
}

// Compares without a tolerance, so a change to the walks in C3DPath has to keep the same float
// operations in the same order. With measure false, Resample leaves the length at 0.
TEST(Path3D, LengthAndResampleGiveThePlainWalksValues)
{
    struct Case
    {
        const char* name;
        int         keys;
        float       density;
        bool        measure;
    };
    // The long line has more samples than a resampling walk notes down, and is walked twice.
    for (const Case& c : {Case{"short", 3, 2.0f, true}, Case{"wandering", 60, 2.0f, true}, Case{"sparse", 60, 0.3f, true},
                          Case{"unmeasured", 60, 2.0f, false}, Case{"long", 1100, 2.0f, false}})
    {
        SCOPED_TRACE(c.name);
        C3DPath path = MakePath(Wander(c.keys, 99u + static_cast<uint32_t>(c.keys)));
        if (c.measure)
        {
            EXPECT_EQ(path.GetLength(), PlainLength(path));
        }
        const std::vector<Vec3> expected = PlainResample(path, c.density);
        path.Resample(c.density, c.measure);
        ASSERT_EQ(path.GetCurve().GetCount(), static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const Vec3 key = path.GetKeyPosition(static_cast<int32_t>(i));
            ASSERT_TRUE(key.x == expected[i].x && key.y == expected[i].y && key.z == expected[i].z) << "key " << i;
        }
        EXPECT_EQ(path.GetLength(), c.measure ? PlainLength(path) : 0.0f);
    }
}

// The curve is reachable for writing; one given another dimension holds keys that are no 3D
// points, and the path reads none of them as one (nor past their end).
TEST(Path3D, CurveOfAnotherDimensionGivesNoPoints)
{
    for (const int32_t dimension : {1, 5})
    {
        SCOPED_TRACE(dimension);
        C3DPath path;
        // Set before the first key, so AddKey takes 1 or 5 floats from the array below, which
        // holds enough for both.
        path.GetCurve().SetDimension(dimension);
        for (int i = 0; i < 4; ++i)
        {
            const float key[5] = {static_cast<float>(i), 1.0f, 2.0f, 3.0f, 4.0f};
            path.GetCurve().AddKey(key);
        }
        Vec3 out{7, 7, 7};
        EXPECT_FALSE(path.Evaluate(out, 0.5f));
        EXPECT_EQ(out, (Vec3{7, 7, 7}));
        path.ComputeLength();
        EXPECT_EQ(path.GetLength(), 0.0f);
        // There is no length and no 3D point to space out, so the four keys stay.
        path.Resample(2.0f);
        EXPECT_EQ(path.GetCurve().GetCount(), 4);
    }
}

// The search over many positions must give exactly what the single search gives, ties and NaN
// included. EXPECT_EQ fails when both sides are NaN, so the results must be numbers even for a NaN
// position or key.
TEST(Path3D, NearestParamsOfManyPositionsMatchOneByOne)
{
    struct Case
    {
        const char*       name;
        std::vector<Vec3> keys;
    };
    std::vector<Vec3> withNaN = Wander(40, 5u);
    withNaN[20].y = NAN;
    // Out along z and back 2 m beside it: points between the legs are as near to both.
    std::vector<Vec3> hairpin;
    for (int i = 0; i < 40; ++i)
        hairpin.push_back({0.0f, 0.0f, 5.0f * static_cast<float>(i)});
    for (int i = 39; i >= 0; --i)
        hairpin.push_back({2.0f, 0.0f, 5.0f * static_cast<float>(i)});
    const Case cases[] = {{"wandering", Wander(200, 17u)}, {"hairpin", hairpin}, {"a NaN key", withNaN},
                          {"one key", {{1, 2, 3}}}, {"none", {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const C3DPath path = MakePath(c.keys);
        // The last two lie midway between the legs of the hairpin. (1, 3, 97.5) is as near to
        // parameter 19.5 on the way out as to 59.5 on the way back, and the first segment wins.
        std::vector<Vec3> positions = {{1e7f, 0, 0}, {NAN, 0, 0}, {1.0f, 0.0f, 50.0f}, {1.0f, 3.0f, 97.5f}};
        for (const Vec3& k : c.keys)
            positions.push_back(k); // on a key: two segments as near
        uint32_t seed = 3;
        // The empty path keeps just the four fixed positions: it has no key to start from, and
        // seed % 0 would be undefined.
        for (int i = 0; i < 300 && !c.keys.empty(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const Vec3& k = c.keys[seed % c.keys.size()];
            positions.push_back(k + Vec3{static_cast<float>(seed % 41) - 20.0f, static_cast<float>(seed % 7) - 3.0f,
                                         static_cast<float>((seed >> 8) % 37) - 18.0f});
        }
        std::vector<float> params(positions.size(), -1.0f);
        path.FindNearestParams(positions.data(), static_cast<int32_t>(positions.size()), sizeof(Vec3), params.data());
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(params[i], path.FindNearestParam(positions[i])) << "position " << i;
    }
}

} // namespace

namespace {

// Damages good graph and path files at random and gives each result to both loaders, so they also
// meet files of the other kind. The seed is fixed, so a failing round can be repeated. The values
// computed after a load are not checked; the calls just have to return.
TEST(CurvesBadInput, RandomGraphAndPathFilesNeverCrash)
{
    filetest::TempFolder dir;
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::vector<uint8_t> goodGraph = GraphFile(1, {{0, 0}, {100, 50}, {200, 80}}).Checksum().data;
    const std::vector<uint8_t> goodPath = PathRecord("p", {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}).data;
    for (int round = 0; round < 300; ++round)
    {
        for (const std::vector<uint8_t>* good : {&goodGraph, &goodPath})
        {
            std::vector<uint8_t> bytes = *good;
            const uint32_t changes = 1 + next() % 3;
            // The xor value is 1 to 255, so a change alters its byte. Two changes can still hit
            // the same byte and cancel out, hence the comparison with goodGraph before
            // IsModified() is expected.
            for (uint32_t c = 0; c < changes; ++c)
                bytes[next() % bytes.size()] ^= static_cast<uint8_t>(1 + next() % 255);
            if (next() % 3 == 0)
                bytes.resize(next() % bytes.size());
            if (round % 5 == 0) // small version / dimension / count fields, the ones that steer reading
                bytes[next() % std::min<size_t>(bytes.size() ? bytes.size() : 1, 8)] = static_cast<uint8_t>(next() % 4);
            filetest::WriteBytes(dir / "fuzz.bin", bytes);

            CGraph graph;
            if (graph.Load((dir / "fuzz.bin").c_str()))
            {
                if (bytes != goodGraph)
                {
                    EXPECT_TRUE(graph.IsModified()) << round;
                }
                graph.Evaluate(50.0f);
            }
            FILE* f = std::fopen((dir / "fuzz.bin").c_str(), "rb");
            ASSERT_NE(f, nullptr);
            C3DPath path;
            // A record that loads moves the file on past its header, so the loop comes to an end.
            while (path.Load(f))
            {
                Vec3 out;
                path.Evaluate(out, 0.5f);
                path.FindNearestParam({1, 1, 1});
            }
            std::fclose(f);
        }
    }
}

} // namespace
