// The workshop's art, drawn in code: the icons of the upgrade groups and categories (120-pixel
// tiles: a slate face with a bevel and the part in light grey, the group's colour along the foot),
// the spanner that marks a fitted stage, and the backdrop shown when there is no car to preview.

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

// Builds each icon by painting opaque shapes over one another on a small canvas, so later calls
// cover earlier ones. BuildGarageArt walks a table of names, accents and drawing functions; for
// each entry Icon lays down a fresh Tile, lets the function paint on it, and the encoded result is
// written out. Holes are not cut: a drawing function reads the face colour back with FaceAt and
// paints that over the middle of a shape. The reading therefore has to come before the sampled
// pixel is covered. No state passes from one icon to the next.
constexpr int   kIcon = 120;
constexpr float kPi   = 3.14159265f;
constexpr Rgba  kInk{226, 232, 240, 255};
// Details laid over kInk shapes, and parts meant to sit behind them, such as the chip's pins and
// the damper rod.
constexpr Rgba  kInkDark{120, 132, 150, 255};
// The accent colours the foot of the tile and, in some icons, a highlight within the picture as
// well.
constexpr Rgba  kEngineAccent{232, 64, 28, 255};
constexpr Rgba  kHandlingAccent{52, 150, 220, 255};

// Two discs, the smaller painted last. Whatever lay under the hole is lost, so the caller passes
// the colour that should seem to show through; inner must stay below outer or no ring remains.
void Ring(CImage& im, float cx, float cy, float outer, float inner, Rgba colour, Rgba hole)
{
    im.FillCircle(cx, cy, outer, colour);
    im.FillCircle(cx, cy, inner, hole);
}

// The margin of 2 pixels stays transparent, and the dark rectangle is left visible as an outline 2
// pixels wide once the face is filled in from 4.
CImage Tile(Rgba accent)
{
    CImage im(kIcon, kIcon, {0, 0, 0, 0});
    im.FillRect(2, 2, kIcon - 2, kIcon - 2, {14, 16, 22, 255});
    for (int y = 4; y < kIcon - 4; ++y) {
        // Runs from 0 at the top row to just under 1 at the bottom, so c falls from 66 to 36. Row
        // 60 gives t = 0.5 and c = 51, a face of {51, 59, 77}. The largest channel is 66 + 26 =
        // 92, well within a byte.
        const float t = static_cast<float>(y - 4) / static_cast<float>(kIcon - 8);
        const auto c = static_cast<uint8_t>(66 - 30 * t);
        im.FillRect(4, y, kIcon - 4, y + 1, {c, static_cast<uint8_t>(c + 8), static_cast<uint8_t>(c + 26), 255});
    }
    im.FillRect(4, 4, kIcon - 4, 6, {150, 166, 196, 255});
    // Painted after the gradient, because it covers the gradient's last rows.
    im.FillRect(4, kIcon - 12, kIcon - 4, kIcon - 4, accent);
    return im;
}

// Returns the pixel as it is now, which is the tile's face only where nothing has been drawn yet.
// The face is a gradient, so a hole filled with one sample is a single flat shade.
Rgba FaceAt(const CImage& im, int x, int y) { return im.Get(x, y); }

using Glyph = std::function<void(CImage&)>;

// The tile must come first, since glyphs sample its face for their holes.
CImage Icon(Rgba accent, const Glyph& glyph)
{
    CImage im = Tile(accent);
    glyph(im);
    return im;
}

// Teeth are thick spokes from 0.7 r to 1.12 r; the ring of radius 0.92 r then covers their inner
// ends and joins them into one body.
void Gear(CImage& im, float cx, float cy, float r, int teeth, Rgba colour)
{
    for (int i = 0; i < teeth; ++i) {
        const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(teeth);
        im.DrawLine(cx + std::cos(a) * r * 0.7f, cy + std::sin(a) * r * 0.7f, cx + std::cos(a) * r * 1.12f,
                    cy + std::sin(a) * r * 1.12f, r * 0.32f, colour);
    }
    // The centre is sampled after the teeth but before the ring is painted. The teeth start well
    // clear of it, so the hole takes the colour of whatever the gear was placed on.
    Ring(im, cx, cy, r * 0.92f, r * 0.36f, colour, FaceAt(im, static_cast<int>(cx), static_cast<int>(cy)));
}

// Serves as the whole "engine" icon and as the base of "engineblock", which adds a gear on top.
void EngineBlock(CImage& im)
{
    im.FillRect(24, 44, 96, 90, kInk);
    im.FillRect(32, 30, 88, 46, kInk);
    im.FillRect(16, 56, 24, 78, kInk);
    im.FillRect(96, 52, 104, 82, kInk);
    for (int i = 0; i < 4; ++i)
        im.FillCircle(38.0f + 14.0f * i, 66.0f, 5.0f, kInkDark);
    im.FillRect(44, 22, 76, 30, kInk);
}

}  // namespace

