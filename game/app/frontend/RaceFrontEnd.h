#pragma once
// The screens around one race: series and track choice, race options, pre-race, results and
// rewards. Entry points for the screens that lead here, and the factories of screens built
// elsewhere that these lead to (car selection for a series, tuning, lap-time entry, the session
// lobby, the trophy preview). A factory left null falls back as its comment says.

#include <cstdint>

class CDrivingGameApp;
class CSeriesDefinition;
class CWidget;
struct SeriesCarFilter;

// Queue the screen (no owner). The track choice in quick mode ignores series.
void OpenSeriesSelectScreen();
void OpenTrackSelectScreen(bool seriesMode, CSeriesDefinition* series);
void OpenRaceOptionsScreen();

// The car selection of a series entry: the garage (owned cars, select mode) or the dealer (all
// cars, buying), career on, restricted by filter; next and back are its follow-up screens and
// become its to own or queue. Null: the hub opens instead and both follow-ups are deleted.
using SeriesCarSelectFactory = CWidget* (*)(const SeriesCarFilter& filter, bool dealer, CWidget* next,
                                           CWidget* back);
extern SeriesCarSelectFactory g_SeriesCarSelectFactory;

// The tuning screens over the grid; they show g_PreRaceScreen again when they close. Null: the
// pre-race screen's tuning command does nothing.
using TuningScreenFactory = CWidget* (*)();
extern TuningScreenFactory g_TuningScreenFactory;

// The best-lap name entry after the results. Null: the results go on as if it were not wanted.
using LapTimeEntryFactory = CWidget* (*)();
extern LapTimeEntryFactory g_LapTimeEntryFactory;

// The session lobby the results return to in a network session. Null: the title.
using LobbyScreenFactory = CWidget* (*)();
extern LobbyScreenFactory g_LobbyScreenFactory;

// A turning trophy: the mesh at meshPath (loaded through the texture and effect managers and
// owned by the widget), seen looking at (lookX, lookY, lookZ), sized to rect. Null factory or a
// null result: the rewards show their background picture instead.
using TrophyPreviewFactory = CWidget* (*)(const char* meshPath, float lookX, float lookY, float lookZ);
extern TrophyPreviewFactory g_TrophyPreviewFactory;

// The level's hooks for these screens: the pre-race screen at build and restart, the results
// after a race is left, and the career car of a career race. Once, by the application.
void InstallRaceScreenHooks(CDrivingGameApp& app);

// Race steps as "mm:ss.hh".
void FormatRaceTime(int32_t steps, char* out, int size);
