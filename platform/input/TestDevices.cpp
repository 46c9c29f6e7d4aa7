/*
 * Simulates input for tests by two routes. A VirtualJoystick attaches a software device to SDL and
 * sets its raw axes, buttons and hats, with the pad setters translating to SDL's controller
 * numbering first. The Push functions fill in an SDL_Event by hand and queue it, with no device
 * behind it. Attach must succeed before the setters are used, since they hand the open joystick
 * straight to SDL.
 */
#include "platform/input/TestDevices.h"

#include <SDL.h>

#include <algorithm>

namespace inp {

namespace {

SDL_Joystick* Sdl(void* joystick) { return static_cast<SDL_Joystick*>(joystick); }

// Device indexes shift as joysticks come and go while the instance id stays, so the index is
// looked up when needed and not stored. Gives -1 when no device has the id.
int DeviceIndexOf(SDL_JoystickID id)
{
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

}  // namespace

// A device already held is given up first, so one object stands for at most one device, and a
// failed attach leaves it detached.
bool VirtualJoystick::Attach(Kind kind, const std::string& name, int axes, int buttons, int hats)
{
    Detach();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    switch (kind) {
    case Kind::Joystick: desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK; break;
    case Kind::Wheel:    desc.type = SDL_JOYSTICK_TYPE_WHEEL; break;
    case Kind::Pad:      desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER; break;
    }
    // The caller's counts are dropped for a pad: SetPadButton and SetPadAxis use SDL's controller
    // numbers as joystick numbers, so the layout has to match them.
    if (kind == Kind::Pad) {
        axes    = SDL_CONTROLLER_AXIS_MAX;
        buttons = SDL_CONTROLLER_BUTTON_MAX;
        hats    = 0;
    }
    desc.naxes    = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats    = static_cast<Uint16>(hats);
    m_name        = name;
    desc.name     = m_name.c_str();
    int index     = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return false;
    m_joystick = SDL_JoystickOpen(index);
    if (!m_joystick) {
        // Without this, a device that attached but would not open would stay in SDL's list with
        // nothing here to remove it.
        SDL_JoystickDetachVirtual(index);
        return false;
    }
    m_id = SDL_JoystickInstanceID(Sdl(m_joystick));
    return true;
}

void VirtualJoystick::Detach()
{
    if (!m_joystick)
        return;
    int index = DeviceIndexOf(m_id);
    SDL_JoystickClose(Sdl(m_joystick));
    if (index >= 0)
        SDL_JoystickDetachVirtual(index);
    m_joystick = nullptr;
    m_id       = -1;
}

void VirtualJoystick::SetAxis(int axis, int16_t value) { SDL_JoystickSetVirtualAxis(Sdl(m_joystick), axis, value); }

void VirtualJoystick::SetButton(int button, bool down)
{
    SDL_JoystickSetVirtualButton(Sdl(m_joystick), button, down ? 1 : 0);
}

void VirtualJoystick::SetHat(int hat, uint8_t bits) { SDL_JoystickSetVirtualHat(Sdl(m_joystick), hat, bits); }

void VirtualJoystick::SetPadButton(PadButton button, bool down)
{
    SDL_GameControllerButton b = SDL_CONTROLLER_BUTTON_INVALID;
    // A value that combines several bits matches no case and presses nothing.
    switch (button) {
    case kPadDPadUp:        b = SDL_CONTROLLER_BUTTON_DPAD_UP; break;
    case kPadDPadDown:      b = SDL_CONTROLLER_BUTTON_DPAD_DOWN; break;
    case kPadDPadLeft:      b = SDL_CONTROLLER_BUTTON_DPAD_LEFT; break;
    case kPadDPadRight:     b = SDL_CONTROLLER_BUTTON_DPAD_RIGHT; break;
    case kPadStart:         b = SDL_CONTROLLER_BUTTON_START; break;
    case kPadBack:          b = SDL_CONTROLLER_BUTTON_BACK; break;
    case kPadLeftThumb:     b = SDL_CONTROLLER_BUTTON_LEFTSTICK; break;
    case kPadRightThumb:    b = SDL_CONTROLLER_BUTTON_RIGHTSTICK; break;
    case kPadLeftShoulder:  b = SDL_CONTROLLER_BUTTON_LEFTSHOULDER; break;
    case kPadRightShoulder: b = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER; break;
    case kPadA:             b = SDL_CONTROLLER_BUTTON_A; break;
    case kPadB:             b = SDL_CONTROLLER_BUTTON_B; break;
    case kPadX:             b = SDL_CONTROLLER_BUTTON_X; break;
    case kPadY:             b = SDL_CONTROLLER_BUTTON_Y; break;
    }
    if (b != SDL_CONTROLLER_BUTTON_INVALID)
        SetButton(b, down);
}

void VirtualJoystick::SetPadAxis(PadAxis axis, int16_t value)
{
    static constexpr SDL_GameControllerAxis kAxes[] = {
        SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
        SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    // Worked in 32 bits: a trigger at 0 gives -32768, 16384 gives 0 and 32767 gives 32767. Thumb
    // values pass through unchanged.
    int32_t raw = value;
    // A virtual trigger travels the whole axis, which the controller halves.
    if (axis == PadAxis::LeftTrigger || axis == PadAxis::RightTrigger)
        raw = std::clamp<int32_t>(value, 0, 32767) * 65535 / 32767 - 32768;
    SetAxis(kAxes[static_cast<int>(axis)], static_cast<int16_t>(raw));
}

// Fills in the scancode but not the key symbol, so a reader has to go by scancode. A queued event
// does not change what SDL_GetKeyboardState shows.
void PushKey(uint8_t keyCode, bool down)
{
    SDL_Event e{};
    e.type                = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state           = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(ScancodeFromKeyCode(keyCode));
    SDL_PushEvent(&e);
}

void PushMouseMotion(int dx, int dy)
{
    SDL_Event e{};
    e.type        = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
}

void PushMouseButton(int button, bool down)
{
    // SDL numbers the buttons differently: index 1, right, is its button 3, and index 2, middle,
    // is its button 2.
    static constexpr uint8_t kButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1,
                                           SDL_BUTTON_X2};
    if (button < 0 || button >= 5)
        return;
    SDL_Event e{};
    e.type          = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = kButtons[button];
    e.button.state  = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    SDL_PushEvent(&e);
}

void PushMouseWheel(int notches)
{
    SDL_Event e{};
    e.type           = SDL_MOUSEWHEEL;
    e.wheel.y        = notches;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}

}  // namespace inp
