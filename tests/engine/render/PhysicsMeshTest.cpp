/*
 * Checks a collision mesh from raw triangles to the data hung on its quadtree. Geometry goes in
 * through AddGeometry, planes are computed, and BuildQuadtree sorts the triangles by x and z into
 * leaves, which then carry records, colliders and shadow receivers. ForEachLeaf walks the finished
 * tree so that leaves can be compared with a plain search over all triangles. Leaf lists point
 * into the mesh's own triangle array and belong to the tree that was built last. The file tests
 * write bytes field by field, load them and look at what is accepted, and the last tests cover
 * sphere contacts and triangle boxes.
 */
#include "engine/render/PhysicsMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ode/ode.h>
#include <unistd.h>

#include "engine/core/Checksum.h"

namespace {

// ODE has to be initialised before a geom or a triangle mesh is created and closed after the last
// one is gone. An environment does this once around the whole run, not once for each test.
class PhysicsLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { dInitODE2(0); }
    void TearDown() override { dCloseODE(); }
};
// The static initialiser registers the environment before the tests start. GoogleTest takes
// ownership of the object and deletes it, so the pointer must not be deleted here.
const auto* const s_physicsEnvironment = ::testing::AddGlobalTestEnvironment(new PhysicsLibraryEnvironment);

// Made-up geometry: a flat grid of quads on y = height, cells of `cell` metres, two triangles each,
// wound so that the plane normal points up.
struct Grid {
    std::vector<Vec3>     positions;
    // Three for each triangle. Being 16 bits wide, they limit a grid to 65536 vertices.
    std::vector<uint16_t> indices;
    std::vector<int32_t>  materials;
};

// Vertices are stored row by row along x, which the index lambda relies on. A grid of 4 x 5 cells
// has 5 x 6 = 30 vertices and 40 triangles.
Grid MakeGrid(int cellsX, int cellsZ, float cell, float x0 = 0.0f, float z0 = 0.0f, float height = 0.0f)
{
    Grid g;
    for (int z = 0; z <= cellsZ; ++z)
        for (int x = 0; x <= cellsX; ++x)
            g.positions.push_back({x0 + x * cell, height, z0 + z * cell});
    auto at = [&](int x, int z) { return static_cast<uint16_t>(z * (cellsX + 1) + x); };
    for (int z = 0; z < cellsZ; ++z)
        for (int x = 0; x < cellsX; ++x) {
            // i0, i1, i2 such that (P1 - P2) x (P0 - P2) points up
            for (uint16_t i : {at(x, z), at(x + 1, z), at(x, z + 1)})
                g.indices.push_back(i);
            for (uint16_t i : {at(x + 1, z), at(x + 1, z + 1), at(x, z + 1)})
                g.indices.push_back(i);
            // One entry for each of the cell's two triangles, since materials are counted by
            // triangle and not by cell.
            g.materials.push_back(Asphalt);
            g.materials.push_back(Asphalt);
        }
    return g;
}

// Materials are left out unless asked for, because soft ground lowers its vertices and would shift
// the expected heights. A failed assertion ends just this helper; the calling test goes on with
// the failure recorded.
void AddGrid(CPhysicsMesh& mesh, const Grid& g, bool withMaterials = false)
{
    ASSERT_TRUE(mesh.AddGeometry(g.positions.data(), nullptr, static_cast<int32_t>(g.positions.size()), sizeof(Vec3),
                                 g.indices.data(), static_cast<int32_t>(g.indices.size() / 3),
                                 withMaterials ? g.materials.data() : nullptr));
}

// Can be called on a mesh that already holds geometry: the grid is added to what is there and the
// tree is built anew over both.
void BuildMesh(CPhysicsMesh& mesh, const Grid& g)
{
    AddGrid(mesh, g);
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
}

// Goes depth first in child order, so two trees of the same shape are visited leaf by leaf in the
// same order. Tests that collect the leaves of two meshes and pair them by index depend on this.
void ForEachLeaf(const PhysicsQuadNode& node, int depth, const std::function<void(const PhysicsQuadNode&, int)>& f)
{
    if (node.IsLeaf()) {
        f(node, depth);
        return;
    }
    for (const auto& child : node.children) {
        ASSERT_TRUE(child) << "a node has either no child or four";
        ForEachLeaf(*child, depth + 1, f);
    }
}

// What a leaf must hold: every triangle whose x/z extent widened by 5 touches the leaf's box.
std::vector<const PhysicsTriangle*> ExpectedInBox(const CPhysicsMesh& mesh, const PhysicsQuadNode& leaf)
{
    // Filled in the order of the mesh's triangles. Comparing it with a leaf's list therefore
    // checks the order and the absence of duplicates as well as the content.
    std::vector<const PhysicsTriangle*> out;
    const Vec3* p = mesh.GetPositions();
    for (const PhysicsTriangle& t : mesh.GetTriangles()) {
        float minX = std::min({p[t.i0].x, p[t.i1].x, p[t.i2].x}) - 5.0f;
        float maxX = std::max({p[t.i0].x, p[t.i1].x, p[t.i2].x}) + 5.0f;
        float minZ = std::min({p[t.i0].z, p[t.i1].z, p[t.i2].z}) - 5.0f;
        float maxZ = std::max({p[t.i0].z, p[t.i1].z, p[t.i2].z}) + 5.0f;
        // Touching counts as overlap on all sides, so a triangle near a border between leaves is
        // expected in the lists of both.
        if (minX <= leaf.maxX && leaf.minX <= maxX && minZ <= leaf.maxZ && leaf.minZ <= maxZ)
            out.push_back(&t);
    }
    return out;
}

std::vector<const PhysicsTriangle*> ListOf(const PhysicsTriangleList& list)
{
    return {list.begin(), list.end()};
}

// The root box is the geometry widened by 5. For 4 x 5 cells of 4 it is 26 by 30, and its children
// are 13 by 15 with at most 40 triangles, so they stay leaves. The strip is 18 wide, its children
// 9, and they stop for their width although they hold far more than 50.
TEST(PhysicsMeshTree, LeavesHoldExactlyTheTrianglesWithinTheMarginAndStaySmall)
{
    struct Case {
        const char* name;
        int         cellsX, cellsZ;
        float       cell;
        int         expectedDepth;  // -1: any
    };
    const Case cases[] = {
        {"40 triangles: the root still splits once", 4, 5, 4.0f, 1},
        {"narrow strip: leaves below 10 wide never split", 4, 100, 2.0f, 1},
        {"large field splits until leaves are small", 40, 40, 5.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhysicsMesh mesh;
        BuildMesh(mesh, MakeGrid(c.cellsX, c.cellsZ, c.cell));
        const PhysicsQuadNode* root = mesh.GetRoot();
        ASSERT_TRUE(root);
        EXPECT_FLOAT_EQ(root->minX, -5.0f);
        EXPECT_FLOAT_EQ(root->maxX, c.cellsX * c.cell + 5.0f);
        EXPECT_FLOAT_EQ(root->maxZ, c.cellsZ * c.cell + 5.0f);
        EXPECT_FALSE(root->IsLeaf());
        EXPECT_TRUE(root->triangles.IsEmpty()) << "inner nodes free their lists";
        int leaves = 0;
        ForEachLeaf(*root, 0, [&](const PhysicsQuadNode& leaf, int depth) {
            ++leaves;
            if (c.expectedDepth >= 0) {
                EXPECT_EQ(depth, c.expectedDepth);
            }
            // Checked against a search that doesn't use the tree, so a triangle lost or listed
            // twice on the way down shows up here.
            EXPECT_EQ(ListOf(leaf.triangles), ExpectedInBox(mesh, leaf));
            ASSERT_EQ(leaf.records.size(), static_cast<size_t>(leaf.triangles.GetSize()));
            for (int32_t k = 0; k < leaf.triangles.GetSize(); ++k) {
                // A record is a copy of the triangle's plane and box, kept at the same index as
                // the pointer in the list. Code that changes one of the two must keep them in
                // step.
                const PhysicsTriangleRecord& r = leaf.records[static_cast<size_t>(k)];
                const PhysicsTriangle*       t = leaf.triangles[k];
                EXPECT_EQ(r.triangle, t) << "records follow the list's order";
                EXPECT_EQ(r.normal, t->Normal());
                EXPECT_EQ(r.d, t->d);
                EXPECT_EQ(r.box.min, mesh.GetBounds(t).min);
                EXPECT_EQ(r.box.max, mesh.GetBounds(t).max);
            }
            // One narrow side is enough to stop splitting, even when the other side is still long.
            const bool small = leaf.maxX - leaf.minX <= 10.0f || leaf.maxZ - leaf.minZ <= 10.0f;
            EXPECT_TRUE(leaf.triangles.GetSize() <= 50 || small)
                << leaf.triangles.GetSize() << " triangles in a leaf " << leaf.maxX - leaf.minX << " wide";
        });
        // Depth 1 throughout means exactly four leaves. More than 16 can't be reached with two
        // levels, so the large field must go at least three deep.
        if (c.expectedDepth == 1)
            EXPECT_EQ(leaves, 4);
        else
            EXPECT_GT(leaves, 16);
    }
}

TEST(PhysicsMeshTree, NarrowLeafKeepsManyTriangles)
{
    // 8 m wide strip: root 18 wide, children 9 wide, so each child keeps hundreds of triangles.
    CPhysicsMesh mesh;
    BuildMesh(mesh, MakeGrid(4, 100, 2.0f));
    int32_t most = 0;
    ForEachLeaf(*mesh.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) { most = std::max(most, leaf.triangles.GetSize()); });
    // The low-z children end at z 100 and the margin adds 5, so rows starting up to z 104 are
    // listed: 53 rows of 8 triangles, 424 in all. The high side comes to the same number.
    EXPECT_GT(most, 300);
}

