/*
 * Tests bitmap fonts without graphics hardware: metrics written by hand go to disk, a font loads
 * them, and the vertices and draws it sends to a recording device are compared with pixel
 * arithmetic. The fixture points CTriangleBuffer at the recorder and creates the screen buffer
 * before any font is used. DrawText adds to that screen buffer and is seen after a flush, while
 * DrawTextImmediate draws at once through a second buffer that the fonts share. Both buffers are
 * released in TearDown while the recorder still exists.
 */
#include "engine/render/Font.h"

#include "engine/render/RecordingBatchDevice.h"
#include "engine/render/TriangleBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Metrics for a 256 x 128 font texture, written byte by byte at the file's offsets.
//   glyph 0 '?': drawn 8 x 16, cell 10;  'A': drawn 10 x 16, cell 12;  'B': drawn 8 x 16, cell 9.
// File extra advance 1, extra line gap 2.
std::vector<uint8_t> MetricsFixture()
{
    // The layout adds up to 8588 bytes: 260 glyph rectangles of 16 bytes (4160), as many cell
    // rectangles (up to 8320), 260 character bytes (up to 8580) and two 32-bit integers.
    std::vector<uint8_t> bytes(8588, 0);
    // Copied with memcpy because the target is a byte array, and writing through a float pointer
    // would break the aliasing rules.
    auto putF = [&](size_t at, float v) { std::memcpy(&bytes[at], &v, 4); };
    auto putI = [&](size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); };
    // Takes pixel positions and stores fractions of the 256 x 128 texture. The cell shares its top
    // and bottom with the drawn rectangle and differs only in its left and right edges, which set
    // the advance.
    auto glyph = [&](int k, float u0, float v0, float u1, float v1, float cu0, float cu1, char c) {
        putF(size_t(k) * 16 + 0, u0 / 256.0f);
        putF(size_t(k) * 16 + 4, v0 / 128.0f);
        putF(size_t(k) * 16 + 8, u1 / 256.0f);
        putF(size_t(k) * 16 + 12, v1 / 128.0f);
        putF(4160 + size_t(k) * 16 + 0, cu0 / 256.0f);
        putF(4160 + size_t(k) * 16 + 4, v0 / 128.0f);
        putF(4160 + size_t(k) * 16 + 8, cu1 / 256.0f);
        putF(4160 + size_t(k) * 16 + 12, v1 / 128.0f);
        bytes[8320 + size_t(k)] = static_cast<uint8_t>(c);
    };
    glyph(0, 0, 0, 8, 16, 0, 10, '?');
    glyph(1, 16, 0, 26, 16, 16, 28, 'A');
    glyph(2, 32, 16, 40, 32, 32, 41, 'B');
    for (int k = 3; k < 260; ++k)
        bytes[8320 + size_t(k)] = 0xFF;  // no character: never chosen before a real glyph
    putI(8580, 1);
    putI(8584, 2);
    return bytes;
}

// Each test starts with a fresh recorder, a metrics file in its own folder and an empty screen
// buffer. Tests may rely on exactly one live buffer before a font is loaded.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("velkaro_font_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        Write("Impact12.dat", MetricsFixture());
        CTriangleBuffer::SetDevice(&device);
        ASSERT_TRUE(g_ScreenTriangleBuffer.Create(0x4142, 28, 8000));
    }
    // The buffers must be released while CTriangleBuffer still knows the recorder, and the
    // recorder, a member, is destroyed only after this returns.
    void TearDown() override
    {
        CBitmapFont::ReleaseSharedBuffer();
        g_ScreenTriangleBuffer.Release();
        CTriangleBuffer::SetDevice(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // No Impact12.tga is ever written. The recorder supplies the texture, so the metrics are the
    // only font file on disk.
    bool        LoadFont(CBitmapFont& font)
    {
        std::string path = Path("Impact12.tga");
        return font.Load(&device, path);
    }
    // Copies the recorded bytes into real vertices, so the tests can read fields without alignment
    // trouble. The check for an empty result avoids calling memcpy with pointers that may be null.
    static std::vector<FontVertex> Vertices(const RecordedDraw& d)
    {
        std::vector<FontVertex> out(d.bytes.size() / sizeof(FontVertex));
        if (!out.empty())
            std::memcpy(out.data(), d.bytes.data(), out.size() * sizeof(FontVertex));
        return out;
    }

    fs::path             dir;
    RecordingBatchDevice device;
};

}  // namespace

