/*
 * Runs a Direct3D 9 style device on an OpenGL 3.3 core context. Drawing goes to an offscreen
 * framebuffer that stands for the back buffer; Present resolves it if it is multisampled, copies
 * it to the window and swaps. Create and Reset share ApplyParameters, which checks the parameters,
 * sets up the window and rebuilds that framebuffer. Device loss never comes from OpenGL here: it
 * is a simulated state that makes Clear do nothing and Present fail until a Reset succeeds. GL
 * work needs MakeCurrent first, which fails once the window is gone.
 */
#include "platform/gfx/Device.h"

#include "platform/gfx/GlCommon.h"
#include "platform/system/System.h"
#include "platform/system/TestScript.h"
#include "platform/system/Window.h"

#include <algorithm>
#include <cstdio>

namespace gfx {

namespace {

// The device whose back buffer the scripted capture writes; one at a time.
Device* s_captureDevice = nullptr;

bool CaptureBackBuffer(const char* path) { return s_captureDevice && s_captureDevice->WriteBackBufferPpm(path); }

// ReadBackBuffer uses this to decide whether the alpha it read means anything.
bool HasAlpha(Format format)
{
    return format == Format::A8R8G8B8 || format == Format::A2R10G10B10 || format == Format::A1R5G5B5 ||
           format == Format::A4R4G4B4 || format == Format::A8B8G8R8 || format == Format::A16B16G16R16 ||
           format == Format::A16B16G16R16F || format == Format::A32B32G32R32F;
}

// Back-buffer formats a display of the given format can show.
bool IsBackBufferFormat(Format format)
{
    return format == Format::A8R8G8B8 || format == Format::X8R8G8B8 || format == Format::A2R10G10B10 ||
           format == Format::R5G6B5 || format == Format::A1R5G5B5 || format == Format::X1R5G5B5;
}

int SwapIntervalFor(uint32_t presentationInterval)
{
    switch (presentationInterval) {
    case kPresentIntervalImmediate: return 0;
    case kPresentIntervalTwo:       return 2;
    case kPresentIntervalThree:     return 3;
    case kPresentIntervalFour:      return 4;
    // Covers the default interval and interval one, as well as values not known here: one present
    // per display refresh.
    default:                        return 1;
    }
}

// The exact display mode (refresh rate included) among those of the window's display.
bool FindSdlMode(SDL_Window* window, const PresentParameters& params, SDL_DisplayMode& out)
{
    // SDL gives a negative index on failure; the first display is then used.
    int display = std::max(SDL_GetWindowDisplayIndex(window), 0);
    int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) != 0)
            continue;
        if (static_cast<uint32_t>(mode.w) != params.backBufferWidth ||
            static_cast<uint32_t>(mode.h) != params.backBufferHeight)
            continue;
        // A requested rate of 0 accepts any rate, so the first listed mode of the right size wins.
        if (params.fullScreenRefreshRate != 0 && static_cast<uint32_t>(mode.refresh_rate) != params.fullScreenRefreshRate)
            continue;
        out = mode;
        return true;
    }
    return false;
}

// Holds the state that limits glClear, which Clear has to override for a moment. Save and Restore
// must enclose those changes, or later draws would run with the wrong scissor box or write masks.
// The clear values themselves are not saved.
struct SavedClearState {
    GLboolean scissor = GL_FALSE;
    GLint     box[4] = {};
    GLboolean colourMask[4] = {};
    GLboolean depthMask = GL_TRUE;
    GLint     stencilMask = 0;

    void Save()
    {
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, box);
        glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
    }
    void Restore() const
    {
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
        glScissor(box[0], box[1], box[2], box[3]);
        glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
        glDepthMask(depthMask);
        glStencilMask(static_cast<GLuint>(stencilMask));
    }
};

}  // namespace

// On success the caller owns the one reference and params holds the values in use. On failure *out
// stays null.
Result Device::Create(sys::Window* window, const Caps& caps, PresentParameters& params, Device** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    // The window named in the parameters wins over the focus window, and the device stays tied to
    // it: ApplyParameters refuses a different one later.
    sys::Window* target = params.deviceWindow ? params.deviceWindow : window;
    if (!target || !target->Handle())
        return kInvalidCall;

    SDL_GLContext context = detail::CreateCoreContext(target->Handle());
    if (!context) {
        sys::DebugOutput("GFX: no OpenGL 3.3 core context: %s\n", SDL_GetError());
        return kNotAvailable;
    }
    auto* device = new Device;
    device->m_window = target;
    device->m_windowId = target->Id();
    device->m_context = context;
    device->m_caps = caps;
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control")) {
        // Puts the origin at the top left and clip depth in 0..1, as Direct3D has it. Rows are
        // then stored top first, which the scissor boxes, Present and the read-back rely on. This
        // has to be set on the new context before anything is drawn.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        device->m_clipControl = true;
    }

    Result result = device->ApplyParameters(params);
    if (Failed(result)) {
        // Drops the only reference, so the destructor frees the context and whatever was built so
        // far.
        device->Release();
        return result;
    }
    // The newest device takes over the capture, and only after it is fully set up.
    s_captureDevice = device;
    sys::SetCaptureHook(&CaptureBackBuffer);
    *out = device;
    return kOk;
}

