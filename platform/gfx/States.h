/*
 * Gives device state typed names over plain numbers, with small helpers that turn them into vertex
 * counts and bit patterns. The count constants lie above the highest enumerator of their group, so
 * a table sized by them can be indexed by the enum value itself. States are 32-bit integers
 * throughout; a float goes in through FloatBits and comes back through BitsFloat. Everything is
 * constexpr, inline or a plain struct, and nothing here keeps state of its own.
 */
#pragma once
// Render, sampler and texture-stage states, transforms, primitive types and vertex formats of the
// device, numbered as the classic Direct3D 9 values so tables and effect files read one to one.
// Float-valued states (fog start and end, depth biases, point sizes) carry the float's bits.

#include <cstdint>
#include <cstring>

namespace gfx {

// The numbering has gaps, for example nothing between 9 and 14. A table indexed by these values
// therefore has entries that belong to no named state, and a loop over it must expect them.
enum class RenderState : uint32_t {
    ZEnable                  = 7,
    FillMode                 = 8,
    ShadeMode                = 9,
    ZWriteEnable             = 14,
    AlphaTestEnable          = 15,
    LastPixel                = 16,
    SrcBlend                 = 19,
    DestBlend                = 20,
    CullMode                 = 22,
    ZFunc                    = 23,
    AlphaRef                 = 24,
    AlphaFunc                = 25,
    DitherEnable             = 26,
    AlphaBlendEnable         = 27,
    FogEnable                = 28,
    SpecularEnable           = 29,
    FogColor                 = 34,
    FogTableMode             = 35,
    FogStart                 = 36,
    FogEnd                   = 37,
    FogDensity               = 38,
    RangeFogEnable           = 48,
    StencilEnable            = 52,
    StencilFail              = 53,
    StencilZFail             = 54,
    StencilPass              = 55,
    StencilFunc              = 56,
    StencilRef               = 57,
    StencilMask              = 58,
    StencilWriteMask         = 59,
    TextureFactor            = 60,
    Wrap0                    = 128,
    Clipping                 = 136,
    Lighting                 = 137,
    Ambient                  = 139,
    FogVertexMode            = 140,
    ColorVertex              = 141,
    LocalViewer              = 142,
    NormalizeNormals         = 143,
    DiffuseMaterialSource    = 145,
    SpecularMaterialSource   = 146,
    AmbientMaterialSource    = 147,
    EmissiveMaterialSource   = 148,
    VertexBlend              = 151,
    ClipPlaneEnable          = 152,
    PointSize                = 154,
    PointSizeMin             = 155,
    PointSpriteEnable        = 156,
    PointScaleEnable         = 157,
    MultiSampleAntiAlias     = 161,
    MultiSampleMask          = 162,
    PointSizeMax             = 166,
    ColorWriteEnable         = 168,
    BlendOp                  = 171,
    ScissorTestEnable        = 174,
    SlopeScaleDepthBias      = 175,
    AntiAliasedLineEnable    = 176,
    // With this on, the four Ccw entries below apply to counter-clockwise triangles and
    // StencilFail to StencilFunc to clockwise ones. Reference and masks are shared by both.
    TwoSidedStencilMode      = 185,
    CcwStencilFail           = 186,
    CcwStencilZFail          = 187,
    CcwStencilPass           = 188,
    CcwStencilFunc           = 189,
    ColorWriteEnable1        = 190,
    ColorWriteEnable2        = 191,
    ColorWriteEnable3        = 192,
    BlendFactor              = 193,
    SrgbWriteEnable          = 194,
    DepthBias                = 195,
    // While this is off, alpha is blended with the same factors and operation as colour; the three
    // states after it count only when it is on.
    SeparateAlphaBlendEnable = 206,
    SrcBlendAlpha            = 207,
    DestBlendAlpha           = 208,
    BlendOpAlpha             = 209,
};
// One more than the highest state, BlendOpAlpha at 209. A state added with a higher number must
// raise this too.
constexpr uint32_t kRenderStateCount = 210;

// These weigh source and destination before BlendOp joins them. With SrcAlpha and InvSrcAlpha, an
// alpha of 0.25 gives 0.25 of the new colour plus 0.75 of the old.
enum class Blend : uint32_t {
    Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5, InvSrcAlpha = 6, DestAlpha = 7, InvDestAlpha = 8,
    DestColor = 9, InvDestColor = 10, SrcAlphaSat = 11, BothSrcAlpha = 12, BothInvSrcAlpha = 13, BlendFactor = 14,
    InvBlendFactor = 15,
};
// Subtract is source minus destination, RevSubtract the other way round. Min and Max compare the
// unweighted colours and ignore the blend factors.
enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };
// The incoming value stands on the left: LessEqual passes when new <= stored. Value minus one is a
// bit set of 1 less, 2 equal, 4 greater, so NotEqual is 6 - 1 = 5 = 1 + 4.
enum class Cmp : uint32_t { Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8 };
// Which winding is culled, as seen on the target (y down): Ccw is the default, so clockwise
// triangles are front faces.
enum class Cull : uint32_t { None = 1, Cw = 2, Ccw = 3 };
enum class FillMode : uint32_t { Point = 1, Wireframe = 2, Solid = 3 };
enum class FogMode : uint32_t { None = 0, Exp = 1, Exp2 = 2, Linear = 3 };
// IncrSat and DecrSat stop at the ends of the range, while Incr and Decr wrap: in 8 bits, 255 plus
// one stays 255 with the first kind and becomes 0 with the second.
enum class StencilOp : uint32_t { Keep = 1, Zero = 2, Replace = 3, IncrSat = 4, DecrSat = 5, Invert = 6, Incr = 7, Decr = 8 };
constexpr uint32_t kZBufferTrue = 1;  // ZEnable; 2 (w-buffer) counts as true

