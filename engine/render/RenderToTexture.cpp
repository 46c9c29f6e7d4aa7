/*
 * Draws into textures through a render-to-surface object that Create makes on the device set
 * beforehand in the static slot. BeginScene and EndScene bracket the drawing and reuse that object
 * and its stored viewport for whichever texture is passed. Until Create succeeds, BeginScene
 * returns false, and EndScene and the device-loss calls do nothing.
 */
#include "engine/render/RenderToTexture.h"

#include "engine/render/Texture.h"
#include "platform/gfx/Device.h"

gfx::Device* CRenderToTexture::s_device = nullptr;

void         CRenderToTexture::SetDevice(gfx::Device* device) { s_device = device; }
gfx::Device* CRenderToTexture::GetDevice() { return s_device; }

bool CRenderToTexture::Create(uint32_t width, uint32_t height, uint32_t bitDepth)
{
    gfx::Format format = gfx::Format::Unknown;
    switch (bitDepth) {
    case 16: format = gfx::Format::R5G6B5; break;
    case 24: format = gfx::Format::R8G8B8; break;
    case 32: format = gfx::Format::A8R8G8B8; break;
    default: return false;
    }
    if (!s_device)
        return false;
    gfx::RenderToSurface* object = nullptr;
    if (gfx::Failed(gfx::RenderToSurface::Create(s_device, width, height, format, true, gfx::Format::D16, &object)))
        return false;
    // Object and viewport change together and only on success, so a failed Create keeps the
    // earlier pair.
    m_renderToSurface.reset(object);
    m_viewport = gfx::Viewport{0, 0, width, height, 0.0f, 1.0f};
    return true;
}

bool CRenderToTexture::BeginScene(CTexture* texture)
{
    if (!m_renderToSurface || !texture)
        return false;
    gfx::Surface* surface = texture->GetSurface();
    return surface && gfx::Succeeded(m_renderToSurface->BeginScene(surface, &m_viewport));
}

void CRenderToTexture::EndScene(uint32_t mipFilter)
{
    if (m_renderToSurface)
        m_renderToSurface->EndScene(mipFilter);
}

void CRenderToTexture::OnLostDevice()
{
    if (m_renderToSurface)
        m_renderToSurface->OnLostDevice();
}

void CRenderToTexture::OnResetDevice()
{
    if (m_renderToSurface)
        m_renderToSurface->OnResetDevice();
}
