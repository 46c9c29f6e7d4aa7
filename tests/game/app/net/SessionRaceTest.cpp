// A session race through the game's level loader and race step, one car another machine's.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/app/frontend/RaceScreens.h"
#include "game/app/hud/HudMenuScreen.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/net/SessionGame.h"
#include "game/vehicles/CarObject.h"
#include "tests/game/app/net/SessionLoopbackSupport.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/ui/UiTestSupport.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

constexpr int32_t kRemoteId = 5;

// Car 1 is a remote player's: its gearbox must hold the gear its states carry. Put at speed in
// first gear, a gearbox shifting by itself would change up within a few steps.
TEST(SessionRace, ARemoteCarKeepsTheGearItsStatesCarry)
{
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield"));
    ASSERT_TRUE(race.AddSampleDrivers(2, {"Kestrel", "Runabout"}));
    g_IsNetworkClient = true;
    g_MultiplayerClientGame.raceCars = {SessionRaceCar{}, SessionRaceCar{}};
    g_MultiplayerClientGame.raceCars[1].playerId = kRemoteId;
    g_MultiplayerClientGame.raceCars[1].remote = true;
    PlayerInfoMessage remote;
    remote.id = kRemoteId;
    remote.state = PlayerRacing;
    g_MultiplayerClientGame.AddPerson(remote);
    race.App().m_level.hooks.remoteCarMode = SessionCarMode;
    struct Cleanup {
        ~Cleanup()
        {
            g_MultiplayerClientGame.raceCars.clear();
            g_MultiplayerClientGame.ClearPersons();
            g_IsNetworkClient = false;
        }
    } cleanup;

    ASSERT_TRUE(race.Load(1));
    ASSERT_EQ(g_RaceCars.GetSize(), 2);
    EXPECT_FALSE(g_RaceCars[0]->IsManualGearbox()) << "the player's car follows the profile's automatic box";
    EXPECT_TRUE(g_RaceCars[1]->IsManualGearbox());
    ASSERT_TRUE(race.RunToStart(49 * 20));

    CCarObject& car = *g_RaceCars[1];
    CarStateRecord state{};
    car.WriteSnapshot(state);
    const Vec3 forward = car.GetCapturedAxes()[2];
    constexpr float kSpeed = 30.0f;  // m/s: far past what first gear turns at
    const float velocity[3] = {forward.x * kSpeed, forward.y * kSpeed, forward.z * kSpeed};
    std::copy(velocity, velocity + 3, state.linearVelocity);
    for (CarStateWheel& w : state.wheels) {
        std::copy(velocity, velocity + 3, w.linearVelocity);
        w.spin = kSpeed / 0.3f / 49.0f;  // rolling on a wheel of about 0.3 m
    }
    state.gear = 2;
    state.throttle = 255;
    ASSERT_TRUE(car.ReadSnapshot(state, 0.0f));
    for (int step = 0; step < 30; ++step) {
        race.Step();
        ASSERT_EQ(car.GetGear(), 2) << "step " << step;
        ASSERT_EQ(car.GetTargetGear(), 2) << "step " << step;
    }
}

