/*
 * Carries the car's state between the physics bodies, the car's own fields, the network record and
 * the drawn pose. After a physics step CaptureState moves the current values to the previous ones
 * and reads the bodies; Interpolate then blends the two for drawing, and UpdateOdometer measures
 * the distance between them. WriteSnapshot and ReadSnapshot work on the bodies directly, so a
 * position read from a record reaches the car's fields only at the next CaptureState.
 * SetPlaybackState goes the other way and fills the fields without touching a body.
 */
#include "game/vehicles/CarPhysics.h"

#include <algorithm>
#include <cmath>

#include "game/vehicles/CarPhysicsOde.h"

using carode::IsFinite;
using carode::ToVec;

namespace {

// What a snapshot from the network may hold. Tracks span a few kilometres: past 100 km a float
// position no longer resolves a centimetre.
constexpr float kSnapshotWorldExtent = 1.0e5f;  // m, along each world axis
// The race resets a car past 500 km/h; three times that no car on a track reaches.
constexpr float kSnapshotMaxSpeed = 1500.0f / 3.6f;  // m/s, chassis and wheel bodies, and a wheel's rim
// A car tumbling after a crash turns a few times a second.
constexpr float kSnapshotMaxAngularSpeed = 100.0f;  // rad/s

// Comparisons with NaN are false, so a NaN or infinite coordinate also counts as outside.
bool WithinWorld(Vec3 p)
{
    return std::fabs(p.x) <= kSnapshotWorldExtent && std::fabs(p.y) <= kSnapshotWorldExtent &&
           std::fabs(p.z) <= kSnapshotWorldExtent;
}

Vec3 ToVec3(const float* f) { return {f[0], f[1], f[2]}; }

bool AxesFinite(const Vec3 axes[3]) { return IsFinite(axes[0]) && IsFinite(axes[1]) && IsFinite(axes[2]); }

// Gives a at f = 0 and b at f = 1; f is not clamped, so values beyond that range extrapolate.
Vec3 Blend(Vec3 a, Vec3 b, float f) { return a + (b - a) * f; }

}  // namespace

// One body's capture: what the physics step turned into NaN falls back to the last good value and
// the body is given that value, so the car carries on from there.
void CCarPhysics::CaptureBody(dBodyID body, Vec3& position, Vec3& prevPosition, Vec3& linear, Vec3& prevLinear,
                              Vec3& angular, Vec3* axes, Vec3* prevAxes)
{
    // A non-finite force left on the body would spoil its velocity again in the next step.
    if (!IsFinite(ToVec(dBodyGetForce(body))))
        dBodySetForce(body, 0, 0, 0);
    linear = ToVec(dBodyGetLinearVel(body));
    if (!IsFinite(linear)) {
        linear = prevLinear;
        dBodySetLinearVel(body, linear.x, linear.y, linear.z);
    }
    angular = ToVec(dBodyGetAngularVel(body));
    // Unlike the other values, a bad spin falls back to zero and not to the previous one.
    if (!IsFinite(angular)) {
        angular = {};
        dBodySetAngularVel(body, 0, 0, 0);
    }
    position = ToVec(dBodyGetPosition(body));
    if (!IsFinite(position)) {
        position = prevPosition;
        dBodySetPosition(body, position.x, position.y, position.z);
    }
    carode::ReadAxes(body, axes);
    // One bad axis replaces all three, so that they still belong to a single rotation.
    if (!AxesFinite(axes)) {
        for (int k = 0; k < 3; ++k)
            axes[k] = prevAxes[k];
        carode::SetBodyRotation(body, axes[0], axes[1], axes[2]);
    }
}

