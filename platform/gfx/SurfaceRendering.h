#pragma once
// Drawing into surfaces and cube faces with a depth buffer of their own. Each begin saves render
// target 0, the depth buffer and the viewport, and the matching end puts them back; a scene is
// begun on the device when none is open, and ended again with it.

#include "platform/gfx/Texture.h"

#include <cstdint>

namespace gfx {

class RenderToSurface {
public:
    // depthFormat is used when depthStencil is true. The caller holds one reference.
    static Result Create(Device* device, uint32_t width, uint32_t height, Format format, bool depthStencil,
                         Format depthFormat, RenderToSurface** out);

    uint32_t AddRef();
    uint32_t Release();

    // The surface must be width x height; viewport null covers all of it.
    Result   BeginScene(Surface* surface, const Viewport* viewport);
    Result   EndScene(uint32_t mipFilter);  // kFilterNone leaves the lower levels alone
    Result   OnLostDevice();                // releases the depth buffer
    Result   OnResetDevice();               // makes it again
    Surface* GetDepthSurface() const { return m_depth; }

    RenderToSurface(const RenderToSurface&) = delete;
    RenderToSurface& operator=(const RenderToSurface&) = delete;

private:
    RenderToSurface() = default;
    ~RenderToSurface();
    Result   MakeDepth();

    Device*  m_device       = nullptr;
    uint32_t m_refCount     = 1;
    uint32_t m_width        = 0;
    uint32_t m_height       = 0;
    Format   m_format       = Format::Unknown;
    bool     m_depthStencil = false;
    Format   m_depthFormat  = Format::Unknown;
    Surface* m_depth        = nullptr;
    Surface* m_surface      = nullptr;  // being drawn into
    Surface* m_savedTarget  = nullptr;
    Surface* m_savedDepth   = nullptr;
    Viewport m_savedViewport{};
    bool     m_began        = false;
    bool     m_ownScene     = false;
};

class RenderToEnvMap {
public:
    static Result Create(Device* device, uint32_t edge, uint32_t mipLevels, Format format, bool depthStencil,
                         Format depthFormat, RenderToEnvMap** out);

    uint32_t AddRef();
    uint32_t Release();

    Result   BeginCube(CubeTexture* cube);          // edge as created
    Result   Face(CubeFace face, uint32_t mipFilter);  // draws go to the face's top level
    Result   End(uint32_t mipFilter);
    Result   OnLostDevice();
    Result   OnResetDevice();

    RenderToEnvMap(const RenderToEnvMap&) = delete;
    RenderToEnvMap& operator=(const RenderToEnvMap&) = delete;

private:
    RenderToEnvMap() = default;
    ~RenderToEnvMap();
    Result   MakeDepth();

    Device*      m_device       = nullptr;
    uint32_t     m_refCount     = 1;
    uint32_t     m_edge         = 0;
    Format       m_format       = Format::Unknown;
    bool         m_depthStencil = false;
    Format       m_depthFormat  = Format::Unknown;
    Surface*     m_depth        = nullptr;
    CubeTexture* m_cube         = nullptr;
    Surface*     m_face         = nullptr;
    Surface*     m_savedTarget  = nullptr;
    Surface*     m_savedDepth   = nullptr;
    Viewport     m_savedViewport{};
    bool         m_began        = false;
    bool         m_ownScene     = false;
};

}  // namespace gfx
