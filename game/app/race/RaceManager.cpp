/*
 * Runs the race clock and decides when cars are held, released and scored. Update moves the phase
 * from Settling through Countdown and Racing to Finished, and Go is the step that releases the
 * cars and starts the time. It drives CRaceInfo, whose m_playerFinished flag in turn ends the
 * Racing phase. The application's m_carsReleased and m_stepRate carry the phase to the simulation
 * step.
 */
#include "game/app/race/RaceManager.h"

#include "engine/app/GameApplication.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/race/RaceInfo.h"
#include "game/vehicles/CarPhysics.h"

CRaceManager g_RaceManager;

CRaceInfo& CRaceManager::Info() const { return m_raceInfo ? *m_raceInfo : g_RaceInfo; }

CDrivingGameApp* CRaceManager::App() const { return dynamic_cast<CDrivingGameApp*>(g_Application); }

// Without the hook there is no replay to play back, so the race counts as live.
bool CRaceManager::IsLive() const { return !m_hooks.isReplayRecording || m_hooks.isReplayRecording(); }

void CRaceManager::Reset()
{
    m_phase = ERacePhase::Settling;
    m_phaseCounter = 0;
    m_postFinishCounter = 0;
    m_startAllowed = false;
    // The gearbox shifts by itself only once the start is given.
    for (CCarPhysics* car : Info().GetRaceCars())
        if (car)
            car->SetAutomaticShiftingAllowed(false);
    if (CDrivingGameApp* app = App()) {
        // Released here so that the world step can settle the cars; the end of settling holds them
        // again.
        app->m_carsReleased = true;
        app->m_playerDrivesCar0 = true;
    }
}

void CRaceManager::AllowStart()
{
    // A repeated call must not set a running countdown back to zero.
    if (m_startAllowed)
        return;
    m_startAllowed = true;
    // A start asked for while the cars still settle waits for the settling's end, which holds the
    // cars on the grid and reports them there: they are live again only from the start signal.
    if (m_phase == ERacePhase::Settling)
        return;
    m_phaseCounter = 0;
    m_phase = ERacePhase::Countdown;
}

void CRaceManager::Update()
{
    CRaceInfo& info = Info();
    if (info.GetRaceCars().empty())
        return;
    CDrivingGameApp* app = App();

    switch (m_phase) {
    case ERacePhase::Settling:
        if (app)
            app->m_stepRate = kSettlingStepRate;
        ++m_phaseCounter;
        // Repeated on each settling step, so nothing the cars do while settling is scored.
        info.ResetDrivers();
        if (m_phaseCounter > kSettlingSteps) {
            if (app)
                app->m_carsReleased = false;
            m_phaseCounter = 0;
            m_phase = ERacePhase::Countdown;
            if (g_IsNetworkClient && m_hooks.sendPlayerStatus)
                m_hooks.sendPlayerStatus(kPlayerStateStartingGrid, m_hooks.sessionRaceNumber ? m_hooks.sessionRaceNumber() : 0);
        }
        break;

    case ERacePhase::Countdown: {
        if (app)
            app->m_stepRate = g_UpdatesPerSecond;
        // Stays at zero until the start is allowed, so the countdown then runs at full length.
        m_phaseCounter = m_startAllowed ? m_phaseCounter + 1 : 0;
        const int32_t n = m_phaseCounter;
        // Steps 99 to 146 show 3, 147 to 195 show 2, 196 to 244 show 1, and 245 shows 0.
        if (n > 2 * 49 && m_hooks.setHudCountdown)
            m_hooks.setHudCountdown(3 - (n - 2 * 49) / 49);
        if (n > kCountdownSteps)
            Go();
        break;
    }

    case ERacePhase::Racing:
        // Raised before the update, so the first racing step is timed as 1.
        ++m_phaseCounter;
        info.Update();
        if (info.m_playerFinished)
            m_phase = ERacePhase::Finished;
        break;

    case ERacePhase::Finished:
        ++m_phaseCounter;
        // Playback must not add laps or lap time to the finished race.
        if (IsLive())
            info.Update();
        ++m_postFinishCounter;
        if (m_postFinishCounter > kFinishedSteps && IsLive() && m_hooks.startReplay)
            m_hooks.startReplay();
        break;
    }
}

void CRaceManager::Go()
{
    // Once racing, another call would wipe the laps and restart the clock.
    if (m_phase != ERacePhase::Settling && m_phase != ERacePhase::Countdown)
        return;
    if (g_IsNetworkClient && m_hooks.sendPlayerStatus)
        m_hooks.sendPlayerStatus(kPlayerStateRacing, 0);

    if (CDrivingGameApp* app = App())
        app->m_carsReleased = true;
    m_phaseCounter = 0;
    m_phase = ERacePhase::Racing;

    CRaceInfo& info = Info();
    for (CCarPhysics* car : info.GetRaceCars())
        if (car)
            car->ChangeGear(kFirstGearIndex);
    for (CCarPhysics* car : info.GetRaceCars())
        if (car) {
            car->SetHoldDown(true);
            car->SetAutomaticShiftingAllowed(true);
        }

    info.StoreStartPositions();
    // Follows the change to Racing, so lap times and the network drivers' clocks begin at the
    // start signal.
    info.ResetDrivers();
    if (m_hooks.emptyCurrentLapGhost)
        m_hooks.emptyCurrentLapGhost();
}
