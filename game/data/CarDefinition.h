#pragma once
// One car of the catalogue: what its folder's text files say, its upgrade tables and, loaded
// later when needed, the facts taken from its meshes and its skins.

#include "engine/core/Array.h"
#include "engine/core/Str.h"
#include "game/data/CarParams.h"
#include "game/data/Upgrades.h"

#include <cstdint>
#include <string>
#include <vector>

class CTextureManager;
struct SeriesCarFilter;

enum class ECarPartType : int32_t {
    WheelFrontLeft     = 0,
    WheelFrontRight    = 1,
    WheelBackLeft      = 2,
    WheelBackRight     = 3,
    RimFrontLeft       = 4,
    RimFrontRight      = 5,
    RimBackLeft        = 6,
    RimBackRight       = 7,
    BlurRimFrontLeft   = 8,
    BlurRimFrontRight  = 9,
    BlurRimBackLeft    = 10,
    BlurRimBackRight   = 11,
    Body               = 16,
    Driver             = 17,
    Interior           = 18,
    MirrorLeft         = 19,
    MirrorRight        = 20,
    PartOT             = 21,
    PartOL             = 22,
    BrakeFrontRight    = 23,
    BrakeFrontLeft     = 24,
    BrakeBackRight     = 25,
    BrakeBackLeft      = 26,
    Glass              = 27,
    Ignored            = 28,
};

// Drawn when minDetail <= the car's detail level (0..100) <= maxDetail: -1 never, 101 always.
struct CarMeshPart {
    int32_t partType  = static_cast<int32_t>(ECarPartType::Body);
    int32_t minDetail = 0;
    int32_t maxDetail = 101;
};
static_assert(sizeof(CarMeshPart) == 12);

CarMeshPart ClassifyCarPart(const char* subsetName);

enum ESpecSheetField : int32_t {
    SpecPrice, SpecStatus, SpecWeight, SpecLength, SpecWidth, SpecHeight, SpecEngine, SpecDisplacement,
    SpecPower, SpecTorque, SpecMaxRPM, SpecTopSpeed, SpecZeroToSixty, SpecCountryCode,
    kNumSpecSheetFields
};

struct CarSpecSheet {
    VelkaroEngine::CStr texts[kNumSpecSheetFields];  // raw [General] texts, "" when absent
};

struct CarExhaust {
    float position[3];
    float direction[3];  // unit length
};

struct GlowVertex {
    float    position[3];
    uint32_t diffuse;  // ARGB
    float    uv[2];
};

struct CarLight {
    char     type      = 0;  // first letter of Type
    float    intensity = 0.0f;
    uint32_t colour    = 0;  // ARGB of the glow quad
    float    position[3] = {};
};

// The glow quad of a light: four corners in the light's colour, drawn as indices 0 1 2 2 3 0.
void BuildGlowQuad(uint32_t colour, GlowVertex (&out)[4]);
inline constexpr uint16_t kGlowQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// What the mesh layer reports of a loaded car mesh, subset by subset.
struct CarMeshInfo {
    struct Subset {
        std::string name;
        std::string firstTexture;  // file name of the subset's first texture; may be empty
        float       minY = 0.0f;   // bounding box, car frame
        float       maxY = 0.0f;
    };
    std::vector<Subset> subsets;
};

struct CarVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class CCarDefinition;
// Loads "car.msh" of the car's folder through the renderer and reports its subsets. The mesh
// layer sets it once it can; until then no car mesh loads.
using CarMeshLoader = bool (*)(CCarDefinition& car, CTextureManager* textures, CarMeshInfo& info);
// Loads "cardamage.msh", or a second copy of "car.msh" when that is missing, and reports the
// position and normal of every vertex of the car mesh. False when neither mesh loads.
using CarDamageMeshLoader = bool (*)(CCarDefinition& car, CTextureManager* textures,
                                     std::vector<CarVertex>& positions, std::vector<CarVertex>& normals);

class CCarDefinition {
public:
    class CarSkin {
    public:
        virtual ~CarSkin() = default;

