/*
 * Samples the state of each car into a per-car array of frames while a race is recorded, and
 * blends neighbouring frames back into the same cars during playback. Reset has to run first: it
 * makes the buffers and keeps the car list, and a car's place in that list is its buffer's index
 * too. Record and Play share one step counter, so StartPlayback has to set it back to zero between
 * them. The counter divided by kReplayFrameSteps picks the frame, and the remainder gives the
 * blend weight. Neither method looks at m_recording, so the caller decides which of them runs.
 */
#include "game/app/race/Replay.h"

#include <cmath>
#include <new>

#include "game/app/race/CameraModes.h"
#include "game/vehicles/CarPhysics.h"
#include "platform/gfx/Math.h"

CReplay g_Replay;

namespace {

Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

gfx::Quaternion ToQuaternion(const float (&q)[4]) { return gfx::Quaternion(q[0], q[1], q[2], q[3]); }

}  // namespace

// The span is kept as a view, so the array of pointers behind it has to live as long as the cars
// do. A null entry is allowed: Record and Play both test for it.
void CReplay::Reset(std::span<CCarPhysics* const> cars)
{
    // The old buffers go before the new ones are allocated, so two races' recordings are not held
    // in memory together.
    m_buffers.reset();
    m_cars = cars;
    m_carCount = static_cast<int32_t>(cars.size());
    m_buffers = std::make_unique<FrameBuffer[]>(static_cast<size_t>(m_carCount));
    for (int32_t i = 0; i < m_carCount; ++i)
        m_buffers[i].reset(
            static_cast<ReplayFrame*>(::operator new(sizeof(ReplayFrame) * static_cast<size_t>(kReplayFrames))));
    m_framesRecorded = 0;
    m_stepCounter = 0;
    m_recording = true;
}

void CReplay::Capture(ReplayFrame& out, const CCarPhysics& car)
{
    out.velocity = car.GetCapturedLinearVelocity();
    out.position = car.GetCapturedPosition();
    const Vec3* axes = car.GetCapturedAxes();
    // The renderer's rows are the car's axes: right, up, forward.
    const gfx::Matrix m(axes[0].x, axes[0].y, axes[0].z, 0, axes[1].x, axes[1].y, axes[1].z, 0, axes[2].x, axes[2].y,
                        axes[2].z, 0, 0, 0, 0, 1);
    // The axes are stored as a quaternion because Interpolate can blend that along the rotation.
    // Normalising it takes out rounding carried over from the axes.
    gfx::Quaternion q;
    gfx::QuaternionRotationMatrix(&q, m);
    gfx::QuaternionNormalize(&q, q);
    out.orientation[0] = q.x, out.orientation[1] = q.y, out.orientation[2] = q.z, out.orientation[3] = q.w;
    out.speed = car.GetCapturedSpeedKmh();
    out.steering = car.GetSteeringAngle();
    for (int32_t w = 0; w < 4; ++w) {
        const CCarPhysics::Wheel& wheel = car.GetWheel(w);
        ReplayWheel&              r = out.wheels[w];
        r.position = wheel.position;
        r.rotation = wheel.rotation;
        r.slip = wheel.slip;
        r.slipAngle = wheel.slipAngle;
        r.onGround = wheel.onGround ? 1 : 0;
        r.slow = wheel.slowContact ? 1 : 0;
        r.contactPoint = wheel.contactPoint;
        r.contactNormal = wheel.contactNormal;
        r.surface = wheel.surface;
        r.load = wheel.load;
        // Packed into one vector so that Interpolate blends all three with a single Lerp;
        // WriteInto unpacks them in the same x, y, z order.
        r.forces = {wheel.lateralForce, wheel.longitudinalForce, wheel.skidLevel};
    }
    out.gear = car.GetGear();
    out.targetGear = car.GetTargetGear();
    out.shiftTimer = car.GetShiftTimer();
    out.rpm = static_cast<int32_t>(car.GetRpm());
    out.throttle = car.GetThrottle();
    out.brake = car.GetBrake();
}

// With a frame every 3 steps, counter values 0, 3 and 6 make frames 0, 1 and 2. Once the buffers
// are full the early return stops the counter as well, so the start of a very long race is kept
// and the rest is dropped.
void CReplay::Record()
{
    if (!m_buffers || m_framesRecorded >= kReplayFrames)
        return;
    if (m_stepCounter % kReplayFrameSteps == 0) {
        for (int32_t i = 0; i < m_carCount; ++i) {
            // The frame is constructed even for a null car, which then holds default values. That
            // keeps every buffer filled up to the same m_framesRecorded.
            ReplayFrame* frame = new (m_buffers[i].get() + m_framesRecorded) ReplayFrame();
            if (m_cars[static_cast<size_t>(i)])
                Capture(*frame, *m_cars[static_cast<size_t>(i)]);
        }
        ++m_framesRecorded;
    }
    ++m_stepCounter;
}

