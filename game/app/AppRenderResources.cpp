/*
 * Looks up the shaders the game draws with and starts the user interface. LoadShaders fills
 * m_effects and sets the screen-size constants of two post-process effects; InitUserInterface
 * gathers device, size, shaders, batch and sounds into one set-up record. Both use m_width and
 * m_height and search g_ShaderManager, so the size must be known first and the shader folder
 * loaded before the interface asks for its two shaders.
 */
#include "game/app/DrivingGameApp.h"

#include "engine/render/Shader.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/sound/Sound.h"
#include "platform/gfx/Effect.h"
#include "ui/UserInterface.h"

#include <cstdio>

namespace {

// The effects other parts of the game draw with, by EAppEffect.
constexpr const char* kAppEffectNames[kAppEffectCount] = {
    "shadowmap", "shadowmapalpha", "carshadow", "shadowdecal", "blur", "blurps3", "copy", "copyadditive",
    "motionblur", "prelitmulti", "prelit", "prelitalpha", "shadowtoworld", "downsample2", "upsample4",
    "darkengamma", "PixelMotionBlur", "DepthOfField", "diffusebump", "normalmapspecular", "carghost",
    "carmetal", "particle"};

}  // namespace

bool CDrivingGameApp::LoadShaders()
{
    char folder[256];
    std::snprintf(folder, sizeof(folder), "%s\\shaders", "data");
    g_ShaderManager.LoadFolder(folder);
    // The table is indexed by EAppEffect, so its order has to follow the enumerators; a name out
    // of place would hand a pass the wrong effect.
    for (int i = 0; i < kAppEffectCount; ++i)
        m_effects[i] = g_ShaderManager.Find(kAppEffectNames[i]);

    // A missing effect leaves its pass off; nothing is set on what is not there.
    m_motionBlurTechnique = nullptr;
    m_velocityTextureParameter = nullptr;
    if (CShader* blur = m_effects[PixelMotionBlurEffect]; blur && blur->GetEffect() && m_width > 0) {
        gfx::Effect* e = blur->GetEffect();
        // Forty pixels as a fraction of the width: 1280 gives 0.03125. The width test above also
        // keeps this from dividing by zero.
        const float cap = 40.0f / static_cast<float>(m_width);
        e->SetFloat(e->GetParameterByName("VelocityCap"), cap);
        e->SetFloat(e->GetParameterByName("VelocityCapSq"), cap * cap);
        m_motionBlurTechnique = e->GetTechniqueByName("PostProcessMotionBlur");
        m_velocityTextureParameter = e->GetParameterByName("CurFrameVelocityTexture");
    }
    if (CShader* focus = m_effects[DepthOfFieldEffect]; focus && focus->GetEffect() && m_width > 0 && m_height > 0) {
        gfx::Vector4 taps[12];
        DepthOfFieldTaps(static_cast<float>(m_width), static_cast<float>(m_height), taps);
        focus->GetEffect()->SetVectorArray(focus->GetEffect()->GetParameterByName("filterTaps"), taps, 12);
    }
    return true;
}

bool CDrivingGameApp::InitUserInterface()
{
    UISetUp setUp;
    setUp.device = m_device;
    setUp.width = static_cast<uint32_t>(m_width);
    setUp.height = static_cast<uint32_t>(m_height);
    setUp.sprite = g_ShaderManager.Find("sprite");
    setUp.font = g_ShaderManager.Find("font");
    setUp.spriteBatch = &g_ScreenTriangleBuffer;
    // Only bare pointers are handed over; m_uiSounds goes on owning the sounds.
    for (int i = 0; i < kUISoundCount; ++i)
        setUp.sounds[i] = m_uiSounds[i].get();
    if (!SetUpUserInterface(setUp, m_uiViewport)) {
        SetErrorText(g_UserInterface.GetErrorText());
        return false;
    }
    InstallNameTagFont();
    return true;
}
