/*
 * Builds frustums from known view and projection matrices and compares their geometry and cull
 * results with values worked out by hand. Boxes are tested as eight corners plus the six planes
 * derived from them, so the corners must be filled before BuildBoxPlanes runs. The stack cases
 * pass the same kind of shapes through CullTestBounds, where the result already on top decides
 * whether another one is pushed.
 */
#include "engine/render/Frustum.h"

#include <gtest/gtest.h>

#include <cmath>

using gfx::Matrix;
using gfx::Plane;
using gfx::Vector3;

namespace {

// A true signed distance only when the normal has unit length; positive is the inner side for
// frustum and box planes alike. The near plane (0, 0, 1, -1) and a point at z 5 give 4.
float Dist(const Plane& p, const Vector3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

// A camera at the origin looking down +z: 90 degrees, square, near 1, far 100.
Frustum CameraFrustum()
{
    Matrix view;
    Matrix projection;
    gfx::MatrixLookAtLH(&view, Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(0, 1, 0));
    // At 90 degrees and square aspect the half width equals the depth, so corners sit at 1 on the
    // near plane and at 100 on the far one.
    gfx::MatrixPerspectiveFovLH(&projection, gfx::kPi / 2.0f, 1.0f, 1.0f, 100.0f);
    Frustum f;
    BuildFrustum(f, view, projection);
    return f;
}

// The box x, y in -1..1, z in 0..1 itself.
Frustum UnitBoxFrustum()
{
    Matrix projection;
    gfx::MatrixOrthoLH(&projection, 2.0f, 2.0f, 0.0f, 1.0f);
    Frustum f;
    BuildFrustum(f, Matrix{}, projection);
    return f;
}

struct TestBox {
    Vector3 corners[8];
    Plane   planes[6];
};

TestBox AxisBox(Vector3 lo, Vector3 hi)
{
    TestBox b;
    BoxCornersFromMinMax(b.corners, lo, hi);
    BuildBoxPlanes(b.planes, b.corners);
    return b;
}

TestBox TransformedBox(Vector3 lo, Vector3 hi, const Matrix& m)
{
    TestBox b;
    Vector3 local[8];
    BoxCornersFromMinMax(local, lo, hi);
    for (int i = 0; i < 8; ++i)
        gfx::Vec3TransformCoord(&b.corners[i], local[i], m);
    // Planes are derived from the moved corners, so they follow any turn or mirroring in m.
    BuildBoxPlanes(b.planes, b.corners);
    return b;
}

}  // namespace

TEST(Frustum, CornersPlanesAndCentreOfACamera)
{
    const Frustum f = CameraFrustum();
    // Corner order: bit 0 max x, bit 1 max y, bit 2 far.
    EXPECT_NEAR(f.corners[0].x, -1.0f, 1e-4f);
    EXPECT_NEAR(f.corners[0].y, -1.0f, 1e-4f);
    EXPECT_NEAR(f.corners[0].z, 1.0f, 1e-4f);
    EXPECT_NEAR(f.corners[7].x, 100.0f, 1e-2f);
    EXPECT_NEAR(f.corners[7].y, 100.0f, 1e-2f);
    EXPECT_NEAR(f.corners[7].z, 100.0f, 1e-2f);
    // 5 is binary 101: max x, min y, far.
    EXPECT_NEAR(f.corners[5].y, -100.0f, 1e-2f);

    Vector3 centre;
    for (const Vector3& c : f.corners)
        centre += c;
    centre = centre * 0.125f;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(Dist(f.planes[i], centre), 0.0f);
        // Unit normals let a plane distance be compared directly with a sphere's radius.
        EXPECT_NEAR(std::sqrt(f.planes[i].a * f.planes[i].a + f.planes[i].b * f.planes[i].b +
                              f.planes[i].c * f.planes[i].c),
                    1.0f, 1e-5f);
        // The index uses the corner bits: a positive normal component picks the max side of that
        // axis. The near normal (0, 0, 1) gives 4, the corner at min x, min y, max z.
        const int expected = (f.planes[i].a > 0 ? 1 : 0) | (f.planes[i].b > 0 ? 2 : 0) | (f.planes[i].c > 0 ? 4 : 0);
        EXPECT_EQ(f.farthestCorner[i], expected);
    }
    // Planes in the order near, far, left, right, top, bottom.
    EXPECT_NEAR(f.planes[PlaneNear].c, 1.0f, 1e-5f);
    EXPECT_NEAR(f.planes[PlaneNear].d, -1.0f, 1e-4f);
    EXPECT_NEAR(f.planes[PlaneFar].c, -1.0f, 1e-5f);
    EXPECT_GT(f.planes[PlaneLeft].a, 0.0f);
    EXPECT_LT(f.planes[PlaneRight].a, 0.0f);
    EXPECT_LT(f.planes[PlaneTop].b, 0.0f);
    EXPECT_GT(f.planes[PlaneBottom].b, 0.0f);
}

