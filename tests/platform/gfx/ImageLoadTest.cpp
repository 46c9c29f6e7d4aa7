// Textures from files the test writes itself: every format the loader takes keeps its size,
// levels and format and reads back the pixels written; cube faces land where the cube
// conventions put them; malformed files fail cleanly.

#include "TextureFixture.h"

#include "platform/gfx/Image.h"
#include "platform/gfx/SurfaceRendering.h"

#include <epoxy/gl.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace gfx;
using gfxtest::PixelAt;
using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the host's byte order, so 0x20534444 lands as the bytes 'D',
// 'D', 'S', ' '.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The defaults describe A8R8G8B8, so DdsPixelFormat{} is enough for the 32-bit fixtures. The other
// fixtures change fields and must keep bits and the masks consistent with the texels they append.
struct DdsPixelFormat {
    uint32_t flags = 0x41;  // RGB with alpha
    uint32_t fourCC = 0;
    uint32_t bits = 32;
    uint32_t r = 0x00FF0000, g = 0x0000FF00, b = 0x000000FF, a = 0xFF000000;
};

// The second constant holds six bits, one for each face. Clearing one of them, as the malformed
// test does with 0x8000, makes a cube that claims five faces.
constexpr uint32_t kCube = 0x200 | 0xFC00;

// Emits the 4-byte magic and a 124-byte header, so pixel data starts at byte 128. The order of the
// Put32 calls is the file layout: after the magic come size at +0, height at +8, width at +12,
// level count at +24 and the pixel format at +72. MalformedFilesFailCleanly patches at those
// offsets, so a field moved here must move there too.
Bytes DdsHeader(uint32_t width, uint32_t height, uint32_t mips, const DdsPixelFormat& pf, uint32_t caps2 = 0)
{
    Bytes b;
    Put32(b, 0x20534444);
    Put32(b, 124);
    // The level count is flagged as present for real chains alone. With one level the bit stays
    // clear, though the count itself is still written below.
    Put32(b, 0x1007 | (mips > 1 ? 0x20000 : 0));
    // Height comes before width in the file, the reverse of this function's parameters.
    Put32(b, height);
    Put32(b, width);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, mips);
    for (int i = 0; i < 11; ++i)
        Put32(b, 0);
    Put32(b, 32);
    Put32(b, pf.flags);
    Put32(b, pf.fourCC);
    Put32(b, pf.bits);
    Put32(b, pf.r);
    Put32(b, pf.g);
    Put32(b, pf.b);
    Put32(b, pf.a);
    // The capability bits have to agree with the rest of the header: the mipmap bits for more than
    // one level, and the complex-surface bit as soon as caps2 names a cube or volume.
    Put32(b, 0x1000 | (mips > 1 ? 0x400008 : 0) | (caps2 ? 0x8 : 0));
    Put32(b, caps2);
    for (int i = 0; i < 3; ++i)
        Put32(b, 0);
    return b;
}

// A8R8G8B8 texels with the top row in its own colour.
void PutLevel32(Bytes& b, uint32_t w, uint32_t h, uint32_t body, uint32_t top)
{
    // Rows are tightly packed, w * 4 bytes each. A level one row high consists of the top colour
    // alone, and body is then unused.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            Put32(b, y == 0 ? top : body);
}

// Reads exactly four characters of code. The bit count and masks are zeroed because the code alone
// identifies the format.
DdsPixelFormat FourCC(const char* code)
{
    DdsPixelFormat pf;
    pf.flags = 0x4;
    pf.fourCC = MakeFourCC(code[0], code[1], code[2], code[3]);
    pf.bits = pf.r = pf.g = pf.b = pf.a = 0;
    return pf;
}

// One DXT colour block of a single 5:6:5 colour (every index picks colour 0).
void PutColourBlock(Bytes& b, uint16_t colour)
{
    // The block is 8 bytes: two end colours and sixteen 2-bit indices. With a non-zero colour the
    // first end is the larger, which in DXT1 selects the opaque four-colour mode.
    Put16(b, colour);
    Put16(b, 0);
    Put32(b, 0);
}

Bytes Dxt1Fixture()  // 8x4: red block, blue block
{
    // Eight by four texels make two 4x4 blocks, stored left to right, so x 0 to 3 is red and x 4
    // to 7 is blue.
    Bytes b = DdsHeader(8, 4, 1, FourCC("DXT1"));
    PutColourBlock(b, 0xF800);
    PutColourBlock(b, 0x001F);
    return b;
}

Bytes Dxt3Fixture()  // 4x4 red, alpha 8/15 everywhere
{
    Bytes b = DdsHeader(4, 4, 1, FourCC("DXT3"));
    // DXT3 stores four bits of alpha per texel, 8 bytes for 16 texels. A nibble of 8 widens to 8 *
    // 17 = 136 = 0x88, the alpha the probe expects.
    for (int i = 0; i < 8; ++i)
        b.push_back(0x88);
    PutColourBlock(b, 0xF800);
    return b;
}

Bytes Dxt5Fixture()  // 4x4 green, alpha 0x40 everywhere
{
    Bytes b = DdsHeader(4, 4, 1, FourCC("DXT5"));
    // The alpha block holds two end values followed by sixteen 3-bit indices, which fill the six
    // zero bytes. Index 0 picks the first end, so each texel gets 0x40.
    b.push_back(0x40);
    b.push_back(0x00);
    for (int i = 0; i < 6; ++i)
        b.push_back(0);
    PutColourBlock(b, 0x07E0);
    return b;
}

