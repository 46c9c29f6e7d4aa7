/*
 * Keeps a byte copy in memory beside each OpenGL buffer and moves data between the two. Lock makes
 * sure the copy exists and returns a pointer into it; Unlock uploads the locked part and, for a
 * static buffer, then frees the copy. Index buffers also cache their largest index, so that most
 * range checks need no scan. OpenGL is reached through a weak token, which has to be locked and
 * made current before a call on an existing buffer.
 */
#include "platform/gfx/Buffers.h"

#include "platform/gfx/DrawState.h"
#include "platform/gfx/States.h"

#include <algorithm>
#include <cstring>

namespace gfx {

uint32_t GpuBuffer::Release()
{
    uint32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

GpuBuffer::~GpuBuffer()
{
    std::shared_ptr<detail::ContextToken> token = m_token.lock();
    // The name can be deleted only with its context current. Once the token has expired there is
    // no context left to delete it from.
    if (token && m_name && token->MakeCurrent())
        glDeleteBuffers(1, &m_name);
}

bool GpuBuffer::Create(std::weak_ptr<detail::ContextToken> token, uint32_t target, uint32_t size, uint32_t usage)
{
    m_token = std::move(token);
    m_target = target;
    m_usage = usage;
    m_size = size;
    m_bytes.assign(size, 0);
    glGenBuffers(1, &m_name);
    glBindBuffer(target, m_name);
    glBufferData(target, size, nullptr, (usage & kUsageDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    bool ok = glGetError() == GL_NO_ERROR;
    glBindBuffer(target, 0);
    return ok;
}

Result GpuBuffer::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags)
{
    if (!data)
        return kInvalidCall;
    *data = nullptr;
    // An offset equal to the size passes: with size 0 it gives an empty lock, and Unlock then
    // uploads nothing unless the lock was a discard.
    if (m_locked || offset > m_size)
        return kInvalidCall;
    if (size == 0)
        size = m_size - offset;
    // The sum is made in 64 bits, so a large offset plus size cannot wrap round and pass.
    if (static_cast<uint64_t>(offset) + size > m_size || !EnsureCopy())
        return kInvalidCall;
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    *data = m_bytes.data() + offset;
    // Makes the next MaxIndex scan the bytes again. A read-only lock keeps the cached value.
    if (!(flags & kLockBufferReadOnly))
        m_changed = true;
    return kOk;
}

Result GpuBuffer::Unlock()
{
    if (!m_locked)
        return kInvalidCall;
    m_locked = false;
    if (m_lockFlags & kLockBufferReadOnly)
        return kOk;
    std::shared_ptr<detail::ContextToken> token = m_token.lock();
    if (!token || !token->MakeCurrent())
        return kOk;  // the device is gone; nothing draws from this any more
    // The element buffer binding belongs to the vertex array: use the copy target for both.
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_name);
    if (m_lockFlags & kLockBufferDiscard)
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(m_bytes.size()), m_bytes.data(),
                     (m_usage & kUsageDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    else if (m_lockSize > 0)
        glBufferSubData(GL_COPY_WRITE_BUFFER, m_lockOffset, m_lockSize, m_bytes.data() + m_lockOffset);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // The copy goes only after an upload without an error; otherwise it stays as the one sure
    // source of the bytes.
    if (!(m_usage & kUsageDynamic) && glGetError() == GL_NO_ERROR) {
        // An index buffer finds its largest index here, while the bytes are at hand, which saves
        // reading them back at the first draw check.
        BeforeDroppingCopy();
        std::vector<uint8_t>().swap(m_bytes);
    }
    return kOk;
}

bool GpuBuffer::EnsureCopy()
{
    if (HoldsCopy())
        return true;
    std::shared_ptr<detail::ContextToken> token = m_token.lock();
    if (!token || !token->MakeCurrent())
        return false;
    m_bytes.assign(m_size, 0);
    glBindBuffer(GL_COPY_READ_BUFFER, m_name);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(m_size), m_bytes.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        // Emptied again so that HoldsCopy does not take the zero fill for the buffer's contents.
        std::vector<uint8_t>().swap(m_bytes);
        return false;
    }
    return true;
}

uint32_t IndexBuffer::IndexAt(size_t i) const
{
    if (m_format == Format::Index32) {
        uint32_t v = 0;
        memcpy(&v, m_bytes.data() + i * 4, 4);
        return v;
    }
    uint16_t v = 0;
    memcpy(&v, m_bytes.data() + i * 2, 2);
    return v;
}

uint32_t IndexBuffer::MaxIndex()
{
    if (m_changed && EnsureCopy()) {
        size_t count = m_bytes.size() / (m_format == Format::Index32 ? 4 : 2);
        m_maxIndex = 0;
        for (size_t i = 0; i < count; ++i)
            m_maxIndex = std::max(m_maxIndex, IndexAt(i));
        m_changed = false;
    }
    return m_maxIndex;
}

// With base 100, a largest index of 49 and limit 150, 149 fits and no scan is needed; with limit
// 140 the range itself is scanned, since its own indices may be smaller. A negative base always
// scans, as a small index could fall below zero. IndexAt does no bounds check, so start + count
// must stay inside the buffer.
bool IndexBuffer::RangeWithin(uint32_t start, uint32_t count, int64_t base, uint64_t limit)
{
    if (base >= 0 && static_cast<uint64_t>(base) + MaxIndex() < limit)
        return true;  // the whole buffer fits: no need to look at the range
    if (!EnsureCopy())
        return false;
    for (size_t i = start; i < static_cast<size_t>(start) + count; ++i) {
        int64_t v = base + IndexAt(i);
        if (v < 0 || static_cast<uint64_t>(v) >= limit)
            return false;
    }
    return true;
}

}  // namespace gfx
