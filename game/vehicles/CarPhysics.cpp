/*
 * Builds and keeps the rigid-body form of a car in ODE: a chassis, four wheel bodies and a
 * suspension joint for each wheel. Wheel mounts come first, from LoadWheels or SetDefaultWheels,
 * then SetParams recentres them around the body, and Create turns the result into bodies and
 * joints. Place moves an existing car and Reset rebuilds it in the same world. Wheels run front
 * left, front right, back left, back right throughout, so an odd index means right and an index
 * below 2 means front. Contacts pass through AddContact, which can queue them until
 * HandOverContacts.
 */
#include "game/vehicles/CarPhysics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/DataFile.h"
#include "game/data/CarParams.h"
#include "game/vehicles/CarPhysicsOde.h"

namespace carode {

// Builds a right-angled frame from up and forward; the given right vector is only checked for
// being finite. With up (0, 1, 0) and forward (0, 0.6, 0.8), the part along up is removed, leaving
// (0, 0, 1), and right becomes (1, 0, 0). False means the input was unusable and the result is the
// identity.
bool MakeRotation(Vec3 right, Vec3 up, Vec3 forward, dMatrix3 out)
{
    Vec3 u = Normalize(up);
    Vec3 f = Normalize(forward - u * Dot(forward, u));
    Vec3 r = Cross(u, f);
    // Catches a zero up and a forward parallel to up, since neither leaves a unit vector after
    // normalising.
    bool ok = IsFinite(right) && IsFinite(u) && IsFinite(f) && Length(u) > 0.5f && Length(f) > 0.5f;
    if (!ok) {
        r = {1, 0, 0};
        u = {0, 1, 0};
        f = {0, 0, 1};
    }
    const Vec3 columns[3] = {r, u, f};
    // ODE stores a rotation as three rows of four, so each axis fills a column and elements 3, 7
    // and 11 are padding.
    for (int c = 0; c < 3; ++c) {
        out[0 * 4 + c] = columns[c].x;
        out[1 * 4 + c] = columns[c].y;
        out[2 * 4 + c] = columns[c].z;
    }
    out[3] = out[7] = out[11] = 0.0;
    return ok;
}

// Unusable axes turn the body to the identity rather than putting NaN into the simulation.
void SetBodyRotation(dBodyID body, Vec3 right, Vec3 up, Vec3 forward)
{
    dMatrix3 r;
    MakeRotation(right, up, forward, r);
    dBodySetRotation(body, r);
}

// The columns of the rotation are the body's right, up and forward in world space, the inverse of
// how MakeRotation fills them.
void ReadAxes(dBodyID body, Vec3 axes[3])
{
    const dReal* r = dBodyGetRotation(body);
    for (int c = 0; c < 3; ++c)
        axes[c] = {static_cast<float>(r[0 * 4 + c]), static_cast<float>(r[1 * 4 + c]), static_cast<float>(r[2 * 4 + c])};
}

void SetMass(dBodyID body, dMass& mass, float total)
{
    // Written as a negated test so that NaN fails it too. ODE needs a positive mass, so zero,
    // negative and infinite totals become 1.
    if (!(total > 0.0f) || !std::isfinite(total))
        total = 1.0f;
    // Scales the inertia together with the mass, so the density the caller used drops out and only
    // the shape matters. It has to come before the body takes its copy.
    dMassAdjust(&mass, total);
    dBodySetMass(body, &mass);
}

}  // namespace carode

using carode::ToVec;

namespace {

constexpr float kDegreesPerRadian = 57.295776f;

// Takes a point in the car's frame to the world; the axes must be of unit length or the offset is
// stretched.
Vec3 PoseTransform(Vec3 local, Vec3 p, Vec3 right, Vec3 up, Vec3 forward)
{
    return p + right * local.x + up * local.y + forward * local.z;
}

}  // namespace

CCarPhysics::Wheel::Wheel()
{
    std::memset(contacts, 0, sizeof contacts);
}