TEST(PhysicsMeshTree, QueriesDescendToTheLowSideOnMiddleLinesAndEndAtTheWidenedBorder)
{
    CPhysicsMesh mesh;
    BuildMesh(mesh, MakeGrid(10, 10, 2.0f));  // triangles over 0..20; root box -5..25, middle 10
    // The y of the point plays no part in the search, which is why one of the points may float at
    // height 5.
    struct Case {
        Vec3 point;
        bool inside;
        int  side;  // bit 0: leaf on the high-x side of the root's middle, bit 1: high z
    };
    // A point exactly on the middle 10 belongs to the low side and 10.01 to the high side. The
    // outer border counts as inside: -5 and 25 find a leaf, -6 and 26 don't.
    const Case cases[] = {
        {{10.0f, 0.0f, 10.0f}, true, 0},  {{10.01f, 0.0f, 10.0f}, true, 1}, {{10.0f, 0.0f, 10.01f}, true, 2},
        {{11.0f, 5.0f, 11.0f}, true, 3},  {{-5.0f, 0.0f, -5.0f}, true, 0},  {{25.0f, 0.0f, 25.0f}, true, 3},
        {{-4.0f, 0.0f, 3.0f}, true, 0},   {{24.0f, 0.0f, 3.0f}, true, 1},   {{-6.0f, 0.0f, 3.0f}, false, 0},
        {{3.0f, 0.0f, 26.0f}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.z);
        const PhysicsQuadNode* leaf = mesh.GetLeafAt(c.point);
        // Outside the tree the list query still returns a reference, to an empty list, so a caller
        // can loop over it without a check. The leaf query returns null and does need one.
        const PhysicsTriangleList& list = mesh.GetTrianglesAt(c.point);
        if (!c.inside) {
            EXPECT_EQ(leaf, nullptr);
            EXPECT_TRUE(list.IsEmpty());
            continue;
        }
        ASSERT_NE(leaf, nullptr);
        EXPECT_TRUE(leaf->IsLeaf());
        // The addresses are compared: the query hands out the leaf's own list, not a copy.
        EXPECT_EQ(&list, &leaf->triangles);
        EXPECT_FALSE(list.IsEmpty());
        EXPECT_TRUE(leaf->minX <= c.point.x && c.point.x <= leaf->maxX && leaf->minZ <= c.point.z &&
                    c.point.z <= leaf->maxZ);
        // A leaf lies wholly on one side of the root's middle, so its low edge alone tells which
        // side the search took.
        EXPECT_EQ(leaf->minX >= 10.0f, (c.side & 1) != 0);
        EXPECT_EQ(leaf->minZ >= 10.0f, (c.side & 2) != 0);
    }
}

// A car carries one hint from step to step: wherever it goes, on leaf borders and middle lines
// too, the answer is the walk's; a hint from an older tree or another mesh is never trusted.
TEST(PhysicsMeshTree, HintedQueriesFindTheWalksLeafAndIgnoreStaleHints)
{
    CPhysicsMesh mesh;
    BuildMesh(mesh, MakeGrid(10, 10, 2.0f));  // root box -5..25: middles fall on quarter metres
    PhysicsLeafHint hint;
    int             reused = 0;
    // Starts and ends outside the root box, so the hint also has to survive queries that find
    // nothing.
    for (float t = -6.0f; t <= 26.0f; t += 0.25f) {
        // Three paths share one hint: along the middle line in z, along the diagonal and back
        // along the middle line in x. The hint thus often comes from a leaf far from the next
        // point.
        for (const Vec3 p : {Vec3{t, 0.0f, 10.0f}, Vec3{t, 0.0f, t}, Vec3{10.0f, 0.0f, 31.0f - t}}) {
            SCOPED_TRACE(testing::Message() << p.x << ", " << p.z);
            // Read before the query, because the query may replace the leaf in the hint.
            const PhysicsQuadNode* before = hint.leaf;
            const PhysicsQuadNode* leaf = mesh.GetLeafAt(p, hint);
            EXPECT_EQ(leaf, mesh.GetLeafAt(p));
            reused += leaf && leaf == before ? 1 : 0;
        }
    }
    // Without a repeated leaf the loop would never have met the case the hint is for, and the
    // comparisons would prove little.
    EXPECT_GT(reused, 0);

    const Vec3             at{3.0f, 0.0f, 3.0f};
    // Leaves the hint on a real leaf just before the tree is replaced, so that it points to freed
    // memory afterwards.
    ASSERT_NE(mesh.GetLeafAt(at, hint), nullptr);
    const uint64_t generation = mesh.Generation();
    // A new tree: the old leaves are freed (the sanitizer build sees any read of them).
    BuildMesh(mesh, MakeGrid(10, 10, 2.0f, 1.0f, 1.0f));
    // A hint can't be checked by looking into its leaf, which may be gone. The generation changes
    // with each new tree and lets the query reject the hint without touching the old pointer.
    EXPECT_NE(mesh.Generation(), generation);
    EXPECT_EQ(mesh.GetLeafAt(at, hint), mesh.GetLeafAt(at));

    CPhysicsMesh other;
    BuildMesh(other, MakeGrid(10, 10, 2.0f));
    EXPECT_EQ(other.GetLeafAt(at, hint), other.GetLeafAt(at));
    // Generations differ between meshes as well, not just between builds of one mesh. If each mesh
    // counted from the same start, a hint from one could match the other.
    EXPECT_NE(other.Generation(), mesh.Generation());
    EXPECT_EQ(mesh.GetLeafAt({-50.0f, 0.0f, 3.0f}, hint), nullptr);
}

// Triangles over shared corners, as a damaged or fuzzed file might hold them.
Grid Soup(std::vector<Vec3> positions, std::vector<uint16_t> indices)
{
    Grid g;
    g.positions = std::move(positions);
    g.indices = std::move(indices);
    return g;
}

// All copies use the same three vertices, so no split can ever separate them: each child that one
// copy touches gets all of them.
Grid CopiesOfOneTriangle(int copies, Vec3 a, Vec3 b, Vec3 c)
{
    Grid g = Soup({a, b, c}, {});
    for (int i = 0; i < copies; ++i)
        g.indices.insert(g.indices.end(), {0, 1, 2});
    return g;
}

