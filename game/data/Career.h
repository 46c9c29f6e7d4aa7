#pragma once
// A profile's career: credits, the cars bought with their upgrade levels, damage and body
// deformation, the results of the series entered and the current car and event.

#include "engine/core/Array.h"
#include "engine/core/Graph.h"
#include "game/data/Upgrades.h"

#include <cstdint>
#include <vector>

class CCarDefinition;
class CCarParams;
class CCarObject;
class CSaveWriter;
class CSaveReader;
struct SeriesCarFilter;

inline constexpr int kNumCarDamageValues = 11;

// engine, radiator, transmission, suspension FL FR BL BR, body front rear left right; each 0..1.
struct CarDamage {
    float values[kNumCarDamageValues] = {};
    void  Reset();
};

struct DeformationWeight {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class CCareerCar {
public:
    CCareerCar() = default;
    explicit CCareerCar(CCarDefinition* car, int32_t skin = 0);
    CCareerCar(const CCareerCar&) = default;
    CCareerCar& operator=(const CCareerCar&) = default;
    virtual ~CCareerCar() = default;

    // Levels -1 mean this car's current level in that category.
    void BuildTorqueCurve(CGraph* out, int exhaust, int camShaft, int intake, int throttleBody, int ecu,
                          int piston, int engine, int ignitionInjector) const;
    void ApplyToParams(CCarParams* out);  // also keeps the upgraded curve in m_torqueCurve

    // Each at the given level (-1: current); below level 1 the stock value.
    int   GetWeight(int level = -1) const;
    float GetGripFactor(int level = -1) const;
    float GetBrakeFactor(int level = -1) const;
    float GetRideHeightDecrease(int level = -1) const;
    int   GetShiftTime(int level = -1) const;
    int   GetRedline(int level = -1) const;

    int  GetLevel(EUpgradeCategory category) const { return m_levels[CategoryIndex(category)]; }
    // The record of a category's level, or null when the definition has no such level.
    const UpgradeRecord* GetUpgrade(EUpgradeCategory category, int level = -1) const;

    void RepairBody();  // every deformation entry back to (1, 0, 0)
    // The deformation becomes the car object's damage weights; the car object provides them.
    void StoreDamageDeformation(const DeformationWeight* weights, int32_t count);

    CCarDefinition*   m_definition = nullptr;  // not owned; lives for the whole run
    int32_t           m_skin       = 0;
    float             m_odometer   = 0.0f;  // m, not saved
    int32_t           m_levels[kNumUpgradeCategories] = {};
    int32_t           m_owned[kNumUpgradeCategories][kMaxUpgradeLevels] = {};
    CarDamage         m_damage;
    CArray<DeformationWeight> m_deformation;  // one per car-mesh vertex; empty until raced
    CGraph            m_torqueCurve;
};

struct SeriesResult {
    char            seriesName[128] = {};
    CArray<int32_t> placings;  // per event: 0 first, 999 not driven
};

inline constexpr int32_t kNotDriven = 999;

class CCareer {
public:
    static constexpr int32_t kVersion        = 4;
    static constexpr int32_t kStartingCredits = 30000;

    CCareer();
    CCareer(const CCareer& other);
    CCareer& operator=(const CCareer& other);
    virtual ~CCareer();

    void Reset();
    void BuyCar(CCarDefinition* car, int skin);  // saves the profiles
    void SelectCar(int index);
    void SetCurrentEvent(const char* seriesName, int event);  // saves the profiles
    void RecordResult(const char* seriesName, int event, int placing);  // saves the profiles
    int  GetSeriesPlacing(const char* seriesName) const;
    int  CountSeriesRacesDone(const char* seriesName) const;
    int  GetSeriesResult(const char* seriesName, int event) const;
    bool IsCurrentCarEligible(const SeriesCarFilter* filter) const;
    bool HasEligibleCar(const SeriesCarFilter* filter) const;

    CCareerCar*       GetCurrentCar() const;  // null when none
    const SeriesResult* FindResult(const char* seriesName) const;

    void Save(CSaveWriter& out) const;
    // False on another version (the career unchanged) or a block that ends early. Cars whose
    // definition is not installed are kept aside and written back unchanged by Save.
    bool Load(CSaveReader& in);
    bool Load(CSaveReader& in, const CArray<CCarDefinition*>& catalogue);

    int32_t               m_credits    = kStartingCredits;
    CArray<CCareerCar*>   m_cars;        // owned
    int32_t               m_currentCar = -1;
    CArray<SeriesResult*> m_results;     // owned
    char                  m_currentSeries[128] = {};
    int32_t               m_currentEvent = 0;

    // Saved records of cars that no installed definition matches, exactly as read.
    std::vector<std::vector<uint8_t>> m_detachedCars;

private:
    void DeleteAll();
    void CopyFrom(const CCareer& other);
};
