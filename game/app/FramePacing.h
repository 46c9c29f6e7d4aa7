#pragma once
// Frames outside a race are paced to the display's refresh: the menus and a paused race change
// little from one frame to the next, and drawing them flat out keeps a core busy for nothing.
// A race runs flat out, as its fixed steps and interpolation want.

#include "game/app/GameState.h"

#include <cstdint>

constexpr float kDefaultRefreshHz = 60.0f;   // a display that does not say: the usual refresh
constexpr float kMinRefreshHz     = 30.0f;   // reports outside these are taken as unknown
constexpr float kMaxRefreshHz     = 360.0f;

// Least seconds from one frame's start to the next outside a race, for a display refresh in Hz
// (0 when unknown).
float IdleFrameSeconds(uint32_t refreshHz);

// Seconds to wait before the next frame starts: 0 in a race, without a budget, or once the
// budget has passed.
float IdleFrameWait(EGameState state, float budgetSeconds, float sinceLastFrameSeconds);
