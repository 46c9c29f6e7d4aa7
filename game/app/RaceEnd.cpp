// The end of the race loop: leaving a race for the front end, starting it again without
// reloading, silencing the cars, the HUD and in-race menu the level builds, and the name entry's
// callback that makes a new profile.

#include "game/app/DrivingGameApp.h"
#include "game/app/hud/HudMenuScreen.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/app/race/Replay.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "game/vehicles/MiniPhysicsObject.h"
#include "game/vehicles/Skidmarks.h"
#include "platform/system/TestScript.h"
#include "ui/Screens.h"

#include <cstring>
#include <vector>

#include <ode/ode.h>

void CDrivingGameApp::StopCarSounds()
{
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->StopSounds();
}

void CDrivingGameApp::FinishAIRaceTimes()
{
    CRaceInfo& info = g_RaceInfo;
    for (int32_t i = 1; i < info.m_driverCount; ++i) {
        RaceDriverRecord& d = info.m_drivers[i];
        if (d.networkPlayerId != -1)
            continue;
        while (d.laps.GetSize() < info.m_raceLaps) {
            const int32_t laps = d.laps.GetSize(), lapIndex = d.lapIndex;
            info.AddLapResult(i, MaskLapTime(PlaceholderLap));
            // A record the table no longer takes laps for (finished short) would loop for ever.
            if (d.laps.GetSize() == laps && d.lapIndex == lapIndex)
                break;
        }
        d.finished = true;
    }
    info.SortPositions();
}

void CDrivingGameApp::EndRace()
{
    if (m_gameState == FrontEnd)
        return;
    if (g_RaceCars.GetSize() > 0) {
        CCarObject& car = *g_RaceCars[0];
        CCareerCar* career = m_level.hooks.careerCarOfRace ? m_level.hooks.careerCarOfRace() : nullptr;
        if (!career) {
            if (g_CurrentOptions && car.GetDefinition())
                g_CurrentOptions->SetNamedValue(car.GetDefinition()->GetFolder(), car.GetOdometer());
        } else {
            career->m_odometer = car.GetOdometer();
            const RaceDriverRecord& player = g_RaceInfo.m_drivers[0];
            if (player.finished && !player.HasPlaceholderLap())
                StoreDamageDeformation(car, *career);
        }
    }
    SetGameState(FrontEnd);  // the race clock is updated and marked
    FinishAIRaceTimes();
    UnloadLevel();
    SaveProfiles();
    g_UserInterface.ShowCursor(true);
    if (m_level.hooks.openRaceResults)
        m_level.hooks.openRaceResults();
    PlayNextMusicTrack();
}

void CDrivingGameApp::RestartRace()
{
    CRaceLevel& level = m_level;
    if (level.contacts)
        dJointGroupEmpty(level.contacts);
    CCareerCar* career = level.hooks.careerCarOfRace ? level.hooks.careerCarOfRace() : nullptr;
    const StartGrid& grid = level.grid;
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
        CCarObject& car = *g_RaceCars[i];
        const Vec3 slot = grid.SlotPosition(level.GridSlotOfCar(i));
        car.Reset(slot + grid.y * 0.5f, grid.x, grid.y, grid.z);
        car.ResetGearbox();
        car.RestoreCarriedDamage();
        if (i == 0 && career && career->m_deformation.GetSize() > 0) {
            const int32_t n = career->m_deformation.GetSize();
            std::vector<Vec3> weights(static_cast<size_t>(n));
            for (int32_t k = 0; k < n; ++k)
                weights[static_cast<size_t>(k)] = {career->m_deformation[k].x, career->m_deformation[k].y,
                                                   career->m_deformation[k].z};
            car.SetDamageWeights(weights.data(), n);
        }
    }
    if (level.contacts)
        dJointGroupEmpty(level.contacts);
    g_Replay.Reset(std::span<CCarPhysics* const>(level.carSimulations.GetData(),
                                                 static_cast<size_t>(level.carSimulations.GetSize())));
    g_RaceManager.Reset();
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->GetEffects().EndSkidmarks();
    ClearSkidmarks();
    g_CarParticleSystems.KillAll();
    for (int32_t i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i)
        g_MiniPhysicsObjects[i]->Reset();
    Select3rdPersonCamera();
    g_RaceManager.Reset();
    if (g_HudScreen)
        g_HudScreen->SetVisible(false);
    if (g_HudMenuScreen)
        g_HudMenuScreen->ShowReplayControls(false);
    if (level.hooks.openPreRaceScreen)
        level.hooks.openPreRaceScreen();
    m_raceClock.Update();
    m_raceClock.Mark();
}

