// The options menu and its graphics, sound and game screens driven by keys as the frame delivers
// them: what each shows, what Accept stores, applies and saves, and what Back leaves alone.
#include "game/app/frontend/OptionsScreens.h"

#include "engine/render/Shader.h"
#include "game/app/frontend/ControllerScreen.h"
#include "game/app/frontend/TitleScreen.h"
#include "tests/game/app/SettingsScreensFixture.h"
#include "ui/ListWidgets.h"

#include <string>

namespace {

using settingstest::Text;

// Adds two profiles and a pretended graphics card to the shared settings fixture.
class OptionsScreensTest : public settingstest::SettingsScreensTest {
protected:
    void SetUp() override
    {
        SettingsScreensTest::SetUp();
        // Tom, index 1, is the selected profile. Ines is there to show that saving one leaves the
        // other alone.
        MakeProfiles({"Ines", "Tom"}, 1);
    }
    // Overwrites the capabilities the application read from the real device. Call it before
    // opening the graphics screen, whose labels depend on them; it does not apply the shadow
    // settings by itself.
    void SetCard(uint32_t psMajor, uint32_t psMinor, bool shadowMaps, bool mrtDepths)
    {
        m_app.m_caps.pixelShaderVersion = gfx::PixelShaderVersion(psMajor, psMinor);
        m_app.m_advancedRendering = shadowMaps;
        m_app.m_caps.primitiveMiscCaps = mrtDepths ? gfx::kMiscCapsMrtIndependentBitDepths : 0;
    }
};

TEST_F(OptionsScreensTest, TheMenuOpensEachScreenAndBackLeadsToTheTitle)
{
    struct Case {
        int  command;
        bool (*isIt)(CWidget*);
    } cases[] = {
        {1, [](CWidget* w) { return dynamic_cast<CGraphicsOptionsScreen*>(w) != nullptr; }},
        {2, [](CWidget* w) { return dynamic_cast<CControllerScreen*>(w) != nullptr; }},
        {3, [](CWidget* w) { return dynamic_cast<CSoundScreen*>(w) != nullptr; }},
        {4, [](CWidget* w) { return dynamic_cast<CGameOptionsScreen*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Each case starts from an empty interface, since the previous one left a screen open.
        g_UserInterface.Restart();
        uitest::ResetInterface();
        COptionsScreen* menu = Open(new COptionsScreen);
        // The focused button reports its command: walk down to it, then Return.
        Press(uikey::kDown, c.command - 1);
        // Child ids and commands are the same numbers, 1 to 4 from the top, so command 3 takes two
        // presses of Down.
        ASSERT_EQ(menu->GetFocusedChildId(), c.command);
        Press(uikey::kReturn);
        EXPECT_TRUE(c.isIt(g_UserInterface.GetTopScreen()));
        // The new screen takes the menu's place instead of lying on top of it.
        EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    }

    g_UserInterface.Restart();
    uitest::ResetInterface();
    COptionsScreen* menu = Open(new COptionsScreen);
    menu->OnCommand(9);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(Top<COptionsScreen>(), menu) << "an unknown command stays";
    // The menu has to take keys again after the unknown command, so Escape also shows that it was
    // not left half closed.
    Press(uikey::kEscape);
    EXPECT_NE(Top<CTitleScreen>(), nullptr);
}

// One card and the texts its graphics screen must show before any key is pressed.
struct GraphicsCase {
    const char* card;
    uint32_t    psMajor, psMinor;
    bool        shadowMaps, mrtDepths;
    const char* shader;     // label 7
    const char* blur;       // label 9
    const char* bloom;      // label 8
    const char* reflection; // label 10
};

// Joins the fixture with a card as its parameter, so every test of this class runs once for each
// card in the table below.
class GraphicsLabelsTest : public OptionsScreensTest, public ::testing::WithParamInterface<GraphicsCase> {};

TEST_P(GraphicsLabelsTest, LabelsFollowTheCardButEveryValueIsStoredAndSaved)
{
    const GraphicsCase& c = GetParam();
    SetCard(c.psMajor, c.psMinor, c.shadowMaps, c.mrtDepths);
    CGraphicsOptionsScreen* screen = Open(new CGraphicsOptionsScreen);
    EXPECT_STREQ(Text(screen, 7), c.shader);
    EXPECT_STREQ(Text(screen, 9), c.blur);
    EXPECT_STREQ(Text(screen, 8), c.bloom);
    EXPECT_STREQ(Text(screen, 10), c.reflection);
    // Video screens and particles do not depend on the card, so every case expects the same two
    // texts.
    EXPECT_STREQ(Text(screen, 11), "On");
    EXPECT_STREQ(Text(screen, 12), "High");

    // Every switch one step to the left, walking down the rows.
    for (int row = 0; row < CGraphicsOptionsScreen::kSettings; ++row) {
        // Left changes the focused row and Down moves on, so the switches are visited in order
        // from the top.
        Press(uikey::kLeft);
        Press(uikey::kDown);
    }
    EXPECT_STREQ(Text(screen, 11), "Off");
    EXPECT_STREQ(Text(screen, 12), "Medium");
    // The screen works on values of its own until Return, so leaving by another way has nothing to
    // undo.
    EXPECT_EQ(g_CurrentOptions->m_shaderDetail, 1) << "nothing is stored before Accept";
    Press(uikey::kReturn);
    EXPECT_NE(Top<COptionsScreen>(), nullptr);

    // After the restart the options can be read only from what Accept saved.
    Restart();
    ASSERT_EQ(g_CurrentProfileIndex, 1);
    const CGameOptions& o = *g_CurrentOptions;
    // This holds even for the card whose label reads Not Applicable: the row still takes the key,
    // and the player's choice is kept though the card cannot use it.
    EXPECT_EQ(o.m_shaderDetail, 0);
    EXPECT_EQ(o.m_motionBlur, 0);
    EXPECT_EQ(o.m_bloom, 0);
    EXPECT_EQ(o.m_carReflections, 0);
    EXPECT_EQ(o.m_videoScreens, 0);
    // Particle detail has more than two steps: one to the left of High is Medium, stored as 1,
    // where the on/off switches end at 0.
    EXPECT_EQ(o.m_particleDetail, 1);
    EXPECT_EQ(g_Profiles[0]->m_options.m_shaderDetail, 1) << "the other profile keeps its own";
}

// Shader detail needs pixel shader 3.0 and shadow maps, motion blur needs independent bit depths
// as well, and bloom and reflections need 2.0. So ps30NoMrt shows High but no blur. The card's
// name becomes part of the test's name, where googletest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cards, GraphicsLabelsTest,
    ::testing::Values(
        GraphicsCase{"ps20", 2, 0, false, true, "Not Applicable", "Not Applicable", "On", "On"},
        GraphicsCase{"ps30NoShadowMaps", 3, 0, false, true, "Not Applicable", "Not Applicable", "On", "On"},
        GraphicsCase{"ps30NoMrt", 3, 0, true, false, "High", "Not Applicable", "On", "On"},
        GraphicsCase{"ps30Full", 3, 0, true, true, "High", "On", "On", "On"},
        GraphicsCase{"ps10", 1, 0, false, false, "Not Applicable", "Not Applicable", "Not Applicable", "Not Applicable"}),
    [](const ::testing::TestParamInfo<GraphicsCase>& p) { return std::string(p.param.card); });

// The blur label follows the shader row as it moves, before anything is accepted. Its own setting
// is untouched, which is why On returns when the detail goes up again.
TEST_F(OptionsScreensTest, MotionBlurIsNotApplicableAtLowShaderDetail)
{
    SetCard(3, 0, true, true);
    CGraphicsOptionsScreen* screen = Open(new CGraphicsOptionsScreen);
    ASSERT_STREQ(Text(screen, 9), "On");
    Press(uikey::kLeft);  // shader detail to Low
    EXPECT_STREQ(Text(screen, 7), "Low");
    EXPECT_STREQ(Text(screen, 9), "Not Applicable");
    Press(uikey::kRight);
    EXPECT_STREQ(Text(screen, 9), "On");
}

TEST_F(OptionsScreensTest, AcceptAppliesTheShadowSettingsAndBackStoresNothing)
{
    SetCard(3, 0, true, true);
    // Changing the capabilities alone switches nothing on. This call brings the shadows up, so
    // that a later change can be seen.
    m_app.ApplyShadowSettings();
    ASSERT_TRUE(m_app.m_shadowsActive);

    Open(new CGraphicsOptionsScreen);
    Press(uikey::kLeft);
    Press(uikey::kEscape);
    // Back has to leave both the stored option and the running renderer as they were.
    EXPECT_EQ(g_CurrentOptions->m_shaderDetail, 1);
    EXPECT_TRUE(m_app.m_shadowsActive);
    EXPECT_NE(Top<COptionsScreen>(), nullptr);

    g_UserInterface.Restart();
    uitest::ResetInterface();
    Open(new CGraphicsOptionsScreen);
    Press(uikey::kLeft);
    Press(uikey::kReturn);
    EXPECT_EQ(g_CurrentOptions->m_shaderDetail, 0);
    EXPECT_FALSE(m_app.m_shadowsActive) << "low detail lets the shadow maps go at once";
    // Technique mode goes with the detail: 1 at low and 2 at high, with no restart between.
    EXPECT_EQ(g_ShaderManager.GetTechniqueMode(), 1);

    g_UserInterface.Restart();
    uitest::ResetInterface();
    Open(new CGraphicsOptionsScreen);
    // The screen opens on the stored 0, so one step to the right is high detail again.
    Press(uikey::kRight);
    Press(uikey::kReturn);
    EXPECT_TRUE(m_app.m_shadowsActive);
    EXPECT_EQ(g_ShaderManager.GetTechniqueMode(), 2);
}

TEST_F(OptionsScreensTest, TheVolumeIsHeardWhileSlidingAndBackPutsTheOldOneBack)
{
    // Set through the application, so the option and the playing stream start from the same 80.
    m_app.SetMusicVolume(80);
    CSoundScreen* screen = Open(new CSoundScreen);
    EXPECT_EQ(screen->SavedVolume(), 80);
    EXPECT_STREQ(Text(screen, 3), "80");
    // One press is one step, so fifty take 80 down to 30.
    Press(uikey::kLeft, 50);
    EXPECT_STREQ(Text(screen, 3), "30");
    EXPECT_EQ(m_app.m_musicVolume, 30) << "the stream follows the slider";
    Press(uikey::kEscape);
    // The slider had already changed the stream, so Back must put the old volume back there and
    // not merely leave the option alone.
    EXPECT_EQ(m_app.m_musicVolume, 80);
    EXPECT_EQ(g_CurrentOptions->m_musicVolume, 80);
    EXPECT_NE(Top<COptionsScreen>(), nullptr);

    g_UserInterface.Restart();
    uitest::ResetInterface();
    // Opens at 80 again because Back restored it, so the same fifty presses end at 30.
    screen = Open(new CSoundScreen);
    Press(uikey::kLeft, 50);
    Press(uikey::kReturn);
    EXPECT_EQ(m_app.m_musicVolume, 30);
    Restart();
    EXPECT_EQ(g_CurrentOptions->m_musicVolume, 30);
}

TEST_F(OptionsScreensTest, BothArrowsToggleTheUnitsAndAcceptSavesBothOptions)
{
    CGameOptionsScreen* screen = Open(new CGameOptionsScreen);
    EXPECT_STREQ(Text(screen, 3), "Metric");
    EXPECT_STREQ(Text(screen, 4), "Yes");
    const char* rightThenLeft[] = {"Imperial", "Metric", "Imperial"};
    // The row has two values and wraps at both ends: Right goes from Metric to Imperial and back,
    // and Left then reaches Imperial too, which is value 0.
    Press(uikey::kRight);
    EXPECT_STREQ(Text(screen, 3), rightThenLeft[0]);
    Press(uikey::kRight);
    EXPECT_STREQ(Text(screen, 3), rightThenLeft[1]);
    Press(uikey::kLeft);
    EXPECT_STREQ(Text(screen, 3), rightThenLeft[2]);
    EXPECT_EQ(screen->UnitsSlider()->GetValue(), 0);
    // Down moves to the lap time entry row, so a single Accept has to save two changed options.
    Press(uikey::kDown);
    Press(uikey::kLeft);
    EXPECT_STREQ(Text(screen, 4), "No");
    Press(uikey::kReturn);
    Restart();
    EXPECT_EQ(g_CurrentOptions->m_units, 0);
    EXPECT_EQ(g_CurrentOptions->m_lapTimeEntry, 0);

    g_UserInterface.Restart();
    uitest::ResetInterface();
    Open(new CGameOptionsScreen);
    Press(uikey::kRight);
    Press(uikey::kEscape);
    EXPECT_EQ(g_CurrentOptions->m_units, 0) << "Back keeps what was saved";
}

}  // namespace
