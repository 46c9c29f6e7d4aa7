#include "engine/render/Octree.h"

#include "engine/render/3DMesh.h"
#include "support/BoxCullItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

using gfx::Matrix;
using gfx::Vector3;

namespace {

using BoxMesh = testsupport::CBoxCullItem;

struct Scene {
    std::vector<std::unique_ptr<BoxMesh>> meshes;
    CMeshOctree                           tree;

    void Add(Vector3 lo, Vector3 hi) { meshes.push_back(std::make_unique<BoxMesh>(lo, hi)); }
    void Build(int32_t minItems, int32_t maxDepth)
    {
        tree.SetMeshCount(static_cast<int32_t>(meshes.size()));
        for (size_t i = 0; i < meshes.size(); ++i)
            tree.SetMesh(static_cast<int32_t>(i), meshes[i].get());
        tree.Build(minItems, maxDepth);
        tree.Transform(Matrix{});
    }
    void Reset()
    {
        tree.ResetResults(0);
        for (auto& m : meshes)
            m->CullResults().Reset();
    }
};

// Depth of every leaf below node (the root's children have depth 0).
void Leaves(const OctreeNode& node, int depth, const std::function<void(const OctreeNode&, int)>& fn)
{
    if (!node.children) {
        fn(node, depth);
        return;
    }
    for (int i = 0; i < 8; ++i)
        Leaves(node.children[i], depth + 1, fn);
}

Frustum OrthoFrustum(float width, float height, float zNear, float zFar, const Matrix& view = Matrix{})
{
    Matrix projection;
    gfx::MatrixOrthoLH(&projection, width, height, zNear, zFar);
    Frustum f;
    BuildFrustum(f, view, projection);
    return f;
}

}  // namespace

