#pragma once
// Drawing into a CTexture's top level with a depth buffer and viewport of its own; the previous
// target, depth buffer and viewport come back at the end.

#include "platform/gfx/SurfaceRendering.h"

#include <cstdint>

class CTexture;

class CRenderToTexture {
public:
    static void         SetDevice(gfx::Device* device);  // not owned
    static gfx::Device* GetDevice();

    CRenderToTexture() = default;
    ~CRenderToTexture() = default;
    CRenderToTexture(const CRenderToTexture&) = delete;
    CRenderToTexture& operator=(const CRenderToTexture&) = delete;

    // Bit depth 16 R5G6B5, 24 R8G8B8, 32 A8R8G8B8; any other makes nothing and returns false.
    // The depth buffer is D16.
    bool     Create(uint32_t width, uint32_t height, uint32_t bitDepth);
    bool     BeginScene(CTexture* texture);
    void     EndScene(uint32_t mipFilter);
    void     OnLostDevice();
    void     OnResetDevice();

    const gfx::Viewport&  GetViewport() const { return m_viewport; }
    gfx::RenderToSurface* GetRenderToSurface() const { return m_renderToSurface.get(); }

private:
    static gfx::Device*   s_device;
    gfx::Ref<gfx::RenderToSurface> m_renderToSurface;
    gfx::Viewport                  m_viewport{};
};
