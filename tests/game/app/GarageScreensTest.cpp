// The career workshop's screens driven through the interface as the frame drives it: upgrades
// bought and fitted with their figures, repairs priced from damage and paid for, and the pre-race
// tuning with its gear rules, focus hand-over and saved setups that survive a restart.
#include "game/app/frontend/Garage.h"
#include "game/app/frontend/RepairsScreen.h"
#include "game/app/frontend/TuningScreens.h"
#include "game/app/frontend/UpgradesScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/race/RaceInfo.h"
#include "tests/game/data/GameFixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/support/FrontEndScreens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using C = EUpgradeCategory;

// Uses the application's own number format, so the expected texts group digits just as the screens
// do.
std::string Grouped(int value)
{
    char out[64];
    CDrivingGameApp::FormatNumber(value, out, sizeof out);
    return out;
}

// The widget of a type, failing the test (by exception) when it is missing or of another class.
template <class T> T& Must(CWidget* w)
{
    auto* typed = dynamic_cast<T*>(w);
    // A null widget also ends up here, as the cast of null is null. Throwing ends the test at
    // once, which an ASSERT in a helper could not do, and lets the result be a reference.
    if (!typed)
        throw std::runtime_error("missing widget");
    return *typed;
}
// Runs no update itself: after a step that opens or closes a screen, the caller must run one
// first, or this still sees the old top screen.
template <class T> T& Top() { return Must<T>(g_UserInterface.GetTopScreen()); }
std::string DialogText()
{
    // Throws if the top screen is not a dialog. A missing label or text gives an empty string,
    // because a std::string must not be made from null.
    CLabel* label = Must<CDialogBoxScreen>(g_UserInterface.GetTopScreen()).GetMessageLabel();
    return label && label->GetText() ? label->GetText() : "";
}
CEditCtrl& DialogEdit() { return Must<CEditCtrl>(Top<CDialogBoxScreen>().GetEditBox()); }

// A missing screen, widget or text all give an empty string, so a wrong id shows up as a failed
// comparison and not as a crash.
std::string TextOf(CWidget* screen, uint32_t id)
{
    CWidget* w = screen ? screen->GetChildById(id) : nullptr;
    return w && w->GetText() ? w->GetText() : "";
}

// A car with a real torque curve and priced stages: stage s of a category costs 300 x s, the
// engine stages add torque and 500 rpm of redline each, the transmission saves 2 steps a stage,
// the suspension lowers by 1 cm a stage.
CCarDefinition* AddWorkshopCar(const char* name)
{
    CCarDefinition* car = fixtures::AddCar(name, 8000, 2);
    car->m_params.m_torqueCurve.AddPoint(0.0f, 0.08f);
    car->m_params.m_torqueCurve.AddPoint(0.3f, 0.16f);
    car->m_params.m_torqueCurve.AddPoint(0.6f, 0.14f);
    car->m_params.m_torqueCurve.AddPoint(1.0f, 0.06f);
    car->m_params.m_redline = 6500;
    car->m_params.m_gearChangeTime = 12;
    // Starts at stage 1: stage 0 is the stock part and keeps its defaults. Stage 2 of any category
    // thus costs 600.
    for (int c = 0; c < kNumUpgradeCategories; ++c)
        for (int s = 1; s < 4; ++s) {
            UpgradeRecord& r = car->m_upgrades[c][s];
            r.Cost = 300 * s;
            std::snprintf(r.Description, sizeof r.Description, "Category %i stage %i", c, s);
        }
    for (int s = 1; s < 4; ++s) {
        // A factor, so the three stages give 1.1, 1.2 and 1.3. The redline below is added instead:
        // stage 2 makes 6500 + 1000 = 7500.
        car->m_upgrades[CategoryIndex(C::Engine)][s].PowerBandIncrease = 1.0f + 0.1f * static_cast<float>(s);
        car->m_upgrades[CategoryIndex(C::Engine)][s].RedlineIncrease = 500 * s;
        car->m_upgrades[CategoryIndex(C::Transmission)][s].ShiftTimeDecrease = 2 * s;
        // In metres, and negative because it lowers the car: stage 3 is -0.03, which the screen
        // shows as -3.00 cm.
        car->m_upgrades[CategoryIndex(C::Suspension)][s].RideHeightDecrease = -0.01f * static_cast<float>(s);
    }
    for (UpgradeRecord& r : car->m_upgrades[CategoryIndex(C::IgnitionInjector)])
        r.MaxHP = 900;
    return car;
}

