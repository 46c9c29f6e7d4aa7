#pragma once
// An axis box as an item of the mesh octree, tested the way a level mesh tests itself (against the
// frustum of its distance class) but without a mesh behind it, so trees of any size are cheap.

#include "engine/render/Frustum.h"
#include "engine/render/Octree.h"

#include <cstdint>

namespace testsupport {

class CBoxCullItem : public IOctreeMesh {
public:
    CBoxCullItem(gfx::Vector3 lo, gfx::Vector3 hi) : m_lo(lo), m_hi(hi)
    {
        m_bounds.centre = (lo + hi) * 0.5f;
        m_bounds.radius = gfx::Vec3Length(hi - lo) * 0.5f;
        BoxCornersFromMinMax(m_bounds.corners, lo, hi);
        BuildBoxPlanes(m_bounds.planes, m_bounds.corners);
    }
    void GetLocalBox(gfx::Vector3& lo, gfx::Vector3& hi) const override
    {
        lo = m_lo;
        hi = m_hi;
    }
    bool        CullResultsEmpty() const override { return m_stack.Empty(); }
    ECullResult CullResultTop() const override { return m_stack.Top(); }
    void        PushCullResult(ECullResult result) override { m_stack.Push(result); }
    void        CullTest(const Frustum* frustums, ECullTest kind) override
    {
        ++tests;
        CullTestBounds(m_stack, frustums[distanceClass], kind, m_bounds);
    }

    CullResultStack&       CullResults() { return m_stack; }
    const CullResultStack& CullResults() const { return m_stack; }
    void                   Reset() { m_stack.Reset(); }
    bool                   Visible() const { return !m_stack.Empty() && IsCullVisible(m_stack.Top()); }

    int     tests         = 0;  // own tests run, for checking what the tree skipped
    int32_t distanceClass = 0;

private:
    gfx::Vector3    m_lo, m_hi;
    CullBounds      m_bounds;
    CullResultStack m_stack;
};

}  // namespace testsupport
