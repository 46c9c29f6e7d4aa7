// A session race through the game's level loader and race step, one car another machine's.
#include <gtest/gtest.h>

#include "game/app/net/SessionGame.h"
#include "game/vehicles/CarObject.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/vehicles/CarTestRig.h"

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

}  // namespace
