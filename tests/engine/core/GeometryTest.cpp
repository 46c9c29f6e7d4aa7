/*
 * Checks the geometry helpers against small cases whose answers can be worked out by hand: nearest
 * points on segments, lines and triangle edges, a point in a triangle, a moving sphere, and matrix
 * and vector helpers. Most tests walk a table of cases. Outputs often start with values no correct
 * answer would have, so a result that was not written, or was written on a miss, stands out.
 * Zero-length segments, collapsed triangles and zero vectors are covered as well.
 */
#include "engine/core/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Absolute tolerance for rounded results. Tests that only copy values, or blend exactly
// representable ones, compare for equality.
constexpr float kEps = 1e-5f;

void ExpectVec(Vec3 actual, Vec3 expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kEps) << what;
    EXPECT_NEAR(actual.y, expected.y, kEps) << what;
    EXPECT_NEAR(actual.z, expected.z, kEps) << what;
}

TEST(Geometry, ClosestPointOnSegmentClampsToTheEnds)
{
    struct Case {
        const char* what;
        Vec3        p;
        float       distance;
        float       parameter;
        Vec3        point;
    };
    const Vec3 a{0, 0, 0};
    const Vec3 b{10, 0, 0};
    // The parameter is the fraction of the way from a to b: x = 2.5 on a length of 10 gives 0.25.
    // Beyond an end it stops at 0 or 1, and the distance is then measured to that end: (13, 4)
    // lies 3 and 4 from b, so 5.
    const Case cases[] = {
        {"beyond b", {13, 4, 0}, 5.0f, 1.0f, {10, 0, 0}},
        {"before a", {-3, 0, 4}, 5.0f, 0.0f, {0, 0, 0}},
        {"beside the middle", {5, 2, 0}, 2.0f, 0.5f, {5, 0, 0}},
        {"on the segment", {2.5f, 0, 0}, 0.0f, 0.25f, {2.5f, 0, 0}},
        {"level with a", {0, 3, 0}, 3.0f, 0.0f, {0, 0, 0}},
        {"level with b", {10, 0, 3}, 3.0f, 1.0f, {10, 0, 0}},
    };
    for (const Case& c : cases) {
        Vec3 point{99, 99, 99};
        float parameter = -1.0f;
        EXPECT_NEAR(ClosestPointOnSegment(c.p, a, b, &point, &parameter), c.distance, kEps) << c.what;
        EXPECT_NEAR(parameter, c.parameter, kEps) << c.what;
        ExpectVec(point, c.point, c.what);
        EXPECT_NEAR(ClosestPointOnSegment(c.p, a, b), c.distance, kEps) << "optional outputs may be null";
    }
    Vec3 point{};
    // With both ends equal there is no direction to project on, so the distance is to that single
    // point.
    EXPECT_NEAR(ClosestPointOnSegment({3, 4, 0}, {0, 0, 0}, {0, 0, 0}, &point), 5.0f, kEps) << "degenerate segment";
}

