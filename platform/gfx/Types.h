#pragma once
// Plain records and constants of the graphics layer. Numbers follow the classic Direct3D 9
// values, so code written against that model reads the same and tables stay one to one.

#include "platform/gfx/Format.h"

#include <cstdint>
#include <memory>

namespace sys {
class Window;
}

namespace gfx {

// Result codes: negative is failure, as the rest of the engine's result codes.
using Result = int32_t;
constexpr Result kOk             = 0;
constexpr Result kFail           = static_cast<Result>(0x80004005u);
constexpr Result kOutOfMemory    = static_cast<Result>(0x8007000Eu);
constexpr Result kInvalidArg     = static_cast<Result>(0x80070057u);
constexpr Result kDeviceLost     = static_cast<Result>(0x88760868u);
constexpr Result kDeviceNotReset = static_cast<Result>(0x88760869u);
constexpr Result kNotAvailable   = static_cast<Result>(0x8876086Au);
constexpr Result kInvalidCall    = static_cast<Result>(0x8876086Cu);

constexpr bool Succeeded(Result r) { return r >= 0; }
constexpr bool Failed(Result r) { return r < 0; }

// One counted reference to a graphics object, given back when the holder goes.
struct ReleaseDeleter {
    template <class T>
    void operator()(T* object) const
    {
        if (object)
            object->Release();
    }
};
template <class T>
using Ref = std::unique_ptr<T, ReleaseDeleter>;

enum class DeviceType : uint32_t {
    Hal      = 1,
    Ref      = 2,
    Software = 3,
    NullRef  = 4,
};

// 0 none, 1 non-maskable, 2..16 that many samples.
using MultiSampleType = uint32_t;
constexpr MultiSampleType kMultiSampleNone        = 0;
constexpr MultiSampleType kMultiSampleNonMaskable = 1;

enum class SwapEffect : uint32_t {
    Discard = 1,
    Flip    = 2,
    Copy    = 3,
};

enum class ResourceType : uint32_t {
    Surface       = 1,
    Volume        = 2,
    Texture       = 3,
    VolumeTexture = 4,
    CubeTexture   = 5,
    VertexBuffer  = 6,
    IndexBuffer   = 7,
};

// Usage bits of CheckDeviceFormat and of resource creation.
constexpr uint32_t kUsageRenderTarget  = 0x00000001;
constexpr uint32_t kUsageDepthStencil  = 0x00000002;
constexpr uint32_t kUsageDynamic       = 0x00000200;
constexpr uint32_t kUsageAutoGenMipMap = 0x00000400;

// Behaviour flags of device creation.
constexpr uint32_t kCreateFpuPreserve             = 0x00000002;
constexpr uint32_t kCreateMultithreaded           = 0x00000004;
constexpr uint32_t kCreatePureDevice              = 0x00000010;
constexpr uint32_t kCreateSoftwareVertexProcessing = 0x00000020;
constexpr uint32_t kCreateHardwareVertexProcessing = 0x00000040;
constexpr uint32_t kCreateMixedVertexProcessing   = 0x00000080;

// Presentation intervals, as present parameters and caps carry them.
constexpr uint32_t kPresentIntervalDefault   = 0x00000000;
constexpr uint32_t kPresentIntervalOne       = 0x00000001;
constexpr uint32_t kPresentIntervalTwo       = 0x00000002;
constexpr uint32_t kPresentIntervalThree     = 0x00000004;
constexpr uint32_t kPresentIntervalFour      = 0x00000008;
constexpr uint32_t kPresentIntervalImmediate = 0x80000000;

// Clear flags.
constexpr uint32_t kClearTarget  = 0x00000001;
constexpr uint32_t kClearZBuffer = 0x00000002;
constexpr uint32_t kClearStencil = 0x00000004;

using Color = uint32_t;  // A,R,G,B from the top byte down

struct DisplayMode {
    uint32_t width       = 0;
    uint32_t height      = 0;
    uint32_t refreshRate = 0;  // Hz; 0 is the adapter's default
    Format   format      = Format::Unknown;

    bool operator==(const DisplayMode&) const = default;
};

struct AdapterIdentifier {
    char     driver[512]      = {};
    char     description[512] = {};  // what the settings dialog shows
    char     deviceName[32]   = {};
    uint32_t vendorId         = 0;
    uint32_t deviceId         = 0;
    uint32_t subSysId         = 0;
    uint32_t revision         = 0;
};

struct Rect {
    int32_t x1 = 0;  // left, inclusive
    int32_t y1 = 0;  // top, inclusive
    int32_t x2 = 0;  // right, exclusive
    int32_t y2 = 0;  // bottom, exclusive
};

// Pixels from the top-left corner of the render target; depth range 0..1.
struct Viewport {
    uint32_t x      = 0;
    uint32_t y      = 0;
    uint32_t width  = 0;
    uint32_t height = 0;
    float    minZ   = 0.0f;
    float    maxZ   = 1.0f;

    bool operator==(const Viewport&) const = default;
};

struct PresentParameters {
    uint32_t        backBufferWidth        = 0;  // 0 when windowed: the window's client size
    uint32_t        backBufferHeight       = 0;
    Format          backBufferFormat       = Format::Unknown;  // Unknown when windowed: the desktop's
    uint32_t        backBufferCount        = 0;  // 0 means 1
    MultiSampleType multiSampleType        = kMultiSampleNone;
    uint32_t        multiSampleQuality     = 0;
    SwapEffect      swapEffect             = SwapEffect::Discard;
    sys::Window*    deviceWindow           = nullptr;
    bool            windowed               = false;
    bool            enableAutoDepthStencil = false;
    Format          autoDepthStencilFormat = Format::Unknown;
    uint32_t        flags                  = 0;
    uint32_t        fullScreenRefreshRate  = 0;  // Hz; 0 keeps the mode's default
    uint32_t        presentationInterval   = kPresentIntervalDefault;
};

}  // namespace gfx
