#pragma once
// The renderer embedded in the application: it hands the device to the engine classes that make
// device objects, owns the sprite and the tangent-space vertex declaration, wraps a few device
// calls, and offers the drawing the race renderer needs outside meshes: the screen quad, the
// full-screen effect passes from one texture into another, cube-face views and debug shapes.

#include "platform/gfx/Math.h"
#include "platform/gfx/States.h"
#include "platform/gfx/Types.h"

#include <cstdint>
#include <memory>

namespace gfx {
class Device;
class VertexDeclaration;
class Sprite;
class BaseTexture;
}  // namespace gfx

class CTexture;
class CShader;
class C3DMesh;
class CTriangleBufferGfxDevice;

// What a full-screen pass asks of an effect. The setters return false when the effect has no
// parameter of that name; Begin returns the pass count.
class IScreenEffect {
public:
    virtual ~IScreenEffect() = default;
    virtual bool     SetTextureParameter(const char* name, gfx::BaseTexture* texture) = 0;
    virtual bool     SetMatrixParameter(const char* name, const gfx::Matrix& value) = 0;
    virtual bool     SetFloatParameter(const char* name, float value) = 0;
    virtual uint32_t Begin() = 0;
    virtual void     BeginPass(uint32_t pass) = 0;
    virtual void     EndPass() = 0;
    virtual void     End() = 0;
};

// The declaration of TangentVertex: position, normal, colour, two texture sets, tangent and
// binormal, all in stream 0. Made by the renderer's SetDevice.
extern gfx::VertexDeclaration* g_TangentVertexDeclaration;

class CRenderer {
public:
    // Screen-quad vertex: position, B,G,R,A colour, one texture set.
    struct ScreenVertex {
        float    x, y, z;
        uint32_t colour;
        float    u, v;
    };
    static constexpr uint32_t kScreenVertexFvf = gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex1;
    // Debug-shape vertex: position and colour.
    struct DebugVertex {
        float    x, y, z;
        uint32_t colour;
    };
    static constexpr uint32_t kDebugVertexFvf = gfx::kFvfXyz | gfx::kFvfDiffuse;
    static constexpr uint32_t kLineStripRun   = 256;  // points per strip of DrawLineStrip
    static constexpr uint32_t kDebugSphereColours[4] = {0xFFFFFFFF, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF};

    CRenderer();
    virtual ~CRenderer();
    CRenderer(const CRenderer&) = delete;
    CRenderer& operator=(const CRenderer&) = delete;

    // Stores the device (not owned) and hands it to the texture, render-target, effect and
    // triangle-buffer classes; makes the sprite and the tangent declaration when they do not
    // exist yet. Null at cleanup lets go of the declaration while the device is still there.
    // Meshes take their device per draw, so they have no slot.
    void         SetDevice(gfx::Device* device);
    gfx::Device* GetDevice() const { return m_device; }
    gfx::Sprite* GetSprite() const { return m_sprite; }

    // Once only: the four debug spheres (radius 1, 10 segments, each in its colour).
    void         CreateDebugMeshes();
    bool         HasDebugMeshes() const { return m_debugMeshesCreated; }
    const C3DMesh* GetDebugSphere(int index) const;  // 0 white, 1 green, 2 red, 3 blue; null before
    void         ReleaseSprite();  // by the application's cleanup

    void         SetWorldTransform(const gfx::Matrix& matrix);
    void         GetWorldTransform(gfx::Matrix& out) const;
    void         GetViewTransform(gfx::Matrix& out) const;
    void         GetProjectionTransform(gfx::Matrix& out) const;
    bool         SetLight(uint32_t index, const gfx::Light& light);

    // The left-handed view from position along cube face 0..5 (+x, -x, +y, -y, +z, -z).
    static void  GetCubeFaceView(gfx::Matrix& out, uint32_t face, const gfx::Vector3& position);

    // (0, 0, 1, 1), moved inwards by the source rectangle's margins over the source's size and
    // outwards by the destination rectangle's over the destination's. kInvalidArg without a
    // texture or an output.
    static gfx::Result ComputeQuadTexCoords(const CTexture* source, const gfx::Rect* sourceRect,
                                            const CTexture* destination, const gfx::Rect* destRect, float* u0,
                                            float* v0, float* u1, float* v1);

    // A width x height quad centred on the origin, half a pixel up and left so texels meet pixels
    // under the passes' orthographic projection.
    void         DrawScreenQuad(float u0, float v0, float u1, float v1, float width, float height);

    // One full-screen pass chain from source into destination's top level. The first sets
    // "fparam0" / "fparam1" to the texel size, the second to the values given, the third sets
    // neither and draws with the identity view.
    void         ApplyEffectToTexture(CTexture* destination, CTexture* source, IScreenEffect* effect);
    void         ApplyEffectToTextureWithParams(CTexture* destination, CTexture* source, float value0, float value1,
                                                IScreenEffect* effect);
    void         ApplyEffectToTextureNoParams(CTexture* destination, CTexture* source, IScreenEffect* effect);
    // The same with the engine's effects (begun with no flags).
    void         ApplyEffectToTexture(CTexture* destination, CTexture* source, CShader* effect);
    void         ApplyEffectToTextureWithParams(CTexture* destination, CTexture* source, float value0, float value1,
                                                CShader* effect);
    void         ApplyEffectToTextureNoParams(CTexture* destination, CTexture* source, CShader* effect);

    // Debug drawing with vertex colours only, depth tested but not written, no culling.
    void         DrawLineStrip(const gfx::Vector3* points, uint32_t count, uint32_t colour);
    void         DrawTriangles(const gfx::Vector3* points, uint32_t count, uint32_t colour);  // count / 3, blended
    void         DrawDebugBox(const gfx::Vector3 corners[8]);  // corner bits: 1 max x, 2 max y, 4 max z

private:
    enum class PassParams { TexelSize, Given, None };
    void         ApplyPassChain(CTexture* destination, CTexture* source, IScreenEffect* effect, PassParams params,
                                float value0, float value1);
    void         SetDebugStates(bool blended);

    gfx::Device* m_device             = nullptr;
    gfx::Sprite* m_sprite             = nullptr;
    bool         m_debugMeshesCreated = false;
    std::unique_ptr<C3DMesh>                  m_debugSpheres[4];
    std::unique_ptr<CTriangleBufferGfxDevice> m_batchDevice;  // the triangle buffers' view of the device
};