void CCarPhysics::CaptureState()
{
    if (!m_bodiesExist)
        return;
    // The old values must be saved before CaptureBody overwrites them: they are both its fallback
    // and the start point for Interpolate. A second call in the same step would make previous and
    // current equal and lose the step's motion.
    m_prevPosition = m_position;
    m_prevLinearVelocity = m_linearVelocity;
    m_prevAngularVelocity = m_angularVelocity;
    for (int k = 0; k < 3; ++k)
        m_prevAxes[k] = m_axes[k];
    CaptureBody(m_chassis, m_position, m_prevPosition, m_linearVelocity, m_prevLinearVelocity, m_angularVelocity,
                m_axes, m_prevAxes);
    // Derived from the velocity, not from the difference of positions, so a body that was moved by
    // hand does not show up as travel here.
    m_stepDisplacement = m_linearVelocity * (1.0f / kStepRate);
    m_stepLength = Length(m_stepDisplacement);
    // At rest the direction is the zero vector, which avoids dividing by a zero length.
    m_stepDirection = m_stepLength > 0.0f ? m_stepDisplacement * (1.0f / m_stepLength) : Vec3{};

    for (int i = 0; i < 4; ++i) {
        Wheel& w = m_wheels[i];
        // Only saved here: CaptureBody reads the wheel body's axes, not this angle.
        w.prevRotation = w.rotation;
        w.prevPosition = w.position;
        w.prevLinearVelocity = w.linearVelocity;
        w.prevAngularVelocity = w.angularVelocity;
        for (int k = 0; k < 3; ++k)
            w.prevAxes[k] = w.axes[k];
        CaptureBody(m_wheelBodies[i], w.position, w.prevPosition, w.linearVelocity, w.prevLinearVelocity,
                    w.angularVelocity, w.axes, w.prevAxes);
        w.stepDisplacement = w.linearVelocity * (1.0f / kStepRate);
    }
    m_speedKmh = Length(m_linearVelocity) * 3.6f;
}

// Saves the current pose as the start of the next blend, without reading the bodies. Until a new
// position is set, Interpolate gives the same pose for every f.
void CCarPhysics::StorePreviousState()
{
    m_prevPosition = m_position;
    for (int k = 0; k < 3; ++k)
        m_prevAxes[k] = m_axes[k];
    m_prevAngularVelocity = m_angularVelocity;
    for (Wheel& w : m_wheels) {
        w.prevPosition = w.position;
        w.prevRotation = w.rotation;
    }
}

void CCarPhysics::SetWheelRadius(int32_t wheel, float radius)
{
    // Written as a negated comparison so that a NaN radius is refused too.
    if (wheel < 0 || wheel >= 4 || !(radius > 0.0f) || !std::isfinite(radius))
        return;
    m_mounts[wheel].radius = radius;
    // The ratio to a wheel of 0.34: a radius of 0.40 gives 0.85, a smaller wheel more than 1.
    m_wheels[wheel].radiusRatio = 0.34f / radius;
}

void CCarPhysics::SetWheelPosition(int32_t wheel, Vec3 position)
{
    if (wheel < 0 || wheel >= 4 || !IsFinite(position))
        return;
    // Both copies are set, since the next CaptureState would otherwise bring back the body's old
    // position. The previous position stays, so Interpolate moves the wheel from there.
    m_wheels[wheel].position = position;
    if (m_bodiesExist)
        dBodySetPosition(m_wheelBodies[wheel], position.x, position.y, position.z);
}

void CCarPhysics::SetPlaybackState(Vec3 velocity, float speedKmh, float steering, int32_t gear, int32_t targetGear,
                                   int32_t shiftTimer, float rpm, float throttle, float brake)
{
    // One test covers five floats, because a NaN or infinity in any of them makes the sum
    // non-finite. Gears run from 0 for reverse to m_numGears + 1, so six forward gears allow up to
    // 7. A refused call changes nothing.
    if (!IsFinite(velocity) || !std::isfinite(speedKmh + steering + rpm + throttle + brake) || gear < 0 ||
        gear > m_numGears + 1 || targetGear < 0 || targetGear > m_numGears + 1)
        return;
    m_linearVelocity = velocity;
    m_stepDisplacement = velocity * (1.0f / kStepRate);
    m_stepLength = Length(m_stepDisplacement);
    m_stepDirection = m_stepLength > 0.0f ? m_stepDisplacement * (1.0f / m_stepLength) : Vec3{};
    m_speedKmh = speedKmh;
    // Target and angle are set together, so no steering movement is left pending.
    m_steeringAngle = m_steeringTarget = steering;
    m_gear = gear;
    m_targetGear = targetGear;
    m_shiftTimer = shiftTimer;
    m_rpm = rpm;
    m_throttle = throttle;
    m_brake = brake;
}

