/*
 * Reads a car's upgrade stages into one table per category and works out what the stages do to the
 * car. LoadUpgrades vets each stage against the stock parameters, so m_params must be filled
 * before it runs; the later sums rely on that vetting and do no range checks of their own. A level
 * is an index into a category's table, and -1 stands for the car's current level. BuildTorqueCurve
 * combines the stages that shape the engine's torque, ApplyToParams writes the whole upgraded car,
 * and the small getters answer for one quantity at a chosen level.
 */
#include "game/data/Upgrades.h"

#include "engine/core/DataFile.h"
#include "engine/core/Geometry.h"
#include "engine/core/Graph.h"
#include "game/data/CarDefinition.h"
#include "game/data/CarParams.h"
#include "game/data/Career.h"
#include "game/data/SaveStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

using WeightFunction = float (*)(float);

// add = base with every y times the stage's share (weighted point by point), then work += add.
void AddStage(CGraph& work, const CGraph& base, float share, WeightFunction weight)
{
    // The share is taken from base and not from work, so stages add up instead of compounding:
    // shares of 0.1 and 0.2 on a torque of 300 give 300 + 30 + 60 = 390, not 396.
    CGraph add;
    for (int32_t i = 0; i < base.GetPointCount(); ++i) {
        const GraphPoint& point = base.GetPoint(i);
        float factor = weight ? share * weight(point.x) : share;
        add.AddPoint(point.x, point.y * factor);
    }
    work.AddGraph(add);
}

constexpr int32_t kMissingCost  = 999;  // credits of a stage without a Cost key
constexpr int32_t kMissingMaxHP = 300;  // hp of an ignition stage without a MaxHP key
constexpr int32_t kNoSectionsMaxHP = 600;  // the single ignition level of a file with none
constexpr int32_t kLastStage    = 3;
// No stage multiplies a quantity by more than this; past it the physics runs into infinities.
constexpr float kMaxStageFactor = 100.0f;
constexpr float kMaxRideHeightChange = 1.0f;  // m; no stage moves the body further
constexpr float kMinTorqueShare = -1.0f;      // a stage takes at most the whole curve away

// Why the value of one key of a stage is refused, or null when the car can carry it.
using Refusal = const char*;

Refusal FactorRefusal(float factor)
{
    // The finite test is needed because NaN would pass both comparisons and be accepted.
    if (!std::isfinite(factor) || factor <= 0.0f)
        return "the factor must be above 0";
    return factor > kMaxStageFactor ? "the factor is too large" : nullptr;
}

// stock + change must stay within low .. int32 maximum.
Refusal SumRefusal(int32_t stock, int64_t change, int64_t low, const char* reason)
{
    // Added in 64 bits so the sum itself cannot overflow. With a stock value of 7000 and a low
    // limit of 1, a change of -6999 is accepted and -7000 is refused.
    int64_t sum = static_cast<int64_t>(stock) + change;
    return sum < low || sum > std::numeric_limits<int32_t>::max() ? reason : nullptr;
}

// Ties one section of the file to the stock car while a stage is read. It holds references and
// bare pointers to the caller's strings, so it must not outlive them.
struct StageReader {
    const CDataFile&  file;
    const char*       path;
    const char*       section;
    const CCarParams& stock;
    bool              ok = true;

    void Check(const char* key, Refusal refusal)
    {
        if (!refusal)
            return;
        // Prints the text as it stands in the file, not the parsed number. Reading goes on after a
        // refusal, so a stage with two bad keys gets two messages.
        std::fprintf(stderr, "UPGRADES: %s: [%s] %s = %s refused: %s; the stage is left out\n", path, section, key,
                     file.GetString(key, section), refusal);
        ok = false;
    }
    // A missing key keeps the record's own default, the neutral value of each factor.
    float   Float(const char* key, float def) const { return file.GetFloat(key, section, def); }
    int32_t Int(const char* key, int32_t def) const { return file.GetInt(key, section, def); }
};