// The level builder's HUD and in-race menu, and the calls the race table and the race manager
// make into the HUD. All of them go through the global pointers, so a HUD closed by the menu's
// quit is simply no longer called.
void CDrivingGameApp::CreateHudScreens()
{
    auto* hudScreen = new CHudScreen;
    // The minimap target is handed over once its renderer draws into it (hook: RenderHudMinimap);
    // until then the HUD would show an empty black square.
    if (m_hudMinimapDrawn)
        hudScreen->SetMinimapTexture(m_deviceResources.RenderTexture(HudMinimap));
    hudScreen->SetOdometerTexture(m_deviceResources.RenderTexture(HudOdometer), m_odometerUsedWidth,
                                  m_odometerUsedHeight);
    g_UserInterface.AddScreen(hudScreen, nullptr);
    auto* menu = new CHudMenuScreen(*this);
    menu->SetNetwork(g_IsNetworkClient);
    g_UserInterface.AddScreen(menu, nullptr);

    g_RaceManager.m_hooks.setHudCountdown = [](int32_t n) {
        if (g_HudScreen)
            g_HudScreen->SetCountdown(n);
        if (n == 0)
            sys::MarkTestScript("race-start");  // "GO": scripted runs drive from here
    };
    g_RaceInfo.m_hooks.resetHudMessages = [] {
        if (g_HudScreen)
            g_HudScreen->ResetMessages();
    };
    g_RaceInfo.m_hooks.showNewLapRecord = [] {
        if (g_HudScreen)
            g_HudScreen->ShowNewLapRecord();
    };
    g_RaceInfo.m_hooks.showFinishBanner = [] {
        if (g_HudScreen)
            g_HudScreen->ShowCentreMessage(true);
    };
    // Hidden on the grid: the grid screen's start shows it. A session's race starts on the host's
    // word instead, so it has no grid screen and shows its HUD at once.
    hudScreen->SetVisible(g_IsNetworkClient);
    if (!g_IsNetworkClient && m_level.hooks.openPreRaceScreen)
        m_level.hooks.openPreRaceScreen();
}

void CDrivingGameApp::CloseHudScreens()
{
    if (g_HudScreen) {
        g_HudScreen->Close(0);
        g_HudScreen = nullptr;
    }
    if (g_HudMenuScreen) {
        g_HudMenuScreen->Close(0);
        g_HudMenuScreen = nullptr;
    }
}

void CDrivingGameApp::InstallHudHooks()
{
    m_level.hooks.createHud = [this] { CreateHudScreens(); };
    // A track that failed its file check ends its race as it is built: the overlays just made go
    // too, or they would stay over the results.
    m_level.hooks.endRace = [this] {
        CloseHudScreens();
        EndRace();
    };
    auto previous = std::move(m_level.hooks.enterReplayPresentation);
    m_level.hooks.enterReplayPresentation = [previous] {
        if (previous)
            previous();
        if (g_HudScreen)
            g_HudScreen->SetVisible(false);
        if (g_HudMenuScreen)
            g_HudMenuScreen->EnterReplay();
        sys::MarkTestScript("replay");  // scripted runs wait for the player's finish on it
    };
}
