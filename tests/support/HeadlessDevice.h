#pragma once
// A hidden window with a real device on it (llvmpipe when headless), for tests that draw and read
// pixels back. The caller owns what it gets: release the device, destroy the window, release the api.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Window.h"

#include <gtest/gtest.h>

namespace testsupport {

// Fails the calling test when anything cannot be made; device stays null then.
inline void CreateHeadlessDevice(const char* title, gfx::Api*& api, sys::Window*& window, gfx::Device*& device,
                                 gfx::PresentParameters& params, uint32_t width = 64, uint32_t height = 48)
{
    api = gfx::CreateApi();
    ASSERT_NE(api, nullptr);
    sys::WindowDesc desc;
    desc.title = title;
    desc.width = static_cast<int>(width);
    desc.height = static_cast<int>(height);
    desc.visible = false;
    window = sys::Window::Create(desc);
    ASSERT_NE(window, nullptr);
    params.windowed = true;
    params.backBufferWidth = width;
    params.backBufferHeight = height;
    params.backBufferFormat = gfx::Format::X8R8G8B8;
    params.deviceWindow = window;
    params.enableAutoDepthStencil = true;
    params.autoDepthStencilFormat = gfx::Format::D24S8;
    params.presentationInterval = gfx::kPresentIntervalImmediate;
    ASSERT_EQ(api->CreateDevice(0, gfx::DeviceType::Hal, window, gfx::kCreateHardwareVertexProcessing, params, &device),
              gfx::kOk);
}

}  // namespace testsupport
