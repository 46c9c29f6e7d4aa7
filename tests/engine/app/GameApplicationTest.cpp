// The application frame over made-up adapters: the best-mode choice, the depth format, start-up
// through the settings dialog, and the lost-device protocol on a real device.

#include "engine/app/GameApplication.h"

#include "FakeApi.h"
#include "engine/app/DeviceSettingsDialog.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gfx::DisplayMode;
using gfx::Format;

// The enumeration of an application over a fake graphics object, without the dialog.
class ProbeApp : public CGameApplication {
public:
    // The same pointer goes to UseApi and into m_fake. This class does not delete it; the
    // destructor leaves the teardown to Cleanup.
    explicit ProbeApp(std::vector<fake::Adapter> adapters)
    {
        m_fake = new fake::Api(std::move(adapters));
        UseApi(m_fake);
    }
    ~ProbeApp() override { Cleanup(); }

    // Adapters are filtered while enumerating, so the callback has to be set first; otherwise one
    // without cube textures would not be turned away by it. The result is returned for the tests
    // to check, apart from the later mode choice.
    HRESULT Enumerate()
    {
        m_enumerator.SetApi(m_d3d);
        m_enumerator.SetConfirmDeviceCallback(&CGameApplication::CheckDeviceCallback);
        return m_enumerator.Enumerate();
    }

    fake::Api* m_fake = nullptr;
};

// The table fills this by position, so the order of the fields is part of it. A width and height
// of 0 ask for the desktop's size.
struct ChooseCase {
    const char*              name;
    std::vector<DisplayMode> modes;
    DisplayMode              desktop;
    int                      width, height;
    DisplayMode              expected;
};

TEST(ChooseDisplayMode, ModeTable)
{
    const Format X = Format::X8R8G8B8;
    // Where the desktop's rate is missing at the asked size, the result is the last mode of that
    // width when ordered by size and then rate. Asking for 800 x 600 with rates 75 and 85 gives
    // 85; asking for 1024 x 768, present only at 75 Hz, gives 1024 x 800 at 60 Hz. The height thus
    // counts only when size and desktop rate both match.
    const std::vector<ChooseCase> cases = {
        {"0 x 0 takes the desktop size and rate", fake::StandardModes(), {1024, 768, 60, X}, 0, 0, {1024, 768, 60, X}},
        {"exact size at the desktop rate", fake::StandardModes(), {1024, 768, 60, X}, 800, 600, {800, 600, 60, X}},
        {"desktop rate missing: the size at its highest rate",
         {{800, 600, 75, X}, {800, 600, 85, X}, {1024, 768, 60, X}, {640, 480, 60, X}}, {1024, 768, 60, X}, 800, 600,
         {800, 600, 85, X}},
        {"desktop rate missing: the tallest mode of that width",
         {{1024, 768, 75, X}, {1024, 800, 60, X}, {1280, 1024, 60, X}}, {1280, 1024, 60, X}, 1024, 768,
         {1024, 800, 60, X}},
        {"unknown width: the first listed mode", fake::StandardModes(), {1024, 768, 60, X}, 1000, 700,
         {640, 480, 60, X}},
        {"a lone size does not count: both must be given", fake::StandardModes(), {1024, 768, 60, X}, 800, 0,
         {1024, 768, 60, X}},
        {"headless desktop at rate 0", {{640, 480, 0, X}, {800, 600, 0, X}, {1024, 768, 0, X}}, {1024, 768, 0, X}, 0, 0,
         {1024, 768, 0, X}},
    };
    for (const ChooseCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Adapter adapter;
        adapter.modes = c.modes;
        adapter.desktop = c.desktop;
        // Each case gets its own application, so no list is carried over from the case before.
        ProbeApp app({adapter});
        ASSERT_EQ(app.Enumerate(), S_OK);
        DeviceSettings settings{};
        ASSERT_TRUE(app.ChooseDisplayMode(true, false, c.width, c.height, true, settings));
        EXPECT_EQ(settings.fullScreenMode.displayMode, c.expected);
        EXPECT_FALSE(settings.windowed);
        EXPECT_TRUE(settings.fullScreenChecked);
    }
}