Bytes MippedFixture()  // 6x3 A8R8G8B8, three levels
{
    // Each side halves, rounds down and stops at 1: 6x3, 3x1, 1x1. The levels take 72, 12 and 4
    // bytes, which makes the file 128 + 88 = 216 bytes long. Each level has its own colours, so a
    // wrong level offset shows up in the probes.
    Bytes b = DdsHeader(6, 3, 3, DdsPixelFormat{});
    PutLevel32(b, 6, 3, 0x80FF0000, 0xFF00FF00);
    PutLevel32(b, 3, 1, 0xFF0000FF, 0xFF0000FF);
    PutLevel32(b, 1, 1, 0x40FFFFFF, 0x40FFFFFF);
    return b;
}

Bytes X8Fixture()  // 5x7, alpha bits are padding
{
    DdsPixelFormat pf;
    pf.flags = 0x40;
    pf.a = 0;
    Bytes b = DdsHeader(5, 7, 1, pf);
    // The padding byte is 0 in all texels. A loader that took it for alpha would return 0x00ABCDEF
    // where the probes expect 0xFFABCDEF.
    PutLevel32(b, 5, 7, 0x00123456, 0x00ABCDEF);
    return b;
}

Bytes R5G6B5Fixture()
{
    DdsPixelFormat pf;
    pf.flags = 0x40;
    pf.bits = 16;
    pf.r = 0xF800;
    pf.g = 0x07E0;
    pf.b = 0x001F;
    pf.a = 0;
    Bytes b = DdsHeader(4, 2, 1, pf);
    // The top row is green and the second red, at 8 bytes a row, so a flipped image would swap the
    // two probe colours.
    for (int i = 0; i < 4; ++i)
        Put16(b, 0x07E0);
    for (int i = 0; i < 4; ++i)
        Put16(b, 0xF800);
    return b;
}

Bytes HalfFloatFixture()  // 2x1 A16B16G16R16F: red, then (0, 0.5, 1) opaque
{
    DdsPixelFormat pf;
    pf.flags = 0x4;
    // Float formats have no letter code here; the number of the format itself goes into the code
    // field.
    pf.fourCC = static_cast<uint32_t>(Format::A16B16G16R16F);
    pf.bits = pf.r = pf.g = pf.b = pf.a = 0;
    Bytes b = DdsHeader(2, 1, 1, pf);
    // Half floats in the order red, green, blue, alpha: 0x3C00 is 1.0 and 0x3800 is 0.5. One half
    // scales to 127.5 in 8 bits, so its case allows a difference of 1.
    for (uint16_t half : {0x3C00, 0x0000, 0x0000, 0x3C00, 0x0000, 0x3800, 0x3C00, 0x3C00})
        Put16(b, half);
    return b;
}

// Each face: its top-left quadrant in one colour, the rest in another.
constexpr Color kQuadrant[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
// Each colour is a half-bright version of the same face's quadrant colour, so a mismatch tells a
// wrong face from a wrong orientation.
constexpr Color kRest[6]     = {0xFF800000, 0xFF008000, 0xFF000080, 0xFF808000, 0xFF008080, 0xFF800080};

// The parameters exist to build bad cubes. All six faces are written whatever faceFlags says, so a
// five-face file is wrong in its flags and not merely short of data.
Bytes CubeFixture(uint32_t faceFlags = kCube, uint32_t height = 4)
{
    Bytes b = DdsHeader(4, height, 1, DdsPixelFormat{}, faceFlags);
    for (int face = 0; face < 6; ++face)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                Put32(b, (x < 2 && y < 2) ? kQuadrant[face] : kRest[face]);
    return b;
}

// Uncompressed true-colour TGA; bottom-up unless topDown.
Bytes Tga(uint32_t w, uint32_t h, uint32_t bits, bool topDown, const std::vector<Color>& topFirst)
{
    // These 12 bytes and the six that follow form the 18-byte header; the 2 marks uncompressed
    // true colour. The malformed test cuts a file at 18 to leave no pixels.
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, static_cast<uint16_t>(w));
    Put16(b, static_cast<uint16_t>(h));
    b.push_back(static_cast<uint8_t>(bits));
    // The low bits give the number of alpha bits, and 0x20 says that the first stored row is the
    // top one. This flag and the row order chosen in the loop must agree.
    b.push_back(static_cast<uint8_t>((bits == 32 ? 8 : 0) | (topDown ? 0x20 : 0)));
    for (uint32_t row = 0; row < h; ++row) {
        // topFirst is always given top row first. For a bottom-up file of height 2, row 0 writes y
        // = 1 and row 1 writes y = 0.
        const uint32_t y = topDown ? row : h - 1 - row;
        for (uint32_t x = 0; x < w; ++x) {
            const Color c = topFirst[y * w + x];
            // Channels go out as blue, green, red and then alpha. A 24-bit file drops the alpha,
            // so its probes expect 0xFF there.
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(static_cast<uint8_t>(c >> 8));
            b.push_back(static_cast<uint8_t>(c >> 16));
            if (bits == 32)
                b.push_back(static_cast<uint8_t>(c >> 24));
        }
    }
    return b;
}

