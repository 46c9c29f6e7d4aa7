#pragma once
// One body contact of a race step, as damage application reads it.

#include <cstdint>

#include "engine/core/Geometry.h"

struct ImpactRecord {
    float   glancing   = 0.0f;  // m per step along the surface
    float   headOn     = 0.0f;  // m per step into it
    Vec3    point;              // car frame
    Vec3    normal;             // car frame
    float   speedKmh   = 0.0f;
    uint8_t carContact = 0;     // 0 track, 1 another car
};
