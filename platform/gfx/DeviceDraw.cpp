/*
 * Carries out the device's geometry calls: it makes buffers and vertex declarations, records what
 * is bound, and turns each draw into OpenGL calls. The binding setters only write to the shared
 * DrawState, which holds a reference to each bound buffer and declaration; the attribute layout
 * reaches OpenGL when PrepareDraw runs. A draw checks its arguments and vertex ranges first, then
 * asks CanDraw, then calls PrepareDraw, issues the OpenGL draw and adds to the counters. That
 * order means a bad call is refused even on a lost device, while a good one succeeds there without
 * drawing. StretchRect takes its own path through two blit framebuffers and ends by binding the
 * draw target again.
 */
#include "platform/gfx/Device.h"

#include "platform/gfx/DrawState.h"
#include "platform/system/Window.h"

#include <algorithm>

namespace gfx {

namespace detail {

DrawState::~DrawState()
{
    token.reset();  // whatever is released below frees only its memory
    for (StreamSource& stream : streams)
        if (stream.buffer)
            stream.buffer->Release();
    if (indices)
        indices->Release();
    if (declaration)
        declaration->Release();
}

bool EnsureGlObjects(DrawState& s)
{
    // The vertex array's name doubles as the mark that the whole set has been made, so a later
    // call returns here at once. The context must be current when this runs.
    if (s.vertexArray)
        return true;
    glGenVertexArrays(1, &s.vertexArray);
    glGenBuffers(1, &s.userVertices);
    glGenBuffers(1, &s.userIndices);
    glGenFramebuffers(1, &s.blitRead);
    glGenFramebuffers(1, &s.blitDraw);
    glGenSamplers(static_cast<GLsizei>(s.samplers.size()), s.samplers.data());
    // Anisotropic filtering became core in OpenGL 4.6; an older context has it only through one of
    // the two extensions.
    s.anisotropy = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                   epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    return glGetError() == GL_NO_ERROR;
}

}  // namespace detail

namespace {

GLenum GlPrimitive(PrimitiveType type)
{
    switch (type) {
    case PrimitiveType::PointList:     return GL_POINTS;
    case PrimitiveType::LineList:      return GL_LINES;
    case PrimitiveType::LineStrip:     return GL_LINE_STRIP;
    case PrimitiveType::TriangleList:  return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
    case PrimitiveType::TriangleFan:   return GL_TRIANGLE_FAN;
    }
    // Reached only by a value outside the enumeration. The draws refuse those with ValidPrimitive
    // before they come here.
    return GL_TRIANGLES;
}

bool ValidPrimitive(PrimitiveType type)
{
    auto t = static_cast<uint32_t>(type);
    return t >= 1 && t <= 6;
}

struct GlAttribute {
    GLint     size       = 0;  // 0: not fed
    GLenum    type       = GL_FLOAT;
    GLboolean normalised = GL_FALSE;
};

// Gives the component count, type and normalisation OpenGL needs for a declared type. A type not
// listed yields size 0, which makes PrepareDraw skip the element and leave that input at its
// constant value.
GlAttribute GlAttributeOf(DeclType type)
{
    switch (type) {
    case DeclType::Float1:    return {1, GL_FLOAT};
    case DeclType::Float2:    return {2, GL_FLOAT};
    case DeclType::Float3:    return {3, GL_FLOAT};
    case DeclType::Float4:    return {4, GL_FLOAT};
    // OpenGL takes GL_BGRA in place of a component count, and only with normalised data for
    // unsigned bytes, so size is not always a number from 1 to 4.
    case DeclType::PackedColor:     return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};  // B,G,R,A bytes as r,g,b,a
    case DeclType::UByte4:    return {4, GL_UNSIGNED_BYTE};
    case DeclType::UByte4N:   return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case DeclType::Short2:    return {2, GL_SHORT};
    case DeclType::Short4:    return {4, GL_SHORT};
    case DeclType::Short2N:   return {2, GL_SHORT, GL_TRUE};
    case DeclType::Short4N:   return {4, GL_SHORT, GL_TRUE};
    case DeclType::UShort2N:  return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case DeclType::UShort4N:  return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    case DeclType::Float16x2: return {2, GL_HALF_FLOAT};
    case DeclType::Float16x4: return {4, GL_HALF_FLOAT};
    default:                  return {};
    }
}

// Packs the stage 0 operations and arguments into the number that selects a fixed-function
// program. States that would draw alike are first folded to the same values, so they give the same
// key. PrepareDraw adds the texture, pre-lit, fog and alpha test bits afterwards.
uint32_t FixedStageKey(const detail::DrawState& s, bool textured)
{
    auto st = [&](TextureStageState which) { return s.stageStates[0][static_cast<uint32_t>(which)]; };
    // An operation outside 1 to 7 is drawn as Modulate, which also keeps the value within three
    // bits.
    auto normalise = [](uint32_t o) { return (o >= 1 && o <= 7) ? o : static_cast<uint32_t>(TextureOp::Modulate); };
    uint32_t ops[2] = {normalise(st(TextureStageState::ColorOp)), normalise(st(TextureStageState::AlphaOp))};
    // Only the low four bits of an argument, which choose its source, are kept; higher bits do not
    // change the key.
    uint32_t args[4] = {st(TextureStageState::ColorArg1) & 0xFu, st(TextureStageState::ColorArg2) & 0xFu,
                        st(TextureStageState::AlphaArg1) & 0xFu, st(TextureStageState::AlphaArg2) & 0xFu};
    if (ops[0] == static_cast<uint32_t>(TextureOp::Disable))
        ops[1] = ops[0];  // a disabled stage passes the diffuse colour on whole
    // The first pass handles the colour operation with args[0] and args[1], the second the alpha
    // operation with args[2] and args[3].
    for (int half = 0; half < 2; ++half) {
        uint32_t& op = ops[half];
        uint32_t* a = &args[half * 2];
        for (int i = 0; i < 2; ++i)
            if (a[i] == kTaCurrent || a[i] == kTaSpecular || a[i] > kTaTFactor)
                a[i] = kTaDiffuse;  // stage 0's current colour is the diffuse
        // An argument the operation does not read must not trigger the fallback below: SelectArg2
        // with a texture as its first argument is fine without a texture.
        bool usesFirst = op != static_cast<uint32_t>(TextureOp::SelectArg2) && op != static_cast<uint32_t>(TextureOp::Disable);
        bool usesSecond = op != static_cast<uint32_t>(TextureOp::SelectArg1) && op != static_cast<uint32_t>(TextureOp::Disable);
        // Without a texture, an operation that reads it gives the diffuse colour.
        if (!textured && ((usesFirst && a[0] == kTaTexture) || (usesSecond && a[1] == kTaTexture))) {
            op = static_cast<uint32_t>(TextureOp::SelectArg1);
            // Both arguments are set although SelectArg1 reads just the first, so that a leftover
            // second argument cannot make a different key for the same result.
            a[0] = a[1] = kTaDiffuse;
        }
    }
    uint32_t key = (ops[0] << detail::kFixedColorOpShift) | (ops[1] << detail::kFixedAlphaOpShift);
    // Each argument takes three bits, so AlphaArg1 (i = 2) starts six bits above kFixedArgsShift.
    // The folding above leaves nothing greater than kTaTFactor, which is what keeps neighbouring
    // fields apart.
    for (uint32_t i = 0; i < 4; ++i)
        key |= args[i] << (detail::kFixedArgsShift + 3 * i);
    return key;
}

// Splits a colour with alpha in the top byte into r, g, b, a from 0 to 1. 0x80FF0000 becomes 1, 0,
// 0 and 128 / 255, about 0.502.
void ColourToVec4(Color c, float out[4])
{
    out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(c & 0xFF) / 255.0f;
    out[3] = static_cast<float>(c >> 24) / 255.0f;
}

}  // namespace

