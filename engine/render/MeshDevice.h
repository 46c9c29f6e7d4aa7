#pragma once
// The mesh's draws on the real device, and the texture and effect managers as the mesh's sources.
// The device's buffers of a mesh are made on its first bind and refreshed when the mesh's bytes
// changed since; they are managed, so a device reset leaves them alone.

#include "engine/render/MeshServices.h"

namespace gfx {
class Device;
}
class CTextureManager;
class CShaderManager;

class CMeshDevice : public IMeshDrawDevice {
public:
    explicit CMeshDevice(gfx::Device* device) : m_device(device) {}

    void     SetMeshSource(const C3DMesh& mesh, uint32_t stream) override;
    void     SetTexture(uint32_t stage, CTexture* texture) override;
    void     DrawIndexedTriangles(int32_t baseVertex, int32_t minIndex, int32_t vertexCount, int32_t startIndex,
                                  int32_t primitiveCount) override;
    uint32_t BeginEffect(CShader* effect) override;
    void     BeginPass(CShader* effect, uint32_t pass) override;
    void     EndPass(CShader* effect) override;
    void     EndEffect(CShader* effect) override;
    bool     SetEffectTexture(CShader* effect, const char* parameter, CTexture* texture) override;

    // Sends the mesh's bytes to the device now; false when a buffer cannot be made.
    bool     Upload(const C3DMesh& mesh);

private:
    gfx::Device* m_device = nullptr;  // not owned
    bool         m_ready  = false;    // the last bound mesh has its buffers
};

// File textures through the manager, with the base folder not applied.
class CMeshTextureManagerSource : public IMeshTextureSource {
public:
    explicit CMeshTextureManagerSource(CTextureManager* manager) : m_manager(manager) {}
    CTexture* LoadTexture(const char* path) override;
    void      AddRefTexture(CTexture* texture) override;
    void      ReleaseTexture(CTexture* texture) override;

private:
    CTextureManager* m_manager = nullptr;  // not owned
};

class CMeshShaderManagerSource : public IMeshEffectSource {
public:
    explicit CMeshShaderManagerSource(CShaderManager* manager) : m_manager(manager) {}
    CShader* FindEffect(const char* name) override;

private:
    CShaderManager* m_manager = nullptr;  // not owned
};
