/*
 * Steers a computer-driven car along a racing line and turns its place, speed and neighbours into
 * steering, throttle and brake. Look reads the car into m_step, finds its place on the line, aims
 * at a point ahead and publishes the room on both sides. Decide then checks the other cars, picks
 * the lateral target for the next step and writes the outputs. Update runs both at once; a caller
 * using them separately must call Look first, since Decide does nothing without it. Lateral places
 * are ratios of the track width beside the line, negative on the left and positive on the right.
 */
#include "game/vehicles/AIDriver.h"

#include <algorithm>
#include <cmath>

#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"

// Entry j belongs to the car in race->cars[j], so a car index found while watching the others also
// finds that car's driver and its free room.
CAIDriver g_AIDrivers[kMaxAIDrivers];

namespace {

constexpr float kNoDistance       = kAIPathNoDistance;
constexpr float kStuckSpeedKmh    = 3.0f;    // below this a racing car counts as stuck
// Counted in steps at 49 a second, so 196 steps are four seconds; the test is strict and reversing
// starts on slow step 197.
constexpr int   kStuckSteps       = 4 * 49;  // slow steps before backing out
// Steps at the stuck speed or above that count as driving on (half a second); a jolt against a
// wall is shorter.
constexpr int   kMovingAgainSteps = 49 / 2;
constexpr int   kReverseSteps     = 2 * 49;
constexpr int   kOvertakeSteps    = 5 * 49;
constexpr int   kReverseGear      = 0;
constexpr int   kFirstGear        = 2;

float ClampUnit(float v) { return std::clamp(v, -1.0f, 1.0f); }

}  // namespace

// The tracking segment is kept apart from currentSegment, because the lap tracking line and the
// racing line may be different paths. The last segment goes back into the search as its starting
// hint.
void CAIDriver::UpdateLapTracking(Vec3 position, Vec3 forward)
{
    if (!lapTrackingLine || lapTrackingLine->nodes.GetSize() < 2)
        return;
    const AIPathNearest nearest = lapTrackingLine->FindNearestSegment(position, trackingSegment);
    trackingSegment = nearest.segment;
    trackingFraction = nearest.fraction;
    trackingAlignment = Dot(forward, lapTrackingLine->nodes[nearest.segment].direction);
}

// Turns a sideways move from the car's present place, positive to the right, into a ratio.
// distFromLine has no sign, so the sign of lateralRatio decides how it is added. Example: 1 m
// right of the line, a move of 2.9 gives 3.9, and with 5 m of width on the right the result is
// 0.78.
float CAIDriver::LateralOffsetToRatio(float metres) const
{
    float a = 0.0f;
    bool  left = false;
    if (lateralRatio > 0.0f) {
        a = distFromLine + metres;
        left = a < 0.0f;
    } else {
        a = metres - distFromLine;
        left = a <= 0.0f;
    }
    const float width = left ? leftWidthHere : rightWidthHere;
    // No width on that side means no ratio can be formed, so the answer is the line itself rather
    // than a division by zero.
    if (width == 0.0f)
        return 0.0f;
    return ClampUnit(a / width);
}

// Takes the last measured lateralRatio as the target, so the next look-ahead point keeps the car's
// present offset instead of pulling it to the line. lateralRatio must already be up to date when
// this is called.
void CAIDriver::ResetStartState()
{
    targetRatio = lateralRatio;
    overtakeRatio = lateralRatio;
    overtakeTimer = 0;
    startTimer = 0;
}

void CAIDriver::Update(CCarPhysics* car, float* steer, float* throttle, float* brake, bool drivesFinishedPlayer)
{
    Look(car, steer, throttle, brake, drivesFinishedPlayer);
    Decide(steer, throttle, brake, false);
}

