/*
 * Parses a line-based effect text into parameters, samplers, GLSL blocks and techniques, and draws
 * with one technique at a time. Creating an effect runs Parser, then Build for the validity rules,
 * then FirstBuildingTechnique to pick the current technique; EnsureLinked links programs later.
 * Setters only store values in EffectData, and Apply sends them to the device and OpenGL. Drawing
 * goes Begin, BeginPass, CommitChanges after a change, EndPass and End, which puts back what Begin
 * saved. Around a device reset, OnLostDevice ends drawing and OnResetDevice may replace the
 * EffectData with one parsed anew.
 */
#include "platform/gfx/Effect.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/DrawState.h"
#include "platform/gfx/EffectStates.h"
#include "platform/gfx/Texture.h"
#include "platform/system/System.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace gfx {

namespace detail {

// The type decides where the value lives: i for bool and int, f for floats and matrices, texture
// for textures, and array instead of f when arrayCount is above 0. An element's address is the
// handle callers hold, so the vector of parameters must not grow or reallocate once the effect is
// created.
struct EffectParam {
    std::string   name;
    ParameterType type    = ParameterType::Float;
    float         f[16]   = {};
    int32_t       i       = 0;
    BaseTexture*  texture = nullptr;  // one reference held
    uint32_t      arrayCount = 0;     // float4 name[N]: N vectors in array, 0 for a single value
    std::vector<float> array;
};

// Ties a sampler uniform to a texture stage. Parser accepts it only with a stage from 0 to
// kMaxStages - 1, so later code can cast stage to unsigned without a check.
struct EffectSampler {
    std::string name;
    int32_t     stage        = -1;
    int32_t     textureParam = -1;  // -1: the stage's own texture
    std::vector<std::pair<SamplerState, uint32_t>> states;
};

// One render state a pass sets. When param is not negative, Apply ignores value and converts the
// parameter's present value, so the state follows later setter calls at the next BeginPass.
struct EffectStateSet {
    RenderState    state = RenderState::ZEnable;
    StateValueKind kind  = StateValueKind::Number;
    uint32_t       value = 0;
    int32_t        param = -1;  // the value comes from this parameter
};

// Entry i of paramLocations belongs to params[i] of the effect, and likewise for the samplers.
// EnsureLinked fills both together with program, so they may be indexed only when program is not
// 0.
struct EffectPass {
    std::string                 name;
    std::string                 vertex, fragment;  // code block names
    std::vector<EffectStateSet> states;
    GLuint                      program = 0;
    std::vector<GLint>          paramLocations;    // by parameter
    std::vector<GLint>          samplerLocations;  // by sampler
};

// major and minor hold the version for the two shader rules. For RenderTargets, major is the
// number of targets needed and minor stays 0.
struct ValidityRule {
    enum class Kind { Always, Never, PixelShader, VertexShader, RenderTargets } kind = Kind::Always;
    uint32_t major = 0, minor = 0;
};

// Build sets valid from the rules; after that it can only turn from true to false, when code fails
// to compile or link.
struct EffectTechnique {
    std::string               name;
    std::vector<ValidityRule> rules;
    std::vector<EffectPass>   passes;
    bool                      valid  = false;  // its rules hold and, once linked, every pass linked
    bool                      linked = false;  // its passes' programs were built (or tried)
};

// Holds the whole content of an effect behind one pointer, which lets OnResetDevice build a second
// one and exchange it in one step. The device reference is released by Effect, not by the
// destructor here, which deals only with textures.
struct EffectData {
    Device*                            device = nullptr;
    std::vector<EffectParam>           params;
    std::vector<EffectSampler>         samplers;
    std::map<std::string, std::string> vertexCode, fragmentCode;
    std::vector<EffectTechnique>       techniques;
    // Index into techniques; -1 only until CreateFromText picks one.
    int32_t                            current    = -1;
    // Index into the current technique's passes between BeginPass and EndPass, otherwise -1.
    int32_t                            activePass = -1;
    bool                               begun      = false;
    // Set from OnLostDevice to OnResetDevice; meanwhile Begin refuses and EnsureLinked tries
    // nothing.
    bool                               lost       = false;
    std::string                        path;  // the file it came from, read again at a reset
    // What Begin saved.
    std::vector<std::pair<RenderState, uint32_t>>                   savedStates;
    std::vector<std::tuple<uint32_t, SamplerState, uint32_t>>       savedSamplerStates;
    std::vector<std::pair<uint32_t, BaseTexture*>>                  savedTextures;

