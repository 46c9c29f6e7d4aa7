// CShader and CShaderManager on real effect files in a scratch folder: loading a folder, finding
// by name, the alpha-blended names, the technique families, broadcast setters and device resets.

#include "engine/render/Shader.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace gfx;

// An effect of the given parameters (GLSL uniforms used by the code so they stay real) and
// techniques, each "name" or "name:never".
std::string EffectText(const std::vector<std::string>& techniques, const std::vector<std::string>& floats = {},
                       bool withMatrices = true)
{
    std::string text = "fxo 1\n";
    // Leaving the matrices out gives an effect without World, which the setter test needs to show
    // that a missing parameter is skipped.
    if (withMatrices)
        text += "parameter float4x4 World\nparameter float4x4 WorldViewProjection\n";
    for (const std::string& f : floats)
        text += "parameter float " + f + " = 0\n";
    text += "glsl vertex VS\nin vec4 vs_Position;\nvoid main() { gl_Position = vec4(vs_Position.xyz, 1.0); }\nendglsl\n";
    text += "glsl fragment FS\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\nendglsl\n";
    for (const std::string& t : techniques) {
        // Without a colon find returns npos and substr then takes the whole string, so "T0"
        // becomes a technique with no valid line. "B:ps 99.0" becomes technique B with the line
        // "valid ps 99.0".
        size_t colon = t.find(':');
        text += "technique " + t.substr(0, colon) + "\n";
        if (colon != std::string::npos)
            text += "    valid " + t.substr(colon + 1) + "\n";
        text += "    pass P0\n        vertex VS\n        fragment FS\n    end\nend\n";
    }
    return text;
}

// Gives each test a device, a scratch folder and an empty manager. A test writes effect files with
// Write, loads them with LoadFolder and asks through Technique which technique an effect currently
// uses. Files can be rewritten between a lost and a reset call to see what a reload picks up.
class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PresentParameters p{};
        ASSERT_TRUE(testsupport::CreateHeadlessDevice("shader test", m_api, m_window, m_device, p, 16, 16));
        // Has to come before any load, since CShader builds its effects on this class-wide device.
        CShader::SetDevice(m_device);
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_folder = std::filesystem::temp_directory_path() / ("velkaro-shaders-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder / "shaders");
    }
    void TearDown() override
    {
        // Effects are dropped first, while their device still exists. The manager is a member and
        // would otherwise free them after TearDown, when the device is already gone.
        m_manager.RemoveAll();
        CShader::SetDevice(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
        testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device);
    }

    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next load. An existing file is replaced, which the reset test relies on.
        std::ofstream(m_folder / "shaders" / name, std::ios::binary) << text;
    }
    // Spelt as the game spells it: backslashes.
    std::string Folder() const { return m_folder.string() + "\\shaders"; }

    // Returns a marker for an unknown effect instead of following a null pointer, so a failed
    // lookup shows as a readable mismatch.
    std::string Technique(const char* effectName)
    {
        CShader* s = m_manager.Find(effectName);
        if (!s)
            return "<missing>";
        TechniqueDesc desc;
        s->GetEffect()->GetTechniqueDesc(s->GetEffect()->GetCurrentTechnique(), desc);
        return desc.name;
    }

    Api*                  m_api    = nullptr;
    sys::Window*          m_window = nullptr;
    Device*               m_device = nullptr;
    std::filesystem::path m_folder;
    CShaderManager        m_manager;
};

