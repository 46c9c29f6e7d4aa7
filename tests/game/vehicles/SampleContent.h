#pragma once
// The generated sample content for the car tests and benchmarks: the sample cars through the
// game-data loaders, the tracks' collision meshes and start grids, read from "data" in the working
// folder (the build folder, where the content tool writes it).

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/render/PhysicsMesh.h"
#include "game/app/race/LevelLoader.h"
#include "game/data/CarDefinition.h"
#include "game/data/CarParams.h"
#include "game/vehicles/CarPhysics.h"

namespace sample {

inline constexpr const char* kCars[] = {"Corsair", "Kestrel", "Mule", "Runabout", "Sparrow", "Vortex"};
// Layout folders under data/tracks: each holds physics.phy and grid.txt.
inline constexpr const char* kTracks[] = {"Brackenfield", "Harbour/GrandPrix", "Harbour/North", "Saltflat"};
inline constexpr int kGridSlots = kGridSlotCount;

inline std::string CarFolder(const char* name) { return std::string("data/cars/") + name; }
inline std::string TrackFolder(const char* layout) { return std::string("data/tracks/") + layout; }

// Loaded once per run and kept: the simulation holds on to the definition's torque curve.
inline CCarDefinition* Car(const char* name)
{
    static std::map<std::string, std::unique_ptr<CCarDefinition>> cars;
    auto& entry = cars[name];
    if (!entry) {
        auto definition = std::make_unique<CCarDefinition>();
        if (!definition->Load(CarFolder(name).c_str()))
            return nullptr;
        entry = std::move(definition);
    }
    return entry.get();
}

inline const CPhysicsMesh* Track(const char* layout)
{
    static std::map<std::string, std::unique_ptr<CPhysicsMesh>> tracks;
    auto& entry = tracks[layout];
    if (!entry) {
        auto mesh = std::make_unique<CPhysicsMesh>();
        if (!mesh->Load((TrackFolder(layout) + "/physics.phy").c_str()))
            return nullptr;
        entry = std::move(mesh);
    }
    return entry.get();
}

struct Grid {
    Vec3 right, up, forward;
    Vec3 slots[kGridSlots];
};

// The start grid as the level loader reads it; false when the file cannot be read.
inline bool LoadGrid(const char* layout, Grid& grid)
{
    StartGrid loaded;
    if (!loaded.Load(TrackFolder(layout).c_str()))
        return false;
    grid.right = loaded.x;
    grid.up = loaded.y;
    grid.forward = loaded.z;
    for (int i = 0; i < kGridSlots; ++i)
        grid.slots[i] = loaded.slots[i];
    return true;
}

// Length and width of the body from the car's data sheet ("4.70 m"), 0 when missing.
inline float SpecSheetMetres(const CCarDefinition& car, ESpecSheetField field)
{
    const char* text = car.m_specSheet.texts[field].GetText();
    float       value = 0.0f;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

// A sample car as the level loader sets it up: wheels from its car.txt, its parameters, and the
// loader's body spheres over the footprint of the data sheet's length and width.
inline std::unique_ptr<CCarPhysics> MakeCar(const CCarDefinition& definition)
{
    auto car = std::make_unique<CCarPhysics>();
    if (!car->LoadWheels((std::string(definition.m_folder) + "/car.txt").c_str()))
        return nullptr;
    car->SetParams(definition.m_params);
    AddFootprintSpheres(*car, &definition);
    return car;
}

}  // namespace sample
