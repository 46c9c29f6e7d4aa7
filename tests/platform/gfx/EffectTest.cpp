// Effect files: parsing, parameters, techniques and their validity, passes drawing for real,
// states put back after End, malformed files refused.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace gfx;

// Builds small effect files as text, loads them on a headless device and checks what comes back:
// result codes, render states and pixels. The string builders below feed a fixture that owns the
// device and one effect, and each test starts from a fresh pair. A drawing test follows one order:
// Begin, BeginPass, DrawQuad, EndPass, End, then a pixel is read back. Pixels come back as blue,
// green, red, so a red result is written {0, 0, 255}. Bytes are compared exactly except where a
// colour does not land on a whole step of 255.
const char* const kCode = R"(
glsl vertex VS
in vec4 vs_Position;
uniform mat4 WorldViewProjection;
void main() { gl_Position = WorldViewProjection * vec4(vs_Position.xyz, 1.0); }
endglsl
glsl vertex VS_UV
in vec4 vs_Position;
in vec4 vs_TexCoord0;
uniform mat4 WorldViewProjection;
out vec2 uv;
void main() { gl_Position = WorldViewProjection * vec4(vs_Position.xyz, 1.0); uv = vs_TexCoord0.xy; }
endglsl
glsl fragment FS
uniform vec4 g_Colour;
out vec4 o_Color;
void main() { o_Color = g_Colour; }
endglsl
glsl fragment FS_TEX
uniform sampler2D s_Tex;
in vec2 uv;
out vec4 o_Color;
void main() { o_Color = texture(s_Tex, uv); }
endglsl
)";

// Wraps a test's own text in a prelude that parses: the version line first, then parameters, one
// sampler and the shader blocks, with the body last. A body therefore needs a technique and
// nothing else to be a complete file, and it can refer to VS, VS_UV, FS and FS_TEX. Redeclaring a
// prelude name, such as fparam0, is an error that one of the malformed cases relies on.
std::string Effect(const std::string& body)
{
    // The defaults matter to the tests: g_Colour starts red, g_CullMode at 1, which reads back as
    // Cull::None, and g_ZWriteEnable false. The sampler binds g_Texture0 to stage 2 rather than 0,
    // so a pass that ignored the stage number would be noticed.
    return "fxo 1\n"
           "parameter float4x4 WorldViewProjection\n"
           "parameter float4 g_Colour = 1 0 0 1\n"
           "parameter float fparam0 = 0.25\n"
           "parameter int g_CullMode = 1\n"
           "parameter bool g_ZWriteEnable = false\n"
           "parameter texture g_Texture0\n"
           "sampler s_Tex\n    stage 2\n    texture g_Texture0\n    MinFilter Linear\n    AddressU Clamp\nend\n" +
           std::string(kCode) + body;
}

// The order is part of the tests. An invalid technique stands first and another between the two
// valid ones, so picking the default and walking the valid ones must both skip something. The $
// values in the first shadow pass are read from parameters, while the other states are literals.
const char* const kTechniques = R"(
technique Never
    valid never
    pass P0
        vertex VS
        fragment FS
    end
end
technique DX9ShadowMap
    valid ps 3.0
    pass P0
        vertex VS
        fragment FS
        CullMode $g_CullMode
        ZWriteEnable $g_ZWriteEnable
        AlphaBlendEnable true
        SrcBlend SrcAlpha
        DestBlend InvSrcAlpha
    end
    pass P1
        vertex VS_UV
        fragment FS_TEX
        FogEnable true
    end
end
technique TooNew
    valid ps 9.0
    pass P0
        vertex VS
        fragment FS
    end
end
technique DX8
    valid always
    pass P0
        vertex VS
        fragment FS
    end
end
)";

// Must match kFvfXyz | kFvfDiffuse | kFvfTex1 in order and size: 12 bytes of position, 4 of
// colour, 8 of texture coordinates, 24 in all. sizeof is passed as the stride, so an added field
// would shift what the device reads.
struct LitVertex {
    float    x, y, z;
    uint32_t colour;
    float    u, v;
};

class EffectTest : public ::testing::Test {
protected:
    // The pixel positions in the tests are written for this size: 31 is the last row and column,
    // and (16, 16) lies near the middle.
    static constexpr uint32_t kSize = 32;

    void SetUp() override
    {
        PresentParameters p{};
        testsupport::CreateHeadlessDevice("effect test", m_api, m_window, m_device, p, kSize, kSize);
        ASSERT_NE(m_device, nullptr);
        // Starts each test from black with depth 1.0, so the quads at depth 0.5 lie in front of
        // what is there and an undrawn pixel reads {0, 0, 0}.
        m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    }
    void TearDown() override
    {
        // The effect was created on the device, so it goes first. Tests that release it themselves
        // set the pointer to null to keep this from releasing it twice.
        if (m_effect)
            m_effect->Release();
        testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device);
    }

    // Returns void because the ASSERT macros need that. A failed one leaves this helper, not the
    // calling test. The parser's messages are printed with the failure.
    void Load(const std::string& text)
    {
        std::string errors;
        ASSERT_EQ(Effect::CreateFromText(m_device, text, &m_effect, &errors), kOk) << errors;
        ASSERT_NE(m_effect, nullptr);
    }

    // The whole target, through an orthographic projection set on the effect.
    void DrawQuad()
    {
        // Call this between BeginPass and EndPass: CommitChanges is refused outside a pass. The
        // commit sends the projection, and along with it other parameters changed since BeginPass,
        // which the colour change in the drawing test depends on.
        Matrix proj;
        MatrixOrthoLH(&proj, kSize, kSize, 0.0f, 1.0f);
        m_effect->SetMatrix(m_effect->GetParameterByName("WorldViewProjection"), proj);
        m_effect->CommitChanges();
        // With h = 16 the quad runs from -16.5 to 15.5 across and from 16.5 down to -15.5. That is
        // the full 32 units moved half a pixel left and up, the Direct3D 9 convention in which
        // pixel centres sit on whole coordinates, so both corner pixels are covered and texels
        // line up with pixels.
        const float h = kSize / 2.0f;
        const LitVertex v[4] = {{-h - 0.5f, h + 0.5f, 0.5f, 0xFFFFFFFF, 0, 0}, {h - 0.5f, h + 0.5f, 0.5f, 0xFFFFFFFF, 1, 0},
                                {-h - 0.5f, 0.5f - h, 0.5f, 0xFFFFFFFF, 0, 1}, {h - 0.5f, 0.5f - h, 0.5f, 0xFFFFFFFF, 1, 1}};
        m_device->SetFVF(kFvfXyz | kFvfDiffuse | kFvfTex1);
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(LitVertex)), kOk);
    }

    // Gives blue, green, red and drops the fourth byte. It returns a value, so it has to use
    // EXPECT rather than ASSERT: after a failed read the test goes on with whatever p holds, zeros
    // if nothing was written. Plain ints make gtest print the channels as numbers.
    std::vector<int> At(uint32_t x, uint32_t y)
    {
        uint8_t p[4] = {};
        EXPECT_TRUE(testsupport::ReadBackPixel(*m_device, x, y, p)) << x << ", " << y;
        return {p[0], p[1], p[2]};
    }

    // The result code is not looked at. A query that wrote nothing would read as 0, so an expected
    // 0 says less than an expected non-zero value.
    uint32_t State(RenderState s)
    {
        uint32_t v = 0;
        m_device->GetRenderState(s, v);
        return v;
    }

    Api*         m_api    = nullptr;
    sys::Window* m_window = nullptr;
    Device*      m_device = nullptr;
    // Needs the gfx:: prefix because the plain name finds the Effect function above first.
    // Effect::CreateFromText works without it, since a name before :: is looked up among types and
    // namespaces and the function is passed over.
    gfx::Effect* m_effect = nullptr;
};

