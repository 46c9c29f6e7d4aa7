// The front end as the game joins it: every screen's Back, the series entry through the car
// choice, the grid's tuning and back, the results and lap-time entry leading on by the kind of
// race, the session's car choice, and the previews the workshop and rewards show.
#include "game/app/frontend/FrontEndWiring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "game/app/GameState.h"
#include "game/app/frontend/Garage.h"
#include "game/app/frontend/PreviewWidgets.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/net/SessionGame.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "game/data/UserProfile.h"
#include "tests/game/data/GameFixtures.h"
#include "tests/support/FrontEndScreens.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Builds a small game world (profile "Ana", a class 4 and a class 1 car, one track), installs the
// wiring and then drives real screens through the global g_UserInterface by calling OnAccept,
// OnBack and OnCommand directly. Which screen comes next depends on globals such as g_IsCareer,
// g_IsNetworkClient and g_RaceInfo, so a test sets them before it opens or leaves a screen.
// Screens enter and leave on g_UserInterface.Update, which is why Open and Top run one before
// anything is examined. The globals outlive the fixture, so TearDown puts them back for the next
// test.
class FrontEndWiringTest : public fixtures::GameDataTest {
protected:
    void SetUp() override
    {
        fixtures::GameDataTest::SetUp();
        uitest::ResetInterface();
        g_Profiles.Add(new CUserProfile);
        std::snprintf(g_Profiles[0]->m_name, sizeof g_Profiles[0]->m_name, "Ana");
        SelectProfile(0);
        // The last argument is the car class. Class 4 here and class 1 below fall on either side
        // of the limit AddClubSeries sets, so one car is refused and the other admitted.
        m_slow = fixtures::AddCar("Sparrow", 5000, 4);
        m_quick = fixtures::AddCar("Vortex", 9000, 1);
        m_track = AddTrack("Harbour");
        // Comes last, and fills the factories and hooks that TearDown empties again.
        InstallFrontEndWiring();
    }
    void TearDown() override
    {
        // The interface restarts while the factories and hooks are still set, so whatever the
        // restart runs finds them in place.
        g_UserInterface.Restart();
        g_SeriesCarSelectFactory = nullptr;
        g_TuningScreenFactory = nullptr;
        g_LapTimeEntryFactory = nullptr;
        g_LobbyScreenFactory = nullptr;
        g_TrophyPreviewFactory = nullptr;
        g_GarageCarPreview = {};
        g_TuningScreenHooks = {};
        g_LapTimeEntryHooks = {};
        g_CreateSessionCarSelection = nullptr;
        g_QueueSessionCarChoice = nullptr;
        g_IsCareer = false;
        g_IsHosting = g_IsNetworkClient = false;
        g_RaceInfo.m_driverCount = 0;
        // These point at objects made for this test, and the next test must not reach them through
        // g_RaceInfo.
        g_RaceInfo.m_series = nullptr;
        g_RaceInfo.m_track = nullptr;
        g_RaceInfo.m_testDrive = false;
        fixtures::GameDataTest::TearDown();
    }