// On an early return m_decides stays false and Decide leaves the outputs alone: they hold what was
// written here, or stay untouched when there is no car or no line.
void CAIDriver::Look(CCarPhysics* car, float* steer, float* throttle, float* brake, bool drivesFinishedPlayer)
{
    m_decides = false;
    // Last step's room is saved before ShareFreeRoom replaces it, for readers that must still see
    // the old value.
    m_roomRightBefore = freeRight;
    m_roomLeftBefore = freeLeft;
    if (!car)
        return;
    StepView& v = m_step;
    v = ReadStep(*car);
    ++startTimer;

    TrackProgress(v);
    if (!racingLine)
        return;
    // One node makes no segment to follow, so the controls are released directly.
    if (racingLine->nodes.GetSize() < 2) {
        *steer = *throttle = *brake = 0.0f;
        return;
    }
    // Recovery comes before the roll-out check because it may select reverse, which the roll-out
    // then undoes.
    RecoverWhenStuck(v, drivesFinishedPlayer);
    if (RollFinishedCarToAStop(v, steer, throttle, brake))
        return;
    FindPlaceOnLine(v);
    ChooseTargetSpeed(v);
    PlaceLookAheadPoint(v);
    SteerAtLookAheadPoint(v);
    CorrectTowardChosenLine(v);
    ControlSpeed(v);
    EaseThrottleWhileSliding(v);
    CountDownOvertake();
    // The room depends on this car's place alone, so it is left before the others are watched.
    ShareFreeRoom(v);
    m_decides = true;
}

void CAIDriver::Decide(float* steer, float* throttle, float* brake, bool everyLooked)
{
    if (!m_decides)
        return;
    m_decides = false;
    StepView& v = m_step;
    v.everyLooked = everyLooked;
    WatchOtherCars(v);
    ChooseTargetLine(v);
    WriteOutputs(v, steer, throttle, brake);
}

// Gives the same answer whether drivers update one after another or all look first and then
// decide. In the one-by-one order, driver 2 asking about driver 5 sees last step's room, as 5 has
// not looked yet, while driver 1 has already published its new one.
float CAIDriver::RoomRightFor(int32_t reader, bool everyLooked) const
{
    return everyLooked && index > reader ? m_roomRightBefore : freeRight;
}

float CAIDriver::RoomLeftFor(int32_t reader, bool everyLooked) const
{
    return everyLooked && index > reader ? m_roomLeftBefore : freeLeft;
}

CAIDriver::StepView CAIDriver::ReadStep(CCarPhysics& car) const
{
    StepView v;
    v.car = &car;
    v.phase = race ? race->phase : ERacePhase::Racing;
    v.circuit = race ? race->circuit : true;
    v.position = car.GetCapturedPosition();
    const Vec3* axes = car.GetCapturedAxes();
    v.right = axes[0];
    v.forward = axes[2];
    v.speedKmh = car.GetCapturedSpeedKmh();
    // The speed cut to whole km/h, used by the look-ahead, the speed control and the slide check;
    // the stuck test and the comparison with other cars keep the fraction.
    v.s = static_cast<float>(static_cast<int32_t>(v.speedKmh));
    v.skill = skill;
    v.nearestLeft = v.nearestRight = kNoDistance;
    return v;
}

// Progress for the race positions; a finished car keeps its last.
void CAIDriver::TrackProgress(const StepView& v)
{
    if (!finished)
        UpdateLapTracking(v.position, v.forward);
}

// Counts slow steps and, past the limit, backs the car out for about two seconds. Slow spells add
// up unless 24 moving steps in a row come between them: 100 slow, 10 moving and 97 slow steps
// still trigger reversing. The commands set here are overwritten later in the step, so
// WriteOutputs applies the reversing controls again.
void CAIDriver::RecoverWhenStuck(const StepView& v, bool drivesFinishedPlayer)
{
    if (drivesFinishedPlayer || (v.phase != ERacePhase::Racing && v.phase != ERacePhase::Finished)) {
        reversing = false;
        stuckSteps = 0;
        movingSteps = 0;
        return;
    }
    if (!reversing) {
        if (v.speedKmh < kStuckSpeedKmh) {
            movingSteps = 0;
            ++stuckSteps;
            if (stuckSteps > kStuckSteps) {
                reversing = true;
                reverseSteps = 0;
                v.car->ChangeGear(kReverseGear);
                // Must be read before steerCmd is zeroed below: it still holds the last steering
                // output, and its opposite turns the car away from where it got stuck.
                reverseSteer = -steerCmd;
            }
        } else if (++movingSteps >= kMovingAgainSteps) {
            // Driving on: slow spells before this one are over, not added to the next.
            stuckSteps = 0;
        }
    }
    if (reversing) {
        steerCmd = 0.0f;
        throttleCmd = 0.0f;
        brakeCmd = 1.0f;
        ++reverseSteps;
        if (reverseSteps > kReverseSteps) {
            reversing = false;
            stuckSteps = 0;
            movingSteps = 0;
            v.car->ChangeGear(kFirstGear);
        }
    }
}

