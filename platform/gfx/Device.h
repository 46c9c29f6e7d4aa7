#pragma once
// The rendering device on one window's OpenGL 3.3 core context, shaped like a Direct3D 9 device.
//
// The back buffer is a framebuffer object of the device's own, kept top row first like every
// render target: viewport and clear rectangles are in pixels from the top-left corner, and
// Present turns the image the right way up into the window (scaled to the window's drawable
// size). Where the context has clip control, clip space is set to an upper-left origin with
// depth 0..1, so left-handed projection matrices and top-left targets need no flip in shaders;
// HasClipControl tells whether that holds.
//
// OpenGL never loses a device; SimulateLoss makes this one behave as a lost one would (lost, then
// waiting for Reset), so the invalidate / reset / restore path of the application runs for real.

#include "platform/gfx/Caps.h"
#include "platform/gfx/Texture.h"
#include "platform/gfx/Types.h"
// States, buffers, vertex formats and draws
#include "platform/gfx/Buffers.h"
#include "platform/gfx/Math.h"
#include "platform/gfx/States.h"
#include "platform/gfx/VertexDecl.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sys {
class Window;
}

namespace gfx {

namespace detail {
struct DrawState;  // states, buffers and draws (DeviceStates.cpp, DeviceDraw.cpp)
}

class Device {
public:
    // Makes the context on params.deviceWindow (or window when that is null) and the back buffer.
    // A zero windowed size becomes the window's client size and an unknown windowed format
    // X8R8G8B8; params is updated to what was made. The caller holds one reference.
    static Result Create(sys::Window* window, const Caps& caps, PresentParameters& params, Device** out);

    uint32_t AddRef();
    uint32_t Release();  // frees the device and its context at zero; returns the count left

    Result   TestCooperativeLevel();  // kOk, kDeviceLost, or kDeviceNotReset
    Result   Reset(PresentParameters& params);
    Result   Present();               // kDeviceLost while lost

    Result   BeginScene();
    Result   EndScene();
    // Clears the viewport, or its intersection with each rectangle when count > 0.
    Result   Clear(uint32_t count, const Rect* rects, uint32_t flags, Color color, float z, uint32_t stencil);
    Result   Clear(uint32_t flags, Color color, float z, uint32_t stencil) { return Clear(0, nullptr, flags, color, z, stencil); }
    Result   SetViewport(const Viewport& viewport);  // kInvalidCall when it leaves the back buffer
    Result   GetViewport(Viewport& out) const;

    Result   GetDeviceCaps(Caps& out) const;
    const PresentParameters& GetPresentParameters() const { return m_params; }
    sys::Window* GetWindow() const { return m_window; }
    bool     HasClipControl() const { return m_clipControl; }

    // The back buffer as it stands (between frames: what was last presented), B,G,R,A per pixel,
    // top row first. Alpha reads 255 for formats without alpha.
    bool     ReadBackBuffer(std::vector<uint8_t>& bgra, uint32_t& width, uint32_t& height);
    bool     WriteBackBufferPpm(const char* path);  // binary P6, top row first