// The stb writers may deliver a file in several pieces, so each call appends to the Bytes passed
// as context instead of replacing it.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Reorders 0xAARRGGBB colours into the red, green, blue, alpha bytes that the stb writers take:
// 0x80FF0000 becomes FF 00 00 80. Needs at least w * h entries in topFirst.
std::vector<uint8_t> Rgba(uint32_t w, uint32_t h, const std::vector<Color>& topFirst)
{
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < w * h; ++i) {
        const Color c = topFirst[i];
        rgba.push_back(static_cast<uint8_t>(c >> 16));
        rgba.push_back(static_cast<uint8_t>(c >> 8));
        rgba.push_back(static_cast<uint8_t>(c));
        rgba.push_back(static_cast<uint8_t>(c >> 24));
    }
    return rgba;
}

// The split point rounds down, so a width of 7 gives three left columns and four right ones. The
// single odd texel at the top left exposes an image that was flipped or mirrored.
std::vector<Color> Split(uint32_t w, uint32_t h, Color left, Color right, Color topLeft)
{
    std::vector<Color> px(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px[y * w + x] = (x == 0 && y == 0) ? topLeft : (x < w / 2 ? left : right);
    return px;
}

Bytes Png(uint32_t w, uint32_t h, const std::vector<Color>& px)
{
    Bytes out;
    auto rgba = Rgba(w, h, px);
    // The last argument is the row stride in bytes, equal to the tightly packed row that Rgba
    // produces.
    stbi_write_png_to_func(&AppendBytes, &out, static_cast<int>(w), static_cast<int>(h), 4, rgba.data(),
                           static_cast<int>(w * 4));
    return out;
}

Bytes Bmp(uint32_t w, uint32_t h, const std::vector<Color>& px)
{
    Bytes out;
    auto rgba = Rgba(w, h, px);
    stbi_write_bmp_to_func(&AppendBytes, &out, static_cast<int>(w), static_cast<int>(h), 4, rgba.data());
    return out;
}

Bytes Jpg(uint32_t w, uint32_t h, const std::vector<Color>& px)
{
    Bytes out;
    auto rgba = Rgba(w, h, px);
    // Quality 100 keeps the loss small, but it is still lossy, and alpha is not stored. The case
    // therefore uses opaque colours and a tolerance.
    stbi_write_jpg_to_func(&AppendBytes, &out, static_cast<int>(w), static_cast<int>(h), 4, rgba.data(), 100);
    return out;
}

class ImageLoadTest : public gfxtest::TextureFixture {
protected:
    // The base sets up the device first. mkdtemp replaces the X characters in place, so the
    // pattern has to be a writable array, and each test gets a folder of its own.
    void SetUp() override
    {
        TextureFixture::SetUp();
        char pattern[] = "/tmp/velkaro-images-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failure there instead of throwing, so the
        // base's TearDown still runs.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        TextureFixture::TearDown();
    }
    // Returns the full path, and a repeated name overwrites the earlier file. The check is EXPECT
    // because gtest's fatal assertions need a function returning void. Empty input still creates a
    // file, of zero length.
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        std::string path = m_folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    // Loads with size, level count and format all taken from the file, so the tests can compare
    // the texture with what was written. The caller owns the texture returned through out.
    Result LoadExact(const std::string& path, Texture** out, ImageInfo* info = nullptr)
    {
        return CreateTextureFromFileEx(m_device, path.c_str(), kDefaultNonPow2, kDefaultNonPow2, kFromFile, 0,
                                       kFormatFromFile, Pool::Managed, kFilterTriangle | kFilterMirror,
                                       kFilterTriangle | kFilterMirror, 0, info, out);
    }

    std::string m_folder;
};

// One expected texel: x and y are in texels of the given level, from its top left, and the colour
// is 0xAARRGGBB as read back, with alpha 0xFF for formats that have none.
struct Probe {
    uint32_t level, x, y;
    Color    colour;
};

// The row shared by the loading, drawing and damaged-copy tests, so a format added to FileCases is
// covered by all three.
struct FileCase {
    const char*        name;
    Bytes              bytes;
    Format             format;
    uint32_t           width, height, levels;
    std::vector<Probe> probes;
    int                tolerance;  // per channel, for lossy files
};

// Returns the largest difference over the four channels, not their sum. Both bytes become int
// before the subtraction, as unsigned values would wrap: 0x7F against 0x80 gives 1.
int ChannelDistance(Color a, Color b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// One file of each kind the loader takes, with pixels to look for.
std::vector<FileCase> FileCases()
{
    const auto tgaPixels = Split(3, 2, 0xFF102030, 0xFF405060, 0xFFFFFFFF);
    const auto tgaAlpha = Split(4, 3, 0x80102030, 0x20405060, 0xFFFFFFFF);
    const auto pngPixels = Split(7, 5, 0x80FF0000, 0xFF0000FF, 0x00FFFFFF);
    const auto bmpPixels = Split(5, 3, 0xFF00FF00, 0xFFFF00FF, 0xFF000000);
    // The colours meet at x = 8, the border between two 8x8 JPEG blocks, so each block holds one
    // flat colour. The odd corner is left out for the same reason, and the probes at x = 2 and 13
    // keep clear of the border.
    const auto jpgPixels = Split(16, 8, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000);
    return {
        {"mipped.dds", MippedFixture(), Format::A8R8G8B8, 6, 3, 3,
         {{0, 0, 0, 0xFF00FF00}, {0, 5, 2, 0x80FF0000}, {1, 2, 0, 0xFF0000FF}, {2, 0, 0, 0x40FFFFFF}}, 0},
        {"x8.dds", X8Fixture(), Format::X8R8G8B8, 5, 7, 1, {{0, 4, 0, 0xFFABCDEF}, {0, 0, 6, 0xFF123456}}, 0},
        {"r5g6b5.dds", R5G6B5Fixture(), Format::R5G6B5, 4, 2, 1, {{0, 3, 0, 0xFF00FF00}, {0, 0, 1, 0xFFFF0000}}, 0},
        {"dxt1.dds", Dxt1Fixture(), Format::DXT1, 8, 4, 1, {{0, 0, 0, 0xFFFF0000}, {0, 7, 3, 0xFF0000FF}}, 0},
        {"dxt3.dds", Dxt3Fixture(), Format::DXT3, 4, 4, 1, {{0, 1, 2, 0x88FF0000}}, 0},
        {"dxt5.dds", Dxt5Fixture(), Format::DXT5, 4, 4, 1, {{0, 3, 3, 0x4000FF00}}, 0},
        {"half-float.dds", HalfFloatFixture(), Format::A16B16G16R16F, 2, 1, 1,
         {{0, 0, 0, 0xFFFF0000}, {0, 1, 0, 0xFF0080FF}}, 1},
        {"bottom-up.tga", Tga(3, 2, 24, false, tgaPixels), Format::X8R8G8B8, 3, 2, 1,
         {{0, 0, 0, 0xFFFFFFFF}, {0, 2, 0, 0xFF405060}, {0, 0, 1, 0xFF102030}}, 0},
        {"top-down.tga", Tga(4, 3, 32, true, tgaAlpha), Format::A8R8G8B8, 4, 3, 1,
         {{0, 0, 0, 0xFFFFFFFF}, {0, 1, 2, 0x80102030}, {0, 3, 2, 0x20405060}}, 0},
        {"alpha.png", Png(7, 5, pngPixels), Format::A8R8G8B8, 7, 5, 1,
         {{0, 0, 0, 0x00FFFFFF}, {0, 1, 4, 0x80FF0000}, {0, 6, 0, 0xFF0000FF}}, 0},
        {"image.bmp", Bmp(5, 3, bmpPixels), Format::A8R8G8B8, 5, 3, 1,
         {{0, 0, 0, 0xFF000000}, {0, 0, 2, 0xFF00FF00}, {0, 4, 0, 0xFFFF00FF}}, 0},
        {"photo.jpg", Jpg(16, 8, jpgPixels), Format::X8R8G8B8, 16, 8, 1,
         {{0, 2, 3, 0xFFFF0000}, {0, 13, 4, 0xFF0000FF}}, 12},
    };
}

TEST_F(ImageLoadTest, EveryFileFormatKeepsSizeLevelsFormatAndPixels)
{
    const std::vector<FileCase> cases = FileCases();
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        ImageInfo info;
        // Reading the information must succeed by itself, before a texture exists. The same struct
        // is then filled again by the load.
        ASSERT_EQ(GetImageInfoFromFile(path.c_str(), info), kOk);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.format, c.format);
        Texture* texture = nullptr;
        ASSERT_EQ(LoadExact(path, &texture, &info), kOk);
        EXPECT_EQ(info.mipLevels, c.levels);
        EXPECT_EQ(texture->GetLevelCount(), c.levels);
        EXPECT_EQ(texture->GetFormat(), c.format);
        EXPECT_EQ(texture->GetPool(), Pool::Managed);
        SurfaceDesc desc;
        ASSERT_EQ(texture->GetLevelDesc(0, desc), kOk);
        EXPECT_EQ(desc.width, c.width);
        EXPECT_EQ(desc.height, c.height);
        for (const Probe& p : c.probes) {
            Surface* surface = nullptr;
            ASSERT_EQ(texture->GetSurfaceLevel(p.level, &surface), kOk);
            SurfaceDesc levelDesc;
            surface->GetDesc(levelDesc);
            std::vector<uint8_t> bgra;
            ASSERT_TRUE(surface->ReadBgra(bgra));
            // PixelAt needs the width of the probed level, not of the file: level 1 of the 6x3
            // image is 3 texels wide.
            const Color got = PixelAt(bgra, levelDesc.width, p.x, p.y);
            EXPECT_LE(ChannelDistance(got, p.colour), c.tolerance)
                << "level " << p.level << " at " << p.x << "," << p.y << ": " << std::hex << got << " for " << p.colour;
            surface->Release();
        }
        // A count of 0 shows that neither the loader nor the surface calls above left a reference
        // behind.
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(ImageLoadTest, ChainSizeAndFormatRequests)
{
    // One flat colour makes the result independent of the filter: averaging equal texels gives the
    // same value at each level. An 8x4 image has levels 8x4, 4x2, 2x1 and 1x1, hence the 4
    // expected below.
    const auto pixels = std::vector<Color>(8 * 4, 0xFF336699);
    const std::string png = Write("flat.png", Png(8, 4, pixels));
    Texture* texture = nullptr;
    ASSERT_EQ(CreateTextureFromFile(m_device, png.c_str(), &texture), kOk);
    ASSERT_EQ(texture->GetLevelCount(), 4u) << "a full chain made from level 0";
    Surface* small = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(3, &small), kOk);
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(small->ReadBgra(bgra));
    EXPECT_EQ(PixelAt(bgra, 1, 0, 0), 0xFF336699u);
    small->Release();
    texture->Release();

    // A file's own chain is cut to what is asked; compressed files never get levels they lack.
    const std::string mipped = Write("mipped.dds", MippedFixture());
    // Two levels are asked for from a file that holds three.
    ASSERT_EQ(CreateTextureFromFileEx(m_device, mipped.c_str(), 0, 0, 2, 0, kFormatFromFile, Pool::Managed,
                                      kFilterBox, kFilterBox, 0, nullptr, &texture),
              kOk);
    EXPECT_EQ(texture->GetLevelCount(), 2u);
    texture->Release();
    const std::string dxt = Write("dxt1.dds", Dxt1Fixture());
    // A level count of 0 asks for the full chain, which for 8x4 would be 4 levels, yet the result
    // keeps the one stored.
    ASSERT_EQ(CreateTextureFromFileEx(m_device, dxt.c_str(), 0, 0, 0, 0, kFormatFromFile, Pool::Managed, kFilterBox,
                                      kFilterBox, 0, nullptr, &texture),
              kOk);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    texture->Release();

    // X8 padding becomes opaque alpha when the twin format is asked for.
    const std::string x8 = Write("x8.dds", X8Fixture());
    ASSERT_EQ(CreateTextureFromFileEx(m_device, x8.c_str(), 0, 0, kFromFile, 0, Format::A8R8G8B8, Pool::Managed,
                                      kFilterNone, kFilterNone, 0, nullptr, &texture),
              kOk);
    EXPECT_EQ(texture->GetFormat(), Format::A8R8G8B8);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, kLockReadOnly), kOk);
    // The first texel belongs to the top row, stored as 0x00ABCDEF.
    EXPECT_EQ(*static_cast<const uint32_t*>(locked.bits), 0xFFABCDEFu);
    texture->UnlockRect(0);
    texture->Release();

    // The colour key makes matching texels transparent black.
    ASSERT_EQ(CreateTextureFromFileEx(m_device, png.c_str(), 0, 0, 1, 0, kFormatFromFile, Pool::Managed, kFilterNone,
                                      kFilterNone, 0xFF336699, nullptr, &texture),
              kOk);
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, kLockReadOnly), kOk);
    // The whole image has the key colour, so looking at the first texel is enough. Its colour is
    // cleared as well as its alpha.
    EXPECT_EQ(*static_cast<const uint32_t*>(locked.bits), 0u);
    texture->UnlockRect(0);
    texture->Release();

    // A key on a file without alpha: its padding is no alpha, and the key still finds its texels.
    ASSERT_EQ(CreateTextureFromFileEx(m_device, x8.c_str(), 0, 0, 1, 0, kFormatFromFile, Pool::Managed, kFilterNone,
                                      kFilterNone, 0xFF123456, nullptr, &texture),
              kOk);
    // The file is X8R8G8B8, but a keyed texel needs alpha to become transparent, so the loader
    // picks the twin with alpha although the format was left to the file.
    EXPECT_EQ(texture->GetFormat(), Format::A8R8G8B8);
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, kLockReadOnly), kOk);
    EXPECT_EQ(static_cast<const uint32_t*>(locked.bits)[0], 0xFFABCDEFu);
    // Row 1 starts pitch bytes further on, and pitch need not equal width * 4, hence the byte
    // pointer. Its texels are stored as 0x00123456 and still match the key 0xFF123456.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) + locked.pitch), 0u);
    texture->UnlockRect(0);
    texture->Release();

    // Nothing is resampled or converted.
    texture = reinterpret_cast<Texture*>(this);
    EXPECT_EQ(CreateTextureFromFileEx(m_device, png.c_str(), 16, 4, 1, 0, kFormatFromFile, Pool::Managed, kFilterNone,
                                      kFilterNone, 0, nullptr, &texture),
              kInvalidCall);
    // The pointer was set to a non-null value before the call, so null here proves that the
    // failing call wrote it.
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(CreateTextureFromFileEx(m_device, png.c_str(), 0, 0, 1, 0, Format::R5G6B5, Pool::Managed, kFilterNone,
                                      kFilterNone, 0, nullptr, &texture),
              kInvalidCall);
}

