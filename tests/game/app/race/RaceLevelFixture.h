#pragma once
// A race as the game runs it, without a screen: a track folder built into a level by the
// application's loader, every car driven by its AI driver, the pre-race screen's start given as
// soon as the countdown waits for it, and the application's own race step until the finish or a
// step limit. For the tests and the benchmarks alike; the sample content is read from "data" in
// the working folder (the build folder), other folders by the path given.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "game/app/DrivingGameApp.h"
#include "game/app/PlayerControls.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/TrackDefinition.h"
#include "tests/game/vehicles/SampleContent.h"

namespace racelevel {

// No keyboard and no controllers: nothing a player does reaches the race.
class CNoInput : public IControlInput {
public:
    bool PollKeyboard(InputSnapshot& out) override
    {
        out = InputSnapshot{};
        return true;
    }
    int  GetJoystickCount() const override { return 0; }
    bool PollJoystick(InputSnapshot&, int) override { return false; }
    bool PollXInputPad(InputSnapshot&, int) override { return false; }
    bool HasForceFeedback(int) const override { return false; }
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

// The race table and the race clock are the game's globals: one race at a time.
class CHeadlessRace {
public:
    CHeadlessRace()
    {
        g_RaceManager = CRaceManager();
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_playerFinished = false;
        g_RaceInfo.m_raceManager = nullptr;
        g_RaceInfo.m_difficulty = 2;  // the skill table from 1.0: the front of the grid drives at full skill
        m_app.m_level.controlInput = &m_noInput;
        m_app.m_level.aiDrivesPlayerCar = true;
    }
    ~CHeadlessRace()
    {
        if (m_app.m_level.Exists())
            m_app.UnloadLevel();
        g_RaceInfo.m_track = nullptr;
        g_RaceInfo.m_driverCount = 0;
        g_RaceManager = CRaceManager();
    }
    CHeadlessRace(const CHeadlessRace&) = delete;
    CHeadlessRace& operator=(const CHeadlessRace&) = delete;

    CDrivingGameApp& App() { return m_app; }
    // Keys or controllers a test holds down instead of none; null for none again.
    void SetInput(IControlInput* input) { m_app.m_level.controlInput = input ? input : &m_noInput; }

    // The track to race, by the game's folder name; false when its definition does not load.
    bool UseTrack(const char* folder, bool isLayout)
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

    // The loading screen's calls until the world is built; false when the loader never finishes,
    // reports progress outside 0..100 or leaves no world (a track that failed its file check).
    bool Load(int laps)
    {
        g_RaceInfo.m_raceLaps = laps;
        int percent = -1, calls = 0;
        while (m_app.LoadLevelStep(&percent))
            if (++calls > kMaxLoadCalls || percent < 0 || percent > 100)
                return false;
        return percent == 100 && m_app.m_level.Exists();
    }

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

private:
    static constexpr int kMaxLoadCalls = 10000;  // far more meshes than any track has

    CDrivingGameApp                   m_app;
    CNoInput                          m_noInput;
    std::unique_ptr<CTrackDefinition> m_track;
    int                               m_steps = 0;
};

}  // namespace racelevel