// One stage from its section. False (with a message naming the key) for a value no car can carry:
// the stage is then left out like an absent section.
bool ReadStage(StageReader& in, EUpgradeCategory category, UpgradeRecord& record)
{
    record.Cost = in.Int("Cost", kMissingCost);
    in.Check("Cost", record.Cost < 0 ? "a cost cannot be negative" : nullptr);
    CopyTextField(record.Description, sizeof(record.Description), in.file.GetString("Description", in.section));
    const CCarParams& stock = in.stock;
    // Only the keys of the stage's own category are read; the other fields keep the defaults of
    // the record.
    switch (category) {
    case EUpgradeCategory::Brakes:
        record.BrakeIncrease = in.Float("BrakeIncrease", record.BrakeIncrease);
        in.Check("BrakeIncrease", FactorRefusal(record.BrakeIncrease));
        break;
    case EUpgradeCategory::Suspension:
        record.RideHeightDecrease = in.Float("RideHeightDecrease", record.RideHeightDecrease);
        // Both signs are accepted, and the finite test turns away NaN and infinity.
        in.Check("RideHeightDecrease", std::isfinite(record.RideHeightDecrease) &&
                                               std::fabs(record.RideHeightDecrease) <= kMaxRideHeightChange
                                           ? nullptr
                                           : "the change must be within 1 m");
        break;
    case EUpgradeCategory::Tyre:
        record.GripIncrease = in.Float("GripIncrease", record.GripIncrease);
        in.Check("GripIncrease", FactorRefusal(record.GripIncrease));
        break;
    case EUpgradeCategory::IgnitionInjector:
        // A missing key takes the constant here, not the default of the record as in the other
        // categories.
        record.MaxHP = in.Int("MaxHP", kMissingMaxHP);
        in.Check("MaxHP", record.MaxHP <= 0 ? "the power cap must be above 0" : nullptr);
        break;
    case EUpgradeCategory::Engine:
        record.PowerBandIncrease = in.Float("PowerBandIncrease", record.PowerBandIncrease);
        in.Check("PowerBandIncrease", FactorRefusal(record.PowerBandIncrease));
        record.RedlineIncrease = in.Int("RedlineIncrease", record.RedlineIncrease);
        in.Check("RedlineIncrease",
                 SumRefusal(stock.m_redline, record.RedlineIncrease, 1, "the redline must stay above 0"));
        break;
    case EUpgradeCategory::Weight:
        record.WeightDecrease = in.Int("WeightDecrease", record.WeightDecrease);
        // The value is widened before it is negated, because the lowest int32 has no positive
        // counterpart. A stock mass of 1200 with a decrease of 1200 would leave 0 and is refused;
        // a negative decrease adds mass.
        in.Check("WeightDecrease",
                 SumRefusal(stock.m_mass, -static_cast<int64_t>(record.WeightDecrease), 1, "the car must keep a mass"));
        break;
    case EUpgradeCategory::Transmission:
        record.ShiftTimeDecrease = in.Int("ShiftTimeDecrease", record.ShiftTimeDecrease);
        // The low limit is 0 here, not 1 as for mass and redline: a gear change may take no time
        // at all.
        in.Check("ShiftTimeDecrease", SumRefusal(stock.m_gearChangeTime, -static_cast<int64_t>(record.ShiftTimeDecrease),
                                                 0, "the gear change cannot take less than no time"));
        break;
    default:
        // The remaining categories all shape torque and share this one key. It is a share to add,
        // not a factor: 0.15 adds 15 percent of the base curve, before any weighting by engine
        // speed.
        record.TorqueIncrease = in.Float("TorqueIncrease", record.TorqueIncrease);
        in.Check("TorqueIncrease", std::isfinite(record.TorqueIncrease) && record.TorqueIncrease >= kMinTorqueShare &&
                                           record.TorqueIncrease <= kMaxStageFactor
                                       ? nullptr
                                       : "the share must be within -1 .. 100");
        break;
    }
    return in.ok;
}

}  // namespace