void CCarPhysics::WriteSnapshot(CarStateRecord& out) const
{
    // Cleared first, so that a car without bodies gives a default record and not stale data.
    out = CarStateRecord{};
    if (!m_bodiesExist)
        return;
    const dReal* p = dBodyGetPosition(m_chassis);
    const dReal* q = dBodyGetQuaternion(m_chassis);
    const dReal* v = dBodyGetLinearVel(m_chassis);
    const dReal* a = dBodyGetAngularVel(m_chassis);
    for (int k = 0; k < 3; ++k) {
        out.position[k] = static_cast<float>(p[k]);
        out.linearVelocity[k] = static_cast<float>(v[k]);
        out.angularVelocity[k] = static_cast<float>(a[k]);
    }
    for (int k = 0; k < 4; ++k)
        out.quaternion[k] = static_cast<float>(q[k]);
    for (int i = 0; i < 4; ++i) {
        const dReal* wp = dBodyGetPosition(m_wheelBodies[i]);
        const dReal* wv = dBodyGetLinearVel(m_wheelBodies[i]);
        for (int k = 0; k < 3; ++k) {
            out.wheels[i].position[k] = static_cast<float>(wp[k]);
            out.wheels[i].linearVelocity[k] = static_cast<float>(wv[k]);
        }
        out.wheels[i].spin = m_wheels[i].spin;
    }
    // The fraction is dropped: 0.5 becomes 127 and reads back as about 0.498. The clamp comes
    // first because converting a float outside the byte's range is undefined.
    out.throttle = static_cast<uint8_t>(std::clamp(m_throttle, 0.0f, 1.0f) * 255.0f);
    out.brake = static_cast<uint8_t>(std::clamp(m_brake, 0.0f, 1.0f) * 255.0f);
    out.gear = static_cast<uint8_t>(std::clamp(m_gear, 0, 255));
    // Kept in hundredths, cut towards zero: -0.256 is stored as -25 and reads back as -0.25. One
    // signed byte limits the angle to -1.28 to 1.27.
    out.steering = static_cast<int8_t>(std::clamp(std::trunc(m_steeringAngle * 100.0f), -128.0f, 127.0f));
}

