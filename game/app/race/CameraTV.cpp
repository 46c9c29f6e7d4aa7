#include "game/app/race/CameraTV.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "engine/core/DataFile.h"
#include "engine/input/InputManager.h"

CTVCameraMode::CTVCameraMode()
{
    m_nearPlane = 0.9f;
    m_replayOnly = true;
}

bool CTVCameraMode::LoadCameras(const char* folder)
{
    m_cameras.SetSize(0);
    m_current = -1;
    CDataFile file;
    if (!file.Load((std::string(folder) + "\\camera.txt").c_str()))
        return false;
    // A count no track could hold is a damaged file, not a reason to run out of memory.
    int32_t count = file.GetInt("NumCameras", "", 0);
    if (count < 0)
        count = 0;
    if (count > kMaxTVCameras)
        count = kMaxTVCameras;
    for (int32_t i = 0; i < count; ++i) {
        const std::string section = "Camera " + std::to_string(i);
        const char*       s = section.c_str();
        const Vec3 position{file.GetFloat("X", s, 0.0f), file.GetFloat("Y", s, 0.0f), file.GetFloat("Z", s, 0.0f)};
        Vec3       direction{file.GetFloat("DirX", s, 0.0f), file.GetFloat("DirY", s, 0.0f), file.GetFloat("DirZ", s, 0.0f)};
        direction = Normalize(direction);
        AddCamera(position, &direction);
    }
    return true;
}

void CTVCameraMode::AddCamera(Vec3 position, const Vec3* direction)
{
    TrackSideCamera camera;
    camera.position = camera.prevPosition = position;
    camera.direction = direction ? *direction : Vec3{};
    camera.orientation = camera.prevOrientation = LookRotation({0.0f, 0.0f, 1.0f});
    m_cameras.Add(camera);
}

Vec3 TrackSideCamera::LookAt() const { return position + RotateByQuaternion(orientation, {0.0f, 0.0f, 1.0f}); }

Vec3 TrackSideCamera::PrevLookAt() const { return position + RotateByQuaternion(prevOrientation, {0.0f, 0.0f, 1.0f}); }

void CTVCameraMode::OnInput(const InputSnapshot& keys)
{
    if (m_current < 0 || m_current >= m_cameras.GetSize())
        return;
    if (keys.keys[kKeyEnd] & 0x80)
        m_cameras[m_current].mode = kTVModeNarrow;
    if (keys.keys[kKeyHome] & 0x80)
        m_cameras[m_current].mode = kTVModeZoomed;
}

void CTVCameraMode::Update(Vec3 p)
{
    // Far from where the view looked two steps ago (a cut, a reset car): follow it at once.
    const bool snap = LengthSquared(p - m_prevLookAt) > 25.0f;
    BeginStep(true);

    // One pass: the choice and every camera's turn and zoom both start from the way to the car.
    int32_t chosen = -1;
    float   best = FLT_MAX;
    for (int32_t i = 0; i < m_cameras.GetSize(); ++i) {
        TrackSideCamera& camera = m_cameras[i];
        const Vec3       toCar = p - camera.position;
        const float      distanceSq = LengthSquared(toCar);
        const Vec3       towards = Normalize(toCar);  // once for the choice and the turn
        if (distanceSq < best && Dot(camera.direction, towards) > -0.5f) {
            best = distanceSq;
            chosen = i;
        }
        camera.prevPosition = camera.position;
        camera.prevOrientation = camera.orientation;
        camera.prevFov = camera.fov;
        const float target = (camera.mode & kTVModeZoom) ? std::atan(5.0f / Length(toCar)) : kTVNarrowFov;
        camera.fov += (target - camera.fov) * 0.05f;
        camera.orientation = SlerpQuaternion(camera.orientation, LookRotation(towards), snap ? 1.0f : 0.45f);
    }

    m_current = chosen;
    if (chosen >= 0) {
        const TrackSideCamera& camera = m_cameras[chosen];
        m_position = camera.position;
        m_prevPosition = camera.prevPosition;
        m_lookAt = camera.LookAt();
        m_prevLookAt = camera.PrevLookAt();
        m_fov = camera.fov;
        m_prevFov = camera.prevFov;
    } else {
        m_position = m_prevPosition = {};
        m_lookAt = m_prevLookAt = {0.0f, 0.0f, 1.0f};
        m_fov = m_prevFov = kTVNoCameraFov;
    }
}