TEST_F(EffectTest, ParametersByNameAndTechniquesByValidity)
{
    Load(Effect(kTechniques));
    EXPECT_NE(m_effect->GetParameterByName("fparam0"), nullptr);
    EXPECT_EQ(m_effect->GetParameterByName("fparam1"), nullptr);
    EXPECT_EQ(m_effect->GetParameterByName("FPARAM0"), nullptr);  // names match exactly
    float f = 0.0f;
    ASSERT_EQ(m_effect->GetFloat(m_effect->GetParameterByName("fparam0"), f), kOk);
    EXPECT_EQ(f, 0.25f);
    Matrix m;
    ASSERT_EQ(m_effect->GetMatrix(m_effect->GetParameterByName("WorldViewProjection"), m), kOk);
    EXPECT_EQ(m, Matrix());  // matrices start as the identity
    // Setters check the type and the handle.
    EXPECT_EQ(m_effect->SetMatrix(m_effect->GetParameterByName("fparam0"), m), kInvalidCall);
    // A null handle is what a failed name lookup returns, so setting a misspelt parameter is
    // reported as an invalid call.
    EXPECT_EQ(m_effect->SetFloat(nullptr, 1.0f), kInvalidCall);
    // The null texture is not the reason for the refusal: g_Colour is a float4, and the type is
    // checked whatever the value.
    EXPECT_EQ(m_effect->SetTexture(m_effect->GetParameterByName("g_Colour"), nullptr), kInvalidCall);

    // The count includes techniques this device cannot run; validity is asked for separately.
    ASSERT_EQ(m_effect->GetTechniqueCount(), 4u);
    EXPECT_EQ(m_effect->ValidateTechnique(m_effect->GetTechniqueByName("Never")), kFail);
    EXPECT_EQ(m_effect->ValidateTechnique(m_effect->GetTechniqueByName("TooNew")), kFail);
    EXPECT_EQ(m_effect->ValidateTechnique(m_effect->GetTechniqueByName("DX8")), kOk);
    EXPECT_EQ(m_effect->GetTechniqueByName("dx8"), nullptr);
    // The first valid technique is current from the start.
    EXPECT_EQ(m_effect->GetCurrentTechnique(), m_effect->GetTechniqueByName("DX9ShadowMap"));

    std::vector<std::string> walk;
    EffectHandle t = nullptr;
    // Null starts the walk, and kOk with a null result ends it, so the end is not an error. The
    // same variable can be input and output because the handle is passed in by value.
    do {
        ASSERT_EQ(m_effect->FindNextValidTechnique(t, &t), kOk);
        if (t) {
            TechniqueDesc desc;
            ASSERT_EQ(m_effect->GetTechniqueDesc(t, desc), kOk);
            walk.emplace_back(desc.name);
        }
    } while (t);
    EXPECT_EQ(walk, (std::vector<std::string>{"DX9ShadowMap", "DX8"}));
    TechniqueDesc desc;
    m_effect->GetTechniqueDesc(m_effect->GetTechniqueByName("DX9ShadowMap"), desc);
    // The pass count can be read without beginning the technique or making it current.
    EXPECT_EQ(desc.passes, 2u);

    // An invalid technique can be selected but not begun.
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("TooNew")), kOk);
    uint32_t passes = 0;
    EXPECT_EQ(m_effect->Begin(&passes, 0), kInvalidCall);
}

