/*
 * Sorts meshes into a tree of boxes so that whole groups can be accepted or rejected with one
 * frustum test. The meshes are set first, then Build splits the space and leaves mesh pointers in
 * the leaves only; a mesh that spans several leaves is listed in each. Transform moves the node
 * boxes, and Cull walks down from the root, pushing results on the nodes and testing the meshes of
 * visible leaves. The mesh's own result stack keeps it from being tested again through another
 * leaf.
 */
#include "engine/render/Octree.h"

#include "engine/render/3DMesh.h"

#include <algorithm>
#include <cmath>

using gfx::Vector3;

namespace {

// Sets both the local box and its transformed copy. The radius is that of the sphere around the
// box: a cube with side 2 has a diagonal of about 3.46 and a radius of about 1.73.
void SetBox(OctreeNode& node, const Vector3& minimum, const Vector3& maximum)
{
    BoxCornersFromMinMax(node.localCorners, minimum, maximum);
    node.localCentre = (minimum + maximum) * 0.5f;
    node.radius      = gfx::Vec3Length(maximum - minimum) * 0.5f;
    // Untransformed until Transform runs.
    std::copy(std::begin(node.localCorners), std::end(node.localCorners), std::begin(node.corners));
    node.centre = node.localCentre;
    BuildBoxPlanes(node.planes, node.corners);
}

// Touching counts as overlap, so a mesh lying exactly on the face between two nodes goes into both
// and is not lost between them.
bool Overlaps(const Vector3& aMin, const Vector3& aMax, const Vector3& bMin, const Vector3& bMax)
{
    return aMin.x <= bMax.x && bMin.x <= aMax.x && aMin.y <= bMax.y && bMin.y <= aMax.y && aMin.z <= bMax.z &&
           bMin.z <= aMax.z;
}

// Child i: low or high half per axis, in the tree's fixed octant order.
constexpr bool kHighX[8] = {false, true, false, true, false, true, false, true};
// The three tables are read together by child index: child 0 is low x, high y, high z, and child 6
// is low on all three axes.
constexpr bool kHighY[8] = {true, true, false, false, true, true, false, false};
constexpr bool kHighZ[8] = {true, true, true, true, false, false, false, false};

void MakeChildren(OctreeNode& node)
{
    node.children        = std::make_unique<OctreeNode[]>(8);
    // Corner 0 is the minimum and corner 7 the maximum. With a box from 0 to 8 on each axis, mid
    // is 4 and child 0 spans x 0 to 4, y 4 to 8 and z 4 to 8.
    const Vector3& lo    = node.localCorners[0];
    const Vector3& hi    = node.localCorners[7];
    const Vector3  mid   = node.localCentre;
    for (int i = 0; i < 8; ++i) {
        const Vector3 cMin(kHighX[i] ? mid.x : lo.x, kHighY[i] ? mid.y : lo.y, kHighZ[i] ? mid.z : lo.z);
        const Vector3 cMax(kHighX[i] ? hi.x : mid.x, kHighY[i] ? hi.y : mid.y, kHighZ[i] ? hi.z : mid.z);
        SetBox(node.children[i], cMin, cMax);
    }
}

// Visits a node before its children, down to the leaves.
template <class Fn>
void ForEachNode(OctreeNode& node, Fn&& fn)
{
    fn(node);
    if (node.children)
        for (int i = 0; i < 8; ++i)
            ForEachNode(node.children[i], fn);
}

// The empty check must come first, since the top is read only when there is one.
bool NotYetTested(IOctreeMesh* mesh)
{
    return mesh->CullResultsEmpty() || mesh->CullResultTop() == ECullResult::Untested;
}

}  // namespace

void MeshCullTest(C3DMesh& mesh, const Frustum* frustums, ECullTest kind)
{
    if (!frustums)
        return;
    if (mesh.GetCullDepth() > 0 && !IsCullVisible(static_cast<ECullResult>(mesh.GetCullTop())))
        return;
    // The class picks the frustum, so meshes of one tree can be tested against different frustums
    // of the same array.
    const int32_t distanceClass = mesh.m_distanceClass;
    const Frustum& frustum =
        frustums[distanceClass >= 0 && distanceClass < kMeshDistanceClasses ? distanceClass : 0];
    CullBounds bounds;
    bounds.centre = mesh.GetCentre();
    bounds.radius = mesh.GetRadius();
    std::copy(mesh.GetBox(), mesh.GetBox() + 8, std::begin(bounds.corners));
    std::copy(mesh.GetBoxPlanes(), mesh.GetBoxPlanes() + 6, std::begin(bounds.planes));
    // The test runs on a local stack, and only its final top is pushed, so the mesh gains at most
    // one result per call.
    CullResultStack result;
    CullTestBounds(result, frustum, kind, bounds);
    if (!result.Empty())
        mesh.PushCullResult(static_cast<int32_t>(result.Top()));
}

