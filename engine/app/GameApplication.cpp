/*
 * Brings up a Direct3D device and keeps it usable. InitDirect3D enumerates the adapters, picks a
 * first full-screen mode, lets the user change it in the settings dialog, then makes the window
 * and the device from m_presentParams. The same parameters serve later resets: HandleDeviceLoss
 * and ResizeBackBuffer both go through ResetDevice, which calls the virtual hooks around the
 * reset. m_settings holds pointers into the enumerator's tree, so it is good only as long as that
 * tree. Window messages reach the object through g_Application.
 */
#include "engine/app/GameApplication.h"

#include "engine/app/DeviceSettingsDialog.h"
#include "engine/core/StringUtil.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"

// Set by the constructor and cleared by the destructor; null while no application exists.
CGameApplication* g_Application = nullptr;

intptr_t MainWindowProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // A message can arrive while no application object exists, as the destructor does not close
    // the window. It then gets the default handling.
    if (!g_Application)
        return sys::DefWindowProc(window, message, wParam, lParam);
    return g_Application->MsgProc(window, message, wParam, lParam);
}

CGameApplication::CGameApplication()
{
    // The object built last receives the messages, even if an earlier one still lives.
    g_Application = this;
    m_errorText[0] = '\0';
}

CGameApplication::~CGameApplication()
{
    // An older object that is destroyed must not cut off a newer one that has taken the pointer
    // over.
    if (g_Application == this)
        g_Application = nullptr;
}

void CGameApplication::UseApi(gfx::Api* api)
{
    // Handing in the object already held must not release it, or m_d3d would keep a dead pointer.
    if (m_d3d && m_d3d != api)
        m_d3d->Release();
    m_d3d = api;
}

void CGameApplication::SetErrorText(const char* text) { StringCopyN(m_errorText, text, sizeof m_errorText); }

intptr_t CGameApplication::MsgProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return sys::DefWindowProc(window, message, wParam, lParam);
}

// Releases in reverse order of creation: what the renderer holds, then the device, then the
// graphics object. Device and graphics object are set to null, so a second call does not release
// them twice.
void CGameApplication::Cleanup()
{
    m_renderer.ReleaseSprite();
    m_renderer.SetDevice(nullptr);
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
    if (m_d3d) {
        // The tree stays: the settings point into it, and it needs nothing of the object.
        m_enumerator.SetApi(nullptr);
        m_d3d->Release();
        m_d3d = nullptr;
    }
}

// The base class has nothing to make again, so it reports success; a derived class returns false
// when its objects could not be made.
bool CGameApplication::RestoreDeviceObjects() { return true; }

void CGameApplication::InvalidateDeviceObjects() {}

// Accepts a device only if it supports cube map textures; the other arguments play no part.
bool CGameApplication::CheckDeviceCaps(const gfx::Caps& caps, uint32_t, gfx::Format, gfx::Format)
{
    return (caps.textureCaps & gfx::kTextureCapsCubeMap) != 0;
}

// Turns the enumeration's vertex processing type into device creation flags and leaves the verdict
// to CheckDeviceCaps. Being static, it can serve as a plain callback and has no access to the
// application's state.
bool CGameApplication::CheckDeviceCallback(const gfx::Caps& caps, int32_t vertexProcessingType,
                                           gfx::Format adapterFormat, gfx::Format backBufferFormat)
{
    uint32_t behaviour = 0;
    switch (vertexProcessingType) {
    case SoftwareVP:     behaviour = gfx::kCreateSoftwareVertexProcessing; break;
    case MixedVP:        behaviour = gfx::kCreateMixedVertexProcessing; break;
    case HardwareVP:     behaviour = gfx::kCreateHardwareVertexProcessing; break;
    // The pure device flag is added to hardware vertex processing and does not replace it.
    case PureHardwareVP: behaviour = gfx::kCreateHardwareVertexProcessing | gfx::kCreatePureDevice; break;
    default:             break;
    }
    return CheckDeviceCaps(caps, behaviour, adapterFormat, backBufferFormat);
}