TEST_F(EffectTest, RulesAreJudgedAgainstTheDevicesCaps)
{
    // The same file on a device that reports the lowered shader model 2.0: only the DX8 technique
    // is left.
    m_device->Release();
    // Cleared so that a failed assertion before the new device exists does not leave TearDown with
    // a pointer already released.
    m_device = nullptr;
    // A second Api is made just for its lowered option. The one from SetUp stays in m_api and is
    // released in TearDown together with the replacement device.
    Api* low = CreateApi(ApiOptions{true});
    ASSERT_NE(low, nullptr);
    PresentParameters p{};
    p.backBufferWidth = kSize;
    p.backBufferHeight = kSize;
    p.backBufferFormat = Format::X8R8G8B8;
    p.windowed = true;
    p.deviceWindow = m_window;
    ASSERT_EQ(low->CreateDevice(0, DeviceType::Hal, m_window, kCreateHardwareVertexProcessing, p, &m_device), kOk);
    // Released as soon as the device exists, and the device is used for the rest of the test, so a
    // device must not depend on its creator keeping a reference to the Api.
    low->Release();
    Caps caps;
    m_device->GetDeviceCaps(caps);
    // The mask keeps the low 16 bits, where Direct3D puts the major version in the high byte and
    // the minor in the low one: 3.0 is 0x300 and 2.0 is 0x200. Without this check the test could
    // pass on a device that was never lowered.
    ASSERT_LT(caps.pixelShaderVersion & 0xFFFF, 0x300u);
    Load(Effect(kTechniques));
    EXPECT_EQ(m_effect->ValidateTechnique(m_effect->GetTechniqueByName("DX9ShadowMap")), kFail);
    EXPECT_EQ(m_effect->GetCurrentTechnique(), m_effect->GetTechniqueByName("DX8"));
    EffectHandle t = nullptr;
    ASSERT_EQ(m_effect->FindNextValidTechnique(nullptr, &t), kOk);
    EXPECT_EQ(t, m_effect->GetTechniqueByName("DX8"));
    ASSERT_EQ(m_effect->FindNextValidTechnique(t, &t), kOk);
    EXPECT_EQ(t, nullptr);
}

// Runs the colour technique first and then the texture pass, so the second half also shows that an
// effect can switch techniques once End has been called.
TEST_F(EffectTest, PassesDrawWithParametersAndTextures)
{
    Load(Effect(kTechniques));
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("DX8")), kOk);
    // Set before Begin, so the pass starts with green and not the file's red default. A parameter
    // that never reached the shader would show as red.
    ASSERT_EQ(m_effect->SetVector(m_effect->GetParameterByName("g_Colour"), Vector4(0, 1, 0, 1)), kOk);
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    EXPECT_EQ(passes, 1u);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    DrawQuad();
    EXPECT_EQ(At(0, 0), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(At(31, 31), (std::vector<int>{0, 255, 0}));
    // A value changed inside the pass takes effect at CommitChanges.
    m_effect->SetVector(m_effect->GetParameterByName("g_Colour"), Vector4(0, 0, 1, 1));
    DrawQuad();
    EXPECT_EQ(At(16, 16), (std::vector<int>{255, 0, 0}));
    ASSERT_EQ(m_effect->EndPass(), kOk);
    ASSERT_EQ(m_effect->End(), kOk);

    // The texture pass samples the texture parameter through its sampler's stage.
    Texture* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, &texture), kOk);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), kOk);
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};  // top row red, green
    // Copies one row of two texels, 8 bytes, at a time and steps by the locked pitch, which may be
    // wider than the row.
    for (int row = 0; row < 2; ++row)
        memcpy(static_cast<uint8_t*>(locked.bits) + row * locked.pitch, texels + row * 2, 8);
    ASSERT_EQ(texture->UnlockRect(0), kOk);
    ASSERT_EQ(m_effect->SetTexture(m_effect->GetParameterByName("g_Texture0"), texture), kOk);
    // Release returns the count that is left. The test's own reference is gone and the effect's
    // remains, so the texture stays valid for the draw below and goes with the effect.
    EXPECT_EQ(texture->Release(), 1u);  // the effect holds it
    // Set to the opposite of the sampler's Linear before Begin, so that both the change inside the
    // pass and the return to Point after End can be seen.
    m_device->SetSamplerState(2, SamplerState::MinFilter, static_cast<uint32_t>(TextureFilter::Point));

    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("DX9ShadowMap")), kOk);
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    EXPECT_EQ(passes, 2u);
    // Goes straight to the second pass; passes need not be begun in order, or all of them.
    ASSERT_EQ(m_effect->BeginPass(1), kOk);
    EXPECT_EQ(m_device->GetTexture(2), texture);
    uint32_t filter = 0;
    m_device->GetSamplerState(2, SamplerState::MinFilter, filter);
    EXPECT_EQ(filter, static_cast<uint32_t>(TextureFilter::Linear));
    // The file's sampler does not mention MagFilter, so the caller chooses it here. Stretching 2
    // by 2 texels over 32 pixels with Point gives four flat 16 by 16 blocks, and pixels well
    // inside a block have an exact colour.
    m_device->SetSamplerState(2, SamplerState::MagFilter, static_cast<uint32_t>(TextureFilter::Point));
    DrawQuad();
    EXPECT_EQ(At(2, 2), (std::vector<int>{0, 0, 255}));     // top left: red
    EXPECT_EQ(At(29, 2), (std::vector<int>{0, 255, 0}));    // top right: green
    EXPECT_EQ(At(2, 29), (std::vector<int>{255, 0, 0}));    // bottom left: blue
    m_effect->EndPass();
    m_effect->End();
    // End gives the stage back its texture (none) and the sampler its filter.
    EXPECT_EQ(m_device->GetTexture(2), nullptr);
    m_device->GetSamplerState(2, SamplerState::MinFilter, filter);
    EXPECT_EQ(filter, static_cast<uint32_t>(TextureFilter::Point));
}

