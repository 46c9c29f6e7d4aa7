#pragma once
// The session host: listens for players, lets at most eight connections through the challenge
// handshake, relays the players' messages, starts each race with a grid and a start signal and
// answers LAN discovery queries. The hosting player joins through its own client.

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

inline constexpr int32_t  kDefaultSessionPort = 27440;
inline constexpr uint16_t kDiscoveryPort      = 4440;
inline constexpr uint32_t kSocketEventMessage    = 0x0400 + 1;  // WM_USER + 1
inline constexpr uint32_t kDiscoveryEventMessage = 0x0400 + 5;  // WM_USER + 5
inline constexpr int32_t  kMaxChatLines       = 64;

// Tokens refilled at a rate up to a depth: how often a peer may make us relay something.
struct RelayAllowance {
    float    tokens = 0.0f;
    uint32_t lastMs = 0;
    bool     Take(uint32_t nowMs, float perSecond, float depth);
};

// The host's record of one connection.
class CMultiplayerClient {
public:
    CMultiplayerClient() = default;
    virtual ~CMultiplayerClient();
    CMultiplayerClient(const CMultiplayerClient&) = delete;
    CMultiplayerClient& operator=(const CMultiplayerClient&) = delete;

    CNetworkTransmission transmission;
    net::Socket          socket = net::kInvalidSocket;
    uint32_t             socketSerial = 0;  // tells this socket's notes from a later one's of its number
    net::Address         peer{};
    bool                 accepted = false;
    bool                 answered = false;  // refused: nothing more it sends is read
    int32_t              playerId = -2;
    uint32_t             creationMs = 0;
    int32_t              challenge[2] = {};
    char                 name[256] = {};
    char                 car[260] = {};
    char                 skin[260] = {};
    int32_t              state = PlayerIdle;
    int32_t              gridSlot = -1;
    bool                 socketOpen = false;
    RelayAllowance       carStates;
    RelayAllowance       chat;
};

class CMultiplayerHost {
public:
    static constexpr uint32_t kHandshakeMs        = 5000;
    static constexpr float    kGridWaitSeconds    = 30.0f;
    static constexpr float    kCarStatesPerSecond = 49.0f;  // the step rate
    static constexpr float    kChatPerSecond      = 1.0f;
    static constexpr float    kChatBurst          = 5.0f;
    static constexpr uint32_t kDiscoveryReplyMs   = 1000;  // one reply per interval, however many ask

    CMultiplayerHost();
    virtual ~CMultiplayerHost();
    CMultiplayerHost(const CMultiplayerHost&) = delete;
    CMultiplayerHost& operator=(const CMultiplayerHost&) = delete;

    // The listening socket on the port (1..65535), no Nagle delay, reporting to the window when one
    // is given (else polled only). False, with nothing open, when the port is refused or taken.
    bool Listen(int32_t port, sys::Window* window);
    bool IsListening() const { return m_listenSocket != net::kInvalidSocket; }
    void Update();
    void OnSocketEvent(net::Socket socket, intptr_t lParam);
    void DropPlayer(int32_t index);
    void SetRaceSettings(const char* track, int32_t laps);
    void SendTooLate(int32_t id);
    void RemoveFromGrid(int32_t id);
    bool StartDiscovery(sys::Window* window, uint16_t port = kDiscoveryPort);
    void AnswerDiscovery(net::Socket socket, intptr_t lParam);
    void SetPlayerInfo(const PlayerInfoMessage& info);
    void SetPlayerCar(const CarChoiceMessage& choice);
    void AddChatLine(const ChatMessageMessage& chat);
    void ClearLists();
    void Shutdown();

    void SetServerName(const char* name);
    // The join password; empty with required false lets anyone in. Never logged or shown.
    void SetPassword(const char* password, bool required);
    bool IsPasswordRequired() const { return m_passwordRequired; }
    int32_t  GetPort() const { return m_port; }
    uint16_t ListeningPort() const;  // the bound port, as the system reports it
    int32_t  PlayerCount() const { return static_cast<int32_t>(m_players.size()); }
    int32_t  PendingCount() const { return static_cast<int32_t>(m_pending.size()); }
    const CMultiplayerClient* Player(int32_t index) const { return m_players[static_cast<size_t>(index)].get(); }
    const CMultiplayerClient* PlayerById(int32_t id) const;
    const RaceStartMessage&   StoredGrid() const { return m_raceStart; }
    int32_t  RaceNumber() const { return m_raceNumber; }
    bool     InGridPhase() const { return m_gridPhase; }
    bool     GoSent() const { return m_goSent; }
    const std::deque<std::string>& ChatLines() const { return m_chatLines; }
    const char* Track() const { return m_track; }
    int32_t  Laps() const { return m_laps; }
    net::Socket DiscoverySocket() const { return m_discoverySocket; }
    int32_t  DiscoveryRepliesTried() const { return m_repliesTried; }  // sent or not
    int32_t  DiscoveryRepliesSent() const { return m_repliesSent; }

    std::vector<std::string> ownAddresses;  // dotted, for the lobby
    // The clock in milliseconds; tests replace it.
    std::function<uint32_t()> nowMs;

private:
    bool  CheckJoin(CMultiplayerClient& c, const JoinRequestMessage& request, const char*& reason) const;
    void  AcceptPending();
    bool  ServePending();  // false: the update ends here
    void  ServePlayers();
    void  HandlePlayerMessage(CMultiplayerClient& c, const CDataPacket& packet);
    void  StartRaceIfReady();
    void  RunGrid();
    void  GiveStartSignal();
    void  EndGridPhaseIfBack();
    void  QueueToAll(uint8_t type, const void* payload, const CMultiplayerClient* except = nullptr);
    void  RemovePending(size_t index);
    float Seconds() const;

    net::Socket m_listenSocket = net::kInvalidSocket;
    int32_t     m_port = kDefaultSessionPort;
    char        m_password[256] = {};
    bool        m_passwordRequired = false;
    int32_t     m_nextId = 0;
    char        m_serverName[256] = {};
    std::deque<std::string> m_chatLines;
    std::vector<std::unique_ptr<CMultiplayerClient>> m_players;
    std::vector<std::unique_ptr<CMultiplayerClient>> m_pending;
    RaceStartMessage m_raceStart{};
    int32_t     m_raceNumber = 0;
    bool        m_gridPhase = false;
    bool        m_waitStarted = false;
    bool        m_goSent = false;
    uint32_t    m_waitStartMs = 0;
    int32_t     m_lastSecondShown = 0;
    net::Socket m_discoverySocket = net::kInvalidSocket;
    uint16_t    m_discoveryPort = kDiscoveryPort;
    uint32_t    m_lastReplyMs = 0;
    bool        m_replied = false;
    int32_t     m_repliesTried = 0;
    int32_t     m_repliesSent = 0;
    char        m_track[256] = {};
    int32_t     m_laps = 2;
};

extern CMultiplayerHost g_MultiplayerHost;

// The discovery datagrams.
inline constexpr int32_t kServerQueryNumber = 12071986;
inline constexpr int32_t kServerReplyNumber = 0x012F0CE8;
struct ServerReplyDatagram {
    char    name[256] = {};
    int32_t players = 0;
    int32_t port = 0;
    bool    passwordRequired = false;
    static constexpr int32_t kSize = 272;
    void Encode(uint8_t* out) const;
    bool Decode(const uint8_t* in, int32_t length);  // false unless exactly a reply
};
bool IsServerQuery(const uint8_t* in, int32_t length);
void EncodeServerQuery(uint8_t out[4]);

uint32_t SessionMilliseconds();  // the system's millisecond clock