enum class SamplerState : uint32_t {
    AddressU      = 1,
    AddressV      = 2,
    AddressW      = 3,
    BorderColor   = 4,
    MagFilter     = 5,
    MinFilter     = 6,
    MipFilter     = 7,
    MipMapLodBias = 8,  // float bits
    MaxMipLevel   = 9,
    MaxAnisotropy = 10,
    SrgbTexture   = 11,
};
// Larger than the highest named state, 11, so an array of this size has room for each of them.
constexpr uint32_t kSamplerStateCount = 14;
constexpr uint32_t kMaxStages         = 16;  // sampler stages
constexpr uint32_t kMaxRenderTargets  = 4;
constexpr uint32_t kMaxStreams        = 3;

enum class TextureAddress : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };
enum class TextureFilter : uint32_t { None = 0, Point = 1, Linear = 2, Anisotropic = 3 };

// Texture-stage states: the fixed-function colour and alpha operations.
enum class TextureStageState : uint32_t {
    ColorOp               = 1,
    ColorArg1             = 2,
    ColorArg2             = 3,
    AlphaOp               = 4,
    AlphaArg1             = 5,
    AlphaArg2             = 6,
    TexCoordIndex         = 11,
    TextureTransformFlags = 24,
};
constexpr uint32_t kTextureStageStateCount = 33;
// Fewer than kMaxStages: the fixed-function stages and the samplers are counted separately, so
// their tables must not share one bound.
constexpr uint32_t kFixedStages            = 8;

// The 2x and 4x forms scale the product before it is clamped: 0.5 * 0.75 gives 0.375 with Modulate
// and 0.75 with Modulate2x.
enum class TextureOp : uint32_t { Disable = 1, SelectArg1 = 2, SelectArg2 = 3, Modulate = 4, Modulate2x = 5, Modulate4x = 6, Add = 7 };
constexpr uint32_t kTaDiffuse  = 0;
// The result of the stage before; in stage 0 it stands for the diffuse colour.
constexpr uint32_t kTaCurrent  = 1;
constexpr uint32_t kTaTexture  = 2;
constexpr uint32_t kTaTFactor  = 3;
constexpr uint32_t kTaSpecular = 4;

enum class TransformState : uint32_t {
    View       = 2,
    Projection = 3,
    // First of a run: stage i uses 16 + i, so the eight fixed stages take 16 to 23.
    Texture0   = 16,
    World      = 256,
};

enum class PrimitiveType : uint32_t {
    PointList     = 1,
    LineList      = 2,
    LineStrip     = 3,
    TriangleList  = 4,
    TriangleStrip = 5,
    TriangleFan   = 6,
};

