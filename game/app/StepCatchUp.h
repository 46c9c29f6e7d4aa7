#pragma once
// The fixed-step catch-up of the race: how many steps a frame runs and how far between the last
// two steps the frame is drawn.

#include <cstdint>

constexpr int32_t kMaxStepLag        = 16;  // steps a single-player frame may catch up
constexpr int32_t kMaxStepLagSession = 60;  // the same in a network session (host or client)

struct StepCatchUp {
    int32_t target = 0;     // the count of steps that should be done by now
    int32_t stepsDone = 0;  // where the steps start from this frame, after the lag limit
    float   alpha = 1.0f;   // in (0, 1]: 1 when exact lands on a whole step
};

// exact = (now - mark) x stepRate, in single precision as the race has always computed it.
StepCatchUp PlanStepCatchUp(float now, float mark, float stepRate, bool inSession, int32_t stepsDone);
