/*
 * Takes mouse events and button bytes from the shared event state and decides when this object may
 * read them. Acquire turns buffering on and, for an exclusive mouse with SDL video running,
 * relative mode; Unacquire undoes both and discards what is queued. The queue, its size limit and
 * its switch belong to the shared state, not to the object.
 */
#include "platform/input/Mouse.h"

#include "platform/input/InputInternal.h"
#include "platform/system/Window.h"

#include <SDL.h>

#include <cstring>

namespace inp {

namespace {

int g_foregroundOverride = -1;

}  // namespace

void SetForegroundOverride(int foreground) { g_foregroundOverride = foreground; }

std::unique_ptr<Mouse> Mouse::Create(bool exclusive, sys::Window* window)
{
    if (!IsInitialised())
        return nullptr;
    return std::unique_ptr<Mouse>(new Mouse(exclusive, window));
}

Mouse::Mouse(bool exclusive, sys::Window* window)
    : m_exclusive(exclusive), m_hasWindow(window != nullptr), m_windowId(window ? window->Id() : 0)
{
}

bool Mouse::InForeground() const
{
    if (g_foregroundOverride >= 0)
        return g_foregroundOverride != 0;
    if (!m_hasWindow)
        return true;
    sys::Window* window = sys::Window::FromId(m_windowId);
    // A mouse whose window no longer exists counts as in the background, while one made without a
    // window counts as in front. m_hasWindow keeps the two cases apart.
    if (!window)
        return false;
    // Without a window manager nothing hands out focus: the window is the one in front.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0))
        return true;
    return window->HasFocus();
}

// Without this, buffering and the pointer capture would outlast the object.
Mouse::~Mouse() { Unacquire(); }

void Mouse::SetBufferSize(int events)
{
    detail::EventState& state = detail::TheEventState();
    std::lock_guard lock(state.mutex);
    state.mouseBufferSize = events < 0 ? 0 : events;
    // Shrinking drops the newest events: with X, Y and Wheel queued and a new size of 2, Wheel
    // goes and the older two remain.
    while (static_cast<int>(state.mouseEvents.size()) > state.mouseBufferSize)
        state.mouseEvents.pop_back();
}

Status Mouse::Acquire()
{
    if (m_state.Refused())
        return Status::InputLost;
    if (!InForeground())
        return Status::NotAcquired;  // another application has the mouse
    if (!m_state.acquired) {
        m_state.acquired = true;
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
    if (!m_state.acquired)
        return;
    m_state.acquired = false;
    {
        // The inner scope releases the mutex before SDL is called below, so an event raised during
        // that call does not meet a lock this thread still holds.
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
    // count is cleared before the checks, so each early return reports no events.
    int wanted = count;
    count      = 0;
    // Losing the foreground is noticed here, on reading. Unacquire empties the queue, so events
    // from before the loss are not delivered.
    if (m_state.acquired && !InForeground()) {
        Unacquire();
        return Status::InputLost;
    }
    if (const Status status = m_state.ReadStatus(); status != Status::Ok)
        return status;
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
    if (const Status status = m_state.ReadStatus(); status != Status::Ok)
        return status;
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
    // Released first, so the simulated loss also drops queued events and frees the pointer.
    Unacquire();
    m_state.Lose(lostAcquires);
}

}  // namespace inp