TEST(PhysicsMeshTree, CornersOutsideTheWorldAreRefusedAndCrowdedTreesStayBounded)
{
    const float far = CPhysicsMesh::kWorldExtent;
    // 120 triangles over 5 km whose boxes end 41 m apart: a split almost anywhere separates some.
    Grid staggered = Soup({{0, 0, 0}, {5000, 0, 0}}, {});
    for (int k = 0; k < 120; ++k) {
        // All triangles share the edge along z 0 and end at z 5000, 4959 and so on down to 121.
        // Their boxes overlap heavily, so a deeper tree copies the same triangles into many
        // leaves.
        staggered.positions.push_back({0.0f, 0.0f, 5000.0f - 41.0f * k});
        staggered.indices.insert(staggered.indices.end(), {0, 1, static_cast<uint16_t>(2 + k)});
    }
    // 60 small triangles at the origin under a root spanning the world: the tree goes deep there.
    Grid deep = MakeGrid(6, 5, 0.1f);
    auto corner = [&](int k) { return static_cast<uint16_t>(deep.positions.size() - 4 + k); };
    // The new corners must be appended before the lambda is called, since it counts back from the
    // end of the vertices. They are vertices 42 to 45 after the grid's 42, and their two triangles
    // bring the count from 60 to 62.
    deep.positions.insert(deep.positions.end(), {{-far, 0, -far}, {far, 0, -far}, {-far, 0, far}, {far, 0, far}});
    deep.indices.insert(deep.indices.end(), {corner(0), corner(1), corner(2), corner(1), corner(3), corner(2)});
    // A vertex outside the world is accepted as long as no triangle uses it, and it must not
    // stretch the root box. The 8 triangles then give four leaves, each with at most 8 entries.
    Grid unusedFarVertex = MakeGrid(2, 2, 1.0f);
    unusedFarVertex.positions.push_back({1.3e8f, 0.0f, 1.3e8f});

    struct Case {
        const char* name;
        Grid        geometry;
        bool        accepted;
        int         minDepth, maxDepth;
        int64_t     maxReferences;  // in all leaf lists
    };
    const int64_t perTriangle = CPhysicsMesh::kTreeReferencesPerTriangle;
    // The 51 copies are one above the leaf size of 50, yet the tree must stop at depth 1, with
    // four lists of 51. The last two cases may go deeper but must keep within the depth limit and
    // the budget of references per triangle. The refused cases have zero limits, which aren't
    // read.
    const std::vector<Case> cases = {
        {"a corner 1.3e8 away", Soup({{0, 0, 0}, {1.3e8f, 0, 0}, {1.3e8f, 0, 16}}, {0, 1, 2}), false, 0, 0, 0},
        {"a corner just outside the world", Soup({{0, 0, 0}, {1, 0, 0}, {0, 0, far * 1.0001f}}, {0, 1, 2}), false, 0, 0,
         0},
        {"a corner far below", Soup({{0, 0, 0}, {1, -2e5f, 0}, {0, 0, 1}}, {0, 1, 2}), false, 0, 0, 0},
        {"a corner not a number", Soup({{0, 0, 0}, {std::nanf(""), 0, 0}, {0, 0, 1}}, {0, 1, 2}), false, 0, 0, 0},
        {"an infinite corner", Soup({{0, 0, 0}, {1, 0, 0}, {0, 0, INFINITY}}, {0, 1, 2}), false, 0, 0, 0},
        {"a far vertex no triangle uses", unusedFarVertex, true, 1, 1, 4 * 8},
        {"51 copies of one 5 km triangle", CopiesOfOneTriangle(51, {0, 0, 0}, {5000, 0, 0}, {0, 0, 5000}), true, 1, 1,
         4 * 51},
        {"120 staggered 5 km triangles", staggered, true, 1, CPhysicsMesh::kMaxTreeDepth, perTriangle * 120},
        {"small triangles under a world-wide root", deep, true, 12, CPhysicsMesh::kMaxTreeDepth, perTriangle * 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid& g = c.geometry;
        CPhysicsMesh mesh;
        ASSERT_EQ(mesh.AddGeometry(g.positions.data(), nullptr, static_cast<int32_t>(g.positions.size()), sizeof(Vec3),
                                   g.indices.data(), static_cast<int32_t>(g.indices.size() / 3), nullptr),
                  c.accepted);
        // Both calls are made even after a refusal: on an empty mesh they must do nothing and
        // leave the root null.
        mesh.ComputeTrianglePlanes();
        mesh.BuildQuadtree();
        if (!c.accepted) {
            EXPECT_EQ(mesh.GetVertexCount(), 0);
            EXPECT_TRUE(mesh.GetTriangles().IsEmpty());
            EXPECT_EQ(mesh.GetRoot(), nullptr);
            continue;
        }
        // Read back from a file the mesh builds the same tree.
        std::vector<uint8_t> file;
        mesh.WriteTo(file);
        CPhysicsMesh loaded;
        ASSERT_TRUE(loaded.LoadFromMemory(file.data(), file.size()));
        for (const CPhysicsMesh* m : {&mesh, &loaded}) {
            int     deepest = 0, leaves = 0;
            int64_t references = 0;
            ForEachLeaf(*m->GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int depth) {
                deepest = std::max(deepest, depth);
                ++leaves;
                references += leaf.triangles.GetSize();
                EXPECT_EQ(ListOf(leaf.triangles), ExpectedInBox(*m, leaf)) << "queries still find every triangle";
            });
            EXPECT_GE(deepest, c.minDepth);
            EXPECT_LE(deepest, c.maxDepth);
            EXPECT_LE(references, c.maxReferences) << leaves << " leaves";
        }
        // The point (1, 0, 1) lies on or near the geometry in all the accepted cases, so a tree
        // that stopped splitting early must still answer for it.
        EXPECT_FALSE(mesh.GetTrianglesAt({1.0f, 0.0f, 1.0f}).IsEmpty());
    }
}

// Building on a mesh without triangles makes no root, and the queries have to cope with that
// instead of descending from a null node.
TEST(PhysicsMeshTree, EmptyMeshAnswersNothing)
{
    CPhysicsMesh mesh;
    mesh.BuildQuadtree();
    mesh.BuildCollision();
    EXPECT_EQ(mesh.GetRoot(), nullptr);
    EXPECT_TRUE(mesh.GetTrianglesAt({0, 0, 0}).IsEmpty());
    EXPECT_EQ(mesh.GetLeafAt({0, 0, 0}), nullptr);
}

