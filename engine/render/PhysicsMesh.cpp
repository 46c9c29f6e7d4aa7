/*
 * Turns collision triangles, taken from a byte block or from render-mesh geometry, into a quadtree
 * over x and z, then hangs plane-and-box records, mesh colliders and shadow geometry on its
 * leaves. The stages run in a fixed order, since each reads the one before: positions and
 * triangles, planes, bounds and tree, leaf data. Tree nodes and records point into m_triangles, so
 * code that grows or empties that array drops the tree first. Changes to triangles, planes or tree
 * take a new generation number, which leaf hints are checked against. Queries walk down to leaves,
 * and the closing sphere test handles one triangle.
 */
#include "engine/render/PhysicsMesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "engine/core/Checksum.h"
#include "platform/gfx/States.h"
#include "platform/system/System.h"

namespace {

// The root box is widened by the same amount, so a point up to 5 m beyond the outermost corners
// still finds a leaf.
constexpr float   kTreeMargin     = 5.0f;  // triangle extents widen by this into neighbouring boxes
constexpr int32_t kLeafTriangles  = 50;
constexpr float   kLeafMinSize    = 10.0f;
constexpr float   kSoftGroundSink = 0.04f;  // grass and sand sit below the road edge
// Raises the receiver corners above the surface they were copied from, so that the two do not lie
// in one plane.
constexpr float   kShadowLift     = 0.02f;
constexpr int32_t kFileHeader     = 1;

// Little-endian reader over a byte block; every read checks what is left.
struct ByteReader {
    const uint8_t* data = nullptr;
    size_t         size = 0;
    size_t         at   = 0;

    // Takes four bytes or none: on failure the position stays where it was. The subtraction cannot
    // wrap, because the position moves on only after this check has passed.
    bool U32(uint32_t& out)
    {
        if (size - at < 4)
            return false;
        // Each byte is widened to 32 unsigned bits before it is shifted; a byte promoted to int
        // and moved up 24 places could reach the sign bit. The bytes 01 02 00 00 give 0x0201,
        // which is 513.
        out = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
              uint32_t{data[at + 3]} << 24;
        at += 4;
        return true;
    }
    bool Int(int32_t& out)
    {
        uint32_t u = 0;
        if (!U32(u))
            return false;
        out = static_cast<int32_t>(u);
        return true;
    }
    // Copies the bit pattern as it is, so NaN and infinity come through here; callers that need
    // finite values test for them afterwards.
    bool Float(float& out)
    {
        uint32_t u = 0;
        if (!U32(u))
            return false;
        std::memcpy(&out, &u, 4);
        return true;
    }
    size_t Left() const { return size - at; }
};

// Low byte first whatever the machine's own order, to match ByteReader::U32: 513 goes out as 01 02
// 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    PutU32(out, u);
}

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// False for NaN as well.
bool InWorld(Vec3 v)
{
    constexpr float extent = CPhysicsMesh::kWorldExtent;
    return std::fabs(v.x) <= extent && std::fabs(v.y) <= extent && std::fabs(v.z) <= extent;
}

// Sizes the output before reading, so the caller must already have checked count against the bytes
// left. A failed read leaves the vector partly filled, and LoadFromMemory then clears the mesh.
bool ReadVectors(ByteReader& in, int32_t count, std::vector<Vec3>& out)
{
    out.resize(static_cast<size_t>(count));
    for (Vec3& v : out)
        if (!in.Float(v.x) || !in.Float(v.y) || !in.Float(v.z) || !Finite(v))
            return false;
    return true;
}

// Boxes that merely touch count as overlapping, so a triangle whose widened box ends exactly on a
// dividing line is listed on both sides of it.
bool BoxesOverlap(float minX0, float maxX0, float minZ0, float maxZ0, float minX1, float maxX1, float minZ1, float maxZ1)
{
    return minX0 <= maxX1 && minX1 <= maxX0 && minZ0 <= maxZ1 && minZ1 <= maxZ0;
}

}  // namespace

