#pragma once
// The device configuration chosen at start-up: filled by the application's best-mode choice,
// edited by the settings dialog on its own copy.

#include "platform/gfx/Types.h"

#include <cstdint>

struct AdapterInfo;
struct DeviceInfo;
struct DeviceCombo;

struct DeviceSettings {
    // One case (windowed or full screen). The pointers are views into the enumerator's tree.
    struct Mode {
        AdapterInfo*         adapterInfo          = nullptr;
        DeviceInfo*          deviceInfo           = nullptr;
        DeviceCombo*         deviceCombo          = nullptr;
        gfx::DisplayMode     displayMode{};
        gfx::Format          depthStencilFormat   = gfx::Format::Unknown;
        gfx::MultiSampleType multisampleType      = gfx::kMultiSampleNone;
        uint32_t             multisampleQuality   = 0;
        int32_t              vertexProcessingType = 0;
        uint32_t             presentInterval      = gfx::kPresentIntervalDefault;
    };

    bool windowed          = false;
    Mode windowedMode{};
    Mode fullScreenMode{};
    bool deviceClip        = false;  // windowed case only
    bool fullScreenChecked = false;  // the dialog's "Full screen" box

    Mode&       Current() { return windowed ? windowedMode : fullScreenMode; }
    const Mode& Current() const { return windowed ? windowedMode : fullScreenMode; }
    int32_t     AdapterOrdinal() const;  // of the current case's combination; 0 without one
};
