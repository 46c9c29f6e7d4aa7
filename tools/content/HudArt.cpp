// The HUD's art, drawn in code: the tachometer faces (one per redline band, the red zone from
// the redline up), the needle, the finish banner, the panels behind the lap and position
// figures, and the white damage and warning icons the HUD tints.

#include "tools/content/Generators.h"
#include "tools/content/ArtText.h"
#include "tools/content/ImageWriter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr float kPi = 3.14159265f;

// The needle's rotation at an engine speed, as the HUD turns it: 202 degrees at 0 rpm, 280
// degrees of sweep for 10000 rpm, counter-clockwise positive on screen.
float DialAngle(float rpm) { return 3.5255654f - rpm * 0.00048869225f; }
void  DialPoint(float cx, float cy, float radius, float rpm, float& x, float& y)
{
    const float a = DialAngle(rpm);
    x = cx + std::cos(a) * radius;
    y = cy - std::sin(a) * radius;
}

// An arc band between two radii over an rpm range.
void Arc(CImage& image, float cx, float cy, float r0, float r1, float rpm0, float rpm1, Rgba colour)
{
    const int steps = std::max(2, static_cast<int>((rpm1 - rpm0) / 20.0f));
    const float mid = (r0 + r1) * 0.5f;
    for (int i = 0; i < steps; ++i) {
        float x0, y0, x1, y1;
        DialPoint(cx, cy, mid, rpm0 + (rpm1 - rpm0) * i / steps, x0, y0);
        DialPoint(cx, cy, mid, rpm0 + (rpm1 - rpm0) * (i + 1) / steps, x1, y1);
        image.DrawLine(x0, y0, x1, y1, r1 - r0, colour);
    }
}

// A round dial of 256 x 256: smoked glass in a brushed bezel, ticks every 250 rpm, figures every
// 1000, a red band from the redline to 10000, "x1000 rpm" over the hub.
CImage TachoFace(FT_Face face, int redline)
{
    CImage image(256, 256, {0, 0, 0, 0});
    const float c = 127.5f;
    image.FillCircle(c, c, 127.0f, {8, 9, 12, 235});
    image.FillCircle(c, c, 124.0f, {120, 128, 142, 255});
    image.FillCircle(c, c, 121.0f, {40, 44, 52, 255});
    for (int r = 119; r > 0; --r) {
        const float t = static_cast<float>(r) / 119.0f;
        const auto v = static_cast<uint8_t>(10 + 18 * (1.0f - t) * (1.0f - t));
        image.FillCircle(c, c, static_cast<float>(r), {v, static_cast<uint8_t>(v + 2), static_cast<uint8_t>(v + 6), 230});
    }
    Arc(image, c, c, 100.0f, 112.0f, static_cast<float>(redline), 10000.0f, {214, 28, 24, 255});
    Arc(image, c, c, 110.0f, 112.0f, 0.0f, 10000.0f, {200, 206, 216, 255});
    for (int rpm = 0; rpm <= 10000; rpm += 250) {
        const bool major = rpm % 1000 == 0, half = rpm % 500 == 0;
        const float inner = major ? 92.0f : (half ? 98.0f : 103.0f);
        float x0, y0, x1, y1;
        DialPoint(c, c, inner, static_cast<float>(rpm), x0, y0);
        DialPoint(c, c, 111.0f, static_cast<float>(rpm), x1, y1);
        const Rgba tick = rpm >= redline ? Rgba{255, 96, 80, 255} : Rgba{236, 240, 246, 255};
        image.DrawLine(x0, y0, x1, y1, major ? 3.0f : 1.6f, tick);
        if (major) {
            float tx, ty;
            DialPoint(c, c, 76.0f, static_cast<float>(rpm), tx, ty);
            const std::string label = std::to_string(rpm / 1000);
            DrawCentredText(image, face, label.c_str(), 20, tx, ty, rpm >= redline ? Rgba{255, 96, 80, 255} : Rgba{236, 240, 246, 255});
        }
    }
    DrawCentredText(image, face, "x1000 rpm", 11, c, c - 36.0f, {150, 158, 172, 255});
    return image;
}

// The needle lies along +x from its pivot at (128, 16): a short counterweight left of the pivot,
// a tapering orange blade to the right, a dark hub cap over the pivot.
CImage Needle()
{
    CImage image(256, 32, {0, 0, 0, 0});
    const float px = 128.0f, py = 16.0f;
    const float bladeX[3] = {px - 4.0f, px + 108.0f, px - 4.0f}, bladeTopY[3] = {py - 4.0f, py - 0.8f, py + 4.0f};
    image.FillTriangle(bladeX, bladeTopY, {255, 120, 24, 255});
    const float tipX[3] = {px + 60.0f, px + 108.0f, px + 60.0f}, tipY[3] = {py - 2.0f, py, py + 2.0f};
    image.FillTriangle(tipX, tipY, {255, 222, 120, 255});
    image.DrawLine(px - 24.0f, py, px, py, 6.0f, {210, 96, 20, 255});
    image.FillCircle(px, py, 11.0f, {12, 13, 16, 255});
    image.FillCircle(px, py, 9.0f, {70, 76, 88, 255});
    image.FillCircle(px - 1.5f, py - 1.5f, 4.0f, {150, 158, 172, 255});
    return image;
}

