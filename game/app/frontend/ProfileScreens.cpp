/*
 * Lets the player create, select or delete a profile, or start the current career afresh. The menu
 * turns each command into a follow-up screen or a question box, while the selection screen steps a
 * slider through g_Profiles and acts on the chosen index when accepted. Changes go to the shared
 * profile list and the current career first and are then saved. Moving on closes the present
 * screen, so the command, accept and back handlers check IsClosed before acting.
 */
#include "game/app/frontend/ProfileScreens.h"

#include "game/app/ProfileStart.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/data/Career.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "platform/system/System.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <string>

namespace {

constexpr const char* kLastProfileMessage = "Cannot delete last profile";
constexpr const char* kNewCareerWarning =
    "WARNING:\nIf you choose this option you will lose your Career progress.\nSelect Accept to start a new Career "
    "otherwise select Back.";

// A layout that fails to load is only logged and the screen still gets its full size, so code that
// looks up children by id has to expect null.
void LoadScreenLayout(CWidget& screen, const char* folder, const char* file)
{
    const std::string path = std::string(g_UserInterface.GetRoot()) + "\\ui\\" + folder + "\\" + file;
    if (!screen.LoadLayout(path.c_str()))
        sys::DebugOutput("UI: could not load %s\n", path.c_str());
    screen.SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
}

// A failed save is logged and nothing is rolled back: the change stays in memory.
void SaveAllProfiles()
{
    if (!SaveProfiles())
        sys::DebugOutput("APP: could not save %s\n", kProfilesFileName);
}

void Leave(CWidget& screen, CWidget* next)
{
    screen.Close(0);
    g_UserInterface.AddScreen(next, nullptr);
}

}  // namespace

bool DeleteProfileAt(int32_t index)
{
    const int32_t count = g_Profiles.GetSize();
    if (count <= 1 || index < 0 || index >= count)
        return false;
    // The current pointers may point into the profile about to go: move them first.
    SelectProfile(-1);
    delete g_Profiles[index];
    g_Profiles.RemoveAt(index);
    // The modulo is taken on the shortened list. Of three profiles, deleting index 1 gives 1 % 2 =
    // 1, the one that followed; deleting index 2 gives 2 % 2 = 0, the first.
    SelectProfile(index % g_Profiles.GetSize());
    return true;
}

// --- Profiles menu ---

CProfilesScreen::CProfilesScreen()
{
    LoadScreenLayout(*this, "profiles", "profiles.scr");
    ShowAcceptBack();
    FocusFirst();
}

void CProfilesScreen::OnCommand(int id)
{
    g_UserInterface.PlayUISound(Accept);
    // While the new-career question is open, further commands make their sound but do nothing
    // else.
    if (IsClosed() || m_pendingQuestion != 0)
        return;
    switch (id) {
    case NewProfile: {
        auto* entry = new CNameEntryScreen;
        entry->nextScreen = new CProfilesScreen;
        entry->acceptCallback = CreateProfileCallback;
        entry->backAllowed = true;
        Leave(*this, entry);
        break;
    }
    case SelectProfile: Leave(*this, new CProfileSelectScreen(CProfileSelectScreen::Select, false)); break;
    case DeleteProfile:
        // DeleteProfileAt refuses the last profile too; testing here lets the player be told why
        // before a list opens.
        if (g_Profiles.GetSize() > 1)
            Leave(*this, new CProfileSelectScreen(CProfileSelectScreen::Delete, false));
        else
            g_UserInterface.AddScreen(new CDialogBoxScreen(kLastProfileMessage, Message, nullptr, 32), this);
        break;
    case NewCareer:
        m_pendingQuestion = 1;
        g_UserInterface.AddScreen(new CDialogBoxScreen(kNewCareerWarning, Question, nullptr, 32), this);
        break;
    default: break;
    }
}

void CProfilesScreen::OnChildClosed(int result)
{
    // The last-profile message has the same owner, so the result alone is not enough: only a 1
    // given while the question is pending resets the career.
    if (m_pendingQuestion == 1 && result == 1 && g_CurrentCareer) {
        g_CurrentCareer->Reset();
        SaveAllProfiles();
    }
    m_pendingQuestion = 0;
}

void CProfilesScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Leave(*this, new CTitleScreen);
}

// --- Profile selection ---

CProfileSelectScreen::CProfileSelectScreen(int mode, bool backDisabled)
    : m_mode(mode == Delete ? Delete : Select), m_backDisabled(backDisabled)
{
    LoadScreenLayout(*this, "selectprofile", "selectprofile.scr");
    m_profileSlider = dynamic_cast<CScrollyBar*>(GetChildById(2));
    m_nameLabel = dynamic_cast<CLabel*>(GetChildById(3));
    const int count = g_Profiles.GetSize();
    if (m_profileSlider) {
        m_profileSlider->SetRange(0, count > 0 ? count - 1 : 0);
        m_profileSlider->SetValue(g_CurrentProfileIndex);
        m_profileSlider->SetBackgroundShown(true);
    }
    // The name comes from the slider's own value, so label and slider agree from the start;
    // without a slider the current profile is shown.
    ShowName(m_profileSlider ? m_profileSlider->GetValue() : g_CurrentProfileIndex);
    if (CWidget* title = GetChildById(1))
        title->SetText(m_mode == Select ? "Select Profile" : "Delete Profile");
    ShowAcceptBack();
    if (m_backDisabled)
        HideBackButton();
    FocusFirst();
}

void CProfileSelectScreen::ShowName(int index)
{
    if (m_nameLabel)
        m_nameLabel->SetText(index >= 0 && index < g_Profiles.GetSize() ? g_Profiles[index]->m_name : "");
}

void CProfileSelectScreen::OnValueChanged(int id, int newValue, int)
{
    if (id == 2)
        ShowName(newValue);
}

void CProfileSelectScreen::OnAccept()
{
    if (IsClosed())
        return;
    CBaseScreen::OnAccept();
    const int i = m_profileSlider ? m_profileSlider->GetValue() : g_CurrentProfileIndex;
    if (m_mode == Select) {
        // An index outside the list leaves the selection and the saved file alone, yet the screen
        // still goes on to the title.
        if (i >= 0 && i < g_Profiles.GetSize()) {
            SelectProfile(i);
            SaveAllProfiles();
        }
    } else if (DeleteProfileAt(i)) {
        SaveAllProfiles();
    }
    Leave(*this, new CTitleScreen);
}

void CProfileSelectScreen::OnBack()
{
    // Hiding the button does not stop a call to this method, so the flag is tested again.
    if (m_backDisabled || IsClosed())
        return;
    CBaseScreen::OnBack();
    Leave(*this, new CProfilesScreen);
}
