#pragma once
// A hidden window with a real device on it (llvmpipe when headless), for tests and benchmarks that
// draw. Needs no test framework: callers check the device and report a failure their own way.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Window.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testsupport {

// Leaves device null when anything cannot be made, and says what on stderr. What was made is the
// caller's either way: give it back with ReleaseHeadlessDevice. Without a video driver asked for,
// the offscreen one is used.
inline bool CreateHeadlessDevice(const char* title, gfx::Api*& api, sys::Window*& window, gfx::Device*& device,
                                 gfx::PresentParameters& params, uint32_t width = 64, uint32_t height = 48)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    device = nullptr;
    api    = gfx::CreateApi();
    if (!api) {
        std::fprintf(stderr, "%s: no graphics api\n", title);
        return false;
    }
    sys::WindowDesc desc;
    desc.title   = title;
    desc.width   = static_cast<int>(width);
    desc.height  = static_cast<int>(height);
    desc.visible = false;
    window       = sys::Window::Create(desc);
    if (!window) {
        std::fprintf(stderr, "%s: no window\n", title);
        return false;
    }
    params.windowed               = true;
    params.backBufferWidth        = width;
    params.backBufferHeight       = height;
    params.backBufferFormat       = gfx::Format::X8R8G8B8;
    params.deviceWindow           = window;
    params.enableAutoDepthStencil = true;
    params.autoDepthStencilFormat = gfx::Format::D24S8;
    params.presentationInterval   = gfx::kPresentIntervalImmediate;
    if (api->CreateDevice(0, gfx::DeviceType::Hal, window, gfx::kCreateHardwareVertexProcessing, params, &device) !=
        gfx::kOk) {
        std::fprintf(stderr, "%s: no device\n", title);
        device = nullptr;
        return false;
    }
    return true;
}

// Device, window, api, in that order; all null afterwards. Returns the references the device still
// had besides this one (0 when nothing else holds it).
inline uint32_t ReleaseHeadlessDevice(gfx::Api*& api, sys::Window*& window, gfx::Device*& device)
{
    const uint32_t left = device ? device->Release() : 0;
    if (window)
        window->Destroy();
    if (api)
        api->Release();
    api    = nullptr;
    window = nullptr;
    device = nullptr;
    return left;
}

// One pixel of the back buffer as b, g, r, a (rows from the top); false when the buffer cannot be
// read or the pixel lies outside it.
inline bool ReadBackPixel(gfx::Device& device, uint32_t x, uint32_t y, uint8_t (&bgra)[4])
{
    std::vector<uint8_t> pixels;
    uint32_t             width  = 0;
    uint32_t             height = 0;
    if (!device.ReadBackBuffer(pixels, width, height) || x >= width || y >= height)
        return false;
    for (size_t c = 0; c < 4; ++c)
        bgra[c] = pixels[(static_cast<size_t>(y) * width + x) * 4 + c];
    return true;
}

// The same as one object, for callers that keep it for a whole run.
class CHeadlessDevice {
public:
    CHeadlessDevice(const char* title, uint32_t width, uint32_t height)
    {
        CreateHeadlessDevice(title, m_api, m_window, m_device, m_params, width, height);
    }
    ~CHeadlessDevice() { ReleaseHeadlessDevice(m_api, m_window, m_device); }
    CHeadlessDevice(const CHeadlessDevice&) = delete;
    CHeadlessDevice& operator=(const CHeadlessDevice&) = delete;

    gfx::Device*                  Device() const { return m_device; }
    const gfx::PresentParameters& Params() const { return m_params; }

private:
    gfx::Api*              m_api    = nullptr;
    sys::Window*           m_window = nullptr;
    gfx::Device*           m_device = nullptr;
    gfx::PresentParameters m_params{};
};

}  // namespace testsupport