TEST(Frustum, CentreStaysInsideForTurnedAndMirroredCameras)
{
    struct Case {
        const char* name;
        Vector3     eye, at;
        float       mirrorX;
    } cases[] = {
        {"looking back", {5, 2, 3}, {5, 2, -10}, 1.0f},
        {"looking down", {0, 50, 0}, {0.1f, 0, 0}, 1.0f},
        {"mirrored view", {1, 1, 1}, {20, 3, 40}, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix view;
        Matrix mirror;
        Matrix projection;
        // The 0.1 in the looking-down target keeps the view direction from being parallel to this
        // up vector, where the cross product behind the view axes would vanish.
        gfx::MatrixLookAtLH(&view, c.eye, c.at, Vector3(0, 1, 0));
        // Scaling x by -1 reverses handedness, so planes taken from corner order alone would face
        // outward; the centre check below catches that.
        gfx::MatrixScaling(&mirror, c.mirrorX, 1.0f, 1.0f);
        gfx::MatrixPerspectiveFovLH(&projection, 1.0f, 1.5f, 0.5f, 300.0f);
        Frustum f;
        BuildFrustum(f, view * mirror, projection);
        Vector3 centre;
        for (const Vector3& corner : f.corners)
            centre += corner;
        centre = centre * 0.125f;
        for (const Plane& p : f.planes)
            EXPECT_GT(Dist(p, centre), 0.0f);
        // A point a little in front of the eye is seen.
        const Vector3 ahead = c.eye + (c.at - c.eye) * (2.0f / gfx::Vec3Length(c.at - c.eye));
        EXPECT_EQ(FrustumTestSphere(f, ahead, 0.01f), ECullResult::Inside);
        EXPECT_EQ(FrustumTestSphere(f, c.eye - (c.at - c.eye), 0.01f), ECullResult::Outside);
    }
}

TEST(Frustum, SphereTests)
{
    const Frustum f = UnitBoxFrustum();
    // The signed distance to the right plane is 1 - x. With radius 0.2, a centre at 1.15 gives
    // -0.15 and still intersects, while 1.25 gives -0.25 and is outside. The radius 10 sphere
    // reaches past every plane, so it can only intersect.
    struct Case {
        const char* name;
        Vector3     centre;
        float       radius;
        ECullResult expected;
    } cases[] = {
        {"well inside", {0, 0, 0.5f}, 0.1f, ECullResult::Inside},
        {"straddling the right plane", {1.0f, 0, 0.5f}, 0.2f, ECullResult::Intersecting},
        {"outside, touching the right plane by less than its radius", {1.15f, 0, 0.5f}, 0.2f, ECullResult::Intersecting},
        {"outside by more than its radius", {1.25f, 0, 0.5f}, 0.2f, ECullResult::Outside},
        {"behind the near plane", {0, 0, -0.5f}, 0.2f, ECullResult::Outside},
        {"bigger than the frustum", {0, 0, 0.5f}, 10.0f, ECullResult::Intersecting},
        {"a point inside", {0.2f, -0.3f, 0.1f}, 0.0f, ECullResult::Inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrustumTestSphere(f, c.centre, c.radius), c.expected);
    }
}

TEST(Frustum, BoxTests)
{
    const Frustum f = UnitBoxFrustum();
    Matrix turn;
    Matrix shift;
    gfx::MatrixRotationZ(&turn, -gfx::kPi / 4.0f);
    // After turn and shift the slab's corners in x, y are about (3, 0), (2.7, -0.3), (0, 3) and
    // (-0.3, 2.7). Its near face lies on x + y = 2.4, while the frustum's edge at (1, 1) reaches
    // only 2, so just the slab's own plane shows the gap.
    gfx::MatrixTranslation(&shift, 1.35f, 1.35f, 0.0f);
    // A slab turned 45 degrees off the frustum's x-max, y-max edge: each corner is outside the
    // right or the top plane, none of the planes has all of them outside, nothing crosses.
    const TestBox diagonal = TransformedBox({-2.1213f, -0.2121f, 0.2f}, {2.1213f, 0.2121f, 0.8f}, turn * shift);

    struct Case {
        const char* name;
        TestBox     box;
        // Intersecting here means some box corner is inside, even if all are. Crossing means the
        // two overlap with no box corner inside, as when the box surrounds the frustum.
        ECullResult precise;
        // The corner test gives Inside unless one plane has the whole box outside, so a partly
        // overlapping box counts as Inside too.
        ECullResult corners;  // Untested: not asserted (the corner test assumes an axis box)
    } cases[] = {
        {"one corner inside", AxisBox({0.9f, 0.9f, 0.9f}, {3, 3, 3}), ECullResult::Intersecting, ECullResult::Inside},
        {"all inside", AxisBox({-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.4f}), ECullResult::Intersecting, ECullResult::Inside},
        {"surrounding the frustum", AxisBox({-10, -10, -10}, {10, 10, 10}), ECullResult::Crossing, ECullResult::Inside},
        {"a bar through it, no corner inside", AxisBox({-5, -0.1f, 0.4f}, {5, 0.1f, 0.6f}), ECullResult::Crossing,
         ECullResult::Inside},
        {"a pole through it, no corner inside", AxisBox({-0.1f, -0.1f, -3}, {0.1f, 0.1f, 3}), ECullResult::Crossing,
         ECullResult::Inside},
        {"beyond the left plane", AxisBox({-4, -1, 0}, {-2, 1, 1}), ECullResult::Outside, ECullResult::Outside},
        {"off the corner edge", diagonal, ECullResult::Separate, ECullResult::Untested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrustumTestBox(f, c.box.corners, c.box.planes), c.precise);
        if (c.corners != ECullResult::Untested) {
            EXPECT_EQ(FrustumTestBoxCorners(f, c.box.corners), c.corners);
        }
    }
}

TEST(Frustum, BoxPlanesFaceInwardInTheirOrder)
{
    Matrix turn;
    gfx::MatrixRotationYawPitchRoll(&turn, 0.7f, -0.4f, 1.1f);
    Matrix mirror;
    gfx::MatrixScaling(&mirror, 1.0f, -1.0f, 1.0f);
    for (const Matrix& m : {Matrix{}, turn, turn * mirror}) {
        const TestBox b = TransformedBox({1, 2, 3}, {4, 6, 8}, m);
        Vector3       centre;
        gfx::Vec3TransformCoord(&centre, Vector3(2.5f, 4, 5.5f), m);
        // Faces z-min, z-max, x-min, x-max, y-max, y-min: each holds its corners.
        const int faceCorner[6] = {0, 4, 0, 1, 2, 0};
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(Dist(b.planes[i], centre), 0.0f);
            // The corner numbers refer to the box before m, so they hold for turned boxes as well.
            // Corner 0 lies on the three min faces and serves each of them; corner 4 has only the
            // z bit set and lies on z-max.
            EXPECT_NEAR(Dist(b.planes[i], b.corners[faceCorner[i]]), 0.0f, 1e-3f);
        }
    }
}

