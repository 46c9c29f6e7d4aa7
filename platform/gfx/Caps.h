/*
 * Defines the capability bits, the packing of shader versions and the record that carries both.
 * Masks from one group are joined with | into the matching field of Caps and tested with &; groups
 * reuse the same values, so a bit means something only in its own field. Shader versions are
 * packed numbers instead, to be built and compared with the helpers below. The values follow
 * Direct3D 9, so renumbering them would break code that relies on that layout.
 */
#pragma once
// Device capabilities in the classic Direct3D 9 layout of fields and bits. The real device fills
// them from what the OpenGL context supports.

#include "platform/gfx/Types.h"

#include <cstdint>

namespace gfx {

// TextureCaps
constexpr uint32_t kTextureCapsPerspective       = 0x00000001;
// A restriction, not an ability: when set, texture sides must be powers of two. The square-only
// bit and the two Pow2 bits for cube and volume maps work the same way, so a more capable adapter
// leaves them clear.
constexpr uint32_t kTextureCapsPow2              = 0x00000002;
constexpr uint32_t kTextureCapsAlpha             = 0x00000004;
constexpr uint32_t kTextureCapsSquareOnly        = 0x00000020;
// Read together with the Pow2 bit: it relaxes that rule for textures used under certain
// conditions, such as clamped addressing and no mip levels.
constexpr uint32_t kTextureCapsNonPow2Conditional = 0x00000100;
constexpr uint32_t kTextureCapsProjected         = 0x00000400;
constexpr uint32_t kTextureCapsCubeMap           = 0x00000800;
constexpr uint32_t kTextureCapsVolumeMap         = 0x00002000;
constexpr uint32_t kTextureCapsMipMap            = 0x00004000;
constexpr uint32_t kTextureCapsMipVolumeMap      = 0x00008000;
constexpr uint32_t kTextureCapsMipCubeMap        = 0x00010000;
constexpr uint32_t kTextureCapsCubeMapPow2       = 0x00020000;
constexpr uint32_t kTextureCapsVolumeMapPow2     = 0x00040000;

// DevCaps
constexpr uint32_t kDevCapsTlVertexSystemMemory = 0x00000040;
constexpr uint32_t kDevCapsTlVertexVideoMemory  = 0x00000080;
constexpr uint32_t kDevCapsTextureVideoMemory   = 0x00000200;
constexpr uint32_t kDevCapsDrawPrimTlVertex     = 0x00000400;
constexpr uint32_t kDevCapsCanRenderAfterFlip   = 0x00000800;
constexpr uint32_t kDevCapsDrawPrimitives2      = 0x00002000;
constexpr uint32_t kDevCapsDrawPrimitives2Ex    = 0x00008000;
constexpr uint32_t kDevCapsHwTransformAndLight  = 0x00010000;
constexpr uint32_t kDevCapsHwRasterization      = 0x00080000;
constexpr uint32_t kDevCapsPureDevice           = 0x00100000;

// Caps2
constexpr uint32_t kCaps2FullScreenGamma   = 0x00020000;
constexpr uint32_t kCaps2DynamicTextures   = 0x20000000;
constexpr uint32_t kCaps2CanAutoGenMipMap  = 0x40000000;

// RasterCaps
constexpr uint32_t kRasterCapsZTest              = 0x00000010;
constexpr uint32_t kRasterCapsFogVertex          = 0x00000080;
// Table fog is worked out per pixel, vertex fog per vertex; an adapter may report either or both.
constexpr uint32_t kRasterCapsFogTable           = 0x00000100;
constexpr uint32_t kRasterCapsMipMapLodBias      = 0x00002000;
constexpr uint32_t kRasterCapsAnisotropy         = 0x00020000;
constexpr uint32_t kRasterCapsScissorTest        = 0x01000000;
constexpr uint32_t kRasterCapsSlopeScaleDepthBias = 0x02000000;
constexpr uint32_t kRasterCapsDepthBias          = 0x04000000;

// PrimitiveMiscCaps
constexpr uint32_t kMiscCapsMaskZ                    = 0x00000002;
constexpr uint32_t kMiscCapsCullNone                 = 0x00000010;
constexpr uint32_t kMiscCapsCullCW                   = 0x00000020;
constexpr uint32_t kMiscCapsCullCCW                  = 0x00000040;
constexpr uint32_t kMiscCapsColorWriteEnable         = 0x00000080;
constexpr uint32_t kMiscCapsBlendOp                  = 0x00000800;
// This bit and the two Mrt bits below matter only when several render targets are bound at once.
constexpr uint32_t kMiscCapsIndependentWriteMasks    = 0x00004000;
constexpr uint32_t kMiscCapsSeparateAlphaBlend       = 0x00020000;
constexpr uint32_t kMiscCapsMrtIndependentBitDepths  = 0x00040000;
constexpr uint32_t kMiscCapsMrtPostPixelShaderBlending = 0x00080000;

// TextureFilterCaps (also for cube textures)
constexpr uint32_t kFilterCapsMinPoint       = 0x00000100;
constexpr uint32_t kFilterCapsMinLinear      = 0x00000200;
constexpr uint32_t kFilterCapsMinAnisotropic = 0x00000400;
// The mip and mag groups repeat the min group 8 and 16 bits higher. Within a group, linear is the
// point bit shifted left by one and anisotropic by two; the mip group has no anisotropic bit.
constexpr uint32_t kFilterCapsMipPoint       = 0x00010000;
constexpr uint32_t kFilterCapsMipLinear      = 0x00020000;
constexpr uint32_t kFilterCapsMagPoint       = 0x01000000;
constexpr uint32_t kFilterCapsMagLinear      = 0x02000000;
constexpr uint32_t kFilterCapsMagAnisotropic = 0x04000000;

// TextureAddressCaps
constexpr uint32_t kAddressCapsWrap        = 0x00000001;
constexpr uint32_t kAddressCapsMirror      = 0x00000002;
constexpr uint32_t kAddressCapsClamp       = 0x00000004;
constexpr uint32_t kAddressCapsBorder      = 0x00000008;
// Not an address mode of its own: it tells that U and V may use different modes.
constexpr uint32_t kAddressCapsIndependentUV = 0x00000010;
constexpr uint32_t kAddressCapsMirrorOnce  = 0x00000020;

// StencilCaps: keep, zero, replace, incr-sat, decr-sat, invert, incr, decr, two-sided
constexpr uint32_t kStencilCapsAll = 0x000001FF;

// Version 3.0 packs to 0xFFFE0300. Major and minor must each fit in a byte, since nothing masks
// them here.
constexpr uint32_t VertexShaderVersion(uint32_t major, uint32_t minor) { return 0xFFFE0000u | (major << 8) | minor; }
// Differs from the vertex form in the high word alone: 2.0 packs to 0xFFFF0200.
constexpr uint32_t PixelShaderVersion(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }
constexpr uint32_t ShaderMajor(uint32_t version) { return (version >> 8) & 0xFF; }
constexpr uint32_t ShaderMinor(uint32_t version) { return version & 0xFF; }
// Compares major.minor only: the high word tells vertex from pixel shaders, not the level.
constexpr bool     ShaderVersionAtLeast(uint32_t version, uint32_t major, uint32_t minor)
{
    // Major sits above minor, so one comparison orders both: 3.0 is 0x0300 and passes a test for
    // 2.1, which is 0x0201. A version of 0 fails for any level above 0.0.
    return (version & 0xFFFF) >= ((major << 8) | minor);
}

// The numeric fields start at zero, which reads as no support, so a field left unfilled claims
// nothing.
struct Caps {
    DeviceType deviceType              = DeviceType::Hal;
    uint32_t   adapterOrdinal          = 0;
    uint32_t   caps2                   = 0;
    uint32_t   presentationIntervals   = 0;
    uint32_t   devCaps                 = 0;
    uint32_t   primitiveMiscCaps       = 0;
    uint32_t   rasterCaps              = 0;
    uint32_t   zCmpCaps                = 0;
    uint32_t   srcBlendCaps            = 0;
    uint32_t   destBlendCaps           = 0;
    uint32_t   alphaCmpCaps            = 0;
    uint32_t   textureCaps             = 0;
    uint32_t   textureFilterCaps       = 0;
    // Uses the same filter bits as textureFilterCaps but is reported apart, because cube maps may
    // support fewer filters.
    uint32_t   cubeTextureFilterCaps   = 0;
    uint32_t   textureAddressCaps      = 0;
    uint32_t   maxTextureWidth         = 0;
    uint32_t   maxTextureHeight        = 0;
    uint32_t   maxVolumeExtent         = 0;
    uint32_t   maxAnisotropy           = 0;
    uint32_t   stencilCaps             = 0;
    uint32_t   maxTextureBlendStages   = 0;
    uint32_t   maxSimultaneousTextures = 0;
    uint32_t   maxActiveLights         = 0;
    uint32_t   maxPrimitiveCount       = 0;
    // The largest index value, not a number of vertices.
    uint32_t   maxVertexIndex          = 0;
    uint32_t   maxStreams              = 0;
    float      maxPointSize            = 0.0f;
    // Packed as by VertexShaderVersion; zero means no vertex shaders.
    uint32_t   vertexShaderVersion     = 0;
    uint32_t   maxVertexShaderConst    = 0;
    uint32_t   pixelShaderVersion      = 0;
    uint32_t   numSimultaneousRTs      = 0;
};

}  // namespace gfx