namespace {

// Vertices every bound stream that the layout reads holds in full, from its offset on.
uint64_t VertexLimit(const detail::DrawState& s)
{
    // A declaration takes precedence over the vertex format, the same choice PrepareDraw makes;
    // the two must agree or the limit would be worked out for another layout.
    const std::vector<VertexElement>& elements = s.declaration ? s.declaration->Elements() : s.fvfElements;
    uint64_t limit = UINT64_MAX;
    for (uint32_t stream = 0; stream < kMaxStreams; ++stream) {
        // The end of the furthest element read from this stream, in bytes from the start of a
        // vertex. It stays 0 when the layout reads nothing from the stream.
        uint64_t end = 0;
        for (const VertexElement& e : elements)
            if (e.stream == stream)
                end = std::max<uint64_t>(end, static_cast<uint64_t>(e.offset) + DeclTypeSize(e.type));
        const detail::StreamSource& src = s.streams[stream];
        // A stream that is not read or has no buffer sets no limit, as PrepareDraw feeds nothing
        // from it. If that holds for all streams the result stays at UINT64_MAX.
        if (end == 0 || !src.buffer)
            continue;
        uint64_t size = src.buffer->GetSize();
        // Not even the first vertex fits. Returning here also keeps the unsigned subtraction below
        // from wrapping.
        if (size < src.offset + end)
            return 0;
        // The last vertex needs only the bytes that are read, not a full stride. With 92 bytes,
        // offset 0, elements ending at 12 and a stride of 16, the count is (92 - 12) / 16 + 1 = 6:
        // vertex 5 starts at 80 and ends exactly at 92.
        uint64_t count = src.stride ? (size - src.offset - end) / src.stride + 1 : UINT64_MAX;
        limit = std::min(limit, count);
    }
    return limit;
}

// A slot of the draw state takes a reference to what it is given and gives back the old one.
template <class T>
void Hold(T*& slot, T* object)
{
    // The new reference is taken before the old one is given back. When both are the same object
    // and the slot holds its last reference, the other order would free it while it is being set.
    if (object)
        object->AddRef();
    if (slot)
        slot->Release();
    slot = object;
}

// Vertices from memory go through the device's own stream buffer.
bool UploadUserVertices(detail::DrawState& s, size_t bytes, const void* vertices)
{
    if (!detail::EnsureGlObjects(s))
        return false;
    glBindBuffer(GL_ARRAY_BUFFER, s.userVertices);
    // OpenGL copies the data during the call, so the caller's memory is free for reuse once the
    // draw returns. All of the given bytes must be readable.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), vertices, GL_STREAM_DRAW);
    return true;
}

// Looks at every bound stream, including those the current layout does not read, so a locked
// buffer left on an unused stream also makes a draw fail.
bool AnyStreamLocked(const detail::DrawState& s)
{
    for (const detail::StreamSource& src : s.streams)
        if (src.buffer && src.buffer->IsLocked())
            return true;
    return false;
}

}  // namespace