// Fixture for the workshop and tuning screens: one profile with 5000 credits whose current car is
// the stock Sparrow from AddWorkshopCar. Tests open a screen, call its handlers as a key press
// would, and use Dialog and Answer for the questions that follow. The preview hooks start empty,
// and a test that cares about the preview puts in its own.
class GarageTest : public fixtures::GameDataTest {
protected:
    void SetUp() override
    {
        fixtures::GameDataTest::SetUp();
        uitest::ResetInterface();
        g_Profiles.Add(new CUserProfile);
        std::snprintf(g_Profiles[0]->m_name, sizeof g_Profiles[0]->m_name, "Ana");
        SelectProfile(0);
        m_car = AddWorkshopCar("Sparrow");
        g_CurrentCareer->BuyCar(m_car, 0);
        g_CurrentCareer->m_credits = 5000;
    }
    void TearDown() override
    {
        g_UserInterface.Restart();
        // Some tests put in lambdas that refer to their own local variables, so these must not be
        // left for a later test to call.
        g_GarageCarPreview = {};
        g_TuningScreenHooks = {};
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_playerCarParams = CCarParams();
        fixtures::GameDataTest::TearDown();
    }

    template <class T> T* Open(T* screen)
    {
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        return screen;
    }
    // Null when the top screen is not a dialog, which is how tests check that nothing was asked.
    static CDialogBoxScreen* Dialog() { return dynamic_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen()); }
    // Yes is OnAccept and No is OnBack. The update afterwards removes the dialog, so the screen
    // below is on top again. A missing dialog fails the test but returns just from this helper.
    static void Answer(bool yes)
    {
        CDialogBoxScreen* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        if (yes)
            dialog->OnAccept();
        else
            dialog->OnBack();
        g_UserInterface.Update(0.0f);
    }
    // Looked up on each call, so it follows a change of profile or of current car.
    CCareerCar* Car() const { return g_CurrentCareer->GetCurrentCar(); }

    CCarDefinition* m_car = nullptr;
};

// --- upgrades -----------------------------------------------------------------------------------

TEST(UpgradeTextTest, TitlesAndNamesOfStages)
{
    // The title and the name word the same part differently, as with "Piston" and "Pistons" or
    // "ThrottleBody" and "Throttle Body", so both forms are listed. Stage 0 reads "Stock" in
    // either.
    struct Case {
        C           category;
        int         stage;
        const char* title;
        const char* name;
    } cases[] = {
        {C::Intake, 0, "Stock Intake: Fitted", "Stock Intake"},
        {C::ThrottleBody, 1, "Stage 1 ThrottleBody: Fitted", "Stage 1 Throttle Body"},
        {C::Piston, 2, "Stage 2 Piston: Fitted", "Stage 2 Pistons"},
        {C::Engine, 0, "Stock Engine: Fitted", "Stock Engines"},
        {C::IgnitionInjector, 3, "Stage 3 Ignition & Injectors: Fitted", "Stage 3 Ignition & Injectors"},
        {C::Tyre, 3, "Stage 3 Tyres: Fitted", "Stage 3 Tyres"},
        {C::Weight, 1, "Stage 1 Weight Reduction: Fitted", "Stage 1 Weight Reduction"},
    };
    for (const Case& c : cases) {
        char title[128], name[128];
        CUpgradesScreen::StageTitle(c.category, c.stage, "Fitted", title, sizeof title);
        CUpgradesScreen::StageName(c.category, c.stage, name, sizeof name);
        EXPECT_STREQ(title, c.title);
        EXPECT_STREQ(name, c.name);
    }
}

// Goes from the groups to a category's stages: performance item k or handling item k.
void EnterCategory(CUpgradesScreen* screen, bool handling, int item)
{
    // Select takes an index into the view now showing, so this works just from the groups. It ends
    // with the category's stages on screen and the fitted one selected.
    screen->Select(handling ? 1 : 0);
    screen->OnAccept();
    screen->Select(item);
    screen->OnAccept();
}

struct PurchaseCase {
    const char* name;
    int         creditsOverCost;  // credits = stage 2's cost + this
    bool        owned;
    const char* question;         // %s: the grouped cost; empty: the insufficient message
    // Kept apart because a stage already owned is fitted without being paid for.
    bool        paid, fitted;
};

class UpgradePurchaseTest : public GarageTest, public ::testing::WithParamInterface<PurchaseCase> {};