bool CPhysicsMesh::Load(const char* path, ELeafColliders colliders)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t block[16384];
    size_t  got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);

    uint32_t stored = 0;
    if (!LoadFromMemory(bytes.data(), bytes.size(), &stored, colliders))
        return false;
    // Set after loading because LoadFromMemory starts with Clear, which resets the flag.
    m_modified = !FileChecksumMatches(bytes.data(), bytes.size(), stored);
    return true;
}

// Reads the header, the vertex count, the positions, the second vectors, the triangle count, the
// triangles and the checksum, in that order. Planes are taken as stored, not recomputed. Null data
// counts as zero bytes and fails at the first read.
bool CPhysicsMesh::LoadFromMemory(const uint8_t* data, size_t size, uint32_t* storedChecksum,
                                  ELeafColliders colliders)
{
    Clear();
    ByteReader in{data, data ? size : 0};
    int32_t header = 0;
    // A vertex takes 24 bytes here: a position and a second vector, three 4-byte floats apiece.
    // The product is formed in 64 bits, so a huge count cannot wrap round to a small size and
    // pass.
    int32_t vertexCount = 0;
    // Counts come from outside: each must fit in what is left before anything is sized by it.
    bool ok = in.Int(header) && in.Int(vertexCount) && vertexCount >= 0 &&
              static_cast<uint64_t>(vertexCount) * 24 <= in.Left() && ReadVectors(in, vertexCount, m_positions) &&
              ReadVectors(in, vertexCount, m_secondVectors);
    int32_t triangleCount = 0;
    ok = ok && in.Int(triangleCount) && triangleCount >= 0 &&
         static_cast<uint64_t>(triangleCount) * sizeof(PhysicsTriangle) <= in.Left();
    if (ok) {
        m_triangles.SetSize(triangleCount);
        for (PhysicsTriangle& t : m_triangles) {
            ok = in.Int(t.i0) && in.Int(t.i1) && in.Int(t.i2) && in.Float(t.a) && in.Float(t.b) && in.Float(t.c) &&
                 in.Float(t.d) && in.Int(t.material);
            // The index ranges come first: the corner loop below looks up positions with them, and
            // its "ok &&" skips the lookup once a check has failed.
            ok = ok && t.i0 >= 0 && t.i0 < vertexCount && t.i1 >= 0 && t.i1 < vertexCount && t.i2 >= 0 &&
                 t.i2 < vertexCount && Finite(t.Normal()) && std::isfinite(t.d);
            // As in AddGeometry: corners outside the world would let the tree run away.
            for (int32_t corner : {t.i0, t.i1, t.i2})
                ok = ok && InWorld(m_positions[static_cast<size_t>(corner)]);
            if (!ok)
                break;
        }
    }
    if (!ok) {
        sys::DebugOutput("PHYSICS: collision mesh data is damaged\n");
        Clear();
        return false;
    }
    uint32_t stored = 0;
    if (!in.U32(stored))
        stored = 0;
    if (storedChecksum)
        *storedChecksum = stored;
    BuildQuadtree();
    if (colliders == ELeafColliders::Built)
        BuildCollision();
    return true;
}

void CPhysicsMesh::WriteTo(std::vector<uint8_t>& out) const
{
    out.clear();
    PutU32(out, static_cast<uint32_t>(kFileHeader));
    PutU32(out, static_cast<uint32_t>(m_positions.size()));
    for (const Vec3& v : m_positions) {
        PutFloat(out, v.x);
        PutFloat(out, v.y);
        PutFloat(out, v.z);
    }
    for (size_t i = 0; i < m_positions.size(); ++i) {
        // The reader expects as many second vectors as positions, so a missing one is written as a
        // default vector to keep the layout in step.
        Vec3 v = i < m_secondVectors.size() ? m_secondVectors[i] : Vec3{};
        PutFloat(out, v.x);
        PutFloat(out, v.y);
        PutFloat(out, v.z);
    }
    PutU32(out, static_cast<uint32_t>(m_triangles.GetSize()));
    for (const PhysicsTriangle& t : m_triangles) {
        PutU32(out, static_cast<uint32_t>(t.i0));
        PutU32(out, static_cast<uint32_t>(t.i1));
        PutU32(out, static_cast<uint32_t>(t.i2));
        PutFloat(out, t.a);
        PutFloat(out, t.b);
        PutFloat(out, t.c);
        PutFloat(out, t.d);
        PutU32(out, static_cast<uint32_t>(t.material));
    }
    // The checksum is worked out before PutU32 appends anything, so it covers all the bytes ahead
    // of it and not itself.
    PutU32(out, ComputeChecksum(out.data(), out.size()));
}

