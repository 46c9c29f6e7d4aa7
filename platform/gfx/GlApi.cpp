// The graphics object on OpenGL: adapters are the video system's displays, and every answer
// about formats, depth buffers and multisampling comes from probing a real context once.

#include "platform/gfx/Api.h"
#include "platform/gfx/Texture.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/DisplayModes.h"
#include "platform/gfx/GlCommon.h"
#include "platform/system/System.h"
#include "platform/system/Window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gfx {

namespace {

// RunProbe tries each of these as a render target. A colour format missing from the list is never
// reported as renderable, whatever the driver can do, so a new target format has to be added here.
const Format kColourCandidates[] = {
    Format::A8R8G8B8,     Format::X8R8G8B8, Format::A2R10G10B10,  Format::R5G6B5,        Format::A1R5G5B5,
    Format::X1R5G5B5,     Format::A4R4G4B4, Format::X4R4G4B4,     Format::A8B8G8R8,      Format::X8B8G8R8,
    Format::A16B16G16R16, Format::R16F,     Format::G16R16F,      Format::A16B16G16R16F, Format::R32F,
    Format::G32R32F,      Format::A32B32G32R32F, Format::G16R16,  Format::A8,            Format::L8,
};
// The same for depth: only formats listed here can enter Probe::depth and so pass a depth-stencil
// query.
const Format kDepthCandidates[] = {
    Format::D16, Format::D16Lockable, Format::D15S1, Format::D24X8, Format::D24S8,
    Format::D24X4S4, Format::D32, Format::D32FLockable, Format::D24FS8,
};
// RunProbe tests these together with each usable depth format. CheckDepthStencilMatch reads the
// list again to know for which colours the tested pairs are the last word.
const Format kBackBufferFormats[] = {
    Format::A8R8G8B8, Format::X8R8G8B8, Format::A2R10G10B10, Format::R5G6B5, Format::A1R5G5B5, Format::X1R5G5B5,
};

// What one context can do; the displays share the one GPU.
struct Probe {
    // Stays false when no window or context could be made; the caps are then zero and the sets
    // empty, and the device queries answer kNotAvailable.
    bool                         ok = false;
    std::string                  renderer;
    std::string                  version;
    Caps                         caps{};
    std::set<Format>             renderable;  // colour formats usable as render targets
    std::set<Format>             depth;       // depth formats usable as depth-stencil surfaces
    std::set<std::pair<Format, Format>> pairs;  // back-buffer format with depth format
    // A format that passed the probe has an entry even if its list is empty, which means it is
    // usable without multisampling. Lists are ascending and hold counts from 2 to 16.
    std::map<Format, std::vector<uint32_t>> sampleCounts;  // exact multisample counts per format
    bool                         s3tc = false;
};

// Asks the driver by building a 4 by 4 frame buffer and checking it. A colour or depth of 0 leaves
// that attachment out. It needs a current context with no GL error pending, because an older error
// would be taken for a failure of this format. It leaves frame buffer 0 and renderbuffer 0 bound.
bool FrameBufferComplete(GLenum colour, GLenum depth, bool stencil)
{
    GLuint fb = 0, rb[2] = {};
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glGenRenderbuffers(2, rb);
    if (colour) {
        glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, colour, 4, 4);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    } else {
        // With no colour attachment, drawing and reading must be switched off, or GL may call the
        // frame buffer incomplete and depth formats would wrongly fail.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    if (depth) {
        glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, depth, 4, 4);
        // A packed depth and stencil format has to serve both attachment points; a pure depth
        // format may only go on the depth one.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, rb[1]);
    }
    // The error check comes first because a storage format the driver refuses shows up as a GL
    // error.
    bool complete = glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(2, rb);
    glDeleteFramebuffers(1, &fb);
    // GL can hold several error flags and returns one per call, so they are drained until none is
    // left and the next format starts afresh.
    while (glGetError() != GL_NO_ERROR) {
    }
    return complete;
}

