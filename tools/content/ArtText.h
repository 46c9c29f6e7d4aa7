// Captions drawn into the interface and HUD art with the condensed bold face of the fonts.
#pragma once

#include "tools/content/ImageWriter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

inline constexpr const char* kArtFace = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";

// Text centred on (cx, cy) at the given pixel height, blended in colour.
void DrawCentredText(CImage& image, FT_Face face, const char* text, int pixels, float cx, float cy, Rgba colour);
