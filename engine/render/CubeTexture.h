#pragma once
// A cube render target (one level) for the environment maps.

#include "engine/render/Texture.h"

class CCubeTexture : public CBaseTexture {
public:
    static void         SetDevice(gfx::Device* device);  // not owned
    static gfx::Device* GetDevice();

    CCubeTexture() = default;
    ~CCubeTexture() override;

    // Releases any earlier texture. X8B8G8R8 for high quality, else R5G6B5; default pool, a render
    // target, or when that cannot be had, a plain texture.
    bool              Create(uint32_t edge, bool highQuality);
    gfx::CubeTexture* GetCubeTexture() const { return m_texture; }

private:
    void              ReleaseObjects();

    static gfx::Device* s_device;
    gfx::CubeTexture*   m_texture = nullptr;
};
