/*
 * Runs the font and particle generators once into temporary folders, then checks the written files
 * by decoding them again. Raw bytes come from ReadAll and go to stb_image for the font textures,
 * to ParseFontMetrics for the glyph tables, or to a small DDS reader for the particle textures.
 * Both image paths end in the same Image struct, whose alpha channel is what the tests measure.
 * The fixture's static folders and success flag are shared, so each test asserts the flag before
 * it reads anything.
 */
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/FileTestSupport.h"
#include "engine/render/FontMetrics.h"
#include "tools/content/Generators.h"

namespace {

// A file that can't be opened gives an empty vector, which the size checks in the callers then
// catch. Binary mode keeps line-ending translation from altering the bytes.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GeneratedFonts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_content = std::make_unique<filetest::TempFolder>();
        s_data    = std::make_unique<filetest::TempFolder>();
        ContentContext ctx(s_content->Path(), s_data->Path());
        ctx.SetQuiet(true);
        s_ok = RunContentGenerators(ctx, {"fonts", "particles"});
    }
    static void TearDownTestSuite()
    {
        s_content.reset();
        s_data.reset();
    }
    static std::filesystem::path Data(const std::string& relative) { return s_data->Path() / relative; }

    static inline std::unique_ptr<filetest::TempFolder> s_content;
    static inline std::unique_ptr<filetest::TempFolder> s_data;
    static inline bool                                  s_ok = false;
};

// Four bytes a pixel, rows packed, alpha last. Alpha does no range check, so the tests assert the
// dimensions before they sample.
struct Image {
    int                  w = 0, h = 0;
    std::vector<uint8_t> rgba;
    uint8_t              Alpha(int x, int y) const { return rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3]; }
};

Image Decode(const std::vector<uint8_t>& bytes)
{
    Image img;
    int   channels = 0;
    // The final 4 makes stb_image expand every picture to four channels, whatever the file holds;
    // channels receives the file's own count and goes unused. When decoding fails, rgba stays
    // empty.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &img.w, &img.h, &channels, 4);
    if (pixels) {
        img.rgba.assign(pixels, pixels + size_t(img.w) * size_t(img.h) * 4);
        stbi_image_free(pixels);
    }
    return img;
}

// Level 0 of an uncompressed A8R8G8B8 file: the 128-byte header (magic, then height and width at
// 12 and 16), then B, G, R, A per pixel.
Image DecodeDdsLevel0(const std::vector<uint8_t>& bytes)
{
    Image img;
    if (bytes.size() < 128 || std::memcmp(bytes.data(), "DDS ", 4) != 0)
        return img;
    std::memcpy(&img.h, &bytes[12], 4);
    std::memcpy(&img.w, &bytes[16], 4);
    const size_t n = size_t(img.w) * size_t(img.h) * 4;
    // A truncated file returns a fresh Image, so the dimensions already read don't survive without
    // pixels. A 256 by 256 texture needs 128 + 262144 = 262272 bytes; whatever follows level 0 is
    // ignored.
    if (bytes.size() < 128 + n)
        return Image{};
    // The bytes stay in the file's B, G, R, A order despite the field's name. Alpha is the fourth
    // byte either way, and it is the only channel read.
    img.rgba.assign(bytes.begin() + 128, bytes.begin() + 128 + long(n));
    return img;
}

}  // namespace