// Each file drawn as a quad with the fixed function, texel for pixel: what reaches the back
// buffer is what the file holds (colour only: the back buffer has no alpha).
TEST_F(ImageLoadTest, EveryFileFormatDrawsAsATexturedQuad)
{
    // The field order must match the vertex format set below: a transformed position with rhw,
    // then one pair of texture coordinates.
    struct QuadVertex {
        float x, y, z, rhw, u, v;
    };
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        Texture* texture = nullptr;
        ASSERT_EQ(LoadExact(path, &texture), kOk);
        ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, 0xFF808080, 1.0f, 0), kOk);
        // Pixel centres lie at whole coordinates in this convention, so the quad runs from -0.5 to
        // size - 0.5. Pixel 3 of a width of 8 then samples u = 3.5 / 8, the centre of texel 3;
        // without the half-pixel shift, samples would fall on texel edges.
        const float w = static_cast<float>(c.width) - 0.5f;
        const float h = static_cast<float>(c.height) - 0.5f;
        const QuadVertex quad[4] = {
            {-0.5f, -0.5f, 0.5f, 1.0f, 0.0f, 0.0f},
            {w, -0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
            {-0.5f, h, 0.5f, 1.0f, 0.0f, 1.0f},
            {w, h, 0.5f, 1.0f, 1.0f, 1.0f},
        };
        ASSERT_EQ(m_device->BeginScene(), kOk);
        ASSERT_EQ(m_device->SetTexture(0, texture), kOk);
        ASSERT_EQ(m_device->SetFVF(kFvfXyzRhw | kFvfTex1), kOk);
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(QuadVertex)), kOk);
        ASSERT_EQ(m_device->EndScene(), kOk);
        // Unbound before the release below, so the device is not left using a texture that is
        // gone.
        m_device->SetTexture(0, nullptr);
        std::vector<uint8_t> bgra;
        uint32_t bw = 0, bh = 0;
        ASSERT_TRUE(m_device->ReadBackBuffer(bgra, bw, bh));
        for (const Probe& p : c.probes) {
            // The quad is drawn at the size of level 0, so the smaller levels never reach the
            // screen.
            if (p.level != 0)
                continue;
            const Color got = PixelAt(bgra, bw, p.x, p.y) & 0x00FFFFFFu;
            EXPECT_LE(ChannelDistance(got, p.colour & 0x00FFFFFFu), c.tolerance)
                << "at " << p.x << "," << p.y << ": " << std::hex << got << " for " << p.colour;
        }
        // Just outside the quad the clear colour stays.
        EXPECT_EQ(PixelAt(bgra, bw, c.width, 0), 0xFF808080u);
        // No probe expects the clear grey, so a quad one pixel too large would show here, and one
        // that was never drawn fails the probes.
        EXPECT_EQ(PixelAt(bgra, bw, 0, c.height), 0xFF808080u);
        EXPECT_EQ(texture->Release(), 0u);
    }
}

