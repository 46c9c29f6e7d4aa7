/*
 * Converts between axis vectors and the two matrix layouts, and answers two contact queries on
 * spheres and triangle edges. The queries return false when there is no hit and then leave their
 * output vector untouched, so callers must test the result before using it.
 */
#include "engine/core/Geometry.h"

void MatrixFromColumns(PhysicsRotation& out, Vec3 a, Vec3 b, Vec3 c)
{
    const Vec3* columns[3] = {&a, &b, &c};
    for (int column = 0; column < 3; ++column) {
        out[0 * 4 + column] = columns[column]->x;
        out[1 * 4 + column] = columns[column]->y;
        out[2 * 4 + column] = columns[column]->z;
    }
    out[3] = out[7] = out[11] = 0.0f;
}

void MatrixToAxes(const Matrix4& m, Vec3& a, Vec3& b, Vec3& c)
{
    a = {m[0], m[1], m[2]};
    b = {m[4], m[5], m[6]};
    c = {m[8], m[9], m[10]};
}

void MatrixFromAxes(Matrix4& out, Vec3 a, Vec3 b, Vec3 c)
{
    const Vec3* rows[3] = {&a, &b, &c};
    for (int row = 0; row < 3; ++row) {
        out[row * 4 + 0] = rows[row]->x;
        out[row * 4 + 1] = rows[row]->y;
        out[row * 4 + 2] = rows[row]->z;
        out[row * 4 + 3] = 0.0f;
    }
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
}

// Elements are blended one by one, so out may be m0 or m1 itself, but blended axes are not brought
// back to unit length.
void MatrixLerp(Matrix4& out, const Matrix4& m0, const Matrix4& m1, float x)
{
    for (int i = 0; i < 16; ++i)
        out[i] = x * m1[i] + (1.0f - x) * m0[i];
}

bool SphereSweepSphere(const Sphere& s, const Sphere& t, Vec3 motion, Vec3& shortened)
{
    Vec3 c = t.centre - s.centre;
    float dist = Length(c);
    float sumR = s.radius + t.radius;
    float len = Length(motion);
    // Even a head-on approach could not close the gap.
    if (dist - sumR > len)
        return false;
    Vec3 n = Normalize(motion);
    float along = Dot(n, c);
    // Moving away, moving sideways or not moving at all: Normalize gives zero for a zero motion.
    if (along <= 0.0f)
        return false;
    // Squared distance from t's centre to the line of motion, by Pythagoras.
    float f = dist * dist - along * along;
    float sumR2 = sumR * sumR;
    if (sumR2 <= f)
        return false;
    // Steps back from the closest approach to first contact. With radii 1 and 1, centres 5 apart
    // and a motion of 10 straight at t, along is 5, f is 0 and travel is 5 - 2 = 3.
    float travel = along - std::sqrt(sumR2 - f);
    if (travel > len)
        return false;
    shortened = n * travel;
    return true;
}

bool ClosestPointOnTriangleEdges(const Vec3* vertices, const int32_t triangle[3], Vec3 p, float maxDistanceSquared,
                                 Vec3& nearest)
{
    bool found = false;
    float bound = maxDistanceSquared;
    for (int i = 0; i < 3; ++i) {
        Vec3 q = vertices[triangle[i]];
        Vec3 e = vertices[triangle[(i + 1) % 3]];
        Vec3 edge = e - q;
        float l = Dot(p - q, edge);
        float edgeSquared = Dot(edge, edge);
        Vec3 candidate = q;
        // Before the start, or on an edge of zero length, the corner q itself is the candidate.
        if (l >= 0.0f && edgeSquared > 0.0f) {
            if (l > edgeSquared)
                continue;  // the edge's end is the next edge's start
            candidate = q + edge * (l / edgeSquared);
        }
        float distanceSquared = LengthSquared(p - candidate);
        // The bound shrinks with each hit, so later edges must be at least as near. Equality also
        // accepts a point exactly at the limit.
        if (distanceSquared <= bound) {
            bound = distanceSquared;
            nearest = candidate;
            found = true;
        }
    }
    return found;
}
