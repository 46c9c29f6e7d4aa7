/*
 * Creates OpenGL 3.3 core contexts through SDL and maps pixel formats from SDL to Format and from
 * Format to OpenGL. CreateCoreContext sets the attributes, makes the context, then checks the
 * version the driver really gave. The two lookups are plain switches without state; a format they
 * do not list comes back as an empty GlFormat or Format::Unknown, which callers have to test for.
 */
#include "platform/gfx/GlCommon.h"

namespace gfx::detail {

// SDL reads these attributes while it creates a context, so they must be set before
// SDL_GL_CreateContext; an existing context is not changed by them.
void ApplyContextAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    // Framebuffer attributes stay SDL's defaults: windows made before and after this call must
    // share one configuration, or a context made for one cannot be current on another (EGL).
}

SDL_GLContext CreateCoreContext(SDL_Window* window)
{
    ApplyContextAttributes();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return nullptr;
    // The query needs a current context, which SDL_GL_CreateContext has just provided. The version
    // is major * 10 + minor: 3.3 gives 33 and passes, 3.2 gives 32 and the context is deleted
    // again.
    if (epoxy_gl_version() < 33) {
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    return context;
}

GlFormat LookupGlFormat(Format format)
{
    switch (format) {
    // Channel order and unused alpha are lost here: A8R8G8B8 and X8B8G8R8 both become GL_RGBA8, so
    // code that needs the difference must keep the Format.
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::A8B8G8R8:
    case Format::X8B8G8R8:
    case Format::R8G8B8:        return {GL_RGBA8};
    case Format::A2R10G10B10:
    case Format::A2B10G10R10:   return {GL_RGB10_A2};
    case Format::R5G6B5:        return {GL_RGB565};
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:      return {GL_RGB5_A1};
    case Format::A4R4G4B4:
    case Format::X4R4G4B4:      return {GL_RGBA4};
    case Format::A8:
    case Format::L8:            return {GL_R8};
    case Format::A8L8:          return {GL_RG8};
    case Format::L16:           return {GL_R16};
    case Format::G16R16:        return {GL_RG16};
    case Format::A16B16G16R16:  return {GL_RGBA16};
    case Format::R16F:          return {GL_R16F};
    case Format::G16R16F:       return {GL_RG16F};
    case Format::A16B16G16R16F: return {GL_RGBA16F};
    case Format::R32F:          return {GL_R32F};
    case Format::G32R32F:       return {GL_RG32F};
    case Format::A32B32G32R32F: return {GL_RGBA32F};
    case Format::DXT1:          return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, false, false, true};
    // DXT2 and DXT3 share one block layout and differ only in premultiplied alpha, as do DXT4 and
    // DXT5.
    case Format::DXT2:
    case Format::DXT3:          return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, false, false, true};
    case Format::DXT4:
    case Format::DXT5:          return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, false, false, true};
    case Format::D16:
    case Format::D16Lockable:   return {GL_DEPTH_COMPONENT16, true};
    case Format::D24X8:         return {GL_DEPTH_COMPONENT24, true};
    case Format::D24S8:         return {GL_DEPTH24_STENCIL8, true, true};
    case Format::D32:           return {GL_DEPTH_COMPONENT32, true};
    case Format::D32FLockable:  return {GL_DEPTH_COMPONENT32F, true};
    case Format::D24FS8:        return {GL_DEPTH32F_STENCIL8, true, true};
    default:                    return {};
    }
}

Format FormatFromSdl(uint32_t sdlPixelFormat)
{
    switch (sdlPixelFormat) {
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_RGBA8888:
    case SDL_PIXELFORMAT_BGRA8888:
    case SDL_PIXELFORMAT_RGBX8888:
    case SDL_PIXELFORMAT_BGRX8888:
    case SDL_PIXELFORMAT_RGB24:
    case SDL_PIXELFORMAT_BGR24:       return Format::X8R8G8B8;
    case SDL_PIXELFORMAT_RGB565:
    case SDL_PIXELFORMAT_BGR565:      return Format::R5G6B5;
    case SDL_PIXELFORMAT_RGB555:
    case SDL_PIXELFORMAT_BGR555:
    case SDL_PIXELFORMAT_ARGB1555:
    case SDL_PIXELFORMAT_ABGR1555:    return Format::X1R5G5B5;
    case SDL_PIXELFORMAT_ARGB2101010: return Format::A2R10G10B10;
    default:                          return Format::Unknown;
    }
}

bool IsHeadlessVideo()
{
    // SDL returns null until its video subsystem is initialised, so the answer is false before
    // then.
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
}

}  // namespace gfx::detail
