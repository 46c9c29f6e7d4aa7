/*
 * Implements textures, cube textures and surfaces on OpenGL behind a reference-counted,
 * lock-and-unlock interface. Allocate creates every face and level at once; LockLevel copies one
 * level into staging memory, and UnlockLevel uploads it again unless the lock was read-only. A
 * Surface is either a view of one texture level, living inside the texture and sharing its count,
 * or a render buffer with a count of its own. Texture work goes through scoped helpers that put
 * the previous GL binding back, so the stages' textures survive it. ReadBgra and ReadFloats fetch
 * pixels for the caller, directly from a texture or through a framebuffer.
 */
#include "platform/gfx/Texture.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/GlCommon.h"
#include "platform/gfx/TextureFormats.h"

#include <algorithm>
#include <cstring>

namespace gfx {

namespace {

GLenum BindingQuery(GLenum target) { return target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D; }

// Binds a texture on the active unit for the length of a scope, leaving the unit's binding (a
// stage's texture) as it was.
class ScopedTextureBind {
public:
    // The old binding is read before the new one replaces it. The active texture unit must not
    // change while the object lives, or the destructor would restore the binding on the wrong
    // unit.
    ScopedTextureBind(GLenum target, GLuint name) : m_target(target)
    {
        glGetIntegerv(BindingQuery(target), &m_previous);
        glBindTexture(target, name);
    }
    ~ScopedTextureBind() { glBindTexture(m_target, static_cast<GLuint>(m_previous)); }
    ScopedTextureBind(const ScopedTextureBind&) = delete;
    ScopedTextureBind& operator=(const ScopedTextureBind&) = delete;

private:
    GLenum m_target;
    GLint  m_previous = 0;
};

// Sets row alignment to 1 for uploads and downloads while in scope. With GL's default of 4, a row
// of three one-byte texels would be padded to four bytes and no longer match tightly packed
// memory.
class ScopedPixelStore {
public:
    ScopedPixelStore()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_unpack);
        glGetIntegerv(GL_PACK_ALIGNMENT, &m_pack);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    ~ScopedPixelStore()
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpack);
        glPixelStorei(GL_PACK_ALIGNMENT, m_pack);
    }
    ScopedPixelStore(const ScopedPixelStore&) = delete;
    ScopedPixelStore& operator=(const ScopedPixelStore&) = delete;

private:
    GLint m_unpack = 4;
    GLint m_pack   = 4;
};

GLenum FaceTarget(GLenum target, uint32_t face)
{
    // GL numbers the six face targets consecutively from positive X, so face 3 gives negative Y.
    // For a plain texture the face is ignored.
    return target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
}

// GL keeps an error until it is read, so old ones are drained before work whose result is checked;
// otherwise an earlier failure would be blamed on it. Needs a current context, which the callers
// make sure of first.
void ClearGlErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BaseTexture

BaseTexture::BaseTexture(Device* device, ResourceType type) : m_device(device), m_type(type)
{
    m_target = type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    // Paired with the device->Release() at the end of Release, so the device outlives its
    // textures.
    m_device->AddRef();
}

BaseTexture::~BaseTexture() = default;

uint32_t BaseTexture::AddRef() { return ++m_refCount; }

uint32_t BaseTexture::Release()
{
    uint32_t left = --m_refCount;
    if (left != 0)
        return left;
    // Kept in a local because the device is still needed after delete this has destroyed the
    // member. Its reference goes last, as that may be the one keeping the device alive.
    Device* device = m_device;
    device->ForgetTexture(this);
    // Slots are filled on demand by GetLevelSurface, so some may be null. The device is told about
    // the others while they still exist; they are destroyed together with the texture.
    for (auto& surface : m_surfaces)
        if (surface)
            device->ForgetSurface(surface.get());
    if (m_name != 0 && device->MakeCurrent())
        glDeleteTextures(1, &m_name);
    delete this;
    device->Release();
    return 0;
}

// Halves once per level but never drops below 1: a 256 x 64 texture is 2 x 1 at level 7, as 64 >>
// 7 is 0. The level must be below 32 for the shift; callers check it against m_levels.
uint32_t BaseTexture::LevelWidth(uint32_t level) const { return std::max(m_width >> level, 1u); }
uint32_t BaseTexture::LevelHeight(uint32_t level) const { return std::max(m_height >> level, 1u); }

