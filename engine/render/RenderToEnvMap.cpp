/*
 * Holds one cube render-target helper, built on a device shared through a static slot, and
 * forwards device loss and reset to it once Create has succeeded.
 */
#include "engine/render/RenderToEnvMap.h"

#include "platform/gfx/Device.h"

gfx::Device* CRenderToEnvMap::s_device = nullptr;

void         CRenderToEnvMap::SetDevice(gfx::Device* device) { s_device = device; }
gfx::Device* CRenderToEnvMap::GetDevice() { return s_device; }

bool CRenderToEnvMap::Create(uint32_t edge, bool highQuality)
{
    if (!s_device)
        return false;
    const gfx::Format format = highQuality ? gfx::Format::X8B8G8R8 : gfx::Format::R5G6B5;
    // The new object goes into a local first, so a failed repeat of Create leaves the earlier cube
    // target in place.
    gfx::RenderToEnvMap* object = nullptr;
    if (gfx::Failed(gfx::RenderToEnvMap::Create(s_device, edge, 1, format, true, gfx::Format::D16, &object)))
        return false;
    m_renderToEnvMap.reset(object);
    return true;
}

void CRenderToEnvMap::OnLostDevice()
{
    if (m_renderToEnvMap)
        m_renderToEnvMap->OnLostDevice();
}

void CRenderToEnvMap::OnResetDevice()
{
    if (m_renderToEnvMap)
        m_renderToEnvMap->OnResetDevice();
}
