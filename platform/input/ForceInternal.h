#pragma once
// Makers of the two kinds of constant force: SDL haptics and the test stand-in.

#include "platform/input/Force.h"

#include <string>

struct _SDL_Haptic;

namespace inp::detail {

int                            FakeMotorAxes(const std::string& joystickName);  // 0 without one
std::unique_ptr<ConstantForce> CreateFakeForce(int axes);
std::unique_ptr<ConstantForce> CreateHapticForce(_SDL_Haptic* haptic, int axes);  // null on failure

}  // namespace inp::detail