    // The name is used twice: "Harbour" becomes the display name and also the end of the path,
    // data\tracks\Harbour. The track goes into the global list as a raw pointer and is not deleted
    // here, so callers just borrow the result.
    static CTrackDefinition* AddTrack(const char* name)
    {
        auto* track = new CTrackDefinition;
        CopyTextField(track->m_displayName, sizeof(track->m_displayName), name);
        const std::string path = std::string("data\\tracks\\") + name;
        CopyTextField(track->m_path, sizeof(track->m_path), path.c_str());
        track->m_circular = true;
        track->m_raceType = 1;
        track->m_length = 3.0f;
        g_TrackDefinitions.Add(track);
        return track;
    }
    // A two-event series admitting classes 0 to 1 only: the quick car, not the slow one.
    CSeriesDefinition* AddClubSeries()
    {
        CSeriesDefinition* series = fixtures::AddSeries("Fast Cup", 2);
        // Both limits are inclusive: the class 1 car passes and the class 4 car does not.
        series->m_carFilter.minClass = 0;
        series->m_carFilter.maxClass = 1;
        for (int e = 0; e < 2; ++e) {
            CopyTextField(series->m_events[e]->track, sizeof(series->m_events[e]->track), "Harbour");
            series->m_events[e]->laps = 2;
        }
        return series;
    }
    // Makes a one-driver race with or without a best lap. The count is zeroed first so that
    // AddDriver fills record 0, which is the record changed next.
    void RaceWithBestLap(bool bestLap)
    {
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.AddDriver("Ana", m_slow, 0, false, -1);
        // Lap times are held masked, and so is the marker for having none; a plain kNoBestLap
        // stored here would not read back as that marker.
        g_RaceInfo.m_drivers[0].bestLap = bestLap ? MaskLapTime(3209u) : MaskLapTime(kNoBestLap);
        g_RaceInfo.m_track = m_track;
    }
    // Adds the screen and runs one update of zero length, so it is in place but no time has passed
    // for it. The interface deletes a closed screen on a later update, so the returned pointer is
    // good just until then.
    template <class T> T* Open(T* screen)
    {
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        return screen;
    }
    static CWidget* Top()
    {
        g_UserInterface.Update(0.0f);
        return g_UserInterface.GetTopScreen();
    }

    CCarDefinition*   m_slow = nullptr;
    CCarDefinition*   m_quick = nullptr;
    CTrackDefinition* m_track = nullptr;
};

// --- Back from each screen ---

struct BackCase {
    const char* screen;
    // Copied into g_IsCareer, g_RaceInfo.m_testDrive and g_IsNetworkClient before the screen is
    // made.
    bool        career, testDrive, session;
    // A function rather than a finished screen: the cases are built when the suite is registered,
    // before SetUp has made the profile, cars and wiring that a screen may need.
    std::function<CBaseScreen*()> make;
    const char* opens;
};

class ScreenGraphTest : public FrontEndWiringTest, public ::testing::WithParamInterface<BackCase> {};

// Makes the screen under the given kind of race, presses Back, says yes if a question appears, and
// compares the name of the screen then on top.
TEST_P(ScreenGraphTest, BackLeadsToTheScreenBefore)
{
    const BackCase& c = GetParam();
    g_IsCareer = c.career;
    if (c.career)
        g_CurrentCareer->BuyCar(m_slow, 0);
    g_RaceInfo.m_testDrive = c.testDrive;
    g_IsNetworkClient = c.session;
    CBaseScreen* screen = Open(c.make());
    // Stops the case if the slot gave another screen, since where that one's Back leads would say
    // nothing about this case.
    ASSERT_EQ(screens::NameOf(screen), c.screen);
    screen->OnBack();
    const bool closedAtOnce = screen->IsClosed();  // the interface deletes it on its next update
    // Taken before a question is answered, so for the lobby the failure message names the dialog
    // and not the final screen.
    const std::string next = screens::OnTop();
    // Screens that ask first (the lobby) are answered yes.
    if (auto* dialog = dynamic_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen())) {
        dialog->OnAccept();
        g_UserInterface.Update(0.0f);
    } else {
        // Without a question in between, OnBack itself must have closed the screen.
        EXPECT_TRUE(closedAtOnce);
    }
    EXPECT_EQ(screens::OnTop(), c.opens) << c.screen << " went to " << next;
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1) << "the screen left is gone";
}

// Goes through the same creation call as the game. The cast gives null if the slot's widget is not
// a CBaseScreen.
CBaseScreen* Slot(EFrontEndScreen which) { return dynamic_cast<CBaseScreen*>(CreateFrontEndScreen(which)); }

// With true the choice has a Back that leads to the lobby; the joined player's test further down
// passes false and gets one whose Back does nothing.
CBaseScreen* SessionCarSelection()
{
    return dynamic_cast<CBaseScreen*>(CreateSessionCarSelectionOrLobby(true));
}