    ~EffectData()
    {
        for (EffectParam& p : params)
            if (p.texture)
                p.texture->Release();
    }
};

namespace {

// Splits at spaces, tabs and carriage returns, so CRLF files read the same. A # that starts a
// token turns the rest of the line into a comment, while one inside a token stays: "a#b # c" gives
// the single token a#b. The views point into the memory behind line, which must outlive them.
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size() || line[i] == '#')
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// True only when the whole token is a number: "1.5" passes, "1.5f" and "+1" do not. from_chars
// ignores the locale, so the decimal sign is a point on any system.
bool ParseFloat(std::string_view text, float& out)
{
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

bool ParseInt(std::string_view text, int32_t& out)
{
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// floats tells Parameter how many initial numbers the type takes. It is 0 for the types not stored
// as floats, which Parameter handles separately.
bool ParseType(std::string_view text, ParameterType& type, uint32_t& floats)
{
    struct Named {
        const char*   name;
        ParameterType type;
        uint32_t      floats;
    };
    static constexpr Named kTypes[] = {
        {"bool", ParameterType::Bool, 0},       {"int", ParameterType::Int, 0},
        {"float", ParameterType::Float, 1},     {"float2", ParameterType::Float2, 2},
        {"float3", ParameterType::Float3, 3},   {"float4", ParameterType::Float4, 4},
        {"float4x4", ParameterType::Float4x4, 16}, {"texture", ParameterType::Texture, 0},
    };
    for (const Named& n : kTypes)
        if (text == n.name) {
            type = n.type;
            floats = n.floats;
            return true;
        }
    return false;
}

// Run reads the first word of a line and hands over to the method for it; block methods consume
// lines up to their own end. A parameter must be defined before a sampler or pass names it,
// because ParamIndex searches only what has been read so far. Code blocks may follow the passes
// that name them, since Run checks those last. The text must outlive the parser, whose tokens are
// views into it.
class Parser {
public:
    Parser(const std::string& text, EffectData& data, std::string& error) : m_text(text), m_data(data), m_error(error) {}

    // On false the error says why, and data may hold part of the text, so callers throw it away.
    bool Run()
    {
        std::string_view line;
        // Blank and comment lines may come before this one, as NextTokens skips them.
        if (!NextTokens() || m_tokens.size() != 2 || m_tokens[0] != "fxo" || m_tokens[1] != "1")
            return Fail("the first line must be \"fxo 1\"");
        while (NextTokens()) {
            std::string_view key = m_tokens[0];
            bool ok = key == "parameter"   ? Parameter()
                      : key == "sampler"   ? Sampler()
                      : key == "glsl"      ? Code()
                      : key == "technique" ? Technique()
                                           : Fail("unknown keyword");
            if (!ok)
                return false;
        }
        if (m_data.techniques.empty())
            return Fail("no technique");
        // Every pass names code that exists.
        for (const EffectTechnique& t : m_data.techniques)
            for (const EffectPass& p : t.passes)
                if (!m_data.vertexCode.count(p.vertex) || !m_data.fragmentCode.count(p.fragment)) {
                    m_error = "pass " + p.name + " of " + t.name + " names missing code";
                    return false;
                }
        return true;
    }

private:
    // The next line with tokens; false at the end.
    bool NextTokens()
    {
        while (m_pos < m_text.size()) {
            std::string_view line = NextLine();
            m_tokens = Tokens(line);
            if (!m_tokens.empty())
                return true;
        }
        m_tokens.clear();
        return false;
    }

    // Steps past the line feed, so after a last line without one m_pos is the size plus 1; callers
    // therefore test with < or >=, not for equality. The view leaves out the line feed but keeps a
    // carriage return.
    std::string_view NextLine()
    {
        size_t end = m_text.find('\n', m_pos);
        if (end == std::string::npos)
            end = m_text.size();
        std::string_view line(m_text.data() + m_pos, end - m_pos);
        m_pos = end + 1;
        ++m_line;
        return line;
    }

    // Returns false in any case, so a caller can report and leave in one statement. The number is
    // that of the line read last, counted from 1.
    bool Fail(const std::string& what)
    {
        m_error = "line " + std::to_string(m_line) + ": " + what;
        return false;
    }

    // Gives -1 for a name not defined so far. An index stays right afterwards because parameters
    // are only appended.
    int32_t ParamIndex(std::string_view name) const
    {
        for (size_t i = 0; i < m_data.params.size(); ++i)
            if (m_data.params[i].name == name)
                return static_cast<int32_t>(i);
        return -1;
    }

    bool Parameter()
    {
        if (m_tokens.size() < 3)
            return Fail("parameter needs a type and a name");
        EffectParam p;
        uint32_t floats = 0;
        if (!ParseType(m_tokens[1], p.type, floats))
            return Fail("unknown parameter type");
        p.name = std::string(m_tokens[2]);
        if (const size_t open = p.name.find('['); open != std::string::npos) {
            // Only float4 arrays: "float4 name[N]", set whole and without initial values.
            int32_t n = 0;
            // For "Bones[60]" open is 5 and the size is 9, so substr(6, 2) gives "60". The closing
            // bracket is tested first, which keeps the length from going below 0.
            if (p.type != ParameterType::Float4 || p.name.back() != ']'
                || !ParseInt(std::string_view(p.name).substr(open + 1, p.name.size() - open - 2), n) || n <= 0
                || n > 256 || m_tokens.size() > 3)
                return Fail("bad parameter array");
            // Cut before the duplicate check below, so Bones and Bones[60] count as the same name.
            // The bare name is also what GetParameterByName and glGetUniformLocation look for.
            p.name.resize(open);
            p.arrayCount = static_cast<uint32_t>(n);
            p.array.assign(static_cast<size_t>(n) * 4, 0.0f);
        }
        if (ParamIndex(p.name) >= 0)
            return Fail("parameter defined twice");
        // Without initial values a matrix is the identity; the other types start at zero or null.
        if (p.type == ParameterType::Float4x4)
            MatrixIdentity(reinterpret_cast<Matrix*>(p.f));
        if (m_tokens.size() > 3) {
            if (m_tokens[3] != "=" || p.type == ParameterType::Texture)
                return Fail("bad initial value");
            // Keyword, type, name and = come before the values. "parameter float3 Dir = 0 1 0" has
            // 7 tokens, so values is 3 and matches floats; the = must stand as a token of its own.
            size_t values = m_tokens.size() - 4;
            if (p.type == ParameterType::Bool) {
                if (values != 1 || (m_tokens[4] != "true" && m_tokens[4] != "false"))
                    return Fail("a bool is true or false");
                p.i = m_tokens[4] == "true" ? 1 : 0;
            } else if (p.type == ParameterType::Int) {
                if (values != 1 || !ParseInt(m_tokens[4], p.i))
                    return Fail("bad int");
            } else {
                if (values != floats)
                    return Fail("wrong number of values");
                for (size_t i = 0; i < values; ++i)
                    if (!ParseFloat(m_tokens[4 + i], p.f[i]))
                        return Fail("bad number");
            }
        }
        m_data.params.push_back(p);
        return true;
    }

    // Reads lines up to end. The stage is required; without a texture line the sampler sets states
    // but leaves the texture on its stage alone.
    bool Sampler()
    {
        if (m_tokens.size() != 2)
            return Fail("sampler needs a name");
        EffectSampler s;
        s.name = std::string(m_tokens[1]);
        for (const EffectSampler& other : m_data.samplers)
            if (other.name == s.name)
                return Fail("sampler defined twice");
        while (true) {
            if (!NextTokens())
                return Fail("sampler without end");
            std::string_view key = m_tokens[0];
            if (key == "end")
                break;
            if (m_tokens.size() != 2)
                return Fail("a sampler line is a name and a value");
            if (key == "stage") {
                int32_t stage = -1;
                if (!ParseInt(m_tokens[1], stage) || stage < 0 || stage >= static_cast<int32_t>(kMaxStages))
                    return Fail("bad stage");
                s.stage = stage;
            } else if (key == "texture") {
                s.textureParam = ParamIndex(m_tokens[1]);
                if (s.textureParam < 0 || m_data.params[static_cast<size_t>(s.textureParam)].type != ParameterType::Texture)
                    return Fail("sampler texture is not a texture parameter");
            } else {
                // Names and values become numbers at load, so a mistake shows up as a parse error
                // with its line, and Apply only passes the numbers on.
                SamplerState state{};
                StateValueKind kind{};
                uint32_t value = 0;
                if (!FindSamplerState(key, state, kind))
                    return Fail("unknown sampler state");
                if (!ParseStateValue(kind, m_tokens[1], value))
                    return Fail("bad sampler state value");
                s.states.emplace_back(state, value);
            }
        }
        if (s.stage < 0)
            return Fail("sampler without a stage");
        m_data.samplers.push_back(std::move(s));
        return true;
    }

    // Takes raw lines from NextLine, because NextTokens would drop lines starting with #, such as
    // #ifdef, as comments. Blank lines are kept too, so line numbers in a compile log match the
    // block.
    bool Code()
    {
        if (m_tokens.size() != 3 || (m_tokens[1] != "vertex" && m_tokens[1] != "fragment"))
            return Fail("glsl needs vertex or fragment and a name");
        auto& blocks = m_tokens[1] == "vertex" ? m_data.vertexCode : m_data.fragmentCode;
        std::string name(m_tokens[2]);
        if (blocks.count(name))
            return Fail("code block defined twice");
        std::string code;
        while (true) {
            if (m_pos >= m_text.size())
                return Fail("glsl without endglsl");
            std::string_view line = NextLine();
            std::vector<std::string_view> t = Tokens(line);
            // Only the word on its own ends the block; a # comment after it is allowed, since
            // Tokens drops it.
            if (t.size() == 1 && t[0] == "endglsl")
                break;
            // VertexSource and FragmentSource put #version first, where GLSL requires it, so a
            // second one would not compile. The test covers the whole line and also refuses the
            // word inside a GLSL comment.
            if (line.find("#version") != std::string_view::npos)
                return Fail("code blocks carry no #version");
            code.append(line);
            code.push_back('\n');
        }
        blocks[name] = std::move(code);
        return true;
    }

    // The valid lines are optional and add up: Build wants each of them to hold, and a technique
    // without one passes on any device.
    bool Technique()
    {
        if (m_tokens.size() != 2)
            return Fail("technique needs a name");
        EffectTechnique t;
        t.name = std::string(m_tokens[1]);
        while (true) {
            if (!NextTokens())
                return Fail("technique without end");
            std::string_view key = m_tokens[0];
            if (key == "end")
                break;
            if (key == "valid") {
                if (!Rule(t))
                    return false;
            } else if (key == "pass") {
                if (!Pass(t))
                    return false;
            } else {
                return Fail("unknown technique line");
            }
        }
        if (t.passes.empty())
            return Fail("technique without passes");
        m_data.techniques.push_back(std::move(t));
        return true;
    }

    bool Rule(EffectTechnique& t)
    {
        ValidityRule r;
        if (m_tokens.size() == 2 && m_tokens[1] == "always") {
            r.kind = ValidityRule::Kind::Always;
        } else if (m_tokens.size() == 2 && m_tokens[1] == "never") {
            r.kind = ValidityRule::Kind::Never;
        } else if (m_tokens.size() == 3 && (m_tokens[1] == "ps" || m_tokens[1] == "vs")) {
            r.kind = m_tokens[1] == "ps" ? ValidityRule::Kind::PixelShader : ValidityRule::Kind::VertexShader;
            std::string_view v = m_tokens[2];
            size_t dot = v.find('.');
            int32_t major = 0, minor = 0;
            // Both parts stop at 255 because Build packs them into one byte each.
            if (dot == std::string_view::npos || !ParseInt(v.substr(0, dot), major) ||
                !ParseInt(v.substr(dot + 1), minor) || major < 0 || major > 255 || minor < 0 || minor > 255)
                return Fail("a shader version is major.minor");
            r.major = static_cast<uint32_t>(major);
            r.minor = static_cast<uint32_t>(minor);
        } else if (m_tokens.size() == 3 && m_tokens[1] == "rts") {
            int32_t n = 0;
            if (!ParseInt(m_tokens[2], n) || n < 1 || n > 4)
                return Fail("rts takes 1 to 4");
            r.kind = ValidityRule::Kind::RenderTargets;
            r.major = static_cast<uint32_t>(n);
        } else {
            return Fail("unknown validity rule");
        }
        t.rules.push_back(r);
        return true;
    }

    // A key other than vertex, fragment or end must be a render state. The code names are only
    // stored here; Run checks that they exist once the whole text is read.
    bool Pass(EffectTechnique& t)
    {
        if (m_tokens.size() != 2)
            return Fail("pass needs a name");
        EffectPass p;
        p.name = std::string(m_tokens[1]);
        while (true) {
            if (!NextTokens())
                return Fail("pass without end");
            std::string_view key = m_tokens[0];
            if (key == "end")
                break;
            if (m_tokens.size() != 2)
                return Fail("a pass line is a name and a value");
            if (key == "vertex") {
                p.vertex = std::string(m_tokens[1]);
            } else if (key == "fragment") {
                p.fragment = std::string(m_tokens[1]);
            } else {
                EffectStateSet s;
                if (!FindRenderState(key, s.state, s.kind))
                    return Fail("unknown render state");
                // "$Cull" takes the state from the parameter Cull each time the pass begins. A
                // lone $ is left to ParseStateValue.
                if (m_tokens[1].size() > 1 && m_tokens[1][0] == '$') {
                    s.param = ParamIndex(m_tokens[1].substr(1));
                    if (s.param < 0)
                        return Fail("state from an unknown parameter");
                    // A render state is a single 32-bit value, so vectors, matrices and textures
                    // cannot supply one.
                    ParameterType type = m_data.params[static_cast<size_t>(s.param)].type;
                    if (type != ParameterType::Bool && type != ParameterType::Int && type != ParameterType::Float)
                        return Fail("a state takes a bool, int or float parameter");
                } else if (!ParseStateValue(s.kind, m_tokens[1], s.value)) {
                    return Fail("bad render state value");
                }
                p.states.push_back(s);
            }
        }
        if (p.vertex.empty() || p.fragment.empty())
            return Fail("pass without vertex or fragment code");
        t.passes.push_back(std::move(p));
        return true;
    }

    const std::string&            m_text;
    EffectData&                   m_data;
    std::string&                  m_error;
    size_t                        m_pos  = 0;
    int                           m_line = 0;
    std::vector<std::string_view> m_tokens;
};

// Which techniques the device can run by their rules. The programs are linked on first use: the
// software rasteriser keeps megabytes per linked program, and a path uses one technique per effect.
void Build(EffectData& data, const Caps& caps)
{
    for (EffectTechnique& t : data.techniques) {
        bool valid = true;
        for (const ValidityRule& r : t.rules) {
            switch (r.kind) {
            case ValidityRule::Kind::Always: break;
            case ValidityRule::Kind::Never:  valid = false; break;
            case ValidityRule::Kind::PixelShader:
                // Versions compare as one number with major in the high byte: a device at 3.0 has
                // 0x300 and meets a rule of 2.1, which is 0x201. The mask drops the upper half of
                // the caps value.
                valid = valid && (caps.pixelShaderVersion & 0xFFFF) >= ((r.major << 8) | r.minor);
                break;
            case ValidityRule::Kind::VertexShader:
                valid = valid && (caps.vertexShaderVersion & 0xFFFF) >= ((r.major << 8) | r.minor);
                break;
            case ValidityRule::Kind::RenderTargets: valid = valid && caps.numSimultaneousRTs >= r.major; break;
            }
        }
        t.valid = valid;
        t.linked = false;
    }
}

std::string VertexSource(EffectData& data, const EffectPass& p)
{
    return "#version 330 core\n#define main vk_VertexMain\n#line 1\n" + data.vertexCode[p.vertex] + "#undef main\n" +
           kVertexEpilogue;
}

std::string FragmentSource(EffectData& data, const EffectPass& p)
{
    return "#version 330 core\n#line 1\n" + data.fragmentCode[p.fragment];
}

// Links the technique's passes once; a pass that does not link makes the technique invalid. Without a
// current context nothing is tried and the rules' answer stands.
bool EnsureLinked(EffectData& data, EffectTechnique& t, std::string* errors)
{
    // After the first attempt the flags answer, so Begin and Apply can call this each time at
    // little cost, and a failed link is not repeated.
    if (t.linked || !t.valid)
        return t.valid;
    // linked stays false here, so a later call that finds a context makes the attempt.
    if (!data.device || data.lost || !Effect::MakeCurrent(data.device))
        return t.valid;
    t.linked = true;
    for (EffectPass& p : t.passes) {
        // Techniques often differ only in their states: passes of the same code share one program
        // (every pass sends all its values when it begins, so nothing carries over between them).
        const EffectPass* same = nullptr;
        // Looks through the passes of all techniques, including earlier ones of this technique,
        // and takes only those that have a program. Their locations can be copied because both
        // passes index the same params and samplers.
        for (const EffectTechnique& other : data.techniques)
            for (const EffectPass& q : other.passes)
                if (!same && &q != &p && q.program && q.vertex == p.vertex && q.fragment == p.fragment)
                    same = &q;
        if (same) {
            p.program = same->program;
            p.paramLocations = same->paramLocations;
            p.samplerLocations = same->samplerLocations;
            continue;
        }
        const std::string vertex = VertexSource(data, p), fragment = FragmentSource(data, p);
        std::string log;
        p.program = LinkProgram(vertex.c_str(), fragment.c_str(), &log);
        if (!p.program) {
            // The loop goes on after a failure, so each failing pass is reported. Programs linked
            // for the other passes stay until DeletePrograms.
            t.valid = false;
            const std::string message = "technique " + t.name + " pass " + p.name + ": " + log;
            if (errors)
                *errors += message;
            else
                sys::DebugOutput("GFX: %s %s\n", data.path.c_str(), message.c_str());
            continue;
        }
        // Filled in the order of params and samplers, so Apply can use one index for both.
        // glGetUniformLocation gives -1 for a name the linked program does not use, and Apply
        // skips those.
        p.paramLocations.clear();
        p.samplerLocations.clear();
        for (const EffectParam& param : data.params)
            p.paramLocations.push_back(glGetUniformLocation(p.program, param.name.c_str()));
        for (const EffectSampler& s : data.samplers)
            p.samplerLocations.push_back(glGetUniformLocation(p.program, s.name.c_str()));
    }
    return t.valid;
}

// The first technique valid by its rules whose code compiles, trying them in order; -1 when none
// is. Only compiled, not linked: it is linked when it is drawn with, and most effects are drawn
// with another. A technique whose code does not compile is invalid from here on.
int32_t FirstBuildingTechnique(EffectData& data, std::string* errors)
{
    for (size_t i = 0; i < data.techniques.size(); ++i) {
        EffectTechnique& t = data.techniques[i];
        if (!t.valid)
            continue;
        // No early exit on failure: the remaining passes are compiled too, so errors names each
        // one that is bad.
        for (const EffectPass& p : t.passes) {
            std::string log;
            if (!CompileSources(VertexSource(data, p).c_str(), FragmentSource(data, p).c_str(), &log)) {
                t.valid = false;
                t.linked = true;
                if (errors)
                    *errors += "technique " + t.name + " pass " + p.name + ": " + log;
            }
        }
        // Techniques after this one stay uncompiled, so their valid flag rests on the rules alone
        // until EnsureLinked gets to them.
        if (t.valid)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Needs the context current. EnsureLinked lets several passes share a program, so the list of
// deleted names keeps each to one glDeleteProgram. Setting program to 0 makes Apply skip the pass.
void DeletePrograms(EffectData& data)
{
    std::vector<GLuint> deleted;  // shared programs go once
    for (EffectTechnique& t : data.techniques)
        for (EffectPass& p : t.passes)
            if (p.program) {
                if (std::find(deleted.begin(), deleted.end(), p.program) == deleted.end()) {
                    glDeleteProgram(p.program);
                    deleted.push_back(p.program);
                }
                p.program = 0;
            }
}

}  // namespace
}  // namespace detail

bool Effect::MakeCurrent(Device* device) { return device && device->MakeCurrent(); }

Effect::Effect() : m_data(std::make_unique<detail::EffectData>()) {}

// The order matters: End still talks to the device, the programs need its context, and the device
// reference goes last. When the device cannot draw, the programs are left without a GL call.
Effect::~Effect()
{
    if (m_data->begun)
        End();  // the device must not keep drawing with a program about to go
    if (m_data->device && m_data->device->CanDraw())
        detail::DeletePrograms(*m_data);
    if (m_data->device)
        m_data->device->Release();
}

// The count is copied first because m_refCount is gone once the object deletes itself. After a
// return of 0 the caller must not touch the effect.
uint32_t Effect::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

// Parses without a device and compiles no GLSL, so a text can pass here and still hold techniques
// that do not build. errors is written only on failure.
bool Effect::CheckText(const std::string& text, std::string* errors)
{
    detail::EffectData data;
    std::string error;
    detail::Parser parser(text, data, error);
    if (parser.Run())
        return true;
    if (errors)
        *errors = error;
    return false;
}

// The text is parsed before the device is used, and an early return drops an effect that has no
// device yet, so its destructor leaves the device alone. kOk does not promise a technique that
// works: when none compiles the effect is still created, and errors can hold compile messages
// along with kOk.
Result Effect::CreateFromText(Device* device, const std::string& text, Effect** out, std::string* errors)
{
    if (!out)
        return kInvalidCall;
    *out = nullptr;
    if (!device)
        return kInvalidCall;
    Ref<Effect> effect(new Effect);
    std::string error;
    detail::Parser parser(text, *effect->m_data, error);
    if (!parser.Run()) {
        if (errors)
            *errors = error;
        return kInvalidData;
    }
    if (!device->MakeCurrent())
        return kNotAvailable;
    // This reference belongs to the effect from here on and is given back in its destructor.
    device->AddRef();
    effect->m_data->device = device;
    Caps caps;
    device->GetDeviceCaps(caps);
    detail::Build(*effect->m_data, caps);
    effect->m_data->current = detail::FirstBuildingTechnique(*effect->m_data, errors);
    if (effect->m_data->current < 0)
        effect->m_data->current = 0;  // none valid: the first, which Begin refuses
    *out = effect.release();
    return kOk;
}

namespace {

// Binary mode leaves carriage returns in the text for Tokens to skip. An empty file succeeds here
// and is then refused by the parser for its missing first line.
bool ReadEffectText(const char* path, std::string& text, std::string* errors)
{
    text.clear();
    FILE* file = fopen(path, "rb");
    if (!file) {
        if (errors)
            *errors = std::string("cannot open ") + path;
        return false;
    }
    char buffer[4096];
    size_t n = 0;
    constexpr size_t kMaxSize = 4u << 20;  // effect sources are small; anything bigger is not one
    // Stops once the limit is passed, so a huge file is not read whole. At most one buffer of 4096
    // bytes goes beyond kMaxSize, enough for the size test below to refuse it.
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= kMaxSize)
        text.append(buffer, n);
    fclose(file);
    if (text.size() > kMaxSize || text.find('\0') != std::string::npos) {
        if (errors)
            *errors = "not an effect text";
        return false;
    }
    return true;
}

}  // namespace

// out is cleared before the path is checked, so a failed call leaves null in it. The path is
// stored only after success and is what makes OnResetDevice read the file again.
Result Effect::CreateFromFile(Device* device, const char* path, Effect** out, std::string* errors)
{
    if (out)
        *out = nullptr;
    if (!path || !out)
        return kInvalidCall;
    std::string text;
    if (!ReadEffectText(path, text, errors))
        return kInvalidData;
    Result result = CreateFromText(device, text, out, errors);
    if (Succeeded(result))
        (*out)->m_data->path = path;
    return result;
}

// The handle is the parameter's address inside params and lasts as long as that storage. An
// unknown name gives null, which the setters refuse with kInvalidCall.
EffectHandle Effect::GetParameterByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const detail::EffectParam& p : m_data->params)
        if (p.name == name)
            return &p;
    return nullptr;
}

