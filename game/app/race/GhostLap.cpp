/*
 * Stores a car's pose in a fixed buffer of frames as it drives, and plays a stored lap back as a
 * ghost car. RecordTick is called once a step and keeps every fifth pose; SampleAt blends the kept
 * frames back to a single step. PoseGhostCar samples the best lap at two neighbouring steps and
 * hands both to GhostCarPose, whose Interpolate gives the pose to draw between them.
 */
#include "game/app/race/GhostLap.h"

#include <cstring>

#include "game/app/race/CameraModes.h"
#include "game/vehicles/CarPhysics.h"
#include "platform/gfx/Math.h"

CGhostCarLap g_CurrentLapGhost;
CGhostCarLap g_BestLapGhost;
GhostCarPose g_GhostCar;
bool         g_GhostEnabled = false;
bool         g_GhostPoseValid = false;

namespace {

Vec3 ToVec(const float (&v)[3]) { return {v[0], v[1], v[2]}; }
void FromVec(float (&out)[3], Vec3 v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }
gfx::Quaternion ToQuaternion(const float (&q)[4]) { return gfx::Quaternion(q[0], q[1], q[2], q[3]); }

// The rows of the rotation matrix are the car's axes. RecordTick builds its matrix the same way,
// one axis to a row, so the two must change together.
void AxesOf(const float (&q)[4], Vec3 (&axes)[3])
{
    gfx::Matrix m;
    gfx::MatrixRotationQuaternion(&m, ToQuaternion(q));
    for (int k = 0; k < 3; ++k)
        axes[k] = {m.m[k][0], m.m[k][1], m.m[k][2]};
}

}  // namespace

CGhostCarLap::CGhostCarLap()
{
    m_frames.SetSize(kGhostCapacity);
    std::memset(m_frames.GetData(), 0, sizeof(GhostFrame) * static_cast<size_t>(kGhostCapacity));
}

void CGhostCarLap::RecordTick(const CCarPhysics& car)
{
    // Ticks 0, 5, 10 and so on are stored. Once all 1764 frames are used the counter still runs,
    // but nothing more is written.
    if (m_tickCounter % kGhostFrameSteps == 0 && m_frameCount < kGhostCapacity) {
        GhostFrame& f = m_frames[m_frameCount++];
        FromVec(f.position, car.GetCapturedPosition());
        const Vec3*       a = car.GetCapturedAxes();
        const gfx::Matrix m(a[0].x, a[0].y, a[0].z, 0, a[1].x, a[1].y, a[1].z, 0, a[2].x, a[2].y, a[2].z, 0, 0, 0, 0, 1);
        gfx::Quaternion   q;
        gfx::QuaternionRotationMatrix(&q, m);
        gfx::QuaternionNormalize(&q, q);
        f.orientation[0] = q.x, f.orientation[1] = q.y, f.orientation[2] = q.z, f.orientation[3] = q.w;
        for (int32_t w = 0; w < 4; ++w)
            FromVec(f.wheels[w], car.GetWheel(w).position);
    }
    ++m_tickCounter;
}

bool CGhostCarLap::SampleAt(GhostFrame& out, int32_t tick) const
{
    if (tick < 0)
        return false;
    const int32_t b = tick / kGhostFrameSteps;
    // Blending needs the following frame too, so a tick at or past the last stored frame fails.
    if (b + 1 >= m_frameCount)
        return false;
    // Tick 7 gives b = 1 and t = 0.4: 0.6 of frame 1 plus 0.4 of frame 2.
    const float       t = static_cast<float>(tick % kGhostFrameSteps) / static_cast<float>(kGhostFrameSteps);
    const GhostFrame& f0 = m_frames[b];
    const GhostFrame& f1 = m_frames[b + 1];
    auto blend = [t](float a, float c) { return (1.0f - t) * a + t * c; };
    for (int k = 0; k < 3; ++k) {
        out.position[k] = blend(f0.position[k], f1.position[k]);
        for (int w = 0; w < 4; ++w)
            out.wheels[w][k] = blend(f0.wheels[w][k], f1.wheels[w][k]);
    }
    const gfx::Quaternion q = SlerpQuaternion(ToQuaternion(f0.orientation), ToQuaternion(f1.orientation), t);
    out.orientation[0] = q.x, out.orientation[1] = q.y, out.orientation[2] = q.z, out.orientation[3] = q.w;
    return true;
}

void CGhostCarLap::CopyFrom(const CGhostCarLap& other)
{
    m_frameCount = other.m_frameCount;
    m_tickCounter = other.m_tickCounter;
    // Both buffers got kGhostCapacity frames in the constructor, so the used ones fit. Old frames
    // past the count stay, but SampleAt stops short of them.
    if (m_frameCount > 0)
        std::memcpy(m_frames.GetData(), other.m_frames.GetData(), sizeof(GhostFrame) * static_cast<size_t>(m_frameCount));
}

void GhostCarPose::Set(const GhostFrame& previous, const GhostFrame& current)
{
    prevPosition = ToVec(previous.position);
    position = ToVec(current.position);
    AxesOf(previous.orientation, prevAxes);
    AxesOf(current.orientation, axes);
    for (int w = 0; w < 4; ++w) {
        prevWheels[w] = ToVec(previous.wheels[w]);
        wheels[w] = ToVec(current.wheels[w]);
    }
}

void GhostCarPose::Interpolate(float f)
{
    renderPosition = prevPosition + (position - prevPosition) * f;
    for (int k = 0; k < 3; ++k)
        renderAxes[k] = prevAxes[k] + (axes[k] - prevAxes[k]) * f;
    for (int w = 0; w < 4; ++w)
        renderWheels[w] = prevWheels[w] + (wheels[w] - prevWheels[w]) * f;
}

bool PoseGhostCar(int32_t lapTicks)
{
    // Cleared first, so that each early return below leaves the ghost hidden.
    g_GhostPoseValid = false;
    if (!g_GhostEnabled || lapTicks <= 0)
        return false;
    GhostFrame previous, current;
    if (!g_BestLapGhost.SampleAt(previous, lapTicks - 1) || !g_BestLapGhost.SampleAt(current, lapTicks))
        return false;
    g_GhostCar.Set(previous, current);
    g_GhostPoseValid = true;
    return true;
}