// Offers stage 2 of the intake under the given credits and ownership, answers yes to whatever
// appears, and checks credits, fitted level, ownership and title. In the insufficient case, yes
// merely dismisses the message.
TEST_P(UpgradePurchaseTest, AsksThenPaysAndFitsOnYes)
{
    const PurchaseCase& c = GetParam();
    const int cost = 600;
    // The cases give 600, 599 and 100 credits.
    g_CurrentCareer->m_credits = cost + c.creditsOverCost;
    Car()->m_owned[CategoryIndex(C::Intake)][2] = c.owned;
    auto* screen = Open(new CUpgradesScreen);
    EnterCategory(screen, false, 0);
    ASSERT_EQ(screen->GetView(), CUpgradesScreen::FirstCategoryView);
    screen->Select(2);
    // An owned stage shows a word in place of its price.
    const std::string status = c.owned ? "Available" : Grouped(cost);
    EXPECT_EQ(TextOf(screen, 12), "Stage 2 Intake: " + status);
    EXPECT_EQ(TextOf(screen, 15), "Category 0 stage 2");

    screen->OnAccept();
    g_UserInterface.Update(0.0f);
    ASSERT_NE(Dialog(), nullptr);
    std::string expected = c.question[0] ? c.question : "You have insufficient credits to purchase this upgrade";
    // Puts the grouped cost in place of the two characters "%s"; the questions without them stay
    // as they are.
    if (const size_t at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, Grouped(cost));
    EXPECT_EQ(DialogText(), expected);
    Answer(true);
    // Starting from 600, 599 and 100 credits, this leaves 0, 599 and 100.
    EXPECT_EQ(g_CurrentCareer->m_credits, cost + c.creditsOverCost - (c.paid ? cost : 0));
    EXPECT_EQ(Car()->GetLevel(C::Intake), c.fitted ? 2 : 0);
    EXPECT_EQ(Car()->m_owned[CategoryIndex(C::Intake)][2], c.owned || c.paid ? 1 : 0);
    if (c.fitted) {
        EXPECT_EQ(TextOf(screen, 12), "Stage 2 Intake: Fitted");
        screen->Select(0);
        EXPECT_EQ(TextOf(screen, 12), "Stock Intake: Available") << "the replaced stage is kept";
    }
}

// Covers the boundary: credits equal to the cost are enough and one less is not. The third case
// has too little to buy but owns the stage, so the price must not matter. The last argument names
// the cases in the test output.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradePurchaseTest,
    ::testing::Values(PurchaseCase{"CreditsEqualCost", 0, false, "Purchase and install Stage 2 Intake for %s credits?", true, true},
                      PurchaseCase{"OneShort", -1, false, "", false, false},
                      PurchaseCase{"OwnedRefitsFree", -500, true, "Install Stage 2 Intake?", false, true}),
    [](const ::testing::TestParamInfo<PurchaseCase>& p) { return std::string(p.param.name); });

// Two ways of changing nothing: accepting the stage already fitted opens no dialog, and answering
// No to another stage leaves credits and car alone.
TEST_F(GarageTest, FittedStageAsksNothingAndNoKeepsEverything)
{
    auto* screen = Open(new CUpgradesScreen);
    EnterCategory(screen, false, 0);
    screen->OnAccept();  // the stock stage is fitted
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(Dialog(), nullptr);
    screen->Select(1);
    screen->OnAccept();
    g_UserInterface.Update(0.0f);
    Answer(false);
    EXPECT_EQ(g_CurrentCareer->m_credits, 5000);
    EXPECT_EQ(Car()->GetLevel(C::Intake), 0);
}

TEST_F(GarageTest, EngineStagesDrawTheCandidateOnTheChart)
{
    auto* screen = Open(new CUpgradesScreen);
    EnterCategory(screen, false, 7);  // engine components
    EXPECT_TRUE(screen->IsChartShown());
    // Labels 6 and 10 describe the fitted curve, 8, 9 and 11 the candidate.
    const std::string currentPower = TextOf(screen, 6);
    EXPECT_EQ(TextOf(screen, 8), currentPower) << "the fitted stage is its own candidate";
    EXPECT_EQ(TextOf(screen, 10), "Redline: 6500 RPM");

    screen->Select(2);
    // The stock 6500 plus 1000 for stage 2; the fitted figure must not move while a stage is
    // merely selected.
    EXPECT_EQ(TextOf(screen, 11), "Redline: 7500 RPM");
    EXPECT_EQ(TextOf(screen, 10), "Redline: 6500 RPM");
    EXPECT_NE(TextOf(screen, 8), currentPower);
    float hp = 0, torque = 0, fittedHp = 0, fittedTorque = 0;
    int hpRpm = 0, torqueRpm = 0, fittedHpRpm = 0, fittedTorqueRpm = 0;
    CDrivingGameApp::GetPeakPowerTorque(&screen->CandidateCurve(), hp, hpRpm, torque, torqueRpm);
    CDrivingGameApp::GetPeakPowerTorque(&screen->CurrentCurve(), fittedHp, fittedHpRpm, fittedTorque, fittedTorqueRpm);
    EXPECT_GT(hp, fittedHp) << "a wider band makes its peak higher up";
    EXPECT_GT(torqueRpm, fittedTorqueRpm);
    char line[128];
    // Both figures are cut to whole numbers, but the metric one comes from the uncut torque: 100.9
    // prints as 100 and 136, whereas converting the already cut 100 would print 135.
    std::snprintf(line, sizeof line, "Max Torque: %i ft-lb / %i nm @ %i RPM", static_cast<int>(torque),
                  static_cast<int>(torque * 1.356f), torqueRpm);
    EXPECT_EQ(TextOf(screen, 9), line);
    // The title sits beside the chart while it shows, centred across the screen when not.
    EXPECT_GT(screen->GetChildById(12)->GetLeft(), screen->GetChildById(5)->GetRight());

    screen->OnAccept();
    g_UserInterface.Update(0.0f);
    Answer(true);
    EXPECT_EQ(Car()->GetLevel(C::Engine), 2);
    EXPECT_EQ(TextOf(screen, 10), "Redline: 7500 RPM") << "the fitted curve is the bought one now";

    screen->OnBack();
    EXPECT_EQ(screen->GetView(), CUpgradesScreen::Performance);
    EXPECT_EQ(screen->GetSelection(), 7) << "back to the category's item";
    EXPECT_FALSE(screen->IsChartShown());
    EXPECT_EQ(screen->GetChildById(12)->GetLeft(), 0);
}