// Copying a first gives the fields that are not blended, such as gears, shift timer, ground flags,
// surface, slip angle and load, the earlier frame's value for the whole interval. Out must not be
// the same object as b, or that copy would overwrite b before it is read.
void CReplay::Interpolate(ReplayFrame& out, const ReplayFrame& a, const ReplayFrame& b, float t)
{
    out = a;
    out.velocity = Lerp(a.velocity, b.velocity, t);
    out.position = Lerp(a.position, b.position, t);
    out.speed = a.speed + (b.speed - a.speed) * t;
    out.steering = a.steering + (b.steering - a.steering) * t;
    out.throttle = a.throttle + (b.throttle - a.throttle) * t;
    out.brake = a.brake + (b.brake - a.brake) * t;
    for (int32_t w = 0; w < 4; ++w) {
        const ReplayWheel& wa = a.wheels[w];
        const ReplayWheel& wb = b.wheels[w];
        ReplayWheel&       o = out.wheels[w];
        o.position = Lerp(wa.position, wb.position, t);
        o.rotation = wa.rotation + (wb.rotation - wa.rotation) * t;
        o.slip = wa.slip + (wb.slip - wa.slip) * t;
        o.contactPoint = Lerp(wa.contactPoint, wb.contactPoint, t);
        o.contactNormal = Lerp(wa.contactNormal, wb.contactNormal, t);
        o.forces = Lerp(wa.forces, wb.forces, t);
    }
    // Blending the four components separately would shorten the quaternion between the frames, and
    // it would no longer be a pure rotation.
    const gfx::Quaternion q = SlerpQuaternion(ToQuaternion(a.orientation), ToQuaternion(b.orientation), t);
    out.orientation[0] = q.x, out.orientation[1] = q.y, out.orientation[2] = q.z, out.orientation[3] = q.w;
    // Blended as a float and then cut to a whole number: 3000 and 3100 at t = 2/3 give 3066.
    out.rpm = static_cast<int32_t>(static_cast<float>(a.rpm) + static_cast<float>(b.rpm - a.rpm) * t);
}

void CReplay::WriteInto(CCarPhysics& car, const ReplayFrame& frame)
{
    gfx::Matrix m;
    gfx::MatrixRotationQuaternion(&m, ToQuaternion(frame.orientation));
    const Vec3 right{m.m[0][0], m.m[0][1], m.m[0][2]};
    const Vec3 up{m.m[1][0], m.m[1][1], m.m[1][2]};
    const Vec3 forward{m.m[2][0], m.m[2][1], m.m[2][2]};
    // Placing the car puts the wheels on their mounts; the previous step's wheels stay for drawing.
    Vec3  prevWheel[4];
    float prevRotation[4];
    for (int32_t w = 0; w < 4; ++w) {
        prevWheel[w] = car.GetWheel(w).prevPosition;
        prevRotation[w] = car.GetWheel(w).prevRotation;
    }
    car.Place(frame.position, right, up, forward);
    car.SetPlaybackState(frame.velocity, frame.speed, frame.steering, frame.gear, frame.targetGear, frame.shiftTimer,
                         static_cast<float>(frame.rpm), frame.throttle, frame.brake);
    for (int32_t w = 0; w < 4; ++w) {
        const ReplayWheel& r = frame.wheels[w];
        // Has to follow Place, which would otherwise put the wheel back on its mount. The saved
        // previous position and rotation are restored after both calls.
        car.SetWheelPosition(w, r.position);
        CCarPhysics::Wheel& wheel = car.GetWheel(w);
        wheel.prevPosition = prevWheel[w];
        wheel.prevRotation = prevRotation[w];
        wheel.rotation = r.rotation;
        wheel.slip = r.slip;
        wheel.slipAngle = r.slipAngle;
        wheel.onGround = r.onGround != 0;
        wheel.slowContact = r.slow != 0;
        wheel.contactPoint = r.contactPoint;
        wheel.contactNormal = r.contactNormal;
        wheel.surface = r.surface;
        wheel.load = r.load;
        wheel.lateralForce = r.forces.x;
        wheel.longitudinalForce = r.forces.y;
        wheel.skidLevel = r.forces.z;
    }
}

// Two frames are the least that can be blended, so a shorter recording leaves the cars as they
// are.
void CReplay::Play()
{
    if (!m_buffers || m_framesRecorded < 2)
        return;
    // Step 7 gives frame 2 and t = 1/3, a third of the way from frame 2 to frame 3.
    int32_t a = m_stepCounter / kReplayFrameSteps;
    float   t = static_cast<float>(m_stepCounter % kReplayFrameSteps) / static_cast<float>(kReplayFrameSteps);
    // Position() hands out the counter for writing, so it can point past the last pair of frames;
    // playback then shows the first frame.
    if (a + 1 >= m_framesRecorded)
        a = 0, t = 0.0f;
    ReplayFrame frame;
    for (int32_t i = 0; i < m_carCount; ++i) {
        CCarPhysics* car = m_cars[static_cast<size_t>(i)];
        if (!car)
            continue;
        Interpolate(frame, m_buffers[i].get()[a], m_buffers[i].get()[a + 1], t);
        WriteInto(*car, frame);
    }
    ++m_stepCounter;
    // The last frame serves only as the end of a blend. With 10 frames the counter wraps at 27, so
    // the last pair used is 8 and 9.
    if (m_stepCounter >= kReplayFrameSteps * (m_framesRecorded - 1))
        m_stepCounter = 0;
}

// Thousandths of the recorded length in steps: with 100 frames, step 150 of 300 gives 500. The
// early return avoids dividing by zero before the first frame exists.
int32_t CReplay::GetProgress() const
{
    if (m_framesRecorded <= 0)
        return 0;
    return static_cast<int32_t>(static_cast<float>(m_stepCounter) / static_cast<float>(m_framesRecorded * kReplayFrameSteps) * 1000.0f);
}
