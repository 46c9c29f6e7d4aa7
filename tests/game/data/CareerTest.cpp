/*
 * Exercises CCareer and the car types it uses: buying and selecting cars, recording results,
 * eligibility, repair costs and the saved career block. Tests register cars and series through
 * AddCar and AddSeries before using them, because Load resolves saved car names against the global
 * catalogue and placings are sized from the registered series. The save tests turn a career into
 * bytes with Saved, then compare, patch or truncate them at known offsets and load the result into
 * a fresh career. Counts that cannot fit make a load fail, whereas out-of-range levels and
 * selections are pulled back into range.
 */
#include "game/data/Career.h"

#include "GameFixtures.h"

#include <gtest/gtest.h>

namespace {

using fixtures::AddCar;
using fixtures::AddSeries;
using fixtures::PutFloat;
using fixtures::PutInt32;
using fixtures::PutText;

// Adds nothing to the base fixture, which supplies m_home; the name groups these tests into one
// suite.
class CareerTest : public fixtures::GameDataTest {};

TEST_F(CareerTest, AResetCareerHasStartingCreditsAndNoCars)
{
    CCareer career;
    career.m_credits = 5;
    career.BuyCar(AddCar("Fute"), 0);
    career.Reset();
    EXPECT_EQ(career.m_credits, 30000);
    EXPECT_TRUE(career.m_cars.IsEmpty());
    EXPECT_EQ(career.m_currentCar, -1);
    EXPECT_STREQ(career.m_currentSeries, "");
    EXPECT_EQ(career.m_currentEvent, 0);
}

TEST_F(CareerTest, BuyingPaysThePriceMakesTheCarCurrentAndSaves)
{
    CCareer career;
    career.BuyCar(AddCar("Fute", 12000), 2);
    // The starting 30000 less 12000 leaves 18000, and the second purchase at 3000 leaves 15000.
    EXPECT_EQ(career.m_credits, 18000);
    ASSERT_EQ(career.m_cars.GetSize(), 1);
    EXPECT_EQ(career.m_currentCar, 0);
    const CCareerCar* bought = career.m_cars[0];
    EXPECT_EQ(bought->m_skin, 2);
    for (int c = 0; c < kNumUpgradeCategories; ++c) {
        EXPECT_EQ(bought->m_levels[c], 0);
        // Level 0 of each category comes with the car, so it is marked as owned without being
        // bought.
        EXPECT_EQ(bought->m_owned[c][0], 1);
        EXPECT_EQ(bought->m_owned[c][1], 0);
    }
    career.BuyCar(AddCar("Brisk", 3000), 0);
    EXPECT_EQ(career.m_currentCar, 1);
    EXPECT_EQ(career.m_credits, 15000);
    // No save call is made in this test, so the file's content must come from BuyCar itself.
    EXPECT_FALSE(fixtures::ReadBytes(m_home / "profiles.dat").empty());
}

TEST_F(CareerTest, SelectingClampsToTheOwnedCars)
{
    CCareer career;
    // With no cars there is no valid index, so the selection stays at -1 instead of being clamped
    // to 0.
    career.SelectCar(3);
    EXPECT_EQ(career.m_currentCar, -1);
    career.BuyCar(AddCar("A"), 0);
    career.BuyCar(AddCar("B"), 0);
    const struct {
        int asked;
        int selected;
    } cases[] = {{5, 1}, {-3, 0}, {0, 0}, {1, 1}};
    for (const auto& c : cases) {
        career.SelectCar(c.asked);
        EXPECT_EQ(career.m_currentCar, c.selected) << c.asked;
    }
}

TEST_F(CareerTest, ResultsKeepTheBestPlacingPerEvent)
{
    AddSeries("Club Cup", 3);
    CCareer career;
    // 999 marks an event or series without a result; since lower placings are better, a real
    // result replaces it.
    EXPECT_EQ(career.GetSeriesPlacing("Club Cup"), 999);
    EXPECT_EQ(career.CountSeriesRacesDone("Club Cup"), 0);
    career.RecordResult("Club Cup", 1, 2);
    // Series names match regardless of case, so this updates the entry made by the previous call,
    // and 0 replaces 2 as the better placing.
    career.RecordResult("club cup", 1, 0);
    const SeriesResult* result = career.FindResult("CLUB CUP");
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->placings.GetSize(), 3);
    EXPECT_EQ(result->placings[0], 999);
    EXPECT_EQ(result->placings[1], 0);
    EXPECT_EQ(result->placings[2], 999);
    // A worse placing must not overwrite the stored 0.
    career.RecordResult("Club Cup", 1, 3);
    EXPECT_EQ(career.GetSeriesResult("Club Cup", 1), 0);
    // One finished event is not enough: the two events still at 999 keep the series placing at
    // 999.
    EXPECT_EQ(career.GetSeriesPlacing("Club Cup"), 999);
    EXPECT_EQ(career.CountSeriesRacesDone("Club Cup"), 1);

