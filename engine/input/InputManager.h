#pragma once
// Polled access to the keyboard, the mouse, up to 16 joysticks and wheels with a constant-force
// effect, and the four game pads. Game pads are read as pads only, never also as joysticks.
// Window thread only.

#include "platform/input/Force.h"
#include "platform/input/Joystick.h"
#include "platform/input/Pad.h"

#include <cstdint>
#include <memory>

namespace inp { class Keyboard; class Mouse; }
namespace sys { class Window; }

// The names the game code binds against.
using DIJOYSTATE       = inp::JoystickState;
using XINPUT_STATE     = inp::PadState;
using DIDEVICEINSTANCE = inp::DeviceInstance;

enum ESnapshotType : int32_t { kSnapshotKeyboard = 0, kSnapshotJoystick = 1, kSnapshotXInput = 2 };

struct InputSnapshot {
    int32_t      type        = kSnapshotKeyboard;
    int32_t      deviceIndex = 0;    // pads: joystick count + pad number + 2
    uint8_t      keys[256]   = {};   // by key code, bit 7 = down
    DIJOYSTATE   joystick;           // axes in -1000..1000
    XINPUT_STATE pad;                // zero when the pad is not connected
    bool         padConnected = false;

    bool IsKeyboard() const { return type == kSnapshotKeyboard; }
    bool IsXInput() const { return type == kSnapshotXInput; }
};

struct MouseEvent {
    int32_t dx         = 0;
    int32_t dy         = 0;
    int32_t dz         = 0;   // wheel, 120 a notch
    uint8_t buttons[8] = {};  // every button as of this event, bit 7 = down
};
static_assert(sizeof(MouseEvent) == 20);

struct JoystickSlot {
    std::unique_ptr<inp::Joystick>      device;
    DIDEVICEINSTANCE                    instance;
    std::unique_ptr<inp::ConstantForce> forceEffect;  // null: no force feedback
    int32_t                             forceAxes = 0;  // 0..2
};

class CInputManager {
public:
    static constexpr int kMaxJoysticks    = 16;
    static constexpr int kPads            = 4;
    static constexpr int kMouseBufferSize = 32;
    static constexpr int kPadRetryPolls   = 100;  // an absent pad is read on the poll after these

    CInputManager();
    virtual ~CInputManager();
    CInputManager(const CInputManager&) = delete;
    CInputManager& operator=(const CInputManager&) = delete;

    bool  Init(sys::Window* window, bool exclusiveMouse);  // false: nothing is left open
    void  Shutdown();

    bool  PollKeyboard(InputSnapshot& snapshot);
    bool  PollJoystick(InputSnapshot& snapshot, int i);  // i past the joysticks: pad i - count
    bool  PollXInputPad(InputSnapshot& snapshot, int pad);
    bool  PollMouse();
    int   GetMouseEventCount() const { return m_mouseEventCount; }
    const MouseEvent& GetMouseEvent(int i) const;    // a zero event outside the last poll's
    const MouseEvent* GetMouseEvents() const { return m_mouseEvents; }

    int   GetJoystickCount() const { return m_joystickCount; }
    const DIDEVICEINSTANCE* GetJoystickInstance(int i) const;
    const char* GetControllerName(int i) const;
    uint8_t     GetControllerType(int i) const;  // the controller's inp::DeviceKind; 0 past the controllers
    // The kinds of the attached controllers in slot order, from the manager that holds the input
    // layer; returns how many it wrote (none without one). The game's options ask it for their defaults.
    static int  QueryControllerTypes(uint8_t* types, int maxCount);
    bool  HasForceFeedback(int i) const;
    void  SetForce(int i, int x, int y);
    const inp::ConstantForce* GetForceEffect(int i) const;  // what the motor was last told

    bool  AcquireDevice(inp::Keyboard* device);
    bool  AcquireDevice(inp::Mouse* device);
    bool  AcquireDevice(inp::Joystick* device);
    bool  AcquireJoystick(int i);
    void  UnacquireMouse();

    inp::Keyboard* GetKeyboardDevice() { return m_keyboard.get(); }
    inp::Mouse*    GetMouseDevice() { return m_mouse.get(); }

private:
    struct PadRecord {
        XINPUT_STATE last;
        bool         connected = false;
        int32_t      retry     = 0;
    };

    bool EnumJoysticksCallback(int deviceIndex);
    bool AddJoystick(std::unique_ptr<inp::Joystick> device, const DIDEVICEINSTANCE& instance);

    std::unique_ptr<inp::Keyboard> m_keyboard;
    std::unique_ptr<inp::Mouse>    m_mouse;
    JoystickSlot                   m_joysticks[kMaxJoysticks];
    int                            m_joystickCount = 0;
    PadRecord                      m_pads[kPads];
    int                            m_mouseEventCount = 0;
    bool                           m_started         = false;  // this object holds the input layer
    MouseEvent                     m_mouseEvents[kMouseBufferSize];
};
