// The track's named paths ("paths.pth": a count, then ".pth" records), read as the level loader
// reads them, then measured, sampled and searched as the cameras and the racing line do.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/core/Path3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    std::vector<std::unique_ptr<C3DPath>> paths;
    int32_t count = 0;
    if (std::fread(&count, sizeof(count), 1, file) == 1)
        for (int32_t i = 0; i < count; ++i) {
            auto path = std::make_unique<C3DPath>();
            if (!path->Load(file))
                break;
            paths.push_back(std::move(path));
        }
    std::fclose(file);
    for (auto& path : paths) {
        path->ComputeLength();
        Vec3 at{};
        for (float t : {0.0f, 0.5f, 1.0f, 1e6f})
            path->Evaluate(at, t);
        (void)path->FindNearestParam(Vec3{1.0f, 2.0f, 3.0f});
        if (path->GetCurve().GetCount() > 0)
            (void)path->GetKeyPosition(path->GetCurve().GetCount() - 1);
    }
    return 0;
}
