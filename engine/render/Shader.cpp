/*
 * Loads compiled effects and feeds them shared parameters. CShader::Load creates an effect from a
 * file and splits the path into its parts; FetchHandles then looks up the parameter handles, sets
 * a technique and derives the alpha flag from the file name. CShaderManager owns the shaders of
 * one folder and passes values to them, either through the handles cached in each shader or by a
 * name lookup on each call. The device must be set before loading. After a device reset the
 * handles are fetched again first, and then a technique family is applied according to the stored
 * mode.
 */
#include "engine/render/Shader.h"

#include "engine/core/FileSystem.h"
#include "platform/gfx/Device.h"
#include "platform/system/FileSearch.h"
#include "platform/system/System.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <string>

CShaderManager g_ShaderManager;
gfx::Device*   CShader::s_device = nullptr;

namespace {

// Indexed by EShaderParam, so the order must match the enum entry for entry: SP_L is 16 and
// kParamNames[16] is "L". A name moved or left out would give later handles to the wrong
// parameters.
const char* const kParamNames[SP_Count] = {
    "World", "View", "ViewProjection", "WorldIT", "Projection", "WorldView", "WorldViewProjection",
    "WorldViewProjectionLast", "WorldViewProjectionNext", "LightView", "InvView", "g_Texture0", "g_Texture1",
    "g_Texture2", "g_Texture3", "g_StaticEnvMapTexture", "L", "g_LightDir", "g_CullMode", "g_ZWriteEnable",
};

// Tested in this order; a plain, case-sensitive substring test.
const char* const kAlphaWords[] = {
    "prelitalpha", "prelitalphabackcull", "prelittreealpha", "prelittreealphabackcull", "prelitmultalpha",
    "treealphabackcull", "shadowdecal", "decal", "treealpha", "reflectivewindow", "grassalpha", "lightglow2",
    "lightglow", "carglass", "glass",
};

// Copies at most size - 1 characters and then terminates, so long text is cut: with size 8, ten
// characters become the first seven. The size must be at least 1, because size - 1 would wrap
// around at 0.
void CopyText(char* out, size_t size, const char* text, size_t length)
{
    length = std::min(length, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

void CShader::SetDevice(gfx::Device* device) { s_device = device; }
gfx::Device* CShader::GetDevice() { return s_device; }

CShader::~CShader() { Release(); }

void CShader::Release()
{
    if (m_effect) {
        m_effect->Release();
        m_effect = nullptr;
    }
    // Handles belong to the effect just released. Clearing them makes GetHandle and GetFParam
    // return null instead of a stale handle.
    for (auto& h : m_handles)
        h = nullptr;
    for (auto& h : m_fparams)
        h = nullptr;
}

gfx::Result CShader::Load(const char* path)
{
    // The earlier effect goes first, so a failed load leaves the shader without it, even when the
    // path is null.
    Release();
    if (!path || !s_device)
        return gfx::kInvalidCall;
    std::string resolved = ResolvePath(path);
    std::string errors;
    gfx::Result result = gfx::Effect::CreateFromFile(s_device, resolved.c_str(), &m_effect, &errors);
    if (gfx::Failed(result)) {
        sys::DebugOutput("SHADER: %s failed to load: %s\n", path, errors.c_str());
        return result;
    }
    // A successful load can still come with messages; they are logged and loading goes on.
    if (!errors.empty())
        sys::DebugOutput("SHADER: %s: %s\n", path, errors.c_str());

    // The parts below are cut from this stored copy, not from the resolved path. For
    // "C:\fx\car.paint.fxo" they are drive "C:", folder "\fx\", name "car.paint" and extension
    // ".fxo".
    CopyText(m_path, sizeof m_path, path, strlen(path));
    // Drive, folder, name and extension; either separator counts.
    const char* rest = m_path;
    m_drive[0] = '\0';
    if (rest[0] != '\0' && rest[1] == ':') {
        CopyText(m_drive, sizeof m_drive, rest, 2);
        rest += 2;
    }
    const char* slash = nullptr;
    for (const char* p = rest; *p; ++p)
        if (*p == '\\' || *p == '/')
            slash = p;
    const char* file = slash ? slash + 1 : rest;
    CopyText(m_folder, sizeof m_folder, rest, static_cast<size_t>(file - rest));
    // Searching only from the file part keeps a dot in a folder name from counting. Without a dot
    // the name takes the whole file part and the extension is empty.
    const char* dot = strrchr(file, '.');
    size_t nameLength = dot ? static_cast<size_t>(dot - file) : strlen(file);
    CopyText(m_name, sizeof m_name, file, nameLength);
    CopyText(m_extension, sizeof m_extension, file + nameLength, strlen(file + nameLength));
    // Must come last, because the alpha flag is derived from m_name. An error here leaves the
    // effect loaded, and the caller decides whether to keep the shader.
    return FetchHandles();
}

gfx::Result CShader::FetchHandles()
{
    if (!m_effect)
        return gfx::kInvalidCall;
    for (int i = 0; i < SP_Count; ++i)
        m_handles[i] = m_effect->GetParameterByName(kParamNames[i]);
    for (int i = 0; i < kShaderFParams; ++i) {
        char name[16];
        snprintf(name, sizeof name, "fparam%i", i);
        m_fparams[i] = m_effect->GetParameterByName(name);
    }
    // The effect starts on its first valid technique; it is linked when it is drawn with.
    gfx::EffectHandle technique = m_effect->GetCurrentTechnique();
    // With no current technique the result is a failure, but the alpha flag below is still worked
    // out before it is returned.
    gfx::Result result = technique ? m_effect->CheckTechnique(technique) : gfx::kFail;
    if (gfx::Succeeded(result))
        result = m_effect->SetTechnique(technique);
    m_alphaBlended = false;
    // m_name holds neither folder nor extension, so a folder called "glass" does not count. One
    // hit is enough: "carglass" and "decal_wet" both set the flag.
    for (const char* word : kAlphaWords)
        if (strstr(m_name, word)) {
            m_alphaBlended = true;
            break;
        }
    return result;
}

void CShader::OnLostDevice()
{
    if (m_effect)
        m_effect->OnLostDevice();
}

void CShader::OnResetDevice()
{
    if (!m_effect)
        return;
    m_effect->OnResetDevice();
    // The result is not passed on. This also sets the effect's current technique again, which is
    // why the manager chooses a family only after its shaders have been reset.
    FetchHandles();
}

namespace {

// Tries the techniques in effect order. One that matches by name but fails validation is passed
// over and the search continues, so a later match can still win. Once a match validates, the
// result of SetTechnique is final and no further technique is tried.
template <typename Match>
bool SelectFirst(gfx::Effect* effect, Match match)
{
    if (!effect)
        return false;
    // The name first: validating links a technique's programs, and only the chosen one is drawn with.
    const uint32_t count = effect->GetTechniqueCount();
    for (uint32_t i = 0; i < count; ++i) {
        gfx::EffectHandle technique = effect->GetTechnique(i);
        gfx::TechniqueDesc desc;
        if (gfx::Succeeded(effect->GetTechniqueDesc(technique, desc)) && match(desc.name)
            && gfx::Succeeded(effect->ValidateTechnique(technique)))
            return gfx::Succeeded(effect->SetTechnique(technique));
    }
    return false;
}

}  // namespace

bool CShader::SelectTechniqueNamed(const char* name)
{
    return SelectFirst(m_effect, [&](const char* n) { return strcmp(n, name) == 0; });
}

bool CShader::SelectTechniqueContaining(const char* part)
{
    return SelectFirst(m_effect, [&](const char* n) { return strstr(n, part) != nullptr; });
}

void CShaderManager::RemoveAll()
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        delete m_shaders[i];
    m_shaders.RemoveAll();
}

void CShaderManager::LoadFolder(const char* folder)
{
    // Runs before the null check, so a null folder simply empties the list. Shader pointers
    // obtained earlier are dangling after this call.
    RemoveAll();
    if (!folder)
        return;
    char pattern[300];
    snprintf(pattern, sizeof pattern, "%s\\*.fxo", folder);
    std::vector<std::string> names = sys::FindFiles(ResolvePath(pattern), sys::FindKind::Files);
    for (const std::string& name : names) {
        char path[300];
        // The path is built from the folder as given, not the resolved one, because Load resolves
        // it itself.
        snprintf(path, sizeof path, "%s\\%s", folder, name.c_str());
        auto shader = std::make_unique<CShader>();
        // Ownership moves to the list only on success; otherwise the unique_ptr deletes the shader
        // and the loop goes on with the next file. Every shader added here therefore has an
        // effect, which the setters below rely on.
        if (gfx::Succeeded(shader->Load(path)))
            m_shaders.Add(shader.release());
    }
}

CShader* CShaderManager::Find(const char* name) const
{
    if (!name)
        return nullptr;
    // When two names differ only in case, the one loaded first is returned.
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (strcasecmp(m_shaders[i]->GetName(), name) == 0)
            return m_shaders[i];
    return nullptr;
}

const char* CShaderManager::FindMissing(const char* const* names, int count) const
{
    for (int i = 0; i < count; ++i)
        if (!Find(names[i]))
            return names[i];
    return nullptr;
}

// Uses the handles cached by FetchHandles, so there is no string lookup per call. A null handle
// means the effect lacks the parameter, and that shader is skipped.
void CShaderManager::SetMatrixAll(EShaderParam param, const gfx::Matrix& m)
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (gfx::EffectHandle h = m_shaders[i]->GetHandle(param))
            m_shaders[i]->GetEffect()->SetMatrix(h, m);
}

void CShaderManager::SetWorld(const gfx::Matrix& m) { SetMatrixAll(SP_World, m); }
void CShaderManager::SetWorldIT(const gfx::Matrix& m) { SetMatrixAll(SP_WorldIT, m); }
void CShaderManager::SetView(const gfx::Matrix& m) { SetMatrixAll(SP_View, m); }
void CShaderManager::SetProjection(const gfx::Matrix& m) { SetMatrixAll(SP_Projection, m); }
void CShaderManager::SetWorldView(const gfx::Matrix& m) { SetMatrixAll(SP_WorldView, m); }
void CShaderManager::SetInvView(const gfx::Matrix& m) { SetMatrixAll(SP_InvView, m); }
void CShaderManager::SetViewProjection(const gfx::Matrix& m) { SetMatrixAll(SP_ViewProjection, m); }

void CShaderManager::SetLightDir(const gfx::Vector4& v)
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (gfx::EffectHandle h = m_shaders[i]->GetHandle(SP_LightDir))
            m_shaders[i]->GetEffect()->SetVector(h, v);
}