        uint32_t            colour = 0xFFFFFFFF;  // ARGB
        VelkaroEngine::CStr name;
        // Per subset of the car mesh, the replacement texture file; empty keeps the mesh's own.
        std::vector<std::string> textures;
    };

    CCarDefinition();
    CCarDefinition(const CCarDefinition&) = delete;
    CCarDefinition& operator=(const CCarDefinition&) = delete;
    virtual ~CCarDefinition();

    // False without "car.msh", with an unreadable or altered "car.txt" or "torque.gph", or when
    // "car.txt" holds what no car can (FindBadCarValue). A second call on a loaded definition is
    // true at once.
    bool Load(const char* folder);
    bool LoadMesh(CTextureManager* textures);
    bool LoadDamageModel(CTextureManager* textures);
    void UnloadMesh();
    // Parts, wheel radii and skins from the mesh layer's report (steps after the mesh itself).
    void ApplyMeshInfo(const CarMeshInfo& info);
    static void SetMeshLoader(CarMeshLoader loader);
    static void SetDamageMeshLoader(CarDamageMeshLoader loader);

    int         FindSkin(const char* name) const;  // first match ignoring case; 0 (stock) when none
    const char* GetFolder() const { return m_folder; }
    const char* DisplayName() const { return m_displayName; }

    bool IsEligible(const SeriesCarFilter* filter) const;
    int  GetBodyRepairCost(float damage) const;
    int  GetEngineRepairCost(float damage) const;
    int  GetRadiatorRepairCost(float damage) const;
    int  GetTransmissionRepairCost(float damage) const;
    int  GetSuspensionRepairCost(float damage) const;

    // Every category at min(level, its last level); below 0 counts as 0.
    void GetParamsAtUpgradeLevel(CCarParams* out, int level) const;
    void LoadUpgrades();

    const CArray<UpgradeRecord>& GetUpgrades(EUpgradeCategory category) const
    {
        return m_upgrades[CategoryIndex(category)];
    }

    // Identity.
    char m_folder[260];
    char m_meshPath[260];
    char m_displayName[128];  // also the car's key in careers and network sessions
    bool m_loaded   = false;
    bool m_modified = false;  // car.txt or upgrades.txt failed its integrity check

    // [General].
    int32_t      m_price    = 5000;
    int32_t      m_carClass = 0;
    char         m_countryCode[64];
    bool         m_utility  = false;
    int32_t      m_doors    = 4;
    int32_t      m_year     = 1955;
    char         m_soundFolder[260];
    CarSpecSheet m_specSheet;

    CCarParams m_params;

    // Camera mounts, car frame.
    float m_cameraDriver[3]          = {};
    float m_cameraBonnet[3]          = {};
    float m_cameraBoot[3]            = {};
    float m_cameraCinemaPosition[3]  = {};
    float m_cameraCinemaDirection[3] = {0.0f, 0.0f, 1.0f};

    CArray<CarExhaust> m_exhausts;
    CArray<CarLight>   m_lights;

    CArray<UpgradeRecord> m_upgrades[kNumUpgradeCategories];

    // From the meshes, once loaded.
    bool                  m_meshLoaded   = false;
    bool                  m_damageLoaded = false;
    CArray<CarMeshPart>   m_parts;  // one per subset of the car mesh
    float                 m_frontWheelRadius = 0.1f;  // m
    float                 m_rearWheelRadius  = 0.1f;
    CArray<CarSkin*>      m_skins;  // owned; element 0 is the stock skin
    // For the damage model: every car-mesh vertex's position and normal, car frame.
    std::vector<CarVertex> m_vertexPositions;
    std::vector<CarVertex> m_vertexNormals;

private:
    void ReadCarFile();
    void DeleteSkins();
};

// Name and colour of a skin from a "skin.txt" (keys before any section); "Stock" and white when
// the file cannot be read.
void ReadSkinFile(const char* path, VelkaroEngine::CStr& name, uint32_t& colour);
