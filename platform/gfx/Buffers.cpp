#include "platform/gfx/Buffers.h"

#include "platform/gfx/DrawState.h"
#include "platform/gfx/States.h"

#include <algorithm>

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
    if (token && m_name && token->MakeCurrent())
        glDeleteBuffers(1, &m_name);
}

bool GpuBuffer::Create(std::weak_ptr<detail::ContextToken> token, uint32_t target, uint32_t size, uint32_t usage)
{
    m_token = std::move(token);
    m_target = target;
    m_usage = usage;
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
    if (m_locked || offset > m_bytes.size())
        return kInvalidCall;
    if (size == 0)
        size = static_cast<uint32_t>(m_bytes.size()) - offset;
    if (static_cast<uint64_t>(offset) + size > m_bytes.size())
        return kInvalidCall;
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    *data = m_bytes.data() + offset;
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
    return kOk;
}

}  // namespace gfx