// Samples a cube with directions through a small program of our own and reads what came out.
class CubeSampler {
public:
    // Makes GL calls directly, so a context must be current, both here and in the destructor. A
    // sampler local to a test body meets this, as it is gone before TearDown runs.
    CubeSampler()
    {
        // Needs no vertex buffer: from the vertex number x becomes -1 or 3 and y likewise, so the
        // strip covers the whole target.
        const char* vs = "#version 330 core\n"
                         "void main() { vec2 p = vec2((gl_VertexID & 1) * 4.0 - 1.0, (gl_VertexID & 2) * 2.0 - 1.0);"
                         " gl_Position = vec4(p, 0.0, 1.0); }\n";
        // Pixel i has its centre at i + 0.5, which truncates to i, so each output pixel uses the
        // direction of its own index. The array size of 16 is the limit that Sample checks.
        const char* fs = "#version 330 core\n"
                         "uniform samplerCube cube; uniform vec3 dirs[16]; out vec4 colour;\n"
                         "void main() { colour = texture(cube, dirs[int(gl_FragCoord.x)]); }\n";
        m_program = glCreateProgram();
        for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
            // The shader is attached, so GL keeps it until the program goes.
            glDeleteShader(shader);
        }
        glLinkProgram(m_program);
        GLint linked = 0;
        glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        // A shader that failed to compile makes the link fail too, so this single flag covers both
        // steps. Sample returns false when it is not set.
        m_ok = linked == GL_TRUE;
        // The core profile refuses to draw without a vertex array bound, even when no attributes
        // are read.
        glGenVertexArrays(1, &m_vao);
    }
    ~CubeSampler()
    {
        glDeleteVertexArrays(1, &m_vao);
        glDeleteProgram(m_program);
    }
    // The object owns its GL names, and a copy would delete them twice.
    CubeSampler(const CubeSampler&) = delete;
    CubeSampler& operator=(const CubeSampler&) = delete;

    // One texel of the result per direction, in order.
    bool Sample(Device& device, CubeTexture& cube, const std::vector<float>& dirs, std::vector<Color>& out)
    {
        // Three floats make a direction. The target is made count pixels wide and one high, one
        // pixel for each.
        const auto count = static_cast<uint32_t>(dirs.size() / 3);
        if (!m_ok || count == 0 || count > 16)
            return false;
        Texture* target = nullptr;
        if (Failed(device.CreateTexture(count, 1, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &target)))
            return false;
        Surface* surface = nullptr;
        target->GetSurfaceLevel(0, &surface);
        Surface* previous = nullptr;
        // Hands out a reference to the target in use, which is restored and then released after
        // the draw.
        device.GetRenderTarget(0, &previous);
        device.SetRenderTarget(0, surface);
        // Device calls come before the raw GL ones: the draw relies on them having bound the
        // target and the cube, as no GL binding of either appears here. Stage 0 is the texture
        // unit given to the sampler uniform below.
        device.SetTexture(0, &cube);
        glUseProgram(m_program);
        glUniform1i(glGetUniformLocation(m_program, "cube"), 0);
        glUniform3fv(glGetUniformLocation(m_program, "dirs"), static_cast<GLsizei>(count), dirs.data());
        glBindVertexArray(m_vao);
        // Depth testing or culling left on by the device could discard the quad.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glUseProgram(0);
        device.SetTexture(0, nullptr);
        device.SetRenderTarget(0, previous);
        previous->Release();
        std::vector<uint8_t> bgra;
        bool ok = surface->ReadBgra(bgra);
        // Cleared even when the read failed, so the caller never sees colours from an earlier
        // call.
        out.clear();
        for (uint32_t i = 0; ok && i < count; ++i)
            out.push_back(PixelAt(bgra, count, i, 0));
        surface->Release();
        target->Release();
        return ok;
    }

