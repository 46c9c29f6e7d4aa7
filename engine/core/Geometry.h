#pragma once
// Small pieces of 3D geometry shared by the car simulation, the AI, paths, the replay and the
// collision mesh. Single precision throughout.
//
// Two matrix layouts meet here: the physics rotation, three rows of four floats with the fourth of
// each row unused (0), and the renderer's 4 x 4 matrix, sixteen floats row-major with the axes in
// rows 0..2 and the translation in row 3.

#include <cmath>
#include <cstdint>
#include <numbers>

constexpr float kPi = std::numbers::pi_v<float>;

// y0 at x0 and below, y1 at x1 and above, a straight line between: the shape of most tuning curves.
inline float LerpClamped(float x, float x0, float y0, float x1, float y1)
{
    if (x <= x0)
        return y0;
    if (x >= x1)
        return y1;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

inline Vec3  operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3  operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3  operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3  operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3  operator*(float s, Vec3 a) { return a * s; }
inline bool  operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3  Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float LengthSquared(Vec3 a) { return Dot(a, a); }
inline float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// The zero vector stays zero. Inline, as the small helpers below: the car step calls them
// thousands of times a step.
inline Vec3 Normalize(Vec3 a)
{
    const float length = Length(a);
    return length > 0.0f ? a * (1.0f / length) : Vec3{};
}

struct Sphere {
    Vec3  centre;
    float radius = 0.0f;
};

using PhysicsRotation = float[12];  // rows of four, fourth unused
using Matrix4         = float[16];  // row-major, translation in row 3

void MatrixFromColumns(PhysicsRotation& out, Vec3 a, Vec3 b, Vec3 c);  // columns 0..2 = a, b, c
void MatrixToAxes(const Matrix4& m, Vec3& a, Vec3& b, Vec3& c);        // rows 0..2
void MatrixFromAxes(Matrix4& out, Vec3 a, Vec3 b, Vec3 c);             // rows (a,0) (b,0) (c,0) (0,0,0,1)
void MatrixLerp(Matrix4& out, const Matrix4& m0, const Matrix4& m1, float x);  // x 0 gives m0

// Distance from p to the line through a and b; parameter t is not clamped (point = a + t (b - a)).
inline float ClosestPointOnLine(Vec3 p, Vec3 a, Vec3 b, Vec3* point = nullptr, float* parameter = nullptr)
{
    const Vec3  d = b - a;
    const float dd = Dot(d, d);
    // A line through one point is that point: no division by zero.
    const float t = dd > 0.0f ? Dot(p - a, d) / dd : 0.0f;
    const Vec3  closest = a + d * t;
    if (point)
        *point = closest;
    if (parameter)
        *parameter = t;
    return Length(p - closest);
}

// Distance from p to the segment a..b; parameter 0..1.
inline float ClosestPointOnSegment(Vec3 p, Vec3 a, Vec3 b, Vec3* point = nullptr, float* parameter = nullptr)
{
    const Vec3  d = b - a;
    const float r = Dot(p - a, d);
    Vec3        closest = a;
    float       t = 0.0f;
    if (r > 0.0f) {
        const float u = Dot(d, d);
        if (r >= u) {
            closest = b;
            t = 1.0f;
        } else {
            t = r / u;
            closest = a + d * t;
        }
    }
    if (point)
        *point = closest;
    if (parameter)
        *parameter = t;
    return Length(p - closest);
}

namespace geometry_detail {
// p and the opposite corner lie on the same side of the edge from -> to (or p on it).
inline bool SameSide(Vec3 p, Vec3 opposite, Vec3 from, Vec3 to)
{
    const Vec3 edge = to - from;
    return Dot(Cross(edge, opposite - from), Cross(edge, p - from)) >= 0.0f;
}
}  // namespace geometry_detail

// p is taken to lie in the triangle's plane; the border counts as inside.
inline bool PointInTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c)
{
    using geometry_detail::SameSide;
    return SameSide(p, a, b, c) && SameSide(p, b, c, a) && SameSide(p, c, a, b);
}
// True when s, moved along motion, touches t within the motion's length; shortened = the motion
// up to the first touch.
bool  SphereSweepSphere(const Sphere& s, const Sphere& t, Vec3 motion, Vec3& shortened);
// True when a point of the triangle's edges lies within maxDistanceSquared of p; nearest = that
// point (a later edge wins a tie).
bool  ClosestPointOnTriangleEdges(const Vec3* vertices, const int32_t triangle[3], Vec3 p, float maxDistanceSquared,
                                  Vec3& nearest);