TEST_F(ShaderTest, LoadFolderKeepsEffectsWithAValidTechnique)
{
    // Of the six files, two may survive. The others have no technique that can run, break off in
    // mid-syntax, are not text, or carry another extension.
    Write("font.fxo", EffectText({"T0"}));
    Write("sprite.fxo", EffectText({"Old:never", "T1"}));
    Write("novalid.fxo", EffectText({"A:never", "B:ps 99.0"}));
    Write("broken.fxo", "fxo 1\ntechnique\n");
    // The length is given because the data starts with a zero byte. Built from the literal alone,
    // the string would end there and be empty.
    Write("garbage.fxo", std::string("\x00\x01\x02\x03", 4));
    Write("notaneffect.txt", EffectText({"T0"}));
    m_manager.LoadFolder(Folder().c_str());
    EXPECT_EQ(m_manager.GetCount(), 2);
    ASSERT_NE(m_manager.Find("font"), nullptr);
    EXPECT_EQ(m_manager.Find("FONT"), m_manager.Find("font"));  // ignoring case
    EXPECT_EQ(m_manager.Find("Sprite"), m_manager.Find("sprite"));
    EXPECT_EQ(m_manager.Find("novalid"), nullptr);
    EXPECT_EQ(m_manager.Find("broken"), nullptr);
    EXPECT_EQ(m_manager.Find("notaneffect"), nullptr);
    EXPECT_EQ(Technique("sprite"), "T1");  // the first valid one

    CShader* font = m_manager.Find("font");
    EXPECT_STREQ(font->GetName(), "font");
    EXPECT_STREQ(font->GetExtension(), ".fxo");
    // The folder keeps the caller's backslashes and gains a closing one.
    EXPECT_EQ(std::string(font->GetFolder()), Folder() + "\\");
    // EffectText declares World but no View, so one handle is found and the other stays null.
    EXPECT_NE(font->GetHandle(SP_World), nullptr);
    EXPECT_EQ(font->GetHandle(SP_View), nullptr);

    const char* required[] = {"font", "sprite", "bloom"};
    // The answer is the first listed name that is not loaded. With a count of 2 the search stops
    // before "bloom", and null means that nothing is missing.
    EXPECT_STREQ(m_manager.FindMissing(required, 3), "bloom");
    EXPECT_EQ(m_manager.FindMissing(required, 2), nullptr);

    // Loading again starts from empty.
    std::filesystem::remove(m_folder / "shaders" / "font.fxo");
    m_manager.LoadFolder(Folder().c_str());
    EXPECT_EQ(m_manager.GetCount(), 1);
    EXPECT_EQ(m_manager.Find("font"), nullptr);
}

TEST_F(ShaderTest, AlphaBlendedFlagFollowsTheName)
{
    struct Case {
        const char* name;
        bool        alpha;
    };
    // The true cases have their telling part at the start, in the middle or at the end of the
    // name, as in "decal", "carglassfront" and "prelitalpha". "glas" is one letter short of a
    // match, and "prelit" shows that it is the "alpha" part that counts.
    const Case cases[] = {
        {"carglassfront", true}, {"glas", false},     {"decal", true},       {"shadowdecal", true},
        {"prelitalpha", true},   {"lightglow", true}, {"reflectivewindow", true}, {"grassalpha", true},
        {"prelit", false},       {"CarGlass", false},  // case-sensitive
        {"mytreealphabackcull", true},
    };
    for (const Case& c : cases)
        Write(std::string(c.name) + ".fxo", EffectText({"T"}));
    m_manager.LoadFolder(Folder().c_str());
    for (const Case& c : cases) {
        CShader* s = nullptr;
        // Compares names exactly instead of calling Find, which ignores case, because letter case
        // is part of what this test is about.
        for (int32_t i = 0; i < m_manager.GetCount(); ++i)
            if (std::string(m_manager.Get(i)->GetName()) == c.name)
                s = m_manager.Get(i);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->IsAlphaBlended(), c.alpha) << c.name;
    }
}

TEST_F(ShaderTest, TechniqueFamilies)
{
    // The three files cover the ways a family can turn out: car has a usable member of each, road
    // has some that are not valid, and sky has none.
    Write("car.fxo", EffectText({"Plain", "dx8", "DX8", "DX9ShadowMapHigh", "DX9MotionBlurHigh"}));
    Write("road.fxo", EffectText({"Road", "DX8:never", "DX9ShadowMap:never", "DX9MotionBlur"}));
    Write("sky.fxo", EffectText({"Sky", "Other"}));
    m_manager.LoadFolder(Folder().c_str());
    ASSERT_EQ(m_manager.GetCount(), 3);

    m_manager.SelectBasicTechniques();
    EXPECT_EQ(m_manager.GetTechniqueMode(), 1);
    EXPECT_EQ(Technique("car"), "DX8");   // "dx8" before it does not count
    EXPECT_EQ(Technique("road"), "Road"); // its DX8 is not valid: kept
    EXPECT_EQ(Technique("sky"), "Sky");

    // The flag chooses between the shadow-map family and the motion-blur family. Names with
    // something after the family part count too, as car's "High" endings show.
    m_manager.SelectAdvancedTechniques(false);
    EXPECT_EQ(m_manager.GetTechniqueMode(), 2);
    EXPECT_EQ(Technique("car"), "DX9ShadowMapHigh");
    // Road's shadow-map technique is marked as not valid, so the technique chosen before stays.
    // Selection replaces the current one only when it finds a usable match.
    EXPECT_EQ(Technique("road"), "Road");
    m_manager.SelectAdvancedTechniques(true);
    EXPECT_EQ(Technique("car"), "DX9MotionBlurHigh");
    EXPECT_EQ(Technique("road"), "DX9MotionBlur");
    // Sky has no member of these families and has kept its first technique through all three
    // selections.
    EXPECT_EQ(Technique("sky"), "Sky");
}

