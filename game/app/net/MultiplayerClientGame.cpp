/*
 * Runs the client's side of a multiplayer session over one stream socket. Connect opens it, and
 * each Update sends what is queued, receives, and passes complete packets to Handle, which updates
 * the players, chat, race data and remote cars and calls the hooks. Joining runs through the
 * packets: a Challenge is answered with a JoinRequest, an AssignId with this player's PlayerInfo,
 * and the return of that info marks the player as joined. The Queue methods only queue, so their
 * messages leave with the next Update or FlushNow.
 */
#include "game/app/net/MultiplayerClientGame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/app/net/MultiplayerHost.h"
#include "platform/system/System.h"

CMultiplayerClientGame g_MultiplayerClientGame;

namespace {

// The message type supplies both the buffer size and the encoding, so kSize must cover all that
// Encode writes.
template <typename M>
bool QueueMessage(CNetworkTransmission& t, uint8_t type, const M& message)
{
    uint8_t bytes[M::kSize];
    message.Encode(bytes);
    return t.Queue(type, bytes);
}

constexpr float   kStateInterval     = 3.0f;  // the sender's steps between states
constexpr float   kStepsPerSecond    = 49.0f;
constexpr float   kMaxOffsetSeconds  = 0.1f;

}  // namespace

// Call once per local step for each remote car. It compares the step at which a state arrived with
// the step expected from a steady three-step rhythm; a positive offset means late. The result is
// true only when a state arrived since the last call.
bool AdvanceRemoteCarTiming(SessionRaceCar& car, float& offsetSeconds)
{
    car.localTicks += 1;
    offsetSeconds = 0.0f;
    if (car.pendingStates <= 0)
        return false;
    while (car.pendingStates > 0) {
        car.pendingStates -= 1;
        offsetSeconds = 0.0f;
        // The first state after a restart has nothing to be compared with, so its arrival step
        // becomes the base for the rest.
        if (car.statesSeen == 0) {
            car.baseTick = car.localTicks;
            car.statesSeen = 1;
        } else {
            // With base 10, the second state is expected at step 13. Arriving at 15 it is 2 steps
            // late, an offset of about 0.041 seconds.
            const int32_t expected = car.statesSeen * static_cast<int32_t>(kStateInterval) + car.baseTick;
            car.statesSeen += 1;
            const int32_t difference = car.localTicks - expected;
            offsetSeconds = static_cast<float>(difference) / kStepsPerSecond;
            // A state two or more steps early shows the base was set too late, so the base moves
            // back. Two states taken together at step 10 give 10 - 13 = -3, and the base becomes
            // 7. Late states leave it alone.
            if (difference < -1)
                car.baseTick += difference;
        }
    }
    // Five steps or more off the rhythm, since 5 / 49 is above 0.1, the count starts over and the
    // next state sets a new base. The test must come before the clamp, which would hide the
    // excess.
    if (std::fabs(offsetSeconds) > kMaxOffsetSeconds)
        car.localTicks = car.statesSeen = 0;
    offsetSeconds = std::clamp(offsetSeconds, -kMaxOffsetSeconds, kMaxOffsetSeconds);
    return car.hasState;
}

CMultiplayerClientGame::~CMultiplayerClientGame()
{
    // Closed directly and not through CloseConnection, so no hook is called during destruction.
    if (m_socket != net::kInvalidSocket) {
        net::Close(m_socket);
        m_socket = net::kInvalidSocket;
    }
}

bool CMultiplayerClientGame::Connect(const char* address, int32_t port, const char* password, sys::Window* window)
{
    uint32_t ip = 0;
    // Checked before anything is closed, so a bad port or address leaves an existing connection
    // running. A failed attempt further down doesn't: the old socket is gone by then.
    if (port < 1 || port > 65535 || !net::ParseAddress(address, ip))
        return false;
    if (m_socket != net::kInvalidSocket)
        CloseConnection();
    net::Socket s = net::CreateSocket(net::SocketType::Stream);
    if (s == net::kInvalidSocket)
        return false;
    if (net::ConnectWithTimeout(s, net::Address{ip, static_cast<uint16_t>(port)}, kConnectTimeoutMs) != 0) {
        net::Close(s);
        return false;
    }
    // Kept until the host's Challenge arrives, when it goes into the JoinRequest.
    SetJoinPassword(password);
    // With a window, socket events are posted to it as messages; without one, the socket is only
    // made non-blocking so that Update can poll it.
    if (window)
        net::AsyncSelect(s, window, kSocketEventMessage, net::kFdRead | net::kFdAccept | net::kFdConnect | net::kFdClose);
    else
        net::SetNonBlocking(s, true);
    net::SetNoDelay(s, true);
    // Both buffers are made four times their current size; if the size can't be read, that buffer
    // is left as it is.
    int bytes = 0;
    if (net::GetReceiveBufferSize(s, bytes) == 0)
        net::SetReceiveBufferSize(s, bytes * 4);
    if (net::GetSendBufferSize(s, bytes) == 0)
        net::SetSendBufferSize(s, bytes * 4);
    m_socket = s;
    m_transmission.Reset();  // nothing of an earlier connection goes out on this one
    m_joined = m_challenged = m_go = false;
    // Handle tests for an id of at least 0, so with -1 no race start, go or late notice is
    // accepted before the host assigns an id.
    m_ownId = -1;
    m_rejectReason[0] = '\0';
    if (hooks.connectedChanged)
        hooks.connectedChanged(true);
    return true;
}