TEST_F(EffectTest, EndRestoresTheStatesThePassesSet)
{
    Load(Effect(kTechniques));
    // The starting values differ from what the passes set, otherwise a state that was never put
    // back would look restored. For example, cull goes from Cw to None and back to Cw.
    m_device->SetRenderState(RenderState::CullMode, static_cast<uint32_t>(Cull::Cw));
    m_device->SetRenderState(RenderState::AlphaBlendEnable, 0);
    m_device->SetRenderState(RenderState::SrcBlend, static_cast<uint32_t>(Blend::One));
    m_device->SetRenderState(RenderState::FogEnable, 0);
    m_device->SetRenderState(RenderState::ZWriteEnable, 1);
    m_device->SetRenderState(RenderState::ZFunc, static_cast<uint32_t>(Cmp::Greater));  // not touched by the passes

    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("DX9ShadowMap")), kOk);
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    EXPECT_EQ(State(RenderState::CullMode), static_cast<uint32_t>(Cull::None));  // from g_CullMode
    EXPECT_EQ(State(RenderState::ZWriteEnable), 0u);                              // from g_ZWriteEnable
    EXPECT_EQ(State(RenderState::AlphaBlendEnable), 1u);
    EXPECT_EQ(State(RenderState::SrcBlend), static_cast<uint32_t>(Blend::SrcAlpha));
    // A state changed by the caller inside the pass is also put back.
    m_device->SetRenderState(RenderState::DestBlend, static_cast<uint32_t>(Blend::One));
    ASSERT_EQ(m_effect->EndPass(), kOk);
    // The second pass does not mention blending or culling. Saved states come back at End, not at
    // EndPass, so what the first pass changed is checked after End.
    ASSERT_EQ(m_effect->BeginPass(1), kOk);
    EXPECT_EQ(State(RenderState::FogEnable), 1u);
    EXPECT_EQ(m_effect->BeginPass(0), kInvalidCall);  // one pass at a time
    ASSERT_EQ(m_effect->EndPass(), kOk);
    ASSERT_EQ(m_effect->End(), kOk);

    EXPECT_EQ(State(RenderState::CullMode), static_cast<uint32_t>(Cull::Cw));
    EXPECT_EQ(State(RenderState::AlphaBlendEnable), 0u);
    EXPECT_EQ(State(RenderState::SrcBlend), static_cast<uint32_t>(Blend::One));
    // The test never set DestBlend before Begin, so the expected value is the device's own
    // default. It has to win over both the pass's InvSrcAlpha and the One set by hand inside the
    // pass.
    EXPECT_EQ(State(RenderState::DestBlend), static_cast<uint32_t>(Blend::Zero));
    EXPECT_EQ(State(RenderState::FogEnable), 0u);
    EXPECT_EQ(State(RenderState::ZWriteEnable), 1u);
    EXPECT_EQ(State(RenderState::ZFunc), static_cast<uint32_t>(Cmp::Greater));

    // Misuse of the pass protocol.
    EXPECT_EQ(m_effect->End(), kInvalidCall);
    // With no Begin in force, a pass can be neither started nor committed.
    EXPECT_EQ(m_effect->BeginPass(0), kInvalidCall);
    EXPECT_EQ(m_effect->CommitChanges(), kInvalidCall);
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    // The technique has two passes, so 0 and 1 are the valid indices and 2 is the first one past
    // the end.
    EXPECT_EQ(m_effect->BeginPass(2), kInvalidCall);
    // The technique is fixed between Begin and End. The refused calls leave the Begin in force, so
    // the End that follows still succeeds without a pass having run.
    EXPECT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("DX8")), kInvalidCall);
    EXPECT_EQ(m_effect->End(), kOk);

    // After the effect, draws are the fixed function's again: vertex colours.
    m_device->SetRenderState(RenderState::ZFunc, static_cast<uint32_t>(Cmp::Always));
    // End put back Cw and Greater from the top of the test. Under Greater the quad at depth 0.5
    // would fail against the cleared 1.0, so depth test, culling and lighting are all set aside to
    // leave the vertex colour alone to decide the pixel.
    m_device->SetRenderState(RenderState::CullMode, static_cast<uint32_t>(Cull::None));
    m_device->SetRenderState(RenderState::Lighting, 0);
    Matrix proj;
    MatrixOrthoLH(&proj, kSize, kSize, 0.0f, 1.0f);
    // The fixed function takes its projection from the device's transform, not from the effect's
    // parameter, so it is set again here.
    m_device->SetTransform(TransformState::Projection, proj);
    const float h = kSize / 2.0f;
    const LitVertex v[4] = {{-h - 0.5f, h + 0.5f, 0.5f, 0xFFFFFF00, 0, 0}, {h - 0.5f, h + 0.5f, 0.5f, 0xFFFFFF00, 1, 0},
                            {-h - 0.5f, 0.5f - h, 0.5f, 0xFFFFFF00, 0, 1}, {h - 0.5f, 0.5f - h, 0.5f, 0xFFFFFF00, 1, 1}};
    m_device->SetFVF(kFvfXyz | kFvfDiffuse | kFvfTex1);
    m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(LitVertex));
    // Yellow is 0xFFFFFF00: blue 0, green 255, red 255. The vertex colour differs from the
    // effect's red default, so a leftover program would show.
    EXPECT_EQ(At(16, 16), (std::vector<int>{0, 255, 255}));
}

// The counterpart of the restore test: with kEffectDoNotSaveState, End leaves the pass's states on
// the device, and the caller has to put them back if it needs to.
TEST_F(EffectTest, BeginWithoutSavingLeavesThePassStates)
{
    Load(Effect(kTechniques));
    m_device->SetRenderState(RenderState::AlphaBlendEnable, 0);
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("DX9ShadowMap")), kOk);
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, kEffectDoNotSaveState), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    m_effect->EndPass();
    m_effect->End();
    EXPECT_EQ(State(RenderState::AlphaBlendEnable), 1u);
}

