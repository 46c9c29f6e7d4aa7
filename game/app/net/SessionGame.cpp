/*
 * Joins the session's host and client to the race, the level and the lobby through callbacks. A
 * race start sets track and laps and asks the lobby to load; the level then rebuilds the driver
 * table and raceCars from that start. During the race, received states move the remote cars, while
 * this machine's own state is queued before the session is updated. The driver table, raceCars and
 * the race cars are read with one shared index, where car 0 is this machine's own. Hosting and
 * being a client are separate flags, and both may be set.
 */
#include "game/app/net/SessionGame.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/Catalogue.h"
#include "game/data/CarDefinition.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"
#include "game/vehicles/CarObject.h"
#include "platform/system/System.h"
#include "platform/system/TestScript.h"

SessionLobbyHooks g_SessionLobbyHooks;

namespace {

// Wraps the callback already in the hook so that it runs first and the new one after it; an empty
// hook just gains the new one.
void Chain(std::function<void()>& hook, std::function<void()> next)
{
    std::function<void()> before = std::move(hook);
    hook = [before = std::move(before), next = std::move(next)] {
        if (before)
            before();
        next();
    };
}

int32_t g_carStateSendCounter = 0;  // every step while a session client, never reset

// The race's order as this machine has it, by session player id, so that two machines' views of
// one race can be compared.
void LogSessionResults()
{
    bool session = false;
    for (int32_t i = 0; i < g_RaceInfo.m_driverCount; ++i)
        session = session || g_RaceInfo.m_drivers[i].networkPlayerId >= 0;
    if (!session || !sys::DebugOutputEnabled())
        return;
    std::string line = "session: results";
    // Positions count from 0 and are printed from 1: a driver at position 0 with id 3 who has not
    // finished appears as 1:3(not finished).
    for (int32_t place = 0; place < g_RaceInfo.m_driverCount; ++place)
        for (int32_t i = 0; i < g_RaceInfo.m_driverCount; ++i) {
            const RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
            if (d.position != place)
                continue;
            line += " " + std::to_string(place + 1) + ":" + std::to_string(d.networkPlayerId) +
                    (d.finished ? "" : "(not finished)");
        }
    sys::DebugOutput("%s\n", line.c_str());
}

}  // namespace

