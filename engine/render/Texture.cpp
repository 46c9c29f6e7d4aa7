/*
 * Creates, describes and rebuilds the textures used for rendering. Each creator first drops the
 * old objects, then records the name, size and kind, and only then asks the device for the new
 * object; Finish stores the result for those that make a texture. Since the record outlives the
 * objects, OnLostDevice can release a default-pool texture and OnResetDevice can pick the matching
 * creator from the stored flags. File textures are managed and take no part in that cycle.
 */
#include "engine/render/Texture.h"

#include "engine/core/FileSystem.h"
#include "platform/gfx/Device.h"
#include "platform/system/System.h"

#include <cstring>
#include <vector>

gfx::Device* CTexture::s_device = nullptr;

void CBaseTexture::SetPath(const char* path)
{
    // strncpy writes no terminator when the path fills all 259 characters; the zeroed last byte
    // supplies it. The old path is wiped before the copy, so the argument must not point into
    // m_path.
    std::memset(m_path, 0, sizeof(m_path));
    if (path)
        std::strncpy(m_path, path, sizeof(m_path) - 1);
}

void         CTexture::SetDevice(gfx::Device* device) { s_device = device; }
gfx::Device* CTexture::GetDevice() { return s_device; }

CTexture::~CTexture() { ReleaseObjects(); }

// Clears each pointer after releasing it, so repeated calls do nothing more. The path, m_desc and
// the kind flags stay, because OnResetDevice rebuilds from them.
void CTexture::ReleaseObjects()
{
    if (m_surface)
        m_surface->Release();
    m_surface = nullptr;
    if (m_texture)
        m_texture->Release();
    m_texture = nullptr;
    // The same object as m_texture under its base type, with no reference of its own to release.
    m_baseTexture = nullptr;
}

// Takes over the caller's reference; ReleaseObjects gives it back. The description comes from the
// texture itself and replaces any size recorded from the request.
bool CTexture::Finish(gfx::Texture* texture)
{
    m_texture = texture;
    m_baseTexture = texture;
    texture->GetLevelDesc(0, m_desc);
    return true;
}

bool CTexture::Load(const char* path)
{
    ReleaseObjects();
    SetPath(path);
    // Takes this texture out of the lost and reset handling, even if it was a render target
    // before.
    m_defaultPool = false;
    std::vector<uint8_t> bytes;
    if (!s_device || !path || !ReadWholeFile(path, bytes))
        return false;
    gfx::Texture* texture = nullptr;
    const uint32_t filter = gfx::kFilterTriangle | gfx::kFilterMirror;
    gfx::Result result = gfx::CreateTextureFromFileInMemoryEx(
        s_device, bytes.data(), bytes.size(), gfx::kDefaultNonPow2, gfx::kDefaultNonPow2, gfx::kFromFile, 0,
        gfx::kFormatFromFile, gfx::Pool::Managed, filter, filter, 0, nullptr, &texture);
    // The second attempt gives up the file's own size and mip count for the defaults and uses box
    // filtering, so a file refused in the first form can still load.
    if (gfx::Failed(result))
        result = gfx::CreateTextureFromFileInMemoryEx(s_device, bytes.data(), bytes.size(), gfx::kDefaultValue,
                                                      gfx::kDefaultValue, gfx::kDefaultValue, 0, gfx::kFormatFromFile,
                                                      gfx::Pool::Managed, gfx::kFilterBox, gfx::kFilterBox, 0, nullptr,
                                                      &texture);
    if (gfx::Failed(result)) {
        sys::DebugOutput("RENDER: texture %s could not be loaded\n", path);
        return false;
    }
    return Finish(texture);
}

bool CTexture::Create(const char* name, uint32_t width, uint32_t height, uint32_t levels, uint32_t bitDepth,
                      bool hasAlpha, bool dynamic)
{
    ReleaseObjects();
    SetPath(name);
    m_defaultPool = true;
    m_levels = levels;
    m_bitDepth = bitDepth;
    m_hasAlpha = hasAlpha;
    m_dynamic = dynamic;
    // With the float and null flags cleared, OnResetDevice comes back to Create rather than to one
    // of the other creators.
    m_floatTarget = m_twoChannels = m_depth = m_nullTarget = false;
    m_desc.width = width;  // remembered for a re-creation even when this one fails
    m_desc.height = height;
    if (!s_device)
        return false;
    // hasAlpha counts only when the depth is neither 16 nor 24: 32 with alpha gives A8R8G8B8,
    // while 16 with alpha is still R5G6B5.
    gfx::Format format = gfx::Format::X8R8G8B8;
    if (bitDepth == 16)
        format = gfx::Format::R5G6B5;
    else if (bitDepth == 24)
        format = gfx::Format::R8G8B8;
    else if (hasAlpha)
        format = gfx::Format::A8R8G8B8;
    gfx::Texture* texture = nullptr;
    if (gfx::Failed(s_device->CreateTexture(width, height, levels, dynamic ? gfx::kUsageDynamic : gfx::kUsageRenderTarget,
                                            format, gfx::Pool::Default, &texture)))
        return false;
    return Finish(texture);
}

