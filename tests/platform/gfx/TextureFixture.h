/*
 * Gives each test its own api, window and device, and checks at the end that nothing still holds
 * the device. SetUp fills the members, the test body works through them, and TearDown hands them
 * back and expects a count of zero, so a reference left behind fails the test that left it.
 * PixelAt is independent of the fixture and turns four bytes of a read-back image into one
 * 0xAARRGGBB value, the layout of the clear colours.
 */
#pragma once
// A device on a hidden window for the texture tests.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Texture.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gfxtest {

class TextureFixture : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so tests may use m_device
    // without checking it.
    void SetUp() override
    {
        testsupport::CreateHeadlessDevice("texture test", m_api, m_window, m_device, m_params, 64, 48);
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override
    {
        // This also runs after a failed SetUp, when some of the pointers may still be null.
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
    }

    gfx::Api*               m_api    = nullptr;
    sys::Window*            m_window = nullptr;
    gfx::Device*            m_device = nullptr;
    // Kept so that a test can pass a copy to Reset and get the same back buffer again.
    gfx::PresentParameters  m_params{};
};

// B,G,R,A of one pixel of a read-back image.
inline uint32_t PixelAt(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t x, uint32_t y)
{
    // Rows are taken as tightly packed. In a 13 wide image, pixel (5, 2) starts at (2*13 + 5) * 4
    // = byte 124.
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    // A short or empty image yields a fixed marker that no test expects, instead of a read past
    // the end.
    if (i + 4 > bgra.size())
        return 0xDEADBEEF;
    // The bytes are widened before the shift, because a byte promotes to int and 0xFF << 24 does
    // not fit in a signed 32-bit value.
    return static_cast<uint32_t>(bgra[i]) | (static_cast<uint32_t>(bgra[i + 1]) << 8) |
           (static_cast<uint32_t>(bgra[i + 2]) << 16) | (static_cast<uint32_t>(bgra[i + 3]) << 24);
}

}  // namespace gfxtest
