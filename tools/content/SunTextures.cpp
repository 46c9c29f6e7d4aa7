// The sun's fixed textures and the minimap's track strip: the glow drawn over the sky, the
// highlight the track's specular pass reflects, the small sun disc of the environment maps, and
// the white strip the minimap and the dyno chart draw their lines with.

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A radial light: a hot core of coreRadius, a halo falling off as haloPower, and faint rays.
// Radii are fractions of the half size; the edge is fully clear so the quad never shows.
CImage SunImage(int size, float coreRadius, float haloPower, float rays)
{
    CImage image(size, size, Rgba{255, 255, 255, 0});
    const float half = static_cast<float>(size) * 0.5f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f - half) / half;
            const float dy = (static_cast<float>(y) + 0.5f - half) / half;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float edge = std::clamp(1.0f - d, 0.0f, 1.0f);
            const float core = std::clamp((coreRadius * 1.15f - d) / (coreRadius * 0.3f), 0.0f, 1.0f);
            const float halo = std::pow(edge, haloPower);
            const float ray = rays * std::pow(std::fabs(std::cos(std::atan2(dy, dx) * 6.0f)), 24.0f) * edge * edge;
            const float a = std::clamp(core + 0.55f * halo + ray, 0.0f, 1.0f);
            // White in the core, warming towards the rim of the halo.
            const float warm = 1.0f - core;
            image.Set(x, y, Rgba{255, Byte(1.0f - 0.08f * warm), Byte(1.0f - 0.3f * warm), Byte(a)});
        }
    return image;
}

bool BuildSunTextures(const ContentContext& ctx)
{
    bool ok = ctx.WriteData("sun.dds", EncodeDds(SunImage(128, 0.16f, 2.2f, 0.12f)));
    ok = ctx.WriteData("suntrackspecular.dds", EncodeDds(SunImage(64, 0.3f, 3.0f, 0.0f))) && ok;
    ok = ctx.WriteData("sunenvmap.dds", EncodeDds(SunImage(32, 0.35f, 4.0f, 0.0f))) && ok;
    ok = ctx.WriteData("minimaptrack.dds", EncodeDds(CImage(16, 16, Rgba{255, 255, 255, 255}))) && ok;
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("suntextures", BuildSunTextures);
