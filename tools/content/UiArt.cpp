// The interface's own art, drawn in code: the nine pieces of the 4-pixel button frame and the
// white texel every filled rectangle is drawn from (".bmp"), the scroll arrows, the cursor, the
// key and pad hints of the accept/back bar, the menus' backdrop and the well of a text field.

#include "tools/content/Generators.h"
#include "tools/content/ArtText.h"
#include "tools/content/ImageWriter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>

namespace {


// The frame: a dark outline, a light bevel on top and left, a shadow bottom and right, and a
// slate face between (the face is the stretched centre).
constexpr Rgba kOutline{14, 16, 22, 255};
constexpr Rgba kHighlight{150, 166, 196, 255};
constexpr Rgba kShadow{22, 26, 36, 255};
constexpr Rgba kFaceTop{64, 74, 94, 255};
constexpr Rgba kFaceBottom{36, 42, 56, 255};

// 32-bit BMP, bottom-up, BGRA: alpha is kept by readers of 32-bit bitmaps.
std::vector<uint8_t> EncodeBmp(const CImage& image)
{
    const uint32_t w = static_cast<uint32_t>(image.Width()), h = static_cast<uint32_t>(image.Height());
    const uint32_t pixels = w * h * 4, offset = 14 + 40;
    std::vector<uint8_t> out;
    auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    out.push_back('B');
    out.push_back('M');
    u32(offset + pixels);
    u32(0);
    u32(offset);
    u32(40);
    u32(w);
    u32(h);
    u16(1);
    u16(32);
    u32(0);  // no compression
    u32(pixels);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int y = static_cast<int>(h) - 1; y >= 0; --y)
        for (int x = 0; x < static_cast<int>(w); ++x) {
            const Rgba c = image.Get(x, y);
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(c.a);
        }
    return out;
}