// Reads fields from each part of the file and then writes the metrics back, which must give the
// same bytes. The round trip covers the fields not checked by name.
TEST_F(FontTest, MetricsFileFieldByField)
{
    const std::vector<uint8_t> bytes = MetricsFixture();
    FontMetrics                m;
    ASSERT_TRUE(ParseFontMetrics(bytes.data(), bytes.size(), m));
    EXPECT_FLOAT_EQ(m.glyphRects[1].u0, 16.0f / 256.0f);
    EXPECT_FLOAT_EQ(m.glyphRects[2].v1, 32.0f / 128.0f);
    EXPECT_FLOAT_EQ(m.cellRects[2].u1, 41.0f / 256.0f);
    EXPECT_EQ(m.characters[1], 'A');
    // The last character, at byte 8320 + 259 = 8579, directly before the two integers. A table one
    // entry too short or too long would show here.
    EXPECT_EQ(m.characters[259], 0xFF);
    EXPECT_EQ(m.extraAdvance, 1);
    EXPECT_EQ(m.extraLineGap, 2);
    EXPECT_EQ(SerializeFontMetrics(m), bytes);

    // Only the exact size of 8588 is accepted, so a file one byte shorter or longer is refused as
    // well as an empty one.
    for (size_t size : {size_t(0), size_t(8587), size_t(8589)}) {
        std::vector<uint8_t> wrong(size, 0);
        EXPECT_FALSE(ParseFontMetrics(wrong.data(), wrong.size(), m)) << size;
    }
}