Device::~Device()
{
    // An older device must not remove the hook of a newer one, hence the comparison.
    if (s_captureDevice == this) {
        s_captureDevice = nullptr;
        sys::SetCaptureHook(nullptr);
    }
    // The window may already be gone; then only the context is left to free.
    if (sys::Window::FromId(m_windowId) == m_window && MakeCurrent()) {
        // GL objects can be deleted only while their context is current, so this comes before the
        // context is freed.
        DestroyTargetObjects();
        DestroyBackBuffer();
    }
    if (m_context)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
}

uint32_t Device::AddRef() { return ++m_refCount; }

uint32_t Device::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

bool Device::MakeCurrent()
{
    // The window may be gone before the device is released (a close ends the loop after the
    // frame in progress): then there is nothing to draw into.
    if (sys::Window::FromId(m_windowId) != m_window)
        return false;
    // Skips the switch when the context is already current, since this runs before nearly every
    // operation.
    if (SDL_GL_GetCurrentContext() == m_context)
        return true;
    return SDL_GL_MakeCurrent(m_window->Handle(), static_cast<SDL_GLContext>(m_context)) == 0;
}

// Works on a copy and writes params back only on success, so a refused call leaves the caller's
// values alone. The argument checks come before any change to the window or the buffers. A failure
// after that point can leave the window changed and no back buffer.
Result Device::ApplyParameters(PresentParameters& params)
{
    PresentParameters p = params;
    if (p.deviceWindow && p.deviceWindow != m_window)
        return kInvalidCall;
    p.deviceWindow = m_window;
    if (p.backBufferCount == 0)
        p.backBufferCount = 1;
    if (p.windowed) {
        // If either side is zero, both are taken from the window. The floor of 1 keeps a window
        // with no client area from giving an empty buffer.
        if (p.backBufferWidth == 0 || p.backBufferHeight == 0) {
            int w = 0, h = 0;
            m_window->GetClientSize(w, h);
            p.backBufferWidth = static_cast<uint32_t>(std::max(w, 1));
            p.backBufferHeight = static_cast<uint32_t>(std::max(h, 1));
        }
        if (p.backBufferFormat == Format::Unknown)
            p.backBufferFormat = Format::X8R8G8B8;
    }
    // Size and format are filled in for windowed mode only, so full screen has to name both.
    if (p.backBufferWidth == 0 || p.backBufferHeight == 0 || !IsBackBufferFormat(p.backBufferFormat))
        return kInvalidCall;
    if (p.backBufferCount > 3)
        return kInvalidCall;
    if (p.enableAutoDepthStencil && !detail::LookupGlFormat(p.autoDepthStencilFormat).depth)
        return kInvalidCall;
    if (!MakeCurrent())
        return kNotAvailable;

    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    uint32_t samples = 0;
    // Here the quality picks a power of two: 0 gives 2 samples, 1 gives 4, 2 gives 8. The result
    // is cut to the driver's limit, so quality 3 asks for 16 but gets 8 where 8 is the most.
    if (p.multiSampleType == kMultiSampleNonMaskable)
        samples = std::min(2u << p.multiSampleQuality, static_cast<uint32_t>(std::max(maxSamples, 0)));
    else if (p.multiSampleType >= 2)
        samples = p.multiSampleType;
    // An explicit count above the limit is refused, not lowered. A count of 1 can come from the
    // cut above when the driver's limit is 1.
    if (p.multiSampleType > 16 || samples > static_cast<uint32_t>(std::max(maxSamples, 0)) || samples == 1)
        return kInvalidCall;

    SDL_Window* handle = m_window->Handle();
    if (!p.windowed) {
        int w = 0, h = 0;
        m_window->GetClientSize(w, h);
        // Leaves the window alone when it is already full screen at this size, so a plain Reset
        // causes no needless mode switch.
        if (!m_window->IsFullScreen() || static_cast<uint32_t>(w) != p.backBufferWidth ||
            static_cast<uint32_t>(h) != p.backBufferHeight) {
            // A refusal is logged but is not an error: Present scales the back buffer to whatever
            // size the window has.
            if (!m_window->SetFullScreen(true, static_cast<int>(p.backBufferWidth), static_cast<int>(p.backBufferHeight)))
                sys::DebugOutput("GFX: full screen %ux%u refused: %s\n", p.backBufferWidth, p.backBufferHeight,
                                 SDL_GetError());
        }
        // The window layer picks the mode by size; the refresh rate asked for is ours to set.
        SDL_DisplayMode exact{};
        // Without an exact match the mode chosen by the window layer stays.
        if (FindSdlMode(handle, p, exact))
            SDL_SetWindowDisplayMode(handle, &exact);
    } else if (m_window->IsFullScreen()) {
        m_window->SetFullScreen(false, static_cast<int>(p.backBufferWidth), static_cast<int>(p.backBufferHeight));
    }

    int interval = SwapIntervalFor(p.presentationInterval);
    // A driver may refuse to wait for several refreshes; one refresh is the nearest it can do. A
    // refused 0 is not retried.
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval > 1)
        SDL_GL_SetSwapInterval(1);

    // The old buffers go before the new ones are made, so both sets never take up video memory
    // together. m_samples must be set before CreateBackBuffer, which reads it.
    DestroyBackBuffer();
    m_samples = samples;
    if (!CreateBackBuffer(p)) {
        // Creation can stop halfway; this removes the parts that were made.
        DestroyBackBuffer();
        return kNotAvailable;
    }
    m_params = p;
    ResetRenderTargets();
    params = p;
    // The scene flag and viewport start afresh, with the viewport covering the whole new buffer.
    m_inScene = false;
    m_viewport = Viewport{0, 0, p.backBufferWidth, p.backBufferHeight, 0.0f, 1.0f};
    glViewport(0, 0, static_cast<GLsizei>(p.backBufferWidth), static_cast<GLsizei>(p.backBufferHeight));
    glDepthRange(0.0, 1.0);
    return kOk;
}