    career.RecordResult("Club Cup", 0, 1);
    career.RecordResult("Club Cup", 2, 4);
    // The stored placings are now 1, 0 and 4; the series placing is 4, the largest of them and not
    // their sum.
    EXPECT_EQ(career.GetSeriesPlacing("Club Cup"), 4);
    EXPECT_EQ(career.CountSeriesRacesDone("Club Cup"), 3);
    EXPECT_EQ(career.GetSeriesResult("Nowhere", 0), 999);
    // An event past the series' end is ignored rather than written out of bounds.
    career.RecordResult("Club Cup", 7, 0);
    EXPECT_EQ(career.FindResult("Club Cup")->placings.GetSize(), 3);
}

TEST_F(CareerTest, AResultForAnUnknownSeriesHasNoPlacings)
{
    CCareer career;
    // Recording under an unregistered name still creates an entry, but with no events to size it.
    // The series placing is then 0, unlike the 999 given for a series with no recorded result.
    career.RecordResult("Gone", 0, 1);
    ASSERT_NE(career.FindResult("Gone"), nullptr);
    EXPECT_EQ(career.FindResult("Gone")->placings.GetSize(), 0);
    EXPECT_EQ(career.GetSeriesPlacing("Gone"), 0);
}

// One condition changes at a time, so each refusal has a single cause. Both class limits are
// inclusive, as classes 3 and 2 pass while 4 and 1 fail, and the country codes "de" and "DE"
// match.
TEST_F(CareerTest, EligibilityFollowsUtilityClassAndCountry)
{
    CCarDefinition* car = AddCar("Fute", 1000, 3);
    std::strcpy(car->m_countryCode, "de");
    SeriesCarFilter filter;
    filter.minClass = 2;
    filter.maxClass = 3;
    std::strcpy(filter.countryCode, "DE");
    EXPECT_TRUE(car->IsEligible(&filter));
    car->m_carClass = 4;
    EXPECT_FALSE(car->IsEligible(&filter));
    car->m_carClass = 1;
    EXPECT_FALSE(car->IsEligible(&filter));
    car->m_carClass = 2;
    std::strcpy(filter.countryCode, "GB");
    EXPECT_FALSE(car->IsEligible(&filter));
    // An empty country code in the filter lifts the country restriction.
    filter.countryCode[0] = '\0';
    EXPECT_TRUE(car->IsEligible(&filter));
    filter.utilityOnly = true;
    EXPECT_FALSE(car->IsEligible(&filter));
    car->m_utility = true;
    EXPECT_TRUE(car->IsEligible(&filter));

    CCareer career;
    EXPECT_FALSE(career.IsCurrentCarEligible(&filter));
    EXPECT_FALSE(career.HasEligibleCar(&filter));
    // The van's class 9 lies outside 2 to 3 while the other car's class 2 fits. Selecting the van
    // therefore separates the check on the current car from the search through all owned cars.
    career.BuyCar(AddCar("Van", 100, 9), 0);
    career.BuyCar(car, 0);
    career.SelectCar(0);
    filter.utilityOnly = false;
    filter.maxClass = 3;
    EXPECT_FALSE(career.IsCurrentCarEligible(&filter));
    EXPECT_TRUE(career.HasEligibleCar(&filter));
}

