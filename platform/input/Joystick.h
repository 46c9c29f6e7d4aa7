#pragma once
// Joysticks and wheels: devices that are not game pads (game pads are read through Pad.h only,
// so a pad is never seen twice). States keep the layout game code binds to: six axes, two
// sliders, four hats and 32 buttons.

#include "platform/input/Force.h"
#include "platform/input/Input.h"

#include <memory>

namespace inp {

struct Guid {
    uint8_t bytes[16] = {};
    bool operator==(const Guid&) const = default;
};

// What kind of device a controller is, numbered as the game's controller defaults compare them.
enum DeviceKind : uint8_t {
    kDeviceJoystick     = 0x14,  // sticks, and devices that say nothing of what they are
    kDeviceGamepad      = 0x15,
    kDeviceDriving      = 0x16,  // wheels with their pedals
    kDeviceSupplemental = 0x1C,  // dance mats, guitars, drum kits
};

struct DeviceInstance {
    Guid instanceGuid;           // the product's with the device's ordinal among equal products
    Guid productGuid;            // SDL's joystick GUID
    uint32_t devType = 0;        // low byte: the DeviceKind
    char instanceName[260] = {};
    char productName[260]  = {};
};

inline constexpr uint32_t kHatCentred = 0xFFFFFFFFu;

struct JoystickState {
    int32_t  lX = 0, lY = 0, lZ = 0;     // axes 0..2, scaled to the range set
    int32_t  lRx = 0, lRy = 0, lRz = 0;  // axes 3..5
    int32_t  rglSlider[2] = {};          // axes 6 and 7
    uint32_t rgdwPOV[4]   = {kHatCentred, kHatCentred, kHatCentred, kHatCentred};  // 1/100 degree clockwise from up
    uint8_t  rgbButtons[32] = {};        // 0x80 = down
};

inline constexpr int kJoystickAxes = 8;  // six axes, then the two sliders

int  JoystickDeviceCount();            // every attached device, pads included
bool IsPadDevice(int deviceIndex);     // read through Pad.h instead
bool GetDeviceInstance(int deviceIndex, DeviceInstance& out);

class Joystick {
public:
    static std::unique_ptr<Joystick> Open(int deviceIndex);  // null for a pad or a failure
    ~Joystick();
    Joystick(const Joystick&) = delete;
    Joystick& operator=(const Joystick&) = delete;

    int    AxisCount() const;                         // axes present, at most kJoystickAxes
    bool   SetAxisRange(int axis, int32_t minimum, int32_t maximum);
    bool   SetDeadZone(int32_t tenThousandths);       // share of each half-range reported as centre

    Status Acquire();  // Failed once the device is unplugged
    void   Unacquire();
    Status Poll(JoystickState& out);

    int    ForceAxes() const;  // constant-force actuator axes, 0 without force feedback
    std::unique_ptr<ConstantForce> CreateConstantForce(int axes);

private:
    Joystick() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace inp
