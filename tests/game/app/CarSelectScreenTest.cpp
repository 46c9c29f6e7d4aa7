// Car selection in its situations as the title, the hub and the series entry open it: which cars
// it lists, where it opens, wrapping through cars and skins, taking a car for a quick race,
// buying one at the dealer, and where Accept and Back lead.
#include "game/app/frontend/CarSelectScreen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/HubScreen.h"
#include "game/app/frontend/PreviewWidgets.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ListWidgets.h"
#include "tests/support/FrontEndScreens.h"

namespace {

// One car as the tests expect to find it. A position in skins is the skin number used below, so
// the Vortex's skin 2 is Nero. The class also feeds the year and the mass: the Mule's class 4
// gives 1994 and 1400 kg.
struct FixtureCar {
    const char* name;
    int         price;
    int         carClass;
    const char* country;
    bool        utility;
    std::vector<const char*> skins;
};

// Listed out of price order on purpose.
const FixtureCar kCars[] = {
    {"Vortex", 52000, 0, "IT", false, {"Stock", "Rosso", "Nero"}},
    {"Mule", 9000, 4, "US", true, {"Stock", "Forest"}},
    {"Kestrel", 24000, 2, "DE", false, {"Stock", "Claret", "Pewter"}},
    {"Sparrow", 14000, 3, "DE", false, {"Stock"}},
};

// Gives each test a fresh interface, the four cars above and one selected profile. Cars, profiles,
// race info and the interface are globals, so whatever a test leaves in them has to be cleared
// before the next one.
class CarSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        for (const FixtureCar& c : kCars) {
            auto* car = new CCarDefinition;
            std::snprintf(car->m_folder, sizeof(car->m_folder), "data\\cars\\%s", c.name);
            std::snprintf(car->m_displayName, sizeof(car->m_displayName), "%s", c.name);
            std::snprintf(car->m_countryCode, sizeof(car->m_countryCode), "%s", c.country);
            car->m_price = c.price;
            car->m_carClass = c.carClass;
            car->m_utility = c.utility;
            // Two doors make a car a Coupe on the sheet, unless it is a utility.
            car->m_doors = 2;
            car->m_year = 1990 + c.carClass;
            car->m_params.m_mass = 1000 + c.carClass * 100;
            // The curve peaks at 0.2 in its middle, which the sheet shows as 200 ft-lb at 5000
            // RPM.
            for (float x : {0.0f, 0.5f, 1.0f})
                car->m_params.m_torqueCurve.AddPoint(x, x == 0.5f ? 0.2f : 0.1f);
            for (const char* s : c.skins) {
                // Skins are added in table order, which is what makes their positions usable as
                // skin numbers.
                auto* skin = new CCarDefinition::CarSkin;
                skin->name = s;
                skin->colour = 0xFF102030;
                car->m_skins.Add(skin);
            }
            car->m_meshLoaded = true;  // its skins are known, as after a race loaded the car
            for (CArray<UpgradeRecord>& table : car->m_upgrades)
                table.Add(UpgradeRecord{});
            g_CarDefinitions.Add(car);
        }
        // The profile must be added before it is selected by index. The tests then use
        // g_CurrentCareer and g_CurrentOptions without a null check, and the name "Ines" comes
        // back as the driver's name in the quick race.
        auto* profile = new CUserProfile;
        std::snprintf(profile->m_name, sizeof(profile->m_name), "Ines");
        g_Profiles.Add(profile);
        SelectProfile(0);
    }
    void TearDown() override
    {
        // The screens go first, while the cars and profiles they show still exist. Profiles go
        // before the car definitions because the cars in a career point at those definitions.
        g_UserInterface.Restart();
        DeleteProfiles();
        DeleteCarDefinitions();
        // The driver entries may still point at a car just deleted, so the count is zeroed to keep
        // them out of the next test.
        g_RaceInfo.m_driverCount = 0;
        g_IsCareer = false;
    }

    CCarDefinition* Car(const char* name) const { return FindCarDefinition(name); }

    // Appends to the career, so the order of the calls decides each car's career index, whatever
    // its price.
    void Own(const char* name, int skin)
    {
        g_CurrentCareer->m_cars.Add(new CCareerCar(Car(name), skin));
    }

    // Queues the screen and runs one frame, so that a test can read its entries and labels at
    // once. It returns the concrete type. Anything that must be set before the screen appears,
    // such as the dealer mode or the follow-up screens, is set before this call.
    template <class Screen>
    Screen* Open(Screen* screen)
    {
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        return screen;
    }

    // Lists the names in display order, so a test can check choice and order in one comparison.
    static std::vector<std::string> Names(const CCarSelectScreen& s)
    {
        std::vector<std::string> out;
        for (int i = 0; i < s.GetEntryCount(); ++i)
            out.push_back(s.GetEntry(i).car->DisplayName());
        return out;
    }

    // The screen the interface shows once queued screens are stacked.
    CWidget* Top()
    {
        // Reading the top screen advances the interface by two frames. A state that must be seen
        // before a dialog or a following screen appears has to be checked before calling this.
        g_UserInterface.Update(0.0f);
        g_UserInterface.Update(0.0f);
        return g_UserInterface.GetTopScreen();
    }

    // Moves one step whatever the size of delta; only its sign counts. A failed ASSERT here
    // returns from this helper alone, and the calling test goes on.
    void Step(CCarSelectScreen& s, uint32_t scroll, int delta)
    {
        auto* bar = dynamic_cast<CScrollyBar*>(s.GetChildById(scroll));
        ASSERT_NE(bar, nullptr);
        if (delta > 0)
            bar->Increment();
        else
            bar->Decrement();
    }

    // Holds the folder the profiles file is written to. As a member it exists before SetUp and
    // outlives TearDown.
    fixtures::SaveHome m_home;
};