    // --- Textures, surfaces and render targets (DeviceTextures.cpp) ---
    // Each object made holds one reference for the caller and one on the device.
    Result   CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                           Texture** out);  // levels 0: a full chain
    Result   CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                               CubeTexture** out);
    Result   CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                                uint32_t quality, bool lockable, Surface** out);  // kFormatNull: no memory
    Result   CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, MultiSampleType multiSample,
                                       uint32_t quality, bool discard, Surface** out);
    Result   GetBackBuffer(uint32_t swapChain, uint32_t index, Surface** out);
    Result   GetDepthStencilSurface(Surface** out);  // kNotAvailable when none is set
    // Target 0 set resets the viewport to the whole target; null is refused for target 0.
    Result   SetRenderTarget(uint32_t index, Surface* surface);
    Result   GetRenderTarget(uint32_t index, Surface** out);  // kNotAvailable when none is set
    Result   SetDepthStencilSurface(Surface* surface);        // null: no depth buffer
    Result   SetTexture(uint32_t stage, BaseTexture* texture); // no reference held
    BaseTexture* GetTexture(uint32_t stage) const;
    Result   GetRenderTargetData(Surface* renderTarget, Surface* destination);  // same size and format
    bool     IsInScene() const { return m_inScene; }
    static constexpr uint32_t kMaxTextureStages = 16;
    static constexpr uint32_t kMaxRenderTargets = 4;
    // --- end of textures and render targets ---

    // --- States, buffers, vertex formats and draws (DeviceStates.cpp, DeviceDraw.cpp) ---
    // States start at their classic defaults and return to them after a reset. Draws without
    // an effect program use the fixed-function subset: stage 0 texture and diffuse, alpha test,
    // blending, depth, culling, linear fog, fill mode, depth bias; no lighting. While the
    // device is lost, draws do nothing and succeed.
    Result   SetRenderState(RenderState state, uint32_t value);
    Result   GetRenderState(RenderState state, uint32_t& value);
    Result   SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value);
    Result   GetSamplerState(uint32_t sampler, SamplerState state, uint32_t& value);
    Result   SetTextureStageState(uint32_t stage, TextureStageState state, uint32_t value);
    Result   GetTextureStageState(uint32_t stage, TextureStageState state, uint32_t& value);
    Result   SetTransform(TransformState state, const Matrix& matrix);  // world, view, projection
    Result   GetTransform(TransformState state, Matrix& out);
    Result   SetLight(uint32_t index, const Light& light);  // kept, not lit with
    Result   GetLight(uint32_t index, Light& out);
    Result   LightEnable(uint32_t index, bool enable);
    Result   SetMaterial(const Material& material);
    Result   SetScissorRect(const Rect& rect);
    Result   GetScissorRect(Rect& out);

    Result   CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** out);
    Result   CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** out);
    Result   CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out);  // ends at kDeclEnd
    // The bindings below hold a reference each.
    Result   SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offsetBytes, uint32_t stride);
    Result   SetIndices(IndexBuffer* buffer);
    Result   SetFVF(uint32_t fvf);                                  // replaces the declaration
    uint32_t GetFVF();
    Result   SetVertexDeclaration(VertexDeclaration* declaration);  // replaces the format
    Result   DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount);
    Result   DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                  uint32_t startIndex, uint32_t primitiveCount);
    // From memory; afterwards stream 0 (and for the indexed form the indices) are unset.
    Result   DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices, uint32_t stride);
    Result   DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                    uint32_t primitiveCount, const void* indices, Format indexFormat,
                                    const void* vertices, uint32_t stride);
    // Colour copy between surfaces (rectangles null: whole), scaled with the filter.
    Result   StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                         TextureFilter filter);
    // An effect pass's linked GLSL program draws instead of the fixed function; 0 goes back.
    void     SetEffectProgram(uint32_t program);
    uint64_t DrawCallCount();  // draws that reached OpenGL, for tests
    // Running totals of what reached OpenGL, for counting a frame pass by pass.
    struct DrawCounters {
        uint64_t drawCalls = 0, vertices = 0, primitives = 0, targetSwitches = 0;
    };
    DrawCounters Counters();
    // Samples that pass the depth test from Begin to End (End waits for the answer); one at a time.
    bool     BeginSampleCount();
    uint64_t EndSampleCount();
    // --- end of states, buffers and draws ---

    // Test hooks.
    void     SimulateLoss(uint32_t lostReports = 1);  // that many reports of lost, then not-reset until Reset
    void     FailNextReset();                         // the next Reset that could succeed fails
    uint32_t PresentCount() const { return m_presentCount; }  // successful presents since creation

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

