#pragma once
// The track's static collision triangles: read from a ".phy" file or built from render-mesh
// geometry, indexed by a quadtree over the ground plane (x, z; y is up). Every non-empty leaf
// carries a mesh collider for the small track objects; the shadow copy of the track keeps
// shadow-receiver geometry in its leaves.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/Array.h"
#include "engine/core/Geometry.h"
#include "engine/render/3DMesh.h"
#include "engine/render/TriMeshCollider.h"

enum ESurfaceType : int32_t {
    Asphalt  = 0,
    Grass    = 1,
    Sand     = 2,
    Rumble   = 3,
    Concrete = 4,
};

// In memory and in ".phy": 32 bytes. The plane is that of the corners in the order i2, i1, i0.
struct PhysicsTriangle {
    int32_t i0       = 0;
    int32_t i1       = 0;
    int32_t i2       = 0;
    float   a        = 0.0f;  // unit normal
    float   b        = 0.0f;
    float   c        = 0.0f;
    float   d        = 0.0f;  // a x + b y + c z + d = 0 on the plane
    int32_t material = 0;     // ESurfaceType

    Vec3 Normal() const { return {a, b, c}; }
};
static_assert(sizeof(PhysicsTriangle) == 32);

using PhysicsTriangleList = CArray<const PhysicsTriangle*>;

// Axis-aligned box of a triangle's corners: a point of the triangle lies inside it, so a test
// against the box can rule a triangle out before the exact one.
struct PhysicsTriangleBounds {
    Vec3 min;
    Vec3 max;

    // Every comparison is made, joined without branches: over a leaf the answers come in no order
    // a branch predictor could learn.
    bool Contains(Vec3 p) const
    {
        return (p.x >= min.x) & (p.x <= max.x) & (p.y >= min.y) & (p.y <= max.y) & (p.z >= min.z) & (p.z <= max.z);
    }
    bool Overlaps(Vec3 lo, Vec3 hi) const
    {
        return (lo.x <= max.x) & (min.x <= hi.x) & (lo.y <= max.y) & (min.y <= hi.y) & (lo.z <= max.z) & (min.z <= hi.z);
    }
};

// A leaf triangle's plane and box kept beside it, in the leaf's list order: loops that test every
// triangle of a leaf read these one after another instead of reaching into the whole mesh.
struct PhysicsTriangleRecord {
    const PhysicsTriangle* triangle = nullptr;
    Vec3                   normal;
    float                  d = 0.0f;
    PhysicsTriangleBounds  box;
};

// Position + diffuse colour (B, G, R, A bytes), as the shadow-receiver mesh is laid out.
struct ShadowReceiverVertex {
    float    x = 0.0f;
    float    y = 0.0f;
    float    z = 0.0f;
    uint32_t diffuse = 0;
};
static_assert(sizeof(ShadowReceiverVertex) == 16);

// One leaf's shadow receiver: the mesh the race renderer draws (one subset "none" with the
// effect), and views of the arrays it was made from. The mesh holds the only copy: a track's
// receivers are tens of megabytes.
struct ShadowReceiverGeometry {
    std::span<const ShadowReceiverVertex> vertices;  // the receiving triangles' corners, each once
    std::span<const uint16_t>             indices;   // the receiving triangles, in the leaf's order
    CShader*                              effect = nullptr;  // not owned
    C3DMesh                               mesh;
};

struct PhysicsQuadNode {
    float minX = 0.0f;
    float maxX = 0.0f;
    float minZ = 0.0f;
    float maxZ = 0.0f;
    PhysicsTriangleList                     triangles;  // leaves only
    std::vector<PhysicsTriangleRecord>      records;    // leaves only: one per triangle, same order
    CTriMeshCollider                        collision;
    bool                                    collisionCreated = false;
    bool                                    collisionTried = false;  // built, or failed to build
    std::unique_ptr<ShadowReceiverGeometry> shadowReceiver;  // null when nothing receives
    // low-x/low-z, high-x/low-z, low-x/high-z, high-x/high-z; all null in a leaf
    std::unique_ptr<PhysicsQuadNode> children[4];

    bool IsLeaf() const { return !children[0]; }
};

