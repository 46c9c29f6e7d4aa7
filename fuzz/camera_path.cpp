// A camera's path file ("camerapath%i.pth"), through the camera that loads it, then the camera
// run along it.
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
    for (int i = 0; i < 8; ++i)
        camera.Update(Vec3{0.0f, 0.0f, static_cast<float>(i)});
    return 0;
}