private:
    GLuint m_program = 0;
    GLuint m_vao     = 0;
    bool   m_ok      = false;
};

// For each face, a direction into its top-left quadrant (as the face is seen from the cube's
// centre, its first rows at the top) and one into its bottom-right.
std::vector<float> FaceDirections()
{
    // Face f owns directions 2f and 2f + 1. The first for +x gives u = v = 0.25, which on a
    // 4-texel face is the edge between texels 0 and 1; the second gives 0.75, between 2 and 3.
    // Both neighbours have the same colour each time, so nearest and linear filtering agree.
    return {
        1.0f,  0.5f,  0.5f,  1.0f,  -0.5f, -0.5f,  // +x: u runs along -z, v along -y
        -1.0f, 0.5f,  -0.5f, -1.0f, -0.5f, 0.5f,   // -x: u along +z
        -0.5f, 1.0f,  -0.5f, 0.5f,  1.0f,  0.5f,   // +y: u along +x, v along +z
        -0.5f, -1.0f, 0.5f,  0.5f,  -1.0f, -0.5f,  // -y: v along -z
        -0.5f, 0.5f,  1.0f,  0.5f,  -0.5f, 1.0f,   // +z: u along +x
        0.5f,  0.5f,  -1.0f, -0.5f, -0.5f, -1.0f,  // -z: u along -x
    };
}

