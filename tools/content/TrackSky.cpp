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
            dome.AddVertex(p, inward, 0xFFFFFFFFu, static_cast<float>(s) / kSegments,
                           std::min(1.0f, static_cast<float>(r) / kRings));
        }
    }
    for (int r = 0; r < kRings; ++r)
        for (int s = 0; s < kSegments; ++s)
        {
            const int a = r * (kSegments + 1) + s;
            const int b = a + kSegments + 1;
            dome.AddQuad(a, a + 1, b + 1, b);  // seen from inside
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
    // A few long clouds near the horizon.
    for (int i = 0; i < 18; ++i)
    {
        const float x = static_cast<float>(HashNoise(7, i, 0) % 64);
        const float y = 150.0f + static_cast<float>(HashNoise(7, i, 1) % 90);
        for (int k = -2; k <= 2; ++k)
            sky.FillCircle(x + static_cast<float>(k) * 5.0f, y, 4.0f + static_cast<float>(HashNoise(7, i, k + 5) % 4), {250, 250, 252, 110});
    }
    return ctx.WriteData("skydome/skydome.msh", bytes) && ctx.WriteData("skydome/clearsky.dds", EncodeDds(sky));
}

} // namespace

VELKARO_CONTENT_GENERATOR("skydome", BuildSkyDome);
