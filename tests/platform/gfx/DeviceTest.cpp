// The device on a real context: back buffer contents read back, the loss protocol, resets.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gfx;

// Colours go in as 0xAARRGGBB. Green carries alpha 0x80 so that the test can tell whether alpha
// survives in a back buffer that has none.
constexpr Color kRed   = 0xFFFF0000;
constexpr Color kBlue  = 0xFF0000FF;
constexpr Color kGreen = 0x8000FF00;

// The order of the fields is the order of the bytes read back, blue first. Red therefore reads as
// {0, 0, 255, 255}.
struct Pixel {
    uint8_t b, g, r, a;
    bool operator==(const Pixel&) const = default;
};

// Lets gtest print pixels in failure messages. The casts to int matter because a uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "bgra(" << int(p.b) << "," << int(p.g) << "," << int(p.r) << "," << int(p.a) << ")";
}

// Holds the graphics object and a hidden window for each test. The device is not made in SetUp,
// because the tests differ in their parameters: they call Create themselves, or CreateDevice
// directly when it is meant to fail.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_api = CreateApi();
        ASSERT_NE(m_api, nullptr);
        sys::WindowDesc desc;
        desc.title = "device test";
        desc.width = 320;
        desc.height = 240;
        desc.visible = false;
        m_window = sys::Window::Create(desc);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        // The device goes first, as it was made from the other two. gtest runs TearDown even when
        // SetUp stopped half way or the test made no device, so each pointer is checked.
        if (m_device)
            m_device->Release();
        if (m_window)
            m_window->Destroy();
        if (m_api)
            m_api->Release();
    }

    // The parameters the tests start from and then alter. Passing Format::Unknown as the depth
    // format turns the automatic depth buffer off.
    PresentParameters FullScreen(uint32_t width, uint32_t height, Format depth = Format::D24S8)
    {
        PresentParameters p{};
        p.backBufferWidth = width;
        p.backBufferHeight = height;
        p.backBufferFormat = Format::X8R8G8B8;
        p.backBufferCount = 1;
        p.swapEffect = SwapEffect::Discard;
        p.deviceWindow = m_window;
        p.windowed = false;
        p.enableAutoDepthStencil = depth != Format::Unknown;
        p.autoDepthStencilFormat = depth;
        p.presentationInterval = kPresentIntervalImmediate;
        return p;
    }

    // Takes the parameters by value and keeps them in m_params, because CreateDevice fills in the
    // values it chose and tests read them there. A failed assertion leaves this helper, not the
    // test that called it.
    void Create(PresentParameters params)
    {
        m_params = params;
        ASSERT_EQ(m_api->CreateDevice(0, DeviceType::Hal, m_window, kCreateHardwareVertexProcessing, m_params, &m_device),
                  kOk);
        ASSERT_NE(m_device, nullptr);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // read the pixel is all zeros, which no test here expects.
    Pixel At(uint32_t x, uint32_t y)
    {
        uint8_t p[4] = {};
        EXPECT_TRUE(testsupport::ReadBackPixel(*m_device, x, y, p)) << x << ", " << y;
        return {p[0], p[1], p[2], p[3]};
    }

    Api*              m_api    = nullptr;
    sys::Window*      m_window = nullptr;
    Device*           m_device = nullptr;
    PresentParameters m_params{};
};