// The tangent-space layout of meshes in one stream, each input read where it lies.
TEST_F(EffectTest, TangentDeclarationFeedsEveryInput)
{
    // The technique has no valid line and is the sole one, so it is runnable and current without a
    // SetTechnique call.
    Load(Effect(R"(
glsl vertex VS_TANGENT
in vec4 vs_Position;
in vec3 vs_Normal;
in vec4 vs_Color0;
in vec2 vs_TexCoord0;
in vec2 vs_TexCoord1;
in vec3 vs_Tangent;
in vec3 vs_Binormal;
uniform mat4 WorldViewProjection;
uniform float fparam0;
out vec4 v_Colour;
void main()
{
    gl_Position = WorldViewProjection * vec4(vs_Position.xyz, 1.0);
    // fparam0 picks the input shown
    if (fparam0 < 0.5) v_Colour = vec4(vs_Normal, 1.0);
    else if (fparam0 < 1.5) v_Colour = vs_Color0;
    else if (fparam0 < 2.5) v_Colour = vec4(vs_TexCoord0, vs_TexCoord1);
    else if (fparam0 < 3.5) v_Colour = vec4(vs_Tangent, 1.0);
    else v_Colour = vec4(vs_Binormal, 1.0);
}
endglsl
glsl fragment FS_COLOUR
in vec4 v_Colour;
out vec4 o_Color;
void main() { o_Color = v_Colour; }
endglsl
technique Inputs
    pass P0
        vertex VS_TANGENT
        fragment FS_COLOUR
    end
end
)"));
    // The fields follow the declaration's offsets: position 0, normal 12, colour 24, texture sets
    // 28 and 36, tangent 44, binormal 56. The last one ends at 68, the size asserted below, so
    // padding or a new field stops the build instead of shifting the inputs.
    struct TangentVertex {
        float    x, y, z, nx, ny, nz;
        uint32_t colour;
        float    u0, v0, u1, v1, tx, ty, tz, bx, by, bz;
    };
    static_assert(sizeof(TangentVertex) == 68);
    const VertexElement elements[] = {
        {0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},     {0, 12, DeclType::Float3, 0, DeclUsage::Normal, 0},
        {0, 24, DeclType::PackedColor, 0, DeclUsage::VertexColor, 0}, {0, 28, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
        {0, 36, DeclType::Float2, 0, DeclUsage::TexCoord, 1},   {0, 44, DeclType::Float3, 0, DeclUsage::Tangent, 0},
        {0, 56, DeclType::Float3, 0, DeclUsage::Binormal, 0},   kDeclEnd,
    };
    VertexDeclaration* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), kOk);
    ASSERT_EQ(m_device->SetVertexDeclaration(decl), kOk);
    Matrix proj;
    MatrixOrthoLH(&proj, kSize, kSize, 0.0f, 1.0f);
    m_effect->SetMatrix(m_effect->GetParameterByName("WorldViewProjection"), proj);
    const float h = kSize / 2.0f + 0.5f;
    TangentVertex v[4];
    const float corners[4][2] = {{-h, h}, {h, h}, {-h, -h}, {h, -h}};
    // All four corners carry the same inputs, so interpolation changes nothing. The values are
    // chosen so that each input gives a different colour; reading the wrong offset or usage index
    // then shows up as the wrong case.
    for (int i = 0; i < 4; ++i)
        v[i] = {corners[i][0], corners[i][1], 0.5f, 1, 0, 0, 0xFF00FF00, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0};
    struct Case {
        float            which;
        std::vector<int> bgr;
    };
    const Case cases[] = {
        {0, {0, 0, 255}},      // normal (1, 0, 0)
        {1, {0, 255, 0}},      // colour, B,G,R,A bytes
        {2, {255, 255, 0}},    // texture sets (0, 1) and (1, 0): green, then blue from the second
        {3, {255, 0, 0}},      // tangent (0, 0, 1)
        {4, {0, 255, 255}},    // binormal (1, 1, 0)
    };
    // The shader compares fparam0 with halves, so the whole numbers 0 to 4 fall clearly inside
    // their ranges. Set before Begin, the value is sent when the pass starts and needs no
    // CommitChanges.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        m_effect->SetFloat(m_effect->GetParameterByName("fparam0"), c.which);
        uint32_t passes = 0;
        ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
        ASSERT_EQ(m_effect->BeginPass(0), kOk);
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(TangentVertex)), kOk);
        m_effect->EndPass();
        m_effect->End();
        // Case 2 worked through: the sets (0, 1) and (1, 0) make the colour (0, 1, 1, 0), which
        // reads back as blue 255, green 255, red 0.
        EXPECT_EQ(At(16, 16), c.bgr);
    }
    // The declaration is taken off the device before the test gives up its reference.
    m_device->SetVertexDeclaration(nullptr);
    decl->Release();
}

TEST_F(EffectTest, FogStatesReachEffectCode)
{
    // The two vk_ uniforms are not declared as parameters: they are filled from the device's
    // render states. The shader shows x as the switch for the fog colour and z as the fog end
    // divided by 1000.
    Load(Effect(R"(
glsl fragment FS_FOG
uniform vec4 vk_Fog;
uniform vec4 vk_FogColor;
out vec4 o_Color;
void main() { o_Color = vec4(vk_FogColor.rgb * vk_Fog.x, 1.0) + vec4(0.0, vk_Fog.z / 1000.0, 0.0, 0.0); }
endglsl
technique Fogged
    pass P0
        vertex VS
        fragment FS_FOG
    end
end
)"));
    m_device->SetRenderState(RenderState::FogColor, 0xFFFF0000);
    // Render states are 32-bit integers, so the float is passed as its bit pattern. 502 / 1000 *
    // 255 is about 128.01, which gives the green of 128 expected below.
    m_device->SetRenderState(RenderState::FogEnd, FloatBits(502.0f));
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // Switching fog off must clear the red while green stays at 128: the end distance reaches
        // the shader whether fog is on or not.
        m_device->SetRenderState(RenderState::FogEnable, on ? 1 : 0);
        uint32_t passes = 0;
        ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
        ASSERT_EQ(m_effect->BeginPass(0), kOk);
        DrawQuad();
        m_effect->EndPass();
        m_effect->End();
        EXPECT_EQ(At(16, 16), (std::vector<int>{0, 128, on ? 255 : 0}));
    }
}

