// Particle textures and the small fixed textures drawn with them: the smoke atlas (30 frames of
// 32 x 32, 6 columns by 5 rows, on a 256 x 256 image so any loader keeps its size), the spark
// glow, the dirt clump and the plain white square.

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Draws three particle textures and a white square entirely from arithmetic, then encodes each one
// and writes it out as DDS. Each drawing function fills its own image pixel by pixel: distance
// from the centre gives the alpha, and noise or a falloff curve gives the colour. Smoothstep
// supplies the soft edges of the smoke and the dirt. The functions share no changing state, so
// their order does not matter.
constexpr int kFrame   = 32;
constexpr int kColumns = 6;
constexpr int kFrames  = 30;

float Smoothstep(float edge0, float edge1, float x)
{
    // The edges must differ, as equal ones would divide by zero. Halfway between them t is 0.5 and
    // the result is 0.5.
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A puff that grows and thins out over its frames: white, soft-edged, with grain of its own.
CImage SmokeAtlas()
{
    // Six columns by five rows cover 192 x 160 pixels; the rest keeps this transparent white.
    CImage atlas(256, 256, Rgba{255, 255, 255, 0});
    for (int f = 0; f < kFrames; ++f) {
        const int   ox     = (f % kColumns) * kFrame;
        const int   oy     = (f / kColumns) * kFrame;
        const float age    = static_cast<float>(f) / static_cast<float>(kFrames - 1);
        // Grows from 9 to 15 pixels, staying under the 16 of half a frame so that no puff reaches
        // into its neighbour.
        const float radius = 9.0f + 6.0f * age;
        const float peak   = 0.9f - 0.6f * age;
        for (int y = 0; y < kFrame; ++y)
            for (int x = 0; x < kFrame; ++x) {
                const float dx    = static_cast<float>(x) + 0.5f - kFrame / 2.0f;
                const float dy    = static_cast<float>(y) + 0.5f - kFrame / 2.0f;
                const float d     = std::sqrt(dx * dx + dy * dy);
                // Grain smoothed between 4-pixel cells, so a puff reads as a cloud rather than blocks.
                const float gx = static_cast<float>(x) / 4.0f, gy = static_cast<float>(y) / 4.0f;
                const int   cx = static_cast<int>(gx), cy = static_cast<int>(gy);
                const float fx = gx - static_cast<float>(cx), fy = gy - static_cast<float>(cy);
                auto cell = [&](int i, int j) {
                    // The frame number seeds the noise, so the grain differs from frame to frame.
                    // The low byte becomes 0 to 1.
                    return static_cast<float>(HashNoise(static_cast<uint32_t>(f + 1), i, j) & 0xFF) / 255.0f;
                };
                // Bilinear blend of the four surrounding cells: x = 6 gives gx 1.5, so cells 1 and
                // 2 count half each.
                const float grain = (cell(cx, cy) * (1.0f - fx) + cell(cx + 1, cy) * fx) * (1.0f - fy)
                                    + (cell(cx, cy + 1) * (1.0f - fx) + cell(cx + 1, cy + 1) * fx) * fy;
                // Full strength out to 30% of the radius, then fading to nothing at the radius.
                // Grain takes away at most a quarter.
                const float a     = peak * (1.0f - Smoothstep(radius * 0.3f, radius, d)) * (0.75f + 0.25f * grain);
                // Ranges from 215 to 255, so it cannot wrap in a byte.
                const uint8_t shade = static_cast<uint8_t>(215 + static_cast<int>(40.0f * grain));
                atlas.Set(ox + x, oy + y, Rgba{shade, shade, shade, static_cast<uint8_t>(std::lround(a * 255.0f))});
            }
    }
    return atlas;
}

CImage Sparkle()
{
    CImage image(32, 32, Rgba{255, 255, 255, 0});
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float dx   = static_cast<float>(x) - 15.5f;
            const float dy   = static_cast<float>(y) - 15.5f;
            const float d    = std::sqrt(dx * dx + dy * dy) / 16.0f;
            const float glow = std::clamp(1.0f - d, 0.0f, 1.0f);
            // The cube falls faster than the squared alpha, so only the middle turns white while
            // the rim stays orange. At glow 0.5 the core is 0.125, giving green 206, blue 136 and
            // alpha 64.
            const float core = glow * glow * glow;
            image.Set(x, y, Rgba{255, static_cast<uint8_t>(200 + 55 * core), static_cast<uint8_t>(120 + 135 * core),
                                 static_cast<uint8_t>(std::lround(255.0f * glow * glow))});
        }
    return image;
}

CImage DirtClump()
{
    CImage image(32, 32, Rgba{96, 72, 44, 0});
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float dx    = static_cast<float>(x) - 15.5f;
            const float dy    = static_cast<float>(y) - 15.5f;
            // Five lobes around the clump swing its radius between 8 and 14 pixels, which leaves
            // the image border transparent.
            const float lumpy = 11.0f + 3.0f * std::sin(std::atan2(dy, dx) * 5.0f);
            const float d     = std::sqrt(dx * dx + dy * dy);
            const float a     = 1.0f - Smoothstep(lumpy - 2.0f, lumpy, d);
            const int   grain = static_cast<int>(HashNoise(7u, x, y) % 30u);
            image.Set(x, y, Rgba{static_cast<uint8_t>(80 + grain), static_cast<uint8_t>(60 + grain),
                                 static_cast<uint8_t>(36 + grain / 2), static_cast<uint8_t>(std::lround(a * 255.0f))});
        }
    return image;
}

bool BuildParticleTextures(const ContentContext& ctx)
{
    bool ok = ctx.WriteData("particles/smoke6x6_30f.dds", EncodeDds(SmokeAtlas()));
    // The write stands before "&& ok" so that an earlier failure does not skip the remaining
    // textures.
    ok      = ctx.WriteData("sparkle.dds", EncodeDds(Sparkle())) && ok;
    ok      = ctx.WriteData("dirtclump.dds", EncodeDds(DirtClump())) && ok;
    ok      = ctx.WriteData("white16x16.dds", EncodeDds(CImage(16, 16, Rgba{255, 255, 255, 255}))) && ok;
    return ok;
}

}  // namespace

VELKARO_CONTENT_GENERATOR("particles", BuildParticleTextures);