// A finished car drives on gently; on a drag strip it just rolls to a stop and the step ends.
bool CAIDriver::RollFinishedCarToAStop(StepView& v, float* steer, float* throttle, float* brake)
{
    if (!finished)
        return false;
    // WriteOutputs multiplies the throttle by this, so a finished car on a circuit gets at most 60
    // percent.
    v.skill = 0.6f;
    if (v.circuit)
        return false;
    steerCmd = throttleCmd = 0.0f;
    brakeCmd = 0.49f;
    if (v.car->GetGear() == kReverseGear)
        v.car->ChangeGear(kFirstGear);
    *steer = steerCmd;
    *throttle = throttleCmd;
    *brake = brakeCmd;
    return true;
}

// Widths are blended between the two nodes around the car, so the ratio does not jump at a node.
// The distance has no sign: when the closest point lies to the car's right, the car is left of the
// line and the ratio becomes negative.
void CAIDriver::FindPlaceOnLine(StepView& v)
{
    const CAIPath&      line = *racingLine;
    const int32_t       n = line.nodes.GetSize();
    const AIPathNearest nearest = line.FindNearestSegment(v.position, currentSegment);
    v.segment = nearest.segment;
    v.fraction = nearest.fraction;
    const float       t = v.fraction;
    const AIPathNode& node = line.nodes[v.segment];
    const AIPathNode& next = line.nodes[(v.segment + 1) % n];
    closestPoint = nearest.point;
    currentSegment = v.segment;
    leftWidthHere = node.leftWidth * (1.0f - t) + next.leftWidth * t;
    rightWidthHere = node.rightWidth * (1.0f - t) + next.rightWidth * t;
    distFromLine = nearest.distance;
    if (Dot(closestPoint - v.position, v.right) > 0.0f)
        lateralRatio = leftWidthHere != 0.0f ? -distFromLine / leftWidthHere : 0.0f;
    else
        lateralRatio = rightWidthHere != 0.0f ? distFromLine / rightWidthHere : 0.0f;
}

void CAIDriver::ChooseTargetSpeed(StepView& v) const
{
    const AIPathNode& node = racingLine->nodes[v.segment];
    // Speed runs linearly along the segment: 100 at the node with a delta of -20 gives 90 halfway.
    v.target = node.speed + v.fraction * node.speedDelta;
    // A dot product below 0.4 means more than about 66 degrees off the line's direction. This wins
    // over a speed override, which was set by the previous step's ChooseTargetLine.
    if (Dot(v.forward, node.toNext) < 0.4f)
        v.target = 15.0f;  // facing the wrong way
    else if (speedOverride)
        v.target = overrideSpeed;
}

// Walks along the line by 4 m plus 0.2 m for each km/h, 24 m at 100 km/h, then shifts the point
// sideways by targetRatio. With 10 m segments and the car 0.4 into the first, 6 m and 10 m are
// used up and the point lies 0.8 along the third.
void CAIDriver::PlaceLookAheadPoint(const StepView& v)
{
    const CAIPath& line = *racingLine;
    const int32_t  n = line.nodes.GetSize();
    lookAheadDistance = v.s * 0.2f + 4.0f;
    float   toGo = lookAheadDistance;
    int32_t j = v.segment;
    float   x = v.fraction;
    // The line is treated as a closed loop; the guard ends the walk after four rounds if the
    // segments are too short to use up the distance.
    for (int32_t guard = 0; guard < 4 * n; ++guard) {
        const float remaining = line.nodes[j].segmentLength * (1.0f - x);
        if (remaining > toGo)
            break;
        toGo -= remaining;
        j = (j + 1) % n;
        x = 0.0f;
    }
    const AIPathNode& a = line.nodes[j];
    const AIPathNode& b = line.nodes[(j + 1) % n];
    const float oA = targetRatio * (targetRatio < 0.0f ? a.leftWidth : a.rightWidth);
    const float oB = targetRatio * (targetRatio < 0.0f ? b.leftWidth : b.rightWidth);
    const Vec3  pa = a.position + a.right * oA;
    const Vec3  pb = b.position + b.right * oB;
    const float along = a.segmentLength > 0.0f ? x + toGo / a.segmentLength : x;
    lookAheadPoint = pa + (pb - pa) * along;
}