TEST(Geometry, ClosestPointOnLineDoesNotClamp)
{
    struct Case {
        Vec3  p;
        float distance;
        float parameter;
    };
    const Vec3 a{1, 1, 0};
    const Vec3 b{1, 3, 0};
    // The line climbs 2 units in y from a to b, so a point at y = 7 has the parameter (7 - 1) / 2
    // = 3 and lies 3 to the side of (1, 7).
    const Case cases[] = {
        {{4, 7, 0}, 3.0f, 3.0f},   // beyond b
        {{1, -1, 2}, 2.0f, -1.0f}, // before a
        {{0, 2, 0}, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        Vec3 point{};
        float parameter = 0.0f;
        EXPECT_NEAR(ClosestPointOnLine(c.p, a, b, &point, &parameter), c.distance, kEps);
        EXPECT_NEAR(parameter, c.parameter, kEps);
        ExpectVec(point, a + (b - a) * c.parameter, "point = a + t (b - a)");
    }
    // Starts at 7 so that the 0 expected below must have been written. Dividing by the zero length
    // would give NaN instead.
    float parameter = 7.0f;
    float distance = ClosestPointOnLine({3, 4, 0}, {0, 0, 0}, {0, 0, 0}, nullptr, &parameter);
    EXPECT_FALSE(std::isnan(distance)) << "a line through one point is that point";
    EXPECT_NEAR(distance, 5.0f, kEps);
    EXPECT_EQ(parameter, 0.0f);
}

TEST(Geometry, PointInTriangleCountsTheBorderAsInside)
{
    struct Case {
        const char* what;
        Vec3        p;
        bool        inside;
    };
    const Vec3 a{0, 0, 0};
    const Vec3 b{4, 0, 0};
    const Vec3 c{0, 0, 4};
    // The last case lies on the line through a and b but outside the triangle, so a test of that
    // edge alone could not reject it.
    const Case cases[] = {
        {"corner a", a, true},
        {"corner b", b, true},
        {"corner c", c, true},
        {"on edge ab", {2, 0, 0}, true},
        {"on edge bc", {2, 0, 2}, true},
        {"on edge ca", {0, 0, 1}, true},
        {"inside", {1, 0, 1}, true},
        {"outside past bc", {3, 0, 3}, false},
        {"outside below ab", {1, 0, -0.1f}, false},
        {"outside beyond ca", {-0.1f, 0, 1}, false},
        {"on the line of ab past b", {5, 0, 0}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(PointInTriangle(k.p, a, b, c), k.inside) << k.what;
        // Swapping two corners reverses the winding, and the answer must not depend on it.
        EXPECT_EQ(PointInTriangle(k.p, a, c, b), k.inside) << k.what << ", other winding";
    }
}

TEST(Geometry, SphereSweepSphereFindsTheFirstTouch)
{
    struct Case {
        const char* what;
        Vec3        motion;
        Vec3        centre;  // of the fixed sphere
        bool        hits;
        Vec3        shortened;
    };
    // Both radii are 1, so the spheres touch when their centres are 2 apart. With the target 1 to
    // the side, that happens sqrt(4 - 1) before x = 10, at about 8.27. At 1.5 to the side it would
    // be at about 8.68, which a motion of 8.5 does not reach.
    const Case cases[] = {
        {"reaches", {10, 0, 0}, {10, 0, 0}, true, {8, 0, 0}},
        {"stops short", {7, 0, 0}, {10, 0, 0}, false, {}},
        {"moves away", {-10, 0, 0}, {10, 0, 0}, false, {}},
        {"exactly reaches", {8, 0, 0}, {10, 0, 0}, true, {8, 0, 0}},
        {"passes by", {20, 0, 0}, {10, 3, 0}, false, {}},
        {"grazes off-centre", {20, 0, 0}, {10, 1, 0}, true, {10.0f - std::sqrt(3.0f), 0, 0}},
        {"off-centre, stops short", {8.5f, 0, 0}, {10, 1.5f, 0}, false, {}},
        {"already touching, moving in", {1, 0, 0}, {2, 0, 0}, true, {0, 0, 0}},
        {"no motion", {0, 0, 0}, {1, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        Sphere s{{0, 0, 0}, 1.0f};
        Sphere t{c.centre, 1.0f};
        // The output is the motion cut down to the first touch. It starts at -1 so that a miss can
        // be seen to leave it alone.
        Vec3 shortened{-1, -1, -1};
        EXPECT_EQ(SphereSweepSphere(s, t, c.motion, shortened), c.hits) << c.what;
        if (c.hits)
            ExpectVec(shortened, c.shortened, c.what);
        else
            ExpectVec(shortened, {-1, -1, -1}, "a miss leaves the output alone");
    }
}

TEST(Geometry, ClosestPointOnTriangleEdgesTakesTheNearestWithinTheBound)
{
    // Vertex 0 is a decoy the triangle does not use, so code that ignored the index list would
    // return points far away.
    const Vec3 vertices[] = {{99, 99, 99}, {0, 0, 0}, {4, 0, 0}, {0, 0, 4}};
    const int32_t triangle[3] = {1, 2, 3};
    struct Case {
        const char* what;
        Vec3        p;
        float       bound;
        bool        found;
        Vec3        nearest;
    };
    // The bound is a squared distance and is inclusive: a height of 3 gives 9 and is out of reach
    // of 4, while a height of 2 gives exactly 4 and is found.
    const Case cases[] = {
        {"above edge 0-1", {2, 1, 0}, 4.0f, true, {2, 0, 0}},
        {"above edge 1-2", {2, 1, 2}, 4.0f, true, {2, 0, 2}},
        {"near corner 0", {-1, 0, -1}, 4.0f, true, {0, 0, 0}},
        {"beyond corner 1", {5, 0, 0}, 4.0f, true, {4, 0, 0}},
        {"out of reach", {2, 3, 0}, 4.0f, false, {}},
        {"exactly at the bound", {2, 2, 0}, 4.0f, true, {2, 0, 0}},
        {"centre is nearest to edge 2-0", {0.5f, 0, 2}, 4.0f, true, {0, 0, 2}},
    };
    for (const Case& c : cases) {
        Vec3 nearest{-7, -7, -7};
        EXPECT_EQ(ClosestPointOnTriangleEdges(vertices, triangle, c.p, c.bound, nearest), c.found) << c.what;
        ExpectVec(nearest, c.found ? c.nearest : Vec3{-7, -7, -7}, c.what);
    }

    // A point equally far from two edges: the later edge's candidate replaces the earlier one.
    const Vec3 square[] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};
    const int32_t corners[3] = {0, 1, 2};
    Vec3 nearest{};
    ASSERT_TRUE(ClosestPointOnTriangleEdges(square, corners, {1, 0, 1}, 10.0f, nearest));
    ExpectVec(nearest, {1, 0, 1}, "the hypotenuse passes through the point");
    // Edges 0-1 and 2-0 are both 0.25 + 9 = 9.25 away in squared distance, and the hypotenuse is
    // 9.5 away. The tie has to go to the later edge.
    ASSERT_TRUE(ClosestPointOnTriangleEdges(square, corners, {0.5f, 3, 0.5f}, 100.0f, nearest));
    ExpectVec(nearest, {0, 0, 0.5f}, "tie between edges 0-1 and 2-0 goes to 2-0");

    // All three edges have zero length, and the shared point must still be found, at a squared
    // distance of 1.
    const Vec3 degenerate[] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    ASSERT_TRUE(ClosestPointOnTriangleEdges(degenerate, corners, {1, 1, 0}, 4.0f, nearest));
    ExpectVec(nearest, {1, 0, 0}, "a triangle collapsed to a point");
}

TEST(Geometry, MatricesBuildAndTakeApartAxes)
{
    const Vec3 a{1, 2, 3};
    const Vec3 b{4, 5, 6};
    const Vec3 c{7, 8, 9};

    Matrix4 m;
    MatrixFromAxes(m, a, b, c);
    // Each axis fills one run of four elements with a 0 at its end, and the last run is 0, 0, 0,
    // 1.
    const float expected[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]) << i;
    Vec3 ra, rb, rc;
    MatrixToAxes(m, ra, rb, rc);
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rb, b);
    EXPECT_EQ(rc, c);

    // Filled with -1 first, so the padding at elements 3, 7 and 11 must really be written as 0.
    PhysicsRotation r;
    for (float& f : r)
        f = -1.0f;
    MatrixFromColumns(r, a, b, c);
    // The axes are laid out as columns here, so the first row takes the first component of each:
    // 1, 4, 7. This is the other way round from Matrix4 above.
    const float columns[12] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(r[i], columns[i]) << i;
}

TEST(Geometry, MatrixLerpBlendsEveryElement)
{
    Matrix4 m0;
    Matrix4 m1;
    // Small whole numbers and a weight of 0.25 are exact in binary, which allows the test for
    // equality. Element 4 blends 4 and 88 into 0.25 * 88 + 0.75 * 4 = 25.
    for (int i = 0; i < 16; ++i) {
        m0[i] = static_cast<float>(i);
        m1[i] = static_cast<float>(100 - 3 * i);
    }
    struct Case {
        float x;
    };
    for (Case c : {Case{0.0f}, Case{1.0f}, Case{0.25f}}) {
        Matrix4 out;
        MatrixLerp(out, m0, m1, c.x);
        for (int i = 0; i < 16; ++i) {
            float want = c.x == 0.0f ? m0[i] : c.x == 1.0f ? m1[i] : 0.25f * m1[i] + 0.75f * m0[i];
            EXPECT_EQ(out[i], want) << "x " << c.x << ", element " << i;
        }
    }
}

TEST(Geometry, NormalizeLeavesZeroAlone)
{
    // A length of 5 divides into 0.6 and 0.8. The zero vector has no length to divide by and must
    // come back unchanged, not as NaN.
    ExpectVec(Normalize({3, 0, 4}), {0.6f, 0, 0.8f}, "unit length");
    ExpectVec(Normalize({0, 0, 0}), {0, 0, 0}, "zero stays zero");
    ExpectVec(Cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, "x cross y");
}

}  // namespace
