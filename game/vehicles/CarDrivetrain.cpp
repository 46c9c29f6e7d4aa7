/*
 * Turns driver input into steering angle, engine speed and wheel spin, one simulation step at a
 * time. Pedal and steering values are rate-limited first; the drivetrain step then works out
 * torque, runs the gearbox, applies drive and brakes to the wheels and ends by measuring slip.
 * That slip feeds the traction cut, the anti-lock and the up-shift check of the next step, so the
 * order matters. Gear 0 is reverse, 1 is neutral and 2 is first gear. A shift is started by
 * ChangeGear, but UpdateGearbox counts it down and completes it.
 */
#include "game/vehicles/CarPhysics.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Graph.h"
#include "game/vehicles/CarPhysicsOde.h"
#include "game/vehicles/DamageEffects.h"

using carode::ToVec;

namespace {

constexpr float kMaxSteer         = 0.7f;   // rad
// Steering steps are per call: going from 0 to 1 takes about 80 calls, coming back to 0 about 12.
constexpr float kSteerOut         = 0.0125f;
constexpr float kSteerBack        = 0.09f;
constexpr float kThrottleRise     = 0.075f;
// Compared with slip times 20, as is the anti-lock limit below, so 3 stands for a slip of 0.15 and
// 2 for 0.1.
constexpr float kTractionCut      = 3.0f;
constexpr float kAntiLock         = 2.0f;
constexpr float kHandbrakeFactor  = 2.5f;
constexpr int32_t kMinShiftSteps  = 1;     // a shift completes when its timer counts down from 1 or more

// Moves r toward x: quickly when heading back through the centre, slowly outward.
float RateLimit(float& r, float x, float out, float back)
{
    // The step is chosen by the side r is on before the move. From 0.05 toward -1 the first step
    // is the quick one and lands on -0.04; the following ones are slow. Clamping to x prevents
    // overshoot.
    if (x < r)
        r = std::max(r - (r > 0.0f ? back : out), x);
    else if (x > r)
        r = std::min(r + (r < 0.0f ? back : out), x);
    return r;
}

}  // namespace

float CCarPhysics::Torque(float rpm) const
{
    // The curve's axis is rpm in ten-thousands, so 7500 rpm is looked up at 0.75. Without a curve
    // the engine gives no torque.
    return m_torqueCurve ? m_torqueCurve->Evaluate(rpm / 10000.0f) : 0.0f;
}

int32_t CCarPhysics::ShiftTime() const
{
    // Transmission damage lengthens the shift by a fraction of the base time: 20 steps with an
    // increase of 0.5 become 30.
    const int32_t steps = m_gearChangeTime + static_cast<int32_t>(static_cast<float>(m_gearChangeTime) *
                                                                  DamageShiftTimeIncrease(m_damage[2]));
    // Transmission upgrades take steps off a car's change time, down to none or fewer: a shift
    // still ends, on the step after it starts.
    return std::max(steps, kMinShiftSteps);
}

void CCarPhysics::SetSteering(float input, bool assist, bool speedLimit)
{
    const float s = m_speedKmh;
    float a = m_bodySlipAngle;
    m_steeringInput = input;
    float limit = kMaxSteer;
    if (speedLimit) {
        // The allowed lock shrinks from 0.7 rad at 30 km/h to 0.3 rad at 70 km/h.
        limit = LerpClamped(s, 30.0f, 0.7f, 70.0f, 0.3f);
        // In a slide steeper than that lock, the limit opens up to the slip angle so the driver
        // can still steer into the slide, though not past the full lock.
        if (a < -limit)
            limit = std::min(-a, kMaxSteer);
        if (a > limit)
            limit = std::min(a, kMaxSteer);
    }
    m_steeringLimit = limit;
    float target = input * limit;
    if (assist) {
        // Half-width in degrees of the band around the slip angle that the assist permits, with 10
        // more added below. It is very wide at rest and comes down to 15 degrees, about 0.26 rad,
        // from 50 km/h on.
        const float g = s <= 0.0f ? 180.0f : (s >= 50.0f ? 5.0f : 180.0f - 175.0f * s / 50.0f);
        const float window = (10.0f + g) / 57.295f;
        target = std::clamp(target, a - window, a + window);
    }
    // Small slip is treated as driving straight. The member is cleared too, so later readers see
    // zero until UpdateSlipAngle sets it again.
    if (std::fabs(a) < m_slipAssistThreshold) {
        m_bodySlipAngle = 0.0f;
        a = 0.0f;
    }
    // The pull toward the slip angle fades as the driver steers: half input leaves a quarter of
    // it, full input none.
    float b = m_slipAssistStrength * std::clamp((1.0f - std::fabs(input)) * (1.0f - std::fabs(input)), 0.0f, 1.0f);
    // Faded in between 3 and 20 km/h, half strength at 11.5, because the slip angle means little
    // when barely moving.
    if (s <= 3.0f)
        b = 0.0f;
    else if (s < 20.0f)
        b *= (s - 3.0f) / 17.0f;
    if (!assist)
        b = 0.0f;
    target = b * a + (1.0f - b) * target;
    // The target is stored before the final clamp and may exceed the lock; the angle on the next
    // line may not.
    m_steeringTarget = target;
    m_steeringAngle = std::clamp(target, -kMaxSteer, kMaxSteer);
}

