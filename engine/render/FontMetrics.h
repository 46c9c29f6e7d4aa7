/*
 * Converts font metrics between a fixed-size byte image and a FontMetrics record.
 * FontMetricsLayout fixes where each field lies; ParseFontMetrics reads at those offsets, while
 * SerializeFontMetrics appends fields in the same order and so must be changed together with it.
 * The small helpers build numbers byte by byte, which keeps the format independent of the host's
 * byte order.
 */
#pragma once
// The font metrics side file: little-endian, no header, 8588 bytes. Header-only, so the content
// tool writes exactly what the engine reads.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

struct FontRect {
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
};

// The metrics side file, little-endian, no header.
struct FontMetricsLayout {
    static constexpr size_t kGlyphs           = 260;
    static constexpr size_t kGlyphRectsOffset = 0;
    // Each rectangle takes four 4-byte floats, so 260 of them fill 4160 bytes.
    static constexpr size_t kCellRectsOffset  = kGlyphRectsOffset + kGlyphs * 16;
    static constexpr size_t kCharactersOffset = kCellRectsOffset + kGlyphs * 16;
    static constexpr size_t kExtraAdvanceOffset = kCharactersOffset + kGlyphs;
    static constexpr size_t kExtraLineGapOffset = kExtraAdvanceOffset + 4;
    static constexpr size_t kSize               = kExtraLineGapOffset + 4;
};
static_assert(FontMetricsLayout::kCellRectsOffset == 4160 && FontMetricsLayout::kCharactersOffset == 8320 &&
                  FontMetricsLayout::kExtraAdvanceOffset == 8580 && FontMetricsLayout::kExtraLineGapOffset == 8584 &&
                  FontMetricsLayout::kSize == 8588,
              "font metrics file");

struct FontMetrics {
    FontRect glyphRects[FontMetricsLayout::kGlyphs];
    FontRect cellRects[FontMetricsLayout::kGlyphs];
    // The index is the glyph and the value is its character code; CBitmapFont builds the reverse
    // lookup.
    uint8_t  characters[FontMetricsLayout::kGlyphs] = {};
    int32_t  extraAdvance                           = 0;
    int32_t  extraLineGap                           = 0;
};


namespace font_detail {

inline uint32_t ReadU32(const uint8_t* at)
{
    // The bytes are widened before shifting, so the top byte never lands in a sign bit. Bytes 01
    // 02 00 00 give 513.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

inline float ReadF32(const uint8_t* at)
{
    const uint32_t bits  = ReadU32(at);
    float          value = 0.0f;
    // Copying the bits reinterprets them as a float without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void PutF32(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(out, bits);
}

inline void ReadRects(const uint8_t* at, FontRect (&rects)[FontMetricsLayout::kGlyphs])
{
    for (size_t i = 0; i < FontMetricsLayout::kGlyphs; ++i, at += 16)
        rects[i] = FontRect{ReadF32(at), ReadF32(at + 4), ReadF32(at + 8), ReadF32(at + 12)};
}

}  // namespace font_detail

// Both ways between the file's bytes and the record, field by field; false on a wrong size.
inline bool ParseFontMetrics(const uint8_t* bytes, size_t size, FontMetrics& out)
{
    // The size is checked before anything is written, so out is unchanged on failure.
    if (!bytes || size != FontMetricsLayout::kSize)
        return false;
    font_detail::ReadRects(bytes + FontMetricsLayout::kGlyphRectsOffset, out.glyphRects);
    font_detail::ReadRects(bytes + FontMetricsLayout::kCellRectsOffset, out.cellRects);
    std::memcpy(out.characters, bytes + FontMetricsLayout::kCharactersOffset, FontMetricsLayout::kGlyphs);
    // The cast restores negative values: FF FF FF FF reads as -1, which tightens the spacing by a
    // pixel.
    out.extraAdvance = static_cast<int32_t>(font_detail::ReadU32(bytes + FontMetricsLayout::kExtraAdvanceOffset));
    out.extraLineGap = static_cast<int32_t>(font_detail::ReadU32(bytes + FontMetricsLayout::kExtraLineGapOffset));
    return true;
}

inline std::vector<uint8_t> SerializeFontMetrics(const FontMetrics& metrics)
{
    std::vector<uint8_t> out;
    out.reserve(FontMetricsLayout::kSize);
    // All drawn rectangles come before all cell rectangles; interleaving them would break the
    // offsets.
    for (const FontRect* rects : {metrics.glyphRects, metrics.cellRects})
        for (size_t i = 0; i < FontMetricsLayout::kGlyphs; ++i) {
            font_detail::PutF32(out, rects[i].u0);
            font_detail::PutF32(out, rects[i].v0);
            font_detail::PutF32(out, rects[i].u1);
            font_detail::PutF32(out, rects[i].v1);
        }
    // The 260 single bytes need no padding, since 8320 + 260 puts the next field at 8580, still a
    // multiple of four.
    out.insert(out.end(), std::begin(metrics.characters), std::end(metrics.characters));
    font_detail::PutU32(out, static_cast<uint32_t>(metrics.extraAdvance));
    font_detail::PutU32(out, static_cast<uint32_t>(metrics.extraLineGap));
    return out;
}

