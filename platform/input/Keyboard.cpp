#include "platform/input/Keyboard.h"

#include "platform/input/InputInternal.h"

#include <cstring>

namespace inp {

std::unique_ptr<Keyboard> Keyboard::Create()
{
    if (!IsInitialised())
        return nullptr;
    return std::unique_ptr<Keyboard>(new Keyboard());
}

Status Keyboard::Acquire()
{
    if (m_lostAcquires > 0) {
        --m_lostAcquires;
        return Status::InputLost;
    }
    m_lost     = false;
    m_acquired = true;
    return Status::Ok;
}

void Keyboard::Unacquire() { m_acquired = false; }

Status Keyboard::GetState(uint8_t (&keys)[256])
{
    if (m_lost)
        return Status::InputLost;
    if (!m_acquired)
        return Status::NotAcquired;
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    std::memcpy(keys, state.keys, sizeof keys);
    return Status::Ok;
}

void Keyboard::SimulateLoss(int lostAcquires)
{
    m_lost         = true;
    m_acquired     = false;
    m_lostAcquires = lostAcquires;
}

}  // namespace inp
