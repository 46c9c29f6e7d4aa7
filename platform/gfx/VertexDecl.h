#pragma once
// Vertex declarations: the layout of vertices over up to three streams, element by element, in
// the classic numbering. A fixed vertex format (FVF bits) expands to the same elements in
// stream 0. Each element feeds a fixed shader input: effects declare them by these names.
//
//   POSITION / POSITIONT  vs_Position      NORMAL    vs_Normal
//   COLOR0                vs_Color0        COLOR1    vs_Color1   (B,G,R,A bytes arrive as r,g,b,a)
//   TEXCOORD0..7          vs_TexCoord0..7  TANGENT   vs_Tangent  BINORMAL vs_Binormal
//   BLENDWEIGHT           vs_BlendWeight   BLENDINDICES vs_BlendIndices
//
// An input no element feeds reads (0, 0, 0, 1), except COLOR0, which reads opaque white.

#include <cstdint>
#include <vector>

namespace gfx {

enum class DeclType : uint8_t {
    Float1 = 0, Float2 = 1, Float3 = 2, Float4 = 3, PackedColor = 4, UByte4 = 5, Short2 = 6, Short4 = 7, UByte4N = 8,
    Short2N = 9, Short4N = 10, UShort2N = 11, UShort4N = 12, UDec3 = 13, Dec3N = 14, Float16x2 = 15, Float16x4 = 16,
    Unused = 17,
};

enum class DeclUsage : uint8_t {
    Position = 0, BlendWeight = 1, BlendIndices = 2, Normal = 3, PSize = 4, TexCoord = 5, Tangent = 6, Binormal = 7,
    TessFactor = 8, PositionT = 9, VertexColor = 10, Fog = 11, Depth = 12, Sample = 13,
};

struct VertexElement {
    uint16_t  stream     = 0;
    uint16_t  offset     = 0;
    DeclType  type       = DeclType::Float3;
    uint8_t   method     = 0;
    DeclUsage usage      = DeclUsage::Position;
    uint8_t   usageIndex = 0;

    bool operator==(const VertexElement&) const = default;
};
// The terminator of an element array.
constexpr VertexElement kDeclEnd = {0xFF, 0, DeclType::Unused, 0, DeclUsage::Position, 0};

uint32_t DeclTypeSize(DeclType type);  // bytes; 0 for Unused
uint32_t FvfVertexSize(uint32_t fvf);  // bytes of one vertex of the format
// Elements of a fixed vertex format, without the terminator; false for bits that mean nothing.
bool     FvfToElements(uint32_t fvf, std::vector<VertexElement>& out);
// Shader input location of an element; -1 when the device has none for it.
int      DeclInputLocation(DeclUsage usage, uint32_t usageIndex);
constexpr int kInputCount = 16;
extern const char* const kInputNames[kInputCount];  // by location

// Made by Device::CreateVertexDeclaration; reference counted.
class VertexDeclaration {
public:
    uint32_t AddRef() { return ++m_refCount; }
    uint32_t Release();
    // With the terminator, as given to creation.
    const std::vector<VertexElement>& Elements() const { return m_elements; }
    bool     HasPositionT() const { return m_positionT; }

    VertexDeclaration(const VertexDeclaration&) = delete;
    VertexDeclaration& operator=(const VertexDeclaration&) = delete;

private:
    friend class Device;
    VertexDeclaration() = default;
    ~VertexDeclaration() = default;

    std::vector<VertexElement> m_elements;
    uint32_t                   m_refCount  = 1;
    bool                       m_positionT = false;
};

}  // namespace gfx
