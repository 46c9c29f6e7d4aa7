// The device's textures, surfaces, render-target and depth bindings and texture stages.

#include "platform/gfx/Device.h"

#include "platform/gfx/GlCommon.h"
#include "platform/gfx/TextureFormats.h"

#include <algorithm>
#include <vector>

namespace gfx {

namespace {

// Usage and pool rules shared by both texture kinds: targets and dynamic textures live in the
// default pool; depth formats only as depth-stencil textures; compressed ones never as targets.
bool ValidTextureRequest(uint32_t usage, Format format, Pool pool)
{
    // The lookup doubles as the support test: a format it does not know is refused here, before
    // any GL object is created.
    detail::TexelLayout layout;
    if (!detail::LookupTexelLayout(format, layout))
        return false;
    if ((usage & (kUsageRenderTarget | kUsageDepthStencil)) == (kUsageRenderTarget | kUsageDepthStencil))
        return false;
    if ((usage & (kUsageRenderTarget | kUsageDepthStencil | kUsageDynamic)) && pool != Pool::Default)
        return false;
    // Together with the next test this ties depth usage and depth formats to each other, so
    // neither is accepted without the other.
    if ((usage & kUsageDepthStencil) != 0 && !layout.depth)
        return false;
    if (layout.depth && !(usage & kUsageDepthStencil))
        return false;
    if ((usage & kUsageRenderTarget) && layout.compressed)
        return false;
    return true;
}

}  // namespace

// Clears *out before checking the rest, so a caller that passed a valid pointer sees null on every
// failure. The texture is published only after its storage exists, and a failed allocation drops
// the new object through Release.
Result Device::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                             Texture** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || !ValidTextureRequest(usage, format, pool))
        return kInvalidCall;
    // A level count of 0 asks for the whole chain and an excessive one is clamped to it. If chain
    // is 9, requests of 0 and 12 both become 9, while 3 stays 3.
    const uint32_t chain = detail::FullChain(width, height);
    if (levels == 0 || levels > chain)
        levels = chain;
    // Depth textures get a single level whatever the caller asked for, so this has to follow the
    // chain clamp.
    if (usage & kUsageDepthStencil)
        levels = 1;
    auto* texture = new Texture(this);
    Result result = texture->Allocate(width, height, levels, usage, format, pool);
    if (Failed(result)) {
        texture->Release();
        return result;
    }
    *out = texture;
    return kOk;
}

Result Device::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                 CubeTexture** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    // The shared rules would accept depth usage with a depth format, so cubes refuse it
    // separately. Since depth formats need that usage, no depth format can reach a cube texture.
    if (edge == 0 || edge > 16384 || !ValidTextureRequest(usage, format, pool) || (usage & kUsageDepthStencil))
        return kInvalidCall;
    const uint32_t chain = detail::FullChain(edge, edge);
    if (levels == 0 || levels > chain)
        levels = chain;
    auto* texture = new CubeTexture(this);
    Result result = texture->Allocate(edge, edge, levels, usage, format, pool);
    if (Failed(result)) {
        texture->Release();
        return result;
    }
    *out = texture;
    return kOk;
}

namespace {

// Allocates renderbuffer storage and leaves the caller's renderbuffer binding as it was. The
// generated name is written even when the storage call fails, so whoever holds it stays
// responsible for it.
Result MakeRenderBuffer(GLuint& name, GLenum internalFormat, uint32_t width, uint32_t height, uint32_t samples)
{
    // GL keeps error flags until they are read. Without this drain an older error would be taken
    // for a failure of the allocation below.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    // A sample count of 0 selects plain storage.
    if (samples > 0)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples), internalFormat,
                                         static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    else
        glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    // Any GL error raised since the drain is reported as out of memory, including a format or
    // sample count that the driver refuses.
    return glGetError() == GL_NO_ERROR ? kOk : kOutOfMemory;
}

