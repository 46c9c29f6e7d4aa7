// The career hub over a career fixture: its figures and upgrade levels, the commands a career
// without cars refuses with their messages, and where each command and Back lead.
#include "game/app/frontend/HubScreen.h"

#include <gtest/gtest.h>

#include <string>

#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/FrontEnd.h"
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
#include "tests/support/FrontEndScreens.h"

namespace {

// Builds the smallest world the hub can run in: one car definition in the catalogue and one
// profile whose career owns nothing. A test changes the career first, through GiveCar and the
// global career, and only then calls OpenHub, because the labels are filled when the screen opens.
// Commands are then sent straight to the hub, and Top runs the interface before looking at what
// came up. The interface, catalogue, profiles and race info are globals shared by every test, so
// SetUp and TearDown must leave them empty for the next one.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        m_car = new CCarDefinition;
        std::snprintf(m_car->m_folder, sizeof(m_car->m_folder), "data\\cars\\Kestrel");
        std::snprintf(m_car->m_displayName, sizeof(m_car->m_displayName), "Kestrel GT");
        m_car->m_params.m_mass = 1200;
        // Three points with the peak in the middle: 0.2 at 0.5 is what the torque label must find
        // and show as 200 ft-lb at 5000 RPM.
        for (float x : {0.0f, 0.5f, 1.0f})
            m_car->m_params.m_torqueCurve.AddPoint(x, x == 0.5f ? 0.2f : 0.1f);
        // Stock plus three stages everywhere, but the exhaust has one stage and the ECU none.
        for (int c = 0; c < kNumUpgradeCategories; ++c) {
            // The count includes the stock record at index 0, so 4 means levels 0 to 3 and the
            // highest valid level is levels - 1.
            const int levels = c == CategoryIndex(EUpgradeCategory::Exhaust) ? 2
                               : c == CategoryIndex(EUpgradeCategory::ECU)   ? 1
                                                                             : 4;
            for (int l = 0; l < levels; ++l) {
                UpgradeRecord record;
                // Every category gets the same figures, so stage 2 of any of them carries a 100 kg
                // decrease. The expected weights therefore also show which categories the hub
                // counts.
                record.WeightDecrease = 50 * l;
                record.RideHeightDecrease = 0.01f * static_cast<float>(l);
                m_car->m_upgrades[c].Add(record);
            }
        }
        g_CarDefinitions.Add(m_car);
        auto* profile = new CUserProfile;
        std::snprintf(profile->m_name, sizeof(profile->m_name), "Ines");
        g_Profiles.Add(profile);
        // Index 0 is the new profile only while the list was empty before, which DeleteProfiles in
        // TearDown ensures.
        SelectProfile(0);
    }
    void TearDown() override
    {
        // The screens go first, since the hub's preview holds a pointer to the car definition that
        // is deleted below.
        g_UserInterface.Restart();
        DeleteProfiles();
        DeleteCarDefinitions();
        // Driver zero may still point at the deleted car after a test drive, so the count is
        // cleared to keep the entry from being used.
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_testDrive = false;
    }

    // Call it once and before OpenHub. It selects index 0, so a second call would add a car but
    // leave the first one current.
    CCareerCar* GiveCar()
    {
        auto* owned = new CCareerCar(m_car, 0);
        g_CurrentCareer->m_cars.Add(owned);
        g_CurrentCareer->SelectCar(0);
        return owned;
    }

    CHubScreen* OpenHub()
    {
        auto* hub = new CHubScreen;
        g_UserInterface.AddScreen(hub, nullptr);
        g_UserInterface.Update(0.0f);
        return hub;
    }

    // Screen changes take effect during updates, so this runs two before reading the top screen. A
    // screen that closed itself may be gone afterwards, so check such a pointer before calling
    // this.
    CWidget* Top()
    {
        g_UserInterface.Update(0.0f);
        g_UserInterface.Update(0.0f);
        return g_UserInterface.GetTopScreen();
    }

    CCarDefinition*    m_car = nullptr;  // owned by the catalogue
    // As a member it exists before SetUp and outlives TearDown, so profiles are created and
    // deleted while it is in place.
    fixtures::SaveHome m_home;
};

