// Pointing the race's active camera and finding where it puts a world point, for tests that read
// the frame back at 1280 x 800.
#pragma once

#include "game/app/DrivingGameApp.h"
#include "game/app/race/CameraModes.h"
#include "platform/gfx/Device.h"

#include <gtest/gtest.h>

namespace raceview {

// Puts the active camera at eye looking at target, still: no step moves it before the draw.
inline void PlaceCamera(CDrivingGameApp& app, Vec3 eye, Vec3 target, Vec3 up = Vec3{0.0f, 1.0f, 0.0f},
                        float fov = 1.0472f)
{
    CCameraMode* camera = app.GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    camera->m_position = camera->m_prevPosition = camera->m_interpPosition = eye;
    camera->m_lookAt = camera->m_prevLookAt = camera->m_interpLookAt = target;
    camera->m_up = camera->m_prevUp = camera->m_interpUp = up;
    camera->m_fov = camera->m_prevFov = camera->m_interpFov = fov;
    camera->m_interpValid = true;
    camera->Interpolate();
}

// Where the camera puts a world point on the screen; false behind it, past its range or closer
// than margin to the frame's edge.
inline bool Project(CDrivingGameApp& app, Vec3 p, int& x, int& y, int margin = 0)
{
    const RaceView v = app.CurrentRaceView();
    gfx::Matrix view, projection;
    gfx::MatrixLookAtLH(&view, {v.eye.x, v.eye.y, v.eye.z}, {v.target.x, v.target.y, v.target.z}, {v.up.x, v.up.y, v.up.z});
    gfx::MatrixPerspectiveFovLH(&projection, v.fov, 1280.0f / 800.0f, v.nearPlane, 5000.0f);
    gfx::Vector3 clip;
    gfx::Vec3TransformCoord(&clip, {p.x, p.y, p.z}, view * projection);
    x = static_cast<int>((clip.x + 1.0f) * 0.5f * 1280.0f);
    y = static_cast<int>((1.0f - clip.y) * 0.5f * 800.0f);
    return clip.z > 0.0f && clip.z < 1.0f && x >= margin && x < 1280 - margin && y >= margin && y < 800 - margin;
}

}  // namespace raceview
