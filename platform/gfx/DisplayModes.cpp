/*
 * Filters, sorts and removes repeats from a display adapter's modes. BuildModeList keeps the
 * reported modes that have a size and pass IsDisplayFormat; if none is left it makes a list from
 * the desktop mode and StandardModeSizes. Both paths end in the same sort by ModeLess.
 */
#include "platform/gfx/DisplayModes.h"

#include <algorithm>
#include <tuple>

namespace gfx {

namespace {

// Compares width first, then height, format and refresh rate, so equal modes end up side by side,
// which std::unique in BuildModeList needs.
bool ModeLess(const DisplayMode& a, const DisplayMode& b)
{
    return std::make_tuple(a.width, a.height, static_cast<uint32_t>(a.format), a.refreshRate) <
           std::make_tuple(b.width, b.height, static_cast<uint32_t>(b.format), b.refreshRate);
}

}  // namespace

const std::vector<ModeSize>& StandardModeSizes()
{
    static const std::vector<ModeSize> sizes = {
        {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 800},
        {1280, 960},  {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200},
        {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160},
    };
    return sizes;
}

bool IsDisplayFormat(Format format)
{
    return format == Format::X8R8G8B8 || format == Format::X1R5G5B5 || format == Format::R5G6B5 ||
           format == Format::A2R10G10B10;
}

std::vector<DisplayMode> BuildModeList(const std::vector<DisplayMode>& reported, const DisplayMode& desktop)
{
    std::vector<DisplayMode> modes;
    for (const DisplayMode& mode : reported)
        if (mode.width > 0 && mode.height > 0 && IsDisplayFormat(mode.format))
            modes.push_back(mode);

    if (modes.empty()) {
        DisplayMode top = desktop;
        if (top.width == 0 || top.height == 0) {
            top.width = 1024;
            top.height = 768;
        }
        if (!IsDisplayFormat(top.format))
            top.format = Format::X8R8G8B8;
        modes.push_back(top);
        // A 1366 x 768 desktop gets 640 x 480, 800 x 600, 1024 x 768, 1280 x 720 and its own size
        // again, which std::unique drops.
        for (const ModeSize& size : StandardModeSizes())
            if (size.width <= top.width && size.height <= top.height)
                modes.push_back(DisplayMode{size.width, size.height, top.refreshRate, top.format});
    }

    std::sort(modes.begin(), modes.end(), ModeLess);
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
    return modes;
}

}  // namespace gfx