// The flags after the name are career, test drive and session. The same screen appears with
// different flags where its Back depends on them: track select returns to the car select in a
// quick race but to the career hub on a career test drive.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenGraphTest,
    ::testing::Values(
        BackCase{"car select", false, false, false, [] { return Slot(EFrontEndScreen::QuickRaceCarSelect); }, "title"},
        BackCase{"track select", false, false, false, [] { return Slot(EFrontEndScreen::QuickTrackSelect); },
                 "car select"},
        BackCase{"track select", true, true, false, [] { return Slot(EFrontEndScreen::QuickTrackSelect); },
                 "career hub"},
        BackCase{"career hub", true, false, false, [] { return Slot(EFrontEndScreen::CareerHub); }, "title"},
        BackCase{"series select", true, false, false, [] { return Slot(EFrontEndScreen::SeriesSelect); },
                 "career hub"},
        BackCase{"repairs", true, false, false, [] { return Slot(EFrontEndScreen::Repairs); }, "career hub"},
        BackCase{"upgrades", true, false, false, [] { return Slot(EFrontEndScreen::Upgrades); }, "career hub"},
        BackCase{"lap records", false, false, false, [] { return Slot(EFrontEndScreen::LapRecords); }, "title"},
        BackCase{"profiles", false, false, false, [] { return Slot(EFrontEndScreen::Profiles); }, "title"},
        BackCase{"options", false, false, false, [] { return Slot(EFrontEndScreen::Options); }, "title"},
        BackCase{"credits", false, false, false, [] { return Slot(EFrontEndScreen::Credits); }, "title"},
        BackCase{"car select", false, false, true, SessionCarSelection, "lobby"},
        BackCase{"lobby", false, false, true, [] { return Slot(EFrontEndScreen::SessionLobby); }, "title"}));

// The multiplayer menu's slot is the session's, filled as the game starts.
TEST_F(FrontEndWiringTest, NoSlotButTheSessionsIsLeftToThePlaceholder)
{
    // Walks the enum up to Count, so a slot added later is checked without a change here.
    for (int i = 0; i < static_cast<int>(EFrontEndScreen::Count); ++i) {
        if (static_cast<EFrontEndScreen>(i) == EFrontEndScreen::Multiplayer)
            continue;
        SCOPED_TRACE(FrontEndScreenTitle(static_cast<EFrontEndScreen>(i)));
        // This screen is not handed to the interface, so the unique_ptr has to delete it.
        std::unique_ptr<CWidget> screen(CreateFrontEndScreen(static_cast<EFrontEndScreen>(i)));
        EXPECT_EQ(dynamic_cast<CPlaceholderScreen*>(screen.get()), nullptr) << screens::NameOf(screen.get());
    }
}

// --- The series entry through the car choice ---

struct EntryCase {
    bool        ownsEligible;
    const char* opens;  // the garage or the dealer
};

class SeriesEntryTest : public FrontEndWiringTest, public ::testing::WithParamInterface<EntryCase> {};

