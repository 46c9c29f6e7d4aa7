// The track's collision mesh file: the reader from memory (as the loader calls it after its
// checksum test), then the cell lookups every car makes.
#include <cstdint>

#include "engine/render/PhysicsMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPhysicsMesh mesh;
    uint32_t stored = 0;
    if (!mesh.LoadFromMemory(data, size, &stored))
        return 0;
    for (Vec3 p : {Vec3{0.0f, 0.0f, 0.0f}, Vec3{100.0f, 5.0f, -100.0f}, Vec3{-1e6f, 0.0f, 1e6f}}) {
        (void)mesh.GetTrianglesAt(p);
        (void)mesh.GetLeafAt(p);
    }
    return 0;
}