// The normal is (P1 - P2) x (P0 - P2) and d is minus the normal times a corner. For the floor this
// is (1, 0, -1) x (0, 0, -1) = (0, 1, 0), with d = -1 at height 1. Swapping two corners turns the
// plane over and changes the sign of d.
TEST(PhysicsMeshGeometry, PlanesFollowTheReversedCornerOrder)
{
    struct Case {
        Vec3  p0, p1, p2;
        Vec3  normal;
        float d;
    };
    const Case cases[] = {
        {{0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, -1.0f},   // floor at y 1, facing up
        {{0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {0, -1, 0}, 1.0f},   // same corners, other order: down
        {{2, 0, 0}, {2, 0, 1}, {2, 1, 0}, {1, 0, 0}, -2.0f},   // wall at x 2 facing +x
    };
    for (const Case& c : cases) {
        CPhysicsMesh mesh;
        const Vec3     positions[3] = {c.p0, c.p1, c.p2};
        const uint16_t indices[3] = {0, 1, 2};
        ASSERT_TRUE(mesh.AddGeometry(positions, nullptr, 3, sizeof(Vec3), indices, 1, nullptr));
        mesh.ComputeTrianglePlanes();
        const PhysicsTriangle& t = mesh.GetTriangles()[0];
        EXPECT_FLOAT_EQ(t.a, c.normal.x);
        EXPECT_FLOAT_EQ(t.b, c.normal.y);
        EXPECT_FLOAT_EQ(t.c, c.normal.z);
        EXPECT_FLOAT_EQ(t.d, c.d);
        // No materials were passed, and asphalt is what a triangle gets then.
        EXPECT_EQ(t.material, Asphalt);
    }
}

TEST(PhysicsMeshGeometry, AddingOffsetsIndicesReadsStrideAndSinksSoftGroundOnce)
{
    // Interleaved vertices (position + 2 floats) to exercise the stride. Quad of asphalt (0,1,2)
    // and grass (1,3,2) sharing corners 1 and 2; a sand triangle (3,4,2) shares 2 and 3 again.
    struct Vertex {
        float x, y, z, u, v;
    };
    // The trailing 9s are filler that belongs to no position. Stepping by the size of a position
    // instead of the given stride would read them as coordinates.
    const Vertex verts[5] = {{0, 1, 0, 9, 9}, {1, 1, 0, 9, 9}, {0, 1, 1, 9, 9}, {1, 1, 1, 9, 9}, {2, 1, 1, 9, 9}};
    const uint16_t indices[9] = {0, 1, 2, 1, 3, 2, 3, 4, 2};
    const int32_t  materials[3] = {Asphalt, Grass, Sand};
    CPhysicsMesh   mesh;
    const Grid     first = MakeGrid(1, 1, 1.0f, 10.0f, 10.0f, 5.0f);  // 4 vertices already there
    AddGrid(mesh, first, true);
    ASSERT_TRUE(mesh.AddGeometry(verts, nullptr, 5, sizeof(Vertex), indices, 3, materials));
    ASSERT_EQ(mesh.GetVertexCount(), 9);
    // Vertex 0 touches asphalt alone and stays at 1. The others belong to grass or sand and sink
    // by 0.04; vertices 2 and 3 belong to both and still sink once, as a second time would give
    // 0.92.
    const float expectedY[5] = {1.0f, 0.96f, 0.96f, 0.96f, 0.96f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(mesh.GetPositions()[4 + i].y, expectedY[i]) << "vertex " << i;
        EXPECT_FLOAT_EQ(mesh.GetPositions()[4 + i].x, verts[i].x);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(mesh.GetPositions()[i].y, 5.0f) << "earlier vertices are not touched";
    // The first grid has two triangles and four vertices, so grass is triangle 3 and its indices
    // 1, 3, 2 become 5, 7, 6.
    const PhysicsTriangle& grass = mesh.GetTriangles()[3];
    EXPECT_EQ(grass.i0, 5);
    EXPECT_EQ(grass.i1, 7);
    EXPECT_EQ(grass.i2, 6);
    EXPECT_EQ(grass.material, Grass);
    EXPECT_EQ(mesh.GetTriangles()[4].material, Sand);

    // Without materials nothing sinks.
    CPhysicsMesh plain;
    ASSERT_TRUE(plain.AddGeometry(verts, nullptr, 5, sizeof(Vertex), indices, 3, nullptr));
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(plain.GetPositions()[i].y, 1.0f);
}

TEST(PhysicsMeshGeometry, BadGeometryIsRefusedWithNothingAdded)
{
    const Vec3     positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Index 3 is the first one past the three vertices.
    const uint16_t outOfRange[3] = {0, 1, 3};
    CPhysicsMesh   mesh;
    EXPECT_FALSE(mesh.AddGeometry(positions, nullptr, 3, sizeof(Vec3), outOfRange, 1, nullptr));
    // The triangle count is 0 here, so the bad index isn't in play and the stride of 4, less than
    // a position's 12 bytes, is the sole reason to refuse.
    EXPECT_FALSE(mesh.AddGeometry(positions, nullptr, 3, 4, outOfRange, 0, nullptr)) << "stride below a position";
    EXPECT_FALSE(mesh.AddGeometry(nullptr, nullptr, 3, sizeof(Vec3), nullptr, 0, nullptr));
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_TRUE(mesh.GetTriangles().IsEmpty());
}

// Hands out pointers into its own grids, so a view is good only while the grid's vectors are left
// alone. The index isn't checked against the list.
class FakeGeometrySource : public IPhysicsGeometrySource {
public:
    std::vector<Grid> meshes;
    int32_t GetMeshCount() const override { return static_cast<int32_t>(meshes.size()); }
    bool    GetMeshGeometry(int32_t index, PhysicsGeometryView& out) const override
    {
        const Grid& g = meshes[static_cast<size_t>(index)];
        out.positions = g.positions.data();
        out.vertexCount = static_cast<int32_t>(g.positions.size());
        out.stride = sizeof(Vec3);
        out.indices = g.indices.data();
        out.triangleCount = static_cast<int32_t>(g.indices.size() / 3);
        out.materials = g.materials.data();
        return true;
    }
};

TEST(PhysicsMeshGeometry, BuildingFromMeshesGivesPlanesTreeAndColliders)
{
    FakeGeometrySource source;
    source.meshes.push_back(MakeGrid(4, 4, 5.0f));
    source.meshes.push_back(MakeGrid(4, 4, 5.0f, 20.0f, 0.0f, 1.0f));
    // 4 x 4 cells make 32 triangles, and the material list must keep that length.
    source.meshes.back().materials.assign(32, Grass);
    CPhysicsMesh mesh;
    ASSERT_TRUE(mesh.BuildFromGeometry(source, true));
    EXPECT_EQ(mesh.GetTriangles().GetSize(), 64);
    // The first grid has 5 x 5 = 25 vertices, so 25 is the second grid's first one. It started at
    // height 1 and sank by 0.04 as grass; the whole grid sinks alike, so its normals still point
    // straight up.
    EXPECT_FLOAT_EQ(mesh.GetPositions()[25].y, 0.96f);
    for (const PhysicsTriangle& t : mesh.GetTriangles())
        EXPECT_FLOAT_EQ(t.b, 1.0f);
    // An empty leaf gets no collider; the flag must agree with the list in both directions.
    ForEachLeaf(*mesh.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) {
        EXPECT_EQ(leaf.collisionCreated, !leaf.triangles.IsEmpty());
    });

    // The first grid is still good, but one bad index in the second must leave the mesh empty, not
    // half built.
    source.meshes[1].indices[0] = 999;
    CPhysicsMesh broken;
    EXPECT_FALSE(broken.BuildFromGeometry(source, true));
    EXPECT_EQ(broken.GetVertexCount(), 0);
}

TEST(PhysicsMeshGeometry, LeafCollidersPushASphereOutOfTheRoad)
{
    CPhysicsMesh mesh;
    BuildMesh(mesh, MakeGrid(4, 4, 5.0f));
    // Colliders belong to leaves, so the tree has to exist before they are built.
    mesh.BuildCollision();
    PhysicsQuadNode* leaf = mesh.GetLeafAt({3.0f, 0.0f, 3.0f});
    ASSERT_TRUE(leaf && leaf->collisionCreated);
    EXPECT_EQ(leaf->collision.GetTriangleCount(), leaf->triangles.GetSize());
    dGeomID sphere = dCreateSphere(nullptr, 0.5);
    struct Case {
        float y;
        bool  touches;
    };
    for (Case c : {Case{0.3f, true}, Case{0.49f, true}, Case{0.6f, false}}) {
        // The sphere of radius 0.5 hangs over the inside of a triangle, so the depth is simply 0.5
        // - y: 0.2 at height 0.3, and no contact at 0.6.
        dGeomSetPosition(sphere, 3.0, c.y, 3.0);
        dContactGeom contacts[8];
        int32_t n = leaf->collision.Collide(sphere, contacts, 8);
        EXPECT_EQ(n > 0, c.touches) << "y " << c.y;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(contacts[i].depth, 0.5 - static_cast<double>(c.y), 1e-4);
            // The absolute value is compared because just the axis of the normal is being tested,
            // not which of the two bodies it points to.
            EXPECT_NEAR(std::fabs(contacts[i].normal[1]), 1.0, 1e-4);
        }
    }
    dGeomDestroy(sphere);
}

// A mesh loaded with its colliders on demand builds a leaf's only when asked, and that collider
// finds exactly the contacts, in the same order, as the one built with the whole tree.
TEST(PhysicsMeshGeometry, OnDemandLeafCollidersMatchTheOnesBuiltUpFront)
{
    CPhysicsMesh source;
    Grid         grid = MakeGrid(12, 12, 5.0f);
    // A second patch far off leaves empty leaves between the two.
    Grid far = MakeGrid(2, 2, 5.0f, 200.0f, 200.0f);
    AddGrid(source, grid);
    AddGrid(source, far);
    source.ComputeTrianglePlanes();
    source.BuildQuadtree();
    std::vector<uint8_t> bytes;
    // The bytes hold vertices and triangles but no tree, so both loaded meshes build their own
    // from the same input.
    source.WriteTo(bytes);

    CPhysicsMesh upFront, onDemand;
    ASSERT_TRUE(upFront.LoadFromMemory(bytes.data(), bytes.size()));
    ASSERT_TRUE(onDemand.LoadFromMemory(bytes.data(), bytes.size(), nullptr, ELeafColliders::OnDemand));
    // On demand, loading must not build a collider for a leaf, with or without triangles.
    ForEachLeaf(*onDemand.GetRoot(), 0, [](const PhysicsQuadNode& leaf, int) { EXPECT_FALSE(leaf.collisionCreated); });

    bool sawEmpty = false;
    ForEachLeaf(*onDemand.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) {
        if (!leaf.triangles.IsEmpty() || sawEmpty)
            return;
        sawEmpty = true;
        // Asking an empty leaf for its collider gives null. The cast drops the const that the walk
        // added; the leaf itself belongs to a mesh that isn't const.
        EXPECT_EQ(onDemand.LeafCollider(const_cast<PhysicsQuadNode&>(leaf)), nullptr);
    });
    EXPECT_TRUE(sawEmpty) << "the far patch should leave empty leaves";

    dGeomID box = dCreateBox(nullptr, 1.0, 1.0, 1.0);
    dMatrix3 tilt;
    dRFromEulerAngles(tilt, 0.3, 0.2, 0.1);
    dGeomSetRotation(box, tilt);
    for (Vec3 at : {Vec3{3.0f, 0.3f, 3.0f}, Vec3{24.9f, 0.1f, 31.0f}, Vec3{52.0f, 0.4f, 7.5f}, Vec3{201.0f, 0.2f, 203.0f}}) {
        dGeomSetPosition(box, at.x, at.y, at.z);
        PhysicsQuadNode* a = upFront.GetLeafAt(at);
        PhysicsQuadNode* b = onDemand.GetLeafAt(at);
        ASSERT_TRUE(a && b);
        // Two of the places may fall into the same leaf, whose collider then exists already. The
        // flag is kept for the failure message.
        const bool built = b->collisionCreated;
        const CTriMeshCollider* collider = onDemand.LeafCollider(*b);
        ASSERT_TRUE(collider);
        EXPECT_TRUE(b->collisionCreated);
        // The second request must return the same object, so a pointer taken earlier stays the
        // leaf's collider.
        EXPECT_EQ(onDemand.LeafCollider(*b), collider) << "built once";
        dContactGeom expected[16], got[16];
        const int32_t n = upFront.LeafCollider(*a)->Collide(box, expected, 16);
        ASSERT_EQ(collider->Collide(box, got, 16), n) << at.x << (built ? " (built before)" : "");
        // Guards against two colliders that agree by finding nothing.
        EXPECT_GT(n, 0);
        for (int32_t i = 0; i < n; ++i) {
            // Positions, normals and depths are compared bit for bit, without a tolerance:
            // building later must not change the input or the order of the triangles in the
            // collider.
            EXPECT_EQ(std::memcmp(expected[i].pos, got[i].pos, sizeof got[i].pos), 0);
            EXPECT_EQ(std::memcmp(expected[i].normal, got[i].normal, sizeof got[i].normal), 0);
            EXPECT_EQ(expected[i].depth, got[i].depth);
        }
    }
    dGeomDestroy(box);
}

