/*
 * Fills a car definition from its folder in two stages. Load reads the text data: parameters,
 * cameras, exhausts, lights and then the upgrades. LoadMesh comes later and derives the parts,
 * wheel radii and skins from what a mesh loader reports, with LoadDamageModel adding vertex copies
 * on top. Load has to come first, because the mesh stage builds its paths from the folder stored
 * there. The loaders are set from outside and shared by all definitions, and UnloadMesh drops the
 * second stage while leaving the first in place.
 */
#include "game/data/CarDefinition.h"

#include "engine/core/DataFile.h"
#include "engine/core/FileSystem.h"
#include "game/data/Career.h"
#include "game/data/DefinitionChecks.h"
#include "game/data/SaveStream.h"
#include "game/data/SeriesDefinition.h"

#include "platform/system/FileSearch.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Null until the setters below are called; until then LoadMesh and LoadDamageModel return false
// for a car that has not been loaded yet.
CarMeshLoader       g_carMeshLoader = nullptr;
CarDamageMeshLoader g_carDamageMeshLoader = nullptr;

constexpr int32_t kMaxRecords = 4096;  // bounds counts read from a damaged file

// The order matters: the key at index i fills m_specSheet.texts[i], so a key moved here moves its
// text on the sheet.
constexpr const char* kSpecSheetKeys[kNumSpecSheetFields] = {
    "Price", "Status", "Weight", "Length", "Width", "Height", "Engine", "Displacement",
    "Power", "Torque", "MaxRPM", "TopSpeed", "ZeroToSixty", "CountryCode",
};

std::string InFolder(const char* folder, const char* name) { return std::string(folder) + "\\" + name; }

// Colours are packed as alpha, red, green, blue from the top byte down. An unknown letter, or the
// terminator of an empty text, gives white with a lower alpha.
uint32_t LightColour(char letter)
{
    switch (letter) {
    case 'B': return 0xFF0000FFu;
    case 'O': return 0xFFFF8000u;
    case 'R': return 0xFFFF0000u;
    case 'Y': return 0xFFFFFF00u;
    default: return 0xC0FFFFFFu;
    }
}

}  // namespace

// A missing file gives the same result as a file with none of the keys: the name Stock and opaque
// white. A skin therefore needs no skin.txt of its own.
void ReadSkinFile(const char* path, VelkaroEngine::CStr& name, uint32_t& colour)
{
    CDataFile file;
    if (!file.Load(path)) {
        name = "Stock";
        colour = 0xFFFFFFFFu;
        return;
    }
    name = file.GetStringOr("Name", "", "Stock");
    // The mask keeps each channel inside its own byte, so a value out of range wraps instead of
    // spilling into the next channel: 256 becomes 0 and -1 becomes 255.
    uint32_t r = static_cast<uint32_t>(file.GetInt("ColorR", "", 255)) & 0xFFu;
    uint32_t g = static_cast<uint32_t>(file.GetInt("ColorG", "", 255)) & 0xFFu;
    uint32_t b = static_cast<uint32_t>(file.GetInt("ColorB", "", 255)) & 0xFFu;
    colour = 0xFF000000u | r << 16 | g << 8 | b;
}

// The zeroed buffers are valid empty strings, so the texts can be read or printed before Load has
// run.
CCarDefinition::CCarDefinition()
{
    std::memset(m_folder, 0, sizeof(m_folder));
    std::memset(m_meshPath, 0, sizeof(m_meshPath));
    std::memset(m_displayName, 0, sizeof(m_displayName));
    std::memset(m_countryCode, 0, sizeof(m_countryCode));
    CopyTextField(m_soundFolder, sizeof(m_soundFolder), "v8sc");
}

CCarDefinition::~CCarDefinition()
{
    DeleteSkins();
    m_parts.RemoveAll();
    m_exhausts.RemoveAll();
    m_lights.RemoveAll();
    for (CArray<UpgradeRecord>& table : m_upgrades)
        table.RemoveAll();
}

void CCarDefinition::SetMeshLoader(CarMeshLoader loader) { g_carMeshLoader = loader; }
void CCarDefinition::SetDamageMeshLoader(CarDamageMeshLoader loader) { g_carDamageMeshLoader = loader; }