bool Device::CreateBackBuffer(const PresentParameters& params)
{
    const auto w = static_cast<GLsizei>(params.backBufferWidth);
    const auto h = static_cast<GLsizei>(params.backBufferHeight);
    // Zero samples means plain storage. The resolve buffer passes 0 whatever m_samples is.
    auto storage = [&](GLenum internalFormat, GLsizei samples) {
        if (samples > 0)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, w, h);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, w, h);
    };
    // Empties errors left by earlier calls, so that the check at the end speaks for this function
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }

    glGenFramebuffers(1, &m_frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glGenRenderbuffers(1, &m_colourBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_colourBuffer);
    storage(detail::LookupGlFormat(params.backBufferFormat).internalFormat, static_cast<GLsizei>(m_samples));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colourBuffer);
    if (params.enableAutoDepthStencil) {
        detail::GlFormat depth = detail::LookupGlFormat(params.autoDepthStencilFormat);
        glGenRenderbuffers(1, &m_depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
        // Depth needs the same sample count as colour, or the framebuffer is incomplete.
        storage(depth.internalFormat, static_cast<GLsizei>(m_samples));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, depth.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, m_depthBuffer);
    }
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    // Multisampled pixels cannot be read directly or scaled in a blit, so a second framebuffer
    // with one sample receives the averaged picture.
    if (complete && m_samples > 0) {
        glGenFramebuffers(1, &m_resolveBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_resolveBuffer);
        glGenRenderbuffers(1, &m_resolveColour);
        glBindRenderbuffer(GL_RENDERBUFFER, m_resolveColour);
        storage(detail::LookupGlFormat(params.backBufferFormat).internalFormat, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_resolveColour);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    return complete && glGetError() == GL_NO_ERROR;
}

void Device::DestroyBackBuffer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLuint frameBuffers[] = {m_frameBuffer, m_resolveBuffer};
    const GLuint renderBuffers[] = {m_colourBuffer, m_depthBuffer, m_resolveColour};
    glDeleteFramebuffers(2, frameBuffers);  // zero names are ignored
    glDeleteRenderbuffers(3, renderBuffers);
    // With the names zeroed, a second call deletes nothing, which ApplyParameters relies on after
    // a failed build.
    m_frameBuffer = m_resolveBuffer = 0;
    m_colourBuffer = m_depthBuffer = m_resolveColour = 0;
    m_attachedValid = false;  // the names may come back for other buffers
}