// Turns the requested multisample type into a GL sample count. The non-maskable type takes its
// count from the quality: 0 gives 2, 1 gives 4, 2 gives 8, and 3 or more gives 16. The other types
// are numerically equal to their count.
uint32_t SampleCount(MultiSampleType type, uint32_t quality)
{
    if (type == kMultiSampleNonMaskable)
        return 2u << std::min(quality, 3u);
    return type;
}

}  // namespace

// Common end of both surface creators. They validate the arguments and null *out first, because
// this function does not write *out when it fails.
Result Device::NewStandaloneSurface(Format format, uint32_t width, uint32_t height, uint32_t usage,
                                    MultiSampleType multiSample, uint32_t quality, uint32_t internalFormat,
                                    Surface** out)
{
    if (!MakeCurrent())
        return kNotAvailable;
    auto* surface = new Surface(this, Surface::Kind::Standalone);
    // The device takes a reference on itself for the new surface, as it does for the back buffer
    // and automatic depth wrappers.
    AddRef();
    surface->m_format  = format;
    surface->m_width   = width;
    surface->m_height  = height;
    surface->m_usage   = usage;
    surface->m_samples = multiSample;
    // An internal format of 0 makes a surface with a size and a format but no renderbuffer behind
    // it. CreateRenderTarget uses this for kFormatNull.
    if (internalFormat != 0) {
        const Result result = MakeRenderBuffer(surface->m_renderBuffer, internalFormat, width, height,
                                               SampleCount(multiSample, quality));
        if (Failed(result)) {
            surface->Release();
            return result;
        }
    }
    *out = surface;
    return kOk;
}

Result Device::CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                                  uint32_t quality, bool /*lockable*/, Surface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    detail::TexelLayout layout;
    // The null format skips the lookup, so layout stays unfilled. That is why the call below
    // passes 0 instead of reading layout.internalFormat.
    const bool null = format == kFormatNull;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || multiSample > 16)
        return kInvalidCall;
    if (!null && (!detail::LookupTexelLayout(format, layout) || layout.depth || layout.compressed))
        return kInvalidCall;
    return NewStandaloneSurface(format, width, height, kUsageRenderTarget, multiSample, quality,
                                null ? 0 : layout.internalFormat, out);
}

Result Device::CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                                         uint32_t quality, bool /*discard*/, Surface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    // Unlike colour targets there is no null format here: the lookup must succeed and report
    // depth.
    detail::TexelLayout layout;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || multiSample > 16 ||
        !detail::LookupTexelLayout(format, layout) || !layout.depth)
        return kInvalidCall;
    return NewStandaloneSurface(format, width, height, kUsageDepthStencil, multiSample, quality,
                                layout.internalFormat, out);
}

Result Device::GetBackBuffer(uint32_t swapChain, uint32_t index, Surface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    // Only swap chain 0 exists, and a back buffer count of 0 is treated as 1, so index 0 is
    // accepted even then. With a count of 2, indices 0 and 1 pass and 2 fails. The index is not
    // handed to the surface.
    if (swapChain != 0 || index >= std::max(m_params.backBufferCount, 1u))
        return kInvalidCall;
    *out = new Surface(this, Surface::Kind::BackBuffer);
    AddRef();
    return kOk;
}

// Returns the current depth surface with a reference for the caller. The automatic depth buffer
// gets a fresh wrapper on each call, so two results for it are different objects; an explicitly
// set surface is returned itself.
Result Device::GetDepthStencilSurface(Surface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (m_autoDepthSet) {
        if (!m_params.enableAutoDepthStencil)
            return kNotAvailable;
        *out = new Surface(this, Surface::Kind::AutoDepth);
        AddRef();
        return kOk;
    }
    if (!m_depthSurface)
        return kNotAvailable;
    m_depthSurface->AddRef();
    *out = m_depthSurface;
    return kOk;
}

