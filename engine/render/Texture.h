#pragma once
// The engine's textures: file textures in the managed pool (shared through the texture manager)
// and default-pool textures made empty as render targets or dynamic textures, which are released
// before a device reset and made again after it with the same name, size and kind.

#include "platform/gfx/Texture.h"

#include <cstddef>
#include <cstdint>

namespace gfx {
class Device;
}

constexpr size_t kTexturePathSize = 260;

class CBaseTexture {
public:
    CBaseTexture() = default;
    virtual ~CBaseTexture() = default;
    CBaseTexture(const CBaseTexture&) = delete;
    CBaseTexture& operator=(const CBaseTexture&) = delete;

    virtual uint32_t  GetWidth() const { return 0; }
    virtual uint32_t  GetHeight() const { return 0; }

    const char*       GetPath() const { return m_path; }  // the name or file path: the cache key
    gfx::BaseTexture* GetBaseTexture() const { return m_baseTexture; }  // what stages and effects bind; may be null

    // Counted by the texture manager and the meshes' texture sets.
    int32_t           GetRefCount() const { return m_refCount; }
    void              SetRefCount(int32_t count) { m_refCount = count; }
    int32_t           AddRef() { return ++m_refCount; }
    int32_t           DropRef() { return --m_refCount; }

protected:
    void              SetPath(const char* path);  // cut to fit, always terminated

    char              m_path[kTexturePathSize] = {};
    int32_t           m_refCount               = 0;
    gfx::BaseTexture* m_baseTexture            = nullptr;
};

class CTexture : public CBaseTexture {
public:
    static void         SetDevice(gfx::Device* device);  // not owned
    static gfx::Device* GetDevice();

    CTexture() = default;
    ~CTexture() override;

    // A managed texture with the file's exact size, mip levels and format; false when the file
    // cannot be read, even with the fallback (a full chain, box filtered).
    bool     Load(const char* path);
    // Default pool: bit depth 16 R5G6B5, 24 R8G8B8, else A8R8G8B8 or X8R8G8B8 by hasAlpha;
    // dynamic, or else a render target.
    bool     Create(const char* name, uint32_t width, uint32_t height, uint32_t levels, uint32_t bitDepth,
                    bool hasAlpha, bool dynamic);
    // One level, default pool: a D24S8 depth texture, or a G32R32F (two channels) or R16F target.
    bool     CreateFloatTarget(const char* name, uint32_t width, uint32_t height, bool twoChannels, bool depth);
    // One level, default pool: an A16B16G16R16F target.
    bool     CreateHalfFloatTarget(const char* name, uint32_t width, uint32_t height);
    // A colour surface of the null format (no memory) for depth-only passes; no texture.
    bool     CreateNullTarget(const char* name, uint32_t width, uint32_t height, uint32_t levels, uint32_t bitDepth);

    gfx::Surface*           GetSurface();  // level 0, fetched on first call and kept; not a new reference
    gfx::Texture*           GetTexture() const { return m_texture; }
    const gfx::SurfaceDesc& GetDesc() const { return m_desc; }
    void     GetFileName(char* out, size_t size) const;  // the path's last component, extension kept
    bool     IsDefaultPool() const { return m_defaultPool; }
    bool     IsNullTarget() const { return m_nullTarget; }
    bool     IsFloatTarget() const { return m_floatTarget; }

    void     OnLostDevice();   // default pool only: releases the surface and the texture
    bool     OnResetDevice();  // default pool only: made again as it was; file textures: true

    uint32_t GetWidth() const override { return m_desc.width; }
    uint32_t GetHeight() const override { return m_desc.height; }

private:
    void     ReleaseObjects();
    bool     Finish(gfx::Texture* texture);  // desc and base texture from a texture just made

    static gfx::Device* s_device;

    gfx::Texture*    m_texture     = nullptr;
    gfx::SurfaceDesc m_desc{};
    gfx::Surface*    m_surface     = nullptr;
    bool             m_defaultPool = false;
    uint32_t         m_levels      = 0;
    uint32_t         m_bitDepth    = 0;
    bool             m_hasAlpha    = false;
    bool             m_dynamic     = false;
    bool             m_floatTarget = false;
    bool             m_twoChannels = false;
    bool             m_fourHalfChannels = false;
    bool             m_depth       = false;
    bool             m_nullTarget  = false;
};
