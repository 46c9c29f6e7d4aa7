// Bitmap fonts for the UI: each face is rasterized from DejaVu with FreeType onto one texture
// (white, coverage in alpha) with the metrics side file the engine reads, and fonts.dat lists
// them, the first being the UI's default font.

#include "engine/render/FontMetrics.h"
#include "tools/content/Generators.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

struct FontSpec {
    const char* texture;  // as fonts.dat and the game name it
    const char* face;     // file under kFontFolder
    int         points;   // at 96 dots per inch
    int         atlasWidth;
};

// fonts.dat order: the first is the default font.
constexpr FontSpec kFonts[] = {
    {"Impact12.tga", "DejaVuSansCondensed-Bold.ttf", 12, 256},
    {"Impact26.tga", "DejaVuSansCondensed-Bold.ttf", 26, 512},
    {"sansserif12.tga", "DejaVuSans.ttf", 12, 256},
};

// Glyph k shows byte 32 + k (Latin-1 above 127); control bytes fall back to glyph 0, the space.
constexpr int kFirstCharacter = 32;
constexpr int kGlyphCount     = 256 - kFirstCharacter;

void AppendToVector(void* context, void* data, int size)
{
    auto*       out   = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<uint8_t> EncodeTga(const std::vector<uint8_t>& rgba, int width, int height)
{
    std::vector<uint8_t> out;
    stbi_write_tga_with_rle = 0;  // plain, so the bytes never depend on the library's packing
    stbi_write_tga_to_func(AppendToVector, &out, width, height, 4, rgba.data());
    return out;
}

struct RasterGlyph {
    int                  advance = 0;  // pixels
    int                  left    = 0;  // ink offset from the pen
    int                  top     = 0;  // ink top below the line top
    int                  width   = 0;
    int                  rows    = 0;
    std::vector<uint8_t> coverage;
};

bool BuildFont(const ContentContext& ctx, FT_Library library, const FontSpec& spec, std::string& listing)
{
    FT_Face face = nullptr;
    if (FT_New_Face(library, (std::string(kFontFolder) + spec.face).c_str(), 0, &face) != 0) {
        ctx.Error("fonts: cannot open %s%s", kFontFolder, spec.face);
        return false;
    }
    FT_Set_Char_Size(face, 0, spec.points * 64, 96, 96);
    const int ascent     = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int descent    = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    const int lineHeight = ascent + descent;

    std::vector<RasterGlyph> glyphs(kGlyphCount);
    for (int k = 0; k < kGlyphCount; ++k) {
        RasterGlyph&  g         = glyphs[size_t(k)];
        const FT_ULong codepoint = static_cast<FT_ULong>(kFirstCharacter + k);  // Latin-1 is Unicode's first block
        if (codepoint >= 127 && codepoint < 160) {
            g.advance = glyphs[0].advance;  // control codes: blank, as wide as a space
            continue;
        }
        if (FT_Load_Char(face, codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        g.advance               = static_cast<int>((slot->advance.x + 32) >> 6);
        g.left                  = slot->bitmap_left;
        g.top                   = ascent - slot->bitmap_top;
        g.width                 = static_cast<int>(slot->bitmap.width);
        g.rows                  = static_cast<int>(slot->bitmap.rows);
        g.coverage.resize(size_t(g.width) * size_t(g.rows));
        for (int y = 0; y < g.rows; ++y)
            std::memcpy(&g.coverage[size_t(y) * size_t(g.width)], slot->bitmap.buffer + y * slot->bitmap.pitch,
                        size_t(g.width));
    }
    FT_Done_Face(face);

    // Cells row by row: each as wide as the larger of the advance and the ink, a pixel apart.
    // Ink left of the pen (negative bearing) moves the cell's start, never off the texture.
    const int width = spec.atlasWidth;
    int       x = 1, y = 1;
    std::vector<int> cellX(kGlyphCount), cellY(kGlyphCount), cellW(kGlyphCount), inkShift(kGlyphCount);
    for (int k = 0; k < kGlyphCount; ++k) {
        const RasterGlyph& g = glyphs[size_t(k)];
        inkShift[size_t(k)]  = std::max(0, -g.left);
        cellW[size_t(k)]     = std::max({g.advance, g.left + g.width, 1}) + inkShift[size_t(k)];
        if (x + cellW[size_t(k)] + 1 > width) {
            x = 1;
            y += lineHeight + 1;
        }
        cellX[size_t(k)] = x;
        cellY[size_t(k)] = y;
        x += cellW[size_t(k)] + 1;
    }
    int height = 1;
    while (height < y + lineHeight + 1)
        height *= 2;

    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;  // white: the vertex colour tints it
    FontMetrics metrics{};
    const float tw = static_cast<float>(width);
    const float th = static_cast<float>(height);
    for (int k = 0; k < kGlyphCount; ++k) {
        const RasterGlyph& g  = glyphs[size_t(k)];
        const int          cx = cellX[size_t(k)];
        const int          cy = cellY[size_t(k)];
        for (int gy = 0; gy < g.rows; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = cx + inkShift[size_t(k)] + g.left + gx;
                const int py = cy + g.top + gy;
                if (px < 0 || py < 0 || px >= width || py >= height || py >= cy + lineHeight)
                    continue;
                rgba[(size_t(py) * size_t(width) + size_t(px)) * 4 + 3] = g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)];
            }
        const float v0 = static_cast<float>(cy) / th;
        const float v1 = static_cast<float>(cy + lineHeight) / th;
        metrics.glyphRects[k] = FontRect{static_cast<float>(cx) / tw, v0, static_cast<float>(cx + cellW[size_t(k)]) / tw, v1};
        metrics.cellRects[k]  = FontRect{static_cast<float>(cx) / tw, v0, static_cast<float>(cx + std::max(g.advance, 1)) / tw, v1};
        metrics.characters[k] = static_cast<uint8_t>(kFirstCharacter + k);
    }
    for (size_t k = kGlyphCount; k < FontMetricsLayout::kGlyphs; ++k)
        metrics.characters[k] = static_cast<uint8_t>(kFirstCharacter);  // unused: the space comes first

    std::string metricsName = spec.texture;
    metricsName.replace(metricsName.size() - 3, 3, "dat");
    const std::string folder = "ui/fonts/";
    if (!ctx.WriteData(folder + spec.texture, EncodeTga(rgba, width, height)) ||
        !ctx.WriteData(folder + metricsName, SerializeFontMetrics(metrics)))
        return false;
    listing += spec.texture;
    listing += "\n";
    return true;
}

bool BuildFonts(const ContentContext& ctx)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        ctx.Error("fonts: FreeType did not start");
        return false;
    }
    std::string listing;
    bool        ok = true;
    for (const FontSpec& spec : kFonts)
        ok = BuildFont(ctx, library, spec, listing) && ok;
    FT_Done_FreeType(library);
    return ok && ctx.WriteData("ui/fonts/fonts.dat", std::vector<uint8_t>(listing.begin(), listing.end()));
}

}  // namespace

VELKARO_CONTENT_GENERATOR("fonts", BuildFonts);