static bool BuildGarageArt(const ContentContext& ctx)
{
    struct Entry {
        // Also the file name: "engine" is written to ui/upgrades/engine.png.
        const char* name;
        Rgba        accent;
        Glyph       glyph;
    };
    const Entry icons[] = {
        {"engine", kEngineAccent, EngineBlock},
        {"handling", kHandlingAccent,
         [](CImage& im) {
             const Rgba hole = FaceAt(im, 60, 60);
             Ring(im, 60, 58, 40, 31, kInk, hole);
             im.FillCircle(60, 58, 10, kInk);
             // The spokes end inside the rim: (26, 50) is about 35 from the centre, between the
             // radii 31 and 40, so no gap shows.
             im.DrawLine(60, 58, 26, 50, 8, kInk);
             im.DrawLine(60, 58, 94, 50, 8, kInk);
             im.DrawLine(60, 58, 60, 94, 8, kInk);
         }},
        {"intake", kEngineAccent,
         [](CImage& im) {
             const float x[3] = {22, 22, 70}, y[3] = {26, 92, 59};
             im.FillTriangle(x, y, kInk);
             im.FillRect(62, 50, 100, 68, kInk);
             // The left ends are 13 apart and the right ends 11, so the slats draw together as the
             // funnel narrows.
             for (int i = 0; i < 5; ++i)
                 im.DrawLine(26, 32.0f + 13.0f * i, 40, 36.0f + 11.0f * i, 3, kInkDark);
         }},
        {"exhaust", kEngineAccent,
         [](CImage& im) {
             im.DrawLine(14, 72, 70, 72, 14, kInk);
             im.FillRect(64, 58, 96, 86, kInk);
             im.FillCircle(96, 72, 14, kInk);
             im.FillCircle(96, 72, 8, kInkDark);
             im.FillCircle(30, 40, 9, kInkDark);
             im.FillCircle(46, 30, 7, kInkDark);
             im.FillCircle(60, 24, 5, kInkDark);
         }},
        {"throttlebody", kEngineAccent,
         [](CImage& im) {
             const Rgba hole = FaceAt(im, 60, 60);
             Ring(im, 60, 58, 38, 28, kInk, hole);
             // Each end is about 28.3 from the centre, just past the inner radius of 28, so the
             // plate spans the bore.
             im.DrawLine(40, 78, 80, 38, 9, kInk);
             im.FillCircle(60, 58, 6, kInkDark);
             im.FillRect(96, 54, 108, 62, kInk);
         }},
        {"camshaft", kEngineAccent,
         [](CImage& im) {
             im.DrawLine(12, 60, 108, 60, 8, kInk);
             for (int i = 0; i < 4; ++i) {
                 const float cx = 26.0f + 22.0f * i;
                 im.FillCircle(cx, 60, 11, kInk);
                 // Odd lobes point up and even ones down. Their centres are 14 from the shaft, so
                 // a lobe of radius 7 overlaps the disc of radius 11.
                 im.FillCircle(cx, i % 2 ? 46.0f : 74.0f, 7, kInk);
             }
         }},
        {"transmission", kEngineAccent,
         [](CImage& im) {
             Gear(im, 46, 64, 24, 10, kInk);
             // The centres are about 46 apart while the tooth radii reach 26.9 and 16.8, so the
             // second gear samples bare face for its hole.
             Gear(im, 84, 38, 15, 8, kInk);
         }},
        {"ecu", kEngineAccent,
         [](CImage& im) {
             // The strips run right across the chip in both directions; the body painted next
             // hides their middles and leaves 10 pixels of pin on each side.
             for (int i = 0; i < 6; ++i) {
                 im.FillRect(32 + 10 * i, 20, 36 + 10 * i, 100, kInkDark);
                 im.FillRect(20, 32 + 10 * i, 100, 36 + 10 * i, kInkDark);
             }
             im.FillRect(30, 30, 90, 90, kInk);
             im.FillRect(40, 40, 80, 80, {44, 52, 70, 255});
             im.FillCircle(48, 48, 4, kInk);
         }},
        {"piston", kEngineAccent,
         [](CImage& im) {
             im.FillRect(34, 18, 86, 58, kInk);
             for (int i = 0; i < 3; ++i)
                 im.FillRect(34, 24 + 7 * i, 86, 27 + 7 * i, kInkDark);
             im.FillCircle(60, 50, 6, kInkDark);
             im.DrawLine(60, 50, 52, 90, 12, kInk);
             Ring(im, 52, 94, 12, 6, kInk, kInkDark);
         }},
        {"engineblock", kEngineAccent,
         [](CImage& im) {
             EngineBlock(im);
             // (86, 32) lies on the block's upper rectangle, so this gear's hole comes out in kInk
             // and not in the face colour.
             Gear(im, 86, 32, 12, 8, kEngineAccent);
         }},
        {"sparkplug", kEngineAccent,
         [](CImage& im) {
             im.FillRect(52, 14, 68, 40, kInk);
             im.FillRect(44, 40, 76, 56, kInkDark);
             im.FillRect(50, 56, 70, 86, kInk);
             for (int i = 0; i < 4; ++i)
                 im.FillRect(48, 60 + 7 * i, 72, 62 + 7 * i, kInkDark);
             im.DrawLine(60, 86, 60, 96, 4, kInk);
             im.DrawLine(60, 98, 72, 98, 4, kInk);
             im.DrawLine(78, 90, 92, 82, 3, kEngineAccent);
             im.DrawLine(78, 100, 94, 104, 3, kEngineAccent);
         }},
        {"suspension", kHandlingAccent,
         [](CImage& im) {
             im.FillRect(52, 16, 68, 104, kInkDark);
             for (int i = 0; i < 7; ++i)
                 im.DrawLine(36, 24.0f + 11.0f * i, 84, 30.0f + 11.0f * i, 6, kInk);
             // The end plates come after the coils to cover the ends of the first and last turns.
             im.FillRect(34, 14, 86, 22, kInk);
             im.FillRect(34, 98, 86, 106, kInk);
         }},
        {"brakes", kHandlingAccent,
         [](CImage& im) {
             const Rgba hole = FaceAt(im, 60, 60);
             Ring(im, 56, 62, 40, 14, kInk, hole);
             for (int i = 0; i < 6; ++i) {
                 const float a = kPi * static_cast<float>(i) / 3.0f;
                 // At 26 from the centre with radius 3.5, the holes stay within the disc's band
                 // from 14 to 40.
                 im.FillCircle(56 + std::cos(a) * 26, 62 + std::sin(a) * 26, 3.5f, kInkDark);
             }
             im.DrawLine(86, 30, 98, 58, 16, kHandlingAccent);
         }},
        {"tyre", kHandlingAccent,
         [](CImage& im) {
             const Rgba hole = FaceAt(im, 60, 60);
             Ring(im, 60, 58, 44, 24, kInk, hole);
             for (int i = 0; i < 16; ++i) {
                 const float a = 2.0f * kPi * static_cast<float>(i) / 16.0f;
                 im.DrawLine(60 + std::cos(a) * 34, 58 + std::sin(a) * 34, 60 + std::cos(a) * 44,
                             58 + std::sin(a) * 44, 3, kInkDark);
             }
             // The rim stops at 18 and the tyre begins at 24, leaving a band of face colour
             // between them. The sample taken before the tyre was drawn serves both rings.
             Ring(im, 60, 58, 18, 8, kInkDark, hole);
         }},
        {"scales", kHandlingAccent,
         [](CImage& im) {
             // Corners in order round a trapezium, split into two triangles along the diagonal
             // from (30, 40) to (100, 96).
             const float x[4] = {30, 90, 100, 20};
             const float top[3] = {x[0], x[1], x[2]}, topY[3] = {40, 40, 96};
             const float low[3] = {x[0], x[2], x[3]}, lowY[3] = {40, 96, 96};
             im.FillTriangle(top, topY, kInk);
             im.FillTriangle(low, lowY, kInk);
             Ring(im, 60, 32, 12, 6, kInk, FaceAt(im, 60, 14));
             im.FillRect(42, 60, 48, 84, kInkDark);
             im.DrawLine(48, 72, 58, 60, 5, kInkDark);
             im.DrawLine(48, 72, 58, 84, 5, kInkDark);
             im.FillRect(64, 60, 70, 84, kInkDark);
             im.DrawLine(66, 61, 76, 72, 5, kInkDark);
             im.DrawLine(76, 72, 66, 84, 5, kInkDark);
         }},
    };
    bool ok = true;
    // The write stands before "&& ok", so one failure doesn't stop the remaining icons from being
    // written, yet the result stays false.
    for (const Entry& e : icons)
        ok = ctx.WriteData(std::string("ui/upgrades/") + e.name + ".png", EncodePng(Icon(e.accent, e.glyph))) && ok;

    // The spanner: a shaft with an open jaw at the top, on a dark disc so it reads over any icon.
    CImage spanner(48, 48, {0, 0, 0, 0});
    spanner.FillCircle(24, 24, 23, {14, 16, 22, 220});
    spanner.DrawLine(14, 36, 30, 18, 7, {255, 196, 40, 255});
    spanner.FillCircle(32, 16, 9, {255, 196, 40, 255});
    // The bite that opens the jaw: its far side reaches about 10.2 from the centre of the head,
    // past the head's radius of 9, so it breaks through the edge.
    spanner.FillCircle(36, 12, 4.5f, {14, 16, 22, 255});
    spanner.FillCircle(13, 37, 4, {255, 196, 40, 255});
    ok = ctx.WriteData("ui/icons/spanner.dds", EncodeDds(spanner, false)) && ok;

    return ok;
}

VELKARO_CONTENT_GENERATOR("garageart", BuildGarageArt);
