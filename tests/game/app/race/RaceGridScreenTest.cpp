// A single-player race waits on the grid screen with its HUD hidden: the player's start shows the
// HUD and lets the countdown run, and a restart from the in-race menu hides it and waits again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "game/app/frontend/RaceScreens.h"
#include "game/app/hud/HudMenuScreen.h"
#include "game/app/hud/HudScreen.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/data/Fixtures.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/ui/UiTestSupport.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

class RaceGridScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        ASSERT_TRUE(m_race.UseSampleTrack("Brackenfield"));
        ASSERT_TRUE(m_race.AddSampleDrivers(2, {"Kestrel", "Mule"}));
        m_race.allowStart = false;  // only the grid screen gives the start here
        ASSERT_TRUE(m_race.Load(1));
        g_UserInterface.Update(0.0f);
        ASSERT_NE(g_HudScreen, nullptr);
        ASSERT_NE(g_HudMenuScreen, nullptr);
    }
    void TearDown() override
    {
        g_UserInterface.Restart();
    }
    // One keyboard snapshot through the interface, then the keys let go, as the frame hands them on.
    static void Press(int key)
    {
        g_UserInterface.HandleInput(uitest::Keys({key}));
        g_UserInterface.HandleInput(uitest::Keys({}));
        g_UserInterface.Update(0.02f);
    }
    // Through the settling and well into the wait on the grid: the race must still be waiting.
    void ExpectWaitingOnTheGrid(const char* when)
    {
        SCOPED_TRACE(when);
        for (int n = 0; n < kSettlingSteps + 300; ++n)
            m_race.Step();
        g_UserInterface.Update(0.0f);
        ASSERT_NE(g_PreRaceScreen, nullptr);
        EXPECT_EQ(g_UserInterface.GetTopScreen(), g_PreRaceScreen);
        EXPECT_FALSE(g_HudScreen->IsVisible()) << "the HUD stays hidden under the grid screen";
        EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Countdown);
        EXPECT_FALSE(g_RaceManager.m_startAllowed);
        EXPECT_EQ(g_RaceManager.m_phaseCounter, 0);
    }
    // Return on the grid screen's first command, as the player starts.
    void StartFromTheGridScreen(const char* when)
    {
        SCOPED_TRACE(when);
        Press(uikey::kReturn);
        EXPECT_EQ(g_PreRaceScreen, nullptr) << "the grid screen closes on the start";
        EXPECT_TRUE(g_HudScreen->IsVisible());
        EXPECT_TRUE(g_RaceManager.m_startAllowed);
        EXPECT_TRUE(m_race.RunToStart(kCountdownSteps + 2)) << "the countdown runs from the start";
        EXPECT_TRUE(g_HudScreen->IsVisible());
    }

    fixtures::SaveHome       m_home;  // the saves go to a folder of this test's own
    racelevel::CHeadlessRace m_race;
};

TEST_F(RaceGridScreenTest, TheHudShowsOnlyFromTheStartAndHidesAgainOnARestart)
{
    EXPECT_FALSE(g_HudScreen->IsVisible()) << "hidden from the first frame";
    EXPECT_FALSE(g_HudMenuScreen->IsNetwork());
    ExpectWaitingOnTheGrid("after loading");
    StartFromTheGridScreen("after loading");
    for (int n = 0; n < 100; ++n)
        m_race.Step();

    // The in-race menu's restart: back on the grid behind a new grid screen, the HUD hidden.
    Press(uikey::kEscape);
    ASSERT_TRUE(g_HudMenuScreen->IsMenuShown());
    g_HudMenuScreen->OnCommand(hudmenu::kRestart);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Settling);
    EXPECT_FALSE(g_HudScreen->IsVisible());
    ExpectWaitingOnTheGrid("after the restart");
    StartFromTheGridScreen("after the restart");
}

}  // namespace