TEST_F(ShaderTest, SettersReachEveryEffectThatHasTheParameter)
{
    // Both effects share g_Shared, while fparam0 and the matrices belong to a alone.
    Write("a.fxo", EffectText({"T"}, {"fparam0", "g_Shared"}));
    Write("b.fxo", EffectText({"T"}, {"g_Shared"}, false));
    m_manager.LoadFolder(Folder().c_str());
    ASSERT_EQ(m_manager.GetCount(), 2);
    CShader* a = m_manager.Find("a");
    CShader* b = m_manager.Find("b");
    EXPECT_NE(a->GetFParam(0), nullptr);
    EXPECT_EQ(a->GetFParam(1), nullptr);
    // An index whose parameter does not exist gives null, for 10 just as for 1.
    EXPECT_EQ(a->GetFParam(10), nullptr);
    EXPECT_EQ(b->GetHandle(SP_World), nullptr);

    Matrix world;
    MatrixTranslation(&world, 1, 2, 3);
    m_manager.SetWorld(world);  // b has no World: ignored
    Matrix out;
    ASSERT_EQ(a->GetEffect()->GetMatrix(a->GetHandle(SP_World), out), kOk);
    EXPECT_EQ(out, world);
    m_manager.SetFloatByName("g_Shared", 2.5f);
    // A name that no loaded effect has must pass without harm and leave the shared value set just
    // before alone.
    m_manager.SetFloatByName("g_Nowhere", 1.0f);
    float f = 0.0f;
    b->GetEffect()->GetFloat(b->GetEffect()->GetParameterByName("g_Shared"), f);
    EXPECT_EQ(f, 2.5f);
    a->GetEffect()->GetFloat(a->GetEffect()->GetParameterByName("g_Shared"), f);
    EXPECT_EQ(f, 2.5f);
}

TEST_F(ShaderTest, ResetFetchesHandlesAgainAndReselectsTheMode)
{
    Write("car.fxo", EffectText({"First", "DX9ShadowMap", "DX9MotionBlur"}, {"fparam0"}));
    m_manager.LoadFolder(Folder().c_str());
    CShader* car = m_manager.Find("car");
    ASSERT_NE(car, nullptr);
    // A value that appears in no file, so finding it after a reload means that it was carried
    // over.
    car->GetEffect()->SetFloat(car->GetFParam(0), 0.75f);
    EXPECT_EQ(car->GetFParam(3), nullptr);

    // Mode 0: back to the first valid technique.
    car->SelectTechniqueNamed("DX9ShadowMap");
    // Choosing a technique directly on the effect does not change the manager's mode. The reset
    // goes by the mode, so the direct choice is lost.
    m_manager.OnLostDevice();
    m_manager.OnResetDevice();
    EXPECT_EQ(Technique("car"), "First");

    // A file changed while the device was lost is what comes back: a parameter added.
    m_manager.SelectAdvancedTechniques(false);
    EXPECT_EQ(Technique("car"), "DX9ShadowMap");
    Write("car.fxo", EffectText({"First", "DX9ShadowMap", "DX9MotionBlur"}, {"fparam0", "fparam3"}));
    m_manager.OnLostDevice();
    // The order of a real loss: the effects are told first, the device is reset once it reports
    // the loss, and the effects are told again only when it works.
    m_device->SimulateLoss();
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceLost);
    PresentParameters p = m_device->GetPresentParameters();
    ASSERT_EQ(m_device->Reset(p), kOk);
    m_manager.OnResetDevice();
    // The CShader pointer stays good across the reset, but its handles are fetched anew. Ask for
    // them again instead of keeping one from before.
    EXPECT_NE(car->GetFParam(3), nullptr);
    float f = 0.0f;
    ASSERT_EQ(car->GetEffect()->GetFloat(car->GetFParam(0), f), kOk);
    EXPECT_EQ(f, 0.75f);  // values kept
    EXPECT_EQ(Technique("car"), "DX9MotionBlur");  // mode 2 comes back with motion blur on

    // A parameter gone from the file is gone from the handles.
    Write("car.fxo", EffectText({"First"}, {"fparam3"}));
    // No device loss is simulated this time. The two notifications by themselves are enough to
    // read the file again.
    m_manager.OnLostDevice();
    m_manager.OnResetDevice();
    EXPECT_EQ(car->GetFParam(0), nullptr);
    EXPECT_NE(car->GetFParam(3), nullptr);
    EXPECT_EQ(Technique("car"), "First");  // no motion-blur technique left: the first valid one stays

    // A file that no longer builds leaves the effect as it was.
    Write("car.fxo", "fxo 1\nnonsense\n");
    m_manager.OnLostDevice();
    m_manager.OnResetDevice();
    // The broken text has no parameters at all, so a handle for fparam3 shows that the earlier
    // effect is still in use.
    EXPECT_NE(car->GetFParam(3), nullptr);
}