bool CPhysicsMesh::Save(const char* path) const
{
    std::vector<uint8_t> bytes;
    WriteTo(bytes);
    std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may not reach the disk until then.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// All checks run before the first change, so a rejected batch leaves the positions, the triangles
// and the built tree as they were.
bool CPhysicsMesh::AddGeometry(const void* positions, const void* unused, int32_t vertexCount, int32_t stride,
                               const uint16_t* indices, int32_t triangleCount, const int32_t* materials)
{
    (void)unused;
    if (vertexCount < 0 || triangleCount < 0 || (vertexCount > 0 && (!positions || stride < 12)) ||
        (triangleCount > 0 && !indices))
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(positions);
    auto           vertex = [&](int32_t i) {
        Vec3 v;
        // Copied bytewise, since a vertex at an arbitrary stride need not be aligned for floats.
        // The 12-byte minimum stride covers the x, y and z read here.
        std::memcpy(&v, bytes + static_cast<size_t>(i) * static_cast<size_t>(stride), sizeof v);
        return v;
    };
    // Only the corners matter: a render mesh may hand over vertices no collision triangle uses.
    for (int32_t i = 0; i < triangleCount * 3; ++i)
        if (indices[i] >= vertexCount || !InWorld(vertex(indices[i])))
            return false;
    // The tree points into the triangle array, which is about to grow.
    m_root.reset();
    m_bounds.clear();
    Changed();

    // Incoming indices count from the batch's own first vertex. With 100 vertices already held,
    // local index 3 becomes 103.
    const int32_t base = static_cast<int32_t>(m_positions.size());
    for (int32_t i = 0; i < vertexCount; ++i) {
        m_positions.push_back(vertex(i));
        m_secondVectors.push_back(Vec3{});
    }
    // One flag per vertex of this batch. Without it a corner shared by two grass triangles would
    // sink twice, from 1.00 to 0.92 instead of 0.96. An asphalt triangle using the same vertex
    // follows it down, so the surfaces stay joined.
    std::vector<bool> sunk(static_cast<size_t>(vertexCount), false);
    for (int32_t t = 0; t < triangleCount; ++t) {
        PhysicsTriangle tri;
        tri.i0 = base + indices[t * 3 + 0];
        tri.i1 = base + indices[t * 3 + 1];
        tri.i2 = base + indices[t * 3 + 2];
        tri.material = materials ? materials[t] : Asphalt;
        m_triangles.Add(tri);
        if (materials && (tri.material == Grass || tri.material == Sand)) {
            for (int k = 0; k < 3; ++k) {
                uint16_t local = indices[t * 3 + k];
                if (!sunk[local]) {
                    sunk[local] = true;
                    m_positions[static_cast<size_t>(base + local)].y -= kSoftGroundSink;
                }
            }
        }
    }
    return true;
}

// Adds to whatever the mesh already holds. A mesh the source declines to give is skipped, while
// one that AddGeometry rejects empties everything.
bool CPhysicsMesh::BuildFromGeometry(const IPhysicsGeometrySource& source, bool withCollision)
{
    for (int32_t i = 0; i < source.GetMeshCount(); ++i) {
        PhysicsGeometryView view;
        if (!source.GetMeshGeometry(i, view))
            continue;
        if (!AddGeometry(view.positions, nullptr, view.vertexCount, view.stride, view.indices, view.triangleCount,
                         view.materials)) {
            Clear();
            return false;
        }
    }
    // Planes come before the tree because the leaf records made in BuildQuadtree copy them.
    ComputeTrianglePlanes();
    BuildQuadtree();
    if (withCollision)
        BuildCollision();
    return true;
}

void CPhysicsMesh::FillLeafRecords(PhysicsQuadNode& node)
{
    for (auto& child : node.children)
        if (child)
            FillLeafRecords(*child);
    if (!m_leafRecords) {
        // Swapping with an empty vector gives the memory back; clear would keep the capacity.
        std::vector<PhysicsTriangleRecord>().swap(node.records);
        return;
    }
    node.records.clear();
    node.records.reserve(static_cast<size_t>(node.triangles.GetSize()));
    for (const PhysicsTriangle* t : node.triangles)
        node.records.push_back({t, t->Normal(), t->d, GetBounds(t)});
}

void CPhysicsMesh::ComputeTrianglePlanes()
{
    for (PhysicsTriangle& t : m_triangles) {
        Vec3 p0 = m_positions[static_cast<size_t>(t.i0)];
        Vec3 p1 = m_positions[static_cast<size_t>(t.i1)];
        Vec3 p2 = m_positions[static_cast<size_t>(t.i2)];
        // Relies on the corner order i2, i1, i0. For p0 (0,2,0), p1 (1,2,0) and p2 (0,2,1) the
        // cross product points up, giving the normal (0,1,0) and d = -2. A point at height 5 then
        // measures 5 - 2 = 3 above the plane.
        Vec3 n = Normalize(Cross(p1 - p2, p0 - p2));
        t.a = n.x;
        t.b = n.y;
        t.c = n.z;
        t.d = -Dot(n, p2);
    }
    Changed();
    if (m_root)
        FillLeafRecords(*m_root);  // the leaves keep copies of the planes
}

// GetBounds answers with this box for a triangle it has no bounds for. No finite point falls
// outside it, so an early box test cannot wrongly drop such a triangle.
const PhysicsTriangleBounds CPhysicsMesh::s_everything{{-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}};

void CPhysicsMesh::BuildQuadtree()
{
    m_root.reset();
    m_bounds.clear();
    Changed();
    if (m_triangles.IsEmpty())
        return;
    // Kept in the order of m_triangles: FillQuadrants and GetBounds turn a triangle's address into
    // an index into this list.
    m_bounds.reserve(static_cast<size_t>(m_triangles.GetSize()));
    for (const PhysicsTriangle& t : m_triangles) {
        const Vec3 p0 = m_positions[static_cast<size_t>(t.i0)];
        const Vec3 p1 = m_positions[static_cast<size_t>(t.i1)];
        const Vec3 p2 = m_positions[static_cast<size_t>(t.i2)];
        m_bounds.push_back({{std::min({p0.x, p1.x, p2.x}), std::min({p0.y, p1.y, p2.y}), std::min({p0.z, p1.z, p2.z})},
                            {std::max({p0.x, p1.x, p2.x}), std::max({p0.y, p1.y, p2.y}), std::max({p0.z, p1.z, p2.z})}});
    }
    float minX = INFINITY, maxX = -INFINITY, minZ = INFINITY, maxZ = -INFINITY;
    for (const PhysicsTriangle& t : m_triangles) {
        for (int32_t index : {t.i0, t.i1, t.i2}) {
            Vec3 p = m_positions[static_cast<size_t>(index)];
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minZ = std::min(minZ, p.z);
            maxZ = std::max(maxZ, p.z);
        }
    }
    m_root = std::make_unique<PhysicsQuadNode>();
    m_root->minX = minX - kTreeMargin;
    m_root->maxX = maxX + kTreeMargin;
    m_root->minZ = minZ - kTreeMargin;
    m_root->maxZ = maxZ + kTreeMargin;
    m_root->triangles.SetSize(m_triangles.GetSize());
    for (int32_t i = 0; i < m_triangles.GetSize(); ++i)
        m_root->triangles[i] = &m_triangles[i];
    // The root list already holds one reference per triangle, so the splits may add the rest of
    // the allowance: 1000 triangles leave 31 * 1000 = 31000.
    int64_t referencesLeft = (kTreeReferencesPerTriangle - 1) * m_triangles.GetSize();
    // The root is split even when it holds few triangles: "always" waives the separation and
    // budget tests, though not the box test. Records are filled afterwards, when the leaf lists
    // are final.
    SplitNode(*m_root, 0, true, referencesLeft);
    FillLeafRecords(*m_root);
}

// Works on local quadrants and attaches them only once the split is accepted, so a refusal leaves
// the node a leaf with its list whole. A node of 60 triangles whose quadrants take 20, 20, 25 and
// 15 grows the lists by 20, and that comes off the budget.
bool CPhysicsMesh::SplitNode(PhysicsQuadNode& node, int32_t depth, bool always, int64_t& referencesLeft)
{
    const float midX = (node.minX + node.maxX) * 0.5f;
    const float midZ = (node.minZ + node.maxZ) * 0.5f;
    // A box a float step or two wide has a middle on one of its ends: its quadrants would equal it.
    if (!(node.minX < midX && midX < node.maxX && node.minZ < midZ && midZ < node.maxZ))
        return false;
    std::unique_ptr<PhysicsQuadNode> children[4];
    for (int i = 0; i < 4; ++i) {
        children[i] = std::make_unique<PhysicsQuadNode>();
        PhysicsQuadNode& child = *children[i];
        // Bit 0 of the number selects high x and bit 1 high z. GetLeafAt computes child numbers
        // the same way, so the two must change together.
        child.minX = (i & 1) ? midX : node.minX;
        child.maxX = (i & 1) ? node.maxX : midX;
        child.minZ = (i & 2) ? midZ : node.minZ;
        child.maxZ = (i & 2) ? node.maxZ : midZ;
    }
    FillQuadrants(node.triangles, children);
    int64_t added = 0;
    bool    separates = false;
    for (const auto& child : children) {
        added += child->triangles.GetSize();
        separates = separates || child->triangles.GetSize() < node.triangles.GetSize();
    }
    // Four copies of one list answer no query better than the list itself; past the budget the
    // remaining nodes stay coarser leaves, which still hold every triangle near them.
    const int64_t growth = added - node.triangles.GetSize();
    if (!always && (!separates || growth > referencesLeft))
        return false;
    referencesLeft -= growth;
    for (int i = 0; i < 4; ++i)
        node.children[i] = std::move(children[i]);
    node.triangles.RemoveAll();
    // A quadrant with exactly 50 triangles, or with a side of exactly 10, stays a leaf; 51
    // triangles in a 12 by 12 box are tried again. The budget is shared by reference and spent
    // depth first, so earlier quadrants draw on it before later ones.
    for (auto& child : node.children)
        if (child->triangles.GetSize() > kLeafTriangles && child->maxX - child->minX > kLeafMinSize &&
            child->maxZ - child->minZ > kLeafMinSize && depth + 1 < kMaxTreeDepth)
            SplitNode(*child, depth + 1, false, referencesLeft);
    return true;
}

void CPhysicsMesh::FillQuadrants(const PhysicsTriangleList& parentList, std::unique_ptr<PhysicsQuadNode> (&children)[4])
{
    // One walk over the parent's list with each triangle's kept bounds, widened by the margin, marks
    // the quadrants it reaches; each quadrant is then sized once and filled in the list's order.
    const PhysicsTriangle*    first = m_triangles.GetData();
    const int32_t             count = parentList.GetSize();
    std::vector<uint8_t>      reaches(static_cast<size_t>(count));
    int32_t                   sizes[4] = {};
    for (int32_t n = 0; n < count; ++n) {
        // The address difference is the triangle's index, which holds because the lists point into
        // m_triangles itself.
        const PhysicsTriangleBounds& b = m_bounds[static_cast<size_t>(parentList[n] - first)];
        // A triangle spanning x 8 to 9 is widened to 3 to 14. With the middle at 10 it reaches
        // both x halves, and if it stays below the z middle its mask has bits 0 and 1 set, value
        // 3.
        const float minX = b.min.x - kTreeMargin, maxX = b.max.x + kTreeMargin;
        const float minZ = b.min.z - kTreeMargin, maxZ = b.max.z + kTreeMargin;
        uint8_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            const PhysicsQuadNode& c = *children[i];
            if (BoxesOverlap(minX, maxX, minZ, maxZ, c.minX, c.maxX, c.minZ, c.maxZ)) {
                mask = static_cast<uint8_t>(mask | (1u << i));
                ++sizes[i];
            }
        }
        reaches[static_cast<size_t>(n)] = mask;
    }
    for (int i = 0; i < 4; ++i) {
        PhysicsTriangleList& list = children[i]->triangles;
        list.SetSize(sizes[i]);
        int32_t at = 0;
        for (int32_t n = 0; n < count; ++n)
            if (reaches[static_cast<size_t>(n)] & (1u << i))
                list[at++] = parentList[n];
    }
}