namespace {

// Compares the handle with the address of each element, so a null or foreign handle is refused
// without being read. This also keeps the kinds apart: a technique's handle finds nothing among
// the parameters.
template <typename T>
T* Lookup(std::vector<T>& items, EffectHandle handle)
{
    for (T& item : items)
        if (&item == handle)
            return &item;
    return nullptr;
}

template <typename T>
const T* Lookup(const std::vector<T>& items, EffectHandle handle)
{
    for (const T& item : items)
        if (&item == handle)
            return &item;
    return nullptr;
}

}  // namespace

// out.name points into the effect's own string, so copy it if it has to outlive the effect or a
// reset. An array reports Float4, like a single vector.
Result Effect::GetParameterDesc(EffectHandle parameter, ParameterDesc& out) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p)
        return kInvalidCall;
    out.name = p->name.c_str();
    out.type = p->type;
    return kOk;
}

uint32_t Effect::GetTechniqueCount() const { return static_cast<uint32_t>(m_data->techniques.size()); }

EffectHandle Effect::GetTechnique(uint32_t index) const
{
    return index < m_data->techniques.size() ? &m_data->techniques[index] : nullptr;
}

EffectHandle Effect::GetTechniqueByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const detail::EffectTechnique& t : m_data->techniques)
        if (t.name == name)
            return &t;
    return nullptr;
}