template <class T, class SetUp>
Result Device::NewBuffer(uint32_t target, uint32_t length, uint32_t usage, T** out, SetUp&& setUp)
{
    // Storage is made on this device's context, so the context has to be current before Create
    // runs.
    if (!MakeCurrent())
        return kNotAvailable;
    auto* buffer = new T;
    setUp(*buffer);
    // The buffer gets the draw state's token, which ~DrawState resets before it releases its
    // bindings. On failure the buffer's only reference is dropped, and the caller's pointer stays
    // null as the Create functions set it.
    if (!buffer->Create(Draw().token, target, length, usage)) {
        buffer->Release();
        return kOutOfMemory;
    }
    *out = buffer;
    return kOk;
}

// The pool is accepted but not used: the buffer is made in the same way for each one. The vertex
// format is only stored on the buffer here and does not change the device's layout.
Result Device::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool, VertexBuffer** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (length == 0)
        return kInvalidCall;
    return NewBuffer(GL_ARRAY_BUFFER, length, usage, out, [fvf](VertexBuffer& buffer) { buffer.m_fvf = fvf; });
}

Result Device::CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool, IndexBuffer** out)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (length == 0 || (format != Format::Index16 && format != Format::Index32))
        return kInvalidCall;
    return NewBuffer(GL_ELEMENT_ARRAY_BUFFER, length, usage, out,
                     [format](IndexBuffer& buffer) { buffer.m_format = format; });
}

Result Device::CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out)
{
    if (!out || !elements)
        return kInvalidCall;
    *out = nullptr;
    constexpr size_t kMaxElements = 64;
    std::vector<VertexElement> list;
    bool positionT = false;
    for (size_t i = 0;; ++i) {
        // The end marker must be among the first 64 entries, which leaves room for at most 63 real
        // elements; a longer list is refused.
        if (i >= kMaxElements)
            return kInvalidCall;
        const VertexElement& e = elements[i];
        if (e.stream == 0xFF)
            break;
        if (e.stream >= kMaxStreams || e.type >= DeclType::Unused || static_cast<uint8_t>(e.usage) > 13)
            return kInvalidCall;
        positionT = positionT || e.usage == DeclUsage::PositionT;
        list.push_back(e);
    }
    // The loop stops before copying the marker, so it is added back here. PrepareDraw ends its
    // walk over the elements at stream 0xFF.
    list.push_back(kDeclEnd);
    auto* decl = new VertexDeclaration;
    decl->m_elements = std::move(list);
    decl->m_positionT = positionT;
    *out = decl;
    return kOk;
}

// Only records the binding. Offset and stride are not compared with the buffer's size here;
// VertexLimit does that at the draw, when the layout is known too. A null buffer clears the
// stream.
Result Device::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride)
{
    if (stream >= kMaxStreams)
        return kInvalidCall;
    detail::StreamSource& s = Draw().streams[stream];
    Hold(s.buffer, buffer);
    s.offset = offset;
    s.stride = stride;
    return kOk;
}