// Checks the whole record before it changes anything, so a false return leaves the car as it was.
// The time t carries positions forward along their velocities.
bool CCarPhysics::ReadSnapshot(const CarStateRecord& in, float t)
{
    if (!m_bodiesExist || !std::isfinite(t))
        return false;
    bool finite = true;
    auto check = [&](const float* f, int n) {
        for (int k = 0; k < n; ++k)
            finite = finite && std::isfinite(f[k]);
    };
    check(in.position, 3);
    check(in.quaternion, 4);
    check(in.linearVelocity, 3);
    check(in.angularVelocity, 3);
    for (const CarStateWheel& w : in.wheels) {
        check(w.position, 3);
        check(w.linearVelocity, 3);
        check(&w.spin, 1);
    }
    const float qq = in.quaternion[0] * in.quaternion[0] + in.quaternion[1] * in.quaternion[1] +
                     in.quaternion[2] * in.quaternion[2] + in.quaternion[3] * in.quaternion[3];
    // A quaternion near zero length has no direction to normalise, and finite parts can still
    // overflow when squared, so qq is tested by itself.
    if (!finite || !(qq > 1e-6f) || !std::isfinite(qq) || in.gear > m_numGears + 1)
        return false;
    // Finite is not enough: a record must also hold a place in the world and speeds a car can have,
    // where it is now and where it is carried to.
    const Vec3 p = ToVec3(in.position) + ToVec3(in.linearVelocity) * t;
    if (!WithinWorld(ToVec3(in.position)) || !WithinWorld(p) || Length(ToVec3(in.linearVelocity)) > kSnapshotMaxSpeed ||
        Length(ToVec3(in.angularVelocity)) > kSnapshotMaxAngularSpeed)
        return false;
    for (int i = 0; i < 4; ++i) {
        const CarStateWheel& w = in.wheels[i];
        const Vec3 wp = ToVec3(w.position) + ToVec3(w.linearVelocity) * t;
        // Spin is an angle per step; times radius and step rate it is the rim speed in m/s, held
        // to the same limit of about 417 as the bodies.
        if (!WithinWorld(ToVec3(w.position)) || !WithinWorld(wp) || Length(ToVec3(w.linearVelocity)) > kSnapshotMaxSpeed ||
            std::fabs(w.spin) * m_mounts[i].radius * kStepRate > kSnapshotMaxSpeed)
            return false;
    }

    m_throttle = static_cast<float>(in.throttle) / 255.0f;
    m_brake = static_cast<float>(in.brake) / 255.0f;
    m_gear = in.gear;
    m_steeringTarget = m_steeringAngle = static_cast<float>(in.steering) / 100.0f;

    // Brings the quaternion to unit length: qq = 4 scales each part by 0.5.
    const float invLength = 1.0f / std::sqrt(qq);
    dQuaternion q;
    for (int k = 0; k < 4; ++k)
        q[k] = in.quaternion[k] * invLength;
    // The carried position is used: 50 m/s over t = 0.1 puts the car 5 m further on. The rotation
    // is taken as sent.
    dBodySetPosition(m_chassis, p.x, p.y, p.z);
    dBodySetQuaternion(m_chassis, q);
    dBodySetLinearVel(m_chassis, in.linearVelocity[0], in.linearVelocity[1], in.linearVelocity[2]);
    dBodySetAngularVel(m_chassis, in.angularVelocity[0], in.angularVelocity[1], in.angularVelocity[2]);
    for (int i = 0; i < 4; ++i) {
        const CarStateWheel& w = in.wheels[i];
        const Vec3 wp = ToVec3(w.position) + ToVec3(w.linearVelocity) * t;
        dBodySetPosition(m_wheelBodies[i], wp.x, wp.y, wp.z);
        // The record holds no rotation for the wheels, so their bodies take the chassis rotation
        // and stand still in angle, while the rolling speed goes to the spin field.
        dBodySetQuaternion(m_wheelBodies[i], q);
        dBodySetLinearVel(m_wheelBodies[i], w.linearVelocity[0], w.linearVelocity[1], w.linearVelocity[2]);
        dBodySetAngularVel(m_wheelBodies[i], 0, 0, 0);
        m_wheels[i].spin = w.spin;
    }
    return true;
}

void CCarPhysics::Interpolate(float f)
{
    m_renderPosition = Blend(m_prevPosition, m_position, f);
    // The blended axes are not made unit length again: halfway between axes 10 degrees apart the
    // result is about 0.996 long.
    for (int k = 0; k < 3; ++k)
        m_renderAxes[k] = Blend(m_prevAxes[k], m_axes[k], f);
    for (Wheel& w : m_wheels) {
        w.renderPosition = Blend(w.prevPosition, w.position, f);
        // Blended as a plain number, so an angle wrapped between two steps would be drawn turning
        // backward.
        w.renderRotation = w.prevRotation + (w.rotation - w.prevRotation) * f;
    }
}

// Replaces the drawn pose only, leaving the simulation and the wheels' drawn rotation alone. The
// next Interpolate overwrites it.
void CCarPhysics::SetDrawnPose(const Vec3& position, const Vec3 (&axes)[3], const Vec3 (&wheels)[4])
{
    m_renderPosition = position;
    for (int k = 0; k < 3; ++k)
        m_renderAxes[k] = axes[k];
    for (int w = 0; w < 4; ++w)
        m_wheels[w].renderPosition = wheels[w];
}

void CCarPhysics::UpdateOdometer()
{
    if (!m_movingForward)
        return;
    for (const Wheel& w : m_wheels) {
        if (w.onGround) {
            // One wheel on the ground is enough, and returning at once keeps the distance from
            // being added once for each wheel. It spans the previous and current positions, so
            // this belongs after CaptureState, once a step.
            m_odometer += Length(m_position - m_prevPosition);
            return;
        }
    }
}
