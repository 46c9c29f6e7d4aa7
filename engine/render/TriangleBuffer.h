#pragma once
// One dynamic vertex buffer that the frame's small geometry (particles, text, UI sprites, HUD
// quads) is written into while it stays locked, drawn at the end of the frame in batches, in the
// order the batches were opened.

#include "engine/core/Array.h"
#include "platform/gfx/Math.h"

#include <cstdint>

class CTexture;
class CShader;
class CRenderToTexture;
class ITriangleBufferDevice;

struct TriangleBatch {
    CTexture*         texture        = nullptr;
    CShader*          effect         = nullptr;
    int32_t           firstVertex    = 0;
    int32_t           triangleCount  = 0;
    gfx::Matrix       world;
    gfx::Matrix       view;
    gfx::Matrix       projection;
    bool              hasMatrices    = false;
    CRenderToTexture* renderTarget   = nullptr;
    CTexture*         targetTexture  = nullptr;  // what the target draws into
};

class CTriangleBuffer {
public:
    static constexpr int32_t kBatchBlock = 6600;

    CTriangleBuffer() = default;
    virtual ~CTriangleBuffer();
    CTriangleBuffer(const CTriangleBuffer&) = delete;
    CTriangleBuffer& operator=(const CTriangleBuffer&) = delete;

    // Shared by every buffer and by the bitmap fonts; not owned.
    static void                   SetDevice(ITriangleBufferDevice* device);
    static ITriangleBufferDevice* GetDevice();

    bool Create(uint32_t format, uint32_t stride, int32_t maxTriangles);
    void Lock();
    void BeginBatch(CTexture* texture, CShader* effect, const gfx::Matrix* world = nullptr,
                    const gfx::Matrix* view = nullptr, const gfx::Matrix* projection = nullptr,
                    CRenderToTexture* renderTarget = nullptr, CTexture* targetTexture = nullptr);
    // Room for the next triangle's three vertices in the last batch, after the restart rule: when
    // only the buffer's last slot would be left, the frame starts over with just the last batch.
    // Null (nothing counted) when not locked or no batch is open.
    uint8_t* NextTriangle();
    void Flush();

    void OnLostDevice();
    void OnResetDevice();
    void Release();

    bool     IsCreated() const { return m_created; }
    bool     IsLocked() const { return m_locked; }
    uint8_t* MappedVertices() const { return m_mapped; }
    uint32_t Stride() const { return m_stride; }
    uint32_t Format() const { return m_format; }
    int32_t  MaxTriangles() const { return m_maxTriangles; }
    int32_t  TrianglesWritten() const { return m_trianglesWritten; }
    int32_t  BatchCount() const { return m_batchesInUse; }
    int32_t  BatchCapacity() const { return m_batches.GetSize(); }
    const TriangleBatch* Batch(int32_t index) const;  // null out of range
    TriangleBatch*       LastBatch();                 // null when none is open

private:
    bool CreateBuffer();

    void*                 m_vertexBuffer     = nullptr;
    uint32_t              m_format           = 0;
    uint32_t              m_stride           = 0;
    int32_t               m_maxTriangles     = 0;
    bool                  m_locked           = false;
    uint8_t*              m_mapped           = nullptr;
    int32_t               m_trianglesWritten = 0;
    CArray<TriangleBatch> m_batches;
    int32_t               m_batchesInUse     = 0;
    bool                  m_created          = false;
};

// The application's two frame buffers: 3D particles (32-byte vertices, 10000 triangles) and
// screen text and UI (28-byte vertices, 8000 triangles).
extern CTriangleBuffer g_SceneTriangleBuffer;
extern CTriangleBuffer g_ScreenTriangleBuffer;
