// The fixed-function subset as GLSL programs, one per combination of the features a draw uses:
// stage 0 colour and alpha operations (texture, diffuse, texture factor), alpha test, linear
// fog, pre-transformed positions. Lighting is not part of it: draws without an effect come out
// in their vertex colours.

#include "platform/gfx/DrawState.h"

#include "platform/system/System.h"

#include <string>

namespace gfx::detail {

// Appended after a vertex source, which must define vk_VertexMain() and set gl_Position there, and
// must have no main() of its own. The shift is multiplied by w so that the perspective divide
// leaves the same offset at every depth. It is added before the flip, so it turns over with the
// picture. The depth line maps 0..w to -w..w: z = 0 gives -w, z = w/2 gives 0 and z = w gives w.
const char* const kVertexEpilogue = R"(
uniform vec2  vk_PixelShift;  // one pixel right and down, in clip units: centres at integers
uniform float vk_ClipFix;     // 1 without clip control: flip y and move depth to -1..1
void main()
{
    vk_VertexMain();
    gl_Position.xy += vk_PixelShift * gl_Position.w;
    if (vk_ClipFix > 0.5) {
        gl_Position.y = -gl_Position.y;
        gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
    }
}
)";

namespace {

// Returns a shader the caller must delete, or 0 on failure, when the driver's message is appended
// to log; log may be null.
GLuint Compile(GLenum kind, const char* source, std::string* log)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint length = 0;
            glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            // The reported length counts the terminator and is 0 when there is no message, so at
            // least one character is kept for the buffer.
            std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
            glGetShaderInfoLog(shader, length, nullptr, text.data());
            *log += text;
        }
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// With PRELIT the position is already in pixels and its w holds the reciprocal of clip w. The
// viewport mapping is undone and the result multiplied by w, so the divide gives the same point
// back while colours and coordinates still interpolate in perspective. In a viewport at 0, 0 of
// 640 by 480, pixel (320, 120) becomes ndc (0, 0.5). A w of 0 counts as 1 to avoid the division.
// Without PRELIT the input w is ignored and taken as 1.
const char* const kFixedVertex = R"(
in vec4 vs_Position;
in vec4 vs_Color0;
in vec4 vs_TexCoord0;
uniform mat4 ff_Wvp;
uniform mat4 ff_WorldView;
uniform vec4 ff_Viewport;  // x, y, width, height in pixels
out vec4  v_Color;
out vec2  v_TexCoord;
out float v_FogZ;
void vk_VertexMain()
{
#ifdef PRELIT
    float w = vs_Position.w != 0.0 ? 1.0 / vs_Position.w : 1.0;
    vec2 ndc = vec2((vs_Position.x - ff_Viewport.x) / ff_Viewport.z * 2.0 - 1.0,
                    1.0 - (vs_Position.y - ff_Viewport.y) / ff_Viewport.w * 2.0);
    gl_Position = vec4(ndc * w, vs_Position.z * w, w);
    v_FogZ = 0.0;
#else
    vec4 p = vec4(vs_Position.xyz, 1.0);
    gl_Position = ff_Wvp * p;
    v_FogZ = (ff_WorldView * p).z;
#endif
    v_Color = vs_Color0;
    v_TexCoord = vs_TexCoord0.xy;
}
)";

const char* const kFixedFragment = R"(
in vec4  v_Color;
in vec2  v_TexCoord;
in float v_FogZ;
uniform sampler2D ff_Texture0;
uniform vec4  ff_TextureFactor;
uniform vec2  ff_Fog;       // start, end
uniform vec4  ff_FogColor;
uniform float ff_AlphaRef;  // 0..255
layout(location = 0) out vec4 o_Color;

vec4 Arg(int which, vec4 tex)
{
    if (which == 2) return tex;
    if (which == 3) return ff_TextureFactor;
    return v_Color;  // diffuse, and the current colour of stage 0
}

vec4 Op(int op, vec4 a, vec4 b)
{
    if (op == 2) return a;
    if (op == 3) return b;
    if (op == 5) return clamp(a * b * 2.0, 0.0, 1.0);
    if (op == 6) return clamp(a * b * 4.0, 0.0, 1.0);
    if (op == 7) return clamp(a + b, 0.0, 1.0);
    if (op == 1) return v_Color;
    return a * b;
}

void main()
{
#ifdef TEXTURE
    vec4 tex = texture(ff_Texture0, v_TexCoord);
#else
    vec4 tex = vec4(1.0);
#endif
    vec4 c = Op(COLOR_OP, Arg(COLOR_ARG1, tex), Arg(COLOR_ARG2, tex));
    vec4 a = Op(ALPHA_OP, Arg(ALPHA_ARG1, tex), Arg(ALPHA_ARG2, tex));
    vec4 result = vec4(c.rgb, a.a);
#if ALPHA_CMP != 0
    float alpha = floor(result.a * 255.0 + 0.5);
#if ALPHA_CMP == 1
    discard;
#elif ALPHA_CMP == 2
    if (!(alpha < ff_AlphaRef)) discard;
#elif ALPHA_CMP == 3
    if (!(alpha == ff_AlphaRef)) discard;
#elif ALPHA_CMP == 4
    if (!(alpha <= ff_AlphaRef)) discard;
#elif ALPHA_CMP == 5
    if (!(alpha > ff_AlphaRef)) discard;
#elif ALPHA_CMP == 6
    if (!(alpha != ff_AlphaRef)) discard;
#elif ALPHA_CMP == 7
    if (!(alpha >= ff_AlphaRef)) discard;
#endif
#endif
#ifdef FOG_LINEAR
    float f = ff_Fog.y != ff_Fog.x ? clamp((ff_Fog.y - v_FogZ) / (ff_Fog.y - ff_Fog.x), 0.0, 1.0) : 1.0;
    result.rgb = mix(ff_FogColor.rgb, result.rgb, f);
#endif
    o_Color = result;
}
)";

}  // namespace