// One way of opening the list: restricted passes the class filter and ownedOnly lists the career's
// cars instead of the whole catalogue.
struct ListCase {
    const char*              situation;
    bool                     restricted;
    bool                     ownedOnly;
    std::vector<std::string> expected;
};

// Joins the shared set-up with a ListCase parameter, so SetUp and TearDown run around every case.
class CarListTest : public CarSelectTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CarListTest, ListsTheCarsOfItsSituationInPriceOrder)
{
    const ListCase& c = GetParam();
    // Owned in an order unlike their prices; the Vortex is not allowed by the series.
    Own("Vortex", 2);
    // The career order is now Vortex 0, Sparrow 1, Kestrel 2, while the garage lists Sparrow,
    // Kestrel, Vortex. An entry's position and its career index therefore differ for all three.
    Own("Sparrow", 0);
    Own("Kestrel", 1);
    SeriesCarFilter filter;
    // Both ends are included: the Kestrel is class 2 and the Mule class 4. The Vortex, class 0,
    // falls outside.
    filter.minClass = 2;
    filter.maxClass = 4;
    filter.utilityOnly = false;
    auto* screen = Open(new CCarSelectScreen(c.restricted ? &filter : nullptr, c.ownedOnly, true));
    EXPECT_EQ(Names(*screen), c.expected) << c.situation;
    for (int i = 0; i < screen->GetEntryCount(); ++i) {
        const CarSelectEntry& e = screen->GetEntry(i);
        EXPECT_EQ(e.owned, c.ownedOnly);
        // careerIndex must lead back to the same car in the career: entry 0 is the Sparrow, with
        // career index 1. The ASSERT keeps a negative index from being used below.
        if (c.ownedOnly) {
            ASSERT_GE(e.careerIndex, 0);
            EXPECT_EQ(g_CurrentCareer->m_cars[e.careerIndex]->m_definition, e.car) << "index into the career's list";
            EXPECT_EQ(e.skin, g_CurrentCareer->m_cars[e.careerIndex]->m_skin) << "owned cars keep their skin";
        } else {
            // Cars not listed from the career start at their first skin, even when the player owns
            // the same model in another one.
            EXPECT_EQ(e.skin, 0);
        }
    }
    // The skin of an owned car is fixed, so its scroller is hidden.
    EXPECT_EQ(screen->GetChildById(CCarSelectScreen::SkinScrollId)->IsVisible(), !c.ownedOnly);
}