// A mesh that is only drawn from leaves out the leaves' records, and with them nothing else: the
// same lists, the same answers, the same receivers; turning them back on fills them again.
TEST(PhysicsMeshGeometry, MeshWithoutLeafRecordsKeepsItsTreeAndReceivers)
{
    std::vector<Vec3>     positions;
    std::vector<uint16_t> indices;
    for (int z = 0; z < 12; ++z)
        for (int x = 0; x < 12; ++x) {
            const auto first = static_cast<uint16_t>(positions.size());
            const float fx = static_cast<float>(x) * 8.0f, fz = static_cast<float>(z) * 8.0f;
            // Each triangle brings its own three vertices, so 144 triangles use 432 and none are
            // shared.
            positions.insert(positions.end(), {{fx, 0, fz}, {fx, 0, fz + 8}, {fx + 8, 0, fz}});
            indices.insert(indices.end(), {first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2)});
        }
    CPhysicsMesh kept, bare;
    // Set before the tree is built, so the leaves never get their records in the first place.
    bare.KeepLeafRecords(false);
    for (CPhysicsMesh* m : {&kept, &bare}) {
        ASSERT_TRUE(m->AddGeometry(positions.data(), nullptr, static_cast<int32_t>(positions.size()), sizeof(Vec3),
                                   indices.data(), static_cast<int32_t>(indices.size() / 3), nullptr));
        m->ComputeTrianglePlanes();
        m->BuildQuadtree();
        m->BuildShadowReceivers(nullptr, {0.0f, -1.0f, 0.0f});
    }
    std::vector<const PhysicsQuadNode*> keptLeaves, bareLeaves;
    ForEachLeaf(*kept.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) { keptLeaves.push_back(&leaf); });
    ForEachLeaf(*bare.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) { bareLeaves.push_back(&leaf); });
    ASSERT_EQ(keptLeaves.size(), bareLeaves.size());
    ASSERT_GT(keptLeaves.size(), 1u);
    // Pairing by index works because both trees are walked in the same order; the equal leaf count
    // was checked first.
    for (size_t i = 0; i < keptLeaves.size(); ++i) {
        const PhysicsQuadNode& a = *keptLeaves[i];
        const PhysicsQuadNode& b = *bareLeaves[i];
        EXPECT_EQ(a.records.size(), static_cast<size_t>(a.triangles.GetSize()));
        EXPECT_TRUE(b.records.empty());
        ASSERT_EQ(a.triangles.GetSize(), b.triangles.GetSize());
        // The lists point into two different arrays. Subtracting the start of each array turns the
        // pointers into triangle numbers that can be compared.
        for (int32_t k = 0; k < a.triangles.GetSize(); ++k)
            EXPECT_EQ(a.triangles[k] - kept.GetTriangles().GetData(), b.triangles[k] - bare.GetTriangles().GetData());
        ASSERT_EQ(!a.shadowReceiver, !b.shadowReceiver);
        if (a.shadowReceiver) {
            EXPECT_EQ(a.shadowReceiver->indices.size(), b.shadowReceiver->indices.size());
        }
    }
    EXPECT_EQ(bare.GetTrianglesAt({20.0f, 0.0f, 20.0f}).GetSize(), kept.GetTrianglesAt({20.0f, 0.0f, 20.0f}).GetSize());
    bare.KeepLeafRecords(true);
    // With records turned back on, computing the planes fills them in the existing leaves. The
    // tree isn't built again.
    bare.ComputeTrianglePlanes();
    ForEachLeaf(*bare.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) {
        EXPECT_EQ(leaf.records.size(), static_cast<size_t>(leaf.triangles.GetSize()));
    });
}

