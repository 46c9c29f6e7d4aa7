/*
 * Runs the main menu as a two-step sequence. OnCommand stores the chosen command, starts the fade
 * and sets a timer of the same length; OnTimer then closes the title, sets the globals the choice
 * needs and opens the next screen. m_command links the two steps and also blocks a second choice,
 * with 0 meaning none yet.
 */
#include "game/app/frontend/TitleScreen.h"

#include "game/app/frontend/FrontEnd.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "platform/system/Message.h"
#include "ui/UserInterface.h"

#include <string>

namespace {

constexpr uint32_t kFadeTarget = 0xFF000000;  // opaque black
constexpr float    kLogoScale  = 2.5f;        // the name over the menu, from the title face
constexpr int      kLogoId = 10, kProfileId = 9;

}  // namespace

CTitleScreen::CTitleScreen()
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\title\\title.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    FocusFirst();
    for (uint32_t id : {11u, 12u})
        if (CWidget* label = GetChildById(id))
            label->SetText("");
    if (CWidget* logo = GetChildById(kLogoId))
        logo->SetScale(kLogoScale, kLogoScale);
    ShowAcceptBack();
    HideBackButton();
}

void CTitleScreen::OnOpened()
{
    // The name is read on opening, not in the constructor, and is left blank when no profile is
    // loaded.
    if (CWidget* label = GetChildById(kProfileId))
        label->SetTextFormat("Profile: %s", g_CurrentProfile ? g_CurrentProfile->m_name : "");
}

void CTitleScreen::OnAcceptButton() { AcceptClickedAsCommand(); }

void CTitleScreen::OnCommand(int id)
{
    // A button released after the fade began still reports its id: only the first command counts.
    if (m_command != 0 || id < QuickRace || id > Quit)
        return;
    g_UserInterface.PlayUISound(Accept);
    m_command = id;
    ClearChildFocus();
    FadeAllColours(kFadeTarget, kFadeSeconds, Linear);
    SetInputEnabled(false);
    SetTimer(kFadeTimer, kFadeSeconds);
}

void CTitleScreen::OnTimer(int id)
{
    if (id != kFadeTimer || m_command == 0)
        return;
    // The timer is stopped first so that it cannot fire again for the same command.
    KillTimer(kFadeTimer);
    Close(0);
    EFrontEndScreen next = EFrontEndScreen::Count;
    // Only the racing modes set g_IsCareer; records, profiles, options and credits leave it as it
    // was. Quit returns before AddScreen, so no screen follows it.
    switch (m_command) {
    case QuickRace:
        g_RaceInfo.m_testDrive = false;
        g_IsCareer = false;
        next = EFrontEndScreen::QuickRaceCarSelect;
        break;
    case Career:
        g_IsCareer = true;
        next = EFrontEndScreen::CareerHub;
        break;
    case Multiplayer:
        g_RaceInfo.m_testDrive = false;
        g_IsCareer = false;
        next = EFrontEndScreen::Multiplayer;
        break;
    case LapRecords: next = EFrontEndScreen::LapRecords; break;
    case Profiles: next = EFrontEndScreen::Profiles; break;
    case Options: next = EFrontEndScreen::Options; break;
    case Credits: next = EFrontEndScreen::Credits; break;
    case Quit: sys::PostQuitMessage(0); return;
    default: return;
    }
    g_UserInterface.AddScreen(CreateFrontEndScreen(next), nullptr);
}
