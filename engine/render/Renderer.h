#pragma once
// The renderer embedded in the application: it hands the device to the engine classes that make
// device objects and offers the drawing services outside meshes. For now it only keeps the
// device; the sprite, the tangent-space vertex declaration, the debug spheres and the drawing
// services come with the texture, effect and mesh classes they need.

namespace gfx {
class Device;
}

class CRenderer {
public:
    CRenderer() = default;
    virtual ~CRenderer() = default;
    CRenderer(const CRenderer&) = delete;
    CRenderer& operator=(const CRenderer&) = delete;

    // Stores the device (not owned). Later: also hands it to the meshes, textures, render
    // targets, effects and triangle buffers, and makes the sprite and the vertex declaration.
    void         SetDevice(gfx::Device* device);
    gfx::Device* GetDevice() const { return m_device; }

    // Once only. Later: the four coloured debug spheres.
    void         CreateDebugMeshes();
    bool         HasDebugMeshes() const { return m_debugMeshesCreated; }

    // Called by the application's cleanup. Later: releases the sprite.
    void         ReleaseSprite();

private:
    gfx::Device* m_device             = nullptr;
    bool         m_debugMeshesCreated = false;
};
