#include "game/app/DrivingGameApp.h"

#include "game/app/ProfileStart.h"
#include "game/app/TestRaceEntry.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/data/LapRecords.h"
#include "game/data/Profiles.h"
#include "platform/system/System.h"
#include "ui/Screens.h"
#include "ui/UserInterface.h"

#include <cstdlib>

namespace {

void OpenFirstScreen(CDrivingGameApp& app, const char* testRace)
{
    // Records and profiles come from the save folder; a missing or damaged file reads as none.
    LoadLapRecords();
    const bool read = LoadProfiles();
    const int count = g_Profiles.GetSize();

    // A race asked for from outside stands in for the first screen, so that no screen covers it:
    // it is driven under the first profile, or the default one on a first start.
    if (testRace) {
        if (read && count > 0)
            SelectProfile(0);
        if (OpenTestRace(app, testRace)) {
            app.InitMusic();
            return;
        }
        sys::DebugOutput("APP: no test race on %s\n", testRace);
    }

    if (read && count == 1) {
        SelectProfile(0);
        g_UserInterface.AddScreen(new CTitleScreen, nullptr);
        app.InitMusic();
        return;
    }
    if (read && count > 1) {
        // The selection opens on the profile saved as current and makes its choice current.
        SelectProfile(g_CurrentProfileIndex);
        g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::ProfileSelect), nullptr);
        app.InitMusic();
        return;
    }

    app.InitMusic();
    auto* entry = new CNameEntryScreen;
    entry->acceptCallback = CreateProfileCallback;
    entry->nextScreen = new CTitleScreen;
    g_UserInterface.AddScreen(entry, nullptr);
}

}  // namespace

void CDrivingGameApp::ShowFirstScreen()
{
    const char* race = std::getenv("VELKARO_TEST_RACE");
    OpenFirstScreen(*this, race && *race ? race : nullptr);
}
