// Skid-mark ribbons as the race scene writes them: their fade and their shape.

#include "game/app/SceneGeometry.h"

#include "game/vehicles/Skidmarks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SkidmarkRibbon, StripAlphaHoldsFifteenSecondsThenFadesOverFive)
{
    struct Case {
        bool    active;
        int32_t age;
        int32_t alpha;
    } cases[] = {{true, 5000, 160}, {false, 0, 160}, {false, 735, 160}, {false, 857, 80},
                 {false, 980, 0},   {false, 2000, 0}};
    for (const Case& c : cases) {
        CSkidmark strip;
        strip.active = c.active;
        strip.age = c.age;
        EXPECT_EQ(SkidmarkStripAlpha(strip), c.alpha) << "active " << c.active << " age " << c.age;
    }
}

TEST(SkidmarkRibbon, TwoTrianglesASegmentAcrossTheWheelTrack)
{
    CSkidmark strip;
    strip.Begin({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 0xFF202020);
    std::vector<SceneVertex> out;
    AppendSkidmarkRibbon(strip, 0.5f, out);
    EXPECT_TRUE(out.empty()) << "one point is no ribbon";

    strip.AddPoint({0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 0.5f, 0xFF202020);
    strip.AddPoint({0.0f, 0.0f, 2.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 0xFF202020);
    strip.active = false;
    AppendSkidmarkRibbon(strip, 0.5f, out);
    ASSERT_EQ(out.size(), 2u * 6u);
    for (const SceneVertex& v : out) {
        EXPECT_NEAR(std::abs(v.x), kSkidmarkHalfWidth, 1e-5f) << "across the direction of travel";
        EXPECT_NEAR(v.y, kSkidmarkLift, 1e-5f);
        EXPECT_EQ(v.colour & 0xFFFFFFu, 0x202020u);
    }
    // Alpha: the point's strength times the strip's 160.
    EXPECT_EQ(out[0].colour >> 24, 160u);
    EXPECT_EQ(out[2].colour >> 24, 80u);  // the second point, at half strength
    EXPECT_FLOAT_EQ(out[11].z, 2.0f);

    // An old finished strip has faded out and writes nothing.
    strip.age = 49 * 20;
    out.clear();
    AppendSkidmarkRibbon(strip, 0.5f, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
