#pragma once
// Linear gain to the sound layer's volume.

#include <cstdint>

// Hundredths of a decibel for a gain 0..1: 0 at 1, about -602 at 0.5, -10000 (silence) at 0 and
// for anything quieter than -100 dB. Never above 0, which no buffer would accept.
int32_t LinearToDecibels(double gain);
