/*
 * Turns a display refresh rate into a frame budget and a frame's elapsed time into the wait that
 * remains of it.
 */
#include "game/app/FramePacing.h"

float IdleFrameSeconds(uint32_t refreshHz)
{
    const auto hz = static_cast<float>(refreshHz);
    // 144 Hz gives about 6.9 ms; 0 or 500 gives 16.7 ms.
    return 1.0f / (hz >= kMinRefreshHz && hz <= kMaxRefreshHz ? hz : kDefaultRefreshHz);
}

float IdleFrameWait(EGameState state, float budgetSeconds, float sinceLastFrameSeconds)
{
    if (state == Racing || budgetSeconds <= 0.0f || sinceLastFrameSeconds >= budgetSeconds)
        return 0.0f;
    // A clock that went backwards waits one budget, never longer.
    if (sinceLastFrameSeconds < 0.0f)
        return budgetSeconds;
    return budgetSeconds - sinceLastFrameSeconds;
}
