#pragma once
// The engine's application base: the graphics object and device, the main window, the device
// enumeration and chosen settings, the present parameters and the embedded renderer. It goes
// from nothing to a working full-screen device in InitDirect3D and handles a lost device once
// per frame; the game's application class derives from it and runs the main loop.

#include "engine/app/DeviceEnumerator.h"
#include "engine/app/DeviceSettings.h"
#include "engine/render/Renderer.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Types.h"

#include <cstdint>

namespace gfx {
class Api;
class Device;
}
namespace sys {
class Window;
}

inline constexpr const char* kMainWindowClass = "MainWndClass";
inline constexpr const char* kMinimumRequirementsText =
    "Your graphics card doesn't meet the minimum requirements, this application will now exit";

class CGameApplication {
public:
    CGameApplication();
    virtual ~CGameApplication();  // releases no graphics object: that is Cleanup's job
    CGameApplication(const CGameApplication&) = delete;
    CGameApplication& operator=(const CGameApplication&) = delete;

    virtual intptr_t MsgProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    virtual void     Cleanup();
    virtual bool     RestoreDeviceObjects();
    virtual void     InvalidateDeviceObjects();

    // width and height 0 ask for the desktop's size; fullScreen is the dialog box's first state.
    bool        InitDirect3D(bool allowWindowed, int width, int height, bool fullScreen, const char* title);
    bool        HandleDeviceLoss();  // once per frame before drawing: false skips this frame's drawing
    // The device reset the frame does after a loss: default-pool objects let go, reset, made again.
    // False when the reset failed (nothing is restored then); restored gets what restoring said.
    bool        ResetDevice(bool* restored = nullptr);
    // The same reset at another back-buffer size (windowed modes, and tests that want 1280 x 800
    // on a smaller hidden desktop); false when the reset or the restoring failed.
    bool        ResizeBackBuffer(uint32_t width, uint32_t height);
    bool        CreateMainWindow(const char* title);
    bool        ChooseDisplayMode(bool requireHal, bool requireRef, int width, int height, bool fullScreen,
                                  DeviceSettings& settings);
    gfx::Format ChooseDepthFormat(int adapter, gfx::DeviceType type, gfx::Format adapterFormat,
                                  gfx::Format backBufferFormat);

    static bool CheckDeviceCallback(const gfx::Caps& caps, int32_t vertexProcessingType, gfx::Format adapterFormat,
                                    gfx::Format backBufferFormat);
    static bool CheckDeviceCaps(const gfx::Caps& caps, uint32_t behaviourFlags, gfx::Format adapterFormat,
                                gfx::Format backBufferFormat);

    // Used by InitDirect3D instead of the real graphics object (tests describe made-up adapters
    // with it); the application takes it over and releases it in Cleanup.
    void        UseApi(gfx::Api* api);

    gfx::Device*            GetDevice() const { return m_device; }
    const gfx::DisplayMode& GetDesktopMode() const { return m_desktopMode; }
    const DeviceSettings&   GetSettings() const { return m_settings; }
    CDeviceEnumerator&      GetEnumerator() { return m_enumerator; }
    sys::Window*            GetMainWindow() const { return m_mainWindow; }
    const char*             GetErrorText() const { return m_errorText; }
    int                     GetWidth() const { return m_width; }
    int                     GetHeight() const { return m_height; }
    CRenderer&              GetRenderer() { return m_renderer; }

protected:
    void SetErrorText(const char* text);

    gfx::Api*               m_d3d = nullptr;
    gfx::Device*            m_device = nullptr;
    gfx::DisplayMode        m_desktopMode{};
    CDeviceEnumerator       m_enumerator;
    DeviceSettings          m_settings{};
    gfx::PresentParameters  m_presentParams{};
    CRenderer               m_renderer;
    int                     m_width = 0, m_height = 0;
    sys::Window*            m_mainWindow = nullptr;
    char                    m_errorText[256] = {};
};

extern CGameApplication* g_Application;

// The main window's procedure: every message goes to g_Application's MsgProc.
intptr_t MainWindowProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