void CPhysicsMesh::BuildCollision()
{
    if (m_root)
        BuildLeafCollision(*m_root);
}

void CPhysicsMesh::BuildLeafCollision(PhysicsQuadNode& node)
{
    for (auto& child : node.children)
        if (child)
            BuildLeafCollision(*child);
    // Clearing the mark makes a leaf that was already tried build again.
    node.collisionTried = false;
    BuildOneLeafCollider(node);
}

void CPhysicsMesh::BuildOneLeafCollider(PhysicsQuadNode& leaf) const
{
    if (leaf.collisionTried)
        return;
    // Marked before the work begins, so an empty leaf or a failed build is not tried again on
    // later requests.
    leaf.collisionTried = true;
    if (leaf.triangles.IsEmpty())
        return;
    std::vector<int32_t> indices;
    indices.reserve(static_cast<size_t>(leaf.triangles.GetSize()) * 3);
    for (const PhysicsTriangle* t : leaf.triangles) {
        // Corners go in as i2, i1, i0, the order the stored plane is based on, so the collider's
        // winding agrees with the triangle's normal.
        indices.push_back(t->i2);
        indices.push_back(t->i1);
        indices.push_back(t->i0);
    }
    // The indices number the mesh's whole position array, so that array is passed entire rather
    // than a leaf's share of it.
    leaf.collisionCreated = leaf.collision.Create(m_positions.data(), GetVertexCount(), indices.data(),
                                                  leaf.triangles.GetSize());
}

