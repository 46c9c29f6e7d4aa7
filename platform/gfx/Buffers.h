#pragma once
// Vertex and index buffers. Lock hands out a copy of the bytes in memory; Unlock sends what was
// locked to the OpenGL buffer (all of it after a discard, when the buffer is also orphaned so draws
// still queued keep their data). A dynamic buffer keeps its copy; a static one drops it once it is
// sent (the driver holds the bytes too, and a track's meshes are tens of megabytes) and reads it
// back from OpenGL at the next Lock. Reference counted; Release frees at zero. A buffer may outlive
// its device: then only its memory is freed, and a dropped copy can no longer be locked.

#include "platform/gfx/Format.h"
#include "platform/gfx/Types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gfx {

class Device;

namespace detail {
struct ContextToken;
}

class GpuBuffer {
public:
    uint32_t AddRef() { return ++m_refCount; }
    uint32_t Release();

    // size 0 locks from offset to the end. flags: kLockBufferDiscard, kLockBufferNoOverwrite,
    // kLockBufferReadOnly.
    Result   Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    Result   Unlock();
    uint32_t GetSize() const { return m_size; }
    bool     HoldsCopy() const { return m_bytes.size() == m_size; }  // the bytes are in memory now
    uint32_t GetUsage() const { return m_usage; }
    uint32_t GlName() const { return m_name; }
    bool     IsLocked() const { return m_locked; }

    GpuBuffer(const GpuBuffer&) = delete;
    GpuBuffer& operator=(const GpuBuffer&) = delete;

protected:
    friend class Device;
    GpuBuffer() = default;
    virtual ~GpuBuffer();
    bool Create(std::weak_ptr<detail::ContextToken> token, uint32_t target, uint32_t size, uint32_t usage);
    // The copy in memory again, read from OpenGL when it was dropped; false when it cannot be.
    bool EnsureCopy();
    // Called before a static buffer drops its copy, while the bytes are still there.
    virtual void BeforeDroppingCopy() {}

    std::weak_ptr<detail::ContextToken> m_token;
    std::vector<uint8_t>                m_bytes;  // empty while a static buffer's copy is dropped
    uint32_t                            m_size       = 0;
    uint32_t                            m_target     = 0;
    uint32_t                            m_name       = 0;
    uint32_t                            m_usage      = 0;
    uint32_t                            m_refCount   = 1;
    uint32_t                            m_lockOffset = 0;
    uint32_t                            m_lockSize   = 0;
    uint32_t                            m_lockFlags  = 0;
    bool                                m_locked     = false;
    bool                                m_changed    = true;  // written since last looked at
};

class VertexBuffer : public GpuBuffer {
public:
    uint32_t GetFvf() const { return m_fvf; }

private:
    friend class Device;
    VertexBuffer() = default;
    uint32_t m_fvf = 0;
};

class IndexBuffer : public GpuBuffer {
public:
    Format   GetFormat() const { return m_format; }  // Index16 or Index32
    uint32_t MaxIndex();                              // of the whole buffer, as last written
    // Whether base + every index of the range stays inside 0 .. limit - 1.
    bool     RangeWithin(uint32_t start, uint32_t count, int64_t base, uint64_t limit);

private:
    friend class Device;
    IndexBuffer() = default;
    void     BeforeDroppingCopy() override { MaxIndex(); }
    uint32_t IndexAt(size_t i) const;
    Format   m_format   = Format::Index16;
    uint32_t m_maxIndex = 0;
};

}  // namespace gfx
