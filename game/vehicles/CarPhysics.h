#pragma once
// Vehicle dynamics of one car: a chassis and four wheel bodies on hinge-2 joints in the physics
// world, with the game's own wheel rays, tyre model, drivetrain, aerodynamics, body collisions and
// damage effects. Everything runs on the race step's thread; quantities "per step" are per 1/49 s.
// Car frame: x right, y up, z forward. Wheels: 0 front left, 1 front right, 2 rear left, 3 rear right.

#include <cmath>
#include <cstdint>
#include <vector>

#include <ode/ode.h>

#include "engine/core/Array.h"
#include "engine/core/AveragedValues.h"
#include "engine/core/Geometry.h"
#include "engine/render/PhysicsMesh.h"
#include "game/vehicles/CarStateRecord.h"
#include "game/vehicles/ImpactRecord.h"

class CCarParams;
class CGraph;
class ICarObstacle;
class ICarSparkSink;

inline constexpr float   kStepRate           = 49.0f;
inline constexpr float   kStepTime           = 1.0f / kStepRate;
inline constexpr float   kTwoPi              = 2.0f * kPi;  // radians a wheel turns per circumference
inline constexpr int32_t kMaxCollisionSpheres = 32;
inline constexpr int32_t kMaxTrackCandidates  = 5000;
inline constexpr int32_t kNumCarDamage        = 11;
inline constexpr int32_t kMaxTyreContacts     = 4;

// Magic-formula style curve: sin(h atan(x/h - e (x/h - atan(x/h)))), held at +-floor past |x| 2.
float TyreCurve(float x, float shape, float curvature, float floor);
float TyreCurveClamped(float x, float shape, float curvature, float floor, float cap);  // at most cap
// v with its part along n removed, scaled by (1 - |cos|): a velocity along the normal gives zero.
Vec3  ComputeSlipVelocity(Vec3 velocity, Vec3 normal);

// A contact joint as the car made it, for whoever watches the step's contacts.
struct CarContactRecord {
    dBodyID  first = nullptr;
    dBodyID  second = nullptr;
    dContact contact;
};

class CCarPhysics {
public:
    struct WheelMount {
        Vec3  position;       // car frame
        float radius = 0.34f;
    };

    struct Wheel {
        Wheel();

        bool  onGround = false;
        Vec3  contactNormal;  // into the ground
        Vec3  contactPoint;
        float uprightFactor = 0.0f;
        float depth = 0.0f;   // ray length minus hit distance
        int32_t surface = Asphalt;

        // captured state of the wheel body
        Vec3  position, prevPosition;
        Vec3  linearVelocity, prevLinearVelocity;
        Vec3  angularVelocity, prevAngularVelocity;
        Vec3  axes[3], prevAxes[3];
        Vec3  stepDisplacement;
        Vec3  renderPosition;

        float spin = 0.0f;  // radians per step, positive rolling forward
        float rotation = 0.0f, prevRotation = 0.0f, renderRotation = 0.0f;
        float freeSpin = 0.0f;
        float groundSpeed = 0.0f, groundSpeedKmh = 0.0f;  // m per step along the rolling direction
        float travel = 0.0f;                              // m, positive when higher than its mount
        float slip = 0.0f, slipGained = 0.0f, slipRaw = 0.0f;  // m per step
        float slipAngle = 0.0f, slipAngleCos = 0.0f;
        float slidingSpeed = 0.0f, slidingSpeedKmh = 0.0f;
        float lateralSlideSpeed = 0.0f;
        float lateralInput = 0.0f;
        float lateralShape = 0.0f;
        float load = 0.0f;  // N
        float loadFactor = 0.0f;
        float camberGrip = 0.0f;
        float rearCap = 1.0f;
        float radiusRatio = 1.0f;
        float circumference = 0.0f;
        float lateralForce = 0.0f, longitudinalForce = 0.0f;
        Vec3  force;  // world, applied this step
        float skidLevel = 0.0f;
        float rawLateral = 0.0f, rawLongitudinal = 0.0f;
        bool  slowContact = false;
        dContact contacts[kMaxTyreContacts];
        int32_t  contactCount = 0;
        float surfaceGrip = 1.0f;
        float heat = 0.0f;
        CAveragedValues loadAverage{1};
        CAveragedValues slipAverage{1};
        // wheel axes of this step (camber, caster, toe, steering)
        Vec3  axle, up, forward;
        float speedGrip = 0.0f;  // GetSpeedGrip of this step's tyre forces
    };

