#include "game/data/Upgrades.h"

#include "engine/core/Geometry.h"
#include "engine/core/Graph.h"
#include "game/data/CarDefinition.h"
#include "game/data/CarParams.h"
#include "game/data/Career.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

using WeightFunction = float (*)(float);

// add = base with every y times the stage's share (weighted point by point), then work += add.
void AddStage(CGraph& work, const CGraph& base, float share, WeightFunction weight)
{
    CGraph add;
    for (int32_t i = 0; i < base.GetPointCount(); ++i) {
        const GraphPoint& point = base.GetPoint(i);
        float factor = weight ? share * weight(point.x) : share;
        add.AddPoint(point.x, point.y * factor);
    }
    work.AddGraph(add);
}

}  // namespace

float ThrottleBodyWeight(float x)
{
    float angle = 0.0f;
    if (x <= 0.2f)
        angle = -90.0f;
    else if (x >= 1.0f)
        angle = 90.0f;
    else
        angle = (x - 0.2f) * 180.0f / 0.8f - 90.0f;
    return (std::sin(angle * kDegreesToRadians) + 1.0f) * 0.5f;
}

float CamShaftWeight(float x)
{
    float angle = 0.0f;
    if (x <= 0.2f)
        angle = -90.0f;
    else if (x >= 0.8f)
        angle = 180.0f;
    else
        angle = std::min((x - 0.2f) * 360.0f / 0.6f - 90.0f, 180.0f);
    float weight = std::sin(angle * kDegreesToRadians) + 0.5f;
    if (weight < 0.0f)
        weight *= 0.25f;
    return weight;
}

void ApplyPowerCap(CGraph& curve, int32_t maxHP)
{
    CGraph capped;
    for (int32_t i = 0; i < curve.GetPointCount(); ++i) {
        GraphPoint point = curve.GetPoint(i);
        int32_t rpm = static_cast<int32_t>(point.x * 10000.0f);
        float hp = static_cast<float>(rpm) * (point.y * 1000.0f) / 5252.0f;
        // No engine speed, no power to cap (and nothing to divide by).
        if (rpm > 0 && hp >= static_cast<float>(maxHP)) {
            float excess = hp - static_cast<float>(maxHP);
            float a = 0.0f;
            if (excess <= 0.0f)
                a = -kPi / 2.0f;
            else if (excess >= 100.0f)
                a = kPi / 2.0f;
            else
                a = excess * kPi / 100.0f - kPi / 2.0f;
            float f = (std::sin(a) + 1.0f) * 0.125f;
            float reduced = hp - f * excess;
            point.y = reduced * 5252.0f / static_cast<float>(rpm) / 1000.0f;
        }
        capped.AddPoint(point.x, point.y);
    }
    curve.CopyFrom(capped);
}

const UpgradeRecord* CCareerCar::GetUpgrade(EUpgradeCategory category, int level) const
{
    if (!m_definition)
        return nullptr;
    if (level == -1)
        level = GetLevel(category);
    const CArray<UpgradeRecord>& table = m_definition->GetUpgrades(category);
    if (level < 0 || level >= table.GetSize())
        return nullptr;
    return &table[level];
}

void CCareerCar::BuildTorqueCurve(CGraph* out, int exhaust, int camShaft, int intake, int throttleBody, int ecu,
                                  int piston, int engine, int ignitionInjector) const
{
    if (!out || !m_definition)
        return;
    auto resolve = [this](int level, EUpgradeCategory category) { return level == -1 ? GetLevel(category) : level; };
    exhaust = resolve(exhaust, EUpgradeCategory::Exhaust);
    camShaft = resolve(camShaft, EUpgradeCategory::CamShaft);
    intake = resolve(intake, EUpgradeCategory::Intake);
    throttleBody = resolve(throttleBody, EUpgradeCategory::ThrottleBody);
    ecu = resolve(ecu, EUpgradeCategory::ECU);
    piston = resolve(piston, EUpgradeCategory::Piston);
    engine = resolve(engine, EUpgradeCategory::Engine);
    ignitionInjector = resolve(ignitionInjector, EUpgradeCategory::IgnitionInjector);

    CGraph work(m_definition->m_params.m_torqueCurve);
    if (engine > 0) {
        if (const UpgradeRecord* stage = GetUpgrade(EUpgradeCategory::Engine, engine))
            work.ScaleX(stage->PowerBandIncrease);
    }
    CGraph base(work);

    struct Stage {
        EUpgradeCategory category;
        int              level;
        WeightFunction   weight;
    };
    const Stage stages[] = {
        {EUpgradeCategory::ThrottleBody, throttleBody, ThrottleBodyWeight},
        {EUpgradeCategory::ECU, ecu, nullptr},
        {EUpgradeCategory::Piston, piston, nullptr},
        {EUpgradeCategory::Exhaust, exhaust, nullptr},
        {EUpgradeCategory::Intake, intake, nullptr},
        {EUpgradeCategory::CamShaft, camShaft, CamShaftWeight},
    };
    for (const Stage& stage : stages) {
        if (stage.level <= 0)
            continue;
        if (const UpgradeRecord* record = GetUpgrade(stage.category, stage.level))
            AddStage(work, base, record->TorqueIncrease, stage.weight);
    }

    const UpgradeRecord* ignition = GetUpgrade(EUpgradeCategory::IgnitionInjector, ignitionInjector);
    ApplyPowerCap(work, ignition ? ignition->MaxHP : UpgradeRecord{}.MaxHP);
    out->CopyFrom(work);
}