// A false return does not always come with an error text: leaving the dialog, for one, sets none.
// Whatever was made before a failure stays in the members until Cleanup.
bool CGameApplication::InitDirect3D(bool allowWindowed, int width, int height, bool fullScreen, const char* title)
{
    // An object given through UseApi is kept, so UseApi has to be called before this.
    if (!m_d3d)
        m_d3d = gfx::CreateApi();
    if (!m_d3d)
        return false;

    // The graphics object and the callback must be in place before Enumerate runs.
    m_enumerator.SetApi(m_d3d);
    m_enumerator.SetConfirmDeviceCallback(&CheckDeviceCallback);
    if (Failed(m_enumerator.Enumerate()))
        return false;
    if (m_enumerator.AdapterCount() == 0) {
        SetErrorText(kMinimumRequirementsText);
        return false;
    }

    // Every listed adapter has a combination, but not necessarily a full-screen one.
    if (!ChooseDisplayMode(true, false, width, height, fullScreen, m_settings)) {
        SetErrorText(kMinimumRequirementsText);
        return false;
    }

    CDeviceSettingsDialog dialog(&m_enumerator, m_settings);
    dialog.SetHideFullScreenBox(!allowWindowed);
    if (dialog.Show() != CDeviceSettingsDialog::kPlay)
        return false;
    // Taken over only after Play; on Exit m_settings keeps the mode picked by ChooseDisplayMode.
    m_settings = dialog.GetSettings();

    // The full-screen mode gives the size in windowed play too.
    m_width = static_cast<int>(m_settings.fullScreenMode.displayMode.width);
    m_height = static_cast<int>(m_settings.fullScreenMode.displayMode.height);
    // Without allowWindowed the result is full screen, whatever the state of the hidden box.
    const bool windowed = allowWindowed && !m_settings.fullScreenChecked;

    // The window comes before the device, whose parameters name it, and after m_width and
    // m_height, which give its size.
    if (!CreateMainWindow(title))
        return false;
    if (gfx::Failed(m_d3d->GetAdapterDisplayMode(0, m_desktopMode)))
        return false;

    // Windowed play without a windowed combination falls back to the full-screen one, and with
    // neither the first adapter is used.
    const DeviceCombo* combo = windowed && m_settings.windowedMode.deviceCombo ? m_settings.windowedMode.deviceCombo
                                                                               : m_settings.fullScreenMode.deviceCombo;
    const int adapter = combo ? combo->adapterOrdinal : 0;
    m_presentParams = gfx::PresentParameters{};
    m_presentParams.backBufferWidth = static_cast<uint32_t>(m_width);
    m_presentParams.backBufferHeight = static_cast<uint32_t>(m_height);
    // A windowed back buffer takes the desktop's format, a full-screen one that of the display
    // mode it will switch to.
    m_presentParams.backBufferFormat = windowed ? m_desktopMode.format : m_settings.fullScreenMode.displayMode.format;
    m_presentParams.backBufferCount = 1;
    m_presentParams.multiSampleType = gfx::kMultiSampleNone;
    m_presentParams.multiSampleQuality = 0;
    m_presentParams.swapEffect = gfx::SwapEffect::Discard;
    m_presentParams.deviceWindow = m_mainWindow;
    m_presentParams.windowed = windowed;
    m_presentParams.enableAutoDepthStencil = true;
    // Needs backBufferFormat, so it must follow that assignment. The format is passed twice
    // because display and back buffer share it here.
    m_presentParams.autoDepthStencilFormat = ChooseDepthFormat(adapter, gfx::DeviceType::Hal,
                                                               m_presentParams.backBufferFormat,
                                                               m_presentParams.backBufferFormat);
    m_presentParams.flags = 0;
    m_presentParams.fullScreenRefreshRate = 0;
    m_presentParams.presentationInterval = gfx::kPresentIntervalImmediate;

    if (gfx::Failed(m_d3d->CreateDevice(static_cast<uint32_t>(adapter), gfx::DeviceType::Hal, m_mainWindow,
                                        gfx::kCreateHardwareVertexProcessing, m_presentParams, &m_device))) {
        // Null is how HandleDeviceLoss, ResetDevice and Cleanup recognise that there is no device.
        m_device = nullptr;
        SetErrorText(kMinimumRequirementsText);
        return false;
    }

    m_renderer.SetDevice(m_device);
    m_renderer.CreateDebugMeshes();
    return true;
}

