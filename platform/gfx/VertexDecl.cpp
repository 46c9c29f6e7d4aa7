/*
 * Expands fixed vertex format bits into elements, and gives elements their byte sizes and shader
 * inputs. FvfToElements appends elements in a fixed order with a running offset that grows by
 * DeclTypeSize, and FvfVertexSize reads the vertex size off the last of them. The locations
 * DeclInputLocation returns are indices into kInputNames, so the table and that switch must change
 * together.
 */
#include "platform/gfx/VertexDecl.h"

#include "platform/gfx/States.h"

namespace gfx {

const char* const kInputNames[kInputCount] = {
    "vs_Position",  "vs_Normal",    "vs_Color0",    "vs_Color1",    "vs_TexCoord0",   "vs_TexCoord1",
    "vs_TexCoord2", "vs_TexCoord3", "vs_TexCoord4", "vs_TexCoord5", "vs_TexCoord6",   "vs_TexCoord7",
    "vs_Tangent",   "vs_Binormal",  "vs_BlendWeight", "vs_BlendIndices",
};

uint32_t DeclTypeSize(DeclType type)
{
    switch (type) {
    case DeclType::Float1:    return 4;
    case DeclType::Float2:    return 8;
    case DeclType::Float3:    return 12;
    case DeclType::Float4:    return 16;
    case DeclType::PackedColor:
    case DeclType::UByte4:
    case DeclType::UByte4N:
    case DeclType::Short2:
    case DeclType::Short2N:
    case DeclType::UShort2N:
    case DeclType::UDec3:
    case DeclType::Dec3N:
    case DeclType::Float16x2: return 4;
    case DeclType::Short4:
    case DeclType::Short4N:
    case DeclType::UShort4N:
    case DeclType::Float16x4: return 8;
    case DeclType::Unused:    return 0;
    }
    return 0;
}

// TexCoord 3 gives 4 + 3 = 7, which is vs_TexCoord3 in the name table. Usages without an input,
// such as PSize, and indices past the last input give -1.
int DeclInputLocation(DeclUsage usage, uint32_t usageIndex)
{
    switch (usage) {
    case DeclUsage::Position:
    case DeclUsage::PositionT:    return usageIndex == 0 ? 0 : -1;
    case DeclUsage::Normal:       return usageIndex == 0 ? 1 : -1;
    case DeclUsage::VertexColor:        return usageIndex < 2 ? 2 + static_cast<int>(usageIndex) : -1;
    case DeclUsage::TexCoord:     return usageIndex < 8 ? 4 + static_cast<int>(usageIndex) : -1;
    case DeclUsage::Tangent:      return usageIndex == 0 ? 12 : -1;
    case DeclUsage::Binormal:     return usageIndex == 0 ? 13 : -1;
    case DeclUsage::BlendWeight:  return usageIndex == 0 ? 14 : -1;
    case DeclUsage::BlendIndices: return usageIndex == 0 ? 15 : -1;
    default:                      return -1;
    }
}

// On false, out may still hold the elements added before the bad bits were met, so callers must go
// by the return value.
bool FvfToElements(uint32_t fvf, std::vector<VertexElement>& out)
{
    out.clear();
    uint16_t offset = 0;
    auto add = [&](DeclType type, DeclUsage usage, uint8_t index) {
        out.push_back({0, offset, type, 0, usage, index});
        offset = static_cast<uint16_t>(offset + DeclTypeSize(type));
    };
    uint32_t position = fvf & kFvfPositionMask;
    uint32_t weights = 0;
    switch (position) {
    case 0:          break;
    case kFvfXyz:    add(DeclType::Float3, DeclUsage::Position, 0); break;
    case kFvfXyzRhw: add(DeclType::Float4, DeclUsage::PositionT, 0); break;
    case kFvfXyzW:   add(DeclType::Float4, DeclUsage::Position, 0); break;
    case kFvfXyzB1: case kFvfXyzB2: case kFvfXyzB3: case kFvfXyzB4: case kFvfXyzB5:
        add(DeclType::Float3, DeclUsage::Position, 0);
        weights = (position - kFvfXyzRhw) / 2;  // B1 is 6: one weight
        break;
    default:         return false;
    }
    if (weights > 0) {
        static constexpr DeclType kWeightTypes[] = {DeclType::Float1, DeclType::Float2, DeclType::Float3, DeclType::Float4};
        if (weights <= 4)
            add(kWeightTypes[weights - 1], DeclUsage::BlendWeight, 0);
        else {
            // Five values become four float weights plus four byte indices: 16 + 4 = 20 bytes, the
            // same room as five floats.
            add(DeclType::Float4, DeclUsage::BlendWeight, 0);
            add(DeclType::UByte4, DeclUsage::BlendIndices, 0);
        }
    }
    if (fvf & kFvfNormal)
        add(DeclType::Float3, DeclUsage::Normal, 0);
    if (fvf & kFvfPSize)
        add(DeclType::Float1, DeclUsage::PSize, 0);
    if (fvf & kFvfDiffuse)
        add(DeclType::PackedColor, DeclUsage::VertexColor, 0);
    if (fvf & kFvfSpecular)
        add(DeclType::PackedColor, DeclUsage::VertexColor, 1);
    uint32_t sets = (fvf & kFvfTexCountMask) >> kFvfTexCountShift;
    // There are shader inputs for texture coordinates 0 to 7 only.
    if (sets > 8)
        return false;
    for (uint32_t i = 0; i < sets; ++i) {
        // Each set has two bits, from bit 16 up, and code 0 means two floats. Set 1 reads bits 18
        // and 19: a 1 there gives Float3, a 3 gives Float1.
        static constexpr DeclType kSizes[] = {DeclType::Float2, DeclType::Float3, DeclType::Float4, DeclType::Float1};
        add(kSizes[(fvf >> (i * 2 + 16)) & 3u], DeclUsage::TexCoord, static_cast<uint8_t>(i));
    }
    return true;
}

uint32_t FvfVertexSize(uint32_t fvf)
{
    std::vector<VertexElement> elements;
    if (!FvfToElements(fvf, elements) || elements.empty())
        return 0;
    // Elements lie end to end, so the last one ends the vertex: position, normal and one two-float
    // set put it at offset 24, giving 24 + 8 = 32.
    return elements.back().offset + DeclTypeSize(elements.back().type);
}

uint32_t VertexDeclaration::Release()
{
    // The count is copied out because m_refCount is gone once the object deletes itself.
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

}  // namespace gfx
