// The race scene on a hidden 1280 x 800 device: an 8-car race on each sample track, drawn by the
// frame as the game runs it. VELKARO_SCENE_IMAGES=<folder> also writes each frame there as a PPM.

#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include "game/app/frontend/RaceScreens.h"

#include "engine/render/ShadowMapData.h"
#include "engine/render/Texture.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Frame {
    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;

    // Mean colour of a band of rows, as r, g, b.
    void MeanOfRows(uint32_t y0, uint32_t y1, double (&rgb)[3]) const
    {
        double sum[3] = {};
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    sum[c] += bgra[(static_cast<size_t>(y) * width + x) * 4 + static_cast<size_t>(2 - c)];
        for (int c = 0; c < 3; ++c)
            rgb[c] = sum[c] / (static_cast<double>(y1 - y0) * width);
    }
    // Sky: bright and bluer than it is red. Every sample track's daylight sky has a blue channel
    // above 200; the shaded grey faces of a car (blue near 150, barely bluer than red) are not sky.
    double SkyShareOfRows(uint32_t y0, uint32_t y1) const
    {
        size_t sky = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
                sky += p[0] > 180 && p[0] > p[2] + 10 ? 1 : 0;
            }
        return static_cast<double>(sky) / (static_cast<double>(y1 - y0) * width);
    }
    bool AllBlack() const
    {
        for (size_t i = 0; i < bgra.size(); i += 4)
            if (bgra[i] || bgra[i + 1] || bgra[i + 2])
                return false;
        return !bgra.empty();
    }
    void WritePpm(const std::string& path) const
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        std::fprintf(f, "P6 %u %u 255\n", width, height);
        for (size_t i = 0; i < bgra.size(); i += 4) {
            const uint8_t rgb[3] = {bgra[i + 2], bgra[i + 1], bgra[i]};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }
};

class RaceSceneFixture {
protected:
    void StartUp()
    {
        ASSERT_TRUE(raceview::OpenWindowAt1280x800(m_app));
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();  // the game's own start-up
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        m_app.m_shadowOptions = &m_options;
    }
    void ShutDown()
    {
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }
    Frame DrawFrame()
    {
        m_app.SetGameState(Racing);
        m_app.Frame();
        Frame frame;
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(frame.bgra, frame.width, frame.height));
        return frame;
    }

    racelevel::CRaceEntry m_entry;
    racelevel::CHeldKeys  m_keys;
    CGameOptions          m_options;
    CDrivingGameApp              m_app;
};

class RaceSceneTest : public RaceSceneFixture, public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { StartUp(); }
    void TearDown() override { ShutDown(); }
};
class RaceSceneResetTest : public RaceSceneFixture, public ::testing::Test {
protected:
    void SetUp() override { StartUp(); }
    void TearDown() override { ShutDown(); }
};

TEST_P(RaceSceneTest, BlackWhileSettlingThenTheTrackInDaylight)
{
    ASSERT_TRUE(m_entry.UseSampleTrack(GetParam())) << "build the data target";
    ASSERT_TRUE(m_entry.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
    m_options.m_shaderDetail = 0;  // the basic path
    ASSERT_TRUE(racelevel::LoadRace(m_app, 1));
    ASSERT_EQ(g_RaceManager.m_phase, ERacePhase::Settling);

    const Frame settling = DrawFrame();
    ASSERT_EQ(settling.width, 1280u);
    ASSERT_EQ(settling.height, 800u);
    EXPECT_TRUE(settling.AllBlack()) << "the cars settle behind a black screen";

    for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
        m_app.SimulationStep();
    ASSERT_NE(g_RaceManager.m_phase, ERacePhase::Settling);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const Frame race = DrawFrame();
        if (const char* folder = std::getenv("VELKARO_SCENE_IMAGES")) {
            std::string name = GetParam();
            for (char& c : name)
                if (c == '/')
                    c = '_';
            race.WritePpm(std::string(folder) + "/" + name + "_" + when + ".ppm");
        }
        // Sky in the upper half, light and bluer than it is red, between the scenery. The ground
        // below: lit, not the clear colour.
        EXPECT_GT(race.SkyShareOfRows(0, 400), 0.15);
        double bottom[3];
        race.MeanOfRows(600, 800, bottom);
        EXPECT_GT(bottom[0] + bottom[1] + bottom[2], 150.0);
        EXPECT_LT(race.SkyShareOfRows(600, 800), 0.05) << "nothing upside down";
        EXPECT_EQ(m_app.m_raceFrameCounter, 20);
    };
    check("grid");
    // The player starts from the grid screen; away from the line, with the field spread out in front.
    ASSERT_NE(g_PreRaceScreen, nullptr);
    g_PreRaceScreen->OnCommand(CPreRaceScreen::Start);
    for (int n = 0; n < 3000 && g_RaceManager.m_phase != ERacePhase::Racing; ++n)
        m_app.SimulationStep();
    for (int n = 0; n < 49 * 6; ++n)
        m_app.SimulationStep();
    check("racing");
}

// Paused, the frame draws the same race each time: a device reset between two frames must give
// back every target the scene draws with, so the frame after it is the frame before it.
TEST_F(RaceSceneResetTest, AResetInARaceKeepsTheShadowMapsAndTheFrame)
{
    ASSERT_TRUE(m_entry.UseSampleTrack("Brackenfield")) << "build the data target";
    ASSERT_TRUE(m_entry.AddSampleDrivers(8, {"Mule", "Runabout", "Kestrel", "Sparrow"}));
    m_app.m_advancedRendering = true;
    m_options.m_shaderDetail = 1;
    ASSERT_TRUE(racelevel::LoadRace(m_app, 1));
    EXPECT_TRUE(m_app.m_shadowsActive) << "level building applies the shadow settings";
    for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
        m_app.SimulationStep();

    m_app.SetGameState(Paused);
    m_app.Frame();
    Frame before;
    ASSERT_TRUE(m_app.GetDevice()->ReadBackBuffer(before.bgra, before.width, before.height));
    const int drawn = m_app.m_framesDrawn;

    m_app.GetDevice()->SimulateLoss(1);
    m_app.Frame();  // lost: nothing drawn
    m_app.Frame();  // reset, still nothing drawn
    m_app.Frame();
    EXPECT_GT(m_app.m_framesDrawn, drawn);
    for (int k = 0; k < CDrivingGameApp::kShadowCascadeCount; ++k) {
        ASSERT_NE(m_app.m_shadowMapTargets[k], nullptr) << k;
        EXPECT_NE(m_app.m_shadowMapTargets[k]->GetTexture(), nullptr) << k;
        EXPECT_EQ(m_app.m_shadowMaps[k]->m_depthTexture, m_app.m_shadowMapTargets[k]->GetTexture()) << k;
    }
    Frame after;
    ASSERT_TRUE(m_app.GetDevice()->ReadBackBuffer(after.bgra, after.width, after.height));
    ASSERT_EQ(after.bgra.size(), before.bgra.size());
    EXPECT_TRUE(after.bgra == before.bgra) << "the frame after the reset differs from the one before";
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, RaceSceneTest,
                         ::testing::Values("Saltflat", "Brackenfield", "Harbour/GrandPrix", "Harbour/North"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == '/')
                                     c = '_';
                             return name;
                         });

}  // namespace
