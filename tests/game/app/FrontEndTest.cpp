// The title's commands through the interface as the frame drives it: the fade with input off,
// the screen each command opens and the flags it leaves; the profile made at the first start.
#include "game/app/frontend/TitleScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>
#include <string>

#include "game/app/ProfileStart.h"
#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/HubScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "platform/system/Message.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Drives the title through the interface with the table of screen factories emptied. That table,
// the profiles and the race flags are global, so TearDown puts them back for the tests that
// follow.
class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        // The title's routing is tested on placeholders, whichever screens have landed.
        std::copy(std::begin(g_FrontEndScreenFactories), std::end(g_FrontEndScreenFactories), std::begin(m_factories));
        // An empty slot makes CreateFrontEndScreen hand out the placeholder. The copy above has to
        // come first, or the real factories would be lost.
        std::fill(std::begin(g_FrontEndScreenFactories), std::end(g_FrontEndScreenFactories), nullptr);
    }
    void TearDown() override
    {
        std::copy(std::begin(m_factories), std::end(m_factories), std::begin(g_FrontEndScreenFactories));
        g_UserInterface.Restart();
        DeleteProfiles();
        g_RaceInfo.m_testDrive = false;
        g_IsCareer = false;
    }

    // The real factories, kept for the length of one test.
    FrontEndScreenFactory m_factories[static_cast<int>(EFrontEndScreen::Count)] = {};

    // Returns the title once the interface has taken it in. The update has zero length, so no time
    // passes for a later fade.
    CTitleScreen* OpenTitle()
    {
        auto* title = new CTitleScreen;
        g_UserInterface.AddScreen(title, nullptr);
        g_UserInterface.Update(0.0f);
        return title;
    }
};

// One title command with the screen it leads to and the two global flags it may change. The career
// flag has a value before and after; the test drive flag starts out set in each case.
struct TitleCase {
    int             command;
    EFrontEndScreen opens;
    bool            careerBefore, careerAfter;
    bool            testDriveAfter;  // the flag was set before the press
};

class TitleCommandTest : public FrontEndTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleCommandTest, FadesWithInputOffThenOpensItsScreen)
{
    const TitleCase& c = GetParam();
    g_IsCareer = c.careerBefore;
    // Set beforehand so that a command which clears the flag can be told from one that leaves it
    // alone.
    g_RaceInfo.m_testDrive = true;
    CTitleScreen* title = OpenTitle();
    // The command number is also the id of the button that gives it.
    CWidget* button = title->GetChildById(static_cast<uint32_t>(c.command));
    ASSERT_NE(button, nullptr);

    title->OnCommand(c.command);
    EXPECT_FALSE(title->IsInputEnabled());
    EXPECT_FALSE(button->IsFocused());
    // A second press during the fade changes nothing, even one that reaches the screen.
    title->OnCommand(c.command == 8 ? 1 : 8);
    // The same attempt by way of the keyboard, which must be stopped by the input being off.
    g_UserInterface.HandleInput(uitest::Keys({uikey::kReturn}));
    EXPECT_EQ(title->GetChosenCommand(), c.command);

    // The fade is sampled twice: at 0.25 s it is still running, with a colour between the ends,
    // and at 0.51 s it is over and the button is opaque black.
    g_UserInterface.Update(0.25f);
    EXPECT_FALSE(title->IsClosed()) << "the fade is not over";
    const uint32_t halfway = button->GetColour();
    EXPECT_NE(halfway, 0xFF000000u);
    EXPECT_NE(halfway, 0xFFFFFFFFu);
    g_UserInterface.Update(0.26f);
    EXPECT_EQ(button->GetColour(), 0xFF000000u);
    EXPECT_TRUE(title->IsClosed());
    // A closed title stays on the interface until the next update, which removes it and brings in
    // the new screen.
    g_UserInterface.Update(0.0f);
    // The screen of the command's slot: its own once it is built, else the placeholder naming it.
    CWidget* opened = g_UserInterface.GetTopScreen();
    ASSERT_NE(opened, nullptr);
    // A second screen made for the same slot, just to compare types. It is never added to the
    // interface, so the test owns it.
    const std::unique_ptr<CWidget> expected(CreateFrontEndScreen(c.opens));
    EXPECT_EQ(typeid(*opened), typeid(*expected));
    if (auto* select = dynamic_cast<CCarSelectScreen*>(opened)) {
        EXPECT_EQ(select->GetMode(), CCarSelectScreen::Select);
    }
    if (auto* placeholder = dynamic_cast<CPlaceholderScreen*>(opened)) {
        EXPECT_EQ(placeholder->Which(), c.opens);
    }
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1) << "the title is gone";
    EXPECT_EQ(g_IsCareer, c.careerAfter);
    EXPECT_EQ(g_RaceInfo.m_testDrive, c.testDriveAfter);
}