TEST_F(DeviceTest, ClearFillsTheViewportAndReadsBackTopRowFirst)
{
    Create(FullScreen(160, 120));
    EXPECT_EQ(m_params.backBufferWidth, 160u);
    Viewport vp{};
    ASSERT_EQ(m_device->GetViewport(vp), kOk);
    EXPECT_EQ(vp, (Viewport{0, 0, 160, 120, 0.0f, 1.0f}));

    ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer | kClearStencil, kRed, 1.0f, 0), kOk);
    // Right and bottom are exclusive: the rectangle covers rows 0 to 9, so (159, 9) turns blue and
    // (0, 10) stays red. It also shows that row 0 is the top one.
    Rect top{0, 0, 160, 10};
    ASSERT_EQ(m_device->Clear(1, &top, kClearTarget, kBlue, 1.0f, 0), kOk);
    EXPECT_EQ(At(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(At(159, 9), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(At(0, 10), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(At(159, 119), (Pixel{0, 0, 255, 255}));

    // A clear stays inside the viewport, even with a rectangle reaching outside it.
    ASSERT_EQ(m_device->SetViewport(Viewport{100, 60, 20, 20, 0.0f, 1.0f}), kOk);
    Rect wide{0, 0, 160, 120};
    // The viewport covers columns 100 to 119 and rows 60 to 79. The checks below take two of its
    // corners and then pixels just outside it, which must keep the red of the first clear.
    ASSERT_EQ(m_device->Clear(1, &wide, kClearTarget, kGreen, 1.0f, 0), kOk);
    EXPECT_EQ(At(100, 60), (Pixel{0, 255, 0, 255}));  // X8R8G8B8 reads opaque
    EXPECT_EQ(At(119, 79), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(At(99, 60), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(At(120, 79), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(At(100, 80), (Pixel{0, 0, 255, 255}));
}

TEST_F(DeviceTest, RejectsBadCallsAndKeepsState)
{
    Create(FullScreen(64, 64, Format::D24X8));
    // A clear that names no buffer is an error, not a call that does nothing.
    EXPECT_EQ(m_device->Clear(0, kRed, 1.0f, 0), kInvalidCall);
    EXPECT_EQ(m_device->Clear(kClearStencil, kRed, 1.0f, 0), kInvalidCall);  // D24X8 has no stencil
    EXPECT_EQ(m_device->Clear(1, nullptr, kClearTarget, kRed, 1.0f, 0), kInvalidCall);
    EXPECT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, kRed, 1.0f, 0), kOk);

    // One broken rule each: wider than the 64 pixel target, 10 + 60 reaching past its edge, zero
    // width, and a far depth above 1.
    const Viewport bad[] = {
        {0, 0, 65, 64, 0.0f, 1.0f}, {10, 0, 60, 64, 0.0f, 1.0f}, {0, 0, 0, 64, 0.0f, 1.0f}, {0, 0, 64, 64, 0.0f, 1.5f},
    };
    for (const Viewport& v : bad)
        EXPECT_EQ(m_device->SetViewport(v), kInvalidCall);
    Viewport vp{};
    m_device->GetViewport(vp);
    // The refused calls must leave the full-size viewport as it was, without taking over a part of
    // the bad one.
    EXPECT_EQ(vp, (Viewport{0, 0, 64, 64, 0.0f, 1.0f}));

    // Scenes have to pair up and do not nest: an end without a begin fails, and so does a second
    // begin before the end.
    EXPECT_EQ(m_device->EndScene(), kInvalidCall);
    EXPECT_EQ(m_device->BeginScene(), kOk);
    EXPECT_EQ(m_device->BeginScene(), kInvalidCall);
    EXPECT_EQ(m_device->EndScene(), kOk);
}

TEST_F(DeviceTest, DepthlessDeviceRefusesDepthClears)
{
    // Format::Unknown means no depth buffer is made. A depth clear then fails, while a colour
    // clear still works.
    Create(FullScreen(32, 32, Format::Unknown));
    EXPECT_EQ(m_device->Clear(kClearZBuffer, kRed, 1.0f, 0), kInvalidCall);
    EXPECT_EQ(m_device->Clear(kClearTarget, kRed, 1.0f, 0), kOk);
    EXPECT_EQ(At(31, 31), (Pixel{0, 0, 255, 255}));
}

TEST_F(DeviceTest, SimulatedLossRunsTheWholeProtocol)
{
    Create(FullScreen(64, 48));
    EXPECT_EQ(m_device->TestCooperativeLevel(), kOk);
    EXPECT_EQ(m_device->Present(), kOk);
    EXPECT_EQ(m_device->PresentCount(), 1u);

    // The 2 is the number of TestCooperativeLevel calls that still answer kDeviceLost; the third
    // answers kDeviceNotReset. The Reset and Present in between do not use up a call.
    m_device->SimulateLoss(2);
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceLost);
    EXPECT_EQ(m_device->Reset(m_params), kDeviceLost);  // too early: still lost
    EXPECT_EQ(m_device->Present(), kDeviceLost);
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceLost);
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceNotReset);
    // Asking again does not move the state on; it takes a successful Reset to leave
    // kDeviceNotReset.
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceNotReset);
    // A Present refused during the loss is not counted.
    EXPECT_EQ(m_device->PresentCount(), 1u);

    // Makes one Reset fail. The device must stay in kDeviceNotReset, so that the caller can simply
    // try again, as the next Reset does.
    m_device->FailNextReset();
    EXPECT_TRUE(Failed(m_device->Reset(m_params)));
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceNotReset);

    ASSERT_EQ(m_device->Reset(m_params), kOk);
    EXPECT_EQ(m_device->TestCooperativeLevel(), kOk);
    ASSERT_EQ(m_device->Clear(kClearTarget, kRed, 1.0f, 0), kOk);
    EXPECT_EQ(m_device->Present(), kOk);
    // The count goes on across the reset: one before the loss and one after it.
    EXPECT_EQ(m_device->PresentCount(), 2u);
    EXPECT_EQ(At(0, 0), (Pixel{0, 0, 255, 255}));
}

