#pragma once
// Inside platform/gfx only: the device's draw state (render, sampler and stage states,
// transforms, bindings) and the OpenGL objects that carry it out.

#include "platform/gfx/GlCommon.h"
#include "platform/gfx/Math.h"
#include "platform/gfx/States.h"
#include "platform/gfx/Types.h"
#include "platform/gfx/VertexDecl.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <vector>

namespace gfx {

class BaseTexture;
class Surface;
class VertexBuffer;
class IndexBuffer;

namespace detail {

// Lives as long as the context; objects that outlive the device see it expire.
struct ContextToken {
    SDL_Window*   window  = nullptr;
    SDL_GLContext context = nullptr;

    bool MakeCurrent() const
    {
        return SDL_GL_GetCurrentContext() == context || SDL_GL_MakeCurrent(window, context) == 0;
    }
};

struct StreamSource {
    VertexBuffer* buffer = nullptr;
    uint32_t      offset = 0;
    uint32_t      stride = 0;
};

// One linked fixed-function program and where its uniforms are.
struct FixedProgram {
    GLuint program = 0;
    GLint  wvp = -1, worldView = -1, viewport = -1, pixelShift = -1, fog = -1, fogColor = -1, alphaRef = -1,
           texture0 = -1, textureFactor = -1, clipFix = -1;
};

struct DrawState {
    std::shared_ptr<ContextToken> token;
    GLuint                        frameBuffer = 0;  // the back buffer's, to notice a reset

    std::array<uint32_t, kRenderStateCount>                                      renderStates{};
    std::array<std::array<uint32_t, kSamplerStateCount>, kMaxStages>             samplerStates{};
    std::array<std::array<uint32_t, kTextureStageStateCount>, kFixedStages>      stageStates{};
    Matrix                                                                       world, view, projection;
    std::array<Light, 8>                                                         lights{};
    std::array<bool, 8>                                                          lightEnabled{};
    Material                                                                     material{};
    Rect                                                                         scissor{};

    std::array<BaseTexture*, kMaxStages>       textures{};
    std::array<Surface*, kMaxRenderTargets>    targets{};   // null at 0: the back buffer
    Surface*                                   depthStencil = nullptr;
    bool                                       depthIsAuto  = true;  // the back buffer's own
    std::array<StreamSource, kMaxStreams>      streams{};
    IndexBuffer*                               indices      = nullptr;
    uint32_t                                   fvf          = 0;
    VertexDeclaration*                         declaration  = nullptr;
    std::vector<VertexElement>                 fvfElements;       // of fvf, when no declaration is set
    uint32_t                                   effectProgram = 0;  // an effect's pass, else fixed function
    GLint                                      effectPixelShift = -1;
    GLint                                      effectClipFix    = -1;
    GLint                                      effectFog        = -1;  // vk_Fog: enable, start, end, mode
    GLint                                      effectFogColor   = -1;  // vk_FogColor
    uint64_t                                   drawCalls     = 0;
    uint64_t                                   verticesSent  = 0;  // vertex or index entries the draws read
    uint64_t                                   primitivesSent = 0;
    GLuint                                     sampleQuery   = 0;
    bool                                       sampleQueryActive = false;
    bool                                       anisotropy    = false;  // the context filters anisotropically

    GLuint                                     vertexArray  = 0;
    GLuint                                     userVertices = 0;  // the memory forms copy through these
    GLuint                                     userIndices  = 0;
    GLuint                                     targetBuffer = 0;  // frame buffer for our own targets
    GLuint                                     blitRead = 0, blitDraw = 0;
    std::array<GLuint, kMaxStages>             samplers{};
    std::map<uint32_t, FixedProgram>           fixedPrograms;      // by feature key

    DrawState();
    ~DrawState();  // releases what the bindings hold; no GL calls (the context may be gone)
    void ResetStates(bool autoDepth);
};

// The GL objects a device's draw state needs; made on first use with the context current.
bool EnsureGlObjects(DrawState& state);
void ApplyGlStates(const DrawState& state, uint32_t depthBits, bool clipControl);
void ApplySampler(DrawState& state, uint32_t stage, bool depthCompare);

// Fixed-function programs by feature key (see FixedFunction.cpp).
constexpr uint32_t kFixedTexture  = 1u << 0;  // stage 0 samples a texture
constexpr uint32_t kFixedPreLit   = 1u << 1;  // positions already in pixels
constexpr uint32_t kFixedFogLinear = 1u << 2;
constexpr uint32_t kFixedAlphaTestShift = 3;  // 3 bits: the comparison, 0 off
constexpr uint32_t kFixedColorOpShift   = 6;  // 3 bits
constexpr uint32_t kFixedAlphaOpShift   = 9;  // 3 bits
constexpr uint32_t kFixedArgsShift      = 12; // 4 x 3 bits: colour arg1, arg2, alpha arg1, arg2
const FixedProgram* FixedProgramFor(DrawState& state, uint32_t key);

// Shader text shared by fixed-function and effect programs: the vertex epilogue that moves
// pixel centres to integers and, without clip control, flips to OpenGL's clip space.
extern const char* const kVertexEpilogue;
GLuint LinkProgram(const char* vertexSource, const char* fragmentSource, std::string* log);
// Whether both stages compile (nothing is kept); what failed goes to log.
bool   CompileSources(const char* vertexSource, const char* fragmentSource, std::string* log);

}  // namespace detail
}  // namespace gfx
