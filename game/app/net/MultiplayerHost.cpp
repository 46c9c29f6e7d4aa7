/*
 * Runs the hosting side of a session from repeated calls of Update, without threads or blocking
 * waits. A new connection waits in m_pending until its join request passes the check, then moves
 * to m_players, where its messages are checked, stored and relayed to the others. Once every
 * player is ready a race is numbered and sent out, and m_gridPhase, m_goSent and m_waitStarted
 * carry it through loading, grid and start until its players are back in the lobby. Outgoing
 * messages are only queued on each connection's transmission and leave at a later flush. LAN
 * discovery runs beside this on a socket of its own, driven by AnswerDiscovery rather than by
 * Update.
 */
#include "game/app/net/MultiplayerHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/Random.h"
#include "engine/net/Network.h"
#include "platform/system/System.h"

CMultiplayerHost g_MultiplayerHost;

namespace {

// Judges the result of a Receive and must be called right after it, because a negative result is
// explained only by the last socket error. Of the errors, just a reset or an abort counts as lost;
// any other, such as nothing to read yet, leaves the connection alone.
bool LostConnection(int32_t result)
{
    if (result == 0)
        return true;  // the peer closed: a connection that cannot talk is no player
    if (result > 0)
        return false;
    const int error = net::LastError();
    return error == net::kErrConnReset || error == net::kErrConnAborted;
}

// Writes the invalid value back through the reference, so a second call on the same variable does
// nothing.
void CloseSocket(net::Socket& socket)
{
    if (socket == net::kInvalidSocket)
        return;
    net::Shutdown(socket, net::ShutdownHow::Both);
    net::Close(socket);
    socket = net::kInvalidSocket;
}

template <typename M>
std::vector<uint8_t> Encoded(const M& message)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(M::kSize));
    message.Encode(bytes.data());
    return bytes;
}

// The encoded bytes are a temporary that lives only until this call returns.
template <typename M>
bool Queue(CMultiplayerClient& c, uint8_t type, const M& message)
{
    return c.transmission.Queue(type, Encoded(message).data());
}

// Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
void PutInt(uint8_t* out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Reverses PutInt. Each byte is widened to unsigned before the shift, so a top byte of 0x80 or
// more never shifts into the sign of an int.
int32_t GetInt(const uint8_t* in)
{
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                                static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Callers therefore
// subtract two readings as unsigned numbers, which stays right across the wrap, and never compare
// them directly.
uint32_t SessionMilliseconds()
{
    const int64_t frequency = sys::QueryFrequency();
    return frequency > 0 ? static_cast<uint32_t>(sys::QueryCounter() * 1000 / frequency) : 0;
}

// Refills by the time since the last call, capped at depth, then spends one token if a whole one
// is there. With chat's 1 per second, an empty allowance holds 0.4 after 400 ms and refuses; 700
// ms later it holds 1.1, allows the line and keeps 0.1.
bool RelayAllowance::Take(uint32_t nowMs, float perSecond, float depth)
{
    tokens = std::min(depth, tokens + static_cast<float>(nowMs - lastMs) * 0.001f * perSecond);
    // Moved on even when the call is refused: the time has already been turned into tokens and
    // would otherwise be counted twice.
    lastMs = nowMs;
    if (tokens < 1.0f)
        return false;
    tokens -= 1.0f;
    return true;
}

// Owning the socket here means that erasing a record from m_players or m_pending also closes its
// connection.
CMultiplayerClient::~CMultiplayerClient()
{
    if (socketOpen)
        CloseSocket(socket);
}

CMultiplayerHost::CMultiplayerHost() : nowMs(SessionMilliseconds) {}

CMultiplayerHost::~CMultiplayerHost() { Shutdown(); }

// Seconds since the first player reached the grid; it means something only while m_waitStarted is
// set.
float CMultiplayerHost::Seconds() const { return static_cast<float>(nowMs() - m_waitStartMs) * 0.001f; }

// Refuses while already listening, so changing the port takes a Shutdown first.
bool CMultiplayerHost::Listen(int32_t port, sys::Window* window)
{
    if (port < 1 || port > 65535 || IsListening())
        return false;
    net::Socket s = net::CreateSocket(net::SocketType::Stream);
    if (s == net::kInvalidSocket)
        return false;
    if (!g_Network.Listen(s, port, kMaxSessionPlayers)) {
        CloseSocket(s);
        return false;
    }
    // Without a window Update polls the socket, and a blocking Accept there would stall the whole
    // pass.
    if (window)
        net::AsyncSelect(s, window, kSocketEventMessage, net::kFdRead | net::kFdAccept | net::kFdConnect | net::kFdClose);
    else
        net::SetNonBlocking(s, true);
    net::SetNoDelay(s, true);
    m_listenSocket = s;
    m_port = port;
    return true;
}

// Gives 0 when not listening or when the system cannot name the socket.
uint16_t CMultiplayerHost::ListeningPort() const
{
    net::Address a;
    return IsListening() && net::GetSocketName(m_listenSocket, a) == 0 ? a.port : 0;
}

void CMultiplayerHost::SetServerName(const char* name) { SetTextField(m_serverName, sizeof m_serverName, name); }

void CMultiplayerHost::SetPassword(const char* password, bool required)
{
    SetTextField(m_password, sizeof m_password, password);
    m_passwordRequired = required;
}

// Searches joined players only; a connection still in the handshake is not found. The pointer
// lasts until that player is dropped.
const CMultiplayerClient* CMultiplayerHost::PlayerById(int32_t id) const
{
    for (const auto& p : m_players)
        if (p->playerId == id)
            return p.get();
    return nullptr;
}

// Reaches joined players only, never pending ones. The payload must already be encoded for the
// type.
void CMultiplayerHost::QueueToAll(uint8_t type, const void* payload, const CMultiplayerClient* except)
{
    for (auto& p : m_players)
        if (p.get() != except)
            p->transmission.Queue(type, payload);  // a full queue breaks it; the next pass drops it
}

void CMultiplayerHost::Update()
{
    if (!IsListening())
        return;
    // The race steps come first and so work on the states received in earlier passes. A race
    // started here goes on through the next two checks in the same pass.
    if (!m_gridPhase)
        StartRaceIfReady();
    if (m_gridPhase && !m_goSent)
        RunGrid();
    if (m_gridPhase)
        EndGridPhaseIfBack();
    AcceptPending();
    // After a handshake timeout the joined players are not served until the next pass.
    if (!ServePending())
        return;
    ServePlayers();
}

// A single player who is not ready holds everyone back, and an empty session never starts a race.
void CMultiplayerHost::StartRaceIfReady()
{
    if (m_players.empty())
        return;
    for (const auto& p : m_players)
        if (p->state != PlayerReadyToRace)
            return;
    // The first race is number 1, which leaves 0 to mean that none has been started.
    ++m_raceNumber;
    m_raceStart = RaceStartMessage{};
    int32_t slot = 0;
    for (auto& p : m_players) {
        if (slot >= kRaceStartGridSize)
            break;
        p->gridSlot = slot;
        m_raceStart.gridIds[slot] = p->playerId;
        m_raceStart.gridSlots[slot] = slot;
        ++slot;
    }
    m_raceStart.gridCount = slot;
    SetTextField(m_raceStart.track, sizeof m_raceStart.track, m_track);
    m_raceStart.laps = m_laps;
    m_raceStart.raceNumber = m_raceNumber;
    for (int32_t k = 0; k < m_raceStart.gridCount; ++k) {
        for (auto& p : m_players) {
            if (p->playerId != m_raceStart.gridIds[k])
                continue;
            // Each player gets its own copy, because the recipient field differs; the stored grid
            // keeps none.
            RaceStartMessage copy = m_raceStart;
            copy.recipient = p->playerId;
            Queue(*p, RaceStart, copy);
            // Must change before this pass reaches EndGridPhaseIfBack, which takes a player still
            // marked ready as back in the lobby and would end the phase at once.
            p->state = PlayerLoading;
        }
    }
    m_gridPhase = true;
    m_goSent = false;
    m_waitStarted = false;
}

// Gives the start once every player left on the grid has arrived, or when the wait runs out. The
// wait counts from the first arrival, so while nobody has arrived there is no time limit.
void CMultiplayerHost::RunGrid()
{
    // Players who left since the last pass are taken off the stored grid. Going down from the end
    // keeps the indices still to visit valid when an entry goes.
    for (int32_t k = m_raceStart.gridCount - 1; k >= 0; --k)
        if (!PlayerById(m_raceStart.gridIds[k]))
            m_raceStart.Remove(m_raceStart.gridIds[k]);
    if (m_waitStarted && Seconds() > kGridWaitSeconds) {
        GiveStartSignal();
        return;
    }
    if (m_waitStarted) {
        const int32_t elapsed = static_cast<int32_t>(Seconds());
        // Sends one notice per whole second however often Update runs. The first comes at second 1
        // and reads 29 seconds; a pass that jumps from 3.9 to 5.2 sends just one, reading 25.
        if (elapsed > m_lastSecondShown) {
            HostNoticeMessage notice;
            std::snprintf(notice.text, sizeof notice.text, "Waiting for players... %i seconds",
                          static_cast<int32_t>(kGridWaitSeconds) - elapsed);
            for (int32_t k = 0; k < m_raceStart.gridCount; ++k)
                for (auto& p : m_players)
                    if (p->playerId == m_raceStart.gridIds[k]) {
                        notice.id = p->playerId;
                        Queue(*p, HostNotice, notice);
                    }
            m_lastSecondShown = elapsed;
        }
    }
    for (int32_t k = 0; k < m_raceStart.gridCount; ++k) {
        const CMultiplayerClient* p = PlayerById(m_raceStart.gridIds[k]);
        if (p && p->state != PlayerStartingGrid)
            return;
    }
    // An empty grid (everyone left) has nobody to wait for either.
    GiveStartSignal();
}

// Only players waiting on the grid get the signal. After a timeout those still loading stay in
// that state and are told they are too late when they report in.
void CMultiplayerHost::GiveStartSignal()
{
    for (int32_t k = 0; k < m_raceStart.gridCount; ++k)
        for (auto& p : m_players)
            if (p->playerId == m_raceStart.gridIds[k] && p->state == PlayerStartingGrid) {
                IdMessage go;
                go.id = p->playerId;
                Queue(*p, RaceGo, go);
                // Flushed at once, since ServePending may end this pass before ServePlayers gets
                // to flush.
                p->transmission.Flush(p->socket);
                p->state = PlayerRacing;
            }
    // Stops Update from running the grid again, so the signal is given once a race.
    m_goSent = true;
}

// The phase lasts through the race and ends when no player on the stored grid is in a state above
// PlayerReadyToRace. This relies on the loading, grid and racing states being numbered above the
// lobby ones. Players who have left do not hold it open, and a new race can start only after it
// ends.
void CMultiplayerHost::EndGridPhaseIfBack()
{
    for (int32_t k = 0; k < m_raceStart.gridCount; ++k) {
        const CMultiplayerClient* p = PlayerById(m_raceStart.gridIds[k]);
        if (p && p->state > PlayerReadyToRace)
            return;
    }
    m_gridPhase = m_goSent = m_waitStarted = false;
}

// Takes at most one connection per pass.
void CMultiplayerHost::AcceptPending()
{
    // Pending connections count towards the limit too, so all of them can be accepted without
    // exceeding it.
    if (m_players.size() + m_pending.size() >= static_cast<size_t>(kMaxSessionPlayers))
        return;
    net::Address peer;
    net::Socket  s = net::Accept(m_listenSocket, &peer);
    if (s == net::kInvalidSocket)
        return;
    net::SetNonBlocking(s, true);
    net::SetNoDelay(s, true);
    auto c = std::make_unique<CMultiplayerClient>();
    c->socket = s;
    c->socketSerial = net::SocketSerial(s);
    c->peer = peer;
    c->socketOpen = true;
    c->creationMs = nowMs();
    c->carStates.lastMs = c->chat.lastMs = c->creationMs;
    // Both allowances start full, so a new player may send five chat lines straight away.
    c->carStates.tokens = kCarStatesPerSecond;
    c->chat.tokens = kChatBurst;
    ChallengeMessage challenge;
    // The words are kept in the record as well as sent, because CheckJoin compares the answer with
    // them.
    challenge.words[0] = c->challenge[0] = VelkaroEngine::Rand();
    challenge.words[1] = c->challenge[1] = VelkaroEngine::Rand();
    Queue(*c, Challenge, challenge);
    sys::DebugOutput("session: connection from %s\n", net::FormatAddress(peer.ip).c_str());
    m_pending.push_back(std::move(c));
}

// Leaves reason untouched on success. The version is compared first, so a peer with another
// protocol gets the version text instead of the general refusal.
bool CMultiplayerHost::CheckJoin(CMultiplayerClient& c, const JoinRequestMessage& request, const char*& reason) const
{
    // Static because reason still points here after the return.
    static char versionText[64];
    if (request.version != kProtocolVersion) {
        std::snprintf(versionText, sizeof versionText, kVersionRejectFormat, kProtocolVersion, kProtocolMinor);
        reason = versionText;
        return false;
    }
    // Copied because the words are deciphered in place and the request is const.
    uint32_t words[2] = {request.challenge[0], request.challenge[1]};
    DecipherJoinWords(words);
    // The password is judged only for a peer that proved to be this program: the answer tells a
    // stranger nothing about it.
    if (request.buildWord1 != BuildWord1() || request.buildWord2 != BuildWord2() ||
        words[0] != static_cast<uint32_t>(c.challenge[0]) || words[1] != static_cast<uint32_t>(c.challenge[1])) {
        reason = kBadDataText;
        return false;
    }
    if (m_passwordRequired && std::strcmp(request.password, m_password) != 0) {
        reason = kWrongPasswordText;
        return false;
    }
    return true;
}

// Destroys the record and closes its socket, so a caller must not use its reference to it
// afterwards. The connection never got a player id, hence the -1 in the message to the players.
void CMultiplayerHost::RemovePending(size_t index)
{
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
    PlayerLeftMessage left;
    left.id = -1;
    QueueToAll(PlayerLeft, Encoded(left).data());
}

// Carries each pending connection one step further: lost, timed out, still waiting, refused or
// joined. The index moves on only when the entry stays, because a removal brings the next one to
// the same place.
bool CMultiplayerHost::ServePending()
{
    for (size_t i = 0; i < m_pending.size();) {
        CMultiplayerClient& c = *m_pending[i];
        c.transmission.Flush(c.socket);
        const int32_t got = c.transmission.Receive(c.socket);
        if (LostConnection(got) || c.transmission.IsBroken()) {
            RemovePending(i);
            continue;
        }
        // Counted from the accept, and refused connections fall under it too: one made at 1000 ms
        // goes in the first pass after 6000 ms, unless its peer closes earlier.
        if (nowMs() - c.creationMs > kHandshakeMs) {
            RemovePending(i);
            return false;
        }
        std::unique_ptr<CDataPacket> first = c.transmission.TakeComplete();
        // Nothing complete has arrived yet, or the peer was already refused; in that case whatever
        // it still sends is taken out and thrown away.
        if (!first || c.answered) {
            while (c.transmission.TakeComplete()) {}
            ++i;
            continue;
        }
        // Only a join request may open a connection.
        JoinRequestMessage request;
        if (first->type != JoinRequest || !request.Decode(first->payload.data())) {
            RemovePending(i);
            continue;
        }
        const char* reason = nullptr;
        if (!CheckJoin(c, request, reason)) {
            JoinRejectedMessage rejected;
            SetTextField(rejected.reason, sizeof rejected.reason, reason);
            Queue(c, JoinRejected, rejected);
            sys::DebugOutput("session: join refused: %s\n", reason);
            // The record stays, because the refusal is only queued and needs a later pass to flush
            // it.
            c.answered = true;
            ++i;
            continue;
        }
        c.accepted = true;
        // Ids count up from 0 and are not reused, not even after Shutdown, so a late message
        // cannot be taken for a newer player's.
        c.playerId = m_nextId++;
        sys::DebugOutput("session: player %i joined\n", c.playerId);
        AssignIdMessage assign;
        assign.id = c.playerId;
        Queue(c, AssignId, assign);
        // The newcomer is not in m_players yet, so it hears only of the others. They hear of it
        // when its own PlayerInfo is relayed.
        for (const auto& p : m_players) {
            PlayerInfoMessage info;
            info.id = p->playerId;
            SetTextField(info.name, sizeof info.name, p->name);
            SetTextField(info.car, sizeof info.car, p->car);
            SetTextField(info.skin, sizeof info.skin, p->skin);
            info.state = p->state;
            Queue(c, PlayerInfo, info);
        }
        RaceSettingsMessage settings;
        SetTextField(settings.track, sizeof settings.track, m_track);
        settings.laps = m_laps;
        Queue(c, RaceSettings, settings);
        while (c.transmission.TakeComplete()) {}  // anything sent before the answer is void
        // Only the pointer moves; the record and its open socket stay as they are, and the erase
        // below removes an empty entry.
        m_players.push_back(std::move(m_pending[i]));
        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
}

// Reading and dropping are separate loops, so no record vanishes while messages are still being
// handled and the pointers in lost stay valid.
void CMultiplayerHost::ServePlayers()
{
    std::vector<const CMultiplayerClient*> lost;
    for (size_t i = 0; i < m_players.size(); ++i) {
        CMultiplayerClient& c = *m_players[i];
        // What is relayed during this loop still leaves in this pass for players further on, and
        // in the next pass for those already served.
        c.transmission.Flush(c.socket);
        if (LostConnection(c.transmission.Receive(c.socket))) {
            lost.push_back(&c);
            continue;
        }
        while (std::unique_ptr<CDataPacket> packet = c.transmission.TakeComplete())
            HandlePlayerMessage(c, *packet);
    }
    // Gone, flooding, or no longer reading what it is sent: dropped once everyone was served.
    for (size_t i = m_players.size(); i-- > 0;) {
        const CMultiplayerClient* c = m_players[i].get();
        if (c->transmission.IsBroken() || std::find(lost.begin(), lost.end(), c) != lost.end())
            DropPlayer(static_cast<int32_t>(i));
    }
}

// Drops what fails a check and relays the rest, mostly encoded afresh from the decoded message.
// The sender gets its own message back too, except for car states.
void CMultiplayerHost::HandlePlayerMessage(CMultiplayerClient& c, const CDataPacket& packet)
{
    const uint8_t* data = packet.payload.data();
    // Every message that names a player must name the sender.
    switch (packet.type) {
    case PlayerInfo:
    case CarChoice:
    case CarState:
    case ChatMessage:
    case PlayerStatus:
    case LapTime:
        // The types listed here carry the player's id in their first four bytes.
        if (GetInt(data) != c.playerId)
            return;
        break;
    default:
        return;  // nothing else is a client's to send
    }
    switch (packet.type) {
    case PlayerInfo: {
        PlayerInfoMessage info;
        if (!info.Decode(data))
            return;
        // Only the lobby states are a client's to claim; the race states come through PlayerStatus.
        if (info.state != PlayerIdle && info.state != PlayerReadyToRace)
            info.state = c.state <= PlayerReadyToRace ? c.state : PlayerIdle;
        // Info now holds the corrected state: a ready player claiming to race is stored as ready,
        // a loading one as idle. The others are sent the same value.
        SetPlayerInfo(info);
        QueueToAll(PlayerInfo, Encoded(info).data());
        break;
    }
    case CarChoice: {
        CarChoiceMessage choice;
        if (!choice.Decode(data))
            return;
        // Stored as well as relayed, so that a player who joins later is told the current car.
        SetPlayerCar(choice);
        QueueToAll(CarChoice, Encoded(choice).data());
        break;
    }
    case CarState: {
        CarStateMessage state;
        // States from an earlier race, or from before the first one, are dropped here and cost no
        // allowance.
        if (!state.Decode(data) || state.raceNumber != m_raceNumber || m_raceNumber == 0)
            return;
        if (!c.carStates.Take(nowMs(), kCarStatesPerSecond, kCarStatesPerSecond))
            return;
        // The sender drives this car itself and needs no copy.
        QueueToAll(CarState, data, &c);
        break;
    }
    case ChatMessage: {
        ChatMessageMessage chat;
        if (!chat.Decode(data) || !c.chat.Take(nowMs(), kChatPerSecond, kChatBurst))
            return;
        AddChatLine(chat);
        QueueToAll(ChatMessage, Encoded(chat).data());
        break;
    }
    case LapTime: {
        LapTimeMessage lap;
        // Laps count only from a player the host has down as racing.
        if (!lap.Decode(data) || c.state != PlayerRacing)
            return;
        QueueToAll(LapTime, Encoded(lap).data());
        break;
    }
    case PlayerStatus: {
        PlayerStatusMessage status;
        if (!status.Decode(data))
            return;
        // False also for a player already taken off the grid as too late.
        const bool onGrid = m_gridPhase && m_raceStart.SlotOf(c.playerId) >= 0;
        switch (status.state) {
        case PlayerIdle:
        case PlayerReadyToRace:
            // A lobby state belongs to no race. Players may return to one at any time, and
            // EndGridPhaseIfBack waits for this.
            status.raceNumber = 0;
            QueueToAll(PlayerStatus, Encoded(status).data());
            c.state = status.state;
            break;
        case PlayerStartingGrid:
            // A player reaches the grid only of the race it was sent to load; anything else is
            // late and must not be counted as waiting on the grid.
            if (status.raceNumber != m_raceNumber || !onGrid || (c.state != PlayerLoading && c.state != PlayerStartingGrid)) {
                // Also takes the player off the stored grid, so RunGrid no longer waits for it.
                SendTooLate(c.playerId);
                return;
            }
            QueueToAll(PlayerStatus, Encoded(status).data());
            c.state = PlayerStartingGrid;
            // Only the first arrival starts the clock; later ones do not extend the wait.
            if (!m_waitStarted) {
                m_waitStartMs = nowMs();
                m_lastSecondShown = 0;
                m_waitStarted = true;
            }
            // The race began without this player while it was loading.
            if (m_goSent)
                SendTooLate(c.playerId);
            break;
        case PlayerRacing:
            if (c.state != PlayerRacing && c.state != PlayerStartingGrid)
                return;  // only a player given the start races
            QueueToAll(PlayerStatus, Encoded(status).data());
            c.state = PlayerRacing;
            break;
        default:
            return;  // PlayerLoading is the host's to set
        }
        break;
    }
    default:
        break;
    }
}

// Acts only on a close without an error; a failed connection is noticed by the next Receive
// instead.
void CMultiplayerHost::OnSocketEvent(net::Socket socket, intptr_t lParam)
{
    if (net::SelectEvent(lParam) != net::kFdClose || net::SelectError(lParam) != 0)
        return;
    // A close of a socket we no longer hold, or of an earlier socket of this number, which may
    // already be someone else's, is no news about the connection holding it now.
    const uint32_t serial = net::SelectSerial(lParam);
    // Serial 0 means the event carries none, and then the socket number alone decides.
    auto isAbout = [&](const CMultiplayerClient& c) {
        return c.socket == socket && (serial == 0 || serial == c.socketSerial);
    };
    for (size_t i = 0; i < m_players.size(); ++i)
        if (isAbout(*m_players[i])) {
            DropPlayer(static_cast<int32_t>(i));
            return;
        }
    for (size_t i = 0; i < m_pending.size(); ++i)
        if (isAbout(*m_pending[i])) {
            RemovePending(i);
            return;
        }
}

// The id is read before the erase destroys the record, and the message goes out after it, so only
// the remaining players get it. The stored grid is left for RunGrid to tidy.
void CMultiplayerHost::DropPlayer(int32_t index)
{
    if (index < 0 || index >= PlayerCount())
        return;
    PlayerLeftMessage left;
    left.id = m_players[static_cast<size_t>(index)]->playerId;
    m_players.erase(m_players.begin() + index);
    QueueToAll(PlayerLeft, Encoded(left).data());
}

// Affects the next race only, because StartRaceIfReady copies track and laps when it starts one.
// Fewer than one lap becomes one, so 0 and -3 both give 1.
void CMultiplayerHost::SetRaceSettings(const char* track, int32_t laps)
{
    SetTextField(m_track, sizeof m_track, track);
    m_laps = std::max(laps, 1);
    RaceSettingsMessage settings;
    SetTextField(settings.track, sizeof settings.track, m_track);
    settings.laps = m_laps;
    QueueToAll(RaceSettings, Encoded(settings).data());
}

// The grid entry goes even when no such player is connected any more; the message needs one.
void CMultiplayerHost::SendTooLate(int32_t id)
{
    RemoveFromGrid(id);
    for (auto& p : m_players)
        if (p->playerId == id) {
            IdMessage late;
            late.id = id;
            Queue(*p, TooLate, late);
        }
}

void CMultiplayerHost::RemoveFromGrid(int32_t id) { m_raceStart.Remove(id); }

void CMultiplayerHost::SetPlayerInfo(const PlayerInfoMessage& info)
{
    for (auto& p : m_players)
        if (p->playerId == info.id) {
            SetTextField(p->name, sizeof p->name, info.name);
            SetTextField(p->car, sizeof p->car, info.car);
            SetTextField(p->skin, sizeof p->skin, info.skin);
            p->state = info.state;
        }
}

void CMultiplayerHost::SetPlayerCar(const CarChoiceMessage& choice)
{
    for (auto& p : m_players)
        if (p->playerId == choice.id) {
            SetTextField(p->car, sizeof p->car, choice.car);
            SetTextField(p->skin, sizeof p->skin, choice.skin);
        }
}

// The name is put in now, so later name changes leave old lines alone. An unknown id gives the
// bare text.
void CMultiplayerHost::AddChatLine(const ChatMessageMessage& chat)
{
    const CMultiplayerClient* p = PlayerById(chat.id);
    m_chatLines.push_back(p ? std::string(p->name) + ": " + chat.text : std::string(chat.text));
    // Keeps the newest 64 lines.
    while (m_chatLines.size() > static_cast<size_t>(kMaxChatLines))
        m_chatLines.pop_front();
}

// When discovery is already open this reports success and ignores the new port.
bool CMultiplayerHost::StartDiscovery(sys::Window* window, uint16_t port)
{
    if (m_discoverySocket != net::kInvalidSocket)
        return true;
    net::Socket s = net::CreateSocket(net::SocketType::Datagram);
    if (s == net::kInvalidSocket)
        return false;
    if (net::Bind(s, net::Address{net::kAnyAddress, port}) != 0) {
        net::Close(s);
        return false;
    }
    // Replies go to the broadcast address, which a datagram socket may use only with this option
    // set.
    net::SetBroadcast(s, true);
    if (window)
        net::AsyncSelect(s, window, kDiscoveryEventMessage,
                         net::kFdRead | net::kFdWrite | net::kFdConnect | net::kFdClose);
    else
        net::SetNonBlocking(s, true);
    m_discoverySocket = s;
    m_discoveryPort = port;
    return true;
}

void CMultiplayerHost::AnswerDiscovery(net::Socket socket, intptr_t lParam)
{
    if (net::SelectEvent(lParam) != net::kFdRead || socket != m_discoverySocket || socket == net::kInvalidSocket)
        return;
    uint8_t      datagram[2048];
    net::Address from;
    // Read before the interval is checked, so that queries left unanswered do not pile up in the
    // socket.
    const int got = net::RecvFrom(socket, datagram, sizeof datagram, &from);
    if (got < 4 || !IsServerQuery(datagram, got))
        return;
    // However many ask, the network hears one reply an interval: a 4-byte query is no lever.
    const uint32_t now = nowMs();
    // With a reply at 10000 ms, a query at 10400 is ignored and one at 11000 answered. m_replied
    // lets the very first reply through whatever the clock says.
    if (m_replied && now - m_lastReplyMs < kDiscoveryReplyMs)
        return;
    m_replied = true;
    // Set before sending, so a failed send uses up the interval as well.
    m_lastReplyMs = now;
    ServerReplyDatagram reply;
    SetTextField(reply.name, sizeof reply.name, m_serverName);
    reply.players = PlayerCount();
    reply.port = m_port;
    reply.passwordRequired = m_passwordRequired;
    uint8_t bytes[ServerReplyDatagram::kSize];
    reply.Encode(bytes);
    // Goes to everyone on the discovery port rather than back to the sender, so one reply serves
    // all who are asking.
    if (net::SendTo(socket, bytes, sizeof bytes, net::Address{net::kBroadcastAddress, m_discoveryPort}) > 0)
        ++m_repliesSent;
    ++m_repliesTried;
}

// Closes the connections through the records' destructors, and nobody is sent a PlayerLeft.
void CMultiplayerHost::ClearLists()
{
    m_players.clear();
    m_pending.clear();
}

// May be called repeatedly, and the destructor does so again. Settings, chat, race number and next
// id survive for another Listen.
void CMultiplayerHost::Shutdown()
{
    ClearLists();
    CloseSocket(m_listenSocket);
    CloseSocket(m_discoverySocket);
    m_gridPhase = m_goSent = m_waitStarted = false;
    m_replied = false;
}

// Needs kSize bytes at out: the number at 0, the name at 4, players at 260, port at 264, the
// password flag at 268.
void ServerReplyDatagram::Encode(uint8_t* out) const
{
    // Zeroes the rest of the name and the last three bytes, which nothing below writes.
    std::memset(out, 0, kSize);
    PutInt(out, static_cast<uint32_t>(kServerReplyNumber));
    // Copies at most 255 characters, so the name field always ends in a zero.
    std::memcpy(out + 4, name, strnlen(name, sizeof name - 1));
    PutInt(out + 260, static_cast<uint32_t>(players));
    PutInt(out + 264, static_cast<uint32_t>(port));
    out[268] = passwordRequired ? 1 : 0;
}

// Leaves the fields unchanged when it returns false.
bool ServerReplyDatagram::Decode(const uint8_t* in, int32_t length)
{
    if (length != kSize || GetInt(in) != kServerReplyNumber)
        return false;
    std::memcpy(name, in + 4, sizeof name);
    // The sender may have filled all 256 bytes, so the end is set here.
    name[sizeof name - 1] = '\0';
    players = GetInt(in + 260);
    port = GetInt(in + 264);
    passwordRequired = in[268] != 0;
    return true;
}

// Longer datagrams pass too, as only the first four bytes are compared; the length is tested
// before they are read.
bool IsServerQuery(const uint8_t* in, int32_t length) { return length >= 4 && GetInt(in) == kServerQueryNumber; }

void EncodeServerQuery(uint8_t out[4]) { PutInt(out, static_cast<uint32_t>(kServerQueryNumber)); }