    CCarPhysics();
    CCarPhysics(const CCarPhysics&) = delete;
    CCarPhysics& operator=(const CCarPhysics&) = delete;
    virtual ~CCarPhysics();
    virtual void CaptureState();

    // --- set-up ---
    void SetDefaultWheels();
    bool LoadWheels(const char* carTextPath);  // false, nothing changed, when it cannot be read
    void SetParams(const CCarParams& params);  // before Create; params must outlive the race
    void ApplyTuning(const CCarParams& params);
    void SetContactGroup(dJointGroupID group) { m_contactGroup = group; }  // the step's contacts
    void SetContactLog(std::vector<CarContactRecord>* log) { m_contactLog = log; }  // also copied there
    void Create(dWorldID world, Vec3 position, Vec3 right, Vec3 up, Vec3 forward);
    void Place(Vec3 position, Vec3 right, Vec3 up, Vec3 forward);
    void DestroyBodies();
    void Reset(Vec3 position, Vec3 right, Vec3 up, Vec3 forward);
    void AddCollisionSphere(Vec3 centre, float radius);
    void ClearCollisionSpheres();

    // --- race step, in this order (see the race step) ---
    void PrepareCollision(const CPhysicsMesh& track);
    void CollideWithTrack(const CPhysicsMesh& track);
    void FindWheelContacts(const CPhysicsMesh& track);
    void CollideWithCar(CCarPhysics& other);
    void CollideWithObject(ICarObstacle& object);
    void ClearSlipstream() { m_slipstream = 0.0f; }
    void UpdateSlipstream(const CCarPhysics& other);
    void SetSteering(float input, bool assist, bool speedLimit);
    void SetPedals(float throttle, float brake, float handbrake);
    void SetShiftRequest(int32_t direction) { m_shiftRequest = direction; }
    void Step();
    void UpdateFreeRevs();  // instead of Step while the cars are held
    void UpdateOdometer();

    // --- the race step over several threads ---
    // While held back, the car keeps the contact joints it makes, its track impacts and its sparks
    // to itself (nothing shared is written), for the window thread to hand over in the race's order.
    void HoldBackSharedWrites(bool on) { m_holdBack = on; }
    void HandOverTrackImpacts();  // after the impacts the earlier cars gave it this step
    void HandOverContacts();      // every joint held back, in the order it was made
    void HandOverSparks();

    // --- drivetrain ---
    float RateLimitSteering(float input);
    float RateLimitWheel(float input, int32_t slot, float factor);
    void  ChangeGear(int32_t index);
    // Neutral at once, clutch in, no shift under way: a restarted race's grid.
    void  ResetGearbox() { m_gear = m_targetGear = 1; m_clutch = 1.0f; m_shiftTimer = 0; }
    void  UpdateGearbox();
    void  UpdateSlipAngle();
    void  UpdateSuspension();
    // The race manager allows automatic shifting once the start is given, while racing or finished.
    void  SetAutomaticShiftingAllowed(bool allowed) { m_autoShiftAllowed = allowed; }
    void  SetManualGearbox(bool manual) { m_manualGearbox = manual; }
    bool  IsManualGearbox() const { return m_manualGearbox; }
    void  SetAutomaticReverseAllowed(bool allowed) { m_autoReverseAllowed = allowed; }
    void  SetHoldDown(bool on) { m_holdDown = on; }
    // Driver aids: the race toggles reach the player's car; every other car keeps them on.
    void  SetTractionCutSwitch(bool on) { m_tractionCutSwitch = on; }
    void  SetAntiLockSwitch(bool on) { m_antiLockSwitch = on; }
    void  SetCamberGripSwitch(bool on) { m_camberGripSwitch = on; }
    // Counter-steer blend toward the body slip angle: strength is the blend's maximum, threshold the
    // radians of body slip that count as none. (0, 0) turns it off, as AI cars have it.
    void  SetSlipAngleAssist(float strength, float threshold)
    {
        m_slipAssistStrength = strength;
        m_slipAssistThreshold = threshold;
    }
    // The track's race type as the level gives it every car: 1 a circuit (also with no track), 0 a drag strip.
    void  SetTrackRaceType(int32_t type) { m_trackRaceType = type; }