TEST_F(GarageTest, OtherCategoriesShowTheirChangeInsteadOfTheChart)
{
    // Set before the screen opens, so that stage 1 is the one the others are compared with.
    Car()->m_levels[CategoryIndex(C::Transmission)] = 1;
    auto* screen = Open(new CUpgradesScreen);
    EnterCategory(screen, false, 4);  // transmission
    EXPECT_EQ(screen->GetSelection(), 1) << "the fitted stage is selected";
    EXPECT_FALSE(screen->IsChartShown());
    EXPECT_EQ(TextOf(screen, 14), "Gear Shift Time 0.0 sec");
    screen->Select(3);
    EXPECT_FALSE(screen->IsChartShown());
    // Stage 3 saves 6 steps against the fitted stage's 2. Those 4 steps make 0.08 seconds, or 0.02
    // a step; going back to stock below loses 2 steps, hence +0.04.
    EXPECT_EQ(TextOf(screen, 14), "Gear Shift Time -0.08 sec");
    screen->Select(0);
    EXPECT_EQ(TextOf(screen, 14), "Gear Shift Time +0.04 sec");
    screen->OnBack();

    // The second Back, from the performance items to the groups, where EnterCategory has to start.
    screen->OnBack();
    EnterCategory(screen, true, 3);  // weight
    screen->Select(1);
    // The test car's weight stages reduce nothing, so both lines show the same weight: 1400 kg
    // times 2.2 is 3080 lbs.
    EXPECT_EQ(TextOf(screen, 13), "Current Weight 1400 kg / 3080 lbs");
    EXPECT_EQ(TextOf(screen, 14), "New Weight 1400 kg / 3080 lbs");
}

TEST_F(GarageTest, SuspensionStagesLowerThePreviewUntilLeft)
{
    std::vector<float> drops;
    // Set before the screen opens, because the screen makes its preview through this hook.
    g_GarageCarPreview.create = [] { return new CWidget; };
    g_GarageCarPreview.show = [&drops](CWidget*, const CCareerCar* car, float drop) {
        EXPECT_NE(car, nullptr);
        drops.push_back(drop);
    };
    auto* screen = Open(new CUpgradesScreen);
    ASSERT_NE(screen->GetPreview(), nullptr);
    EnterCategory(screen, true, 0);  // suspension
    // Forgets the calls made while opening and entering the category, so that what remains is one
    // for each Select and one for leaving.
    drops.clear();
    screen->Select(2);
    screen->Select(3);
    EXPECT_EQ(TextOf(screen, 14), "Ride Height -3.00 cm");
    screen->OnBack();
    ASSERT_EQ(drops.size(), 3u);
    EXPECT_FLOAT_EQ(drops[0], -0.02f);
    EXPECT_FLOAT_EQ(drops[1], -0.03f);
    EXPECT_FLOAT_EQ(drops[2], 0.0f) << "leaving the category restores the fitted height";
}

// Back from the top view leaves the workshop, whereas deeper down it moves up one view.
TEST_F(GarageTest, BackFromTheGroupsGoesToTheHub)
{
    auto* screen = Open(new CUpgradesScreen);
    screen->OnBack();
    EXPECT_TRUE(screen->IsClosed());
    EXPECT_EQ(screens::OnTop(), "career hub");
}

// --- repairs ------------------------------------------------------------------------------------

struct DamageCase {
    const char* name;
    // By index: 0 engine, 1 radiator, 2 transmission, 3 to 6 suspension, 7 to 10 body. Values a
    // case leaves out are zero.
    float       damage[kNumCarDamageValues];
    int         repair;
    int         price;
    // The damage label: 9 body, 10 engine, 11 radiator, 12 transmission, 13 suspension.
    uint32_t    labelId;
    const char* label;
};

class RepairPriceTest : public GarageTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RepairPriceTest, PricesAndFiguresFromDamage)
{
    const DamageCase& c = GetParam();
    std::memcpy(Car()->m_damage.values, c.damage, sizeof c.damage);
    auto* screen = Open(new CRepairsScreen);
    EXPECT_EQ(CRepairsScreen::Price(Car(), c.repair), c.price);
    // Price labels follow the order of the repairs, starting at 14 for the body, so the one for
    // all repairs is 19.
    EXPECT_EQ(TextOf(screen, static_cast<uint32_t>(14 + c.repair - CRepairsScreen::Body)), Grouped(c.price));
    EXPECT_EQ(TextOf(screen, c.labelId), c.label);
    int sum = 0;
    // The price of everything is the sum of the parts' whole prices, so rounding is done part by
    // part and the figures on screen add up.
    for (int r = CRepairsScreen::Body; r < CRepairsScreen::All; ++r)
        sum += CRepairsScreen::Price(Car(), r);
    EXPECT_EQ(CRepairsScreen::Price(Car(), CRepairsScreen::All), sum);
    EXPECT_EQ(TextOf(screen, 19), Grouped(sum));
}

