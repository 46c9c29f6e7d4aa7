#pragma once
// This machine's player in a session: the one connection to the host (also on the host), the
// join handshake, the session's players and chat for the lobby, and the race messages between
// the host and the game.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/app/net/NetworkTransmission.h"
#include "game/app/net/SessionMessages.h"
#include "platform/net/Socket.h"

namespace sys { class Window; }

class CMultiplayerPerson {
public:
    virtual ~CMultiplayerPerson() = default;
    int32_t id = -1;
    char    name[256] = {};
    int32_t carIndex = -1;  // into the car definitions; -1 none chosen
    char    skin[260] = {};
    int32_t state = PlayerIdle;
};

// A race car as the session sees it: whose it is and the states received for it.
struct SessionRaceCar {
    int32_t        playerId = -1;
    bool           remote = false;  // another machine's player drives it
    CarStateRecord record{};
    bool           hasState = false;
    int32_t        localTicks = 0;
    int32_t        statesSeen = 0;
    int32_t        baseTick = 0;
    int32_t        pendingStates = 0;
};

// One step of a remote car's timing: true when a state is to be applied, offset seconds ahead.
bool AdvanceRemoteCarTiming(SessionRaceCar& car, float& offsetSeconds);

// What the client asks of the game around it; each may be left empty.
struct SessionClientHooks {
    std::function<std::string()>              profileName;
    std::function<int32_t(const char* folder)> findCar;    // index, -1 when this machine lacks it
    std::function<bool()>                      lobbyOnTop;
    std::function<bool(const RaceStartMessage&)> beginRace;  // false when the track is missing here
    std::function<void()>                      allowStart;
    std::function<void(int32_t id, int32_t lapSteps)> remoteLap;
    std::function<void()>                      tooLate;
    std::function<void(const char* text, float seconds)> showHudText;
    std::function<void()>                      lostConnection;
    std::function<void(bool connected)>        connectedChanged;  // g_IsNetworkClient
};

class CMultiplayerClientGame {
public:
    static constexpr int32_t kConnectTimeoutMs = 5000;

    CMultiplayerClientGame() = default;
    virtual ~CMultiplayerClientGame();
    CMultiplayerClientGame(const CMultiplayerClientGame&) = delete;
    CMultiplayerClientGame& operator=(const CMultiplayerClientGame&) = delete;

    // A connect that gives up after the timeout; false, nothing open, on failure or a bad address.
    bool Connect(const char* address, int32_t port, const char* password, sys::Window* window);
    bool IsConnected() const { return m_socket != net::kInvalidSocket; }
    void Update();
    void Disconnect();
    void ClearPersons();
    void AddPerson(const PlayerInfoMessage& info);
    void SetPersonCar(const CarChoiceMessage& choice);
    void RemovePerson(const PlayerLeftMessage& left);
    void AddChatLine(const ChatMessageMessage& chat);
    void ApplyRemoteCarState(const CarStateMessage& state);
    void ShowHudNotice(const HostNoticeMessage& notice);
    void SetJoinPassword(const char* password);

    // What the game queues on the stream to the host.
    void QueuePlayerStatus(int32_t state, int32_t raceNumber);
    void QueueChat(const char* text);
    void QueueCarChoice(const char* carFolder, const char* skin);
    void QueueLapTime(int32_t lapSteps);
    void QueueCarState(const CarStateRecord& record);
    void FlushNow();

    int32_t OwnId() const { return m_ownId; }
    bool    HasJoined() const { return m_joined; }
    bool    WasChallenged() const { return m_challenged; }
    bool    HasGo() const { return m_go; }
    const char* RejectReason() const { return m_rejectReason; }
    int32_t RaceNumber() const { return m_raceStart.raceNumber; }
    const RaceStartMessage&    LastRaceStart() const { return m_raceStart; }
    const RaceSettingsMessage& LastRaceSettings() const { return m_raceSettings; }
    const std::vector<std::unique_ptr<CMultiplayerPerson>>& Persons() const { return m_persons; }
    const CMultiplayerPerson* PersonById(int32_t id) const;
    const std::deque<std::string>& ChatLines() const { return m_chatLines; }
    net::Socket Socket() const { return m_socket; }
    CNetworkTransmission& Transmission() { return m_transmission; }

    // The race's cars, by car index, set when a session race is built; emptied when it ends.
    std::vector<SessionRaceCar> raceCars;
    SessionClientHooks          hooks;

private:
    void Handle(const CDataPacket& packet);
    void CloseConnection();
    void AddChatText(std::string line);

    std::deque<std::string> m_chatLines;
    int32_t     m_ownId = -1;
    net::Socket m_socket = net::kInvalidSocket;
    bool        m_joined = false;
    int32_t     m_challenge[2] = {};
    bool        m_challenged = false;
    char        m_rejectReason[512] = {};
    CNetworkTransmission m_transmission;
    char        m_joinPassword[256] = {};
    std::vector<std::unique_ptr<CMultiplayerPerson>> m_persons;
    RaceStartMessage    m_raceStart{};
    bool                m_go = false;
    RaceSettingsMessage m_raceSettings{};
};

extern CMultiplayerClientGame g_MultiplayerClientGame;