    // --- state ---
    void StorePreviousState();
    void SetWheelPosition(int32_t wheel, Vec3 position);
    void SetWheelRadius(int32_t wheel, float radius);  // the drawn wheel's, from the car's meshes
    // Replay playback: the recorded motion and drivetrain of a placed car, read by the marks,
    // the sounds and the HUD as if the car had driven.
    void SetPlaybackState(Vec3 velocity, float speedKmh, float steering, int32_t gear, int32_t targetGear,
                          int32_t shiftTimer, float rpm, float throttle, float brake);
    void WriteSnapshot(CarStateRecord& out) const;
    // False, with nothing changed, for a record that is not finite, has a zero quaternion, a gear
    // this car does not have, a place outside the world (also once carried on by t) or speeds no
    // car reaches: records come from the network.
    bool ReadSnapshot(const CarStateRecord& in, float t);
    void Interpolate(float fraction);
    // A car drawn where it did not drive (the ghost): body and wheel centres as given, the wheels
    // not turning. Nothing of the simulation changes.
    void SetDrawnPose(const Vec3& position, const Vec3 (&axes)[3], const Vec3 (&wheels)[4]);

    // --- tyres (exposed for the car sounds and tests) ---
    void  ComputeTyreForces(int32_t wheel, float& lateral, float& longitudinal);
    float GetSpeedGrip(int32_t wheel) const;
    float GetSkidLevel(int32_t surface, float scale) const;
    void  GetSqueal(int32_t surface, float& pitch, float& level) const;
    float GetSpeedOnSurface(int32_t surface) const;
    void  ComputeWheelAxes(int32_t wheel, Vec3& axle, Vec3& up, Vec3& forward) const;

    // --- sound values ---
    float GetScrapeLevel();
    float PopImpact(bool& flag);
    float PopCarContact(float& speed);

