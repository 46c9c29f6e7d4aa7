#pragma once
// The input layer on SDL2: keyboard, buffered mouse, joysticks and wheels, game pads and constant
// force. Devices behave like acquired devices: a device that is not acquired, or has lost its
// input, refuses to be read until it is acquired again.
//
// Keyboard and mouse are fed by an SDL event watch, so they see events as they are queued (real or
// pushed), whoever drains the queue afterwards.

#include <cstdint>

namespace inp {

enum class Status {
    Ok,
    NotAcquired,  // read before Acquire, or after Unacquire
    InputLost,    // the device was taken away; Acquire again
    Failed,       // gone for good (unplugged)
};

// Starts the joystick, game-controller and (when it can) haptic subsystems and the event watch.
// Counted: every successful Init needs one Shutdown.
bool Init();
void Shutdown();
bool IsInitialised();

}  // namespace inp