TEST_F(HubTest, ShowsTheCareersFiguresAndTheUpgradeLevelsOfTheCurrentCar)
{
    g_CurrentCareer->m_credits = 1234567;
    CCareerCar* car = GiveCar();
    car->m_odometer = 45678.0f;
    car->m_levels[CategoryIndex(EUpgradeCategory::Intake)] = 3;     // the last of three stages
    car->m_levels[CategoryIndex(EUpgradeCategory::Exhaust)] = 1;    // its only stage
    car->m_levels[CategoryIndex(EUpgradeCategory::Brakes)] = 2;
    car->m_levels[CategoryIndex(EUpgradeCategory::Weight)] = 2;     // 100 kg off
    CHubScreen* hub = OpenHub();

    EXPECT_STREQ(hub->LabelText(CHubScreen::kCreditsId), "Your Credits: 1,234,567");
    EXPECT_STREQ(hub->LabelText(CHubScreen::kCarsOwnedId), "Cars Owned: 1");
    EXPECT_STREQ(hub->LabelText(CHubScreen::kCurrentCarId), "Current Car: Kestrel GT");
    EXPECT_STREQ(hub->LabelText(CHubScreen::kTorqueId), "Torque: 200 ft-lb / 271 nm @ 5000 RPM");
    // Only the Weight category counts: 1200 - 50 * 2 = 1100 kg. The intake, exhaust and brake
    // stages fitted above carry decreases too, and adding those would give a lower figure.
    EXPECT_STREQ(hub->LabelText(CHubScreen::kWeightId), "Weight 1100 kg / 2420 lbs");
    EXPECT_STREQ(hub->LabelText(CHubScreen::kOdometerId), "Odomoeter:  45.7 km");

    const struct {
        uint32_t    id;
        const char* text;
    } upgrades[] = {
        {15, "Intake Level: Stage 3 (Max)"},
        {16, "Exhaust Level: Stage 1 (Max)"},
        {17, "Throttle Body Level: Stock"},
        {18, "Camshaft Level: Stock"},
        {20, "ECU Level: Stock"},  // no stages at all: still no "(Max)" at stock
        {23, "Ignition & Injectors Level: Stock"},
        {25, "Brakes Level: Stage 2 "},
        {26, "Tyres Level: Stock"},
        {27, "WeightReduction Level: Stage 2 "},
    };
    for (const auto& u : upgrades)
        EXPECT_STREQ(hub->LabelText(u.id), u.text) << "label " << u.id;

    // The labels keep their text until OnOpened fills them again, so the unit change needs that
    // call: 45.678 km is about 28.4 miles.
    g_CurrentOptions->m_units = 0;
    hub->OnOpened();
    EXPECT_STREQ(hub->LabelText(CHubScreen::kOdometerId), "Odomoeter:  28.4 miles");
}

TEST_F(HubTest, ThePreviewShowsTheCurrentCarLoweredByItsSuspension)
{
    CCareerCar* car = GiveCar();
    car->m_skin = 0;
    car->m_levels[CategoryIndex(EUpgradeCategory::Suspension)] = 3;
    CHubScreen* hub = OpenHub();
    ASSERT_NE(hub->GetPreview(), nullptr);
    EXPECT_EQ(hub->GetPreview()->GetCar(), m_car);
    // Stage 3 lowers the ride height by 0.01 * 3, and the preview takes it as a negative offset.
    EXPECT_FLOAT_EQ(hub->GetPreview()->bodyOffset, -0.03f);
    EXPECT_EQ(hub->GetChild(1), hub->GetPreview()) << "drawn just over the backdrop";
}

struct RefusalCase {
    int         command;
    const char* message;
};

class HubRefusalTest : public HubTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HubRefusalTest, ANewCareerRefusesWithAMessageAndTheHubStays)
{
    CHubScreen* hub = OpenHub();
    // The loop relies on the label ids from the current car to the odometer being consecutive.
    for (uint32_t id = CHubScreen::kCurrentCarId; id <= CHubScreen::kOdometerId; ++id)
        EXPECT_STREQ(hub->LabelText(id), "") << "label " << id;
    EXPECT_EQ(hub->GetPreview()->GetCar(), nullptr);
    hub->OnCommand(GetParam().command);
    auto* dialog = dynamic_cast<CDialogBoxScreen*>(Top());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetKind(), Message);
    EXPECT_STREQ(dialog->GetMessageLabel()->GetText(), GetParam().message);
    EXPECT_FALSE(hub->IsClosed());
    // Accepting the message must uncover the same hub object, not a new one.
    dialog->OnAccept();
    EXPECT_EQ(Top(), hub);
}

// The commands are plain numbers here, so renumbering the hub's commands makes these cases fail.
INSTANTIATE_TEST_SUITE_P(NoCars, HubRefusalTest,
                         ::testing::Values(RefusalCase{3, "You need to buy a car before you can test drive."},
                                           RefusalCase{5, "You do not own any cars yet."},
                                           RefusalCase{6, "You do not own any cars yet."},
                                           RefusalCase{7, "You need to buy a car before you can buy upgrades."}));

struct LeaveCase {
    int             command;
    bool            withCar;
    const char*     opens;
};

