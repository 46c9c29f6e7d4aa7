// Opening the game's window at 1280 x 800, pointing the race's active camera, finding where it
// puts a world point and reading brightness off the frame, for tests and benchmarks that read the
// frame back.
#pragma once

#include "game/app/DrivingGameApp.h"
#include "game/app/race/CameraModes.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace raceview {

// The window and device at 1280 x 800 as a player opens them: the settings dialog answered with
// "Play" and the window's first messages handled. False at the first step that fails.
inline bool OpenWindowAt1280x800(CDrivingGameApp& app)
{
    if (!sys::InitVideo())
        return false;
    sys::ResetMessageQueue();
    if (!testsupport::PushKeyPress(SDLK_RETURN) || !app.InitDirect3D(true, 1280, 800, false, "Velkaro") ||
        !app.ResizeBackBuffer(1280, 800))
        return false;
    sys::Message msg;
    while (sys::PeekMessage(msg) && sys::GetMessage(msg))
        sys::DispatchMessage(msg);
    return true;
}

// Mean brightness (r + g + b) of the square of half-width half around a pixel of a BGRA frame;
// what lies outside the frame is left out.
inline double MeanBrightness(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height, int cx, int cy,
                             int half)
{
    double sum = 0.0;
    int n = 0;
    for (int y = cy - half; y <= cy + half; ++y)
        for (int x = cx - half; x <= cx + half; ++x) {
            if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height))
                continue;
            const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4];
            sum += p[0] + p[1] + p[2];
            ++n;
        }
    return n ? sum / n : 0.0;
}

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
