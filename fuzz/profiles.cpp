// "profiles.dat": the profile list through the game's loader; what loads must save and load back
// to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "game/data/Profiles.h"
#include "game/data/SaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("profiles/profiles.dat", data, size);
    if (LoadProfilesFrom(path)) {
        const std::string first = fuzz::WorkFolder() + "/profiles/first.dat";
        const std::string second = fuzz::WorkFolder() + "/profiles/second.dat";
        if (!SaveProfilesTo(first) || !LoadProfilesFrom(first) || !SaveProfilesTo(second))
            std::abort();
        std::vector<uint8_t> a, b;
        if (!ReadSaveFile(first, a) || !ReadSaveFile(second, b) || a != b)
            std::abort();
    }
    DeleteProfiles();
    return 0;
}
