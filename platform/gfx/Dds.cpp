/*
 * Turns a DDS file held in memory into an Image: one block of texel bytes with an offset for each
 * level of each face. DecodeDds checks the magic and header, maps the pixel format to a Format
 * through either its code or its channel masks, then computes the size of the whole mip chain and
 * compares it with the bytes present before it copies them. A file that fails a check leaves the
 * output as an empty Image. Volume textures, depth formats and partial cube maps are refused.
 */
#include "platform/gfx/Dds.h"

#include "platform/gfx/TextureFormats.h"

#include <cstring>

namespace gfx::detail {

namespace {

// Counted without the four magic bytes in front, so texels begin at byte 128.
constexpr uint32_t kHeaderSize       = 124;
constexpr uint32_t kPixelFormatSize  = 32;
constexpr uint32_t kFlagMipMapCount  = 0x00020000;
constexpr uint32_t kPfAlphaPixels    = 0x00000001;
constexpr uint32_t kPfAlpha          = 0x00000002;
constexpr uint32_t kPfFourCC         = 0x00000004;
constexpr uint32_t kPfRgb            = 0x00000040;
constexpr uint32_t kPfLuminance      = 0x00020000;
constexpr uint32_t kCaps2CubeMap     = 0x00000200;
// Six bits, one for each face of the cube.
constexpr uint32_t kCaps2AllFaces    = 0x0000FC00;
constexpr uint32_t kCaps2Volume      = 0x00200000;

// Built byte by byte, so the result depends on neither the host's byte order nor the pointer's
// alignment. The casts keep the shift by 24 out of signed arithmetic.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct Masks {
    uint32_t bits, r, g, b, a;
};

Format FormatFromMasks(uint32_t flags, const Masks& m)
{
    const bool alpha = (flags & kPfAlphaPixels) != 0;
    // The alpha mask counts only when the flag says the pixels have alpha. A 32-bit file with the
    // usual red, green and blue masks gives A8R8G8B8 with the flag and mask 0xFF000000, and
    // X8R8G8B8 without the flag, whatever its mask field holds.
    const uint32_t a = alpha ? m.a : 0;
    if (flags & kPfRgb) {
        if (m.bits == 32 && m.r == 0x00FF0000 && m.g == 0x0000FF00 && m.b == 0x000000FF)
            return a == 0xFF000000 ? Format::A8R8G8B8 : Format::X8R8G8B8;
        if (m.bits == 32 && m.r == 0x000000FF && m.g == 0x0000FF00 && m.b == 0x00FF0000)
            return a == 0xFF000000 ? Format::A8B8G8R8 : Format::X8B8G8R8;
        if (m.bits == 24 && m.r == 0x00FF0000 && m.g == 0x0000FF00 && m.b == 0x000000FF)
            return Format::R8G8B8;
        if (m.bits == 16 && m.r == 0xF800 && m.g == 0x07E0 && m.b == 0x001F)
            return Format::R5G6B5;
        if (m.bits == 16 && m.r == 0x7C00 && m.g == 0x03E0 && m.b == 0x001F)
            return a == 0x8000 ? Format::A1R5G5B5 : Format::X1R5G5B5;
        if (m.bits == 16 && m.r == 0x0F00 && m.g == 0x00F0 && m.b == 0x000F)
            return a == 0xF000 ? Format::A4R4G4B4 : Format::X4R4G4B4;
        return Format::Unknown;
    }
    if (flags & kPfLuminance) {
        if (m.bits == 8 && m.r == 0xFF)
            return Format::L8;
        if (m.bits == 16 && m.r == 0x00FF && a == 0xFF00)
            return Format::A8L8;
        if (m.bits == 16 && m.r == 0xFFFF)
            return Format::L16;
        return Format::Unknown;
    }
    // Tests the raw mask, not a: an alpha-only file has its own flag and may leave the
    // alpha-pixels flag clear, which would have zeroed a.
    if ((flags & kPfAlpha) && m.bits == 8 && m.a == 0xFF)
        return Format::A8;
    return Format::Unknown;
}

Format FormatFromFourCC(uint32_t fourCC)
{
    // The cast works because the enumerators have the values stored in the file. A code outside
    // this list becomes Unknown and the file is refused.
    switch (static_cast<Format>(fourCC)) {
    case Format::DXT1:
    case Format::DXT2:
    case Format::DXT3:
    case Format::DXT4:
    case Format::DXT5:
    // Float and wide formats go by their number in place of a code.
    case Format::A16B16G16R16:
    case Format::R16F:
    case Format::G16R16F:
    case Format::A16B16G16R16F:
    case Format::R32F:
    case Format::G32R32F:
    case Format::A32B32G32R32F: return static_cast<Format>(fourCC);
    default:                    return Format::Unknown;
    }
}

}  // namespace