// The body uses the mean of its four values: (0.2 + 0.4 + 0.6 + 1.0) / 4 = 0.55, which is 55% and
// 275 credits. The tiny engine damage rounds to 0% on the label yet still costs 1 credit, so a car
// can show no damage and have something to repair.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairPriceTest,
    ::testing::Values(
        DamageCase{"BodyMean", {0, 0, 0, 0, 0, 0, 0, 0.2f, 0.4f, 0.6f, 1.0f}, CRepairsScreen::Body, 275, 9, "Body Damage 55%"},
        DamageCase{"TinyEngineStillCosts", {0.0003f}, CRepairsScreen::Engine, 1, 10, "Engine Damage 0%"},
        DamageCase{"Radiator", {0, 0.5f}, CRepairsScreen::Radiator, 375, 11, "Radiator Damage 50%"},
        DamageCase{"Transmission", {0, 0, 0.25f}, CRepairsScreen::Transmission, 250, 12, "Transmission Damage 25%"},
        DamageCase{"SuspensionCappedPrice", {0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f}, CRepairsScreen::Suspension, 1200, 13,
                   "Suspension Damage 100%"},
        DamageCase{"Undamaged", {}, CRepairsScreen::All, 0, 9, "Body Damage 0%"}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

// Goes through the single repairs and the one for all of them: with nothing to repair, no command
// may open a dialog.
TEST_F(GarageTest, UndamagedCarAsksNothing)
{
    auto* screen = Open(new CRepairsScreen);
    for (int id = CRepairsScreen::Body; id <= CRepairsScreen::All; ++id) {
        screen->OnCommand(id);
        g_UserInterface.Update(0.0f);
        EXPECT_EQ(Dialog(), nullptr) << id;
    }
}

// Tries a repair with one credit too few, then pays for the body, refuses the rest once and
// finally accepts it, following the credits from 900 to 650 to 150.
TEST_F(GarageTest, RepairIsPaidOnlyWhenAffordedAndAccepted)
{
    float* d = Car()->m_damage.values;
    d[7] = d[8] = d[9] = d[10] = 0.5f;  // body: 250 credits
    d[0] = 0.1f;                         // engine: 500 credits
    // A dent in the body, to show that a body repair also straightens the shape and not just the
    // damage figures.
    Car()->m_deformation.Add(DeformationWeight{0.2f, 0.7f, 0.1f});
    int cleared = 0;
    g_GarageCarPreview.create = [] { return new CWidget; };
    g_GarageCarPreview.clearDeformation = [&cleared](CWidget*) { ++cleared; };

    // One credit short of the body's 250.
    g_CurrentCareer->m_credits = 249;
    auto* screen = Open(new CRepairsScreen);
    screen->OnCommand(CRepairsScreen::Body);
    g_UserInterface.Update(0.0f);
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_EQ(DialogText(), "You have insufficient credits to perform this repair");
    Answer(true);
    EXPECT_EQ(g_CurrentCareer->m_credits, 249);
    EXPECT_FLOAT_EQ(d[7], 0.5f);

    g_CurrentCareer->m_credits = 900;
    screen->OnCommand(CRepairsScreen::Body);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(DialogText(), "Repair body damage for " + Grouped(250) + " credits?");
    Answer(true);
    EXPECT_EQ(g_CurrentCareer->m_credits, 650);
    for (int i = 7; i < 11; ++i)
        EXPECT_EQ(d[i], 0.0f);
    EXPECT_FLOAT_EQ(d[0], 0.1f) << "only the body";
    // All of the weight is back on the first shape, where the dent had left 0.2.
    EXPECT_FLOAT_EQ(Car()->m_deformation[0].x, 1.0f);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(TextOf(screen, 9), "Body Damage 0%");
    EXPECT_EQ(TextOf(screen, 2), "Your Credits: 650");

    // The body is whole by now, so this covers the engine alone: 500 of the 650 credits.
    screen->OnCommand(CRepairsScreen::All);
    g_UserInterface.Update(0.0f);
    Answer(false);
    EXPECT_EQ(g_CurrentCareer->m_credits, 650) << "No pays nothing";
    screen->OnCommand(CRepairsScreen::All);
    g_UserInterface.Update(0.0f);
    Answer(true);
    EXPECT_EQ(g_CurrentCareer->m_credits, 150);
    EXPECT_EQ(d[0], 0.0f);

    // What was paid for is saved: a restart finds the repaired car and the credits.
    DeleteProfiles();
    // The profiles in memory are gone, so these figures can come just from what the repair itself
    // saved.
    ASSERT_TRUE(LoadProfiles());
    SelectProfile(0);
    EXPECT_EQ(g_CurrentCareer->m_credits, 150);
    EXPECT_EQ(g_CurrentCareer->GetCurrentCar()->m_damage.values[0], 0.0f);
}

// --- tuning -------------------------------------------------------------------------------------

class TuningTest : public GarageTest {
protected:
    // Adds a race on top of the workshop's career. The tuning screen edits a copy of
    // g_RaceInfo.m_playerCarParams, so those must be filled before it opens.
    void SetUp() override
    {
        GarageTest::SetUp();
        m_car->m_params.m_numGears = 5;
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.AddDriver("Ana", m_car, 0, false, -1);
        g_RaceInfo.m_playerCarParams = m_car->m_params;
        // Differs from the mass in the car's definition, so a test can tell whether loading or
        // resetting a setup overwrote more than the tuning.
        g_RaceInfo.m_playerCarParams.m_mass = 1200;  // an upgraded car
        // Stands in for the pre-race screen and counts how often tuning hands control back. The
        // base TearDown empties the hook, which refers to this fixture.
        g_TuningScreenHooks.showPreRaceScreen = [this] { ++m_preRaceShown; };
    }
    CTuningScreen* OpenHost()
    {
        auto* host = Open(new CTuningScreen);
        g_UserInterface.Update(0.0f);  // the first panel is queued by OnOpened
        return host;
    }
    // Acts as the selector would: 0 is alignment, 1 gear ratios, 2 load and save. Top throws if
    // another panel arrives, so the result is not null.
    template <class T> T* ShowPanel(CTuningScreen* host, int choice)
    {
        host->OnValueChanged(1, choice, 0);
        g_UserInterface.Update(0.0f);
        return &Top<T>();
    }
    // Saves through the panel's dialog. A null name accepts the suggested one, the car's name with
    // the next number.
    void SaveSetup(CLoadSaveTuningScreen* panel, const char* name)
    {
        panel->OnCommand(CLoadSaveTuningScreen::Save);
        g_UserInterface.Update(0.0f);
        ASSERT_NE(Dialog(), nullptr);
        if (name)
            DialogEdit().SetText(name);
        Answer(true);
    }
    int m_preRaceShown = 0;
};

TEST(GearRuleTest, NeighboursAndLimitsBoundEachGear)
{
    CCarParams p;  // 2.95, 1.94, 1.34, 1.0, 0.73
    // Gears count from 0, so gear 1 is the second. The gap is 0.07: with first at 2.95 and third
    // at 1.34, second may lie between 1.41 and 2.88.
    struct Case {
        int   gear;
        float asked, got;
    } cases[] = {
        {1, 3.00f, 2.88f},  // above first gear less the gap
        {1, 1.20f, 1.41f},  // below third gear plus the gap
        {0, 9.00f, 5.00f},  // the ceiling
        {4, 0.10f, 0.25f},  // the floor
        {2, 1.50f, 1.50f},  // free between its neighbours
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CGearRatiosScreen::Constrain(p, c.gear, c.asked), c.got, 1e-5f) << c.gear << " " << c.asked;
    // Forward gears start at slot 2 of the array. With first at 1.0 and third at 1.2 the limits
    // cross: at most 0.93 and at least 1.27.
    p.m_gearRatios[2 + 0] = 1.0f;
    p.m_gearRatios[2 + 2] = 1.2f;
    EXPECT_NEAR(CGearRatiosScreen::Constrain(p, 1, 1.1f), 1.27f, 1e-5f) << "the gear above wins when both bind";
}

TEST_F(TuningTest, GearSlidersSnapAndFinalDriveIsFree)
{
    auto* host = OpenHost();
    ASSERT_NE(dynamic_cast<CWheelAlignmentScreen*>(g_UserInterface.GetTopScreen()), nullptr) << "alignment first";
    auto* gears = ShowPanel<CGearRatiosScreen>(host, 1);
    ASSERT_NE(gears, nullptr);
    EXPECT_EQ(host->GetChildById(3)->GetColour(), CTuningScreen::kWhite);
    EXPECT_EQ(host->GetChildById(2)->GetColour(), CTuningScreen::kGrey);
    // Sliders have the ids 100 to 104 for the car's five gears, and a sixth must not exist.
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(gears->GetChildById(static_cast<uint32_t>(100 + i)), nullptr);
    EXPECT_EQ(gears->GetChildById(105), nullptr);
    EXPECT_EQ(TextOf(gears, 201), "1.94");

    auto* second = &Must<CScrollyBar>(gears->GetChildById(101));
    // A slider holds a hundred times its ratio. The bar is moved first and the handler then told
    // the new and old values, so the handler must also push the bar back: 3.00 is over the limit,
    // so it returns to 288.
    second->SetValue(300);
    gears->OnValueChanged(101, 300, 194);
    // Slot 3 is the second gear, as the forward gears begin at slot 2.
    EXPECT_NEAR(host->Edited().m_gearRatios[3], 2.88f, 1e-5f);
    EXPECT_EQ(second->GetValue(), 288);
    EXPECT_EQ(TextOf(gears, 201), "2.88");
    // The final drive has no neighbours to stay clear of, so it takes the full 5.0.
    gears->OnValueChanged(1, 500, 308);
    EXPECT_FLOAT_EQ(host->Edited().m_finalDrive, 5.0f);

    // Cancel keeps the race as it was; Apply gives the race and its car the edit.
    host->Cancel();
    EXPECT_FLOAT_EQ(g_RaceInfo.m_playerCarParams.m_gearRatios[3], 1.94f);
    EXPECT_EQ(m_preRaceShown, 1);
    // The global is cleared by Cancel itself, before any update, so a new host can be opened
    // straight away.
    EXPECT_EQ(g_TuningScreen, nullptr);

    host = OpenHost();
    gears = ShowPanel<CGearRatiosScreen>(host, 1);
    // Fifth gear to 0.60, which lies between the floor and fourth gear less the gap and is kept
    // unchanged.
    gears->OnValueChanged(104, 60, 73);
    gears->OnAccept();
    EXPECT_FLOAT_EQ(g_RaceInfo.m_playerCarParams.m_gearRatios[6], 0.6f);
    EXPECT_EQ(m_preRaceShown, 2);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 0) << "host and panel are gone";
}

