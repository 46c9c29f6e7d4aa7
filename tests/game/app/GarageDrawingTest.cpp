// The workshop, tuning and lap-record screens drawn by the application's own frame on a hidden
// 1280 x 800 window: the dyno chart changes when an engine stage is bought, and every screen
// draws. Images go to VELKARO_GARAGE_IMAGES when it is set.
#include "game/app/DrivingGameApp.h"

#include "game/app/frontend/Garage.h"
#include "game/app/frontend/HubScreen.h"
#include "game/app/frontend/LapRecordsScreen.h"
#include "game/app/frontend/RepairsScreen.h"
#include "game/app/frontend/TuningScreens.h"
#include "game/app/frontend/UpgradesScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"
#include "game/data/LapRecords.h"
#include "game/data/Profiles.h"
#include "game/data/SaveStream.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"
#include "platform/gfx/Device.h"
#include "tests/game/app/OpenedAppFixture.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the real application at 1280 by 800 with a career car, and compares pictures of its
// screens. A test changes a screen by Select, OnAccept or OnCommand, then calls Frame, which
// updates the interface, draws and returns the back buffer. Count and Differing then measure a
// rectangle of those pixels. Both index rows with a fixed width of 1280, so the size set in SetUp
// has to hold, and Frame checks it.
class GarageDrawingTest : public OpenedAppTest {
protected:
    void SetUp() override
    {
        OpenedAppTest::SetUp();
        // An ASSERT in the base SetUp just returns from that function, so without this check the
        // lines below would use an application that failed to open.
        if (HasFatalFailure())
            return;
        // Sized before Init and the interface are set up, so both start from the final dimensions.
        ASSERT_TRUE(m_app.ResizeBackBuffer(1280, 800));
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
        ASSERT_TRUE(m_app.InitUserInterface()) << m_app.GetErrorText();
        g_Profiles.Add(new CUserProfile);
        std::snprintf(g_Profiles[0]->m_name, sizeof g_Profiles[0]->m_name, "Ana");
        SelectProfile(0);
        m_car = FindCarDefinition("Aubrey Kestrel 2.8i");
        ASSERT_NE(m_car, nullptr);
        g_CurrentCareer->BuyCar(m_car, 0);
        // Enough for the engine stage and the full repair that the tests buy.
        g_CurrentCareer->m_credits = 24000;
    }
    void TearDown() override
    {
        // Screens go first, since they show a car that belongs to the profile deleted next.
        g_UserInterface.Restart();
        DeleteProfiles();
        g_LapRecords.Clear();
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_track = nullptr;
        OpenedAppTest::TearDown();
    }

    // One frame of the game, then the back buffer; saved under the name when images are asked for.
    std::vector<uint8_t> Frame(const char* name)
    {
        // Zero time: screens just added or closed take effect, but no animation advances.
        g_UserInterface.Update(0.0f);
        m_app.Frame();
        std::vector<uint8_t> bgra;
        uint32_t w = 0, h = 0;
        // EXPECT is used because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(bgra, w, h));
        EXPECT_EQ(w, 1280u);
        EXPECT_EQ(h, 800u);
        if (const char* folder = std::getenv("VELKARO_GARAGE_IMAGES"); folder && w && h)
            uitest::SavePng(std::string(folder) + "/" + name + ".png", bgra, w, h);
        return bgra;
    }
    // How many pixels of the rectangle lean clearly to one colour (0 red, 2 blue): the curves seen
    // through the half-transparent chart; the grid and the backdrop lean less.
    static int Count(const std::vector<uint8_t>& bgra, const WidgetRect& r, int channel)
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const uint8_t* p = &bgra[(static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 4];
                const int red = p[2], blue = p[0], green = p[1];
                // Each comparison adds 0 or 1. Red 200, green 120, blue 90 counts for channel 0,
                // as 200 - 120 = 80 is above 40. Red 60, green 90, blue 160 counts as blue, as 160
                // - 90 = 70 is above 60.
                n += channel == 0 ? red - std::max(green, blue) > 40 : blue - std::max(red, green) > 60;
            }
        return n;
    }
    // Counts the pixels of the rectangle whose blue, green and red differences add up to more than
    // 60; alpha is ignored. Differences of 25, 25 and 10 make 60 and do not count, one more would.
    static int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const WidgetRect& r)
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const size_t i = (static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 4;
                n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 60;
            }
        return n;
    }

    CCarDefinition* m_car = nullptr;
    fixtures::SaveHome m_home;
};

