#pragma once

#include <cstdint>

enum EGameState : int32_t {
    FrontEnd = 0,  // menus; no race world is loaded
    Racing   = 1,  // a race world is loaded and simulated
    Paused   = 2,  // a race world is loaded, the in-race menu is open, nothing is simulated
};

extern const float g_UpdatesPerSecond;  // 49 race steps a second
extern float       g_InterpolationAlpha;  // (0, 1]: how far the drawn frame is past the previous step
extern bool        g_IsHosting;           // this machine hosts a network session
extern bool        g_IsNetworkClient;     // this machine is a client of a session (a host is too)
