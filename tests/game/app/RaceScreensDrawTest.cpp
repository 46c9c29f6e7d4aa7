// The screens around a race drawn on a hidden device at 1280 x 800 over the shipped data: the
// track previews show the track (not a flat fill), the series picture and the carousels land
// where the layouts put them. Each frame is kept under test-output/racescreens for a look.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/app/frontend/RaceOptionsScreen.h"
#include "game/app/frontend/RaceScreens.h"
#include "game/app/frontend/SeriesSelectScreen.h"
#include "game/app/frontend/TrackSelectScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/SaveStream.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Right and bottom are exclusive, as the sampling loops stop before them.
struct Region {
    int left, top, right, bottom;  // virtual
};

// Mean and spread of the luma over a region of the frame.
void Measure(const uitest::CUiDevice& ui, const std::vector<uint8_t>& bgra, Region r, float& mean, float& spread)
{
    // The sum and the sum of squares are enough to get the mean and the standard deviation in one
    // pass.
    double sum = 0.0, sum2 = 0.0;
    int n = 0;
    // Every fourth virtual unit is sampled in both directions, so a region of 504 by 376 gives 126
    // x 94 = 11,844 samples. The region must hold at least one sample, since the sums are divided
    // by n.
    for (int vy = r.top; vy < r.bottom; vy += 4)
        for (int vx = r.left; vx < r.right; vx += 4) {
            int sx = 0, sy = 0;
            ui.ToScreen(static_cast<float>(vx), static_cast<float>(vy), sx, sy);
            // The frame is tightly packed: four bytes a pixel and no padding at the end of a row.
            const size_t i = (static_cast<size_t>(sy) * ui.Width() + static_cast<size_t>(sx)) * 4;
            // Bytes lie in the order blue, green, red. The weights 3, 6 and 1 add up to ten, so
            // white gives exactly 255.
            const double l = (bgra[i + 2] * 3 + bgra[i + 1] * 6 + bgra[i]) / 10.0;
            sum += l;
            sum2 += l * l;
            ++n;
        }
    mean = static_cast<float>(sum / n);
    // Rounding can push the variance of a flat region slightly below zero, which would make the
    // square root NaN.
    spread = static_cast<float>(std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));
}

class RaceScreensDraw : public ::testing::Test {
protected:
    // Cars and tracks must be found for a test to go on. The series scan is not asserted, so tests
    // that need a series check the list themselves.
    void SetUp() override
    {
        ASSERT_TRUE(ScanCars("data"));
        ASSERT_TRUE(ScanTracks("data"));
        ScanSeries("data");
        auto* profile = new CUserProfile;
        CopyTextField(profile->m_name, sizeof(profile->m_name), "Ines");
        g_Profiles.Add(profile);
        SelectProfile(0);
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_series = nullptr;
    }
    void TearDown() override
    {
        // The interface goes first, so that no screen outlives the profile and catalogue entries
        // it may point to.
        g_UserInterface.Restart();
        DeleteProfiles();
        DeleteSeriesDefinitions();
        DeleteTrackDefinitions();
        DeleteCarDefinitions();
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_track = nullptr;
        g_RaceInfo.m_series = nullptr;
    }
    // The screen drawn after dt of interface time; the frame saved under name.
    std::vector<uint8_t> Draw(uitest::CUiDevice& ui, CWidget* screen, float dt, const char* name)
    {
        // The update with zero time stacks the screen before dt is spent on it, so the whole of dt
        // belongs to the new screen.
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        g_UserInterface.Update(dt);
        std::vector<uint8_t> bgra;
        EXPECT_TRUE(ui.Draw(bgra));
        uitest::SavePng(std::string("test-output/racescreens/") + name + ".png", bgra, ui.Width(), ui.Height());
        return bgra;
    }

    fixtures::SaveHome m_home;
};

TEST_F(RaceScreensDraw, TrackPreviewsShowTheTrackAndChangeAsTheyTurn)
{
    uitest::CUiDevice ui(1280, 800);
    ASSERT_TRUE(ui.Ready()) << g_UserInterface.GetErrorText();
    auto* screen = new CTrackSelectScreen(false, nullptr);
    const Region preview{100, 132, 604, 508};
    std::vector<uint8_t> first = Draw(ui, screen, 0.1f, "trackselect-quick");
    float mean0 = 0, spread0 = 0;
    Measure(ui, first, preview, mean0, spread0);
    EXPECT_GT(spread0, 12.0f) << "a map with its road, not a flat fill";
    // The frame around the front picture is white.
    float frameMean = 0, frameSpread = 0;
    // The region is two units wide and the step is four, so this measures a single column at x =
    // 93.
    Measure(ui, first, Region{93, 125, 95, 500}, frameMean, frameSpread);
    EXPECT_GT(frameMean, 200.0f);

    std::vector<uint8_t> second;
    // Together with the 0.1 s spent in Draw this passes the three seconds after which the pictures
    // change.
    g_UserInterface.Update(3.0f);
    g_UserInterface.Update(1.1f);  // the fade is over
    ASSERT_TRUE(ui.Draw(second));
    uitest::SavePng("test-output/racescreens/trackselect-quick-2.png", second, 1280, 800);
    float mean1 = 0, spread1 = 0;
    Measure(ui, second, preview, mean1, spread1);
    EXPECT_GT(spread1, 12.0f) << "the view from the grid";
    int differing = 0, samples = 0;
    for (int vy = preview.top; vy < preview.bottom; vy += 8)
        for (int vx = preview.left; vx < preview.right; vx += 8, ++samples) {
            int sx = 0, sy = 0;
            ui.ToScreen(static_cast<float>(vx), static_cast<float>(vy), sx, sy);
            const size_t i = (static_cast<size_t>(sy) * 1280 + static_cast<size_t>(sx)) * 4;
            // A sample differs when its blue and green changes add up to more than 24, which
            // ignores slight noise. The grid has 63 x 47 = 2,961 samples, so at least 741 must
            // differ.
            differing += std::abs(first[i] - second[i]) + std::abs(first[i + 1] - second[i + 1]) > 24 ? 1 : 0;
        }
    EXPECT_GT(differing, samples / 4) << "the second picture is another view";
}