TEST(Frustum, ObjectTestsPushOntoTheirStack)
{
    const Frustum f = UnitBoxFrustum();
    CullBounds    straddling;
    straddling.centre = Vector3(1.0f, 0.0f, 0.5f);
    straddling.radius = 0.3f;
    BoxCornersFromMinMax(straddling.corners, Vector3(0.8f, -0.2f, 0.3f), Vector3(1.2f, 0.2f, 0.7f));
    BuildBoxPlanes(straddling.planes, straddling.corners);
    // The copy keeps the radius; centre, corners and planes are all replaced so that sphere and
    // box tests agree on where the object is.
    CullBounds far = straddling;
    far.centre     = Vector3(9, 0, 0.5f);
    BoxCornersFromMinMax(far.corners, Vector3(8.8f, -0.2f, 0.3f), Vector3(9.2f, 0.2f, 0.7f));
    BuildBoxPlanes(far.planes, far.corners);

    struct Case {
        const char*       name;
        const CullBounds* bounds;
        // Kept as an integer so that values with no test behind them, 9 and -1, can be cast and
        // passed.
        int32_t           kind;
        // For the combined kinds this is the second test's answer where the sphere intersects:
        // kind 3 ends with the corner test's Inside, not the sphere's Intersecting.
        ECullResult       pushed;
    } cases[] = {
        {"sphere", &straddling, 0, ECullResult::Intersecting},
        {"corners", &straddling, 1, ECullResult::Inside},
        {"box", &straddling, 2, ECullResult::Intersecting},
        {"sphere then corners", &straddling, 3, ECullResult::Inside},
        {"sphere then box", &straddling, 4, ECullResult::Intersecting},
        {"sphere then box, far away", &far, 4, ECullResult::Outside},
        {"unknown kind marks inside untested", &far, 9, ECullResult::Inside},
        {"negative kind too", &far, -1, ECullResult::Inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CullResultStack stack;
        CullTestBounds(stack, f, static_cast<ECullTest>(c.kind), *c.bounds);
        // Two tests in one kind still leave a single entry.
        ASSERT_EQ(stack.depth, 1);
        EXPECT_EQ(stack.Top(), c.pushed);
    }

    // An object already found not visible is not tested again: nothing is pushed.
    for (ECullResult top : {ECullResult::Outside, ECullResult::Separate}) {
        CullResultStack stack;
        stack.Push(top);
        CullTestBounds(stack, f, ECullTest::Sphere, straddling);
        EXPECT_EQ(stack.depth, 1);
        EXPECT_EQ(stack.Top(), top);
    }
    // A visible top is tested again (another view of the pass).
    CullResultStack stack;
    // Crossing counts as visible, so the new result goes above it and the depth grows to 2.
    stack.Push(ECullResult::Crossing);
    CullTestBounds(stack, f, ECullTest::Sphere, straddling);
    EXPECT_EQ(stack.depth, 2);
}

TEST(Frustum, ResultStackNeverOverruns)
{
    const Frustum f = UnitBoxFrustum();
    CullBounds    inside;
    inside.centre = Vector3(0, 0, 0.5f);
    inside.radius = 0.1f;
    BoxCornersFromMinMax(inside.corners, Vector3(-0.1f, -0.1f, 0.4f), Vector3(0.1f, 0.1f, 0.6f));
    BuildBoxPlanes(inside.planes, inside.corners);

    CullResultStack stack;
    for (int i = 0; i < 1000; ++i) {
        // The object stays visible under each of the kinds 0 to 5. A hidden top would stop further
        // pushes, and the full stack would no longer be exercised.
        CullTestBounds(stack, f, static_cast<ECullTest>(i % 6), inside);
        ASSERT_LE(stack.depth, CullResultStack::kCapacity);
        ASSERT_TRUE(IsCullVisible(stack.Top()));
    }
    // The top is the latest result once full.
    stack.Push(ECullResult::Outside);
    EXPECT_EQ(stack.depth, CullResultStack::kCapacity);
    EXPECT_EQ(stack.Top(), ECullResult::Outside);

    // A depth beyond the capacity leaves the full stack as it is; a negative one empties it.
    stack.Reset(9);
    EXPECT_EQ(stack.depth, CullResultStack::kCapacity);
    stack.Reset(-3);
    EXPECT_TRUE(stack.Empty());
    // An empty stack answers Untested, which counts as not visible.
    EXPECT_EQ(stack.Top(), ECullResult::Untested);
    EXPECT_FALSE(IsCullVisible(ECullResult::Untested));
}