TEST(ChooseDisplayMode, FillsTheRestFromTheBestCombination)
{
    fake::Adapter adapter;
    adapter.modes = fake::StandardModes();
    // D24S8 stands first here, yet D16 is expected below: the enumerator offers depth formats in
    // its own order.
    adapter.depthFormats = {Format::D24S8, Format::D16};
    adapter.sampleCounts = {4};
    ProbeApp app({adapter});
    ASSERT_EQ(app.Enumerate(), S_OK);
    DeviceSettings settings{};
    ASSERT_TRUE(app.ChooseDisplayMode(true, false, 0, 0, false, settings));
    const DeviceSettings::Mode& fs = settings.fullScreenMode;
    ASSERT_NE(fs.deviceCombo, nullptr);
    EXPECT_EQ(fs.adapterInfo, app.GetEnumerator().AdapterAt(0));
    EXPECT_EQ(fs.deviceInfo->deviceType, gfx::DeviceType::Hal);
    // A display of X8R8G8B8 prefers the back buffer of the same format.
    EXPECT_EQ(fs.deviceCombo->adapterFormat, Format::X8R8G8B8);
    EXPECT_EQ(fs.deviceCombo->backBufferFormat, Format::X8R8G8B8);
    EXPECT_FALSE(fs.deviceCombo->windowed);
    EXPECT_EQ(fs.depthStencilFormat, Format::D16);  // the list's order, not the adapter's
    // The adapter supports four samples, but multisampling is not turned on by the automatic
    // choice; it has to be picked.
    EXPECT_EQ(fs.multisampleType, 0u);
    EXPECT_EQ(fs.multisampleQuality, 0u);
    EXPECT_EQ(fs.vertexProcessingType, PureHardwareVP);
    EXPECT_EQ(fs.presentInterval, 0u);
    // Follows the fifth argument, false here and true in the table test above.
    EXPECT_FALSE(settings.fullScreenChecked);
    EXPECT_EQ(settings.AdapterOrdinal(), 0);
}

TEST(ChooseDisplayMode, SkipsAdaptersWithoutCubeTexturesAndPrefersDesktopFormat)
{
    fake::Adapter noCube;
    noCube.modes = fake::StandardModes();
    noCube.cubeMaps = false;
    fake::Adapter tenBit;
    tenBit.modes = {{1024, 768, 60, Format::A2R10G10B10}, {1024, 768, 60, Format::X8R8G8B8}};
    tenBit.desktop = {1024, 768, 60, Format::X8R8G8B8};
    ProbeApp app({noCube, tenBit});
    ASSERT_EQ(app.Enumerate(), S_OK);
    // Only the second adapter is kept, yet its ordinal below is still 1. AdapterOrdinal is the
    // number the graphics API knows the adapter by, not a position in the filtered list.
    ASSERT_EQ(app.GetEnumerator().AdapterCount(), 1);
    DeviceSettings settings{};
    ASSERT_TRUE(app.ChooseDisplayMode(true, false, 0, 0, true, settings));
    EXPECT_EQ(settings.AdapterOrdinal(), 1);
    // The ten-bit format is listed first by this adapter, but the one matching the desktop wins.
    EXPECT_EQ(settings.fullScreenMode.deviceCombo->adapterFormat, Format::X8R8G8B8);
    EXPECT_EQ(settings.fullScreenMode.displayMode.format, Format::X8R8G8B8);

    // Filtering out every adapter is not an enumeration error: Enumerate still returns S_OK. The
    // failure shows up only in ChooseDisplayMode, which returns false and leaves the combination
    // null.
    ProbeApp onlyCubeless({noCube});
    ASSERT_EQ(onlyCubeless.Enumerate(), S_OK);
    DeviceSettings none{};
    EXPECT_FALSE(onlyCubeless.ChooseDisplayMode(true, false, 0, 0, true, none));
    EXPECT_EQ(none.fullScreenMode.deviceCombo, nullptr);
}

