/*
 * Answers capability queries from plain data filled in by the tests, so enumeration and mode
 * choice give the same results on every machine. Each per-adapter query looks its adapter up by
 * ordinal and refuses one past the end. Callers list modes by asking for the count of a format and
 * then fetching by index within that format, while the format, depth and multisample checks narrow
 * the combinations down. CreateDevice records its arguments before deciding the outcome, so a test
 * can inspect even a refused attempt.
 */
#pragma once
// A graphics object describing made-up adapters. Devices it creates are real ones on the window.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fake {

using gfx::DisplayMode;
using gfx::Format;

// Every field except the lists of modes, mismatches, sample counts and conflicts starts with a
// usable value, so a test sets just what it studies. Without modes no full-screen format is
// accepted.
struct Adapter {
    std::string              description = "Fake Adapter";
    std::vector<DisplayMode> modes;  // as the driver reports them, any order
    // Reported as the current mode, and its format is the only one accepted for windowed use.
    // Nothing here checks that it also occurs in modes.
    DisplayMode              desktop{1024, 768, 60, Format::X8R8G8B8};
    bool                     cubeMaps = true;
    bool                     hal      = true;   // HAL caps readable
    bool                     software = false;  // a software device too (no hardware T&L)
    std::vector<Format>      depthFormats = {Format::D16, Format::D24X8, Format::D24S8, Format::D32};
    std::set<std::pair<Format, Format>> depthMismatches;  // back buffer, depth
    std::vector<uint32_t>    sampleCounts;      // multisample types beyond none
    // Pairs a surface format with a multisample type. The format can be a back buffer's or a depth
    // buffer's, because the same check is asked about both: {D16, 4} refuses four samples on a D16
    // surface only.
    std::set<std::pair<Format, uint32_t>> depthSampleConflicts;
    uint32_t                 intervals = gfx::kPresentIntervalImmediate | gfx::kPresentIntervalOne | gfx::kPresentIntervalTwo;
};

// A back buffer must share the display's colour layout and may add alpha where that layout has
// spare bits. R5G6B5 has none, so it fits only itself, and the ten-bit format works in full screen
// only.
inline bool BackBufferFits(Format adapter, Format backBuffer, bool windowed)
{
    switch (adapter) {
    case Format::X8R8G8B8:    return backBuffer == Format::X8R8G8B8 || backBuffer == Format::A8R8G8B8;
    case Format::R5G6B5:      return backBuffer == Format::R5G6B5;
    case Format::X1R5G5B5:    return backBuffer == Format::X1R5G5B5 || backBuffer == Format::A1R5G5B5;
    case Format::A2R10G10B10: return backBuffer == Format::A2R10G10B10 && !windowed;
    default:                  return false;
    }
}

class Api : public gfx::Api {
public:
    explicit Api(std::vector<Adapter> adapters) : m_adapters(std::move(adapters)) {}

    std::vector<Adapter> m_adapters;
    // Set by a test to make CreateDevice fail; the attempt is still counted and recorded.
    bool                 m_failCreateDevice = false;
    int                  m_createDeviceCalls = 0;
    uint32_t             m_createdOnAdapter = 99;
    uint32_t             m_createdWithFlags = 0;
    // A copy of the parameters as they came in, so later changes to the caller's structure do not
    // show here.
    gfx::PresentParameters m_createdWith{};

    uint32_t GetAdapterCount() override { return static_cast<uint32_t>(m_adapters.size()); }