TEST_F(GarageDrawingTest, BuyingAnEngineStageChangesTheDynoAndEveryScreenDraws)
{
    auto* screen = new CUpgradesScreen;
    g_UserInterface.AddScreen(screen, nullptr);
    Frame("upgrades-groups");
    // Item 0 of the groups is performance, and item 7 within it the engine.
    screen->Select(0);
    screen->OnAccept();
    screen->Select(7);
    screen->OnAccept();  // engine components: the stock stage is fitted
    const std::vector<uint8_t> fitted = Frame("upgrades-engine-fitted");
    // Widget coordinates serve as pixel positions because the back buffer has the interface's own
    // size.
    const WidgetRect chart = screen->GetChildById(CUpgradesScreen::kChartId)->GetRect();
    EXPECT_GT(Count(fitted, chart, 0), 200) << "the power curve in red";
    EXPECT_GT(Count(fitted, chart, 2), 200) << "the torque curve in blue";

    screen->Select(2);
    const std::vector<uint8_t> offered = Frame("upgrades-engine-stage2");
    EXPECT_GT(Differing(fitted, offered, chart), 300) << "the candidate curves part from the fitted ones";
    screen->OnAccept();
    // The question has to be on top before it can be drawn and answered.
    g_UserInterface.Update(0.0f);
    Frame("upgrades-purchase-question");
    static_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen())->OnAccept();
    const std::vector<uint8_t> bought = Frame("upgrades-engine-bought");
    EXPECT_GT(Differing(fitted, bought, chart), 300) << "the fitted curves are the new stage's";
    // On offer, the chart already held the stage 2 curves beside the fitted ones. Once bought, it
    // must look more like that picture than like the stock one.
    EXPECT_LT(Differing(offered, bought, chart), Differing(fitted, bought, chart));

    // Back once from the stages to the performance items, and again to the groups, where item 1 is
    // handling.
    screen->OnBack();
    screen->OnBack();
    screen->Select(1);
    screen->OnAccept();
    screen->Select(0);
    screen->OnAccept();
    screen->Select(2);
    Frame("upgrades-suspension");
    screen->OnBack();
    screen->Select(3);
    screen->OnAccept();
    screen->Select(1);
    Frame("upgrades-weight");
    // Closed directly, since Back would work up through the views and then open the hub.
    screen->Close(0);

    // One application per run of the test program: the other screens follow on the same one.
    float* d = g_CurrentCareer->GetCurrentCar()->m_damage.values;
    // By index: 0 engine, 1 radiator, 2 transmission, 3 to 6 suspension, 7 to 10 body. The body's
    // mean here is (0.6 + 0.2 + 0.35 + 0.1) / 4, about 31 percent.
    const float damage[kNumCarDamageValues] = {0.12f, 0.3f, 0.05f, 0.2f, 0.4f, 0.1f, 0.0f, 0.6f, 0.2f, 0.35f, 0.1f};
    std::copy(std::begin(damage), std::end(damage), d);
    auto* repairs = new CRepairsScreen;
    g_UserInterface.AddScreen(repairs, nullptr);
    const std::vector<uint8_t> before = Frame("repairs");
    repairs->OnCommand(CRepairsScreen::All);
    g_UserInterface.Update(0.0f);
    Frame("repairs-question");
    static_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen())->OnAccept();
    const std::vector<uint8_t> after = Frame("repairs-done");
    const WidgetRect bars{388, 200, 708, 500};
    EXPECT_GT(Differing(before, after, bars), 500) << "the damage bars empty";
    repairs->Close(0);

    CTrackDefinition* track = g_TrackDefinitions[0];
    g_RaceInfo.m_driverCount = 0;
    g_RaceInfo.AddDriver("Ana", m_car, 0, false, -1);
    g_RaceInfo.m_track = track;
    g_RaceInfo.m_playerCarParams = m_car->m_params;
    auto* host = new CTuningScreen;
    g_UserInterface.AddScreen(host, nullptr);
    // Brings in the host; the first panel it queues arrives with the update inside Frame.
    g_UserInterface.Update(0.0f);
    Frame("tuning-alignment");
    // The arguments are the selector's id, the new choice and the previous one: 1 is the gears, 2
    // the load and save panel.
    host->OnValueChanged(1, 1, 0);
    Frame("tuning-gears");
    host->OnValueChanged(1, 2, 1);
    g_UserInterface.Update(0.0f);
    auto* panel = static_cast<CLoadSaveTuningScreen*>(g_UserInterface.GetTopScreen());
    CCarParams saved(m_car->m_params);
    // Setups are listed by car name, so this must match the car being tuned for them to appear.
    CopyTextField(saved.m_carName, sizeof saved.m_carName, m_car->DisplayName());
    CopyTextField(saved.m_setupName, sizeof saved.m_setupName, "Wet Harbour");
    AddTuningSetup(saved);
    CopyTextField(saved.m_setupName, sizeof saved.m_setupName, "Qualifying");
    AddTuningSetup(saved);
    Frame("tuning-loadsave");
    panel->OnCommand(CLoadSaveTuningScreen::Load);
    Frame("tuning-select");
    host->Cancel();

    // Six drivers, A to F, with times from 3400 to 3400 + 37 * 5 = 3585. The remainder reuses cars
    // if the catalogue has fewer than six.
    for (int i = 0; i < 6; ++i)
        g_LapRecords.AddRecord(track, g_CarDefinitions[i % g_CarDefinitions.GetSize()],
                               (std::string("Driver ") + static_cast<char>('A' + i)).c_str(), 3400 + 37 * i, true);
    CWidget* records = CreateLapRecordsScreen();
    g_UserInterface.AddScreen(records, nullptr);
    Frame("laprecords");
    records->Close(0);

    g_RaceInfo.m_drivers[0].bestLap = MaskLapTime(3209);
    auto* entry = new CLapTimeNameEntryScreen;
    g_UserInterface.AddScreen(entry, nullptr);
    Frame("laptimenameentry");
    entry->OnCommand(CLapTimeNameEntryScreen::Submit);
    // Input stays off while the submission runs. This waits up to 100 rounds of 10 ms, about a
    // second, and stops as soon as input returns; the sleep gives the request real time to finish.
    for (int i = 0; i < 100 && !entry->IsInputEnabled(); ++i) {
        SDL_Delay(10);
        g_UserInterface.Update(0.02f);
    }
    Frame("laptimenameentry-failed");
    EXPECT_STREQ(entry->GetChildById(7)->GetText(), "Failed to access server");
}

