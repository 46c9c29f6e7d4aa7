// A track's mesh lists ("meshlist.dat", "physicsmeshlist.dat", ...): the tokens the level loader
// turns into mesh names. No name may leave the track's folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/Array.h"
#include "engine/core/Str.h"
#include "fuzz/FuzzSupport.h"
#include "game/app/race/LevelLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("meshlist.dat", data, size);
    CArray<VelkaroEngine::CStr> names;
    if (!ReadMeshListFile(path.c_str(), "tracks\\T", names))
        return 0;
    for (int32_t i = 0; i < names.GetSize(); ++i) {
        std::string name = names[i].GetText();
        std::replace(name.begin(), name.end(), '\\', '/');
        const std::string inside = std::filesystem::path(name).lexically_normal().string();
        if (inside.rfind("tracks/T/", 0) != 0 && inside != "tracks/T")
            std::abort();
        (void)IsNameInList(names, names[i].GetText());
    }
    return 0;
}
