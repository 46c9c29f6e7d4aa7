#pragma once
// What a mesh needs from the texture manager, the effect manager and the device, kept small so
// the mesh code runs against the real managers or against a recording stand-in.

#include <cstdint>

class CTexture;
class CShader;

// Textures a mesh counts references against.
class IMeshTextureSource {
public:
    virtual ~IMeshTextureSource() = default;
    // path as given (no base folder applied); counts a reference; null when it cannot be loaded.
    virtual CTexture* LoadTexture(const char* path) = 0;
    virtual void      AddRefTexture(CTexture* texture) = 0;
    virtual void      ReleaseTexture(CTexture* texture) = 0;
};

// Effects by name; null when there is none of that name.
class IMeshEffectSource {
public:
    virtual ~IMeshEffectSource() = default;
    virtual CShader* FindEffect(const char* name) = 0;
};

class C3DMesh;

// The draw calls of a mesh.
class IMeshDrawDevice {
public:
    virtual ~IMeshDrawDevice() = default;
    // The mesh's declaration (or its fixed format), its vertex buffer on the stream with its stride
    // and its index buffer. Uploads changed bytes first.
    virtual void     SetMeshSource(const C3DMesh& mesh, uint32_t stream) = 0;
    virtual void     SetTexture(uint32_t stage, CTexture* texture) = 0;
    virtual void     DrawIndexedTriangles(int32_t baseVertex, int32_t minIndex, int32_t vertexCount,
                                          int32_t startIndex, int32_t primitiveCount) = 0;
    // Effects are begun with no flags; Begin returns the pass count.
    virtual uint32_t BeginEffect(CShader* effect) = 0;
    virtual void     BeginPass(CShader* effect, uint32_t pass) = 0;
    virtual void     EndPass(CShader* effect) = 0;
    virtual void     EndEffect(CShader* effect) = 0;
    // False when the effect has no texture parameter of that name.
    virtual bool     SetEffectTexture(CShader* effect, const char* parameter, CTexture* texture) = 0;
};