// Binds a colour target, or unbinds one when the surface is null and the index is above 0. The
// pointer is stored without taking a reference, so ForgetSurface has to clear it when the surface
// goes away.
Result Device::SetRenderTarget(uint32_t index, Surface* surface)
{
    if (index >= kMaxRenderTargets || (index == 0 && !surface))
        return kInvalidCall;
    if (surface) {
        if (surface->m_device != this || surface->IsDepth() || surface->m_kind == Surface::Kind::AutoDepth)
            return kInvalidCall;
        // A texture level can be drawn to only if its texture was created with render-target
        // usage.
        if (surface->m_kind == Surface::Kind::TextureLevel && !(surface->m_usage & kUsageRenderTarget))
            return kInvalidCall;
        if (surface->m_kind == Surface::Kind::BackBuffer && index != 0)
            return kInvalidCall;
    }
    // The back buffer is stored as null, which the other methods read as "back buffer" in slot 0.
    // Testing the kind makes every wrapper from GetBackBuffer equivalent, so setting a second
    // wrapper of it does not count as a switch.
    Surface* const chosen = (surface && surface->m_kind == Surface::Kind::BackBuffer) ? nullptr : surface;
    if (m_renderTargets[index] != chosen)
        ++m_targetSwitches;
    m_renderTargets[index] = chosen;
    // Setting target 0 resets the viewport to the whole target and the depth range to 0..1, even
    // if the same surface is set again. A caller with its own viewport must set it afterwards.
    if (index == 0) {
        uint32_t w = 0, h = 0;
        TargetSize(w, h);
        m_viewport = Viewport{0, 0, w, h, 0.0f, 1.0f};
    }
    // The bindings above are recorded and kOk is returned even if the context cannot be made
    // current; only the GL calls are skipped.
    if (MakeCurrent()) {
        BindDrawTarget();
        if (index == 0) {
            glViewport(0, 0, static_cast<GLsizei>(m_viewport.width), static_cast<GLsizei>(m_viewport.height));
            glDepthRange(0.0, 1.0);
        }
    }
    return kOk;
}

Result Device::GetRenderTarget(uint32_t index, Surface** out)
{
    if (!out || index >= kMaxRenderTargets)
        return kInvalidCall;
    *out = nullptr;
    // A null slot 0 stands for the back buffer, so a wrapper is made for it. Null in a higher slot
    // means that nothing is bound there.
    if (index == 0 && !m_renderTargets[0])
        return GetBackBuffer(0, 0, out);
    if (!m_renderTargets[index])
        return kNotAvailable;
    m_renderTargets[index]->AddRef();
    *out = m_renderTargets[index];
    return kOk;
}

// Selects the automatic depth buffer, an explicit surface, or no depth at all when given null.
// m_depthSurface stays null while m_autoDepthSet is true, and it is stored without a reference.
Result Device::SetDepthStencilSurface(Surface* surface)
{
    if (surface && (surface->m_device != this || !surface->IsDepth()))
        return kInvalidCall;
    if (surface && surface->m_kind == Surface::Kind::AutoDepth) {
        m_autoDepthSet = true;
        m_depthSurface = nullptr;
    } else {
        m_autoDepthSet = false;
        m_depthSurface = surface;
    }
    if (MakeCurrent())
        BindDrawTarget();
    return kOk;
}

// Records the texture for the stage and mirrors it to the GL unit of the same number. The record
// is kept even when no context can be made current. No reference is taken, so ForgetTexture must
// clear the slot before the object is gone.
Result Device::SetTexture(uint32_t stage, BaseTexture* texture)
{
    if (stage >= kMaxTextureStages || (texture && texture->m_device != this))
        return kInvalidCall;
    BaseTexture* previous = m_stageTextures[stage];
    m_stageTextures[stage] = texture;
    if (!MakeCurrent())
        return kOk;
    glActiveTexture(GL_TEXTURE0 + stage);
    // A unit has one binding per target: a 2D texture left behind a cube one would still sample.
    if (previous && (!texture || previous->m_target != texture->m_target))
        glBindTexture(previous->m_target, 0);
    if (texture)
        glBindTexture(texture->m_target, texture->m_name);
    // Unit 0 is left active, as ResetRenderTargets also leaves it, so later binds do not land on
    // this stage by accident.
    glActiveTexture(GL_TEXTURE0);
    return kOk;
}

