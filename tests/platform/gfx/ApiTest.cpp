// The real graphics object on whatever context the machine gives (llvmpipe when headless).

#include "platform/gfx/Api.h"
#include "platform/gfx/Texture.h"
#include "platform/gfx/Device.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace gfx;

// An Api is given up through Release, not delete, so unique_ptr needs this deleter. unique_ptr
// does not call it for a null pointer, which is why there is no check here.
struct ApiDeleter {
    void operator()(Api* api) const { api->Release(); }
};

// Each test gets a new fixture and with it a new Api, so nothing set in one test reaches the next.
// A failed assertion in SetUp keeps the test body from running, so the bodies may use m_api and
// adapter 0 without checking again.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_api.reset(CreateApi());
        ASSERT_NE(m_api, nullptr);
        ASSERT_GE(m_api->GetAdapterCount(), 1u);
    }
    std::unique_ptr<Api, ApiDeleter> m_api;
};

TEST_F(ApiTest, AdapterDescribesItselfAndListsSortedModes)
{
    AdapterIdentifier id{};
    ASSERT_EQ(m_api->GetAdapterIdentifier(0, 0, id), kOk);
    EXPECT_GT(strlen(id.description), 0u);
    // The adapter count is one past the last valid index, which makes it the smallest index that
    // must be refused.
    EXPECT_NE(m_api->GetAdapterIdentifier(m_api->GetAdapterCount(), 0, id), kOk);

    uint32_t count = m_api->GetAdapterModeCount(0, Format::X8R8G8B8);
    ASSERT_GT(count, 0u);
    // Starts at zero size, so the first mode passes the order check below whatever its size is.
    DisplayMode previous{};
    for (uint32_t i = 0; i < count; ++i) {
        DisplayMode mode{};
        ASSERT_EQ(m_api->EnumAdapterModes(0, Format::X8R8G8B8, i, mode), kOk);
        EXPECT_GT(mode.width, 0u);
        EXPECT_GT(mode.height, 0u);
        EXPECT_EQ(mode.format, Format::X8R8G8B8);
        // Width decides first and height breaks ties. Equal sizes in a row are allowed, since two
        // modes may differ in refresh rate alone.
        EXPECT_TRUE(mode.width > previous.width || (mode.width == previous.width && mode.height >= previous.height));
        previous = mode;
    }
    DisplayMode past{};
    // Valid mode indices run from 0 to count - 1, so a caller that walks the list until a call
    // fails stops here.
    EXPECT_NE(m_api->EnumAdapterModes(0, Format::X8R8G8B8, count, past), kOk);

    DisplayMode desktop{};
    ASSERT_EQ(m_api->GetAdapterDisplayMode(0, desktop), kOk);
    EXPECT_GT(desktop.width, 0u);
    EXPECT_GT(desktop.height, 0u);
    EXPECT_EQ(desktop.format, Format::X8R8G8B8);
}

TEST_F(ApiTest, CapsReportTheContext)
{
    Caps caps{};
    ASSERT_EQ(m_api->GetDeviceCaps(0, DeviceType::Hal, caps), kOk);
    EXPECT_TRUE(caps.textureCaps & kTextureCapsCubeMap);
    EXPECT_TRUE(caps.devCaps & kDevCapsHwTransformAndLight);
    EXPECT_TRUE(caps.devCaps & kDevCapsPureDevice);
    EXPECT_TRUE(caps.presentationIntervals & kPresentIntervalImmediate);
    EXPECT_GE(ShaderMajor(caps.pixelShaderVersion), 2u);
    EXPECT_GE(caps.numSimultaneousRTs, 1u);
    EXPECT_GE(caps.maxTextureWidth, 2048u);
    // Hal is the one device type answered with caps. The other two get kNotAvailable, the answer
    // for a proper question about something not offered, rather than kInvalidCall.
    EXPECT_EQ(m_api->GetDeviceCaps(0, DeviceType::Software, caps), kNotAvailable);
    EXPECT_EQ(m_api->GetDeviceCaps(0, DeviceType::Ref, caps), kNotAvailable);
}

TEST_F(ApiTest, LowCapsOptionLowersShaderModel)
{
    ApiOptions options;
    options.lowCaps = true;
    // A second Api lives beside the fixture's one here, so the option has to apply to this object
    // alone. It has its own deleter and goes at the end of the test.
    std::unique_ptr<Api, ApiDeleter> low(CreateApi(options));
    ASSERT_NE(low, nullptr);
    Caps caps{};
    ASSERT_EQ(low->GetDeviceCaps(0, DeviceType::Hal, caps), kOk);
    // Exact versions are compared, not lower bounds: the option must bring the caps down to 2.0
    // even where the machine's context offers more.
    EXPECT_EQ(caps.pixelShaderVersion, PixelShaderVersion(2, 0));
    EXPECT_EQ(caps.vertexShaderVersion, VertexShaderVersion(2, 0));
    EXPECT_EQ(caps.numSimultaneousRTs, 1u);
    // With a single render target there are no targets of differing depths to mix, so this bit has
    // to be off too.
    EXPECT_EQ(caps.primitiveMiscCaps & kMiscCapsMrtIndependentBitDepths, 0u);
}

struct DeviceTypeCase {
    DeviceType type;
    Format     adapter;
    Format     backBuffer;
    bool       windowed;
    bool       accepted;
};