CCarPhysics::CCarPhysics()
{
    m_candidates.reserve(kMaxTrackCandidates);
    for (auto& list : m_wheelTriangles)
        list.reserve(256);
    // Index 0 holds a negative ratio and index 1 zero; the forward ratios start at index 2 and
    // fall from 2.95 to 0.73.
    const float ratios[10] = {-2.95f, 0.0f, 2.95f, 1.94f, 1.34f, 1.0f, 0.73f, 0.0f, 0.0f, 0.0f};
    std::copy(std::begin(ratios), std::end(ratios), m_gearRatios);
    // Unit axes give the car and its wheels a valid pose even before Create.
    m_axes[0] = m_prevAxes[0] = m_renderAxes[0] = {1, 0, 0};
    m_axes[1] = m_prevAxes[1] = m_renderAxes[1] = {0, 1, 0};
    m_axes[2] = m_prevAxes[2] = m_renderAxes[2] = {0, 0, 1};
    for (Wheel& w : m_wheels) {
        w.axes[0] = w.prevAxes[0] = {1, 0, 0};
        w.axes[1] = w.prevAxes[1] = {0, 1, 0};
        w.axes[2] = w.prevAxes[2] = {0, 0, 1};
    }
}

// The bodies are destroyed through ODE, so the world they live in has to outlast the car.
CCarPhysics::~CCarPhysics() { DestroyBodies(); }

// Adds its eight spheres to those already present; to replace a set, ClearCollisionSpheres must
// run first.
void CCarPhysics::SetDefaultWheels()
{
    const Vec3 mounts[4] = {{-0.86f, -0.35f, 1.63f}, {0.86f, -0.35f, 1.63f}, {-0.86f, -0.35f, -1.7f}, {0.86f, -0.35f, -1.7f}};
    for (int i = 0; i < 4; ++i) {
        m_mounts[i] = {mounts[i], 0.34f};
        m_wheels[i].radiusRatio = 1.0f;
    }
    const Sphere spheres[8] = {{{-0.3f, 0.0f, -2.0f}, 0.5f},   {{0.3f, 0.0f, -2.0f}, 0.5f},
                               {{-0.5f, 0.35f, -1.0f}, 0.35f}, {{0.5f, 0.35f, -1.0f}, 0.35f},
                               {{-0.5f, 0.35f, 0.5f}, 0.35f},  {{0.5f, 0.35f, 0.5f}, 0.35f},
                               {{-0.5f, -0.2f, 2.1f}, 0.2f},   {{0.5f, -0.2f, 2.1f}, 0.2f}};
    for (const Sphere& s : spheres)
        AddCollisionSphere(s.centre, s.radius);
}

// A missing path or file returns false and leaves the mounts as they were. A missing entry reads
// as 0 and still counts as success.
bool CCarPhysics::LoadWheels(const char* carTextPath)
{
    CDataFile file;
    if (!carTextPath || !file.Load(carTextPath))
        return false;
    const char* sections[4] = {"Front Left Wheel", "Front Right Wheel", "Back Left Wheel", "Back Right Wheel"};
    for (int i = 0; i < 4; ++i) {
        WheelMount& m = m_mounts[i];
        m.position = {file.GetFloat("x", sections[i], 0.0f), file.GetFloat("y", sections[i], 0.0f),
                      file.GetFloat("z", sections[i], 0.0f)};
        // Wheel size is judged against a radius of 0.34: a wheel of 0.4 gets a ratio of 0.85.
        m.radius = file.GetFloat("r", sections[i], 0.0f);
        // A radius of 0 from the file would divide by zero: the wheel keeps a unit ratio then.
        m_wheels[i].radiusRatio = m.radius > 0.0f ? 0.34f / m.radius : 1.0f;
    }
    return true;
}

