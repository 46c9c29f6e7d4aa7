#pragma once
// State the event watch shares with the devices. Events may be pushed from any thread.

#include "platform/input/Mouse.h"

#include <deque>
#include <mutex>

namespace inp::detail {

struct EventState {
    std::mutex            mutex;
    uint8_t               keys[256]                = {};
    uint8_t               buttons[kMouseButtons]   = {};
    std::deque<MouseData> mouseEvents;
    bool                  mouseBuffering           = false;
    int                   mouseBufferSize          = 0;
};

EventState& TheEventState();

}  // namespace inp::detail

namespace inp {

bool HapticAvailable();  // the haptic subsystem started

}  // namespace inp