// Lists the multisample counts of a format in ascending order, limited to 2..16, the range the
// multisample query accepts.
std::vector<uint32_t> SampleCounts(GLenum internalFormat, GLint maxSamples)
{
    std::vector<uint32_t> counts;
    // With the internal format query the driver names the exact counts: an answer of 32, 8, 4, 2
    // comes out as 2, 4, 8. The number of counts is fetched first to size the buffer.
    if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query")) {
        GLint n = 0;
        glGetInternalformativ(GL_RENDERBUFFER, internalFormat, GL_NUM_SAMPLE_COUNTS, 1, &n);
        std::vector<GLint> values(static_cast<size_t>(std::max(n, 0)));
        if (n > 0)
            glGetInternalformativ(GL_RENDERBUFFER, internalFormat, GL_SAMPLES, n, values.data());
        for (GLint v : values)
            if (v >= 2 && v <= 16)
                counts.push_back(static_cast<uint32_t>(v));
    } else {
        // Without the query, powers of two up to the general limit are assumed: a limit of 8 gives
        // 2, 4, 8, and a limit below 2 gives an empty list.
        for (GLint v = 2; v <= std::min(maxSamples, 16); v *= 2)
            counts.push_back(static_cast<uint32_t>(v));
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    // CheckDeviceMultiSampleType counts quality levels along this list, so the order must not
    // depend on the driver.
    std::sort(counts.begin(), counts.end());
    return counts;
}

// A failed query leaves 0, and a negative answer becomes 0 instead of a huge unsigned number.
uint32_t GetInt(GLenum name)
{
    GLint v = 0;
    glGetIntegerv(name, &v);
    return static_cast<uint32_t>(std::max(v, 0));
}