void CAIDriver::SteerAtLookAheadPoint(const StepView& v)
{
    const Vec3 u = Normalize(lookAheadPoint - v.position);
    // The clamp keeps a dot product rounded slightly above 1 from making acos return NaN.
    float angle = std::acos(ClampUnit(Dot(v.forward, u)));
    if (Dot(v.right, u) < 0.0f)
        angle = -angle;
    // WriteOutputs clamps this to 1, so full lock is reached at 0.4 rad, about 23 degrees.
    steerCmd = 2.5f * angle;
}

// Pulling back onto the chosen line: harder and slower when the steering already goes that way.
void CAIDriver::CorrectTowardChosenLine(StepView& v)
{
    if (steerCmd == 0.0f)
        return;
    const bool  sameWay = (steerCmd > 0.0f && targetRatio > lateralRatio) || (steerCmd < 0.0f && targetRatio < lateralRatio);
    const float d = distFromLine;
    if (!(d > 0.0f))
        return;
    // At 1.5 m from the line, steering toward the target is raised to 1.15 times and the target
    // speed cut to 0.95. Steering the other way is instead softened, down to half from 2.5 m on.
    if (sameWay) {
        v.target *= d >= 3.0f ? 0.9f : 1.0f - 0.1f * d / 3.0f;
        steerCmd *= d >= 2.0f ? 1.2f : 1.0f + 0.2f * d / 2.0f;
    } else {
        steerCmd *= d >= 2.5f ? 0.5f : 1.0f - 0.5f * d / 2.5f;
    }
}

// Proportional control, clamped later: throttle is full from about 3.3 km/h below the target, and
// brake full from 4 km/h above it.
void CAIDriver::ControlSpeed(const StepView& v)
{
    if (v.s < v.target) {
        throttleCmd = std::min((v.target - v.s) * 0.3f, 1.0f);
        brakeCmd = 0.0f;
    } else {
        throttleCmd = 0.0f;
        brakeCmd = (v.s - v.target) * 0.25f;
    }
}

// Less throttle while the body slides: full at 4 degrees of slip, half at 10.
void CAIDriver::EaseThrottleWhileSliding(StepView& v) const
{
    v.slipFactor = 1.0f;
    if (!(v.s > 3.0f))
        return;
    const float a = std::fabs(v.car->GetBodySlipAngle());
    // The limits are 10 and 4 degrees in radians and the divisor is the 6 degrees between them, so
    // 7 degrees of slip gives 0.75.
    if (a >= 0.1745353f)
        v.slipFactor = 0.5f;
    else if (a > 0.06981412f)
        v.slipFactor = 1.0f - 0.5f * (a - 0.06981412f) / 0.10472118f;
}

void CAIDriver::CountDownOvertake()
{
    if (overtakeTimer > 0)
        --overtakeTimer;
}

