/*
 * Redirects the device's drawing to a caller's surface or to the faces of a cube texture, and
 * undoes that afterwards. Create builds the object and its depth buffer through Finish; from then
 * on BeginScene pairs with EndScene and BeginCube with End, with m_began guarding the pairs. The
 * derived classes check the input and hold the texture being drawn, while BeginTargets and
 * EndTargets do the saving and restoring. After a lost device, a renderer with a depth buffer
 * cannot begin again until OnResetDevice has succeeded.
 */
#include "platform/gfx/SurfaceRendering.h"

#include "platform/gfx/Device.h"

namespace gfx {

namespace {

void ReleaseAndClear(Surface*& surface)
{
    if (surface)
        surface->Release();
    surface = nullptr;
}

// Makes the object and its depth buffer; a failure releases it again.
template <class T>
Result Finish(T* object, T** out)
{
    // Creation and reset share one path. A new object has one reference, so the Release below
    // deletes it.
    const Result result = object->OnResetDevice();
    if (Failed(result)) {
        object->Release();
        return result;
    }
    *out = object;
    return kOk;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TargetRenderer::TargetRenderer(Device* device, uint32_t width, uint32_t height, bool depthStencil, Format depthFormat)
    : m_device(device), m_width(width), m_height(height), m_depthStencil(depthStencil), m_depthFormat(depthFormat)
{
    m_device->AddRef();
}

// An open begin has to be ended in the derived destructors: here the derived part is already gone
// and EndOpen can no longer be called.
TargetRenderer::~TargetRenderer()
{
    ReleaseAndClear(m_depth);
    m_device->Release();
}

uint32_t TargetRenderer::AddRef() { return ++m_refCount; }

uint32_t TargetRenderer::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

Result TargetRenderer::MakeDepth()
{
    // An existing depth buffer is kept, so a reset without a loss before it does not leak one.
    if (!m_depthStencil || m_depth)
        return kOk;
    return m_device->CreateDepthStencilSurface(m_width, m_height, m_depthFormat, kMultiSampleNone, 0, true, &m_depth);
}

Result TargetRenderer::OnLostDevice()
{
    // An open begin still has m_depth set on the device and holds the saved surfaces, so it ends
    // before the depth buffer goes.
    if (m_began)
        EndOpen();
    ReleaseAndClear(m_depth);
    return kOk;
}

Result TargetRenderer::OnResetDevice() { return MakeDepth(); }

Result TargetRenderer::BeginTargets(Surface* target, const Viewport* viewport)
{
    if (m_depthStencil && !m_depth)
        return kInvalidCall;  // lost and not reset yet
    m_device->GetRenderTarget(0, &m_savedTarget);
    // Having no depth buffer is a normal state: null is saved, and EndTargets sets null again.
    if (Failed(m_device->GetDepthStencilSurface(&m_savedDepth)))
        m_savedDepth = nullptr;
    m_device->GetViewport(m_savedViewport);

    Result result = target ? m_device->SetRenderTarget(0, target) : kOk;
    if (Succeeded(result))
        result = m_device->SetDepthStencilSurface(m_depth);
    // The viewport comes last because setting a render target resets it to the whole target.
    // EndTargets keeps the same order.
    if (Succeeded(result) && viewport)
        result = m_device->SetViewport(*viewport);
    // m_ownScene is still false here, so EndTargets restores the targets without ending a scene of
    // the caller's.
    if (Failed(result)) {
        EndTargets();
        return result;
    }
    m_ownScene = !m_device->IsInScene() && Succeeded(m_device->BeginScene());
    m_began    = true;
    return kOk;
}

Result TargetRenderer::EndTargets()
{
    m_began = false;
    if (m_ownScene)
        m_device->EndScene();
    m_ownScene = false;
    // Each restore step runs even if an earlier one failed, so the saved references are released
    // in any case. The target's failure is reported ahead of the viewport's.
    Result result = m_savedTarget ? m_device->SetRenderTarget(0, m_savedTarget) : kOk;
    m_device->SetDepthStencilSurface(m_savedDepth);
    Result viewportResult = m_device->SetViewport(m_savedViewport);
    ReleaseAndClear(m_savedTarget);
    ReleaseAndClear(m_savedDepth);
    return Failed(result) ? result : viewportResult;
}

// ---------------------------------------------------------------------------------------------

Result RenderToSurface::Create(Device* device, uint32_t width, uint32_t height, Format /*format*/, bool depthStencil,
                               Format depthFormat, RenderToSurface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (!device || width == 0 || height == 0)
        return kInvalidCall;
    return Finish(new RenderToSurface(device, width, height, depthStencil, depthFormat), out);
}

RenderToSurface::~RenderToSurface()
{
    if (m_began)
        EndScene(kFilterNone);
}

Result RenderToSurface::BeginScene(Surface* surface, const Viewport* viewport)
{
    if (m_began || !surface)
        return kInvalidCall;
    SurfaceDesc desc;
    surface->GetDesc(desc);
    if (desc.width != m_width || desc.height != m_height)
        return kInvalidCall;
    const Result result = BeginTargets(surface, viewport);
    if (Failed(result))
        return result;
    // Taken only after the begin succeeded, so the failure paths above have nothing to release.
    surface->AddRef();
    m_surface = surface;
    return kOk;
}

Result RenderToSurface::EndScene(uint32_t mipFilter)
{
    if (!m_began)
        return kInvalidCall;
    const Result result = EndTargets();
    // The targets are restored first, so the texture is no longer being drawn into when its lower
    // levels are built.
    if (mipFilter != kFilterNone && m_surface->GetContainer())
        m_surface->GetContainer()->GenerateMipSubLevels();
    ReleaseAndClear(m_surface);
    return result;
}

// ---------------------------------------------------------------------------------------------

Result RenderToEnvMap::Create(Device* device, uint32_t edge, uint32_t /*mipLevels*/, Format /*format*/,
                              bool depthStencil, Format depthFormat, RenderToEnvMap** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (!device || edge == 0)
        return kInvalidCall;
    return Finish(new RenderToEnvMap(device, edge, depthStencil, depthFormat), out);
}

RenderToEnvMap::~RenderToEnvMap()
{
    if (m_began)
        End(kFilterNone);
}

Result RenderToEnvMap::BeginCube(CubeTexture* cube)
{
    if (m_began || !cube)
        return kInvalidCall;
    SurfaceDesc desc;
    if (Failed(cube->GetLevelDesc(0, desc)) || desc.width != m_width || !(desc.usage & kUsageRenderTarget))
        return kInvalidCall;
    // No colour target yet: the caller's stays set until the first Face.
    const Result result = BeginTargets(nullptr, nullptr);
    if (Failed(result))
        return result;
    cube->AddRef();
    m_cube = cube;
    return kOk;
}

Result RenderToEnvMap::Face(CubeFace face, uint32_t /*mipFilter*/)
{
    if (!m_began || static_cast<uint32_t>(face) > 5)
        return kInvalidCall;
    Surface* surface = nullptr;
    Result result = m_cube->GetCubeMapSurface(face, 0, &surface);
    if (Failed(result))
        return result;
    result = m_device->SetRenderTarget(0, surface);  // the viewport becomes the whole face
    // The previous face is let go only once the device has been given the new one.
    ReleaseAndClear(m_face);
    m_face = surface;
    return result;
}

Result RenderToEnvMap::End(uint32_t mipFilter)
{
    if (!m_began)
        return kInvalidCall;
    const Result result = EndTargets();
    // The face's reference counts on the cube; the one taken in BeginCube keeps m_cube valid for
    // the lines below.
    ReleaseAndClear(m_face);
    if (mipFilter != kFilterNone)
        m_cube->GenerateMipSubLevels();
    m_cube->Release();
    m_cube = nullptr;
    return result;
}

}  // namespace gfx