// Enters a series with a car it refuses, accepts the question, and lands in a car choice filtered
// to the series: the garage if an admitted car is owned, else the dealer. One pass goes back from
// there and the other goes on to the events.
TEST_P(SeriesEntryTest, AnIneligibleCarOpensTheRestrictedChoiceThatLeadsToTheEventsOrBack)
{
    const EntryCase& c = GetParam();
    g_IsCareer = true;
    AddClubSeries();
    // A class 0 car, so the dealer has a second admitted car to list.
    fixtures::AddCar("Comet", 7000, 0);
    if (c.ownsEligible)
        g_CurrentCareer->BuyCar(m_quick, 0);
    g_CurrentCareer->BuyCar(m_slow, 0);  // the current car, not admitted
    g_CurrentCareer->m_credits = 100000;

    // Back first: a car bought on the way forward would change the question.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        uitest::ResetInterface();
        // Finds the slow car by its definition, because its place in the list depends on whether
        // the quick car was bought before it.
        for (int i = 0; i < g_CurrentCareer->m_cars.GetSize(); ++i)
            if (g_CurrentCareer->m_cars[i]->m_definition == m_slow)
                g_CurrentCareer->SelectCar(i);
        auto* series = Open(new CSeriesSelectScreen);
        series->OnAccept();
        auto* question = dynamic_cast<CDialogBoxScreen*>(Top());
        ASSERT_NE(question, nullptr);
        question->OnAccept();
        g_UserInterface.Update(0.0f);
        auto* choice = dynamic_cast<CCarSelectScreen*>(Top());
        ASSERT_EQ(screens::NameOf(choice), c.opens);
        // With an empty list the loop below would check nothing and still pass.
        ASSERT_GT(choice->GetEntryCount(), 0);
        for (int i = 0; i < choice->GetEntryCount(); ++i) {
            EXPECT_LE(choice->GetEntry(i).car->m_carClass, 1) << "the series admits classes 0 and 1 only";
            EXPECT_EQ(choice->GetEntry(i).owned, c.ownsEligible) << "the garage lists owned cars, the dealer all";
        }
        if (!accept) {
            choice->OnBack();
            EXPECT_EQ(screens::OnTop(), "series select");
            continue;
        }
        choice->OnAccept();
        // The dealer may ask before it sells; a car picked in the garage is already owned, so the
        // dialog is optional here.
        if (auto* purchase = dynamic_cast<CDialogBoxScreen*>(Top())) {
            purchase->OnAccept();
            g_UserInterface.Update(0.0f);
        }
        EXPECT_EQ(screens::OnTop(), "series events") << "bought or chosen, the car goes on to the events";
        // Choosing or buying must also make the car the current one, or the series would refuse it
        // again.
        EXPECT_TRUE(g_CurrentCareer->IsCurrentCarEligible(&g_SeriesDefinitions[0]->m_carFilter));
        EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, SeriesEntryTest,
                         ::testing::Values(EntryCase{true, "car select"}, EntryCase{false, "car dealer"}));

// --- Around the race ---

TEST_F(FrontEndWiringTest, TheGridsTuningOpensOverThePreRaceScreenAndShowsItAgain)
{
    g_RaceInfo.m_driverCount = 0;
    g_RaceInfo.AddDriver("Ana", m_slow, 0, false, -1);
    g_RaceInfo.m_playerCarParams = m_slow->m_params;
    auto* preRace = Open(new CPreRaceScreen);
    preRace->OnCommand(CPreRaceScreen::Tuning);
    // The first update brings in the tuning host, the second the panel it queues on opening.
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.0f);  // its first panel
    // The host is reached through its global because its panel, not the host, is the top screen.
    CTuningScreen* tuning = g_TuningScreen;
    ASSERT_EQ(screens::NameOf(tuning), "tuning");
    EXPECT_FALSE(preRace->IsVisible());
    tuning->Cancel();
    g_UserInterface.Update(0.0f);
    EXPECT_TRUE(preRace->IsVisible());
    // The pre-race screen was hidden and not closed, so the very same object has to return.
    EXPECT_EQ(g_PreRaceScreen, preRace);
    EXPECT_EQ(screens::OnTop(), "pre-race");
    // TearDown does not reset these parameters, so the test does.
    g_RaceInfo.m_playerCarParams = CCarParams();
}

struct LeadCase {
    bool        bestLap, entryWanted, career, series, session;
    const char* afterResults;
    const char* afterEntry;  // "-" when no entry opens
};

class RaceEndLeadTest : public FrontEndWiringTest, public ::testing::WithParamInterface<LeadCase> {};

