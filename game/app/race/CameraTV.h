#pragma once
// Trackside cameras, as a broadcast would place them: every step the nearest one that can see the
// followed car turns towards it and zooms by distance; a change of camera is a cut.

#include <cstdint>
#include <vector>

#include "engine/core/Array.h"
#include "game/app/race/CameraModes.h"

inline constexpr float   kTVCameraFov      = 0.9599311f;   // 55 degrees, a new camera
inline constexpr float   kTVNarrowFov      = 0.10471976f;  // 6 degrees, without zoom
inline constexpr float   kTVNoCameraFov    = 0.34906587f;  // 20 degrees
inline constexpr int32_t kTVModeZoom       = 1;            // mode bit: zoom by distance
inline constexpr int32_t kTVModeNarrow     = 2;
inline constexpr int32_t kTVModeZoomed     = 3;
inline constexpr int32_t kMaxTVCameras     = 1024;         // more than any track places
inline constexpr uint8_t kKeyHome          = 199;
inline constexpr uint8_t kKeyEnd           = 207;

struct TrackSideCamera {
    Vec3            position;
    Vec3            prevPosition;
    Vec3            direction;  // facing, unit or zero
    float           fov     = kTVCameraFov;
    float           prevFov = kTVCameraFov;
    int32_t         mode    = kTVModeZoomed;
    gfx::Quaternion orientation;      // camera to world
    gfx::Quaternion prevOrientation;  // of the step before
    // The point a metre ahead of the camera, now and a step before: asked of the chosen camera
    // alone, not worked out for every camera every step.
    Vec3 LookAt() const;
    Vec3 PrevLookAt() const;
};

// What the choice of camera needs of one camera's step.
struct TVCameraAim {
    float distanceSq = 0.0f;  // to the car
    float facing     = 0.0f;  // the facing direction along the way to the car
};

class CTVCameraMode : public CCameraMode {
public:
    CTVCameraMode();
    int32_t GetType() const override { return kCameraTypeTV; }
    void    Update(Vec3 carPosition) override;
    void    OnInput(const InputSnapshot& keys) override;
    Vec3    GetStepMotion() const override { return {}; }

    // "camera.txt" of the layout folder; a missing file leaves no cameras. False when it is missing.
    bool LoadCameras(const char* folder);
    void AddCamera(Vec3 position, const Vec3* direction = nullptr);

    const CArray<TrackSideCamera>& GetCameras() const { return m_cameras; }
    CArray<TrackSideCamera>&       GetCameras() { return m_cameras; }
    int32_t                        GetCurrentIndex() const { return m_current; }

private:
    CArray<TrackSideCamera>  m_cameras;
    int32_t                  m_current = -1;
    std::vector<TVCameraAim> m_aims;  // this step's, kept to spare an allocation a step
};