TEST_F(CareerTest, RepairCostsAreTruncatedCredits)
{
    CCarDefinition* car = AddCar("Fute");
    // Member function pointers let one table drive five cost methods. Half engine damage costs
    // 2500, so 0.0001 comes to about 0.5 credits, which truncates to 0.
    const struct {
        int (CCarDefinition::*cost)(float) const;
        float damage;
        int   credits;
    } cases[] = {
        {&CCarDefinition::GetBodyRepairCost, 0.37f, 185},
        {&CCarDefinition::GetEngineRepairCost, 0.0001f, 0},
        {&CCarDefinition::GetEngineRepairCost, 0.5f, 2500},
        {&CCarDefinition::GetRadiatorRepairCost, 1.0f, 750},
        {&CCarDefinition::GetTransmissionRepairCost, 0.25f, 250},
        {&CCarDefinition::GetSuspensionRepairCost, 0.5f, 600},
    };
    for (const auto& c : cases)
        EXPECT_EQ((car->*c.cost)(c.damage), c.credits) << c.damage;
}

TEST_F(CareerTest, BodyRepairResetsTheDeformationWeights)
{
    CCareerCar car(AddCar("Fute"));
    const DeformationWeight weights[2] = {{0.2f, 0.5f, 0.3f}, {0.7f, 0.1f, 0.2f}};
    car.StoreDamageDeformation(weights, 2);
    car.RepairBody();
    // Repair keeps the number of entries and resets each one to (1, 0, 0), instead of emptying the
    // array.
    ASSERT_EQ(car.m_deformation.GetSize(), 2);
    for (const DeformationWeight& weight : car.m_deformation) {
        EXPECT_FLOAT_EQ(weight.x, 1.0f);
        EXPECT_FLOAT_EQ(weight.y, 0.0f);
        EXPECT_FLOAT_EQ(weight.z, 0.0f);
    }
}

// Career block offsets for one car with D deformation entries.
constexpr size_t kCarName = 8;
// Each offset is the previous one plus the size of the field before it: a 128-byte name, 4-byte
// skin, 13 levels (52), 13 by 4 ownership flags (208) and 11 damage floats (44). That puts
// kDeformCount at 444 and kDeform at 448. The 8 bytes before the name hold the version and the car
// count.
constexpr size_t kSkin = kCarName + 128;
constexpr size_t kLevels = kSkin + 4;
constexpr size_t kOwned = kLevels + 52;
constexpr size_t kDamage = kOwned + 208;
constexpr size_t kDeformCount = kDamage + 44;
constexpr size_t kDeform = kDeformCount + 4;

std::vector<uint8_t> Saved(const CCareer& career)
{
    CSaveWriter out;
    career.Save(out);
    return out.GetBytes();
}