// Leaves the results screen and, if the lap-time entry opened, leaves that too. Whichever of the
// two goes last must lead to the same place for a given kind of race.
TEST_P(RaceEndLeadTest, ResultsAndTheLapTimeEntryLeadOnByTheKindOfRace)
{
    const LeadCase& c = GetParam();
    RaceWithBestLap(c.bestLap);
    g_CurrentOptions->m_lapTimeEntry = c.entryWanted ? 1 : 0;
    g_IsCareer = c.career;
    g_IsNetworkClient = c.session;
    if (c.series)
        g_RaceInfo.m_series = AddClubSeries();
    auto* results = Open(new CRaceResultsScreen);
    results->OnAccept();
    EXPECT_EQ(screens::OnTop(), c.afterResults);
    auto* entry = dynamic_cast<CLapTimeNameEntryScreen*>(g_UserInterface.GetTopScreen());
    if (std::string(c.afterEntry) == "-") {
        EXPECT_EQ(entry, nullptr);
        return;
    }
    ASSERT_NE(entry, nullptr);
    // Back skips the submission, so nothing is sent and just the onward step is tested.
    entry->OnBack();
    EXPECT_EQ(screens::OnTop(), c.afterEntry);
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
}

// The entry needs both a best lap and the option: the last two cases each lack one of them. After
// it a session leads to the lobby, a career series to the event rewards, a career race without a
// series to the hub, and a quick race to the title.
INSTANTIATE_TEST_SUITE_P(
    Leads, RaceEndLeadTest,
    ::testing::Values(LeadCase{true, true, false, false, false, "lap-time entry", "title"},
                      LeadCase{true, true, true, true, false, "lap-time entry", "event rewards"},
                      LeadCase{true, true, true, false, false, "lap-time entry", "career hub"},
                      LeadCase{true, true, false, false, true, "lap-time entry", "lobby"},
                      LeadCase{true, false, true, true, false, "event rewards", "-"},
                      LeadCase{false, true, false, false, true, "lobby", "-"}));

// --- The session's car choice ---

TEST_F(FrontEndWiringTest, AJoinedPlayerChoosesEveryCarWithoutBackThenReachesTheLobby)
{
    g_IsNetworkClient = true;
    auto* choice = dynamic_cast<CCarSelectScreen*>(CreateSessionCarSelectionOrLobby(false));
    ASSERT_NE(choice, nullptr);
    Open(choice);
    EXPECT_EQ(choice->GetEntryCount(), g_CarDefinitions.GetSize()) << "every car, none owned";
    EXPECT_FALSE(choice->GetHintBar()->BackButton()->IsVisible());
    choice->OnBack();
    EXPECT_EQ(Top(), choice);
    // Read before OnAccept, which closes the choice and lets the interface delete it.
    const CCarDefinition* chosen = choice->GetEntry(choice->GetSelected()).car;
    choice->OnAccept();
    EXPECT_EQ(screens::OnTop(), "lobby");
    EXPECT_EQ(g_RaceInfo.m_drivers[0].car, chosen);
}

// --- Previews ---

TEST_F(FrontEndWiringTest, TheWorkshopScreensTurnTheCareerCar)
{
    g_IsCareer = true;
    g_CurrentCareer->BuyCar(m_quick, 0);
    // Both screens are built with the list, before either is opened. The reset at the end of each
    // pass clears the interface for the next one.
    for (CBaseScreen* screen : {static_cast<CBaseScreen*>(new CUpgradesScreen), static_cast<CBaseScreen*>(new CRepairsScreen)}) {
        SCOPED_TRACE(screens::NameOf(screen));
        Open(screen);
        CWidget* widget = nullptr;
        if (auto* upgrades = dynamic_cast<CUpgradesScreen*>(screen))
            widget = upgrades->GetPreview();
        if (auto* repairs = dynamic_cast<CRepairsScreen*>(screen))
            widget = repairs->GetPreview();
        auto* preview = dynamic_cast<CCarWidget*>(widget);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetCar(), m_quick);
        bool child = false;
        for (int i = 0; i < screen->GetChildCount(); ++i)
            child = child || screen->GetChild(i) == preview;
        EXPECT_TRUE(child) << "drawn as one of the screen's widgets";
        EXPECT_GT(preview->GetWidth(), 0);
        uitest::ResetInterface();
    }
}

