#include "game/app/frontend/FrontEnd.h"

#include "game/app/frontend/TitleScreen.h"
#include "ui/UserInterface.h"

#include <string>

bool g_IsCareer = false;

CWidget* CreateMultiplayerMenu();  // game/app/net/MultiplayerScreens.cpp

FrontEndScreenFactory g_FrontEndScreenFactories[static_cast<int>(EFrontEndScreen::Count)] = {
    nullptr, nullptr, CreateMultiplayerMenu};

namespace {

constexpr const char* kTitles[static_cast<int>(EFrontEndScreen::Count)] = {
    "QUICK RACE", "CAREER", "MULTIPLAYER", "LAP RECORDS", "PROFILES", "OPTIONS", "CREDITS", "SELECT PROFILE"};

}  // namespace

const char* FrontEndScreenTitle(EFrontEndScreen which)
{
    const int index = static_cast<int>(which);
    return index >= 0 && index < static_cast<int>(EFrontEndScreen::Count) ? kTitles[index] : "";
}

CWidget* CreateFrontEndScreen(EFrontEndScreen which)
{
    const int index = static_cast<int>(which);
    if (index >= 0 && index < static_cast<int>(EFrontEndScreen::Count) && g_FrontEndScreenFactories[index])
        if (CWidget* screen = g_FrontEndScreenFactories[index]())
            return screen;
    return new CPlaceholderScreen(which);
}

CPlaceholderScreen::CPlaceholderScreen(EFrontEndScreen which) : m_which(which)
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\placeholder\\placeholder.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    if (CWidget* title = GetChildById(1))
        title->SetText(FrontEndScreenTitle(which));
    ShowAcceptBack();
    // Going on from the profile choice at start-up leads to the title as well, so one key does.
    if (which == EFrontEndScreen::ProfileSelect)
        HideBackButton();
}

void CPlaceholderScreen::BackToTitle()
{
    if (IsClosed())
        return;
    Close(0);
    g_UserInterface.AddScreen(new CTitleScreen, nullptr);
}

void CPlaceholderScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    BackToTitle();
}

void CPlaceholderScreen::OnBack()
{
    if (m_which == EFrontEndScreen::ProfileSelect)
        return;  // back is disabled there, as on the real selection
    CBaseScreen::OnBack();
    BackToTitle();
}
