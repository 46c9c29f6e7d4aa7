// The HUD and the in-race menu over a race the level loader built: what the HUD shows of the
// player's car and driver record, the countdown and messages, and the menu's pause, resume,
// restart and quit through the interface's own input and command routing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/app/frontend/RaceScreens.h"
#include "game/app/hud/HudMenuScreen.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/Replay.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "game/vehicles/CarDamage.h"
#include "game/vehicles/CarObject.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/data/Fixtures.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// The variable is there only so that the registration runs before main starts the tests. The
// framework owns the environment from then on and sets it up ahead of the first test, in time for
// the races below that need physics.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

using racelevel::CHeadlessRace;

std::string Text(uint32_t id)
{
    const CWidget* w = g_HudScreen ? g_HudScreen->Control(id) : nullptr;
    return w && w->GetText() ? w->GetText() : "<none>";
}

TEST(HudText, PositionsTakeTheirOrdinalSuffix)
{
    // Positions count from zero. The suffix follows the last digit except for 11 to 13, which take
    // "th": 10 shows as 11th, but 20 as 21st.
    const struct { int position; const char* text; } cases[] = {
        {0, "1st"}, {1, "2nd"}, {2, "3rd"}, {3, "4th"}, {9, "10th"}, {10, "11th"}, {11, "12th"},
        {12, "13th"}, {13, "14th"}, {20, "21st"}, {21, "22nd"}, {22, "23rd"}, {63, "64th"},
    };
    for (const auto& c : cases) {
        char out[16];
        hud::FormatPosition(c.position, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.position;
    }
}

TEST(HudText, StepsShowAsMinutesSecondsHundredths)
{
    // There are 49 steps in a second, and the hundredths are cut, not rounded. 49 * 61 + 24 steps
    // is 61 seconds and 24/49, or 0.4898, which shows as .48 where rounding would give .49.
    const struct { int steps; const char* text; } cases[] = {
        {0, "00:00.00"}, {1, "00:00.02"}, {49, "00:01.00"}, {49 * 61 + 24, "01:01.48"}, {49 * 600, "10:00.00"},
    };
    for (const auto& c : cases) {
        char out[16];
        hud::FormatSteps(c.steps, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.steps;
    }
}

TEST(HudText, GearAndSpeed)
{
    // Gear 0 is reverse and 1 is neutral, so a forward gear shows as its number less one. The same
    // numbering holds for the gears read from the car.
    const struct { int gear; const char* text; } gears[] = {{0, "R"}, {1, "N"}, {2, "1"}, {7, "6"}};
    for (const auto& c : gears) {
        char out[8];
        hud::FormatGear(c.gear, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.gear;
    }
    // The speed is given in km/h and cut to a whole number after the conversion: 161.9 km/h is
    // about 100.6 mph and shows as 100. Cutting before it would still give 100 here, but rounding
    // would give 101.
    const struct { float kmh; bool metric; int shown; } speeds[] = {
        {99.9f, true, 99}, {99.9f, false, 62}, {0.5f, false, 0}, {161.9f, false, 100}, {322.5f, false, 200},
    };
    for (const auto& c : speeds)
        EXPECT_EQ(hud::ShownSpeed(c.kmh, c.metric), c.shown) << c.kmh << (c.metric ? " metric" : " imperial");
}

TEST(HudDial, NeedleSweepsTwoHundredEightyDegreesClockwiseOverTenThousandRpm)
{
    // The angle starts at 202 degrees and falls by 0.028 for each rpm, so 5000 rpm gives 202 - 140
    // = 62. Angles grow anticlockwise, which makes a falling angle a clockwise sweep; the drawing
    // test relies on this when it looks for the blade.
    const struct { float rpm; float degrees; } cases[] = {{0.0f, 202.0f}, {5000.0f, 62.0f}, {10000.0f, -78.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(hud::NeedleAngle(c.rpm) * 180.0f / 3.14159265f, c.degrees, 0.01f) << c.rpm;
}

TEST(HudDial, FaceFollowsTheRedlineBands)
{
    // The upper edge of a band belongs to it: 6300 still takes the 6250 face and 6301 the next. Up
    // to 6000 there is no name to give, so a caller has to expect null, and everything above 7300
    // shares the last face.
    const struct { int redline; const char* face; } cases[] = {
        {5000, nullptr}, {6000, nullptr}, {6001, "ui\\hud\\Tacho6250.dds"}, {6300, "ui\\hud\\Tacho6250.dds"},
        {6301, "ui\\hud\\Tacho6500.dds"}, {6800, "ui\\hud\\Tacho6750.dds"}, {7100, "ui\\hud\\Tacho7000.dds"},
        {7300, "ui\\hud\\Tacho7250.dds"}, {7301, "ui\\hud\\Tacho7500.dds"}, {9000, "ui\\hud\\Tacho7500.dds"},
    };
    for (const auto& c : cases) {
        const char* face = hud::TachoFaceForRedline(c.redline);
        if (!c.face)
            EXPECT_EQ(face, nullptr) << c.redline;
        else
            EXPECT_STREQ(face, c.face) << c.redline;
    }
}

TEST(HudDial, DamageTurnsTheLightFromWhiteToRed)
{
    // Red stays full while green and blue fall with the damage: 0.5 leaves 127.5 of 255, cut to
    // 127 or 7F. Values outside 0 to 1 are held at the ends, and NaN counts as no damage, so a bad
    // reading does not light the lamp.
    const struct { float d; uint32_t colour; } cases[] = {
        {0.0f, 0xFFFFFFFF}, {0.5f, 0xFFFF7F7F}, {1.0f, 0xFFFF0000}, {-0.5f, 0xFFFFFFFF}, {3.0f, 0xFFFF0000}, {NAN, 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hud::DamageColour(c.d), c.colour) << c.d;
}

// A loaded race with the interface reset to its start-up state (fonts measured, no device), its
// saves in a folder of the test's own. The level's own hook builds the HUD and the menu; one UI
// update opens them.
class HudRaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the load, because the level builds its screens into this interface and
        // a later reset would take them away.
        uitest::ResetInterface();
        ASSERT_TRUE(m_race.UseSampleTrack("Brackenfield"));
        ASSERT_TRUE(m_race.AddSampleDrivers(3, {"Runabout", "Kestrel", "Mule"}));
        ASSERT_TRUE(m_race.Load(2));
        g_UserInterface.Update(0.0f);
        ASSERT_NE(g_HudScreen, nullptr);
        ASSERT_NE(g_HudMenuScreen, nullptr);
        ASSERT_TRUE(g_HudScreen->LoadedLayout());
        ASSERT_TRUE(g_HudMenuScreen->LoadedLayout());
        // The level opened the pre-race screen over them: the player starts the race from it.
        ASSERT_NE(g_PreRaceScreen, nullptr);
        // Gives the command a click on the start button would give. The update after it lets the
        // interface act on it, so the tests begin with the HUD and menu in front and not the grid
        // screen.
        g_PreRaceScreen->OnCommand(CPreRaceScreen::Start);
        g_UserInterface.Update(0.0f);
        m_race.App().m_raceClock.Start();  // as start-up does
        m_race.App().SetGameState(Racing);
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the screens go while the race and the cars
        // they show still exist.
        g_UserInterface.Restart();
    }

    // Looked up on each call and not kept, since a race that is ended and loaded again has new
    // cars.
    CCarObject&      Car() { return *g_RaceCars[0]; }
    CDrivingGameApp& App() { return m_race.App(); }
    void             Update(float dt = 0.02f) { g_UserInterface.Update(dt); }
    // One keyboard snapshot through the interface, as the frame hands it on.
    void Keys(std::initializer_list<int> down) { g_UserInterface.HandleInput(uitest::Keys(down)); }

    // Declared before the race, so it is made first and destroyed last: whatever the race saves up
    // to its own end lands in this folder.
    fixtures::SaveHome    m_home;  // the saves go to a folder of this test's own
    CHeadlessRace         m_race;
};

TEST_F(HudRaceTest, ShowsThePlayersRecordWithUnmaskedTimes)
{
    RaceDriverRecord& r = g_RaceInfo.m_drivers[0];
    // Lap times are held masked in the record, so a test must write them through MaskLapTime or
    // the HUD would unmask a plain number into nonsense. 49 / 2 is 24 in whole numbers, which
    // gives 65 seconds and .48.
    r.currentLapTime = MaskLapTime(49 * 65 + 49 / 2);
    r.bestLap = MaskLapTime(kNoBestLap);
    // A penalty of -1 means there is none and leaves the row empty, as does the best lap before
    // one is set. A lap index of -1, before the first lap has begun, still shows lap 1.
    r.penalty = -1;
    r.position = 1;
    r.lapIndex = -1;
    Update();
    EXPECT_EQ(Text(hud::kLapTime), "01:05.48");
    EXPECT_EQ(Text(hud::kBestLap), "");
    EXPECT_EQ(Text(hud::kPenalty), "");
    EXPECT_EQ(Text(hud::kLap), "1");
    EXPECT_EQ(Text(hud::kRaceLaps), "2");
    EXPECT_EQ(Text(hud::kDrivers), "3");
    EXPECT_EQ(Text(hud::kPosition), "2nd");

    r.bestLap = MaskLapTime(49 * 70);
    r.penalty = 49 * 5;
    r.lapIndex = 1;
    r.position = 2;
    Update();
    EXPECT_EQ(Text(hud::kBestLap), "01:10.00");
    EXPECT_EQ(Text(hud::kPenalty), "00:05.00");
    EXPECT_EQ(Text(hud::kLap), "2");
    EXPECT_EQ(Text(hud::kPosition), "3rd");
}

TEST_F(HudRaceTest, LightsFollowDamageAidsGripAndDirection)
{
    // Clears every kind of damage first, so the two set below are the only reason for a light to
    // leave white.
    for (int i = 0; i < kCarDamageCount; ++i)
        Car().SetDamage(i, 0.0f);
    Car().SetDamage(DamageEngine, 1.0f);
    Car().SetDamage(DamageBodyRight, 0.5f);
    Update();
    for (uint32_t id = hud::kFirstDamageLight; id <= hud::kLastDamageLight; ++id) {
        // Light 27 is the engine and 33 the right side of the body. Checking the whole range also
        // shows that a damage value reaches no light but its own.
        const uint32_t want = id == 27 ? 0xFFFF0000 : (id == 33 ? 0xFFFF7F7F : 0xFFFFFFFF);
        EXPECT_EQ(g_HudScreen->Control(id)->GetColour(), want) << "light " << id;
    }
    EXPECT_EQ(g_HudScreen->Control(hud::kAntiLockLight)->GetColour(), hud::kAidIdleColour);
    EXPECT_EQ(g_HudScreen->Control(hud::kTractionCutLight)->GetColour(), hud::kAidIdleColour);

    EXPECT_FALSE(g_HudScreen->Control(hud::kLowGrip)->IsVisible());
    // One wheel with poor grip is enough to light the warning. The limit lies between 0.99, which
    // shows it, and 0.995, which does not, so small deviations from full grip stay quiet.
    Car().GetWheel(2).surfaceGrip = 0.99f;
    Update();
    EXPECT_TRUE(g_HudScreen->Control(hud::kLowGrip)->IsVisible());
    EXPECT_EQ(g_HudScreen->Control(hud::kLowGrip)->GetColour(), hud::kLowGripColour);
    Car().GetWheel(2).surfaceGrip = 0.995f;
    Update();
    EXPECT_FALSE(g_HudScreen->Control(hud::kLowGrip)->IsVisible());

    // The warning needs more than 30 of wrong-way distance, not 30 itself, so a short turn the
    // wrong way does not raise it.
    g_RaceInfo.m_drivers[0].wrongWayDistance = 30.0f;
    Update();
    EXPECT_FALSE(g_HudScreen->Control(hud::kWrongWay)->IsVisible());
    g_RaceInfo.m_drivers[0].wrongWayDistance = 30.5f;
    Update();
    EXPECT_TRUE(g_HudScreen->Control(hud::kWrongWay)->IsVisible());
}

TEST_F(HudRaceTest, CircuitRaceLeavesTheDragRowsEmpty)
{
    RaceDriverRecord& r = g_RaceInfo.m_drivers[0];
    // The figures are marked as taken on purpose: on a circuit even that must not fill the rows,
    // and the loop covers the captions as well as the values.
    r.sixtyFootTaken = r.reactionTaken = r.finishSpeedTaken = true;
    r.sixtyFootTime = 120;
    r.finishSpeed = 200.0f;
    Update();
    for (uint32_t id = hud::kDragCaption1; id <= hud::kDragFinishSpeed; ++id)
        EXPECT_EQ(Text(id), "") << id;
}

TEST_F(HudRaceTest, CountdownAnimatesOncePerValueAndEndsWithGo)
{
    CWidget* label = g_HudScreen->Control(hud::kCountdown);
    EXPECT_FALSE(label->IsVisible());
    // The race manager's own countdown reaches the HUD through its hook.
    std::string seen;
    for (int n = 0; n < 600 && g_RaceManager.m_phase != ERacePhase::Racing; ++n) {
        // Compares the count before and after the step, so a value held over many steps is noted
        // once. Negative values mean that no count is showing and are left out. A value announced
        // twice would not appear here; the checks further down cover that.
        const int32_t before = g_HudScreen->LastCountdown();
        m_race.Step();
        if (g_HudScreen->LastCountdown() != before && g_HudScreen->LastCountdown() >= 0)
            seen += std::string(label->GetText()) + " ";
    }
    EXPECT_EQ(seen, "3 2 1 GO ");

    // A new value starts small, at a fifth of its size, and grows past full size within half a
    // second. Setting the same value again must not start over, because a caller may repeat it on
    // each step.
    g_HudScreen->SetCountdown(3);
    EXPECT_TRUE(label->IsVisible());
    EXPECT_FLOAT_EQ(label->GetScaleX(), 0.2f);
    Update(0.5f);
    const float grown = label->GetScaleX();
    EXPECT_GT(grown, 1.0f);
    g_HudScreen->SetCountdown(3);  // the same value: the animation runs on
    EXPECT_FLOAT_EQ(label->GetScaleX(), grown);
    // Centred by its scaled size.
    const float width = static_cast<float>(label->GetWidth()) * label->GetScaleX();
    // The left edge plus half the scaled width must fall on 640, the middle of the 1280-wide
    // layout. Centring by the unscaled width would let the number drift sideways as it grows.
    EXPECT_NEAR(label->GetLeft() + width / 2.0f, 640.0f, 1.0f);

    for (int n : {0, -1}) {
        g_HudScreen->SetCountdown(n);
        EXPECT_STREQ(label->GetText(), "GO") << n;
    }
    Update(1.0f);
    Update(1.1f);  // the GO label's 2 s timer
    EXPECT_FALSE(label->IsVisible());
}

TEST_F(HudRaceTest, MessagesShowForTheirTimeAndResetClearsThem)
{
    CWidget* message = g_HudScreen->Control(hud::kMessage);
    CWidget* banner = g_HudScreen->Control(hud::kFinishBanner);
    g_HudScreen->ShowNewLapRecord();
    EXPECT_TRUE(message->IsVisible());
    EXPECT_STREQ(message->GetText(), "New Lap Record");
    // The record message lasts three seconds: still there at 2.9, gone at 3.1.
    Update(2.9f);
    EXPECT_TRUE(message->IsVisible());
    Update(0.2f);
    EXPECT_FALSE(message->IsVisible());

    g_HudScreen->ShowText(nullptr, 1.0f);
    EXPECT_FALSE(message->IsVisible());
    // Goes through the race's hooks and not the screen's own methods, so it also shows that the
    // HUD has installed them.
    g_RaceInfo.m_hooks.showFinishBanner();
    EXPECT_TRUE(banner->IsVisible());
    g_HudScreen->ShowText("Driver joined", 1.5f);
    // The text still has its full 1.5 seconds to run, so it is the reset and not the timer that
    // hides it. The count goes back to -1, which lets the next 3 be taken as a new value.
    g_RaceInfo.m_hooks.resetHudMessages();
    EXPECT_FALSE(banner->IsVisible());
    EXPECT_FALSE(message->IsVisible());
    EXPECT_EQ(g_HudScreen->LastCountdown(), -1);
}

TEST_F(HudRaceTest, NeedleJittersAtIdleAndStopsAtTenThousand)
{
    // Each case gives the rpm fed in and the range the needle may show. Standing still reads as an
    // idle of 900 to 919, 12000 is held at the end of the scale, and 4000 passes through
    // unchanged.
    struct { float rpm; float lowRpm, highRpm; } cases[] = {{0.0f, 900.0f, 919.0f}, {12000.0f, 10000.0f, 10000.0f},
                                                            {4000.0f, 4000.0f, 4000.0f}};
    for (const auto& c : cases) {
        g_HudScreen->needleRpm = [&](const CCarPhysics&) { return c.rpm; };
        // Draws repeatedly because the idle reading varies from one draw to the next, and a single
        // draw could miss a value outside the range.
        for (int k = 0; k < 20; ++k) {
            g_HudScreen->DrawOverlay(0, 0);
            const float angle = g_HudScreen->LastNeedleAngle();
            // A higher rpm means a smaller angle, so the low end of the range gives the upper
            // limit and the high end the lower one.
            EXPECT_LE(angle, hud::NeedleAngle(c.lowRpm) + 1e-5f) << c.rpm;
            EXPECT_GE(angle, hud::NeedleAngle(c.highRpm) - 1e-5f) << c.rpm;
        }
    }
}

TEST_F(HudRaceTest, EscapePausesOnceAndResumesByKeyOrButtonWithTheClockRunning)
{
    CWidget* resume = g_HudMenuScreen->GetChildById(hudmenu::kResume);
    EXPECT_FALSE(resume->IsVisible());
    Keys({uikey::kEscape});
    EXPECT_EQ(App().m_gameState, Paused);
    EXPECT_TRUE(resume->IsVisible());
    EXPECT_TRUE(g_HudMenuScreen->GetChildById(hudmenu::kRestart)->IsVisible());
    EXPECT_TRUE(resume->IsFocused());
    Keys({uikey::kEscape});  // held: no second toggle
    EXPECT_EQ(App().m_gameState, Paused);
    // The release is what arms the key again; the next Escape then counts as a new press and
    // closes the menu.
    Keys({});
    Keys({uikey::kEscape});
    EXPECT_EQ(App().m_gameState, Racing);
    EXPECT_FALSE(resume->IsVisible());

    // Resume by the focused button: Racing again and the race clock restarted, as by key.
    Keys({});
    Keys({uikey::kEscape});
    ASSERT_EQ(App().m_gameState, Paused);
    App().m_raceClock.Mark();  // an old mark the resume must move
    const float oldMark = App().m_raceClock.GetMark();
    // Waits until the clock has moved past the old mark. Without this, a resume within the same
    // tick would set an equal mark, and the check that it moved would fail by chance.
    while (App().m_raceClock.GetCurrent() == oldMark)
        App().m_raceClock.Update();
    Keys({});
    Keys({uikey::kReturn});
    EXPECT_EQ(App().m_gameState, Racing);
    EXPECT_FALSE(resume->IsVisible());
    EXPECT_GT(App().m_raceClock.GetMark(), oldMark);
    // The mark is placed at the current time, so the time spent in the menu is not counted as race
    // time when the next frame measures from it.
    EXPECT_EQ(App().m_raceClock.GetMark(), App().m_raceClock.GetCurrent());

    // Commands while the buttons are hidden do nothing.
    g_HudMenuScreen->OnCommand(hudmenu::kQuit);
    EXPECT_EQ(App().m_gameState, Racing);
    EXPECT_NE(g_HudScreen, nullptr);
}

TEST_F(HudRaceTest, SessionClientMenuNeverPauses)
{
    // In a session the race goes on for the others, so the menu opens over a running race and
    // offers no restart.
    g_HudMenuScreen->SetNetwork(true);
    Keys({uikey::kEscape});
    EXPECT_EQ(App().m_gameState, Racing);
    EXPECT_TRUE(g_HudMenuScreen->GetChildById(hudmenu::kResume)->IsVisible());
    EXPECT_FALSE(g_HudMenuScreen->GetChildById(hudmenu::kRestart)->IsVisible());
    g_HudMenuScreen->OnCommand(hudmenu::kRestart);  // no restart in a session
    EXPECT_TRUE(g_HudMenuScreen->IsMenuShown());
    App().m_gameState = Paused;  // whatever the state, resuming by button leaves it
    g_HudMenuScreen->OnCommand(hudmenu::kResume);
    EXPECT_EQ(App().m_gameState, Paused);
    Keys({});
    // The button has already hidden the menu, so this Escape shows it again and the next one hides
    // it.
    Keys({uikey::kEscape});
    Keys({});
    Keys({uikey::kEscape});  // hiding by key sets Racing
    EXPECT_EQ(App().m_gameState, Racing);
}

TEST_F(HudRaceTest, ReplayBarStaysThroughTheMenuDuringPlayback)
{
    ASSERT_TRUE(m_race.RunToStart(2000));
    // Gives the replay something to play back before it is started.
    for (int n = 0; n < 60; ++n)
        m_race.Step();
    App().StartReplay();  // the race manager's switch: HUD hidden, the bar shown
    EXPECT_FALSE(g_HudScreen->IsVisible());
    CProgressBar* bar = g_HudMenuScreen->ReplayBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->IsVisible());
    // Steps now advance the playback, and the update after them copies its progress to the bar.
    // Thirty steps are enough to lift it above zero.
    for (int n = 0; n < 30; ++n)
        m_race.Step();
    Update();
    EXPECT_EQ(bar->GetValue(), g_Replay.GetProgress());
    EXPECT_GT(bar->GetValue(), 0);
    // Opens and closes the menu. Closing hides the menu's buttons, and the bar and its caption
    // must not go with them while the replay runs.
    Keys({uikey::kEscape});
    Keys({});
    Keys({uikey::kEscape});
    EXPECT_TRUE(bar->IsVisible());
    EXPECT_TRUE(g_HudMenuScreen->GetChildById(hudmenu::kReplayCaption)->IsVisible());
}

TEST_F(HudRaceTest, RestartPutsTheCarsBackOnTheGridAndHidesTheHud)
{
    ASSERT_TRUE(m_race.RunToStart(2000));
    // About four seconds of driving, to take the car well clear of its grid slot. Otherwise the
    // distance check below could not tell a restart from a car that never left.
    for (int n = 0; n < 200; ++n)
        m_race.Step();
    const Vec3 moved = Car().GetPosition();
    // Damage picked up in the race, which the restart must replace with what the car entered with,
    // here none.
    Car().SetDamage(DamageEngine, 0.7f);
    Keys({uikey::kEscape});
    g_HudMenuScreen->OnCommand(hudmenu::kRestart);
    EXPECT_EQ(App().m_gameState, Racing);
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Settling);
    EXPECT_FALSE(g_HudScreen->IsVisible());
    EXPECT_FALSE(g_HudMenuScreen->GetChildById(hudmenu::kResume)->IsVisible());
    EXPECT_EQ(Car().GetTargetGear(), 1);
    EXPECT_FLOAT_EQ(Car().GetDamage(DamageEngine), 0.0f);  // no damage was carried in
    const StartGrid& grid = App().m_level.grid;
    // The car goes back to its slot, raised by half a unit along the grid's y axis, to within
    // 0.01. Gear 1, checked above, is neutral.
    EXPECT_LT(Length(Car().GetPosition() - (grid.SlotPosition(App().m_level.GridSlotOfCar(0)) + grid.y * 0.5f)), 0.01f);
    EXPECT_GT(Length(moved - Car().GetPosition()), 5.0f);
    EXPECT_TRUE(g_Replay.IsRecording());
    EXPECT_TRUE(m_race.RunToStart(2000));  // the race runs up to its start again
}

TEST_F(HudRaceTest, QuitEndsTheRaceWithEveryAiDriverCompleted)
{
    ASSERT_TRUE(m_race.RunToStart(2000));
    for (int n = 0; n < 100; ++n)
        m_race.Step();
    // Driver 2 already finished short of the race's laps: the table takes no more laps for it.
    g_RaceInfo.m_drivers[2].finished = true;
    bool resultsOpened = false;
    // Set before the quit, because the results open while the race is being ended. The hook only
    // notes that it was called, so no results screen opens.
    App().m_level.hooks.openRaceResults = [&] { resultsOpened = true; };
    Keys({uikey::kEscape});
    g_HudMenuScreen->OnCommand(hudmenu::kQuit);
    EXPECT_EQ(App().m_gameState, FrontEnd);
    EXPECT_FALSE(App().m_level.Exists());
    EXPECT_EQ(g_HudScreen, nullptr);
    EXPECT_TRUE(resultsOpened);
    const RaceDriverRecord& ai = g_RaceInfo.m_drivers[1];
    EXPECT_TRUE(ai.finished);
    // Driver 1 had not finished, so its laps are filled up to the two of the race, with a
    // placeholder for what it did not drive. That placeholder is how later code can tell it from a
    // real time.
    ASSERT_EQ(ai.laps.GetSize(), 2);
    EXPECT_TRUE(ai.HasPlaceholderLap());
    EXPECT_TRUE(g_RaceInfo.m_drivers[2].finished);
    EXPECT_FALSE(g_RaceInfo.m_drivers[0].finished);  // the player is left alone
    EXPECT_TRUE(std::filesystem::exists(m_home / kProfilesFileName));
    // The menu is the screen whose command ended the race, so it is looked for only after an
    // update has let the interface remove it.
    Update();
    EXPECT_EQ(g_HudMenuScreen, nullptr);
    App().EndRace();  // a second call in the front end does nothing
    EXPECT_EQ(App().m_gameState, FrontEnd);
}

}  // namespace

namespace {

// The HUD of a race under way drawn on a hidden 1280 x 800 device: the needle lies where the
// face's scale says, and the pause menu darkens the race. Images go to VELKARO_HUD_IMAGES when set.
TEST(HudDrawing, NeedleAndMenuDrawOverTheRace)
{
    uitest::CUiDevice device(1280, 800);
    if (!device.Ready())
        GTEST_SKIP() << "no hidden device";
    CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield"));
    ASSERT_TRUE(race.AddSampleDrivers(4, {"Kestrel", "Runabout", "Mule", "Corsair"}));
    ASSERT_TRUE(race.Load(3));
    race.App().m_raceClock.Start();
    race.App().SetGameState(Racing);
    g_UserInterface.Update(0.0f);
    ASSERT_NE(g_HudScreen, nullptr);
    ASSERT_NE(g_PreRaceScreen, nullptr);
    g_PreRaceScreen->OnCommand(CPreRaceScreen::Start);
    ASSERT_TRUE(race.RunToStart(3000));
    // Six seconds of racing, so that the needle and the times have moved from where they start.
    for (int n = 0; n < 49 * 6; ++n)
        race.Step();
    g_RaceCars[0]->SetDamage(DamageBodyFront, 0.8f);
    g_RaceCars[0]->SetDamage(DamageSuspensionFrontLeft, 0.4f);
    g_UserInterface.Update(0.02f);

    std::vector<uint8_t> bgra;
    ASSERT_TRUE(device.Draw(bgra));
    const char* folder = std::getenv("VELKARO_HUD_IMAGES");
    if (folder)
        uitest::SavePng(std::string(folder) + "/hud.png", bgra, 1280, 800);

    // Along the needle's direction from the dial's centre, 40 virtual pixels out: its orange blade.
    const CWidget* face = g_HudScreen->Control(hud::kTachometer);
    // Read after the draw, which is what sets it, so the angle belongs to the picture being
    // examined.
    const float angle = g_HudScreen->LastNeedleAngle();
    const float cx = (face->GetLeft() + face->GetRight()) / 2.0f, cy = (face->GetTop() + face->GetBottom()) / 2.0f;
    int sx = 0, sy = 0;
    // Screen y grows downwards while the angle is measured upwards, hence the minus. At 62 degrees
    // the point lies about 19 to the right of the centre and 35 above it. ToScreen then turns
    // layout coordinates into pixels.
    device.ToScreen(cx + std::cos(angle) * 40.0f, cy - std::sin(angle) * 40.0f, sx, sy);
    // Four bytes a pixel in the order blue, green, red, alpha, with rows of 1280 pixels, so index
    // 2 is red and 0 is blue.
    const uint8_t* p = &bgra[(static_cast<size_t>(sy) * 1280 + static_cast<size_t>(sx)) * 4];
    EXPECT_GT(p[2], 200) << "needle red at " << sx << "," << sy;
    EXPECT_LT(p[0], 100) << "needle blue";
    // The opposite side of the hub shows the face, not the needle.
    device.ToScreen(cx - std::cos(angle) * 40.0f, cy + std::sin(angle) * 40.0f, sx, sy);
    const uint8_t* q = &bgra[(static_cast<size_t>(sy) * 1280 + static_cast<size_t>(sx)) * 4];
    EXPECT_FALSE(q[2] > 200 && q[0] < 100);

    // The finish banner grown to full size, centred across the screen, over the count.
    g_HudScreen->SetCountdown(2);
    g_HudScreen->ShowCentreMessage(true);
    // The two updates add up to 1.1 seconds, by which time the banner has reached its full size.
    g_UserInterface.Update(0.5f);
    g_UserInterface.Update(0.6f);
    std::vector<uint8_t> banner;
    ASSERT_TRUE(device.Draw(banner));
    if (folder)
        uitest::SavePng(std::string(folder) + "/hudbanner.png", banner, 1280, 800);
    const CWidget* finish = g_HudScreen->Control(hud::kFinishBanner);
    EXPECT_FLOAT_EQ(finish->GetScaleX(), 1.0f);
    EXPECT_EQ(finish->GetLeft() + finish->GetWidth() / 2, 640);
    // Takes the banner away again, so that it plays no part in the comparison of the paused
    // picture with the first one.
    g_HudScreen->ShowCentreMessage(false);

    // Paused: the menu dims the whole view.
    g_UserInterface.HandleInput(uitest::Keys({uikey::kEscape}));
    ASSERT_EQ(race.App().m_gameState, Paused);
    std::vector<uint8_t> paused;
    ASSERT_TRUE(device.Draw(paused));
    if (folder)
        uitest::SavePng(std::string(folder) + "/hudmenu.png", paused, 1280, 800);
    // A point above the dial's centre, read from both pictures. Its three colours added together
    // must be lower with the menu open; one spot is enough, as the menu covers the view.
    device.ToScreen(cx, cy - 90.0f, sx, sy);
    const size_t at = (static_cast<size_t>(sy) * 1280 + static_cast<size_t>(sx)) * 4;
    EXPECT_LT(paused[at] + paused[at + 1] + paused[at + 2], bgra[at] + bgra[at + 1] + bgra[at + 2]);
    g_UserInterface.Restart();
}

}  // namespace

namespace {

// Leaving a career race: the odometer always goes back to the career car, the damage only when
// the player finished with every lap driven; outside the career the options keep the odometer.
TEST_F(HudRaceTest, LeavingARaceWritesTheCarBackToTheCareerOrTheOptions)
{
    // The fields are the career, the finish, a placeholder among the laps, and whether the damage
    // is kept. Only the first case keeps it: the others lack the finish, a truly driven lap or the
    // career.
    const struct { bool career; bool finished; bool placeholder; bool damageKept; } cases[] = {
        {true, true, false, true}, {true, false, false, false}, {true, true, true, false}, {false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "career " << c.career << " finished " << c.finished << " placeholder "
                                          << c.placeholder);
        // EndRace took the level down in the case before, so every case after the first loads the
        // race again. The first uses the one from SetUp.
        if (!App().m_level.Exists()) {
            ASSERT_TRUE(m_race.Load(2));
            App().SetGameState(Racing);
        }
        CCareerCar career(g_RaceCars[0]->GetDefinition());
        career.m_odometer = 5.0f;
        // The hook hands out the address of a local that lasts for this case alone, as
        // g_CurrentOptions does with the options, so both are set back before the case ends.
        App().m_level.hooks.careerCarOfRace = [&]() -> CCareerCar* { return c.career ? &career : nullptr; };
        CGameOptions options;
        g_CurrentOptions = &options;
        Car().SetOdometer(1234.0f);
        Car().SetDamage(DamageRadiator, 0.6f);
        RaceDriverRecord& r = g_RaceInfo.m_drivers[0];
        r.finished = c.finished;
        r.laps.SetSize(0);
        r.laps.Add(MaskLapTime(49 * 70));
        // Two laps make the race complete in number. With a placeholder as the second, the player
        // counts as finished but did not drive the distance, and the damage is not carried over.
        r.laps.Add(MaskLapTime(c.placeholder ? PlaceholderLap : 49 * 71));
        // Taken before the race ends, because the car is gone afterwards. The name belongs to the
        // definition and is the key under which the options keep the odometer.
        const char* folder = Car().GetDefinition()->GetFolder();
        App().EndRace();
        EXPECT_EQ(App().m_gameState, FrontEnd);
        if (c.career) {
            EXPECT_FLOAT_EQ(career.m_odometer, 1234.0f);
        } else {
            EXPECT_FLOAT_EQ(options.GetNamedValue(folder), 1234.0f);
            EXPECT_FLOAT_EQ(career.m_odometer, 5.0f);
        }
        EXPECT_FLOAT_EQ(career.m_damage.values[DamageRadiator], c.damageKept ? 0.6f : 0.0f);
        g_CurrentOptions = &g_DefaultProfile.m_options;
        App().m_level.hooks.careerCarOfRace = nullptr;
    }
}

}  // namespace

namespace {

// A drag race keeps the layout's captions and fills each row once its figure is taken, and only then.
TEST(HudDragRace, RowsFillAsTheFiguresAreTaken)
{
    uitest::ResetInterface();
    CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Saltflat"));
    ASSERT_TRUE(race.AddSampleDrivers(2, {"Vortex", "Kestrel"}));
    ASSERT_TRUE(race.Load(1));
    g_UserInterface.Update(0.0f);
    ASSERT_NE(g_HudScreen, nullptr);
    EXPECT_EQ(Text(hud::kDragCaption2), "60 FT");
    race.Step();  // the settling step clears the race table's records
    g_UserInterface.Update(0.02f);
    EXPECT_EQ(Text(hud::kDragSixtyFoot), "");
    // Up to 90 seconds of race. The callback stops updating the HUD once the finish speed is
    // taken, so the update after the run is the one that has to fill that row.
    const int steps = race.RunToFinish(49 * 90, [] {
        if (g_RaceInfo.m_drivers[0].finishSpeedTaken)
            return;
        g_UserInterface.Update(0.02f);
    });
    g_UserInterface.Update(0.02f);
    const RaceDriverRecord& r = g_RaceInfo.m_drivers[0];
    ASSERT_TRUE(r.sixtyFootTaken && r.finishSpeedTaken) << steps << " steps";
    char time[16];
    // The expected text is made from the record with the HUD's own formatter, so the test holds
    // whatever time the car happens to drive.
    hud::FormatSteps(r.sixtyFootTime, time, sizeof time);
    EXPECT_EQ(Text(hud::kDragSixtyFoot), time);
    // The reaction is taken from the player's own start only; the AI drove this car.
    hud::FormatSteps(r.reactionTime, time, sizeof time);
    EXPECT_EQ(Text(hud::kDragReaction), r.reactionTaken ? time : "");
    char speed[64];
    // The record keeps km/h, and the row shows both units with two decimals: 200 km/h would read
    // "200.00 kmh / 124.30 mph".
    std::snprintf(speed, sizeof speed, "%.2f kmh / %.2f mph", static_cast<double>(r.finishSpeed),
                  static_cast<double>(r.finishSpeed / 1.609f));
    EXPECT_EQ(Text(hud::kDragFinishSpeed), speed);
    EXPECT_EQ(Text(hud::kDragCaption1), "REACTION");
    g_UserInterface.Restart();
}

}  // namespace