// Fills the caps from the current context, so it must run while the probe context is current.
// Limits are read from GL and cut to the range offered here; most feature flags are fixed. The
// reduced set is applied at the end because it overwrites values set above it.
void FillCaps(Probe& probe, const ApiOptions& options)
{
    Caps& c = probe.caps;
    // Anisotropic filtering and mirror-once addressing are not core in OpenGL 3.3, so each is
    // accepted from a later version or from an extension, and its flags below depend on the
    // result.
    bool anisotropic = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                       epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    bool mirrorOnce = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                      epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp");
    c.deviceType = DeviceType::Hal;
    c.caps2 = kCaps2DynamicTextures | kCaps2CanAutoGenMipMap;
    c.presentationIntervals = kPresentIntervalImmediate | kPresentIntervalOne;
    c.devCaps = kDevCapsTlVertexSystemMemory | kDevCapsTlVertexVideoMemory | kDevCapsTextureVideoMemory |
                kDevCapsDrawPrimTlVertex | kDevCapsCanRenderAfterFlip | kDevCapsDrawPrimitives2 |
                kDevCapsDrawPrimitives2Ex | kDevCapsHwTransformAndLight | kDevCapsHwRasterization | kDevCapsPureDevice;
    c.primitiveMiscCaps = kMiscCapsMaskZ | kMiscCapsCullNone | kMiscCapsCullCW | kMiscCapsCullCCW |
                          kMiscCapsColorWriteEnable | kMiscCapsBlendOp | kMiscCapsIndependentWriteMasks |
                          kMiscCapsSeparateAlphaBlend | kMiscCapsMrtIndependentBitDepths |
                          kMiscCapsMrtPostPixelShaderBlending;
    c.rasterCaps = kRasterCapsZTest | kRasterCapsFogVertex | kRasterCapsFogTable | kRasterCapsMipMapLodBias |
                   kRasterCapsScissorTest | kRasterCapsSlopeScaleDepthBias | kRasterCapsDepthBias |
                   (anisotropic ? kRasterCapsAnisotropy : 0);
    c.zCmpCaps = 0xFF;
    c.alphaCmpCaps = 0xFF;
    c.srcBlendCaps = 0x3FFF;
    c.destBlendCaps = 0x3FFF;
    // Cube maps, volume maps and any texture size are core OpenGL 3.3.
    c.textureCaps = kTextureCapsPerspective | kTextureCapsAlpha | kTextureCapsProjected | kTextureCapsCubeMap |
                    kTextureCapsVolumeMap | kTextureCapsMipMap | kTextureCapsMipVolumeMap | kTextureCapsMipCubeMap;
    c.textureFilterCaps = kFilterCapsMinPoint | kFilterCapsMinLinear | kFilterCapsMipPoint | kFilterCapsMipLinear |
                          kFilterCapsMagPoint | kFilterCapsMagLinear |
                          (anisotropic ? kFilterCapsMinAnisotropic | kFilterCapsMagAnisotropic : 0);
    c.cubeTextureFilterCaps = c.textureFilterCaps;
    c.textureAddressCaps = kAddressCapsWrap | kAddressCapsMirror | kAddressCapsClamp | kAddressCapsBorder |
                           kAddressCapsIndependentUV | (mirrorOnce ? kAddressCapsMirrorOnce : 0);
    c.maxTextureWidth = GetInt(GL_MAX_TEXTURE_SIZE);
    c.maxTextureHeight = c.maxTextureWidth;
    c.maxVolumeExtent = GetInt(GL_MAX_3D_TEXTURE_SIZE);
    c.maxAnisotropy = 1;
    if (anisotropic) {
        // Starts at 1 so that a failed query still leaves a valid limit.
        GLfloat a = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &a);
        c.maxAnisotropy = static_cast<uint32_t>(std::max(a, 1.0f));
    }
    c.stencilCaps = kStencilCapsAll;
    c.maxTextureBlendStages = 8;
    // A driver with 16 or 32 units still reports 8 here.
    c.maxSimultaneousTextures = std::min(GetInt(GL_MAX_TEXTURE_IMAGE_UNITS), 8u);
    c.maxActiveLights = 8;
    c.maxPrimitiveCount = 0x00FFFFFF;
    c.maxVertexIndex = 0x00FFFFFF;
    c.maxStreams = std::min(GetInt(GL_MAX_VERTEX_ATTRIBS), 16u);
    GLfloat pointRange[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, pointRange);
    // GL returns the smallest and the largest point size; only the largest is reported.
    c.maxPointSize = pointRange[1];
    c.vertexShaderVersion = VertexShaderVersion(3, 0);
    // GL counts single components while a shader constant is a vector of four: 4096 components
    // make 1024 vectors, cut to 256.
    c.maxVertexShaderConst = std::min(GetInt(GL_MAX_VERTEX_UNIFORM_COMPONENTS) / 4, 256u);
    c.pixelShaderVersion = PixelShaderVersion(3, 0);
    // The smallest of three limits, since a target needs both a draw buffer and an attachment
    // point.
    c.numSimultaneousRTs = std::min({GetInt(GL_MAX_DRAW_BUFFERS), GetInt(GL_MAX_COLOR_ATTACHMENTS), 4u});
    if (options.lowCaps) {
        // The least a device may offer and still run the game: the shader model 3 and
        // multiple-target paths go, the basic ones stay.
        c.vertexShaderVersion = VertexShaderVersion(2, 0);
        c.pixelShaderVersion = PixelShaderVersion(2, 0);
        c.numSimultaneousRTs = 1;
        c.primitiveMiscCaps &= ~(kMiscCapsMrtIndependentBitDepths | kMiscCapsMrtPostPixelShaderBlending);
    }
    // Clears errors left by the queries, so that the first FrameBufferComplete call doesn't blame
    // them on its format.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Makes a hidden window and a temporary context, collects everything GlApi later answers from, and