TEST_F(RaceScreensDraw, SeriesChoiceShowsThePictureAndTheBadges)
{
    ASSERT_GT(g_SeriesDefinitions.GetSize(), 0);
    uitest::CUiDevice ui(1280, 800);
    ASSERT_TRUE(ui.Ready());
    // The career gets a car and a second place in the first event, as positions count from zero.
    g_CurrentCareer->BuyCar(g_CarDefinitions[0], 0);
    g_CurrentCareer->RecordResult(g_SeriesDefinitions[0]->m_seriesName, 0, 1);
    std::vector<uint8_t> frame = Draw(ui, new CSeriesSelectScreen, 0.3f, "seriesselect");
    float mean = 0, spread = 0;
    Measure(ui, frame, Region{100, 132, 604, 508}, mean, spread);
    EXPECT_GT(spread, 12.0f) << "the series picture";
    Measure(ui, frame, Region{576, 617, 704, 745}, mean, spread);
    EXPECT_GT(spread, 12.0f) << "the selected badge in the carousel";

    std::vector<CSeriesDefinition*> series;
    for (CSeriesDefinition* s : g_SeriesDefinitions)
        series.push_back(s);
    // The stacked screen is dropped before another device is set up for the next one.
    g_UserInterface.Restart();
    uitest::CUiDevice again(1280, 800);
    ASSERT_TRUE(again.Ready());
    Draw(again, new CTrackSelectScreen(true, series[0]), 0.3f, "trackselect-series");
}

TEST_F(RaceScreensDraw, RaceOptionsResultsAndRewardsDrawTheirPanels)
{
    uitest::CUiDevice ui(1280, 800);
    ASSERT_TRUE(ui.Ready());
    g_RaceInfo.m_track = g_TrackDefinitions[0];
    g_RaceInfo.AddDriver("Ines", g_CarDefinitions[0], 0, false, -1);
    std::vector<uint8_t> frame = Draw(ui, new CRaceOptionsScreen, 0.1f, "raceoptions");
    float mean = 0, spread = 0;
    Measure(ui, frame, Region{380, 300, 390, 500}, mean, spread);
    EXPECT_NEAR(mean, 0x80, 12) << "the grey panel inside its white edge";
    g_UserInterface.Restart();
    // The series variant is drawn when the data holds a series; the rest of the test does not
    // depend on it.
    if (g_SeriesDefinitions.GetSize() > 0) {
        uitest::CUiDevice seriesUi(1280, 800);
        ASSERT_TRUE(seriesUi.Ready());
        g_RaceInfo.m_series = g_SeriesDefinitions[0];
        Draw(seriesUi, new CRaceOptionsScreen, 0.1f, "raceoptions-series");
        // Cleared again so that the results below are drawn for a race outside a series.
        g_RaceInfo.m_series = nullptr;
        g_UserInterface.Restart();
    }

    uitest::CUiDevice second(1280, 800);
    ASSERT_TRUE(second.Ready());
    const char* names[] = {"Alex Morgan", "Bea Lindqvist", "Carlos Rueda", "Dana Whitfield", "Emeka Adeyemi"};
    // With the player already in slot 0 this makes six drivers. The modulo reuses cars when the
    // catalogue is short.
    for (int i = 0; i < 5; ++i)
        g_RaceInfo.AddDriver(names[i], g_CarDefinitions[(i + 1) % g_CarDefinitions.GetSize()], 0, false, -1);
    for (int i = 0; i < 6; ++i) {
        RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
        // Driver 0 gets order 2, driver 4 gets order 0 and driver 5 gets order 1. The order also
        // slows the laps, so times and positions agree: the player's laps are 3,552, 3,569 and
        // 3,586 steps.
        const int order = (i + 2) % 6;  // the player third
        for (int lap = 0; lap < 3; ++lap)
            d.laps.Add(MaskLapTime(static_cast<uint32_t>(49 * 70 + order * 61 + lap * 17)));
        d.bestLap = MaskLapTime(static_cast<uint32_t>(49 * 70 + order * 61));
        d.finished = true;
        d.position = order;
    }
    frame = Draw(second, new CRaceResultsScreen, 0.1f, "raceresults");
    // Rows are 25 units apart and the player's is at index 2, so the strip from y = 220 to 240 is
    // measured over the full width.
    Measure(second, frame, Region{0, 170 + 2 * 25, 1280, 170 + 2 * 25 + 20}, mean, spread);
    EXPECT_GT(spread, 5.0f) << "the player's row with its texts on the bar";

    if (g_SeriesDefinitions.GetSize() > 0) {
        g_UserInterface.Restart();
        uitest::CUiDevice third(1280, 800);
        ASSERT_TRUE(third.Ready());
        g_RaceInfo.m_series = g_SeriesDefinitions[0];
        g_RaceInfo.m_difficulty = 2;
        Draw(third, new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent), 0.1f, "racerewards");
    }
}

}  // namespace