void COctreeMeshItem::GetLocalBox(Vector3& minimum, Vector3& maximum) const
{
    minimum = m_mesh->GetLocalBox()[0];
    maximum = m_mesh->GetLocalBox()[7];
}

bool COctreeMeshItem::CullResultsEmpty() const
{
    return m_mesh->GetCullDepth() <= 0;
}

ECullResult COctreeMeshItem::CullResultTop() const
{
    return static_cast<ECullResult>(m_mesh->GetCullTop());
}

void COctreeMeshItem::PushCullResult(ECullResult result)
{
    m_mesh->PushCullResult(static_cast<int32_t>(result));  // a full stack replaces its top
}

void COctreeMeshItem::CullTest(const Frustum* frustums, ECullTest kind)
{
    MeshCullTest(*m_mesh, frustums, kind);
}

// A negative count becomes 0. Nodes built earlier still point to the items destroyed here, so
// Build has to run again before the next Cull.
void CMeshOctree::SetMeshCount(int32_t count)
{
    m_meshes.assign(static_cast<size_t>(std::max(count, 0)), nullptr);
    m_items.clear();
    m_items.resize(m_meshes.size());
}

// Replaces the item of this slot and frees the former one, which a tree built earlier may still
// list; call Build afterwards. A null mesh empties the slot.
void CMeshOctree::SetMesh(int32_t index, C3DMesh* mesh)
{
    if (index < 0 || index >= MeshCount())
        return;
    auto& item = m_items[static_cast<size_t>(index)];
    item       = mesh ? std::make_unique<COctreeMeshItem>(mesh) : nullptr;
    m_meshes[static_cast<size_t>(index)] = item.get();
}

// The caller keeps ownership here, and the mesh must outlive its use by the tree.
void CMeshOctree::SetMesh(int32_t index, IOctreeMesh* mesh)
{
    if (index < 0 || index >= MeshCount())
        return;
    m_meshes[static_cast<size_t>(index)] = mesh;
}