// Once loaded, a second call returns true at once and ignores its folder argument. The early
// failures leave m_loaded unset, so the call can be repeated.
bool CCarDefinition::Load(const char* folder)
{
    if (m_loaded)
        return true;
    CopyTextField(m_folder, sizeof(m_folder), folder);

    std::string meshPath = InFolder(m_folder, "car.msh");
    // Opened just to see that the mesh exists; its contents are read later, by the loader that
    // LoadMesh calls. A folder without a mesh is turned down before its text files are parsed.
    FILE* mesh = OpenFile(meshPath.c_str(), "rb");
    if (!mesh)
        return false;
    std::fclose(mesh);

    std::string torquePath = InFolder(m_folder, "torque.gph");
    m_params.m_torqueCurve.Load(torquePath.c_str());

    CDataFile file;
    std::string carPath = InFolder(m_folder, "car.txt");
    if (!file.Load(carPath.c_str()))
        return false;
    m_modified = file.IsModified();
    // The check runs before the values are copied into the fields, so an unusable one fails the
    // load and is named in the debug output.
    std::string bad = FindBadCarValue(file);
    if (!bad.empty()) {
        sys::DebugOutput("CARS: %s: %s cannot be used\n", carPath.c_str(), bad.c_str());
        return false;
    }

    CopyTextField(m_displayName, sizeof(m_displayName), file.GetString("DisplayName", "General"));
    // The sheet keeps its values as text from the General section. Power and Weight for the
    // physics are read separately from Params below, so changing one does not change the other.
    for (int i = 0; i < kNumSpecSheetFields; ++i)
        m_specSheet.texts[i] = file.GetString(kSpecSheetKeys[i], "General");
    m_price = file.GetInt("Price", "General", 5000);
    m_carClass = file.GetInt("Class", "General", 0);
    CopyTextField(m_soundFolder, sizeof(m_soundFolder), file.GetStringOr("SoundFolder", "General", "v8sc"));
    CopyTextField(m_countryCode, sizeof(m_countryCode), file.GetString("CountryCode", "General"));
    m_utility = file.GetInt("Utility", "General", 0) != 0;
    m_doors = file.GetInt("Doors", "General", 4);
    m_year = file.GetInt("Year", "General", 1955);

    CCarParams& p = m_params;
    p.m_power = file.GetFloat("Power", "Params", 2.0f);
    // The floor of 100 keeps the mass positive whatever the file says.
    p.m_mass = std::max(file.GetInt("Weight", "Params", 1400), 100);
    // Gear ratios fill a fixed array: the count is bounded both ways.
    p.m_numGears = std::clamp(file.GetInt("NumGears", "Params", 0), 0, 7);
    // The R and N ratios take slots 0 and 1, so forward gear n sits in slot n + 1. With the limit
    // of 7 gears the last slot written is 8.
    p.m_gearRatios[0] = file.GetFloat("GearRatioR", "Params", 0.0f);
    p.m_gearRatios[1] = file.GetFloat("GearRatioN", "Params", 0.0f);
    for (int gear = 1; gear <= p.m_numGears; ++gear) {
        std::string key = "GearRatio" + std::to_string(gear);
        p.m_gearRatios[gear + 1] = file.GetFloat(key.c_str(), "Params", 0.0f);
    }
    p.m_finalDrive = file.GetFloat("FinalDriveRatio", "Params", 0.0f);
    p.m_finalDriveFudge = file.GetFloat("FinalDriveRatioFudge", "Params", 1.0f);
    p.m_redline = file.GetInt("Redline", "Params", 0);
    p.m_gearChangeTime = file.GetInt("GearChangeSpeed", "Params", 10);
    // The two drive values are shares and are scaled to add up to 1: FWD 1 with RWD 3 gives 0.25
    // and 0.75. A sum of zero cannot be divided by, so it falls back to rear drive.
    float front = file.GetFloat("FWD", "Params", 0.0f);
    float rear = file.GetFloat("RWD", "Params", 1.0f);
    float sum = front + rear;
    if (sum == 0.0f) {
        p.m_frontDrive = 0.0f;
        p.m_rearDrive = 1.0f;
    } else {
        p.m_frontDrive = front / sum;
        p.m_rearDrive = rear / sum;
    }
    p.m_physicsFats = file.GetFloat("PhysicsFats", "Params", 0.0f);
    p.m_frontRideHeight = file.GetFloat("FrontRideHeight", "Params", 0.07f);
    p.m_rearRideHeight = file.GetFloat("RearRideHeight", "Params", 0.07f);
    p.m_frontSuspensionCFM = file.GetFloat("FrontCFM", "Params", 0.000275f);
    p.m_rearSuspensionCFM = file.GetFloat("RearCFM", "Params", 0.000275f);
    p.m_frontSuspensionERP = file.GetFloat("FrontERP", "Params", 0.3f);
    p.m_rearSuspensionERP = file.GetFloat("RearERP", "Params", 0.3f);
    p.m_frontLatGrip = file.GetFloat("FrontLatGrip", "Params", 1.0f);
    p.m_frontLongGrip = file.GetFloat("FrontLongGrip", "Params", 1.0f);
    p.m_rearLatGrip = file.GetFloat("RearLatGrip", "Params", 1.0f);
    p.m_rearLongGrip = file.GetFloat("RearLongGrip", "Params", 1.0f);
    p.m_frontBrakeStrength = file.GetFloat("FrontBrakeStrength", "Params", 0.1f);
    p.m_rearBrakeStrength = file.GetFloat("RearBrakeStrength", "Params", 0.07f);

    file.GetVector("CameraBonnet", m_cameraBonnet, 0.0f, 0.0f, 0.0f);
    // The bonnet position supplies the defaults here, so CameraBonnet has to be read first.
    file.GetVector("CameraCinema", m_cameraCinemaPosition, m_cameraBonnet[0], m_cameraBonnet[1], m_cameraBonnet[2]);
    m_cameraCinemaDirection[0] = file.GetFloat("vx", "CameraCinema", 0.0f);
    m_cameraCinemaDirection[1] = file.GetFloat("vy", "CameraCinema", 0.0f);
    m_cameraCinemaDirection[2] = file.GetFloat("vz", "CameraCinema", 1.0f);
    file.GetVector("CameraBoot", m_cameraBoot, 0.0f, 0.0f, 0.0f);
    file.GetVector("CameraDriver", m_cameraDriver, 0.0f, 0.0f, 0.0f);

    m_exhausts.RemoveAll();
    // A negative count becomes 0 and skips the loop, and a huge one stops at kMaxRecords. Sections
    // are numbered from 0, and one that is missing still adds an exhaust made of the default
    // values.
    int32_t exhaustCount = std::clamp(file.GetInt("NumExhausts", "Exhausts", 0), 0, kMaxRecords);
    for (int32_t i = 0; i < exhaustCount; ++i) {
        std::string section = "Exhaust " + std::to_string(i);
        CarExhaust exhaust{};
        file.GetVector(section.c_str(), exhaust.position, 1.0f, 1.0f, 1.0f);
        exhaust.direction[0] = file.GetFloat("xdir", section.c_str(), 0.0f);
        exhaust.direction[1] = file.GetFloat("ydir", section.c_str(), 0.0f);
        exhaust.direction[2] = file.GetFloat("zdir", section.c_str(), 0.0f);
        float length = std::sqrt(exhaust.direction[0] * exhaust.direction[0] +
                                 exhaust.direction[1] * exhaust.direction[1] +
                                 exhaust.direction[2] * exhaust.direction[2]);
        // Scaled to unit length, so (0, 0, -2) becomes (0, 0, -1). A direction of all zeros stays
        // as it is, since dividing by its length would give NaN.
        if (length > 0.0f) {
            for (float& c : exhaust.direction)
                c /= length;
        }
        m_exhausts.Add(exhaust);
    }

    m_lights.RemoveAll();
    int32_t lightCount = std::clamp(file.GetInt("NumLights", "Lights", 0), 0, kMaxRecords);
    for (int32_t i = 0; i < lightCount; ++i) {
        std::string section = "Light " + std::to_string(i);
        CarLight light;
        light.type = file.GetString("Type", section.c_str())[0];
        light.position[0] = file.GetFloat("x", section.c_str(), 0.0f);
        light.position[1] = file.GetFloat("y", section.c_str(), 0.0f);
        light.position[2] = file.GetFloat("z", section.c_str(), 0.0f);
        // File values 1 to 9 map to 0.2 to 1.8, with 5 as the neutral 1.0. A missing key reads as
        // 0 and is raised to 1. Type R is then halved, so its 5 ends up as 0.5.
        light.intensity = static_cast<float>(std::clamp(file.GetInt("Intensity", section.c_str(), 0), 1, 9)) / 5.0f;
        if (light.type == 'R')
            light.intensity *= 0.5f;
        light.colour = LightColour(file.GetString("Color", section.c_str())[0]);
        m_lights.Add(light);
    }

    m_loaded = true;
    LoadUpgrades();
    // The definition is filled and marked as loaded by now; false here reports that the torque
    // curve or the car file counts as modified.
    return !m_params.m_torqueCurve.IsModified() && !file.IsModified();
}

