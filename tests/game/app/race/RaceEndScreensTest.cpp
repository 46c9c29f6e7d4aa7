// The screens at the ends of a race the application's loader built: the pre-race screen the level
// opens, its quit through the race end into the results, and a career event driven to the finish
// by the AI, through the results and the rewards into the career's saved credits and placing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/RaceScreens.h"
#include "game/app/hud/HudMenuScreen.h"
#include "game/app/hud/HudScreen.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/SaveStream.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/UserProfile.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/support/FrontEndScreens.h"

namespace {

using racelevel::CHeadlessRace;

// Runs whole races without a picture and follows the screens that come after them. The fixture
// sets up a profile, a folder for its saves and a race of three drivers; each test then loads the
// race, sends commands to the screen on top and updates the interface before looking for the next
// one. Race, career and screens are shared globals, so the teardown puts them back for the next
// test.
class RaceEndScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        // The profile is handed to the global list and deleted with it in TearDown, so the test
        // keeps no pointer of its own.
        auto* profile = new CUserProfile;
        CopyTextField(profile->m_name, sizeof(profile->m_name), "Ines");
        g_Profiles.Add(profile);
        SelectProfile(0);
        ASSERT_TRUE(m_race.UseSampleTrack("Brackenfield"));
        ASSERT_TRUE(m_race.AddSampleDrivers(3, {"Kestrel", "Runabout", "Mule"}));
    }
    void TearDown() override
    {
        g_UserInterface.Restart();
        DeleteProfiles();
        g_IsCareer = false;
        // The pointer is cleared before the definitions are deleted, so it never points at a
        // series that is gone.
        g_RaceInfo.m_series = nullptr;
        DeleteSeriesDefinitions();
    }

    fixtures::SaveHome    m_home;  // the saves go to a folder of this test's own
    CHeadlessRace         m_race;
};

TEST_F(RaceEndScreensTest, QuittingFromThePreRaceScreenEndsTheRaceIntoTheResults)
{
    ASSERT_TRUE(m_race.Load(2));
    // The interface is updated by zero seconds after each change of screen, so the new screen is
    // in place before it is looked up and no time passes.
    g_UserInterface.Update(0.0f);
    ASSERT_NE(g_PreRaceScreen, nullptr);
    EXPECT_EQ(g_UserInterface.GetTopScreen(), g_PreRaceScreen);
    EXPECT_FALSE(g_RaceManager.m_startAllowed) << "the race waits for the player";

    g_PreRaceScreen->OnCommand(CPreRaceScreen::Quit);
    EXPECT_EQ(g_PreRaceScreen, nullptr);
    EXPECT_EQ(m_race.App().m_gameState, FrontEnd);
    EXPECT_FALSE(m_race.App().m_level.Exists());
    EXPECT_EQ(g_HudScreen, nullptr);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(g_HudMenuScreen, nullptr);
    auto* results = dynamic_cast<CRaceResultsScreen*>(g_UserInterface.GetTopScreen());
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    // Starts false, so the test also fails if none of the three rows belongs to the player. Rows
    // go by place, which is why the player's is found by driver number 0.
    bool playerDnf = false;
    for (int p = 0; p < 3; ++p) {
        const CRaceResultsScreen::Row row = CRaceResultsScreen::BuildRow(p);
        if (row.driver == 0)
            playerDnf = row.total.rfind("DNF", 0) == 0;
        else
            EXPECT_EQ(row.total.substr(0, 8), "--:--.--") << "AI drivers completed with laps not driven";
    }
    EXPECT_TRUE(playerDnf);
}

TEST_F(RaceEndScreensTest, ACareerEventRacedToTheFinishPaysItsPlaceAndRecordsIt)
{
    // The career keeps the results of catalogue series only.
    auto* entry = new CSeriesDefinition;
    g_SeriesDefinitions.Add(entry);
    CSeriesDefinition& series = *entry;
    CopyTextField(series.m_seriesName, sizeof(series.m_seriesName), "Test Cup");
    // The three prizes differ, so paying for the wrong place would show in the credits.
    series.m_raceMoney[0] = 3000;
    series.m_raceMoney[1] = 2000;
    series.m_raceMoney[2] = 700;
    series.m_events.Add(new SeriesEvent);
    series.m_events.Add(new SeriesEvent);
    g_RaceInfo.m_series = &series;
    g_IsCareer = true;
    // The second of two events is driven, so the checks at the end can tell a result stored under
    // the right event from one stored under the first.
    g_CurrentCareer->SetCurrentEvent("Test Cup", 1);
    const int start = g_CurrentCareer->m_credits;

    ASSERT_TRUE(m_race.Load(1));
    g_UserInterface.Update(0.0f);
    ASSERT_NE(g_PreRaceScreen, nullptr);
    g_PreRaceScreen->OnCommand(CPreRaceScreen::Start);
    // The run is limited to 49 * 60 * 6 = 17640, so a car that never arrives fails the next check
    // instead of hanging the test.
    m_race.RunToFinish(49 * 60 * 6);
    ASSERT_TRUE(g_RaceInfo.m_drivers[0].finished) << "the AI never brought the player's car home";
    // Places count from 0, as in the rows of the results. It is read before the race is ended and
    // serves all the later checks.
    const int place = g_RaceInfo.m_drivers[0].position;

    m_race.App().CloseHudScreens();
    m_race.App().EndRace();  // the in-race menu's quit after the finish
    g_UserInterface.Update(0.0f);
    auto* results = dynamic_cast<CRaceResultsScreen*>(g_UserInterface.GetTopScreen());
    ASSERT_NE(results, nullptr);
    EXPECT_NE(CRaceResultsScreen::BuildRow(place).total.substr(0, 3), "DNF");
    results->OnAccept();
    g_UserInterface.Update(0.0f);
    // A lap was driven: its name entry comes first and leads on to the rewards.
    auto* lapEntry = dynamic_cast<CLapTimeNameEntryScreen*>(g_UserInterface.GetTopScreen());
    ASSERT_EQ(screens::NameOf(lapEntry), "lap-time entry");
    lapEntry->OnCommand(CLapTimeNameEntryScreen::Skip);
    g_UserInterface.Update(0.0f);
    auto* rewards = dynamic_cast<CRaceRewardsScreen*>(g_UserInterface.GetTopScreen());
    ASSERT_NE(rewards, nullptr);
    const int prize = series.GetRacePrize(place);
    // With a prize of 3000 the total is 3000 + 600 = 3600. All three prizes divide by 5, so the
    // whole-number division loses nothing.
    EXPECT_EQ(rewards->GetTotal(), prize + prize / 5) << "hard difficulty adds a fifth";
    EXPECT_EQ(g_CurrentCareer->m_credits, start + prize + prize / 5);
    rewards->OnAccept();
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(screens::NameOf(g_UserInterface.GetTopScreen()), "career hub");
    EXPECT_EQ(g_CurrentCareer->GetSeriesResult("Test Cup", 1), place);
    EXPECT_EQ(g_CurrentCareer->GetSeriesResult("Test Cup", 0), kNotDriven);

    g_RaceInfo.m_series = nullptr;
    // The profiles are read back from the save folder, so the last check covers what was written
    // and not only the values in memory. It goes through the list again because loading may
    // replace the profile objects.
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(g_Profiles[0]->m_career.m_credits, start + prize + prize / 5);
}

}  // namespace