TEST(ChooseDisplayMode, RequiresTheDeviceTypeAskedFor)
{
    fake::Adapter softwareOnly;
    softwareOnly.modes = fake::StandardModes();
    softwareOnly.hal = false;
    softwareOnly.software = true;
    ProbeApp app({softwareOnly});
    ASSERT_EQ(app.Enumerate(), S_OK);
    ASSERT_EQ(app.GetEnumerator().AdapterCount(), 1);
    DeviceSettings settings{};
    // The first argument insists on a HAL device. The software adapter is enumerated but does not
    // qualify until that demand is dropped, and then the same settings object is filled.
    EXPECT_FALSE(app.ChooseDisplayMode(true, false, 0, 0, true, settings));
    EXPECT_TRUE(app.ChooseDisplayMode(false, false, 0, 0, true, settings));
    EXPECT_EQ(settings.fullScreenMode.deviceInfo->deviceType, gfx::DeviceType::Software);
}

struct DepthCase {
    const char*                         name;
    std::vector<Format>                 accepted;
    std::set<std::pair<Format, Format>> mismatches;
    Format                              expected;
};

TEST(ChooseDepthFormat, Table)
{
    // D32 is preferred, D24X8 goes before D24S8, and both D24S8 and D24X4S4 go before D16. This is
    // the reverse of the enumerator's list, where D16 leads. The last two cases return D16
    // although the adapter does not accept it, so the result alone does not prove that the format
    // is supported.
    const std::vector<DepthCase> cases = {
        {"D32 first", {Format::D16, Format::D24S8, Format::D32}, {}, Format::D32},
        {"D24X8 before D24S8", {Format::D24S8, Format::D24X8}, {}, Format::D24X8},
        {"D24S8", {Format::D24S8, Format::D16}, {}, Format::D24S8},
        {"D24X4S4", {Format::D24X4S4, Format::D16}, {}, Format::D24X4S4},
        {"a mismatch with the back buffer skips a format",
         {Format::D32, Format::D24S8},
         {{Format::X8R8G8B8, Format::D32}},
         Format::D24S8},
        {"nothing suits: D16 anyway", {Format::D15S1}, {}, Format::D16},
        {"nothing at all: D16 anyway", {}, {}, Format::D16},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Adapter adapter;
        adapter.modes = fake::StandardModes();
        adapter.depthFormats = c.accepted;
        adapter.depthMismatches = c.mismatches;
        ProbeApp app({adapter});
        // No enumeration is needed: the function asks the graphics object directly. The mismatch
        // case works because its pair begins with the back buffer format passed here.
        EXPECT_EQ(app.ChooseDepthFormat(0, gfx::DeviceType::Hal, Format::X8R8G8B8, Format::X8R8G8B8), c.expected);
    }
}

TEST(CheckDeviceCallback, OnlyCubeTexturesCount)
{
    // The zeroed caps lack the cube map bit, so every processing type is refused; with that single
    // bit set, every type passes, even with unknown formats.
    gfx::Caps caps{};
    for (int32_t type : {SoftwareVP, MixedVP, HardwareVP, PureHardwareVP})
        EXPECT_FALSE(CGameApplication::CheckDeviceCallback(caps, type, Format::X8R8G8B8, Format::X8R8G8B8));
    caps.textureCaps = gfx::kTextureCapsCubeMap;
    for (int32_t type : {SoftwareVP, MixedVP, HardwareVP, PureHardwareVP})
        EXPECT_TRUE(CGameApplication::CheckDeviceCallback(caps, type, Format::Unknown, Format::Unknown));
}

// Start-up through the real dialog window, answered by keys pushed before it opens.
class StartUpApp : public CGameApplication {
public:
    explicit StartUpApp(std::vector<fake::Adapter> adapters)
    {
        m_fake = new fake::Api(std::move(adapters));
        UseApi(m_fake);
    }
    // Cleanup goes first because the device was created on this window. Cleanup leaves the window
    // standing, so it is destroyed here, if one was made at all.
    ~StartUpApp() override
    {
        Cleanup();
        if (m_mainWindow)
            m_mainWindow->Destroy();
    }
    intptr_t MsgProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // Recorded before it is passed on, so the list keeps the order of arrival even if handling
        // one message sends another.
        m_messages.push_back(message);
        return CGameApplication::MsgProc(window, message, wParam, lParam);
    }
    const gfx::PresentParameters& PresentParams() const { return m_presentParams; }

    fake::Api*            m_fake = nullptr;
    std::vector<uint32_t> m_messages;
};

