// The bloom after the scene: the frame shrunk into a small target, its bright parts kept,
// spread by the blur and added back over the whole frame, so light areas glow into their
// surroundings. The interface is drawn after it and never glows.
#include "game/app/DrivingGameApp.h"

#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "game/data/Profiles.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"
#include "platform/gfx/Texture.h"

namespace {

const CGameOptions& BloomOptionsOf(const CGameOptions* chosen)
{
    static const CGameOptions s_defaults;
    return chosen ? *chosen : g_CurrentOptions ? *g_CurrentOptions : s_defaults;
}

// The blur's taps at half a texel of the 160 x 120 targets.
constexpr float kBloomBlurU = 1.0f / 320.0f;
constexpr float kBloomBlurV = 1.0f / 240.0f;
constexpr int   kBloomBlurRounds = 4;

}  // namespace

bool CDrivingGameApp::BloomWanted() const
{
    return m_device && BloomOptionsOf(m_shadowOptions).m_bloom != 0 && m_deviceResources.RenderTexture(BloomFirst)
        && m_deviceResources.RenderTexture(BloomSecond) && m_effects[DarkenGammaEffect]
        && m_effects[DarkenGammaEffect]->GetEffect() && m_effects[CopyAdditiveEffect]
        && m_effects[CopyAdditiveEffect]->GetEffect();
}

void CDrivingGameApp::RenderBloom()
{
    // Without its effects or targets the pass is left off rather than drawn half. Outside a race
    // the back buffer under the interface is cleared black, whose glow adds nothing.
    if ((m_gameState != Racing && m_gameState != Paused) || !BloomWanted())
        return;
    gfx::Device& device = *m_device;
    CTexture* first = m_deviceResources.RenderTexture(BloomFirst);
    CTexture* second = m_deviceResources.RenderTexture(BloomSecond);
    if (!first->GetSurface() || !second->GetSurface())
        return;

    // The frame so far, shrunk with linear filtering.
    const bool inScene = device.IsInScene();
    if (inScene)
        device.EndScene();
    gfx::Surface* backBuffer = nullptr;
    bool copied = false;
    if (gfx::Succeeded(device.GetBackBuffer(0, 0, &backBuffer)) && backBuffer) {
        copied = gfx::Succeeded(
            device.StretchRect(backBuffer, nullptr, first->GetSurface(), nullptr, gfx::TextureFilter::Linear));
        backBuffer->Release();
    }
    if (inScene)
        device.BeginScene();
    if (!copied)
        return;

    const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);
    gfx::Matrix identity, screen;
    gfx::MatrixIdentity(&identity);
    // The screen quad is in pixels, top row first.
    gfx::MatrixOrthoOffCenterLH(&screen, 0.0f, w, h, 0.0f, 0.0f, 1.0f);
    device.SetTransform(gfx::TransformState::World, identity);
    device.SetTransform(gfx::TransformState::View, identity);
    device.SetTransform(gfx::TransformState::Projection, screen);

    CRenderer& renderer = GetRenderer();
    renderer.ApplyEffectToTexture(second, first, m_effects[DarkenGammaEffect]);
    for (int i = 0; i < kBloomBlurRounds; ++i) {
        renderer.ApplyEffectToTextureWithParams(first, second, kBloomBlurU, kBloomBlurV, m_effects[BlurEffect]);
        renderer.ApplyEffectToTextureWithParams(second, first, kBloomBlurU, kBloomBlurV, m_effects[BlurEffect]);
    }

    // The glow added over the whole back buffer.
    gfx::Effect& add = *m_effects[CopyAdditiveEffect]->GetEffect();
    const gfx::EffectHandle source = add.GetParameterByName("g_Texture0");
    if (source)
        add.SetTexture(source, second->GetBaseTexture());
    else
        device.SetTexture(0, second->GetBaseTexture());
    if (gfx::EffectHandle wvp = add.GetParameterByName("WorldViewProjection"))
        add.SetMatrix(wvp, screen);
    uint32_t fill = 0;
    device.GetRenderState(gfx::RenderState::FillMode, fill);
    device.SetRenderState(gfx::RenderState::FillMode, static_cast<uint32_t>(gfx::FillMode::Solid));
    device.SetFVF(gfx::kFvfXyzRhw | gfx::kFvfDiffuse | gfx::kFvfTex1);
    uint32_t passes = 0;
    if (gfx::Succeeded(add.Begin(&passes, 0))) {
        for (uint32_t p = 0; p < passes; ++p) {
            add.BeginPass(p);
            device.DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, m_screenQuad, sizeof(ScreenQuadVertex));
            add.EndPass();
        }
        add.End();
    }
    device.SetRenderState(gfx::RenderState::FillMode, fill);
    // The effect holds a reference to what it was given: let the target go with the device.
    if (source)
        add.SetTexture(source, nullptr);
    else
        device.SetTexture(0, nullptr);
    ++m_bloomFrames;
}
