// The art of the car selection and the career hub, drawn in code: the studio floor the preview
// cars turn on, the paint swatch the skin carousel tints with each skin's colour, and the hub's
// backdrop for a career without a car.

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>

namespace {

// The floor: a pale polished studio floor with a faint tile seam grid, fading out to nothing
// towards its edge so the 20 m quad has no visible border.
CImage Floor()
{
    constexpr int kSize = 512;
    CImage image(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float u = (x + 0.5f) / kSize * 2.0f - 1.0f, v = (y + 0.5f) / kSize * 2.0f - 1.0f;
            const float r = std::sqrt(u * u + v * v);
            const float fade = std::clamp(1.0f - (r - 0.25f) / 0.7f, 0.0f, 1.0f);
            // Tiles of 1.25 m: a 20 m floor holds 16 of them across.
            const float tu = std::fabs(std::fmod((u + 1.0f) * 8.0f, 1.0f) - 0.5f);
            const float tv = std::fabs(std::fmod((v + 1.0f) * 8.0f, 1.0f) - 0.5f);
            const bool  seam = tu > 0.485f || tv > 0.485f;
            const float shade = (seam ? 0.62f : 0.9f) - 0.18f * r;
            const auto  c = static_cast<uint8_t>(std::clamp(shade, 0.0f, 1.0f) * 255.0f);
            image.Set(x, y, {c, c, static_cast<uint8_t>(std::min(255, c + 6)),
                             static_cast<uint8_t>(fade * fade * (3.0f - 2.0f * fade) * 255.0f)});
        }
    image.AddNoise(2323, 3);
    return image;
}

// The skin swatch: a white rounded chip with a soft top light, tinted by the widget's colour.
CImage ColourIcon()
{
    constexpr int kW = 56, kH = 32;
    CImage image(kW, kH, {0, 0, 0, 0});
    const float radius = 7.0f;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float dx = std::max({radius - (x + 0.5f), (x + 0.5f) - (kW - radius), 0.0f});
            const float dy = std::max({radius - (y + 0.5f), (y + 0.5f) - (kH - radius), 0.0f});
            const float d = std::sqrt(dx * dx + dy * dy);
            const float cover = std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
            if (cover <= 0.0f)
                continue;
            const float light = 1.0f - 0.35f * (y / static_cast<float>(kH));
            const bool  rim = d > radius - 2.0f;
            const auto  c = static_cast<uint8_t>((rim ? 0.7f : light) * 255.0f);
            image.Set(x, y, {c, c, c, static_cast<uint8_t>(cover * 255.0f)});
        }
    return image;
}

// The hub without a car: an empty showroom, a spotlit circle on the floor waiting for a car.
CImage EmptyShowroom()
{
    CImage image(1280, 800);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1280; ++x) {
            const float nx = (x - 640.0f) / 640.0f, ny = (y - 400.0f) / 400.0f;
            float light = std::clamp(1.0f - 0.55f * (nx * nx + ny * ny), 0.0f, 1.0f) * 0.55f;
            if (y > 470) {  // the floor, with the spot's pool of light
                const float fx = (x - 640.0f) / 420.0f, fy = (y - 560.0f) / 80.0f;
                light += 0.35f * std::exp(-(fx * fx + fy * fy) * 1.4f);
            } else {
                light *= 0.8f + 0.2f * (y / 470.0f);
            }
            const float k = std::clamp(light, 0.0f, 1.0f);
            image.Set(x, y, {static_cast<uint8_t>(12 + 70 * k), static_cast<uint8_t>(14 + 80 * k),
                             static_cast<uint8_t>(20 + 100 * k), 255});
        }
    image.FillRect(0, 470, 1280, 472, {60, 70, 92, 255});
    image.AddNoise(515, 3);
    return image;
}

bool BuildFrontEndArt(const ContentContext& ctx)
{
    bool ok = ctx.WriteData("ui/carselect/floor.dds", EncodeDds(Floor()));
    ok = ctx.WriteData("ui/common/coloricon.png", EncodePng(ColourIcon())) && ok;
    ok = ctx.WriteData("ui/bkg.dds", EncodeDds(EmptyShowroom(), false)) && ok;
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("frontendart", BuildFrontEndArt);