TEST_F(EffectTest, TwoRenderTargetsAtOnce)
{
    // The rule valid rts 2 asks for two simultaneous targets. The assertion on the caps below
    // makes a device with fewer fail there, before the drawing.
    Load(Effect(R"(
glsl fragment FS_TWO
uniform vec4 g_Colour;
layout(location = 0) out vec4 o_Color;
layout(location = 1) out vec4 o_Color1;
void main() { o_Color = g_Colour; o_Color1 = vec4(1.0) - g_Colour; }
endglsl
technique Two
    valid rts 2
    pass P0
        vertex VS
        fragment FS_TWO
    end
end
)"));
    Caps caps;
    m_device->GetDeviceCaps(caps);
    ASSERT_GE(caps.numSimultaneousRTs, 2u);
    Texture* targets[2] = {};
    Surface* surfaces[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_device->CreateTexture(kSize, kSize, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &targets[i]),
                  kOk);
        ASSERT_EQ(targets[i]->GetSurfaceLevel(0, &surfaces[i]), kOk);
        ASSERT_EQ(m_device->SetRenderTarget(static_cast<uint32_t>(i), surfaces[i]), kOk);
    }
    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    // The first target gets red (1, 0, 0, 1) and the second its complement (0, 1, 1, 0). In BGRA
    // bytes these are 0, 0, 255, 255 and 255, 255, 0, 0, so swapped or duplicated outputs cannot
    // match.
    m_effect->SetVector(m_effect->GetParameterByName("g_Colour"), Vector4(1, 0, 0, 1));
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    DrawQuad();
    m_effect->EndPass();
    m_effect->End();
    // Both textures are unbound before they are read and released, and the back buffer becomes the
    // target again. GetBackBuffer hands out a reference, which is given back after binding.
    Surface* back = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, &back), kOk);
    m_device->SetRenderTarget(1, nullptr);
    m_device->SetRenderTarget(0, back);
    back->Release();

    std::vector<uint8_t> first, second;
    ASSERT_TRUE(surfaces[0]->ReadBgra(first));
    ASSERT_TRUE(surfaces[1]->ReadBgra(second));
    // Byte offset of pixel (16, 16) in rows of 32 four-byte pixels without gaps: (16 * 32 + 16) *
    // 4 = 2112.
    const size_t centre = (16 * kSize + 16) * 4;
    EXPECT_EQ(std::vector<int>(first.begin() + centre, first.begin() + centre + 4), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<int>(second.begin() + centre, second.begin() + centre + 4), (std::vector<int>{255, 255, 0, 0}));
    // Each surface came with a reference of its own from GetSurfaceLevel, so surface and texture
    // are both released.
    for (int i = 0; i < 2; ++i) {
        surfaces[i]->Release();
        targets[i]->Release();
    }
}

TEST_F(EffectTest, ReleasedInsideAPassLeavesTheDeviceDrawing)
{
    Load(Effect(kTechniques));
    // The first pass sets culling to None through g_CullMode, so Cw reading back after the release
    // shows that the saved states were restored without EndPass or End.
    m_device->SetRenderState(RenderState::CullMode, static_cast<uint32_t>(Cull::Cw));
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    m_effect->Release();
    // Keeps TearDown from releasing the effect a second time.
    m_effect = nullptr;
    EXPECT_EQ(State(RenderState::CullMode), static_cast<uint32_t>(Cull::Cw));
    // The fixed function draws again (an effect program left behind would draw nothing).
    struct V {
        // These positions are already in screen pixels with rhw, so no projection is needed.
        // Running from -0.5 to 31.5 covers pixel centres 0 to 31.
        float    x, y, z, rhw;
        uint32_t colour;
    };
    const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF0000FF}, {31.5f, -0.5f, 0.5f, 1, 0xFF0000FF},
                       {-0.5f, 31.5f, 0.5f, 1, 0xFF0000FF}, {31.5f, 31.5f, 0.5f, 1, 0xFF0000FF}};
    // The restored Cw could drop the quad for its winding, which would look the same as a leftover
    // program.
    m_device->SetRenderState(RenderState::CullMode, static_cast<uint32_t>(Cull::None));
    m_device->SetFVF(kFvfXyzRhw | kFvfDiffuse);
    ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V)), kOk);
    EXPECT_EQ(At(16, 16), (std::vector<int>{255, 0, 0}));
}

TEST_F(EffectTest, ResetReadsTheFileAgainAndKeepsHandles)
{
    // The process id in the name keeps test runs that overlap from sharing a file.
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("velkaro-reset-" + std::to_string(getpid()) + ".fxo");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(file, std::ios::binary) << Effect(kTechniques);
    ASSERT_EQ(gfx::Effect::CreateFromFile(m_device, file.c_str(), &m_effect, nullptr), kOk);
    EffectHandle colour = m_effect->GetParameterByName("g_Colour");
    m_effect->SetVector(colour, Vector4(0, 1, 0, 1));
    // The code changes on disk, the parameters do not: the new code draws, old handles still work.
    std::string text = Effect(kTechniques);
    // 19 is the length of the searched text, semicolon included. It occurs once, in FS, so FS_TEX
    // and the parameters stay as they were.
    text.replace(text.find("o_Color = g_Colour;"), 19, "o_Color = g_Colour.bgra;");
    std::ofstream(file, std::ios::binary) << text;
    // The device itself is not reset here; the pair of calls is enough to make the effect read its
    // file again. The new text must be on disk before them, and the file may be removed once they
    // return.
    m_effect->OnLostDevice();
    m_effect->OnResetDevice();
    std::filesystem::remove(file);
    Vector4 v;
    ASSERT_EQ(m_effect->GetVector(colour, v), kOk);
    // The file's default is red, so green shows that reading the file again did not put the
    // default back over a value set by the caller.
    EXPECT_EQ(v, Vector4(0, 1, 0, 1));
    // Red (1, 0, 0, 1) through .bgra becomes (0, 0, 1, 1), blue. The old code would have left it
    // red, {0, 0, 255}.
    ASSERT_EQ(m_effect->SetVector(colour, Vector4(1, 0, 0, 1)), kOk);
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("DX8")), kOk);
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    DrawQuad();
    m_effect->EndPass();
    m_effect->End();
    EXPECT_EQ(At(16, 16), (std::vector<int>{255, 0, 0}));  // red swizzled to blue by the new code
}