// Runs after ControlSpeed, so braking for traffic replaces the throttle and brake chosen for the
// line. The nearest car on each side is kept for ChooseTargetLine.
void CAIDriver::WatchOtherCars(StepView& v)
{
    CCarPhysics* const car = v.car;
    const Vec3    position = v.position;
    const Vec3    forward = v.forward;
    const Vec3    right = v.right;
    float         threatDistance = 99.0f;
    const int32_t carCount = race ? race->carCount : 0;
    for (int32_t j = 0; j < carCount; ++j) {
        CCarPhysics* other = race->cars[j];
        if (!other || other == car)
            continue;
        const Vec3  otherPosition = other->GetCapturedPosition();
        const Vec3  toOther = Normalize(otherPosition - position);
        const float ahead = Dot(forward, toOther);
        // Measured from the car's sideways axis, this is how far the other car is in front or
        // behind; side below is measured from the forward axis. Cars within 3.5 m lengthwise count
        // as alongside.
        const float gap = ClosestPointOnLine(otherPosition, position, position + right);
        if (ahead > 0.0f)
            ReactToCarAhead(v, j, threatDistance);
        if (gap < 3.5f) {
            const float side = ClosestPointOnLine(otherPosition, position, position + forward);
            if (Dot(right, toOther) >= 0.0f) {
                if (side < v.nearestRight) {
                    v.nearestRight = side;
                    v.rightIndex = j;
                    v.rightAhead = ahead > 0.0f;
                }
            } else if (side < v.nearestLeft) {
                v.nearestLeft = side;
                v.leftIndex = j;
                v.leftAhead = ahead > 0.0f;
            }
        }
    }
}

// Three seconds of relative motion swept against car j: brake for a fast closing, and react to the
// nearest touching car ahead by braking or starting an overtake on its roomier side.
void CAIDriver::ReactToCarAhead(const StepView& v, int32_t j, float& threatDistance)
{
    CCarPhysics* const car = v.car;
    CCarPhysics* const other = race->cars[j];
    const Vec3   otherPosition = other->GetCapturedPosition();
    // One sphere sits at this car's nose and one at the other's tail, so the sweep finds a run
    // into the back rather than contact between centres.
    const Sphere mine{v.position + v.forward * 1.5f, 1.125f};
    const Sphere theirs{otherPosition - other->GetCapturedAxes()[2] * 1.5f, 1.125f};
    // Displacement per step times 147 steps: closing by 0.1 m a step gives 14.7 m over the sweep,
    // or 4.9 m/s.
    const Vec3   motion = (car->GetStepDisplacement() - other->GetStepDisplacement()) * (49.0f * 3.0f);
    Vec3         shortened;
    const float  rel = Length(motion);
    if (!(rel > 0.0f) || !SphereSweepSphere(mine, theirs, motion, shortened))
        return;
    const float closing = rel / 3.0f;
    const float hit = Length(shortened);
    // The share of the three seconds left before contact: 0.3 is 0.9 s and 0.1 is 0.3 s.
    const float frac = hit / rel;
    if (closing > 15.0f) {
        brakeCmd = std::max(brakeCmd, 0.75f);
        throttleCmd = 0.0f;
    }
    // Cars are visited in index order, not by distance, so a later car takes over only if it would
    // be hit sooner. The hard braking above applies regardless.
    if (!(frac < threatDistance))
        return;
    threatDistance = frac;
    if (frac < 0.3f && closing > 1.0f) {
        brakeCmd = 0.5f;
        throttleCmd = 0.0f;
    }
    if (frac < 0.1f && closing > 0.4f) {
        brakeCmd = 1.0f;
        throttleCmd = 0.0f;
    }
    const CAIDriver& them = g_AIDrivers[j < kMaxAIDrivers ? j : 0];
    const float      r = them.RoomRightFor(index, v.everyLooked), l = them.RoomLeftFor(index, v.everyLooked);
    // Equal room goes to the right. An overtake needs more than 1.5 m beside the other car and
    // aims 2.9 m sideways from this car's present place; each new detection restarts the five
    // seconds.
    if (r >= l) {
        if (r > 1.5f) {
            overtakeTimer = kOvertakeSteps;
            overtakeRatio = LateralOffsetToRatio(2.9f);
        } else {
            brakeCmd = std::max(brakeCmd, 0.5f);
            throttleCmd = 0.0f;
        }
    } else if (l > 1.5f) {
        overtakeTimer = kOvertakeSteps;
        overtakeRatio = LateralOffsetToRatio(-2.9f);
    } else {
        brakeCmd = std::max(brakeCmd, 0.5f);
        throttleCmd = 0.0f;
    }
}