fake::Adapter StandardAdapter()
{
    fake::Adapter adapter;
    adapter.modes = fake::StandardModes();
    adapter.depthFormats = {Format::D16, Format::D24S8};
    return adapter;
}

TEST(InitDirect3D, PlayCreatesTheWindowAndAFullScreenDevice)
{
    StartUpApp app({StandardAdapter()});
    // InitDirect3D does not return until the dialog is answered, so the key must already be
    // queued. Return means Play.
    ASSERT_TRUE(testsupport::PushKeyPress(SDLK_RETURN));
    ASSERT_TRUE(app.InitDirect3D(false, 800, 600, true, "Velkaro"));
    EXPECT_STREQ(app.GetErrorText(), "");
    EXPECT_EQ(app.GetWidth(), 800);
    EXPECT_EQ(app.GetHeight(), 600);
    ASSERT_NE(app.GetMainWindow(), nullptr);
    ASSERT_NE(app.GetDevice(), nullptr);
    // The window's procedure reaches the application already while the window is being made.
    ASSERT_FALSE(app.m_messages.empty());
    EXPECT_EQ(app.m_messages.front(), sys::kMsgCreate);
    EXPECT_EQ(g_Application, &app);

    const gfx::PresentParameters& p = app.PresentParams();
    EXPECT_EQ(p.backBufferWidth, 800u);
    EXPECT_EQ(p.backBufferHeight, 600u);
    EXPECT_EQ(p.backBufferFormat, Format::X8R8G8B8);
    EXPECT_FALSE(p.windowed);
    EXPECT_TRUE(p.enableAutoDepthStencil);
    // The adapter accepts D16 and D24S8. The device gets the deeper one, as ChooseDepthFormat
    // prefers, and not the D16 that heads the dialog's list.
    EXPECT_EQ(p.autoDepthStencilFormat, Format::D24S8);
    // The device runs with the immediate interval, not with the 0 that the best-mode choice stores
    // in the settings.
    EXPECT_EQ(p.presentationInterval, gfx::kPresentIntervalImmediate);
    EXPECT_EQ(p.deviceWindow, app.GetMainWindow());
    EXPECT_EQ(app.m_fake->m_createDeviceCalls, 1);
    // Tested for equality, so the pure-device flag must be absent although PureHardwareVP is the
    // best type the adapter offers.
    EXPECT_EQ(app.m_fake->m_createdWithFlags, gfx::kCreateHardwareVertexProcessing);

    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(app.GetDevice()->ReadBackBuffer(pixels, w, h));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    // The destructor calls Cleanup again, so it has to tolerate a second call with the device
    // already gone.
    app.Cleanup();
    EXPECT_EQ(app.GetDevice(), nullptr);
    // The settings still point into a live enumeration after the cleanup.
    ASSERT_NE(app.GetSettings().fullScreenMode.deviceCombo, nullptr);
    EXPECT_EQ(app.GetSettings().fullScreenMode.deviceCombo->adapterFormat, Format::X8R8G8B8);
}

TEST(InitDirect3D, ExitEndsSilentlyBeforeAnyWindow)
{
    StartUpApp app({StandardAdapter()});
    ASSERT_TRUE(testsupport::PushKeyPress(SDLK_ESCAPE));
    EXPECT_FALSE(app.InitDirect3D(false, 0, 0, true, "Velkaro"));
    // InitDirect3D returns false for a chosen exit as well as for a failure. The empty error text
    // is what tells them apart.
    EXPECT_STREQ(app.GetErrorText(), "");
    EXPECT_EQ(app.GetMainWindow(), nullptr);
    EXPECT_EQ(app.m_fake->m_createDeviceCalls, 0);
    // The best-mode choice is left as it was made.
    EXPECT_EQ(app.GetSettings().fullScreenMode.displayMode, (DisplayMode{1024, 768, 60, Format::X8R8G8B8}));
}