Rgba Mix(Rgba a, Rgba b, float t)
{
    auto m = [t](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::lround(x + (y - x) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// The 4 x 4 frame pieces: edge rows/columns from the outside in are outline, bevel, face, face.
CImage FramePiece(bool top, bool bottom, bool left, bool right)
{
    CImage piece(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Rgba c = Mix(kFaceTop, kFaceBottom, top ? 0.1f : (bottom ? 0.9f : 0.5f));
            const int dTop = top ? y : 9, dBottom = bottom ? 3 - y : 9, dLeft = left ? x : 9, dRight = right ? 3 - x : 9;
            const int d = std::min({dTop, dBottom, dLeft, dRight});
            if (d == 1)
                c = (dTop == 1 || dLeft == 1) && dBottom != 1 && dRight != 1 ? kHighlight : kShadow;
            if (d == 0)
                c = kOutline;
            piece.Set(x, y, c);
        }
    // Rounded corners: the outermost pixel of a corner piece is clear.
    if (top && left) piece.Set(0, 0, {0, 0, 0, 0});
    if (top && right) piece.Set(3, 0, {0, 0, 0, 0});
    if (bottom && left) piece.Set(0, 3, {0, 0, 0, 0});
    if (bottom && right) piece.Set(3, 3, {0, 0, 0, 0});
    return piece;
}

CImage FrameCentre()
{
    CImage centre(8, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 8; ++x)
            centre.Set(x, y, Mix(kFaceTop, kFaceBottom, static_cast<float>(y) / 31.0f));
    return centre;
}

// A white arrow on a clear ground, pointing by (dx, dy); drawn tinted by the bar.
CImage Arrow(int dx, int dy)
{
    CImage image(24, 24, {255, 255, 255, 0});
    const float c = 11.5f, r = 7.0f;
    float xs[3], ys[3];
    // Tip, then the two back corners.
    xs[0] = c + dx * r;
    ys[0] = c + dy * r;
    xs[1] = c - dx * r * 0.7f - dy * r;
    ys[1] = c - dy * r * 0.7f + dx * r;
    xs[2] = c - dx * r * 0.7f + dy * r;
    ys[2] = c - dy * r * 0.7f - dx * r;
    image.FillTriangle(xs, ys, {255, 255, 255, 255});
    return image;
}

CImage Cursor()
{
    CImage image(32, 32, {0, 0, 0, 0});
    const float outerX[3] = {0.0f, 0.0f, 19.0f}, outerY[3] = {0.0f, 27.0f, 19.0f};
    image.FillTriangle(outerX, outerY, {10, 12, 16, 255});
    const float innerX[3] = {2.0f, 2.0f, 14.5f}, innerY[3] = {3.5f, 22.0f, 17.0f};
    image.FillTriangle(innerX, innerY, {250, 250, 250, 255});
    image.DrawLine(6.0f, 20.0f, 11.0f, 30.0f, 4.5f, {10, 12, 16, 255});
    image.DrawLine(6.5f, 20.5f, 10.5f, 28.5f, 2.0f, {250, 250, 250, 255});
    return image;
}

// Text centred on (cx, cy) at the given pixel height, blended in colour.
bool DrawText(CImage& image, FT_Library library, const char* text, int pixels, float cx, float cy, Rgba colour)
{
    FT_Face face = nullptr;
    if (FT_New_Face(library, kArtFace, 0, &face) != 0)
        return false;
    DrawCentredText(image, face, text, pixels, cx, cy, colour);
    FT_Done_Face(face);
    return true;
}

// A round pad button with its letter, drawn at twice the size it shows at.
CImage PadButton(FT_Library library, const char* letter, Rgba colour)
{
    CImage image(70, 70, {0, 0, 0, 0});
    image.FillCircle(34.5f, 34.5f, 33.0f, {12, 14, 18, 255});
    image.FillCircle(34.5f, 34.5f, 30.0f, Mix(colour, {0, 0, 0, 255}, 0.35f));
    image.FillCircle(34.5f, 32.5f, 27.0f, colour);
    DrawText(image, library, letter, 40, 34.5f, 33.5f, {255, 255, 255, 255});
    return image;
}

// A keyboard key cap with its name.
CImage KeyCap(FT_Library library, const char* name, int width)
{
    CImage image(width, 70, {0, 0, 0, 0});
    image.FillRect(2, 2, width - 2, 68, {12, 14, 18, 255});
    image.FillRect(5, 5, width - 5, 65, {120, 126, 138, 255});
    image.FillRect(8, 7, width - 8, 56, {226, 230, 236, 255});
    DrawText(image, library, name, 30, width / 2.0f, 31.5f, {20, 24, 32, 255});
    return image;
}

// The backdrop of full-screen menus: a deep blue-grey falling off to the corners, with a faint
// diagonal sweep of lighter bands.
CImage Backdrop()
{
    CImage image(1280, 800);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1280; ++x) {
            const float nx = (x - 640.0f) / 640.0f, ny = (y - 400.0f) / 400.0f;
            const float vignette = std::clamp(1.0f - 0.45f * (nx * nx + ny * ny), 0.0f, 1.0f);
            const float band = 0.5f + 0.5f * std::sin((x * 0.8f + y * 1.4f) * 0.012f);
            const float glow = 0.08f * band * band;
            const Rgba c = Mix({10, 12, 18, 255}, {34, 44, 66, 255}, vignette * vignette * 0.9f + glow);
            image.Set(x, y, c);
        }
    image.AddNoise(4242, 2);
    return image;
}

// The well a text field sits in: an outline, a bevel lit from below and a dark face, sized to
// hold a 400 x 24 edit box with 16 pixels around it.
CImage FieldWell()
{
    CImage image(432, 56, {0, 0, 0, 0});
    image.FillRect(0, 0, 432, 56, kOutline);
    image.FillRect(2, 2, 430, 54, kHighlight);
    image.FillRect(2, 2, 430, 52, kShadow);
    image.FillRect(4, 4, 428, 52, {24, 28, 38, 235});
    return image;
}

bool BuildUiArt(const ContentContext& ctx)
{
    bool ok = true;
    struct Piece {
        const char* name;
        bool top, bottom, left, right;
    };
    const Piece pieces[] = {
        {"topleft", true, false, true, false},    {"topright", true, false, false, true},
        {"bottomleft", false, true, true, false}, {"bottomright", false, true, false, true},
        {"top", true, false, false, false},       {"bottom", false, true, false, false},
        {"left", false, false, true, false},      {"right", false, false, false, true},
    };
    for (const Piece& p : pieces)
        ok = ctx.WriteData(std::string("ui/common/") + p.name + ".bmp", EncodeBmp(FramePiece(p.top, p.bottom, p.left, p.right))) && ok;
    ok = ctx.WriteData("ui/common/center.bmp", EncodeBmp(FrameCentre())) && ok;
    ok = ctx.WriteData("ui/common/white.bmp", EncodeBmp(CImage(4, 4, {255, 255, 255, 255}))) && ok;

    ok = ctx.WriteData("ui/common/arrowleft.dds", EncodeDds(Arrow(-1, 0), false)) && ok;
    ok = ctx.WriteData("ui/common/arrowright.dds", EncodeDds(Arrow(1, 0), false)) && ok;
    ok = ctx.WriteData("ui/common/arrowup.dds", EncodeDds(Arrow(0, -1), false)) && ok;
    ok = ctx.WriteData("ui/common/arrowdown.dds", EncodeDds(Arrow(0, 1), false)) && ok;
    ok = ctx.WriteData("ui/common/mouse.dds", EncodeDds(Cursor(), false)) && ok;

    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        ctx.Error("ui art: FreeType does not start");
        return false;
    }
    ok = ctx.WriteData("ui/common360/button_a.png", EncodePng(PadButton(library, "A", {76, 170, 60, 255}))) && ok;
    ok = ctx.WriteData("ui/common360/button_b.png", EncodePng(PadButton(library, "B", {200, 52, 44, 255}))) && ok;
    ok = ctx.WriteData("ui/common/EnterKey.dds", EncodeDds(KeyCap(library, "Enter", 130), false)) && ok;
    ok = ctx.WriteData("ui/common/EscKey.dds", EncodeDds(KeyCap(library, "Esc", 90), false)) && ok;
    FT_Done_FreeType(library);
    ok = ctx.WriteData("ui/common/backdrop.jpg", EncodeJpg(Backdrop(), 92)) && ok;
    ok = ctx.WriteData("ui/common/field.dds", EncodeDds(FieldWell(), false)) && ok;
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("uiart", BuildUiArt);