// Expects levels to be at least 1 and already worked out by the caller, as the count is used as
// given. Unknown formats are refused before any GL object exists. If GL fails later, m_name is
// already set, so the final Release deletes the texture.
Result BaseTexture::Allocate(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool)
{
    detail::TexelLayout layout;
    if (!detail::LookupTexelLayout(format, layout))
        return kInvalidCall;
    if (!m_device->MakeCurrent())
        return kNotAvailable;
    m_width = width;
    m_height = height;
    m_levels = levels;
    m_usage = usage;
    m_format = format;
    m_pool = pool;

    ClearGlErrors();
    glGenTextures(1, &m_name);
    ScopedTextureBind bind(m_target, m_name);
    ScopedPixelStore store;
    for (uint32_t face = 0; face < FaceCount(); ++face) {
        for (uint32_t level = 0; level < levels; ++level) {
            const auto w = static_cast<GLsizei>(LevelWidth(level));
            const auto h = static_cast<GLsizei>(LevelHeight(level));
            const GLenum target = FaceTarget(m_target, face);
            if (layout.compressed) {
                // Compressed levels must be given whole; zeros are a valid (black) block image.
                std::vector<uint8_t> zeros(detail::LevelBytes(layout, LevelWidth(level), LevelHeight(level)), 0);
                glCompressedTexImage2D(target, static_cast<GLint>(level), layout.internalFormat, w, h, 0,
                                       static_cast<GLsizei>(zeros.size()), zeros.data());
            } else {
                // The null pointer reserves storage without filling it, so the contents are
                // undefined until something is uploaded or drawn.
                glTexImage2D(target, static_cast<GLint>(level), static_cast<GLint>(layout.internalFormat), w, h, 0,
                             layout.format, layout.type, nullptr);
            }
        }
    }
    // The classic sampler defaults: point filtering, no mip filter, wrapping.
    glTexParameteri(m_target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL expects a chain down to 1 x 1 unless told otherwise, and a texture with a shorter one
    // would be incomplete once a mip filter is used. Four levels give a maximum of 3.
    glTexParameteri(m_target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The format's table entry decides which stored channel each sampled channel reads, so formats
    // GL stores in another arrangement still sample as expected.
    glTexParameteriv(m_target, GL_TEXTURE_SWIZZLE_RGBA, layout.swizzle);
    if (layout.depth) {
        // Depth textures are shadow maps: sampling compares against the reference depth.
        glTexParameteri(m_target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(m_target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    // One check is enough for all the calls above, since an error stays recorded until it is read.
    if (glGetError() != GL_NO_ERROR)
        return kOutOfMemory;
    // One entry for each face and level, face by face: with 9 levels, face 2 level 3 is at 2 * 9 +
    // 3 = 21. LockLevel, UnlockLevel and GetLevelSurface use the same index.
    m_staging.assign(static_cast<size_t>(FaceCount()) * levels, Staging{});
    m_surfaces.resize(static_cast<size_t>(FaceCount()) * levels);
    return kOk;
}

void BaseTexture::GenerateMipSubLevels()
{
    detail::TexelLayout layout;
    // With a single level there is nothing to build, and compressed and depth formats are left as
    // they are. The call then returns silently, so callers need not check the format.
    if (m_levels < 2 || !detail::LookupTexelLayout(m_format, layout) || layout.compressed || layout.depth ||
        !m_device->MakeCurrent())
        return;
    ScopedTextureBind bind(m_target, m_name);
    glGenerateMipmap(m_target);
}

Result BaseTexture::LockLevel(uint32_t face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags)
{
    out = LockedRect{};
    detail::TexelLayout layout;
    if (face >= FaceCount() || level >= m_levels || !detail::LookupTexelLayout(m_format, layout))
        return kInvalidCall;
    Staging& staging = m_staging[face * m_levels + level];
    // A level can be locked only once at a time, as a second lock would replace the memory the
    // first caller still points into. Different levels and faces are independent.
    if (staging.locked)
        return kInvalidCall;
    const uint32_t w = LevelWidth(level);
    const uint32_t h = LevelHeight(level);
    uint32_t x0 = 0, y0 = 0;
    if (rect) {
        // Right and bottom are exclusive, so x2 may equal the width, while an empty or reversed
        // rectangle is refused. The signs are tested first because the casts would turn a negative
        // value into a huge one.
        if (rect->x1 < 0 || rect->y1 < 0 || rect->x2 <= rect->x1 || rect->y2 <= rect->y1 ||
            static_cast<uint32_t>(rect->x2) > w || static_cast<uint32_t>(rect->y2) > h)
            return kInvalidCall;
        x0 = static_cast<uint32_t>(rect->x1);
        y0 = static_cast<uint32_t>(rect->y1);
        // Compressed data comes in 4 x 4 blocks, so only a block corner has an address. Or-ing the
        // two coordinates tests both at once: 8 | 6 = 14, and 14 & 3 = 2 refuses it.
        if (layout.compressed && ((x0 | y0) & 3) != 0)
            return kInvalidCall;
    }
    if (!m_device->MakeCurrent())
        return kNotAvailable;

    // The whole level is staged even for a small rectangle, because UnlockLevel uploads it whole.
    // Without discard the present texels are read back here, so those the caller leaves alone
    // return unchanged; with discard, whatever the caller does not write is uploaded as zeros.
    staging.bytes.assign(detail::LevelBytes(layout, w, h), 0);
    if (!(flags & kLockDiscard)) {
        ScopedTextureBind bind(m_target, m_name);
        ScopedPixelStore store;
        const GLenum target = FaceTarget(m_target, face);
        if (layout.compressed)
            glGetCompressedTexImage(target, static_cast<GLint>(level), staging.bytes.data());
        else
            glGetTexImage(target, static_cast<GLint>(level), layout.format, layout.type, staging.bytes.data());
    }
    staging.locked = true;
    staging.readOnly = (flags & kLockReadOnly) != 0;
    const uint32_t pitch = detail::RowPitch(layout, w);
    // For compressed formats the row is a row of blocks and layout.bytes the size of one block:
    // with 8-byte blocks, (8, 4) lies at 1 * pitch + 2 * 8. Otherwise (10, 2) with four bytes per
    // texel lies at 2 * pitch + 40.
    const size_t offset = layout.compressed ? static_cast<size_t>(y0 / 4) * pitch + (x0 / 4) * layout.bytes
                                            : static_cast<size_t>(y0) * pitch + static_cast<size_t>(x0) * layout.bytes;
    // The pitch is that of the full level, not of the rectangle, so the caller steps over the
    // texels beside it.
    out.pitch = static_cast<int32_t>(pitch);
    out.bits = staging.bytes.data() + offset;
    return kOk;
}

Result BaseTexture::UnlockLevel(uint32_t face, uint32_t level)
{
    detail::TexelLayout layout;
    if (face >= FaceCount() || level >= m_levels || !detail::LookupTexelLayout(m_format, layout))
        return kInvalidCall;
    Staging& staging = m_staging[face * m_levels + level];
    if (!staging.locked)
        return kInvalidCall;
    Result result = kOk;
    // After a read-only lock nothing is uploaded, so changes made to that memory are lost.
    if (!staging.readOnly) {
        if (!m_device->MakeCurrent()) {
            result = kNotAvailable;
        } else {
            ScopedTextureBind bind(m_target, m_name);
            ScopedPixelStore store;
            const GLenum target = FaceTarget(m_target, face);
            const auto w = static_cast<GLsizei>(LevelWidth(level));
            const auto h = static_cast<GLsizei>(LevelHeight(level));
            ClearGlErrors();
            if (layout.compressed)
                glCompressedTexSubImage2D(target, static_cast<GLint>(level), 0, 0, w, h, layout.internalFormat,
                                          static_cast<GLsizei>(staging.bytes.size()), staging.bytes.data());
            else
                glTexSubImage2D(target, static_cast<GLint>(level), 0, 0, w, h, layout.format, layout.type,
                                staging.bytes.data());
            if (glGetError() != GL_NO_ERROR)
                result = kFail;
        }
    }
    // The lock ends even when the upload failed, so the level can be locked again; the failure
    // shows only in the result.
    staging.locked = false;
    // Swapping with an empty vector frees the memory, whereas clear() would keep its capacity for
    // each level ever locked. The pointer handed out by LockLevel is invalid from here on.
    std::vector<uint8_t>().swap(staging.bytes);
    return result;
}

Result BaseTexture::GetLevelSurface(uint32_t face, uint32_t level, Surface** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (face >= FaceCount() || level >= m_levels)
        return kInvalidCall;
    auto& slot = m_surfaces[face * m_levels + level];
    // The surface is made on first request and kept, so asking again for the same level returns
    // the same pointer.
    if (!slot) {
        slot.reset(new Surface(m_device, Surface::Kind::TextureLevel));
        slot->m_texture = this;
        slot->m_face = face;
        slot->m_level = level;
        slot->m_format = m_format;
        slot->m_width = LevelWidth(level);
        slot->m_height = LevelHeight(level);
        slot->m_usage = m_usage;
    }
    // The caller's reference is counted on the texture, since Surface::Release passes it on there.
    // A level surface therefore keeps its whole texture alive.
    AddRef();
    *out = slot.get();
    return kOk;
}

// ---------------------------------------------------------------------------------------------
// Texture and CubeTexture

Texture::Texture(Device* device) : BaseTexture(device, ResourceType::Texture) {}

Result Texture::GetLevelDesc(uint32_t level, SurfaceDesc& out) const
{
    if (level >= m_levels)
        return kInvalidCall;
    out = SurfaceDesc{m_format, ResourceType::Surface, m_usage, m_pool, kMultiSampleNone, 0, LevelWidth(level),
                      LevelHeight(level)};
    return kOk;
}

Result Texture::GetSurfaceLevel(uint32_t level, Surface** out) { return GetLevelSurface(0, level, out); }
Result Texture::LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags)
{
    return LockLevel(0, level, out, rect, flags);
}
Result Texture::UnlockRect(uint32_t level) { return UnlockLevel(0, level); }

CubeTexture::CubeTexture(Device* device) : BaseTexture(device, ResourceType::CubeTexture) {}

Result CubeTexture::GetLevelDesc(uint32_t level, SurfaceDesc& out) const
{
    if (level >= m_levels)
        return kInvalidCall;
    out = SurfaceDesc{m_format, ResourceType::Surface, m_usage, m_pool, kMultiSampleNone, 0, LevelWidth(level),
                      LevelHeight(level)};
    return kOk;
}

Result CubeTexture::GetCubeMapSurface(CubeFace face, uint32_t level, Surface** out)
{
    return GetLevelSurface(static_cast<uint32_t>(face), level, out);
}
Result CubeTexture::LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags)
{
    return LockLevel(static_cast<uint32_t>(face), level, out, rect, flags);
}
Result CubeTexture::UnlockRect(CubeFace face, uint32_t level) { return UnlockLevel(static_cast<uint32_t>(face), level); }

// ---------------------------------------------------------------------------------------------
// Surface

Surface::Surface(Device* device, Kind kind) : m_device(device), m_kind(kind) {}

Surface::~Surface() = default;

// A level surface has no count of its own in use: references to it and to its texture add up in
// one number, and that is what is returned.
uint32_t Surface::AddRef()
{
    if (m_kind == Kind::TextureLevel)
        return m_texture->AddRef();
    return ++m_refCount;
}

uint32_t Surface::Release()
{
    // This may destroy the texture and with it this surface, so no member may be touched after the
    // call.
    if (m_kind == Kind::TextureLevel)
        return m_texture->Release();
    uint32_t left = --m_refCount;
    if (left != 0)
        return left;
    Device* device = m_device;
    device->ForgetSurface(this);
    if (m_renderBuffer != 0 && device->MakeCurrent())
        glDeleteRenderbuffers(1, &m_renderBuffer);
    delete this;
    // The constructor takes no device reference, so whoever creates a surface that is not a
    // texture level must have taken the one returned here.
    device->Release();
    return 0;
}

Result Surface::GetDesc(SurfaceDesc& out) const
{
    out = SurfaceDesc{};
    out.type = ResourceType::Surface;
    // Back buffer and automatic depth buffer are described from the device's current parameters
    // rather than from members, so the answer follows when those parameters change.
    const PresentParameters& params = m_device->GetPresentParameters();
    switch (m_kind) {
    case Kind::BackBuffer:
        out.format = params.backBufferFormat;
        out.usage = kUsageRenderTarget;
        out.width = params.backBufferWidth;
        out.height = params.backBufferHeight;
        out.multiSampleType = params.multiSampleType;
        out.multiSampleQuality = params.multiSampleQuality;
        return kOk;
    case Kind::AutoDepth:
        out.format = params.autoDepthStencilFormat;
        out.usage = kUsageDepthStencil;
        out.width = params.backBufferWidth;
        out.height = params.backBufferHeight;
        out.multiSampleType = params.multiSampleType;
        out.multiSampleQuality = params.multiSampleQuality;
        return kOk;
    case Kind::TextureLevel: out.pool = m_texture->GetPool(); break;
    case Kind::Standalone:   out.pool = Pool::Default; out.multiSampleType = m_samples; break;
    }
    out.format = m_format;
    out.usage = m_usage;
    out.width = m_width;
    out.height = m_height;
    return kOk;
}

Result Surface::LockRect(LockedRect& out, const Rect* rect, uint32_t flags)
{
    // Only texture levels have staging memory; for the other kinds the output is cleared, so the
    // caller gets no stale pointer.
    if (m_kind != Kind::TextureLevel) {
        out = LockedRect{};
        return kInvalidCall;
    }
    return m_texture->LockLevel(m_face, m_level, out, rect, flags);
}

Result Surface::UnlockRect()
{
    if (m_kind != Kind::TextureLevel)
        return kInvalidCall;
    return m_texture->UnlockLevel(m_face, m_level);
}

bool Surface::IsDepth() const
{
    Format format = m_format;
    if (m_kind == Kind::BackBuffer)
        return false;
    // Answered by kind, without consulting m_format, which describes texture levels and standalone
    // surfaces.
    if (m_kind == Kind::AutoDepth)
        return true;
    detail::TexelLayout layout;
    return detail::LookupTexelLayout(format, layout) && layout.depth;
}

bool Surface::HasStencil() const
{
    Format format = m_kind == Kind::AutoDepth ? m_device->GetPresentParameters().autoDepthStencilFormat : m_format;
    return detail::LookupGlFormat(format).stencil;
}

// Works on whatever framebuffer is bound to framebufferTarget, so the caller binds it first and
// needs a current context. False means there is no buffer to attach; whether the result is
// complete is left for the caller to check.
bool Surface::AttachTo(uint32_t framebufferTarget, uint32_t attachment) const
{
    switch (m_kind) {
    case Kind::TextureLevel:
        glFramebufferTexture2D(framebufferTarget, attachment, FaceTarget(m_texture->GlTarget(), m_face),
                               m_texture->GlName(), static_cast<GLint>(m_level));
        return true;
    case Kind::Standalone:
        if (m_renderBuffer == 0)
            return false;
        glFramebufferRenderbuffer(framebufferTarget, attachment, GL_RENDERBUFFER, m_renderBuffer);
        return true;
    case Kind::BackBuffer:
        glFramebufferRenderbuffer(framebufferTarget, attachment, GL_RENDERBUFFER, m_device->m_colourBuffer);
        return true;
    case Kind::AutoDepth:
        if (m_device->m_depthBuffer == 0)
            return false;
        glFramebufferRenderbuffer(framebufferTarget, attachment, GL_RENDERBUFFER, m_device->m_depthBuffer);
        return true;
    }
    return false;
}

namespace {

// Reads a surface through the device's read framebuffer; the previous read binding is kept.
bool ReadThroughFramebuffer(Device& device, GLuint& readFrameBuffer, const Surface& surface, uint32_t width,
                            uint32_t height, GLenum format, GLenum type, void* data)
{
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    // The framebuffer is made on first use and stored through the reference, so later reads share
    // it.
    if (readFrameBuffer == 0)
        glGenFramebuffers(1, &readFrameBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFrameBuffer);
    // Both kinds of attachment are cleared first, because one left in place could differ in size
    // or samples and make the framebuffer incomplete.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    const bool depth = surface.IsDepth();
    // A format with stencil is attached at the combined point, so the depth and stencil parts stay
    // together even though only one may be read.
    GLenum attachment = depth ? (surface.HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT)
                              : GL_COLOR_ATTACHMENT0;
    bool ok = surface.AttachTo(GL_READ_FRAMEBUFFER, attachment);
    if (ok) {
        // A depth read has no colour attachment, and a read buffer naming a missing one can make
        // the framebuffer incomplete.
        glReadBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
        ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (ok) {
        ScopedPixelStore store;
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), format, type, data);
    }
    // Detached again so that the shared framebuffer does not hold on to a buffer that may be
    // deleted later. This runs on failure too, as does restoring the caller's binding.
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    (void)device;
    return ok;
}

}  // namespace

// Delivers four bytes per pixel in the order blue, green, red, alpha, whatever the surface format.
// On failure the vector is left empty. The size is not returned; it is the one GetDesc reports.
bool Surface::ReadBgra(std::vector<uint8_t>& out)
{
    SurfaceDesc desc;
    GetDesc(desc);
    out.clear();
    if (IsDepth() || desc.format == kFormatNull || !m_device->MakeCurrent())
        return false;
    if (m_kind == Kind::BackBuffer) {
        uint32_t w = 0, h = 0;
        return m_device->ReadBackBuffer(out, w, h);
    }
    // glReadPixels cannot read a multisampled framebuffer, and nothing here resolves the samples
    // first.
    if (m_kind == Kind::Standalone && m_samples != kMultiSampleNone)
        return false;
    out.assign(static_cast<size_t>(desc.width) * desc.height * 4, 0);
    ClearGlErrors();
    bool ok = true;
    if (m_kind == Kind::TextureLevel) {
        ScopedTextureBind bind(m_texture->GlTarget(), m_texture->GlName());
        ScopedPixelStore store;
        glGetTexImage(FaceTarget(m_texture->GlTarget(), m_face), static_cast<GLint>(m_level), GL_BGRA, GL_UNSIGNED_BYTE,
                      out.data());
    } else {
        ok = ReadThroughFramebuffer(*m_device, m_device->m_readFrameBuffer, *this, desc.width, desc.height, GL_BGRA,
                                    GL_UNSIGNED_BYTE, out.data());
    }
    ok = ok && glGetError() == GL_NO_ERROR;
    // Formats without alpha are made opaque: alpha is the fourth byte of each pixel, so bytes 3,
    // 7, 11 and so on are set.
    if (ok && !detail::HasAlphaChannel(desc.format))
        for (size_t i = 3; i < out.size(); i += 4)
            out[i] = 0xFF;
    if (!ok)
        out.clear();
    return ok;
}

// Returns one to four floats per pixel, packed without gaps: a 4 x 2 surface with 3 channels gives
// 24. Unlike ReadBgra it also reads depth, but then only with one channel. A failed read leaves
// the vector empty.
bool Surface::ReadFloats(std::vector<float>& out, uint32_t channels)
{
    static constexpr GLenum kColourFormats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    SurfaceDesc desc;
    GetDesc(desc);
    out.clear();
    const bool depth = IsDepth();
    // The range check on channels also protects the table lookup below, where 0 would index before
    // its start.
    if (channels == 0 || channels > 4 || (depth && channels != 1) || desc.format == kFormatNull ||
        !m_device->MakeCurrent())
        return false;
    if (m_kind == Kind::Standalone && m_samples != kMultiSampleNone)
        return false;
    const GLenum format = depth ? GL_DEPTH_COMPONENT : kColourFormats[channels - 1];
    out.assign(static_cast<size_t>(desc.width) * desc.height * channels, 0.0f);
    ClearGlErrors();
    bool ok = true;
    if (m_kind == Kind::TextureLevel) {
        ScopedTextureBind bind(m_texture->GlTarget(), m_texture->GlName());
        ScopedPixelStore store;
        glGetTexImage(FaceTarget(m_texture->GlTarget(), m_face), static_cast<GLint>(m_level), format, GL_FLOAT,
                      out.data());
    } else {
        ok = ReadThroughFramebuffer(*m_device, m_device->m_readFrameBuffer, *this, desc.width, desc.height, format,
                                    GL_FLOAT, out.data());
    }
    ok = ok && glGetError() == GL_NO_ERROR;
    if (!ok)
        out.clear();
    return ok;
}

}  // namespace gfx
