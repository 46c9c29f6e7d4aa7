/*
 * Set, Reset and Wait share one flag guarded by the mutex, and waiters sleep on the condition
 * variable until it is up.
 */
#include "platform/system/Event.h"

#include <chrono>

namespace sys {

void Event::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    if (m_manualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_signalled; };
    if (timeoutMs == kInfinite)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // Cleared while the lock is still held, so one Set lets one waiter through.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

}  // namespace sys
