// A camera's path file ("camerapath%i.pth"), through the camera that loads it, then a car driven
// through its start.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "game/app/race/CameraModes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("camerapath0.pth", data, size);
    CCameraPath camera;
    if (!camera.Load(path.c_str()))
        return 0;
    // A car driving through the path's start, so the camera starts and runs along its path.
    const Vec3 start = camera.m_positions.GetKeyPosition(0);
    const Vec3 ahead = camera.m_positions.GetCurve().GetCount() >= 2 ? camera.m_positions.GetKeyPosition(1) - start : Vec3{0.0f, 0.0f, 1.0f};
    for (int i = -4; i < 60; ++i)
        camera.Update(start + ahead * (0.05f * static_cast<float>(i)));
    return 0;
}
