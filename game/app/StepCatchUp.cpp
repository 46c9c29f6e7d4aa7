/*
 * Turns the time since the mark into a step target, a drawing fraction and a clamped count of
 * finished steps.
 */
#include "game/app/StepCatchUp.h"

#include <cmath>

StepCatchUp PlanStepCatchUp(float now, float mark, float stepRate, bool inSession, int32_t stepsDone)
{
    StepCatchUp plan;
    float exact = (now - mark) * stepRate;
    plan.target = static_cast<int32_t>(std::ceil(exact));
    // With exact 4.25 the target is 5 and alpha 0.25.
    plan.alpha = 1.0f - (static_cast<float>(plan.target) - exact);
    int32_t lagLimit = inSession ? kMaxStepLagSession : kMaxStepLag;
    if (stepsDone < plan.target - lagLimit)
        stepsDone = plan.target - lagLimit;
    if (stepsDone > plan.target)
        stepsDone = plan.target;  // after a clock mark reset the count drops to the new target
    plan.stepsDone = stepsDone;
    return plan;
}
