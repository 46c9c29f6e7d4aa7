/*
 * Puts a mesh's bytes into device buffers, binds them and issues its draws, and passes texture and
 * effect requests on to their managers. SetMeshSource comes first: it runs Upload, which creates
 * or refreshes the buffers kept on the mesh, and records in m_ready whether draws may follow.
 * DrawIndexedTriangles does nothing unless the latest bind succeeded. Effect calls nest as
 * BeginEffect, BeginPass, the draws, EndPass and EndEffect, and they pass over a CShader that is
 * null or has no effect object.
 */
#include "engine/render/MeshDevice.h"

#include <cstring>

#include "engine/render/3DMesh.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "platform/gfx/Buffers.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"

namespace {

// A negative result from Lock or Unlock counts as failure, and the caller then leaves its changed
// flag set.
template <class Buffer>
bool Fill(Buffer* buffer, const void* bytes, size_t size)
{
    void* at = nullptr;
    if (buffer->Lock(0, 0, &at, 0) < 0 || !at)
        return false;
    std::memcpy(at, bytes, size);
    return buffer->Unlock() >= 0;
}

}  // namespace

// The mesh is const, yet its buffer pointers, changed flags and vertex copy are updated here. A
// changed flag is cleared only after its Fill succeeded, so a failed upload is tried again on the
// next bind.
bool CMeshDevice::Upload(const C3DMesh& mesh)
{
    if (!m_device || !mesh.m_hasVertexBuffer || !mesh.m_hasIndexBuffer || mesh.m_indices.empty())
        return false;
    // A dropped copy: only the device holds the vertices, unchanged since they were sent.
    if (mesh.m_vertexCopyDropped ? !mesh.m_deviceVertices : mesh.m_vertices.empty())
        return false;
    // With the copy dropped, the size comes from the buffer itself, so the size check below cannot
    // release the only place that still holds the vertices.
    const uint32_t vertexBytes = mesh.m_vertexCopyDropped ? mesh.m_deviceVertices->GetSize()
                                                          : static_cast<uint32_t>(mesh.m_vertices.size());
    if (mesh.m_deviceVertices && mesh.m_deviceVertices->GetSize() != vertexBytes) {
        mesh.m_deviceVertices->Release();  // the layout changed
        mesh.m_deviceVertices = nullptr;
    }
    if (!mesh.m_deviceVertices) {
        if (m_device->CreateVertexBuffer(vertexBytes, gfx::kUsageWriteOnly, mesh.m_tangentSpace ? 0 : mesh.m_fvf,
                                         gfx::Pool::Managed, &mesh.m_deviceVertices) < 0)
            return false;
        // A new buffer has no contents yet, so it must be filled even when the mesh's bytes did
        // not change.
        mesh.m_verticesChanged = true;
    }
    if (mesh.m_verticesChanged) {
        if (!Fill(mesh.m_deviceVertices, mesh.m_vertices.data(), vertexBytes))
            return false;
        mesh.m_verticesChanged = false;
    }
    const uint32_t indexBytes = static_cast<uint32_t>(mesh.m_indices.size() * sizeof(uint16_t));
    if (mesh.m_deviceIndices && mesh.m_deviceIndices->GetSize() != indexBytes) {
        mesh.m_deviceIndices->Release();
        mesh.m_deviceIndices = nullptr;
    }
    if (!mesh.m_deviceIndices) {
        if (m_device->CreateIndexBuffer(indexBytes, gfx::kUsageWriteOnly, gfx::Format::Index16, gfx::Pool::Managed,
                                        &mesh.m_deviceIndices) < 0)
            return false;
        mesh.m_indicesChanged = true;
    }
    if (mesh.m_indicesChanged) {
        if (!Fill(mesh.m_deviceIndices, mesh.m_indices.data(), indexBytes))
            return false;
        mesh.m_indicesChanged = false;
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // The indices stay, because the check at the top needs them on every bind.
    if (mesh.m_dropVertexCopy && !mesh.m_vertexCopyDropped && !mesh.m_verticesChanged) {
        std::vector<uint8_t>().swap(mesh.m_vertices);
        mesh.m_vertexCopyDropped = true;
    }
    return true;
}

void CMeshDevice::SetMeshSource(const C3DMesh& mesh, uint32_t stream)
{
    // After a failed upload the draws that follow are skipped; otherwise they would use whatever
    // buffers were bound before.
    m_ready = Upload(mesh);
    if (!m_ready)
        return;
    if (mesh.m_tangentSpace && g_TangentVertexDeclaration)
        m_device->SetVertexDeclaration(g_TangentVertexDeclaration);
    else
        m_device->SetFVF(mesh.m_fvf);
    m_device->SetStreamSource(stream, mesh.m_deviceVertices, 0, static_cast<uint32_t>(mesh.m_stride));
    m_device->SetIndices(mesh.m_deviceIndices);
}

void CMeshDevice::SetTexture(uint32_t stage, CTexture* texture)
{
    if (m_device)
        m_device->SetTexture(stage, texture ? texture->GetBaseTexture() : nullptr);
}

void CMeshDevice::DrawIndexedTriangles(int32_t baseVertex, int32_t minIndex, int32_t vertexCount, int32_t startIndex,
                                       int32_t primitiveCount)
{
    // m_ready also implies a device, since Upload fails without one. A count of -1 would turn into
    // 4294967295 in the unsigned cast below.
    if (!m_ready || primitiveCount <= 0)
        return;
    m_device->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, baseVertex, static_cast<uint32_t>(minIndex),
                                   static_cast<uint32_t>(vertexCount), static_cast<uint32_t>(startIndex),
                                   static_cast<uint32_t>(primitiveCount));
}

