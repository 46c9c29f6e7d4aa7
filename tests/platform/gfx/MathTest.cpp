// The matrix, vector, plane and quaternion helpers against values worked out by hand.

#include "platform/gfx/Math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace gfx;

// This tolerance is absolute. Near 600 neighbouring floats lie about 6e-5 apart, so the large
// products in the first test must come out exact, which small whole numbers allow.
constexpr float kEps = 1e-5f;

// Uses EXPECT rather than ASSERT so that one run shows all the wrong entries. The pattern of rows
// and columns often tells a transposed result from a wrong sign.
void ExpectMatrixNear(const Matrix& expected, const Matrix& actual, float eps = kEps)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], eps) << "at row " << r << " column " << c;
}

// Failures are reported at the lines below, not at the caller's, so loops over cases add a
// SCOPED_TRACE.
void ExpectVectorNear(const Vector3& expected, const Vector3& actual, float eps = kEps)
{
    EXPECT_NEAR(expected.x, actual.x, eps);
    EXPECT_NEAR(expected.y, actual.y, eps);
    EXPECT_NEAR(expected.z, actual.z, eps);
}

// Goes through the coordinate transform, which divides by w. Affine matrices keep w at 1, but the
// projection checks need the divide: (22, 11, 11) becomes (11, 11, 11, 11) and then (1, 1, 1).
Vector3 Apply(const Matrix& m, const Vector3& v)
{
    Vector3 r;
    Vec3TransformCoord(&r, v, m);
    return r;
}

TEST(MathMatrix, MultiplyAppliesLeftOperandFirst)
{
    Matrix t, s;
    MatrixTranslation(&t, 1, 2, 3);
    MatrixScaling(&s, 2, 2, 2);
    // Translate then scale: (1+1, 1+2, 1+3) * 2.
    ExpectVectorNear({4, 6, 8}, Apply(t * s, {1, 1, 1}));
    // Scale then translate.
    ExpectVectorNear({3, 4, 5}, Apply(s * t, {1, 1, 1}));

    // The constructor takes its values row by row. The first entry of a * a is 1*1 + 2*5 + 3*9 +
    // 4*13 = 90.
    Matrix a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    Matrix product;
    MatrixMultiply(&product, a, a);
    ExpectMatrixNear(Matrix(90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484, 542, 600), product);
    // Writing straight into the result would spoil later sums: with 90 already stored over the 1,
    // the second entry would be 90*2 + 98 = 278 instead of 100.
    MatrixMultiply(&a, a, a);  // result aliasing an operand
    ExpectMatrixNear(product, a);
}

