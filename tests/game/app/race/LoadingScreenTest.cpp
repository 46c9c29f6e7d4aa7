// The loading screen driving the application's level loader through the interface's updates, as
// the front end opens it: one mesh a frame, the bar following, the race standing at the end.
#include "game/app/LoadingScreen.h"

#include "game/app/frontend/RaceScreens.h"
#include "game/app/hud/HudMenuScreen.h"
#include "game/app/hud/HudScreen.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/SeriesDefinition.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Drives loading screens through the global interface one Update at a time: the first update only
// opens and draws the screen, and later ones run its step callback until that returns false and
// the screen closes. One test runs the real level loader on a headless race, two replace it with
// CountedStep, and the last sets no callback and checks only the layout. CountedStep keeps its
// state in file-level counters, so a test must set both before its first update. Screens are
// allocated with new, handed to g_UserInterface and not deleted here.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr float kFrame = 1.0f / 60.0f;

class LoadingScreenTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::ResetInterface(); }
    void TearDown() override
    {
        // The series test lends m_series the address of a local, which is gone once its body ends;
        // clearing it here keeps the pointer from reaching a later test.
        g_RaceInfo.m_series = nullptr;
        g_UserInterface.Restart();
    }
};

// Counts calls; finishes on the call given.
int  s_calls = 0;
int  s_finishOnCall = 1;
// Returning true asks for another call and false ends the loading; the percentage is written on
// the final call too.
bool CountedStep(int32_t* percent)
{
    ++s_calls;
    *percent = s_calls * 40;  // beyond the bar's range by the third call
    return s_calls < s_finishOnCall;
}

TEST_F(LoadingScreenTest, ProgressFollowsEveryLoadedMeshUntilTheRaceStands)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield") && race.AddSampleDrivers(2, {"Mule", "Kestrel"}))
        << "build the data target";
    g_RaceInfo.m_raceLaps = 2;
    CDrivingGameApp& app = race.App();

    auto* screen = new CLoadingScreen;
    screen->SetCallback(LoadLevelStepCallback);
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(kFrame);  // opens it and gives it its first update
    ASSERT_EQ(g_UserInterface.GetTopScreen(), screen);
    EXPECT_STREQ(screen->GetTrackLabel()->GetText(),
                 (std::string("Track: ") + g_RaceInfo.m_track->m_displayName + ", Laps 2").c_str());
    EXPECT_STREQ(screen->GetSeriesLabel()->GetText(), "");
    EXPECT_TRUE(screen->WasShown()) << "drawn once before any work";
    // An index still at 0 and no level show that opening the screen did not run the callback.
    EXPECT_EQ(app.m_level.meshLists.loadIndex, 0);
    EXPECT_FALSE(app.m_level.Exists());

    // Each later frame loads exactly one more mesh and shows its share.
    const TrackMeshLists& lists = app.m_level.meshLists;
    std::vector<int> bar;
    int frames = 0;
    // The cap of 1000 frames turns a loader that never finishes into a failed assertion instead of
    // a hang.
    while (g_UserInterface.GetTopScreen() == screen && !screen->IsClosed() && frames < 1000) {
        const int before = lists.loadIndex;
        g_UserInterface.Update(kFrame);
        ++frames;
        // The closing update loads no mesh, so the one-more-mesh check below would fail on it; it
        // has already been counted in frames.
        if (screen->IsClosed())
            break;
        ASSERT_EQ(lists.loadIndex, before + 1) << "frame " << frames;
        // Integer division rounds down: with 3 meshes the bar reads 33, 66, then exactly 100.
        EXPECT_EQ(screen->GetProgressBar()->GetValue(), lists.loadIndex * 100 / lists.meshPaths.GetSize());
        bar.push_back(screen->GetProgressBar()->GetValue());
    }
    ASSERT_TRUE(screen->IsClosed()) << "the loader never finished";
    ASSERT_GT(bar.size(), 1u);
    EXPECT_EQ(bar.back(), 100);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_EQ(static_cast<int>(bar.size()) + 1, frames) << "one frame a mesh, then one that builds the world";
    EXPECT_TRUE(app.m_level.Exists());
    EXPECT_EQ(app.m_gameState, Racing);
    // Closing only marks the screen; it takes one more update to leave the stack, and screen is
    // not read after that.
    g_UserInterface.Update(kFrame);
    // No next screen was set: what stands is what the race opened, its HUD and in-race menu
    // under the pre-race screen.
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 3);
    ASSERT_NE(g_HudScreen, nullptr);
    EXPECT_NE(g_HudMenuScreen, nullptr);
    EXPECT_EQ(g_UserInterface.GetTopScreen(), g_PreRaceScreen);
}