    // --- read-outs ---
    Vec3        GetPosition() const;
    const Vec3& GetRenderPosition() const { return m_renderPosition; }
    const Vec3* GetRenderAxes() const { return m_renderAxes; }
    float       GetSpeedKmh() const;
    float       GetCapturedSpeedKmh() const { return m_speedKmh; }
    const Vec3& GetCapturedPosition() const { return m_position; }
    const Vec3* GetCapturedAxes() const { return m_axes; }
    const Vec3& GetCapturedLinearVelocity() const { return m_linearVelocity; }
    const Vec3& GetCapturedAngularVelocity() const { return m_angularVelocity; }
    const Vec3& GetStepDisplacement() const { return m_stepDisplacement; }
    const Vec3& GetStepDirection() const { return m_stepDirection; }
    const Wheel& GetWheel(int32_t i) const { return m_wheels[i]; }
    Wheel&       GetWheel(int32_t i) { return m_wheels[i]; }
    const WheelMount& GetMount(int32_t i) const { return m_mounts[i]; }
    Vec3        GetCentreOffset() const { return m_centreOffset; }
    float       GetTrackWidening() const { return m_trackWidening; }  // "PhysicsFats": wheels this far further out
    // The setup's wheel alignment, radians.
    float       GetFrontCamber() const { return m_frontCamber; }
    float       GetRearCamber() const { return m_rearCamber; }
    float       GetCaster() const { return m_caster; }
    float       GetFrontToe() const { return m_frontToe; }
    float       GetRearToe() const { return m_rearToe; }
    int32_t     GetGear() const { return m_gear; }
    int32_t     GetTargetGear() const { return m_targetGear; }
    int32_t     GetShiftTimer() const { return m_shiftTimer; }
    int32_t     GetNumGears() const { return m_numGears; }
    float       GetGearRatio(int32_t i) const { return m_gearRatios[i]; }
    float       GetFinalDrive() const { return m_finalDrive; }
    float       GetRpm() const { return m_rpm; }
    float       GetRpmForGear(int32_t i) const { return m_rpmPerGear[i]; }
    float       GetClutch() const { return m_clutch; }
    float       GetRedline() const { return m_redline; }
    float       GetThrottle() const { return m_throttle; }
    float       GetBrake() const { return m_brake; }
    float       GetHandbrake() const { return m_handbrake; }
    float       GetSteeringAngle() const { return m_steeringAngle; }
    float       GetSteeringTarget() const { return m_steeringTarget; }
    float       GetBodySlipAngle() const { return m_bodySlipAngle; }
    void        SetBodySlipAngle(float a) { m_bodySlipAngle = a; }
    float       GetTravelAngle() const { return m_travelAngle; }
    int32_t     GetReverseCounter() const { return m_reverseCounter; }
    bool        IsMovingForward() const { return m_movingForward; }
    bool        IsMovingBackward() const { return m_movingBackward; }
    bool        IsTractionCutActive() const { return m_tractionCut; }
    bool        IsAntiLockActive() const { return m_antiLock; }
    bool        GetTractionCutSwitch() const { return m_tractionCutSwitch; }
    bool        GetAntiLockSwitch() const { return m_antiLockSwitch; }
    bool        GetCamberGripSwitch() const { return m_camberGripSwitch; }
    float       GetSlipAssistStrength() const { return m_slipAssistStrength; }
    float       GetSlipAssistThreshold() const { return m_slipAssistThreshold; }
    bool        IsAutomaticReverseAllowed() const { return m_autoReverseAllowed; }
    int32_t     GetTrackRaceType() const { return m_trackRaceType; }
    bool        IsHoldDownOn() const { return m_holdDown; }
    bool        HasBodies() const { return m_bodiesExist; }
    bool        TakeUpShift();  // true once after each completed up-shift
    float       GetOdometer() const { return m_odometer; }
    void        SetOdometer(float metres) { m_odometer = metres; }
    float       GetSlipstream() const { return m_slipstream; }
    float       GetMass() const { return m_mass; }
    float       GetLateralShape() const { return m_lateralShape; }
    float       GetDamage(int32_t i) const { return m_damage[i]; }
    void        SetDamage(int32_t i, float value) { m_damage[i] = value; }
    float       GetHandlingFactor() const { return m_handlingFactor; }
    float       GetLastDrag() const { return m_lastDrag; }  // N, this step's air drag
    const CArray<ImpactRecord>& GetImpacts() const { return m_impacts; }
    int32_t     GetCollisionSphereCount() const { return m_sphereCount; }
    const Sphere& GetCollisionSphere(int32_t i) const { return m_spheres[i]; }
    const Sphere& GetBoundingSphere() const { return m_bounds; }
    void        SetSparkSink(ICarSparkSink* sink) { m_sparks = sink; }
    dBodyID     GetChassisBody() const { return m_chassis; }
    dBodyID     GetWheelBody(int32_t i) const { return m_wheelBodies[i]; }
    dJointID    GetJoint(int32_t i) const { return m_joints[i]; }

private:
    void  AddContact(dBodyID first, dBodyID second, const dContact& contact);
    void  AddSimpleContact(dBodyID first, dBodyID second, Vec3 position, Vec3 normal, float depth, float mu,
                           float bounce, float bounceVelocity);
    void  RunDrivetrain();
    bool  WheelTrianglesValid() const;
    void  ApplyTyreForces(int32_t wheel, float braking);
    void  ApplyAerodynamics();
    float Braking() const;
    float Drive() const;
    int32_t ShiftTime() const;  // steps a gear change takes, at least one
    Vec3  SphereWorldCentre(const Sphere& s) const;
    // Every collision sphere's world centre and motion over the last step, made once for the
    // chassis state they come from and remade only when that state has changed.
    void  UpdateSphereSweeps();
    Vec3  PointVelocity(Vec3 worldPoint) const;
    Vec3  ToCarFrame(Vec3 worldPoint) const;
    Vec3  ToCarFrameVector(Vec3 worldVector) const;
    void  EmitSparks(Vec3 point, Vec3 velocity, Vec3 normal, Vec3 direction, float graze);
    float Torque(float rpm) const;
    void  CaptureBody(dBodyID body, Vec3& position, Vec3& prevPosition, Vec3& linear, Vec3& prevLinear,
                      Vec3& angular, Vec3* axes, Vec3* prevAxes);

