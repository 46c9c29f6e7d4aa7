/*
 * Moves the race view's cameras one race step at a time and blends the last two steps for drawing.
 * An update calls BeginStep first, which keeps the old values as the previous ones and marks the
 * blend stale, and then writes the new position and aim; the getters blend when next asked. The
 * chase and car-mounted cameras hand each update on to their look-back child. The path camera
 * waits at its first key until the car sets it off, then follows its curves under a damped random
 * shake. The free functions supply the rotations and random numbers these updates use.
 */
#include "game/app/race/CameraModes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/FileSystem.h"
#include "engine/core/Random.h"
#include "game/app/GameState.h"
#include "game/vehicles/CarPhysics.h"

namespace {

constexpr Vec3 kWorldUp{0.0f, 1.0f, 0.0f};

Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

gfx::Matrix RotationMatrix(const gfx::Quaternion& q)
{
    gfx::Matrix m;
    gfx::MatrixRotationQuaternion(&m, q);
    return m;
}

}  // namespace

gfx::Quaternion LookRotation(Vec3 direction)
{
    const Vec3 z = Normalize(direction);
    // One test on the sum catches a NaN or infinity in any of the three components. Such a
    // direction, like a zero one, gives the default rotation instead of a broken matrix.
    if (LengthSquared(z) == 0.0f || !std::isfinite(z.x + z.y + z.z))
        return gfx::Quaternion();
    Vec3 x = Cross(kWorldUp, z);
    // Straight up or down: any horizontal right axis keeps the camera upright enough.
    x = LengthSquared(x) < 1e-12f ? Vec3{1.0f, 0.0f, 0.0f} : Normalize(x);
    const Vec3  y = Cross(z, x);
    // The axes are the rows, because vectors here are rows multiplied from the left: (0, 0, 1)
    // times this matrix gives the third row, z.
    gfx::Matrix m(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1);
    gfx::Quaternion q;
    gfx::QuaternionRotationMatrix(&q, m);
    gfx::QuaternionNormalize(&q, q);
    return q;
}