TEST_F(ImageLoadTest, CubeFacesLandWhereTheCubeConventionsPutThem)
{
    CubeSampler sampler;
    const std::string path = Write("cube.dds", CubeFixture());
    ImageInfo info;
    ASSERT_EQ(GetImageInfoFromFile(path.c_str(), info), kOk);
    EXPECT_EQ(info.type, ResourceType::CubeTexture);
    CubeTexture* cube = nullptr;
    ASSERT_EQ(CreateCubeTextureFromFile(m_device, path.c_str(), &cube), kOk);
    std::vector<Color> got;
    ASSERT_TRUE(sampler.Sample(*m_device, *cube, FaceDirections(), got));
    for (uint32_t face = 0; face < 6; ++face) {
        // A face mirrored, rotated or put in another's place brings a wrong colour to at least one
        // of the two directions.
        EXPECT_EQ(got[face * 2], kQuadrant[face]) << "top-left of face " << face;
        EXPECT_EQ(got[face * 2 + 1], kRest[face]) << "bottom-right of face " << face;
    }
    cube->Release();

    // The same through drawing into the faces: what lands at a face's top-left is seen there.
    RenderToEnvMap* render = nullptr;
    ASSERT_EQ(RenderToEnvMap::Create(m_device, 4, 1, Format::X8B8G8R8, true, Format::D16, &render), kOk);
    // This format has no alpha, which works because all the face colours have alpha 0xFF.
    ASSERT_EQ(m_device->CreateCubeTexture(4, 1, kUsageRenderTarget, Format::X8B8G8R8, Pool::Default, &cube), kOk);
    ASSERT_EQ(render->BeginCube(cube), kOk);
    for (uint32_t face = 0; face < 6; ++face) {
        ASSERT_EQ(render->Face(static_cast<CubeFace>(face), kFilterNone), kOk);
        // The whole face gets its rest colour first, and the 2x2 rectangle is cleared over it. The
        // other order would wipe out the quadrant.
        ASSERT_EQ(m_device->Clear(kClearTarget, kRest[face], 1.0f, 0), kOk);
        Rect topLeft{0, 0, 2, 2};
        ASSERT_EQ(m_device->Clear(1, &topLeft, kClearTarget, kQuadrant[face], 1.0f, 0), kOk);
    }
    // Drawing into the faces has to end before the cube is sampled.
    ASSERT_EQ(render->End(kFilterNone), kOk);
    ASSERT_TRUE(sampler.Sample(*m_device, *cube, FaceDirections(), got));
    for (uint32_t face = 0; face < 6; ++face) {
        EXPECT_EQ(got[face * 2], kQuadrant[face]) << "top-left of drawn face " << face;
        EXPECT_EQ(got[face * 2 + 1], kRest[face]) << "bottom-right of drawn face " << face;
    }
    cube->Release();
    render->Release();
}

struct BadFile {
    const char* name;
    Bytes       bytes;
};

// Takes its bytes by value, so the good file stays intact for the next case. A keep beyond the
// size changes nothing.
Bytes Cut(Bytes b, size_t keep)
{
    b.resize(std::min(keep, b.size()));
    return b;
}

// Overwrites four bytes, low byte first like Put32, and stops at the end of the data instead of
// growing it.
Bytes Patched(Bytes b, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4 && offset + i < b.size(); ++i)
        b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

