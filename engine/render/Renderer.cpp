#include "engine/render/Renderer.h"

void CRenderer::SetDevice(gfx::Device* device) { m_device = device; }

void CRenderer::CreateDebugMeshes()
{
    if (m_debugMeshesCreated)
        return;
    m_debugMeshesCreated = true;
}

void CRenderer::ReleaseSprite() {}