// By price the cars run 9,000, 14,000, 24,000 and 52,000. In the last case both limits apply: the
// Mule drops out because it is not owned and the Vortex because of its class.
INSTANTIATE_TEST_SUITE_P(
    Situations, CarListTest,
    ::testing::Values(ListCase{"quick race and dealer", false, false, {"Mule", "Sparrow", "Kestrel", "Vortex"}},
                      ListCase{"garage", false, true, {"Sparrow", "Kestrel", "Vortex"}},
                      ListCase{"series entry, all cars", true, false, {"Mule", "Sparrow", "Kestrel"}},
                      ListCase{"series entry, owned cars", true, true, {"Sparrow", "Kestrel"}}));

TEST_F(CarSelectTest, TheSeriesRestrictionChecksCountryAndUtilityToo)
{
    SeriesCarFilter germans;
    // Lower case on purpose: the cars carry "DE", so the comparison must ignore case. The class
    // range keeps its defaults, which let classes 2 and 3 through.
    std::snprintf(germans.countryCode, sizeof(germans.countryCode), "de");
    EXPECT_EQ(Names(*Open(new CCarSelectScreen(&germans, false, true))), (std::vector<std::string>{"Sparrow", "Kestrel"}));
    // Clears the first screen away so that the second list opens on a fresh interface.
    uitest::ResetInterface();
    SeriesCarFilter utility;
    utility.utilityOnly = true;
    EXPECT_EQ(Names(*Open(new CCarSelectScreen(&utility, false, true))), (std::vector<std::string>{"Mule"}));
}

TEST_F(CarSelectTest, TheGarageOpensOnTheCurrentCarNotOnItsCareerPositionInPriceOrder)
{
    Own("Vortex", 2);
    Own("Sparrow", 0);
    Own("Kestrel", 1);
    g_CurrentCareer->SelectCar(0);  // the Vortex: last in price order, first in the career
    auto* garage = Open(new CCarSelectScreen(nullptr, true, true));
    // Stops here on a wrong count, before the selected index is used on the list.
    ASSERT_EQ(garage->GetEntryCount(), 3);
    EXPECT_STREQ(garage->GetEntry(garage->GetSelected()).car->DisplayName(), "Vortex");
    EXPECT_EQ(garage->GetPreview()->GetCar(), Car("Vortex"));
    // The career's skin number must reach both the preview and the label: skin 2 of the Vortex is
    // Nero.
    EXPECT_EQ(garage->GetPreview()->GetSkin(), 2);
    EXPECT_STREQ(garage->LabelText(CCarSelectScreen::SkinNameId), "Nero");
    EXPECT_FALSE(garage->GetChildById(CCarSelectScreen::CreditsId)->IsVisible());

    // The dealer and a restricted list start at the cheapest car whatever is current.
    uitest::ResetInterface();
    // The mode is set before opening, because the first display already depends on it. The Vortex
    // is still the current car, yet selection starts at 0. No credits have been spent, so the
    // label shows the starting sum, grouped by thousands.
    auto* dealer = new CCarSelectScreen(nullptr, false, true);
    dealer->SetMode(CCarSelectScreen::Dealer);
    Open(dealer);
    EXPECT_EQ(dealer->GetSelected(), 0);
    EXPECT_TRUE(dealer->GetChildById(CCarSelectScreen::CreditsId)->IsVisible());
    EXPECT_STREQ(dealer->LabelText(CCarSelectScreen::CreditsId), "Your Credits: 30,000");
}

TEST_F(CarSelectTest, StepsWrapAroundBothEndsForCarsAndSkins)
{
    auto* screen = Open(new CCarSelectScreen(nullptr, false, false));
    ASSERT_EQ(screen->GetSelected(), 0);
    // With four cars, one step left of index 0 lands on 3. The list, the preview and the icon row
    // must all move together.
    Step(*screen, CCarSelectScreen::CarScrollId, -1);
    EXPECT_STREQ(screen->GetEntry(screen->GetSelected()).car->DisplayName(), "Vortex") << "left of the first: the last";
    EXPECT_EQ(screen->GetPreview()->GetCar(), Car("Vortex"));
    EXPECT_EQ(screen->GetCarIcons()->GetSelection(), 3);
    Step(*screen, CCarSelectScreen::CarScrollId, +1);
    EXPECT_EQ(screen->GetSelected(), 0) << "right of the last: the first";
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::NameId), "Mule");

    // Skins wrap by the selected car's own count. The Mule has two, so a step left from 0 gives 1
    // and a step right from 1 gives 0 again.
    Step(*screen, CCarSelectScreen::SkinScrollId, -1);
    EXPECT_EQ(screen->GetEntry(0).skin, 1) << "the Mule has two skins";
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::SkinNameId), "Forest");
    EXPECT_EQ(screen->GetPreview()->GetSkin(), 1);
    EXPECT_EQ(screen->GetSkinIcons()->GetItemCount(), 2);
    Step(*screen, CCarSelectScreen::SkinScrollId, +1);
    EXPECT_EQ(screen->GetEntry(0).skin, 0);
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::SkinNameId), "Stock");
}

