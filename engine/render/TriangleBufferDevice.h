#pragma once
// What the frame's batched geometry (triangle buffers, particles, bitmap fonts) asks of the device:
// dynamic vertex buffers, the font textures, effect passes and render-to-texture scenes. The
// device-backed implementation sits beside the texture, effect and render-target classes; tests
// put a recording one in its place.

#include "platform/gfx/Math.h"

#include <cstdint>

class CTexture;
class CShader;
class CRenderToTexture;

class ITriangleBufferDevice {
public:
    virtual ~ITriangleBufferDevice() = default;

    // A write-only dynamic vertex buffer in the default pool; null on failure.
    virtual void*     CreateVertexBuffer(uint32_t format, uint32_t bytes) = 0;
    virtual void      ReleaseVertexBuffer(void* buffer) = 0;
    virtual void*     LockDiscard(void* buffer) = 0;  // the whole buffer; null on failure
    virtual void      Unlock(void* buffer) = 0;
    virtual void      SetStream(void* buffer, uint32_t format, uint32_t stride) = 0;

    virtual void      SetTexture(CTexture* texture) = 0;  // stage 0, null for none
    virtual void      DrawTriangles(uint32_t firstVertex, uint32_t triangles) = 0;  // triangle list

    virtual uint32_t  BeginEffect(CShader* effect) = 0;  // pass count
    virtual bool      HasWorldViewProjection(CShader* effect) = 0;
    virtual void      SetWorldViewProjection(CShader* effect, const gfx::Matrix& matrix) = 0;
    virtual void      BeginPass(CShader* effect, uint32_t pass) = 0;
    virtual void      EndPass(CShader* effect) = 0;
    virtual void      EndEffect(CShader* effect) = 0;

    virtual void      BeginScene() = 0;  // the device's own
    virtual void      EndScene() = 0;
    virtual void      BeginTarget(CRenderToTexture* target, CTexture* texture) = 0;
    virtual void      EndTarget(CRenderToTexture* target) = 0;  // no mip filtering

    // Font textures are loaded directly, outside the texture manager; width and height of level 0.
    virtual CTexture* LoadTexture(const char* path, uint32_t& width, uint32_t& height) = 0;
    virtual void      ReleaseTexture(CTexture* texture) = 0;
    virtual bool      GetTextureSize(CTexture* texture, uint32_t& width, uint32_t& height) = 0;
};
