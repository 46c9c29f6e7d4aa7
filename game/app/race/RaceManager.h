#pragma once
// The phases of a race, advanced once per race step: the cars settle on the grid at a raised step
// rate, wait for the start to be allowed, count down, race, and a while after the player has
// finished the view turns into the replay. Every time here is a count of race steps.

#include <cstdint>
#include <functional>

#include "game/vehicles/AIDriver.h"  // ERacePhase

class CDrivingGameApp;
class CRaceInfo;

inline constexpr float   kSettlingStepRate = 200.0f;
inline constexpr int32_t kSettlingSteps    = 100;  // the phase ends on the step after these
inline constexpr int32_t kCountdownSteps   = 5 * 49;  // "GO" on the last, the start on the next
inline constexpr int32_t kFinishedSteps    = 5 * 49;  // live steps after the player finishes
inline constexpr int32_t kFirstGearIndex   = 2;       // 0 reverse, 1 neutral

// Calls into the parts of the race around the manager; each is empty until its owner sets it.
struct RaceManagerHooks {
    std::function<void(int32_t state, int32_t raceNumber)> sendPlayerStatus;  // network client only
    std::function<int32_t()>                               sessionRaceNumber;
    std::function<void(int32_t value)>                     setHudCountdown;   // 3, 2, 1; 0 "GO"
    std::function<bool()>                                  isReplayRecording;  // empty: always live
    std::function<void()>                                  startReplay;  // playback, TV camera, HUD off
    std::function<void()>                                  emptyCurrentLapGhost;
};

class CRaceManager {
public:
    CRaceManager() = default;
    virtual ~CRaceManager() = default;

    void    Reset();
    void    Update();
    void    AllowStart();  // the countdown runs; asked for while settling, once the settling ends
    void    Go();
    int32_t GetRaceTime() const { return m_phase == ERacePhase::Racing ? m_phaseCounter : 0; }

    int32_t    m_phaseCounter = 0;      // steps in this phase; the race time while racing
    int32_t    m_postFinishCounter = 0; // steps since the player finished
    ERacePhase m_phase = ERacePhase::Settling;
    bool       m_startAllowed = false;

    RaceManagerHooks m_hooks;
    CRaceInfo*       m_raceInfo = nullptr;  // null: g_RaceInfo

private:
    CRaceInfo&       Info() const;
    CDrivingGameApp* App() const;
    bool             IsLive() const;
};

extern CRaceManager g_RaceManager;

// EPlayerState values the manager reports to a session.
inline constexpr int32_t kPlayerStateStartingGrid = 3;
inline constexpr int32_t kPlayerStateRacing       = 4;