Result Device::SetIndices(IndexBuffer* buffer)
{
    detail::DrawState& s = Draw();
    Hold(s.indices, buffer);
    return kOk;
}

Result Device::SetFVF(uint32_t fvf)
{
    std::vector<VertexElement> elements;
    // The elements are built in a local list, so a format that is refused leaves the current
    // layout untouched.
    if (!FvfToElements(fvf, elements))
        return kInvalidCall;
    detail::DrawState& s = Draw();
    elements.push_back(kDeclEnd);
    s.fvf = fvf;
    s.fvfElements = std::move(elements);
    // Draws prefer a declaration when one is set, so it has to go for the new format to take
    // effect.
    if (s.declaration) {
        s.declaration->Release();
        s.declaration = nullptr;
    }
    return kOk;
}

uint32_t Device::GetFVF() { return Draw().fvf; }

Result Device::SetVertexDeclaration(VertexDeclaration* declaration)
{
    detail::DrawState& s = Draw();
    Hold(s.declaration, declaration);
    // Null only removes the declaration. As setting one has cleared the format, going back to null
    // leaves no layout until SetFVF or another declaration supplies one.
    if (declaration) {
        s.fvf = 0;
        s.fvfElements.clear();
    }
    return kOk;
}

void Device::SetEffectProgram(uint32_t program)
{
    detail::DrawState& s = Draw();
    s.effectProgram = program;
    // -1 is what OpenGL reports for a uniform the program lacks, and PrepareDraw skips those.
    // Clearing all four first makes sure no location of the previous program is used with the new
    // one.
    s.effectPixelShift = s.effectClipFix = s.effectFog = s.effectFogColor = -1;
    if (program && MakeCurrent()) {
        s.effectPixelShift = glGetUniformLocation(program, "vk_PixelShift");
        s.effectClipFix = glGetUniformLocation(program, "vk_ClipFix");
        s.effectFog = glGetUniformLocation(program, "vk_Fog");
        s.effectFogColor = glGetUniformLocation(program, "vk_FogColor");
    }
}

uint64_t Device::DrawCallCount() { return Draw().drawCalls; }

Device::DrawCounters Device::Counters()
{
    const detail::DrawState& s = Draw();
    return DrawCounters{s.drawCalls, s.verticesSent, s.primitivesSent, m_targetSwitches};
}

bool Device::BeginSampleCount()
{
    detail::DrawState& s = Draw();
    // OpenGL allows one running query per target, so a second Begin is refused until
    // EndSampleCount clears the flag. The query object is made once and used again for later
    // counts.
    if (s.sampleQueryActive || !MakeCurrent())
        return false;
    if (s.sampleQuery == 0)
        glGenQueries(1, &s.sampleQuery);
    glBeginQuery(GL_SAMPLES_PASSED, s.sampleQuery);
    s.sampleQueryActive = true;
    return true;
}

uint64_t Device::EndSampleCount()
{
    detail::DrawState& s = Draw();
    // Zero can mean that no count was running as well as that no sample passed.
    if (!s.sampleQueryActive || !MakeCurrent())
        return 0;
    glEndQuery(GL_SAMPLES_PASSED);
    s.sampleQueryActive = false;
    GLuint64 samples = 0;
    // Asking for GL_QUERY_RESULT waits until the GPU has finished the counted draws, so this can
    // stall the caller.
    glGetQueryObjectui64v(s.sampleQuery, GL_QUERY_RESULT, &samples);
    return samples;
}