bool CGameApplication::CreateMainWindow(const char* title)
{
    sys::WindowDesc desc;
    desc.title = title ? title : "";
    desc.x = 0;
    desc.y = 0;
    // Width and height fall back separately: 1280 by 0 would give a window of 1280 by 480.
    desc.width = m_width > 0 ? m_width : 640;
    desc.height = m_height > 0 ? m_height : 480;
    desc.fullScreen = false;  // the device makes it full screen at the chosen mode
    desc.visible = true;
    desc.proc = &MainWindowProc;
    m_mainWindow = sys::Window::Create(desc);
    return m_mainWindow != nullptr;
}

// Works in two passes: first the best full-screen combination over all adapters, then the display
// mode of that adapter nearest to the wanted size. The settings are written only once both are
// found, so a failure leaves them as they were.
bool CGameApplication::ChooseDisplayMode(bool requireHal, bool requireRef, int width, int height, bool fullScreen,
                                         DeviceSettings& settings)
{
    if (!m_d3d)
        return false;
    AdapterInfo* bestAdapter = nullptr;
    DeviceInfo* bestDevice = nullptr;
    DeviceCombo* bestCombo = nullptr;
    gfx::DisplayMode target{};

    for (int32_t a = 0; a < m_enumerator.AdapterCount(); ++a) {
        AdapterInfo* adapter = m_enumerator.AdapterAt(a);
        gfx::DisplayMode desktop{};
        // Without the desktop mode there is nothing to rank this adapter's combinations against,
        // so it is passed over.
        if (gfx::Failed(m_d3d->GetAdapterDisplayMode(static_cast<uint32_t>(adapter->adapterOrdinal), desktop)))
            continue;
        for (int32_t d = 0; d < adapter->deviceInfos.GetCount(); ++d) {
            DeviceInfo* device = adapter->DeviceAt(d);
            if (requireHal && device->deviceType != gfx::DeviceType::Hal)
                continue;
            if (requireRef && device->deviceType != gfx::DeviceType::Ref)
                continue;
            const bool hal = device->deviceType == gfx::DeviceType::Hal;
            for (int32_t c = 0; c < device->deviceCombos.GetCount(); ++c) {
                DeviceCombo* combo = device->ComboAt(c);
                if (combo->windowed)
                    continue;
                const bool matchesDesktop = combo->adapterFormat == desktop.format;
                const bool matchesBackBuffer = combo->adapterFormat == combo->backBufferFormat;
                // The first combination is always taken, then hardware beats other types, and
                // among hardware ones the desktop's format wins. With an X8R8G8B8 desktop, a held
                // R5G6B5 combination gives way to X8R8G8B8 with an A8R8G8B8 back buffer, and that
                // to X8R8G8B8 for both.
                const bool better = !bestCombo || (bestCombo->deviceType != gfx::DeviceType::Hal && hal) ||
                                    (hal && ((bestCombo->adapterFormat != desktop.format && matchesDesktop) ||
                                             (matchesDesktop && matchesBackBuffer)));
                if (!better)
                    continue;
                bestAdapter = adapter;
                bestDevice = device;
                bestCombo = combo;
                target = desktop;
                // Both sizes must be given; if either is 0 the desktop's size stays. The refresh
                // rate wanted is the desktop's in both cases.
                if (width != 0 && height != 0) {
                    target.width = static_cast<uint32_t>(width);
                    target.height = static_cast<uint32_t>(height);
                }
                // No later combination can rank higher, so the search leaves all three loops at
                // once.
                if (hal && matchesDesktop && matchesBackBuffer)
                    goto searchDone;
            }
        }
    }
searchDone:
    if (!bestCombo)
        return false;

    gfx::DisplayMode chosen{};
    bool haveMode = false;
    for (int32_t m = 0; m < bestAdapter->displayModes.GetCount(); ++m) {
        const gfx::DisplayMode& mode = bestAdapter->ModeAt(m);
        // The combination was checked for its own adapter format, so modes in another format are
        // no candidates.
        if (mode.format != bestCombo->adapterFormat)
            continue;
        if (mode.width == target.width && mode.height == target.height && mode.refreshRate == target.refreshRate) {
            chosen = mode;
            haveMode = true;
            break;
        }
        // Without an exact match the last mode of the wanted width is kept, or else the first mode
        // of the format. For 1280 x 720 at 60 Hz, the list 640 x 480, 1280 x 1024, 1280 x 720 at
        // 75 Hz ends with the last one.
        if (mode.width == target.width || !haveMode) {
            chosen = mode;
            haveMode = true;
        }
    }
    if (!haveMode)
        return false;

    settings.windowed = false;
    settings.fullScreenChecked = fullScreen;
    DeviceSettings::Mode& fs = settings.fullScreenMode;
    fs.adapterInfo = bestAdapter;
    fs.deviceInfo = bestDevice;
    fs.deviceCombo = bestCombo;
    fs.displayMode = chosen;
    // This and the next two choices take the first entry of their list; an empty list leaves the
    // field unchanged.
    if (m_enumerator.m_usesDepthBuffer && bestCombo->depthStencilFormats.GetCount() > 0)
        fs.depthStencilFormat = *static_cast<const gfx::Format*>(bestCombo->depthStencilFormats.GetPtr(0));
    if (bestCombo->multiSampleTypes.GetCount() > 0)
        fs.multisampleType = *static_cast<const gfx::MultiSampleType*>(bestCombo->multiSampleTypes.GetPtr(0));
    fs.multisampleQuality = 0;
    if (bestCombo->vertexProcessingTypes.GetCount() > 0)
        fs.vertexProcessingType = *static_cast<const int32_t*>(bestCombo->vertexProcessingTypes.GetPtr(0));
    fs.presentInterval = 0;
    return true;
}

