#pragma once
// Inside platform/gfx only: how each texture format is laid out in memory (as Lock hands it out)
// and how it goes to and from OpenGL.

#include "platform/gfx/Types.h"

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

namespace gfx::detail {

struct TexelLayout {
    GLenum   internalFormat = 0;
    GLenum   format         = 0;  // of the client data; 0 for compressed formats
    GLenum   type           = 0;
    uint32_t bytes          = 0;  // per pixel, or per 4x4 block when compressed
    bool     compressed     = false;
    bool     depth          = false;
    bool     stencil        = false;
    GLint    swizzle[4]     = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

// False for formats textures cannot have here (the null format included).
bool     LookupTexelLayout(Format format, TexelLayout& out);
bool     HasAlphaChannel(Format format);
uint32_t RowPitch(const TexelLayout& layout, uint32_t width);   // bytes per row (of blocks)
uint32_t RowCount(const TexelLayout& layout, uint32_t height);  // rows (of blocks)
size_t   LevelBytes(const TexelLayout& layout, uint32_t width, uint32_t height);
uint32_t FullChain(uint32_t width, uint32_t height);  // levels down to 1 x 1

}  // namespace gfx::detail