void CMultiplayerClientGame::SetJoinPassword(const char* password)
{
    SetTextField(m_joinPassword, sizeof m_joinPassword, password);
}

// The hook is called even if no socket was open. The player list is left alone; Disconnect clears
// it as well.
void CMultiplayerClientGame::CloseConnection()
{
    if (m_socket != net::kInvalidSocket) {
        net::Shutdown(m_socket, net::ShutdownHow::Both);
        net::Close(m_socket);
        m_socket = net::kInvalidSocket;
    }
    if (hooks.connectedChanged)
        hooks.connectedChanged(false);
}

void CMultiplayerClientGame::Disconnect()
{
    CloseConnection();
    ClearPersons();
}

void CMultiplayerClientGame::Update()
{
    if (m_socket == net::kInvalidSocket)
        return;
    // Queued messages go out first, so replies made while handling packets wait for the next
    // flush.
    m_transmission.Flush(m_socket);
    const int32_t got = m_transmission.Receive(m_socket);

    // The error is read straight after Receive, before another socket call can replace it. A
    // negative result with some other error, such as no data yet, doesn't count as a lost
    // connection.
    const int     error = got < 0 ? net::LastError() : 0;
    if (got == 0 || error == net::kErrConnAborted || error == net::kErrConnReset || m_transmission.IsBroken()) {
        sys::DebugOutput("session: lost the host (%i, %i)\n", got, error);
        if (hooks.lostConnection)
            hooks.lostConnection();
        CloseConnection();
        ClearPersons();
        ChatMessageMessage quit;
        // The list of persons has just been cleared, so AddChatLine finds no sender and adds the
        // text without a name.
        quit.id = -1;
        SetTextField(quit.text, sizeof quit.text, "The server has quit.");
        AddChatLine(quit);
        return;
    }
    // One receive can complete several packets, and all of them are handled in order within this
    // update.
    while (std::unique_ptr<CDataPacket> packet = m_transmission.TakeComplete()) {
        Handle(*packet);
        if (m_socket == net::kInvalidSocket)
            break;  // rejected: the rest is void
    }
}

