/*
 * Maps each texture format to the OpenGL enums, byte size and channel swizzle it needs, and works
 * out level sizes from that. LookupTexelLayout fills a TexelLayout through the small builders
 * above it, and the pitch, row and size functions then take that layout, so a successful lookup
 * has to come first. HasAlphaChannel and FullChain need no layout. Nothing here calls OpenGL or
 * keeps state.
 */
#include "platform/gfx/TextureFormats.h"

#include <algorithm>

namespace gfx::detail {

namespace {

// Fields not set here keep their defaults: identity swizzle, uncompressed, neither depth nor
// stencil.
TexelLayout Plain(GLenum internalFormat, GLenum format, GLenum type, uint32_t bytes)
{
    TexelLayout t;
    t.internalFormat = internalFormat;
    t.format = format;
    t.type = type;
    t.bytes = bytes;
    return t;
}

// The layout comes by value, so the caller's copy is unchanged. Each argument names the stored
// channel, or constant, that a shader reads as r, g, b and a in turn.
TexelLayout Swizzled(TexelLayout t, GLint r, GLint g, GLint b, GLint a)
{
    t.swizzle[0] = r;
    t.swizzle[1] = g;
    t.swizzle[2] = b;
    t.swizzle[3] = a;
    return t;
}

// format and type stay 0, since block data is uploaded by its internal format alone.
TexelLayout Compressed(GLenum internalFormat, uint32_t blockBytes)
{
    TexelLayout t;
    t.internalFormat = internalFormat;
    t.bytes = blockBytes;
    t.compressed = true;
    return t;
}

TexelLayout Depth(GLenum internalFormat, GLenum format, GLenum type, uint32_t bytes, bool stencil)
{
    TexelLayout t = Plain(internalFormat, format, type, bytes);
    t.depth = true;
    t.stencil = stencil;
    return t;
}

}  // namespace

// out is written only when the result is true.
bool LookupTexelLayout(Format format, TexelLayout& out)
{
    // Formats without alpha read 1 there, and single-channel float formats read 1 in the
    // channels they lack, as shaders written for this model expect.
    switch (format) {
    // The packed REV type reads each texel as one 32-bit word with blue in the lowest byte:
    // 0xFF102030 gives alpha FF, red 10, green 20, blue 30.
    case Format::A8R8G8B8:      out = Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4); return true;
    // The unused top byte still lands in the stored alpha; GL_ONE keeps shaders from seeing it.
    case Format::X8R8G8B8:
        out = Swizzled(Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        return true;
    case Format::A8B8G8R8:      out = Plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4); return true;
    case Format::X8B8G8R8:
        out = Swizzled(Plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        return true;
    // Rows can end off a 4-byte boundary: 5 pixels take 15 bytes, which OpenGL's default unpack
    // alignment of 4 would not match.
    case Format::R8G8B8:        out = Plain(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3); return true;
    case Format::R5G6B5:        out = Plain(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2); return true;
    case Format::A1R5G5B5:      out = Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2); return true;
    case Format::X1R5G5B5:
        out = Swizzled(Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        return true;
    case Format::A4R4G4B4:      out = Plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2); return true;
    case Format::X4R4G4B4:
        out = Swizzled(Plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2), GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        return true;
    case Format::A2R10G10B10:   out = Plain(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4); return true;
    case Format::A2B10G10R10:   out = Plain(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4); return true;
    // Alpha is kept in the red channel, so a sample reads (0, 0, 0, red).
    case Format::A8:
        out = Swizzled(Plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1), GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
        return true;
    case Format::L8:
        out = Swizzled(Plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1), GL_RED, GL_RED, GL_RED, GL_ONE);
        return true;
    case Format::A8L8:
        out = Swizzled(Plain(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2), GL_RED, GL_RED, GL_RED, GL_GREEN);
        return true;
    case Format::L16:
        out = Swizzled(Plain(GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2), GL_RED, GL_RED, GL_RED, GL_ONE);
        return true;
    case Format::G16R16:
        out = Swizzled(Plain(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4), GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        return true;
    case Format::A16B16G16R16:  out = Plain(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8); return true;
    case Format::R16F:
        out = Swizzled(Plain(GL_R16F, GL_RED, GL_HALF_FLOAT, 2), GL_RED, GL_ONE, GL_ONE, GL_ONE);
        return true;
    case Format::G16R16F:
        out = Swizzled(Plain(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4), GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        return true;
    case Format::A16B16G16R16F: out = Plain(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8); return true;
    case Format::R32F:
        out = Swizzled(Plain(GL_R32F, GL_RED, GL_FLOAT, 4), GL_RED, GL_ONE, GL_ONE, GL_ONE);
        return true;
    case Format::G32R32F:
        out = Swizzled(Plain(GL_RG32F, GL_RG, GL_FLOAT, 8), GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        return true;
    case Format::A32B32G32R32F: out = Plain(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16); return true;
    // The RGBA variant keeps the transparent texels that a DXT1 block can encode; the RGB one
    // would make them opaque.
    case Format::DXT1:          out = Compressed(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 8); return true;
    case Format::DXT2:
    case Format::DXT3:          out = Compressed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16); return true;
    case Format::DXT4:
    case Format::DXT5:          out = Compressed(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16); return true;
    case Format::D16:
    case Format::D16Lockable:
        out = Depth(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false);
        return true;
    case Format::D24X8:
    case Format::D32:
        out = Depth(format == Format::D32 ? GL_DEPTH_COMPONENT32 : GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT,
                    GL_UNSIGNED_INT, 4, false);
        return true;
    // Depth fills the upper 24 bits and stencil the low 8: 0xFFFFFF01 is depth 1.0, stencil 1.
    case Format::D24S8:
        out = Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true);
        return true;
    case Format::D32FLockable:
        out = Depth(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false);
        return true;
    default: return false;
    }
}

// A separate list from the lookup's switch, so a new format with alpha must be added to both.
bool HasAlphaChannel(Format format)
{
    switch (format) {
    case Format::A8R8G8B8:
    case Format::A8B8G8R8:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::A2R10G10B10:
    case Format::A2B10G10R10:
    case Format::A8:
    case Format::A8L8:
    case Format::A16B16G16R16:
    case Format::A16B16G16R16F:
    case Format::A32B32G32R32F:
    case Format::DXT1:
    case Format::DXT2:
    case Format::DXT3:
    case Format::DXT4:
    case Format::DXT5: return true;
    default:           return false;
    }
}

// A partly filled block still takes a whole one: width 5 at 8 bytes per block is (5 + 3) / 4 = 2
// blocks, 16 bytes.
uint32_t RowPitch(const TexelLayout& layout, uint32_t width)
{
    return layout.compressed ? ((width + 3) / 4) * layout.bytes : width * layout.bytes;
}

uint32_t RowCount(const TexelLayout& layout, uint32_t height) { return layout.compressed ? (height + 3) / 4 : height; }

size_t LevelBytes(const TexelLayout& layout, uint32_t width, uint32_t height)
{
    // Widened before multiplying: 16384 x 16384 at 16 bytes is 2^32, too big for 32 bits.
    return static_cast<size_t>(RowPitch(layout, width)) * RowCount(layout, height);
}

// The larger side sets the count: 256 x 64 halves eight times to reach 1, giving 9 levels, and 5 x
// 3 goes 5, 2, 1 for 3. A zero size still gives 1.
uint32_t FullChain(uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    for (uint32_t size = std::max(width, height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

}  // namespace gfx::detail
