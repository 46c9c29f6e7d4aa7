#pragma once
// The career workshop's screens as the hub and the pre-race screen open them, and the hooks the
// screens of other issues fill: the 3D preview of the career car, the pre-race screen that the
// tuning returns to, and the screens the lap-time entry leads on to.

#include <functional>

class CWidget;
class CCareerCar;

// Entry points: each queues its screen with no owner. The caller closes itself.
void OpenUpgradesScreen();
void OpenRepairsScreen();
void OpenTuningScreen();         // from the pre-race screen, over it
void OpenLapRecordsScreen();
void OpenLapTimeNameEntryScreen();
void OpenCareerHubScreen();      // where the workshop screens go back to
CWidget* CreateLapRecordsScreen();  // the title's lap-records slot

// The car preview (CCarWidget) is built elsewhere; until it lands the screens show none.
struct GarageCarPreviewHooks {
    std::function<CWidget*()> create;  // a new preview widget, or null
    // The career car with its skin and body deformation, lowered by rideDrop metres; null car:
    // the preview is emptied.
    std::function<void(CWidget* preview, const CCareerCar* car, float rideDrop)> show;
    std::function<void(CWidget* preview)> clearDeformation;  // after a body repair
};
extern GarageCarPreviewHooks g_GarageCarPreview;

// The pre-race screen stays on the stack under the tuning host; the host shows it again.
struct TuningScreenHooks {
    std::function<void()> showPreRaceScreen;
};
extern TuningScreenHooks g_TuningScreenHooks;

// Where the lap-time entry leads: the lobby while in a session, the series rewards after a
// series race. Null hooks fall back to the title or the hub.
struct LapTimeEntryHooks {
    std::function<bool()> inSession;
    std::function<void()> openLobby;
    std::function<void()> openSeriesRewards;  // mode 1
};
extern LapTimeEntryHooks g_LapTimeEntryHooks;

// Credits and other counts with the user's grouping.
const char* GroupedNumber(int value, char (&out)[64]);
