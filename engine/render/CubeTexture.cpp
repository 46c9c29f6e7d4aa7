/*
 * Makes and releases a cube texture on a device shared by every instance, which SetDevice must
 * supply before Create can succeed, and mirrors the texture in m_baseTexture while releasing it
 * through m_texture alone.
 */
#include "engine/render/CubeTexture.h"

#include "platform/gfx/Device.h"

gfx::Device* CCubeTexture::s_device = nullptr;

void         CCubeTexture::SetDevice(gfx::Device* device) { s_device = device; }
gfx::Device* CCubeTexture::GetDevice() { return s_device; }

CCubeTexture::~CCubeTexture() { ReleaseObjects(); }

void CCubeTexture::ReleaseObjects()
{
    if (m_texture)
        m_texture->Release();
    m_texture = nullptr;
    m_baseTexture = nullptr;
}

bool CCubeTexture::Create(uint32_t edge, bool highQuality)
{
    // The old texture goes first, so a failed Create leaves the object empty.
    ReleaseObjects();
    if (!s_device)
        return false;
    const gfx::Format format = highQuality ? gfx::Format::X8B8G8R8 : gfx::Format::R5G6B5;
    gfx::CubeTexture* texture = nullptr;
    if (gfx::Failed(s_device->CreateCubeTexture(edge, 1, gfx::kUsageRenderTarget, format, gfx::Pool::Default, &texture)) &&
        gfx::Failed(s_device->CreateCubeTexture(edge, 1, 0, format, gfx::Pool::Default, &texture)))
        return false;
    m_texture = texture;
    m_baseTexture = texture;
    return true;
}