Result Effect::GetTechniqueDesc(EffectHandle technique, TechniqueDesc& out) const
{
    const detail::EffectTechnique* t = Lookup(m_data->techniques, technique);
    if (!t)
        return kInvalidCall;
    out.name = t->name.c_str();
    out.passes = static_cast<uint32_t>(t->passes.size());
    return kOk;
}

// The first call may link the technique's programs, which takes time. const covers only the
// pointer to EffectData, so valid and linked can change here. Without a context the answer is what
// is known so far.
Result Effect::ValidateTechnique(EffectHandle technique) const
{
    detail::EffectTechnique* t = Lookup(m_data->techniques, technique);
    return t && detail::EnsureLinked(*m_data, *t, nullptr) ? kOk : kFail;
}

// Reads the flag without linking, so it is cheap but can say kOk for a technique that later fails
// to link.
Result Effect::CheckTechnique(EffectHandle technique) const
{
    const detail::EffectTechnique* t = Lookup(m_data->techniques, technique);
    return t && t->valid ? kOk : kFail;
}

// Starts after previous, or at the first technique when previous is null. Reaching the end gives
// kOk with a null next, so a loop has to test the pointer and not the result. Candidates are
// linked as they are tried.
Result Effect::FindNextValidTechnique(EffectHandle previous, EffectHandle* next) const
{
    if (!next)
        return kInvalidCall;
    *next = nullptr;
    size_t start = 0;
    if (previous) {
        const detail::EffectTechnique* t = Lookup(m_data->techniques, previous);
        if (!t)
            return kInvalidCall;
        // The pointer difference is the index: after the technique at index 2 the search starts at
        // 3.
        start = static_cast<size_t>(t - m_data->techniques.data()) + 1;
    }
    for (size_t i = start; i < m_data->techniques.size(); ++i)
        if (detail::EnsureLinked(*m_data, m_data->techniques[i], nullptr)) {
            *next = &m_data->techniques[i];
            return kOk;
        }
    return kOk;
}