// Present and ReadBackBuffer call this before they read m_resolveBuffer. Without multisampling
// there is nothing to do, and they read m_frameBuffer directly.
void Device::ResolveBackBuffer()
{
    if (m_samples == 0)
        return;
    const auto w = static_cast<GLint>(m_params.backBufferWidth);
    const auto h = static_cast<GLint>(m_params.backBufferHeight);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // The scissor test clips blits too; left on, it would copy just part of the picture.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frameBuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveBuffer);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    BindDrawTarget();
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
}

// Polling is what moves a simulated loss along. After SimulateLoss(2) the first two calls return
// kDeviceLost and the third kDeviceNotReset, which then repeats until a Reset succeeds.
Result Device::TestCooperativeLevel()
{
    switch (m_loss) {
    case LossState::None: return kOk;
    case LossState::Lost:
        if (--m_lostReports == 0)
            m_loss = LossState::NotReset;
        return kDeviceLost;
    case LossState::NotReset: return kDeviceNotReset;
    }
    return kDeviceLost;
}

Result Device::Reset(PresentParameters& params)
{
    // While the loss lasts a reset is refused outright; TestCooperativeLevel has to be polled
    // until it reports kDeviceNotReset.
    if (m_loss == LossState::Lost)
        return kDeviceLost;
    if (m_inScene)
        return kInvalidCall;
    // Works once: the flag is cleared, so the next attempt can succeed. The buffers are not
    // touched.
    if (m_failNextReset) {
        m_failNextReset = false;
        m_loss = LossState::NotReset;
        return kDeviceLost;
    }
    Result result = ApplyParameters(params);
    if (Failed(result)) {
        m_loss = LossState::NotReset;  // a device whose reset failed still needs one
        return result;
    }
    m_loss = LossState::None;
    return kOk;
}

void Device::SimulateLoss(uint32_t lostReports)
{
    m_loss = LossState::Lost;
    // At least one report, because the countdown tests for zero after it subtracts and would miss
    // it when starting from 0.
    m_lostReports = std::max(lostReports, 1u);
}

void Device::FailNextReset() { m_failNextReset = true; }

// Scenes do not nest. The flag starts no GL work; it checks the pairing with EndScene and makes
// Reset refuse in between.
Result Device::BeginScene()
{
    if (m_inScene)
        return kInvalidCall;
    m_inScene = true;
    return kOk;
}

Result Device::EndScene()
{
    if (!m_inScene)
        return kInvalidCall;
    m_inScene = false;
    return kOk;
}

Result Device::Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil)
{
    if (flags == 0 || (flags & ~(kClearTarget | kClearZBuffer | kClearStencil)) != 0)
        return kInvalidCall;
    bool hasStencil = false;
    bool hasDepth = TargetHasDepth(hasStencil);
    if (((flags & kClearZBuffer) && !hasDepth) || ((flags & kClearStencil) && !hasStencil))
        return kInvalidCall;
    if (count > 0 && !rects)
        return kInvalidCall;
    // Comes after the argument checks, so a wrong call is still reported while the device is lost.
    if (m_loss != LossState::None || !MakeCurrent())
        return kOk;  // a lost device draws nothing and says nothing

    SavedClearState saved;
    saved.Save();
    // glClear ignores the viewport but obeys the scissor box, so the box is what keeps a clear
    // inside the viewport. It obeys the write masks as well, hence opening them here.
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    // The colour is packed as alpha, red, green, blue from the top byte down: 0xFF804000 gives red
    // 0.50, green 0.25, blue 0 and alpha 1.
    glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>((color >> 24) & 0xFF) / 255.0f);
    glClearDepth(static_cast<GLdouble>(std::clamp(z, 0.0f, 1.0f)));
    glClearStencil(static_cast<GLint>(stencil));
    GLbitfield bits = ((flags & kClearTarget) ? GL_COLOR_BUFFER_BIT : 0) |
                      ((flags & kClearZBuffer) ? GL_DEPTH_BUFFER_BIT : 0) |
                      ((flags & kClearStencil) ? GL_STENCIL_BUFFER_BIT : 0);

    const auto vx1 = static_cast<int32_t>(m_viewport.x);
    const auto vy1 = static_cast<int32_t>(m_viewport.y);
    const auto vx2 = static_cast<int32_t>(m_viewport.x + m_viewport.width);
    const auto vy2 = static_cast<int32_t>(m_viewport.y + m_viewport.height);
    // Cuts the rectangle to the viewport. With a viewport 640 wide at x 0, a rectangle from 600 to
    // 700 clears 600 to 640.
    auto clearRegion = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        x1 = std::max(x1, vx1);
        y1 = std::max(y1, vy1);
        x2 = std::min(x2, vx2);
        y2 = std::min(y2, vy2);
        // Skips rectangles that are empty, inverted or wholly outside; glScissor would reject a
        // negative size and leave the previous box in force.
        if (x2 <= x1 || y2 <= y1)
            return;
        glScissor(x1, y1, x2 - x1, y2 - y1);  // rows are stored top first
        glClear(bits);
    };
    // No rectangles means the whole viewport, not the whole target.
    if (count == 0)
        clearRegion(vx1, vy1, vx2, vy2);
    for (uint32_t i = 0; i < count; ++i)
        clearRegion(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    saved.Restore();
    return kOk;
}

