#pragma once
// Made-up tracks the car tests share, each built once per run and kept.

#include <map>
#include <memory>
#include <utility>

#include "CarTestRig.h"

namespace cartest {

// A flat square floor at y 0 from -halfSize to +halfSize in x and z, in cells of `cell` metres.
inline const CPhysicsMesh& FlatPad(float halfSize = 100.0f, float cell = 20.0f)
{
    static std::map<std::pair<float, float>, std::unique_ptr<CPhysicsMesh>> pads;
    std::unique_ptr<CPhysicsMesh>& pad = pads[{halfSize, cell}];
    if (!pad) {
        pad = std::make_unique<CPhysicsMesh>();
        MeshBuilder b;
        b.AddFloor(-halfSize, -halfSize, halfSize, halfSize, cell);
        b.Build(*pad);
    }
    return *pad;
}

// No ground at all: a car over it hangs in the air.
inline const CPhysicsMesh& NoTrack()
{
    static const CPhysicsMesh nothing;
    return nothing;
}

}  // namespace cartest