// Each row is one combination of display format, back buffer format and windowed flag, with
// whether it is accepted. Rows may be added freely, since no row depends on another.
TEST_F(ApiTest, CheckDeviceTypeTable)
{
    const DeviceTypeCase cases[] = {
        {DeviceType::Hal, Format::X8R8G8B8, Format::X8R8G8B8, false, true},
        {DeviceType::Hal, Format::X8R8G8B8, Format::A8R8G8B8, false, true},
        {DeviceType::Hal, Format::X8R8G8B8, Format::X8R8G8B8, true, true},
        {DeviceType::Hal, Format::X8R8G8B8, Format::R5G6B5, false, false},   // no conversion on present
        {DeviceType::Hal, Format::A8R8G8B8, Format::A8R8G8B8, false, false}, // not a display format
        {DeviceType::Hal, Format::R5G6B5, Format::R5G6B5, true, false},      // the desktop is 32-bit
        {DeviceType::Software, Format::X8R8G8B8, Format::X8R8G8B8, false, false},
        {DeviceType::Ref, Format::X8R8G8B8, Format::X8R8G8B8, false, false},
    };
    for (const DeviceTypeCase& c : cases) {
        // Packs both enum values into one number to tell the failing row: the back buffer format
        // times 100 plus the device type.
        SCOPED_TRACE(static_cast<int>(c.backBuffer) * 100 + static_cast<int>(c.type));
        // Compares success with the expected flag, so a refused row may come back with any error
        // code.
        EXPECT_EQ(m_api->CheckDeviceType(0, c.type, c.adapter, c.backBuffer, c.windowed) == kOk, c.accepted);
    }
}

TEST_F(ApiTest, FormatDepthAndMultisampleAnswers)
{
    const Format a = Format::X8R8G8B8;
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageDepthStencil, ResourceType::Surface, Format::D24S8), kOk);
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageDepthStencil, ResourceType::Surface, Format::D16), kOk);
    // No OpenGL format carries a 1-bit or 4-bit stencil.
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageDepthStencil, ResourceType::Surface, Format::D15S1),
              kNotAvailable);
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageDepthStencil, ResourceType::Surface, Format::D24X4S4),
              kNotAvailable);
    // A colour format asked for with depth usage is a well-formed question with the answer no,
    // hence kNotAvailable.
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageDepthStencil, ResourceType::Surface, Format::A8R8G8B8),
              kNotAvailable);
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageRenderTarget, ResourceType::Texture, Format::A8R8G8B8), kOk);
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageRenderTarget, ResourceType::CubeTexture, Format::A8R8G8B8),
              kOk);
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, 0, ResourceType::CubeTexture, Format::X8R8G8B8), kOk);
    // The same D24S8 that is accepted above as a depth surface is refused as a plain texture: the
    // answer hangs on usage and resource type, not on the format alone.
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, 0, ResourceType::Texture, Format::D24S8), kNotAvailable);
    // The null colour format: a depth-only pass's target surface, and nothing else.
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, kUsageRenderTarget, ResourceType::Surface, kFormatNull), kOk);
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, a, 0, ResourceType::Texture, kFormatNull), kNotAvailable);
    // Here the display format is the wrong one, since A8R8G8B8 is not a display format. That makes
    // the whole question invalid, so the code is kInvalidCall although the texture format itself
    // is fine.
    EXPECT_EQ(m_api->CheckDeviceFormat(0, DeviceType::Hal, Format::A8R8G8B8, 0, ResourceType::Texture, Format::A8R8G8B8),
              kInvalidCall);

    EXPECT_EQ(m_api->CheckDepthStencilMatch(0, DeviceType::Hal, a, Format::X8R8G8B8, Format::D24S8), kOk);
    EXPECT_EQ(m_api->CheckDepthStencilMatch(0, DeviceType::Hal, a, Format::X8R8G8B8, Format::D15S1), kNotAvailable);

    // Starts at a value no answer below gives, so a call that leaves quality untouched is noticed.
    // An accepted type reports 1 level and a refused one must write 0.
    uint32_t quality = 99;
    EXPECT_EQ(m_api->CheckDeviceMultiSampleType(0, DeviceType::Hal, Format::X8R8G8B8, false, kMultiSampleNone, &quality), kOk);
    EXPECT_EQ(quality, 1u);
    EXPECT_EQ(m_api->CheckDeviceMultiSampleType(0, DeviceType::Hal, Format::X8R8G8B8, false, 3, &quality), kNotAvailable);
    EXPECT_EQ(quality, 0u);
    // Sample counts end at 16, so 17 is a bad argument. The 3 above is within range but not
    // offered, which is why the two get different codes.
    EXPECT_EQ(m_api->CheckDeviceMultiSampleType(0, DeviceType::Hal, Format::X8R8G8B8, false, 17, nullptr), kInvalidCall);
}

TEST_F(ApiTest, CreateDeviceNeedsAWindow)
{
    PresentParameters params{};
    params.backBufferWidth = 64;
    params.backBufferHeight = 64;
    params.backBufferFormat = Format::X8R8G8B8;
    // A deliberately bad non-null pointer: the test can then see that a failed CreateDevice writes
    // null over it. It must not be dereferenced or released.
    Device* device = reinterpret_cast<Device*>(1);
    // The third argument, the window, is null, and params names no window either, so the device
    // has nothing to present to.
    EXPECT_EQ(m_api->CreateDevice(0, DeviceType::Hal, nullptr, kCreateHardwareVertexProcessing, params, &device),
              kInvalidCall);
    EXPECT_EQ(device, nullptr);
}

}  // namespace