// Expects mounts fresh from LoadWheels or SetDefaultWheels, because it shifts them in place. A
// second call on shifted mounts would find them centred already and set the z offset to 0, losing
// the real one.
void CCarPhysics::SetParams(const CCarParams& p)
{
    m_mass = static_cast<float>(p.m_mass);
    // Two entries of the ratio table are not forward gears, hence the upper limit.
    m_numGears = std::clamp(p.m_numGears, 0, kNumGearRatios - 2);
    std::copy(std::begin(p.m_gearRatios), std::end(p.m_gearRatios), m_gearRatios);
    m_finalDrive = p.m_finalDrive * p.m_finalDriveFudge;
    m_redline = static_cast<float>(p.m_redline);
    m_redlineRpm = p.m_redline;
    m_power = p.m_power;
    // A pointer into the parameters, not a copy, so they must stay alive as long as the car uses
    // the curve.
    m_torqueCurve = &p.m_torqueCurve;
    m_frontDrive = p.m_frontDrive;
    m_rearDrive = p.m_rearDrive;
    m_gearChangeTime = p.m_gearChangeTime;
    m_trackWidening = p.m_physicsFats;
    m_frontCFM = p.m_frontSuspensionCFM;
    m_rearCFM = p.m_rearSuspensionCFM;
    m_frontERP = p.m_frontSuspensionERP;
    m_rearERP = p.m_rearSuspensionERP;
    m_frontLatGrip = p.m_frontLatGrip;
    m_frontLongGrip = p.m_frontLongGrip;
    m_rearLatGrip = p.m_rearLatGrip;
    m_rearLongGrip = p.m_rearLongGrip;
    m_frontBrake = p.m_frontBrakeStrength;
    m_rearBrake = p.m_rearBrakeStrength;
    m_brakeRise = p.m_brakePadRate;
    m_frontCamber = p.m_frontCamber / kDegreesPerRadian;
    m_rearCamber = p.m_rearCamber / kDegreesPerRadian;
    m_caster = p.m_caster / kDegreesPerRadian;
    m_frontToe = p.m_frontToe / kDegreesPerRadian;
    m_rearToe = p.m_rearToe / kDegreesPerRadian;
    m_centreOffset.x = 0.0f;

    const float zf = m_mounts[0].position.z;
    const float zr = m_mounts[2].position.z;
    // Puts the origin midway between the axles and keeps the shift in the centre offset. The
    // default mounts at 1.63 and -1.7 become 1.665 and -1.665 with an offset of -0.035. Only the
    // left wheels are read; the right ones take the same values.
    const float half = (zf - zr) / 2.0f;
    m_centreOffset.z = zf - half;
    m_mounts[0].position.z = m_mounts[1].position.z = half;
    m_mounts[2].position.z = m_mounts[3].position.z = -half;

    // Brings the average mount height to -0.4. Default mounts at -0.35 give s = -0.05 and an
    // offset of 0.05.
    const float s = -0.4f - (m_mounts[0].position.y + m_mounts[1].position.y + m_mounts[2].position.y +
                             m_mounts[3].position.y) / 4.0f;
    for (WheelMount& m : m_mounts)
        m.position.y += s;
    m_centreOffset.y = -s;
    // Comes after the levelling, which would otherwise average the ride height away. Lower wheels
    // mean a higher body: a ride height of 0.1 moves a mount from -0.4 to -0.5.
    m_mounts[0].position.y -= p.m_frontRideHeight;
    m_mounts[1].position.y -= p.m_frontRideHeight;
    m_mounts[2].position.y -= p.m_rearRideHeight;
    m_mounts[3].position.y -= p.m_rearRideHeight;

    for (int i = 0; i < 4; ++i) {
        m_wheels[i].circumference = m_mounts[i].radius * kTwoPi;
        m_wheels[i].loadAverage.SetCount(1, 0.0f);
        m_wheels[i].slipAverage.SetCount(1, 0.0f);
    }
}

// Updates only values that Create does not hand to ODE, so existing bodies and joints stay as they
// are. Suspension, mass and track widening reach the bodies only through a new Create.
void CCarPhysics::ApplyTuning(const CCarParams& p)
{
    m_frontCamber = p.m_frontCamber / kDegreesPerRadian;
    m_rearCamber = p.m_rearCamber / kDegreesPerRadian;
    m_caster = p.m_caster / kDegreesPerRadian;
    m_frontToe = p.m_frontToe / kDegreesPerRadian;
    m_rearToe = p.m_rearToe / kDegreesPerRadian;
    std::copy(std::begin(p.m_gearRatios), std::end(p.m_gearRatios), m_gearRatios);
    m_finalDrive = p.m_finalDrive * p.m_finalDriveFudge;
}