// Everything a draw needs but the call itself: target, states, inputs, program, textures.
// userStride non-zero: vertices come from the device's own upload buffer.
bool Device::PrepareDraw(uint32_t userStride)
{
    detail::DrawState& s = Draw();
    if (!detail::EnsureGlObjects(s))
        return false;
    BindDrawTarget();
    // Targets are stored top row first, so row 0 for OpenGL is the top row and the viewport's y
    // goes through without a flip.
    glViewport(static_cast<GLint>(m_viewport.x), static_cast<GLint>(m_viewport.y),
               static_cast<GLsizei>(m_viewport.width), static_cast<GLsizei>(m_viewport.height));
    glDepthRange(static_cast<GLdouble>(m_viewport.minZ), static_cast<GLdouble>(m_viewport.maxZ));

    // The depth precision passed to ApplyGlStates: 16 for the two D16 formats, 24 for everything
    // else. The format comes from the depth surface that is set, otherwise from the automatic one,
    // even when no depth surface is in use.
    uint32_t depthBits = 24;
    Format depthFormat = m_params.autoDepthStencilFormat;
    if (!m_autoDepthSet && m_depthSurface) {
        SurfaceDesc desc;
        if (Succeeded(m_depthSurface->GetDesc(desc)))
            depthFormat = desc.format;
    }
    if (depthFormat == Format::D16 || depthFormat == Format::D16Lockable)
        depthBits = 16;
    detail::ApplyGlStates(s, depthBits, m_clipControl);

    const std::vector<VertexElement>& elements = s.declaration ? s.declaration->Elements() : s.fvfElements;
    bool positionT = s.declaration ? s.declaration->HasPositionT() : (s.fvf & kFvfPositionMask) == kFvfXyzRhw;
    glBindVertexArray(s.vertexArray);
    bool fed[kInputCount] = {};
    for (const VertexElement& e : elements) {
        if (e.stream == 0xFF)
            break;
        int location = DeclInputLocation(e.usage, e.usageIndex);
        GlAttribute a = GlAttributeOf(e.type);
        // The first element that claims an input wins; later ones for the same location are
        // ignored, as are usages without a location and types without an OpenGL match.
        if (location < 0 || a.size == 0 || fed[location])
            continue;
        GLuint buffer = 0;
        uint32_t stride = userStride, base = 0;
        if (userStride) {
            // Vertices from memory supply stream 0 only. Elements of other streams are left unfed
            // and get the constant values below, whatever is bound there.
            if (e.stream != 0)
                continue;
            buffer = s.userVertices;
        } else {
            const detail::StreamSource& src = s.streams[e.stream];
            if (!src.buffer)
                continue;
            buffer = src.buffer->GlName();
            stride = src.stride;
            base = src.offset;
        }
        // The attribute call captures the buffer bound at that moment, so this must come first.
        // With a buffer bound, the pointer argument is a byte offset into it.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        auto offset = static_cast<uintptr_t>(base) + e.offset;
        if (a.type == GL_FLOAT || a.normalised || a.type == GL_HALF_FLOAT || e.usage != DeclUsage::BlendIndices)
            glVertexAttribPointer(static_cast<GLuint>(location), a.size, a.type, a.normalised,
                                  static_cast<GLsizei>(stride), reinterpret_cast<const void*>(offset));
        else
            glVertexAttribIPointer(static_cast<GLuint>(location), a.size, a.type, static_cast<GLsizei>(stride),
                                   reinterpret_cast<const void*>(offset));
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        fed[location] = true;
    }
    for (int i = 0; i < kInputCount; ++i) {
        if (fed[i])
            continue;
        // One vertex array serves all draws and remembers which inputs were enabled, so an input
        // of the previous draw must be turned off or it would still read the old buffer. The
        // constant is 0, 0, 0, 1 for inputs other than the diffuse colour.
        glDisableVertexAttribArray(static_cast<GLuint>(i));
        float v = i == 2 ? 1.0f : 0.0f;  // a missing diffuse colour is opaque white
        glVertexAttrib4f(static_cast<GLuint>(i), v, v, v, 1.0f);
    }

    // Stage textures, each with its sampler's states.
    for (uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
        BaseTexture* texture = m_stageTextures[stage];
        glActiveTexture(GL_TEXTURE0 + stage);
        // Both targets of the unit are cleared, since a 2D and a cube texture can be bound to the
        // same unit side by side.
        if (!texture) {
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            glBindSampler(stage, 0);
            continue;
        }
        glBindTexture(texture->GlTarget(), texture->GlName());
        detail::ApplySampler(s, stage, detail::LookupGlFormat(texture->GetFormat()).depth);
        glBindSampler(stage, s.samplers[stage]);
    }
    glActiveTexture(GL_TEXTURE0);

    // Half a pixel puts pixel centres at integers. A hair less keeps the fill rule: a centre
    // exactly on a top or left edge is inside, on a bottom or right edge outside (OpenGL would
    // decide the other way for the top edge of our top-row-first targets).
    constexpr float kHalfPixel = 0.5f - 1.0f / 128.0f;
    // Clip space is 2 units wide, so one pixel is 2 / width: at 800 pixels the shift is 0.984375 /
    // 800, about 0.00123. The y shift is negative because clip space y rises while rows count
    // downwards. The lower bound of 1 avoids dividing by zero.
    const float shiftX = 2.0f * kHalfPixel / static_cast<float>(std::max(m_viewport.width, 1u));
    const float shiftY = -2.0f * kHalfPixel / static_cast<float>(std::max(m_viewport.height, 1u));
    // 1 tells the shader that clip space still follows OpenGL's own convention, 0 that clip
    // control has already set the upper-left origin and 0..1 depth.
    const float clipFix = m_clipControl ? 0.0f : 1.0f;

    // An effect program ends the preparation here. The transforms, stage operations and alpha test
    // of the fixed function are not passed to it; it gets only the values below, and only those it
    // declares.
    if (s.effectProgram) {
        glUseProgram(s.effectProgram);
        if (s.effectPixelShift >= 0)
            glUniform2f(s.effectPixelShift, shiftX, shiftY);
        if (s.effectClipFix >= 0)
            glUniform1f(s.effectClipFix, clipFix);
        // The fog states, for effect code that fogs as the fixed function would.
        auto rs = [&](RenderState st) { return s.renderStates[static_cast<uint32_t>(st)]; };
        if (s.effectFog >= 0) {
            // The table mode takes precedence, and the vertex mode counts only when the table mode
            // is zero. Fog start and end are floats kept as raw bits in the integer states.
            uint32_t mode = rs(RenderState::FogTableMode) ? rs(RenderState::FogTableMode) : rs(RenderState::FogVertexMode);
            glUniform4f(s.effectFog, rs(RenderState::FogEnable) ? 1.0f : 0.0f, BitsFloat(rs(RenderState::FogStart)),
                        BitsFloat(rs(RenderState::FogEnd)), static_cast<float>(mode));
        }
        if (s.effectFogColor >= 0) {
            float colour[4];
            ColourToVec4(rs(RenderState::FogColor), colour);
            glUniform4fv(s.effectFogColor, 1, colour);
        }
        return true;
    }

    auto rs = [&](RenderState st) { return s.renderStates[static_cast<uint32_t>(st)]; };
    // The fixed function samples 2D textures only, so a cube texture on stage 0 counts as no
    // texture.
    bool textured = m_stageTextures[0] != nullptr && m_stageTextures[0]->GlTarget() == GL_TEXTURE_2D;
    uint32_t key = FixedStageKey(s, textured);
    if (textured)
        key |= detail::kFixedTexture;
    if (positionT)
        key |= detail::kFixedPreLit;
    // Vertices already transformed get no fog here, and of the fog modes only the linear one is
    // drawn, whether set as vertex or table fog.
    bool fog = rs(RenderState::FogEnable) != 0 && !positionT &&
               (rs(RenderState::FogVertexMode) == static_cast<uint32_t>(FogMode::Linear) ||
                rs(RenderState::FogTableMode) == static_cast<uint32_t>(FogMode::Linear));
    if (fog)
        key |= detail::kFixedFogLinear;
    uint32_t alphaFunc = rs(RenderState::AlphaFunc);
    // A comparison outside 1 to 7 leaves these bits at zero, the same as having the alpha test
    // off.
    if (rs(RenderState::AlphaTestEnable) != 0 && alphaFunc >= 1 && alphaFunc <= 7)
        key |= alphaFunc << detail::kFixedAlphaTestShift;

    const detail::FixedProgram* p = detail::FixedProgramFor(s, key);
    if (!p)
        return false;
    glUseProgram(p->program);
    Matrix worldView = s.world * s.view;
    Matrix wvp = worldView * s.projection;
    // Row-vector matrices sent as they are read as their transposes: M * v in the shader is v M.
    glUniformMatrix4fv(p->wvp, 1, GL_FALSE, wvp.Data());
    glUniformMatrix4fv(p->worldView, 1, GL_FALSE, worldView.Data());
    glUniform4f(p->viewport, static_cast<float>(m_viewport.x), static_cast<float>(m_viewport.y),
                static_cast<float>(m_viewport.width), static_cast<float>(m_viewport.height));
    glUniform2f(p->pixelShift, shiftX, shiftY);
    glUniform1f(p->clipFix, clipFix);
    glUniform2f(p->fog, BitsFloat(rs(RenderState::FogStart)), BitsFloat(rs(RenderState::FogEnd)));
    float colour[4];
    ColourToVec4(rs(RenderState::FogColor), colour);
    glUniform4fv(p->fogColor, 1, colour);
    ColourToVec4(rs(RenderState::TextureFactor), colour);
    glUniform4fv(p->textureFactor, 1, colour);
    // The reference is sent on the 0 to 255 scale, unlike the colours, which are divided by 255.
    glUniform1f(p->alphaRef, static_cast<float>(rs(RenderState::AlphaRef) & 0xFF));
    glUniform1i(p->texture0, 0);
    return true;
}