void CMultiplayerClientGame::Handle(const CDataPacket& packet)
{
    const uint8_t* data = packet.payload.data();
    switch (packet.type) {
    case AssignId: {
        AssignIdMessage assign;
        if (!assign.Decode(data))
            return;
        m_ownId = assign.id;
        PlayerInfoMessage own;
        own.id = m_ownId;
        SetTextField(own.name, sizeof own.name, hooks.profileName ? hooks.profileName().c_str() : "");
        own.state = PlayerIdle;
        QueueMessage(m_transmission, PlayerInfo, own);
        break;
    }
    case PlayerInfo: {
        PlayerInfoMessage info;
        if (!info.Decode(data))
            return;
        AddPerson(info);
        // Only the return of this player's own info completes the join; the infos of others just
        // extend the list.
        if (info.id == m_ownId && m_ownId >= 0)
            m_joined = true;
        break;
    }
    case CarChoice: {
        CarChoiceMessage choice;
        if (choice.Decode(data)) {
            SetPersonCar(choice);
            sys::DebugOutput("session: player %i chose %s\n", choice.id, choice.car);
        }
        break;
    }
    case CarState: {
        CarStateMessage state;
        // States sent for another race are dropped, so they can't move cars in the current one.
        if (state.Decode(data) && state.raceNumber == m_raceStart.raceNumber)
            ApplyRemoteCarState(state);
        break;
    }
    case PlayerLeft: {
        PlayerLeftMessage left;
        if (left.Decode(data))
            RemovePerson(left);
        break;
    }
    case JoinRejected: {
        JoinRejectedMessage rejected;
        rejected.Decode(data);
        SetTextField(m_rejectReason, sizeof m_rejectReason, rejected.reason);
        CloseConnection();
        break;
    }
    case Challenge: {
        ChallengeMessage challenge;
        challenge.Decode(data);
        m_challenge[0] = challenge.words[0];
        m_challenge[1] = challenge.words[1];
        m_challenged = true;
        JoinRequestMessage request;
        request.buildWord1 = BuildWord1();
        request.buildWord2 = BuildWord2();
        SetTextField(request.password, sizeof request.password, m_joinPassword);
        // Enciphered in a local copy, so m_challenge keeps the words as they were received.
        uint32_t words[2] = {static_cast<uint32_t>(m_challenge[0]), static_cast<uint32_t>(m_challenge[1])};
        EncipherJoinWords(words);
        request.challenge[0] = words[0];
        request.challenge[1] = words[1];
        QueueMessage(m_transmission, JoinRequest, request);
        break;
    }
    case ChatMessage: {
        ChatMessageMessage chat;
        if (!chat.Decode(data))
            return;
        AddChatLine(chat);
        // AddChatLine has just appended the line, so the back of the list is the one to show, with
        // the sender's name.
        if (hooks.showHudText)  // over a race, the line shows on the HUD for a moment
            hooks.showHudText(m_chatLines.back().c_str(), 1.5f);
        break;
    }
    case RaceStart: {
        RaceStartMessage start;
        if (!start.Decode(data) || start.recipient != m_ownId || m_ownId < 0)
            return;
        // If the hook is set and says the lobby isn't on top, the start is ignored. With no hook
        // set, it goes ahead.
        if (hooks.lobbyOnTop && !hooks.lobbyOnTop())
            return;
        // The grid must hold this player exactly where the host put it.
        if (start.SlotOf(m_ownId) < 0)
            return;
        // The new start is stored before beginRace, so code run by the hook already sees the new
        // race number. If the hook refuses, the earlier start is put back and CarState packets are
        // matched against that race again.
        const RaceStartMessage previous = m_raceStart;
        m_raceStart = start;
        if (hooks.beginRace && !hooks.beginRace(start)) {
            m_raceStart = previous;
            return;
        }
        // The race waits for its own RaceGo; a go left over from the race before must not count.
        m_go = false;
        break;
    }
    case PlayerStatus: {
        PlayerStatusMessage status;
        if (!status.Decode(data))
            return;
        for (auto& p : m_persons)
            if (p->id == status.id)
                p->state = status.state;
        break;
    }
    case RaceGo: {
        IdMessage go;
        go.Decode(data);
        if (go.id == m_ownId && m_ownId >= 0) {
            if (hooks.allowStart)
                hooks.allowStart();
            m_go = true;
        }
        break;
    }
    case LapTime: {
        LapTimeMessage lap;
        // This player's own lap is skipped if it comes back from the host.
        if (lap.Decode(data) && lap.id != m_ownId && hooks.remoteLap)
            hooks.remoteLap(lap.id, lap.lapTime);
        break;
    }
    case TooLate: {
        IdMessage late;
        late.Decode(data);
        if (late.id == m_ownId && m_ownId >= 0 && hooks.tooLate)
            hooks.tooLate();
        break;
    }
    case HostNotice: {
        HostNoticeMessage notice;
        if (notice.Decode(data))
            ShowHudNotice(notice);
        break;
    }
    case RaceSettings: {
        RaceSettingsMessage settings;
        if (settings.Decode(data))
            m_raceSettings = settings;
        break;
    }
    default:
        break;
    }
}

void CMultiplayerClientGame::ClearPersons() { m_persons.clear(); }

// The pointer stays valid while others join or leave, because each person is allocated separately,
// but not after that person is removed or the list is cleared.
const CMultiplayerPerson* CMultiplayerClientGame::PersonById(int32_t id) const
{
    for (const auto& p : m_persons)
        if (p->id == id)
            return p.get();
    return nullptr;
}

void CMultiplayerClientGame::AddPerson(const PlayerInfoMessage& info)
{
    // The host relays every PlayerInfo it gets: a player seen again is updated, never listed twice,
    // and the list never outgrows the session.
    CMultiplayerPerson* person = nullptr;
    for (auto& p : m_persons)
        if (p->id == info.id)
            person = p.get();
    if (!person) {
        // With the session full, an unknown player is ignored, while players already listed can
        // still be updated.
        if (m_persons.size() >= static_cast<size_t>(kMaxSessionPlayers))
            return;
        m_persons.push_back(std::make_unique<CMultiplayerPerson>());
        person = m_persons.back().get();
        person->id = info.id;
    }
    SetTextField(person->name, sizeof person->name, info.name);
    SetTextField(person->skin, sizeof person->skin, info.skin);
    person->state = info.state;
    // An empty car name, or no findCar hook, gives -1, which marks that no car is known yet.
    person->carIndex = hooks.findCar && info.car[0] ? hooks.findCar(info.car) : -1;
}

