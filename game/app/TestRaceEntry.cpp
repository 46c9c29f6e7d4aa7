#include "game/app/TestRaceEntry.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/LoadingScreen.h"
#include "game/app/frontend/RaceScreens.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceManager.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"
#include "ui/UserInterface.h"

#include <string>

namespace {
constexpr int kDrivers = 4;
constexpr int kLaps = 2;

// The level's own loading, and once the race stands, the start pressed on the pre-race screen.
bool LoadTestRaceStep(int32_t* percent)
{
    const bool more = LoadLevelStepCallback(percent);
    if (!more) {
        if (g_PreRaceScreen)
            g_PreRaceScreen->OnCommand(CPreRaceScreen::Start);
        else
            g_RaceManager.AllowStart();
    }
    return more;
}

}  // namespace

bool OpenTestRace(CDrivingGameApp& app, const char* trackName)
{
    CTrackDefinition* track = trackName ? FindTrackDefinition(trackName) : nullptr;
    if (!track || g_CarDefinitions.GetSize() == 0)
        return false;
    // A restart asks the pre-race screen again; without one the start is given at once.
    if (!app.m_level.hooks.openPreRaceScreen)
        app.m_level.hooks.openPreRaceScreen = [] {
            g_RaceManager.AllowStart();
            if (g_HudScreen)
                g_HudScreen->SetVisible(true);
        };
    g_RaceInfo.m_driverCount = 0;
    g_RaceInfo.m_track = track;
    g_RaceInfo.m_series = nullptr;
    g_RaceInfo.m_raceLaps = kLaps;
    g_RaceInfo.m_testDrive = false;
    for (int i = 0; i < kDrivers; ++i) {
        std::string name = i == 0 && g_CurrentProfile ? g_CurrentProfile->m_name : "Driver " + std::to_string(i + 1);
        g_RaceInfo.AddDriver(name.c_str(), g_CarDefinitions[i % g_CarDefinitions.GetSize()], 0, false, -1);
    }

    auto* screen = new CLoadingScreen;
    screen->SetCallback(LoadTestRaceStep);
    // The track's own picture, stretched over the virtual screen as the race options do.
    const std::string picture = std::string(track->m_path) + "\\loadscreen.jpg";
    if (screen->GetBackground()->SetImage(picture.c_str(), false))
        StretchOver(screen->GetBackground(), g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    g_UserInterface.AddScreen(screen, nullptr);
    return true;
}