const char* CarFolderName(const CCarDefinition& car)
{
    // The result points into the folder string itself, after its last slash of either kind; a
    // folder without one is returned whole, and one ending in a slash gives an empty name.
    const char* folder = car.GetFolder();
    const char* name = folder;
    for (const char* p = folder; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

int32_t FindCarByFolderName(const char* folderName)
{
    int32_t found = -1;
    if (!folderName || !*folderName)
        return found;
    for (int32_t i = 0; i < g_CarDefinitions.GetSize(); ++i)
        if (g_CarDefinitions[i] && strcasecmp(CarFolderName(*g_CarDefinitions[i]), folderName) == 0)
            found = i;
    return found;
}

CTrackDefinition* FindTrackByPath(const char* path)
{
    if (!path || !*path)
        return nullptr;
    // The first match is returned here, unlike the car lookup, where a later match replaces an
    // earlier one.
    for (int32_t i = 0; i < g_TrackDefinitions.GetSize(); ++i)
        if (g_TrackDefinitions[i] && strcasecmp(g_TrackDefinitions[i]->m_path, path) == 0)
            return g_TrackDefinitions[i];
    return nullptr;
}

int32_t SessionCarMode(int32_t car)
{
    const auto& cars = g_MultiplayerClientGame.raceCars;
    // Outside a session, or for an index raceCars does not hold, the car counts as driven here, so
    // ordinary races need no special case.
    if (!g_IsNetworkClient || car < 0 || car >= static_cast<int32_t>(cars.size()) || !cars[static_cast<size_t>(car)].remote)
        return 0;
    const CMultiplayerPerson* person = g_MultiplayerClientGame.PersonById(cars[static_cast<size_t>(car)].playerId);
    // A player who is no longer in the session has no person entry and gets mode 2, the same as
    // one who is not racing.
    return person && person->state == PlayerRacing ? 1 : 2;
}

void CDrivingGameApp::UpdateSession()
{
    if (g_IsHosting)
        g_MultiplayerHost.Update();
    if (g_IsNetworkClient)
        g_MultiplayerClientGame.Update();
}

// Each side is shut down only if its flag is set and the flags are cleared afterwards, so a second
// call does nothing.
void CDrivingGameApp::EndSession()
{
    if (g_IsHosting)
        g_MultiplayerHost.Shutdown();
    g_IsHosting = false;
    if (g_IsNetworkClient)
        g_MultiplayerClientGame.Disconnect();
    g_IsNetworkClient = false;
}

void CDrivingGameApp::OnSessionSocketEvent(uintptr_t socket, intptr_t lParam)
{
    const auto s = static_cast<net::Socket>(socket);
    if (g_IsHosting)
        g_MultiplayerHost.OnSocketEvent(s, lParam);
    // The client reacts only to the close of its own socket. Other events, and closes of sockets
    // the host serves, must not end its connection.
    if (net::SelectEvent(lParam) == net::kFdClose && g_IsNetworkClient && s == g_MultiplayerClientGame.Socket() &&
        net::NoteIsAbout(s, lParam)) {
        g_IsNetworkClient = false;
        g_MultiplayerClientGame.Disconnect();
    }
}

void CDrivingGameApp::OnDiscoveryEvent(uintptr_t socket, intptr_t lParam)
{
    if (g_IsHosting)
        g_MultiplayerHost.AnswerDiscovery(static_cast<net::Socket>(socket), lParam);
    if (m_discoveryListener)
        m_discoveryListener(static_cast<net::Socket>(socket), lParam);
}

// Call this once: most hooks are simply replaced, but the unload step is chained, so a second call
// would run it twice. Several callbacks capture this, so the application object must outlive the
// hooks.
void CDrivingGameApp::InstallSessionHooks()
{
    SessionClientHooks& client = g_MultiplayerClientGame.hooks;
    client.profileName = [] { return std::string(g_CurrentProfile ? g_CurrentProfile->m_name : ""); };
    client.findCar = [](const char* folder) { return FindCarByFolderName(folder); };
    client.lobbyOnTop = [] { return g_SessionLobbyHooks.isLobbyOnTop && g_SessionLobbyHooks.isLobbyOnTop(); };
    client.beginRace = [](const RaceStartMessage& start) {
        CTrackDefinition* track = FindTrackByPath(start.track);
        // An unknown track refuses the start before the race table is touched. Otherwise laps and
        // track are set before loading begins, so that loading finds them in place.
        if (!track)
            return false;
        g_RaceInfo.m_raceLaps = start.laps;
        g_RaceInfo.m_track = track;
        if (g_SessionLobbyHooks.startLoading)
            g_SessionLobbyHooks.startLoading();
        return true;
    };
    client.allowStart = [] {
        g_RaceManager.AllowStart();
        sys::MarkTestScript("session-go");
    };
    client.remoteLap = [](int32_t id, int32_t lapSteps) {
        // A lap from an id that is not in the driver table is dropped. The message carries plain
        // steps, while the race table is given the masked form.
        for (int32_t i = 0; i < g_RaceInfo.m_driverCount; ++i)
            if (g_RaceInfo.m_drivers[i].networkPlayerId == id) {
                g_RaceInfo.AddLapResult(i, MaskLapTime(static_cast<uint32_t>(lapSteps)));
                return;
            }
    };
    client.tooLate = [this] {
        if (!m_level.Exists())
            return;
        CloseHudScreens();
        EndRace();
    };
    client.showHudText = [](const char* text, float seconds) {
        if (g_HudScreen)
            g_HudScreen->ShowText(text, seconds);
    };
    client.lostConnection = [this] { SetErrorText("Lost connection to host"); };
    client.connectedChanged = [](bool connected) { g_IsNetworkClient = connected; };

    g_RaceManager.m_hooks.sendPlayerStatus = [](int32_t state, int32_t raceNumber) {
        g_MultiplayerClientGame.QueuePlayerStatus(state, raceNumber);
        // The status is flushed at once, whereas lap times and car states are only queued here.
        g_MultiplayerClientGame.FlushNow();
    };
    g_RaceManager.m_hooks.sessionRaceNumber = [] { return g_MultiplayerClientGame.RaceNumber(); };
    g_RaceInfo.m_hooks.isOwnNetworkId = [](int32_t id) {
        // Negative ids mark drivers outside a session, so they are ruled out even if the own id is
        // negative too.
        return g_IsNetworkClient && id >= 0 && id == g_MultiplayerClientGame.OwnId();
    };
    g_RaceInfo.m_hooks.queueLapTimeMessage = [](int32_t, uint32_t plainLap) {
        g_MultiplayerClientGame.QueueLapTime(static_cast<int32_t>(plainLap));
    };

    RaceLevelHooks& level = m_level.hooks;
    level.rebuildNetworkDrivers = [] {
        CMultiplayerClientGame& session = g_MultiplayerClientGame;
        const RaceStartMessage& grid = session.LastRaceStart();
        const bool manual = g_CurrentOptions && g_CurrentOptions->m_manualGearbox != 0;
        // Both lists are emptied together and then filled in step by add, which keeps a driver and
        // its raceCars entry at the same index.
        g_RaceInfo.m_driverCount = 0;
        session.raceCars.clear();
        auto add = [&](const CMultiplayerPerson& person, const char* name) {
            if (g_CarDefinitions.GetSize() == 0)
                return;
            // A player without a valid car choice still gets an entry, with the first car and skin
            // 0. The skin name is looked up only for a chosen car, since it belongs to that car's
            // skins.
            const bool      chosen = person.carIndex >= 0 && person.carIndex < g_CarDefinitions.GetSize();
            CCarDefinition* car = g_CarDefinitions[chosen ? person.carIndex : 0];
            const int32_t   skin = chosen ? car->FindSkin(person.skin) : 0;
            g_RaceInfo.AddDriver(name, car, skin, manual, person.id);
            SessionRaceCar entry;
            entry.playerId = person.id;
            entry.remote = person.id != session.OwnId();
            session.raceCars.push_back(entry);
        };
        // The own player has to come first: the state sent out is read from car 0, and the unload
        // step looks at driver 0. Everyone else is added only if the last race start gave them a
        // grid slot.
        if (const CMultiplayerPerson* own = session.PersonById(session.OwnId()))
            add(*own, g_CurrentProfile ? g_CurrentProfile->m_name : own->name);
        for (const auto& person : session.Persons())
            if (person->id != session.OwnId() && grid.SlotOf(person->id) >= 0)
                add(*person, person->name);
    };
    level.networkGridSlot = [](int32_t playerId) {
        // A player missing from the grid gives -1, which is raised to slot 0 so that the level
        // always has a usable slot.
        return std::max(g_MultiplayerClientGame.LastRaceStart().SlotOf(playerId), 0);
    };
    level.updateRemoteCars = [] {
        if (!g_IsNetworkClient && !g_IsHosting)
            return;
        auto& cars = g_MultiplayerClientGame.raceCars;
        for (int32_t i = 0; i < g_RaceCars.GetSize() && i < static_cast<int32_t>(cars.size()); ++i) {
            SessionRaceCar& car = cars[static_cast<size_t>(i)];
            if (!car.remote)
                continue;
            float offset = 0.0f;
            // The snapshot is applied only on steps where the timing says so, with the offset it
            // worked out; on other steps the car is left as it is.
            if (AdvanceRemoteCarTiming(car, offset))
                g_RaceCars[i]->ReadSnapshot(car.record, offset);
        }
    };
    level.remoteCarMode = [](int32_t car) { return SessionCarMode(car); };
    // End-to-end session runs: car 0's AI driver drives it, so both machines have a car moving.
    if (const char* ai = std::getenv("VELKARO_TEST_AI_DRIVER"); ai && *ai == '1')
        m_level.aiDrivesPlayerCar = true;
    level.updateNetwork = [this] {
        // Where every car of a session race is, seven times a second, for comparing two machines' views.
        if (g_IsNetworkClient && sys::DebugOutputEnabled() && g_RaceManager.GetRaceTime() % 7 == 1)
            for (int32_t i = 0; i < g_RaceCars.GetSize() && i < static_cast<int32_t>(g_MultiplayerClientGame.raceCars.size()); ++i) {
                const Vec3 p = g_RaceCars[i]->GetPosition();
                const long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch()).count();
                sys::DebugOutput("session: clock %lld race time %i player %i at %.2f %.2f %.2f\n", wall,
                                 g_RaceManager.GetRaceTime(),
                                 g_MultiplayerClientGame.raceCars[static_cast<size_t>(i)].playerId, static_cast<double>(p.x), static_cast<double>(p.y),
                                 static_cast<double>(p.z));
            }
        // Without the driver count check an empty table would count as all finished.
        if (g_IsNetworkClient && g_RaceInfo.m_driverCount > 0) {
            bool all = true;
            for (int32_t i = 0; i < g_RaceInfo.m_driverCount; ++i)
                all = all && g_RaceInfo.m_drivers[i].finished;
            if (all)
                sys::MarkTestScript("race-all-finished");
        }
        if (g_IsNetworkClient) {
            ++g_carStateSendCounter;
            // The own car's state is queued on every third step, at counts 3, 6, 9 and so on, and
            // only after the go has arrived and a car exists.
            if (g_carStateSendCounter % 3 == 0 && g_MultiplayerClientGame.HasGo() && g_RaceCars.GetSize() > 0) {
                CarStateRecord record{};
                g_RaceCars[0]->WriteSnapshot(record);
                g_MultiplayerClientGame.QueueCarState(record);
            }
        }
        // The session is updated last, so a state queued in this step is already waiting when it
        // runs.
        UpdateSession();
    };
    Chain(level.unloadLevelObjects, [] {
        LogSessionResults();  // also when the host has gone meanwhile: the race was still raced
        if (g_RaceInfo.m_driverCount > 0 && g_RaceInfo.m_drivers[0].networkPlayerId >= 0)
            sys::MarkTestScript("session-race-over");
        if (!g_IsNetworkClient)
            return;
        // Reports this player as idle again with race number 0. Clearing raceCars then makes
        // SessionCarMode return 0 for every index until the next grid is built.
        g_MultiplayerClientGame.QueuePlayerStatus(PlayerIdle, 0);
        g_MultiplayerClientGame.raceCars.clear();
    });
}