void CMeshOctree::Build(int32_t minimumItems, int32_t maximumDepth)
{
    m_minimumItems = minimumItems;
    m_maximumDepth = maximumDepth;
    m_root.reset();

    bool    any = false;
    Vector3 lo(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    Vector3 hi(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    for (IOctreeMesh* mesh : m_meshes) {
        if (!mesh)
            continue;
        Vector3 mMin;
        Vector3 mMax;
        mesh->GetLocalBox(mMin, mMax);
        // Written as a negated test so that a box with NaN in it is passed over as well.
        if (!(mMin.x <= mMax.x && mMin.y <= mMax.y && mMin.z <= mMax.z))
            continue;  // an empty mesh's box is inside out: it would turn the root inside out too
        lo  = Vector3(std::min(lo.x, mMin.x), std::min(lo.y, mMin.y), std::min(lo.z, mMin.z));
        hi  = Vector3(std::max(hi.x, mMax.x), std::max(hi.y, mMax.y), std::max(hi.z, mMax.z));
        any = true;
    }
    if (!any)
        return;  // nothing to cull: no tree

    // The root is a cube around the common centre, its side the longest extent: extents of 10, 4
    // and 2 give a half side of 5 on every axis.
    const Vector3 centre = (lo + hi) * 0.5f;
    const float   half   = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) * 0.5f;
    m_root               = std::make_unique<OctreeNode>();
    SetBox(*m_root, centre - Vector3(half, half, half), centre + Vector3(half, half, half));
    for (IOctreeMesh* mesh : m_meshes)
        if (mesh)
            m_root->items.push_back(mesh);

    // The root is split whatever the two limits say, and its children start at depth 0.
    MakeChildren(*m_root);
    for (int i = 0; i < 8; ++i)
        BuildNode(m_root->children[i], *m_root, 0);
    // Cleared only now, because the children pick their meshes from this list.
    m_root->items.clear();
    m_root->items.shrink_to_fit();
}

void CMeshOctree::BuildNode(OctreeNode& node, const OctreeNode& parent, int32_t depth)
{
    const Vector3& nMin = node.localCorners[0];
    const Vector3& nMax = node.localCorners[7];
    for (IOctreeMesh* mesh : parent.items) {
        Vector3 mMin;
        Vector3 mMax;
        mesh->GetLocalBox(mMin, mMax);
        if (Overlaps(mMin, mMax, nMin, nMax))
            node.items.push_back(mesh);
    }
    // With a maximum depth of 2, nodes at depths 0 and 1 may split and those at depth 2 stay
    // leaves. A node with no more than the minimum number of items stays a leaf at any depth.
    if (depth >= m_maximumDepth || static_cast<int32_t>(node.items.size()) <= m_minimumItems)
        return;
    MakeChildren(node);
    for (int i = 0; i < 8; ++i)
        BuildNode(node.children[i], node, depth + 1);
    node.items.clear();
    node.items.shrink_to_fit();
}

// Starts from the local corners each time, so repeated calls replace the former matrix and do not
// add up. The radius stays as built, which suits a matrix that keeps lengths.
void CMeshOctree::Transform(const gfx::Matrix& matrix)
{
    if (!m_root)
        return;
    ForEachNode(*m_root, [&](OctreeNode& node) {
        for (int i = 0; i < 8; ++i)
            gfx::Vec3TransformCoord(&node.corners[i], node.localCorners[i], matrix);
        gfx::Vec3TransformCoord(&node.centre, node.localCentre, matrix);
        BuildBoxPlanes(node.planes, node.corners);
    });
}

// Mesh stacks need their own reset: a mesh whose top still holds a tested result is passed over by
// the next Cull.
void CMeshOctree::ResetResults(int32_t depth)
{
    if (!m_root)
        return;
    ForEachNode(*m_root, [&](OctreeNode& node) { node.results.Reset(depth); });
}

void CMeshOctree::Cull(const Frustum* frustums, ECullTest kind)
{
    if (!m_root || !frustums)
        return;
    CullNode(*m_root, frustums, kind);
}

// Once a node is wholly inside, everything below it is accepted without further tests. Meshes
// marked here also skip the test against the frustum of their own distance class.
void CMeshOctree::MarkInside(OctreeNode& node)
{
    ForEachNode(node, [](OctreeNode& n) {
        n.results.Push(ECullResult::Inside);
        for (IOctreeMesh* mesh : n.items)
            if (NotYetTested(mesh))
                mesh->PushCullResult(ECullResult::Inside);
    });
}

void CMeshOctree::CullNode(OctreeNode& node, const Frustum* frustums, ECullTest kind)
{
    if (node.items.empty() && !node.children) {
        node.results.Push(ECullResult::Untested);
        return;
    }
    // A node already rejected by an earlier test stays rejected, and its whole subtree is left
    // untouched.
    if (!node.results.Empty() && !IsCullVisible(node.results.Top()))
        return;

    const Frustum& frustum = frustums[0];
    ECullResult    result  = ECullResult::Inside;
    switch (kind) {
    case ECullTest::Sphere:
        result = FrustumTestSphere(frustum, node.centre, node.radius);
        if (result == ECullResult::Inside) {
            // MarkInside pushes the result on this node too, so returning here avoids a second
            // push.
            MarkInside(node);
            return;
        }
        break;
    case ECullTest::BoxCorners:
        result = FrustumTestBoxCorners(frustum, node.corners);
        break;
    case ECullTest::Box:
        result = FrustumTestBox(frustum, node.corners, node.planes);
        break;
    case ECullTest::SphereThenCorners:
    case ECullTest::SphereThenBox:
        result = FrustumTestSphere(frustum, node.centre, node.radius);
        // The sphere test settles the clear cases; the corner or box test runs only when the
        // sphere crosses the frustum's boundary.
        if (result == ECullResult::Intersecting) {
            if (kind == ECullTest::SphereThenCorners)
                result = FrustumTestBoxCorners(frustum, node.corners);
            else
                result = FrustumTestBox(frustum, node.corners, node.planes);
        }
        if (result == ECullResult::Inside) {
            MarkInside(node);
            return;
        }
        break;
    default:
        break;
    }

    node.results.Push(result);
    if (!IsCullVisible(result))
        return;
    // After Build only leaves have items, so a node runs either this loop or the one over its
    // children.
    for (IOctreeMesh* mesh : node.items)
        if (NotYetTested(mesh))
            mesh->CullTest(frustums, kind);
    if (node.children)
        for (int i = 0; i < 8; ++i)
            CullNode(node.children[i], frustums, kind);
}
