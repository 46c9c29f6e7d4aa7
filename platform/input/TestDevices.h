#pragma once
// Test hooks: devices that exist only in software (SDL virtual joysticks) and input pushed into
// the event queue as if a user had typed, moved or clicked. Need Init.

#include "platform/input/KeyCodes.h"
#include "platform/input/Pad.h"

#include <cstdint>
#include <string>

namespace inp {

enum HatBits : uint8_t { kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8 };
// Values as a controller reports them: thumbs -32768..32767 (down positive), triggers 0..32767.
enum class PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

class VirtualJoystick {
public:
    enum class Kind { Joystick, Wheel, Pad };

    VirtualJoystick() = default;
    ~VirtualJoystick() { Detach(); }
    VirtualJoystick(const VirtualJoystick&) = delete;
    VirtualJoystick& operator=(const VirtualJoystick&) = delete;

    // A pad always has the six pad axes and fifteen buttons of a standard controller.
    bool Attach(Kind kind, const std::string& name, int axes = 8, int buttons = 32, int hats = 4);
    void Detach();
    bool IsAttached() const { return m_joystick != nullptr; }

    void SetAxis(int axis, int16_t value);     // -32768..32767
    void SetButton(int button, bool down);
    void SetHat(int hat, uint8_t bits);        // HatBits
    void SetPadButton(PadButton button, bool down);
    void SetPadAxis(PadAxis axis, int16_t value);

private:
    void*       m_joystick = nullptr;  // SDL_Joystick
    int32_t     m_id       = -1;
    std::string m_name;
};

void PushKey(uint8_t keyCode, bool down);
void PushMouseMotion(int dx, int dy);
void PushMouseButton(int button, bool down);  // 0 left, 1 right, 2 middle, 3 and 4 the side buttons
void PushMouseWheel(int notches);

}  // namespace inp