TEST(MathMatrix, RotationsAreLeftHanded)
{
    // Positive angles turn clockwise when looking from the positive axis towards the origin.
    struct Case {
        const char* name;
        Matrix      m;
        Vector3     in;
        Vector3     out;
    };
    Matrix rx, ry, rz, axis, axisY;
    MatrixRotationX(&rx, kPi / 2);
    MatrixRotationY(&ry, kPi / 2);
    MatrixRotationZ(&rz, kPi / 2);
    // The axis has to be brought to unit length inside the call, or the expected (0, 1, 0) would
    // not come out.
    MatrixRotationAxis(&axis, {0, 0, 5}, kPi / 2);  // axis not unit length
    // A third of a turn about the diagonal carries x to y, y to z and z to x, so it mixes all
    // three axes at once.
    MatrixRotationAxis(&axisY, {1, 1, 1}, 2 * kPi / 3);
    // The y rotation is checked on two inputs, because its two sine terms have opposite signs and
    // sit in different rows.
    const Case cases[] = {
        {"x: y to z", rx, {0, 1, 0}, {0, 0, 1}},
        {"y: z to x", ry, {0, 0, 1}, {1, 0, 0}},
        {"y: x to -z", ry, {1, 0, 0}, {0, 0, -1}},
        {"z: x to y", rz, {1, 0, 0}, {0, 1, 0}},
        {"axis z as z", axis, {1, 0, 0}, {0, 1, 0}},
        {"diagonal cycles the axes", axisY, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectVectorNear(c.out, Apply(c.m, c.in));
    }
}

TEST(MathMatrix, YawPitchRollIsRollThenPitchThenYaw)
{
    Matrix ypr, z, x, y;
    // Arguments come as yaw, pitch, roll, so 0.3 turns about y, -0.7 about x and 1.1 about z.
    // Three different angles make a swapped order or axis show.
    MatrixRotationYawPitchRoll(&ypr, 0.3f, -0.7f, 1.1f);
    MatrixRotationZ(&z, 1.1f);
    MatrixRotationX(&x, -0.7f);
    MatrixRotationY(&y, 0.3f);
    // Vectors are rows multiplied from the left, so the leftmost factor, the roll about z, acts
    // first.
    ExpectMatrixNear(z * x * y, ypr);
    // Yaw alone turns +z towards +x.
    MatrixRotationYawPitchRoll(&ypr, kPi / 2, 0, 0);
    ExpectVectorNear({1, 0, 0}, Apply(ypr, {0, 0, 1}));
}

TEST(MathMatrix, LookAtPerspectiveAndOrtho)
{
    Matrix view;
    // With the eye at z = -5 the world origin ends up 5 ahead, which is the 5 in the last row.
    MatrixLookAtLH(&view, {0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    ExpectMatrixNear(Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1), view);
    // Looking down +x from the origin: +x is ahead (z), +z is to the left (-x).
    MatrixLookAtLH(&view, {0, 0, 0}, {10, 0, 0}, {0, 1, 0});
    // The right-hand axis is up x forward = (0, 1, 0) x (1, 0, 0) = (0, 0, -1), hence the -2 for a
    // point at z = 2 below.
    ExpectVectorNear({0, 0, 3}, Apply(view, {3, 0, 0}));
    ExpectVectorNear({-2, 0, 0}, Apply(view, {0, 0, 2}));

    Matrix proj;
    // The x scale is cot(45) / aspect = 0.5. Depth uses far / (far - near) = 11 / 10 = 1.1, and
    // the offset is -near * 1.1.
    MatrixPerspectiveFovLH(&proj, kPi / 2, 2.0f, 1.0f, 11.0f);  // cot(45) = 1
    ExpectMatrixNear(Matrix(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 1, 0, 0, -1.1f, 0), proj);
    ExpectVectorNear({0, 0, 0}, Apply(proj, {0, 0, 1}));   // near plane at depth 0
    ExpectVectorNear({0, 0, 1}, Apply(proj, {0, 0, 11}));  // far plane at depth 1
    ExpectVectorNear({1, 1, 1}, Apply(proj, {22, 11, 11}));

    // Scales are 2 / width = 0.01 and 2 / height = 0.02.
    MatrixOrthoLH(&proj, 200, 100, 0, 1);
    ExpectMatrixNear(Matrix(0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), proj);
    // Depth is linear here: (4 - 2) / (6 - 2) = 0.5.
    MatrixOrthoLH(&proj, 4, 4, 2, 6);
    ExpectVectorNear({0, 0, 0.5f}, Apply(proj, {0, 0, 4}));

    // The order is left, right, bottom, top. Giving 480 as the bottom and 0 as the top flips y, so
    // the origin maps to the upper left corner (-1, 1).
    MatrixOrthoOffCenterLH(&proj, 0, 640, 480, 0, 0, 1);  // a screen: y runs down
    ExpectVectorNear({-1, 1, 0}, Apply(proj, {0, 0, 0}));
    ExpectVectorNear({1, -1, 1}, Apply(proj, {640, 480, 1}));
}

TEST(MathMatrix, InverseAndDeterminant)
{
    Matrix m, r, t;
    MatrixRotationYawPitchRoll(&r, 0.4f, 0.2f, -0.9f);
    MatrixTranslation(&t, 3, -4, 5);
    m = r * t;
    // Makes the matrix more than a rotation and a move, so a shortcut that only transposes the
    // rotation part would fail. The determinant also leaves 1.
    m.m[0][0] *= 2.0f;
    Matrix inv;
    float det = 0.0f;
    // A null return means no inverse exists. ASSERT stops here because the checks below read inv
    // and det.
    ASSERT_NE(MatrixInverse(&inv, &det, m), nullptr);
    EXPECT_NEAR(MatrixDeterminant(m), det, kEps);
    ExpectMatrixNear(Matrix(), m * inv);
    ExpectMatrixNear(Matrix(), inv * m);

    Matrix scale;
    MatrixScaling(&scale, 2, 4, 0.5f);
    EXPECT_NEAR(MatrixDeterminant(scale), 4.0f, kEps);

    // The second row is twice the first, so the determinant is exactly 0 and no inverse exists.
    Matrix singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    // Filled with a value that would show a write: on failure the output matrix must stay as it
    // was.
    Matrix untouched(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(MatrixInverse(&untouched, &det, singular), nullptr);
    // det still held the non-zero value of the earlier inverse, so a zero here proves that a
    // failed call reports it too.
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(untouched.m[1][2], 9.0f);

    Matrix tr;
    MatrixTranspose(&tr, Matrix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    ExpectMatrixNear(Matrix(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16), tr);
}

TEST(MathMatrix, ReflectMirrorsThroughThePlane)
{
    Matrix mirror;
    // The length of the normal must be divided out. Taken as it stands, y = 3 would go to 3 -
    // 2*2*2 = -5 instead of 1.
    MatrixReflect(&mirror, Plane(0, 2, 0, -4));  // y = 2, not normalised
    ExpectVectorNear({1, 1, 3}, Apply(mirror, {1, 3, 3}));
    ExpectVectorNear({0, 4, 0}, Apply(mirror, {0, 0, 0}));
    Vector3 n;
    // A direction only flips. The offset of 4 that moves points must not reach it.
    Vec3TransformNormal(&n, {0, 1, 0}, mirror);
    ExpectVectorNear({0, -1, 0}, n);
}

TEST(MathVector, TransformsAndBasics)
{
    Matrix t;
    MatrixTranslation(&t, 10, 20, 30);
    Vector3 v;
    Vec3TransformNormal(&v, {1, 2, 3}, t);  // directions ignore translation
    ExpectVectorNear({1, 2, 3}, v);
    Vector4 v4;
    // The point enters with w = 1, so the translation applies, and the result keeps its w
    // undivided.
    Vec3Transform(&v4, {1, 2, 3}, t);
    EXPECT_EQ(v4, Vector4(11, 22, 33, 1));

    Matrix proj;
    MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 1.0f, 3.0f);
    Vec3Transform(&v4, {0, 0, 2}, proj);
    EXPECT_NEAR(v4.w, 2.0f, kEps);  // w is the view depth, before the divide
    // far / (far - near) is 1.5, so z is 2*1.5 - 1.5 = 1.5, and dividing by w = 2 gives 0.75.
    Vec3TransformCoord(&v, {0, 0, 2}, proj);
    EXPECT_NEAR(v.z, 0.75f, kEps);

    Vector3 c;
    Vec3Cross(&c, {1, 0, 0}, {0, 1, 0});
    ExpectVectorNear({0, 0, 1}, c);
    EXPECT_FLOAT_EQ(Vec3Dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_FLOAT_EQ(Vec3Length({3, 4, 12}), 13.0f);
    Vec3Normalize(&v, {0, 3, 4});
    ExpectVectorNear({0, 0.6f, 0.8f}, v);
    // A zero vector has no direction. It must come back as zero, since 0/0 would give NaN, which
    // equals nothing.
    Vec3Normalize(&v, {0, 0, 0});
    EXPECT_EQ(v, Vector3(0, 0, 0));
}

TEST(MathPlane, FromPointsNormalizeAndDistances)
{
    Plane p;
    // The normal is (p2 - p1) x (p3 - p1): here +y.
    PlaneFromPoints(&p, {0, 2, 0}, {0, 2, 1}, {1, 2, 0});
    EXPECT_NEAR(p.a, 0.0f, kEps);
    EXPECT_NEAR(p.b, 1.0f, kEps);
    EXPECT_NEAR(p.c, 0.0f, kEps);
    // d is minus the dot product of the normal and a point on the plane: -(1*2) = -2.
    EXPECT_NEAR(p.d, -2.0f, kEps);
    // PlaneDotCoord adds d: 7 - 2 = 5. PlaneDotNormal leaves it out, as PlaneDot does with w = 0,
    // and both give 7.
    EXPECT_NEAR(PlaneDotCoord(p, {5, 7, -3}), 5.0f, kEps);
    EXPECT_NEAR(PlaneDotNormal(p, {5, 7, -3}), 7.0f, kEps);
    EXPECT_NEAR(PlaneDot(p, {5, 7, -3, 0}), 7.0f, kEps);

    // The normal (3, 0, 4) has length 5, and d is divided by it as well: 10 / 5 = 2.
    PlaneNormalize(&p, Plane(3, 0, 4, 10));
    EXPECT_NEAR(p.a, 0.6f, kEps);
    EXPECT_NEAR(p.c, 0.8f, kEps);
    EXPECT_NEAR(p.d, 2.0f, kEps);

    PlaneFromPointNormal(&p, {1, 1, 1}, {1, 0, 0});
    EXPECT_EQ(p, Plane(1, 0, 0, -1));

    // Moving a plane: y = 0 raised by 3 becomes y = 3.
    Matrix t, inv, it;
    MatrixTranslation(&t, 0, 3, 0);
    // The determinant output is optional and may be null.
    MatrixInverse(&inv, nullptr, t);
    // Planes move by the inverse transpose of the matrix that moves points. Here (0, 1, 0, 0)
    // becomes (0, 1, 0, -3), which is y = 3.
    MatrixTranspose(&it, inv);
    PlaneTransform(&p, Plane(0, 1, 0, 0), it);
    EXPECT_NEAR(PlaneDotCoord(p, {0, 3, 0}), 0.0f, kEps);
}

TEST(MathQuaternion, MatchesMatricesAndSlerps)
{
    Quaternion q;
    // A quaternion holds the half angle: for a quarter turn, sin(45) and cos(45) are both the
    // square root of 0.5.
    QuaternionRotationAxis(&q, {0, 0, 1}, kPi / 2);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), kEps);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), kEps);
    Matrix fromQ, rz;
    MatrixRotationQuaternion(&fromQ, q);
    MatrixRotationZ(&rz, kPi / 2);
    ExpectMatrixNear(rz, fromQ);

    Quaternion ypr;
    QuaternionRotationYawPitchRoll(&ypr, 0.3f, -0.7f, 1.1f);
    Matrix m, expected;
    MatrixRotationQuaternion(&m, ypr);
    MatrixRotationYawPitchRoll(&expected, 0.3f, -0.7f, 1.1f);
    ExpectMatrixNear(expected, m);

    // Back from matrices, every branch of the extraction (the sign of q is free).
    const float angles[] = {0.2f, 2.9f, -3.0f};
    // The trace is 1 + 2*cos(angle): about 2.96 at 0.2, but -0.94 at 2.9 and -0.98 at -3.0. Where
    // it is negative w is small, and the largest diagonal entry follows the main axis, so x, y and
    // z each need a turn.
    const Vector3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
    for (const Vector3& a : axes)
        for (float angle : angles) {
            Matrix r;
            MatrixRotationAxis(&r, a, angle);
            Quaternion back;
            QuaternionRotationMatrix(&back, r);
            Matrix again;
            MatrixRotationQuaternion(&again, back);
            // Comparing matrices rather than quaternions lets q and -q both pass. The tolerance is
            // looser because the value has gone through two conversions.
            ExpectMatrixNear(r, again, 1e-4f);
        }

    Quaternion a, b, mid;
    QuaternionRotationAxis(&a, {0, 1, 0}, 0.0f);
    QuaternionRotationAxis(&b, {0, 1, 0}, kPi / 2);
    QuaternionSlerp(&mid, a, b, 0.5f);
    Quaternion quarter;
    QuaternionRotationAxis(&quarter, {0, 1, 0}, kPi / 4);
    EXPECT_NEAR(mid.y, quarter.y, kEps);
    EXPECT_NEAR(mid.w, quarter.w, kEps);
    // The shorter way round: -b is the same rotation.
    QuaternionSlerp(&mid, a, Quaternion(-b.x, -b.y, -b.z, -b.w), 0.5f);
    // The dot product of a and -b is negative, so one end must be negated first. Without that the
    // midpoint would have a w of about 0.38 instead of 0.92.
    EXPECT_NEAR(mid.y, quarter.y, kEps);
    EXPECT_NEAR(mid.w, quarter.w, kEps);
    // With equal ends the angle between them is 0, and dividing by its sine must be avoided.
    QuaternionSlerp(&mid, a, a, 0.3f);  // equal ends
    EXPECT_NEAR(mid.w, 1.0f, kEps);

    // Multiply: a then b, as matrices compose.
    Quaternion qx, qy, both;
    QuaternionRotationAxis(&qx, {1, 0, 0}, 0.5f);
    QuaternionRotationAxis(&qy, {0, 1, 0}, 0.8f);
    // The first argument is the rotation applied first, the same reading order as mx * my. The
    // textbook product written qx qy would turn about y first.
    QuaternionMultiply(&both, qx, qy);
    Matrix mx, my, mb;
    MatrixRotationX(&mx, 0.5f);
    MatrixRotationY(&my, 0.8f);
    MatrixRotationQuaternion(&mb, both);
    ExpectMatrixNear(mx * my, mb);
}

}  // namespace