TEST_F(FrontEndWiringTest, TheTrophyPreviewTurnsTheShippedMeshOrLeavesThePicture)
{
    ASSERT_NE(g_TrophyPreviewFactory, nullptr);
    std::unique_ptr<CWidget> trophy(g_TrophyPreviewFactory("data\\trophies\\boxtrophy.msh", 0.0f, 1.25f, 0.0f));
    auto* mesh = dynamic_cast<CMeshWidget*>(trophy.get());
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->GetMesh(), nullptr);
    EXPECT_FLOAT_EQ(mesh->GetLookAt().y, 1.25f);
    // A mesh that cannot be found gives null instead of an empty widget, which lets the caller
    // keep its flat picture.
    EXPECT_EQ(g_TrophyPreviewFactory("data\\trophies\\nosuchcup.msh", 0.0f, 1.0f, 0.0f), nullptr);
}

// On a back buffer of another shape than the interface's the interface stands in a band of it;
// the trophy turning over the rewards' backdrop leaves the backdrop filling that band to its
// edges, as every screen's backdrop does.
TEST_F(FrontEndWiringTest, TheRewardsBackdropFillsItsBandAroundTheTurningTrophy)
{
    // This is 4:3 while the interface is 1280 by 800, or 16:10. Scaled by 0.8 to the full width of
    // 1024, the interface is 640 high and leaves 128 rows outside its band.
    uitest::CUiDevice ui(1024, 768);
    if (!ui.Ready())
        GTEST_SKIP() << "no hidden device";
    RaceWithBestLap(true);
    g_RaceInfo.m_series = AddClubSeries();
    RaceDriverRecord& player = g_RaceInfo.m_drivers[0];
    player.laps.Add(MaskLapTime(3209u));
    // Finished in position 0, so the rewards screen has a trophy to show; the check on
    // GetTrophyPreview depends on it.
    player.finished = true;
    player.position = 0;
    auto* rewards = Open(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent));
    ASSERT_NE(rewards->GetTrophyPreview(), nullptr);
    g_UserInterface.Update(0.1f);
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(ui.Draw(bgra));
    // Brightness from 0 to 255 at a point given in interface coordinates. The buffer holds blue,
    // green, red, alpha, so i + 2 is red; the weights 3, 6 and 1 add up to the divisor 10.
    auto luma = [&](float vx, float vy) {
        int sx = 0, sy = 0;
        ui.ToScreen(vx, vy, sx, sy);
        const size_t i = (static_cast<size_t>(sy) * ui.Width() + static_cast<size_t>(sx)) * 4;
        return (bgra[i + 2] * 3 + bgra[i + 1] * 6 + bgra[i]) / 10;
    };
    // Six points just inside the band's edges and at mid height, away from the trophy in the
    // middle. Black gives 0, so more than 6 means that something was drawn there.
    for (const float y : {6.0f, 400.0f, 794.0f})
        for (const float x : {30.0f, 1250.0f})
            EXPECT_GT(luma(x, y), 6) << "no backdrop at " << x << ", " << y;
}

// The cup's textures come from the texture manager; the widget gives every one back when it goes.
TEST_F(FrontEndWiringTest, TheTrophyPreviewGivesBackTheTexturesOfItsMesh)
{
    uitest::CUiDevice ui(320, 200);
    if (!ui.Ready())
        GTEST_SKIP() << "no hidden device";
    const int before = g_TextureManager.GetCount();
    std::unique_ptr<CWidget> trophy(g_TrophyPreviewFactory("data\\trophies\\dravelcupgold.msh", 1.5f, 1.0f, 0.0f));
    ASSERT_NE(trophy, nullptr);
    // The count must first rise, or finding it unchanged at the end would prove nothing.
    ASSERT_GT(g_TextureManager.GetCount(), before) << "the cup's textures were loaded";
    trophy.reset();
    EXPECT_EQ(g_TextureManager.GetCount(), before) << "a texture of the cup is still held";
}

}  // namespace
