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

namespace detail {

// Acquired and lost, as the keyboard and the mouse keep them.
struct Acquisition {
    bool acquired     = false;
    bool lost         = false;
    int  lostAcquires = 0;  // acquires still refused after a simulated loss

    // True while a simulated loss still refuses acquires; otherwise the loss is over.
    bool Refused()
    {
        if (lostAcquires > 0) {
            --lostAcquires;
            return true;
        }
        lost = false;
        return false;
    }
    // Whether the device may be read now.
    Status ReadStatus() const { return lost ? Status::InputLost : (acquired ? Status::Ok : Status::NotAcquired); }
    void   Lose(int refusedAcquires)
    {
        lost         = true;
        acquired     = false;
        lostAcquires = refusedAcquires;
    }
};

}  // namespace detail

}  // namespace inp
