// The options block of a profile (settings and the control bindings): what reads must save and
// read back to the same bytes, since the options screens save whatever was loaded.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/data/GameOptions.h"
#include "game/data/SaveStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CGameOptions options;
    CSaveReader in(data, size);
    if (!options.Read(in))
        return 0;
    CSaveWriter first;
    options.Write(first);
    CGameOptions again;
    CSaveReader back(first.GetBytes());
    if (!again.Read(back))
        std::abort();
    CSaveWriter second;
    again.Write(second);
    if (second.GetBytes() != first.GetBytes())
        std::abort();
    return 0;
}