void CCarDefinition::LoadUpgrades()
{
    for (CArray<UpgradeRecord>& table : m_upgrades)
        table.RemoveAll();

    CDataFile file;
    std::string path = std::string(m_folder) + "\\upgrades.txt";
    if (!file.Load(path.c_str())) {
        // Without the file each table still gets one default record, so level 0 can be looked up
        // in every category.
        for (CArray<UpgradeRecord>& table : m_upgrades)
            table.Add(UpgradeRecord{});
        return;
    }
    // The flag is only raised here, so a modification found elsewhere is not wiped out.
    if (file.IsModified())
        m_modified = true;

    struct CategorySections {
        EUpgradeCategory category;
        const char*      section;
    };
    static constexpr CategorySections kOrder[] = {
        {EUpgradeCategory::Brakes, "Brakes"},       {EUpgradeCategory::Suspension, "Suspension"},
        {EUpgradeCategory::Tyre, "Tyre"},           {EUpgradeCategory::IgnitionInjector, "IgnitionInjector"},
        {EUpgradeCategory::Engine, "Engine"},       {EUpgradeCategory::Piston, "Piston"},
        {EUpgradeCategory::ECU, "ECU"},             {EUpgradeCategory::Intake, "Intake"},
        {EUpgradeCategory::ThrottleBody, "ThrottleBody"}, {EUpgradeCategory::Exhaust, "Exhaust"},
        {EUpgradeCategory::CamShaft, "CamShaft"},   {EUpgradeCategory::Weight, "Weight"},
        {EUpgradeCategory::Transmission, "Transmission"},
    };
    for (const CategorySections& entry : kOrder) {
        CArray<UpgradeRecord>& table = m_upgrades[CategoryIndex(entry.category)];
        bool ignition = entry.category == EUpgradeCategory::IgnitionInjector;
        // Index 0 stands for the car without an upgrade, which makes the first stage bought level
        // 1. Ignition has no such entry, because its level 0 is read from the file.
        if (!ignition)
            table.Add(UpgradeRecord{});
        for (int level = ignition ? 0 : 1; level <= kLastStage; ++level) {
            std::string section = entry.section + std::to_string(level);
            if (!file.HasSection(section.c_str()))
                continue;
            // The reader is new for each section, so a refusal in one stage does not carry over to
            // the next.
            StageReader in{file, path.c_str(), section.c_str(), m_params};
            UpgradeRecord record;
            // Stages are packed without gaps: if "Brakes2" is absent or refused, "Brakes3" lands
            // at index 2. A level is therefore a place in the table and not always the number in
            // the section name.
            if (ReadStage(in, entry.category, record))
                table.Add(record);
        }
        // Also reached when every ignition section was refused, so the ignition table always has a
        // level 0.
        if (ignition && table.IsEmpty()) {
            UpgradeRecord record;
            record.MaxHP = kNoSectionsMaxHP;
            table.Add(record);
        }
    }
}

// Rises smoothly from 0 to 1 along half a sine wave, so the stage adds most at high engine speed.
// Up to x 0.2 the weight is 0, at 0.6 the angle is 0 and the weight 0.5, and from 1.0 on it is 1.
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

// Costs a little torque at low engine speed and adds most in the middle. Up to x 0.2 the weight is
// -0.125, near 0.3 it crosses zero, at 0.5 it peaks at 1.5, and from 0.65 on it stays at 0.5.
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
    // The negative part is cut to a quarter, which turns the lowest value of -0.5 into -0.125.
    if (weight < 0.0f)
        weight *= 0.25f;
    return weight;
}

// A soft limit: power above maxHP is reduced, not cut off. The part of the excess taken away grows
// from nothing at the cap to a quarter at 100 hp above it, so 400 hp under a cap of 300 becomes
// 375. Points below the cap are copied unchanged.
void ApplyPowerCap(CGraph& curve, int32_t maxHP)
{
    CGraph capped;
    for (int32_t i = 0; i < curve.GetPointCount(); ++i) {
        GraphPoint point = curve.GetPoint(i);
        // The curve stores engine speed divided by 10000 and torque divided by 1000. The point
        // 0.6, 0.3 is 6000 rpm and a torque of 300, which gives about 343 hp.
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
            // The sine runs from -1 to 1, so f runs from 0 to 0.25. An excess of 50 gives an angle
            // of 0 and f 0.125, which takes off 6.25 hp. Starting from 0 keeps the curve free of a
            // step at the cap.
            float f = (std::sin(a) + 1.0f) * 0.125f;
            float reduced = hp - f * excess;
            // Turns the reduced power back into torque at the same engine speed, in the scale of
            // the curve.
            point.y = reduced * 5252.0f / static_cast<float>(rpm) / 1000.0f;
        }
        capped.AddPoint(point.x, point.y);
    }
    curve.CopyFrom(capped);
}