// removes both again. The video system must already be running. On failure the result has ok false
// and the reason goes to the debug output.
Probe RunProbe(const ApiOptions& options)
{
    Probe probe;
    // SDL reads the GL attributes when it creates the window, so they have to be set before that.
    detail::ApplyContextAttributes();
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        sys::DebugOutput("GFX: probe window failed: %s\n", SDL_GetError());
        return probe;
    }
    // Remembered before the new context replaces it, so that a caller who already renders gets its
    // own context back at the end.
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = detail::CreateCoreContext(window);
    if (context) {
        probe.ok = true;
        probe.renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        probe.version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        probe.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
        // Also drains the error flags, which the format tests below rely on.
        FillCaps(probe, options);
        GLint maxSamples = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
        for (Format f : kColourCandidates) {
            detail::GlFormat gl = detail::LookupGlFormat(f);
            // A format without a GL counterpart passes 0 here; a frame buffer with no attachment
            // at all is incomplete, so such a format drops out.
            if (FrameBufferComplete(gl.internalFormat, 0, false)) {
                probe.renderable.insert(f);
                probe.sampleCounts[f] = SampleCounts(gl.internalFormat, maxSamples);
            }
        }
        for (Format f : kDepthCandidates) {
            detail::GlFormat gl = detail::LookupGlFormat(f);
            if (gl.internalFormat && FrameBufferComplete(0, gl.internalFormat, gl.stencil)) {
                probe.depth.insert(f);
                probe.sampleCounts[f] = SampleCounts(gl.internalFormat, maxSamples);
            }
        }
        // Two formats that each work alone may still be refused together, so every pair is built
        // and checked. This has to follow both loops above, as it draws on their sets.
        for (Format colour : kBackBufferFormats)
            for (Format depth : probe.depth)
                if (probe.renderable.count(colour) &&
                    FrameBufferComplete(detail::LookupGlFormat(colour).internalFormat,
                                        detail::LookupGlFormat(depth).internalFormat,
                                        detail::LookupGlFormat(depth).stencil))
                    probe.pairs.insert({colour, depth});
        // The context is released before it is deleted, and deleted before its window goes.
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
    } else {
        sys::DebugOutput("GFX: no OpenGL 3.3 core context: %s\n", SDL_GetError());
    }
    SDL_DestroyWindow(window);
    // With no earlier context there is nothing to restore, and none is current afterwards.
    if (previous)
        SDL_GL_MakeCurrent(previousWindow, previous);
    return probe;
}

// One display as the callers see it. Its place in GlApi::m_adapters is the adapter number they
// pass.
struct Adapter {
    AdapterIdentifier        identifier{};
    std::vector<DisplayMode> modes;  // sorted
    int                      display = 0;
};

// Negative numbers from SDL become 0 rather than wrapping to huge unsigned sizes. A refresh rate
// of 0 is SDL's way of saying it isn't known.
DisplayMode FromSdl(const SDL_DisplayMode& mode)
{
    return DisplayMode{static_cast<uint32_t>(std::max(mode.w, 0)), static_cast<uint32_t>(std::max(mode.h, 0)),
                       static_cast<uint32_t>(std::max(mode.refresh_rate, 0)), detail::FormatFromSdl(mode.format)};
}

// Cuts text that is too long and still ends it with a zero, given a size above 0. The "%s" keeps a
// percent sign in a driver or display name from being read as formatting.
void CopyText(char* destination, size_t size, const std::string& text)
{
    snprintf(destination, size, "%s", text.c_str());
}

// The constructor does all the probing; afterwards the queries read m_probe and m_adapters without
// touching GL, and only the current display mode is asked of SDL each time. An adapter number out
// of range gives kInvalidCall, while something the hardware or context can't do gives
// kNotAvailable.
class GlApi final : public Api {
public:
    explicit GlApi(const ApiOptions& options)
    {
        m_probe = RunProbe(options);
        // SDL returns a negative number on failure, which skips the loop and leaves no adapters.
        // The mode count below behaves the same way.
        int displays = SDL_GetNumVideoDisplays();
        for (int d = 0; d < displays; ++d) {
            Adapter adapter;
            adapter.display = d;
            std::vector<DisplayMode> reported;
            int count = SDL_GetNumDisplayModes(d);
            for (int i = 0; i < count; ++i) {
                SDL_DisplayMode mode{};
                if (SDL_GetDisplayMode(d, i, &mode) == 0)
                    reported.push_back(FromSdl(mode));
            }
            // If SDL can't tell the desktop mode, BuildModeList gets one filled with zeros.
            SDL_DisplayMode desktop{};
            DisplayMode desktopMode{};
            if (SDL_GetDesktopDisplayMode(d, &desktop) == 0)
                desktopMode = FromSdl(desktop);
            adapter.modes = BuildModeList(reported, desktopMode);

            // Displays are listed even when the probe failed, so a caller can still read names and
            // modes; the device queries then refuse.
            std::string description = m_probe.ok ? m_probe.renderer : std::string("No OpenGL 3.3 device");
            if (displays > 1) {
                const char* name = SDL_GetDisplayName(d);
                // People count displays from 1, so display 0 reads "(display 1: name)", while
                // deviceName below keeps SDL's number, "display0".
                description += " (display " + std::to_string(d + 1) + (name ? std::string(": ") + name : "") + ")";
            }
            CopyText(adapter.identifier.description, sizeof adapter.identifier.description, description);
            CopyText(adapter.identifier.driver, sizeof adapter.identifier.driver, "OpenGL " + m_probe.version);
            CopyText(adapter.identifier.deviceName, sizeof adapter.identifier.deviceName, "display" + std::to_string(d));
            m_adapters.push_back(adapter);
        }
    }

