// The end of the race scene: per-pixel motion blur from the velocity target, depth of field on
// the trackside TV cameras, and the per-car level of detail of the race view.
#include "game/app/DrivingGameApp.h"

#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "game/app/RaceEffects.h"
#include "game/app/race/CameraModes.h"
#include "game/app/race/RaceCameras.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFocalZoomedIn = 0.08726647f;  // 5 degrees
constexpr float kFocalWide = 0.69813174f;      // 40 degrees
// Both caps are divided by the frame's width before the blur gets them: 40 on a 1280 wide frame
// gives 0.03125, and the TV cameras' 200 gives 0.15625.
constexpr float kTVVelocityCapBase = 200.0f;
constexpr float kVelocityCapBase = 40.0f;

void SetFloat(gfx::Effect& effect, const char* name, float value)
{
    // An effect without a parameter of this name is left alone, so one set of values can go to
    // effects that declare different parameters.
    if (gfx::EffectHandle h = effect.GetParameterByName(name))
        effect.SetFloat(h, value);
}
void SetMatrix(gfx::Effect& effect, const char* name, const gfx::Matrix& m)
{
    if (gfx::EffectHandle h = effect.GetParameterByName(name))
        effect.SetMatrix(h, m);
}
void SetTexture(gfx::Effect& effect, const char* name, gfx::BaseTexture* texture)
{
    if (gfx::EffectHandle h = effect.GetParameterByName(name))
        effect.SetTexture(h, texture);
}

}  // namespace

// Maps the field of view, in radians, to a focal length that runs straight from 200 at 5 degrees
// to 6000 at 40 and is held at those ends. The divisor 0.6108653 is the 35 degrees between them:
// 22.5 degrees is halfway, so it gives 2900 + 200 = 3100.
float TVCameraFocalLength(float fieldOfView)
{
    if (fieldOfView <= kFocalZoomedIn)
        return 200.0f;
    if (fieldOfView >= kFocalWide)
        return 6000.0f;
    return (fieldOfView - kFocalZoomedIn) * 5800.0f / 0.6108653f + 200.0f;
}

void DepthOfFieldTaps(float width, float height, gfx::Vector4 (&out)[12])
{
    // The points all lie inside the unit circle, so after scaling no tap is further than half a
    // texel from the centre along either axis.
    static constexpr float kTaps[12][2] = {
        {-0.326212f, -0.40581f}, {-0.840144f, -0.07358f}, {-0.695914f, 0.457137f}, {-0.203345f, 0.620716f},
        {0.96234f, -0.194983f},  {0.473434f, -0.480026f}, {0.519456f, 0.767022f},  {0.185461f, -0.893124f},
        {0.507431f, 0.064425f},  {0.89642f, 0.412458f},   {-0.32194f, -0.932615f}, {-0.791559f, -0.59771f},
    };
    // Half a texel in texture coordinates: a width of 1280 gives 0.000390625. A size of zero or
    // less gives zero offsets instead of a division by zero.
    const float sx = width > 0.0f ? 0.5f / width : 0.0f, sy = height > 0.0f ? 0.5f / height : 0.0f;
    for (int i = 0; i < 12; ++i)
        out[i] = gfx::Vector4(sx * kTaps[i][0], sy * kTaps[i][1], 0.0f, 0.0f);
}

// The first rule that matches wins, so the live switch overrides even a disabled setting. Both
// thresholds are exclusive: 91 gives Live256, 90 gives Near128 and 60 gives Grid128.
ECarEnvMap ChooseCarEnvMap(bool liveMapsSwitch, bool envMapSetting, int32_t screenSizeMeasure)
{
    if (liveMapsSwitch)
        return ECarEnvMap::Live256;
    if (!envMapSetting)
        return ECarEnvMap::Static;
    if (screenSizeMeasure > 90)
        return ECarEnvMap::Live256;
    if (screenSizeMeasure > 60)
        return ECarEnvMap::Near128;
    return ECarEnvMap::Grid128;
}

// SetupPostProcess dereferences the blur effect and targets 0 and 2 on the strength of this test.
// Target 1 is not part of it, because only the depth of field needs it and checks for it there.
bool CDrivingGameApp::PostProcessWanted() const
{
    return m_shadowsActive && m_motionBlurActive && m_effects[PixelMotionBlurEffect]
        && m_effects[PixelMotionBlurEffect]->GetEffect() && m_motionBlurTechnique && m_deviceResources.MotionBlurTarget(0)
        && m_deviceResources.MotionBlurTarget(2);
}

