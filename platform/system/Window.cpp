#include "platform/system/Window.h"

#include "platform/system/WindowRegistry.h"

#include <SDL.h>

#include <string>

namespace sys {

namespace {

std::string s_videoError;
bool        s_glLoaded = false;  // the run holds one reference to the GL library

bool IsHeadlessDriver(const char* driver)
{
    return driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
}

// SDL_VIDEODRIVER (or its hint) may list several drivers, comma separated.
bool DriverRequested(const char* driver)
{
    const char* wanted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (!driver || !wanted)
        return false;
    const std::string list(wanted);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        if (SDL_strcasecmp(list.substr(start, end - start).c_str(), driver) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool InitVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    // Closing the last window is a window message like any other, not an application quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        s_videoError = std::string("Couldn't start video: ") + SDL_GetError();
        return false;
    }
    // With no display to open SDL settles for its offscreen driver, where nobody sees a window
    // and the settings dialog waits for an answer that never comes: only when asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (IsHeadlessDriver(driver) && !DriverRequested(driver)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        s_videoError = kNoDisplayText;
        return false;
    }
    // Loaded once for the whole run: the settings dialog's window and the game's would otherwise
    // each load and relocate the GL driver again, which is most of start-up on a software one.
    s_glLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
    s_videoError.clear();
    return true;
}

const char* VideoStartError() { return s_videoError.c_str(); }

void ShutdownVideo()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    if (s_glLoaded)
        SDL_GL_UnloadLibrary();
    s_glLoaded = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

Window* Window::Create(const WindowDesc& desc)
{
    if (!InitVideo())
        return nullptr;
    uint32_t flags = SDL_WINDOW_OPENGL | (desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    SDL_Window* sdl = SDL_CreateWindow(desc.title.c_str(), desc.x, desc.y, desc.width, desc.height, flags);
    if (!sdl)
        return nullptr;

    auto* window = new Window;
    window->m_sdl = sdl;
    window->m_id = SDL_GetWindowID(sdl);
    window->m_proc = desc.proc;
    detail::RegisterWindow(window);

    if (desc.fullScreen)
        window->SetFullScreen(true, desc.width, desc.height);
    SendMessage(window, kMsgCreate, 0, 0);
    if (desc.visible) {
        SDL_RaiseWindow(sdl);  // a new window takes the focus, as it does on the desktop
        detail::NoteWindowShown(window);
    }
    return window;
}

void Window::Destroy()
{
    SendMessage(this, kMsgDestroy, 0, 0);
    detail::UnregisterWindow(this);
    SDL_DestroyWindow(m_sdl);
    delete this;
}

void Window::GetClientSize(int& width, int& height) const { SDL_GetWindowSize(m_sdl, &width, &height); }

void Window::SetClientSize(int width, int height) { SDL_SetWindowSize(m_sdl, width, height); }

bool Window::SetFullScreen(bool fullScreen, int width, int height)
{
    if (fullScreen) {
        SDL_DisplayMode want{};
        want.w = width;
        want.h = height;
        SDL_DisplayMode closest{};
        int display = SDL_GetWindowDisplayIndex(m_sdl);
        if (SDL_GetClosestDisplayMode(display < 0 ? 0 : display, &want, &closest))
            SDL_SetWindowDisplayMode(m_sdl, &closest);
        SDL_SetWindowSize(m_sdl, width, height);
    }
    if (SDL_SetWindowFullscreen(m_sdl, fullScreen ? SDL_WINDOW_FULLSCREEN : 0) != 0)
        return false;
    m_fullScreen = fullScreen;
    return true;
}

bool Window::HasFocus() const { return (SDL_GetWindowFlags(m_sdl) & SDL_WINDOW_INPUT_FOCUS) != 0; }

Window* Window::FromId(uint32_t id) { return detail::FindWindow(id); }

intptr_t DefWindowProc(Window* window, uint32_t message, uintptr_t, intptr_t)
{
    if (message == kMsgClose && window)
        window->Destroy();
    return 0;
}

}  // namespace sys