const CTriMeshCollider* CPhysicsMesh::LeafCollider(PhysicsQuadNode& leaf) const
{
    BuildOneLeafCollider(leaf);
    return leaf.collisionCreated && leaf.collision.GetGeom() ? &leaf.collision : nullptr;
}

void CPhysicsMesh::BuildShadowReceivers(CShader* effect, Vec3 lightDirection)
{
    if (m_root)
        BuildLeafShadowReceivers(*m_root, effect, lightDirection);
}

void CPhysicsMesh::BuildLeafShadowReceivers(PhysicsQuadNode& node, CShader* effect, Vec3 lightDirection)
{
    for (auto& child : node.children)
        if (child)
            BuildLeafShadowReceivers(*child, effect, lightDirection);
    // Dropped before anything else, so a rebuild in which no triangle qualifies leaves null rather
    // than the old receiver.
    node.shadowReceiver.reset();
    if (node.triangles.IsEmpty())
        return;
    std::vector<ShadowReceiverVertex> vertices;
    std::vector<uint16_t>             indices;
    // The track's corners the leaf's receivers share, once each: neighbouring triangles meet at
    // most corners, so a leaf keeps a third to a sixth of three corners a triangle.
    std::unordered_map<int32_t, uint16_t> corners;
    uint32_t                              place = 0;  // where the triangle's corners start in the leaf's list
    for (const PhysicsTriangle* t : node.triangles) {
        // Advances for skipped triangles too, so the limit below depends on the place in the
        // leaf's list. The 21845th triangle starts at 65532 and ends at 65534, which passes; the
        // next starts at 65535 and does not.
        const uint32_t first = place;
        place += 3;
        // A receiver's normal points against the light direction, and its slope is below about 45
        // degrees (n.y above 0.7). The planes must therefore be computed before this runs.
        Vec3 n = t->Normal();
        // The reach of 16-bit indices over three corners a leaf triangle: a leaf this crowded keeps
        // only the triangles that range reaches. Only the receiving triangles are kept, in order.
        if (!(Dot(n, lightDirection) < 0.0f && n.y > 0.7f && first + 2 <= 0xFFFFu))
            continue;
        for (int32_t index : {t->i0, t->i1, t->i2}) {
            // The current vertex count is the number a new corner would get; for a corner already
            // known it is ignored and the earlier number comes back. Two triangles sharing an edge
            // make 4 vertices and 6 indices.
            auto [at, added] = corners.try_emplace(index, static_cast<uint16_t>(vertices.size()));
            if (added) {
                Vec3 p = m_positions[static_cast<size_t>(index)];
                vertices.push_back({p.x, p.y + kShadowLift, p.z, 0xFFFFFFFFu});
            }
            indices.push_back(at->second);
        }
    }
    if (indices.empty())
        return;
    auto geometry = std::make_unique<ShadowReceiverGeometry>();
    geometry->effect = effect;
    const int32_t vertexCount = static_cast<int32_t>(vertices.size());
    const int32_t indexCount = static_cast<int32_t>(indices.size());
    C3DMesh& mesh = geometry->mesh;
    // Stride and pointers are checked as well as the result, because the views below read the
    // mesh's bytes as ShadowReceiverVertex. A failure leaves the leaf without a receiver.
    if (!mesh.CreateFromMemory(gfx::kFvfXyz | gfx::kFvfDiffuse, vertices.data(), vertexCount,
                               sizeof(ShadowReceiverVertex), indices.data(), indexCount)
        || mesh.GetStride() != static_cast<int32_t>(sizeof(ShadowReceiverVertex)) || !mesh.VertexBytes()
        || !mesh.IndexData())
        return;
    mesh.AddSubset("none", 0, 0, vertexCount, 0, indexCount / 3, effect);
    // The mesh's own arrays keep their place: nothing changes the receiver mesh after this.
    geometry->vertices = {reinterpret_cast<const ShadowReceiverVertex*>(mesh.VertexBytes()), vertices.size()};
    geometry->indices = {mesh.IndexData(), indices.size()};
    // Only the owning pointer moves; the mesh stays where it is on the heap, so the views into its
    // arrays remain right.
    node.shadowReceiver = std::move(geometry);
}

