/*
 * Checks the two calculations that hold back frames outside a race: the time one frame may take at
 * a display's refresh rate, and how much of it is left to wait.
 */
#include "game/app/FramePacing.h"

#include <gtest/gtest.h>

namespace {

TEST(FramePacing, BudgetFollowsTheDisplaysRefreshWhenItIsKnown)
{
    struct Case {
        uint32_t refreshHz;
        float    seconds;
    } cases[] = {
        {60, 1.0f / 60.0f}, {144, 1.0f / 144.0f}, {30, 1.0f / 30.0f}, {360, 1.0f / 360.0f},
        {0, 1.0f / 60.0f},     // not reported (offscreen, virtual framebuffers)
        {1, 1.0f / 60.0f},     // nonsense is taken as unknown
        {1000, 1.0f / 60.0f},
    };
    // A rate of 144 gives 1/144 s, while 0, 1 and 1000 all fall back to 1/60 s.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(IdleFrameSeconds(c.refreshHz), c.seconds) << c.refreshHz;
}

TEST(FramePacing, WaitsOutTheRestOfTheBudgetOnlyOutsideARace)
{
    const float budget = 1.0f / 60.0f;
    struct Case {
        const char* name;
        EGameState  state;
        float       budget;
        float       since;
        // Budget less elapsed time, kept between zero and the budget: 4 ms into a 16.7 ms frame
        // leaves about 12.7 ms, and -5 s leaves 16.7 ms, not over five seconds.
        float       wait;
    } cases[] = {
        {"front end, early", FrontEnd, budget, 0.004f, budget - 0.004f},
        {"paused, early", Paused, budget, 0.010f, budget - 0.010f},
        {"front end, right after", FrontEnd, budget, 0.0f, budget},
        {"front end, budget used up", FrontEnd, budget, budget, 0.0f},
        {"front end, slow frame", FrontEnd, budget, 0.1f, 0.0f},
        {"racing runs flat out", Racing, budget, 0.0f, 0.0f},
        {"no budget", FrontEnd, 0.0f, 0.0f, 0.0f},
        {"clock went backwards", FrontEnd, budget, -5.0f, budget},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(IdleFrameWait(c.state, c.budget, c.since), c.wait) << c.name;
}

}  // namespace