bool Device::CanDraw()
{
    // Both loss states stop drawing: a device waiting for Reset draws no more than a lost one.
    return m_loss == LossState::None && MakeCurrent();
}

Result Device::DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount)
{
    if (!ValidPrimitive(type))
        return kInvalidCall;
    uint32_t count = VertexCountOf(type, primitiveCount);
    if (count == 0)
        return kOk;
    detail::DrawState& s = Draw();
    // The sum is made in 64 bits, as a start near the top of the range would wrap: 4294967295 + 3
    // is 2 in 32 bits and would pass. Stream 0 must be bound even if the layout reads other
    // streams only.
    if (!s.streams[0].buffer || AnyStreamLocked(s) || static_cast<uint64_t>(startVertex) + count > VertexLimit(s))
        return kInvalidCall;
    if (!CanDraw())
        return kOk;
    if (!PrepareDraw(0))
        return kFail;
    glDrawArrays(GlPrimitive(type), static_cast<GLint>(startVertex), static_cast<GLsizei>(count));
    ++s.drawCalls;
    s.verticesSent += count;
    s.primitivesSent += primitiveCount;
    return kOk;
}

Result Device::DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                    uint32_t startIndex, uint32_t primitiveCount)
{
    (void)minIndex;
    (void)numVertices;
    if (!ValidPrimitive(type))
        return kInvalidCall;
    uint32_t count = VertexCountOf(type, primitiveCount);
    if (count == 0)
        return kOk;
    detail::DrawState& s = Draw();
    if (!s.indices || s.indices->IsLocked() || !s.streams[0].buffer || AnyStreamLocked(s))
        return kInvalidCall;
    uint32_t indexSize = s.indices->GetFormat() == Format::Index32 ? 4 : 2;
    // Checks in bytes, in 64 bits: 16-bit indices from 6 with a count of 3 need (6 + 3) * 2 = 18
    // bytes.
    if (static_cast<uint64_t>(startIndex + static_cast<uint64_t>(count)) * indexSize > s.indices->GetSize())
        return kInvalidCall;
    // Indices from a file must not reach past the vertices: refuse rather than read beyond.
    if (!s.indices->RangeWithin(startIndex, count, baseVertex, VertexLimit(s)))
        return kInvalidCall;
    if (!CanDraw())
        return kOk;
    if (!PrepareDraw(0))
        return kFail;
    // The index buffer binding is part of the vertex array, so it is made after PrepareDraw has
    // bound that array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indices->GlName());
    // The start is given as a byte offset, so index 6 of a 16-bit buffer is 12. OpenGL adds
    // baseVertex to each index it reads.
    glDrawElementsBaseVertex(GlPrimitive(type), static_cast<GLsizei>(count),
                             indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * indexSize), baseVertex);
    ++s.drawCalls;
    s.verticesSent += count;
    s.primitivesSent += primitiveCount;
    return kOk;
}