    struct HeldSparks {
        Vec3  point, velocity, normal, direction;
        float graze = 0.0f;
    };
    bool                           m_holdBack = false;
    std::vector<CarContactRecord>  m_heldContacts;  // kept between steps: the step allocates nothing
    std::vector<ImpactRecord>      m_heldImpacts;
    std::vector<HeldSparks>        m_heldSparks;

    // rig
    dWorldID      m_world = nullptr;
    dJointGroupID m_contactGroup = nullptr;
    std::vector<CarContactRecord>* m_contactLog = nullptr;  // not owned
    dBodyID       m_chassis = nullptr;
    dBodyID       m_wheelBodies[4] = {};
    dJointID      m_joints[4] = {};
    dJointFeedback m_feedback[4] = {};
    bool          m_bodiesExist = false;

    // geometry
    Vec3       m_centreOffset;
    WheelMount m_mounts[4];
    float      m_trackWidening = 0.0f;
    Sphere     m_spheres[kMaxCollisionSpheres];
    int32_t    m_sphereCount = 0;
    Sphere     m_bounds;

    struct SphereSweep {
        Vec3  centre;  // world, now
        Vec3  motion;  // over the last step: the chassis point velocity / 49
        float reach = 0.0f;  // radius plus the motion's length: how far the sweep gets from its start
    };
    // The chassis state the sweeps were made from: position, rotation, linear and angular velocity.
    static constexpr int kSweepKeySize = 3 + 12 + 3 + 3;
    SphereSweep m_sweeps[kMaxCollisionSpheres];
    dReal       m_sweepKey[kSweepKeySize] = {};
    bool        m_sweepsValid = false;
    Vec3        m_sweepBoundCentre;      // the bounding sphere's world centre
    Vec3        m_sweepLo, m_sweepHi;    // box of every sphere's start and end with its radius
    float       m_sweepMaxReach = 0.0f;  // largest sphere reach

    // Wheel rotation in the car frame (camber, then toe and steering about the steering axis) for
    // the angles it was made from; the rotations only need their sines and cosines again when an
    // angle changes.
    struct WheelFrame {
        float camber = NAN, caster = NAN, steer = NAN;
        Vec3  local[3];
    };
    mutable WheelFrame m_wheelFrames[4];

    // parameters
    float         m_mass = 1400.0f;
    int32_t       m_numGears = 5;
    float         m_gearRatios[10] = {};
    float         m_finalDrive = 3.08f;
    float         m_redline = 6500.0f;
    int32_t       m_redlineRpm = 6500;
    float         m_power = 2.0f;
    const CGraph* m_torqueCurve = nullptr;
    float         m_frontDrive = 0.0f;
    float         m_rearDrive = 1.0f;
    int32_t       m_gearChangeTime = 10;
    float         m_frontCFM = 0.000275f, m_rearCFM = 0.000275f;
    float         m_frontERP = 0.3f, m_rearERP = 0.3f;
    float         m_frontLatGrip = 1.0f, m_frontLongGrip = 1.0f, m_rearLatGrip = 1.0f, m_rearLongGrip = 1.0f;
    float         m_frontBrake = 0.1f, m_rearBrake = 0.07f;
    float         m_brakeRise = 0.1f;
    float         m_frontCamber = 0.0f, m_rearCamber = 0.0f, m_caster = 0.0f, m_frontToe = 0.0f, m_rearToe = 0.0f;

