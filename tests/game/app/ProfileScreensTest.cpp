// The profiles menu and the profile selection: which profile is current after a choice or a
// deletion (never none), the new-career question, the name entry for a new profile, and the
// selection start-up opens with going back disabled.
#include "game/app/frontend/ProfileScreens.h"

#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/TitleScreen.h"
#include "tests/game/app/SettingsScreensFixture.h"
#include "ui/ListWidgets.h"

#include <cstring>
#include <string>

namespace {

using settingstest::Text;
using S = CProfileSelectScreen;

// Adds no members: set-up, tear-down and m_app come from the settings fixture, and the class only
// gives these tests a suite name of their own.
class ProfileScreensTest : public settingstest::SettingsScreensTest {};

TEST_F(ProfileScreensTest, TheSelectionOpensOnTheCurrentProfileAndMakesTheChosenOneCurrent)
{
    MakeProfiles({"Ines", "Tom", "Ada"}, 1);
    // Index 1 is current, so the slider has to open on Tom; accepting without moving it must leave
    // the index at 1.
    S* screen = Open(new S(S::Select, false));
    EXPECT_STREQ(Text(screen, 1), "Select Profile");
    EXPECT_STREQ(Text(screen, 3), "Tom");
    Press(uikey::kReturn);
    EXPECT_EQ(g_CurrentProfileIndex, 1);
    EXPECT_NE(Top<CTitleScreen>(), nullptr);

    screen = Open(new S(S::Select, false));
    // The title screen from the first half still lies underneath at index 0. Closing it makes sure
    // that the later checks see what this selection does on its own.
    g_UserInterface.GetScreen(0)->Close(0);  // only the selection on the stack
    g_UserInterface.Update(0.0f);
    Press(uikey::kRight);
    // From index 1 one Right reaches 2, the last entry; the second Right must stay there and not
    // wrap to Ines.
    EXPECT_STREQ(Text(screen, 3), "Ada");
    Press(uikey::kRight);
    EXPECT_STREQ(Text(screen, 3), "Ada") << "the slider stops at the last profile";
    Press(uikey::kReturn);
    // The current profile is spread over an index and three pointers (profile, options, career).
    // All must refer to the same entry, or other screens would go on changing the former profile's
    // data.
    EXPECT_EQ(g_CurrentProfile, g_Profiles[2]);
    EXPECT_EQ(g_CurrentOptions, &g_Profiles[2]->m_options);
    EXPECT_EQ(g_CurrentCareer, &g_Profiles[2]->m_career);
    // The test saves nothing itself here, so index 2 can survive the restart only if accepting the
    // choice stored it.
    Restart();
    EXPECT_EQ(g_CurrentProfileIndex, 2) << "the choice is saved";
}

TEST_F(ProfileScreensTest, DeletingMakesTheFollowingProfileCurrentAndIsSaved)
{
    // The profile that follows the deleted one becomes current, even when the former current one
    // still exists. In the third case Ines (0) is current and one Right moves to Tom (1); deleting
    // him shifts Ada down to index 1 and she becomes current, not Ines. In the first case index 2
    // no longer exists after the deletion, so the choice wraps to 0.
    struct Case {
        int         current;  // also the one the slider opens on
        int         steps;    // Right presses before Accept
        const char* remaining[2];
        const char* nowCurrent;
    } cases[] = {
        {2, 0, {"Ines", "Tom"}, "Ines"},  // the last: the first follows
        {0, 0, {"Tom", "Ada"}, "Tom"},    // the first: the former second
        {0, 1, {"Ines", "Ada"}, "Ada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nowCurrent);
        // Each case needs an empty screen stack and profile list. A title screen left by the case
        // before would satisfy the check for it below, whatever the deletion did.
        g_UserInterface.Restart();
        uitest::ResetInterface();
        DeleteProfiles();
        MakeProfiles({"Ines", "Tom", "Ada"}, c.current);
        S* screen = Open(new S(S::Delete, false));
        EXPECT_STREQ(Text(screen, 1), "Delete Profile");
        // With zero steps the slider stays put and Accept deletes the current profile itself.
        Press(uikey::kRight, c.steps);
        Press(uikey::kReturn);
        ASSERT_EQ(g_Profiles.GetSize(), 2);
        EXPECT_STREQ(g_Profiles[0]->m_name, c.remaining[0]);
        EXPECT_STREQ(g_Profiles[1]->m_name, c.remaining[1]);
        EXPECT_STREQ(g_CurrentProfile->m_name, c.nowCurrent);
        EXPECT_EQ(g_CurrentOptions, &g_CurrentProfile->m_options);
        // Deleting shifts the later entries down, so index and pointer can drift apart unless both
        // are renewed; this checks that they still agree.
        EXPECT_EQ(g_Profiles[g_CurrentProfileIndex], g_CurrentProfile);
        EXPECT_NE(Top<CTitleScreen>(), nullptr);
        Restart();
        ASSERT_EQ(g_Profiles.GetSize(), 2);
        EXPECT_STREQ(g_CurrentProfile->m_name, c.nowCurrent);
    }
}

// The list must keep at least one entry so that there is a current profile to point to. The rule
// is tried on three ways in: the menu command, DeleteProfileAt, which reports refusal by returning
// false, and Accept on a deletion screen.
TEST_F(ProfileScreensTest, TheLastProfileIsNeverDeleted)
{
    MakeProfiles({"Ines"}, 0);
    CProfilesScreen* menu = Open(new CProfilesScreen);
    menu->OnCommand(CProfilesScreen::DeleteProfile);
    g_UserInterface.Update(0.0f);
    auto* dialog = Top<CDialogBoxScreen>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetMessageLabel()->GetText(), "Cannot delete last profile");
    Press(uikey::kReturn);
    EXPECT_EQ(Top<CProfilesScreen>(), menu) << "the menu stays open";
    EXPECT_EQ(g_Profiles.GetSize(), 1);

    // Nor through a deletion screen opened some other way.
    EXPECT_FALSE(DeleteProfileAt(0));
    S* screen = Open(new S(S::Delete, false));
    (void)screen;
    Press(uikey::kReturn);
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    EXPECT_EQ(g_CurrentProfile, g_Profiles[0]);
}

TEST_F(ProfileScreensTest, TheNewCareerQuestionResetsOnlyOnAccept)
{
    MakeProfiles({"Ines", "Tom"}, 1);
    // A recognisable amount, so that both an unwanted reset and a missing one show up in the
    // credits.
    g_CurrentCareer->m_credits = 123456;
    CProfilesScreen* menu = Open(new CProfilesScreen);
    menu->OnCommand(CProfilesScreen::NewCareer);
    g_UserInterface.Update(0.0f);
    ASSERT_NE(Top<CDialogBoxScreen>(), nullptr);
    EXPECT_TRUE(menu->IsAskingNewCareer());
    // Escape must do more than close the dialog: the menu also has to forget that it was asking,
    // or the answer to a later dialog could be taken as consent to a new career.
    Press(uikey::kEscape);
    EXPECT_EQ(Top<CProfilesScreen>(), menu);
    EXPECT_FALSE(menu->IsAskingNewCareer());
    EXPECT_EQ(g_CurrentCareer->m_credits, 123456);

    menu->OnCommand(CProfilesScreen::NewCareer);
    g_UserInterface.Update(0.0f);
    Press(uikey::kReturn);
    EXPECT_EQ(g_CurrentCareer->m_credits, CCareer::kStartingCredits);
    Restart();
    EXPECT_EQ(g_Profiles[1]->m_career.m_credits, CCareer::kStartingCredits) << "saved at once";

    // The other dialog's answer is not taken for the question.
    g_Profiles[1]->m_career.m_credits = 5;
    // With Ines gone Tom is the only profile, so the delete command now brings up the refusal
    // message. Return on that message is the same key that accepts a new career, and the 5 credits
    // must survive it.
    DeleteProfileAt(0);
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    menu = Open(new CProfilesScreen);
    menu->OnCommand(CProfilesScreen::DeleteProfile);
    g_UserInterface.Update(0.0f);
    Press(uikey::kReturn);
    EXPECT_EQ(g_CurrentCareer->m_credits, 5);
}

TEST_F(ProfileScreensTest, TheMenuLeadsToItsScreensAndANewProfileComesBackToIt)
{
    MakeProfiles({"Ines", "Tom"}, 0);
    // Selecting and deleting share one screen class, so the type alone cannot tell them apart and
    // the predicates also compare Mode(). NewProfile has to stay last, because the code after the
    // loop goes on with the name entry that this case leaves open.
    struct Case {
        int  command;
        bool (*isIt)(CWidget*);
    } cases[] = {
        {CProfilesScreen::SelectProfile, [](CWidget* w) { auto* s = dynamic_cast<S*>(w); return s && s->Mode() == S::Select; }},
        {CProfilesScreen::DeleteProfile, [](CWidget* w) { auto* s = dynamic_cast<S*>(w); return s && s->Mode() == S::Delete; }},
        {CProfilesScreen::NewProfile, [](CWidget* w) { return dynamic_cast<CNameEntryScreen*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        g_UserInterface.Restart();
        uitest::ResetInterface();
        CProfilesScreen* menu = Open(new CProfilesScreen);
        menu->OnCommand(c.command);
        g_UserInterface.Update(0.0f);
        EXPECT_TRUE(c.isIt(g_UserInterface.GetTopScreen()));
        // One screen on the stack means that the menu gave way to the new one instead of waiting
        // beneath it. Coming back therefore has to open a menu again.
        EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    }

    // The name entry is open: a name makes a third profile, current, and the menu comes back.
    auto* entry = Top<CNameEntryScreen>();
    ASSERT_NE(entry, nullptr);
    entry->GetEditBox()->SetText("Ada");
    Press(uikey::kReturn);
    // The loop only opened the selection and deletion screens without accepting anything, so the
    // two profiles are still there and the new one is the third.
    ASSERT_EQ(g_Profiles.GetSize(), 3);
    EXPECT_STREQ(g_CurrentProfile->m_name, "Ada");
    EXPECT_NE(Top<CProfilesScreen>(), nullptr);
    Press(uikey::kEscape);
    EXPECT_NE(Top<CTitleScreen>(), nullptr);

    // Back from the selection returns to the menu.
    Open(new S(S::Select, false));
    // Removes the title screen below, so the menu that Escape leads to cannot be one that was
    // merely uncovered.
    g_UserInterface.GetScreen(0)->Close(0);
    g_UserInterface.Update(0.0f);
    Press(uikey::kEscape);
    EXPECT_NE(Top<CProfilesScreen>(), nullptr);
}

TEST_F(ProfileScreensTest, AtStartUpTheSelectionHasNoBackAndIgnoresEscape)
{
    MakeProfiles({"Ines", "Tom"}, 1);
    // Taken from the factory and not built by hand, because the disabled way back is part of how
    // start-up creates this screen.
    CWidget* opened = CreateFrontEndScreen(EFrontEndScreen::ProfileSelect);
    auto* screen = dynamic_cast<S*>(opened);
    ASSERT_NE(screen, nullptr);
    Open(screen);
    EXPECT_EQ(screen->Mode(), S::Select);
    EXPECT_FALSE(screen->GetHintBar()->BackButton()->IsVisible());
    EXPECT_TRUE(screen->GetHintBar()->AcceptButton()->IsVisible());
    Press(uikey::kEscape);
    EXPECT_EQ(Top<S>(), screen);
    // Hiding the button would not by itself stop the key, so Escape is tried too. The Left and
    // Return that follow show that the screen still takes input: index 1 moves to 0, Ines.
    EXPECT_FALSE(screen->IsClosed());
    Press(uikey::kLeft);
    Press(uikey::kReturn);
    EXPECT_NE(Top<CTitleScreen>(), nullptr);
    EXPECT_STREQ(g_CurrentProfile->m_name, "Ines");
}

}  // namespace

namespace {

// Start-up with several saved profiles opens the selection on the one saved as current.
TEST_F(ProfileScreensTest, StartUpWithSeveralProfilesOpensTheSelectionOnTheSavedOne)
{
    MakeProfiles({"Ines", "Tom", "Ada"}, 2);
    // The order matters: the three profiles are written with index 2 as current and only then
    // dropped from memory, so start-up has to get both the list and the choice from the saved
    // data.
    ASSERT_TRUE(SaveProfiles());
    DeleteProfiles();
    unsetenv("VELKARO_TEST_RACE");
    m_app.ShowFirstScreen();
    g_UserInterface.Update(0.0f);
    auto* screen = Top<S>();
    ASSERT_NE(screen, nullptr);
    EXPECT_STREQ(Text(screen, 3), "Ada");
    EXPECT_FALSE(screen->GetHintBar()->BackButton()->IsVisible());
    Press(uikey::kReturn);
    EXPECT_EQ(g_CurrentProfileIndex, 2);
    EXPECT_NE(Top<CTitleScreen>(), nullptr);
    m_app.ShutdownMusic();
}

}  // namespace