TEST(Octree, BuildSplitsByCountAndDepth)
{
    struct Case {
        const char* name;
        int         meshes;
        bool        clustered;  // all in one small spot, so splitting never separates them
        int         expectedDeepest;
    } cases[] = {
        {"32 meshes: the root's children are leaves", 32, false, 0},
        {"33 meshes in one spot split down to the maximum depth", 33, true, 5},
        {"many in one spot: depth 5 nodes are always leaves", 200, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.Add({0, 0, 0}, {64, 64, 64});  // sets the root's cube
        for (int i = 1; i < c.meshes; ++i) {
            const float x = c.clustered ? 1.0f : static_cast<float>(i % 8) * 8.0f;
            scene.Add({x, 1, 1}, {x + 0.5f, 1.5f, 1.5f});
        }
        scene.Build(32, 5);
        const OctreeNode* root = scene.tree.Root();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(root->children);
        EXPECT_TRUE(root->items.empty());
        int deepest = -1;
        for (int i = 0; i < 8; ++i)
            Leaves(root->children[i], 0, [&](const OctreeNode&, int depth) {
                deepest = std::max(deepest, depth);
                EXPECT_LE(depth, 5);
            });
        EXPECT_EQ(deepest, c.expectedDeepest);
    }
}

TEST(Octree, RootCubeAndChildOctants)
{
    Scene scene;
    scene.Add({0, 0, 0}, {2, 2, 2});
    scene.Add({-2, 1, 4}, {0, 3, 6});
    scene.Build(32, 5);
    const OctreeNode* root = scene.tree.Root();
    ASSERT_NE(root, nullptr);
    // Union box x -2..2, y 0..3, z 0..6: a cube of side 6 about its centre (0, 1.5, 3).
    EXPECT_EQ(root->localCorners[0], Vector3(-3.0f, -1.5f, 0.0f));
    EXPECT_EQ(root->localCorners[7], Vector3(3.0f, 4.5f, 6.0f));
    EXPECT_NEAR(root->radius, 3.0f * std::sqrt(3.0f), 1e-4f);

    struct Octant {
        bool highX, highY, highZ;
    } octants[8] = {{false, true, true},  {true, true, true},  {false, false, true},  {true, false, true},
                    {false, true, false}, {true, true, false}, {false, false, false}, {true, false, false}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const OctreeNode& child = root->children[i];
        EXPECT_EQ(child.localCorners[0].x, octants[i].highX ? 0.0f : -3.0f);
        EXPECT_EQ(child.localCorners[0].y, octants[i].highY ? 1.5f : -1.5f);
        EXPECT_EQ(child.localCorners[0].z, octants[i].highZ ? 3.0f : 0.0f);
    }
    // Closed intervals: the first mesh touches x = 0 and y = 1.5, so it sits in the four low-z
    // children that reach up to z 2 from 0, and on both sides of x = 0 and of y = 1.5.
    int holding = 0;
    for (int i = 0; i < 8; ++i)
        for (IOctreeMesh* m : root->children[i].items)
            holding += m == scene.meshes[0].get();
    EXPECT_EQ(holding, 4);
}

TEST(Octree, EmptyTreeAndOutOfRangeMeshes)
{
    CMeshOctree tree;
    tree.SetMeshCount(2);
    BoxMesh mesh({0, 0, 0}, {1, 1, 1});
    tree.SetMesh(2, &mesh);
    tree.SetMesh(-1, &mesh);
    tree.Build(32, 5);
    EXPECT_EQ(tree.Root(), nullptr);

    // Meshes without geometry (inside-out boxes) make no tree and sit in no node.
    BoxMesh empty({3.4e38f, 3.4e38f, 3.4e38f}, {-3.4e38f, -3.4e38f, -3.4e38f});
    tree.SetMesh(0, &empty);
    tree.Build(32, 5);
    EXPECT_EQ(tree.Root(), nullptr);
    tree.SetMesh(1, &mesh);
    tree.Build(0, 2);
    ASSERT_NE(tree.Root(), nullptr);
    EXPECT_EQ(tree.Root()->localCorners[0], Vector3(0, 0, 0));
    EXPECT_EQ(tree.Root()->localCorners[7], Vector3(1, 1, 1));
    for (int i = 0; i < 8; ++i)
        for (IOctreeMesh* item : tree.Root()->children[i].items)
            EXPECT_EQ(item, &mesh);
    tree.SetMesh(1, static_cast<IOctreeMesh*>(nullptr));
    tree.Build(32, 5);
    EXPECT_EQ(tree.Root(), nullptr);
    const Frustum f = OrthoFrustum(10, 10, 0, 10);
    tree.Transform(Matrix{});
    tree.ResetResults(0);
    tree.Cull(&f, ECullTest::Sphere);  // nothing to do, nothing to break
    EXPECT_EQ(mesh.tests, 0);
}

TEST(Octree, CullMarksVisibleMeshesAndSkipsHiddenOnes)
{
    // Meshes along x from 0 to 64; the view sees x 0..16 (ortho, looking down +z from z -10).
    Scene scene;
    for (int i = 0; i < 64; ++i) {
        const float x = static_cast<float>(i);
        scene.Add({x, 0, 0}, {x + 0.8f, 0.8f, 0.8f});
    }
    scene.Build(4, 5);
    Matrix view;
    gfx::MatrixTranslation(&view, -8.0f, 0.0f, 10.0f);
    const Frustum frustums[2] = {OrthoFrustum(16.0f, 16.0f, 1.0f, 100.0f, view), OrthoFrustum(1, 1, 1, 2, view)};

    for (int kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        scene.Reset();
        scene.tree.Cull(frustums, static_cast<ECullTest>(kind));
        for (int i = 0; i < 64; ++i) {
            SCOPED_TRACE(i);
            BoxMesh&   m       = *scene.meshes[size_t(i)];
            const bool visible = !m.CullResults().Empty() && IsCullVisible(m.CullResults().Top());
            if (i < 15) {
                EXPECT_TRUE(visible);
            } else if (i > 17 && kind != 5 && kind != 3) {
                // Kind 5 tests nothing; kind 3 takes a node's "not proven outside" corner test as
                // inside and marks its whole subtree.
                EXPECT_FALSE(visible);
            }
            EXPECT_LE(m.CullResults().depth, 1);  // one pass: each mesh once
        }
    }

    // Sphere culling marks whole subtrees inside without testing their meshes.
    scene.Reset();
    for (auto& m : scene.meshes)
        m->tests = 0;
    Matrix wide;
    gfx::MatrixTranslation(&wide, -32.0f, 0.0f, 10.0f);
    const Frustum all[1] = {OrthoFrustum(400.0f, 400.0f, 1.0f, 200.0f, wide)};
    scene.tree.Cull(all, ECullTest::Sphere);
    for (auto& m : scene.meshes) {
        EXPECT_EQ(m->tests, 0);
        EXPECT_EQ(m->CullResults().Top(), ECullResult::Inside);
    }
}

TEST(Octree, MeshesUseTheirDistanceClassAndAreNotRetested)
{
    Scene scene;
    scene.Add({0, 0, 0}, {1, 1, 1});
    scene.Add({3, 0, 0}, {4, 1, 1});
    scene.meshes[1]->distanceClass = 1;
    scene.Build(0, 1);
    // Frustum 0 sees both; frustum 1 only x < 2.
    Matrix view;
    gfx::MatrixTranslation(&view, -2.0f, -0.5f, 10.0f);
    Matrix viewNear;
    gfx::MatrixTranslation(&viewNear, 0.0f, -0.5f, 10.0f);
    const Frustum frustums[2] = {OrthoFrustum(10, 10, 1, 100, view), OrthoFrustum(3.6f, 10, 1, 100, viewNear)};
    scene.Reset();
    scene.tree.Cull(frustums, ECullTest::Box);
    EXPECT_TRUE(IsCullVisible(scene.meshes[0]->CullResults().Top()));
    EXPECT_EQ(scene.meshes[1]->CullResults().Top(), ECullResult::Outside);
    EXPECT_EQ(scene.meshes[1]->tests, 1);  // in two leaves, tested once

    // A mesh already Outside is left alone by the next pass until its stack is emptied.
    scene.tree.ResetResults(0);
    scene.tree.Cull(frustums, ECullTest::Box);
    EXPECT_EQ(scene.meshes[1]->tests, 1);
    EXPECT_EQ(scene.meshes[1]->CullResults().depth, 1);
}

TEST(Octree, EmptyNodesReportUntested)
{
    Scene scene;
    scene.Add({0, 0, 0}, {1, 1, 1});
    scene.Add({9, 9, 9}, {10, 10, 10});
    scene.Build(32, 5);
    const Frustum f = OrthoFrustum(1000, 1000, -1000, 1000);
    scene.Reset();
    scene.tree.Cull(&f, ECullTest::Box);
    int untested = 0;
    for (int i = 0; i < 8; ++i) {
        const OctreeNode& child = scene.tree.Root()->children[i];
        if (child.items.empty()) {
            EXPECT_EQ(child.results.Top(), ECullResult::Untested);
            EXPECT_FALSE(IsCullVisible(child.results.Top()));
            ++untested;
        }
    }
    EXPECT_EQ(untested, 6);
}

// Meshes and nodes keep the same stack: a push onto a full one replaces the top, so the top is
// always the latest result however many passes ran without a reset.
TEST(Octree, FullStacksKeepTheLatestResultOnTop)
{
    struct Case {
        const char*              name;
        std::vector<ECullResult> pushes;
        int32_t                  depth;
        ECullResult              top;
    } cases[] = {
        {"empty", {}, 0, ECullResult::Untested},
        {"one", {ECullResult::Inside}, 1, ECullResult::Inside},
        {"filled",
         {ECullResult::Inside, ECullResult::Crossing, ECullResult::Intersecting, ECullResult::Inside},
         4,
         ECullResult::Inside},
        {"one past full",
         {ECullResult::Inside, ECullResult::Crossing, ECullResult::Intersecting, ECullResult::Inside,
          ECullResult::Outside},
         4,
         ECullResult::Outside},
        {"three past full",
         {ECullResult::Inside, ECullResult::Inside, ECullResult::Inside, ECullResult::Inside, ECullResult::Separate,
          ECullResult::Outside, ECullResult::Crossing},
         4,
         ECullResult::Crossing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C3DMesh         mesh;      // pushed to directly, as the culling of a mesh does
        C3DMesh         treeMesh;  // pushed to through the tree's item, as a node marked inside does
        COctreeMeshItem item(&treeMesh);
        CullResultStack node;
        for (ECullResult r : c.pushes) {
            mesh.PushCullResult(static_cast<int32_t>(r));
            item.PushCullResult(r);
            node.Push(r);
        }
        EXPECT_EQ(mesh.GetCullDepth(), c.depth);
        EXPECT_EQ(static_cast<ECullResult>(mesh.GetCullTop()), c.top);
        EXPECT_EQ(treeMesh.GetCullDepth(), c.depth);
        EXPECT_EQ(item.CullResultTop(), c.top);
        EXPECT_EQ(node.depth, c.depth);
        EXPECT_EQ(node.Top(), c.top);
        mesh.ResetCullResults();
        EXPECT_EQ(mesh.GetCullDepth(), 0);
        EXPECT_EQ(mesh.GetCullTop(), 0);
    }
}

TEST(Octree, LongRunsOfCullsStayInsideTheStacks)
{
    Scene scene;
    for (int i = 0; i < 300; ++i) {
        const float x = static_cast<float>(i % 20) * 3.0f;
        const float z = static_cast<float>(i / 20) * 3.0f;
        scene.Add({x, 0, z}, {x + 2.5f, 1, z + 2.5f});
    }
    scene.Build(32, 5);
    Matrix view;
    Matrix projection;
    gfx::MatrixLookAtLH(&view, Vector3(30, 5, -20), Vector3(30, 0, 20), Vector3(0, 1, 0));
    gfx::MatrixPerspectiveFovLH(&projection, 0.8f, 1.3f, 0.5f, 40.0f);
    Frustum frustums[1];
    BuildFrustum(frustums[0], view, projection);
    // Never reset: every pass pushes again on visible objects.
    for (int pass = 0; pass < 500; ++pass)
        scene.tree.Cull(frustums, static_cast<ECullTest>(pass % 7));
    for (auto& m : scene.meshes)
        ASSERT_LE(m->CullResults().depth, CullResultStack::kCapacity);
}

TEST(Octree, LevelMeshesCullAgainstTheirDistanceClass)
{
    struct Placed {
        Vector3 at;
        int32_t distanceClass;
        bool    visible;
    } placed[] = {
        {{0, 0, 5}, 0, true},
        {{0, 0, 50}, 1, false},  // beyond the near frustum of class 1
        {{0, 0, 60}, 0, true},
        {{0, 0, 70}, 9, true},   // a class out of range uses frustum 0
        {{0, 0, -30}, 0, false},
    };
    std::vector<std::unique_ptr<C3DMesh>> meshes;
    CMeshOctree                           tree;
    tree.SetMeshCount(static_cast<int32_t>(std::size(placed)));
    for (size_t i = 0; i < std::size(placed); ++i) {
        auto mesh = std::make_unique<C3DMesh>();
        mesh->CreateSphere(1.0f, 6, 1.0f, 1.0f, nullptr, false, 0xFFFFFFFFu, false);
        Matrix at;
        gfx::MatrixTranslation(&at, placed[i].at.x, placed[i].at.y, placed[i].at.z);
        mesh->TransformVertices(at);
        mesh->TransformBounds(Matrix{});
        mesh->m_distanceClass = placed[i].distanceClass;
        tree.SetMesh(static_cast<int32_t>(i), mesh.get());
        meshes.push_back(std::move(mesh));
    }
    tree.Build(0, 3);
    tree.Transform(Matrix{});

    Matrix view;
    Matrix farProjection;
    Matrix nearProjection;
    gfx::MatrixLookAtLH(&view, Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(0, 1, 0));
    gfx::MatrixPerspectiveFovLH(&farProjection, 1.0f, 1.0f, 0.5f, 200.0f);
    gfx::MatrixPerspectiveFovLH(&nearProjection, 1.0f, 1.0f, 0.5f, 20.0f);
    Frustum frustums[kMeshDistanceClasses];
    for (Frustum& f : frustums)
        BuildFrustum(f, view, farProjection);
    BuildFrustum(frustums[1], view, nearProjection);

    for (int32_t kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        tree.ResetResults(0);
        for (auto& m : meshes)
            m->ResetCullResults();
        tree.Cull(frustums, static_cast<ECullTest>(kind));
        for (size_t i = 0; i < std::size(placed); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(meshes[i]->GetCullDepth(), 1);  // 0: its node was found outside
            const bool visible = IsCullVisible(static_cast<ECullResult>(meshes[i]->GetCullTop()));
            // Sphere kinds mark the meshes of a node wholly inside frustum 0 visible without
            // their own class test; the corner and box kinds test every mesh they reach.
            if (kind == 1 || kind == 2 || placed[i].visible || (i == 4 && kind != 3)) {
                EXPECT_EQ(visible, placed[i].visible);
            }
        }
    }

    // Passes without a reset fill the mesh stacks up to their size and no further.
    for (int pass = 0; pass < 20; ++pass) {
        tree.ResetResults(0);
        tree.Cull(frustums, ECullTest::Box);
    }
    for (auto& m : meshes)
        EXPECT_LE(m->GetCullDepth(), kMeshCullStackSize);
    // A mesh tested again and again (every view of a pass) keeps to its stack.
    for (int i = 0; i < 10; ++i)
        MeshCullTest(*meshes[0], frustums, ECullTest::SphereThenBox);
    EXPECT_EQ(meshes[0]->GetCullDepth(), kMeshCullStackSize);
    MeshCullTest(*meshes[1], frustums, ECullTest::Box);  // class 1 on its own: beyond its frustum
    EXPECT_EQ(static_cast<ECullResult>(meshes[1]->GetCullTop()), ECullResult::Outside);
    const int32_t depth = meshes[1]->GetCullDepth();
    MeshCullTest(*meshes[1], frustums, ECullTest::Box);
    EXPECT_EQ(meshes[1]->GetCullDepth(), depth);
    MeshCullTest(*meshes[1], nullptr, ECullTest::Box);
}