    uint32_t GetAdapterCount() override { return static_cast<uint32_t>(m_adapters.size()); }

    Result GetAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier& out) override
    {
        if (adapter >= m_adapters.size())
            return kInvalidCall;
        out = m_adapters[adapter].identifier;
        return kOk;
    }

    // Formats must match exactly. The result is the upper bound for the index of EnumAdapterModes
    // with the same format.
    uint32_t GetAdapterModeCount(uint32_t adapter, Format format) override
    {
        if (adapter >= m_adapters.size())
            return 0;
        const auto& modes = m_adapters[adapter].modes;
        return static_cast<uint32_t>(
            std::count_if(modes.begin(), modes.end(), [format](const DisplayMode& m) { return m.format == format; }));
    }

    // The index counts only modes of the requested format, starting at 0.
    Result EnumAdapterModes(uint32_t adapter, Format format, uint32_t index, DisplayMode& out) override
    {
        if (adapter >= m_adapters.size())
            return kInvalidCall;
        // The format test comes first, so index drops only on a match. If the modes at places 1
        // and 4 match, index 1 skips place 1 and returns place 4. An index past the last match
        // falls through to kInvalidCall.
        for (const DisplayMode& mode : m_adapters[adapter].modes)
            if (mode.format == format && index-- == 0) {
                out = mode;
                return kOk;
            }
        return kInvalidCall;
    }

    Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode& out) override
    {
        if (adapter >= m_adapters.size())
            return kInvalidCall;
        SDL_DisplayMode current{};
        if (SDL_GetCurrentDisplayMode(m_adapters[adapter].display, &current) != 0)
            return kNotAvailable;
        out = FromSdl(current);
        // A mode without a size is of no use to callers, so the last entry of the sorted list
        // stands in for it.
        if (out.width == 0 || out.height == 0)
            out = m_adapters[adapter].modes.back();
        // Desktops can report pixel layouts outside the display formats. They are presented as
        // X8R8G8B8, because CheckDeviceType compares this format with the one its caller passes.
        if (!IsDisplayFormat(out.format))
            out.format = Format::X8R8G8B8;
        return kOk;
    }

    Result GetDeviceCaps(uint32_t adapter, DeviceType type, Caps& out) override
    {
        if (adapter >= m_adapters.size())
            return kInvalidCall;
        if (type != DeviceType::Hal || !m_probe.ok)
            return kNotAvailable;
        out = m_probe.caps;
        // All adapters share one set of caps, so the number is filled in on the caller's copy.
        out.adapterOrdinal = adapter;
        return kOk;
    }

    // Decides whether a back buffer can be shown on a display format. It needs both the format
    // rule in BackBufferFits and a successful render target probe.
    Result CheckDeviceType(uint32_t adapter, DeviceType type, Format adapterFormat, Format backBufferFormat,
                           bool windowed) override
    {
        if (adapter >= m_adapters.size())
            return kInvalidCall;
        if (type != DeviceType::Hal || !m_probe.ok || !IsDisplayFormat(adapterFormat))
            return kNotAvailable;
        // A window shares the desktop, so the display format must be the one in use now; a
        // full-screen device only needs some mode with that format. Unknown as back-buffer format
        // means "same as the display" for windows only; in full screen BackBufferFits refuses it.
        if (windowed) {
            DisplayMode desktop{};
            if (Failed(GetAdapterDisplayMode(adapter, desktop)) || desktop.format != adapterFormat)
                return kNotAvailable;
            if (backBufferFormat == Format::Unknown)
                backBufferFormat = adapterFormat;
        } else if (GetAdapterModeCount(adapter, adapterFormat) == 0) {
            return kNotAvailable;
        }
        if (!BackBufferFits(adapterFormat, backBufferFormat, windowed) || !m_probe.renderable.count(backBufferFormat))
            return kNotAvailable;
        return kOk;
    }

    // Goes from special cases to general ones: buffers and the null colour format are settled
    // before the GL lookup, then depth, render target and plain texture use. When both usage flags
    // are set, the depth test decides.
    Result CheckDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat, uint32_t usage,
                             ResourceType resourceType, Format checkFormat) override
    {
        // An adapter format that isn't a display format is an invalid call here, while
        // CheckDeviceType answers kNotAvailable for it.
        if (adapter >= m_adapters.size() || !IsDisplayFormat(adapterFormat))
            return kInvalidCall;
        if (type != DeviceType::Hal || !m_probe.ok)
            return kNotAvailable;
        if (resourceType == ResourceType::VertexBuffer)
            return checkFormat == Format::VertexData ? kOk : kNotAvailable;
        if (resourceType == ResourceType::IndexBuffer)
            return (checkFormat == Format::Index16 || checkFormat == Format::Index32) ? kOk : kNotAvailable;
        // The null colour format: a target with no colour at all, for depth-only passes.
        if (checkFormat == kFormatNull)
            return ((usage & kUsageRenderTarget) && resourceType == ResourceType::Surface) ? kOk : kNotAvailable;
        detail::GlFormat gl = detail::LookupGlFormat(checkFormat);
        // Depth use is limited to surfaces and 2D textures, and to formats that passed the probe.
        if (usage & kUsageDepthStencil) {
            bool surfaceOrTexture = resourceType == ResourceType::Surface || resourceType == ResourceType::Texture;
            return (surfaceOrTexture && m_probe.depth.count(checkFormat)) ? kOk : kNotAvailable;
        }
        // From here on only colour formats count: a depth format asked for without depth usage is
        // refused, and so is one without a GL counterpart.
        if (!gl.internalFormat || gl.depth)
            return kNotAvailable;
        if (usage & kUsageRenderTarget) {
            bool target = resourceType == ResourceType::Surface || resourceType == ResourceType::Texture ||
                          resourceType == ResourceType::CubeTexture;
            return (target && m_probe.renderable.count(checkFormat)) ? kOk : kNotAvailable;
        }
        // Compressed formats depend on the S3TC extension. They are refused for volume textures
        // and for automatic mip maps.
        if (gl.compressed) {
            if (!m_probe.s3tc || resourceType == ResourceType::VolumeTexture || (usage & kUsageAutoGenMipMap))
                return kNotAvailable;
        }
        if (resourceType == ResourceType::CubeTexture && !(m_probe.caps.textureCaps & kTextureCapsCubeMap))
            return kNotAvailable;
        return kOk;
    }

    // Both formats must work together as well as alone. The adapter format is only checked for
    // being a display format and doesn't affect the answer otherwise.
    Result CheckDepthStencilMatch(uint32_t adapter, DeviceType type, Format adapterFormat, Format renderTargetFormat,
                                  Format depthStencilFormat) override
    {
        if (adapter >= m_adapters.size() || !IsDisplayFormat(adapterFormat))
            return kInvalidCall;
        if (type != DeviceType::Hal || !m_probe.ok)
            return kNotAvailable;
        if (m_probe.pairs.count({renderTargetFormat, depthStencilFormat}))
            return kOk;
        // Render targets other than the back-buffer formats: any renderable colour with any depth.
        bool known = std::find(std::begin(kBackBufferFormats), std::end(kBackBufferFormats), renderTargetFormat) !=
                     std::end(kBackBufferFormats);
        // Back-buffer colours are kept out of this looser rule, since their pairs were really
        // tested: A8R8G8B8 with a depth format that failed beside it stays refused. R32F, which is
        // not in that list, passes if it and the depth format each passed alone.
        if (!known && m_probe.renderable.count(renderTargetFormat) && m_probe.depth.count(depthStencilFormat))
            return kOk;
        return kNotAvailable;
    }

    // Answers from the counts found by the probe. With counts 2, 4, 8, type 4 gives one level, the
    // non-maskable type gives three and type 3 is not available.
    Result CheckDeviceMultiSampleType(uint32_t adapter, DeviceType type, Format surfaceFormat, bool,
                                      MultiSampleType multiSampleType, uint32_t* qualityLevels) override
    {
        // Cleared before the checks, so every failure leaves the caller with 0 levels.
        if (qualityLevels)
            *qualityLevels = 0;
        if (adapter >= m_adapters.size() || multiSampleType > 16)
            return kInvalidCall;
        if (type != DeviceType::Hal || !m_probe.ok)
            return kNotAvailable;
        // Formats that failed the probe, or were never tried, have no entry and are refused even
        // without multisampling.
        auto it = m_probe.sampleCounts.find(surfaceFormat);
        if (it == m_probe.sampleCounts.end())
            return kNotAvailable;
        const std::vector<uint32_t>& counts = it->second;
        uint32_t levels = 0;
        if (multiSampleType == kMultiSampleNone)
            levels = 1;
        else if (multiSampleType == kMultiSampleNonMaskable)
            levels = static_cast<uint32_t>(counts.size());  // quality q: the q-th count, ascending
        else if (std::find(counts.begin(), counts.end(), multiSampleType) != counts.end())
            levels = 1;
        // Reached for a count the format lacks, and for the non-maskable type when the list is
        // empty.
        if (levels == 0)
            return kNotAvailable;
        if (qualityLevels)
            *qualityLevels = levels;
        return kOk;
    }

    // Checks the request and leaves the real work to Device::Create. The out pointer is cleared
    // before the other checks, so these early failures leave it null.
    Result CreateDevice(uint32_t adapter, DeviceType type, sys::Window* focusWindow, uint32_t,
                        PresentParameters& params, Device** out) override
    {
        if (!out)
            return kInvalidCall;
        *out = nullptr;
        // One window is enough: either the focus window or the one in params.
        if (adapter >= m_adapters.size() || (!focusWindow && !params.deviceWindow))
            return kInvalidCall;
        if (type != DeviceType::Hal || !m_probe.ok)
            return kNotAvailable;
        Caps caps{};
        // The result needs no check, because the lines above have ruled out both ways this call
        // can fail.
        GetDeviceCaps(adapter, type, caps);
        return Device::Create(focusWindow, caps, params, out);
    }

