#pragma once
// The application's default-pool objects: the two triangle buffers, the 36000-byte vertex buffer,
// the named render textures, the motion-blur targets and the cube textures. Each lives in exactly
// one place here, so releasing twice (Cleanup invalidates what it has already freed) is harmless.

#include <cstdint>
#include <memory>

class CCubeTexture;
class CTexture;

namespace gfx {
class Device;
class VertexBuffer;
struct Caps;
}  // namespace gfx

enum EAppRenderTexture : int32_t {
    CarShadowBlur = 0,  // 512 x 512
    ReflectionMap,      // 640 x 480
    HudMinimap,         // 128 x 128
    HudOdometer,        // 256 x 32
    BloomFirst,         // 160 x 120, pixel shader 1.1 and later
    BloomSecond,
    AppRenderTextureCount
};

constexpr int kAppCubeTextureCount = 5;
constexpr int kMotionBlurTargetCount = 3;  // two colour targets, then velocity

struct MotionBlurRequest {
    bool wanted = false;            // the profile asks for it and the last creation kept it
    bool halfFloatTargets = false;  // A16B16G16R16F targets on the display format
    int  width = 0;                 // full screen
    int  height = 0;
};

class CAppDeviceResources {
public:
    CAppDeviceResources();
    ~CAppDeviceResources();
    CAppDeviceResources(const CAppDeviceResources&) = delete;
    CAppDeviceResources& operator=(const CAppDeviceResources&) = delete;

    // Everything missing is made; what exists is kept. False with the vertex buffer's text when
    // that buffer cannot be made; the rest is best effort, as the renderer copes without each.
    bool        Create(gfx::Device& device, const gfx::Caps& caps, MotionBlurRequest& motionBlur,
                       const char** errorText);
    void        Invalidate();  // default-pool objects let go before a reset
    void        Restore();     // what Invalidate let go, made again as it was
    void        Release();     // everything freed

    CTexture*   RenderTexture(EAppRenderTexture which) const { return m_renderTextures[which].get(); }
    CCubeTexture* CubeTexture(int i) const { return m_cubeTextures[i].get(); }
    CTexture*   MotionBlurTarget(int i) const { return m_motionBlurTargets[i].get(); }
    gfx::VertexBuffer* LitVertexBuffer() const { return m_litVertices; }

    static constexpr uint32_t kLitVertexBufferBytes = 36000;

private:
    void                      ReleaseOwn();

    gfx::VertexBuffer*        m_litVertices = nullptr;  // a device reference
    std::unique_ptr<CTexture> m_renderTextures[AppRenderTextureCount];
    std::unique_ptr<CTexture> m_motionBlurTargets[kMotionBlurTargetCount];
    std::unique_ptr<CCubeTexture> m_cubeTextures[kAppCubeTextureCount];
};

// The least the game runs on: pixel shader 2.0. Start-up ends with the minimum-requirements text
// below it.
bool MeetsMinimumCaps(const gfx::Caps& caps);
// The advanced paths (their effect techniques and the shadow maps): pixel shader 3.0 and D24S8
// depth-stencil textures.
bool CanRunAdvancedRendering(const gfx::Caps& caps, bool depthStencilTextures);
// Whether the device can run the motion blur: two targets at once, pixel shader 3.0, half-float
// targets on the display format and independent bit depths for the targets.
bool CanRunMotionBlur(const gfx::Caps& caps, bool halfFloatTargets);