void CMultiplayerClientGame::SetPersonCar(const CarChoiceMessage& choice)
{
    for (auto& p : m_persons)
        if (p->id == choice.id) {
            SetTextField(p->skin, sizeof p->skin, choice.skin);
            const int32_t index = hooks.findCar ? hooks.findCar(choice.car) : -1;
            // A choice that can't be found falls back to car 0, unlike in AddPerson, where -1
            // stands for no car.
            p->carIndex = index >= 0 ? index : 0;
        }
}

void CMultiplayerClientGame::RemovePerson(const PlayerLeftMessage& left)
{
    for (auto it = m_persons.begin(); it != m_persons.end(); ++it)
        if ((*it)->id == left.id) {
            // Erasing invalidates the iterator, so the loop has to end here.
            m_persons.erase(it);
            return;
        }
}

void CMultiplayerClientGame::AddChatText(std::string line)
{
    m_chatLines.push_back(std::move(line));
    // The oldest lines go first, so the list keeps the latest kMaxChatLines.
    while (m_chatLines.size() > static_cast<size_t>(kMaxChatLines))
        m_chatLines.pop_front();
}

void CMultiplayerClientGame::AddChatLine(const ChatMessageMessage& chat)
{
    const CMultiplayerPerson* p = PersonById(chat.id);
    AddChatText(p ? std::string(p->name) + ": " + chat.text : std::string(chat.text));
}

void CMultiplayerClientGame::ApplyRemoteCarState(const CarStateMessage& state)
{
    if (state.id == m_ownId)
        return;
    for (SessionRaceCar& car : raceCars)
        if (car.remote && car.playerId == state.id) {
            // Only the newest record is kept, but each arrival is counted. Two states between
            // steps leave pendingStates at 2, and AdvanceRemoteCarTiming then advances its rhythm
            // by both.
            car.record = state.record;
            car.pendingStates += 1;
            car.hasState = true;
            return;
        }
}

// Shown on the HUD only; unlike chat, a notice isn't added to the chat lines.
void CMultiplayerClientGame::ShowHudNotice(const HostNoticeMessage& notice)
{
    if (hooks.showHudText)
        hooks.showHudText(notice.text, 1.5f);
}

void CMultiplayerClientGame::QueuePlayerStatus(int32_t state, int32_t raceNumber)
{
    PlayerStatusMessage status;
    status.id = m_ownId;
    status.state = state;
    // The race number is meaningful only on the starting grid; for other states 0 is sent.
    status.raceNumber = state == PlayerStartingGrid ? raceNumber : 0;
    QueueMessage(m_transmission, PlayerStatus, status);
}

void CMultiplayerClientGame::QueueChat(const char* text)
{
    ChatMessageMessage chat;
    chat.id = m_ownId;
    SetTextField(chat.text, sizeof chat.text, text);
    QueueMessage(m_transmission, ChatMessage, chat);
}

void CMultiplayerClientGame::QueueCarChoice(const char* carFolder, const char* skin)
{
    CarChoiceMessage choice;
    choice.id = m_ownId;
    SetTextField(choice.car, sizeof choice.car, carFolder);
    SetTextField(choice.skin, sizeof choice.skin, skin);
    QueueMessage(m_transmission, CarChoice, choice);
}

void CMultiplayerClientGame::QueueLapTime(int32_t lapSteps)
{
    LapTimeMessage lap;
    lap.id = m_ownId;
    lap.lapTime = lapSteps;
    QueueMessage(m_transmission, LapTime, lap);
}

void CMultiplayerClientGame::QueueCarState(const CarStateRecord& record)
{
    CarStateMessage state;
    state.id = m_ownId;
    // Tagged with the race in progress, the same number Handle checks on incoming states.
    state.raceNumber = m_raceStart.raceNumber;
    state.record = record;
    QueueMessage(m_transmission, CarState, state);
}

// Sends without waiting for the next Update. It neither receives nor checks for a lost connection;
// Update still does that.
void CMultiplayerClientGame::FlushNow()
{
    if (m_socket != net::kInvalidSocket)
        m_transmission.Flush(m_socket);
}
