// Text on a real device: a line drawn through the screen triangle buffer and through the shared
// font buffer lands on the pixels its metrics say.

#include "engine/render/Font.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferGfxDevice.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Row gives one character per pixel, so the expected strings in the tests are 64 long and change
// with this width.
constexpr uint32_t kWidth  = 64;
constexpr uint32_t kHeight = 32;

// Pixels to clip space with the target's top-left origin.
const char* const kTextEffect = R"(fxo 1
parameter float4x4 PixelToClip

sampler s_Font
    stage 0
    MinFilter Point
    MagFilter Point
    MipFilter None
    AddressU Clamp
    AddressV Clamp
end

glsl vertex TextVS
in vec4 vs_Position;
in vec4 vs_Color0;
in vec4 vs_TexCoord0;
uniform mat4 PixelToClip;
out vec4 v_Color;
out vec2 v_TexCoord;
void main()
{
    gl_Position = PixelToClip * vec4(vs_Position.xyz, 1.0);
    v_Color = vs_Color0;
    v_TexCoord = vs_TexCoord0.xy;
}
endglsl

glsl fragment TextFS
uniform sampler2D s_Font;
in vec4 v_Color;
in vec2 v_TexCoord;
out vec4 o_Color;
void main()
{
    o_Color = texture(s_Font, v_TexCoord) * v_Color;
}
endglsl

technique Text
    valid always
    pass P0
        vertex TextVS
        fragment TextFS
        ZEnable false
        ZWriteEnable false
        CullMode None
        AlphaBlendEnable true
        SrcBlend SrcAlpha
        DestBlend InvSrcAlpha
        AlphaTestEnable false
        FogEnable false
    end
end
)";

// Gives each test a headless device, a loaded text effect and a small font generated on disk.
// SetUp connects the device to the static users of it, and TearDown undoes this in an order that
// leaves no reference to the device.
class FontDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gfx::PresentParameters params{};
        testsupport::CreateHeadlessDevice("font draw test", m_api, m_window, m_device, params, kWidth, kHeight);
        ASSERT_NE(m_device, nullptr);
        // The classes keep the device statically, so this has to come before the effect and the
        // font are loaded.
        CTexture::SetDevice(m_device);
        CShader::SetDevice(m_device);
        m_batchDevice = std::make_unique<CTriangleBufferGfxDevice>(m_device);
        CTriangleBuffer::SetDevice(m_batchDevice.get());
        // The vertex size of 28 bytes is four position floats (16), a colour (4) and one texture
        // coordinate pair (8).
        ASSERT_TRUE(g_ScreenTriangleBuffer.Create(gfx::kFvfXyzW | gfx::kFvfDiffuse | gfx::kFvfTex1, 28, 8000));

        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/velkaro-fontdraw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        WriteFontFiles();
        {
            // The enclosing block closes the stream, so the whole text is in the file before Load
            // reads it.
            std::ofstream effect(m_folder + "/text.fxo");
            effect << kTextEffect;
        }
        ASSERT_EQ(m_effect->Load((m_folder + "/text.fxo").c_str()), gfx::kOk);
        gfx::Matrix pixelToClip;
        // Bottom is 32 and top is 0, so y grows downwards: pixel position (0, 0) maps to clip (-1,
        // 1) and (64, 32) to (1, -1).
        gfx::MatrixOrthoOffCenterLH(&pixelToClip, 0.0f, float(kWidth), float(kHeight), 0.0f, 0.0f, 1.0f);
        gfx::Effect* e = m_effect->GetEffect();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->SetMatrix(e->GetParameterByName("PixelToClip"), pixelToClip), gfx::kOk);
    }

    // The order matters. The font and both vertex buffers go while the devices still exist,
    // CTriangleBuffer drops its pointer before the batch device is destroyed, and the graphics
    // device goes last so that its remaining count can be checked.
    void TearDown() override
    {
        m_font.reset();
        CBitmapFont::ReleaseSharedBuffer();
        g_ScreenTriangleBuffer.Release();
        CTriangleBuffer::SetDevice(nullptr);
        // This can point at the object m_effect owns, so it is cleared before that object is
        // deleted.
        g_TextShader = nullptr;
        m_effect.reset();
        CTexture::SetDevice(nullptr);
        CShader::SetDevice(nullptr);
        m_batchDevice.reset();
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
        // The overload with an error code does not throw, so a failed clean-up cannot break a
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // A 16 x 8 font texture: glyph 0 (space) transparent at x 0..3, 'I' a solid 3 x 8 bar at
    // x 4..6 with an advance of 5, '-' a 4 x 2 bar at x 8..11, rows 3..4.
    void WriteFontFiles()
    {
        // Four bytes per pixel, all zero, so whatever is not filled stays fully transparent.
        std::vector<uint8_t> rgba(16 * 8 * 4, 0);
        // The upper bounds are exclusive: fill(4, 7, 0, 8) covers x 4 to 6 and y 0 to 7. Setting
        // all four channels to 255 gives opaque white, so the drawn text takes exactly the vertex
        // colour.
        auto                 fill = [&](int x0, int x1, int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 4; ++c)
                        rgba[size_t((y * 16 + x) * 4 + c)] = 255;
        };
        fill(4, 7, 0, 8);
        fill(8, 12, 3, 5);
        ASSERT_NE(stbi_write_tga((m_folder + "/Test12.tga").c_str(), 16, 8, 4, rgba.data()), 0);

        // Rectangles are fractions of the texture. The glyph rectangle gives the width drawn and
        // the cell rectangle the pen advance: '-' is drawn 12 - 8 = 4 pixels wide but its cell is
        // 13 - 8 = 5. With extraAdvance the pen then moves 6.
        FontMetrics m{};
        m.glyphRects[0] = {0.0f, 0.0f, 3.0f / 16.0f, 1.0f};
        m.cellRects[0]  = {0.0f, 0.0f, 3.0f / 16.0f, 1.0f};
        m.glyphRects[1] = {4.0f / 16.0f, 0.0f, 7.0f / 16.0f, 1.0f};
        m.cellRects[1]  = {4.0f / 16.0f, 0.0f, 9.0f / 16.0f, 1.0f};
        m.glyphRects[2] = {8.0f / 16.0f, 0.0f, 12.0f / 16.0f, 1.0f};
        m.cellRects[2]  = {8.0f / 16.0f, 0.0f, 13.0f / 16.0f, 1.0f};
        m.characters[0] = ' ';
        m.characters[1] = 'I';
        m.characters[2] = '-';
        for (size_t k = 3; k < FontMetricsLayout::kGlyphs; ++k)
            m.characters[k] = ' ';
        m.extraAdvance = 1;
        const std::vector<uint8_t> bytes = SerializeFontMetrics(m);
        std::ofstream              out(m_folder + "/Test12.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Only the texture is named; the metrics come from Test12.dat, which WriteFontFiles has put
    // beside it.
    bool LoadFont()
    {
        m_font           = std::make_unique<CBitmapFont>("Test12.tga");
        std::string path = m_folder + "/Test12.tga";
        return m_font->Load(m_batchDevice.get(), path);
    }

    // A failed assertion here leaves only this helper, and the calling test goes on.
    void Clear()
    {
        ASSERT_EQ(m_device->Clear(gfx::kClearTarget, 0xFF000000u, 1.0f, 0), gfx::kOk);
    }

    // Red channel of every pixel of one row, 1 where lit.
    std::string Row(uint32_t y, bool green)
    {
        // Pixels arrive as blue, green, red, alpha, so byte 1 is green and byte 2 is red.
        std::vector<uint8_t> bgra;
        uint32_t             w = 0, h = 0;
        EXPECT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
        std::string row;
        // A row below the bottom of the buffer gives an empty string, which matches none of the
        // expected rows.
        for (uint32_t x = 0; x < w && y < h; ++x) {
            const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            row += (green ? p[1] : p[2]) > 128 ? '#' : '.';
        }
        return row;
    }

    gfx::Api*                                 m_api    = nullptr;
    sys::Window*                              m_window = nullptr;
    gfx::Device*                              m_device = nullptr;
    std::unique_ptr<CTriangleBufferGfxDevice> m_batchDevice;
    std::unique_ptr<CBitmapFont>              m_font;
    // Created with the fixture but empty; it is loaded in SetUp once CShader has its device.
    std::unique_ptr<CShader>                  m_effect = std::make_unique<CShader>();
    std::string                               m_folder;
};

}  // namespace

