#pragma once
// Drawing into the faces of a cube with a D16 depth buffer of its own. The face loop belongs to
// the environment-map pass.

#include "platform/gfx/SurfaceRendering.h"

#include <cstdint>

class CRenderToEnvMap {
public:
    static void         SetDevice(gfx::Device* device);  // not owned
    static gfx::Device* GetDevice();

    CRenderToEnvMap() = default;
    ~CRenderToEnvMap() = default;
    CRenderToEnvMap(const CRenderToEnvMap&) = delete;
    CRenderToEnvMap& operator=(const CRenderToEnvMap&) = delete;

    bool                 Create(uint32_t edge, bool highQuality);  // one level, X8B8G8R8 or R5G6B5
    gfx::RenderToEnvMap* GetRenderToEnvMap() const { return m_renderToEnvMap.get(); }
    void                 OnLostDevice();
    void                 OnResetDevice();

private:
    static gfx::Device*  s_device;
    gfx::Ref<gfx::RenderToEnvMap> m_renderToEnvMap;
};