    // inputs and engine
    float   m_throttle = 0.0f, m_brake = 0.0f, m_handbrake = 0.0f;
    float   m_steeringInput = 0.0f, m_steeringTarget = 0.0f, m_steeringAngle = 0.0f, m_steeringLimit = 0.7f;
    float   m_digitalSteering = 0.0f;
    float   m_wheelSteering[32] = {};
    float   m_bodySlipAngle = 0.0f, m_travelAngle = 0.0f;
    int32_t m_gear = 1, m_targetGear = 1, m_shiftTimer = 0;
    float   m_clutch = 1.0f;
    float   m_rpm = 0.0f;
    float   m_rpmPerGear[12] = {};
    int32_t m_shiftRequest = 0;
    int32_t m_reverseCounter = 0;
    bool    m_movingForward = false, m_movingBackward = false;
    bool    m_autoReverseAllowed = true;
    bool    m_manualGearbox = false;
    bool    m_autoShiftAllowed = false;
    bool    m_tractionCut = false, m_antiLock = false;
    bool    m_tractionCutSwitch = true, m_antiLockSwitch = true, m_camberGripSwitch = true;
    float   m_slipAssistStrength = 0.6f;    // blend maximum
    float   m_slipAssistThreshold = 0.03f;  // radians of body slip below which it counts as none
    int32_t m_trackRaceType = 1;
    CAveragedValues m_torqueAverage{3};
    float   m_speedKmh = 0.0f;
    float   m_odometer = 0.0f;
    int32_t m_upShiftCounter = 0;
    bool    m_upShift = false;
    float   m_lateralShape = 1.3f;
    float   m_handlingFactor = 1.0f;
    float   m_lastDrag = 0.0f;

    float   m_damage[kNumCarDamage] = {};

    // collisions
    const PhysicsTriangleList*           m_triangles = nullptr;
    // The list's triangles with their planes and boxes, in list order: the leaf's own records, or
    // made here for a list that has none.
    const PhysicsTriangleRecord*         m_records = nullptr;
    std::vector<PhysicsTriangleRecord>   m_ownRecords;
    const PhysicsQuadNode*               m_ownRecordsLeaf = nullptr;  // the leaf m_ownRecords copy
    uint64_t                             m_ownRecordsGeneration = 0;  // of the mesh they came from
    PhysicsLeafHint                      m_leafHint;
    std::vector<const PhysicsTriangleRecord*> m_candidates;  // capacity kMaxTrackCandidates, kept
    // Per wheel, the triangles of the list whose x/z box reaches it, in list order, gathered by the
    // track collision; the wheel rays use them while the wheels are still where they were then.
    std::vector<const PhysicsTriangleRecord*> m_wheelTriangles[4];
    const PhysicsTriangleList*           m_wheelTrianglesFrom = nullptr;
    Vec3                                 m_wheelTrianglesAt[4];
    CArray<ImpactRecord>                 m_impacts;
    bool    m_scraping = false;
    float   m_scrapeLevel = 0.0f;
    bool    m_impactFlag = false;
    float   m_impactLevel = 0.0f;
    float   m_carContactStrength = 0.0f, m_carContactSpeed = 0.0f;
    float   m_slipstream = 0.0f;
    ICarSparkSink* m_sparks = nullptr;
    bool    m_holdDown = false;

    // captured chassis state
    Vec3  m_position, m_prevPosition;
    Vec3  m_axes[3], m_prevAxes[3];
    Vec3  m_linearVelocity, m_prevLinearVelocity;
    Vec3  m_angularVelocity, m_prevAngularVelocity;
    Vec3  m_stepDisplacement, m_stepDirection;
    float m_stepLength = 0.0f;
    Vec3  m_renderPosition;
    Vec3  m_renderAxes[3];

    Wheel m_wheels[4];
};
