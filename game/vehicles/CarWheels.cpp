/*
 * Finds where each wheel meets the track and how hard it presses on it. FindWheelContacts casts a
 * ray down from each wheel body, and from a hit it fills the contact, sliding speed and free spin
 * that the tyre code uses. It has to run before the car's Step, because UpdateSuspension counts
 * load only for wheels marked as on the ground. In turn, the contact friction set here uses the
 * load that UpdateSuspension last stored.
 */
#include "game/vehicles/CarPhysics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "game/vehicles/CarPhysicsOde.h"

using carode::ToVec;

namespace {

constexpr float kBumpTravel  = 0.12f;  // m of upward wheel travel before the arch stops it
constexpr float kMaxLoad     = 20000.0f;
constexpr float kInwardRetry = 0.2f;   // m toward the centre line when the ray finds a gap

// Row-major 3 x 3 rotation by angle about the unit axis k, in the same sense as the renderer's
// row-vector rotations: positive angles about y turn the nose toward +x.
struct Rotation3 {
    float m[9];
    Rotation3(Vec3 k, float angle)
    {
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float t = 1.0f - c;
        m[0] = c + k.x * k.x * t;
        m[1] = k.x * k.y * t - k.z * s;
        m[2] = k.x * k.z * t + k.y * s;
        m[3] = k.y * k.x * t + k.z * s;
        m[4] = c + k.y * k.y * t;
        m[5] = k.y * k.z * t - k.x * s;
        m[6] = k.z * k.x * t - k.y * s;
        m[7] = k.z * k.y * t + k.x * s;
        m[8] = c + k.z * k.z * t;
    }
    Vec3 Column(int i) const { return {m[i], m[3 + i], m[6 + i]}; }
    Vec3 Apply(Vec3 v) const
    {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
};

constexpr float kBoundsMargin = 0.01f;  // m: plane hits carry rounding

// Comparing bits makes a NaN equal to itself, so it does not force a rebuild on each call; 0 and
// -0 differ, which only costs one extra rebuild.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

inline bool NearBounds(const PhysicsTriangleBounds& b, Vec3 p)
{
    return (p.x >= b.min.x - kBoundsMargin) & (p.x <= b.max.x + kBoundsMargin) & (p.y >= b.min.y - kBoundsMargin) &
           (p.y <= b.max.y + kBoundsMargin) & (p.z >= b.min.z - kBoundsMargin) & (p.z <= b.max.z + kBoundsMargin);
}

struct RayHit {
    const PhysicsTriangle* triangle = nullptr;
    float                  t = 999999.0f;
};

// A list holds bare triangles (the mesh keeps their boxes) or leaf records that carry theirs.
const PhysicsTriangle* TriangleOf(const PhysicsTriangle* t) { return t; }
const PhysicsTriangle* TriangleOf(const PhysicsTriangleRecord* kept) { return kept->triangle; }
const PhysicsTriangleBounds& BoxOf(const CPhysicsMesh& mesh, const PhysicsTriangle* t) { return mesh.GetBounds(t); }
const PhysicsTriangleBounds& BoxOf(const CPhysicsMesh&, const PhysicsTriangleRecord* kept) { return kept->box; }

template <class List>
RayHit CastRay(const CPhysicsMesh& mesh, const List& list, Vec3 origin, Vec3 direction, float length)
{
    const Vec3* positions = mesh.GetPositions();
    // The ray stays inside this box; a triangle whose box misses it cannot be hit.
    const float reach = length + kBoundsMargin;
    const Vec3  lo{origin.x - reach, origin.y - reach, origin.z - reach};
    const Vec3  hi{origin.x + reach, origin.y + reach, origin.z + reach};
    RayHit best;
    for (const auto& item : list) {
        const PhysicsTriangleBounds& box = BoxOf(mesh, item);
        if (!box.Overlaps(lo, hi))
            continue;
        const PhysicsTriangle* tri = TriangleOf(item);
        const Vec3  n = tri->Normal();
        const float nd = Dot(n, direction);
        // A ray parallel to the plane has no single crossing and would divide by zero.
        if (nd == 0.0f)
            continue;
        const float t = -(Dot(n, origin) + tri->d) / nd;
        // Keeps the nearest hit and, on a tie, the first found. The negated form also drops a NaN
        // distance before the costlier triangle test. Either face of a triangle can be hit.
        if (!(t >= 0.0f && t < length && t < best.t))
            continue;
        const Vec3 hit = origin + direction * t;
        if (NearBounds(box, hit) &&
            PointInTriangle(hit, positions[tri->i0], positions[tri->i1], positions[tri->i2])) {
            best.triangle = tri;
            best.t = t;
        }
    }
    return best;
}

}  // namespace

// More than a projection onto the surface: the result also shrinks by 1 - |k|, so motion into the
// surface counts as less sliding. At speed 10 with k = 0.6 the part along the surface is 8, but
// 3.2 is returned. Motion purely along the surface keeps its full length.
Vec3 ComputeSlipVelocity(Vec3 v, Vec3 n)
{
    const float length = Length(v);
    if (length == 0.0f)
        return {};
    const Vec3  u = v * (1.0f / length);
    const float k = Dot(u, n);
    return (u - n * k) * (length * (1.0f - std::fabs(k)));
}

void CCarPhysics::ComputeWheelAxes(int32_t i, Vec3& axle, Vec3& up, Vec3& forward) const
{
    const bool left = i % 2 == 0;
    const bool front = i < 2;
    // Camber and toe are mirrored so that one setting acts alike on both sides, while steering
    // turns both front wheels the same way. A toe of 0.01 with steering 0.1 gives 0.11 on the left
    // and 0.09 on the right.
    const float camber = (front ? m_frontCamber : m_rearCamber) * (left ? -1.0f : 1.0f);
    const float steer = front ? (left ? m_frontToe + m_steeringAngle : m_steeringAngle - m_frontToe)
                              : (left ? m_rearToe : -m_rearToe);
    WheelFrame& frame = m_wheelFrames[i];
    // The wheel's frame within the car depends only on these three values, so it is rebuilt when
    // one changes. This writes to m_wheelFrames although the method is const. The car's own axes
    // change constantly and are applied afterwards on each call.
    if (!SameBits(frame.camber, camber) || !SameBits(frame.caster, m_caster) || !SameBits(frame.steer, steer)) {
        // Camber about the car's z first, then toe and steering about the steering axis.
        const Vec3 steerAxis = front ? Vec3{0.0f, std::cos(m_caster), -std::sin(m_caster)}  // up tilted back
                                     : Vec3{0.0f, 1.0f, 0.0f};
        const Rotation3 camberRotation({0, 0, 1}, camber);
        const Rotation3 steerRotation(steerAxis, steer);
        for (int k = 0; k < 3; ++k)
            frame.local[k] = steerRotation.Apply(camberRotation.Column(k));
        frame.camber = camber;
        frame.caster = m_caster;
        frame.steer = steer;
    }
    Vec3 out[3];
    for (int k = 0; k < 3; ++k) {
        const Vec3 v = frame.local[k];
        out[k] = m_axes[0] * v.x + m_axes[1] * v.y + m_axes[2] * v.z;
    }
    axle = out[0];
    up = out[1];
    forward = out[2];
}

float CCarPhysics::Braking() const
{
    // In gear 0 with the automatic gearbox the pedals swap roles: the throttle brakes and, in
    // Drive, the brake pedal drives.
    return (m_gear == 0 && !m_manualGearbox) ? m_throttle : m_brake;
}

float CCarPhysics::Drive() const
{
    return (m_gear == 0 && !m_manualGearbox) ? m_brake : m_throttle;
}

void CCarPhysics::FindWheelContacts(const CPhysicsMesh& track)
{
    if (!m_bodiesExist)
        return;
    const float braking = Braking();
    m_movingForward = m_movingBackward = false;
    if (m_stepLength > 0.01f) {
        if (Dot(m_stepDisplacement, m_axes[2]) >= 0.0f)
            m_movingForward = true;
        else
            m_movingBackward = true;
    }
    // Stands in for a missing triangle list, so the casts find nothing and the wheels count as
    // airborne.
    static const PhysicsTriangleList kNone;
    const PhysicsTriangleList& full = m_triangles ? *m_triangles : kNone;
    const bool useNear = WheelTrianglesValid();
    const Vec3  direction = -m_axes[1];

    for (int i = 0; i < 4; ++i) {
        Wheel& w = m_wheels[i];
        w.onGround = false;
        w.depth = 0.0f;
        w.contactCount = 0;
        const float radius = m_mounts[i].radius;
        Vec3 origin = ToVec(dBodyGetPosition(m_wheelBodies[i]));
        RayHit hit = useNear ? CastRay(track, m_wheelTriangles[i], origin, direction, radius)
                             : CastRay(track, full, origin, direction, radius);
        if (!hit.triangle) {
            // Even wheels are on the left and move along +x, odd ones along -x. A hit from here
            // keeps the shifted origin, so the contact point lies inward of the wheel.
            origin = origin + m_axes[0] * ((i % 2 == 0) ? kInwardRetry : -kInwardRetry);
            hit = useNear ? CastRay(track, m_wheelTriangles[i], origin, direction, radius)
                          : CastRay(track, full, origin, direction, radius);
        }
        // Done before the miss is skipped, so airborne wheels have current axes too.
        ComputeWheelAxes(i, w.axle, w.up, w.forward);
        if (!hit.triangle)
            continue;
        const Vec3 point = origin + direction * hit.t;
        // The cross products below rely on this flipped sign. On a flat road with triangle normal
        // (0, 1, 0) it is (0, -1, 0), and crossed with an axle of (1, 0, 0) it gives a rolling
        // direction of (0, 0, 1), the car's forward.
        const Vec3 normal = -hit.triangle->Normal();
        w.onGround = true;
        w.contactPoint = point;
        w.contactNormal = normal;
        w.surface = hit.triangle->material;
        // 1 with the axle parallel to the ground, 0.5 at a 30 degree lean, 0 with the wheel on its
        // side.
        w.uprightFactor = 1.0f - std::fabs(Dot(normal, w.axle));
        w.depth = radius - hit.t;

        if (w.contactCount < kMaxTyreContacts) {
            dContact& c = w.contacts[w.contactCount++];
            std::memset(&c, 0, sizeof c);
            c.surface.mode = dContactMu2 | dContactFDir1 | dContactBounce | dContactSoftERP;
            // mu acts along fdir1, the axle's direction in the surface, and mu2 across it, along
            // the rolling direction. The contact therefore resists sideways motion in any case but
            // rolling only as far as the car brakes. ApplyTyreForces overwrites both once the
            // wheel slides fast enough.
            c.surface.mu = w.load * 0.5f;
            c.surface.mu2 = c.surface.mu * static_cast<dReal>(braking);
            c.surface.bounce = 0.0;
            c.surface.bounce_vel = 0.005;
            c.surface.soft_erp = 0.05;
            carode::SetContactGeometry(c, point, normal, w.depth);
            const Vec3 fdir = Normalize(Cross(Cross(normal, w.axle), normal));
            c.fdir1[0] = fdir.x;
            c.fdir1[1] = fdir.y;
            c.fdir1[2] = fdir.z;
        }

        const Vec3 v = ToVec(dBodyGetLinearVel(m_wheelBodies[i])) * (1.0f / kStepRate);
        w.slidingSpeed = Length(ComputeSlipVelocity(v, normal));
        w.slidingSpeedKmh = w.slidingSpeed * kStepRate * 3.6f;
        const Vec3 rolling = Normalize(Cross(normal, w.axle));
        w.groundSpeed = Length(v) * Dot(Normalize(v), rolling);
        w.groundSpeedKmh = w.groundSpeed * kStepRate * 3.6f;
        // Radians per step of a wheel rolling without slip, in effect groundSpeed / radius: 0.34 m
        // per step on a 0.34 m wheel gives 1. A hit needs a distance below the radius, so the
        // radius is above zero here.
        w.freeSpin = w.groundSpeed / (radius * kTwoPi) * kTwoPi;
    }
}

void CCarPhysics::UpdateSuspension()
{
    for (int i = 0; i < 4; ++i) {
        Wheel& w = m_wheels[i];
        const dReal* p = dBodyGetPosition(m_wheelBodies[i]);
        dVector3 rel;
        dBodyGetPosRelPoint(m_chassis, p[0], p[1], p[2], rel);
        w.travel = static_cast<float>(rel[1]) - m_mounts[i].position.y;
        // Only the excess becomes contact depth: 0.15 m of travel gives 0.03.
        if (w.travel > kBumpTravel)
            AddSimpleContact(m_chassis, m_wheelBodies[i], ToVec(p), m_axes[1], w.travel - kBumpTravel, 1000.0f, 0.0f,
                             0.005f);
        float load = 0.0f;
        if (dJointGetFeedback(m_joints[i]) && w.onGround) {
            const Vec3 f = ToVec(m_feedback[i].f1);
            // Only the joint force along the car's up axis counts, reduced further as the ground
            // tilts against the car: 5000 straight along it with a normal at cosine 0.8 gives
            // 4000.
            load = Length(f) * std::fabs(Dot(w.contactNormal, m_axes[1]) * Dot(Normalize(f), m_axes[1]));
            load = std::clamp(load, 0.0f, kMaxLoad);
        }
        // An airborne wheel pushes 0, so its mean load fades out instead of dropping at once.
        w.loadAverage.Push(load);
        w.load = w.loadAverage.GetMean();
    }
}