TEST_F(CarSelectTest, WithOneCarSteppingDoesNotRebuildTheDisplay)
{
    SeriesCarFilter onlyVortex;
    // Only the Vortex is class 0, so a maximum of 0 leaves one car.
    onlyVortex.maxClass = 0;
    auto* screen = Open(new CCarSelectScreen(&onlyVortex, false, false));
    ASSERT_EQ(screen->GetEntryCount(), 1);
    // With a single entry both steps wrap onto the same car. The count of displays must not move,
    // which shows that an unchanged selection skips the rebuild.
    const int shown = screen->GetShowCount();
    Step(*screen, CCarSelectScreen::CarScrollId, +1);
    Step(*screen, CCarSelectScreen::CarScrollId, -1);
    EXPECT_EQ(screen->GetSelected(), 0);
    EXPECT_EQ(screen->GetShowCount(), shown);
}

TEST_F(CarSelectTest, TheSheetShowsTheCarsFiguresInTheGamesTexts)
{
    // Distance is stored under the car's folder, in metres: 12345 reads as 12.3 km and, further
    // down, as 7.7 miles. It has to be set before opening, since the sheet is filled when the car
    // is shown.
    g_CurrentOptions->SetNamedValue("data\\cars\\Mule", 12345.0f);
    auto* screen = Open(new CCarSelectScreen(nullptr, false, false));
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::ClassId), "Class:  D");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::TypeId), "Type:  Production Utility");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::YearId), "Year:  1994");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::PriceId), "Price:  9,000");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::TorqueId), "Torque: 200 ft-lb / 271 nm @ 5000 RPM");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::WeightId), "Weight: 1400 kg / 3080 lbs");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::OdometerId), "Odometer:  12.3 km");
    // Moves on to the Sparrow, which has two doors and no stored distance.
    Step(*screen, CCarSelectScreen::CarScrollId, +1);
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::TypeId), "Type:  Production Coupe");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::OdometerId), "Odometer:  0.0 km");

    // Changing the option does not refresh the sheet by itself; the step back to the Mule fills it
    // again, now in miles.
    g_CurrentOptions->m_units = 0;
    Step(*screen, CCarSelectScreen::CarScrollId, -1);
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::OdometerId), "Odometer:  7.7 miles");
    // Class 9 has no letter and shows Z. With the utility flag gone the door count decides the
    // type, and four doors make a Sedan.
    Car("Mule")->m_carClass = 9;
    Car("Mule")->m_utility = false;
    Car("Mule")->m_doors = 4;
    // Stepping away and back makes the sheet read the changed figures.
    Step(*screen, CCarSelectScreen::CarScrollId, +1);
    Step(*screen, CCarSelectScreen::CarScrollId, -1);
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::ClassId), "Class:  Z");
    EXPECT_STREQ(screen->LabelText(CCarSelectScreen::TypeId), "Type:  Production Sedan");
}