// Replaces any bodies the car already has and remembers the world for Reset. SetParams should have
// run before, since mass, suspension and mounts are read here.
void CCarPhysics::Create(dWorldID world, Vec3 p, Vec3 right, Vec3 up, Vec3 forward)
{
    DestroyBodies();
    m_world = world;
    m_position = m_prevPosition = p;
    m_axes[0] = m_prevAxes[0] = right;
    m_axes[1] = m_prevAxes[1] = up;
    m_axes[2] = m_prevAxes[2] = forward;
    m_linearVelocity = m_prevLinearVelocity = m_angularVelocity = m_prevAngularVelocity = {};

    dMass mass;
    dMassSetBox(&mass, 1.0, 2.5, 1.0, 7.0);
    m_chassis = dBodyCreate(world);
    // The chassis takes 84% and each wheel 4%, which adds up to the whole: a mass of 1000 gives
    // 840 and four times 40.
    carode::SetMass(m_chassis, mass, m_mass * 0.84f);
    dBodySetPosition(m_chassis, p.x, p.y, p.z);
    carode::SetBodyRotation(m_chassis, right, up, forward);

    dMass wheelMass;
    dMassSetSphere(&wheelMass, 1.0, 0.3);
    for (int i = 0; i < 4; ++i) {
        m_wheelBodies[i] = dBodyCreate(world);
        carode::SetMass(m_wheelBodies[i], wheelMass, m_mass * 0.04f);
        Vec3 local = m_mounts[i].position;
        // Widening pushes wheels outwards, to negative x on the left and positive x on the right.
        local.x += (i % 2 == 0) ? -m_trackWidening : m_trackWidening;
        Vec3 at = PoseTransform(local, p, right, up, forward);
        dBodySetPosition(m_wheelBodies[i], at.x, at.y, at.z);
        dBodySetRotation(m_wheelBodies[i], dBodyGetRotation(m_chassis));
    }
    // The physics wheels neither steer nor spin: both hinge axes are held at 0 and only the
    // suspension moves. Steering and spin live in this class and act through the tyre forces.
    for (int i = 0; i < 4; ++i) {
        dJointID j = dJointCreateHinge2(world, nullptr);
        m_joints[i] = j;
        // The joint must be attached and both bodies in place before anchor and axes are set,
        // because ODE stores those relative to the bodies' current poses.
        dJointAttach(j, m_chassis, m_wheelBodies[i]);
        const dReal* at = dBodyGetPosition(m_wheelBodies[i]);
        dJointSetHinge2Anchor(j, at[0], at[1], at[2]);
        const bool front = i < 2;
        dJointSetHinge2Param(j, dParamSuspensionCFM, front ? m_frontCFM : m_rearCFM);
        dJointSetHinge2Param(j, dParamSuspensionERP, front ? m_frontERP : m_rearERP);
        // Axis 1 up, axis 2 the right axis, negated on the left side.
        const dReal*  r = dBodyGetRotation(m_chassis);
        // The suspension axis is the chassis's up column; the second axis points away from the car
        // on both sides.
        const dReal   side = (i % 2 == 1) ? 1.0 : -1.0;
        const dVector3 axis1 = {r[1], r[5], r[9], 0.0};
        const dVector3 axis2 = {side * r[0], side * r[4], side * r[8], 0.0};
        dJointSetHinge2Axes(j, axis1, axis2);
        dJointSetHinge2Param(j, dParamLoStop, 0.0);
        dJointSetHinge2Param(j, dParamHiStop, 0.0);
        dJointSetHinge2Param(j, dParamLoStop2, 0.0);
        dJointSetHinge2Param(j, dParamHiStop2, 0.0);
        dJointSetHinge2Param(j, dParamVel, 0.0);
        dJointSetHinge2Param(j, dParamFMax, 5000.0);
        dJointSetHinge2Param(j, dParamVel2, 0.0);
        dJointSetHinge2Param(j, dParamFMax2, 5000.0);
        // ODE writes the joint's forces here on each world step, so the storage has to live as
        // long as the joint.
        dJointSetFeedback(j, &m_feedback[i]);
    }
    // Has to be set before Place, which returns at once without bodies.
    m_bodiesExist = true;
    m_holdDown = false;
    Place(p, right, up, forward);
}

