#pragma once
// An octree over the track's meshes, culled against frustum 0 of a view. Results stay in the nodes
// and the meshes (their result stacks); the meshes belong to the level, not to the tree.

#include "engine/render/Frustum.h"

#include <cstdint>
#include <memory>
#include <vector>

class C3DMesh;

// What the tree needs of a mesh.
class IOctreeMesh {
public:
    virtual ~IOctreeMesh() = default;
    virtual void        GetLocalBox(gfx::Vector3& minimum, gfx::Vector3& maximum) const = 0;  // corners 0 and 7
    virtual bool        CullResultsEmpty() const = 0;
    virtual ECullResult CullResultTop() const = 0;
    virtual void        PushCullResult(ECullResult result) = 0;  // a full stack replaces its top
    // Tests against the frustum of the mesh's own distance class and pushes the result.
    virtual void        CullTest(const Frustum* frustums, ECullTest kind) = 0;
};

// A mesh's own test against the frustum of its distance class (a class out of range uses
// frustum 0); nothing is pushed when its stack's top already says not visible.
void MeshCullTest(C3DMesh& mesh, const Frustum* frustums, ECullTest kind);

// The tree's view of a level mesh.
class COctreeMeshItem : public IOctreeMesh {
public:
    explicit COctreeMeshItem(C3DMesh* mesh) : m_mesh(mesh) {}
    void        GetLocalBox(gfx::Vector3& minimum, gfx::Vector3& maximum) const override;
    bool        CullResultsEmpty() const override;
    ECullResult CullResultTop() const override;
    void        PushCullResult(ECullResult result) override;
    void        CullTest(const Frustum* frustums, ECullTest kind) override;
    C3DMesh*    Mesh() const { return m_mesh; }

private:
    C3DMesh* m_mesh = nullptr;  // the level's
};

struct OctreeNode {
    std::unique_ptr<OctreeNode[]> children;  // eight, or none
    std::vector<IOctreeMesh*>     items;
    gfx::Vector3                  localCorners[8];
    gfx::Vector3                  corners[8];  // transformed
    gfx::Plane                    planes[6];
    CullResultStack               results;
    gfx::Vector3                  localCentre;
    gfx::Vector3                  centre;      // transformed
    float                         radius = 0.0f;  // half the box diagonal
};

class CMeshOctree {
public:
    CMeshOctree() = default;
    ~CMeshOctree() = default;
    CMeshOctree(const CMeshOctree&) = delete;
    CMeshOctree& operator=(const CMeshOctree&) = delete;

    void SetMeshCount(int32_t count);               // forgets the meshes set before
    void SetMesh(int32_t index, IOctreeMesh* mesh);  // ignored out of range
    void SetMesh(int32_t index, C3DMesh* mesh);      // through an item the tree keeps
    void Build(int32_t minimumItems, int32_t maximumDepth);
    void Transform(const gfx::Matrix& matrix);
    void ResetResults(int32_t depth);               // the node stacks only
    void Cull(const Frustum* frustums, ECullTest kind);

    const OctreeNode* Root() const { return m_root.get(); }
    int32_t           MeshCount() const { return static_cast<int32_t>(m_meshes.size()); }

private:
    void BuildNode(OctreeNode& node, const OctreeNode& parent, int32_t depth);
    void CullNode(OctreeNode& node, const Frustum* frustums, ECullTest kind);
    void MarkInside(OctreeNode& node);

    std::unique_ptr<OctreeNode> m_root;
    std::vector<IOctreeMesh*>   m_meshes;
    std::vector<std::unique_ptr<COctreeMeshItem>> m_items;  // for the C3DMesh slots
    int32_t                     m_minimumItems = 0;
    int32_t                     m_maximumDepth = 0;
};
