#pragma once
// The boundary between the simulation's single-precision vectors and the physics library's doubles.
// Nothing degenerate crosses it: rotations are made orthonormal and masses are checked first.

#include <cmath>

#include <ode/ode.h>

#include "engine/core/Geometry.h"

namespace carode {

inline Vec3 ToVec(const dReal* v)
{
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

inline bool IsFinite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Columns right, up, forward, made orthonormal; false (identity written) when they cannot be.
bool MakeRotation(Vec3 right, Vec3 up, Vec3 forward, dMatrix3 out);
void SetBodyRotation(dBodyID body, Vec3 right, Vec3 up, Vec3 forward);
void ReadAxes(dBodyID body, Vec3 axes[3]);  // columns 0..2 of the body rotation
void SetMass(dBodyID body, dMass& mass, float total);  // refuses a total that is not positive

// Where a contact touches: the normal pushes the second body out by depth.
inline void SetContactGeometry(dContact& c, Vec3 position, Vec3 normal, float depth)
{
    c.geom.pos[0] = position.x;
    c.geom.pos[1] = position.y;
    c.geom.pos[2] = position.z;
    c.geom.normal[0] = normal.x;
    c.geom.normal[1] = normal.y;
    c.geom.normal[2] = normal.z;
    c.geom.depth = depth;
}

// A contact with friction and bounce at one point.
inline dContact BounceContact(Vec3 position, Vec3 normal, float depth, float mu, float bounce, float bounceVelocity)
{
    dContact c{};
    c.surface.mode = dContactBounce;
    c.surface.mu = mu;
    c.surface.bounce = bounce;
    c.surface.bounce_vel = bounceVelocity;
    SetContactGeometry(c, position, normal, depth);
    return c;
}

}  // namespace carode