// Moves the existing bodies without rebuilding joints. Chassis and wheels move together, so the
// suspension is not stretched by the jump, and velocities and pending forces are cleared so that
// nothing from the old place carries over. Without bodies nothing is stored.
void CCarPhysics::Place(Vec3 p, Vec3 right, Vec3 up, Vec3 forward)
{
    if (!m_bodiesExist)
        return;
    dBodySetLinearVel(m_chassis, 0, 0, 0);
    dBodySetAngularVel(m_chassis, 0, 0, 0);
    dBodySetPosition(m_chassis, p.x, p.y, p.z);
    carode::SetBodyRotation(m_chassis, right, up, forward);
    dBodySetForce(m_chassis, 0, 0, 0);
    dBodySetTorque(m_chassis, 0, 0, 0);
    m_position = p;
    m_axes[0] = right;
    m_axes[1] = up;
    m_axes[2] = forward;
    m_linearVelocity = m_prevLinearVelocity = m_angularVelocity = m_prevAngularVelocity = {};
    m_stepDisplacement = m_stepDirection = {};
    m_stepLength = 0.0f;
    m_renderPosition = p;
    m_renderAxes[0] = right;
    m_renderAxes[1] = up;
    m_renderAxes[2] = forward;
    for (int i = 0; i < 4; ++i) {
        Vec3 local = m_mounts[i].position;
        local.x += (i % 2 == 0) ? -m_trackWidening : m_trackWidening;
        Vec3 at = PoseTransform(local, p, right, up, forward);
        dBodyID b = m_wheelBodies[i];
        dBodySetPosition(b, at.x, at.y, at.z);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        dBodySetRotation(b, dBodyGetRotation(m_chassis));
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
        Wheel& w = m_wheels[i];
        w.position = w.prevPosition = w.renderPosition = at;
        w.linearVelocity = w.prevLinearVelocity = w.angularVelocity = w.prevAngularVelocity = {};
        w.stepDisplacement = {};
        // Read back from the body, so the wheel's axes match what ODE holds even if the given ones
        // had to be corrected.
        carode::ReadAxes(b, w.axes);
        for (int k = 0; k < 3; ++k)
            w.prevAxes[k] = w.axes[k];
    }
}

void CCarPhysics::DestroyBodies()
{
    if (!m_bodiesExist)
        return;
    // Destroying a body detaches its joints but does not free them, so they are destroyed on their
    // own afterwards. The world pointer is kept for Reset.
    dBodyDestroy(m_chassis);
    for (dBodyID& b : m_wheelBodies) {
        dBodyDestroy(b);
        b = nullptr;
    }
    for (dJointID& j : m_joints) {
        dJointDestroy(j);
        j = nullptr;
    }
    m_chassis = nullptr;
    m_bodiesExist = false;
    m_sweepsValid = false;
}

void CCarPhysics::Reset(Vec3 p, Vec3 right, Vec3 up, Vec3 forward)
{
    DestroyBodies();
    // A car that has never been created has no world, and Reset then does nothing.
    if (m_world)
        Create(m_world, p, right, up, forward);
}

// Spheres beyond the limit are ignored. The bounds are worked out again from all spheres on each
// call.
void CCarPhysics::AddCollisionSphere(Vec3 centre, float radius)
{
    if (m_sphereCount >= kMaxCollisionSpheres)
        return;
    m_spheres[m_sphereCount++] = {centre, radius};
    m_sweepsValid = false;
    Vec3 lo{INFINITY, INFINITY, INFINITY};
    Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
    for (int32_t i = 0; i < m_sphereCount; ++i) {
        const Sphere& s = m_spheres[i];
        lo = {std::min(lo.x, s.centre.x - s.radius), std::min(lo.y, s.centre.y - s.radius), std::min(lo.z, s.centre.z - s.radius)};
        hi = {std::max(hi.x, s.centre.x + s.radius), std::max(hi.y, s.centre.y + s.radius), std::max(hi.z, s.centre.z + s.radius)};
    }
    m_bounds.centre = (lo + hi) * 0.5f;
    Vec3 half = (hi - lo) * 0.5f;
    // Half of the longest side of the box around the spheres. The default set spans -2.5 to 2.3 in
    // z, its longest side, giving a radius of 2.4.
    m_bounds.radius = std::max({half.x, half.y, half.z, 0.0f});
}