Vec3 RotateByQuaternion(const gfx::Quaternion& q, Vec3 v)
{
    const gfx::Matrix m = RotationMatrix(q);
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

gfx::Quaternion SlerpQuaternion(const gfx::Quaternion& a, const gfx::Quaternion& b, float t)
{
    gfx::Quaternion q;
    if (t == 1.0f) {
        // The whole way: the blend's weights are exactly 0 and the sign of the shorter arc, as the
        // general formula gives them, without its arc cosine and sines.
        const float sign = gfx::QuaternionDot(a, b) < 0.0f ? -1.0f : 1.0f;
        // The products with zero stay in because they settle the sign of a zero result, and
        // TurnFourCameras in CameraTV.cpp repeats the same terms.
        q = gfx::Quaternion(0.0f * a.x + sign * b.x, 0.0f * a.y + sign * b.y, 0.0f * a.z + sign * b.z,
                            0.0f * a.w + sign * b.w);
    } else {
        gfx::QuaternionSlerp(&q, a, b, t);
    }
    gfx::QuaternionNormalize(&q, q);  // the near-parallel straight blend is not unit length
    return q;
}

int32_t RandomInt(int32_t n)
{
    // The product is widened to 64 bits so that a large n cannot overflow. With 15-bit draws, n =
    // 10 and a draw of 32767 give 327670 / 32768 = 9, so n itself is never reached.
    return static_cast<int32_t>(static_cast<int64_t>(n) * VelkaroEngine::Rand() / (VelkaroEngine::kRandMax + 1));
}

float RandomSigned()
{
    // Two statements fix which draw is subtracted from which; inside one expression the order
    // would be open.
    const int32_t a = VelkaroEngine::Rand();
    const int32_t b = VelkaroEngine::Rand();
    constexpr int32_t kRange = VelkaroEngine::kRandMax + 1;
    // Each draw is cut to a whole number from 0 to 9999 before the subtraction. Draws of 16384 and
    // 8192 give 5000 - 2500, so 0.25. Values near 0 are the likeliest, as with any difference of
    // two even draws.
    return static_cast<float>(a * 10000 / kRange - b * 10000 / kRange) / 10000.0f;
}

// --- base ---

void CCameraMode::BeginStep(bool copyUp)
{
    m_prevPosition = m_position;
    m_prevLookAt = m_lookAt;
    m_prevFov = m_fov;
    // The chase camera passes false since it never writes m_up.
    if (copyUp)
        m_prevUp = m_up;
    m_interpValid = false;
}

void CCameraMode::Interpolate()
{
    // The child blends first because its results may be copied just below. Calling this directly
    // always blends afresh, while the getters keep the first blend until BeginStep clears the
    // flag, even if g_InterpolationAlpha has changed since.
    if (m_lookBackChild)
        m_lookBackChild->Interpolate();
    if (m_mirrorChild && m_lookBackChild) {
        m_interpPosition = m_lookBackChild->m_interpPosition;
        m_interpLookAt = m_lookBackChild->m_interpLookAt;
        m_interpUp = m_lookBackChild->m_interpUp;
        m_interpFov = m_lookBackChild->m_interpFov;
    } else {
        const float a = g_InterpolationAlpha;
        m_interpPosition = Lerp(m_prevPosition, m_position, a);
        m_interpLookAt = Lerp(m_prevLookAt, m_lookAt, a);
        m_interpUp = Lerp(m_prevUp, m_up, a);
        m_interpFov = m_prevFov + (m_fov - m_prevFov) * a;
    }
    m_interpValid = true;
}

Vec3 CCameraMode::GetInterpolatedPosition()
{
    if (!m_interpValid)
        Interpolate();
    return m_interpPosition;
}

Vec3 CCameraMode::GetInterpolatedTarget()
{
    if (!m_interpValid)
        Interpolate();
    return m_interpLookAt;
}

Vec3 CCameraMode::GetInterpolatedUp()
{
    if (!m_interpValid)
        Interpolate();
    return m_interpUp;
}

float CCameraMode::GetInterpolatedFOV()
{
    if (!m_interpValid)
        Interpolate();
    return m_interpFov;
}

// --- chase ---

CCamera3rdPersonCar::CCamera3rdPersonCar()
{
    // All three are set together so that the first drawn frame does not blend from the base
    // class's field of view.
    m_fov = m_prevFov = m_interpFov = 1.134464f;
}

void CCamera3rdPersonCar::CreateLookBackChild()
{
    // The child is a chase camera with its own smoothing state. Height and distance are not
    // copied; it starts from the class defaults.
    auto child = std::make_unique<CCamera3rdPersonCar>();
    child->m_lookingBack = true;
    child->m_car = m_car;
    m_lookBackChild = std::move(child);
}

void CCamera3rdPersonCar::SetCar(CCarPhysics* car)
{
    m_car = car;
    // The cast relies on CreateLookBackChild having made the child of this same class.
    if (m_lookBackChild)
        static_cast<CCamera3rdPersonCar*>(m_lookBackChild.get())->SetCar(car);
}

void CCamera3rdPersonCar::UpdateFollow(Vec3 p, Vec3 d)
{
    if (m_lookBackChild)
        m_lookBackChild->UpdateFollow(p, d);
    BeginStep(false);

    // A car pointing nowhere (not yet placed) keeps the camera's heading.
    if (LengthSquared(d) > 0.0f)
        m_orientation = SlerpQuaternion(m_orientation, LookRotation(d), 0.05f);

    const float speed = m_car ? m_car->GetCapturedSpeedKmh() : 0.0f;
    m_speedChanges.Push(speed - m_lastSpeed);
    // The mean change of speed per step becomes metres of extra distance. The limits also hold
    // down the jump on the first step, when m_lastSpeed is still 0 and the whole speed counts as a
    // change. A steady mean of 0.5 moves m_pullBack from 0 to 0.025 in one step and in time to
    // 0.5, so the camera trails by 4.5 instead of 4.
    const float pull = std::fmin(std::fmax(m_speedChanges.GetMean(), -0.3f), 0.7f);
    m_pullBack += (pull - m_pullBack) * 0.05f;

    const Vec3 offset = RotateByQuaternion(m_orientation, {0.0f, 0.0f, -(m_distance + m_pullBack)});
    // The target closes 70 percent of its gap each step. The position is built from this smoothed
    // target, not from the car, so the distance between the two does not jitter.
    m_lookAt = Lerp(m_lookAt, {p.x, p.y + m_lookAtHeight, p.z}, 0.7f);
    // Subtracting the offset puts the look-back camera ahead of the car, facing it. The height
    // added next lifts only the camera, not its target.
    m_position = m_lookingBack ? m_lookAt - offset : m_lookAt + offset;
    m_position.y += m_height;
    m_lastSpeed = speed;
}

// --- car-mounted ---

void CCameraFixed::CreateLookBackChild()
{
    auto child = std::make_unique<CCameraFixed>();
    child->m_lookingBack = true;
    child->m_car = m_car;
    m_lookBackChild = std::move(child);
}

void CCameraFixed::SetCar(CCarPhysics* car)
{
    m_car = car;
    if (CCameraFixed* child = GetFixedChild())
        child->SetCar(car);
}

void CCameraFixed::Update(Vec3 position)
{
    if (m_lookBackChild)
        m_lookBackChild->Update(position);
    BeginStep(true);
    // BeginStep has already run, so a camera without a car has equal previous and current values
    // and stands still.
    if (!m_car)
        return;
    const Vec3* axes = m_car->GetCapturedAxes();
    m_position = m_car->GetPosition() + axes[0] * m_mount[0] + axes[1] * m_mount[1] + axes[2] * m_mount[2];
    // A set m_useView overrides m_lookingBack, also in the child.
    if (m_useView)
        m_lookAt = m_position + axes[0] * m_view.x + axes[1] * m_view.y + axes[2] * m_view.z;
    else
        m_lookAt = m_lookingBack ? m_position - axes[2] : m_position + axes[2];
    // Taking the car's own up axis makes the view roll and pitch with the body.
    m_up = axes[1];
}

// --- scripted path ---

CCameraPath::CCameraPath()
{
    m_fov = m_prevFov = m_interpFov = 35.0f * kPi / 180.0f;
}

bool CCameraPath::Load(const char* path)
{
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    // Everything is read into locals and moved over only after the checks, so a short or damaged
    // file leaves the loaded paths as they were.
    int32_t unused = 0;
    float   trigger = 0.0f, fov = 0.0f;
    C3DPath positions, directions;
    const bool ok = std::fread(&unused, sizeof(unused), 1, file) == 1 && std::fread(&trigger, sizeof(trigger), 1, file) == 1 &&
                    std::fread(&fov, sizeof(fov), 1, file) == 1 && positions.Load(file) && directions.Load(file);
    std::fclose(file);
    // A camera that cannot be placed or aimed is no camera.
    if (!ok || !std::isfinite(trigger) || !std::isfinite(fov) || positions.GetCurve().GetCount() < 1)
        return false;
    m_triggerRadius = trigger;
    m_fov = m_prevFov = m_interpFov = fov;
    m_positions = std::move(positions);
    m_directions = std::move(directions);
    // The kept point belongs to the old paths and would otherwise be reused, as m_parameter may
    // not have changed.
    m_pathPoint = PathPoint();
    m_positions.ComputeLength();
    m_startDirection = {};
    // With a single key the start direction stays zero, the trigger's dot product is never
    // positive, and the camera never starts to travel.
    if (m_positions.GetCurve().GetCount() >= 2) {
        const Vec3 d = m_positions.GetKeyPosition(1) - m_positions.GetKeyPosition(0);
        m_startDirection = LengthSquared(d) > 0.0f ? Normalize(d) : d;
    }
    return true;
}

void CCameraPath::Update(Vec3 carPosition)
{
    BeginStep(true);
    m_lastCarPosition = m_carPosition;
    m_carPosition = carPosition;

    const int32_t keys = m_positions.GetCurve().GetCount();
    if (keys >= 1) {
        if (m_playing) {
            m_elapsed += 1.0f / 49.0f;
            if (m_elapsed > m_duration)
                m_elapsed = 0.0f, m_playing = false;
            // Maps time onto key numbers: with 5 keys, 2.5 s of 10 s gives 0.25 * 4 = 1, the
            // second key. After the end m_elapsed is 0, which returns the camera to the first key.
            m_parameter = m_elapsed / m_duration * static_cast<float>(keys - 1);
        }
        // On the first update there is no earlier car position, so the motion would be
        // meaningless.
        if (!m_playing && !m_firstUpdate) {
            const Vec3 motion = m_carPosition - m_lastCarPosition;
            const Vec3 toStart = m_carPosition - m_positions.GetKeyPosition(0);
            if (LengthSquared(toStart) < m_triggerRadius * m_triggerRadius && Dot(motion, m_startDirection) > 0.0f) {
                m_playing = true;
                float step = Length(motion);
                if (step == 0.0f)
                    step = 0.01f;
                // The duration lets the camera cover its path at the speed the car had on setting
                // it off: a length of 98 and a step of 0.5 give 98 / 24.5 = 4 s.
                m_duration = m_positions.GetLength() / (49.0f * step);
            }
        }
        PathPoint& point = m_pathPoint;
        // The bits are compared, not the values, so even a NaN parameter matches itself and is not
        // evaluated again each step.
        if (!point.valid || std::memcmp(&point.parameter, &m_parameter, sizeof m_parameter) != 0) {
            point.position = point.direction = Vec3{};
            point.hasPosition = m_positions.Evaluate(point.position, m_parameter);
            point.hasDirection = m_directions.Evaluate(point.direction, m_parameter);
            point.parameter = m_parameter;
            point.valid = true;
        }
        Vec3 direction;
        if (point.hasPosition)
            m_position = point.position;
        if (point.hasDirection)
            direction = Normalize(point.direction);
        m_lookAt = m_lookAtCar ? carPosition : m_position + direction;
    }

    // Hand-held shake on top of the aim.
    m_yaw = (m_yaw + RandomSigned() * m_yawPitchShake) * m_shakeDamping;
    // Each step adds a random push and then damps the sum, so the shake stays bounded: with the
    // default 0.001 and 0.9 it remains below 0.001 * 0.9 / 0.1 = 0.009 radians.
    m_pitch = (m_pitch + RandomSigned() * m_yawPitchShake) * m_shakeDamping;
    m_roll = (RandomSigned() * m_rollShake + m_roll) * m_shakeDamping;
    const Vec3  v = Normalize(m_lookAt - m_position);
    const float yaw = std::atan2(v.x, v.z) + m_yaw;
    // The elevation is subtracted, so a target above the camera gives a negative pitch.
    const float pitch = m_pitch - std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z));
    const float roll = m_baseRoll + m_roll;
    gfx::Matrix rotation;
    gfx::MatrixRotationYawPitchRoll(&rotation, yaw, pitch, roll);
    auto rotate = [&](Vec3 a) {
        return Vec3{a.x * rotation.m[0][0] + a.y * rotation.m[1][0] + a.z * rotation.m[2][0],
                    a.x * rotation.m[0][1] + a.y * rotation.m[1][1] + a.z * rotation.m[2][1],
                    a.x * rotation.m[0][2] + a.y * rotation.m[1][2] + a.z * rotation.m[2][2]};
    };
    m_up = rotate(kWorldUp);
    const Vec3 forward = rotate({0.0f, 0.0f, 1.0f});
    m_shakeOffset.x = (m_shakeOffset.x + RandomSigned() * m_positionShake) * m_shakeDamping;
    m_shakeOffset.y = (m_shakeOffset.y + RandomSigned() * m_positionShake) * m_shakeDamping;
    m_shakeOffset.z = (m_shakeOffset.z + RandomSigned() * m_positionShake) * m_shakeDamping;
    // The offset is added after the aim is worked out, and m_lookAt is rebuilt from the moved
    // position, so this part of the shake shifts the view without turning it.
    m_position = m_position + m_shakeOffset;
    m_lookAt = m_position + forward;
    m_firstUpdate = false;
}
