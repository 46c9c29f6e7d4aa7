/*
 * Checks how a car's upgrade stages are read from its text file, which stages are refused, and
 * what the accepted ones do to the driving parameters and the torque curve. Tests using the
 * fixture write a small car folder, load it into a CCarDefinition and look at its per-category
 * tables. Many then wrap the car in a CCareerCar, pick levels through m_levels and call
 * ApplyToParams on a fresh CCarParams, which is compared with the untouched m_params. The power
 * cap and the two stage weight functions are tested alone, without a car on disk.
 */
#include "game/data/Upgrades.h"

#include "GameFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using fixtures::TempFolder;
using fixtures::WriteBytes;
using fixtures::WriteDataFile;

// Builds car folders under a temporary root and loads them. GoogleTest makes a new fixture object
// for each test, so files from one test are not seen by the next, but repeated Car calls inside
// one test share the same folder.
class UpgradesTest : public fixtures::GameDataTest {
protected:
    // Passing null writes no upgrades file, but it does not delete one left by an earlier call in
    // the same test; a test that wants the file gone must remove it first. Passing text again
    // replaces the previous stages.
    std::unique_ptr<CCarDefinition> Car(const char* upgrades)
    {
        std::string folder = m_data / "cars/Car";
        std::filesystem::create_directories(folder);
        WriteBytes(folder + "/car.msh", {1});
        WriteDataFile(folder + "/car.txt", "[General]\nDisplayName=Fute\n[Params]\nWeight=1200\nRedline=6000\n");
        if (upgrades)
            WriteDataFile(folder + "/upgrades.txt", upgrades);
        // A failed load is reported without ending the helper, so the caller still receives a
        // non-null car and its own checks run as well.
        auto car = std::make_unique<CCarDefinition>();
        EXPECT_TRUE(car->Load((m_data.Path() + "\\cars\\Car").c_str()));
        return car;
    }

    TempFolder m_data;
};

// Returns a reference into the car, so the car must outlive it.
const CArray<UpgradeRecord>& Table(const CCarDefinition& car, EUpgradeCategory category)
{
    return car.GetUpgrades(category);
}

CGraph Curve(std::initializer_list<GraphPoint> points)
{
    CGraph curve;
    for (const GraphPoint& p : points)
        curve.AddPoint(p.x, p.y);
    return curve;
}

// Row 0 of a table is the stock level, and each section found adds one row. Section numbers are
// not row numbers: Tyre1 and Tyre3 without Tyre2 give rows 1 and 2, and a lone Brakes2 becomes row
// 1.
TEST_F(UpgradesTest, LevelsFollowTheSectionsThatExist)
{
    auto car = Car("[Tyre1]\nCost=500\nGripIncrease=1.1\nDescription=Sport tyres\n"
                   "[Tyre3]\nGripIncrease=1.3\n"
                   "[Brakes2]\nCost=50\n"
                   "[IgnitionInjector1]\nMaxHP=350\n[IgnitionInjector2]\nCost=10\n"
                   "[Engine1]\nPowerBandIncrease=1.1\nRedlineIncrease=500\n"
                   "[Weight1]\nWeightDecrease=80\n[Transmission1]\nShiftTimeDecrease=3\n"
                   "[Exhaust1]\nTorqueIncrease=0.05\n");
    const CArray<UpgradeRecord>& tyre = Table(*car, EUpgradeCategory::Tyre);
    ASSERT_EQ(tyre.GetSize(), 3);
    EXPECT_EQ(tyre[0].Cost, 0);
    EXPECT_FLOAT_EQ(tyre[0].GripIncrease, 1.0f);
    EXPECT_EQ(tyre[1].Cost, 500);
    EXPECT_FLOAT_EQ(tyre[1].GripIncrease, 1.1f);
    EXPECT_STREQ(tyre[1].Description, "Sport tyres");
    EXPECT_EQ(tyre[2].Cost, 999);  // no Cost key
    EXPECT_FLOAT_EQ(tyre[2].GripIncrease, 1.3f);

    const CArray<UpgradeRecord>& brakes = Table(*car, EUpgradeCategory::Brakes);
    ASSERT_EQ(brakes.GetSize(), 2);
    EXPECT_FLOAT_EQ(brakes[1].BrakeIncrease, 1.0f);  // a stage without its factor key changes nothing

    const CArray<UpgradeRecord>& ignition = Table(*car, EUpgradeCategory::IgnitionInjector);
    ASSERT_EQ(ignition.GetSize(), 2);  // level 0 comes from the file
    EXPECT_EQ(ignition[0].MaxHP, 350);
    // IgnitionInjector2 has no MaxHP key, so its row takes the default of 300 and does not inherit
    // 350 from the stage before it.
    EXPECT_EQ(ignition[1].MaxHP, 300);
    EXPECT_EQ(Table(*car, EUpgradeCategory::Engine)[1].RedlineIncrease, 500);
    // A category with no section at all still has its stock row, so indexing row 0 works for it.
    EXPECT_EQ(Table(*car, EUpgradeCategory::Intake).GetSize(), 1);
    // Filling the tables from the file must not count as an edit of the car.
    EXPECT_FALSE(car->m_modified);
}