Result Device::DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices, uint32_t stride)
{
    if (!ValidPrimitive(type) || !vertices || stride == 0)
        return kInvalidCall;
    uint32_t count = VertexCountOf(type, primitiveCount);
    detail::DrawState& s = Draw();
    // Done before the count and loss checks, so that a call that draws nothing leaves the same
    // bindings behind as one that does.
    SetStreamSource(0, nullptr, 0, 0);  // the memory forms leave stream 0 unset
    if (count == 0)
        return kOk;
    if (!CanDraw())
        return kOk;
    // Each vertex is copied with its full stride, so the caller's memory must hold count * stride
    // bytes, padding after the last vertex included.
    if (!UploadUserVertices(s, static_cast<size_t>(count) * stride, vertices))
        return kFail;
    if (!PrepareDraw(stride))
        return kFail;
    glDrawArrays(GlPrimitive(type), 0, static_cast<GLsizei>(count));
    ++s.drawCalls;
    s.verticesSent += count;
    s.primitivesSent += primitiveCount;
    return kOk;
}

Result Device::DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                      uint32_t primitiveCount, const void* indices, Format indexFormat,
                                      const void* vertices, uint32_t stride)
{
    if (!ValidPrimitive(type) || !indices || !vertices || stride == 0 ||
        (indexFormat != Format::Index16 && indexFormat != Format::Index32))
        return kInvalidCall;
    uint32_t count = VertexCountOf(type, primitiveCount);
    detail::DrawState& s = Draw();
    // Both bindings are dropped before the indices are checked, so they are gone even when the
    // call is then refused for an index out of range.
    SetStreamSource(0, nullptr, 0, 0);
    SetIndices(nullptr);
    if (count == 0)
        return kOk;
    // Every index must fall inside the vertices given: they are copied from memory.
    uint32_t indexSize = indexFormat == Format::Index32 ? 4 : 2;
    // Indices count from the start of the given memory, not from minIndex. With minIndex 10 and
    // numVertices 20, indices 10 to 29 pass, and a stride of 32 uploads 30 * 32 = 960 bytes, the
    // ten unused vertices included.
    uint64_t vertexEnd = static_cast<uint64_t>(minIndex) + numVertices;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = indexSize == 4 ? static_cast<const uint32_t*>(indices)[i] : static_cast<const uint16_t*>(indices)[i];
        if (index < minIndex || index >= vertexEnd)
            return kInvalidCall;
    }
    if (!CanDraw())
        return kOk;
    if (!UploadUserVertices(s, static_cast<size_t>(vertexEnd * stride), vertices))
        return kFail;
    if (!PrepareDraw(stride))
        return kFail;
    // Must follow PrepareDraw, which binds the vertex array that keeps this binding.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.userIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<size_t>(count) * indexSize), indices,
                 GL_STREAM_DRAW);
    glDrawElements(GlPrimitive(type), static_cast<GLsizei>(count), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   nullptr);
    ++s.drawCalls;
    s.verticesSent += count;
    s.primitivesSent += primitiveCount;
    return kOk;
}