// The checked-in effects, as the content tool copies them, draw textured, tinted quads.
TEST_F(ShaderTest, ShippedFontAndSpriteEffectsDraw)
{
    // Four steps up from this source file lead through render, engine and tests to the project
    // root, where the content folder lies.
    const std::filesystem::path content =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content" / "shaders";
    m_manager.LoadFolder(content.string().c_str());
    Texture* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed, &texture), kOk);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), kOk);
    // Red and green in the top row, blue and white below, in alpha, red, green, blue order from
    // the high byte. Rows are copied one by one, 8 bytes each, because the texture's pitch may be
    // larger.
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int row = 0; row < 2; ++row)
        memcpy(static_cast<uint8_t*>(locked.bits) + row * locked.pitch, texels + row * 2, 8);
    ASSERT_EQ(texture->UnlockRect(0), kOk);

    struct Case {
        const char* effect;
        const char* matrix;
    };
    // The two effects take their transform under different names, so the name is part of the case.
    for (const Case& c : {Case{"font", "FontWorldViewProjection"}, Case{"sprite", "WorldViewProjection"}}) {
        SCOPED_TRACE(c.effect);
        CShader* shader = m_manager.Find(c.effect);
        ASSERT_NE(shader, nullptr);
        gfx::Effect* effect = shader->GetEffect();
        Matrix proj;
        MatrixOrthoOffCenterLH(&proj, 0, 16, 16, 0, 0, 1);
        ASSERT_EQ(effect->SetMatrix(effect->GetParameterByName(c.matrix), proj), kOk);
        m_device->SetTexture(0, texture);
        m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
        // The members follow the order the vertex format below asks for: position at 0, colour at
        // 12, texture coordinates at 16, 24 bytes in all.
        struct Vertex {
            float    x, y, z;
            uint32_t colour;
            float    u, v;
        };
        // The quad reaches from -0.5 to 15.5 so that it covers the 16 by 16 back buffer with pixel
        // centres on whole coordinates. The colour is half grey, which halves each texel if the
        // effect multiplies the two.
        const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 0xFF808080, 0, 0}, {15.5f, -0.5f, 0.5f, 0xFF808080, 1, 0},
                                {-0.5f, 15.5f, 0.5f, 0xFF808080, 0, 1}, {15.5f, 15.5f, 0.5f, 0xFF808080, 1, 1}};
        m_device->SetFVF(kFvfXyz | kFvfDiffuse | kFvfTex1);
        uint32_t passes = 0;
        ASSERT_EQ(effect->Begin(&passes, 0), kOk);
        for (uint32_t p = 0; p < passes; ++p) {
            effect->BeginPass(p);
            m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(Vertex));
            effect->EndPass();
        }
        effect->End();
        std::vector<uint8_t> bgra;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
        // Returns blue, green and red in that order and leaves alpha out, so a red pixel reads as
        // {0, 0, 128}.
        auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* px = &bgra[(y * w + x) * 4];
            return std::vector<int>{px[0], px[1], px[2]};
        };
        // The probes sit near the corners, where a single texel decides the colour even if the
        // effect filters. Full red times grey gives 255 * 128 / 255 = 128.
        EXPECT_EQ(at(1, 1), (std::vector<int>{0, 0, 128}));      // red texel, half grey
        EXPECT_EQ(at(14, 1), (std::vector<int>{0, 128, 0}));     // green
        EXPECT_EQ(at(1, 14), (std::vector<int>{128, 0, 0}));     // blue
        EXPECT_EQ(at(14, 14), (std::vector<int>{128, 128, 128}));
    }
    // Unbound first, so that the stage does not keep the texture in use when the test gives up its
    // own reference.
    m_device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(ShaderTest, LoadFailsCleanly)
{
    CShader shader;
    std::string missing = Folder() + "\\missing.fxo";
    EXPECT_TRUE(Failed(shader.Load(missing.c_str())));
    // After a failed load there must be no effect left to use by mistake.
    EXPECT_EQ(shader.GetEffect(), nullptr);
    Write("none.fxo", EffectText({"A:never"}));
    std::string none = Folder() + "\\NONE.fxo";  // found ignoring case
    EXPECT_TRUE(Failed(shader.Load(none.c_str())));
    // With no effect loaded there is nothing to fetch from, and that is reported as a failure.
    EXPECT_TRUE(Failed(shader.FetchHandles()));
    Write("ok.fxo", EffectText({"A"}));
    std::string ok = Folder() + "\\ok.fxo";
    // The same object that failed twice must still be able to load a good file. Its name is then
    // the file name without folder and extension.
    EXPECT_EQ(shader.Load(ok.c_str()), kOk);
    EXPECT_STREQ(shader.GetName(), "ok");
}

}  // namespace
