/*
 * Turns each wheel's slip into a force on its body and derives skid and squeal levels from the
 * same state. ApplyTyreForces measures how the contact slides, has ComputeTyreForces shape that
 * into lateral and longitudinal shares, limits and scales them by load, heat and surface, and
 * finally creates the contact joints. It needs the contact, normal and load of the current step in
 * m_wheels. The getters only read what it left there, so they describe the last step.
 */
#include "game/vehicles/CarPhysics.h"

#include <algorithm>
#include <cmath>

#include "game/vehicles/CarPhysicsOde.h"

using carode::ToVec;

namespace {

constexpr float kLateralInputScale = 2.0f / (10.0f / 57.295f);  // 10 degrees of slip is input 2
constexpr float kLongInputScale    = 20.0f;
constexpr float kLongShape         = 1.7f;
constexpr float kLongCurvature     = -6.0f;
constexpr float kLongFloor         = 0.45f;
constexpr float kLateralFloor      = 0.5f;
constexpr float kMinCamberGrip     = 0.5f;   // of a wheel lying on its side
constexpr float kSlowContactSpeed  = 0.025f;  // m per step
constexpr float kHeatGain          = 0.0001f;

}  // namespace

// Dividing x by h gives the curve a slope of 1 at zero whatever h and e are. A larger h peaks
// earlier and falls lower: with e at 0, the peak lies near x = 2.4 for h = 1.6 and near 2.9 for
// 1.4. The floor acts only beyond 2 on either side, since applying it near zero would make the
// force jump.
float TyreCurve(float x, float h, float e, float floor)
{
    const float xh = x / h;
    const float y = std::sin(h * std::atan(xh - e * (xh - std::atan(xh))));
    if (x > 2.0f && y < floor)
        return floor;
    if (x < -2.0f && y > -floor)
        return -floor;
    return y;
}

float TyreCurveClamped(float x, float h, float e, float floor, float cap)
{
    // Only the upper side is capped; a negative force passes through at full size.
    return std::min(TyreCurve(x, h, e, floor), cap);
}

void CCarPhysics::ComputeTyreForces(int32_t i, float& lateral, float& longitudinal)
{
    Wheel& w = m_wheels[i];
    const float k = kLateralInputScale;
    w.lateralInput = -w.slipAngle * k;
    const float longInput = w.slip * kLongInputScale;
    // A cold tyre adds 0.25 to the shape, so its grip peaks earlier and drops further; at heat 1
    // nothing is added.
    w.lateralShape = m_lateralShape + 0.25f * (1.0f - w.heat);

    float cap = 1.0f;
    // Rear wheels lose drive while they slip sideways at low speed. At standstill a lateral input
    // of 0.6 (3 degrees) makes d 2.4, halfway from 1.8 to 3, so the cap is 0.85. From 60 km/h m is
    // 1 and the cap has no effect.
    if (i >= 2) {
        const float u = std::clamp(m_speedKmh / 60.0f, 0.0f, 1.0f);
        const float f = 1.8f + 1.2f * u;
        const float t = 3.0f + 2.0f * u;
        const float m = 0.7f + 0.3f * u;
        const float d = 4.0f * std::fabs(w.lateralInput);
        if (d <= f)
            cap = 1.0f;
        else if (d >= t)
            cap = m;
        else
            cap = 1.0f + (d - f) * (m - 1.0f) / (t - f);
    }
    w.rearCap = cap;

    lateral = TyreCurve(w.lateralInput, w.lateralShape, 0.0f, kLateralFloor);
    const float combined = std::sqrt(lateral * lateral + longInput * longInput);
    // The lateral share gives way to wheel slip: 1 with a longInput of 4 drops to about 0.49.
    if (combined > 2.0f)
        lateral *= 2.0f / combined;
    longitudinal = TyreCurveClamped(longInput, kLongShape, kLongCurvature, kLongFloor, cap);
}