private:
    enum class LossState { None, Lost, NotReset };

    Device() = default;
    ~Device();

    Result   ApplyParameters(PresentParameters& params);  // window mode, swap interval, back buffer
    bool     CreateBackBuffer(const PresentParameters& params);
    void     DestroyBackBuffer();
    void     ResolveBackBuffer();  // multisampled: into the single-sampled copy
    bool     MakeCurrent();

    sys::Window*      m_window        = nullptr;
    void*             m_context       = nullptr;  // SDL_GLContext
    Caps              m_caps{};
    PresentParameters m_params{};
    Viewport          m_viewport{};
    uint32_t          m_refCount      = 1;
    uint32_t          m_frameBuffer   = 0;  // drawn into
    uint32_t          m_colourBuffer  = 0;
    uint32_t          m_depthBuffer   = 0;
    uint32_t          m_resolveBuffer = 0;  // single-sampled copy when multisampled
    uint32_t          m_resolveColour = 0;
    uint32_t          m_samples       = 0;
    bool              m_inScene       = false;
    bool              m_clipControl   = false;
    uint32_t          m_windowId      = 0;
    LossState         m_loss          = LossState::None;
    uint32_t          m_lostReports   = 0;
    bool              m_failNextReset = false;
    uint32_t          m_presentCount  = 0;

    // --- Textures, surfaces and render targets (DeviceTextures.cpp) ---
    friend class BaseTexture;
    friend class Surface;
    void     ResetRenderTargets();             // back buffer and automatic depth, after a reset
    void     BindDrawTarget();                 // binds the framebuffer of the targets now set
    void     TargetSize(uint32_t& width, uint32_t& height) const;  // of render target 0
    bool     TargetHasDepth(bool& stencil) const;
    void     ForgetTexture(BaseTexture* texture);  // a texture going away leaves its bindings
    void     ForgetSurface(Surface* surface);
    void     DestroyTargetObjects();           // with the context current, before it goes
    // A render target or depth surface of its own; internalFormat 0 gives one without storage.
    Result   NewStandaloneSurface(Format format, uint32_t width, uint32_t height, uint32_t usage,
                                  MultiSampleType multiSample, uint32_t quality, uint32_t internalFormat,
                                  Surface** out);
    Surface*     m_renderTargets[kMaxRenderTargets] = {};  // null at 0: the back buffer
    uint64_t     m_targetSwitches = 0;  // changes of render target 0..3, for counting a frame
    Surface*     m_depthSurface       = nullptr;           // when not the automatic one
    bool         m_autoDepthSet       = true;
    BaseTexture* m_stageTextures[kMaxTextureStages] = {};
    uint32_t     m_targetFrameBuffer  = 0;     // for targets other than the back buffer
    // What m_targetFrameBuffer holds: its attachments are set again only when they change, as
    // the software renderer finishes all it has queued at every change of the framebuffer.
    struct TargetAttachment {
        uint32_t kind = 0, name = 0, face = 0, level = 0;
        bool operator==(const TargetAttachment&) const = default;
    };
    TargetAttachment m_attached[kMaxRenderTargets + 1] = {};  // the colour targets, then depth
    bool         m_attachedValid      = false;
    uint32_t     m_readFrameBuffer    = 0;     // read-back of surfaces
    // --- end of textures and render targets ---

    // --- States, buffers and draws (DeviceStates.cpp, DeviceDraw.cpp) ---
    detail::DrawState& Draw();                 // made on first use; back to defaults after a reset
    bool     CanDraw();                        // not lost and the context current
    bool     PrepareDraw(uint32_t userStride); // target, states, inputs, program, textures
    // Makes a buffer of type T, lets setUp fill in its own fields and gives it storage.
    template <class T, class SetUp>
    Result   NewBuffer(uint32_t target, uint32_t length, uint32_t usage, T** out, SetUp&& setUp);
    std::shared_ptr<detail::DrawState> m_draw; // shared_ptr: complete only in those files
    friend class Effect;                       // builds and binds its programs on this context
    // --- end of states, buffers and draws ---
};

}  // namespace gfx