// Returns 0 when the effect is missing or fails to begin, so a loop over the passes runs no pass.
uint32_t CMeshDevice::BeginEffect(CShader* effect)
{
    uint32_t passes = 0;
    if (!effect || !effect->GetEffect() || effect->GetEffect()->Begin(&passes, 0) < 0)
        return 0;
    return passes;
}

void CMeshDevice::BeginPass(CShader* effect, uint32_t pass)
{
    if (effect && effect->GetEffect())
        effect->GetEffect()->BeginPass(pass);
}

void CMeshDevice::EndPass(CShader* effect)
{
    if (effect && effect->GetEffect())
        effect->GetEffect()->EndPass();
}

void CMeshDevice::EndEffect(CShader* effect)
{
    if (effect && effect->GetEffect())
        effect->GetEffect()->End();
}

bool CMeshDevice::SetEffectTexture(CShader* effect, const char* parameter, CTexture* texture)
{
    if (!effect || !effect->GetEffect())
        return false;
    // A null texture is still handed on, which clears the parameter; false means no effect, no
    // such parameter, or a refused set.
    gfx::EffectHandle handle = effect->GetEffect()->GetParameterByName(parameter);
    if (!handle)
        return false;
    return effect->GetEffect()->SetTexture(handle, texture ? texture->GetBaseTexture() : nullptr) >= 0;
}

CTexture* CMeshTextureManagerSource::LoadTexture(const char* path)
{
    return m_manager ? m_manager->Load(path, 0, false) : nullptr;
}

void CMeshTextureManagerSource::AddRefTexture(CTexture* texture)
{
    if (texture)
        texture->AddRef();
}

// Goes through the manager, while AddRefTexture counts on the texture directly; without a manager
// nothing is released.
void CMeshTextureManagerSource::ReleaseTexture(CTexture* texture)
{
    if (m_manager && texture)
        m_manager->Release(texture);
}

CShader* CMeshShaderManagerSource::FindEffect(const char* name)
{
    return m_manager ? m_manager->Find(name) : nullptr;
}
