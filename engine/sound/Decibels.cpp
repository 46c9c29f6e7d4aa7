/*
 * Converts a gain through a base-ten logarithm; the tiny floor keeps log10 finite when the gain is
 * zero.
 */
#include "engine/sound/Decibels.h"

#include <cmath>

int32_t LinearToDecibels(double gain)
{
    double x = 1e-10 + (1.0 - 1e-10) * gain;
    if (!(x > 0.0))  // negative or NaN
        return -10000;
    double v = std::trunc(2000.0 * std::log10(x));
    if (v < -10000.0)
        return -10000;
    if (v > 0.0)
        return 0;
    return static_cast<int32_t>(v);
}