// A rounded dark glass panel with a thin light rim, for the lap, position and time readouts.
CImage Panel(int w, int h)
{
    CImage image(w, h, {0, 0, 0, 0});
    const float r = 10.0f;
    auto inside = [&](float x, float y, float inset) {
        const float cx = std::clamp(x, r, w - r), cy = std::clamp(y, r, h - r);
        return std::hypot(x - cx, y - cy) <= r - inset;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float fx = x + 0.5f, fy = y + 0.5f;
            if (!inside(fx, fy, 0.0f))
                continue;
            if (!inside(fx, fy, 1.5f)) {
                image.Set(x, y, {170, 180, 198, 150});
                continue;
            }
            const float t = static_cast<float>(y) / static_cast<float>(h);
            const auto v = static_cast<uint8_t>(26 - 14 * t);
            image.Set(x, y, {v, static_cast<uint8_t>(v + 3), static_cast<uint8_t>(v + 9), 178});
        }
    return image;
}

// The finish banner: a chequered band with "FINISH" across it.
CImage FinishBanner(FT_Face face)
{
    CImage image(512, 96, {0, 0, 0, 0});
    for (int y = 8; y < 88; ++y)
        for (int x = 0; x < 512; ++x) {
            const bool dark = ((x / 16) + (y - 8) / 16) % 2 == 0;
            image.Set(x, y, dark ? Rgba{18, 18, 22, 235} : Rgba{236, 236, 240, 235});
        }
    image.FillRect(96, 18, 416, 78, {14, 16, 22, 245});
    image.FillRect(96, 18, 416, 20, {255, 150, 30, 255});
    image.FillRect(96, 76, 416, 78, {255, 150, 30, 255});
    DrawCentredText(image, face, "FINISH", 50, 256.0f, 48.0f, {255, 255, 255, 255});
    return image;
}

// White icons on clear: the HUD tints them with the damage or warning colour.
constexpr Rgba kWhite{255, 255, 255, 255};

CImage BodyPanel(bool horizontal)  // one side of the car's outline
{
    CImage image(horizontal ? 40 : 10, horizontal ? 10 : 64, {255, 255, 255, 0});
    image.FillRect(1, 1, image.Width() - 1, image.Height() - 1, kWhite);
    return image;
}

CImage Wheel()  // a suspension corner
{
    CImage image(12, 18, {255, 255, 255, 0});
    image.FillRect(2, 1, 10, 17, kWhite);
    return image;
}

CImage EngineIcon()
{
    CImage image(22, 18, {255, 255, 255, 0});
    image.FillRect(3, 5, 19, 16, kWhite);
    image.FillRect(6, 2, 16, 5, kWhite);
    image.FillRect(0, 8, 3, 13, kWhite);
    image.FillRect(19, 8, 22, 13, kWhite);
    return image;
}

CImage RadiatorIcon()
{
    CImage image(24, 10, {255, 255, 255, 0});
    image.FillRect(0, 0, 24, 2, kWhite);
    image.FillRect(0, 8, 24, 10, kWhite);
    for (int x = 0; x < 24; x += 4)
        image.FillRect(x, 2, x + 2, 8, kWhite);
    return image;
}

CImage GearboxIcon()
{
    CImage image(18, 18, {255, 255, 255, 0});
    for (int x : {2, 8, 14})
        image.FillRect(x, 2, x + 2, 16, kWhite);
    image.FillRect(2, 8, 16, 10, kWhite);
    return image;
}

bool BuildHudArt(const ContentContext& ctx)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        ctx.Error("hud art: FreeType does not start");
        return false;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, kArtFace, 0, &face) != 0) {
        ctx.Error("hud art: cannot open %s", kArtFace);
        FT_Done_FreeType(library);
        return false;
    }
    bool ok = true;
    for (int redline : {6000, 6250, 6500, 6750, 7000, 7250, 7500})
        ok = ctx.WriteData("ui/hud/Tacho" + std::to_string(redline) + ".dds", EncodeDds(TachoFace(face, redline), false)) && ok;
    ok = ctx.WriteData("ui/hud/TachoNeedle.dds", EncodeDds(Needle(), false)) && ok;
    ok = ctx.WriteData("ui/hud/finish.dds", EncodeDds(FinishBanner(face), false)) && ok;
    ok = ctx.WriteData("ui/hud/panel.dds", EncodeDds(Panel(200, 64), false)) && ok;
    ok = ctx.WriteData("ui/hud/panelwide.dds", EncodeDds(Panel(300, 96), false)) && ok;
    ok = ctx.WriteData("ui/hud/menupanel.dds", EncodeDds(Panel(360, 260), false)) && ok;
    ok = ctx.WriteData("ui/hud/bodyh.dds", EncodeDds(BodyPanel(true), false)) && ok;
    ok = ctx.WriteData("ui/hud/bodyv.dds", EncodeDds(BodyPanel(false), false)) && ok;
    ok = ctx.WriteData("ui/hud/wheel.dds", EncodeDds(Wheel(), false)) && ok;
    ok = ctx.WriteData("ui/hud/engine.dds", EncodeDds(EngineIcon(), false)) && ok;
    ok = ctx.WriteData("ui/hud/radiator.dds", EncodeDds(RadiatorIcon(), false)) && ok;
    ok = ctx.WriteData("ui/hud/gearbox.dds", EncodeDds(GearboxIcon(), false)) && ok;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("hudart", BuildHudArt);
