// The rules of the race overlays: the ghost's fade with distance, the odometer's drums and the
// racing line's colour by how much too fast the car is.

#include "game/app/RaceOverlays.h"

#include <gtest/gtest.h>

namespace {

TEST(RaceOverlays, GhostFadesInFromFiveToNineUnits)
{
    const struct {
        float distance, alpha, shadow;
    } cases[] = {{0.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}, {6.0f, 0.15f, 0.25f}, {7.0f, 0.3f, 0.5f},
                 {8.5f, 0.525f, 0.875f}, {9.0f, 0.6f, 1.0f}, {40.0f, 0.6f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_FLOAT_EQ(GhostCarAlpha(c.distance), c.alpha);
        EXPECT_FLOAT_EQ(GhostShadowStrength(c.distance), c.shadow);
    }
}

TEST(RaceOverlays, OdometerDrumsRollOnlyBehindNines)
{
    const struct {
        float metres;
        bool  imperial;
        float drums[kOdometerDigits];
    } cases[] = {
        {0.0f, false, {0, 0, 0, 0, 0, 0, 0}},
        // 0.95 km: the tenths halfway from 9 to 0, the kilometres halfway from 0 to 1.
        {950.0f, false, {0, 0, 0, 0, 0, 0.5f, 9.5f}},
        {12345.0f, false, {0, 0, 0, 0, 1, 2, 3.45f}},
        {99950.0f, false, {0, 0, 0, 0.5f, 9.5f, 9.5f, 9.5f}},
        {1609.0f * 2.5f, true, {0, 0, 0, 0, 0, 2, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metres);
        float drums[kOdometerDigits];
        OdometerDrums(c.metres, c.imperial, drums);
        for (int d = 0; d < kOdometerDigits; ++d)
            EXPECT_NEAR(drums[d], c.drums[d], 1e-3f) << "drum " << d;
    }
}

TEST(RaceOverlays, RacingLineShowsOnlyWhereTheCarIsTooFast)
{
    const struct {
        int32_t  d;
        uint32_t argb;
    } cases[] = {{-20, 0x0000FF00u},  // slower: clear
                 {6, 0x00BCAA00u}, {7, 0x05C6A500u}, {10, 0x32E49600u}, {20, 0x5CFF6400u}, {60, 0x5CFF0000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(RacingLineColour(c.d), c.argb);
    }
}

}  // namespace
