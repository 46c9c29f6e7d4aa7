// data/skydome: the dome every track's sky is drawn on, and its daylight texture.
#include <cmath>

#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/MeshWriter.h"

namespace {

bool BuildSkyDome(const ContentContext& ctx)
{
    constexpr int   kRings    = 12;
    constexpr int   kSegments = 32;
    constexpr float kRadius   = 4000.0f;
    CMeshBuilder dome;
    dome.BeginSubset("sky", "clearsky.dds", "prelitsky");
    // From the zenith to a little below the horizon, so no gap shows under distant hills.
    for (int r = 0; r <= kRings; ++r)
    {
        const float polar = (kPi * 0.5f + 0.12f) * static_cast<float>(r) / kRings;
        for (int s = 0; s <= kSegments; ++s)
        {
            const float azimuth = 2.0f * kPi * static_cast<float>(s) / kSegments;
            const Vec3 p{kRadius * std::sin(polar) * std::cos(azimuth), kRadius * std::cos(polar),
                         kRadius * std::sin(polar) * std::sin(azimuth)};
            const Vec3 inward = Normalize(-p);
            // The zenith ring is one point: each of its copies sits over the middle of its fan
            // triangle, so the texture does not swirl into the pole.
            const float u = (static_cast<float>(s) + (r == 0 ? 0.5f : 0.0f)) / kSegments;
            dome.AddVertex(p, inward, 0xFFFFFFFFu, u, std::min(1.0f, static_cast<float>(r) / kRings));
        }
    }
    for (int r = 0; r < kRings; ++r)
        for (int s = 0; s < kSegments; ++s)
        {
            const int a = r * (kSegments + 1) + s;
            const int b = a + kSegments + 1;
            // Clockwise seen from inside, the side the camera is on; the zenith ring is a fan, with
            // no triangle of zero area.
            if (r == 0)
                dome.AddTriangle(a, b, b + 1);
            else
                dome.AddQuad(a, b, b + 1, a + 1);
        }
    MeshSource source = dome.Finish();
    source.inPhysicsList  = false;
    source.castsShadow    = false;
    source.receivesEnvMap = false;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!EncodeMesh(source, bytes, error))
    {
        ctx.Error("skydome: %s", error.c_str());
        return false;
    }
    CImage sky(64, 256);
    sky.VerticalGradient({70, 120, 200, 255}, {215, 228, 240, 255});
    // A few long clouds near the horizon. u wraps round the dome, so a cloud that runs off one
    // edge of the picture goes on at the other and no seam shows where the two edges meet.
    const int width = sky.Width();
    for (int i = 0; i < 18; ++i)
    {
        const float x = static_cast<float>(HashNoise(7, i, 0) % static_cast<uint32_t>(width));
        const float y = 150.0f + static_cast<float>(HashNoise(7, i, 1) % 90);
        for (int k = -2; k <= 2; ++k)
            for (int wrap = -1; wrap <= 1; ++wrap)
                sky.FillCircle(x + static_cast<float>(k) * 5.0f + static_cast<float>(wrap * width), y,
                               4.0f + static_cast<float>(HashNoise(7, i, k + 5) % 4), {250, 250, 252, 110});
    }
    return ctx.WriteData("skydome/skydome.msh", bytes) && ctx.WriteData("skydome/clearsky.dds", EncodeDds(sky));
}

} // namespace

VELKARO_CONTENT_GENERATOR("skydome", BuildSkyDome);