// One render mesh's geometry as the collision builder reads it.
struct PhysicsGeometryView {
    const void*     positions = nullptr;  // first vertex's x, y, z floats
    int32_t         vertexCount = 0;
    int32_t         stride = 0;           // bytes from one vertex to the next
    const uint16_t* indices = nullptr;    // three per triangle
    int32_t         triangleCount = 0;
    const int32_t*  materials = nullptr;  // one ESurfaceType per triangle, or null for asphalt
};

// What the level loader hands over: the meshes in the order they are added.
class IPhysicsGeometrySource {
public:
    virtual ~IPhysicsGeometrySource() = default;
    virtual int32_t GetMeshCount() const = 0;
    virtual bool    GetMeshGeometry(int32_t index, PhysicsGeometryView& out) const = 0;
};

class CPhysicsMesh;

// The leaf a query found last, for the next query from nearby: a car is in the same leaf step
// after step. Valid only for the mesh and the tree it came from; the mesh checks that itself.
struct PhysicsLeafHint {
    const CPhysicsMesh* mesh = nullptr;
    uint64_t            generation = 0;
    PhysicsQuadNode*    leaf = nullptr;
};

// When the leaves' mesh colliders are built: all of them as the tree is, or each the first time
// LeafCollider asks for it (a race touches few leaves with small objects; building every one
// made up most of a level's load).
enum class ELeafColliders { Built, OnDemand };

class CPhysicsMesh {
public:
    CPhysicsMesh() = default;
    CPhysicsMesh(const CPhysicsMesh&) = delete;
    CPhysicsMesh& operator=(const CPhysicsMesh&) = delete;
    virtual ~CPhysicsMesh() { Clear(); }

    // Nothing of a track lies farther from the origin along any axis; past this a float step grows
    // towards the leaf size and halving a box stops making it smaller. Car snapshots keep the same.
    static constexpr float kWorldExtent = 1.0e5f;  // m
    // A root spanning the whole world comes down to 10 m leaves by depth 15: deeper is never needed.
    static constexpr int32_t kMaxTreeDepth = 16;
    // Leaf lists hold at most this many references per triangle in all; the sample tracks use
    // about 11. Triangles overlapping everywhere would otherwise fill the tree down to 10 m leaves.
    static constexpr int64_t kTreeReferencesPerTriangle = 32;

    // False when the file cannot be opened or does not hold a whole, sound mesh (no triangle corner
    // may lie past kWorldExtent); the mesh is then left empty. A checksum mismatch only sets modified.
    bool Load(const char* path, ELeafColliders colliders = ELeafColliders::Built);
    // Load without the checksum check; storedChecksum is the file's last field, 0 when missing.
    bool LoadFromMemory(const uint8_t* data, size_t size, uint32_t* storedChecksum = nullptr,
                        ELeafColliders colliders = ELeafColliders::Built);
    // The same layout back; header 1, checksum of every byte before it. False when it cannot write.
    bool Save(const char* path) const;
    void WriteTo(std::vector<uint8_t>& out) const;

    // Appends vertices (read with stride) and triangles, indices offset by the previous vertex count.
    // With materials, vertices used by new grass or sand triangles sink 0.04 once. Planes are not
    // computed. False, with nothing added, when an index is out of range or a corner lies past
    // kWorldExtent along an axis (or is not a number). Drops a built tree.
    bool AddGeometry(const void* positions, const void* unused, int32_t vertexCount, int32_t stride,
                     const uint16_t* indices, int32_t triangleCount, const int32_t* materials);
    // AddGeometry for every mesh, then planes, quadtree and, when asked, the leaf colliders.
    bool BuildFromGeometry(const IPhysicsGeometrySource& source, bool withCollision);
    void ComputeTrianglePlanes();
    // Leaves of at most 50 triangles unless 10 m or less wide, within kMaxTreeDepth and
    // kTreeReferencesPerTriangle; a split that separates no triangles is not made below the root.
    void BuildQuadtree();
    void BuildCollision();
    void BuildShadowReceivers(CShader* effect, Vec3 lightDirection);
    // Whether the leaves keep their triangles' records (on by default; a setting that Clear keeps).
    // A mesh that is only drawn from, never collided with, needs none: they are its largest part.
    void KeepLeafRecords(bool keep) { m_leafRecords = keep; }