TEST_F(CareerTest, BlockMatchesTheFieldByFieldFixture)
{
    AddSeries("Club Cup", 2);
    CCareer career;
    career.BuyCar(AddCar("Fute GT", 10000), 3);
    CCareerCar* car = career.m_cars[0];
    car->m_levels[CategoryIndex(EUpgradeCategory::Tyre)] = 2;
    car->m_owned[CategoryIndex(EUpgradeCategory::Tyre)][1] = 1;
    car->m_owned[CategoryIndex(EUpgradeCategory::Tyre)][2] = 1;
    car->m_damage.values[0] = 0.5f;
    car->m_damage.values[10] = 0.25f;
    car->m_odometer = 5000.0f;
    const DeformationWeight weights[2] = {{1.0f, 0.0f, 0.0f}, {0.5f, 0.25f, 0.25f}};
    car->StoreDamageDeformation(weights, 2);
    career.RecordResult("Club Cup", 1, 4);
    career.SetCurrentEvent("Club Cup", 1);

    // The sum is 756 bytes: 448 up to the weights, 24 for two weights of three floats, 144 for the
    // result count and one series with two placings, then 140 for the current car, series, event
    // and credits.
    std::vector<uint8_t> expected(kDeform + 24 + 4 + 128 + 4 + 8 + 4 + 128 + 4 + 4, 0);
    PutInt32(expected, 0, 4);
    PutInt32(expected, 4, 1);
    PutText(expected, kCarName, "Fute GT");
    PutInt32(expected, kSkin, 3);
    // Tyre is category 10, so its level sits 40 bytes into the level array.
    PutInt32(expected, kLevels + 4 * 10, 2);
    // Each category takes 16 bytes, four flags of 4 bytes, and the first flag is set for every
    // category of a new car.
    for (size_t c = 0; c < 13; ++c)
        PutInt32(expected, kOwned + 16 * c, 1);
    PutInt32(expected, kOwned + 16 * 10 + 4, 1);
    PutInt32(expected, kOwned + 16 * 10 + 8, 1);
    PutFloat(expected, kDamage, 0.5f);
    PutFloat(expected, kDamage + 40, 0.25f);
    PutInt32(expected, kDeformCount, 2);
    PutFloat(expected, kDeform, 1.0f);
    PutFloat(expected, kDeform + 12, 0.5f);
    PutFloat(expected, kDeform + 16, 0.25f);
    PutFloat(expected, kDeform + 20, 0.25f);
    size_t results = kDeform + 24;
    PutInt32(expected, results, 1);
    PutText(expected, results + 4, "Club Cup");
    PutInt32(expected, results + 132, 2);
    // Event 0 was never run, so its slot is saved as 999 and not left out.
    PutInt32(expected, results + 136, 999);
    PutInt32(expected, results + 140, 4);
    size_t tail = results + 144;
    PutInt32(expected, tail, 0);
    PutText(expected, tail + 4, "Club Cup");
    PutInt32(expected, tail + 132, 1);
    PutInt32(expected, tail + 136, 20000);
    EXPECT_EQ(Saved(career), expected);

    // Loading the hand-built bytes and saving them again must reproduce them, which checks Load
    // independently of the career that was saved above.
    CCareer read;
    CSaveReader in(expected);
    ASSERT_TRUE(read.Load(in));
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(Saved(read), expected);
    ASSERT_EQ(read.m_cars.GetSize(), 1);
    // Comparing pointers shows that the saved name was resolved to the catalogue's own definition
    // object.
    EXPECT_EQ(read.m_cars[0]->m_definition, car->m_definition);
    // The odometer was set to 5000 before saving but has no place in the block, so a loaded car
    // starts at 0.
    EXPECT_FLOAT_EQ(read.m_cars[0]->m_odometer, 0.0f);
    EXPECT_EQ(read.m_credits, 20000);
}

TEST_F(CareerTest, OtherVersionsAreRefusedAndLeaveTheCareerUnchanged)
{
    CCareer source;
    std::vector<uint8_t> bytes = Saved(source);
    for (int32_t version : {3, 5}) {
        PutInt32(bytes, 0, version);
        CCareer career;
        // 77 differs from the starting 30000, so a Load that reset the career before checking the
        // version would be noticed.
        career.m_credits = 77;
        CSaveReader in(bytes);
        EXPECT_FALSE(career.Load(in));
        EXPECT_EQ(in.GetPosition(), 4u);
        EXPECT_EQ(career.m_credits, 77);
    }
}

