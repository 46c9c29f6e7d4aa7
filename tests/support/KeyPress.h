#pragma once
// A key pressed and let go, queued as the window system delivers it, for tests that answer the
// settings dialog or drive a window from the keyboard.

#include "platform/system/Window.h"

#include <SDL.h>

namespace testsupport {

// Queues the key's press and its release, starting the video and event system first if need be;
// false when it cannot start or the queue refuses an event.
[[nodiscard]] inline bool PushKeyPress(SDL_Keycode key)
{
    if (!sys::InitVideo())
        return false;
    bool queued = true;
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        queued = SDL_PushEvent(&e) == 1 && queued;
    }
    return queued;
}

}  // namespace testsupport
