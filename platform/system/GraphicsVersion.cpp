/*
 * Finds out by trial whether a 3.3 core context can be made, using a hidden window that is
 * destroyed again before returning.
 */
#include "platform/system/GraphicsVersion.h"

#include "platform/system/Window.h"

#include <SDL.h>

namespace sys {

bool QueryGraphicsVersion(uint32_t& version)
{
    version = 0;
    if (!InitVideo())
        return false;
    // The attributes have to be set before the window is created, since SDL chooses the window's
    // pixel format from them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!probe)
        return false;
    SDL_GLContext context = SDL_GL_CreateContext(probe);
    if (context) {
        version = 0x90003;
        SDL_GL_DeleteContext(context);
    } else {
        version = 0x80100;  // a window but no 3.3 core context: too old
    }
    SDL_DestroyWindow(probe);
    return true;
}

}  // namespace sys
