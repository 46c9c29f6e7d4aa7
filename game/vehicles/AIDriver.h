#pragma once
// The driver of one race car: follows a racing line, picks its speed from the line's recorded
// speeds, deals with the cars around it, backs out when stuck, and measures its progress along the
// lap-tracking line for the race positions. One per car index in g_AIDrivers.

#include <cstdint>

#include "engine/core/Geometry.h"

class CAIPath;
class CCarPhysics;

// The race manager's phase; declared here because the drivers are its lowest reader.
enum class ERacePhase : int32_t { Settling = 0, Countdown = 1, Racing = 2, Finished = 3 };

// What the driver reads of the race around it; the race step keeps it up to date.

struct AIRaceView {
    ERacePhase          phase    = ERacePhase::Racing;
    bool                circuit  = true;
    CCarPhysics* const* cars     = nullptr;  // index = driver index; entries may be null
    int32_t             carCount = 0;
};

inline constexpr int32_t kMaxAIDrivers = 64;

class CAIDriver {
public:
    CAIDriver() = default;
    virtual ~CAIDriver() = default;

    // One step. Without a racing line the outputs are left untouched; race may be null (racing,
    // a circuit, no other cars). index is this driver's car index in race->cars.
    void  Update(CCarPhysics* car, float* steer, float* throttle, float* brake, bool drivesFinishedPlayer);
    // The same step in two halves, so that every driver's first half can run side by side and
    // then every second half: Look reads and moves only its own car and leaves its room for the
    // others; Decide reads the other cars as captured and the room the other drivers leave. With
    // everyLooked, every driver has looked this step: the later drivers' room is then the one they
    // left the step before, as Update one driver after another sees it. Update is Look, then Decide
    // without everyLooked. Decide does nothing when Look already gave the outputs.
    void  Look(CCarPhysics* car, float* steer, float* throttle, float* brake, bool drivesFinishedPlayer);
    void  Decide(float* steer, float* throttle, float* brake, bool everyLooked);
    // Nearest segment of the lap-tracking line: trackingSegment, trackingFraction, trackingAlignment.
    void  UpdateLapTracking(Vec3 position, Vec3 forward);
    float LateralOffsetToRatio(float metres) const;
    void  ResetStartState();  // steering targets from the present lateral position

    float     skill            = 1.0f;
    bool      finished         = false;
    CAIPath*  racingLine       = nullptr;  // not owned; none leaves the driver idle
    CAIPath*  lapTrackingLine  = nullptr;  // not owned
    const AIRaceView* race     = nullptr;  // not owned
    int32_t   index            = 0;

    int32_t   trackingSegment   = 0;
    float     trackingFraction  = 0.0f;
    float     trackingAlignment = 0.0f;

    Vec3      closestPoint;
    int32_t   currentSegment    = 0;
    float     lateralRatio      = 0.0f;  // <0 left of the line (share of the left width), >0 right
    float     distFromLine      = 0.0f;  // m
    float     leftWidthHere     = 0.0f;  // m
    float     rightWidthHere    = 0.0f;  // m
    float     targetRatio       = 0.0f;
    Vec3      lookAheadPoint;
    float     lookAheadDistance = 0.0f;  // m
    float     freeRight         = 0.0f;  // m of room to the right edge
    float     freeLeft          = 0.0f;
    float     overrideSpeed     = 0.0f;  // km/h
    bool      speedOverride     = false;
    int32_t   stuckSteps        = 0;     // slow steps since the car last drove on
    int32_t   movingSteps       = 0;     // steps at speed since the last slow one
    bool      reversing         = false;
    int32_t   reverseSteps      = 0;
    float     reverseSteer      = 0.0f;
    int32_t   overtakeTimer     = 0;     // steps
    float     overtakeRatio     = 0.0f;
    float     steerCmd          = 0.0f;
    float     throttleCmd       = 0.0f;
    float     brakeCmd          = 0.0f;
    float     steerExponent     = 1.1f;
    int32_t   startTimer        = 0;     // steps since the start state was reset

private:
    // What one update reads of its car and hands from step to step.
    struct StepView {
        CCarPhysics* car = nullptr;
        ERacePhase   phase = ERacePhase::Racing;
        bool         circuit = true;
        Vec3         position, right, forward;
        float        speedKmh = 0.0f;
        float        s = 0.0f;           // km/h truncated: the speeds the rules compare with
        float        skill = 1.0f;       // of this step
        int32_t      segment = 0;        // of the racing line, nearest
        float        fraction = 0.0f;    // along it
        float        target = 0.0f;      // km/h
        float        slipFactor = 1.0f;  // on the throttle
        float        nearestLeft = 0.0f, nearestRight = 0.0f;  // m to the nearest car alongside; none: far
        int32_t      leftIndex = -1, rightIndex = -1;
        bool         leftAhead = false, rightAhead = false;
        bool         everyLooked = false;  // Decide's: every driver has looked this step
    };

    // Room to the right and left, for another driver of this step: the room this driver left
    // this step when it runs before that driver in the race's order, else the room of the step before.
    float RoomRightFor(int32_t reader, bool everyLooked) const;
    float RoomLeftFor(int32_t reader, bool everyLooked) const;

    // The update's steps, in the order it runs them.
    StepView ReadStep(CCarPhysics& car) const;
    void     TrackProgress(const StepView& v);
    void     RecoverWhenStuck(const StepView& v, bool drivesFinishedPlayer);
    bool     RollFinishedCarToAStop(StepView& v, float* steer, float* throttle, float* brake);
    void     FindPlaceOnLine(StepView& v);
    void     ChooseTargetSpeed(StepView& v) const;
    void     PlaceLookAheadPoint(const StepView& v);
    void     SteerAtLookAheadPoint(const StepView& v);
    void     CorrectTowardChosenLine(StepView& v);
    void     ControlSpeed(const StepView& v);
    void     EaseThrottleWhileSliding(StepView& v) const;
    void     CountDownOvertake();
    void     WatchOtherCars(StepView& v);
    void     ReactToCarAhead(const StepView& v, int32_t j, float& threatDistance);
    void     ShareFreeRoom(const StepView& v);
    void     ChooseTargetLine(const StepView& v);
    void     WriteOutputs(const StepView& v, float* steer, float* throttle, float* brake);

    StepView m_step;                 // from Look to Decide
    bool     m_decides = false;      // Look left the rest of the step to Decide
    float    m_roomRightBefore = 0.0f, m_roomLeftBefore = 0.0f;  // freeRight and freeLeft before this step
};

extern CAIDriver g_AIDrivers[kMaxAIDrivers];