float CCarPhysics::RateLimitSteering(float input)
{
    return RateLimit(m_digitalSteering, input, kSteerOut, kSteerBack);
}

float CCarPhysics::RateLimitWheel(float input, int32_t slot, float factor)
{
    // Each of the 32 slots keeps its own position between calls. The factor scales the outward
    // step alone, so returning to centre is equally quick for every slot.
    slot = std::clamp(slot, 0, 31);
    return RateLimit(m_wheelSteering[slot], input, kSteerOut * factor, kSteerBack);
}

void CCarPhysics::SetPedals(float throttle, float brake, float handbrake)
{
    // Releasing a pedal acts at once, while pressing it builds up by a fixed step per call; a full
    // throttle press takes 14 calls. The handbrake is not limited.
    m_throttle = throttle < m_throttle ? throttle : std::min(m_throttle + kThrottleRise, throttle);
    m_brake = brake < m_brake ? brake : std::min(m_brake + m_brakeRise, brake);
    m_handbrake = handbrake;
}

void CCarPhysics::UpdateSlipAngle()
{
    const float midX = (m_mounts[0].position.x + m_mounts[1].position.x) * 0.5f;
    const float midY = (m_mounts[0].position.y + m_mounts[1].position.y) * 0.5f;
    const float midZ = (m_mounts[0].position.z + m_mounts[1].position.z) * 0.5f;
    dVector3 out;
    // Velocity is taken midway between the front mounts rather than at the centre, so the car's
    // turning contributes to the slip angle.
    dBodyGetRelPointVel(m_chassis, midX, midY, midZ, out);
    const Vec3 u = ToVec(out);
    // Too slow to have a direction worth normalizing.
    if (Length(u) <= 0.01f) {
        m_bodySlipAngle = 0.0f;
    } else {
        const Vec3  un = Normalize(u);
        const float h = std::clamp(Dot(un, m_axes[2]), -1.0f, 1.0f);
        // Backward travel is folded over, so the angle is measured to the nearer end of the car's
        // axis and stays within a quarter turn. Driving straight back gives pi - pi = 0. The clamp
        // above keeps acos within its domain.
        m_bodySlipAngle = h > 0.0f ? std::acos(h) : kPi - std::acos(h);
        if (Dot(un, m_axes[0]) < 0.0f)
            m_bodySlipAngle = -m_bodySlipAngle;
    }
    if (m_speedKmh > 0.01f) {
        // Unlike the slip angle this one is not folded: backward travel gives about pi. At a
        // standstill the last value stays.
        m_travelAngle = std::acos(std::clamp(Dot(m_stepDirection, m_axes[2]), -1.0f, 1.0f));
        if (Dot(m_stepDirection, m_axes[0]) < 0.0f)
            m_travelAngle = -m_travelAngle;
    }
}