float CCarPhysics::GetSpeedGrip(int32_t i) const
{
    const Wheel& w = m_wheels[i];
    // Reads lateralInput, so ComputeTyreForces must have run for this wheel first. The loss past
    // an input of 2 fades in between 25 and 45 km/h.
    const float b = std::fabs(w.lateralInput) > 2.0f ? std::fabs(TyreCurve(w.lateralInput, 1.6f, 0.0f, 0.0f)) : 1.0f;
    const float d = LerpClamped(m_speedKmh, 25.0f, 0.0f, 45.0f, 1.0f);
    const float g = i < 2 ? m_frontLongGrip : m_rearLongGrip;
    return g + (g * b - g) * d;
}

void CCarPhysics::ApplyTyreForces(int32_t i, float braking)
{
    Wheel& w = m_wheels[i];
    dBodyID body = m_wheelBodies[i];
    if (!w.onGround) {
        w.force = {};
        w.lateralForce = w.longitudinalForce = 0.0f;
        w.skidLevel = 0.0f;
        w.rawLateral = w.rawLongitudinal = 0.0f;
    } else {
        const Vec3 axle = w.axle;
        const Vec3 n = w.contactNormal;
        const Vec3 v = ToVec(dBodyGetLinearVel(body)) * (1.0f / kStepRate);
        const Vec3 p = ComputeSlipVelocity(v, n);
        w.slidingSpeed = Length(p);
        w.slidingSpeedKmh = w.slidingSpeed * kStepRate * 3.6f;
        const Vec3 rolling = Normalize(Cross(n, axle));
        // The double cross product leaves the axle's part that lies in the surface.
        const Vec3 lateralDir = Normalize(Cross(Cross(n, axle), n));

        // Grip grows more slowly than load: 7500 counts as 7875, but 15000 only as 10500.
        w.loadFactor = LerpClamped(w.load, 0.0f, 1.4f, 15000.0f, 0.7f);
        const float load = w.load * w.loadFactor;

        const Vec3  pn = Normalize(p);
        const float q = Dot(pn, lateralDir);
        w.lateralSlideSpeed = w.slidingSpeed * q;
        // Rounding can push the cosine just over 1, where acos would return NaN.
        const float a = std::min(std::fabs(Dot(pn, rolling)), 1.0f);
        w.slipAngle = std::acos(a);
        if (q < 0.0f)
            w.slipAngle = -w.slipAngle;
        w.slipAngleCos = a;

        // Recovery from the sand limit of 0.8 takes 134 steps, so grip returns gradually after
        // leaving it. The limits below come later and hold the value down while the wheel is still
        // there.
        if (w.surfaceGrip < 1.0f)
            w.surfaceGrip = std::min(w.surfaceGrip + 0.0015f, 1.0f);
        // A wheel leaning over grips less, down to half on its side; with the switch off it grips fully.
        w.camberGrip = m_camberGripSwitch ? std::max(w.uprightFactor, kMinCamberGrip) : 1.0f;

        float lateral = 0.0f;
        float longitudinal = 0.0f;
        ComputeTyreForces(i, lateral, longitudinal);

        if (w.surface == Grass)
            w.surfaceGrip = std::min(w.surfaceGrip, 0.9f);
        else if (w.surface == Sand)
            w.surfaceGrip = std::min(w.surfaceGrip, 0.8f);

        float speedFactor = LerpClamped(w.slidingSpeedKmh, 0.0f, 0.25f, 30.0f, 1.0f);
        if (i >= 2)
            speedFactor *= 1.1f;
        lateral *= speedFactor;

        if (w.slidingSpeed < kSlowContactSpeed) {
            // At walking pace the contacts hold the car; the tyre model would only jitter.
            lateral = 0.0f;
            w.slowContact = true;
            longitudinal *= 1.0f - braking;
        } else {
            w.slowContact = false;
            // Above the slow speed the tyre model supplies the grip, so contact friction is
            // replaced: zero on other surfaces, a drag that grows with speed on grass and sand. At
            // 60 km/h grass gives 550 and sand 750.
            float m = 0.0f;
            if (w.surface == Grass)
                m = LerpClamped(m_speedKmh, 20.0f, 300.0f, 100.0f, 800.0f);
            else if (w.surface == Sand)
                m = LerpClamped(m_speedKmh, 20.0f, 500.0f, 100.0f, 1000.0f);
            for (int32_t c = 0; c < w.contactCount; ++c)
                w.contacts[c].surface.mu = w.contacts[c].surface.mu2 = m;
        }

        // Both shares together may not exceed 1: 0.75 and 1 have length 1.25 and become 0.6 and
        // 0.8.
        const float length = std::sqrt(lateral * lateral + longitudinal * longitudinal);
        if (length > 1.0f) {
            lateral /= length;
            longitudinal /= length;
        }

        const float f = std::fabs(lateral) + std::fabs(longitudinal);
        w.heat += (load * kHeatGain * f + f) * kHeatGain;
        w.heat += w.spin * kHeatGain;
        w.heat = std::min(w.heat, 1.0f);

        const float lateralHeat = 1.0f + 0.07f * w.heat * m_handlingFactor;
        const float longHeat = 1.0f + 0.05f * w.heat;
        // The stored forces leave out latGrip and speedGrip; Step multiplies speedGrip in itself
        // when it slows the spin.
        w.lateralForce = lateralHeat * lateral * load * w.camberGrip * w.surfaceGrip;
        w.longitudinalForce = longHeat * longitudinal * load * w.camberGrip * w.surfaceGrip;
        w.rawLateral = lateral;
        w.rawLongitudinal = longitudinal;

        const float latGrip = i < 2 ? m_frontLatGrip : m_rearLatGrip;
        w.speedGrip = GetSpeedGrip(i);
        w.force = lateralDir * (lateral * load * lateralHeat * w.camberGrip * latGrip * w.surfaceGrip) +
                  rolling * (longitudinal * load * longHeat * w.camberGrip * w.speedGrip * w.surfaceGrip);
        if (carode::IsFinite(w.force)) {
            // Pushing at the body's own position adds no torque to the wheel.
            const dReal* at = dBodyGetPosition(body);
            dBodyAddForceAtPos(body, w.force.x, w.force.y, w.force.z, at[0], at[1], at[2]);
        } else {
            w.force = {};
        }

        w.skidLevel = std::max({0.0f, std::fabs(w.slip * kLongInputScale) - 1.5f,
                                std::fabs(w.lateralSlideSpeed * kLateralInputScale * 0.7f) - 3.5f});
    }
    // The joints come last because the friction values above must be final when they are created.
    for (int32_t c = 0; c < w.contactCount; ++c)
        AddContact(nullptr, body, w.contacts[c]);
}

