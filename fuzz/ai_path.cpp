// Racing lines ("ai%i.dat", "laptracking.dat"): the reader and the line built from its nodes,
// then the nearest-segment search every car runs.
#include <cstdint>

#include "game/vehicles/AIPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CAIPath path;
    if (!path.LoadFromMemory(data, size))
        return 0;
    int32_t hint = -1;
    for (Vec3 p : {Vec3{0.0f, 0.0f, 0.0f}, Vec3{10.0f, 0.0f, -5.0f}, Vec3{1e6f, 0.0f, 1e6f}})
        hint = path.FindNearestSegment(p, hint).segment;
    return 0;
}