// The fallback ignition row depends on whether an upgrades file exists: 600 when there is one
// without ignition sections, 400 when there is none.
TEST_F(UpgradesTest, IgnitionWithoutSectionsOrWithoutAFile)
{
    auto withFile = Car("[Tyre1]\nGripIncrease=1.1\n");
    ASSERT_EQ(Table(*withFile, EUpgradeCategory::IgnitionInjector).GetSize(), 1);
    EXPECT_EQ(Table(*withFile, EUpgradeCategory::IgnitionInjector)[0].MaxHP, 600);
    EXPECT_EQ(Table(*withFile, EUpgradeCategory::IgnitionInjector)[0].Cost, 0);
    // The data file sits on disk with an added .enc suffix. Without this removal the second Car
    // call would load the old stages again and see 600.
    std::filesystem::remove(m_data / "cars/Car/upgrades.txt.enc");
    auto withoutFile = Car(nullptr);
    ASSERT_EQ(Table(*withoutFile, EUpgradeCategory::IgnitionInjector).GetSize(), 1);
    EXPECT_EQ(Table(*withoutFile, EUpgradeCategory::IgnitionInjector)[0].MaxHP, 400);
}

// A stage bought without its factor key must act as a factor of 1, not 0, which would wipe out
// brakes, grip or torque. The comparisons are exact because multiplying by 1 leaves a float
// unchanged.
TEST_F(UpgradesTest, StagesWithoutTheirFactorKeysLeaveTheirQuantitiesUnchanged)
{
    auto car = Car("[Brakes1]\nCost=100\n[Tyre1]\nCost=100\n[Engine1]\nCost=100\nRedlineIncrease=200\n");
    car->m_params.m_torqueCurve = Curve({{0.2f, 0.2f}, {0.4f, 0.3f}, {0.8f, 0.2f}});
    // A reference, not a copy: the expected values are read from the car after ApplyToParams,
    // which has written to a separate object.
    const CCarParams& stock = car->m_params;
    CCareerCar career(car.get());
    for (EUpgradeCategory category : {EUpgradeCategory::Brakes, EUpgradeCategory::Tyre, EUpgradeCategory::Engine}) {
        ASSERT_EQ(Table(*car, category).GetSize(), 2);
        career.m_levels[CategoryIndex(category)] = 1;
    }
    CCarParams params;
    career.ApplyToParams(&params);
    EXPECT_EQ(params.m_frontBrakeStrength, stock.m_frontBrakeStrength);
    EXPECT_EQ(params.m_rearBrakeStrength, stock.m_rearBrakeStrength);
    EXPECT_EQ(params.m_brakePadRate, stock.m_brakePadRate);
    EXPECT_EQ(params.m_frontLatGrip, stock.m_frontLatGrip);
    EXPECT_EQ(params.m_rearLatGrip, stock.m_rearLatGrip);
    EXPECT_EQ(params.m_frontLongGrip, stock.m_frontLongGrip);
    // The one key the engine stage does have must still work, which also proves that the selected
    // levels were really applied.
    EXPECT_EQ(params.m_redline, stock.m_redline + 200);
    ASSERT_EQ(params.m_torqueCurve.GetPointCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(params.m_torqueCurve.GetPoint(i).x, stock.m_torqueCurve.GetPoint(i).x) << i;
        EXPECT_EQ(params.m_torqueCurve.GetPoint(i).y, stock.m_torqueCurve.GetPoint(i).y) << i;
    }
}