// Works through a temporary career car, so upgrades are applied by the same ApplyToParams code
// that a career car uses. The result goes to out, and m_params is not written here.
void CCarDefinition::GetParamsAtUpgradeLevel(CCarParams* out, int level) const
{
    CCareerCar car(const_cast<CCarDefinition*>(this));
    for (int c = 0; c < kNumUpgradeCategories; ++c) {
        int last = std::max(m_upgrades[c].GetSize() - 1, 0);
        // The level is limited for each category by its own table: with 4 records, level 10
        // becomes 3. A negative level or an empty table gives 0.
        car.m_levels[c] = std::min(std::max(level, 0), last);
    }
    car.ApplyToParams(out);
}

// Without a filter every car passes. The class limits are inclusive at both ends, an empty country
// code accepts all countries, and a given one is compared without regard to case.
bool CCarDefinition::IsEligible(const SeriesCarFilter* filter) const
{
    if (!filter)
        return true;
    if (filter->utilityOnly && !m_utility)
        return false;
    if (m_carClass < filter->minClass || m_carClass > filter->maxClass)
        return false;
    if (filter->countryCode[0] == '\0')
        return true;
    return strcasecmp(m_countryCode, filter->countryCode) == 0;
}

// Each repair cost is the damage times a fixed price for that part, with the fraction cut off:
// damage of 0.5 costs 250 for the body and 2500 for the engine. Very small damage can therefore
// cost 0, as with the body below 0.002.
int CCarDefinition::GetBodyRepairCost(float damage) const { return static_cast<int>(damage * 500.0f); }
int CCarDefinition::GetEngineRepairCost(float damage) const { return static_cast<int>(damage * 5000.0f); }
int CCarDefinition::GetRadiatorRepairCost(float damage) const { return static_cast<int>(damage * 750.0f); }
int CCarDefinition::GetTransmissionRepairCost(float damage) const { return static_cast<int>(damage * 1000.0f); }
int CCarDefinition::GetSuspensionRepairCost(float damage) const { return static_cast<int>(damage * 1200.0f); }

