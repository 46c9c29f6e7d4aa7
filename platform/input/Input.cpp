/*
 * Starts SDL's input subsystems under a use count and mirrors keyboard and mouse events into one
 * shared EventState. While the layer is up, WatchEvents takes the state's mutex, stores keys and
 * buttons as 0x80 or 0, and appends mouse changes when buffering is on. Init clears the state
 * before it adds the watch, and the last Shutdown removes the watch before it closes anything
 * else.
 */
#include "platform/input/Input.h"

#include "platform/input/InputInternal.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/Pad.h"

#include <SDL.h>

namespace inp {

namespace detail {

EventState& TheEventState()
{
    static EventState state;
    return state;
}

}  // namespace detail

namespace {

int  g_initCount = 0;
bool g_haptic    = false;

// SDL numbers the middle button before the right one; here right is 1 and middle is 2. Buttons 6
// to 8 become 5 to 7, and -1 means the button is ignored.
int MouseButtonIndex(uint8_t sdlButton)
{
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:   return 0;
    case SDL_BUTTON_RIGHT:  return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1:     return 3;
    case SDL_BUTTON_X2:     return 4;
    default:                return sdlButton >= 6 && sdlButton <= 8 ? sdlButton - 1 : -1;
    }
}

// The caller must hold the state's mutex, as nothing is locked here.
void BufferMouse(detail::EventState& state, MouseObject object, int32_t value)
{
    if (!state.mouseBuffering)
        return;
    if (static_cast<int>(state.mouseEvents.size()) >= state.mouseBufferSize)
        return;  // overflow: the newest are lost, as a full device buffer loses them
    state.mouseEvents.push_back(MouseData{object, value});
}

int SDLCALL WatchEvents(void*, SDL_Event* e)
{
    detail::EventState& state = detail::TheEventState();
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        uint8_t code = KeyCodeFromScancode(e->key.keysym.scancode);
        // Code 0 stands for a key without a code here, so it must not touch the table.
        if (code) {
            std::lock_guard lock(state.mutex);
            state.keys[code] = e->type == SDL_KEYDOWN ? 0x80 : 0;
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        // Mouse events that SDL makes up from touches are skipped, here and for buttons.
        if (e->motion.which == SDL_TOUCH_MOUSEID)
            break;
        std::lock_guard lock(state.mutex);
        // One motion gives up to two entries, X before Y; a move of (5, 0) gives only X with 5.
        if (e->motion.xrel)
            BufferMouse(state, MouseObject::X, e->motion.xrel);
        if (e->motion.yrel)
            BufferMouse(state, MouseObject::Y, e->motion.yrel);
        break;
    }
    case SDL_MOUSEWHEEL: {
        int32_t notches = e->wheel.y;
        // Undoes the reversed sign of flipped scrolling, so a direction means the same on every
        // setup; -2 notches are then stored as -240.
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            notches = -notches;
        if (notches) {
            std::lock_guard lock(state.mutex);
            BufferMouse(state, MouseObject::Wheel, notches * 120);
        }
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int index = MouseButtonIndex(e->button.button);
        if (index < 0 || e->button.which == SDL_TOUCH_MOUSEID)
            break;
        uint8_t value = e->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
        std::lock_guard lock(state.mutex);
        // The button state is kept even when buffering is off or the buffer is full. The cast
        // below needs the button values of MouseObject to be consecutive.
        state.buttons[index] = value;
        BufferMouse(state, static_cast<MouseObject>(static_cast<int>(MouseObject::Button0) + index), value);
        break;
    }
    default:
        break;
    }
    // SDL ignores what an event watch returns, so this filters nothing.
    return 1;
}

}  // namespace

bool Init()
{
    // Later calls only add to the count and leave the key and mouse state alone.
    if (g_initCount > 0) {
        ++g_initCount;
        return true;
    }
    // On failure the count stays 0, so no Shutdown is owed.
    if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) < 0)
        return false;
    // Devices are read by polling; their events would only fill the queue.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    g_haptic = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;  // no haptics: no force feedback, still input
    {
        detail::EventState& state = detail::TheEventState();
        std::lock_guard lock(state.mutex);
        for (uint8_t& key : state.keys)
            key = 0;
        for (uint8_t& button : state.buttons)
            button = 0;
        state.mouseEvents.clear();
        state.mouseBuffering = false;
    }
    SDL_AddEventWatch(WatchEvents, nullptr);
    g_initCount = 1;
    return true;
}

void Shutdown()
{
    // Calls without a matching Init do nothing, and only the last matching one goes on to tear
    // down.
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    SDL_DelEventWatch(WatchEvents, nullptr);
    // Pads are closed while their subsystems are still running.
    ClosePads();
    // SDL counts subsystem starts, so haptics are quit only if Init managed to start them.
    if (g_haptic)
        SDL_QuitSubSystem(SDL_INIT_HAPTIC);
    g_haptic = false;
    SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

bool IsInitialised() { return g_initCount > 0; }

bool HapticAvailable() { return g_haptic; }

}  // namespace inp
