#pragma once
// The race view's cameras: every one is moved once per race step from the followed car and drawn
// from values blended between its last two steps by g_InterpolationAlpha.

#include <cstdint>
#include <memory>

#include "engine/core/AveragedValues.h"
#include "engine/core/Geometry.h"
#include "engine/core/Path3D.h"
#include "platform/gfx/Math.h"

class CCarPhysics;
struct InputSnapshot;
struct MouseEvent;

inline constexpr int32_t kCameraTypeGeneric = 1;
inline constexpr int32_t kCameraTypeTV      = 4;

// Rotation that carries +z onto direction with up (0,1,0) kept upright: camera to world.
gfx::Quaternion LookRotation(Vec3 direction);
Vec3            RotateByQuaternion(const gfx::Quaternion& q, Vec3 v);  // v as a row vector times q's matrix
gfx::Quaternion SlerpQuaternion(const gfx::Quaternion& a, const gfx::Quaternion& b, float t);

// Random helpers on the program's 15-bit generator.
int32_t RandomInt(int32_t n);  // 0 .. n - 1
float   RandomSigned();        // in (-1, 1), two draws

class CCameraMode {
public:
    CCameraMode() = default;
    virtual ~CCameraMode() = default;
    CCameraMode(const CCameraMode&) = delete;
    CCameraMode& operator=(const CCameraMode&) = delete;

    virtual int32_t     GetType() const { return kCameraTypeGeneric; }
    virtual void        UpdateFollow(Vec3 /*position*/, Vec3 /*direction*/) {}
    virtual void        Update(Vec3 /*position*/) {}
    virtual void        OnInput(const InputSnapshot& /*keys*/) {}
    virtual void        OnMouseEvents(const MouseEvent* /*events*/, int32_t /*count*/) {}
    virtual const char* GetName() const { return "Generic Camera"; }
    virtual Vec3        GetStepMotion() const { return m_position - m_prevPosition; }
    // The chase view takes the followed car every step; the other views know theirs or need none.
    virtual void        FollowCar(CCarPhysics* /*car*/) {}
    virtual float       GetInterpolatedFOV();

    // The drawn values: the look-back child's when the camera shows it, else previous + (current -
    // previous) x g_InterpolationAlpha. The getters blend on demand once per step.
    void Interpolate();
    Vec3 GetInterpolatedPosition();
    Vec3 GetInterpolatedTarget();
    Vec3 GetInterpolatedUp();

    CCameraMode* GetLookBackChild() const { return m_lookBackChild.get(); }

    float m_nearPlane = 0.1f;
    float m_fov       = 1.0472f;  // radians
    Vec3  m_position;
    Vec3  m_lookAt{0.0f, 0.0f, 10.0f};
    Vec3  m_up{0.0f, 1.0f, 0.0f};
    Vec3  m_prevPosition;
    Vec3  m_prevLookAt{0.0f, 0.0f, 10.0f};
    Vec3  m_prevUp{0.0f, 1.0f, 0.0f};
    float m_prevFov = 1.0472f;
    Vec3  m_interpPosition;
    Vec3  m_interpLookAt{0.0f, 0.0f, 10.0f};
    Vec3  m_interpUp{0.0f, 1.0f, 0.0f};
    float m_interpFov = 1.0472f;
    bool  m_interpValid = false;
    bool  m_mirrorChild = false;  // shows the look-back child's view
    bool  m_lookingBack = false;
    bool  m_replayOnly  = false;  // skipped by the camera key while the race is live

protected:
    // Every per-step update starts here: this step's values become the previous ones.
    void BeginStep(bool copyUp);

    std::unique_ptr<CCameraMode> m_lookBackChild;
};

// The chase camera behind the followed car, swinging round slowly and pulled back by acceleration.
class CCamera3rdPersonCar : public CCameraMode {
public:
    static constexpr int32_t kSpeedWindow = 60;

    CCamera3rdPersonCar();
    void        UpdateFollow(Vec3 position, Vec3 direction) override;
    const char* GetName() const override { return "Chase Camera"; }
    void        CreateLookBackChild();
    void        SetCar(CCarPhysics* car);  // the child follows it too
    void        FollowCar(CCarPhysics* car) override { SetCar(car); }

    float           m_height       = 0.5f;
    float           m_distance     = 4.0f;
    float           m_lookAtHeight = 0.55f;
    CCarPhysics*    m_car          = nullptr;
    gfx::Quaternion m_orientation;  // camera to world
    CAveragedValues m_speedChanges{kSpeedWindow};
    float           m_lastSpeed = 0.0f;  // km/h
    float           m_pullBack  = 0.0f;  // m, smoothed
};

// A camera fixed to the car's body: bonnet, boot, or the replay's cinema view.
class CCameraFixed : public CCameraMode {
public:
    void        Update(Vec3 position) override;  // from the car itself, not the position given
    const char* GetName() const override { return "Car Camera"; }
    void        CreateLookBackChild();
    void        SetCar(CCarPhysics* car);  // the child's too
    CCameraFixed* GetFixedChild() const { return static_cast<CCameraFixed*>(m_lookBackChild.get()); }

    float        m_mount[3] = {};  // along the car's right, up and forward axes, m
    Vec3         m_view{0.0f, 0.0f, 1.0f};  // car frame
    bool         m_useView = false;
    CCarPhysics* m_car     = nullptr;
};

// A hand-held camera travelling a scripted path once a car passes its start.
class CCameraPath : public CCameraMode {
public:
    CCameraPath();
    // "camerapath%i.pth": int32 (unused), trigger radius, field of view, the position path and the
    // direction path. False, camera unchanged in its paths, when the file cannot be opened or read.
    bool Load(const char* path);
    void Update(Vec3 carPosition) override;

    float   m_triggerRadius = 50.0f;
    float   m_baseRoll      = 0.0f;
    float   m_shakeDamping  = 0.9f;
    float   m_positionShake = 0.01f;
    float   m_yawPitchShake = 0.001f;
    float   m_rollShake     = 0.001f;
    C3DPath m_positions;
    C3DPath m_directions;
    float   m_elapsed   = 0.0f;   // s
    float   m_duration  = 10.0f;  // s
    bool    m_lookAtCar = true;
    float   m_parameter = 0.0f;   // 0 .. key count - 1
    bool    m_playing   = false;
    Vec3    m_startDirection;
    Vec3    m_shakeOffset;
    Vec3    m_carPosition, m_lastCarPosition;
    float   m_yaw = 0.0f, m_pitch = 0.0f, m_roll = 0.0f;  // shake, radians
    bool    m_firstUpdate = true;

private:
    // The paths at m_parameter, kept while it stays put (until the car sets the camera off): the
    // same paths at the same parameter give the same points.
    struct PathPoint {
        bool  valid = false;
        float parameter = 0.0f;
        bool  hasPosition = false, hasDirection = false;
        Vec3  position, direction;
    };
    PathPoint m_pathPoint;
};
