#pragma once
// View frustums and the visibility tests meshes and octree nodes run against them. Results are not
// returned in lists: every tested object keeps a small stack of results whose top the renderer reads.
// Plain geometry; no device needed.

#include "platform/gfx/Math.h"

#include <cstdint>

enum class ECullResult : int32_t {
    Untested     = 0,  // an empty octree node
    Inside       = 1,
    Outside      = 2,
    Crossing     = 3,
    Separate     = 4,
    Intersecting = 5,
};

enum class ECullTest : int32_t {
    Sphere            = 0,
    BoxCorners        = 1,
    Box               = 2,
    SphereThenCorners = 3,
    SphereThenBox     = 4,
};  // any other value marks everything Inside untested

inline bool IsCullVisible(ECullResult result)
{
    return result == ECullResult::Inside || result == ECullResult::Crossing || result == ECullResult::Intersecting;
}

// Up to four results. Pushing onto a full stack replaces its top, so however many tests run in a
// pass the stack never overruns and the top is still the latest result.
struct CullResultStack {
    static constexpr int32_t kCapacity = 4;

    ECullResult results[kCapacity] = {};
    int32_t     depth              = 0;

    bool        Empty() const { return depth <= 0; }
    ECullResult Top() const { return depth > 0 ? results[depth - 1] : ECullResult::Untested; }
    void        Push(ECullResult result);
    void        Reset(int32_t newDepth = 0);  // clamped to 0..kCapacity
};

struct Frustum {
    gfx::Vector3 corners[8];         // bit 0 max x, bit 1 max y, bit 2 far
    gfx::Plane   planes[6];          // near, far, left, right, top, bottom; unit normals pointing in
    int32_t      farthestCorner[6] = {};  // box corner farthest along each plane's normal
};

enum EFrustumPlane : int32_t { PlaneNear = 0, PlaneFar, PlaneLeft, PlaneRight, PlaneTop, PlaneBottom };

void          BuildFrustum(Frustum& frustum, const gfx::Matrix& view, const gfx::Matrix& projection);
ECullResult   FrustumTestSphere(const Frustum& frustum, const gfx::Vector3& centre, float radius);
ECullResult   FrustumTestBoxCorners(const Frustum& frustum, const gfx::Vector3 (&corners)[8]);
ECullResult   FrustumTestBox(const Frustum& frustum, const gfx::Vector3 (&corners)[8], const gfx::Plane (&planes)[6]);

// The eight corners of an axis-aligned box in corner order.
void          BoxCornersFromMinMax(gfx::Vector3 (&corners)[8], const gfx::Vector3& minimum, const gfx::Vector3& maximum);
// The six planes of a (transformed) box, faces in the order z-min, z-max, x-min, x-max, y-max,
// y-min, normals pointing into the box.
void          BuildBoxPlanes(gfx::Plane (&planes)[6], const gfx::Vector3 (&corners)[8]);

// Transformed bounds of one object, as a mesh keeps them.
struct CullBounds {
    gfx::Vector3 centre;
    float        radius = 0.0f;
    gfx::Vector3 corners[8];
    gfx::Plane   planes[6];
};

// One object's test against its frustum: nothing is pushed when the stack's top already says not
// visible; otherwise the result of the chosen test kind is pushed.
void          CullTestBounds(CullResultStack& stack, const Frustum& frustum, ECullTest kind, const CullBounds& bounds);