TEST_F(CareerTest, ACarNoLongerInstalledIsKeptAsideAndWrittenBack)
{
    CCareer career;
    CCarDefinition* first = AddCar("First");
    CCarDefinition* gone = AddCar("Gone");
    CCarDefinition* last = AddCar("Last");
    career.BuyCar(first, 0);
    career.BuyCar(gone, 1);
    career.BuyCar(last, 2);
    career.m_cars[1]->m_damage.values[3] = 0.75f;
    career.SelectCar(2);
    // The bytes are taken while all three cars are installed, so they name the missing car and
    // store index 2 as the current one.
    std::vector<uint8_t> bytes = Saved(career);

    // The middle car's folder disappears from the catalogue.
    g_CarDefinitions.RemoveAt(1);
    CCareer read;
    CSaveReader in(bytes);
    ASSERT_TRUE(read.Load(in));
    ASSERT_EQ(read.m_cars.GetSize(), 2);
    EXPECT_EQ(read.m_cars[0]->m_definition, first);
    EXPECT_EQ(read.m_cars[1]->m_definition, last);
    // The selection follows the car and not the stored number: saved index 2 has to become 1 once
    // the middle car is set aside.
    EXPECT_EQ(read.GetCurrentCar()->m_definition, last);
    EXPECT_EQ(read.m_credits, career.m_credits);
    ASSERT_EQ(read.m_detachedCars.size(), 1u);

    // Once the car is back, it is back with its damage and skin.
    g_CarDefinitions.Add(gone);
    CCareer again;
    // Saving has to include the detached car. It is written after the attached ones, which is why
    // it returns at index 2 instead of its former 1.
    std::vector<uint8_t> resaved = Saved(read);
    CSaveReader in2(resaved);
    ASSERT_TRUE(again.Load(in2));
    ASSERT_EQ(again.m_cars.GetSize(), 3);
    EXPECT_EQ(again.m_cars[2]->m_definition, gone);
    EXPECT_EQ(again.m_cars[2]->m_skin, 1);
    EXPECT_FLOAT_EQ(again.m_cars[2]->m_damage.values[3], 0.75f);
    EXPECT_EQ(again.GetCurrentCar()->m_definition, last);
}

TEST_F(CareerTest, DamagedBlocksFailCleanly)
{
    CCareer source;
    source.BuyCar(AddCar("Fute"), 0);
    AddSeries("Cup", 2);
    source.RecordResult("Cup", 0, 1);
    std::vector<uint8_t> good = Saved(source);
    // The result count therefore sits at 448, the series name at 452 and the placing count at 580.
    size_t results = kDeform;  // no deformation entries
    struct Case {
        const char* what;
        size_t      offset;
        int32_t     value;
    };
    // Each case spoils one count in an otherwise valid block. The large values also test size
    // arithmetic: 0x40000000 placings of 4 bytes are 2^32 bytes, which would wrap to 0 in 32 bits
    // and seem to fit.
    const Case cases[] = {
        {"negative car count", 4, -1},
        {"car count past the end", 4, 1000000},
        {"deformation count past the end", kDeformCount, 0x7FFFFFFF},
        {"negative deformation count", kDeformCount, -5},
        {"result count past the end", results, 99999},
        {"placing count past the end", results + 132, 0x40000000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        PutInt32(bytes, c.offset, c.value);
        CCareer career;
        CSaveReader in(bytes);
        EXPECT_FALSE(career.Load(in)) << c.what;
        EXPECT_EQ(career.m_credits, 30000) << c.what;
    }
    // Starting at 4 leaves the version intact, so the failure comes from missing data. Steps of 37
    // move the cut through all four byte alignments, and the later cuts fall after the complete
    // car record, where the car already read must still not remain in the career.
    for (size_t cut = 4; cut < good.size(); cut += 37) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(cut));
        CCareer career;
        CSaveReader in(bytes);
        EXPECT_FALSE(career.Load(in)) << cut;
        EXPECT_TRUE(career.m_cars.IsEmpty()) << cut;
    }
}

TEST_F(CareerTest, LoadedLevelsAndCurrentCarAreKeptInRange)
{
    CCareer source;
    source.BuyCar(AddCar("Fute"), 0);
    std::vector<uint8_t> bytes = Saved(source);
    // Levels run from 0 to 3, so 57 is lowered to 3 and -4 is raised to 0 while the load still
    // succeeds.
    PutInt32(bytes, kLevels + 4 * 10, 57);  // a level the car does not have
    PutInt32(bytes, kLevels + 4 * 3, -4);
    // With no deformation entries and no results, just the 4-byte result count lies between
    // kDeform and the current car.
    size_t currentCar = kDeform + 4;
    PutInt32(bytes, currentCar, 12);
    CCareer read;
    CSaveReader in(bytes);
    ASSERT_TRUE(read.Load(in));
    EXPECT_EQ(read.m_cars[0]->m_levels[10], 3);
    EXPECT_EQ(read.m_cars[0]->m_levels[3], 0);
    // Index 12 is clamped to the single owned car.
    EXPECT_EQ(read.m_currentCar, 0);
}

}  // namespace
