// Car definitions: "car.txt" through the definition's loader (a folder with a car mesh present,
// no torque curve), and the same file as a skin's "skin.txt".
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Str.h"
#include "fuzz/FuzzDataFile.h"
#include "fuzz/FuzzSupport.h"
#include "game/data/CarDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::FreshFolder("car");
    fuzz::WriteFile("car/car.msh", nullptr, 0);
    fuzz::WriteFile("car/car.txt.enc", fuzz::DataFileFromInput(data, size));
    {
        CCarDefinition car;
        (void)car.Load(folder.c_str());
    }
    VelkaroEngine::CStr name;
    uint32_t colour = 0;
    ReadSkinFile((folder + "/car.txt").c_str(), name, colour);
    return 0;
}
