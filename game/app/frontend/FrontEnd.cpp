/*
 * Turns an EFrontEndScreen value into a screen through a table of factory functions, with a
 * placeholder screen wherever the table yields nothing. The named creators further down go through
 * the same table, so replacing a slot changes what they open too. The placeholder takes its title
 * from a second table in the same order and leads back to the title screen.
 */
#include "game/app/frontend/FrontEnd.h"

#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/CreditsScreen.h"
#include "game/app/frontend/Garage.h"
#include "game/app/frontend/HubScreen.h"
#include "game/app/frontend/OptionsScreens.h"
#include "game/app/frontend/ProfileScreens.h"
#include "game/app/frontend/RepairsScreen.h"
#include "game/app/frontend/SeriesSelectScreen.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/frontend/TrackSelectScreen.h"
#include "game/app/frontend/UpgradesScreen.h"
#include "game/app/net/MultiplayerScreens.h"
#include "ui/UserInterface.h"

#include <string>

bool g_IsCareer = false;

CWidget* CreateMultiplayerMenu();  // game/app/net/MultiplayerScreens.cpp

namespace {

CWidget* NewQuickRaceCarSelect() { return new CCarSelectScreen(nullptr, false, false); }
CWidget* NewCareerHub() { return new CHubScreen; }
CWidget* OpenProfiles() { return new CProfilesScreen; }
CWidget* OpenOptions() { return new COptionsScreen; }
CWidget* OpenCredits() { return new CCreditsScreen; }
// Selection mode, with true turning going back off, as start-up needs a profile to be chosen.
CWidget* OpenStartUpProfileSelect() { return new CProfileSelectScreen(CProfileSelectScreen::Select, true); }
CWidget* NewQuickTrackSelect() { return new CTrackSelectScreen(false, nullptr); }
CWidget* NewSeriesSelect() { return new CSeriesSelectScreen; }
CWidget* NewRepairs() { return new CRepairsScreen; }
CWidget* NewUpgrades() { return new CUpgradesScreen; }
CWidget* NewSessionLobby() { return new CMultiplayerHubScreen; }

}  // namespace

// Indexed by the enum's value, so the order must match EFrontEndScreen exactly: Credits is 6 and
// takes the seventh entry. A new value put in the middle of the enum needs its entry at the same
// place here and in kTitles. The compiler does not notice a swapped or missing entry; slots left
// out at the end are null and open the placeholder.
FrontEndScreenFactory g_FrontEndScreenFactories[static_cast<int>(EFrontEndScreen::Count)] = {
    NewQuickRaceCarSelect,     // QuickRaceCarSelect
    NewCareerHub,              // CareerHub
    CreateMultiplayerMenu,     // Multiplayer
    CreateLapRecordsScreen,    // LapRecords
    OpenProfiles,              // Profiles
    OpenOptions,               // Options
    OpenCredits,               // Credits
    OpenStartUpProfileSelect,  // ProfileSelect
    NewQuickTrackSelect,       // QuickTrackSelect
    NewSeriesSelect,           // SeriesSelect
    NewRepairs,                // Repairs
    NewUpgrades,               // Upgrades
    NewSessionLobby,           // SessionLobby
};
// Null until InstallFrontEndWiring points it at the multiplayer client's queue.
void (*g_QueueSessionCarChoice)(const char* carFolder, const char* skinName) = nullptr;

namespace {

// Same order as the enum. An entry left out at the end would be a null pointer, which
// FrontEndScreenTitle would return as it is.
constexpr const char* kTitles[static_cast<int>(EFrontEndScreen::Count)] = {
    "QUICK RACE", "CAREER", "MULTIPLAYER", "LAP RECORDS", "PROFILES", "OPTIONS", "CREDITS", "SELECT PROFILE",
    "SELECT TRACK", "SELECT SERIES", "REPAIRS", "UPGRADES", "LOBBY"};

}  // namespace

CWidget* CreateQuickTrackSelectScreen() { return CreateFrontEndScreen(EFrontEndScreen::QuickTrackSelect); }
CWidget* CreateSeriesSelectScreen() { return CreateFrontEndScreen(EFrontEndScreen::SeriesSelect); }
CWidget* CreateRepairsScreen() { return CreateFrontEndScreen(EFrontEndScreen::Repairs); }
CWidget* CreateUpgradesScreen() { return CreateFrontEndScreen(EFrontEndScreen::Upgrades); }
CWidget* CreateSessionLobbyScreen() { return CreateFrontEndScreen(EFrontEndScreen::SessionLobby); }

// Does nothing while the hook is not set.
void QueueSessionCarChoice(const char* carFolder, const char* skinName)
{
    if (g_QueueSessionCarChoice)
        g_QueueSessionCarChoice(carFolder, skinName);
}

// A value outside the table, such as Count (13), gives an empty string rather than a read past the
// end.
const char* FrontEndScreenTitle(EFrontEndScreen which)
{
    const int index = static_cast<int>(which);
    return index >= 0 && index < static_cast<int>(EFrontEndScreen::Count) ? kTitles[index] : "";
}

// Three cases end in the placeholder: a value out of range, a null slot, and a factory that
// returns null. That is how callers can rely on getting a screen.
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
    // The layout may lack widget 1, for instance when it failed to load; the screen then goes
    // without its title.
    if (CWidget* title = GetChildById(1))
        title->SetText(FrontEndScreenTitle(which));
    ShowAcceptBack();
    // Going on from the profile choice at start-up leads to the title as well, so one key does.
    if (which == EFrontEndScreen::ProfileSelect)
        HideBackButton();
}

// Shared by Accept and Back. The closed check makes sure that only the first of several presses
// opens a title.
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
    // Tested before the base class is called, so that the key has no effect at all here, not just
    // no change of screen.
    if (m_which == EFrontEndScreen::ProfileSelect)
        return;  // back is disabled there, as on the real selection
    CBaseScreen::OnBack();
    BackToTitle();
}