// This machine hosts a session of two on loopback, as a hosting game does (its own player a client
// of its own session); the other player gets ready but never reports from the grid, so the host
// holds the start until its grid wait runs out. The race opens with no grid screen and the HUD
// shown, waits on the grid with no countdown, and starts only when the host's RaceGo names this
// machine's player.
TEST(SessionRace, TheHudShowsAtOnceAndTheRaceStartsOnTheHostsGo)
{
    uitest::ResetInterface();
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Brackenfield"));
    ASSERT_TRUE(race.AddSampleDrivers(1, {"Kestrel"}));
    race.allowStart = false;  // nobody here gives the start but the session

    uint16_t granted = 0;
    net::Startup(net::MakeVersion(2, 2), granted);
    uint32_t clockMs = 1000;
    const RaceInfoHooks raceInfoHooks = g_RaceInfo.m_hooks;
    CMultiplayerClientGame other;
    struct Cleanup {
        const RaceInfoHooks& info;
        CMultiplayerClientGame& other;
        ~Cleanup()
        {
            other.Disconnect();
            g_MultiplayerClientGame.Disconnect();
            g_MultiplayerClientGame.hooks = {};
            g_MultiplayerClientGame.raceCars.clear();
            g_MultiplayerHost.Shutdown();
            g_MultiplayerHost.nowMs = {};
            g_IsHosting = g_IsNetworkClient = false;
            g_RaceInfo.m_hooks = info;
            g_UserInterface.Restart();
            net::Cleanup();
        }
    } cleanup{raceInfoHooks, other};

    CDrivingGameApp& app = race.App();
    app.InstallSessionHooks();
    // The entry above stands for the lobby's choice of track and cars: this machine has the track
    // and its one driver already entered.
    g_MultiplayerClientGame.hooks.lobbyOnTop = [] { return true; };
    g_MultiplayerClientGame.hooks.beginRace = [](const RaceStartMessage&) { return true; };
    app.m_level.hooks.rebuildNetworkDrivers = {};
    other.hooks.profileName = [] { return std::string("other"); };
    other.hooks.lobbyOnTop = [] { return true; };
    other.hooks.beginRace = [](const RaceStartMessage&) { return true; };

    g_MultiplayerHost.nowMs = [&clockMs] { return clockMs; };
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt)
        if (const int candidate = session_test::FreeTcpPort(); g_MultiplayerHost.Listen(candidate, nullptr))
            port = candidate;
    ASSERT_NE(port, 0);
    g_IsHosting = true;
    g_MultiplayerHost.SetRaceSettings("data\\tracks\\Brackenfield", 1);
    ASSERT_TRUE(g_MultiplayerClientGame.Connect("127.0.0.1", port, "none", nullptr));
    ASSERT_TRUE(other.Connect("127.0.0.1", port, "none", nullptr));
    ASSERT_TRUE(g_IsNetworkClient);
    auto frames = [&](const std::function<bool()>& done) {
        for (int k = 0; k < 2000 && !done(); ++k) {
            app.UpdateSession();  // as the frame runs it
            other.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(frames([&] { return g_MultiplayerClientGame.HasJoined() && other.HasJoined(); }));
    g_MultiplayerClientGame.QueuePlayerStatus(PlayerReadyToRace, 0);
    other.QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(frames([&] { return g_MultiplayerClientGame.RaceNumber() == 1 && other.RaceNumber() == 1; }));
    const int32_t ownId = g_MultiplayerClientGame.OwnId();

    ASSERT_TRUE(race.Load(1));
    g_UserInterface.Update(0.0f);
    ASSERT_NE(g_HudScreen, nullptr);
    ASSERT_NE(g_HudMenuScreen, nullptr);
    EXPECT_EQ(g_PreRaceScreen, nullptr) << "a session's race has no grid screen";
    EXPECT_TRUE(g_HudScreen->IsVisible()) << "a session's HUD shows at once";
    EXPECT_TRUE(g_HudMenuScreen->IsNetwork());
    EXPECT_EQ(g_UserInterface.GetTopScreen(), g_HudMenuScreen) << "Escape reaches the in-race menu";

    // Settled, on the grid, reported there; the host waits for the other player.
    auto step = [&] {
        race.Step();  // its session update runs the host and this machine's player
        other.Update();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    for (int n = 0; n < 400; ++n)
        step();
    ASSERT_NE(g_MultiplayerHost.PlayerById(ownId), nullptr);
    EXPECT_EQ(g_MultiplayerHost.PlayerById(ownId)->state, PlayerStartingGrid);
    EXPECT_FALSE(g_MultiplayerHost.GoSent());
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Countdown);
    EXPECT_FALSE(g_RaceManager.m_startAllowed);
    EXPECT_EQ(g_RaceManager.m_phaseCounter, 0);
    EXPECT_FALSE(g_MultiplayerClientGame.HasGo());
    EXPECT_FALSE(g_HudScreen->Control(hud::kCountdown)->IsVisible()) << "no countdown before the go";
    EXPECT_TRUE(g_HudScreen->IsVisible());

    // The wait runs out: the host gives the start to the player on the grid.
    clockMs += static_cast<uint32_t>(CMultiplayerHost::kGridWaitSeconds * 1000.0f) + 1000;
    int waited = 0;
    for (; waited < 200 && !g_RaceManager.m_startAllowed; ++waited)
        step();
    ASSERT_TRUE(g_RaceManager.m_startAllowed) << "no RaceGo reached the race";
    EXPECT_TRUE(g_MultiplayerHost.GoSent());
    EXPECT_TRUE(g_MultiplayerClientGame.HasGo());
    EXPECT_FALSE(other.HasGo()) << "the go names only the players on the grid";
    int counted = 0;
    for (; counted < 400 && g_RaceManager.m_phase != ERacePhase::Racing; ++counted)
        step();
    EXPECT_EQ(g_RaceManager.m_phase, ERacePhase::Racing);
    EXPECT_LE(counted, kCountdownSteps + 2) << "the countdown runs from the go";
    EXPECT_TRUE(g_HudScreen->IsVisible());
    EXPECT_EQ(g_PreRaceScreen, nullptr);
}

}  // namespace