TEST(InitDirect3D, ClosingTheDialogIsExit)
{
    StartUpApp app({StandardAdapter()});
    // SDL's event queue must be running before an event can be pushed, and InitDirect3D, which
    // would otherwise start it, comes later.
    ASSERT_TRUE(sys::InitVideo());
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    // The dialog's window does not exist yet, so its id is unknown; SDL gives no window the id 0.
    e.window.windowID = 0;
    SDL_PushEvent(&e);
    EXPECT_FALSE(app.InitDirect3D(false, 0, 0, true, "Velkaro"));
    EXPECT_STREQ(app.GetErrorText(), "");
}

TEST(InitDirect3D, MinimumRequirementsFailures)
{
    fake::Adapter noCube = StandardAdapter();
    noCube.cubeMaps = false;
    // No key is queued for this one, so the refusal has to come before the dialog would wait for
    // an answer.
    StartUpApp cubeless({noCube});
    EXPECT_FALSE(cubeless.InitDirect3D(false, 0, 0, true, "Velkaro"));
    EXPECT_STREQ(cubeless.GetErrorText(), kMinimumRequirementsText);
    EXPECT_EQ(cubeless.GetMainWindow(), nullptr);

    StartUpApp failing({StandardAdapter()});
    // Here the dialog is answered with Play and the window is made before the device is refused,
    // so the failure leaves a window behind, unlike the case above.
    failing.m_fake->m_failCreateDevice = true;
    ASSERT_TRUE(testsupport::PushKeyPress(SDLK_RETURN));
    EXPECT_FALSE(failing.InitDirect3D(false, 0, 0, true, "Velkaro"));
    EXPECT_STREQ(failing.GetErrorText(), kMinimumRequirementsText);
    EXPECT_EQ(failing.GetDevice(), nullptr);
    EXPECT_NE(failing.GetMainWindow(), nullptr);  // left for the caller to destroy
    EXPECT_STREQ(kMinimumRequirementsText,
                 "Your graphics card doesn't meet the minimum requirements, this application will now exit");
}

// The lost-device protocol on a real device, frames run the way the main loop runs them.
class LossApp : public CGameApplication {
public:
    // Sets up a window, graphics object and device by hand, skipping enumeration and the dialog.
    // Failures are not reported from here: the device simply stays null, which is why the tests
    // check GetDevice first.
    LossApp()
    {
        sys::WindowDesc desc;
        desc.title = "loss";
        desc.width = 64;
        desc.height = 48;
        desc.visible = false;
        desc.proc = &MainWindowProc;
        m_mainWindow = sys::Window::Create(desc);
        m_d3d = gfx::CreateApi();
        m_presentParams.backBufferWidth = 64;
        m_presentParams.backBufferHeight = 48;
        m_presentParams.backBufferFormat = Format::X8R8G8B8;
        m_presentParams.deviceWindow = m_mainWindow;
        m_presentParams.enableAutoDepthStencil = true;
        m_presentParams.autoDepthStencilFormat = Format::D24S8;
        m_presentParams.presentationInterval = gfx::kPresentIntervalImmediate;
        // The id is kept because it can be looked up later without touching the window itself.
        if (m_mainWindow)
            m_windowId = m_mainWindow->Id();
        if (m_d3d && m_mainWindow)
            m_d3d->CreateDevice(0, gfx::DeviceType::Hal, m_mainWindow, gfx::kCreateHardwareVertexProcessing,
                                m_presentParams, &m_device);
    }
    ~LossApp() override
    {
        Cleanup();
        // Handling a message may already have destroyed the window and left the pointer stale.
        // Looking the id up shows whether it is still alive; the second test covers the case where
        // no window was made and both sides are null.
        if (sys::Window::FromId(m_windowId) == m_mainWindow && m_mainWindow)
            m_mainWindow->Destroy();
    }
    void InvalidateDeviceObjects() override
    {
        // Asks the device for its state at the moment of the call, so the event text itself proves
        // whether this ran before the reset. The device must still exist here.
        m_events.push_back(m_device->TestCooperativeLevel() == gfx::kDeviceNotReset ? "invalidate before reset"
                                                                                    : "invalidate");
    }
    bool RestoreDeviceObjects() override
    {
        m_events.push_back(m_device->TestCooperativeLevel() == gfx::kOk ? "restore after reset" : "restore");
        return false;  // not looked at
    }
    // One frame: draw only when the device says so.
    void Frame()
    {
        // A false answer skips clearing and presenting alike, so m_framesDrawn and the device's
        // present count move together.
        if (!HandleDeviceLoss())
            return;
        m_device->Clear(gfx::kClearTarget, 0xFF000000, 1.0f, 0);
        m_device->Present();
        ++m_framesDrawn;
    }

