#pragma once
// A race as the game runs it, without a screen: a track folder built into a level by the
// application's loader, every car driven by its AI driver, the pre-race screen's start given as
// soon as the countdown waits for it, and the application's own race step until the finish or a
// step limit. For the tests and the benchmarks alike; the sample content is read from "data" in
// the working folder (the build folder), other folders by the path given. The race's entry alone
// (CRaceEntry) serves an application a test made itself, with a window.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/frontend/FrontEndWiring.h"
#include "game/app/PlayerControls.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/TrackDefinition.h"
#include "tests/game/vehicles/SampleContent.h"

namespace racelevel {

// Keys a test holds down instead of a keyboard, and controllers it says are there (none of them
// answers a poll): nothing a player does unless the test says so.
class CHeldKeys : public IControlInput {
public:
    bool PollKeyboard(InputSnapshot& out) override
    {
        out = InputSnapshot{};
        // Eight keys a word: a headless race asks every step, and a held key's byte 1 becomes 0x80
        // without reaching its neighbour.
        static_assert(sizeof(bool) == 1 && sizeof down % 8 == 0);
        for (size_t k = 0; k < sizeof down; k += 8) {
            uint64_t word = 0;
            std::memcpy(&word, down + k, 8);
            word <<= 7;
            std::memcpy(out.keys + k, &word, 8);
        }
        return true;
    }
    int  GetJoystickCount() const override { return joysticks; }
    bool PollJoystick(InputSnapshot&, int) override { return false; }
    bool PollXInputPad(InputSnapshot&, int) override { return false; }
    bool HasForceFeedback(int) const override { return false; }

    bool down[256] = {};
    int  joysticks = 0;
};

// The game's folder name of a sample track: "Harbour/GrandPrix" -> "data\tracks\Harbour\GrandPrix".
inline std::string SampleTrackFolder(const char* layout)
{
    std::string folder = std::string("data\\tracks\\") + layout;
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}
// Sample layouts of a track with several are named "<track>/<layout>".
inline bool IsSampleLayout(const char* layout) { return std::string(layout).find('/') != std::string::npos; }

// The loading screen's calls until the loader is done; false when it never is or reports progress
// outside 0..100. The world may be gone again: a track that failed its file check ends its race.
inline bool RunLoader(CDrivingGameApp& app)
{
    constexpr int kMaxLoadCalls = 10000;  // far more meshes than any track has
    int percent = -1, calls = 0;
    while (app.LoadLevelStep(&percent))
        if (++calls > kMaxLoadCalls || percent < 0 || percent > 100)
            return false;
    return percent == 100;
}
// The loader run for a race of `laps` laps; false also when it leaves no world.
inline bool LoadRace(CDrivingGameApp& app, int laps)
{
    g_RaceInfo.m_raceLaps = laps;
    return RunLoader(app) && app.m_level.Exists();
}

// The race the front end hands the loader, in the game's globals: the race table cleared, a track
// and the drivers entered, lap times masked as the game keeps them; all reset again afterwards.
// The globals allow one race at a time. Any application loads it (LoadRace), one with a window too.
class CRaceEntry {
public:
    CRaceEntry()
    {
        g_RaceManager = CRaceManager();
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_playerFinished = false;
        g_RaceInfo.m_raceManager = nullptr;
        g_RaceInfo.m_difficulty = 2;  // the skill table from 1.0: the front of the grid drives at full skill
        g_LapTimeMask = kLapTimeMask;
    }
    ~CRaceEntry()
    {
        g_RaceInfo.m_track = nullptr;
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.SetRaceToggles(1, 1, 1);
        g_RaceManager = CRaceManager();
        g_IsNetworkClient = false;
        g_LapTimeMask = 0;
    }
    CRaceEntry(const CRaceEntry&) = delete;
    CRaceEntry& operator=(const CRaceEntry&) = delete;