// Vertices a primitive count takes.
constexpr uint32_t VertexCountOf(PrimitiveType type, uint32_t primitives)
{
    // Lists use fresh vertices for each primitive, strips and fans share them: four triangles take
    // 12 vertices as a list but 4 + 2 = 6 as a strip. Zero primitives give zero vertices, not the
    // one or two a strip starts with.
    switch (type) {
    case PrimitiveType::PointList:     return primitives;
    case PrimitiveType::LineList:      return primitives * 2;
    case PrimitiveType::LineStrip:     return primitives ? primitives + 1 : 0;
    case PrimitiveType::TriangleList:  return primitives * 3;
    case PrimitiveType::TriangleStrip:
    case PrimitiveType::TriangleFan:   return primitives ? primitives + 2 : 0;
    }
    // Reached only by a number cast to the enum that names no primitive type.
    return 0;
}

// Fixed vertex format bits.
constexpr uint32_t kFvfPositionMask  = 0x400E;
// The position kinds are values of one field, not separate flags: kFvfXyzB1 (6) contains the bits
// of both kFvfXyz (2) and kFvfXyzRhw (4). Mask with kFvfPositionMask and compare for equality.
constexpr uint32_t kFvfXyz           = 0x0002;
constexpr uint32_t kFvfXyzRhw        = 0x0004;  // already in pixels: x, y, z 0..1, 1/w
constexpr uint32_t kFvfXyzB1         = 0x0006;
constexpr uint32_t kFvfXyzB2         = 0x0008;
constexpr uint32_t kFvfXyzB3         = 0x000A;
constexpr uint32_t kFvfXyzB4         = 0x000C;
constexpr uint32_t kFvfXyzB5         = 0x000E;
constexpr uint32_t kFvfXyzW          = 0x4002;
constexpr uint32_t kFvfNormal        = 0x0010;
constexpr uint32_t kFvfPSize         = 0x0020;
constexpr uint32_t kFvfDiffuse       = 0x0040;
constexpr uint32_t kFvfSpecular      = 0x0080;
constexpr uint32_t kFvfTexCountMask  = 0x0F00;
// The field holds a number of sets, not a bit per set: 0x0212 & 0x0F00 is 0x0200, shifted down 2
// sets.
constexpr uint32_t kFvfTexCountShift = 8;
constexpr uint32_t kFvfTex0          = 0x0000;
constexpr uint32_t kFvfTex1          = 0x0100;
constexpr uint32_t kFvfTex2          = 0x0200;
constexpr uint32_t kFvfTex3          = 0x0300;
constexpr uint32_t kFvfTex4          = 0x0400;
// Coordinate count of set i (default 2 floats).
constexpr uint32_t FvfTexCoordSize1(uint32_t i) { return 3u << (i * 2 + 16); }
// Two floats are code 0, which is why the set index does not matter and a format that says nothing
// gets two.
constexpr uint32_t FvfTexCoordSize2(uint32_t) { return 0u; }
// Each set has two bits starting at bit 16, so set 1 with three floats is 1 << 18 = 0x40000. Set 7
// uses the top two bits; a higher index would shift out of range.
constexpr uint32_t FvfTexCoordSize3(uint32_t i) { return 1u << (i * 2 + 16); }
constexpr uint32_t FvfTexCoordSize4(uint32_t i) { return 2u << (i * 2 + 16); }

// Usage bits of buffers (besides kUsageDynamic in Types.h).
constexpr uint32_t kUsageWriteOnly = 0x00000008;
// Lock flags of buffers.
constexpr uint32_t kLockBufferReadOnly    = 0x00000010;
constexpr uint32_t kLockBufferDiscard     = 0x00002000;  // the old contents are gone
constexpr uint32_t kLockBufferNoOverwrite = 0x00001000;  // only bytes no queued draw reads

// Copies the bits without converting the value: 1.0f becomes 0x3F800000, not 1. Going through
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
inline uint32_t FloatBits(float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float BitsFloat(uint32_t u)
{
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A light, kept for the fixed-function subset (which draws unlit) and for readers.
struct Light {
    uint32_t type         = 3;  // 1 point, 2 spot, 3 directional
    float    diffuse[4]   = {};
    float    specular[4]  = {};
    float    ambient[4]   = {};
    float    position[3]  = {};
    float    direction[3] = {};
    float    range        = 0.0f;
    float    falloff      = 0.0f;
    float    attenuation0 = 0.0f;
    float    attenuation1 = 0.0f;
    float    attenuation2 = 0.0f;
    float    theta        = 0.0f;
    float    phi          = 0.0f;
};

struct Material {
    float diffuse[4]  = {};
    float ambient[4]  = {};
    float specular[4] = {};
    float emissive[4] = {};
    float power       = 0.0f;
};

}  // namespace gfx
