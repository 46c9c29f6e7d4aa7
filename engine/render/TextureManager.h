#pragma once
// The cache of file textures: one CTexture per exact (case-sensitive) path, counted.

#include "engine/core/Array.h"
#include "engine/render/Texture.h"

class CTextureManager {
public:
    CTextureManager() = default;
    ~CTextureManager();  // ReleaseAll
    CTextureManager(const CTextureManager&) = delete;
    CTextureManager& operator=(const CTextureManager&) = delete;

    void        SetBasePath(const char* folder);
    const char* GetBasePath() const { return m_basePath; }

    // "<base>\<name>" when relativeToBase and the base is set, else the name as given. A texture
    // already loaded from that exact path gains a reference; otherwise it is loaded (count 1).
    // Null when it cannot be loaded. The mip setting is taken for the callers' sake: file
    // textures always keep the levels their file holds.
    CTexture*   Load(const char* name, int32_t mipSetting, bool relativeToBase);
    void        Release(CTexture* texture);  // deleted when its last reference goes; unknown ones ignored
    void        ReleaseAll();

    int32_t     GetCount() const { return m_textures.GetSize(); }
    CTexture*   GetAt(int32_t index) const { return m_textures[index]; }

private:
    CArray<CTexture*> m_textures;
    char              m_basePath[kTexturePathSize] = {};
};

extern CTextureManager g_TextureManager;