// Refused between Begin and End, because BeginPass and Apply find their passes through current.
// Whether the technique is valid is left for Begin to test.
Result Effect::SetTechnique(EffectHandle technique)
{
    const detail::EffectTechnique* t = Lookup(m_data->techniques, technique);
    if (!t || m_data->begun)
        return kInvalidCall;
    m_data->current = static_cast<int32_t>(t - m_data->techniques.data());
    return kOk;
}

EffectHandle Effect::GetCurrentTechnique() const
{
    return m_data->current >= 0 ? &m_data->techniques[static_cast<size_t>(m_data->current)] : nullptr;
}

Result Effect::SetBool(EffectHandle parameter, bool value)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || (p->type != ParameterType::Bool && p->type != ParameterType::Int))
        return kInvalidCall;
    p->i = value ? 1 : 0;
    return kOk;
}

// Converts to the parameter's type: 5 is stored as 1 in a bool, 5 in an int and 5.0 in a float.
// Like the other setters it changes only the stored value; inside a pass, CommitChanges sends it.
Result Effect::SetInt(EffectHandle parameter, int32_t value)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p)
        return kInvalidCall;
    if (p->type == ParameterType::Int || p->type == ParameterType::Bool)
        p->i = p->type == ParameterType::Bool ? (value != 0) : value;
    else if (p->type == ParameterType::Float)
        p->f[0] = static_cast<float>(value);
    else
        return kInvalidCall;
    return kOk;
}