void CCareerCar::ApplyToParams(CCarParams* out)
{
    if (!out || !m_definition)
        return;
    *out = m_definition->m_params;
    BuildTorqueCurve(&m_torqueCurve, -1, -1, -1, -1, -1, -1, -1, -1);
    out->m_torqueCurve.CopyFrom(m_torqueCurve);

    auto stage = [this](EUpgradeCategory category) -> const UpgradeRecord* {
        return GetLevel(category) > 0 ? GetUpgrade(category) : nullptr;
    };
    if (const UpgradeRecord* weight = stage(EUpgradeCategory::Weight))
        out->m_mass -= weight->WeightDecrease;
    if (const UpgradeRecord* transmission = stage(EUpgradeCategory::Transmission))
        out->m_gearChangeTime -= transmission->ShiftTimeDecrease;
    if (const UpgradeRecord* engine = stage(EUpgradeCategory::Engine))
        out->m_redline += engine->RedlineIncrease;

    const UpgradeRecord* tyre = stage(EUpgradeCategory::Tyre);
    float grip = tyre ? tyre->GripIncrease : 1.0f;
    out->m_frontLatGrip *= grip;
    out->m_rearLatGrip *= grip;
    if (grip > 1.0f) {
        out->m_frontLongGrip *= (grip - 1.0f) * 0.25f + 1.0f;
        out->m_rearLongGrip *= (grip - 1.0f) * 0.25f + 1.0f;
    }

    const UpgradeRecord* suspension = stage(EUpgradeCategory::Suspension);
    float lowered = suspension ? suspension->RideHeightDecrease : 0.0f;
    out->m_frontRideHeight += lowered;
    out->m_rearRideHeight += lowered;

    const UpgradeRecord* brakes = stage(EUpgradeCategory::Brakes);
    float brake = brakes ? brakes->BrakeIncrease : 1.0f;
    out->m_frontBrakeStrength *= brake;
    out->m_rearBrakeStrength *= brake;
    if (brake > 1.0f)
        out->m_brakePadRate *= (brake - 1.0f) * 4.0f + 1.0f;
}

namespace {

// The record of the category at the given level (-1: current) when that level is 1 or more.
const UpgradeRecord* BoughtStage(const CCareerCar& car, EUpgradeCategory category, int level)
{
    if (level == -1)
        level = car.GetLevel(category);
    return level >= 1 ? car.GetUpgrade(category, level) : nullptr;
}

}  // namespace

int CCareerCar::GetWeight(int level) const
{
    int mass = m_definition ? m_definition->m_params.m_mass : 0;
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Weight, level);
    return stage ? mass - stage->WeightDecrease : mass;
}

float CCareerCar::GetGripFactor(int level) const
{
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Tyre, level);
    return stage ? stage->GripIncrease : 1.0f;
}

float CCareerCar::GetBrakeFactor(int level) const
{
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Brakes, level);
    return stage ? stage->BrakeIncrease : 1.0f;
}

float CCareerCar::GetRideHeightDecrease(int level) const
{
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Suspension, level);
    return stage ? stage->RideHeightDecrease : 0.0f;
}

int CCareerCar::GetShiftTime(int level) const
{
    int time = m_definition ? m_definition->m_params.m_gearChangeTime : 0;
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Transmission, level);
    return stage ? time - stage->ShiftTimeDecrease : time;
}

int CCareerCar::GetRedline(int level) const
{
    int redline = m_definition ? m_definition->m_params.m_redline : 0;
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Engine, level);
    return stage ? redline + stage->RedlineIncrease : redline;
}