// For parameters outside EShaderParam: every call looks the name up again in each effect, which
// costs more than a cached handle. Effects without the parameter are skipped.
void CShaderManager::SetMatrixByName(const char* name, const gfx::Matrix& m)
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (gfx::EffectHandle h = m_shaders[i]->GetEffect()->GetParameterByName(name))
            m_shaders[i]->GetEffect()->SetMatrix(h, m);
}

void CShaderManager::SetFloatByName(const char* name, float value)
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (gfx::EffectHandle h = m_shaders[i]->GetEffect()->GetParameterByName(name))
            m_shaders[i]->GetEffect()->SetFloat(h, value);
}

void CShaderManager::SetVectorByName(const char* name, const gfx::Vector4& v)
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (gfx::EffectHandle h = m_shaders[i]->GetEffect()->GetParameterByName(name))
            m_shaders[i]->GetEffect()->SetVector(h, v);
}

void CShaderManager::SetTextureByName(const char* name, gfx::BaseTexture* texture)
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        if (gfx::EffectHandle h = m_shaders[i]->GetEffect()->GetParameterByName(name))
            m_shaders[i]->GetEffect()->SetTexture(h, texture);
}

void CShaderManager::SelectBasicTechniques()
{
    m_techniqueMode = 1;
    // An effect without a usable technique of exactly this name keeps its current one, as the
    // result is ignored. "DX8Skin" would not match.
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        m_shaders[i]->SelectTechniqueNamed("DX8");
}

void CShaderManager::SelectAdvancedTechniques(bool motionBlur)
{
    m_techniqueMode = 2;
    const char* family = motionBlur ? "DX9MotionBlur" : "DX9ShadowMap";
    // A substring match, so "DX9ShadowMapLow" would also do. Effects with no match stay on the
    // technique they had.
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        m_shaders[i]->SelectTechniqueContaining(family);
}

void CShaderManager::OnLostDevice()
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        m_shaders[i]->OnLostDevice();
}

void CShaderManager::OnResetDevice()
{
    for (int32_t i = 0; i < m_shaders.GetSize(); ++i)
        m_shaders[i]->OnResetDevice();
    // Mode 0 takes neither branch, so each effect stays on the technique FetchHandles set.
    if (m_techniqueMode == 1)
        SelectBasicTechniques();
    else if (m_techniqueMode == 2)
        SelectAdvancedTechniques(true);
}