// Puts the velocity target in render target slot 1 or empties that slot. Without a device or a
// velocity surface the slot stays as it is.
void CDrivingGameApp::BindVelocityTarget(bool bind)
{
    gfx::Device* device = GetDevice();
    CTexture* velocity = m_deviceResources.MotionBlurTarget(2);
    if (!device || !velocity || !velocity->GetSurface())
        return;
    device->SetRenderTarget(1, bind ? velocity->GetSurface() : nullptr);
}

void CDrivingGameApp::RenderRaceView()
{
    ++m_raceFrameCounter;
    m_raceEffects.passMeter.BeginFrame();
    // Each car's detail from its distance and the camera's zoom; the screen-size measure of the
    // environment maps and the shadow passes.
    const RaceView camera = CurrentRaceView();
    // The measure is 300 / (tan(fov / 2) * distance), so it grows as a car comes nearer or the
    // camera zooms in. With a 90 degree view a car 10 units away gets 30 and one 3 units away gets
    // 100. A car practically at the eye takes kMaxCarDetail, which avoids dividing by zero.
    const float halfTan = std::tan(camera.fov * 0.5f);
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
        CCarObject& car = *g_RaceCars[i];
        const float distance = Length(car.GetRenderPosition() - camera.eye);
        const float scale = halfTan * distance;
        car.SetLodLevel(scale > 1e-4f ? static_cast<int32_t>(std::min(300.0f / scale, 1e6f)) : kMaxCarDetail);
    }
    CRacePassMeter::Scope pass(m_raceEffects.passMeter, GetDevice(), "car sun shadow textures");
    RenderCarSelfShadows();
}