BaseTexture* Device::GetTexture(uint32_t stage) const
{
    return stage < kMaxTextureStages ? m_stageTextures[stage] : nullptr;
}

// Copies a target's pixels into a texture level of identical size and format; nothing is scaled or
// converted. Texture levels are read with glGetTexImage, other surfaces through a read framebuffer
// with glReadPixels.
Result Device::GetRenderTargetData(Surface* renderTarget, Surface* destination)
{
    if (!renderTarget || !destination || renderTarget == destination)
        return kInvalidCall;
    SurfaceDesc from, to;
    renderTarget->GetDesc(from);
    destination->GetDesc(to);
    detail::TexelLayout layout;
    if (from.width != to.width || from.height != to.height || from.format != to.format ||
        destination->m_kind != Surface::Kind::TextureLevel || !detail::LookupTexelLayout(from.format, layout) ||
        layout.depth || layout.compressed)
        return kInvalidCall;
    if (!MakeCurrent())
        return kNotAvailable;
    LockedRect locked;
    // From here on there is no early return, because every outcome has to reach UnlockRect below.
    Result result = destination->LockRect(locked, nullptr, kLockDiscard);
    if (Failed(result))
        return result;
    std::vector<uint8_t> bytes(detail::LevelBytes(layout, from.width, from.height));
    bool ok = false;
    if (renderTarget->m_kind == Surface::Kind::TextureLevel) {
        GLint previous = 0;
        const GLenum target = renderTarget->m_texture->m_target;
        // The texture is bound on whichever unit is active, so that unit's binding is saved and
        // put back. Otherwise the stage would sample the wrong texture afterwards.
        glGetIntegerv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(target, renderTarget->m_texture->m_name);
        // Rows must be packed without padding to fit the staging vector. With GL's default
        // alignment of 4, a row of 5 one-byte texels would take 8 bytes instead of 5.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The six cube face enums are consecutive, so the face number is an offset: face 3 gives
        // GL_TEXTURE_CUBE_MAP_NEGATIVE_Y.
        glGetTexImage(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + renderTarget->m_face : target,
                      static_cast<GLint>(renderTarget->m_level), layout.format, layout.type, bytes.data());
        glBindTexture(target, static_cast<GLuint>(previous));
        ok = true;
    } else {
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        if (m_readFrameBuffer == 0)
            glGenFramebuffers(1, &m_readFrameBuffer);
        ResolveBackBuffer();
        // A multisampled back buffer is read from the resolve framebuffer, since glReadPixels
        // cannot read multisampled storage. Other surfaces are attached to the read framebuffer
        // just for this call.
        if (renderTarget->m_kind == Surface::Kind::BackBuffer && m_samples > 0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolveBuffer);
        } else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFrameBuffer);
            renderTarget->AttachTo(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        }
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            // Cleared so that the check after glReadPixels sees only errors from the read itself.
            while (glGetError() != GL_NO_ERROR) {
            }
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, static_cast<GLsizei>(from.width), static_cast<GLsizei>(from.height), layout.format,
                         layout.type, bytes.data());
            ok = glGetError() == GL_NO_ERROR;  // a multisampled target cannot be read directly
        }
        // The read framebuffer is bound again before detaching, because the resolve framebuffer
        // may be bound here and must keep its attachment. Detaching keeps a surface that is later
        // deleted from lingering on this reused object.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFrameBuffer);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    }
    if (ok) {
        auto* dst = static_cast<uint8_t*>(locked.bits);
        std::copy(bytes.begin(), bytes.end(), dst);
    }
    Result unlocked = destination->UnlockRect();
    // A failed read outweighs the result of unlocking.
    return ok ? unlocked : kInvalidCall;
}