TEST_F(DeviceTest, ResetRebuildsTheBackBuffer)
{
    Create(FullScreen(64, 48));
    // Set to something other than the full target, so that the check below can see Reset put it
    // back to the whole new back buffer.
    ASSERT_EQ(m_device->SetViewport(Viewport{8, 8, 8, 8, 0.0f, 1.0f}), kOk);
    PresentParameters bigger = FullScreen(200, 100);
    ASSERT_EQ(m_device->Reset(bigger), kOk);
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
    EXPECT_EQ(w, 200u);
    EXPECT_EQ(h, 100u);
    // Rows are packed without padding at four bytes a pixel: 200 * 100 * 4 = 80000.
    EXPECT_EQ(bgra.size(), 200u * 100u * 4u);
    Viewport vp{};
    m_device->GetViewport(vp);
    EXPECT_EQ(vp, (Viewport{0, 0, 200, 100, 0.0f, 1.0f}));

    // Zero width is refused in full screen, and a failed Reset leaves the device waiting for
    // another one even though it was not lost before.
    PresentParameters broken = FullScreen(0, 100);
    EXPECT_EQ(m_device->Reset(broken), kInvalidCall);
    EXPECT_EQ(m_device->TestCooperativeLevel(), kDeviceNotReset);
}

TEST_F(DeviceTest, FullScreenFollowsThePresentParameters)
{
    Create(FullScreen(320, 240));
    EXPECT_TRUE(m_window->IsFullScreen());
    // The size stays the same, so the windowed flag is the sole difference and must be enough to
    // switch the window over.
    PresentParameters windowed = FullScreen(320, 240);
    windowed.windowed = true;
    ASSERT_EQ(m_device->Reset(windowed), kOk);
    EXPECT_FALSE(m_window->IsFullScreen());
    PresentParameters back = FullScreen(320, 240);
    ASSERT_EQ(m_device->Reset(back), kOk);
    EXPECT_TRUE(m_window->IsFullScreen());
    EXPECT_FALSE(m_device->GetPresentParameters().windowed);
}

TEST_F(DeviceTest, WindowedTakesTheClientSize)
{
    // Windowed with zero size and an unknown format asks the device to choose. The values it
    // writes back into m_params must be the window's client size and X8R8G8B8.
    PresentParameters p = FullScreen(0, 0);
    p.windowed = true;
    p.backBufferFormat = Format::Unknown;
    Create(p);
    int w = 0, h = 0;
    m_window->GetClientSize(w, h);
    EXPECT_EQ(m_params.backBufferWidth, static_cast<uint32_t>(w));
    EXPECT_EQ(m_params.backBufferHeight, static_cast<uint32_t>(h));
    EXPECT_EQ(m_params.backBufferFormat, Format::X8R8G8B8);
}