// Copies the scene, blurs the copy along the velocities and writes the result to keptTarget. On a
// TV camera the blur goes to the intermediate target first, and the focus blur brings it back to
// keptTarget. The caller keeps its reference to keptTarget.
void CDrivingGameApp::SetupPostProcess(gfx::Surface* keptTarget)
{
    gfx::Device* device = GetDevice();
    if (!device || !keptTarget || !PostProcessWanted())
        return;
    gfx::Effect& blur = *m_effects[PixelMotionBlurEffect]->GetEffect();
    CTexture* sceneCopy = m_deviceResources.MotionBlurTarget(0);
    CTexture* focusTarget = m_deviceResources.MotionBlurTarget(1);
    CTexture* velocity = m_deviceResources.MotionBlurTarget(2);

    // 1. A camera that jumped is a cut: nothing to blur across it.
    const RaceView view = CurrentRaceView();
    // The squared distance is compared, which needs no root. The position is stored before any
    // later return, so the next frame measures from this one even if the copy fails.
    const Vec3 moved = view.eye - m_raceEffects.lastCameraPosition;
    const bool cut = IsCameraCut(Dot(moved, moved));
    m_raceEffects.lastCameraPosition = view.eye;
    m_raceEffects.lastFrameWasCut = cut;

    // 2. The scene as drawn so far.
    BindVelocityTarget(false);
    // The blur reads the scene while it writes the frame, and one surface cannot be both, hence
    // the copy. If it fails the frame stays as drawn.
    if (!sceneCopy->GetSurface()
        || gfx::Failed(device->StretchRect(keptTarget, nullptr, sceneCopy->GetSurface(), nullptr, gfx::TextureFilter::Point)))
        return;

    // 3. Depth of field only on the TV cameras, which zoom.
    CCameraMode* active = GetActiveCamera();
    // If any part of the depth of field is missing, tv is false and the frame gets the ordinary
    // motion blur straight into keptTarget.
    const bool tv = active && active->GetType() == kCameraTypeTV && focusTarget && focusTarget->GetSurface()
        && m_effects[DepthOfFieldEffect] && m_effects[DepthOfFieldEffect]->GetEffect();
    const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);
    float focalZ = 0.0f, focalLength = kDefaultFocalLength, maxCoC = 0.0f, capBase = kVelocityCapBase;
    if (tv) {
        // Focus is on the followed car where the index is valid, otherwise on the point the camera
        // looks at.
        Vec3 followed = view.target;
        if (g_FollowedCar >= 0 && g_FollowedCar < g_RaceCars.GetSize())
            followed = g_RaceCars[g_FollowedCar]->GetRenderPosition();
        focalZ = Length(followed - view.eye);
        focalLength = TVCameraFocalLength(view.fov);
        // The largest blur circle scales with the frame's height to look the same at any
        // resolution: 1080 lines give 1.5 times the value for 720.
        maxCoC = h / 720.0f * kMaxCircleOfConfusion;
        capBase = kTVVelocityCapBase;
    }
    m_raceEffects.lastFocalLength = focalLength;
    m_raceEffects.lastDepthOfField = tv;
    for (CShader* effect : {m_effects[PixelMotionBlurEffect], m_effects[DepthOfFieldEffect]})
        if (effect && effect->GetEffect()) {
            SetFloat(*effect->GetEffect(), "g_fFocalZ", focalZ / kDepthOfFieldScale);
            SetFloat(*effect->GetEffect(), "g_fFocalLength", focalLength / kDepthOfFieldScale);
            SetFloat(*effect->GetEffect(), "maxCoC", maxCoC);
        }

    // The scene may have been drawn in another fill mode. The quads must cover every pixel, so the
    // mode is forced to solid here and put back at the end.
    uint32_t fill = 0;
    device->GetRenderState(gfx::RenderState::FillMode, fill);
    device->SetRenderState(gfx::RenderState::FillMode, static_cast<uint32_t>(gfx::FillMode::Solid));
    gfx::Matrix screen;
    // Top and bottom are swapped so that y grows downwards, as pixel coordinates do.
    gfx::MatrixOrthoOffCenterLH(&screen, 0.0f, w, h, 0.0f, 0.0f, 1.0f);
    device->SetFVF(gfx::kFvfXyzRhw | gfx::kFvfDiffuse | gfx::kFvfTex1);
    // Draws the full-screen quad, two triangles in a strip of four vertices, once per pass. If
    // Begin fails nothing is drawn and End is not called.
    auto drawQuad = [&](gfx::Effect& effect) {
        uint32_t passes = 0;
        if (gfx::Failed(effect.Begin(&passes, 0)))
            return;
        for (uint32_t p = 0; p < passes; ++p) {
            effect.BeginPass(p);
            device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, m_screenQuad, sizeof(ScreenQuadVertex));
            effect.EndPass();
        }
        effect.End();
    };

    // 4. The blur along each pixel's motion.
    device->SetRenderTarget(0, tv ? focusTarget->GetSurface() : keptTarget);
    blur.SetTechnique(static_cast<gfx::EffectHandle>(m_motionBlurTechnique));
    SetMatrix(blur, "WorldViewProjection", screen);
    const float cap = capBase / std::max(w, 1.0f);
    SetFloat(blur, "VelocityCap", cap);
    SetFloat(blur, "VelocityCapSq", cap * cap);
    // Zero on a cut, where the velocities would span the jump between two camera positions.
    SetFloat(blur, "PixelBlurConst", cut ? 0.0f : 1.0f);
    SetFloat(blur, "MotionBlurZBias", kMotionBlurZBias);
    if (m_velocityTextureParameter)
        blur.SetTexture(static_cast<gfx::EffectHandle>(m_velocityTextureParameter), velocity->GetTexture());
    SetTexture(blur, "RenderTargetTexture", sceneCopy->GetTexture());
    drawQuad(blur);
    // Released from the effect because the next frame draws into the velocity target and copies
    // into the scene copy again.
    if (m_velocityTextureParameter)
        blur.SetTexture(static_cast<gfx::EffectHandle>(m_velocityTextureParameter), nullptr);
    SetTexture(blur, "RenderTargetTexture", nullptr);

    // 5. The focus blur from the intermediate target back into the frame.
    if (tv) {
        gfx::Effect& focus = *m_effects[DepthOfFieldEffect]->GetEffect();
        SetMatrix(focus, "WorldViewProjection", screen);
        SetTexture(focus, "CurFrameVelocityTexture", velocity->GetTexture());
        // The target is switched before focusTarget's texture is bound, so that surface is not
        // written and sampled at once.
        device->SetRenderTarget(0, keptTarget);
        SetTexture(focus, "RenderTargetTexture", focusTarget->GetTexture());
        drawQuad(focus);
        SetTexture(focus, "RenderTargetTexture", nullptr);
        SetTexture(focus, "CurFrameVelocityTexture", nullptr);
    }

    // 6. States back; the next scene pass binds the velocity target again.
    device->SetRenderTarget(0, keptTarget);
    device->SetRenderState(gfx::RenderState::FillMode, fill);
    ++m_raceEffects.postProcessFrames;
}
