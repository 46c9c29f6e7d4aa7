/*
 * Implements the vector, matrix, plane and quaternion helpers for row vectors and left-handed
 * space. Results are computed in full before out is written, so out may also be one of the inputs,
 * and out is returned so calls can be nested. The larger builders rest on the small ones: look-at,
 * reflection and axis rotations normalise their directions first, and the point and normal
 * transforms go through Vec4Transform. Angles are in radians. Nothing here keeps state between
 * calls.
 */
#include "platform/gfx/Math.h"

#include <cmath>

namespace gfx {

Matrix Matrix::operator*(const Matrix& o) const
{
    Matrix r;
    MatrixMultiply(&r, *this, o);
    return r;
}

float Vec2Length(const Vector2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

float Vec3Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The order of a and b sets the sign: x cross y gives +z, y cross x gives -z. Parallel or zero
// inputs give the zero vector.
Vector3* Vec3Cross(Vector3* out, const Vector3& a, const Vector3& b)
{
    *out = Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return out;
}

float Vec3LengthSq(const Vector3& v) { return Vec3Dot(v, v); }
float Vec3Length(const Vector3& v) { return std::sqrt(Vec3LengthSq(v)); }

Vector3* Vec3Normalize(Vector3* out, const Vector3& v)
{
    // The test before the division also catches a NaN length, which compares false and yields the
    // zero vector.
    float len = Vec3Length(v);
    *out = len > 0.0f ? v / len : Vector3();
    return out;
}

// t is not clamped, so values outside 0..1 extrapolate. From 2 to 10 with t = 0.25 gives 2 + 8 *
// 0.25 = 4.
Vector3* Vec3Lerp(Vector3* out, const Vector3& a, const Vector3& b, float t)
{
    *out = a + (b - a) * t;
    return out;
}

Vector4* Vec4Transform(Vector4* out, const Vector4& v, const Matrix& m)
{
    Vector4 r;
    // Each result component is v against one column of m, the row-vector form. Row 3 is weighted
    // by v.w, so w = 1 applies the translation and w = 0 leaves it out.
    r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + v.w * m.m[3][0];
    r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + v.w * m.m[3][1];
    r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + v.w * m.m[3][2];
    r.w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + v.w * m.m[3][3];
    *out = r;
    return out;
}

Vector4* Vec3Transform(Vector4* out, const Vector3& v, const Matrix& m)
{
    return Vec4Transform(out, Vector4(v.x, v.y, v.z, 1.0f), m);
}

Vector3* Vec3TransformCoord(Vector3* out, const Vector3& v, const Matrix& m)
{
    Vector4 r;
    Vec3Transform(&r, v, m);
    // With w' = 0 the factor becomes 0 and the result is the origin instead of infinities. Affine
    // matrices leave w' at 1, so the division only matters after a projection.
    float inv = r.w != 0.0f ? 1.0f / r.w : 0.0f;
    *out = Vector3(r.x * inv, r.y * inv, r.z * inv);
    return out;
}

// The result is not renormalised, so a scale in m changes its length. Surface normals under a
// non-uniform scale need the inverse transpose of m.
Vector3* Vec3TransformNormal(Vector3* out, const Vector3& v, const Matrix& m)
{
    Vector4 r;
    Vec4Transform(&r, Vector4(v.x, v.y, v.z, 0.0f), m);
    *out = Vector3(r.x, r.y, r.z);
    return out;
}

float Vec4Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Matrix* MatrixIdentity(Matrix* out)
{
    *out = Matrix();
    return out;
}

// The comparison is exact: a product that is off from the identity by rounding alone returns
// false.
bool MatrixIsIdentity(const Matrix& m) { return m == Matrix(); }

// Order matters: a translation by x = 1 followed by a scale of 2 gives m[3][0] = 2, while the
// scale first gives 1.
Matrix* MatrixMultiply(Matrix* out, const Matrix& a, const Matrix& b)
{
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    *out = r;  // out may be a or b
    return out;
}

Matrix* MatrixTranspose(Matrix* out, const Matrix& m)
{
    // The copy lets out be m itself; swapping straight into m would overwrite elements still to be
    // read.
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m.m[j][i];
    *out = r;
    return out;
}

namespace {

// Cofactor expansion; inv receives the adjugate.
float Adjugate(const float* a, float* inv)
{
    // Index i * 4 + j is row i, column j. The adjugate is the transposed cofactor matrix, so
    // inv[4] holds the cofactor of a[1]. The arrays must not overlap, because a is read until the
    // last line.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // The determinant by expansion along the first row; the matching cofactors stand in the first
    // column of inv, hence 0, 4, 8 and 12.
    return a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
}

}  // namespace

float MatrixDeterminant(const Matrix& m)
{
    float inv[16];
    return Adjugate(m.Data(), inv);
}

Matrix* MatrixInverse(Matrix* out, float* determinant, const Matrix& m)
{
    float inv[16];
    float det = Adjugate(m.Data(), inv);
    // Written before the singularity test, so the caller gets the determinant even when null is
    // returned.
    if (determinant)
        *determinant = det;
    // Only an exact zero or a non-finite value counts as singular. A tiny determinant still
    // produces an inverse, with correspondingly large elements.
    if (det == 0.0f || !std::isfinite(det))
        return nullptr;
    float s = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        out->m[i / 4][i % 4] = inv[i] * s;
    return out;
}

Matrix* MatrixTranslation(Matrix* out, float x, float y, float z)
{
    *out = Matrix();
    // The offset goes in row 3, which a row vector with w = 1 adds once.
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return out;
}

Matrix* MatrixScaling(Matrix* out, float x, float y, float z)
{
    *out = Matrix();
    // A zero factor makes the matrix singular, and MatrixInverse then returns null.
    out->m[0][0] = x;
    out->m[1][1] = y;
    out->m[2][2] = z;
    return out;
}

// A positive angle turns +y towards +z: at a quarter turn (0, 1, 0) becomes (0, 0, 1).
Matrix* MatrixRotationX(Matrix* out, float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    *out = Matrix(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return out;
}

// A positive angle turns +z towards +x, which is why the minus sign sits in the first row here and
// not in the third.
Matrix* MatrixRotationY(Matrix* out, float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    *out = Matrix(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return out;
}

// A positive angle turns +x towards +y.
Matrix* MatrixRotationZ(Matrix* out, float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    *out = Matrix(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// Rodrigues' formula, with t = 1 - cos. For the axis (1, 0, 0) it reduces to MatrixRotationX. A
// zero axis stays zero after normalising and leaves only cos(angle) on the diagonal, which is not
// a rotation.
Matrix* MatrixRotationAxis(Matrix* out, const Vector3& axis, float angle)
{
    Vector3 n;
    Vec3Normalize(&n, axis);
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    *out = Matrix(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0,
                  t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0,
                  t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c, 0,
                  0, 0, 0, 1);
    return out;
}

// Gives the same rotation as QuaternionRotationYawPitchRoll; a change to the order of the product
// here has to be made there too.
Matrix* MatrixRotationYawPitchRoll(Matrix* out, float yaw, float pitch, float roll)
{
    Matrix z, x, y;
    MatrixRotationZ(&z, roll);
    MatrixRotationX(&x, pitch);
    MatrixRotationY(&y, yaw);
    *out = z * x * y;
    return out;
}

// Expects a unit quaternion, as q is not normalised here. A quarter turn about z has z = w =
// 0.7071, so zz and wz are 0.5 and the first row becomes (0, 1, 0).
Matrix* MatrixRotationQuaternion(Matrix* out, const Quaternion& q)
{
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    *out = Matrix(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0,
                  2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx), 0,
                  2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0,
                  0, 0, 0, 1);
    return out;
}

Matrix* MatrixLookAtLH(Matrix* out, const Vector3& eye, const Vector3& at, const Vector3& up)
{
    Vector3 zAxis, xAxis, yAxis, t;
    // The camera axes become columns because the view matrix is the inverse of the camera's
    // placement, and a rotation's inverse is its transpose. The last row moves eye to the origin.
    // Up need not be perpendicular to the view, but if it is parallel to it, or eye equals at, the
    // x axis collapses to zero and the matrix is singular.
    Vec3Normalize(&zAxis, at - eye);
    Vec3Normalize(&xAxis, *Vec3Cross(&t, up, zAxis));
    // No normalising is needed: the cross product of two perpendicular unit vectors already has
    // unit length.
    Vec3Cross(&yAxis, zAxis, xAxis);
    *out = Matrix(xAxis.x, yAxis.x, zAxis.x, 0,
                  xAxis.y, yAxis.y, zAxis.y, 0,
                  xAxis.z, yAxis.z, zAxis.z, 0,
                  -Vec3Dot(xAxis, eye), -Vec3Dot(yAxis, eye), -Vec3Dot(zAxis, eye), 1);
    return out;
}

// fovY is the full vertical angle, and 90 degrees gives yScale = 1. The 1 in the third row copies
// view z into w for the later division. With zNear = 1 and zFar = 101, q is 1.01: z = 1 maps to 0,
// and z = 101 maps to (102.01 - 1.01) / 101 = 1. The two distances must differ and aspect must not
// be zero.
Matrix* MatrixPerspectiveFovLH(Matrix* out, float fovY, float aspect, float zNear, float zFar)
{
    float yScale = 1.0f / std::tan(fovY * 0.5f);
    float xScale = yScale / aspect;
    float q = zFar / (zFar - zNear);
    *out = Matrix(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0);
    return out;
}

// The volume is centred on the view axis: with width 800, x = 400 maps to 1. Depth becomes (z -
// zNear) / (zFar - zNear), and w stays 1.
Matrix* MatrixOrthoLH(Matrix* out, float width, float height, float zNear, float zFar)
{
    *out = Matrix(2.0f / width, 0, 0, 0, 0, 2.0f / height, 0, 0, 0, 0, 1.0f / (zFar - zNear), 0,
                  0, 0, zNear / (zNear - zFar), 1);
    return out;
}

// Left 0 and right 800 give a scale of 0.0025 and a shift of -1, so 0 maps to -1 and 800 to 1.
// Bottom may be greater than top: 600 and 0 put y = 0 at the top edge.
Matrix* MatrixOrthoOffCenterLH(Matrix* out, float left, float right, float bottom, float top, float zNear, float zFar)
{
    *out = Matrix(2.0f / (right - left), 0, 0, 0, 0, 2.0f / (top - bottom), 0, 0, 0, 0, 1.0f / (zFar - zNear), 0,
                  (left + right) / (left - right), (top + bottom) / (bottom - top), zNear / (zNear - zFar), 1);
    return out;
}

// Moves a point by twice its signed distance along the normal, which holds only for a unit normal,
// hence the normalising. For the plane y = 1, a point at y = 3 goes to -3 + 2 = -1. The matrix
// mirrors, so triangle winding reverses.
Matrix* MatrixReflect(Matrix* out, const Plane& plane)
{
    Plane p;
    PlaneNormalize(&p, plane);
    *out = Matrix(1 - 2 * p.a * p.a, -2 * p.b * p.a, -2 * p.c * p.a, 0,
                  -2 * p.a * p.b, 1 - 2 * p.b * p.b, -2 * p.c * p.b, 0,
                  -2 * p.a * p.c, -2 * p.b * p.c, 1 - 2 * p.c * p.c, 0,
                  -2 * p.a * p.d, -2 * p.b * p.d, -2 * p.c * p.d, 1);
    return out;
}

// The normal is stored as given, so d is a true distance from the origin only when it has unit
// length.
Plane* PlaneFromPointNormal(Plane* out, const Vector3& point, const Vector3& normal)
{
    *out = Plane(normal.x, normal.y, normal.z, -Vec3Dot(point, normal));
    return out;
}

Plane* PlaneFromPoints(Plane* out, const Vector3& p1, const Vector3& p2, const Vector3& p3)
{
    Vector3 n, c;
    // Swapping two points flips the normal. Points on one line have a zero cross product, which
    // leaves a plane of zeros.
    Vec3Normalize(&n, *Vec3Cross(&c, p2 - p1, p3 - p1));
    return PlaneFromPointNormal(out, p1, n);
}

Plane* PlaneNormalize(Plane* out, const Plane& p)
{
    // d is divided along with the normal so that the plane stays where it is: (0, 2, 0, -6)
    // becomes (0, 1, 0, -3), still y = 3.
    float len = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    if (len > 0.0f)
        *out = Plane(p.a / len, p.b / len, p.c / len, p.d / len);
    else
        *out = Plane();
    return out;
}

// The three products differ only in the weight on d: v.w here, 1 for a point, 0 for a direction.
float PlaneDot(const Plane& p, const Vector4& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d * v.w; }
float PlaneDotCoord(const Plane& p, const Vector3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }
float PlaneDotNormal(const Plane& p, const Vector3& v) { return p.a * v.x + p.b * v.y + p.c * v.z; }

// A plane needs the inverse transpose to keep containing its transformed points. For a move of +5
// in y, (0, 1, 0, -1) becomes (0, 1, 0, -6), so y = 1 moves to y = 6. The result is not
// renormalised.
Plane* PlaneTransform(Plane* out, const Plane& p, const Matrix& inverseTranspose)
{
    Vector4 r;
    Vec4Transform(&r, Vector4(p.a, p.b, p.c, p.d), inverseTranspose);
    *out = Plane(r.x, r.y, r.z, r.w);
    return out;
}

Quaternion* QuaternionIdentity(Quaternion* out)
{
    *out = Quaternion();
    return out;
}

Quaternion* QuaternionMultiply(Quaternion* out, const Quaternion& a, const Quaternion& b)
{
    // b * a in Hamilton's order: the rotation a, then b.
    Quaternion r(b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
                 b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z);
    *out = r;
    return out;
}

// Rotating with a quaternion applies it twice, so it holds half the angle: a quarter turn about z
// is (0, 0, 0.7071, 0.7071). A zero axis gives a result that is not of unit length.
Quaternion* QuaternionRotationAxis(Quaternion* out, const Vector3& axis, float angle)
{
    Vector3 n;
    Vec3Normalize(&n, axis);
    float s = std::sin(angle * 0.5f);
    *out = Quaternion(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
    return out;
}

// The product of the three half-angle quaternions written out, with roll applied first, then
// pitch, then yaw.
Quaternion* QuaternionRotationYawPitchRoll(Quaternion* out, float yaw, float pitch, float roll)
{
    float sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
    float sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
    float sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
    *out = Quaternion(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                      cy * cp * cr + sy * sp * sr);
    return out;
}

Quaternion* QuaternionSlerp(Quaternion* out, const Quaternion& a, const Quaternion& b, float t)
{
    float cosTheta = QuaternionDot(a, b);
    float sign = 1.0f;
    // q and -q are the same rotation, so a negative dot means the path to -b is shorter; sign
    // carries that flip into b's weight.
    if (cosTheta < 0.0f) {
        sign = -1.0f;
        cosTheta = -cosTheta;
    }
    float ka = 1.0f - t;
    float kb = t * sign;
    // The blend also avoids dividing by a sine near zero, and keeps acos within its domain if
    // rounding lifts the dot above 1. Its result is not renormalised.
    if (1.0f - cosTheta > 0.001f) {  // near-parallel ends fall back to a straight blend
        float theta = std::acos(cosTheta);
        float sinTheta = std::sin(theta);
        // The weights follow the arc at constant speed: with theta at 90 degrees and t = 0.5, both
        // are sin 45 / sin 90 = 0.7071.
        ka = std::sin(theta - theta * t) / sinTheta;
        kb = std::sin(theta * t) / sinTheta * sign;
    }
    *out = Quaternion(ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w);
    return out;
}

}  // namespace gfx
