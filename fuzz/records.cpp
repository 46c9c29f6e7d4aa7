// "records.dat": the lap-record tables through the game's loader; what loads must save and load
// back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "game/data/LapRecords.h"
#include "game/data/SaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("records/records.dat", data, size);
    CLapRecords records;
    if (!records.Load(path.c_str()))
        return 0;
    const std::string first = fuzz::WorkFolder() + "/records/first.dat";
    const std::string second = fuzz::WorkFolder() + "/records/second.dat";
    CLapRecords again;
    if (!records.Save(first.c_str()) || !again.Load(first.c_str()) || !again.Save(second.c_str()))
        std::abort();
    std::vector<uint8_t> a, b;
    if (!ReadSaveFile(first, a) || !ReadSaveFile(second, b) || a != b)
        std::abort();
    (void)records.FindTrack("tracks\\x");
    return 0;
}
