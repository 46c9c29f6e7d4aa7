/*
 * Advances one car by a physics step and adds the air's push on it. Step works from the ground
 * contacts already stored in m_wheels: it refreshes loads, drivetrain and wheel axes, lets the
 * tyres push the wheel bodies, and only then feeds the tyre forces back into wheel spin. The drag
 * it adds near the end is reduced by m_slipstream, which UpdateSlipstream raises while the car
 * runs behind another.
 */
#include "game/vehicles/CarPhysics.h"

#include <algorithm>
#include <cmath>

#include "game/vehicles/CarPhysicsOde.h"
#include "game/vehicles/DamageEffects.h"

using carode::ToVec;

namespace {

constexpr float kSpinFeedback     = 0.00004f;
constexpr float kLimitedSlipShare = 0.2f;
constexpr float kDragCoefficient  = 0.45f;
constexpr float kAirDensity       = 1.2f;
constexpr float kDownforceShare   = 0.05f;

}  // namespace

void CCarPhysics::Step()
{
    if (!m_bodiesExist)
        return;
    UpdateSlipAngle();
    UpdateSuspension();
    // A smaller wheel takes more spin change from the same force; a radius of zero falls back to 1
    // instead of dividing.
    for (int i = 0; i < 4; ++i)
        m_wheels[i].radiusRatio = m_mounts[i].radius > 0.0f ? 0.34f / m_mounts[i].radius : 1.0f;

    // The cosine between travel and the car's nose picks the shape: 0.5 or less gives 1.6, 0.75
    // gives 1.5, straight ahead 1.4. At 0.1 km/h or below the last value stays.
    if (m_speedKmh > 0.1f) {
        const float a = std::fabs(Dot(m_stepDirection, m_axes[2]));
        m_lateralShape = a <= 0.5f ? 1.6f : (a >= 1.0f ? 1.4f : 1.6f - (a - 0.5f) * 0.4f);
    }

    const float braking = Braking();
    RunDrivetrain();

    for (int i = 0; i < 4; ++i)
        ComputeWheelAxes(i, m_wheels[i].axle, m_wheels[i].up, m_wheels[i].forward);
    const float meanSuspension = (m_damage[3] + m_damage[4] + m_damage[5] + m_damage[6]) / 4.0f;
    m_handlingFactor = DamageHandlingFactor(meanSuspension);

    for (int i = 0; i < 4; ++i)
        ApplyTyreForces(i, braking);

    for (int i = 0; i < 4; ++i) {
        Wheel& w = m_wheels[i];
        if (!w.onGround || w.slip == 0.0f)
            continue;
        const bool positive = w.slip > 0.0f;
        w.spin -= w.longitudinalForce * w.speedGrip * kSpinFeedback * w.radiusRatio;  // as the force had it
        // The tyre never drives the spin past the road speed.
        if ((positive && w.spin < w.freeSpin) || (!positive && w.spin > w.freeSpin))
            w.spin = w.freeSpin;
    }

    if (m_rearDrive > 0.1f) {
        // Each side moves by a fifth of the gap, so the sum is kept and the gap shrinks to 60%:
        // spins of 2 and 3 become 2.2 and 2.8.
        const float d = (m_wheels[3].spin - m_wheels[2].spin) * kLimitedSlipShare;
        m_wheels[3].spin -= d;
        m_wheels[2].spin += d;
    }
    if (m_frontDrive > 0.1f) {
        const float d = (m_wheels[1].spin - m_wheels[0].spin) * kLimitedSlipShare;
        m_wheels[1].spin -= d;
        m_wheels[0].spin += d;
    }
    for (Wheel& w : m_wheels)
        w.rotation += w.spin;

    ApplyAerodynamics();

    const float damping = LerpClamped(m_speedKmh, 15.0f, 1.0f, 60.0f, 0.995f);
    const Vec3  angular = m_angularVelocity * damping;
    dBodySetAngularVel(m_chassis, angular.x, angular.y, angular.z);
}

void CCarPhysics::ApplyAerodynamics()
{
    m_lastDrag = 0.0f;
    const Vec3  v = ToVec(dBodyGetLinearVel(m_chassis));
    const float speed = Length(v);
    // The negated test also turns away NaN, and a speed of zero would divide by zero below.
    if (!(speed > 0.0f) || !std::isfinite(speed))
        return;
    const float meanBody = (m_damage[7] + m_damage[8] + m_damage[9] + m_damage[10]) / 4.0f;
    const float increase = DamageWindResistanceIncrease(meanBody);
    const float drag = speed * speed * kDragCoefficient * (1.0f + increase) * kAirDensity * (1.0f - m_slipstream);
    m_lastDrag = drag;
    const Vec3 force = v * (-drag / speed) - m_axes[1] * (kDownforceShare * drag);
    dBodyAddForce(m_chassis, force.x, force.y, force.z);
}

void CCarPhysics::UpdateSlipstream(const CCarPhysics& other)
{
    if (&other == this)
        return;
    const Vec3  d = other.m_position - m_position;
    const float dist = Length(d);
    const float otherStep = other.m_stepLength;
    const float reach = std::min(otherStep * 80.0f, 75.0f);
    if (dist >= reach)
        return;
    // The other car must be driving away from this one, which puts this car behind it.
    if (!(Dot(other.m_stepDirection, d) > 0.0f) || !(otherStep * 80.0f > 0.1f) || !(m_stepLength > 0.1f))
        return;
    const float w = ClosestPointOnLine(m_position, other.m_position, other.m_position - other.m_stepDisplacement);
    // Here dist < reach, so past 10 m the divisor is above zero. With a reach of 75, 42.5 m gives
    // 0.45.
    const float strength = dist <= 10.0f ? 0.9f : 0.9f * (reach - dist) / (reach - 10.0f);
    const float penalty = std::clamp(w - 1.0f, 0.0f, 1.0f);
    const float alignment = std::max(0.0f, Dot(m_stepDirection, other.m_stepDirection));
    // The larger value wins, so calls for several cars keep the strongest tow.
    const float factor = std::max(m_slipstream * alignment, strength - penalty);
    m_slipstream = std::isnan(factor) ? 0.0f : factor;
}