TEST_F(EffectTest, ValuesSurviveALostAndResetDevice)
{
    Load(Effect(kTechniques));
    EffectHandle colour = m_effect->GetParameterByName("g_Colour");
    ASSERT_EQ(m_effect->SetVector(colour, Vector4(0.5f, 0.25f, 0.0f, 1.0f)), kOk);
    // The effect is told before the device is reset and again after it. In between it refuses
    // Begin, though its parameter values are kept.
    ASSERT_EQ(m_effect->OnLostDevice(), kOk);
    uint32_t passes = 0;
    EXPECT_EQ(m_effect->Begin(&passes, 0), kInvalidCall);  // not while lost
    PresentParameters p = m_device->GetPresentParameters();
    ASSERT_EQ(m_device->Reset(p), kOk);
    ASSERT_EQ(m_effect->OnResetDevice(), kOk);
    Vector4 v;
    ASSERT_EQ(m_effect->GetVector(colour, v), kOk);  // the handle from before still works
    EXPECT_EQ(v, Vector4(0.5f, 0.25f, 0.0f, 1.0f));
    m_effect->SetTechnique(m_effect->GetTechniqueByName("DX8"));
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    // The target is cleared again after the reset, as the black from SetUp is not relied on to
    // survive it.
    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    DrawQuad();
    auto px = At(10, 10);
    // 0.5 * 255 is 127.5 and may round either way, and 0.25 * 255 is 63.75, so one step of
    // difference is allowed.
    EXPECT_NEAR(px[2], 128, 1);
    EXPECT_NEAR(px[1], 64, 1);
    m_effect->EndPass();
    m_effect->End();
}

// A vector array reaches the code whole: the pass sums entries 0 and 11 of twelve, so a setter
// that sent one vector, or the first few, draws the wrong colour.
TEST_F(EffectTest, VectorArraysReachTheCodeWhole)
{
    // Written out without the Effect helper so that the file declares just the projection and the
    // array. The shader blocks still come from kCode, which supplies VS.
    Load("fxo 1\nparameter float4x4 WorldViewProjection\nparameter float4 taps[12]\n" + std::string(kCode) +
         "glsl fragment FS_TAPS\nuniform vec4 taps[12];\nout vec4 o_Color;\n"
         "void main() { o_Color = vec4(taps[0].xy, taps[11].zw); }\nendglsl\n"
         "technique T\n    pass P0\n        vertex VS\n        fragment FS_TAPS\n    end\nend\n");
    EffectHandle taps = m_effect->GetParameterByName("taps");
    ASSERT_NE(taps, nullptr);
    Vector4 values[12];
    // Entry 0 supplies red and green, entry 11 blue and alpha: (1, 0, 0.5, 1), read back as
    // roughly blue 128, green 0, red 255. If entry 11 were lost, blue would not come out at 128.
    values[0] = Vector4(1.0f, 0.0f, 0.0f, 0.0f);
    values[11] = Vector4(0.0f, 0.0f, 0.5f, 1.0f);
    EXPECT_EQ(m_effect->SetVectorArray(taps, values, 13), kInvalidCall) << "more than the array holds";
    EXPECT_EQ(m_effect->SetVector(taps, values[0]), kInvalidCall) << "an array is set whole";
    ASSERT_EQ(m_effect->SetVectorArray(taps, values, 12), kOk);
    Vector4 back[12];
    ASSERT_EQ(m_effect->GetVectorArray(taps, back, 12), kOk);
    EXPECT_EQ(back[11], values[11]);
    uint32_t passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    ASSERT_EQ(m_effect->BeginPass(0), kOk);
    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    DrawQuad();
    const std::vector<int> px = At(10, 10);  // b, g, r
    EXPECT_NEAR(px[2], 255, 1);
    EXPECT_NEAR(px[1], 0, 1);
    EXPECT_NEAR(px[0], 128, 1);
    m_effect->EndPass();
    m_effect->End();
    // Each line is put into a file that loads without it, so the declaration alone causes the
    // refusal. The forms refused are an array of plain floats, a length of zero, a length that is
    // not a number, and default values on an array.
    for (const char* bad : {"parameter float taps2[4]\n", "parameter float4 taps2[0]\n", "parameter float4 taps2[x]\n",
                            "parameter float4 taps2[2] = 1 2 3 4\n"}) {
        SCOPED_TRACE(bad);
        gfx::Effect* effect = nullptr;
        EXPECT_EQ(gfx::Effect::CreateFromText(m_device, Effect(std::string(bad) + kTechniques), &effect, nullptr),
                  kInvalidData);
    }
}

