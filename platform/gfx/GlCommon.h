#pragma once
// Inside platform/gfx only: what the OpenGL side of the layer shares.

#include "platform/gfx/Types.h"

#include <SDL.h>
#include <epoxy/gl.h>

namespace gfx::detail {

// Attributes of every context we make: OpenGL 3.3 core. The back buffer is a framebuffer object
// of our own, so the window's own buffers do not matter.
void        ApplyContextAttributes();
SDL_GLContext CreateCoreContext(SDL_Window* window);  // null when 3.3 core cannot be had

// How a format lives in OpenGL. Zero internalFormat: no equivalent.
struct GlFormat {
    GLenum internalFormat = 0;
    bool   depth          = false;
    bool   stencil        = false;
    bool   compressed     = false;
};
GlFormat    LookupGlFormat(Format format);

// The format of a display (not of a texture): 24- and 32-bit displays are X8R8G8B8.
Format      FormatFromSdl(uint32_t sdlPixelFormat);

bool        IsHeadlessVideo();  // the offscreen or dummy driver

}  // namespace gfx::detail