TEST_F(DeviceTest, MultisampledBackBufferResolvesOnRead)
{
    uint32_t quality = 0;
    // Four samples may be missing on the machine, so the test asks first. Skipping before Create
    // is fine, as TearDown copes with a null device.
    if (m_api->CheckDeviceMultiSampleType(0, DeviceType::Hal, Format::X8R8G8B8, false, 4, &quality) != kOk)
        GTEST_SKIP() << "no 4x multisampling here";
    PresentParameters p = FullScreen(48, 32);
    p.multiSampleType = 4;
    Create(p);
    ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, kBlue, 1.0f, 0), kOk);
    EXPECT_EQ(At(47, 31), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(m_device->Present(), kOk);
}

TEST_F(DeviceTest, CreationRefusesUnusableParameters)
{
    // DXT1 is a block-compressed texture format and cannot be a back buffer. The output pointer
    // must be null after the refusal.
    PresentParameters noFormat = FullScreen(64, 64);
    noFormat.backBufferFormat = Format::DXT1;
    Device* device = nullptr;
    EXPECT_EQ(m_api->CreateDevice(0, DeviceType::Hal, m_window, 0, noFormat, &device), kInvalidCall);
    EXPECT_EQ(device, nullptr);
    // The third argument is the depth format, so this asks for a colour format as the depth
    // buffer.
    PresentParameters badDepth = FullScreen(64, 64, Format::A8R8G8B8);
    EXPECT_EQ(m_api->CreateDevice(0, DeviceType::Hal, m_window, 0, badDepth, &device), kInvalidCall);
    PresentParameters tooMany = FullScreen(64, 64);
    tooMany.multiSampleType = 16;
    tooMany.multiSampleQuality = 0;
    uint32_t q = 0;
    // Where 16 samples are offered, the creation would be right to succeed, so the refusal is
    // checked just where the query says no.
    if (m_api->CheckDeviceMultiSampleType(0, DeviceType::Hal, Format::X8R8G8B8, false, 16, &q) != kOk) {
        EXPECT_EQ(m_api->CreateDevice(0, DeviceType::Hal, m_window, 0, tooMany, &device), kInvalidCall);
    }
}

TEST_F(DeviceTest, WritesTheBackBufferAsPpm)
{
    Create(FullScreen(4, 2));
    ASSERT_EQ(m_device->Clear(kClearTarget, kRed, 1.0f, 0), kOk);
    Rect first{0, 0, 1, 1};
    ASSERT_EQ(m_device->Clear(1, &first, kClearTarget, kBlue, 1.0f, 0), kOk);
    // The pixels are read after Present, so the back buffer has to keep its picture even with the
    // Discard swap effect.
    ASSERT_EQ(m_device->Present(), kOk);

    // The process id keeps test processes running at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velkaro-ppm-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "shot.ppm").string();
    ASSERT_TRUE(m_device->WriteBackBufferPpm(path.c_str()));
    // Larger than the expected file, so extra bytes written at the end would show up in the size
    // check.
    std::string bytes(64, '\0');
    FILE* in = fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
    fclose(in);
    std::string header = "P6\n4 2\n255\n";
    // Eleven bytes of header, then 4 * 2 pixels of three bytes, make 35 bytes. The format has no
    // alpha, and its colours run red first, unlike the blue-first read-back.
    ASSERT_EQ(bytes.size(), header.size() + 4 * 2 * 3);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    const auto* px = reinterpret_cast<const uint8_t*>(bytes.data() + header.size());
    EXPECT_EQ(px[0], 0);    // top-left pixel blue, R,G,B
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 255);  // next pixel red
    EXPECT_EQ(px[5], 0);
    // A directory that does not exist makes the call return false; it is not created on the way.
    EXPECT_FALSE(m_device->WriteBackBufferPpm((dir / "missing" / "x.ppm").string().c_str()));
    std::filesystem::remove_all(dir);
}

TEST_F(DeviceTest, ReferencesKeepTheDeviceAlive)
{
    Create(FullScreen(16, 16));
    // Both calls return the count after the change. The pair leaves the one reference that
    // TearDown releases, so it must stay balanced.
    EXPECT_EQ(m_device->AddRef(), 2u);
    EXPECT_EQ(m_device->Release(), 1u);
    EXPECT_EQ(m_device->Clear(kClearTarget, kRed, 1.0f, 0), kOk);
}

}  // namespace
