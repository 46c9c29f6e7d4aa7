#pragma once
// One compiled effect with the handles of the parameters the engine and the game set by name,
// and the manager that loads every effect of a folder and switches them all between the
// technique families of the quality levels.

#include "engine/core/Array.h"
#include "platform/gfx/Effect.h"

#include <cstdint>

namespace gfx {
class BaseTexture;
class Device;
}

// Parameters looked up in every effect; a handle is null when the effect has no such parameter.
enum EShaderParam {
    SP_World, SP_View, SP_ViewProjection, SP_WorldIT, SP_Projection, SP_WorldView, SP_WorldViewProjection,
    SP_WorldViewProjectionLast, SP_WorldViewProjectionNext, SP_LightView, SP_InvView, SP_Texture0, SP_Texture1,
    SP_Texture2, SP_Texture3, SP_StaticEnvMapTexture, SP_L, SP_LightDir, SP_CullMode, SP_ZWriteEnable,
    SP_Count
};
constexpr int kShaderFParams = 10;  // "fparam0" .. "fparam9"

class CShader {
public:
    CShader() = default;
    virtual ~CShader();
    CShader(const CShader&) = delete;
    CShader& operator=(const CShader&) = delete;

    static void        SetDevice(gfx::Device* device);  // not owned
    static gfx::Device* GetDevice();

    // Releases any earlier effect, loads the file and fetches the handles; the error of
    // whichever step failed.
    gfx::Result        Load(const char* path);
    // Handles by name, the first valid technique (an error when there is none) and the
    // alpha-blended flag from the name.
    gfx::Result        FetchHandles();
    void               OnLostDevice();
    void               OnResetDevice();

    gfx::Effect*       GetEffect() const { return m_effect; }
    gfx::EffectHandle  GetHandle(EShaderParam param) const { return m_handles[param]; }
    gfx::EffectHandle  GetFParam(int index) const { return index >= 0 && index < kShaderFParams ? m_fparams[index] : nullptr; }
    const char*        GetPath() const { return m_path; }
    const char*        GetDrive() const { return m_drive; }
    const char*        GetFolder() const { return m_folder; }
    const char*        GetName() const { return m_name; }       // file name without extension
    const char*        GetExtension() const { return m_extension; }
    bool               IsAlphaBlended() const { return m_alphaBlended; }

    // Walks the valid techniques in order and selects the first whose name matches; false
    // (technique unchanged) when none does.
    bool               SelectTechniqueNamed(const char* name);      // exact
    bool               SelectTechniqueContaining(const char* part); // substring

private:
    void               Release();

    static gfx::Device* s_device;
    gfx::Effect*       m_effect                  = nullptr;
    gfx::EffectHandle  m_handles[SP_Count]       = {};
    gfx::EffectHandle  m_fparams[kShaderFParams] = {};
    char               m_path[260]               = {};
    char               m_drive[8]                = {};
    char               m_folder[260]             = {};
    char               m_name[260]               = {};
    char               m_extension[260]          = {};
    bool               m_alphaBlended            = false;
};

class CShaderManager {
public:
    CShaderManager() = default;
    ~CShaderManager() { RemoveAll(); }
    CShaderManager(const CShaderManager&) = delete;
    CShaderManager& operator=(const CShaderManager&) = delete;

    // Empties the list, then loads every "*.fxo" of the folder in the order the search gives;
    // keeps those with a valid technique.
    void        LoadFolder(const char* folder);
    void        RemoveAll();
    CShader*    Find(const char* name) const;  // by name, ignoring case
    // The first of the names that Find does not know; null when all are there.
    const char* FindMissing(const char* const* names, int count) const;
    int32_t     GetCount() const { return m_shaders.GetSize(); }
    CShader*    Get(int32_t index) const { return m_shaders[index]; }

    void        SetWorld(const gfx::Matrix& m);
    void        SetWorldIT(const gfx::Matrix& m);
    void        SetView(const gfx::Matrix& m);
    void        SetProjection(const gfx::Matrix& m);
    void        SetWorldView(const gfx::Matrix& m);
    void        SetInvView(const gfx::Matrix& m);
    void        SetViewProjection(const gfx::Matrix& m);
    void        SetLightDir(const gfx::Vector4& v);

    void        SetMatrixByName(const char* name, const gfx::Matrix& m);
    void        SetFloatByName(const char* name, float value);
    void        SetVectorByName(const char* name, const gfx::Vector4& v);
    void        SetTextureByName(const char* name, gfx::BaseTexture* texture);

    void        SelectBasicTechniques();                  // "DX8", exactly
    void        SelectAdvancedTechniques(bool motionBlur); // "DX9MotionBlur" or "DX9ShadowMap" within the name
    int         GetTechniqueMode() const { return m_techniqueMode; }  // 0 first valid, 1 basic, 2 advanced

    void        OnLostDevice();
    void        OnResetDevice();

private:
    void        SetMatrixAll(EShaderParam param, const gfx::Matrix& m);

    CArray<CShader*> m_shaders;
    int              m_techniqueMode = 0;
};

extern CShaderManager g_ShaderManager;