// The room this driver leaves, read by the drivers after it this step and the others the next.
void CAIDriver::ShareFreeRoom(const StepView& v)
{
    // Adds the offset on the side facing the line and subtracts it on the other: 1 m left of the
    // line with widths 4 and 5 leaves 6 m right and 3 m left.
    if (lateralRatio <= 0.0f) {
        freeRight = distFromLine + rightWidthHere;
        freeLeft = leftWidthHere - distFromLine;
    } else {
        freeRight = rightWidthHere - distFromLine;
        freeLeft = distFromLine + leftWidthHere;
    }
    // ChooseTargetSpeed has already used the override, so clearing it here makes it last one step
    // unless ChooseTargetLine sets it again.
    speedOverride = false;
    overrideSpeed = v.target;
}

// Away from a car alongside (the right-hand one wins when both are close), back to the line or the
// overtaking line when the sides are clear.
void CAIDriver::ChooseTargetLine(const StepView& v)
{
    // Drops back from a faster car that has little room on our side. At 80 km/h beside one doing
    // 100, the override becomes 80, used in the next step.
    auto yieldTo = [&](int32_t j, float theirFree) {
        if (j < 0 || j >= kMaxAIDrivers || !race->cars[j])
            return;
        const float theirSpeed = race->cars[j]->GetCapturedSpeedKmh();
        if (theirFree < 2.5f && theirSpeed > v.speedKmh + 10.0f) {
            speedOverride = true;
            overrideSpeed = std::max(theirSpeed - 20.0f, 15.0f);
        }
    };
    if (v.nearestLeft < 3.0f) {
        if (lateralRatio <= 0.0f || rightWidthHere <= 0.0f)
            targetRatio = 0.1f;
        else
            targetRatio = std::min((3.0f - v.nearestLeft) + distFromLine, rightWidthHere) / rightWidthHere;
        if (v.leftAhead)
            yieldTo(v.leftIndex, g_AIDrivers[v.leftIndex].RoomRightFor(index, v.everyLooked));
    }
    if (v.nearestRight < 3.0f) {
        if (lateralRatio >= 0.0f || leftWidthHere <= 0.0f)
            targetRatio = -0.1f;
        else
            targetRatio = -std::min((3.0f - v.nearestRight) + distFromLine, leftWidthHere) / leftWidthHere;
        if (v.rightAhead)
            yieldTo(v.rightIndex, g_AIDrivers[v.rightIndex].RoomLeftFor(index, v.everyLooked));
    }
    // With a nearest car between 3 and 10 m to the side, the previous target stays, so the car
    // does not swing back at once after making room.
    if (v.nearestLeft > 10.0f && v.nearestRight > 10.0f)
        targetRatio = overtakeTimer > 0 ? overtakeRatio : 0.0f;
    targetRatio = ClampUnit(targetRatio);
}

void CAIDriver::WriteOutputs(const StepView& v, float* steer, float* throttle, float* brake)
{
    throttleCmd = std::clamp(throttleCmd, 0.0f, 1.0f) * v.slipFactor * v.skill;
    brakeCmd = std::clamp(brakeCmd, 0.0f, 1.0f);
    steerCmd = ClampUnit(steerCmd);
    // The power is taken of the size and the sign put back, since a negative base with a
    // fractional exponent gives NaN. With an exponent of 2, -0.5 becomes -0.25.
    steerCmd = std::copysign(std::pow(std::fabs(steerCmd), steerExponent), steerCmd);
    // Placed after the shaping because reverseSteer comes from an already shaped command.
    if (reversing) {
        steerCmd = reverseSteer;
        throttleCmd = 0.0f;
        brakeCmd = 1.0f;
    }
    // Comes last so that nothing above can steer or brake the car before the start; the engine is
    // held at full throttle, whatever the skill.
    if (v.phase == ERacePhase::Settling || v.phase == ERacePhase::Countdown) {
        steerCmd = 0.0f;
        throttleCmd = 1.0f;
        brakeCmd = 0.0f;
    }
    *steer = steerCmd;
    *throttle = throttleCmd;
    *brake = brakeCmd;
}
