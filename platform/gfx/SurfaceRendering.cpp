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

struct SavedTargets {
    Surface*& target;
    Surface*& depth;
    Viewport& viewport;

    void Save(Device& device)
    {
        device.GetRenderTarget(0, &target);
        if (Failed(device.GetDepthStencilSurface(&depth)))
            depth = nullptr;
        device.GetViewport(viewport);
    }
    Result Restore(Device& device)
    {
        Result result = target ? device.SetRenderTarget(0, target) : kOk;
        device.SetDepthStencilSurface(depth);
        Result viewportResult = device.SetViewport(viewport);
        ReleaseAndClear(target);
        ReleaseAndClear(depth);
        return Failed(result) ? result : viewportResult;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

Result RenderToSurface::Create(Device* device, uint32_t width, uint32_t height, Format format, bool depthStencil,
                               Format depthFormat, RenderToSurface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (!device || width == 0 || height == 0)
        return kInvalidCall;
    auto* object = new RenderToSurface;
    object->m_device = device;
    device->AddRef();
    object->m_width = width;
    object->m_height = height;
    object->m_format = format;
    object->m_depthStencil = depthStencil;
    object->m_depthFormat = depthFormat;
    Result result = object->MakeDepth();
    if (Failed(result)) {
        object->Release();
        return result;
    }
    *out = object;
    return kOk;
}

RenderToSurface::~RenderToSurface()
{
    if (m_began)
        EndScene(kFilterNone);
    ReleaseAndClear(m_depth);
    m_device->Release();
}

uint32_t RenderToSurface::AddRef() { return ++m_refCount; }

uint32_t RenderToSurface::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

Result RenderToSurface::MakeDepth()
{
    if (!m_depthStencil || m_depth)
        return kOk;
    return m_device->CreateDepthStencilSurface(m_width, m_height, m_depthFormat, kMultiSampleNone, 0, true, &m_depth);
}

Result RenderToSurface::BeginScene(Surface* surface, const Viewport* viewport)
{
    if (m_began || !surface)
        return kInvalidCall;
    SurfaceDesc desc;
    surface->GetDesc(desc);
    if (desc.width != m_width || desc.height != m_height)
        return kInvalidCall;
    if (m_depthStencil && !m_depth)
        return kInvalidCall;  // lost and not reset yet

    SavedTargets saved{m_savedTarget, m_savedDepth, m_savedViewport};
    saved.Save(*m_device);
    Result result = m_device->SetRenderTarget(0, surface);
    if (Succeeded(result))
        result = m_device->SetDepthStencilSurface(m_depth);
    if (Succeeded(result) && viewport)
        result = m_device->SetViewport(*viewport);
    if (Failed(result)) {
        saved.Restore(*m_device);
        return result;
    }
    m_ownScene = !m_device->IsInScene() && Succeeded(m_device->BeginScene());
    surface->AddRef();
    m_surface = surface;
    m_began = true;
    return kOk;
}

Result RenderToSurface::EndScene(uint32_t mipFilter)
{
    if (!m_began)
        return kInvalidCall;
    m_began = false;
    if (m_ownScene)
        m_device->EndScene();
    m_ownScene = false;
    SavedTargets saved{m_savedTarget, m_savedDepth, m_savedViewport};
    Result result = saved.Restore(*m_device);
    if (mipFilter != kFilterNone && m_surface->GetContainer())
        m_surface->GetContainer()->GenerateMipSubLevels();
    ReleaseAndClear(m_surface);
    return result;
}

Result RenderToSurface::OnLostDevice()
{
    if (m_began)
        EndScene(kFilterNone);
    ReleaseAndClear(m_depth);
    return kOk;
}

Result RenderToSurface::OnResetDevice() { return MakeDepth(); }

// ---------------------------------------------------------------------------------------------

Result RenderToEnvMap::Create(Device* device, uint32_t edge, uint32_t /*mipLevels*/, Format format, bool depthStencil,
                              Format depthFormat, RenderToEnvMap** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (!device || edge == 0)
        return kInvalidCall;
    auto* object = new RenderToEnvMap;
    object->m_device = device;
    device->AddRef();
    object->m_edge = edge;
    object->m_format = format;
    object->m_depthStencil = depthStencil;
    object->m_depthFormat = depthFormat;
    Result result = object->MakeDepth();
    if (Failed(result)) {
        object->Release();
        return result;
    }
    *out = object;
    return kOk;
}

RenderToEnvMap::~RenderToEnvMap()
{
    if (m_began)
        End(kFilterNone);
    ReleaseAndClear(m_depth);
    m_device->Release();
}

uint32_t RenderToEnvMap::AddRef() { return ++m_refCount; }

uint32_t RenderToEnvMap::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

Result RenderToEnvMap::MakeDepth()
{
    if (!m_depthStencil || m_depth)
        return kOk;
    return m_device->CreateDepthStencilSurface(m_edge, m_edge, m_depthFormat, kMultiSampleNone, 0, true, &m_depth);
}

Result RenderToEnvMap::BeginCube(CubeTexture* cube)
{
    if (m_began || !cube)
        return kInvalidCall;
    SurfaceDesc desc;
    if (Failed(cube->GetLevelDesc(0, desc)) || desc.width != m_edge || !(desc.usage & kUsageRenderTarget))
        return kInvalidCall;
    if (m_depthStencil && !m_depth)
        return kInvalidCall;
    SavedTargets saved{m_savedTarget, m_savedDepth, m_savedViewport};
    saved.Save(*m_device);
    Result result = m_device->SetDepthStencilSurface(m_depth);
    if (Failed(result)) {
        saved.Restore(*m_device);
        return result;
    }
    m_ownScene = !m_device->IsInScene() && Succeeded(m_device->BeginScene());
    cube->AddRef();
    m_cube = cube;
    m_began = true;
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
    ReleaseAndClear(m_face);
    m_face = surface;
    return result;
}

Result RenderToEnvMap::End(uint32_t mipFilter)
{
    if (!m_began)
        return kInvalidCall;
    m_began = false;
    if (m_ownScene)
        m_device->EndScene();
    m_ownScene = false;
    SavedTargets saved{m_savedTarget, m_savedDepth, m_savedViewport};
    Result result = saved.Restore(*m_device);
    ReleaseAndClear(m_face);
    if (mipFilter != kFilterNone)
        m_cube->GenerateMipSubLevels();
    m_cube->Release();
    m_cube = nullptr;
    return result;
}

Result RenderToEnvMap::OnLostDevice()
{
    if (m_began)
        End(kFilterNone);
    ReleaseAndClear(m_depth);
    return kOk;
}

Result RenderToEnvMap::OnResetDevice() { return MakeDepth(); }

}  // namespace gfx
