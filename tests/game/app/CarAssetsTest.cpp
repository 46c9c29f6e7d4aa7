// The car definitions' share of their meshes as the game installs it: a joining player's loading
// step over the shipped cars, and what the race set-up then knows of each car (its parts, wheels
// and skins), on a real device.
#include <gtest/gtest.h>

#include <strings.h>

#include <memory>
#include <vector>

#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/net/MultiplayerScreens.h"
#include "tests/game/data/GameFixtures.h"
#include "tests/support/HeadlessDevice.h"

namespace {

class CarAssetLoading : public fixtures::GameDataTest {
protected:
    void SetUp() override
    {
        fixtures::GameDataTest::SetUp();
        m_display = std::make_unique<testsupport::CHeadlessDevice>("car assets", 64, 48);
        if (!m_display->Device())
            GTEST_SKIP() << "no hidden device";
        CShader::SetDevice(m_display->Device());
        CTexture::SetDevice(m_display->Device());
        g_ShaderManager.LoadFolder("data\\shaders");
        ASSERT_TRUE(ScanCars("data"));
        ScanSeries("data");
        InstallCarAssetLoading();
    }
    void TearDown() override
    {
        fixtures::GameDataTest::TearDown();  // the definitions, before the textures and the device
        CCarDefinition::SetMeshLoader(nullptr);
        g_LoadCarAssetsCallback = nullptr;
        g_ShaderManager.RemoveAll();
        g_TextureManager.ReleaseAll();
        CShader::SetDevice(nullptr);
        CTexture::SetDevice(nullptr);
        m_display.reset();
    }

    CDrivingGameApp                               m_app;
    std::unique_ptr<testsupport::CHeadlessDevice> m_display;
};

TEST_F(CarAssetLoading, TheJoinersStepReadsOneCarAFrameWithItsWheelsAndSkins)
{
    ASSERT_NE(g_LoadCarAssetsCallback, nullptr);
    const int count = g_CarDefinitions.GetSize();
    ASSERT_GT(count, 1);
    int percent = -1;
    std::vector<int> seen, expected;
    for (int done = 1; done <= count; ++done)
        expected.push_back(done * 100 / count);
    while (g_LoadCarAssetsCallback(&percent) && static_cast<int>(seen.size()) <= count)
        seen.push_back(percent);
    EXPECT_EQ(seen, expected);

    for (CCarDefinition* car : g_CarDefinitions) {
        SCOPED_TRACE(car->DisplayName());
        EXPECT_TRUE(car->m_meshLoaded);
        int wheels = 0;
        for (const CarMeshPart& part : car->m_parts)
            wheels += part.partType >= 0 && part.partType <= 3 ? 1 : 0;
        EXPECT_GE(wheels, 4);
        EXPECT_GT(car->m_frontWheelRadius, 0.2f);
        EXPECT_LT(car->m_rearWheelRadius, 0.5f);
        EXPECT_EQ(car->m_skins.GetSize(), 3) << "the stock skin and the car's two skin folders";
    }
    // Measured on each car's own wheels: the small runabout's are smaller than the pickup's.
    const CCarDefinition* runabout = FindCarDefinition("Ostler Runabout 1.3");
    const CCarDefinition* pickup = FindCarDefinition("Ostler Mule Pickup");
    ASSERT_TRUE(runabout && pickup);
    EXPECT_LT(runabout->m_frontWheelRadius + 0.03f, pickup->m_frontWheelRadius);
    // The series' drivers race in the skins their series names.
    for (const CSeriesDefinition* series : g_SeriesDefinitions)
        for (const SeriesDriver& driver : series->m_drivers) {
            const CCarDefinition* car = FindCarDefinition(driver.car);
            ASSERT_NE(car, nullptr) << driver.car;
            if (strcasecmp(driver.skin, car->m_skins[0]->name.GetText()) != 0) {
                EXPECT_GT(car->FindSkin(driver.skin), 0) << driver.name << " in " << driver.skin;
            }
        }

    // The next join starts again at the first car.
    EXPECT_TRUE(g_LoadCarAssetsCallback(&percent));
    EXPECT_EQ(percent, expected.front());
}

}  // namespace