// The fixture car weighs 1200 kg, revs to 6000 rpm and changes gear in 10 steps.
TEST_F(UpgradesTest, ImpossibleStagesAreLeftOutWithAMessageNamingTheKey)
{
    // Each row holds one file and the table it must give. The level count includes the stock row,
    // so 1 with a last cost of 0 means that no stage survived. Limits are tested from both sides:
    // a decrease of 1199 leaves 1 kg and is kept, 1200 leaves 0 and is refused; a shift decrease
    // of 10 leaves 0 steps and is kept, 11 would go below zero. Subtracting -2147483648 from 1200
    // would overflow 32 bits. One bad key drops the whole stage, and later good stages move down,
    // as Weight2 does into level 1.
    const struct {
        const char*      file;
        EUpgradeCategory category;
        int32_t          levels;
        int32_t          lastCost;  // Cost of the last level: which stage survived
        const char*      refusedKey;  // null: nothing refused
    } cases[] = {
        {"[Weight1]\nCost=7\nWeightDecrease=1199\n", EUpgradeCategory::Weight, 2, 7, nullptr},
        {"[Weight1]\nWeightDecrease=1200\n", EUpgradeCategory::Weight, 1, 0, "WeightDecrease"},
        {"[Weight1]\nWeightDecrease=-2147483648\n", EUpgradeCategory::Weight, 1, 0, "WeightDecrease"},
        {"[Weight1]\nCost=-1\n[Weight2]\nCost=7\nWeightDecrease=50\n", EUpgradeCategory::Weight, 2, 7, "Cost"},
        {"[IgnitionInjector0]\nMaxHP=0\n[IgnitionInjector1]\nCost=7\nMaxHP=350\n", EUpgradeCategory::IgnitionInjector, 1,
         7, "MaxHP"},
        {"[IgnitionInjector1]\nCost=5\nMaxHP=-5\n", EUpgradeCategory::IgnitionInjector, 1, 0, "MaxHP"},
        {"[Brakes1]\nBrakeIncrease=0\n", EUpgradeCategory::Brakes, 1, 0, "BrakeIncrease"},
        {"[Brakes1]\nBrakeIncrease=-1.5\n", EUpgradeCategory::Brakes, 1, 0, "BrakeIncrease"},
        {"[Brakes1]\nCost=7\n[Brakes3]\nBrakeIncrease=1e999\n", EUpgradeCategory::Brakes, 2, 7, "BrakeIncrease"},
        {"[Brakes1]\nBrakeIncrease=strong\n", EUpgradeCategory::Brakes, 1, 0, "BrakeIncrease"},
        {"[Tyre1]\nGripIncrease=-0.1\n", EUpgradeCategory::Tyre, 1, 0, "GripIncrease"},
        {"[Tyre2]\nGripIncrease=1000\n", EUpgradeCategory::Tyre, 1, 0, "GripIncrease"},
        {"[Engine1]\nPowerBandIncrease=0\n", EUpgradeCategory::Engine, 1, 0, "PowerBandIncrease"},
        {"[Engine1]\nPowerBandIncrease=1.05\nRedlineIncrease=-6000\n", EUpgradeCategory::Engine, 1, 0, "RedlineIncrease"},
        {"[Engine1]\nCost=7\nRedlineIncrease=-5999\n", EUpgradeCategory::Engine, 2, 7, nullptr},
        {"[Transmission1]\nShiftTimeDecrease=11\n", EUpgradeCategory::Transmission, 1, 0, "ShiftTimeDecrease"},
        {"[Transmission1]\nCost=7\nShiftTimeDecrease=10\n", EUpgradeCategory::Transmission, 2, 7, nullptr},
        {"[Suspension1]\nRideHeightDecrease=5\n", EUpgradeCategory::Suspension, 1, 0, "RideHeightDecrease"},
        {"[ECU1]\nTorqueIncrease=-2\n", EUpgradeCategory::ECU, 1, 0, "TorqueIncrease"},
        {"[Piston1]\nTorqueIncrease=1e999\n", EUpgradeCategory::Piston, 1, 0, "TorqueIncrease"},
        {"[CamShaft2]\nCost=7\nTorqueIncrease=-0.5\n", EUpgradeCategory::CamShaft, 2, 7, nullptr},
    };
    for (const auto& c : cases) {
        // The capture has to surround the load, since the refusal messages are written to stderr
        // while the file is read. Each capture must be fetched before the next one starts.
        testing::internal::CaptureStderr();
        auto car = Car(c.file);
        std::string messages = testing::internal::GetCapturedStderr();
        const CArray<UpgradeRecord>& table = Table(*car, c.category);
        // Stops the test on a wrong size, because the next check indexes the last expected row.
        ASSERT_EQ(table.GetSize(), c.levels) << c.file;
        EXPECT_EQ(table[c.levels - 1].Cost, c.lastCost) << c.file;
        // The message must hold the key followed by an equals sign, so a refusal for some other
        // key does not pass.
        if (c.refusedKey) {
            EXPECT_NE(messages.find(std::string(c.refusedKey) + " = "), std::string::npos) << c.file << messages;
        } else {
            EXPECT_EQ(messages.find("refused"), std::string::npos) << c.file << messages;
        }
        // Only the row whose single ignition stage is refused gets here: the 600 fallback takes
        // its place, so the table is not left empty.
        if (c.category == EUpgradeCategory::IgnitionInjector && c.lastCost == 0) {
            EXPECT_EQ(table[0].MaxHP, 600) << c.file;  // as a file without ignition sections
        }
        // What is left in the table gives a car that can be built.
        CCarParams params;
        // Level 3 selects the last remaining row of a category with fewer stages, so the surviving
        // stage is the one applied.
        car->GetParamsAtUpgradeLevel(&params, 3);
        EXPECT_GT(params.m_mass, 0) << c.file;
        EXPECT_GT(params.m_frontBrakeStrength, 0.0f) << c.file;
        EXPECT_GT(params.m_frontLatGrip, 0.0f) << c.file;
    }
}