// An unknown name gives 0, which is the stock skin because ApplyMeshInfo adds that one first.
// Before the mesh is loaded the list is empty, so 0 is then not a usable index. A null name is
// compared as an empty one.
int CCarDefinition::FindSkin(const char* name) const
{
    for (int32_t i = 0; i < m_skins.GetSize(); ++i) {
        if (strcasecmp(m_skins[i]->name.GetText(), name ? name : "") == 0)
            return i;
    }
    return 0;
}

// The list owns its skins through plain pointers, so they are deleted before the array is emptied.
// Pointers to skins taken earlier are dangling after this call.
void CCarDefinition::DeleteSkins()
{
    for (CarSkin* skin : m_skins)
        delete skin;
    m_skins.RemoveAll();
}

bool CCarDefinition::LoadMesh(CTextureManager* textures)
{
    if (m_meshLoaded)
        return true;
    CarMeshInfo info;
    // The loader fills a local structure, so a failure leaves the definition without changes and a
    // later call can try again.
    if (!g_carMeshLoader || !g_carMeshLoader(*this, textures, info)) {
        sys::DebugOutput("CARS: cannot load the mesh of %s\n", m_folder);
        return false;
    }
    std::string meshPath = InFolder(m_folder, "car.msh");
    CopyTextField(m_meshPath, sizeof(m_meshPath), meshPath.c_str());
    ApplyMeshInfo(info);
    m_meshLoaded = true;
    return true;
}

// Both lists are read into locals and moved into the members together, so a failed load leaves the
// members untouched. Their sizes have to match, because a position and a normal at the same index
// belong to the same vertex.
bool CCarDefinition::LoadDamageModel(CTextureManager* textures)
{
    if (m_damageLoaded)
        return true;
    // The vertex copies are of the car mesh: it must be there first.
    if (!m_meshLoaded || !g_carDamageMeshLoader)
        return false;
    std::vector<CarVertex> positions;
    std::vector<CarVertex> normals;
    if (!g_carDamageMeshLoader(*this, textures, positions, normals) || positions.size() != normals.size()) {
        sys::DebugOutput("CARS: cannot load the damage mesh of %s\n", m_folder);
        return false;
    }
    m_vertexPositions = std::move(positions);
    m_vertexNormals = std::move(normals);
    m_damageLoaded = true;
    return true;
}

