#pragma once
// Top-level windows on SDL2. A window has a procedure that receives its messages, like a Win32
// window class; `DefWindowProc` gives the default answers (close destroys the window).

#include "platform/system/Message.h"

#include <string>

struct SDL_Window;

namespace sys {

using WindowProc = intptr_t (*)(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct WindowDesc {
    std::string title;
    int         x          = 0;
    int         y          = 0;
    int         width      = 640;
    int         height     = 480;
    bool        fullScreen = false;  // full screen at width x height (a real mode change)
    bool        visible    = true;
    WindowProc  proc       = nullptr;
};

class Window {
public:
    static Window* Create(const WindowDesc& desc);  // sends kMsgCreate before returning; null on failure
    void           Destroy();                       // sends kMsgDestroy, then frees the window

    SDL_Window*    Handle() const { return m_sdl; }  // always created with an OpenGL surface
    uint32_t       Id() const { return m_id; }
    WindowProc     Proc() const { return m_proc; }
    void           GetClientSize(int& width, int& height) const;
    void           SetClientSize(int width, int height);
    bool           SetFullScreen(bool fullScreen, int width, int height);
    bool           IsFullScreen() const { return m_fullScreen; }
    bool           HasFocus() const;

    static Window* FromId(uint32_t id);  // null when the window is gone

private:
    Window() = default;
    ~Window() = default;

    SDL_Window* m_sdl        = nullptr;
    uint32_t    m_id         = 0;
    WindowProc  m_proc       = nullptr;
    bool        m_fullScreen = false;
};

intptr_t DefWindowProc(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

inline constexpr const char* kNoDisplayText =
    "No display to open the game's window on: DISPLAY is not set or cannot be reached. "
    "Set SDL_VIDEODRIVER=offscreen to run without one.";

// SDL video is started on first use; this ends it once every window is gone. A headless driver
// (offscreen, dummy) that SDL falls back to is refused unless SDL_VIDEODRIVER names it.
bool        InitVideo();
const char* VideoStartError();  // why the last InitVideo failed, for the user; empty after success
void        ShutdownVideo();

}  // namespace sys