// Every cut and many flipped bytes of each good file: decoding either fails or gives an image
// whose bytes match its size, and never reads past the copy it was given (ASan watches).
TEST(ImageDecode, DamagedCopiesStayInsideTheirBytes)
{
    const std::vector<FileCase> files = FileCases();
    const Bytes cube = CubeFixture();
    // Points into files and cube, which must stay alive and unchanged while the loops run.
    std::vector<const Bytes*> inputs;
    for (const FileCase& c : files)
        inputs.push_back(&c.bytes);
    inputs.push_back(&cube);
    // A fixed seed makes each run damage the same bits, so a reported round can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so they are dropped; otherwise the
        // choice of bit, taken modulo 8, would follow a short cycle.
        return seed >> 8;
    };
    auto check = [](const Bytes& damaged) {
        // An exact-size heap copy, so a read past the end is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[damaged.size() + 1]);
        std::memcpy(copy.get(), damaged.data(), damaged.size());
        Image image;
        // Failure is an accepted outcome, provided the image holds no bytes afterwards.
        if (!DecodeImage(copy.get(), damaged.size(), image))
            return image.bytes.empty();
        // A decoded image needs one offset for each level of each face, and the last must point
        // inside the bytes.
        return image.width > 0 && image.height > 0 && image.levels > 0 &&
               image.offsets.size() == static_cast<size_t>(image.faces) * image.levels &&
               image.offsets.back() < image.bytes.size();
    };
    for (const Bytes* input : inputs) {
        // Makes about a hundred cuts in larger files: the 216-byte one steps by 216 / 97 = 2.
        // Below 97 bytes the division gives 0, and the minimum of 1 keeps the loop moving.
        for (size_t keep = 0; keep < input->size(); keep += std::max<size_t>(1, input->size() / 97))
            EXPECT_TRUE(check(Cut(*input, keep))) << "cut at " << keep;
        for (int round = 0; round < 200; ++round) {
            Bytes damaged = *input;
            for (int flips = 0; flips < 3; ++flips)
                damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
            EXPECT_TRUE(check(damaged)) << "round " << round;
        }
    }
}

TEST_F(ImageLoadTest, MalformedFilesFailCleanly)
{
    const Bytes dds = MippedFixture();
    const Bytes png = Png(7, 5, Split(7, 5, 0xFF000000, 0xFFFFFFFF, 0));
    // The red mask now covers the green and blue ones, which matches no known layout.
    DdsPixelFormat oddMasks;
    oddMasks.r = 0x0000FFFF;
    // Offsets written as 4 + n skip the magic and count from the header's start. The PNG width is
    // stored high byte first at byte 16, so the patch bytes 01 86 A0 00 read as 25,600,000.
    const BadFile cases[] = {
        {"empty", {}},
        {"magic only", {'D', 'D', 'S', ' '}},
        {"header cut short", Cut(dds, 100)},
        {"last byte missing", Cut(dds, dds.size() - 1)},
        {"header size wrong", Patched(dds, 4, 100)},
        {"pixel format size wrong", Patched(dds, 4 + 72, 16)},
        {"zero width", Patched(dds, 4 + 12, 0)},
        {"zero height", Patched(dds, 4 + 8, 0)},
        {"huge width", Patched(dds, 4 + 12, 0x40000000)},
        {"more levels than the chain", Patched(dds, 4 + 24, 9)},
        {"level count overflowing", Patched(dds, 4 + 24, 0xFFFFFFFF)},
        {"unknown code", DdsHeader(4, 4, 1, FourCC("ATI2"))},
        {"unknown masks", DdsHeader(4, 4, 1, oddMasks)},
        {"cube with five faces", CubeFixture(kCube & ~0x8000u)},
        {"cube not square", CubeFixture(kCube, 2)},
        {"volume", DdsHeader(4, 4, 1, DdsPixelFormat{}, 0x200000)},
        {"png cut in half", Cut(png, png.size() / 2)},
        {"png with a huge header", Patched(png, 16, 0x00A08601)},
        {"tga header without pixels", Cut(Tga(200, 200, 32, false, std::vector<Color>(40000, 0)), 18)},
        {"random bytes", {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE, 0x11, 0x22, 0x33}},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("bad.bin", c.bytes);
        // Starts non-null, as does the cube pointer below, so the null checks show that each
        // failing loader cleared its output.
        Texture* texture = reinterpret_cast<Texture*>(this);
        EXPECT_EQ(LoadExact(path, &texture), kInvalidData);
        EXPECT_EQ(texture, nullptr);
        CubeTexture* cube = reinterpret_cast<CubeTexture*>(this);
        EXPECT_EQ(CreateCubeTextureFromFile(m_device, path.c_str(), &cube), kInvalidData);
        EXPECT_EQ(cube, nullptr);
        Image image;
        EXPECT_FALSE(DecodeImage(c.bytes.data(), c.bytes.size(), image));
        EXPECT_TRUE(image.bytes.empty());
    }
    Texture* texture = nullptr;
    // A missing file gives the same result code as a damaged one.
    EXPECT_EQ(LoadExact(m_folder + "/missing.png", &texture), kInvalidData);
    CubeTexture* cube = nullptr;
    // The bytes here are the undamaged 2D file, so the refusal comes from its type alone.
    const std::string flat = Write("flat.dds", dds);
    EXPECT_EQ(CreateCubeTextureFromFile(m_device, flat.c_str(), &cube), kInvalidData) << "a 2D file is no cube";
}

}  // namespace
