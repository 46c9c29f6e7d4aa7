#pragma once
// Drawing into surfaces and cube faces with a depth buffer of their own. Each begin saves render
// target 0, the depth buffer and the viewport, and the matching end puts them back; a scene is
// begun on the device when none is open, and ended again with it.

#include "platform/gfx/Texture.h"

#include <cstdint>

namespace gfx {

// What both kinds share: the device they hold, their count, the depth buffer of the target's size
// and the targets saved at a begin for its end.
class TargetRenderer {
public:
    uint32_t AddRef();
    uint32_t Release();

    Result   OnLostDevice();   // ends an open begin and releases the depth buffer
    Result   OnResetDevice();  // makes it again
    Surface* GetDepthSurface() const { return m_depth; }

    TargetRenderer(const TargetRenderer&) = delete;
    TargetRenderer& operator=(const TargetRenderer&) = delete;

protected:
    TargetRenderer(Device* device, uint32_t width, uint32_t height, bool depthStencil, Format depthFormat);
    virtual ~TargetRenderer();

    // Ends an open begin without building lower levels.
    virtual void EndOpen() = 0;

    Result   MakeDepth();
    // Saves the targets, then sets the colour target (when given), the own depth buffer and the
    // viewport (when given); a failure puts the saved ones back. Opens a scene when none is.
    Result   BeginTargets(Surface* target, const Viewport* viewport);
    // Closes the own scene and puts the saved targets back.
    Result   EndTargets();

    Device*  m_device = nullptr;
    uint32_t m_width  = 0;  // of the target and the depth buffer
    uint32_t m_height = 0;
    bool     m_began  = false;

private:
    uint32_t m_refCount     = 1;
    bool     m_depthStencil = false;
    Format   m_depthFormat  = Format::Unknown;
    Surface* m_depth        = nullptr;
    Surface* m_savedTarget  = nullptr;
    Surface* m_savedDepth   = nullptr;
    Viewport m_savedViewport{};
    bool     m_ownScene     = false;
};

class RenderToSurface : public TargetRenderer {
public:
    // depthFormat is used when depthStencil is true. The caller holds one reference.
    static Result Create(Device* device, uint32_t width, uint32_t height, Format format, bool depthStencil,
                         Format depthFormat, RenderToSurface** out);

    // The surface must be width x height; viewport null covers all of it.
    Result   BeginScene(Surface* surface, const Viewport* viewport);
    Result   EndScene(uint32_t mipFilter);  // kFilterNone leaves the lower levels alone

private:
    RenderToSurface(Device* device, uint32_t width, uint32_t height, bool depthStencil, Format depthFormat)
        : TargetRenderer(device, width, height, depthStencil, depthFormat)
    {
    }
    ~RenderToSurface() override;
    void     EndOpen() override { EndScene(kFilterNone); }

    Surface* m_surface = nullptr;  // being drawn into
};

class RenderToEnvMap : public TargetRenderer {
public:
    static Result Create(Device* device, uint32_t edge, uint32_t mipLevels, Format format, bool depthStencil,
                         Format depthFormat, RenderToEnvMap** out);

    Result   BeginCube(CubeTexture* cube);          // edge as created
    Result   Face(CubeFace face, uint32_t mipFilter);  // draws go to the face's top level
    Result   End(uint32_t mipFilter);

private:
    RenderToEnvMap(Device* device, uint32_t edge, bool depthStencil, Format depthFormat)
        : TargetRenderer(device, edge, edge, depthStencil, depthFormat)
    {
    }
    ~RenderToEnvMap() override;
    void         EndOpen() override { End(kFilterNone); }

    CubeTexture* m_cube = nullptr;
    Surface*     m_face = nullptr;
};

}  // namespace gfx
