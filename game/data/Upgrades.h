#pragma once
// Upgrade tables: one list of levels per category, level 0 stock.

#include <cstdint>

enum class EUpgradeCategory : int32_t {
    Intake           = 0,
    Exhaust          = 1,
    ThrottleBody     = 2,
    Weight           = 3,
    CamShaft         = 4,
    Transmission     = 5,
    ECU              = 6,
    Piston           = 7,
    Engine           = 8,
    IgnitionInjector = 9,
    Tyre             = 10,
    Suspension       = 11,
    Brakes           = 12,
};

inline constexpr int kNumUpgradeCategories = 13;
inline constexpr int kMaxUpgradeLevels     = 4;  // levels 0..3 of the career's owned flags

constexpr int CategoryIndex(EUpgradeCategory category) { return static_cast<int>(category); }

struct UpgradeRecord {
    int32_t Cost               = 0;     // credits
    float   TorqueIncrease     = 0.0f;  // share of the base curve added
    int32_t WeightDecrease     = 0;     // kg
    int32_t ShiftTimeDecrease  = 0;     // steps
    float   PowerBandIncrease  = 1.0f;  // factor on the engine-speed axis
    int32_t RedlineIncrease    = 0;     // rpm
    int32_t MaxHP              = 400;   // power above this is softly capped
    float   GripIncrease       = 1.0f;
    float   RideHeightDecrease = 0.0f;  // m added to both ride heights
    float   BrakeIncrease      = 1.0f;
    char    Description[512]   = {};
};

class CGraph;

// The curve point weights of the throttle-body and cam-shaft stages, x = rpm / 10000.
float ThrottleBodyWeight(float x);
float CamShaftWeight(float x);
// Softly caps every point's power above maxHP (hp = rpm x torque / 5252).
void  ApplyPowerCap(CGraph& curve, int32_t maxHP);