// Takes the batched path: DrawText only adds to the screen triangle buffer, and the pixels appear
// with the flush. The buffer must be locked before the text is added and flushed before the scene
// ends.
TEST_F(FontDrawTest, ALineOfTextLandsOnItsPixels)
{
    ASSERT_TRUE(LoadFont());
    ASSERT_EQ(m_font->TextureWidth(), 16u);
    // DrawText has no effect parameter and uses this global.
    g_TextShader = m_effect.get();

    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    Clear();
    g_ScreenTriangleBuffer.Lock();
    // "I-I" from (10, 4): bars at 10..12 and 22..24 (advance 5 + 1), the dash at 16..19 rows 7..8.
    ASSERT_EQ(m_font->DrawText(10.0f, 4.0f, 0xFFFF0000u, "I-I"), gfx::kOk);
    g_ScreenTriangleBuffer.Flush();
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);

    // The text starts at row 4 and is 8 rows high, so it covers rows 4 to 11, and rows 3 and 12
    // must stay dark. The dash lies in texture rows 3 and 4, which land on 7 and 8.
    const std::string bars = "..........###.........###.......................................";
    const std::string dash = "..........###...####..###.......................................";
    EXPECT_EQ(Row(3, false), std::string(kWidth, '.'));
    EXPECT_EQ(Row(4, false), bars);
    EXPECT_EQ(Row(7, false), dash);
    EXPECT_EQ(Row(8, false), dash);
    EXPECT_EQ(Row(11, false), bars);
    EXPECT_EQ(Row(12, false), std::string(kWidth, '.'));
}

// Takes the direct path: the effect is an argument, and neither g_TextShader nor a lock and flush
// of the screen buffer is needed.
TEST_F(FontDrawTest, ImmediateTextDrawsTheSameAndNewlinesMoveDown)
{
    ASSERT_TRUE(LoadFont());
    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    Clear();
    // The second line starts 8 pixels (the line height) lower, after the newline's blank glyph.
    ASSERT_EQ(m_font->DrawTextImmediate(m_effect.get(), 2.0f, 3.0f, 0xFF00FF00u, "II\nI"), gfx::kOk);
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);
    // The first line has bars at x 2 and 2 + 5 + 1 = 8. On the second line the newline's blank
    // glyph moves the pen by its cell of 3 plus 1, so the bar starts at 6. The rows follow from
    // the height of 8: 3 to 10, then 11 to 18.
    const std::string first  = "..###...###.....................................................";
    const std::string second = "......###.......................................................";
    EXPECT_EQ(Row(3, true), first);
    EXPECT_EQ(Row(10, true), first);
    EXPECT_EQ(Row(11, true), second);
    EXPECT_EQ(Row(18, true), second);
    EXPECT_EQ(Row(19, true), std::string(kWidth, '.'));
}
