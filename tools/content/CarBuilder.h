// A car's meshes and textures from its body description (content/cars/<car>/body.car) and the
// wheel mounts of its "car.txt": the low-poly body, glass, lights, four wheels and brakes as the
// car loader names its parts, the damage mesh with the same vertices, skins and the icon.
//
//   style  hatch|saloon|coupe|sports|pickup
//   length L  width W  height H     (metres; the car stands on y = 0, +z forward)
//   paint R G B                      stock colour, 0..255
//   skin FOLDER R G B                one more skin, its "body.dds" in that folder
//   stripe R G B                     optional racing stripe over bonnet, roof and boot
#pragma once

#include <string>
#include <vector>

#include "engine/core/Geometry.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/MeshWriter.h"

struct CarWheelMount
{
    Vec3  position;
    float radius = 0.3f;
};

struct CarSkinSource
{
    std::string folder;
    Rgba        paint;
};

struct CarSource
{
    std::string style = "saloon";
    float       length = 4.3f;
    float       width  = 1.75f;
    float       height = 1.4f;
    Rgba        paint{200, 30, 30, 255};
    bool        hasStripe = false;
    Rgba        stripe{240, 240, 240, 255};
    std::vector<CarSkinSource> skins;
    CarWheelMount wheels[4];  // front left, front right, back left, back right
};

bool ParseCarSource(const std::string& text, CarSource& out, std::string& error);

struct CarOutputFile
{
    std::string          name;  // relative to the car folder
    std::vector<uint8_t> bytes;
};

// Every file the car folder needs besides its text definitions.
bool BuildCarFiles(const CarSource& car, uint32_t seed, std::vector<CarOutputFile>& out, std::string& error);

// The body mesh as built, for tests and the icon.
CMeshBuilder BuildCarMesh(const CarSource& car, bool damaged, uint32_t seed);