// The hub's car preview closes after the workshop screen it opens has taken the same car: the
// workshop still draws the car, and an emptied preview shows the difference.
TEST_F(GarageDrawingTest, TheWorkshopScreensOpenedFromTheHubDrawTheCareerCar)
{
    struct Case {
        CHubScreen::ECommand command;
        const char*          name;
    };
    // 600 by 300 pixels, 180000 in all, so the 20000 asked for below is about a ninth of the area.
    const WidgetRect middle{340, 260, 940, 560};
    for (const Case& c : {Case{CHubScreen::Upgrades, "upgrades"}, Case{CHubScreen::Repairs, "repairs"}}) {
        SCOPED_TRACE(c.name);
        auto* hub = new CHubScreen;
        g_UserInterface.AddScreen(hub, nullptr);
        Frame("hub");
        hub->OnCommand(c.command);
        // The hub closes during this frame, after the workshop has taken the car.
        Frame("hub-leaving");
        CWidget* top = g_UserInterface.GetTopScreen();
        ASSERT_NE(top, nullptr);
        ASSERT_NE(top, hub);
        CWidget* preview = nullptr;
        if (auto* upgrades = dynamic_cast<CUpgradesScreen*>(top))
            preview = upgrades->GetPreview();
        if (auto* repairs = dynamic_cast<CRepairsScreen*>(top))
            preview = repairs->GetPreview();
        ASSERT_NE(preview, nullptr);
        const std::vector<uint8_t> shown = Frame((std::string(c.name) + "-from-hub").c_str());
        if (auto* repairs = dynamic_cast<CRepairsScreen*>(top)) {
            // The body repaired: the car's paint stays where it was, not only its wheels.
            g_CurrentCareer->GetCurrentCar()->m_damage.values[7] = 0.6f;
            repairs->OnCommand(CRepairsScreen::All);
            g_UserInterface.Update(0.0f);
            static_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen())->OnAccept();
            const std::vector<uint8_t> repaired = Frame("repairs-repaired");
            // Repairing may change some shading, so it is enough that more than half of the blue
            // pixels remain.
            EXPECT_GT(Count(repaired, middle, 2), Count(shown, middle, 2) / 2) << "the blue body went";
            EXPECT_GT(Count(shown, middle, 2), 5000) << "the blue car in the middle";
        }
        // Showing a null car empties the preview, which gives a picture of the same screen without
        // the car.
        g_GarageCarPreview.show(preview, nullptr, 0.0f);
        const std::vector<uint8_t> empty = Frame((std::string(c.name) + "-no-car").c_str());
        EXPECT_GT(Differing(shown, empty, middle), 20000) << "no car in the middle of the screen";
        top->Close(0);
        g_UserInterface.Update(0.0f);
    }
}

}  // namespace