// Tells whether both sources compile, without linking them or keeping either shader. The fragment
// source is tried only once the vertex source has passed, so log receives the errors of one stage
// at a time.
bool CompileSources(const char* vertexSource, const char* fragmentSource, std::string* log)
{
    GLuint vs = Compile(GL_VERTEX_SHADER, vertexSource, log);
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, fragmentSource, log) : 0;
    if (vs)
        glDeleteShader(vs);
    if (fs)
        glDeleteShader(fs);
    return vs && fs;
}

// Returns a program the caller owns, or 0 with the reason in log.
GLuint LinkProgram(const char* vertexSource, const char* fragmentSource, std::string* log)
{
    GLuint vs = Compile(GL_VERTEX_SHADER, vertexSource, log);
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, fragmentSource, log) : 0;
    if (!vs || !fs) {
        // The fragment shader needs no delete here: it is 0 on each path into this branch.
        if (vs)
            glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute and output locations take effect only at link time, so both must be bound before
    // glLinkProgram. Slots with a null name are skipped; the slot number itself becomes the
    // attribute location.
    for (int i = 0; i < kInputCount; ++i)
        if (kInputNames[i])
            glBindAttribLocation(program, static_cast<GLuint>(i), kInputNames[i]);
    glBindFragDataLocation(program, 0, "o_Color");
    glLinkProgram(program);
    // GL keeps an attached shader alive until its program goes, so these deletes only hand the
    // shaders over to the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint length = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
            glGetProgramInfoLog(program, length, nullptr, text.data());
            *log += text;
        }
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Builds the program for a key on first use and returns the cached entry afterwards. A failed
// build is cached too, with program 0, so a bad key is compiled and logged once and then gives
// null at once.
const FixedProgram* FixedProgramFor(DrawState& state, uint32_t key)
{
    auto found = state.fixedPrograms.find(key);
    if (found != state.fixedPrograms.end())
        return found->second.program ? &found->second : nullptr;

    // GLSL wants the version line ahead of everything else, so it opens the text put before both
    // stages.
    std::string defines = "#version 330 core\n";
    if (key & kFixedTexture)
        defines += "#define TEXTURE\n";
    if (key & kFixedPreLit)
        defines += "#define PRELIT\n";
    if (key & kFixedFogLinear)
        defines += "#define FOG_LINEAR\n";
    // Each field is three bits wide, values 0 to 7. The four arguments lie side by side from
    // kFixedArgsShift: if those twelve bits hold 0x0D1, the arguments read 1, 2, 3 and 0.
    auto field = [&](uint32_t shift) { return std::to_string((key >> shift) & 7u); };
    defines += "#define ALPHA_CMP " + field(kFixedAlphaTestShift) + "\n";
    defines += "#define COLOR_OP " + field(kFixedColorOpShift) + "\n";
    defines += "#define ALPHA_OP " + field(kFixedAlphaOpShift) + "\n";
    defines += "#define COLOR_ARG1 " + field(kFixedArgsShift) + "\n";
    defines += "#define COLOR_ARG2 " + field(kFixedArgsShift + 3) + "\n";
    defines += "#define ALPHA_ARG1 " + field(kFixedArgsShift + 6) + "\n";
    defines += "#define ALPHA_ARG2 " + field(kFixedArgsShift + 9) + "\n";
    std::string vertex = defines + kFixedVertex + kVertexEpilogue;
    std::string fragment = defines + kFixedFragment;
    std::string log;
    FixedProgram p;
    p.program = LinkProgram(vertex.c_str(), fragment.c_str(), &log);
    if (!p.program) {
        sys::DebugOutput("GFX: fixed-function program %08x failed: %s\n", key, log.c_str());
        state.fixedPrograms[key] = p;
        return nullptr;
    }
    // A uniform the variant doesn't use gets location -1, such as ff_Fog without FOG_LINEAR; GL
    // ignores values set through -1.
    p.wvp = glGetUniformLocation(p.program, "ff_Wvp");
    p.worldView = glGetUniformLocation(p.program, "ff_WorldView");
    p.viewport = glGetUniformLocation(p.program, "ff_Viewport");
    p.pixelShift = glGetUniformLocation(p.program, "vk_PixelShift");
    p.clipFix = glGetUniformLocation(p.program, "vk_ClipFix");
    p.fog = glGetUniformLocation(p.program, "ff_Fog");
    p.fogColor = glGetUniformLocation(p.program, "ff_FogColor");
    p.alphaRef = glGetUniformLocation(p.program, "ff_AlphaRef");
    p.texture0 = glGetUniformLocation(p.program, "ff_Texture0");
    p.textureFactor = glGetUniformLocation(p.program, "ff_TextureFactor");
    return &(state.fixedPrograms[key] = p);
}

}  // namespace gfx::detail
