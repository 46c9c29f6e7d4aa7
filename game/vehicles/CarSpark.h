#pragma once
// A spark thrown by a body scraping the track, and where the car puts it.

#include <cstdint>

#include "engine/core/Geometry.h"

struct CarSpark {
    Vec3     position;
    Vec3     velocity;      // m per step
    Vec3     acceleration;  // m per step per step
    float    damping   = 0.0f;
    float    size      = 0.0f;
    int32_t  lifeSteps = 0;
    uint32_t colour    = 0;  // A R G B, start and current
    uint32_t endColour = 0;
    Vec3     streak;        // streak end offset
};

class ICarSparkSink {
public:
    virtual ~ICarSparkSink() = default;
    virtual bool HasRoom() const = 0;  // a full system takes no spark
    virtual void AddSpark(const CarSpark& spark) = 0;
};
