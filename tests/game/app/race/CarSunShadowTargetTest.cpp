// The cars' sun shadow targets on a hidden 1280 x 800 device with a sample race: made with the
// cars' device objects where the race lays sun shadows on the ground (the basic path), not at all
// with the shadow maps, and given to the cars when the options turn the basic path on mid-race.

#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int32_t kSunShadow = 1;

struct PathCase {
    int32_t shaderDetail, carShadows;
    bool    made;
};

class CarSunShadowTargetTest : public ::testing::TestWithParam<PathCase> {
protected:
    void TearDown() override
    {
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }
    void Load(int32_t shaderDetail, int32_t carShadows)
    {
        SCOPED_TRACE(testing::Message() << "detail " << shaderDetail << " car shadows " << carShadows);
        ASSERT_TRUE(raceview::OpenWindowAt1280x800(m_app));
        m_options.m_shaderDetail = shaderDetail;
        m_options.m_carShadows = carShadows;
        m_app.m_shadowOptions = &m_options;
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        ASSERT_TRUE(m_entry.UseSampleTrack("Brackenfield")) << "build the data target";
        ASSERT_TRUE(m_entry.AddSampleDrivers(2, {"Mule"}));
        ASSERT_TRUE(racelevel::LoadRace(m_app, 1));
        ASSERT_EQ(g_RaceCars.GetSize(), 2);
    }
    // The device lost and reset through the game's frame.
    void LoseAndReset()
    {
        m_app.SetGameState(Paused);
        m_app.GetDevice()->SimulateLoss(1);
        m_app.Frame();  // lost
        m_app.Frame();  // reset
    }
    int32_t CarsWithSunTarget() const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
            n += g_RaceCars[i]->HasShadowTexture(kSunShadow) ? 1 : 0;
        return n;
    }

    racelevel::CRaceEntry m_entry;
    racelevel::CHeldKeys  m_keys;
    CGameOptions          m_options;
    CDrivingGameApp       m_app;
};

TEST_P(CarSunShadowTargetTest, OnlyTheBasicPathWithCarShadowsMakesThem)
{
    const PathCase& c = GetParam();
    Load(c.shaderDetail, c.carShadows);
    if (c.shaderDetail > 0 && !m_app.m_shadowsActive)
        GTEST_SKIP() << "no shadow maps on this device";
    EXPECT_EQ(CarsWithSunTarget(), c.made ? 2 : 0);
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        EXPECT_TRUE(g_RaceCars[i]->HasShadowTexture(0)) << "the top-down shadow is always made";
}

INSTANTIATE_TEST_SUITE_P(Paths, CarSunShadowTargetTest,
                         ::testing::Values(PathCase{0, 2, true}, PathCase{0, 0, false}, PathCase{1, 2, false}),
                         [](const ::testing::TestParamInfo<PathCase>& param) {
                             return std::string(param.param.shaderDetail ? "ShadowMaps" : "Basic") +
                                    (param.param.carShadows ? "WithCarShadows" : "WithoutCarShadows");
                         });

// Options changed in a race: the cars get their targets from the settings, not in a frame; a
// device reset on the shadow-map path still leaves them out.
using CarSunShadowTargetSwitchTest = CarSunShadowTargetTest;

TEST_F(CarSunShadowTargetSwitchTest, TheOptionsAndAResetFollowThePath)
{
    Load(1, 2);
    if (!m_app.m_shadowsActive)
        GTEST_SKIP() << "no shadow maps on this device";
    LoseAndReset();
    EXPECT_EQ(CarsWithSunTarget(), 0);
    m_options.m_shaderDetail = 0;
    m_app.ApplyShadowSettings();
    ASSERT_FALSE(m_app.m_shadowsActive);
    EXPECT_EQ(CarsWithSunTarget(), 2);
    LoseAndReset();
    EXPECT_EQ(CarsWithSunTarget(), 2);
}

}  // namespace