// Returns textures, colour targets and depth to their initial bindings. It makes no MakeCurrent
// call, so the context must already be current, and the textures still listed must be alive
// because their targets are read.
void Device::ResetRenderTargets()
{
    // A reset leaves every stage empty, as it leaves every state at its default.
    for (uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
        if (!m_stageTextures[stage])
            continue;
        glActiveTexture(GL_TEXTURE0 + stage);
        glBindTexture(m_stageTextures[stage]->m_target, 0);
        m_stageTextures[stage] = nullptr;
    }
    glActiveTexture(GL_TEXTURE0);
    std::fill(std::begin(m_renderTargets), std::end(m_renderTargets), nullptr);
    m_depthSurface = nullptr;
    m_autoDepthSet = true;
    BindDrawTarget();
}

// Points GL at the framebuffer that matches the recorded targets, rebuilding the attachments only
// when they changed. The GL context must be current; the setters and ForgetSurface check that
// before calling.
void Device::BindDrawTarget()
{
    bool plain = m_autoDepthSet || !m_params.enableAutoDepthStencil;
    for (uint32_t i = 0; i < kMaxRenderTargets && plain; ++i)
        plain = m_renderTargets[i] == nullptr;
    // Without depth on a device that has an automatic one, the back buffer goes through our own
    // framebuffer too, with the depth attachment left empty.
    if (plain && (m_autoDepthSet || !m_params.enableAutoDepthStencil)) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        return;
    }
    if (m_targetFrameBuffer == 0) {
        glGenFramebuffers(1, &m_targetFrameBuffer);
        // A new framebuffer has no attachments, so the remembered list no longer describes it.
        m_attachedValid = false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_targetFrameBuffer);
    // One entry per colour target, with the depth attachment in the last one. The array is
    // compared with m_attached to skip needless reattachment.
    TargetAttachment wanted[kMaxRenderTargets + 1];
    auto describe = [this](const Surface* surface) {
        TargetAttachment a;
        if (!surface)
            return a;
        // Adding one keeps 0 from standing for a real kind. The kind must be part of the
        // comparison because textures and renderbuffers have separate GL name spaces, so the same
        // number can exist in both.
        a.kind = static_cast<uint32_t>(surface->m_kind) + 1;
        switch (surface->m_kind) {
        case Surface::Kind::TextureLevel:
            a.name = surface->m_texture->GlName();
            a.face = surface->m_face;
            a.level = surface->m_level;
            break;
        case Surface::Kind::Standalone: a.name = surface->m_renderBuffer; break;
        case Surface::Kind::BackBuffer: a.name = m_colourBuffer; break;
        case Surface::Kind::AutoDepth: a.name = m_depthBuffer; break;
        }
        return a;
    };
    const TargetAttachment backBuffer{1 + static_cast<uint32_t>(Surface::Kind::BackBuffer), m_colourBuffer};
    const TargetAttachment autoDepth{1 + static_cast<uint32_t>(Surface::Kind::AutoDepth), m_depthBuffer};
    for (uint32_t i = 0; i < kMaxRenderTargets; ++i)
        wanted[i] = (i == 0 && !m_renderTargets[0]) ? backBuffer : describe(m_renderTargets[i]);
    if (m_autoDepthSet)
        wanted[kMaxRenderTargets] = m_params.enableAutoDepthStencil ? autoDepth : TargetAttachment{};
    else
        wanted[kMaxRenderTargets] = describe(m_depthSurface);
    // The framebuffer is already bound and its attachments match, so there is nothing more to do.
    // Code that frees a GL name must clear m_attachedValid, or a reused name would pass this test.
    if (m_attachedValid && std::equal(std::begin(wanted), std::end(wanted), std::begin(m_attached)))
        return;
    std::copy(std::begin(wanted), std::end(wanted), std::begin(m_attached));
    m_attachedValid = true;
    GLenum drawBuffers[kMaxRenderTargets] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    for (uint32_t i = 0; i < kMaxRenderTargets; ++i) {
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
        // The slot is emptied first, so a target that is now unset does not keep its former
        // attachment.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
        bool attached = false;
        if (i == 0 && !m_renderTargets[0]) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, m_colourBuffer);
            attached = true;
        } else if (m_renderTargets[i]) {
            attached = m_renderTargets[i]->AttachTo(GL_FRAMEBUFFER, attachment);
        }
        // Slots where nothing was attached stay GL_NONE, and output to them is dropped.
        if (attached)
            drawBuffers[i] = attachment;
    }
    // Trailing empty slots are trimmed, but gaps stay because fragment output i goes to entry i.
    // With targets 0 and 2 set the count is 3 and entry 1 is GL_NONE. At least one entry is
    // passed.
    GLsizei count = kMaxRenderTargets;
    while (count > 1 && drawBuffers[count - 1] == GL_NONE)
        --count;
    glDrawBuffers(count, drawBuffers);
    glReadBuffer(drawBuffers[0]);

    // The combined attachment point clears depth and stencil together. Otherwise a change from a
    // depth-stencil surface to a depth-only one would leave the old stencil attached.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (m_autoDepthSet && m_params.enableAutoDepthStencil) {
        const bool stencil = detail::LookupGlFormat(m_params.autoDepthStencilFormat).stencil;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, m_depthBuffer);
    } else if (m_depthSurface) {
        m_depthSurface->AttachTo(GL_FRAMEBUFFER,
                                 m_depthSurface->HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
    }
}

