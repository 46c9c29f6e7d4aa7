#pragma once
// A signalable event for worker threads (the music stream waits on one), with the Win32 choice of
// automatic or manual reset.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sys {

class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false)
        : m_manualReset(manualReset), m_signalled(initialState) {}

    void Set();
    void Reset();
    bool Wait(uint32_t timeoutMs);  // true when signalled; an automatic event is reset by the wake
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    std::mutex              m_mutex;
    std::condition_variable m_cv;
    bool                    m_manualReset;
    bool                    m_signalled;
};

}  // namespace sys
