/*
 * Gives the scene a starting sun, sent to light slot 0 when there is a device and recorded in the
 * level's lighting either way.
 */
#include "game/app/DrivingGameApp.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"

#include <algorithm>

void CDrivingGameApp::SetDefaultSceneLight()
{
    // White sun from above the left shoulder; each track replaces it with its own.
    const Vec3 direction = Normalize(Vec3{-1.5f, -1.4f, 0.8f});
    gfx::Light light0;
    light0.type = 3;
    std::fill_n(light0.diffuse, 4, 1.0f);
    std::fill_n(light0.specular, 4, 1.0f);
    std::fill_n(light0.ambient, 4, 1.0f);
    light0.direction[0] = direction.x;
    light0.direction[1] = direction.y;
    light0.direction[2] = direction.z;
    if (m_device) {
        m_device->SetLight(0, light0);
        m_device->LightEnable(0, true);
    }
    // sunDirection equals the direction given to the device; lightDirection is its exact negation,
    // so change both together.
    m_level.lighting.sunDirection = direction;
    m_level.lighting.lightDirection = Vec3{-direction.x, -direction.y, -direction.z};
}