// Commands 1 to 3 start with the career flag opposite to its expected end, so the change shows; 4
// to 7 must leave both flags as they were. Command 8 opens no screen and has its own test below.
INSTANTIATE_TEST_SUITE_P(
    Commands, TitleCommandTest,
    ::testing::Values(TitleCase{1, EFrontEndScreen::QuickRaceCarSelect, true, false, false},
                      TitleCase{2, EFrontEndScreen::CareerHub, false, true, true},
                      TitleCase{3, EFrontEndScreen::Multiplayer, true, false, false},
                      TitleCase{4, EFrontEndScreen::LapRecords, true, true, true},
                      TitleCase{5, EFrontEndScreen::Profiles, false, false, true},
                      TitleCase{6, EFrontEndScreen::Options, true, true, true},
                      TitleCase{7, EFrontEndScreen::Credits, false, false, true}));

TEST_F(FrontEndTest, QuitEndsTheProgramWithCodeZeroOnceTheFadeIsOver)
{
    CTitleScreen* title = OpenTitle();
    title->OnCommand(CTitleScreen::Quit);
    sys::Message msg;
    EXPECT_FALSE(sys::PeekMessage(msg) && msg.message == sys::kMsgQuit) << "not before the fade ends";
    // One step longer than the whole fade, so the quit message is posted within this update.
    g_UserInterface.Update(0.6f);
    ASSERT_TRUE(sys::PeekMessage(msg));
    // GetMessage answers false for the quit message, and its wParam carries the exit code.
    EXPECT_FALSE(sys::GetMessage(msg));
    EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(FrontEndTest, TheTitleNamesTheCurrentProfileAndAPlaceholderLeadsBack)
{
    auto* profile = new CUserProfile;
    std::snprintf(profile->m_name, sizeof(profile->m_name), "Ines");
    g_Profiles.Add(profile);
    // The profile has to be current before the title opens, since the title's label names it.
    SelectProfile(0);
    CTitleScreen* title = OpenTitle();
    EXPECT_STREQ(title->GetChildById(9)->GetText(), "Profile: Ines");
    EXPECT_EQ(title->GetHintBar()->BackButton()->IsVisible(), false);

    g_UserInterface.Update(0.0f);
    title->OnCommand(CTitleScreen::Multiplayer);
    // The first update runs the fade to its end; the zero-length one after it swaps the screens.
    g_UserInterface.Update(0.6f);
    g_UserInterface.Update(0.0f);
    auto* placeholder = dynamic_cast<CPlaceholderScreen*>(g_UserInterface.GetTopScreen());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_STREQ(placeholder->GetChildById(1)->GetText(), "MULTIPLAYER");
    // A state with no keys down comes first, so that Escape is seen as newly pressed.
    g_UserInterface.HandleInput(uitest::Keys({}));
    g_UserInterface.HandleInput(uitest::Keys({uikey::kEscape}));
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.0f);
    EXPECT_NE(dynamic_cast<CTitleScreen*>(g_UserInterface.GetTopScreen()), nullptr);
}

TEST_F(FrontEndTest, CreatingAProfileRefusesEmptyAndTakenNamesAndSavesANewOne)
{
    fixtures::TempFolder home;
    // The callback saves as soon as it makes a profile, so the folder must be set before the first
    // name is accepted.
    setenv("VELKARO_HOME", home.Path().c_str(), 1);
    EXPECT_FALSE(CreateProfileCallback(nullptr));
    EXPECT_FALSE(CreateProfileCallback(""));
    EXPECT_EQ(g_Profiles.GetSize(), 0);

    ASSERT_TRUE(CreateProfileCallback("Ines"));
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    EXPECT_EQ(g_CurrentProfile, g_Profiles[0]);
    EXPECT_EQ(g_CurrentOptions, &g_Profiles[0]->m_options);
    EXPECT_EQ(g_CurrentCareer, &g_Profiles[0]->m_career);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(home.Path()) / kProfilesFileName));

    EXPECT_FALSE(CreateProfileCallback("Ines"));
    // No update has run, so this one entry also shows that the null and empty names queued
    // nothing.
    EXPECT_EQ(g_UserInterface.GetPendingCount(), 1) << "a message says the name is taken";
    EXPECT_TRUE(CreateProfileCallback("ines")) << "names differ by case";
    EXPECT_EQ(g_Profiles.GetSize(), 2);
    // The newest profile becomes the current one, here the second in the list.
    EXPECT_EQ(g_CurrentProfileIndex, 1);

    DeleteProfiles();
    // Loads without a path, so the file is found through VELKARO_HOME, which must stay set until
    // here. Both names come back, as the second creation was saved too.
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(g_Profiles.GetSize(), 2);
    unsetenv("VELKARO_HOME");
}

}  // namespace