float CCarPhysics::GetSkidLevel(int32_t surface, float scale) const
{
    float best = 0.0f;
    for (const Wheel& w : m_wheels) {
        if (!w.onGround || w.surface != surface || !(w.slip > 0.0f))
            continue;
        best = std::max(best, std::fabs(w.slip) * 20.0f * std::clamp(w.load / 6000.0f, 0.0f, 1.0f));
    }
    // The result goes negative when nothing slips enough: with no spinning wheel it is -0.8 *
    // scale.
    return std::min((best - 0.8f) * scale, 10000.0f);
}

void CCarPhysics::GetSqueal(int32_t surface, float& pitch, float& level) const
{
    pitch = std::clamp(m_speedKmh / 300.0f, 0.0f, 1.0f) * 10000.0f;
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const Wheel& w = m_wheels[i];
        if (!w.onGround || w.surface != surface)
            continue;
        const float e = w.slip * 20.0f * 0.9f;
        const float g = -w.slipAngle * kLateralInputScale * 1.2f;
        const float l = std::sqrt(e * e + g * g);
        const float d = i < 2 ? 0.4f : 0.6f;
        // The amount ramps from a combined slip of 0.7 to 3: 1.85 is halfway and gives a front
        // wheel 0.2.
        float amount = 0.0f;
        if (l >= 3.0f)
            amount = d;
        else if (l > 0.7f)
            amount = (l - 0.7f) * d / 2.3f;
        sum += amount * std::clamp(w.load / 2000.0f, 0.0f, 1.0f) * (std::fabs(g) + 1.0f) * 0.5f;
    }
    level = std::min(sum, 1.0f);
}

float CCarPhysics::GetSpeedOnSurface(int32_t surface) const
{
    for (const Wheel& w : m_wheels)
        if (w.onGround && w.surface == surface)
            return m_speedKmh;
    return 0.0f;
}