void CCarPhysics::RunDrivetrain()
{
    float drive = Drive();
    const float braking = Braking();
    Wheel* w = m_wheels;

    m_tractionCut = false;
    if (m_tractionCutSwitch) {
        // A driven pair spinning both its wheels past the road, either way, takes the drive away.
        auto spins = [&](int left, int right) {
            const Wheel& l = w[left];
            const Wheel& r = w[right];
            return (l.onGround && l.spin > 0.0f && r.spin > 0.0f && l.slip * 20.0f > kTractionCut &&
                    r.slip * 20.0f > kTractionCut) ||
                   (r.onGround && l.spin < 0.0f && r.spin < 0.0f && l.slip * 20.0f < -kTractionCut &&
                    r.slip * 20.0f < -kTractionCut);
        };
        // The rear pair is watched whatever the car drives. A front-driven car needs the same watch
        // on its front pair: otherwise a launch wheelspin never ends (the tyre force past its peak
        // cannot hold the torque, and the up-shift waits for grip).
        if (spins(2, 3) || (m_frontDrive > 0.1f && spins(0, 1))) {
            drive = 0.0f;
            m_tractionCut = true;
        }
    }

    const float ratio = m_gearRatios[m_gear] * m_finalDrive;
    // The torque curve is read at no less than 1000 rpm, so an engine that has dropped to zero can
    // still pull away.
    float torque = ratio * drive * Torque(std::max(m_rpm, 1000.0f)) * m_power * 0.01f *
                   DamageEnginePowerFactor(m_damage[0]) * DamageRadiatorPowerFactor(m_damage[1]);
    // Engine braking grows with the gear's rpm up to 1000 and opposes the direction of turning. It
    // is left out during a traction cut, where drive is 0 and would bring it in at full strength.
    if (!m_tractionCut) {
        const float s = m_rpmPerGear[m_gear];
        const float k = std::min(std::fabs(s) / 1000.0f, 1.0f) * 0.005f;
        const float engineBrake = (1.0f - drive) * ratio * k;
        torque += s > 0.0f ? -engineBrake : engineBrake;
    }
    // The zero still goes through the running mean, so torque fades out during a shift and back in
    // after it instead of jumping.
    if (m_shiftTimer >= 1)
        torque = 0.0f;
    m_torqueAverage.Push(torque);
    torque = m_torqueAverage.GetMean();

    if (m_gear == 1) {
        // In neutral nothing ties the engine to the wheels: throttle lifts the rpm, and a released
        // pedal takes off 100 per step.
        m_rpm = std::max(m_rpm + Torque(m_rpm) * drive * 600.0f - (1.0f - drive) * 100.0f, 0.0f);
    } else if (m_clutch > 0.0f) {
        m_clutch = std::max(m_clutch - 0.05f, 0.0f);
        if (ratio != 0.0f) {
            // The wheel spin, in radians per step, that matches the present engine speed; it
            // inverts the formula in UpdateGearbox. Slower rear wheels are drawn halfway to it
            // each step while the clutch slips.
            const float k = m_rpm / (ratio * 60.0f * kStepRate) * kTwoPi;
            if (m_rearDrive != 0.0f)
                for (int i = 2; i < 4; ++i)
                    if (w[i].spin < k)
                        w[i].spin += (k - w[i].spin) * 0.5f;
        }
        const float s = m_rpmPerGear[m_gear];
        // Engine speed slides to the wheels' speed as the clutch value falls from 1 to 0, which
        // takes 20 steps.
        m_rpm = s + (m_rpm - s) * m_clutch;
    } else if (m_shiftTimer < 1) {
        m_rpm = m_rpmPerGear[m_gear];
    }

    // Comes before the torque reaches the wheels, so the gear speeds follow the spin from the
    // start of the step and a shift begun here affects torque from the next one.
    UpdateGearbox();

    for (int i = 0; i < 4; ++i)
        w[i].spin += torque * (i >= 2 ? m_rearDrive : m_frontDrive) * w[i].radiusRatio;

    m_antiLock = false;
    for (int i = 0; i < 4; ++i) {
        float p = braking;
        // The wheel turns slower than the road passes, in either direction. Its foot brake is
        // dropped for this step; the handbrake term below is not.
        if (m_antiLockSwitch && w[i].onGround &&
            ((w[i].spin > 0.0f && w[i].slip * 20.0f < -kAntiLock) || (w[i].spin < 0.0f && w[i].slip * 20.0f > kAntiLock))) {
            p = 0.0f;
            m_antiLock = true;
        }
        const float amount = i < 2 ? m_frontBrake * p : m_rearBrake * (p + kHandbrakeFactor * m_handbrake);
        // Brakes can bring a wheel to rest but not turn it the other way, hence the stop at zero.
        if (w[i].spin > 0.0f)
            w[i].spin = std::max(w[i].spin - amount, 0.0f);
        else if (w[i].spin < 0.0f)
            w[i].spin = std::min(w[i].spin + amount, 0.0f);
    }
    // Clears the reported flag for light braking; the brake force released above stays released.
    if (braking < 0.2f)
        m_antiLock = false;

    for (int i = 0; i < 4; ++i) {
        Wheel& wh = w[i];
        const float raw = m_mounts[i].radius * wh.spin - wh.groundSpeed;
        float gained = raw;
        // When freeSpin is large enough, slip is magnified at low road speed: sixfold at
        // standstill, 3.5 times at a ground speed of 0.0625, unchanged from 0.125 on.
        if (std::fabs(wh.freeSpin) > 0.025f)
            gained = raw * (1.0f + 5.0f * std::max(0.0f, 1.0f - std::fabs(8.0f * wh.groundSpeed)));
        float slip = std::fabs(gained) > std::fabs(raw) ? gained : raw;
        // Limits how far a single step can pull the running mean.
        slip = std::clamp(slip, -50.0f, 50.0f);
        wh.slipRaw = raw;
        wh.slipGained = gained;
        wh.slipAverage.Push(slip);
        wh.slip = wh.slipAverage.GetMean();
    }
}