bool CTexture::CreateFloatTarget(const char* name, uint32_t width, uint32_t height, bool twoChannels, bool depth)
{
    ReleaseObjects();
    SetPath(name);
    m_defaultPool = true;
    m_levels = 1;
    m_floatTarget = true;
    // Left set by an earlier CreateHalfFloatTarget, this would make OnResetDevice rebuild the
    // texture in the four-channel format.
    m_fourHalfChannels = false;
    m_twoChannels = twoChannels;
    m_depth = depth;
    m_nullTarget = false;
    m_desc.width = width;
    m_desc.height = height;
    if (!s_device)
        return false;
    gfx::Texture* texture = nullptr;
    // depth wins over twoChannels: with both true the result is D24S8, and the usage below follows
    // the same choice.
    const gfx::Format format = depth ? gfx::Format::D24S8 : (twoChannels ? gfx::Format::G32R32F : gfx::Format::R16F);
    const uint32_t usage = depth ? gfx::kUsageDepthStencil : gfx::kUsageRenderTarget;
    if (gfx::Failed(s_device->CreateTexture(width, height, 1, usage, format, gfx::Pool::Default, &texture)))
        return false;
    return Finish(texture);
}

bool CTexture::CreateHalfFloatTarget(const char* name, uint32_t width, uint32_t height)
{
    ReleaseObjects();
    SetPath(name);
    m_defaultPool = true;
    m_levels = 1;
    m_floatTarget = true;
    m_fourHalfChannels = true;
    m_twoChannels = false;
    m_depth = false;
    m_nullTarget = false;
    m_desc.width = width;
    m_desc.height = height;
    if (!s_device)
        return false;
    gfx::Texture* texture = nullptr;
    if (gfx::Failed(s_device->CreateTexture(width, height, 1, gfx::kUsageRenderTarget, gfx::Format::A16B16G16R16F,
                                            gfx::Pool::Default, &texture)))
        return false;
    return Finish(texture);
}

// levels and bitDepth do not affect the surface; they are only stored and handed back on
// re-creation. GetTexture and GetBaseTexture return null afterwards, so the target is reached
// through GetSurface.
bool CTexture::CreateNullTarget(const char* name, uint32_t width, uint32_t height, uint32_t levels, uint32_t bitDepth)
{
    ReleaseObjects();
    SetPath(name);
    m_defaultPool = true;
    m_levels = levels;
    m_bitDepth = bitDepth;
    m_nullTarget = true;
    m_floatTarget = false;
    m_desc.width = width;
    m_desc.height = height;
    if (!s_device)
        return false;
    gfx::Surface* surface = nullptr;
    if (gfx::Failed(s_device->CreateRenderTarget(width, height, gfx::kFormatNull, gfx::kMultiSampleNone, 0, false,
                                                 &surface)))
        return false;
    m_surface = surface;
    surface->GetDesc(m_desc);
    return true;
}

gfx::Surface* CTexture::GetSurface()
{
    // A null target already has its surface and skips this. With neither surface nor texture, as
    // after OnLostDevice, the result is null.
    if (!m_surface && m_texture)
        m_texture->GetSurfaceLevel(0, &m_surface);
    return m_surface;
}

void CTexture::GetFileName(char* out, size_t size) const
{
    if (!out || size == 0)
        return;
    // Moves past each separator of either kind, so "a/b\c.dds" gives "c.dds" and a path ending in
    // a separator gives an empty string. A short buffer cuts the name: size 4 gives "c.d".
    const char* name = m_path;
    for (const char* p = m_path; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    std::strncpy(out, name, size - 1);
    out[size - 1] = '\0';
}

void CTexture::OnLostDevice()
{
    if (m_defaultPool)
        ReleaseObjects();
}

bool CTexture::OnResetDevice()
{
    if (!m_defaultPool)
        return true;
    // The creators overwrite the path they are given: keep our own copy of the name.
    char name[kTexturePathSize];
    std::memcpy(name, m_path, sizeof(name));
    const uint32_t width = m_desc.width;
    const uint32_t height = m_desc.height;
    if (m_nullTarget)
        return CreateNullTarget(name, width, height, m_levels, m_bitDepth);
    // Create and CreateNullTarget leave m_fourHalfChannels as it was, so it has meaning only
    // together with m_floatTarget.
    if (m_floatTarget && m_fourHalfChannels)
        return CreateHalfFloatTarget(name, width, height);
    if (m_floatTarget)
        return CreateFloatTarget(name, width, height, m_twoChannels, m_depth);
    return Create(name, width, height, m_levels, m_bitDepth, m_hasAlpha, m_dynamic);
}