// Height plays no part. The root's edges count as inside, and a point exactly on a middle goes to
// the low side.
PhysicsQuadNode* CPhysicsMesh::GetLeafAt(Vec3 position) const
{
    PhysicsQuadNode* node = m_root.get();
    if (!node || position.x < node->minX || position.x > node->maxX || position.z < node->minZ ||
        position.z > node->maxZ)
        return nullptr;
    while (!node->IsLeaf()) {
        const float midX = (node->minX + node->maxX) * 0.5f;
        const float midZ = (node->minZ + node->maxZ) * 0.5f;
        // With both middles at 10, x = 12 and z = 4 give 1 + 0, the high-x, low-z quadrant. An
        // inner node has all four children, so the result needs no null test.
        int child = (position.x <= midX ? 0 : 1) + (position.z <= midZ ? 0 : 2);
        node = node->children[child].get();
    }
    return node;
}

// Uses its own stack instead of recursion and discards a subtree as soon as its box misses the
// rectangle; touching edges count as meeting. Results are appended, so a caller reusing the vector
// must empty it between queries.
void CPhysicsMesh::GetLeavesIn(float minX, float minZ, float maxX, float maxZ, std::vector<PhysicsQuadNode*>& out) const
{
    std::vector<PhysicsQuadNode*> open;
    if (m_root)
        open.push_back(m_root.get());
    while (!open.empty()) {
        PhysicsQuadNode* node = open.back();
        open.pop_back();
        if (node->maxX < minX || node->minX > maxX || node->maxZ < minZ || node->minZ > maxZ)
            continue;
        if (node->IsLeaf()) {
            out.push_back(node);
            continue;
        }
        for (auto& child : node->children)
            if (child)
                open.push_back(child.get());
    }
}

