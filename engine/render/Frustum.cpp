/*
 * Builds a frustum's corners and inward planes from camera matrices, then classifies spheres and
 * boxes against them. The tests rest on signed plane distances, where negative means outside.
 * Boxes can take a quick corner test or a fuller one that also looks for edges piercing faces.
 * CullTestBounds picks the test and pushes its result on the object's stack. BuildFrustum must run
 * before the tests, and BuildBoxPlanes before the full box test.
 */
#include "engine/render/Frustum.h"

#include <cmath>

using gfx::Plane;
using gfx::Vector3;

namespace {

// Faces of a box or frustum as corner indices around each face, in the face order of the planes
// built for them (frustum: near, far, left, right, top, bottom; box: z-min, z-max, x-min, x-max,
// y-max, y-min). The two orders name the same corner sets.
constexpr int kFaceCorners[6][4] = {
    {0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}, {2, 3, 7, 6}, {0, 1, 5, 4},
};

// The corners of each pair differ in one index bit: four edges along x, then four along y, then
// four along z.
constexpr int kEdges[12][2] = {
    {0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

// This is a true distance only for unit normals; with other planes only signs and ratios mean
// anything.
float Distance(const Plane& p, const Vector3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

Vector3 Average(const Vector3 (&corners)[8])
{
    Vector3 sum;
    for (const Vector3& c : corners)
        sum += c;
    return sum * 0.125f;
}

// Plane through three points, turned so that inside lies on its positive side. The turn keeps
// the normals inward under mirroring matrices too.
Plane PlaneFacing(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& inside, bool normalise)
{
    Plane plane;
    gfx::PlaneFromPoints(&plane, p0, p1, p2);
    if (normalise)
        gfx::PlaneNormalize(&plane, plane);
    if (Distance(plane, inside) < 0.0f)
        plane = {-plane.a, -plane.b, -plane.c, -plane.d};
    return plane;
}

void Project(const Vector3& v, int dropAxis, float& u, float& w)
{
    if (dropAxis == 0) {
        u = v.y;
        w = v.z;
    } else if (dropAxis == 1) {
        u = v.x;
        w = v.z;
    } else {
        u = v.x;
        w = v.y;
    }
}

// A face seen from the axis its plane's normal leans on most: its corners in two dimensions and
// the sign of its winding, worked out once for all twelve edges.
struct ProjectedFace {
    int   drop = 2;
    float u[4] = {}, w[4] = {};
    float winding = 0.0f;
};

ProjectedFace ProjectFace(const Vector3 (&corners)[8], const int (&face)[4], const Plane& plane)
{
    ProjectedFace f;
    const float   ax = std::fabs(plane.a);
    const float   ay = std::fabs(plane.b);
    const float   az = std::fabs(plane.c);
    // Dropping the largest normal component keeps the projected face from collapsing to a line. A
    // normal of (0.6, 0.7, 0.3) drops y; ties favour x, then y.
    f.drop           = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
    for (int i = 0; i < 4; ++i)
        Project(corners[face[i]], f.drop, f.u[i], f.w[i]);
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) & 3;
        f.winding += f.u[i] * f.w[j] - f.u[j] * f.w[i];  // twice the signed area
    }
    return f;
}

bool EdgeCrossesFace(const Vector3& p, const Vector3& q, const ProjectedFace& face, const Plane& plane)
{
    const float dp = Distance(plane, p);
    const float dq = Distance(plane, q);
    // Only ends strictly on the same side are rejected, so an edge that just touches the plane is
    // still examined.
    if ((dp > 0.0f && dq > 0.0f) || (dp < 0.0f && dq < 0.0f))
        return false;
    const float denominator = dp - dq;
    if (denominator == 0.0f || face.winding == 0.0f)
        return false;  // the edge lies in the face's plane, or the face has no area
    // With dp 3 and dq -1, t is 0.75. The length of the normal cancels out, so unnormalised box
    // planes work as well.
    const float   t   = dp / denominator;
    const Vector3 hit = p + (q - p) * t;
    float         hu  = 0.0f;
    float         hw  = 0.0f;
    Project(hit, face.drop, hu, hw);
    for (int i = 0; i < 4; ++i) {
        const int   j    = (i + 1) & 3;
        const float side = (face.u[j] - face.u[i]) * (hw - face.w[i]) - (face.w[j] - face.w[i]) * (hu - face.u[i]);
        // The hit must lie on the same side of all four face edges. Multiplying by the winding
        // makes this work for either corner order, and a hit right on an edge counts as inside.
        if (side * face.winding < 0.0f)
            return false;
    }
    return true;
}

bool AnyEdgeCrosses(const Vector3 (&edgeCorners)[8], const Vector3 (&faceCorners)[8], const Plane (&facePlanes)[6])
{
    // Projecting the faces up front spares repeating it in up to 72 edge and face pairs.
    ProjectedFace faces[6];
    for (int f = 0; f < 6; ++f)
        faces[f] = ProjectFace(faceCorners, kFaceCorners[f], facePlanes[f]);
    for (const auto& edge : kEdges)
        for (int f = 0; f < 6; ++f)
            if (EdgeCrossesFace(edgeCorners[edge[0]], edgeCorners[edge[1]], faces[f], facePlanes[f]))
                return true;
    return false;
}

}  // namespace

void CullResultStack::Push(ECullResult result)
{
    if (depth < 0)
        depth = 0;
    if (depth >= kCapacity) {
        results[kCapacity - 1] = result;
        depth                  = kCapacity;
        return;
    }
    results[depth++] = result;
}

void CullResultStack::Reset(int32_t newDepth)
{
    // Only the depth moves; stored results are not cleared, so raising it brings old entries back
    // into view.
    depth = newDepth < 0 ? 0 : (newDepth > kCapacity ? kCapacity : newDepth);
}

void BuildFrustum(Frustum& frustum, const gfx::Matrix& view, const gfx::Matrix& projection)
{
    const gfx::Matrix viewProjection = view * projection;
    gfx::Matrix       inverse;
    if (!gfx::MatrixInverse(&inverse, nullptr, viewProjection))
        inverse = gfx::Matrix{};  // a degenerate camera: the clip-space box itself, never garbage

    for (int i = 0; i < 8; ++i) {
        // Clip space runs from -1 to 1 in x and y but 0 to 1 in z. Corner 5 has bits 0 and 2 set,
        // giving (1, -1, 1), and the inverse matrix carries it back to world space.
        const Vector3 clip((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : 0.0f);
        gfx::Vec3TransformCoord(&frustum.corners[i], clip, inverse);
    }

    static constexpr int kPlanePoints[6][3] = {
        {0, 1, 2}, {6, 7, 5}, {2, 6, 4}, {7, 3, 5}, {2, 3, 6}, {1, 0, 4},
    };
    const Vector3 centre = Average(frustum.corners);
    for (int i = 0; i < 6; ++i) {
        const auto& pts   = kPlanePoints[i];
        frustum.planes[i] = PlaneFacing(frustum.corners[pts[0]], frustum.corners[pts[1]], frustum.corners[pts[2]],
                                        centre, true);
        const Plane& p            = frustum.planes[i];
        // Uses the corner numbering of BoxCornersFromMinMax. A normal of (-0.7, 0, 0.7) gives 4:
        // minimum x and y, maximum z. For a zero component either side would do.
        frustum.farthestCorner[i] = (p.a > 0.0f ? 1 : 0) | (p.b > 0.0f ? 2 : 0) | (p.c > 0.0f ? 4 : 0);
    }
}

ECullResult FrustumTestSphere(const Frustum& frustum, const Vector3& centre, float radius)
{
    ECullResult result = ECullResult::Inside;
    for (const Plane& plane : frustum.planes) {
        const float d = Distance(plane, centre);
        // For radius 2, a distance of -3 is Outside, 1 is Intersecting and 5 keeps Inside. The
        // loop goes on after an intersection because a later plane may still rule the sphere out.
        // Normals must be of unit length for this comparison.
        if (d < -radius)
            return ECullResult::Outside;
        if (result == ECullResult::Inside && radius > std::fabs(d))
            result = ECullResult::Intersecting;
    }
    return result;
}

ECullResult FrustumTestBoxCorners(const Frustum& frustum, const Vector3 (&corners)[8])
{
    // If even the corner farthest along the inward normal is behind a plane, so is the whole
    // axis-aligned box. Inside therefore means only that no single plane rejected it; a box
    // straddling the edge gets the same answer.
    for (int i = 0; i < 6; ++i)
        if (Distance(frustum.planes[i], corners[frustum.farthestCorner[i] & 7]) < 0.0f)
            return ECullResult::Outside;
    return ECullResult::Inside;
}

ECullResult FrustumTestBox(const Frustum& frustum, const Vector3 (&corners)[8], const Plane (&planes)[6])
{
    // Each corner sets one bit per plane it is behind, and all keeps the planes that every corner
    // is behind. Codes 0x01 and 0x03 leave 0x01, so one plane separates the box.
    uint32_t all = 0x3F;
    for (const Vector3& corner : corners) {
        uint32_t outcode = 0;
        for (int i = 0; i < 6; ++i)
            if (Distance(frustum.planes[i], corner) < 0.0f)
                outcode |= 1u << i;
        // One corner within all planes settles visibility, so a box wholly inside also reports
        // Intersecting.
        if (outcode == 0)
            return ECullResult::Intersecting;
        all &= outcode;
    }
    if (all != 0)
        return ECullResult::Outside;

    // Both directions are needed: a thin box can pierce a frustum face with no frustum edge
    // touching the box, and the reverse.
    if (AnyEdgeCrosses(frustum.corners, corners, planes) || AnyEdgeCrosses(corners, frustum.corners, frustum.planes))
        return ECullResult::Crossing;

    // With no surfaces crossing, one frustum corner speaks for the whole frustum: behind any box
    // plane, the two are apart.
    for (const Plane& plane : planes)
        if (Distance(plane, frustum.corners[0]) < 0.0f)
            return ECullResult::Separate;
    return ECullResult::Crossing;  // the frustum lies inside the box
}

void BoxCornersFromMinMax(Vector3 (&corners)[8], const Vector3& minimum, const Vector3& maximum)
{
    for (int i = 0; i < 8; ++i)
        corners[i] = Vector3((i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                             (i & 4) ? maximum.z : minimum.z);
}

void BuildBoxPlanes(Plane (&planes)[6], const Vector3 (&corners)[8])
{
    static constexpr int kPlanePoints[6][3] = {
        {0, 1, 2}, {4, 6, 5}, {0, 2, 4}, {1, 5, 3}, {2, 3, 6}, {0, 4, 1},
    };
    const Vector3 centre = Average(corners);
    for (int i = 0; i < 6; ++i) {
        const auto& pts = kPlanePoints[i];
        // Normalising is skipped because FrustumTestBox uses these planes only for signs, ratios
        // and the choice of axis.
        planes[i]       = PlaneFacing(corners[pts[0]], corners[pts[1]], corners[pts[2]], centre, false);
    }
}

void CullTestBounds(CullResultStack& stack, const Frustum& frustum, ECullTest kind, const CullBounds& bounds)
{
    // An object once culled stays culled until its stack is reset or its top is otherwise changed.
    if (!stack.Empty() && !IsCullVisible(stack.Top()))
        return;
    switch (kind) {
    case ECullTest::Sphere:
        stack.Push(FrustumTestSphere(frustum, bounds.centre, bounds.radius));
        return;
    case ECullTest::BoxCorners:
        stack.Push(FrustumTestBoxCorners(frustum, bounds.corners));
        return;
    case ECullTest::Box:
        stack.Push(FrustumTestBox(frustum, bounds.corners, bounds.planes));
        return;
    case ECullTest::SphereThenCorners:
    case ECullTest::SphereThenBox: {
        const ECullResult sphere = FrustumTestSphere(frustum, bounds.centre, bounds.radius);
        // The sphere's Inside or Outside is taken as final, so the dearer box test runs only for
        // spheres that straddle a plane.
        if (sphere != ECullResult::Intersecting)
            stack.Push(sphere);
        else if (kind == ECullTest::SphereThenCorners)
            stack.Push(FrustumTestBoxCorners(frustum, bounds.corners));
        else
            stack.Push(FrustumTestBox(frustum, bounds.corners, bounds.planes));
        return;
    }
    }
    stack.Push(ECullResult::Inside);
}
