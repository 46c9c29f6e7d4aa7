#pragma once
// The graphics object: what each display adapter offers, asked before any device exists, and
// the factory of devices. `CreateApi` gives the real one on OpenGL; tests derive their own to
// describe made-up adapters.

#include "platform/gfx/Caps.h"
#include "platform/gfx/Types.h"

#include <cstdint>

namespace sys {
class Window;
}

namespace gfx {

class Device;

class Api {
public:
    virtual ~Api() = default;

    virtual uint32_t GetAdapterCount() = 0;
    virtual Result   GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier& out) = 0;
    virtual uint32_t GetAdapterModeCount(uint32_t adapter, Format format) = 0;
    virtual Result   EnumAdapterModes(uint32_t adapter, Format format, uint32_t index, DisplayMode& out) = 0;
    virtual Result   GetAdapterDisplayMode(uint32_t adapter, DisplayMode& out) = 0;  // the current mode
    virtual Result   GetDeviceCaps(uint32_t adapter, DeviceType type, Caps& out) = 0;

    virtual Result   CheckDeviceType(uint32_t adapter, DeviceType type, Format adapterFormat, Format backBufferFormat,
                                     bool windowed) = 0;
    virtual Result   CheckDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat, uint32_t usage,
                                       ResourceType resourceType, Format checkFormat) = 0;
    virtual Result   CheckDepthStencilMatch(uint32_t adapter, DeviceType type, Format adapterFormat,
                                            Format renderTargetFormat, Format depthStencilFormat) = 0;
    // qualityLevels may be null.
    virtual Result   CheckDeviceMultiSampleType(uint32_t adapter, DeviceType type, Format surfaceFormat, bool windowed,
                                                MultiSampleType multiSampleType, uint32_t* qualityLevels) = 0;

    // The device is the caller's; it holds one reference (Release frees it). params may be
    // adjusted (a zero windowed size becomes the window's).
    virtual Result   CreateDevice(uint32_t adapter, DeviceType type, sys::Window* focusWindow, uint32_t behaviourFlags,
                                  PresentParameters& params, Device** out) = 0;

    virtual void     Release() { delete this; }
};

struct ApiOptions {
    bool lowCaps = false;  // report shader model 2.0 and one render target, to run the simpler paths
};

// Null only when video cannot start at all. An adapter whose OpenGL context cannot be made is
// still listed but offers no device. VELKARO_GFX_LOWCAPS=1 in the environment sets lowCaps.
Api* CreateApi(const ApiOptions& options = {});

}  // namespace gfx