TEST_F(TuningTest, FocusPassesBetweenSelectorAndPanel)
{
    auto* host = OpenHost();
    auto* gears = ShowPanel<CGearRatiosScreen>(host, 1);
    CWidget* selector = host->GetChildById(1);
    EXPECT_TRUE(selector->IsFocused());
    g_UserInterface.HandleInput(uitest::Keys({uikey::kDown}));
    // An empty set of keys is the release, so that the next Down counts as a new press.
    g_UserInterface.HandleInput(uitest::Keys({}));
    EXPECT_FALSE(selector->IsFocused());
    EXPECT_TRUE(gears->GetChildById(1)->IsFocused()) << "down from the selector enters the panel";
    gears->ClearChildFocus();
    // Puts the focus on the last slider by hand, rather than stepping through all those above it.
    gears->GetChildById(104)->SetFocus(true);
    g_UserInterface.HandleInput(uitest::Keys({uikey::kDown}));
    g_UserInterface.HandleInput(uitest::Keys({}));
    EXPECT_FALSE(gears->GetChildById(104)->IsFocused());
    EXPECT_TRUE(selector->IsFocused()) << "down from the fifth gear returns to the selector";
}

TEST_F(TuningTest, WheelAlignmentSlidersEditTenthsOfADegree)
{
    auto* host = OpenHost();
    auto* align = &Top<CWheelAlignmentScreen>();
    ASSERT_NE(align, nullptr);
    // The camber is held as positive 2.0 but shown with a minus sign; toe, checked further down,
    // keeps the sign it is stored with.
    EXPECT_EQ(TextOf(align, 6), "-2.0");
    EXPECT_EQ(Must<CScrollyBar>(align->GetChildById(3)).GetValue(), 50);
    // Sliders hold tenths: 35 becomes 3.5 degrees, and -12 for the toe becomes -1.2.
    align->OnValueChanged(1, 35, 20);
    align->OnValueChanged(4, -12, 0);
    EXPECT_FLOAT_EQ(host->Edited().m_frontCamber, 3.5f);
    EXPECT_EQ(TextOf(align, 6), "-3.5");
    EXPECT_FLOAT_EQ(host->Edited().m_frontToe, -1.2f);
    EXPECT_EQ(TextOf(align, 9), "-1.2");
}

