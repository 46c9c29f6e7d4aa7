/*
 * Hands out copies of the key bytes in the shared event state, gated by this object's own
 * acquisition state.
 */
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
    if (m_state.Refused())
        return Status::InputLost;
    m_state.acquired = true;
    return Status::Ok;
}

void Keyboard::Unacquire() { m_state.acquired = false; }

Status Keyboard::GetState(uint8_t (&keys)[256])
{
    if (const Status status = m_state.ReadStatus(); status != Status::Ok)
        return status;
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    // Copying under the lock makes the 256 bytes one consistent snapshot, even if another thread
    // is pushing events.
    std::memcpy(keys, state.keys, sizeof keys);
    return Status::Ok;
}

void Keyboard::SimulateLoss(int lostAcquires)
{
    m_state.Lose(lostAcquires);
}

}  // namespace inp