// A stage's factor applies to the stock value and does not build on earlier stages: tyre level 2
// gives 0.9, not 1.2 * 0.9. Lateral grip and brake strength take the factor directly. Longitudinal
// grip and pad rate follow their own rule: 1.2 grip gives 1.05, and 1.5 brakes give 3.0, while
// factors below 1 leave both at stock.
TEST_F(UpgradesTest, GripAndBrakeStagesScaleTheParameters)
{
    auto car = Car("[Tyre1]\nGripIncrease=1.2\n[Tyre2]\nGripIncrease=0.9\n"
                   "[Brakes1]\nBrakeIncrease=1.5\n[Brakes2]\nBrakeIncrease=0.9\n"
                   "[Suspension1]\nRideHeightDecrease=-0.02\n");
    const CCarParams& stock = car->m_params;
    const struct {
        int   tyre;
        int   brakes;
        float lat;
        float lon;
        float brake;
        float pad;
    } cases[] = {
        {1, 1, 1.2f, 1.05f, 1.5f, 3.0f},
        {2, 2, 0.9f, 1.0f, 0.9f, 1.0f},
        {0, 0, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        CCareerCar career(car.get());
        career.m_levels[CategoryIndex(EUpgradeCategory::Tyre)] = c.tyre;
        career.m_levels[CategoryIndex(EUpgradeCategory::Brakes)] = c.brakes;
        career.m_levels[CategoryIndex(EUpgradeCategory::Suspension)] = 1;
        CCarParams params;
        career.ApplyToParams(&params);
        EXPECT_FLOAT_EQ(params.m_frontLatGrip, stock.m_frontLatGrip * c.lat) << c.tyre;
        EXPECT_FLOAT_EQ(params.m_rearLatGrip, stock.m_rearLatGrip * c.lat) << c.tyre;
        EXPECT_FLOAT_EQ(params.m_frontLongGrip, stock.m_frontLongGrip * c.lon) << c.tyre;
        EXPECT_FLOAT_EQ(params.m_rearLongGrip, stock.m_rearLongGrip * c.lon) << c.tyre;
        EXPECT_FLOAT_EQ(params.m_frontBrakeStrength, stock.m_frontBrakeStrength * c.brake) << c.brakes;
        EXPECT_FLOAT_EQ(params.m_rearBrakeStrength, stock.m_rearBrakeStrength * c.brake) << c.brakes;
        EXPECT_FLOAT_EQ(params.m_brakePadRate, stock.m_brakePadRate * c.pad) << c.brakes;
        // The file's value is added with its sign, so -0.02 lowers the car despite the key's name.
        EXPECT_FLOAT_EQ(params.m_frontRideHeight, stock.m_frontRideHeight - 0.02f);
    }
}

// With no argument a getter reports the level currently fitted, and with one it previews that
// level without changing the car. That is why GetWeight() gives 1200 at first and 1120 once the
// levels are set.
TEST_F(UpgradesTest, WeightShiftAndRedlineStagesAndTheirGetters)
{
    auto car = Car("[Weight1]\nWeightDecrease=80\n[Transmission1]\nShiftTimeDecrease=3\n"
                   "[Engine1]\nPowerBandIncrease=1\nRedlineIncrease=500\n");
    CCareerCar career(car.get());
    EXPECT_EQ(career.GetWeight(), 1200);
    EXPECT_EQ(career.GetWeight(1), 1120);
    EXPECT_EQ(career.GetShiftTime(1), 7);
    EXPECT_EQ(career.GetRedline(1), 6500);
    // An unknown level falls back to the stock figure and does not read past the table.
    EXPECT_EQ(career.GetRedline(7), 6000);  // a level the car does not have
    EXPECT_FLOAT_EQ(career.GetGripFactor(), 1.0f);
    career.m_levels[CategoryIndex(EUpgradeCategory::Weight)] = 1;
    career.m_levels[CategoryIndex(EUpgradeCategory::Transmission)] = 1;
    career.m_levels[CategoryIndex(EUpgradeCategory::Engine)] = 1;
    CCarParams params;
    career.ApplyToParams(&params);
    EXPECT_EQ(params.m_mass, 1120);
    EXPECT_EQ(params.m_gearChangeTime, 7);
    EXPECT_EQ(params.m_redline, 6500);
    EXPECT_EQ(career.GetWeight(), 1120);
}

TEST(PowerCap, ExcessPowerIsSoftlyReduced)
{
    const struct {
        float x;
        float y;
        int   maxHP;
        float capped;
    } cases[] = {
        {0.6f, 0.35f, 300, 0.32815f},   // 399.85 hp -> about 374.89 hp
        {0.5f, 0.35f, 300, 0.34784f},   // 333.21 hp -> about 331.15 hp
        {0.5f, 0.35f, 400, 0.35f},      // under the cap: unchanged
        {0.0f, 0.35f, -5, 0.35f},       // no engine speed: nothing to cap
        {0.6f, 0.55f, 300, 0.55f * (1.0f - 0.25f * (628.32f - 300.0f) / 628.32f)},
    };
    for (const auto& c : cases) {
        CGraph curve = Curve({{c.x, c.y}});
        ApplyPowerCap(curve, c.maxHP);
        EXPECT_NEAR(curve.GetPoint(0).y, c.capped, 2e-4f) << c.x << " " << c.maxHP;
        EXPECT_FLOAT_EQ(curve.GetPoint(0).x, c.x);
    }
}

// The throttle points lie on a half-cosine ramp from 0 at x = 0.2 to 1 at x = 1.0: at 0.5 the ramp
// is 0.375 done and (1 - cos(0.375 * pi)) / 2 = 0.3087. The cam shaft weight is slightly negative
// at low x, reaches 1.5 at 0.5 and stays at 0.5 from 0.65 on. Inputs beyond 1.0 hold the last
// value.
TEST(StageWeights, ThrottleAndCamShaftShapes)
{
    const struct {
        float x;
        float throttle;
        float cam;
    } cases[] = {
        {0.1f, 0.0f, -0.125f}, {0.2f, 0.0f, -0.125f}, {0.6f, 0.5f, 1.0f},
        {0.5f, 0.3087f, 1.5f}, {0.65f, 0.5975f, 0.5f}, {1.0f, 1.0f, 0.5f}, {1.3f, 1.0f, 0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ThrottleBodyWeight(c.x), c.throttle, 1e-3f) << c.x;
        EXPECT_NEAR(CamShaftWeight(c.x), c.cam, 1e-3f) << c.x;
    }
}

// The cap of 10000 hp is far above what this curve makes, so it cannot hide the effect of the
// stages.
TEST_F(UpgradesTest, TheTorqueCurveAddsStagesToTheStretchedBase)
{
    auto car = Car("[Engine1]\nPowerBandIncrease=1.25\n[ECU1]\nTorqueIncrease=0.1\n"
                   "[ThrottleBody1]\nTorqueIncrease=0.2\n[CamShaft1]\nTorqueIncrease=0.2\n"
                   "[IgnitionInjector0]\nMaxHP=10000\n");
    car->m_params.m_torqueCurve = Curve({{0.2f, 0.2f}, {0.4f, 0.3f}, {0.8f, 0.2f}});
    CCareerCar career(car.get());

    CGraph stock;
    // A level of -1 means no stage for that category, so with all eight at -1 the base curve must
    // come back unchanged.
    career.BuildTorqueCurve(&stock, -1, -1, -1, -1, -1, -1, -1, -1);
    ASSERT_EQ(stock.GetPointCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(stock.GetPoint(i).x, car->m_params.m_torqueCurve.GetPoint(i).x);
        EXPECT_FLOAT_EQ(stock.GetPoint(i).y, car->m_params.m_torqueCurve.GetPoint(i).y);
    }

    CGraph built;
    career.BuildTorqueCurve(&built, 0, 1, 0, 1, 1, 0, 1, -1);
    ASSERT_EQ(built.GetPointCount(), 3);
    for (int i = 0; i < 3; ++i) {
        float x = car->m_params.m_torqueCurve.GetPoint(i).x * 1.25f;
        float y = car->m_params.m_torqueCurve.GetPoint(i).y;
        // The base x is stretched first and the weights are read at the stretched x. The stage
        // gains are then summed, not multiplied together. For the middle point x is 0.4 * 1.25 =
        // 0.5, so y is 0.3 * (1 + 0.1 + 0.2 * 0.3087 + 0.2 * 1.5), about 0.4385.
        float expected = y * (1.0f + 0.1f + 0.2f * ThrottleBodyWeight(x) + 0.2f * CamShaftWeight(x));
        EXPECT_FLOAT_EQ(built.GetPoint(i).x, x) << i;
        EXPECT_NEAR(built.GetPoint(i).y, expected, 1e-5f) << i;
    }
    // The same levels set on the car give the same curve through ApplyToParams.
    career.m_levels[CategoryIndex(EUpgradeCategory::Engine)] = 1;
    career.m_levels[CategoryIndex(EUpgradeCategory::ECU)] = 1;
    career.m_levels[CategoryIndex(EUpgradeCategory::ThrottleBody)] = 1;
    career.m_levels[CategoryIndex(EUpgradeCategory::CamShaft)] = 1;
    CCarParams params;
    career.ApplyToParams(&params);
    EXPECT_FLOAT_EQ(params.m_torqueCurve.GetPoint(2).y, built.GetPoint(2).y);
    // ApplyToParams leaves the built curve in the career car as well as in the params it fills.
    EXPECT_FLOAT_EQ(career.m_torqueCurve.GetPoint(1).y, built.GetPoint(1).y);
}

// With no upgrades file the cap is 400 hp. The strongest point, 0.28 at x = 0.7, makes about 373
// hp on the scale used in the PowerCap cases, so the curve must come back exactly equal.
TEST_F(UpgradesTest, AStockCarUnderTheDefaultCapKeepsItsCurve)
{
    auto car = Car(nullptr);
    car->m_params.m_torqueCurve = Curve({{0.1f, 0.1f}, {0.45f, 0.3f}, {0.7f, 0.28f}});
    CCareerCar career(car.get());
    CCarParams params;
    career.ApplyToParams(&params);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(params.m_torqueCurve.GetPoint(i).y, car->m_params.m_torqueCurve.GetPoint(i).y) << i;
}

// The requested level is limited per category to the range from stock to its last row. Level 2
// gives tyres their only stage, 1.2, and brakes their second, 1.2; -4 acts as 0 and 9 acts as 3.
TEST_F(UpgradesTest, ParamsAtAnUpgradeLevelUseEachCategorysLastLevel)
{
    auto car = Car("[Tyre1]\nGripIncrease=1.2\n[Brakes1]\nBrakeIncrease=1.1\n[Brakes2]\nBrakeIncrease=1.2\n"
                   "[Brakes3]\nBrakeIncrease=1.3\n");
    const struct {
        int   level;
        float grip;
        float brake;
    } cases[] = {{3, 1.2f, 1.3f}, {2, 1.2f, 1.2f}, {0, 1.0f, 1.0f}, {-4, 1.0f, 1.0f}, {9, 1.2f, 1.3f}};
    for (const auto& c : cases) {
        CCarParams params;
        car->GetParamsAtUpgradeLevel(&params, c.level);
        EXPECT_FLOAT_EQ(params.m_frontLatGrip, car->m_params.m_frontLatGrip * c.grip) << c.level;
        EXPECT_FLOAT_EQ(params.m_frontBrakeStrength, car->m_params.m_frontBrakeStrength * c.brake) << c.level;
    }
}

}  // namespace
