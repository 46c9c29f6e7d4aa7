// A car's meshes and textures from its body description (content/cars/<car>/body.car) and its
// "car.txt" (wheel mounts, lights, driver's eye): the body lofted from cross-sections along its
// length with wheel arches, glass, lamps, bumpers, mirrors, interior, driver, four wheels with
// solid and blurred rims, brakes, and the damage mesh with the same vertices; skins and the icon.
//
//   style  hatch|saloon|coupe|sports|super|pickup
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

struct CarLampSource
{
    char type = 'H';  // first letter of the light's Type: H head, B/T brake, R reverse
    Vec3 position;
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
    std::vector<CarLampSource> lamps;     // none: a pair of head and tail lamps of the style
    Vec3 driverEye{-0.35f, 1.1f, -0.2f};  // the in-car camera: the driver's head sits there
};

bool ParseCarSource(const std::string& text, CarSource& out, std::string& error);
// The wheel mounts (required), lamps and driver's eye of the car's "car.txt" source.
struct DataFileModel;
bool ReadCarMounts(const DataFileModel& model, CarSource& car, std::string& error);

struct CarOutputFile
{
    std::string          name;  // relative to the car folder
    std::vector<uint8_t> bytes;
};

// Every file the car folder needs besides its text definitions.
bool BuildCarFiles(const CarSource& car, uint32_t seed, std::vector<CarOutputFile>& out, std::string& error);

// The body mesh as built, for tests and the icon. The damaged mesh has the same vertices in the
// same order, moved, with the normals of the moved shape.
CMeshBuilder BuildCarMesh(const CarSource& car, bool damaged, uint32_t seed);

// The textures the meshes name, by file name (skins add "<folder>/body.dds").
std::vector<std::pair<std::string, CImage>> BuildCarTextures(const CarSource& car, uint32_t seed);

// A picture of the car through the content tool's rasterizer, textured, with the faces the game
// culls left out. backFacePixels (when given) counts the pixels where a face seen from behind
// would show, a hole or a face wound the wrong way; carPixels those the car covers.
struct CarView
{
    Vec3  eye;
    Vec3  target;
    float verticalFov = 0.6f;
    int   width  = 512;
    int   height = 320;
    bool  backdrop = true;  // sky and a checked floor of 1 m squares; false: clear
    bool  showBackFaces = false;  // drawn magenta instead of culled
};
CImage RenderCarView(const CarSource& car, bool damaged, uint32_t seed, const CarView& view, int* backFacePixels = nullptr,
                     int* carPixels = nullptr);