// An int parameter drops the fraction, so 2.7 becomes 2 and -2.7 becomes -2. A bool becomes 1 for
// anything but 0.
Result Effect::SetFloat(EffectHandle parameter, float value)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p)
        return kInvalidCall;
    if (p->type == ParameterType::Float)
        p->f[0] = value;
    else if (p->type == ParameterType::Int)
        p->i = static_cast<int32_t>(value);
    else if (p->type == ParameterType::Bool)
        p->i = value != 0.0f;
    else
        return kInvalidCall;
    return kOk;
}

Result Effect::SetVector(EffectHandle parameter, const Vector4& value)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->arrayCount > 0 || p->type < ParameterType::Float || p->type > ParameterType::Float4)
        return kInvalidCall;
    const float v[4] = {value.x, value.y, value.z, value.w};
    // Relies on Float to Float4 being consecutive in ParameterType: Float3 lies 2 after Float, so
    // count is 3 and w is ignored.
    size_t count = static_cast<size_t>(p->type) - static_cast<size_t>(ParameterType::Float) + 1;
    std::copy(v, v + count, p->f);
    return kOk;
}

// count may be below the declared size, and vectors past it keep their old values. A larger count
// is refused rather than cut short. values may be null only when count is 0.
Result Effect::SetVectorArray(EffectHandle parameter, const Vector4* values, uint32_t count)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->arrayCount == 0 || count > p->arrayCount || (count > 0 && !values))
        return kInvalidCall;
    for (uint32_t i = 0; i < count; ++i) {
        // Four floats to a vector, so vector 2 starts at float 8.
        float* at = p->array.data() + static_cast<size_t>(i) * 4;
        at[0] = values[i].x, at[1] = values[i].y, at[2] = values[i].z, at[3] = values[i].w;
    }
    return kOk;
}

Result Effect::GetVectorArray(EffectHandle parameter, Vector4* out, uint32_t count) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->arrayCount == 0 || count > p->arrayCount || (count > 0 && !out))
        return kInvalidCall;
    for (uint32_t i = 0; i < count; ++i) {
        const float* at = p->array.data() + static_cast<size_t>(i) * 4;
        out[i] = {at[0], at[1], at[2], at[3]};
    }
    return kOk;
}

// Copies 16 floats in memory order. Nothing is transposed here or in Apply, so the first four
// floats become the first column of the shader's mat4.
Result Effect::SetMatrix(EffectHandle parameter, const Matrix& value)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->type != ParameterType::Float4x4)
        return kInvalidCall;
    std::memcpy(p->f, value.Data(), sizeof p->f);
    return kOk;
}

Result Effect::SetTexture(EffectHandle parameter, BaseTexture* texture)
{
    detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->type != ParameterType::Texture)
        return kInvalidCall;
    // The new texture gains its reference before the old one is released. In the other order,
    // setting the same texture again could free it when the parameter held the last reference.
    if (texture)
        texture->AddRef();
    if (p->texture)
        p->texture->Release();
    p->texture = texture;
    return kOk;
}