    const PhysicsTriangleList& GetTrianglesAt(Vec3 position) const;  // empty outside the root box
    PhysicsQuadNode*           GetLeafAt(Vec3 position) const;       // null outside the root box
    // The same leaf as GetLeafAt, without walking the tree when the position lies strictly inside
    // the hint's leaf; the hint then holds the leaf found.
    PhysicsQuadNode*           GetLeafAt(Vec3 position, PhysicsLeafHint& hint) const;
    // Changes whenever the triangles, their planes or the tree do, and differs between meshes:
    // what was worked out from a leaf stays right while it is the same.
    uint64_t                   Generation() const { return m_generation; }
    // The leaf's mesh collider, built now when it has not been; null for an empty leaf or one
    // whose build failed. Not for several threads at once: the small objects collide on one.
    const CTriMeshCollider*    LeafCollider(PhysicsQuadNode& leaf) const;
    // Every leaf whose box meets the ground rectangle [minX, maxX] x [minZ, maxZ], appended to out.
    void GetLeavesIn(float minX, float minZ, float maxX, float maxZ, std::vector<PhysicsQuadNode*>& out) const;
    void                       Clear();

    const Vec3*            GetPositions() const { return m_positions.data(); }
    int32_t                GetVertexCount() const { return static_cast<int32_t>(m_positions.size()); }
    const CArray<PhysicsTriangle>& GetTriangles() const { return m_triangles; }
    // Box of a triangle of this mesh, kept by BuildQuadtree; everything for one it does not know.
    const PhysicsTriangleBounds&   GetBounds(const PhysicsTriangle* triangle) const
    {
        // Compared as addresses: a triangle of another mesh is no element of this array.
        const uintptr_t at = reinterpret_cast<uintptr_t>(triangle);
        const uintptr_t first = reinterpret_cast<uintptr_t>(m_triangles.GetData());
        const size_t    index = static_cast<size_t>(at - first) / sizeof(PhysicsTriangle);
        return at >= first && index < m_bounds.size() ? m_bounds[index] : s_everything;
    }
    const PhysicsQuadNode* GetRoot() const { return m_root.get(); }
    bool                   IsModified() const { return m_modified; }

private:
    // The triangles of parentList near node's box.
    // The triangles of parentList that reach each of the four quadrants, from m_bounds.
    void FillQuadrants(const PhysicsTriangleList& parentList, std::unique_ptr<PhysicsQuadNode> (&children)[4]);
    // Splits node into its quadrants, and those that are crowded and wide in turn; unless always,
    // a split that does not shrink the box, separate any triangles or fit in referencesLeft (what
    // the leaf lists may still add) is not made.
    bool SplitNode(PhysicsQuadNode& node, int32_t depth, bool always, int64_t& referencesLeft);
    void BuildLeafCollision(PhysicsQuadNode& node);
    void BuildOneLeafCollider(PhysicsQuadNode& leaf) const;
    void BuildLeafShadowReceivers(PhysicsQuadNode& node, CShader* effect, Vec3 lightDirection);
    void FillLeafRecords(PhysicsQuadNode& node);
    void Changed();  // a new generation

    std::vector<Vec3>       m_positions;
    std::vector<Vec3>       m_secondVectors;  // kept from the file; nothing reads them
    std::vector<PhysicsTriangleBounds> m_bounds;  // one per triangle, with the tree
    static const PhysicsTriangleBounds s_everything;
    CArray<PhysicsTriangle> m_triangles;
    PhysicsTriangleList     m_emptyList;
    std::unique_ptr<PhysicsQuadNode> m_root;
    bool                    m_modified = false;
    bool                    m_leafRecords = true;
    uint64_t                m_generation = NextGeneration();

    static uint64_t NextGeneration();
};

// Sphere against one triangle of mesh: the contact point and depth when they touch.
bool SphereTriangleContact(const Sphere& sphere, const PhysicsTriangle& triangle, const CPhysicsMesh& mesh,
                           Vec3& point, float& depth);
