/*
 * Turns the words of an effect file's state lines into the numbers the device state enums use. A
 * line is resolved in two steps: FindRenderState or FindSamplerState looks up the state's name and
 * reports what kind of value it takes, then ParseStateValue reads the value text according to that
 * kind. The lookups run over constant tables and ignore ASCII case, so nothing here holds state
 * between calls. Failure is reported only by a false return.
 */
#include "platform/gfx/EffectStates.h"

#include <charconv>
#include <strings.h>

namespace gfx::detail {

namespace {

// One row for both state tables. The state is a plain number so that render states and sampler
// states can share the row type and the search; the public lookups cast it to the right enum.
struct NamedState {
    const char*    name;
    uint32_t       state;
    StateValueKind kind;
};

// The numbers are cast straight to RenderState, so each must equal that enum's value for the
// state. The kind decides which value words the state accepts: CullMode takes Cw, for instance,
// but ZFunc does not.
constexpr NamedState kRenderStates[] = {
    {"ZEnable", 7, StateValueKind::Bool},
    {"FillMode", 8, StateValueKind::Fill},
    {"ShadeMode", 9, StateValueKind::Number},
    {"ZWriteEnable", 14, StateValueKind::Bool},
    {"AlphaTestEnable", 15, StateValueKind::Bool},
    {"SrcBlend", 19, StateValueKind::Blend},
    {"DestBlend", 20, StateValueKind::Blend},
    {"CullMode", 22, StateValueKind::Cull},
    {"ZFunc", 23, StateValueKind::Cmp},
    {"AlphaRef", 24, StateValueKind::Number},
    {"AlphaFunc", 25, StateValueKind::Cmp},
    {"AlphaBlendEnable", 27, StateValueKind::Bool},
    {"FogEnable", 28, StateValueKind::Bool},
    {"SpecularEnable", 29, StateValueKind::Bool},
    {"FogColor", 34, StateValueKind::Colour},
    {"FogTableMode", 35, StateValueKind::Fog},
    {"FogStart", 36, StateValueKind::Float},
    {"FogEnd", 37, StateValueKind::Float},
    {"FogDensity", 38, StateValueKind::Float},
    {"StencilEnable", 52, StateValueKind::Bool},
    {"StencilFail", 53, StateValueKind::StencilOp},
    {"StencilZFail", 54, StateValueKind::StencilOp},
    {"StencilPass", 55, StateValueKind::StencilOp},
    {"StencilFunc", 56, StateValueKind::Cmp},
    {"StencilRef", 57, StateValueKind::Number},
    {"StencilMask", 58, StateValueKind::Number},
    {"StencilWriteMask", 59, StateValueKind::Number},
    {"TextureFactor", 60, StateValueKind::Colour},
    {"Lighting", 137, StateValueKind::Bool},
    {"Ambient", 139, StateValueKind::Colour},
    {"FogVertexMode", 140, StateValueKind::Fog},
    {"PointSize", 154, StateValueKind::Float},
    {"PointSpriteEnable", 156, StateValueKind::Bool},
    {"ColorWriteEnable", 168, StateValueKind::Number},
    {"BlendOp", 171, StateValueKind::BlendOp},
    {"ScissorTestEnable", 174, StateValueKind::Bool},
    {"SlopeScaleDepthBias", 175, StateValueKind::Float},
    {"TwoSidedStencilMode", 185, StateValueKind::Bool},
    {"CcwStencilFail", 186, StateValueKind::StencilOp},
    {"CcwStencilZFail", 187, StateValueKind::StencilOp},
    {"CcwStencilPass", 188, StateValueKind::StencilOp},
    {"CcwStencilFunc", 189, StateValueKind::Cmp},
    {"ColorWriteEnable1", 190, StateValueKind::Number},
    {"BlendFactor", 193, StateValueKind::Colour},
    {"DepthBias", 195, StateValueKind::Float},
    {"SeparateAlphaBlendEnable", 206, StateValueKind::Bool},
    {"SrcBlendAlpha", 207, StateValueKind::Blend},
    {"DestBlendAlpha", 208, StateValueKind::Blend},
    {"BlendOpAlpha", 209, StateValueKind::BlendOp},
};

// Kept apart from the render states because the numbers overlap: 7 is MipFilter here and ZEnable
// there. These are cast to SamplerState.
constexpr NamedState kSamplerStates[] = {
    {"AddressU", 1, StateValueKind::Address},   {"AddressV", 2, StateValueKind::Address},
    {"AddressW", 3, StateValueKind::Address},   {"BorderColor", 4, StateValueKind::Colour},
    {"MagFilter", 5, StateValueKind::Filter},   {"MinFilter", 6, StateValueKind::Filter},
    {"MipFilter", 7, StateValueKind::Filter},   {"MipMapLodBias", 8, StateValueKind::Float},
    {"MaxMipLevel", 9, StateValueKind::Number}, {"MaxAnisotropy", 10, StateValueKind::Number},
};

// A value word has a meaning only together with its kind, so both form the key.
struct NamedValue {
    StateValueKind kind;
    const char*    name;
    uint32_t       value;
};

// Words repeat across kinds with different numbers: Zero is 1 as a Blend but 2 as a StencilOp, and
// None is 1 for Cull but 0 for Fog and Filter. Number, Float and Colour have no rows, so their
// text is always read as a number.
constexpr NamedValue kValues[] = {
    {StateValueKind::Bool, "true", 1}, {StateValueKind::Bool, "false", 0},
    {StateValueKind::Blend, "Zero", 1}, {StateValueKind::Blend, "One", 2}, {StateValueKind::Blend, "SrcColor", 3},
    {StateValueKind::Blend, "InvSrcColor", 4}, {StateValueKind::Blend, "SrcAlpha", 5},
    {StateValueKind::Blend, "InvSrcAlpha", 6}, {StateValueKind::Blend, "DestAlpha", 7},
    {StateValueKind::Blend, "InvDestAlpha", 8}, {StateValueKind::Blend, "DestColor", 9},
    {StateValueKind::Blend, "InvDestColor", 10}, {StateValueKind::Blend, "SrcAlphaSat", 11},
    {StateValueKind::Blend, "BothSrcAlpha", 12}, {StateValueKind::Blend, "BothInvSrcAlpha", 13},
    {StateValueKind::Blend, "BlendFactor", 14}, {StateValueKind::Blend, "InvBlendFactor", 15},
    {StateValueKind::BlendOp, "Add", 1}, {StateValueKind::BlendOp, "Subtract", 2},
    {StateValueKind::BlendOp, "RevSubtract", 3}, {StateValueKind::BlendOp, "Min", 4}, {StateValueKind::BlendOp, "Max", 5},
    {StateValueKind::Cmp, "Never", 1}, {StateValueKind::Cmp, "Less", 2}, {StateValueKind::Cmp, "Equal", 3},
    {StateValueKind::Cmp, "LessEqual", 4}, {StateValueKind::Cmp, "Greater", 5}, {StateValueKind::Cmp, "NotEqual", 6},
    {StateValueKind::Cmp, "GreaterEqual", 7}, {StateValueKind::Cmp, "Always", 8},
    {StateValueKind::Cull, "None", 1}, {StateValueKind::Cull, "Cw", 2}, {StateValueKind::Cull, "Ccw", 3},
    {StateValueKind::Fill, "Point", 1}, {StateValueKind::Fill, "Wireframe", 2}, {StateValueKind::Fill, "Solid", 3},
    {StateValueKind::Fog, "None", 0}, {StateValueKind::Fog, "Exp", 1}, {StateValueKind::Fog, "Exp2", 2},
    {StateValueKind::Fog, "Linear", 3},
    {StateValueKind::StencilOp, "Keep", 1}, {StateValueKind::StencilOp, "Zero", 2},
    {StateValueKind::StencilOp, "Replace", 3}, {StateValueKind::StencilOp, "IncrSat", 4},
    {StateValueKind::StencilOp, "DecrSat", 5}, {StateValueKind::StencilOp, "Invert", 6},
    {StateValueKind::StencilOp, "Incr", 7}, {StateValueKind::StencilOp, "Decr", 8},
    {StateValueKind::Address, "Wrap", 1}, {StateValueKind::Address, "Mirror", 2}, {StateValueKind::Address, "Clamp", 3},
    {StateValueKind::Address, "Border", 4}, {StateValueKind::Address, "MirrorOnce", 5},
    {StateValueKind::Filter, "None", 0}, {StateValueKind::Filter, "Point", 1}, {StateValueKind::Filter, "Linear", 2},
    {StateValueKind::Filter, "Anisotropic", 3},
};

// The view need not end in a null character, so the lengths are compared first; strncasecmp then
// reads exactly n characters and a mere prefix such as "Src" does not match "SrcBlend".
bool Same(std::string_view a, const char* b)
{
    size_t n = strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// Taking the array by reference lets one search serve both tables, with N deduced from each. The
// first match wins, and the outputs are left untouched when nothing matches.
template <size_t N>
bool Find(const NamedState (&table)[N], std::string_view name, uint32_t& state, StateValueKind& kind)
{
    for (const NamedState& s : table)
        if (Same(name, s.name)) {
            state = s.state;
            kind = s.kind;
            return true;
        }
    return false;
}

}  // namespace

// Goes through a local number because the enum cannot bind to Find's uint32_t reference. The
// caller's state and kind change only on success.
bool FindRenderState(std::string_view name, RenderState& state, StateValueKind& kind)
{
    uint32_t s = 0;
    if (!Find(kRenderStates, name, s, kind))
        return false;
    state = static_cast<RenderState>(s);
    return true;
}

bool FindSamplerState(std::string_view name, SamplerState& state, StateValueKind& kind)
{
    uint32_t s = 0;
    if (!Find(kSamplerStates, name, s, kind))
        return false;
    state = static_cast<SamplerState>(s);
    return true;
}

// Tries the words of the kind first, then a number, so "CullMode Cw" and "CullMode 2" give the
// same value. A number is not checked against the kind's words. Use value only after a true
// return, since a failed parse may already have written it.
bool ParseStateValue(StateValueKind kind, std::string_view text, uint32_t& value)
{
    for (const NamedValue& v : kValues)
        if (v.kind == kind && Same(text, v.name)) {
            value = v.value;
            return true;
        }
    if (text.empty())
        return false;
    // from_chars needs the end of the view and stops without error at the first character it
    // cannot use. Comparing p with end is what rejects trailing text such as "12px".
    const char* end = text.data() + text.size();
    if (kind == StateValueKind::Float) {
        float f = 0.0f;
        auto [p, ec] = std::from_chars(text.data(), end, f);
        if (ec != std::errc() || p != end)
            return false;
        // Every state value travels as a uint32_t, so a float is passed on through FloatBits
        // rather than converted to an integer, which would lose its fraction.
        value = FloatBits(f);
        return true;
    }
    int base = 10;
    const char* start = text.data();
    // from_chars does not accept a 0x prefix even in base 16, so it is skipped here: "0x1F" parses
    // "1F" and gives 31. A bare "0x" stays decimal and fails at the x, and a leading zero does not
    // mean octal, so "010" is 10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start += 2;
    }
    // The unsigned target makes a minus sign an error, and a number above 32 bits fails as out of
    // range; "0xFFFFFFFF" still fits.
    auto [p, ec] = std::from_chars(start, end, value, base);
    return ec == std::errc() && p == end;
}

}  // namespace gfx::detail
