#pragma once
// What a car needs of a small loose track object to knock it about; the object class implements it.

#include <ode/ode.h>

#include "engine/core/Geometry.h"

class ICarObstacle {
public:
    virtual ~ICarObstacle() = default;
    virtual Vec3    GetObstaclePosition() const = 0;  // captured, world
    virtual float   GetObstacleRadius() const = 0;
    virtual dBodyID GetObstacleBody() const = 0;
    // A car touched it: awake, body enabled, quiet count 0; restartEarlyPhase after a hard hit.
    virtual void    WakeByCar(bool restartEarlyPhase) = 0;
};