TEST(PhysicsMeshGeometry, ShadowReceiversKeepOnlyLitLevelTrianglesRaised)
{
    // Floor facing up, a wall facing +x and a floor facing down: only the up floor receives a
    // shadow from a sun shining down.
    const Vec3 positions[9] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}, {2, 0, 1}, {2, 1, 0},
                               {0, 3, 0}, {0, 3, 1}, {1, 3, 0}};
    const uint16_t indices[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    CPhysicsMesh   mesh;
    ASSERT_TRUE(mesh.AddGeometry(positions, nullptr, 9, sizeof(Vec3), indices, 3, nullptr));
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
    CShader* effect = reinterpret_cast<CShader*>(&mesh);  // a marker: the mesh only keeps it
    mesh.BuildShadowReceivers(effect, {0.0f, -1.0f, 0.0f});
    int receivers = 0;
    ForEachLeaf(*mesh.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) {
        if (!leaf.shadowReceiver)
            return;
        ++receivers;
        const ShadowReceiverGeometry& g = *leaf.shadowReceiver;
        EXPECT_EQ(g.effect, effect);
        // Only the receiving triangle's corners are kept.
        ASSERT_EQ(g.vertices.size(), 3u);
        // The corners keep the order they have in the triangle: second (1, 0, 0), third (0, 0, 1).
        EXPECT_EQ(g.vertices[1].x, 1.0f);
        EXPECT_EQ(g.vertices[2].z, 1.0f);
        ASSERT_EQ(g.mesh.GetSubsetCount(), 1);
        const MeshSubset* subset = g.mesh.GetSubset(0);
        ASSERT_NE(subset, nullptr);
        EXPECT_STREQ(subset->name, "none");
        EXPECT_EQ(subset->effect, effect);
        EXPECT_EQ(g.mesh.GetVertexCount(), static_cast<int32_t>(g.vertices.size()));
        EXPECT_EQ(g.mesh.GetIndexCount(), 3);
        ASSERT_EQ(g.indices.size(), 3u);
        for (uint16_t i : g.indices) {
            // The receiver lies 0.02 above the floor it copies.
            EXPECT_FLOAT_EQ(g.vertices[i].y, 0.02f);
            EXPECT_EQ(g.vertices[i].diffuse, 0xFFFFFFFFu);
        }
    });
    // The root splits once even for three triangles. Widened by 5, the floor triangle reaches all
    // four children, so each of them holds its own receiver.
    EXPECT_EQ(receivers, 4);

    // A new call replaces the earlier result, so leaves that had a receiver must lose it when no
    // triangle faces the light any more.
    mesh.BuildShadowReceivers(effect, {0.0f, 1.0f, 0.0f});  // light from below: nothing receives
    ForEachLeaf(*mesh.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) { EXPECT_FALSE(leaf.shadowReceiver); });
}

// 16-bit indices over three corners a leaf triangle reach the first 21845 triangles of a leaf's
// list, receiving or not: a leaf past that keeps the receivers among those only.
TEST(PhysicsMeshGeometry, CrowdedLeafReceivesOnlyWithinTheIndexRangeOfItsList)
{
    const Vec3 positions[3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    std::vector<uint16_t> indices;
    // 21845 x 3 = 65535, the limit for 16-bit indices; 21900 triangles go past it by 55.
    constexpr int32_t kTriangles = 21900;
    for (int32_t k = 0; k < kTriangles; ++k)  // up and down in turn
        indices.insert(indices.end(), k % 2 == 0 ? std::initializer_list<uint16_t>{0, 2, 1}
                                                 : std::initializer_list<uint16_t>{0, 1, 2});
    CPhysicsMesh mesh;
    mesh.KeepLeafRecords(false);
    ASSERT_TRUE(mesh.AddGeometry(positions, nullptr, 3, sizeof(Vec3), indices.data(), kTriangles, nullptr));
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
    mesh.BuildShadowReceivers(nullptr, {0.0f, -1.0f, 0.0f});
    int leaves = 0;
    ForEachLeaf(*mesh.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) {
        // The triangles all have the same box, so each of the four leaves lists all of them. The
        // children are under 10 wide and don't split again.
        ASSERT_EQ(leaf.triangles.GetSize(), kTriangles);
        ASSERT_TRUE(leaf.shadowReceiver);
        const ShadowReceiverGeometry& g = *leaf.shadowReceiver;
        ASSERT_EQ(g.indices.size(), 10923u * 3);  // the even ones of the first 21845
        // Every kept triangle is the same three corners, kept once, in the triangle's own order.
        ASSERT_EQ(g.vertices.size(), 3u);
        for (size_t i = 0; i < g.indices.size(); ++i) {
            // The upward triangles were added as corners 0, 2, 1, so that sequence repeats through
            // the index list.
            const Vec3& corner = positions[i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 1];
            const ShadowReceiverVertex& v = g.vertices[g.indices[i]];
            ASSERT_EQ(v.x, corner.x);
            ASSERT_EQ(v.z, corner.z);
        }
        EXPECT_EQ(leaf.triangles[21844]->b, 1.0f);  // the last one in reach faces up
        ++leaves;
    });
    EXPECT_EQ(leaves, 4);
}

// Triangles of a leaf that meet at a corner share its one vertex; each kept triangle still
// draws the track's own corners, raised, in its own order.
TEST(PhysicsMeshGeometry, ShadowReceiversShareTheCornersTheirTrianglesMeetAt)
{
    constexpr int32_t kQuads = 20;
    constexpr float   kSpacing = 2.0f;
    std::vector<Vec3> positions;
    // Heights of 0, 0.1 and 0.2 repeat along x. The slopes stay gentle enough for all triangles to
    // receive, and a receiver flattened to one height would fail.
    for (int32_t z = 0; z <= kQuads; ++z)
        for (int32_t x = 0; x <= kQuads; ++x)
            positions.push_back({x * kSpacing, 0.1f * static_cast<float>(x % 3), z * kSpacing});
    std::vector<uint16_t> indices;
    for (int32_t z = 0; z < kQuads; ++z)
        for (int32_t x = 0; x < kQuads; ++x) {
            const auto a = static_cast<uint16_t>(z * (kQuads + 1) + x), b = static_cast<uint16_t>(a + 1);
            const auto c = static_cast<uint16_t>(a + kQuads + 1), d = static_cast<uint16_t>(c + 1);
            indices.insert(indices.end(), {a, b, c, b, d, c});
        }
    CPhysicsMesh mesh;
    ASSERT_TRUE(mesh.AddGeometry(positions.data(), nullptr, static_cast<int32_t>(positions.size()), sizeof(Vec3),
                                 indices.data(), static_cast<int32_t>(indices.size() / 3), nullptr));
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
    mesh.BuildShadowReceivers(nullptr, {0.3f, -1.0f, 0.2f});
    int leaves = 0;
    ForEachLeaf(*mesh.GetRoot(), 0, [&](const PhysicsQuadNode& leaf, int) {
        ASSERT_TRUE(leaf.shadowReceiver);
        const ShadowReceiverGeometry& g = *leaf.shadowReceiver;
        // No triangle was left out, so triangle k of the leaf's list owns indices 3k to 3k + 2.
        // The lookup below relies on that.
        ASSERT_EQ(g.indices.size(), static_cast<size_t>(leaf.triangles.GetSize()) * 3);  // every one faces up
        std::vector<int32_t> corners;
        for (int32_t k = 0; k < leaf.triangles.GetSize(); ++k) {
            const PhysicsTriangle& t = *leaf.triangles[k];
            const int32_t own[3] = {t.i0, t.i1, t.i2};
            for (int32_t c = 0; c < 3; ++c) {
                // The mesh was filled by a single call, so its vertex numbers are the same as the
                // positions in this vector.
                const Vec3& p = positions[static_cast<size_t>(own[c])];
                const ShadowReceiverVertex& v = g.vertices[g.indices[static_cast<size_t>(k * 3 + c)]];
                ASSERT_EQ(v.x, p.x);
                ASSERT_FLOAT_EQ(v.y, p.y + 0.02f);
                ASSERT_EQ(v.z, p.z);
                if (std::find(corners.begin(), corners.end(), own[c]) == corners.end())
                    corners.push_back(own[c]);
            }
        }
        // One vertex for each distinct corner: none repeated, none left over that no triangle
        // uses.
        EXPECT_EQ(g.vertices.size(), corners.size());
        EXPECT_EQ(g.mesh.GetVertexCount(), static_cast<int32_t>(corners.size()));
        EXPECT_LT(g.vertices.size() * 2, g.indices.size());
        ++leaves;
    });
    EXPECT_GT(leaves, 1);
}