bool DecodeDds(const uint8_t* data, size_t size, Image& out)
{
    out = Image{};
    // The size test comes before the first read, and it covers the whole header, so the fixed
    // offsets below need no further checks.
    if (!data || size < 4 + kHeaderSize || ReadU32(data) != kDdsMagic)
        return false;
    const uint8_t* h = data + 4;
    if (ReadU32(h) != kHeaderSize || ReadU32(h + 72) != kPixelFormatSize)
        return false;
    const uint32_t flags = ReadU32(h + 4);
    const uint32_t height = ReadU32(h + 8);
    const uint32_t width = ReadU32(h + 12);
    const uint32_t mipCount = (flags & kFlagMipMapCount) ? ReadU32(h + 24) : 1;
    const uint32_t pfFlags = ReadU32(h + 76);
    const uint32_t fourCC = ReadU32(h + 80);
    const Masks masks{ReadU32(h + 84), ReadU32(h + 88), ReadU32(h + 92), ReadU32(h + 96), ReadU32(h + 100)};
    const uint32_t caps2 = ReadU32(h + 108);

    if (width == 0 || height == 0 || width > kMaxImageSize || height > kMaxImageSize)
        return false;
    if (caps2 & kCaps2Volume)
        return false;
    const bool cube = (caps2 & kCaps2CubeMap) != 0;
    if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || width != height))
        return false;  // a cube map with faces missing cannot be a cube texture

    const Format format = (pfFlags & kPfFourCC) ? FormatFromFourCC(fourCC) : FormatFromMasks(pfFlags, masks);
    TexelLayout layout;
    if (format == Format::Unknown || !LookupTexelLayout(format, layout) || layout.depth)
        return false;

    // A full chain halves the longer side down to 1: 256x64 gives 9 levels. More levels than that
    // cannot exist, and the limit also bounds the loop over levels below.
    uint32_t chain = 1;
    for (uint32_t s = width > height ? width : height; s > 1; s >>= 1)
        ++chain;
    // Some files set the flag but store a count of zero; they hold just the base level.
    const uint32_t levels = mipCount == 0 ? 1 : mipCount;
    if (levels > chain)
        return false;

    const uint32_t faces = cube ? 6 : 1;
    Image image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.levels = levels;
    image.faces = faces;
    // Summed in 64 bits so that large sizes cannot wrap before they are compared with the data
    // present.
    uint64_t total = 0;
    for (uint32_t face = 0; face < faces; ++face) {
        for (uint32_t level = 0; level < levels; ++level) {
            // Faces follow one another, each with its whole chain, so a level's offset is at index
            // face * levels + level.
            image.offsets.push_back(static_cast<size_t>(total));
            // The shorter side reaches zero first and is held at 1: level 7 of 256x64 is 2x1.
            const uint32_t w = width >> level ? width >> level : 1;
            const uint32_t hh = height >> level ? height >> level : 1;
            total += LevelBytes(layout, w, hh);
        }
    }
    const uint64_t available = size - 4 - kHeaderSize;
    // Extra bytes after the last level are accepted and left out of the copy.
    if (total > available)
        return false;
    image.bytes.assign(data + 4 + kHeaderSize, data + 4 + kHeaderSize + total);
    out = std::move(image);
    return true;
}

}  // namespace gfx::detail