    std::vector<std::string> m_events;
    int                      m_framesDrawn = 0;
    uint32_t                 m_windowId    = 0;
};

// Takes messages off the queue until a close for this window turns up; those before it are lost
// and those after it stay. A second call would not find the same close again. Peeking first keeps
// GetMessage from waiting on an empty queue.
bool CloseQueuedFor(sys::Window* window)
{
    sys::Message msg;
    while (sys::PeekMessage(msg)) {
        sys::GetMessage(msg);
        if (msg.message == sys::kMsgClose && msg.window == window)
            return true;
    }
    return false;
}

TEST(HandleDeviceLoss, LostThenResetThenDrawing)
{
    LossApp app;
    ASSERT_NE(app.GetDevice(), nullptr);
    app.Frame();
    EXPECT_EQ(app.m_framesDrawn, 1);

    // The device reports itself lost for two checks and then asks for a reset. The first two
    // frames do nothing, the third resets without drawing, and the fourth draws.
    app.GetDevice()->SimulateLoss(2);
    app.Frame();  // lost
    app.Frame();  // still lost
    EXPECT_TRUE(app.m_events.empty());
    app.Frame();  // needs a reset: invalidate, reset, restore, and no drawing
    EXPECT_EQ(app.m_events, (std::vector<std::string>{"invalidate before reset", "restore after reset"}));
    EXPECT_EQ(app.m_framesDrawn, 1);
    // Still the one present from before the loss: the reset neither adds to the count nor clears
    // it.
    EXPECT_EQ(app.GetDevice()->PresentCount(), 1u);
    app.Frame();  // the first frame after the reset draws again
    EXPECT_EQ(app.m_framesDrawn, 2);
    EXPECT_EQ(app.GetDevice()->PresentCount(), 2u);
    // The message queue is shared by all tests in the process, so leftovers are thrown away before
    // the next one.
    sys::ResetMessageQueue();
}

TEST(HandleDeviceLoss, FailedResetClosesTheWindowWithoutRestoring)
{
    LossApp app;
    ASSERT_NE(app.GetDevice(), nullptr);
    // Emptied first so that a close found later can only come from the failed reset.
    sys::ResetMessageQueue();
    app.GetDevice()->SimulateLoss(1);
    app.GetDevice()->FailNextReset();
    app.Frame();  // lost
    app.Frame();  // reset fails
    // With no restore event, the objects stay released after the failed reset, and the application
    // asks its window to close instead of trying to draw.
    EXPECT_EQ(app.m_events, (std::vector<std::string>{"invalidate before reset"}));
    EXPECT_EQ(app.m_framesDrawn, 0);
    EXPECT_TRUE(CloseQueuedFor(app.GetMainWindow()));
    sys::ResetMessageQueue();
}

TEST(HandleDeviceLoss, NoDeviceNoDrawing)
{
    // This application has only the fake graphics object and no device, so HandleDeviceLoss must
    // answer false without asking a device for its state.
    ProbeApp app({StandardAdapter()});
    EXPECT_FALSE(app.HandleDeviceLoss());
}

}  // namespace
