#pragma once
// The list of display modes an adapter offers, from what the video system reports.

#include "platform/gfx/Types.h"

#include <vector>

namespace gfx {

// Drops modes without a size or a known format and repeated ones, and sorts the rest by width,
// height, format and refresh rate. When nothing usable is left (a headless video driver reports
// a single 0 x 0 mode), the desktop mode is offered with the common sizes that fit inside it, at
// the desktop's refresh rate and format; a desktop without a size counts as 1024 x 768.
std::vector<DisplayMode> BuildModeList(const std::vector<DisplayMode>& reported, const DisplayMode& desktop);

// Width and height of the common sizes offered in that case, smallest first.
struct ModeSize {
    uint32_t width;
    uint32_t height;
};
const std::vector<ModeSize>& StandardModeSizes();

// True for the formats a display can be set to (X8R8G8B8, X1R5G5B5, R5G6B5, A2R10G10B10).
bool IsDisplayFormat(Format format);

}  // namespace gfx