    gfx::Result GetAdapterIdentifier(uint32_t a, uint32_t, gfx::AdapterIdentifier& out) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        out = {};
        // snprintf cuts a long name to the array's size and still ends it with a zero.
        snprintf(out.description, sizeof out.description, "%s", m_adapters[a].description.c_str());
        return gfx::kOk;
    }

    uint32_t GetAdapterModeCount(uint32_t a, Format format) override
    {
        if (a >= m_adapters.size())
            return 0;
        const auto& modes = m_adapters[a].modes;
        // Counts modes, not sizes: in StandardModes, X8R8G8B8 gives 6, with 800 x 600 counted at
        // both its rates, and R5G6B5 gives 2.
        return static_cast<uint32_t>(
            std::count_if(modes.begin(), modes.end(), [&](const DisplayMode& m) { return m.format == format; }));
    }

    gfx::Result EnumAdapterModes(uint32_t a, Format format, uint32_t index, DisplayMode& out) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        // The index counts only modes of the asked format, since the decrement is reached only
        // when the format matches. For R5G6B5 and index 1 in StandardModes, the 1024 x 768 mode
        // lowers it to 0 and 800 x 600 is returned.
        for (const DisplayMode& m : m_adapters[a].modes)
            if (m.format == format && index-- == 0) {
                out = m;
                return gfx::kOk;
            }
        return gfx::kInvalidCall;
    }

    gfx::Result GetAdapterDisplayMode(uint32_t a, DisplayMode& out) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        out = m_adapters[a].desktop;
        return gfx::kOk;
    }

    gfx::Result GetDeviceCaps(uint32_t a, gfx::DeviceType type, gfx::Caps& out) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        const Adapter& ad = m_adapters[a];
        // HAL and software devices are available only if the adapter claims them, and other device
        // types are refused outright. On refusal the caller's structure is left as it was.
        if ((type == gfx::DeviceType::Hal && !ad.hal) || (type == gfx::DeviceType::Software && !ad.software) ||
            (type != gfx::DeviceType::Hal && type != gfx::DeviceType::Software))
            return gfx::kNotAvailable;
        out = {};
        out.deviceType = type;
        out.adapterOrdinal = a;
        out.textureCaps = ad.cubeMaps ? gfx::kTextureCapsCubeMap | gfx::kTextureCapsMipMap : gfx::kTextureCapsMipMap;
        // A software device reports no hardware vertex processing and no pure device, which limits
        // the vertex processing types the enumerator can offer.
        out.devCaps = type == gfx::DeviceType::Hal ? gfx::kDevCapsHwTransformAndLight | gfx::kDevCapsPureDevice : 0;
        out.presentationIntervals = ad.intervals;
        out.pixelShaderVersion = gfx::PixelShaderVersion(3, 0);
        out.vertexShaderVersion = gfx::VertexShaderVersion(3, 0);
        out.numSimultaneousRTs = 4;
        return gfx::kOk;
    }

    gfx::Result CheckDeviceType(uint32_t a, gfx::DeviceType, Format adapterFormat, Format backBuffer, bool windowed) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        // A window has to live with the desktop's format, whereas full screen may switch to any
        // format that has at least one mode.
        if (windowed ? adapterFormat != m_adapters[a].desktop.format : GetAdapterModeCount(a, adapterFormat) == 0)
            return gfx::kNotAvailable;
        return BackBufferFits(adapterFormat, backBuffer, windowed) ? gfx::kOk : gfx::kNotAvailable;
    }

    gfx::Result CheckDeviceFormat(uint32_t a, gfx::DeviceType, Format, uint32_t usage, gfx::ResourceType,
                                  Format check) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        // Only depth-stencil use is checked against the adapter's list; every other use is
        // accepted for any format.
        if (usage & gfx::kUsageDepthStencil) {
            const auto& d = m_adapters[a].depthFormats;
            return std::find(d.begin(), d.end(), check) != d.end() ? gfx::kOk : gfx::kNotAvailable;
        }
        return gfx::kOk;
    }

    gfx::Result CheckDepthStencilMatch(uint32_t a, gfx::DeviceType, Format, Format target, Format depth) override
    {
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        return m_adapters[a].depthMismatches.count({target, depth}) ? gfx::kNotAvailable : gfx::kOk;
    }

    gfx::Result CheckDeviceMultiSampleType(uint32_t a, gfx::DeviceType, Format surface, bool, gfx::MultiSampleType type,
                                           uint32_t* quality) override
    {
        // The caller may pass no quality pointer. Clearing it first means that a refusal reports
        // zero levels.
        if (quality)
            *quality = 0;
        if (a >= m_adapters.size())
            return gfx::kInvalidCall;
        const Adapter& ad = m_adapters[a];
        // Comes before the test for type 0, so a conflict can be declared even for no
        // multisampling.
        if (ad.depthSampleConflicts.count({surface, type}))
            return gfx::kNotAvailable;
        // One level means that quality 0 is the only valid value; the three levels given below
        // allow 0 to 2.
        if (type == 0) {
            if (quality)
                *quality = 1;
            return gfx::kOk;
        }
        if (std::find(ad.sampleCounts.begin(), ad.sampleCounts.end(), type) == ad.sampleCounts.end())
            return gfx::kNotAvailable;
        if (quality)
            *quality = 3;
        return gfx::kOk;
    }

    gfx::Result CreateDevice(uint32_t a, gfx::DeviceType type, sys::Window* window, uint32_t flags,
                             gfx::PresentParameters& params, gfx::Device** out) override
    {
        ++m_createDeviceCalls;
        m_createdOnAdapter = a;
        m_createdWithFlags = flags;
        m_createdWith = params;
        *out = nullptr;
        if (m_failCreateDevice)
            return gfx::kNotAvailable;
        // The real device is built with the made-up adapter's caps. They start zeroed, so they
        // stay empty if the query refuses the device type.
        gfx::Caps caps{};
        GetDeviceCaps(a, type, caps);
        return gfx::Device::Create(window, caps, params, out);
    }
};

// The common full set of 32-bit modes, plus 16-bit ones that the filters must drop.
inline std::vector<DisplayMode> StandardModes()
{
    // The modes are not sorted, and 320 x 240 is filtered out along with the 16-bit ones: the mode
    // table in the application tests expects 640 x 480 as the first listed mode.
    return {
        {1024, 768, 60, Format::X8R8G8B8}, {800, 600, 75, Format::X8R8G8B8}, {640, 480, 60, Format::X8R8G8B8},
        {800, 600, 60, Format::X8R8G8B8},  {320, 240, 60, Format::X8R8G8B8}, {1280, 1024, 60, Format::X8R8G8B8},
        {1024, 768, 60, Format::R5G6B5},   {800, 600, 60, Format::R5G6B5},
    };
}

}  // namespace fake
