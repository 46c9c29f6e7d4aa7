// The fixed textures start-up loads beside the particles: the blank shadow map, the skid-mark
// tread, the minimap's car marker and frame, the odometer drum and the car body scratches.

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

float Smoothstep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Nothing in shadow: the fully lit value everywhere.
CImage BlankShadowMap() { return CImage(16, 16, Rgba{255, 255, 255, 255}); }

// The ribbon runs u across the tyre and v along the road; the vertex colour tints it, so the
// tread is white with the rubber's coverage in alpha: soft shoulders and lengthwise grooves.
CImage SkidTread()
{
    CImage image(32, 64, Rgba{255, 255, 255, 0});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) {
            const float u        = (static_cast<float>(x) + 0.5f) / 32.0f;
            const float shoulder = Smoothstep(0.0f, 0.18f, u) * Smoothstep(1.0f, 0.82f, u);
            const bool  groove   = (x >= 9 && x <= 10) || (x >= 21 && x <= 22);
            const float grain    = static_cast<float>(HashNoise(31u, x, y / 2) & 0xFF) / 255.0f;
            const float a        = shoulder * (groove ? 0.35f : 0.85f) * (0.8f + 0.2f * grain);
            image.Set(x, y, Rgba{255, 255, 255, Byte(a)});
        }
    return image;
}

// An arrowhead pointing the way the car faces (up): white so the marker's colour shows, with a
// dark outline so it reads on the track, notched at the back.
CImage MinimapCar()
{
    CImage image(32, 32, Rgba{255, 255, 255, 0});
    auto inside = [](float px, float py, float grow) {
        // Tip (16, 2), back corners (4, 30) and (28, 30), notch back to (16, 22); grow widens it.
        const float halfWidth = (py - 2.0f) / 28.0f * 12.0f + grow;
        const float notch = 22.0f + std::fabs(px - 16.0f) * (8.0f / 12.0f) - grow;
        return py >= 2.0f - grow && py <= 30.0f + grow && std::fabs(px - 16.0f) <= halfWidth && py <= notch;
    };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            if (inside(px, py, 0.0f))
                image.Set(x, y, Rgba{255, 255, 255, 255});
            else if (inside(px, py, 1.5f))
                image.Set(x, y, Rgba{20, 20, 20, 230});
        }
    return image;
}

// The minimap's ground: a dark translucent panel with a rounded light rim.
CImage MinimapRect()
{
    constexpr int kSize = 128;
    CImage image(kSize, kSize, Rgba{0, 0, 0, 0});
    const float half = kSize / 2.0f, corner = 14.0f;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float px = std::fabs(static_cast<float>(x) + 0.5f - half) - (half - corner - 1.0f);
            const float py = std::fabs(static_cast<float>(y) + 0.5f - half) - (half - corner - 1.0f);
            const float outside = std::hypot(std::max(px, 0.0f), std::max(py, 0.0f)) + std::min(std::max(px, py), 0.0f);
            const float inside = 1.0f - Smoothstep(corner - 1.0f, corner, outside);
            const float rim    = Smoothstep(corner - 4.0f, corner - 2.5f, outside) * inside;
            const float shade  = 0.10f + 0.05f * static_cast<float>(y) / kSize;
            const float r      = shade + rim * (0.85f - shade);
            image.Set(x, y, Rgba{Byte(r), Byte(r * 1.02f), Byte(r * 1.08f), Byte(inside * (0.62f + 0.35f * rim))});
        }
    return image;
}

// The odometer drums: seven cells of 16 pixels, lit in the middle and dark at the top and bottom
// edges as a rolling drum is; the rightmost drum (tenths) is red, as a real one is. The HUD shows
// the digits' height of the top rows (the body font's "8", about 16 pixels), so the drums are
// shaded over those; the rest of the 256 x 32 target is a plain dark bezel.
constexpr int kDrumRows = 17;

CImage OdometerWheel()
{
    CImage image(256, 32, Rgba{12, 12, 14, 255});
    for (int y = 0; y < kDrumRows; ++y) {
        const float t    = (static_cast<float>(y) + 0.5f) / static_cast<float>(kDrumRows);
        const float drum = 0.35f + 0.65f * std::sin(t * 3.14159265f);
        for (int x = 0; x < 7 * 16; ++x) {
            const int  column = x / 16;
            const bool edge   = x % 16 == 0 || x % 16 == 15;
            const bool tenths = column == 6;
            Rgba c = tenths ? Rgba{Byte(0.55f * drum), Byte(0.07f * drum), Byte(0.06f * drum), 255}
                            : Rgba{Byte(0.16f * drum), Byte(0.16f * drum), Byte(0.17f * drum), 255};
            if (edge)
                c = Rgba{6, 6, 6, 255};
            image.Set(x, y, c);
        }
    }
    return image;
}

// Scratches on paint: thin bright strokes of bare metal over a faint scuff, in alpha so the
// damage blend lays them over the body colour.
CImage CarScratches()
{
    constexpr int kSize = 256;
    CImage image(kSize, kSize, Rgba{200, 200, 205, 0});
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint32_t n = HashNoise(97u, x / 4, y / 4) & 0xFF;
            image.Set(x, y, Rgba{170, 170, 175, static_cast<uint8_t>(n / 8)});
        }
    for (int s = 0; s < 90; ++s) {
        const uint32_t h = HashNoise(5u, s, 0);
        const float x0 = static_cast<float>(h % kSize), y0 = static_cast<float>((h >> 8) % kSize);
        const float angle = static_cast<float>((h >> 16) % 628) / 100.0f * 0.25f - 0.4f;
        const float length = 20.0f + static_cast<float>((h >> 24) % 60);
        const float x1 = x0 + std::cos(angle) * length, y1 = y0 + std::sin(angle) * length;
        image.DrawLine(x0, y0, x1, y1, 1.0f + static_cast<float>(s % 3) * 0.5f, Rgba{235, 235, 240, 210});
    }
    return image;
}

bool BuildFixedTextures(const ContentContext& ctx)
{
    bool ok = ctx.WriteData("blankshadowmap.dds", EncodeDds(BlankShadowMap(), false));
    ok      = ctx.WriteData("skid.dds", EncodeDds(SkidTread())) && ok;
    ok      = ctx.WriteData("minimapcar.dds", EncodeDds(MinimapCar())) && ok;
    ok      = ctx.WriteData("minimaprect.dds", EncodeDds(MinimapRect())) && ok;
    ok      = ctx.WriteData("odowheel.dds", EncodeDds(OdometerWheel(), false)) && ok;
    ok      = ctx.WriteData("carscratches.dds", EncodeDds(CarScratches())) && ok;
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("fixedtextures", BuildFixedTextures);
