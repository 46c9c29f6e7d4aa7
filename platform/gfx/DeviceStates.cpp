/*
 * Keeps the device's draw state as plain stored values and turns it into OpenGL calls later. The
 * Device setters and getters go through Draw(), which makes the DrawState on first use and starts
 * it over when the device's frame buffer changes; they only read or write that record and make no
 * OpenGL call. ApplyGlStates and ApplySampler then translate the stored numbers through the small
 * mapping functions and send them, so a changed state reaches OpenGL only when one of these next
 * runs. Both need the OpenGL context to be current.
 */
#include "platform/gfx/Device.h"

#include "platform/gfx/DrawState.h"
#include "platform/system/Window.h"

#include <algorithm>
#include <cmath>

namespace gfx {

namespace detail {

// Gives a new object usable defaults with depth testing on; Draw() resets again at once with the
// device's real depth setting.
DrawState::DrawState() { ResetStates(true); }

// Also runs on a live DrawState, so it leaves the frame buffer, the token and the OpenGL sampler
// names as they are. autoDepth decides only whether depth testing starts on.
void DrawState::ResetStates(bool autoDepth)
{
    // Zero is the default for every state not listed below. That leaves alpha blending, stencil,
    // scissor test, separate alpha blending and both depth biases off.
    renderStates.fill(0);
    auto rs = [&](RenderState s, uint32_t v) { renderStates[static_cast<uint32_t>(s)] = v; };
    rs(RenderState::ZEnable, autoDepth ? 1u : 0u);
    rs(RenderState::FillMode, static_cast<uint32_t>(FillMode::Solid));
    rs(RenderState::ShadeMode, 2);
    rs(RenderState::ZWriteEnable, 1);
    rs(RenderState::LastPixel, 1);
    rs(RenderState::SrcBlend, static_cast<uint32_t>(Blend::One));
    rs(RenderState::DestBlend, static_cast<uint32_t>(Blend::Zero));
    rs(RenderState::CullMode, static_cast<uint32_t>(Cull::Ccw));
    rs(RenderState::ZFunc, static_cast<uint32_t>(Cmp::LessEqual));
    rs(RenderState::AlphaFunc, static_cast<uint32_t>(Cmp::Always));
    // Float states share the integer array, so they are stored as bit patterns: 1.0f goes in as
    // 0x3F800000. A plain 1 here would come back through BitsFloat as a number close to zero.
    rs(RenderState::FogEnd, FloatBits(1.0f));
    rs(RenderState::FogDensity, FloatBits(1.0f));
    rs(RenderState::StencilFail, static_cast<uint32_t>(StencilOp::Keep));
    rs(RenderState::StencilZFail, static_cast<uint32_t>(StencilOp::Keep));
    rs(RenderState::StencilPass, static_cast<uint32_t>(StencilOp::Keep));
    rs(RenderState::StencilFunc, static_cast<uint32_t>(Cmp::Always));
    rs(RenderState::StencilMask, 0xFFFFFFFFu);
    rs(RenderState::StencilWriteMask, 0xFFFFFFFFu);
    rs(RenderState::CcwStencilFail, static_cast<uint32_t>(StencilOp::Keep));
    rs(RenderState::CcwStencilZFail, static_cast<uint32_t>(StencilOp::Keep));
    rs(RenderState::CcwStencilPass, static_cast<uint32_t>(StencilOp::Keep));
    rs(RenderState::CcwStencilFunc, static_cast<uint32_t>(Cmp::Always));
    rs(RenderState::TextureFactor, 0xFFFFFFFFu);
    rs(RenderState::Clipping, 1);
    rs(RenderState::Lighting, 1);
    rs(RenderState::ColorVertex, 1);
    rs(RenderState::LocalViewer, 1);
    rs(RenderState::DiffuseMaterialSource, 1);
    rs(RenderState::SpecularMaterialSource, 2);
    rs(RenderState::PointSize, FloatBits(1.0f));
    rs(RenderState::PointSizeMin, FloatBits(1.0f));
    rs(RenderState::PointSizeMax, FloatBits(64.0f));
    rs(RenderState::MultiSampleAntiAlias, 1);
    rs(RenderState::MultiSampleMask, 0xFFFFFFFFu);
    // 0xF sets all four channel bits that ColourMask reads, so each of the four targets starts
    // with full writes.
    rs(RenderState::ColorWriteEnable, 0xF);
    rs(RenderState::ColorWriteEnable1, 0xF);
    rs(RenderState::ColorWriteEnable2, 0xF);
    rs(RenderState::ColorWriteEnable3, 0xF);
    rs(RenderState::BlendOp, static_cast<uint32_t>(BlendOp::Add));
    rs(RenderState::BlendFactor, 0xFFFFFFFFu);
    rs(RenderState::SrcBlendAlpha, static_cast<uint32_t>(Blend::One));
    rs(RenderState::DestBlendAlpha, static_cast<uint32_t>(Blend::Zero));
    rs(RenderState::BlendOpAlpha, static_cast<uint32_t>(BlendOp::Add));

    // Entries not set after the fill stay zero, which gives a transparent black border colour, no
    // LOD bias and a MaxMipLevel of 0.
    for (auto& sampler : samplerStates) {
        sampler.fill(0);
        sampler[static_cast<uint32_t>(SamplerState::AddressU)] = static_cast<uint32_t>(TextureAddress::Wrap);
        sampler[static_cast<uint32_t>(SamplerState::AddressV)] = static_cast<uint32_t>(TextureAddress::Wrap);
        sampler[static_cast<uint32_t>(SamplerState::AddressW)] = static_cast<uint32_t>(TextureAddress::Wrap);
        sampler[static_cast<uint32_t>(SamplerState::MagFilter)] = static_cast<uint32_t>(TextureFilter::Point);
        sampler[static_cast<uint32_t>(SamplerState::MinFilter)] = static_cast<uint32_t>(TextureFilter::Point);
        sampler[static_cast<uint32_t>(SamplerState::MaxAnisotropy)] = 1;
    }
    for (uint32_t i = 0; i < kFixedStages; ++i) {
        auto& st = stageStates[i];
        st.fill(0);
        // Only stage 0 starts active: it multiplies the texture with the current colour and takes
        // alpha from the texture alone. Later stages are disabled but still get sensible
        // arguments, so turning one on needs only its operation.
        st[static_cast<uint32_t>(TextureStageState::ColorOp)] =
            static_cast<uint32_t>(i == 0 ? TextureOp::Modulate : TextureOp::Disable);
        st[static_cast<uint32_t>(TextureStageState::ColorArg1)] = kTaTexture;
        st[static_cast<uint32_t>(TextureStageState::ColorArg2)] = kTaCurrent;
        st[static_cast<uint32_t>(TextureStageState::AlphaOp)] =
            static_cast<uint32_t>(i == 0 ? TextureOp::SelectArg1 : TextureOp::Disable);
        st[static_cast<uint32_t>(TextureStageState::AlphaArg1)] = kTaTexture;
        st[static_cast<uint32_t>(TextureStageState::AlphaArg2)] = kTaCurrent;
        // Each stage starts with the coordinate set of its own number, so stage 2 reads set 2.
        st[static_cast<uint32_t>(TextureStageState::TexCoordIndex)] = i;
    }
    world = view = projection = Matrix();
    lights = {};
    // Every light starts switched off even though the Lighting state above starts at 1.
    lightEnabled = {};
    material = {};
}

namespace {

// A number that matches no enumerator leaves the switch and becomes GL_ONE. The two "both" factors
// yield just their source half here; BlendPair supplies the destination half.
GLenum GlBlend(uint32_t blend)
{
    switch (static_cast<Blend>(blend)) {
    case Blend::Zero:           return GL_ZERO;
    case Blend::One:            return GL_ONE;
    case Blend::SrcColor:       return GL_SRC_COLOR;
    case Blend::InvSrcColor:    return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha:       return GL_SRC_ALPHA;
    case Blend::InvSrcAlpha:    return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha:      return GL_DST_ALPHA;
    case Blend::InvDestAlpha:   return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor:      return GL_DST_COLOR;
    case Blend::InvDestColor:   return GL_ONE_MINUS_DST_COLOR;
    case Blend::SrcAlphaSat:    return GL_SRC_ALPHA_SATURATE;
    case Blend::BothSrcAlpha:   return GL_SRC_ALPHA;
    case Blend::BothInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::BlendFactor:    return GL_CONSTANT_COLOR;
    case Blend::InvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

// The two "both" factors set the destination too.
void BlendPair(uint32_t src, uint32_t dst, GLenum& glSrc, GLenum& glDst)
{
    // Both factors are mapped on their own first, then a "both" source overrides the result. With
    // source BothSrcAlpha and destination Zero, the pair becomes GL_SRC_ALPHA and
    // GL_ONE_MINUS_SRC_ALPHA, and the Zero is ignored.
    glSrc = GlBlend(src);
    glDst = GlBlend(dst);
    if (static_cast<Blend>(src) == Blend::BothSrcAlpha) {
        glDst = GL_ONE_MINUS_SRC_ALPHA;
    } else if (static_cast<Blend>(src) == Blend::BothInvSrcAlpha) {
        glSrc = GL_ONE_MINUS_SRC_ALPHA;
        glDst = GL_SRC_ALPHA;
    }
}

// Add and any unknown number share the default, so the result is always a valid equation.
GLenum GlBlendOp(uint32_t op)
{
    switch (static_cast<BlendOp>(op)) {
    case BlendOp::Subtract:    return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min:         return GL_MIN;
    case BlendOp::Max:         return GL_MAX;
    default:                   return GL_FUNC_ADD;
    }
}

// Always and unknown numbers both give GL_ALWAYS, so an unexpected value lets pixels through
// rather than hiding them.
GLenum GlCmp(uint32_t cmp)
{
    switch (static_cast<Cmp>(cmp)) {
    case Cmp::Never:        return GL_NEVER;
    case Cmp::Less:         return GL_LESS;
    case Cmp::Equal:        return GL_EQUAL;
    case Cmp::LessEqual:    return GL_LEQUAL;
    case Cmp::Greater:      return GL_GREATER;
    case Cmp::NotEqual:     return GL_NOTEQUAL;
    case Cmp::GreaterEqual: return GL_GEQUAL;
    default:                return GL_ALWAYS;
    }
}

// The Sat forms stop at the ends of the range while the others wrap: in an 8-bit buffer, 255 stays
// 255 with GL_INCR but becomes 0 with GL_INCR_WRAP. Keep and unknown numbers leave the buffer
// alone.
GLenum GlStencilOp(uint32_t op)
{
    switch (static_cast<StencilOp>(op)) {
    case StencilOp::Zero:    return GL_ZERO;
    case StencilOp::Replace: return GL_REPLACE;
    case StencilOp::IncrSat: return GL_INCR;
    case StencilOp::DecrSat: return GL_DECR;
    case StencilOp::Invert:  return GL_INVERT;
    case StencilOp::Incr:    return GL_INCR_WRAP;
    case StencilOp::Decr:    return GL_DECR_WRAP;
    default:                 return GL_KEEP;
    }
}

// Sends the off case as well as the on case, so a capability left on by an earlier draw does not
// carry over.
void Enable(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// Bits 0 to 3 stand for red, green, blue and alpha, so 0x7 writes colour and leaves alpha
// untouched. The index picks the draw buffer.
void ColourMask(GLuint index, uint32_t bits)
{
    glColorMaski(index, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0);
}

// Wrap and unknown numbers both become GL_REPEAT.
GLint GlAddress(uint32_t address)
{
    switch (static_cast<TextureAddress>(address)) {
    case TextureAddress::Mirror:     return GL_MIRRORED_REPEAT;
    case TextureAddress::Clamp:      return GL_CLAMP_TO_EDGE;
    case TextureAddress::Border:     return GL_CLAMP_TO_BORDER;
    case TextureAddress::MirrorOnce: return GL_MIRRORED_REPEAT;  // no exact match in 3.3 core
    default:                         return GL_REPEAT;
    }
}

}  // namespace

// Sends the stored states without comparing them to what OpenGL already has, so it does not depend
// on the order in which they were set. depthBits scales the depth bias, and clipControl tells
// which way the image is turned and so which winding counts as clockwise.
void ApplyGlStates(const DrawState& s, uint32_t depthBits, bool clipControl)
{
    auto rs = [&](RenderState st) { return s.renderStates[static_cast<uint32_t>(st)]; };

    // OpenGL writes no depth while the depth test is off, so ZWriteEnable has an effect only
    // together with ZEnable.
    Enable(GL_DEPTH_TEST, rs(RenderState::ZEnable) != 0);
    glDepthMask(rs(RenderState::ZWriteEnable) != 0 ? GL_TRUE : GL_FALSE);
    glDepthFunc(GlCmp(rs(RenderState::ZFunc)));

    // Clip control's upper-left origin turns OpenGL's winding with the image, so clockwise on
    // the target is clockwise to OpenGL; the flip done in the shader without it is not.
    const GLenum clockwise = clipControl ? GL_CW : GL_CCW;
    // Both culling cases declare the same front face and differ only in which side is dropped.
    // Cull::Ccw with clip control gives GL_CW as front and culls the back, which leaves the
    // clockwise triangles. Unknown numbers are treated like Ccw.
    switch (static_cast<Cull>(rs(RenderState::CullMode))) {
    case Cull::None:
        glDisable(GL_CULL_FACE);
        break;
    case Cull::Cw:
        glEnable(GL_CULL_FACE);
        glFrontFace(clockwise);
        glCullFace(GL_FRONT);
        break;
    default:
        glEnable(GL_CULL_FACE);
        glFrontFace(clockwise);
        glCullFace(GL_BACK);
        break;
    }

    switch (static_cast<FillMode>(rs(RenderState::FillMode))) {
    case FillMode::Point:     glPolygonMode(GL_FRONT_AND_BACK, GL_POINT); break;
    case FillMode::Wireframe: glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); break;
    default:                  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); break;
    }

    // Depth bias is in units of the whole depth range; OpenGL's in steps of the buffer.
    float bias = BitsFloat(rs(RenderState::DepthBias));
    float slope = BitsFloat(rs(RenderState::SlopeScaleDepthBias));
    bool offset = bias != 0.0f || slope != 0.0f;
    // OpenGL has a separate offset switch for each polygon mode, so all three follow the same
    // flag; otherwise the bias would vanish when FillMode changes to wireframe or points.
    Enable(GL_POLYGON_OFFSET_FILL, offset);
    Enable(GL_POLYGON_OFFSET_LINE, offset);
    Enable(GL_POLYGON_OFFSET_POINT, offset);
    // The factor is two to the power of the depth bits: a bias of 0.0001 on a 24-bit buffer
    // becomes about 1678 steps, and on a 16-bit buffer about 6.6. A depthBits of 0 is taken as 24.
    if (offset)
        glPolygonOffset(slope, bias * std::ldexp(1.0f, static_cast<int>(depthBits ? depthBits : 24)));

    bool blend = rs(RenderState::AlphaBlendEnable) != 0;
    Enable(GL_BLEND, blend);
    if (blend) {
        GLenum src = GL_ONE, dst = GL_ZERO, srcA = GL_ONE, dstA = GL_ZERO;
        BlendPair(rs(RenderState::SrcBlend), rs(RenderState::DestBlend), src, dst);
        // Alpha starts with the colour equation and changes only if separate alpha blending is on;
        // the factors follow the same rule in the else branch below.
        GLenum op = GlBlendOp(rs(RenderState::BlendOp)), opA = op;
        if (rs(RenderState::SeparateAlphaBlendEnable) != 0) {
            BlendPair(rs(RenderState::SrcBlendAlpha), rs(RenderState::DestBlendAlpha), srcA, dstA);
            opA = GlBlendOp(rs(RenderState::BlendOpAlpha));
        } else {
            srcA = src;
            dstA = dst;
        }
        glBlendFuncSeparate(src, dst, srcA, dstA);
        glBlendEquationSeparate(op, opA);
        // The colour is packed with alpha in the top byte, then red, green and blue, while OpenGL
        // wants alpha last. 0x80FF0000 becomes red 1.0, green 0, blue 0 and alpha about 0.5.
        Color f = rs(RenderState::BlendFactor);
        glBlendColor(static_cast<float>((f >> 16) & 0xFF) / 255.0f, static_cast<float>((f >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(f & 0xFF) / 255.0f, static_cast<float>(f >> 24) / 255.0f);
    }

    ColourMask(0, rs(RenderState::ColorWriteEnable));
    ColourMask(1, rs(RenderState::ColorWriteEnable1));
    ColourMask(2, rs(RenderState::ColorWriteEnable2));
    ColourMask(3, rs(RenderState::ColorWriteEnable3));

    bool stencil = rs(RenderState::StencilEnable) != 0;
    Enable(GL_STENCIL_TEST, stencil);
    if (stencil) {
        auto ref = static_cast<GLint>(rs(RenderState::StencilRef));
        GLuint mask = rs(RenderState::StencilMask);
        // Clockwise on the target is OpenGL's front face (see the cull mapping above).
        glStencilFuncSeparate(GL_FRONT, GlCmp(rs(RenderState::StencilFunc)), ref, mask);
        glStencilOpSeparate(GL_FRONT, GlStencilOp(rs(RenderState::StencilFail)),
                            GlStencilOp(rs(RenderState::StencilZFail)), GlStencilOp(rs(RenderState::StencilPass)));
        // Without two-sided mode the back face gets the same function and operations as the front,
        // so winding makes no difference. With it, the back face uses the Ccw states. Reference
        // value and masks are shared by both faces either way.
        bool twoSided = rs(RenderState::TwoSidedStencilMode) != 0;
        RenderState func = twoSided ? RenderState::CcwStencilFunc : RenderState::StencilFunc;
        RenderState fail = twoSided ? RenderState::CcwStencilFail : RenderState::StencilFail;
        RenderState zfail = twoSided ? RenderState::CcwStencilZFail : RenderState::StencilZFail;
        RenderState pass = twoSided ? RenderState::CcwStencilPass : RenderState::StencilPass;
        glStencilFuncSeparate(GL_BACK, GlCmp(rs(func)), ref, mask);
        glStencilOpSeparate(GL_BACK, GlStencilOp(rs(fail)), GlStencilOp(rs(zfail)), GlStencilOp(rs(pass)));
        glStencilMask(rs(RenderState::StencilWriteMask));
    }

    // The rectangle is stored as edges but OpenGL takes a size: x1 = 10 and x2 = 110 give a width
    // of 100. The max with 0 matters because glScissor rejects a negative size.
    bool scissor = rs(RenderState::ScissorTestEnable) != 0;
    Enable(GL_SCISSOR_TEST, scissor);
    if (scissor)
        glScissor(s.scissor.x1, s.scissor.y1, std::max(s.scissor.x2 - s.scissor.x1, 0),
                  std::max(s.scissor.y2 - s.scissor.y1, 0));

    // Sizes outside 1 to 64 are pulled to the nearer end, so a stored 0.0 is sent as 1 and 100.0
    // as 64. glPointSize raises an error for zero or less.
    float pointSize = std::clamp(BitsFloat(rs(RenderState::PointSize)), 1.0f, 64.0f);
    glPointSize(pointSize);
}

// Writes one stage's states into its OpenGL sampler object, which must already exist. The stage
// must be below kMaxStages, as it indexes both arrays. depthCompare is passed in because it
// depends on the texture in use, not on a stored state.
void ApplySampler(DrawState& s, uint32_t stage, bool depthCompare)
{
    const auto& st = s.samplerStates[stage];
    GLuint sampler = s.samplers[stage];
    auto get = [&](SamplerState which) { return st[static_cast<uint32_t>(which)]; };
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GlAddress(get(SamplerState::AddressU)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GlAddress(get(SamplerState::AddressV)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GlAddress(get(SamplerState::AddressW)));
    Color b = get(SamplerState::BorderColor);
    const float border[4] = {static_cast<float>((b >> 16) & 0xFF) / 255.0f, static_cast<float>((b >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(b & 0xFF) / 255.0f, static_cast<float>(b >> 24) / 255.0f};
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);

    auto mag = static_cast<TextureFilter>(get(SamplerState::MagFilter));
    auto min = static_cast<TextureFilter>(get(SamplerState::MinFilter));
    auto mip = static_cast<TextureFilter>(get(SamplerState::MipFilter));
    // Anisotropic counts as linear here and for magnification, since OpenGL has no such filter
    // mode; the anisotropy itself is a separate parameter set further down.
    bool linearMin = min == TextureFilter::Linear || min == TextureFilter::Anisotropic;
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                        (mag == TextureFilter::Linear || mag == TextureFilter::Anisotropic) ? GL_LINEAR : GL_NEAREST);
    // OpenGL joins the minification and mip filters in one value. Without a mip filter this plain
    // form stays and only the base level is read; Linear with mip Point becomes
    // GL_LINEAR_MIPMAP_NEAREST.
    GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    if (mip == TextureFilter::Point)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (mip == TextureFilter::Linear || mip == TextureFilter::Anisotropic)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, BitsFloat(get(SamplerState::MipMapLodBias)));
    // MaxMipLevel names the most detailed level allowed, which is OpenGL's lowest LOD: a value of
    // 2 keeps levels 0 and 1 from being used. Unlike the bias above it is a plain integer, so it
    // is converted rather than reinterpreted.
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(get(SamplerState::MaxMipLevel)));
    // The parameter is sent only when the anisotropy flag is set. Filters that are not anisotropic
    // send 1.0, which undoes a higher value left on the same sampler; the max keeps a stored 0
    // from going below the minimum of 1.
    if (s.anisotropy) {
        float aniso = (min == TextureFilter::Anisotropic || mag == TextureFilter::Anisotropic)
                          ? static_cast<float>(std::max(get(SamplerState::MaxAnisotropy), 1u))
                          : 1.0f;
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
    }
    // Depth textures sampled for shadows compare against the coordinate's depth.
    glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, depthCompare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
    // A lookup passes when the coordinate's depth is less than or equal to the stored one. OpenGL
    // ignores this function while the compare mode is GL_NONE.
    glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}

}  // namespace detail

// Every state access goes through here, so even a getter called first finds the defaults in place.
// Because a changed frame buffer wipes the states, values set before the change must be set again
// after it.
detail::DrawState& Device::Draw()
{
    if (!m_draw) {
        m_draw = std::make_shared<detail::DrawState>();
        // The constructor has assumed a depth buffer; this second reset applies what the device
        // was really asked for.
        m_draw->ResetStates(m_params.enableAutoDepthStencil);
        // Remembered so that the next call can tell whether the back buffer has been replaced.
        m_draw->frameBuffer = m_frameBuffer;
        m_draw->token = std::make_shared<detail::ContextToken>();
        // The handle is null when the device has no window.
        m_draw->token->window = m_window ? m_window->Handle() : nullptr;
        m_draw->token->context = static_cast<SDL_GLContext>(m_context);
    } else if (m_draw->frameBuffer != m_frameBuffer) {
        // A reset made a new back buffer: states start over, as after any reset.
        m_draw->ResetStates(m_params.enableAutoDepthStencil);
        // Without this update the ids would keep differing, and each later call would wipe the
        // states just set.
        m_draw->frameBuffer = m_frameBuffer;
    }
    return *m_draw;
}

// Checks only the state's number, not the value. A value that fits no enumerator is stored as
// given and falls to a default when the mapping functions read it.
Result Device::SetRenderState(RenderState state, uint32_t value)
{
    auto index = static_cast<uint32_t>(state);
    if (index >= kRenderStateCount)
        return kInvalidCall;
    Draw().renderStates[index] = value;
    return kOk;
}

// On failure the caller's value is left unchanged. Float states come back as their bit pattern,
// the form in which they were set.
Result Device::GetRenderState(RenderState state, uint32_t& value)
{
    auto index = static_cast<uint32_t>(state);
    if (index >= kRenderStateCount)
        return kInvalidCall;
    value = Draw().renderStates[index];
    return kOk;
}

// Both indexes are checked before Draw() is called, so a rejected call neither creates nor resets
// the state.
Result Device::SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value)
{
    auto index = static_cast<uint32_t>(state);
    if (sampler >= kMaxStages || index >= kSamplerStateCount)
        return kInvalidCall;
    Draw().samplerStates[sampler][index] = value;
    return kOk;
}

Result Device::GetSamplerState(uint32_t sampler, SamplerState state, uint32_t& value)
{
    auto index = static_cast<uint32_t>(state);
    if (sampler >= kMaxStages || index >= kSamplerStateCount)
        return kInvalidCall;
    value = Draw().samplerStates[sampler][index];
    return kOk;
}

// Bounded by kFixedStages rather than the kMaxStages used for samplers, because only the fixed
// stages have these states.
Result Device::SetTextureStageState(uint32_t stage, TextureStageState state, uint32_t value)
{
    auto index = static_cast<uint32_t>(state);
    if (stage >= kFixedStages || index >= kTextureStageStateCount)
        return kInvalidCall;
    Draw().stageStates[stage][index] = value;
    return kOk;
}

Result Device::GetTextureStageState(uint32_t stage, TextureStageState state, uint32_t& value)
{
    auto index = static_cast<uint32_t>(state);
    if (stage >= kFixedStages || index >= kTextureStageStateCount)
        return kInvalidCall;
    value = Draw().stageStates[stage][index];
    return kOk;
}

// Numbers below 24 other than the three stored transforms are accepted, but their matrix is
// dropped.
Result Device::SetTransform(TransformState state, const Matrix& matrix)
{
    detail::DrawState& s = Draw();
    switch (state) {
    case TransformState::World:      s.world = matrix; return kOk;
    case TransformState::View:       s.view = matrix; return kOk;
    case TransformState::Projection: s.projection = matrix; return kOk;
    default:                         return static_cast<uint32_t>(state) < 24 ? kOk : kInvalidCall;  // texture transforms unused
    }
}

// The default case writes Matrix() to out even when it returns kInvalidCall, unlike the other
// getters, which leave the output alone on failure. An accepted transform that is not stored also
// reads back as Matrix().
Result Device::GetTransform(TransformState state, Matrix& out)
{
    detail::DrawState& s = Draw();
    switch (state) {
    case TransformState::World:      out = s.world; return kOk;
    case TransformState::View:       out = s.view; return kOk;
    case TransformState::Projection: out = s.projection; return kOk;
    default:                         out = Matrix(); return static_cast<uint32_t>(state) < 24 ? kOk : kInvalidCall;
    }
}

// There are eight slots, 0 to 7, and the type must be 1 to 3. A rejected light leaves the slot as
// it was. Setting a light does not switch it on; LightEnable does that separately.
Result Device::SetLight(uint32_t index, const Light& light)
{
    if (index >= 8 || light.type < 1 || light.type > 3)
        return kInvalidCall;
    Draw().lights[index] = light;
    return kOk;
}

// A slot that was never set returns the cleared light from ResetStates, and kOk, whatever its
// enable flag.
Result Device::GetLight(uint32_t index, Light& out)
{
    if (index >= 8)
        return kInvalidCall;
    out = Draw().lights[index];
    return kOk;
}

// Does not require an earlier SetLight: the flag and the light's data are independent, in either
// order.
Result Device::LightEnable(uint32_t index, bool enable)
{
    if (index >= 8)
        return kInvalidCall;
    Draw().lightEnabled[index] = enable;
    return kOk;
}

Result Device::SetMaterial(const Material& material)
{
    Draw().material = material;
    return kOk;
}

// Edges in the wrong order are refused, but equal edges are allowed: x1 = x2 = 50 gives a width of
// 0, which cuts away everything once ScissorTestEnable is on. Until then the rectangle is only
// stored.
Result Device::SetScissorRect(const Rect& rect)
{
    if (rect.x2 < rect.x1 || rect.y2 < rect.y1)
        return kInvalidCall;
    Draw().scissor = rect;
    return kOk;
}

Result Device::GetScissorRect(Rect& out)
{
    out = Draw().scissor;
    return kOk;
}

}  // namespace gfx
