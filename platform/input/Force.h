#pragma once
// A constant-force effect on one or two actuator axes. Directions are cartesian; magnitudes run
// to 10000 for full force. The effect remembers what it last applied, which is what game code
// and tests can check on any device.

#include <cstdint>
#include <memory>
#include <string>

namespace inp {

inline constexpr int32_t kForceFull = 10000;

struct ForceParameters {
    int     axes         = 0;
    int32_t direction[2] = {};
    int32_t magnitude    = 0;
    int     starts       = 0;  // times the effect was (re)started
    bool    running      = false;
};

class ConstantForce {
public:
    virtual ~ConstantForce() = default;
    // Sets direction and magnitude; start (re)starts the effect with them.
    virtual bool Set(const int32_t (&direction)[2], int32_t magnitude, bool start) = 0;
    virtual void Stop() = 0;
    const ForceParameters& Applied() const { return m_applied; }

protected:
    ForceParameters m_applied;
};

// Test hook: a joystick with this name that has no motor of its own gets a stand-in with this
// many axes, which only records what it is asked to do. Nothing virtual can shake here.
void AttachFakeForceMotor(const std::string& joystickName, int axes);
void DetachFakeForceMotors();

}  // namespace inp
