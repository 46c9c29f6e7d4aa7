#pragma once
// Effects: our own text format (.fxo) of typed parameters, samplers, GLSL code blocks and ordered
// techniques of passes. A pass sets render states (constants or parameters) and draws with one
// vertex and one fragment block. Begin saves every state, sampler state and stage texture the
// technique touches; End puts them back.
//
//   fxo 1
//   parameter float4x4 WorldViewProjection
//   parameter float    fparam0 = 0.5
//   parameter texture  g_Texture0
//   parameter float4   filterTaps[12]   # an array of vectors, set whole with SetVectorArray
//   sampler s_Diffuse                 # a GLSL sampler uniform of that name
//       stage 0                       # its texture unit and sampler stage
//       texture g_Texture0            # optional: without it, the stage's own texture
//       MinFilter Linear
//   end
//   glsl vertex VS                    # code up to a line "endglsl"; no #version line
//   ...
//   endglsl
//   technique DX9
//       valid ps 2.0                  # always | never | ps X.Y | vs X.Y | rts N; all must hold
//       pass P0
//           vertex VS
//           fragment FS
//           AlphaBlendEnable true
//           CullMode $g_CullMode      # a parameter's value
//       end
//   end
//
// Parameters reach the GLSL as uniforms of the same name: float4x4 as mat4 sent so that M * v
// is the row-vector v M. Vertex inputs are the names of VertexDecl.h; fragment outputs are
// o_Color (target 0) and layout(location = N) for further targets. Code that declares them gets
// the device's fog states at each draw: uniform vec4 vk_Fog (enable 0/1, start, end, mode) and
// vec4 vk_FogColor. Lines starting with '#' outside code blocks are comments.

#include "platform/gfx/Math.h"
#include "platform/gfx/States.h"
#include "platform/gfx/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gfx {

class BaseTexture;
class Device;

using EffectHandle = const void*;  // null: no such parameter or technique

// Begin flags.
constexpr uint32_t kEffectDoNotSaveState = 0x00000001;  // End leaves the states as the passes set them

enum class ParameterType : uint32_t { Bool, Int, Float, Float2, Float3, Float4, Float4x4, Texture };

struct TechniqueDesc {
    const char* name   = nullptr;  // lives as long as the effect
    uint32_t    passes = 0;
};

struct ParameterDesc {
    const char*   name = nullptr;
    ParameterType type = ParameterType::Float;
};

namespace detail {
struct EffectData;
}

class Effect {
public:
    // errors (may be null) receives what was wrong with the file. A file that cannot be read or
    // parsed fails with kInvalidData and makes nothing; a pass whose code does not build only
    // makes its technique invalid.
    static Result CreateFromFile(Device* device, const char* path, Effect** out, std::string* errors);
    static Result CreateFromText(Device* device, const std::string& text, Effect** out, std::string* errors);
    // The file's structure alone, without a device (the content tool's check); the GLSL is
    // only compiled when an effect is made.
    static bool   CheckText(const std::string& text, std::string* errors);

    uint32_t     AddRef() { return ++m_refCount; }
    uint32_t     Release();

    EffectHandle GetParameterByName(const char* name) const;
    Result       GetParameterDesc(EffectHandle parameter, ParameterDesc& out) const;
    uint32_t     GetTechniqueCount() const;
    EffectHandle GetTechnique(uint32_t index) const;
    EffectHandle GetTechniqueByName(const char* name) const;
    Result       GetTechniqueDesc(EffectHandle technique, TechniqueDesc& out) const;
    Result       ValidateTechnique(EffectHandle technique) const;  // kOk or kFail; links its programs
    // kOk while nothing rules the technique out (its rules hold, its code has not failed to build),
    // without linking it: programs are linked when a technique is first validated or begun.
    Result       CheckTechnique(EffectHandle technique) const;
    // The next valid technique after previous (null: from the start); *next null when none is left.
    Result       FindNextValidTechnique(EffectHandle previous, EffectHandle* next) const;
    Result       SetTechnique(EffectHandle technique);
    EffectHandle GetCurrentTechnique() const;

    // Setters fail with kInvalidCall for a null handle or a parameter of another type (a
    // float vector takes as many components as it has; a float takes an int and a bool too).
    Result       SetBool(EffectHandle parameter, bool value);
    Result       SetInt(EffectHandle parameter, int32_t value);
    Result       SetFloat(EffectHandle parameter, float value);
    Result       SetVector(EffectHandle parameter, const Vector4& value);
    Result       SetMatrix(EffectHandle parameter, const Matrix& value);
    // The first count entries of a vector array (count at most its length).
    Result       SetVectorArray(EffectHandle parameter, const Vector4* values, uint32_t count);
    Result       GetVectorArray(EffectHandle parameter, Vector4* out, uint32_t count) const;
    Result       SetTexture(EffectHandle parameter, BaseTexture* texture);  // holds a reference
    Result       GetFloat(EffectHandle parameter, float& out) const;
    Result       GetVector(EffectHandle parameter, Vector4& out) const;
    Result       GetMatrix(EffectHandle parameter, Matrix& out) const;
    Result       GetInt(EffectHandle parameter, int32_t& out) const;
    BaseTexture* GetTexture(EffectHandle parameter) const;

    // Begin gives the pass count of the current technique and saves the states it touches;
    // End restores them. Between BeginPass and EndPass draws use the pass's program;
    // CommitChanges sends values set since BeginPass.
    Result       Begin(uint32_t* passes, uint32_t flags);
    Result       BeginPass(uint32_t pass);
    Result       CommitChanges();
    Result       EndPass();
    Result       End();

    Result       OnLostDevice();
    Result       OnResetDevice();

    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // The device's context made current for building programs (false when its window is gone).
    static bool  MakeCurrent(Device* device);

private:
    Effect();
    ~Effect();
    Result Apply(bool statesToo);

    std::unique_ptr<detail::EffectData> m_data;
    uint32_t                            m_refCount = 1;
};

}  // namespace gfx
