// Tuning on the grid and then racing: the gear ratio set on the gear-ratio panel is the one the
// car's drivetrain turns its engine with once the race is under way.
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include "game/app/frontend/Garage.h"
#include "game/app/frontend/TuningScreens.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"
#include "tests/ui/UiTestSupport.h"

namespace {

const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

TEST(RaceTuning, AGearTunedOnTheGridIsTheGearTheCarDrives)
{
    uitest::ResetInterface();
    racelevel::CHeadlessRace race;
    ASSERT_TRUE(race.UseSampleTrack("Saltflat")) << "build the data target";
    ASSERT_TRUE(race.AddSampleDrivers(1, {"Kestrel"}));
    ASSERT_TRUE(race.Load(1));
    CCarPhysics* car = g_RaceCars[0];
    // Index 2 is first gear and index 3 second. Only first gear and the final drive are tuned
    // below, so second is the control that must read the same at the end.
    const float stockFirst = car->GetGearRatio(2), second = car->GetGearRatio(3);
    const float stockFinal = g_RaceInfo.m_playerCarParams.m_finalDrive;

    OpenTuningScreen();
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.0f);
    ASSERT_NE(g_TuningScreen, nullptr);
    g_TuningScreen->OnValueChanged(1, 1, 0);
    g_UserInterface.Update(0.0f);
    auto* gears = dynamic_cast<CGearRatiosScreen*>(g_UserInterface.GetTopScreen());
    ASSERT_NE(gears, nullptr);
    // A shorter first gear and a taller final drive.
    const int asked = static_cast<int>(stockFirst * 100.0f) + 40;
    // The panel works in hundredths of a ratio: a stock 2.50 is asked for as 250 + 40 = 290 and
    // must come back as 2.90.
    gears->OnValueChanged(100, asked, asked - 40);
    gears->OnValueChanged(1, static_cast<int>(stockFinal * 100.0f) - 30, 0);
    // The edited values have to be read before OnAccept, which leaves g_TuningScreen null.
    CTuningScreen* host = g_TuningScreen;
    const float tunedFirst = host->Edited().m_gearRatios[2];
    const float tunedFinal = host->Edited().m_finalDrive;
    EXPECT_NEAR(tunedFirst, static_cast<float>(asked) / 100.0f, 1e-4f);
    gears->OnAccept();
    EXPECT_EQ(g_TuningScreen, nullptr);
    EXPECT_FLOAT_EQ(g_RaceInfo.m_playerCarParams.m_gearRatios[2], tunedFirst);

    ASSERT_TRUE(race.RunToStart(3000));
    for (int n = 0; n < 49 * 2; ++n)
        race.Step();
    EXPECT_FLOAT_EQ(car->GetGearRatio(2), tunedFirst) << "nothing on the way to the start undoes it";
    EXPECT_FLOAT_EQ(car->GetGearRatio(3), second);
    // The car's final drive is the tuned one times the fudge factor, so the panel's number alone
    // would not match.
    EXPECT_NEAR(car->GetFinalDrive(), tunedFinal * g_RaceInfo.m_playerCarParams.m_finalDriveFudge, 1e-5f);
    ASSERT_GT(car->GetRpmForGear(3), 500.0f) << "the car is moving";
    // At one road speed the engine speeds in two gears differ only by their ratios, so the
    // quotient drops the speed and the final drive. First at 2.90 against second at 1.45 would
    // give 2. The check above keeps the divisor well away from zero.
    EXPECT_NEAR(car->GetRpmForGear(2) / car->GetRpmForGear(3), tunedFirst / second, 1e-3f);
    g_UserInterface.Restart();
}

}  // namespace