// Size of what target 0 draws to, falling back to the back buffer size when the slot is null.
void Device::TargetSize(uint32_t& width, uint32_t& height) const
{
    if (m_renderTargets[0]) {
        width = m_renderTargets[0]->m_width;
        height = m_renderTargets[0]->m_height;
    } else {
        width = m_params.backBufferWidth;
        height = m_params.backBufferHeight;
    }
}

// Says whether depth is bound and writes stencil on both paths, so the caller need not initialise
// it.
bool Device::TargetHasDepth(bool& stencil) const
{
    if (m_autoDepthSet) {
        stencil = m_params.enableAutoDepthStencil && detail::LookupGlFormat(m_params.autoDepthStencilFormat).stencil;
        return m_params.enableAutoDepthStencil;
    }
    stencil = m_depthSurface && m_depthSurface->HasStencil();
    return m_depthSurface != nullptr;
}

// Drops a texture from the stage slots, which hold plain pointers. Only the records change; no GL
// call is made.
void Device::ForgetTexture(BaseTexture* texture)
{
    m_attachedValid = false;  // its name may come back for another texture
    for (auto& slot : m_stageTextures)
        if (slot == texture)
            slot = nullptr;
}

// Removes a surface from every slot that still points at it, then rebinds so GL stops drawing to
// it.
void Device::ForgetSurface(Surface* surface)
{
    m_attachedValid = false;
    bool changed = false;
    for (auto& target : m_renderTargets) {
        if (target == surface) {
            target = nullptr;  // target 0 falls back to the back buffer
            changed = true;
        }
    }
    // The viewport is replaced only if it no longer fits the back buffer. With a 1280x720 back
    // buffer, one of 2048x2048 is reset to full size, while one of 512x512 at the origin is kept.
    if (changed && !m_renderTargets[0] && (m_viewport.x + m_viewport.width > m_params.backBufferWidth ||
                                           m_viewport.y + m_viewport.height > m_params.backBufferHeight))
        m_viewport = Viewport{0, 0, m_params.backBufferWidth, m_params.backBufferHeight, 0.0f, 1.0f};
    // m_autoDepthSet stays false here, so losing an explicit depth surface leaves the device
    // without depth instead of returning to the automatic buffer.
    if (m_depthSurface == surface) {
        m_depthSurface = nullptr;
        changed = true;
    }
    if (changed && MakeCurrent())
        BindDrawTarget();
}

// Needs a current context. glDeleteFramebuffers ignores names of 0, so framebuffers that were
// never made do no harm, and zeroing the names lets both be generated again on next use.
void Device::DestroyTargetObjects()
{
    const GLuint frameBuffers[] = {m_targetFrameBuffer, m_readFrameBuffer};
    glDeleteFramebuffers(2, frameBuffers);
    m_targetFrameBuffer = m_readFrameBuffer = 0;
    m_attachedValid = false;
}

}  // namespace gfx
