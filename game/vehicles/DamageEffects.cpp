/*
 * Converts damage values into factors and increases for the simulation, each through the same Ramp
 * with its own threshold and end values.
 */
#include "game/vehicles/DamageEffects.h"

namespace {

// Constant up to threshold, constant from 1, linear between.
float Ramp(float x, float threshold, float low, float high)
{
    // NaN also ends here and counts as undamaged.
    if (!(x > threshold))
        return low;
    if (x >= 1.0f)
        return high;
    return low + (x - threshold) * (high - low) / (1.0f - threshold);
}

}  // namespace

// Damage of 0.55 is halfway from 0.1 to 1 and gives 0.8.
float DamageEnginePowerFactor(float engine) { return Ramp(engine, 0.1f, 1.0f, 0.6f); }
float DamageRadiatorPowerFactor(float radiator) { return Ramp(radiator, 0.1f, 1.0f, 0.85f); }
float DamageWindResistanceIncrease(float meanBody) { return Ramp(meanBody, 0.1f, 0.0f, 0.3f); }
float DamageHandlingFactor(float meanSuspension) { return Ramp(meanSuspension, 0.04f, 1.0f, 0.87f); }
float DamageShiftTimeIncrease(float transmission) { return Ramp(transmission, 0.1f, 0.0f, 0.7f); }