// Unlike SetFloat this does not convert; bool and int parameters are read with GetInt.
Result Effect::GetFloat(EffectHandle parameter, float& out) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->type != ParameterType::Float)
        return kInvalidCall;
    out = p->f[0];
    return kOk;
}

// Components the type lacks come back as 0: f starts at zero, and the parser and SetVector write
// only as many floats as the type has.
Result Effect::GetVector(EffectHandle parameter, Vector4& out) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->type < ParameterType::Float || p->type > ParameterType::Float4)
        return kInvalidCall;
    out = Vector4(p->f[0], p->f[1], p->f[2], p->f[3]);
    return kOk;
}

Result Effect::GetMatrix(EffectHandle parameter, Matrix& out) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || p->type != ParameterType::Float4x4)
        return kInvalidCall;
    std::memcpy(&out.m[0][0], p->f, sizeof p->f);
    return kOk;
}

Result Effect::GetInt(EffectHandle parameter, int32_t& out) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    if (!p || (p->type != ParameterType::Int && p->type != ParameterType::Bool))
        return kInvalidCall;
    out = p->i;
    return kOk;
}

// Adds no reference, so the pointer is good only while the parameter or the caller holds one. Null
// means an unset texture as well as a wrong handle.
BaseTexture* Effect::GetTexture(EffectHandle parameter) const
{
    const detail::EffectParam* p = Lookup(m_data->params, parameter);
    return p && p->type == ParameterType::Texture ? p->texture : nullptr;
}

// Records what the passes and samplers will overwrite; the device's states change only at
// BeginPass. After success, Begin and SetTechnique are refused until End.
Result Effect::Begin(uint32_t* passes, uint32_t flags)
{
    detail::EffectData& d = *m_data;
    if (d.begun || d.lost || d.current < 0)
        return kInvalidCall;
    detail::EffectTechnique& t = d.techniques[static_cast<size_t>(d.current)];
    if (!detail::EnsureLinked(d, t, nullptr))
        return kInvalidCall;
    Device* device = d.device;
    d.savedStates.clear();
    d.savedSamplerStates.clear();
    d.savedTextures.clear();
    // The states of all passes are read up front, while the device still has the caller's values.
    // With kEffectDoNotSaveState the lists stay empty and End restores nothing.
    for (const detail::EffectPass& p : t.passes) {
        if (flags & kEffectDoNotSaveState)
            break;
        for (const detail::EffectStateSet& s : p.states) {
            bool seen = std::any_of(d.savedStates.begin(), d.savedStates.end(),
                                    [&](const auto& saved) { return saved.first == s.state; });
            if (seen)
                continue;
            uint32_t value = 0;
            device->GetRenderState(s.state, value);
            d.savedStates.emplace_back(s.state, value);
        }
    }
    // Samplers belong to the effect and not to a pass, so they are saved once for the whole
    // technique.
    for (const detail::EffectSampler& s : d.samplers) {
        if (flags & kEffectDoNotSaveState)
            break;
        auto stage = static_cast<uint32_t>(s.stage);
        for (const auto& [state, value] : s.states) {
            (void)value;
            uint32_t old = 0;
            device->GetSamplerState(stage, state, old);
            d.savedSamplerStates.emplace_back(stage, state, old);
        }
        // Apply replaces the texture only on stages with a texture parameter, so only those are
        // restored.
        if (s.textureParam >= 0)
            d.savedTextures.emplace_back(stage, device->GetTexture(stage));
    }
    d.begun = true;
    d.activePass = -1;
    if (passes)
        *passes = static_cast<uint32_t>(t.passes.size());
    return kOk;
}

// Shared by BeginPass and CommitChanges, and needs activePass to be a valid index. Render states
// come first, then samplers and textures, then the program and its uniforms. CommitChanges passes
// false, so a render state tied to a parameter changes only at the next BeginPass.
Result Effect::Apply(bool statesToo)
{
    detail::EffectData& d = *m_data;
    detail::EffectTechnique& t = d.techniques[static_cast<size_t>(d.current)];
    detail::EffectPass& p = t.passes[static_cast<size_t>(d.activePass)];
    Device* device = d.device;
    if (statesToo) {
        for (const detail::EffectStateSet& s : p.states) {
            uint32_t value = s.value;
            if (s.param >= 0) {
                const detail::EffectParam& param = d.params[static_cast<size_t>(s.param)];
                // A state of kind Float carries a float's bit pattern in its 32 bits: a parameter
                // of 1.0, or an int of 1, gives 0x3F800000. The other kinds take the whole number,
                // so 1.0 gives 1.
                if (param.type == ParameterType::Float)
                    value = s.kind == detail::StateValueKind::Float ? FloatBits(param.f[0])
                                                                    : static_cast<uint32_t>(param.f[0]);
                else
                    value = s.kind == detail::StateValueKind::Float ? FloatBits(static_cast<float>(param.i))
                                                                    : static_cast<uint32_t>(param.i);
            }
            device->SetRenderState(s.state, value);
        }
    }
    for (size_t i = 0; i < d.samplers.size(); ++i) {
        const detail::EffectSampler& s = d.samplers[i];
        auto stage = static_cast<uint32_t>(s.stage);
        for (const auto& [state, value] : s.states)
            device->SetSamplerState(stage, state, value);
        if (s.textureParam >= 0)
            device->SetTexture(stage, d.params[static_cast<size_t>(s.textureParam)].texture);
    }
    // The states and textures above reach the device even when nothing can be drawn; only the GL
    // part is left out, and that is not an error.
    if (!device->CanDraw())
        return kOk;
    // Begun while nothing could be drawn: linked now that the context is back.
    if (!detail::EnsureLinked(d, t, nullptr) || !p.program)
        return kOk;
    // The glUniform calls below write to the program in use, so this has to come first.
    glUseProgram(p.program);
    for (size_t i = 0; i < d.params.size(); ++i) {
        GLint location = p.paramLocations[i];
        if (location < 0)
            continue;
        const detail::EffectParam& param = d.params[i];
        switch (param.type) {
        case ParameterType::Bool:
        case ParameterType::Int:      glUniform1i(location, param.i); break;
        case ParameterType::Float:    glUniform1fv(location, 1, param.f); break;
        case ParameterType::Float2:   glUniform2fv(location, 1, param.f); break;
        case ParameterType::Float3:   glUniform3fv(location, 1, param.f); break;
        case ParameterType::Float4:
            // The location is that of the array's first element, and one call fills arrayCount
            // vectors from there.
            if (param.arrayCount > 0)
                glUniform4fv(location, static_cast<GLsizei>(param.arrayCount), param.array.data());
            else
                glUniform4fv(location, 1, param.f);
            break;
        case ParameterType::Float4x4: glUniformMatrix4fv(location, 1, GL_FALSE, param.f); break;
        case ParameterType::Texture:  break;
        }
    }
    // A sampler uniform holds the number of a texture unit, here the stage its texture was set on.
    // This is how a texture parameter reaches the shader, which is why it is skipped in the loop
    // above.
    for (size_t i = 0; i < d.samplers.size(); ++i)
        if (p.samplerLocations[i] >= 0)
            glUniform1i(p.samplerLocations[i], d.samplers[i].stage);
    // From here until EndPass the device draws with this program instead of a fixed-function one.
    device->SetEffectProgram(p.program);
    return kOk;
}

