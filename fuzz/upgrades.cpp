// A car's "upgrades.txt": the tables every category reads, through the definition that loads them
// from its folder.
#include <cstdint>
#include <string>

#include "fuzz/FuzzDataFile.h"
#include "fuzz/FuzzSupport.h"
#include "game/data/CarDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::FreshFolder("car");
    fuzz::WriteFile("car/upgrades.txt.enc", fuzz::DataFileFromInput(data, size));
    CCarDefinition car;
    (void)car.Load(folder.c_str());  // no car here: only the folder is kept, as the upgrades need
    car.LoadUpgrades();
    return 0;
}