PhysicsQuadNode* CPhysicsMesh::GetLeafAt(Vec3 position, PhysicsLeafHint& hint) const
{
    // Strictly inside a leaf's box, a point is on that leaf's side of every middle the walk down
    // compares with (the children share their parent's middles), so the walk would end there too.
    if (hint.mesh == this && hint.generation == m_generation && hint.leaf) {
        // The leaf is read only after the generation has matched: rebuilding or clearing frees the
        // nodes, and an old pointer would dangle.
        const PhysicsQuadNode& leaf = *hint.leaf;
        if (position.x > leaf.minX && position.x < leaf.maxX && position.z > leaf.minZ && position.z < leaf.maxZ)
            return hint.leaf;
    }
    hint.mesh = this;
    hint.generation = m_generation;
    // Outside the root box this stores null, and the next query then walks the tree again.
    hint.leaf = GetLeafAt(position);
    return hint.leaf;
}

// One counter serves all meshes, so a new mesh placed at an old one's address still gets a
// different number. Being atomic, it gives distinct values across threads. The first value is 1,
// so a fresh hint's 0 matches none.
uint64_t CPhysicsMesh::NextGeneration()
{
    static std::atomic<uint64_t> s_next{0};
    return ++s_next;
}

void CPhysicsMesh::Changed() { m_generation = NextGeneration(); }