TEST_F(CarSelectTest, AQuickRaceTakesTheCarForDriverZeroAndOpensOnItAgainNextTime)
{
    auto* screen = Open(new CCarSelectScreen(nullptr, false, false));
    // The list runs Mule, Sparrow, Kestrel, so two steps reach index 2.
    Step(*screen, CCarSelectScreen::CarScrollId, +1);
    Step(*screen, CCarSelectScreen::CarScrollId, +1);  // the Kestrel
    Step(*screen, CCarSelectScreen::SkinScrollId, +1);
    Step(*screen, CCarSelectScreen::SkinScrollId, +1);  // Pewter
    // A count left over from an earlier race. Accepting must replace it with 1 rather than add to
    // it.
    g_RaceInfo.m_driverCount = 3;
    screen->OnAccept();

    EXPECT_EQ(g_RaceInfo.m_driverCount, 1);
    EXPECT_EQ(g_RaceInfo.m_drivers[0].car, Car("Kestrel"));
    EXPECT_EQ(g_RaceInfo.m_drivers[0].skinIndex, 2);
    EXPECT_STREQ(g_RaceInfo.m_drivers[0].name, "Ines");
    EXPECT_FALSE(g_RaceInfo.m_drivers[0].manualGearbox);
    EXPECT_STREQ(g_CurrentOptions->m_lastCarPath, "data\\cars\\Kestrel");
    EXPECT_TRUE(std::filesystem::exists(m_home / kProfilesFileName)) << "the choice is saved";
    EXPECT_EQ(screens::NameOf(Top()), "track select");

    // The first screen is gone, so the car and skin found again come from what accepting stored
    // outside it.
    uitest::ResetInterface();
    auto* again = Open(new CCarSelectScreen(nullptr, false, false));
    EXPECT_STREQ(again->GetEntry(again->GetSelected()).car->DisplayName(), "Kestrel");
    EXPECT_EQ(again->GetEntry(again->GetSelected()).skin, 2);
    EXPECT_STREQ(again->LabelText(CCarSelectScreen::SkinNameId), "Pewter");
}

TEST_F(CarSelectTest, TheGarageMakesTheChosenCarCurrentAndOpensTheNextScreen)
{
    Own("Vortex", 0);
    Own("Sparrow", 0);
    // Career index 0 is the Vortex, but by price it is entry 1. The garage opens there, and one
    // step left reaches the Sparrow at entry 0.
    g_CurrentCareer->SelectCar(0);
    auto* garage = new CCarSelectScreen(nullptr, true, true);
    auto* next = new CHubScreen;
    // The first screen follows Accept, the second follows Back.
    garage->SetFollowUpScreens(next, new CHubScreen);
    Open(garage);
    Step(*garage, CCarSelectScreen::CarScrollId, -1);  // from the Vortex to the Sparrow
    garage->OnAccept();
    // The stored value is the Sparrow's career index 1, not its list position 0.
    EXPECT_EQ(g_CurrentCareer->m_currentCar, 1);
    EXPECT_EQ(g_RaceInfo.m_driverCount, 0) << "the career does not set the race's drivers here";
    EXPECT_EQ(Top(), next);
    // The garage has been replaced rather than covered, and the Back screen was never stacked.
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
}

struct PurchaseCase {
    int  credits;
    bool asked;  // the purchase question, else the insufficient-credits message
};

// Runs the dealer once for each PurchaseCase on the shared set-up.
class PurchaseTest : public CarSelectTest, public ::testing::WithParamInterface<PurchaseCase> {};

TEST_P(PurchaseTest, TheDealerAsksOnlyWhenTheCreditsReachThePrice)
{
    g_CurrentCareer->m_credits = GetParam().credits;
    auto* dealer = new CCarSelectScreen(nullptr, false, true);
    // Mode and follow-up screens are both set before opening, so that accepting the dialog has
    // somewhere to lead.
    dealer->SetMode(CCarSelectScreen::Dealer);
    auto* next = new CHubScreen;
    dealer->SetFollowUpScreens(next, new CHubScreen);
    Open(dealer);
    Step(*dealer, CCarSelectScreen::CarScrollId, +1);  // the Sparrow, 14,000
    dealer->OnAccept();
    // Checked before Top(), which runs the frames that bring the dialog up. Input must already be
    // off by then, or a second Accept could start another purchase.
    EXPECT_FALSE(dealer->IsInputEnabled()) << "input is off while the dialog shows";
    auto* dialog = dynamic_cast<CDialogBoxScreen*>(Top());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetKind(), GetParam().asked ? Question : Message);
    EXPECT_STREQ(dialog->GetMessageLabel()->GetText(), GetParam().asked ? "Purchase this car for 14,000 credits?"
                                                                        : "You have insufficient credits to purchase this car");
    // The same call buys the car in one case and only closes the message in the other. The pointer
    // is not used afterwards; the result is read from the career and from the new top screen.
    dialog->OnAccept();
    CWidget* after = Top();
    if (GetParam().asked) {
        // Stops here if nothing was bought, as the next line reads car 0. The new car becomes the
        // current one, and 30,000 credits fall to 16,000.
        ASSERT_EQ(g_CurrentCareer->m_cars.GetSize(), 1);
        EXPECT_EQ(g_CurrentCareer->m_cars[0]->m_definition, Car("Sparrow"));
        EXPECT_EQ(g_CurrentCareer->m_currentCar, 0);
        EXPECT_EQ(g_CurrentCareer->m_credits, GetParam().credits - 14000);
        EXPECT_EQ(after, next);
    } else {
        EXPECT_TRUE(g_CurrentCareer->m_cars.IsEmpty());
        EXPECT_EQ(g_CurrentCareer->m_credits, GetParam().credits);
        EXPECT_EQ(after, dealer) << "the dealer stays";
        // Input has to come back with the dealer, or the screen would stay dead after the message.
        EXPECT_TRUE(dealer->IsInputEnabled());
    }
}