// Clears both flags, so the mesh and the damage model can be loaded again. What Load read stays,
// m_loaded included, and no second Load is needed. Skin indices and pointers held elsewhere do not
// survive this.
void CCarDefinition::UnloadMesh()
{
    DeleteSkins();
    m_parts.RemoveAll();
    m_vertexPositions.clear();
    m_vertexNormals.clear();
    m_meshLoaded = false;
    m_damageLoaded = false;
}

void CCarDefinition::ApplyMeshInfo(const CarMeshInfo& info)
{
    // One part is added for each subset in the same order, so part i describes subset i; the wheel
    // loop below relies on that.
    m_parts.RemoveAll();
    for (const CarMeshInfo::Subset& subset : info.subsets)
        m_parts.Add(ClassifyCarPart(subset.name.c_str()));

    // These starting values act as a lower limit, since the loop below can only raise them. The
    // larger wheel of a pair sets the radius for its axle.
    m_frontWheelRadius = 0.1f;
    m_rearWheelRadius = 0.1f;
    bool hasFront = false;
    bool hasRear = false;
    for (size_t i = 0; i < info.subsets.size(); ++i) {
        int32_t type = m_parts[static_cast<int32_t>(i)].partType;
        // Half the height of the subset: from 0.02 to 0.66 gives a radius of 0.32.
        float radius = (info.subsets[i].maxY - info.subsets[i].minY) * 0.5f;
        if (type == static_cast<int32_t>(ECarPartType::WheelFrontLeft) ||
            type == static_cast<int32_t>(ECarPartType::WheelFrontRight)) {
            m_frontWheelRadius = std::max(m_frontWheelRadius, radius);
            hasFront = true;
        } else if (type == static_cast<int32_t>(ECarPartType::WheelBackLeft) ||
                   type == static_cast<int32_t>(ECarPartType::WheelBackRight)) {
            m_rearWheelRadius = std::max(m_rearWheelRadius, radius);
            hasRear = true;
        }
    }
    // With no wheel found on an axle, a usual radius replaces the lower limit, which would be far
    // too small for a car.
    if (!hasFront)
        m_frontWheelRadius = 0.34f;
    if (!hasRear)
        m_rearWheelRadius = 0.34f;

    // The stock skin goes in first so that it has index 0, which FindSkin falls back on. It gets
    // no texture replacements here.
    DeleteSkins();
    CarSkin* stock = new CarSkin;
    std::string skinFile = InFolder(m_folder, "skin.txt");
    ReadSkinFile(skinFile.c_str(), stock->name, stock->colour);
    m_skins.Add(stock);

    std::string folderPath = ResolvePath(m_folder);
    // Each subfolder is a candidate skin. Names starting with a dot are skipped, which covers the
    // folder's own entry, its parent and hidden folders.
    for (const std::string& name : sys::FindFiles(folderPath + "/*", sys::FindKind::Folders)) {
        if (name.empty() || name[0] == '.')
            continue;
        std::string skinFolder = InFolder(m_folder, name.c_str());
        std::vector<std::string> files = sys::FindFiles(ResolvePath(skinFolder.c_str()) + "/*.dds", sys::FindKind::Files);
        // One entry for each subset; an entry left empty means that this skin has no replacement
        // for that subset's texture.
        std::vector<std::string> textures(info.subsets.size());
        bool matched = false;
        for (const std::string& file : files) {
            for (size_t i = 0; i < info.subsets.size(); ++i) {
                const std::string& own = info.subsets[i].firstTexture;
                size_t slash = own.find_last_of("\\/");
                // Only the file name counts, without its path and case, so a subset using
                // textures\Body.dds is matched by body.dds in the skin folder. One file can
                // replace the texture of several subsets, which is why the loop goes on after a
                // match.
                std::string ownName = slash == std::string::npos ? own : own.substr(slash + 1);
                if (!ownName.empty() && strcasecmp(ownName.c_str(), file.c_str()) == 0) {
                    textures[i] = skinFolder + "\\" + file;
                    matched = true;
                }
            }
        }
        // A folder whose files match none of the car's textures is not treated as a skin, so
        // folders kept there for other uses add no entry.
        if (!matched)
            continue;
        CarSkin* skin = new CarSkin;
        skin->textures = std::move(textures);
        std::string skinInfo = skinFolder + "\\skin.txt";
        ReadSkinFile(skinInfo.c_str(), skin->name, skin->colour);
        m_skins.Add(skin);
    }
}
