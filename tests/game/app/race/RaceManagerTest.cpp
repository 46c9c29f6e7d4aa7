#include "game/app/race/RaceManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/race/RaceInfo.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"

namespace {

// Two cars on the grid, a race manager driving its own race table, and a record of what it told
// the HUD, the session and the replay.
class RaceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_info.SetRaceCars(m_cars);
        m_info.AddDriver("player", nullptr, 0, false, -1);
        m_info.AddDriver("ai", nullptr, 0, false, -1);
        m_manager.m_raceInfo = &m_info;
        m_manager.m_hooks.setHudCountdown = [this](int32_t v) { m_countdown.push_back({m_step, v}); };
        m_manager.m_hooks.sendPlayerStatus = [this](int32_t state, int32_t race) { m_status.push_back({state, race}); };
        m_manager.m_hooks.sessionRaceNumber = [] { return 6; };
        m_manager.m_hooks.isReplayRecording = [this] { return m_recording; };
        m_manager.m_hooks.startReplay = [this] {
            m_recording = false;
            ++m_replays;
        };
        m_manager.m_hooks.emptyCurrentLapGhost = [this] { ++m_ghostEmptied; };
        m_manager.Reset();
    }
    void TearDown() override { g_IsNetworkClient = false; }

    void Steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            ++m_step;
            m_manager.Update();
        }
    }

    CDrivingGameApp m_app;
    CCarPhysics     m_car0, m_car1;
    CCarPhysics*    m_cars[2] = {&m_car0, &m_car1};
    CRaceInfo       m_info;
    CRaceManager    m_manager;
    int             m_step = 0;
    bool            m_recording = true;
    int             m_replays = 0;
    int             m_ghostEmptied = 0;
    std::vector<std::pair<int, int32_t>> m_countdown;  // step, value
    std::vector<std::pair<int32_t, int32_t>> m_status;
};

TEST_F(RaceManagerTest, SettlingRunsFastThenHoldsTheCars)
{
    EXPECT_TRUE(m_app.m_carsReleased);
    EXPECT_TRUE(m_app.m_playerDrivesCar0);
    Steps(100);
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Settling);
    EXPECT_FLOAT_EQ(m_app.m_stepRate, 200.0f);
    EXPECT_TRUE(m_app.m_carsReleased);
    Steps(1);
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Countdown);
    EXPECT_EQ(m_manager.m_phaseCounter, 0);
    EXPECT_FALSE(m_app.m_carsReleased);
    Steps(1);
    EXPECT_FLOAT_EQ(m_app.m_stepRate, 49.0f);
}

// When the start is allowed decides when the countdown counts; whenever it is, the cars are held
// from the end of the settling through the whole countdown and are live again only from "GO".
TEST_F(RaceManagerTest, PhaseTimeline)
{
    struct Case {
        const char* name;
        int         allowAtStep;    // 0: never; the allow call comes just before this step
        int         countedAfter;   // steps before the countdown's first counted step
        int         goStep;         // step on which the race starts; 0: never within 800
    };
    const Case cases[] = {
        {"start never allowed", 0, 0, 0},
        {"allowed during the countdown", 150, 149, 149 + 246},
        {"allowed on the countdown's first step", 102, 101, 101 + 246},
        {"allowed during settling", 50, 101, 101 + 246},
        {"allowed before the first step", 1, 101, 101 + 246},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_info = CRaceInfo();
        m_manager = CRaceManager();
        SetUp();
        m_step = 0;
        m_countdown.clear();
        m_status.clear();
        g_IsNetworkClient = true;
        int  goStep = 0;
        int  heldSteps = 0;
        bool releasedInCountdown = false;
        while (m_step < 800 && goStep == 0) {
            if (m_step + 1 == c.allowAtStep)
                m_manager.AllowStart();
            Steps(1);
            if (m_manager.m_phase == ERacePhase::Racing)
                goStep = m_step;
            else if (m_manager.m_phase == ERacePhase::Countdown)
                releasedInCountdown = releasedInCountdown || m_app.m_carsReleased;
            heldSteps += m_app.m_carsReleased ? 0 : 1;
        }
        EXPECT_EQ(goStep, c.goStep);
        EXPECT_FALSE(releasedInCountdown);
        // The settling always ends with the cars reported on the grid.
        ASSERT_FALSE(m_status.empty());
        EXPECT_EQ(m_status[0].first, kPlayerStateStartingGrid);
        if (c.goStep == 0) {
            EXPECT_EQ(m_manager.m_phase, ERacePhase::Countdown);
            EXPECT_EQ(m_manager.m_phaseCounter, 0);
            EXPECT_TRUE(m_countdown.empty());
            EXPECT_FALSE(m_app.m_carsReleased);
            continue;
        }
        EXPECT_EQ(heldSteps, goStep - 1 - 100);  // from the settling's end to the step before "GO"
        // Nothing for two seconds, then 3, 2, 1 and "GO" one step before the cars go.
        ASSERT_FALSE(m_countdown.empty());
        auto firstStepShowing = [&](int32_t value) {
            for (auto& [step, v] : m_countdown)
                if (v == value)
                    return step - c.countedAfter;
            return -1;
        };
        EXPECT_EQ(firstStepShowing(3), 99);
        EXPECT_EQ(firstStepShowing(2), 147);
        EXPECT_EQ(firstStepShowing(1), 196);
        EXPECT_EQ(firstStepShowing(0), 245);
        EXPECT_EQ(goStep - c.countedAfter, 246);
        EXPECT_TRUE(m_app.m_carsReleased);
        EXPECT_EQ(m_manager.GetRaceTime(), 0);
        Steps(10);
        EXPECT_EQ(m_manager.GetRaceTime(), 10);
    }
}