void CCarPhysics::ChangeGear(int32_t index)
{
    index = std::clamp(index, 0, m_numGears + 1);
    const bool automatic = !m_manualGearbox;
    // Cleared before the refusals below, so a rejected request is dropped and not tried again next
    // step.
    m_shiftRequest = 0;
    // The automatic box does not drop to first gear above 30 km/h.
    if (automatic && index == 2 && index < m_gear && m_speedKmh > 30.0f)
        return;
    // A repeated request must not restart the timer of a shift already under way.
    if (index == m_targetGear)
        return;
    // Spinning driven wheels make the gear speeds look higher than the road justifies, so the
    // automatic waits for grip before selecting second or above.
    if (automatic && index >= 3) {
        const bool rearSpins = m_rearDrive > 0.1f && (m_wheels[2].slip * 20.0f > 2.0f || m_wheels[3].slip * 20.0f > 2.0f);
        const bool frontSpins = m_frontDrive > 0.1f && (m_wheels[0].slip * 20.0f > 2.0f || m_wheels[1].slip * 20.0f > 2.0f);
        if (rearSpins || frontSpins)
            return;
    }
    m_shiftTimer = ShiftTime();
    m_targetGear = index;
    m_upShift = false;
    m_upShiftCounter = 0;
    // Pulling away skips the timer: first gear engages immediately and the slipping clutch evens
    // out the speeds.
    if (m_gear == 1 && index == 2) {
        m_shiftTimer = 0;
        m_clutch = 1.0f;
        m_gear = 2;
    } else if (index == 1) {
        m_clutch = 1.0f;
    }
}

void CCarPhysics::UpdateGearbox()
{
    const float w = std::max(m_wheels[2].spin, m_wheels[3].spin);
    for (int i = 0; i <= m_numGears + 1; ++i)
        m_rpmPerGear[i] = kStepRate * m_finalDrive * (w / kTwoPi) * m_gearRatios[i] * 60.0f;
    // Neutral has no speed of its own from the wheels. Giving it the engine's rpm keeps the blend
    // during a shift to or from neutral continuous.
    m_rpmPerGear[1] = m_rpm;

    if (m_manualGearbox) {
        if (m_shiftRequest != 0)
            ChangeGear(m_gear + m_shiftRequest);
    } else if (m_autoShiftAllowed && m_shiftTimer < 1) {
        if (m_movingForward) {
            m_reverseCounter = 0;
            if (m_gear != 0) {
                // Counts upward from first gear, one step for each gear that would exceed the
                // redline. If gears 2 and 3 are over it, the choice is 4.
                int32_t i = 2;
                for (int g = 2; g <= m_numGears + 1; ++g)
                    if (m_rpmPerGear[g] > m_redline)
                        ++i;
                if (i < m_gear) {
                    // A down-shift needs 500 rpm to spare, which keeps the box from shifting
                    // straight back up.
                    if (m_rpmPerGear[i] < m_redline - 500.0f)
                        ChangeGear(i);
                } else {
                    ChangeGear(i);
                }
            }
        } else if (m_autoReverseAllowed) {
            if (m_brake > 0.5f && m_throttle < 0.5f) {
                // Reverse is engaged on the eleventh step of firm braking; the counter starts over
                // when the car moves forward.
                if (++m_reverseCounter > 10)
                    ChangeGear(0);
            } else if (!m_movingBackward) {
                ChangeGear(2);
            }
        }
    }

    if (m_shiftTimer >= 1) {
        --m_shiftTimer;
        const float total = static_cast<float>(ShiftTime());
        // The timer has already been lowered, so with 4 of 10 steps left the rpm is 40 percent of
        // the way from the new gear's speed to the old one's, and at 0 it is exactly the new
        // gear's.
        m_rpm = m_rpmPerGear[m_targetGear] +
                (m_rpmPerGear[m_gear] - m_rpmPerGear[m_targetGear]) * static_cast<float>(m_shiftTimer) / total;
        if (m_shiftTimer == 0) {
            const bool up = m_targetGear > m_gear && m_targetGear > 0;
            m_gear = m_targetGear;
            if (up) {
                m_upShiftCounter = 0;
                m_upShift = true;
            }
        }
    }
}

void CCarPhysics::UpdateFreeRevs()
{
    m_tractionCut = false;
    m_antiLock = false;
    if (m_gear == 1 || m_clutch > 0.0f) {
        m_rpm = std::max(m_rpm, 0.0f);
        // Throttle works through m_clutch, which ChangeGear sets to 1 on the way to neutral. Wheel
        // spin is left untouched throughout this method.
        m_rpm = m_rpm + m_throttle * m_clutch * Torque(m_rpm) * 600.0f - (1.0f - m_throttle) * 100.0f;
        if (m_gear != 1)
            m_clutch = std::max(m_clutch - 0.03f, 0.0f);
        m_rpm = std::max(m_rpm, 0.0f);
    } else {
        m_rpm = m_rpmPerGear[m_gear];
    }
    UpdateGearbox();
}