// Returns the first candidate that passes both checks, so the order of the list is the order of
// preference.
gfx::Format CGameApplication::ChooseDepthFormat(int adapter, gfx::DeviceType type, gfx::Format adapterFormat,
                                                gfx::Format backBufferFormat)
{
    const gfx::Format candidates[] = {
        gfx::Format::D32, gfx::Format::D24X8, gfx::Format::D24S8, gfx::Format::D24X4S4, gfx::Format::D16,
    };
    if (!m_d3d)
        return gfx::Format::D16;
    const auto ordinal = static_cast<uint32_t>(adapter);
    for (gfx::Format format : candidates) {
        // First asks whether the format can be a depth surface at all, then below whether it works
        // with this back buffer.
        if (gfx::Failed(m_d3d->CheckDeviceFormat(ordinal, type, adapterFormat, gfx::kUsageDepthStencil,
                                                 gfx::ResourceType::Surface, format)))
            continue;
        if (gfx::Succeeded(m_d3d->CheckDepthStencilMatch(ordinal, type, adapterFormat, backBufferFormat, format)))
            return format;
    }
    // D16 is the last resort, returned even though the checks did not confirm it.
    return gfx::Format::D16;
}

// True only when the device is ready. A device that is lost but can't be reset yet is left alone
// until a later frame asks again.
bool CGameApplication::HandleDeviceLoss()
{
    if (!m_device)
        return false;
    const gfx::Result level = m_device->TestCooperativeLevel();
    if (level == gfx::kOk)
        return true;
    // A failed reset closes the application by message. After a good one this frame is still
    // skipped, and drawing resumes once the next test reports the device ready.
    if (level == gfx::kDeviceNotReset && !ResetDevice())
        sys::PostMessage(m_mainWindow, sys::kMsgClose, 0, 0);
    return false;
}

bool CGameApplication::ResetDevice(bool* restored)
{
    if (!m_device)
        return false;
    // Direct3D 9 refuses a reset while default-pool objects exist, so they must go first. If the
    // reset fails they stay released.
    InvalidateDeviceObjects();
    if (gfx::Failed(m_device->Reset(m_presentParams)))
        return false;
    // What is made again is made at the size the reset gave.
    m_width = static_cast<int>(m_presentParams.backBufferWidth);
    m_height = static_cast<int>(m_presentParams.backBufferHeight);
    // A failed restore does not change the return value, which speaks for the reset alone; a
    // caller that cares passes restored.
    const bool made = RestoreDeviceObjects();
    if (restored)
        *restored = made;
    return true;
}

bool CGameApplication::ResizeBackBuffer(uint32_t width, uint32_t height)
{
    // The new size stays in m_presentParams even if the reset fails, so the next reset uses it
    // too.
    m_presentParams.backBufferWidth = width;
    m_presentParams.backBufferHeight = height;
    bool restored = false;
    return ResetDevice(&restored) && restored;
}
