#pragma once
// The table of one race: the track, the race settings and up to 64 driver records that count
// laps, lap times, penalties and positions. Driver i drives race car i and has AI driver i;
// driver 0 is the local player. Every time is a count of race steps; lap times are held masked.

#include <cstdint>
#include <functional>
#include <span>

#include "engine/core/Array.h"
#include "engine/core/Geometry.h"
#include "engine/core/Timing.h"
#include "game/data/CarParams.h"

class CCarDefinition;
class CCarPhysics;
class CRaceManager;
class CSeriesDefinition;
class CTrackDefinition;

inline constexpr int32_t  kMaxRaceDrivers = 64;
inline constexpr uint32_t PlaceholderLap  = 987654321;  // plain steps: a lap not driven
inline constexpr uint32_t kNoBestLap      = 0xFFFFFFFFu;  // plain value
inline constexpr float    kSixtyFeet      = 18.288f;      // m

// Drawn once per run at start-up; every lap time in memory is XORed with it.
extern uint32_t g_LapTimeMask;

inline uint32_t MaskLapTime(uint32_t plain) { return plain ^ g_LapTimeMask; }
inline uint32_t UnmaskLapTime(uint32_t masked) { return masked ^ g_LapTimeMask; }

struct RaceDriverRecord {
    RaceDriverRecord();

    void    AddLap(uint32_t maskedLapTime, int32_t penalty);
    bool    IsBehind(const RaceDriverRecord& other) const;
    int32_t GetTotalTime() const;  // plain laps summed, without penalties
    bool    HasPlaceholderLap() const;

    CCarDefinition*  car = nullptr;
    CCarParams       carParams;
    int32_t          skinIndex = 0;
    int32_t          lapIndex = -1;       // lap being driven; -1 before the first crossing
    int32_t          node = -1;           // lap-tracking node at the last step
    int32_t          furthestNode = -1;   // last node reached moving forward
    float            segmentFraction = 0.0f;
    uint32_t         currentLapTime = 0;  // masked
    uint32_t         bestLap = 0;         // masked; kNoBestLap plain when none
    int32_t          penalty = 0;         // steps, this lap
    int32_t          position = 0;        // 0 leads
    bool             finished = false;
    CArray<uint32_t> laps;                // masked, without penalties, in the order driven
    char             name[256] = {};
    bool             manualGearbox = false;
    int32_t          reactionTime = 0;
    bool             reactionTaken = false;
    int32_t          sixtyFootTime = 0;
    bool             sixtyFootTaken = false;
    Vec3             startPosition;
    bool             finishSpeedTaken = false;
    float            finishSpeed = 0.0f;  // km/h
    float            wrongWayDistance = 0.0f;  // m driven against the line
    int32_t          networkPlayerId = -1;     // -1 for a driver of this machine
    CTiming          lapTimer;                 // real time, for drivers with a network id
};

// Calls into the parts of the race around the table; each is empty until its owner sets it.
struct RaceInfoHooks {
    std::function<void()>                         resetHudMessages;
    std::function<void()>                         resetGhostPlayback;     // best-lap ghost tick 0
    std::function<bool(int32_t networkId)>        isOwnNetworkId;         // the client's own id
    std::function<void(int32_t id, uint32_t lap)> queueLapTimeMessage;    // plain lap time
    std::function<bool(uint32_t plainLap)>        lapQualifiesForRecord;  // asked, never stored
    std::function<void()>                         showNewLapRecord;
    std::function<void()>                         keepGhostOfLap;         // best ghost = current, ghost on
    std::function<void()>                         emptyCurrentLapGhost;
    std::function<void()>                         showFinishBanner;
};

class CRaceInfo {
public:
    CRaceInfo();
    virtual ~CRaceInfo() = default;

    void AddDriver(const char* name, CCarDefinition* car, int32_t skinIndex, bool manualGearbox,
                   int32_t networkPlayerId);
    void SetRaceToggles(int32_t t1, int32_t t2, int32_t t3);
    bool IsCircuit() const;
    void MarkStarted(int32_t driver);
    void StoreStartPositions();
    void ResetDrivers();
    void Update();
    void SortPositions();
    void AddLapResult(int32_t driver, uint32_t maskedLapTime);

    // The race cars, index = driver index; set by the level builder, empty outside a race.
    void SetRaceCars(std::span<CCarPhysics* const> cars) { m_cars = cars; }
    std::span<CCarPhysics* const> GetRaceCars() const { return m_cars; }
    CCarPhysics* GetCar(int32_t driver) const;  // null when driver i has no car

    CTrackDefinition*  m_track = nullptr;
    int32_t            m_raceToggle1 = 1;  // racing-line overlay
    int32_t            m_raceToggle2 = 1;  // player's traction cut
    int32_t            m_raceToggle3 = 1;  // player's anti-lock
    CCarParams         m_playerCarParams;
    bool               m_testDrive = false;
    RaceDriverRecord   m_drivers[kMaxRaceDrivers];
    int32_t            m_driverCount = 0;
    int32_t            m_raceLaps = 1;
    bool               m_playerFinished = false;
    int32_t            m_difficulty = 0;
    CSeriesDefinition* m_series = nullptr;

    RaceInfoHooks      m_hooks;
    const CRaceManager* m_raceManager = nullptr;  // the race clock; null: g_RaceManager

private:
    int32_t RaceTime() const;
    void    CompleteLap(int32_t i);
    void    FinishDriver(int32_t i);

    std::span<CCarPhysics* const> m_cars;
};

extern CRaceInfo g_RaceInfo;