// The reference is to the leaf's own list and lasts until the tree is dropped; outside the tree it
// is to a member list, so it does not refer to a temporary.
const PhysicsTriangleList& CPhysicsMesh::GetTrianglesAt(Vec3 position) const
{
    const PhysicsQuadNode* leaf = GetLeafAt(position);
    return leaf ? leaf->triangles : m_emptyList;
}

void CPhysicsMesh::Clear()
{
    m_root.reset();
    m_bounds.clear();
    Changed();
    m_triangles.RemoveAll();
    m_positions.clear();
    m_secondVectors.clear();
    m_modified = false;
}

// One-sided: a centre behind the plane, or more than a radius in front of it, makes no contact. A
// centre projecting into the triangle is a face contact; otherwise the edges are tried.
bool SphereTriangleContact(const Sphere& sphere, const PhysicsTriangle& triangle, const CPhysicsMesh& mesh,
                           Vec3& point, float& depth)
{
    const Vec3* p = mesh.GetPositions();
    const Vec3  n = triangle.Normal();
    const float radius = sphere.radius;
    const float dist = Dot(n, sphere.centre) + triangle.d;
    // Written as a negated range so that a NaN distance is rejected too.
    if (!(dist >= 0.0f && dist <= radius))
        return false;
    const Vec3 projected = sphere.centre - n * dist;
    if (PointInTriangle(projected, p[triangle.i0], p[triangle.i1], p[triangle.i2])) {
        // The contact is the sphere's deepest point along the normal. Radius 0.5 at distance 0.3
        // gives depth 0.2.
        point = sphere.centre - n * radius;
        depth = radius - dist;
        return true;
    }
    // Gives the radius of the circle the plane cuts from the sphere: 0.5 at distance 0.3 has ratio
    // 0.6, whose sine is 0.8, so r is 0.4. A zero radius takes ratio 1 and r becomes 0 without a
    // division.
    const float ratio = radius > 0.0f ? std::clamp(dist / radius, -1.0f, 1.0f) : 1.0f;
    const float r = radius * std::sin(std::acos(ratio));
    const int32_t corners[3] = {triangle.i0, triangle.i1, triangle.i2};
    Vec3 edge;
    if (!ClosestPointOnTriangleEdges(p, corners, projected, r * r, edge))
        return false;
    const Vec3  w = edge - sphere.centre;
    const float wn = Dot(w, n);
    const float discriminant = wn * wn - (LengthSquared(w) - radius * radius);
    if (discriminant < 0.0f)
        return false;
    // Solves |w - n s| = radius for the larger s, the distance from the edge point against the
    // normal to the sphere's surface. With radius 0.5, distance 0.3 and an edge 0.2 to the side,
    // wn is -0.3, the discriminant 0.21 and s about 0.158. At 0.4 to the side s falls to 0, so
    // depth fades out as the sphere slides off the edge.
    const float s = wn + std::sqrt(discriminant);
    point = edge - n * s;
    depth = s;
    return true;
}
