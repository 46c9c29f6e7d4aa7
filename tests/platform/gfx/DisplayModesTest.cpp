/*
 * Checks how the list of display modes is put together and which formats count as display formats.
 * The functions take plain values and return plain values, so no window or context is needed. Each
 * table row gives the reported modes and the desktop, and the result must match exactly.
 */
#include "platform/gfx/DisplayModes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gfx::DisplayMode;
using gfx::Format;

constexpr Format X = Format::X8R8G8B8;
constexpr Format R = Format::R5G6B5;

struct ModeCase {
    const char*              name;
    std::vector<DisplayMode> reported;
    DisplayMode              desktop;
    std::vector<DisplayMode> expected;
};

TEST(DisplayModes, BuildModeListTable)
{
    // Modes read width, height, refresh, format. In the first row five modes become four: the
    // repeated 1024 x 768 at 60 goes, and format is compared before refresh. In the last row 1024
    // x 768 is left out because it does not fit inside 1000 x 700.
    const std::vector<ModeCase> cases = {
        {"sorted by width, height, format, refresh, repeats dropped",
         {{1024, 768, 75, X}, {800, 600, 60, X}, {1024, 768, 60, X}, {1024, 768, 60, X}, {800, 600, 60, R}},
         {1024, 768, 60, X},
         {{800, 600, 60, X}, {800, 600, 60, R}, {1024, 768, 60, X}, {1024, 768, 75, X}}},
        {"modes without size or known format are dropped",
         {{0, 0, 0, X}, {640, 480, 60, Format::Unknown}, {640, 480, 60, X}},
         {640, 480, 60, X},
         {{640, 480, 60, X}}},
        {"headless: desktop plus the common sizes inside it",
         {{0, 0, 0, Format::Unknown}},
         {1024, 768, 0, X},
         {{640, 480, 0, X}, {800, 600, 0, X}, {1024, 768, 0, X}}},
        {"headless with a wide desktop keeps sizes that fit both ways",
         {},
         {1366, 768, 60, X},
         {{640, 480, 60, X}, {800, 600, 60, X}, {1024, 768, 60, X}, {1280, 720, 60, X}, {1366, 768, 60, X}}},
        {"headless desktop without size counts as 1024 x 768 X8R8G8B8",
         {{0, 0, 0, Format::Unknown}},
         {0, 0, 0, Format::Unknown},
         {{640, 480, 0, X}, {800, 600, 0, X}, {1024, 768, 0, X}}},
        {"an odd desktop size is offered itself",
         {},
         {1000, 700, 0, X},
         {{640, 480, 0, X}, {800, 600, 0, X}, {1000, 700, 0, X}}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole vectors, so the order and the number of modes count as well as their
        // values.
        EXPECT_EQ(gfx::BuildModeList(c.reported, c.desktop), c.expected);
    }
}

TEST(DisplayModes, DisplayFormats)
{
    EXPECT_TRUE(gfx::IsDisplayFormat(Format::X8R8G8B8));
    EXPECT_TRUE(gfx::IsDisplayFormat(Format::A2R10G10B10));
    EXPECT_TRUE(gfx::IsDisplayFormat(Format::R5G6B5));
    EXPECT_TRUE(gfx::IsDisplayFormat(Format::X1R5G5B5));
    EXPECT_FALSE(gfx::IsDisplayFormat(Format::A8R8G8B8));  // a back-buffer format, not a display's
    EXPECT_FALSE(gfx::IsDisplayFormat(Format::Unknown));
}

}  // namespace