TEST_F(GeneratedFonts, ListAndFilesAreWhatTheUiLoads)
{
    ASSERT_TRUE(s_ok);
    const std::vector<uint8_t> list = ReadAll(Data("ui/fonts/fonts.dat"));
    std::istringstream         words(std::string(list.begin(), list.end()));
    std::vector<std::string>   names{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    EXPECT_EQ(names, (std::vector<std::string>{"Impact12.tga", "Impact26.tga", "sansserif12.tga"}));

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Dropping three characters keeps the dot: "Impact12.tga" becomes "Impact12.", and adding
        // "dat" names the metrics file.
        const std::string stem = name.substr(0, name.size() - 3);
        const auto        dat  = ReadAll(Data("ui/fonts/" + stem + "dat"));
        ASSERT_EQ(dat.size(), 8588u);
        FontMetrics m;
        ASSERT_TRUE(ParseFontMetrics(dat.data(), dat.size(), m));
        const Image image = Decode(ReadAll(Data("ui/fonts/" + name)));
        ASSERT_GT(image.w, 0);

        // Glyph 0 is the space, so unknown characters and newlines draw nothing.
        EXPECT_EQ(m.characters[0], ' ');
        EXPECT_EQ(m.characters['A' - 32], 'A');
        const float lineHeight = (m.glyphRects[0].v1 - m.glyphRects[0].v0) * float(image.h);
        EXPECT_GT(lineHeight, name == "Impact26.tga" ? 25.0f : 12.0f);

        // Every rectangle lies on the texture; 'A' has ink inside its own, the space none.
        for (size_t k = 0; k < FontMetricsLayout::kGlyphs; ++k) {
            for (const FontRect& r : {m.glyphRects[k], m.cellRects[k]}) {
                ASSERT_GE(r.u0, 0.0f);
                ASSERT_LE(r.u1, 1.0f);
                ASSERT_GE(r.v0, 0.0f);
                ASSERT_LE(r.v1, 1.0f);
                ASSERT_LE(r.u0, r.u1);
            }
        }
        // Sums alpha over a rectangle, turning its 0 to 1 coordinates into pixels, with the right
        // and bottom edges excluded. The bound of 255 * 10 below equals ten fully opaque pixels.
        auto ink = [&](const FontRect& r) {
            int sum = 0;
            for (int y = int(r.v0 * float(image.h)); y < int(r.v1 * float(image.h)); ++y)
                for (int x = int(r.u0 * float(image.w)); x < int(r.u1 * float(image.w)); ++x)
                    sum += image.Alpha(x, y);
            return sum;
        };
        EXPECT_GT(ink(m.glyphRects['A' - 32]), 255 * 10);
        EXPECT_EQ(ink(m.glyphRects[0]), 0);
        // 'W' is wider than 'i'.
        EXPECT_GT(m.cellRects['W' - 32].u1 - m.cellRects['W' - 32].u0, m.cellRects['i' - 32].u1 - m.cellRects['i' - 32].u0);
    }
}

TEST_F(GeneratedFonts, SmokeAtlasFramesHoldPuffs)
{
    ASSERT_TRUE(s_ok);
    const Image atlas = DecodeDdsLevel0(ReadAll(Data("particles/smoke6x6_30f.dds")));
    ASSERT_EQ(atlas.w, 256);
    ASSERT_EQ(atlas.h, 256);
    for (int f = 0; f < 30; ++f) {
        SCOPED_TRACE(f);
        // Frames run left to right, then down, in 32-pixel cells six to a row. Frame 13 is column
        // 1, row 2, so its corner is (32, 64) and its centre (48, 80).
        const int ox = (f % 6) * 32;
        const int oy = (f / 6) * 32;
        EXPECT_GT(atlas.Alpha(ox + 16, oy + 16), 40);
        EXPECT_EQ(atlas.Alpha(ox, oy), 0);  // frames do not bleed into each other
    }
    // Six columns end at x = 192 and five rows at y = 160, so both samples fall outside the
    // frames.
    EXPECT_EQ(atlas.Alpha(200, 16), 0);  // right of the sixth column: unused
    EXPECT_EQ(atlas.Alpha(16, 176), 0);  // below the fifth row

    struct Fixed {
        const char* name;
        int         size;
        bool        opaqueCorner;
    } fixed[] = {{"sparkle.dds", 32, false}, {"dirtclump.dds", 32, false}, {"white16x16.dds", 16, true}};
    for (const Fixed& f : fixed) {
        SCOPED_TRACE(f.name);
        const Image image = DecodeDdsLevel0(ReadAll(Data(f.name)));
        ASSERT_EQ(image.w, f.size);
        ASSERT_EQ(image.h, f.size);
        EXPECT_GT(image.Alpha(f.size / 2, f.size / 2), 200);
        // Compares two truths: an opaque corner must be exactly 255, while for the others any
        // lower alpha passes.
        EXPECT_EQ(image.Alpha(0, 0) == 255, f.opaqueCorner);
    }
}