TEST_F(RaceManagerTest, StartSignalPutsCarsInFirstGearWithHoldDown)
{
    Steps(101);
    m_manager.AllowStart();
    m_manager.AllowStart();  // a second call changes nothing
    Steps(245);
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Countdown);
    EXPECT_FALSE(m_car0.IsHoldDownOn());
    Steps(1);
    ASSERT_EQ(m_manager.m_phase, ERacePhase::Racing);
    for (CCarPhysics* car : m_cars) {
        EXPECT_EQ(car->GetTargetGear(), kFirstGearIndex);
        EXPECT_TRUE(car->IsHoldDownOn());
    }
    EXPECT_EQ(m_ghostEmptied, 1);
    EXPECT_EQ(m_info.m_drivers[0].lapIndex, -1);

    // Go again while racing or finished does nothing.
    Steps(5);
    m_manager.Go();
    EXPECT_EQ(m_manager.m_phaseCounter, 5);
    m_manager.m_phase = ERacePhase::Finished;
    m_manager.Go();
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Finished);
    EXPECT_EQ(m_ghostEmptied, 1);
}

TEST_F(RaceManagerTest, NetworkClientReportsGridAndStart)
{
    g_IsNetworkClient = true;
    Steps(101);
    m_manager.AllowStart();
    Steps(246);
    ASSERT_EQ(m_status.size(), 2u);
    EXPECT_EQ(m_status[0], (std::pair<int32_t, int32_t>{3, 6}));
    EXPECT_EQ(m_status[1], (std::pair<int32_t, int32_t>{4, 0}));

    // Allowed while still settling: the settling still ends with the StartingGrid status.
    m_status.clear();
    m_manager.Reset();
    Steps(10);
    m_manager.AllowStart();
    Steps(91 + 246);
    ASSERT_EQ(m_status.size(), 2u);
    EXPECT_EQ(m_status[0], (std::pair<int32_t, int32_t>{3, 6}));
    EXPECT_EQ(m_status[1], (std::pair<int32_t, int32_t>{4, 0}));
}

TEST_F(RaceManagerTest, NoCarsChangesNothing)
{
    CRaceInfo empty;
    m_manager.m_raceInfo = &empty;
    m_app.m_stepRate = 49.0f;
    Steps(300);
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Settling);
    EXPECT_EQ(m_manager.m_phaseCounter, 0);
    EXPECT_FLOAT_EQ(m_app.m_stepRate, 49.0f);
}

TEST_F(RaceManagerTest, FinishThenReplayAndRestart)
{
    CAIPath racingLine;
    g_RacingLine = &racingLine;
    g_LapTrackingPath.Clear();
    g_LapTrackingPath.nodes.SetSize(10);
    g_LapTrackingPath.closed = true;  // a circuit, whatever an earlier race left
    m_info.m_raceLaps = 1;
    m_manager.AllowStart();
    Steps(101 + 246);
    ASSERT_EQ(m_manager.m_phase, ERacePhase::Racing);
    g_AIDrivers[1].trackingSegment = 7;
    // The player crosses the line twice: a one-lap race is over.
    for (int node : {8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}) {
        g_AIDrivers[0].trackingSegment = node;
        Steps(1);
    }
    ASSERT_TRUE(m_info.m_playerFinished);
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Finished);
    EXPECT_EQ(m_manager.GetRaceTime(), 0);
    EXPECT_FALSE(m_app.m_playerDrivesCar0);

    // The other driver's laps still count while the race is live.
    for (int node : {8, 9, 0}) {
        g_AIDrivers[1].trackingSegment = node;
        Steps(1);
    }
    EXPECT_EQ(m_info.m_drivers[1].lapIndex, 0);
    Steps(242);
    EXPECT_EQ(m_replays, 0);
    Steps(1);  // post-finish step 246
    EXPECT_EQ(m_replays, 1);
    EXPECT_FALSE(m_recording);

    // During playback nothing about the race changes.
    const int32_t node = m_info.m_drivers[1].node;
    for (int n : {1, 2, 3}) {
        g_AIDrivers[1].trackingSegment = n;
        Steps(1);
    }
    EXPECT_EQ(m_info.m_drivers[1].node, node);
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Finished);
    EXPECT_EQ(m_replays, 1);
    EXPECT_FLOAT_EQ(m_app.m_stepRate, 49.0f);

    m_manager.Reset();
    EXPECT_EQ(m_manager.m_phase, ERacePhase::Settling);
    EXPECT_EQ(m_manager.m_phaseCounter, 0);
    EXPECT_EQ(m_manager.m_postFinishCounter, 0);
    EXPECT_FALSE(m_manager.m_startAllowed);
    EXPECT_TRUE(m_app.m_carsReleased);
    EXPECT_TRUE(m_app.m_playerDrivesCar0);

    g_RacingLine = nullptr;
    g_LapTrackingPath.Clear();
    g_AIDrivers[0] = CAIDriver();
    g_AIDrivers[1] = CAIDriver();
}

}  // namespace