// Saves an edited setup, drops and reloads the profiles, then loads the setup into a host that was
// put back to the race's values, so what comes back can have come just from the file. Deleting it
// at the end must leave nothing behind.
TEST_F(TuningTest, SavedSetupsComeBackWithTheirGearingAfterARestart)
{
    auto* host = OpenHost();
    host->Edited().m_caster = 7.5f;
    // Slot 2 is first gear.
    host->Edited().m_gearRatios[2] = 3.4f;
    host->Edited().m_finalDrive = 4.1f;
    auto* panel = ShowPanel<CLoadSaveTuningScreen>(host, 2);
    ASSERT_NE(panel, nullptr);
    panel->OnCommand(CLoadSaveTuningScreen::Save);
    g_UserInterface.Update(0.0f);
    EXPECT_STREQ(DialogEdit().GetText(), "Sparrow1") << "the car's name and the next number";
    Answer(true);
    ASSERT_EQ(g_CurrentProfile->m_setups.GetSize(), 1);
    EXPECT_STREQ(g_CurrentProfile->m_setups[0].m_setupName, "Sparrow1");
    EXPECT_STREQ(g_CurrentProfile->m_setups[0].m_carName, "Sparrow");

    // A restart reads the setup back from the profile file.
    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    SelectProfile(0);
    ASSERT_EQ(g_CurrentProfile->m_setups.GetSize(), 1);

    host->Edited() = g_RaceInfo.m_playerCarParams;  // the car as it races now
    panel->OnCommand(CLoadSaveTuningScreen::Load);
    g_UserInterface.Update(0.0f);
    auto* select = &Top<CTuningSelectScreen>();
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(select->GetList()->GetRowCount(), 1);
    EXPECT_STREQ(select->GetList()->GetCell(0, 0), "Sparrow1");
    select->OnAccept();
    g_UserInterface.Update(0.0f);
    EXPECT_FLOAT_EQ(host->Edited().m_caster, 7.5f);
    EXPECT_FLOAT_EQ(host->Edited().m_gearRatios[2], 3.4f) << "its own gear ratios, not the defaults";
    EXPECT_FLOAT_EQ(host->Edited().m_finalDrive, 4.1f);
    // A setup carries the tuning alone, so the upgraded mass and the torque curve must survive
    // loading it.
    EXPECT_EQ(host->Edited().m_mass, 1200) << "the rest stays the car's";
    EXPECT_GT(host->Edited().m_torqueCurve.GetPointCount(), 0);

    // Delete asks by name, then removes it and its gearing.
    panel->OnCommand(CLoadSaveTuningScreen::Delete);
    g_UserInterface.Update(0.0f);
    Top<CTuningSelectScreen>().OnAccept();
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(DialogText(), "Delete the tuning setup Sparrow1?");
    Answer(true);
    EXPECT_EQ(g_CurrentProfile->m_setups.GetSize(), 0);
    // The gearing is kept among the options' named values and not in the setup list, so deletion
    // has to clear both places.
    EXPECT_EQ(g_CurrentOptions->m_namedValues.GetSize(), 0);
}

