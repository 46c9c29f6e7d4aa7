/*
 * Runs PlanStepCatchUp on plain numbers, with no application or clock. Each plan is built from a
 * time, the mark it counts from, the step rate and the steps already done, and is judged by its
 * target step and by alpha, the fraction reached of the step it aims at.
 */
#include "game/app/StepCatchUp.h"

#include <gtest/gtest.h>

namespace {

TEST(StepCatchUp, TableOfElapsedTimeRateAndSession)
{
    // At 49 steps a second, 10.5 steps of time after 10 steps aim at step 11 with alpha 0.5. A two
    // second stall makes 98 steps due, of which 16 run, or 60 in a session. With 500 done and one
    // due, none run and alpha is 1.
    struct Case {
        const char* name;
        float       elapsed;     // seconds since the race clock mark
        float       rate;        // steps per second
        bool        session;
        int32_t     stepsBefore;
        int32_t     stepsRun;
        float       alpha;
    } cases[] = {
        {"one step exactly", 1.0f / 49.0f, 49.0f, false, 0, 1, 1.0f},
        {"half way into the eleventh", 10.5f / 49.0f, 49.0f, false, 10, 1, 0.5f},
        {"nothing due yet", 0.0f, 49.0f, false, 0, 0, 1.0f},
        {"two second stall", 2.0f, 49.0f, false, 0, 16, 1.0f},
        {"two second stall in a session", 2.0f, 49.0f, true, 0, 60, 1.0f},
        {"settling runs four times faster", 0.05f, 200.0f, false, 0, 10, 1.0f},
        {"settling stall still capped", 1.0f, 200.0f, false, 0, 16, 1.0f},
        {"ahead after a mark reset", 1.0f / 49.0f, 49.0f, false, 500, 0, 1.0f},
        {"already caught up", 3.0f / 49.0f, 49.0f, false, 3, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepCatchUp plan = PlanStepCatchUp(c.elapsed, 0.0f, c.rate, c.session, c.stepsBefore);
        EXPECT_EQ(plan.target - plan.stepsDone, c.stepsRun);
        EXPECT_NEAR(plan.alpha, c.alpha, 2e-3f);
        EXPECT_GT(plan.alpha, 0.0f);
        EXPECT_LE(plan.alpha, 1.0f);
    }
}

TEST(StepCatchUp, AlphaIsOneOnAWholeStep)
{
    StepCatchUp plan = PlanStepCatchUp(1.0f / 49.0f, 0.0f, 49.0f, false, 0);
    EXPECT_EQ(plan.target, 1);
    EXPECT_EQ(plan.alpha, 1.0f);
}

TEST(StepCatchUp, StaysWithinAStepLateInALongRun)
{
    // Clock times count from the process start: an hour in, a step's time still resolves.
    float mark = 3600.0f;
    StepCatchUp plan = PlanStepCatchUp(mark + 10.5f / 49.0f, mark, 49.0f, false, 10);
    EXPECT_EQ(plan.target, 11);
    EXPECT_NEAR(plan.alpha, 0.5f, 0.02f);
}

TEST(StepCatchUp, AlphaFollowsTheFractionOfTheNextStep)
{
    for (float fraction : {0.1f, 0.25f, 0.75f, 0.99f}) {
        // With 5 steps done, a time of 5 steps and a fraction leaves just step 6 to run.
        StepCatchUp plan = PlanStepCatchUp((5.0f + fraction) / 49.0f, 0.0f, 49.0f, false, 5);
        EXPECT_EQ(plan.target, 6);
        EXPECT_NEAR(plan.alpha, fraction, 1e-4f);
    }
}

}  // namespace