void CCarPhysics::ClearCollisionSpheres()
{
    m_sphereCount = 0;
    m_sweepsValid = false;
    m_bounds = Sphere();
}

// Reads the live body, which may already be ahead of the stored position; the stored one serves
// only while there are no bodies.
Vec3 CCarPhysics::GetPosition() const
{
    return m_bodiesExist ? ToVec(dBodyGetPosition(m_chassis)) : m_position;
}

float CCarPhysics::GetSpeedKmh() const
{
    // Metres per second to km/h: 10 becomes 36.
    return m_bodiesExist ? Length(ToVec(dBodyGetLinearVel(m_chassis))) * 3.6f : 0.0f;
}

// Reading clears the flag, so each up-shift is reported to one caller only.
bool CCarPhysics::TakeUpShift()
{
    bool was = m_upShift;
    m_upShift = false;
    return was;
}

// While contacts are held back they are only queued, not logged; the log gets them at hand-over,
// so no contact appears twice. Without a world or contact group the contact is still logged, but
// no joint is made.
void CCarPhysics::AddContact(dBodyID first, dBodyID second, const dContact& contact)
{
    if (m_holdBack) {
        m_heldContacts.push_back({first, second, contact});
        return;
    }
    if (m_contactLog)
        m_contactLog->push_back({first, second, contact});
    if (!m_world || !m_contactGroup)
        return;
    dJointID j = dJointCreateContact(m_world, m_contactGroup, &contact);
    dJointAttach(j, first, second);
}

void CCarPhysics::HandOverContacts()
{
    const bool holding = m_holdBack;
    // Holding must be off during the loop, or AddContact would append to the very list being
    // walked. The earlier setting is restored at the end.
    m_holdBack = false;
    for (const CarContactRecord& held : m_heldContacts)
        AddContact(held.first, held.second, held.contact);
    m_heldContacts.clear();
    m_holdBack = holding;
}

// Goes through AddContact, so holding and logging apply to these contacts as well.
void CCarPhysics::AddSimpleContact(dBodyID first, dBodyID second, Vec3 position, Vec3 normal, float depth, float mu,
                                   float bounce, float bounceVelocity)
{
    const dContact c = carode::BounceContact(position, normal, depth, mu, bounce, bounceVelocity);
    AddContact(first, second, c);
}

// This and the three conversions below use the chassis body directly, so they may be called only
// while the bodies exist.
Vec3 CCarPhysics::SphereWorldCentre(const Sphere& s) const
{
    dVector3 out;
    dBodyGetRelPointPos(m_chassis, s.centre.x, s.centre.y, s.centre.z, out);
    return ToVec(out);
}

// Takes a world point and includes the chassis's spin, so points away from the centre move
// differently from the centre itself.
Vec3 CCarPhysics::PointVelocity(Vec3 p) const
{
    dVector3 out;
    dBodyGetPointVel(m_chassis, p.x, p.y, p.z, out);
    return ToVec(out);
}

Vec3 CCarPhysics::ToCarFrame(Vec3 p) const
{
    dVector3 out;
    dBodyGetPosRelPoint(m_chassis, p.x, p.y, p.z, out);
    return ToVec(out);
}

// Rotates only. Directions and velocities belong here, while points need ToCarFrame, which also
// takes off the chassis position.
Vec3 CCarPhysics::ToCarFrameVector(Vec3 v) const
{
    dVector3 out;
    dBodyVectorFromWorld(m_chassis, v.x, v.y, v.z, out);
    return ToVec(out);
}
