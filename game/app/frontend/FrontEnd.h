#pragma once
// The front end's screens as the title and start-up open them. A screen whose issue has not
// landed yet opens a placeholder that says so and leads back to the title; each screen's own code
// fills its slot of g_FrontEndScreenFactories when it arrives.

#include "ui/Screens.h"

#include <cstdint>

enum class EFrontEndScreen : int32_t {
    QuickRaceCarSelect,  // car selection: no restriction, all cars, not career
    CareerHub,
    Multiplayer,
    LapRecords,
    Profiles,
    Options,
    Credits,
    ProfileSelect,       // selection mode with going back disabled: start-up with several profiles
    QuickTrackSelect,    // track selection in quick mode: after the quick race's car, the hub's test drive
    SeriesSelect,        // the hub's series button
    Repairs,
    Upgrades,
    SessionLobby,        // the lobby of a network session
    Count
};

using FrontEndScreenFactory = CWidget* (*)();
// Null slots open the placeholder.
extern FrontEndScreenFactory g_FrontEndScreenFactories[static_cast<int>(EFrontEndScreen::Count)];

const char* FrontEndScreenTitle(EFrontEndScreen which);
CWidget*    CreateFrontEndScreen(EFrontEndScreen which);  // never null

extern bool g_IsCareer;  // the race being set up belongs to the career

// Where car selection and the career hub lead. Each builds its screen through its slot above, so
// a screen still to come opens the placeholder.
CWidget* CreateQuickTrackSelectScreen();
CWidget* CreateSeriesSelectScreen();
CWidget* CreateRepairsScreen();
CWidget* CreateUpgradesScreen();
CWidget* CreateSessionLobbyScreen();
// A session client tells the host its car (hook: the session client queues the car-choice message).
extern void (*g_QueueSessionCarChoice)(const char* carFolder, const char* skinName);
void QueueSessionCarChoice(const char* carFolder, const char* skinName);

// Stands in for a menu that is not built: its name, a line, and Accept or Back to the title.
class CPlaceholderScreen : public CBaseScreen {
public:
    explicit CPlaceholderScreen(EFrontEndScreen which);
    void OnAccept() override;
    void OnBack() override;
    void OnAcceptButton() override { OnAccept(); }

    EFrontEndScreen Which() const { return m_which; }

private:
    void BackToTitle();

    EFrontEndScreen m_which;
};