TEST_F(LoadingScreenTest, AQuickFinishStillDrawsOneFrameThenOpensTheNextScreen)
{
    s_calls = 0;
    s_finishOnCall = 1;
    auto* screen = new CLoadingScreen;
    auto* next = new CWidget;
    screen->SetCallback(CountedStep);
    // The test does not add next itself; it reaches the top only through the closing screen, one
    // update after the close.
    screen->SetNextScreen(next);
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(kFrame);
    EXPECT_EQ(s_calls, 0) << "the first update only shows the screen";
    EXPECT_TRUE(screen->WasShown());
    EXPECT_FALSE(screen->IsClosed());
    g_UserInterface.Update(kFrame);
    EXPECT_EQ(s_calls, 1);
    EXPECT_TRUE(screen->IsClosed());
    g_UserInterface.Update(kFrame);
    EXPECT_EQ(g_UserInterface.GetTopScreen(), next);
}

TEST_F(LoadingScreenTest, TheBarStaysInsideItsRange)
{
    s_calls = 0;
    // Five updates make just four callback calls, so the tenth is never reached and the screen
    // stays open.
    s_finishOnCall = 10;
    auto* screen = new CLoadingScreen;
    screen->SetCallback(CountedStep);
    g_UserInterface.AddScreen(screen, nullptr);
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) {
        g_UserInterface.Update(kFrame);
        shown.push_back(screen->GetProgressBar()->GetValue());
    }
    // The first update makes no call and leaves 0; the calls then report 40, 80, 120 and 160, the
    // last two held at 100.
    EXPECT_EQ(shown, (std::vector<int>{0, 40, 80, 100, 100}));
    EXPECT_FALSE(screen->IsClosed());
}

TEST_F(LoadingScreenTest, ASeriesRacePutsBothPreviewsSideBySideAtHalfSize)
{
    racelevel::CRaceEntry entry;
    ASSERT_TRUE(entry.UseSampleTrack("Brackenfield")) << "build the data target";
    CSeriesDefinition series;
    std::snprintf(series.m_seriesName, sizeof(series.m_seriesName), "Club Cup");
    g_RaceInfo.m_series = &series;
    auto* screen = new CLoadingScreen;
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(kFrame);
    EXPECT_STREQ(screen->GetSeriesLabel()->GetText(), "Series: Club Cup");
    EXPECT_FLOAT_EQ(screen->GetTrackPreview()->GetScaleX(), 0.5f);
    EXPECT_FLOAT_EQ(screen->GetSeriesPreview()->GetScaleX(), 0.5f);
    EXPECT_GT(screen->GetTrackPreview()->GetLeft(), screen->GetSeriesPreview()->GetLeft());

    // Cleared before the second screen is created, so that one opens as a race without a series:
    // empty label and full-size track preview.
    g_RaceInfo.m_series = nullptr;
    auto* alone = new CLoadingScreen;
    g_UserInterface.AddScreen(alone, nullptr);
    g_UserInterface.Update(kFrame);
    EXPECT_STREQ(alone->GetSeriesLabel()->GetText(), "");
    EXPECT_FLOAT_EQ(alone->GetTrackPreview()->GetScaleX(), 1.0f);
}

}  // namespace
