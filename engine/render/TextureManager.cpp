/*
 * Shares file textures by path and counts their users. Load returns a cached texture with one more
 * reference or reads a new one, and each successful Load needs one Release; the last one deletes
 * the texture.
 */
#include "engine/render/TextureManager.h"

#include <cstdio>
#include <cstring>
#include <memory>

CTextureManager g_TextureManager;

CTextureManager::~CTextureManager() { ReleaseAll(); }

void CTextureManager::SetBasePath(const char* folder)
{
    std::memset(m_basePath, 0, sizeof(m_basePath));
    if (folder)
        std::strncpy(m_basePath, folder, sizeof(m_basePath) - 1);
}

CTexture* CTextureManager::Load(const char* name, int32_t /*mipSetting*/, bool relativeToBase)
{
    if (!name)
        return nullptr;
    // A path cut to fit would name some other file: too long is not found.
    char path[kTexturePathSize + 2] = {};
    int length = (relativeToBase && m_basePath[0] != '\0')
                     ? std::snprintf(path, sizeof(path), "%s\\%s", m_basePath, name)
                     : std::snprintf(path, sizeof(path), "%s", name);
    // snprintf returns the uncut length. 259 characters still fit m_path with the terminator; 260
    // are refused, so the stored key is always the full path.
    if (length < 0 || static_cast<size_t>(length) >= kTexturePathSize)
        return nullptr;

    for (int32_t i = 0; i < m_textures.GetSize(); ++i) {
        CTexture* texture = m_textures[i];
        // An exact comparison: a different case or separator makes a separate entry.
        if (std::strcmp(texture->GetPath(), path) == 0) {
            texture->AddRef();
            return texture;
        }
    }
    auto texture = std::make_unique<CTexture>();
    // Failures are not remembered, so the next request tries the file again.
    if (!texture->Load(path))
        return nullptr;
    texture->SetRefCount(1);
    m_textures.Add(texture.get());
    return texture.release();
}

void CTextureManager::Release(CTexture* texture)
{
    if (!texture)
        return;
    for (int32_t i = 0; i < m_textures.GetSize(); ++i) {
        if (m_textures[i] != texture)
            continue;
        if (texture->DropRef() <= 0) {
            m_textures.RemoveAt(i);
            delete texture;
        }
        // A texture not in the list is left untouched.
        return;
    }
}

void CTextureManager::ReleaseAll()
{
    // Deletes regardless of reference counts, so pointers still held elsewhere become invalid.
    for (int32_t i = 0; i < m_textures.GetSize(); ++i)
        delete m_textures[i];
    m_textures.SetSize(0);
}