class HubLeaveTest : public HubTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(HubLeaveTest, EachCommandClosesTheHubAndOpensItsScreen)
{
    const LeaveCase& c = GetParam();
    if (c.withCar)
        GiveCar();
    // The flag starts opposite to what the command should leave, so a hub that never writes it
    // fails: true before Series, false before TestDrive.
    g_RaceInfo.m_testDrive = c.command != CHubScreen::TestDrive;
    CHubScreen* hub = OpenHub();
    hub->OnCommand(c.command);
    // Read before Top runs the updates that may delete the hub.
    EXPECT_TRUE(hub->IsClosed());
    CWidget* top = Top();
    // One screen left means the hub was removed and not just covered.
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    switch (c.command) {
    // The dealer and the garage are the same screen class, so these two cases are told apart by
    // mode and not by name.
    case CHubScreen::Dealer: {
        auto* dealer = dynamic_cast<CCarSelectScreen*>(top);
        ASSERT_NE(dealer, nullptr);
        EXPECT_EQ(dealer->GetMode(), CCarSelectScreen::Dealer);
        EXPECT_EQ(dealer->GetEntryCount(), 1) << "every car";
        // Back leaves to a new hub, with its figures filled again.
        dealer->OnBack();
        EXPECT_NE(dynamic_cast<CHubScreen*>(Top()), nullptr);
        break;
    }
    case CHubScreen::Garage: {
        auto* garage = dynamic_cast<CCarSelectScreen*>(top);
        ASSERT_NE(garage, nullptr);
        EXPECT_EQ(garage->GetMode(), CCarSelectScreen::Select);
        EXPECT_TRUE(garage->GetEntry(0).owned);
        break;
    }
    default: EXPECT_EQ(screens::NameOf(top), c.opens); break;
    }
    if (c.command == CHubScreen::Series) {
        EXPECT_FALSE(g_RaceInfo.m_testDrive);
    }
    if (c.command == CHubScreen::TestDrive) {
        EXPECT_TRUE(g_RaceInfo.m_testDrive);
        // An assert, because the lines below read entry 0.
        ASSERT_EQ(g_RaceInfo.m_driverCount, 1);
        EXPECT_EQ(g_RaceInfo.m_drivers[0].car, m_car);
        EXPECT_STREQ(g_RaceInfo.m_drivers[0].name, "Ines");
        EXPECT_EQ(g_RaceInfo.m_drivers[0].networkPlayerId, -1);
    }
}

// Series, Dealer and Title run without a car, which shows that they do not depend on owning one.
INSTANTIATE_TEST_SUITE_P(
    Commands, HubLeaveTest,
    ::testing::Values(LeaveCase{CHubScreen::Series, false, "series select"},
                      LeaveCase{CHubScreen::TestDrive, true, "track select"},
                      LeaveCase{CHubScreen::Dealer, false, "car dealer"},
                      LeaveCase{CHubScreen::Garage, true, "car select"},
                      LeaveCase{CHubScreen::Repairs, true, "repairs"},
                      LeaveCase{CHubScreen::Upgrades, true, "upgrades"},
                      LeaveCase{CHubScreen::Title, false, "title"}));

TEST_F(HubTest, TheTestDriveGivesDriverZeroTheUpgradedCar)
{
    CCareerCar* car = GiveCar();
    car->m_levels[CategoryIndex(EUpgradeCategory::Weight)] = 3;
    OpenHub()->OnCommand(CHubScreen::TestDrive);
    // Checks the parameters handed to the race: 1200 - 50 * 3 = 1050 kg.
    EXPECT_EQ(g_RaceInfo.m_drivers[0].carParams.m_mass, 1050);
}

TEST_F(HubTest, BackAndAFinishedDealerVisitLeadBackWithFreshFigures)
{
    CHubScreen* hub = OpenHub();
    hub->OnBack();
    EXPECT_NE(dynamic_cast<CTitleScreen*>(Top()), nullptr);

    // Clears the title screen so the second half starts from an empty interface. The career still
    // owns no car, so the one counted at the end comes from the dealer.
    uitest::ResetInterface();
    OpenHub()->OnCommand(CHubScreen::Dealer);
    auto* dealer = dynamic_cast<CCarSelectScreen*>(Top());
    ASSERT_NE(dealer, nullptr);
    // The purchase takes two steps: accepting at the dealer raises a dialog, and accepting that
    // leads to a new hub with the bought car as the current one.
    dealer->OnAccept();
    auto* dialog = dynamic_cast<CDialogBoxScreen*>(Top());
    ASSERT_NE(dialog, nullptr);
    dialog->OnAccept();
    auto* after = dynamic_cast<CHubScreen*>(Top());
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after->LabelText(CHubScreen::kCarsOwnedId), "Cars Owned: 1");
    EXPECT_STREQ(after->LabelText(CHubScreen::kCreditsId), "Your Credits: 25,000");
    EXPECT_STREQ(after->LabelText(CHubScreen::kCurrentCarId), "Current Car: Kestrel GT");
}

}  // namespace