Result Device::StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                           TextureFilter filter)
{
    if (!source || !dest || source == dest)
        return kInvalidCall;
    SurfaceDesc from, to;
    if (Failed(source->GetDesc(from)) || Failed(dest->GetDesc(to)) || source->IsDepth() || dest->IsDepth())
        return kInvalidCall;
    Rect src = sourceRect ? *sourceRect : Rect{0, 0, static_cast<int32_t>(from.width), static_cast<int32_t>(from.height)};
    Rect dst = destRect ? *destRect : Rect{0, 0, static_cast<int32_t>(to.width), static_cast<int32_t>(to.height)};
    // A rectangle must be non-empty, unmirrored and within its surface. The sign and order tests
    // come first, so the casts to unsigned only see positive values.
    auto inside = [](const Rect& r, const SurfaceDesc& d) {
        return r.x1 >= 0 && r.y1 >= 0 && r.x2 > r.x1 && r.y2 > r.y1 && static_cast<uint32_t>(r.x2) <= d.width &&
               static_cast<uint32_t>(r.y2) <= d.height;
    };
    if (!inside(src, from) || !inside(dst, to))
        return kInvalidCall;
    if (!CanDraw())
        return kOk;
    detail::DrawState& s = Draw();
    if (!detail::EnsureGlObjects(s))
        return kFail;

    GLuint readFrom = s.blitRead;
    if (source->GetKind() == Surface::Kind::BackBuffer) {
        // OpenGL cannot scale while reading from a multisampled framebuffer, so the copy reads the
        // resolved image when there are samples.
        ResolveBackBuffer();
        readFrom = m_samples ? m_resolveBuffer : m_frameBuffer;
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s.blitRead);
        if (!source->AttachTo(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0))
            return kInvalidCall;
    }
    GLuint drawTo = s.blitDraw;
    if (dest->GetKind() == Surface::Kind::BackBuffer && m_samples == 0) {
        drawTo = m_frameBuffer;
    } else if (dest->GetKind() == Surface::Kind::BackBuffer) {
        return kInvalidCall;  // a multisampled back buffer takes no scaled copies
    } else {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.blitDraw);
        if (!dest->AttachTo(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0)) {
            BindDrawTarget();
            return kInvalidCall;
        }
    }
    // The branches above leave different framebuffers bound, so both are bound again here. The
    // read and draw buffer choices belong to the framebuffer bound at the time and have to follow.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFrom);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawTo);
    const GLenum attachment = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &attachment);
    // The scissor test also cuts blits, so it is turned off for the copy and put back afterwards
    // if it was on.
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Both are stored top row first, so rectangles map straight onto rows.
    glBlitFramebuffer(src.x1, src.y1, src.x2, src.y2, dst.x1, dst.y1, dst.x2, dst.y2, GL_COLOR_BUFFER_BIT,
                      filter == TextureFilter::Point || filter == TextureFilter::None ? GL_NEAREST : GL_LINEAR);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    bool ok = glGetError() == GL_NO_ERROR;
    // The blit framebuffers are still bound at this point; this returns to the render targets now
    // set, whether or not the copy succeeded.
    BindDrawTarget();
    return ok ? kOk : kFail;
}

}  // namespace gfx