// Passes do not nest: EndPass has to come before the next BeginPass. activePass is set before
// Apply because Apply finds its pass through it.
Result Effect::BeginPass(uint32_t pass)
{
    detail::EffectData& d = *m_data;
    if (!d.begun || d.activePass >= 0 || pass >= d.techniques[static_cast<size_t>(d.current)].passes.size())
        return kInvalidCall;
    d.activePass = static_cast<int32_t>(pass);
    return Apply(true);
}

// Needed after a setter inside a pass, before the next draw. Sends samplers, textures and uniforms
// again, but not the render states.
Result Effect::CommitChanges()
{
    if (m_data->activePass < 0)
        return kInvalidCall;
    return Apply(false);
}

// Takes off only the program. The states the pass set stay until another pass changes them or End
// restores the saved ones.
Result Effect::EndPass()
{
    if (m_data->activePass < 0)
        return kInvalidCall;
    m_data->activePass = -1;
    m_data->device->SetEffectProgram(0);
    return kOk;
}

// Closes a pass left open first. The values put back are those found by Begin, so changes the
// caller made to the same states in between are undone as well.
Result Effect::End()
{
    detail::EffectData& d = *m_data;
    if (!d.begun)
        return kInvalidCall;
    if (d.activePass >= 0)
        EndPass();
    Device* device = d.device;
    for (const auto& [state, value] : d.savedStates)
        device->SetRenderState(state, value);
    for (const auto& [stage, state, value] : d.savedSamplerStates)
        device->SetSamplerState(stage, state, value);
    for (const auto& [stage, texture] : d.savedTextures)
        device->SetTexture(stage, texture);
    d.savedStates.clear();
    d.savedSamplerStates.clear();
    d.savedTextures.clear();
    d.begun = false;
    return kOk;
}

// End runs before lost is set and puts the device's states back; then Begin is refused until
// OnResetDevice. Programs and parameter values are kept.
Result Effect::OnLostDevice()
{
    if (m_data->begun)
        End();
    m_data->lost = true;
    return kOk;
}

Result Effect::OnResetDevice()
{
    // An effect from a file is built again from it, so a file changed meanwhile is followed;
    // parameters that are still there keep their values. When the file no longer builds, the
    // effect stays as it was.
    detail::EffectData& d = *m_data;
    d.lost = false;
    std::string text, errors;
    // An effect made from text alone has no path, so it goes on with the data and programs it has.
    if (d.path.empty() || !ReadEffectText(d.path.c_str(), text, &errors))
        return kOk;
    auto fresh = std::make_unique<detail::EffectData>();
    detail::Parser parser(text, *fresh, errors);
    if (!parser.Run() || !d.device->MakeCurrent()) {
        sys::DebugOutput("GFX: %s kept as it was: %s\n", d.path.c_str(), errors.c_str());
        return kOk;
    }
    Caps caps;
    d.device->GetDeviceCaps(caps);
    detail::Build(*fresh, caps);
    // The position has to match as well as the name and type, because a handle is an address: with
    // two parameters exchanged, an old handle would reach the wrong one.
    bool sameParams = fresh->params.size() == d.params.size();
    for (size_t i = 0; sameParams && i < d.params.size(); ++i)
        sameParams = fresh->params[i].name == d.params[i].name && fresh->params[i].type == d.params[i].type;
    if (sameParams) {
        // Swapping vectors exchanges their storage without moving an element, and the current
        // values come along. The file's new initial values go away with the old data.
        std::swap(fresh->params, d.params);  // the same storage: handles held elsewhere stay good
    } else {
        // The parameters now lie in new storage, so handles from before the reset are void and
        // callers have to look the names up again.
        for (detail::EffectParam& p : fresh->params)
            for (detail::EffectParam& old : d.params)
                if (old.name == p.name && old.type == p.type) {
                    std::memcpy(p.f, old.f, sizeof p.f);
                    p.i = old.i;
                    p.texture = old.texture;
                    // The reference moves to the new parameter; without this the old data's
                    // destructor would release it as well.
                    old.texture = nullptr;
                }
    }
    // The device reference moves over without a new count, since Effect's destructor releases one
    // for whichever data it holds then.
    fresh->device = d.device;
    fresh->path = d.path;
    // The technique chosen before is not carried over: the first that compiles becomes current.
    // Technique handles have to be fetched again too, as techniques is new storage.
    fresh->current = detail::FirstBuildingTechnique(*fresh, &errors);
    if (fresh->current < 0)
        fresh->current = 0;
    // Needs the context made current above, and has to come before the assignment below, which
    // destroys the old data and the program names in it.
    detail::DeletePrograms(d);
    d.device = nullptr;
    // d refers to the old data, so it must not be used after this.
    m_data = std::move(fresh);
    return kOk;
}

}  // namespace gfx