    // The track to race, by the game's folder name; false when its definition does not load.
    bool UseTrack(const char* folder, bool isLayout = false)
    {
        m_track = std::make_unique<CTrackDefinition>();
        g_RaceInfo.m_track = nullptr;
        if (!m_track->Load(folder, isLayout))
            return false;
        g_RaceInfo.m_track = m_track.get();
        return true;
    }
    bool UseSampleTrack(const char* layout) { return UseTrack(SampleTrackFolder(layout).c_str(), IsSampleLayout(layout)); }
    CTrackDefinition* Track() { return m_track.get(); }

    // Driver i races car i; driver 0 is the player's car, at the back of the grid.
    bool AddDriver(CCarDefinition* car, const char* name)
    {
        if (!car)
            return false;
        g_RaceInfo.AddDriver(name, car, 0, false, -1);
        return true;
    }
    // count drivers in the sample cars named, in turn; false when a car is missing.
    bool AddSampleDrivers(int count, std::initializer_list<const char*> names)
    {
        for (int i = 0; i < count; ++i) {
            const char* name = names.begin()[static_cast<size_t>(i) % names.size()];
            if (!AddDriver(sample::Car(name), name))
                return false;
        }
        return true;
    }

private:
    static constexpr uint32_t kLapTimeMask = 0x13572468u;  // any but 0, so a lap time read unmasked shows

    std::unique_ptr<CTrackDefinition> m_track;
};

// The entry raced by an application of its own with no screen, every car driven by its AI driver
// unless a test gives the player's car to the held keys (aiDrivesPlayerCar off).
class CHeadlessRace : public CRaceEntry {
public:
    CHeadlessRace()
    {
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        InstallFrontEndWiring();  // the application's Init, which does it in the game, is not run
    }
    ~CHeadlessRace()
    {
        if (m_app.m_level.Exists())
            m_app.UnloadLevel();
    }

    CDrivingGameApp& App() { return m_app; }
    CHeldKeys&       Keys() { return m_keys; }

    bool RunLoader() { return KeepLive(racelevel::RunLoader(m_app)); }
    bool Load(int laps) { return KeepLive(LoadRace(m_app, laps)); }

    // One race step; the start is given once the countdown waits for it, unless held back.
    void Step()
    {
        if (allowStart && g_RaceManager.m_phase == ERacePhase::Countdown && !g_RaceManager.m_startAllowed)
            g_RaceManager.AllowStart();
        m_app.SimulationStep();
        ++m_steps;
    }
    // Steps until every driver has finished or maxSteps ran; afterStep sees every step. The race
    // table's records are reset by the first step, not by the load, so at least one step runs.
    int RunToFinish(int maxSteps, const std::function<void()>& afterStep = {})
    {
        int n = 0;
        for (; n < maxSteps && (n == 0 || !AllFinished()); ++n) {
            Step();
            if (afterStep)
                afterStep();
        }
        return n;
    }
    // Steps until the cars are released at the start signal, at most maxSteps; true when they are.
    bool RunToStart(int maxSteps)
    {
        for (int n = 0; n < maxSteps && g_RaceManager.m_phase != ERacePhase::Racing; ++n)
            Step();
        return g_RaceManager.m_phase == ERacePhase::Racing;
    }

    static bool AllFinished()
    {
        for (int i = 0; i < g_RaceInfo.m_driverCount; ++i)
            if (!g_RaceInfo.m_drivers[i].finished)
                return false;
        return g_RaceInfo.m_driverCount > 0;
    }
    static float LapSeconds(int driver, int lap)
    {
        return static_cast<float>(UnmaskLapTime(g_RaceInfo.m_drivers[driver].laps[lap])) / g_UpdatesPerSecond;
    }
    int Steps() const { return m_steps; }

    bool allowStart = true;
    // The game turns to the replay five seconds after the player finishes, and the drivers still
    // out then never finish. A race that is to see every driver home stays live instead.
    bool watchReplay = false;

private:
    bool KeepLive(bool loaded)
    {
        if (!watchReplay)
            g_RaceManager.m_hooks.startReplay = nullptr;
        return loaded;
    }

    CHeldKeys       m_keys;
    CDrivingGameApp m_app;
    int             m_steps = 0;
};

}  // namespace racelevel