TEST_F(FontTest, LoadTakesTheMetricsBesideTheTexture)
{
    CBitmapFont font("Impact12.tga");
    std::string path = Path("Impact12.tga");
    ASSERT_TRUE(font.Load(&device, path));  // found Impact12.dat
    EXPECT_EQ(path, Path("Impact12.tga"));  // the caller's name is its own
    EXPECT_EQ(device.log.at(1), "load " + Path("Impact12.tga"));
    EXPECT_EQ(font.TextureWidth(), 256u);
    EXPECT_EQ(font.TextureHeight(), 128u);
    // The glyphs span 16/128 of a texture 128 pixels high, which is 16 pixels.
    EXPECT_FLOAT_EQ(font.LineHeight(), 16.0f);
    EXPECT_EQ(font.Name(), "Impact12.tga");
    EXPECT_EQ(device.liveBuffers, 2);  // the screen buffer and the shared font buffer

    // Content names are spelt with backslashes and in any case.
    CBitmapFont spelt("impact12.tga");
    std::string speltPath = dir.string() + "\\impact12.tga";
    EXPECT_TRUE(spelt.Load(&device, speltPath));
    EXPECT_EQ(speltPath, dir.string() + "\\impact12.tga");
    // A name the caller cannot have changed.
    CBitmapFont fixed("Impact12.tga");
    EXPECT_TRUE(fixed.Load(&device, Path("Impact12.tga")));

    // The metrics are missing or have the wrong size. The texture is loaded all the same, so a
    // failed load still leaves one more live texture than before.
    struct Case {
        const char*          name;
        std::vector<uint8_t> metrics;
        bool                 write;
    } cases[] = {
        {"missing", {}, false},
        {"one byte short", std::vector<uint8_t>(8587, 0), true},
        {"one byte long", std::vector<uint8_t>(8589, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write)
            Write("Broken.dat", c.metrics);
        CBitmapFont broken("Broken.tga");
        std::string brokenPath = Path("Broken.tga");
        const int   textures   = device.liveTextures;
        EXPECT_FALSE(broken.Load(&device, brokenPath));
        EXPECT_EQ(device.liveTextures, textures + 1);  // the texture stays until the font goes
        // Keeps one case's file from reaching the next. For the case that wrote nothing, remove
        // just returns false.
        fs::remove(dir / "Broken.dat");
    }
}

// Lookup takes the first glyph that has the character and falls back to glyph 0 when none has. The
// extents build on that fallback, since unknown characters and newlines are measured as glyph 0.
TEST_F(FontTest, CharacterMapAndExtents)
{
    CBitmapFont font("Impact12.tga");
    ASSERT_TRUE(LoadFont(font));
    EXPECT_EQ(font.GlyphFor('A'), 1);
    EXPECT_EQ(font.GlyphFor('B'), 2);
    EXPECT_EQ(font.GlyphFor('Z'), 0);   // nothing represents it
    EXPECT_EQ(font.GlyphFor('\n'), 0);
    EXPECT_EQ(font.GlyphFor(0xFF), 3);  // the first glyph with that character

    // Each glyph counts its cell plus the file's extra advance of 1: A is 13, B is 10 and glyph 0
    // is 11. With "last" set the final glyph counts its drawn width, so "AB" is 12 + 8 + 2 x (1 +
    // 3) = 28. The width is that of the widest line: "AAA" over "B" gives 3 x 13 = 39, not 21.
    // Each further line adds the height of 16, the file's gap of 2 and the gap argument.
    struct Case {
        const char* name;
        const char* text;
        int32_t     advance, gap;
        bool        last;
        int32_t     width, height;
    } cases[] = {
        {"empty", "", 0, 0, false, 0, 16},
        {"one letter", "A", 0, 0, false, 13, 16},
        {"AB, last glyph drawn width", "AB", 3, 0, true, 12 + 8 + 2 * (1 + 3), 16},
        {"AB by cells", "AB", 0, 0, false, 13 + 10, 16},
        {"unknown characters as glyph 0", "ZZ", 0, 0, false, 22, 16},
        // The newline's own glyph (0) opens the second line: 11 + 10 for B.
        {"two lines", "A\nB", 0, 0, false, 21, 16 + 16 + 2},
        {"two lines, wide first", "AAA\nB", 0, 5, false, 39, 16 + 16 + 2 + 5},
        {"a trailing newline", "A\n", 0, 0, false, 13, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 shows an output that was never written, since 0 is a valid width.
        int32_t w = -1;
        int32_t h = -1;
        ASSERT_EQ(font.GetTextExtent(c.text, &w, &h, c.advance, c.gap, c.last), gfx::kOk);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_LT(font.GetTextExtent(nullptr, &w, &h), 0);
    EXPECT_LT(font.GetTextExtent("A", nullptr, &h), 0);
    EXPECT_LT(font.GetTextExtent("A", &w, nullptr), 0);
}

// Follows the vertices from DrawText through the screen buffer to the recorder. Both scale pairs,
// the extra advance and the extra gap are set at once, so leaving out any factor moves a checked
// corner.
TEST_F(FontTest, DrawTextAppendsHalfPixelQuadsToTheScreenBuffer)
{
    CBitmapFont font("Impact12.tga");
    ASSERT_TRUE(LoadFont(font));
    // Serves only as a recognisable pointer, so the test can see which effect the batch was given.
    CShader* fontEffect = RecordingBatchDevice::FakeShader(7);
    g_TextShader        = fontEffect;
    g_ScreenTriangleBuffer.Lock();
    const float scale[2]  = {2.0f, 1.0f};
    const float second[2] = {0.5f, 2.0f};
    ASSERT_EQ(font.DrawText(10, 20, 0xFF00FF00u, "A\nB", scale, second, 3, 4), gfx::kOk);
    // Cleared before the batch is inspected, so the batch must have taken the effect when the text
    // was added.
    g_TextShader = nullptr;
    ASSERT_EQ(g_ScreenTriangleBuffer.BatchCount(), 1);
    EXPECT_EQ(g_ScreenTriangleBuffer.Batch(0)->effect, fontEffect);
    EXPECT_EQ(g_ScreenTriangleBuffer.Batch(0)->texture, font.Texture());
    g_ScreenTriangleBuffer.Flush();
    ASSERT_EQ(device.draws.size(), 1u);
    const auto v = Vertices(device.draws[0]);
    ASSERT_EQ(v.size(), 12u);  // the newline draws nothing here

    // Scales: sx 2 x 0.5 = 1, x 10 x 0.5 = 5; sy 1 x 2 = 2, y 20 x 2 = 40.
    // A: 10 x 32 pixels at (5, 40).
    const float a[6][5] = {{4.5f, 71.5f, 0, 16, 16}, {4.5f, 39.5f, 0, 16, 0},   {14.5f, 71.5f, 0, 26, 16},
                           {14.5f, 39.5f, 0.9f, 26, 0}, {14.5f, 71.5f, 0.9f, 26, 16}, {4.5f, 39.5f, 0.9f, 16, 0}};
    // The half pixel shift puts the edges at 5 - 0.5 = 4.5 and 5 + 10 - 0.5 = 14.5 across, and at
    // 39.5 and 71.5 down. The first triangle has z 0 and the second 0.9, and the vertex order is
    // fixed by the table too.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[size_t(i)].x, a[i][0]);
        EXPECT_FLOAT_EQ(v[size_t(i)].y, a[i][1]);
        EXPECT_FLOAT_EQ(v[size_t(i)].z, a[i][2]);
        EXPECT_FLOAT_EQ(v[size_t(i)].w, 1.0f);
        EXPECT_FLOAT_EQ(v[size_t(i)].u * 256.0f, a[i][3]);
        EXPECT_FLOAT_EQ(v[size_t(i)].v * 128.0f, a[i][4]);
        EXPECT_EQ(v[size_t(i)].colour, 0xFF00FF00u);
    }
    // B on the next line: pen back at 5, y + 2 x (16 + 4 + 2).
    EXPECT_FLOAT_EQ(v[7].x, 4.5f);
    EXPECT_FLOAT_EQ(v[7].y, 40.0f + 44.0f - 0.5f);

    // The pen advances by the scaled cell width plus both extra advances.
    g_ScreenTriangleBuffer.Lock();
    // Drops the draw recorded above, so that entry 0 is the new one.
    device.draws.clear();
    ASSERT_EQ(font.DrawText(0, 0, 0xFFFFFFFFu, "AB", nullptr, nullptr, 3, 0), gfx::kOk);
    g_ScreenTriangleBuffer.Flush();
    const auto ab = Vertices(device.draws.at(0));
    ASSERT_EQ(ab.size(), 12u);
    EXPECT_FLOAT_EQ(ab[7].x, 12.0f + 3.0f + 1.0f - 0.5f);

    EXPECT_LT(font.DrawText(0, 0, 0, nullptr), 0);
}

// Each glyph is two triangles and the buffer is flushed after 200 glyphs, so 300 glyphs give 400
// and 200 triangles. Exactly 200 must not be followed by an empty draw, and one more glyph gives a
// second draw of 2.
TEST_F(FontTest, DrawTextImmediateFlushesEvery200Glyphs)
{
    CBitmapFont font("Impact12.tga");
    ASSERT_TRUE(LoadFont(font));
    CShader* effect = RecordingBatchDevice::FakeShader(3);
    // With one pass, each flush shows up as one recorded draw.
    device.passes   = 1;

    struct Case {
        const char*           name;
        std::string           text;
        std::vector<uint32_t> triangles;
    } cases[] = {
        {"300 glyphs in two flushes", std::string(300, 'A'), {400, 200}},
        {"exactly 200", std::string(200, 'B'), {400}},
        {"201", std::string(201, 'B'), {400, 2}},
        // The newline moves the pen and is then drawn as its own glyph.
        {"a newline is drawn", "A\nB", {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.draws.clear();
        ASSERT_EQ(font.DrawTextImmediate(effect, 0, 0, 0xFFFFFFFFu, c.text.c_str()), gfx::kOk);
        std::vector<uint32_t> drawn;
        for (const RecordedDraw& d : device.draws) {
            drawn.push_back(d.triangles);
            // Each flush fills the buffer from its start again, so a second batch does not follow
            // on from the first.
            EXPECT_EQ(d.firstVertex, 0u);
            EXPECT_EQ(d.texture, font.Texture());
        }
        EXPECT_EQ(drawn, c.triangles);
    }
    // The newline glyph of "A\nB" sits at the start of the second line: x -0.5, y 16 + 2 - 0.5.
    const auto v = Vertices(device.draws.back());
    // These are the draws of the last case in the table, which must therefore stay last: three
    // glyphs at six vertices each make 18.
    ASSERT_EQ(v.size(), 18u);
    EXPECT_FLOAT_EQ(v[7].x, -0.5f);
    EXPECT_FLOAT_EQ(v[7].y, 17.5f);
    EXPECT_FLOAT_EQ(v[13].x, 10.0f + 1.0f - 0.5f);  // B after the newline glyph's advance

    // A missing effect or text is reported as a negative result.
    EXPECT_LT(font.DrawTextImmediate(nullptr, 0, 0, 0, "A"), 0);
    EXPECT_LT(font.DrawTextImmediate(effect, 0, 0, 0, nullptr), 0);
}

// After a load without a device, both ways of drawing return an error. The screen buffer has a
// device and is locked here, so the refusal must come from the font, and no batch may be left
// behind.
TEST_F(FontTest, NothingDrawsWithoutADevice)
{
    CBitmapFont font("Impact12.tga");
    std::string path = Path("Impact12.tga");
    EXPECT_FALSE(font.Load(nullptr, path));
    g_ScreenTriangleBuffer.Lock();
    EXPECT_LT(font.DrawText(0, 0, 0, "A"), 0);
    EXPECT_LT(font.DrawTextImmediate(RecordingBatchDevice::FakeShader(1), 0, 0, 0, "A"), 0);
    EXPECT_EQ(g_ScreenTriangleBuffer.BatchCount(), 0);
    g_ScreenTriangleBuffer.Flush();
}

// Checks the life of the shared buffer by counting live buffers, where one is always the fixture's
// screen buffer. Release and restore bracket a device reset, and restoring twice must not create a
// second buffer.
TEST_F(FontTest, SharedBufferGoesAndComesBackAroundAReset)
{
    CBitmapFont font("Impact12.tga");
    ASSERT_TRUE(LoadFont(font));
    CBitmapFont second("Impact12.tga");
    ASSERT_TRUE(LoadFont(second));
    EXPECT_EQ(device.liveBuffers, 2);  // one shared buffer for every font

    CBitmapFont::ReleaseSharedBuffer();
    EXPECT_EQ(device.liveBuffers, 1);
    ASSERT_TRUE(CBitmapFont::RestoreSharedBuffer());
    EXPECT_EQ(device.liveBuffers, 2);
    ASSERT_TRUE(CBitmapFont::RestoreSharedBuffer());  // already there: not made twice
    EXPECT_EQ(device.liveBuffers, 2);

    // A failed lock draws nothing and says so.
    device.failLock = true;
    EXPECT_LT(font.DrawTextImmediate(RecordingBatchDevice::FakeShader(1), 0, 0, 0, "AB"), 0);
    device.failLock = false;
    EXPECT_TRUE(device.draws.empty());

    // Counted just before the release, because the second font holds a texture of its own that
    // must stay.
    const int textures = device.liveTextures;
    font.Release();
    EXPECT_EQ(device.liveTextures, textures - 1);
    // Releasing this font lets the shared buffer go as well, which leaves only the screen buffer.
    EXPECT_EQ(device.liveBuffers, 1);
}