TEST_F(EffectTest, MalformedFilesFailCleanly)
{
    const std::string pass = "    pass P0\n        vertex VS\n        fragment FS\n    end\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // Most cases put one mistake into text from the Effect helper, so the prelude is known to
    // parse and the mistake is what gets refused. Some lean on that prelude: fparam0 is a
    // duplicate because it is already declared there, and as a sampler's texture it has the wrong
    // type. Stage 16 is one past the last of the sixteen stages 0 to 15.
    const Case cases[] = {
        {"empty", ""},
        {"no header", std::string(kCode) + "technique T\n" + pass + "end\n"},
        {"wrong version", "fxo 2\n"},
        {"no technique", Effect("")},
        {"unknown keyword", Effect("bogus line\n")},
        {"unknown type", Effect("parameter float5 x\n")},
        {"twice", Effect("parameter float fparam0\n")},
        {"too few values", Effect("parameter float4 v = 1 2 3\n")},
        {"bad number", Effect("parameter float v = 1,5\n")},
        {"unterminated code", Effect("glsl vertex VX\nvoid main() {}\n")},
        {"version in code", Effect("glsl fragment FX\n#version 330\nendglsl\n")},
        {"technique without end", Effect("technique T\n" + pass)},
        {"pass without end", Effect("technique T\n    pass P0\n        vertex VS\n")},
        {"no passes", Effect("technique T\nend\n")},
        {"missing code", Effect("technique T\n    pass P0\n        vertex Nope\n        fragment FS\n    end\nend\n")},
        {"unknown state", Effect("technique T\n    pass P0\n        vertex VS\n        fragment FS\n        Blur 1\n    end\nend\n")},
        {"bad state value", Effect("technique T\n    pass P0\n        vertex VS\n        fragment FS\n        CullMode Sideways\n    end\nend\n")},
        {"state from unknown parameter", Effect("technique T\n    pass P0\n        vertex VS\n        fragment FS\n        CullMode $nope\n    end\nend\n")},
        {"state from a matrix", Effect("technique T\n    pass P0\n        vertex VS\n        fragment FS\n        CullMode $WorldViewProjection\n    end\nend\n")},
        {"bad rule", Effect("technique T\n    valid ps two\n" + pass + "end\n")},
        {"sampler stage", Effect("sampler s2\n    stage 16\nend\n")},
        {"sampler texture", Effect("sampler s2\n    stage 1\n    texture fparam0\nend\n")},
        {"sampler without stage", Effect("sampler s2\n    MinFilter Linear\nend\n")},
        {"sampler without end", Effect("sampler s2\n    stage 1\n")},
        {"binary", std::string("fxo 1\n\x01\x02\xff\xfe technique", 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null pointer that is never followed. Starting from null would not show whether a
        // failed load writes the output.
        gfx::Effect* effect = reinterpret_cast<gfx::Effect*>(this);  // must be cleared
        std::string errors;
        EXPECT_EQ(gfx::Effect::CreateFromText(m_device, c.text, &effect, &errors), kInvalidData);
        EXPECT_EQ(effect, nullptr);
        EXPECT_FALSE(errors.empty());
    }

    // Files: missing, with a zero byte, cut short.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velkaro-effect-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    gfx::Effect* effect = nullptr;
    // A missing file gives the same result as bad contents, and a null errors pointer is accepted.
    EXPECT_EQ(gfx::Effect::CreateFromFile(m_device, (dir / "none.fxo").c_str(), &effect, nullptr), kInvalidData);
    const std::string whole = Effect(kTechniques);
    {
        // The zero byte lands inside the word WorldViewProjection on the second line, with the
        // full text after it. The inner braces close the stream, so the file is complete before it
        // is loaded.
        std::ofstream f(dir / "zero.fxo", std::ios::binary);
        f << whole.substr(0, 40) << '\0' << whole.substr(40);
    }
    EXPECT_EQ(gfx::Effect::CreateFromFile(m_device, (dir / "zero.fxo").c_str(), &effect, nullptr), kInvalidData);
    // The last cut removes exactly the two closing end lines and two spaces of indentation,
    // leaving the DX8 technique and its pass open.
    for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 10}) {
        std::ofstream(dir / "cut.fxo", std::ios::binary) << whole.substr(0, cut);
        std::string errors;
        Result r = gfx::Effect::CreateFromFile(m_device, (dir / "cut.fxo").c_str(), &effect, &errors);
        if (Succeeded(r)) {  // a cut that still parses: whatever it holds must behave
            uint32_t passes = 0;
            // End is called just when Begin succeeded, since an unmatched End is itself an invalid
            // call.
            if (Succeeded(effect->Begin(&passes, 0)))
                effect->End();
            effect->Release();
            effect = nullptr;
        } else {
            EXPECT_EQ(effect, nullptr);
        }
    }
    {
        std::ofstream f(dir / "good.fxo", std::ios::binary);
        f << whole;
    }
    // The uncut text loads from the same directory, so the refusals above come from the damage and
    // not from how the files are written or found.
    ASSERT_EQ(gfx::Effect::CreateFromFile(m_device, (dir / "good.fxo").c_str(), &effect, nullptr), kOk);
    effect->Release();
    std::filesystem::remove_all(dir);
}

TEST_F(EffectTest, CodeThatDoesNotBuildOnlyInvalidatesItsTechnique)
{
    // The shader uses an undeclared name, which parses as an effect file but does not compile as
    // GLSL. Bad stands first, so it has to be built to find the starting technique, fails, and
    // Good is chosen instead.
    std::string text = Effect(std::string("glsl fragment Broken\nout vec4 o_Color;\nvoid main() { o_Color = undefined; }\nendglsl\n") +
                              "technique Bad\n    pass P0\n        vertex VS\n        fragment Broken\n    end\nend\n" +
                              "technique Good\n    pass P0\n        vertex VS\n        fragment FS\n    end\nend\n");
    std::string errors;
    ASSERT_EQ(gfx::Effect::CreateFromText(m_device, text, &m_effect, &errors), kOk);
    // Loading succeeds, yet errors is not empty: a caller that wants to know about a dropped
    // technique has to look at the text as well as the result.
    EXPECT_NE(errors.find("Bad"), std::string::npos);
    EXPECT_EQ(m_effect->ValidateTechnique(m_effect->GetTechniqueByName("Bad")), kFail);
    EXPECT_EQ(m_effect->GetCurrentTechnique(), m_effect->GetTechniqueByName("Good"));
}


// Programs are linked when a technique is first asked for: a broken technique after the one in use
// costs nothing until then, and is then refused like one that failed at once.
TEST_F(EffectTest, LaterTechniquesBuildWhenFirstAskedFor)
{
    // The same two techniques as above in the opposite order. The search for a starting technique
    // stops at Good, so Bad has not been built when loading ends and errors stays empty.
    std::string text = Effect(std::string("glsl fragment Broken\nout vec4 o_Color;\nvoid main() { o_Color = undefined; }\nendglsl\n") +
                              "technique Good\n    pass P0\n        vertex VS\n        fragment FS\n    end\nend\n" +
                              "technique Bad\n    pass P0\n        vertex VS\n        fragment Broken\n    end\nend\n");
    std::string errors;
    ASSERT_EQ(gfx::Effect::CreateFromText(m_device, text, &m_effect, &errors), kOk);
    EXPECT_EQ(errors, "");
    EffectHandle bad = m_effect->GetTechniqueByName("Bad");
    EffectHandle next = nullptr;
    // Asking for the next valid technique is what first builds Bad. The failure makes the walk
    // pass over it and end with null, still with kOk.
    ASSERT_EQ(m_effect->FindNextValidTechnique(m_effect->GetTechniqueByName("Good"), &next), kOk);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(m_effect->ValidateTechnique(bad), kFail);
    // Selecting does not test validity, so the refusal comes from Begin. The failed Begin leaves
    // nothing open, and another technique can be selected straight after it.
    ASSERT_EQ(m_effect->SetTechnique(bad), kOk);
    uint32_t passes = 0;
    EXPECT_EQ(m_effect->Begin(&passes, 0), kInvalidCall);
    // The good one, asked for after, still draws.
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechniqueByName("Good")), kOk);
    ASSERT_EQ(m_effect->Begin(&passes, 0), kOk);
    EXPECT_EQ(passes, 1u);
    m_effect->End();
}

}  // namespace