// Returns null without a definition or for a level outside the table, so callers must test the
// result. The pointer leads into the definition's own table and does not survive another
// LoadUpgrades.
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

// Passing a level other than -1 shows the curve for a stage without changing the car. The order of
// the arguments differs from the order in which the stages are applied, and all are plain ints, so
// a swapped pair compiles.
void CCareerCar::BuildTorqueCurve(CGraph* out, int exhaust, int camShaft, int intake, int throttleBody, int ecu,
                                  int piston, int engine, int ignitionInjector) const
{
    if (!out || !m_definition)
        return;
    // The current level has to be filled in before the tests below, which would take -1 for no
    // stage and skip it.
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
    // Copied after the engine stage, so the shares and weights that follow work on the curve with
    // its new power band.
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
        // Level 0 is the stock entry and adds nothing.
        if (stage.level <= 0)
            continue;
        if (const UpgradeRecord* record = GetUpgrade(stage.category, stage.level))
            AddStage(work, base, record->TorqueIncrease, stage.weight);
    }

    // The cap comes last because it must see the sum of all stages. Ignition is looked up at level
    // 0 too, since even its lowest level sets a cap.
    const UpgradeRecord* ignition = GetUpgrade(EUpgradeCategory::IgnitionInjector, ignitionInjector);
    ApplyPowerCap(work, ignition ? ignition->MaxHP : UpgradeRecord{}.MaxHP);
    out->CopyFrom(work);
}

// Starts from the stock parameters on every call, so repeated calls do not pile the upgrades up.
// The car's own m_torqueCurve is refreshed along the way.
void CCareerCar::ApplyToParams(CCarParams* out)
{
    if (!out || !m_definition)
        return;
    *out = m_definition->m_params;
    BuildTorqueCurve(&m_torqueCurve, -1, -1, -1, -1, -1, -1, -1, -1);
    out->m_torqueCurve.CopyFrom(m_torqueCurve);

    auto stage = [this](EUpgradeCategory category) -> const UpgradeRecord* {
        // Null at level 0, which leaves the stock value alone in each step below.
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
    // Sideways grip takes the whole factor, lengthwise grip a quarter of the gain: a factor of 1.2
    // gives 1.05. A factor below 1 lowers the sideways grip only.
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
    // The pad rate grows by four times the gain: a brake factor of 1.1 multiplies it by 1.4. A
    // factor of 1 or less leaves it alone.
    if (brake > 1.0f)
        out->m_brakePadRate *= (brake - 1.0f) * 4.0f + 1.0f;
}

namespace {

// The record of the category at the given level (-1: current) when that level is 1 or more.
const UpgradeRecord* BoughtStage(const CCareerCar& car, EUpgradeCategory category, int level)
{
    if (level == -1)
        level = car.GetLevel(category);
    // Level 0 gives null here, while GetUpgrade would return the stock entry, so the getters below
    // fall back to the stock value. A level past the end of the table does the same.
    return level >= 1 ? car.GetUpgrade(category, level) : nullptr;
}

}  // namespace

// Repeats the mass step of ApplyToParams for one level, so the two must change together; the
// getters below mirror their own steps in the same way. Without a definition the result is 0.
int CCareerCar::GetWeight(int level) const
{
    int mass = m_definition ? m_definition->m_params.m_mass : 0;
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Weight, level);
    return stage ? mass - stage->WeightDecrease : mass;
}

// This is the factor for sideways grip; the smaller lengthwise gain is worked out only in
// ApplyToParams.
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
    // LoadUpgrades refused any stage that would take this below zero for the stock car.
    return stage ? time - stage->ShiftTimeDecrease : time;
}

// Covers only the redline part of an engine stage; its power band factor acts in BuildTorqueCurve.
int CCareerCar::GetRedline(int level) const
{
    int redline = m_definition ? m_definition->m_params.m_redline : 0;
    const UpgradeRecord* stage = BoughtStage(*this, EUpgradeCategory::Engine, level);
    return stage ? redline + stage->RedlineIncrease : redline;
}