private:
    // Allows a back buffer with the display's own colour bits, with or without alpha where such a
    // twin exists: X8R8G8B8 takes A8R8G8B8 too, but R5G6B5 takes only itself. A2R10G10B10 is for
    // full screen only. Each display format not named here fits nothing.
    static bool BackBufferFits(Format adapterFormat, Format backBufferFormat, bool windowed)
    {
        switch (adapterFormat) {
        case Format::X8R8G8B8:    return backBufferFormat == Format::X8R8G8B8 || backBufferFormat == Format::A8R8G8B8;
        case Format::R5G6B5:      return backBufferFormat == Format::R5G6B5;
        case Format::X1R5G5B5:    return backBufferFormat == Format::X1R5G5B5 || backBufferFormat == Format::A1R5G5B5;
        case Format::A2R10G10B10: return backBufferFormat == Format::A2R10G10B10 && !windowed;
        default:                  return false;
        }
    }

    // Filled once in the constructor and only read afterwards.
    Probe                m_probe;
    std::vector<Adapter> m_adapters;
};

}  // namespace

// Returns a new object the caller owns, or null if video can't start. A failed GL probe doesn't
// give null: the object then lists displays but refuses devices. Video has to start first, since
// the constructor opens a window and counts displays.
Api* CreateApi(const ApiOptions& options)
{
    if (!sys::InitVideo()) {
        sys::DebugOutput("GFX: video failed to start: %s\n", SDL_GetError());
        return nullptr;
    }
    ApiOptions effective = options;
    const char* low = getenv("VELKARO_GFX_LOWCAPS");
    // The variable can only switch the reduced caps on, and only with exactly "1"; any other value
    // leaves the caller's choice as it is.
    if (low && strcmp(low, "1") == 0)
        effective.lowCaps = true;
    return new GlApi(effective);
}

}  // namespace gfx
