#include "platform/input/Mouse.h"

#include "platform/input/InputInternal.h"

#include <SDL.h>

#include <cstring>

namespace inp {

std::unique_ptr<Mouse> Mouse::Create(bool exclusive)
{
    if (!IsInitialised())
        return nullptr;
    return std::unique_ptr<Mouse>(new Mouse(exclusive));
}

Mouse::~Mouse() { Unacquire(); }

void Mouse::SetBufferSize(int events)
{
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    state.mouseBufferSize = events < 0 ? 0 : events;
    while (static_cast<int>(state.mouseEvents.size()) > state.mouseBufferSize)
        state.mouseEvents.pop_back();
}

Status Mouse::Acquire()
{
    if (m_lostAcquires > 0) {
        --m_lostAcquires;
        return Status::InputLost;
    }
    m_lost = false;
    if (!m_acquired) {
        m_acquired = true;
        detail::EventState& state = detail::TheEventState();
        std::lock_guard lock(state.mutex);
        state.mouseBuffering = true;
    }
    // Without a window there is nothing to capture; the events still arrive.
    if (m_exclusive && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_SetRelativeMouseMode(SDL_TRUE);
    return Status::Ok;
}

void Mouse::Unacquire()
{
    if (!m_acquired)
        return;
    m_acquired = false;
    {
        detail::EventState& state = detail::TheEventState();
        std::lock_guard lock(state.mutex);
        state.mouseBuffering = false;
        state.mouseEvents.clear();
    }
    if (m_exclusive && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_SetRelativeMouseMode(SDL_FALSE);
}

Status Mouse::GetData(MouseData* out, int& count)
{
    int wanted = count;
    count      = 0;
    if (m_lost)
        return Status::InputLost;
    if (!m_acquired)
        return Status::NotAcquired;
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    while (count < wanted && !state.mouseEvents.empty()) {
        out[count++] = state.mouseEvents.front();
        state.mouseEvents.pop_front();
    }
    return Status::Ok;
}

Status Mouse::GetState(uint8_t (&buttons)[kMouseButtons])
{
    if (m_lost)
        return Status::InputLost;
    if (!m_acquired)
        return Status::NotAcquired;
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    std::memcpy(buttons, state.buttons, sizeof buttons);
    return Status::Ok;
}

void Mouse::Flush()
{
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    state.mouseEvents.clear();
}

void Mouse::SimulateLoss(int lostAcquires)
{
    Unacquire();
    m_lost         = true;
    m_lostAcquires = lostAcquires;
}

}  // namespace inp