// The limit and the lists go by car name, so a setup for another car must neither be offered nor
// use up a place.
TEST_F(TuningTest, EightSetupsACarAndOtherCarsDoNotCount)
{
    CCarParams other;
    std::snprintf(other.m_carName, sizeof other.m_carName, "Mule");
    std::snprintf(other.m_setupName, sizeof other.m_setupName, "MuleRace");
    AddTuningSetup(other);
    auto* host = OpenHost();
    auto* panel = ShowPanel<CLoadSaveTuningScreen>(host, 2);
    panel->OnCommand(CLoadSaveTuningScreen::Load);
    g_UserInterface.Update(0.0f);
    // The profile does hold a setup, but it is the Mule's.
    EXPECT_EQ(DialogText(), "There are no saved setups for this car available to load");
    Answer(true);
    for (int i = 0; i < 8; ++i)
        SaveSetup(panel, nullptr);
    // Eight for this car plus the Mule's, which was added first, so the eighth Sparrow setup is at
    // index 8.
    EXPECT_EQ(g_CurrentProfile->m_setups.GetSize(), 9);
    EXPECT_STREQ(g_CurrentProfile->m_setups[8].m_setupName, "Sparrow8");
    panel->OnCommand(CLoadSaveTuningScreen::Save);
    g_UserInterface.Update(0.0f);
    // At the limit the dialog is a plain message without a name to type, and accepting it must
    // save nothing.
    EXPECT_FALSE(Top<CDialogBoxScreen>().GetEditBox() && Top<CDialogBoxScreen>().GetEditBox()->IsVisible());
    EXPECT_NE(DialogText().find("Maximum number of setups"), std::string::npos);
    Answer(true);
    EXPECT_EQ(g_CurrentProfile->m_setups.GetSize(), 9);

    panel->OnCommand(CLoadSaveTuningScreen::Delete);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(Top<CTuningSelectScreen>().GetList()->GetRowCount(), 8);
}

// Edits camber, a gear and the final drive, then resets. The tuning returns to the figures in the
// car's definition, while the mass of 1200 set in SetUp stays.
TEST_F(TuningTest, ResetGoesBackToTheCarsTuningButKeepsItsUpgrades)
{
    auto* host = OpenHost();
    host->Edited().m_frontCamber = 4.0f;
    host->Edited().m_gearRatios[4] = 1.6f;
    host->Edited().m_finalDrive = 4.5f;
    auto* panel = ShowPanel<CLoadSaveTuningScreen>(host, 2);
    panel->OnCommand(CLoadSaveTuningScreen::Reset);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(DialogText(), "Reset all tuning paramters to default settings?");
    Answer(true);
    EXPECT_FLOAT_EQ(host->Edited().m_frontCamber, m_car->m_params.m_frontCamber);
    EXPECT_FLOAT_EQ(host->Edited().m_gearRatios[4], m_car->m_params.m_gearRatios[4]);
    EXPECT_FLOAT_EQ(host->Edited().m_finalDrive, m_car->m_params.m_finalDrive);
    EXPECT_EQ(host->Edited().m_mass, 1200);
}

}  // namespace
