#pragma once
// Vectors, matrices, planes and quaternions in the classic left-handed, row-vector convention:
// a point transforms as v' = v M, so M1 * M2 applies M1 first. The free functions take their
// result first and return it, so call sites read like the helpers the game was written against.

#include <cmath>
#include <cstdint>

namespace gfx {

struct Vector2 {
    float x = 0.0f, y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
    constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool operator==(const Vector3&) const = default;
};

struct Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vector4 operator+(const Vector4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr Vector4 operator-(const Vector4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr Vector4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    bool operator==(const Vector4&) const = default;
};

// a x + b y + c z + d = 0
struct Plane {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;

    constexpr Plane() = default;
    constexpr Plane(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}
    bool operator==(const Plane&) const = default;
};

// x, y, z the vector part, w the scalar part.
struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    bool operator==(const Quaternion&) const = default;
};

// m[row][column]; rows 0..2 are the basis vectors, row 3 the translation.
struct Matrix {
    float m[4][4] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

    constexpr Matrix() = default;
    constexpr Matrix(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                     float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
        : m{{m11, m12, m13, m14}, {m21, m22, m23, m24}, {m31, m32, m33, m34}, {m41, m42, m43, m44}}
    {
    }
    float&       operator()(int row, int column) { return m[row][column]; }
    float        operator()(int row, int column) const { return m[row][column]; }
    const float* Data() const { return &m[0][0]; }  // 16 floats, row by row
    Matrix       operator*(const Matrix& o) const;
    Matrix&      operator*=(const Matrix& o) { return *this = *this * o; }
    bool operator==(const Matrix&) const = default;
};

constexpr float kPi = 3.141592654f;

// Vectors
float       Vec2Length(const Vector2& v);
float       Vec3Dot(const Vector3& a, const Vector3& b);
Vector3*    Vec3Cross(Vector3* out, const Vector3& a, const Vector3& b);
float       Vec3Length(const Vector3& v);
float       Vec3LengthSq(const Vector3& v);
Vector3*    Vec3Normalize(Vector3* out, const Vector3& v);  // the zero vector stays zero
Vector3*    Vec3Lerp(Vector3* out, const Vector3& a, const Vector3& b, float t);
Vector3*    Vec3TransformCoord(Vector3* out, const Vector3& v, const Matrix& m);   // w = 1, divided by w'
Vector3*    Vec3TransformNormal(Vector3* out, const Vector3& v, const Matrix& m);  // w = 0
Vector4*    Vec3Transform(Vector4* out, const Vector3& v, const Matrix& m);        // w = 1, kept
Vector4*    Vec4Transform(Vector4* out, const Vector4& v, const Matrix& m);
float       Vec4Dot(const Vector4& a, const Vector4& b);

// Matrices
Matrix*     MatrixIdentity(Matrix* out);
bool        MatrixIsIdentity(const Matrix& m);
Matrix*     MatrixMultiply(Matrix* out, const Matrix& a, const Matrix& b);  // a then b
Matrix*     MatrixTranspose(Matrix* out, const Matrix& m);
float       MatrixDeterminant(const Matrix& m);
Matrix*     MatrixInverse(Matrix* out, float* determinant, const Matrix& m);  // null (out untouched) when singular
Matrix*     MatrixTranslation(Matrix* out, float x, float y, float z);
Matrix*     MatrixScaling(Matrix* out, float x, float y, float z);
Matrix*     MatrixRotationX(Matrix* out, float angle);  // radians, clockwise looking down the axis to the origin
Matrix*     MatrixRotationY(Matrix* out, float angle);
Matrix*     MatrixRotationZ(Matrix* out, float angle);
Matrix*     MatrixRotationAxis(Matrix* out, const Vector3& axis, float angle);  // axis need not be unit length
Matrix*     MatrixRotationYawPitchRoll(Matrix* out, float yaw, float pitch, float roll);  // roll (z), pitch (x), yaw (y)
Matrix*     MatrixRotationQuaternion(Matrix* out, const Quaternion& q);
Matrix*     MatrixLookAtLH(Matrix* out, const Vector3& eye, const Vector3& at, const Vector3& up);
Matrix*     MatrixPerspectiveFovLH(Matrix* out, float fovY, float aspect, float zNear, float zFar);  // z 0..1
Matrix*     MatrixOrthoLH(Matrix* out, float width, float height, float zNear, float zFar);
Matrix*     MatrixOrthoOffCenterLH(Matrix* out, float left, float right, float bottom, float top, float zNear, float zFar);
Matrix*     MatrixReflect(Matrix* out, const Plane& plane);  // plane need not be normalised

// Planes
Plane*      PlaneFromPoints(Plane* out, const Vector3& p1, const Vector3& p2, const Vector3& p3);  // normal (p2-p1) x (p3-p1)
Plane*      PlaneFromPointNormal(Plane* out, const Vector3& point, const Vector3& normal);
Plane*      PlaneNormalize(Plane* out, const Plane& p);
float       PlaneDot(const Plane& p, const Vector4& v);
float       PlaneDotCoord(const Plane& p, const Vector3& v);   // signed distance for a normalised plane
float       PlaneDotNormal(const Plane& p, const Vector3& v);
Plane*      PlaneTransform(Plane* out, const Plane& p, const Matrix& inverseTranspose);  // pass (M^-1)^T

// Quaternions
Quaternion* QuaternionIdentity(Quaternion* out);
// Dot, normalise and the matrix's rotation are inline: a race turns every trackside camera with
// them every step, and the calls cost more than the sums.
inline float QuaternionDot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline Quaternion* QuaternionNormalize(Quaternion* out, const Quaternion& q)
{
    float len = std::sqrt(QuaternionDot(q, q));
    *out = len > 0.0f ? Quaternion(q.x / len, q.y / len, q.z / len, q.w / len) : Quaternion(0, 0, 0, 0);
    return out;
}
Quaternion* QuaternionMultiply(Quaternion* out, const Quaternion& a, const Quaternion& b);  // a then b
Quaternion* QuaternionRotationAxis(Quaternion* out, const Vector3& axis, float angle);
Quaternion* QuaternionRotationYawPitchRoll(Quaternion* out, float yaw, float pitch, float roll);
// The rotation part of m.
inline Quaternion* QuaternionRotationMatrix(Quaternion* out, const Matrix& m)
{
    float trace = m.m[0][0] + m.m[1][1] + m.m[2][2];
    Quaternion q;
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = Quaternion((m.m[1][2] - m.m[2][1]) / s, (m.m[2][0] - m.m[0][2]) / s, (m.m[0][1] - m.m[1][0]) / s, 0.25f * s);
    } else if (m.m[0][0] > m.m[1][1] && m.m[0][0] > m.m[2][2]) {
        float s = std::sqrt(1.0f + m.m[0][0] - m.m[1][1] - m.m[2][2]) * 2.0f;
        q = Quaternion(0.25f * s, (m.m[0][1] + m.m[1][0]) / s, (m.m[2][0] + m.m[0][2]) / s, (m.m[1][2] - m.m[2][1]) / s);
    } else if (m.m[1][1] > m.m[2][2]) {
        float s = std::sqrt(1.0f + m.m[1][1] - m.m[0][0] - m.m[2][2]) * 2.0f;
        q = Quaternion((m.m[0][1] + m.m[1][0]) / s, 0.25f * s, (m.m[1][2] + m.m[2][1]) / s, (m.m[2][0] - m.m[0][2]) / s);
    } else {
        float s = std::sqrt(1.0f + m.m[2][2] - m.m[0][0] - m.m[1][1]) * 2.0f;
        q = Quaternion((m.m[2][0] + m.m[0][2]) / s, (m.m[1][2] + m.m[2][1]) / s, 0.25f * s, (m.m[0][1] - m.m[1][0]) / s);
    }
    *out = q;
    return out;
}
Quaternion* QuaternionSlerp(Quaternion* out, const Quaternion& a, const Quaternion& b, float t);  // the shorter way

}  // namespace gfx