// --- files ---

class PhysicsMeshFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs at the same time, and tests within one run,
        // from writing to the same files.
        m_dir = std::filesystem::temp_directory_path() /
                ("velkaro_phy_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    // Replaces a file that already exists, so a test can write one path again and again. Empty
    // content still creates a file, without passing fwrite what may be a null pointer.
    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::filesystem::path m_dir;
};

// Writes the lowest byte first, whatever the machine's own byte order: 77 becomes 4D 00 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the bits unchanged, so a NaN or an infinity reaches the file as it is.
void PutF(std::vector<uint8_t>& out, float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    Put32(out, u);
}

// A one-triangle file built field by field.
std::vector<uint8_t> OneTriangleFile(int32_t vertexCount = 3, int32_t triangleCount = 1, int32_t index2 = 2,
                                     float x1 = 1.0f)
{
    // With the defaults the file has 120 bytes: header at 0, vertex count at 4, positions at 8,
    // three more floats for each vertex at 44, triangle count at 80, the triangle at 84 and the
    // checksum at 116. Tests that patch or cut the bytes count on these offsets.
    std::vector<uint8_t> out;
    Put32(out, 77);  // header: ignored
    // Written as given, while the loops below write at most three vertices. A huge or negative
    // count therefore promises data the file doesn't have.
    Put32(out, static_cast<uint32_t>(vertexCount));
    const float pos[9] = {0, 0, 0, x1, 0, 0, 0, 0, 1};
    for (int v = 0; v < 3 && v < vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            PutF(out, pos[v * 3 + k]);
    for (int v = 0; v < 3 && v < vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            PutF(out, 0.5f);
    Put32(out, static_cast<uint32_t>(triangleCount));
    if (triangleCount == 1) {
        // With the default the corners are 0, 2, 2, which span no area. The plane below must thus
        // be taken from the file, and vertex 1 is used by no triangle unless a case sets the last
        // index to 1.
        Put32(out, 0);
        Put32(out, 2);
        Put32(out, static_cast<uint32_t>(index2));
        PutF(out, 0.0f);
        PutF(out, 1.0f);
        PutF(out, 0.0f);
        PutF(out, 0.0f);
        Put32(out, Rumble);
    }
    // Covers all bytes before it, the header included, so it has to be written last.
    Put32(out, ComputeChecksum(out.data(), out.size()));
    return out;
}

TEST_F(PhysicsMeshFile, ReadsTheLayoutAndChecksAgainstTheStoredSum)
{
    const std::string path = Path("physics.phy");
    WriteBytes(path, OneTriangleFile());
    CPhysicsMesh mesh;
    ASSERT_TRUE(mesh.Load(path.c_str()));
    EXPECT_FALSE(mesh.IsModified());
    ASSERT_EQ(mesh.GetVertexCount(), 3);
    EXPECT_FLOAT_EQ(mesh.GetPositions()[1].x, 1.0f);
    ASSERT_EQ(mesh.GetTriangles().GetSize(), 1);
    const PhysicsTriangle& t = mesh.GetTriangles()[0];
    EXPECT_EQ(t.i1, 2);
    EXPECT_FLOAT_EQ(t.b, 1.0f);
    EXPECT_EQ(t.material, Rumble);
    // Loading alone must leave the tree and the leaf colliders ready; no build call follows it.
    EXPECT_FALSE(mesh.GetTrianglesAt({0.2f, 0.0f, 0.2f}).IsEmpty());
    ASSERT_TRUE(mesh.GetLeafAt({0.2f, 0.0f, 0.2f}));
    EXPECT_TRUE(mesh.GetLeafAt({0.2f, 0.0f, 0.2f})->collisionCreated);

    // One changed position byte: still loads, marked modified.
    std::vector<uint8_t> changed = OneTriangleFile();
    // Byte 12 is the lowest byte of the first vertex's y. Flipping its last bit turns 0 into a
    // tiny finite number, so the geometry stays acceptable and just the checksum disagrees.
    changed[12] ^= 0x01;
    WriteBytes(path, changed);
    ASSERT_TRUE(mesh.Load(path.c_str()));
    EXPECT_TRUE(mesh.IsModified());

    // No checksum at all reads as 0.
    std::vector<uint8_t> unsummed = OneTriangleFile();
    unsummed.resize(unsummed.size() - 4);
    WriteBytes(path, unsummed);
    // The same mesh is loaded again: the new content replaces the old, hence one triangle and not
    // three.
    ASSERT_TRUE(mesh.Load(path.c_str()));
    EXPECT_EQ(mesh.GetTriangles().GetSize(), 1);
    EXPECT_EQ(mesh.IsModified(), ComputeFileChecksum(path.c_str(), true) != 0);

    EXPECT_FALSE(mesh.Load(Path("missing.phy").c_str()));

    // Zeros sum to zero: a zeroed file never passes as untouched.
    for (size_t size : {16u, 64u, 4096u}) {
        SCOPED_TRACE(size);
        WriteBytes(path, std::vector<uint8_t>(size, 0));
        CPhysicsMesh zeroed;
        ASSERT_TRUE(zeroed.Load(path.c_str()));  // an empty one, as the format allows
        EXPECT_TRUE(zeroed.IsModified());
    }
}

TEST_F(PhysicsMeshFile, SaveThenLoadGivesTheSameMeshAndBytes)
{
    CPhysicsMesh mesh;
    Grid g = MakeGrid(6, 3, 4.0f, -10.0f, 7.0f, 2.0f);
    // The sand triangle lowers its corners when the grid is added, so the saved heights are the
    // lowered ones. Equal positions after loading show that they aren't lowered a second time.
    g.materials[3] = Sand;
    AddGrid(mesh, g, true);
    mesh.ComputeTrianglePlanes();
    mesh.BuildQuadtree();
    const std::string path = Path("saved.phy");
    ASSERT_TRUE(mesh.Save(path.c_str()));

    CPhysicsMesh loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_FALSE(loaded.IsModified());
    ASSERT_EQ(loaded.GetVertexCount(), mesh.GetVertexCount());
    ASSERT_EQ(loaded.GetTriangles().GetSize(), mesh.GetTriangles().GetSize());
    EXPECT_EQ(std::memcmp(loaded.GetPositions(), mesh.GetPositions(), sizeof(Vec3) * 28), 0);
    // A triangle takes 32 bytes in memory, the same as in the file. The planes are compared along
    // with the indices and materials.
    EXPECT_EQ(std::memcmp(loaded.GetTriangles().GetData(), mesh.GetTriangles().GetData(), 32 * 36), 0);
    std::vector<uint8_t> a, b;
    mesh.WriteTo(a);
    loaded.WriteTo(b);
    EXPECT_EQ(a, b);
    // Header, count, 7 x 4 = 28 vertices of 24 bytes, count, 6 x 3 x 2 = 36 triangles of 32 bytes
    // and checksum: 1840 bytes.
    EXPECT_EQ(a.size(), 4u + 4 + 28 * 24 + 4 + 36 * 32 + 4);
    EXPECT_FALSE(mesh.Save((m_dir / "no" / "such" / "folder.phy").string().c_str()));
}

TEST_F(PhysicsMeshFile, DamagedFilesFailCleanlyAndLeaveTheMeshEmpty)
{
    struct Case {
        const char*          name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> nanPosition = OneTriangleFile(3, 1, 2, std::nanf(""));
    std::vector<uint8_t> infinitePlane = OneTriangleFile();
    const float inf = INFINITY;
    // Offset 96 is the first number of the plane, after the triangle's three indices. The checksum
    // is stale now, but that alone would only mark the mesh as modified, so the refusal has to
    // come from the value.
    std::memcpy(&infinitePlane[4 + 4 + 72 + 4 + 12], &inf, 4);
    std::vector<uint8_t> truncatedTriangle = OneTriangleFile();
    // Leaves 20 of the triangle's 32 bytes.
    truncatedTriangle.resize(4 + 4 + 72 + 4 + 20);
    // The large counts exceed 32 bits once multiplied by the size of an entry, so a length check
    // done in 32 bits could wrap. The NaN sits in a vertex that no triangle uses and is refused
    // all the same, while the far corner has to be used, which is why that case sets the last
    // index to 1.
    std::vector<Case> cases = {
        {"empty file", {}},
        {"header only", {1, 0, 0, 0}},
        {"negative vertex count", OneTriangleFile(-1, 1)},
        {"vertex count past the end", OneTriangleFile(0x10000000, 1)},
        {"triangle count past the end", OneTriangleFile(3, 0x7FFFFFFF)},
        {"negative triangle count", OneTriangleFile(3, -5)},
        {"index past the vertices", OneTriangleFile(3, 1, 3)},
        {"negative index", OneTriangleFile(3, 1, -1)},
        {"NaN position", nanPosition},
        {"corner outside the world", OneTriangleFile(3, 1, 1, 1.3e8f)},
        {"infinite plane", infinitePlane},
        {"cut inside a triangle", truncatedTriangle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("bad.phy");
        WriteBytes(path, c.bytes);
        CPhysicsMesh mesh;
        // A failed load must not keep the mesh as it was before: the old grid has to be gone, too.
        AddGrid(mesh, MakeGrid(2, 2, 1.0f));  // something to throw away
        EXPECT_FALSE(mesh.Load(path.c_str()));
        EXPECT_EQ(mesh.GetVertexCount(), 0);
        EXPECT_TRUE(mesh.GetTriangles().IsEmpty());
        EXPECT_EQ(mesh.GetRoot(), nullptr);
        EXPECT_TRUE(mesh.GetTrianglesAt({0, 0, 0}).IsEmpty());
    }
}

// --- sphere against triangle ---

TEST(SphereTriangle, ContactsOnFaceEdgeAndCorner)
{
    // Floor triangle (0,0,0) (4,0,0) (0,0,4), normal up.
    CPhysicsMesh   mesh;
    const Vec3     positions[3] = {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}};
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(mesh.AddGeometry(positions, nullptr, 3, sizeof(Vec3), indices, 1, nullptr));
    mesh.ComputeTrianglePlanes();
    const PhysicsTriangle& t = mesh.GetTriangles()[0];
    ASSERT_FLOAT_EQ(t.b, 1.0f);

    // The contact point is the closest point of the triangle moved down by the depth. The depth is
    // how far the sphere reaches below the plane at that spot.
    struct Case {
        const char* name;
        Vec3        centre;
        float       radius;
        bool        touches;
        Vec3        point;
        float       depth;
    };
    // This is 0.8, half the height of the sphere 0.6 away from its centre. With the centre at
    // height 0.6 the sphere reaches down to -0.2, a depth of 0.2; at 0.9 it ends at 0.1 above the
    // edge and misses.
    const float s = std::sqrt(1.0f - 0.36f);  // edge 0.6 away in the plane, radius 1
    // Contact is one-sided: a centre on the plane still touches, but one 0.2 below it doesn't,
    // although the sphere cuts through the triangle.
    const Case cases[] = {
        {"face", {1, 0.4f, 1}, 1.0f, true, {1, -0.6f, 1}, 0.6f},
        {"centre on the plane inside", {1, 0, 1}, 1.0f, true, {1, -1, 1}, 1.0f},
        {"edge from the side", {2, 0, -0.6f}, 1.0f, true, {2, -s, 0}, s},
        {"edge from above", {2, 0.6f, -0.6f}, 1.0f, true, {2, -0.2f, 0}, 0.2f},
        {"corner", {-0.5f, 0.0f, -0.5f}, 1.0f, true, {0, -std::sqrt(0.5f), 0}, std::sqrt(0.5f)},
        {"below the plane", {1, -0.2f, 1}, 1.0f, false, {}, 0},
        {"beyond the radius", {1, 1.2f, 1}, 1.0f, false, {}, 0},
        {"beside, out of reach", {2, 0.0f, -1.2f}, 1.0f, false, {}, 0},
        {"above the edge, out of reach", {2, 0.9f, -0.6f}, 1.0f, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values that no case expects, so a contact that reports success without filling in its
        // results fails the comparison.
        Vec3  point{99, 99, 99};
        float depth = 99.0f;
        ASSERT_EQ(SphereTriangleContact({c.centre, c.radius}, t, mesh, point, depth), c.touches);
        if (!c.touches)
            continue;
        EXPECT_NEAR(depth, c.depth, 1e-5f);
        EXPECT_NEAR(point.x, c.point.x, 1e-5f);
        EXPECT_NEAR(point.z, c.point.z, 1e-5f);
        EXPECT_NEAR(point.y, -c.depth, 1e-5f) << "the point lies depth below the plane";
    }
}

}  // namespace

namespace {

TEST(PhysicsMeshGeometry, TriangleBoxesHoldTheirCornersAndKnowOnlyTheirOwnMesh)
{
    CPhysicsMesh mesh;
    const Vec3     positions[3] = {{1, 2, 3}, {-4, 5, 0}, {2, -1, 7}};
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(mesh.AddGeometry(positions, nullptr, 3, sizeof(Vec3), indices, 1, nullptr));
    mesh.BuildQuadtree();
    mesh.ComputeTrianglePlanes();  // after the tree: the leaves' copies of the plane follow
    const PhysicsTriangle&       triangle = mesh.GetTriangles()[0];
    const PhysicsQuadNode*       leaf = mesh.GetLeafAt({1, 2, 3});
    ASSERT_TRUE(leaf);
    ASSERT_EQ(leaf->records.size(), 1u);
    EXPECT_EQ(leaf->records[0].normal, triangle.Normal());
    EXPECT_EQ(leaf->records[0].d, triangle.d);
    EXPECT_NEAR(Length(leaf->records[0].normal), 1.0f, 1e-5f);
    const PhysicsTriangleBounds& box = mesh.GetBounds(&mesh.GetTriangles()[0]);
    // The lowest and highest value of each axis, taken from different corners: x -4 comes from the
    // second, y -1 from the third.
    EXPECT_EQ(box.min, (Vec3{-4, -1, 0}));
    EXPECT_EQ(box.max, (Vec3{2, 5, 7}));
    // This point lies in the box but not on the triangle. The box serves as a first, coarse test
    // that may let too much through but must not lose a real hit.
    EXPECT_TRUE(box.Contains({0, 0, 1}));
    EXPECT_FALSE(box.Contains({0, 6, 1}));
    EXPECT_TRUE(box.Overlaps({2, 5, 7}, {9, 9, 9})) << "touching corners overlap";
    EXPECT_FALSE(box.Overlaps({2.1f, 0, 0}, {9, 9, 9}));

    CPhysicsMesh other;
    ASSERT_TRUE(other.AddGeometry(positions, nullptr, 3, sizeof(Vec3), indices, 1, nullptr));
    // The triangle belongs to another mesh, so no box can be looked up. An unlimited box makes a
    // caller test the triangle in full instead of skipping it.
    const PhysicsTriangleBounds& unknown = other.GetBounds(&mesh.GetTriangles()[0]);
    EXPECT_TRUE(unknown.Contains({1e30f, -1e30f, 0})) << "no tree yet, or not its triangle: the box is everything";
}

}  // namespace