// 14,000 equals the price and must be enough, leaving zero. One credit less must be refused.
INSTANTIATE_TEST_SUITE_P(Credits, PurchaseTest,
                         ::testing::Values(PurchaseCase{14000, true}, PurchaseCase{13999, false},
                                           PurchaseCase{30000, true}));

TEST_F(CarSelectTest, DecliningThePurchaseKeepsTheCreditsAndTheDealer)
{
    auto* dealer = new CCarSelectScreen(nullptr, false, true);
    dealer->SetMode(CCarSelectScreen::Dealer);
    Open(dealer);
    // Without a step the Mule is selected. At 9,000 it is within the starting credits, so the
    // dialog is the question and not the message.
    dealer->OnAccept();
    auto* dialog = dynamic_cast<CDialogBoxScreen*>(Top());
    ASSERT_NE(dialog, nullptr);
    // Back on the question means no: nothing is added or paid, and the dealer is on top again.
    dialog->OnBack();
    EXPECT_EQ(Top(), dealer);
    EXPECT_TRUE(g_CurrentCareer->m_cars.IsEmpty());
    EXPECT_EQ(g_CurrentCareer->m_credits, CCareer::kStartingCredits);
}

TEST_F(CarSelectTest, BackLeadsToTheBackScreenOrTheTitleUnlessASessionForbidsIt)
{
    auto* screen = new CCarSelectScreen(nullptr, false, true);
    auto* back = new CHubScreen;
    // Separate screens for the two ways out, so comparing pointers shows which one was taken.
    screen->SetFollowUpScreens(new CHubScreen, back);
    Open(screen);
    screen->OnBack();
    EXPECT_EQ(Top(), back);

    uitest::ResetInterface();
    // No follow-up screens are given here, so Back falls back to the title.
    auto* quick = Open(new CCarSelectScreen(nullptr, false, false));
    quick->OnBack();
    EXPECT_NE(dynamic_cast<CTitleScreen*>(Top()), nullptr);

    uitest::ResetInterface();
    auto* joining = new CCarSelectScreen(nullptr, false, false);
    // Set before opening, so the first display already hides the Back button.
    joining->SetMultiplayerMode(true, false);
    Open(joining);
    EXPECT_FALSE(joining->GetHintBar()->BackButton()->IsVisible());
    // Called directly although the button is hidden, because Back must be refused by the handler
    // itself and not only by the missing button.
    joining->OnBack();
    EXPECT_EQ(Top(), joining) << "back is not allowed while joining";
    // Accepting leads to the lobby here, where a quick race goes on to the track selection.
    joining->OnAccept();
    EXPECT_EQ(screens::NameOf(Top()), "lobby");
}

TEST_F(CarSelectTest, WithoutCarsTheScreenShowsNothingAndAcceptTakesNothing)
{
    // Removes the cars SetUp added before the screen builds its list. TearDown calls the same
    // function again on the empty list.
    DeleteCarDefinitions();
    auto* screen = Open(new CCarSelectScreen(nullptr, false, false));
    EXPECT_EQ(screen->GetEntryCount(), 0);
    EXPECT_EQ(screen->GetPreview()->GetCar(), nullptr);
    // With no entries there is no index to wrap to. The step and the Accept after it must leave
    // the list alone, stay on this screen and set no driver.
    Step(*screen, CCarSelectScreen::CarScrollId, +1);
    screen->OnAccept();
    EXPECT_EQ(Top(), screen);
    EXPECT_EQ(g_RaceInfo.m_driverCount, 0);
}

}  // namespace