Result Device::SetViewport(const Viewport& viewport)
{
    uint32_t targetWidth = 0, targetHeight = 0;
    TargetSize(targetWidth, targetHeight);
    // The sums are 64-bit so that a huge x or y cannot wrap into range. The depth tests are
    // written so that NaN fails, and minZ may be above maxZ, which reverses the depth range.
    if (viewport.width == 0 || viewport.height == 0 ||
        static_cast<uint64_t>(viewport.x) + viewport.width > targetWidth ||
        static_cast<uint64_t>(viewport.y) + viewport.height > targetHeight ||
        !(viewport.minZ >= 0.0f && viewport.minZ <= 1.0f && viewport.maxZ >= 0.0f && viewport.maxZ <= 1.0f))
        return kInvalidCall;
    m_viewport = viewport;
    if (MakeCurrent()) {
        glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y), static_cast<GLsizei>(viewport.width),
                   static_cast<GLsizei>(viewport.height));
        glDepthRange(static_cast<GLdouble>(viewport.minZ), static_cast<GLdouble>(viewport.maxZ));
    }
    return kOk;
}

Result Device::GetViewport(Viewport& out) const
{
    out = m_viewport;
    return kOk;
}

Result Device::GetDeviceCaps(Caps& out) const
{
    out = m_caps;
    return kOk;
}

Result Device::Present()
{
    if (m_loss != LossState::None)
        return kDeviceLost;
    if (!MakeCurrent())
        return kDeviceLost;
    ResolveBackBuffer();
    int dw = 0, dh = 0;
    // The drawable size is in pixels and can differ from the window's size on high-density
    // displays.
    SDL_GL_GetDrawableSize(m_window->Handle(), &dw, &dh);
    const auto w = static_cast<GLint>(m_params.backBufferWidth);
    const auto h = static_cast<GLint>(m_params.backBufferHeight);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_samples ? m_resolveBuffer : m_frameBuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Nothing is copied to a window without an area. The target's top and bottom are swapped
    // because the back buffer keeps its top row first while the window's framebuffer starts at the
    // bottom. Equal sizes use nearest filtering for an exact copy.
    if (dw > 0 && dh > 0)
        glBlitFramebuffer(0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, (dw == w && dh == h) ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(m_window->Handle());
    // Later draws expect the current render target to be bound, not the window.
    BindDrawTarget();
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    ++m_presentCount;
    return kOk;
}

// Gives four bytes a pixel in blue, green, red, alpha order, top row first. No flip is needed, as
// the buffer is already stored that way.
bool Device::ReadBackBuffer(std::vector<uint8_t>& bgra, uint32_t& width, uint32_t& height)
{
    if (!MakeCurrent() || m_frameBuffer == 0)
        return false;
    width = m_params.backBufferWidth;
    height = m_params.backBufferHeight;
    ResolveBackBuffer();
    bgra.assign(static_cast<size_t>(width) * height * 4, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_samples ? m_resolveBuffer : m_frameBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
    BindDrawTarget();
    // A format without alpha has no meaningful fourth byte, so it is set to opaque.
    if (!HasAlpha(m_params.backBufferFormat))
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 0xFF;
    return glGetError() == GL_NO_ERROR;
}

bool Device::WriteBackBufferPpm(const char* path)
{
    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;
    if (!path || !ReadBackBuffer(bgra, width, height))
        return false;
    FILE* file = fopen(path, "wb");
    if (!file)
        return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    // PPM wants red first and has no alpha, so blue and red change places and the fourth byte is
    // dropped.
    for (size_t i = 0, j = 0; i < bgra.size(); i += 4, j += 3) {
        rgb[j] = bgra[i + 2];
        rgb[j + 1] = bgra[i + 1];
        rgb[j + 2] = bgra[i];
    }
    bool ok = fprintf(file, "P6\n%u %u\n255\n", width, height) > 0 && fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    // The file is closed even when writing failed. A failed close counts as well, since buffered
    // data may reach the disk only then.
    ok = (fclose(file) == 0) && ok;
    return ok;
}

}  // namespace gfx
