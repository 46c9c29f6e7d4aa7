/*
 * Measures a line of text with FreeType, then renders it glyph by glyph and blends each coverage
 * bitmap into an image, centred on a point.
 */
#include "tools/content/ArtText.h"

#include <cmath>

void DrawCentredText(CImage& image, FT_Face face, const char* text, int pixels, float cx, float cy, Rgba colour)
{
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    int width = 0;
    // Advances are in 1/64 pixel, hence the shift. Glyphs that fail to load add no width here and
    // are skipped when drawing, so both passes agree.
    for (const char* p = text; *p; ++p)
        if (FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_DEFAULT) == 0)
            width += static_cast<int>(face->glyph->advance.x >> 6);
    const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    const int descent = static_cast<int>(-face->size->metrics.descender >> 6);
    int pen = static_cast<int>(std::lround(cx - width / 2.0f));
    // With ascent 16, descent 4 and cy 50, the baseline is 50 + 6 - 1 = 55.
    const int baseline = static_cast<int>(std::lround(cy + (ascent - descent) / 2.0f - 1.0f));
    for (const char* p = text; *p; ++p) {
        if (FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned y = 0; y < g->bitmap.rows; ++y)
            for (unsigned x = 0; x < g->bitmap.width; ++x) {
                const int px = pen + g->bitmap_left + static_cast<int>(x);
                const int py = baseline - g->bitmap_top + static_cast<int>(y);
                if (px >= 0 && py >= 0 && px < image.Width() && py < image.Height())
                    image.Blend(px, py, colour, g->bitmap.buffer[y * static_cast<unsigned>(g->bitmap.pitch) + x] / 255.0f);
            }
        pen += static_cast<int>(g->advance.x >> 6);
    }
}
