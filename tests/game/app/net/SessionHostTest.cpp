// A real host on loopback with the game's own clients and raw peers: the join answers, the race
// start, the grid, and peers that send what no player of this game sends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "SessionLoopbackSupport.h"

using namespace session_test;

namespace {

// Runs the session until the peer has a message of this type or its connection is closed.
// RunUntil's result is dropped, so callers tell a failure by an empty vector, as JoinRaw does.
std::vector<uint8_t> PayloadOf(RawPeer& peer, Session& s, uint8_t type)
{
    std::vector<uint8_t> payload;
    s.RunUntil([&] {
        peer.Poll();
        return peer.Find(type, payload) || peer.closed;
    });
    return payload;
}

// A raw peer through the handshake, its own PlayerInfo sent; returns its id.
int32_t JoinRaw(Session& s, RawPeer& peer, const char* name)
{
    if (!peer.Connect(s.port))
        return -1;
    // The challenge has to come first, as the join request carries the answer worked out from it.
    // A failed stage returns -1, below the ids of 0 and up that the tests ask for.
    const auto challenge = PayloadOf(peer, s, Challenge);
    if (challenge.empty())
        return -1;
    // The password text is free here: the tests that use this helper set no password on the host.
    peer.SendMessage(JoinRequest, AnswerTo(challenge, "none"));
    const auto assign = PayloadOf(peer, s, AssignId);
    AssignIdMessage id;
    if (assign.empty() || !id.Decode(assign.data()))
        return -1;
    PlayerInfoMessage info;
    info.id = id.id;
    std::strcpy(info.name, name);
    peer.SendMessage(PlayerInfo, info);
    s.Frames(5);
    return id.id;
}

bool AllJoined(Session& s)
{
    for (auto& c : s.clients)
        if (!c->HasJoined())
            return false;
    return true;
}

// The table also fixes the order of the checks. With two things wrong at once, the reason given is
// the version before the password, and the build words or the challenge before the password.
TEST(SessionHost, AnswersJoinRequestsWithoutBeingAPasswordOracle)
{
    struct JoinCase {
        const char* name;
        bool        passwordRequired;
        // Spoils a request that is otherwise right, so each case differs from a correct one only
        // in what this changes.
        std::function<void(JoinRequestMessage&)> change;
        const char* reason;  // null: accepted
    };
    const JoinCase cases[] = {
        {"right everything", true, [](JoinRequestMessage&) {}, nullptr},
        {"no password asked, any typed", false, [](JoinRequestMessage& r) { std::strcpy(r.password, "x"); }, nullptr},
        {"old version", true, [](JoinRequestMessage& r) { r.version = 2; }, "You need version 3.0 to connect."},
        {"old version, wrong password", true,
         [](JoinRequestMessage& r) { r.version = 2; std::strcpy(r.password, "x"); }, "You need version 3.0 to connect."},
        {"wrong password", true, [](JoinRequestMessage& r) { std::strcpy(r.password, "guess"); }, kWrongPasswordText},
        {"wrong build word", true, [](JoinRequestMessage& r) { r.buildWord1 ^= 1u; }, kBadDataText},
        {"wrong challenge answer", true, [](JoinRequestMessage& r) { r.challenge[0] ^= 1u; }, kBadDataText},
        // A stranger learns nothing about the password until it proves to be this game.
        {"wrong build and wrong password", true,
         [](JoinRequestMessage& r) { r.buildWord2 ^= 4u; std::strcpy(r.password, "guess"); }, kBadDataText},
        {"wrong challenge and wrong password", true,
         [](JoinRequestMessage& r) { r.challenge[1] += 1u; std::strcpy(r.password, "guess"); }, kBadDataText},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_NE(s.port, 0);
        s.host.SetPassword("secret", c.passwordRequired);
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(s.port));
        const auto challenge = PayloadOf(peer, s, Challenge);
        ASSERT_EQ(challenge.size(), 8u);
        JoinRequestMessage request = AnswerTo(challenge, "secret");
        c.change(request);
        peer.SendMessage(JoinRequest, request);
        // Either answer ends the wait, so a wrong outcome fails at the checks below and not by
        // running out of time. Find leaves the message with the peer, which is why it can be
        // looked up again afterwards.
        s.RunUntil([&] {
            peer.Poll();
            std::vector<uint8_t> p;
            return peer.Find(AssignId, p) || peer.Find(JoinRejected, p);
        });
        std::vector<uint8_t> payload;
        if (!c.reason) {
            EXPECT_TRUE(peer.Find(AssignId, payload));
            EXPECT_TRUE(peer.Find(RaceSettings, payload));
            EXPECT_EQ(s.host.PlayerCount(), 1);
        } else {
            ASSERT_TRUE(peer.Find(JoinRejected, payload));
            JoinRejectedMessage rejected;
            rejected.Decode(payload.data());
            EXPECT_STREQ(rejected.reason, c.reason);
            EXPECT_EQ(rejected.marker, -1);
            EXPECT_EQ(s.host.PlayerCount(), 0);
        }
    }
}

// The three requests go out back to back, without waiting for an answer. The first wrong guess
// settles it: the right password that comes third gets no id, and the second wrong one no further
// rejection.
TEST(SessionHost, RefusedPeerGetsOneAnswerAndNoMoreGuesses)
{
    Session s;
    s.host.SetPassword("secret", true);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(s.port));
    const auto challenge = PayloadOf(peer, s, Challenge);
    for (const char* guess : {"a", "b", "secret"})
        peer.SendMessage(JoinRequest, AnswerTo(challenge, guess));
    // A fixed number of frames, because the point is that nothing more arrives; waiting for the
    // first answer would stop too early to see a second.
    s.Frames(30);
    peer.Poll();
    EXPECT_EQ(peer.Count(JoinRejected), 1);
    EXPECT_EQ(peer.Count(AssignId), 0);
    EXPECT_EQ(s.host.PlayerCount(), 0);
}

TEST(SessionHost, GameClientsJoinAndSeeEachOther)
{
    Session s;
    s.host.SetPassword("pw", true);
    s.host.SetRaceSettings("tracks\\harbour", 3);
    CMultiplayerClientGame& a = s.AddClient("Ana", "pw");
    CMultiplayerClientGame& b = s.AddClient("Ana", "pw");  // the same name twice
    CMultiplayerClientGame& wrong = s.AddClient("Eve", "nope");
    // The three outcomes come in no set order, so they are waited for together. The refused client
    // keeps the reason after its connection has gone.
    ASSERT_TRUE(s.RunUntil([&] { return a.HasJoined() && b.HasJoined() && !wrong.IsConnected(); }));
    EXPECT_STREQ(wrong.RejectReason(), kWrongPasswordText);
    // Having joined does not yet mean knowing the others, so the lists get a wait of their own.
    // The refused client must not appear in them.
    ASSERT_TRUE(s.RunUntil([&] { return a.Persons().size() == 2 && b.Persons().size() == 2; }));
    // Duplicate names are kept apart by their ids.
    EXPECT_NE(a.OwnId(), b.OwnId());
    EXPECT_EQ(s.host.PlayerCount(), 2);
    EXPECT_STREQ(a.LastRaceSettings().track, "tracks\\harbour");
    EXPECT_EQ(b.LastRaceSettings().laps, 3);

    a.QueueChat("hello");
    ASSERT_TRUE(s.RunUntil([&] { return !b.ChatLines().empty(); }));
    EXPECT_EQ(b.ChatLines().back(), "Ana: hello");
    EXPECT_EQ(s.host.ChatLines().back(), "Ana: hello");
}

// Players and connections still in the handshake share the same eight places. The ninth connect
// succeeds all the same, since the system completes it before the host accepts it, but no
// challenge is sent to it until a place is free.
TEST(SessionHost, NinthConnectionWaitsWhileEightAreConnected)
{
    Session s;
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int k = 0; k < 9; ++k) {
        peers.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(peers.back()->Connect(s.port));
        s.Frames(2);
    }
    s.Frames(20);
    EXPECT_EQ(s.host.PendingCount() + s.host.PlayerCount(), 8);
    std::vector<uint8_t> payload;
    peers[8]->Poll();
    EXPECT_FALSE(peers[8]->Find(Challenge, payload));
    peers[0].reset();  // a place comes free
    s.RunUntil([&] {
        peers[8]->Poll();
        return peers[8]->Find(Challenge, payload);
    });
    EXPECT_EQ(payload.size(), 8u);
}

TEST(SessionHost, SilentAndWrongFirstMessagesCloseTheConnection)
{
    Session s;
    CMultiplayerClientGame& honest = s.AddClient("Ana");
    ASSERT_TRUE(s.RunUntil([&] { return honest.HasJoined(); }));

    RawPeer silent;
    ASSERT_TRUE(silent.Connect(s.port));
    RawPeer chatty;
    ASSERT_TRUE(chatty.Connect(s.port));
    s.Frames(5);
    ChatMessageMessage chat;
    std::strcpy(chat.text, "let me in");
    chatty.SendMessage(ChatMessage, chat);
    // Checked before the clock moves, so this close comes from the wrong message and not from the
    // time limit.
    s.RunUntil([&] {
        chatty.Poll();
        return chatty.closed;
    });
    EXPECT_TRUE(chatty.closed) << "a first message that is not a join request";
    EXPECT_TRUE(honest.ChatLines().empty());

    // The host's time is the session's clockMs, so the test steps past 5000 ms at once without
    // waiting. The joined player is no longer in the handshake and stays.
    s.clockMs += 5100;  // the handshake's five seconds
    s.RunUntil([&] {
        silent.Poll();
        return silent.closed;
    });
    EXPECT_TRUE(silent.closed);
    EXPECT_EQ(s.host.PendingCount(), 0);
    EXPECT_EQ(s.host.PlayerCount(), 1);
}

TEST(SessionHost, CloseOfASocketItDoesNotHoldIsIgnored)
{
    Session s;
    CMultiplayerClientGame& a = s.AddClient("Ana");
    ASSERT_TRUE(s.RunUntil([&] { return a.HasJoined(); }));
    // The first event names a number no player has. The second names the player's socket but
    // carries an error, and leaves the player in as well; the same close with error 0 takes the
    // player out.
    s.host.OnSocketEvent(a.Socket() + 1000, net::MakeSelectParam(net::kFdClose, 0));
    s.host.OnSocketEvent(s.host.Player(0)->socket, net::MakeSelectParam(net::kFdClose, net::kErrConnReset));
    EXPECT_EQ(s.host.PlayerCount(), 1);
    s.host.OnSocketEvent(s.host.Player(0)->socket, net::MakeSelectParam(net::kFdClose, 0));
    EXPECT_EQ(s.host.PlayerCount(), 0);
}

// A player's socket closes and its number goes to the next connection at once; the old socket's
// close, come late, must not throw out the player now holding the number.
TEST(SessionHost, ALateCloseOfAReusedSocketNumberLeavesItsNewHolderIn)
{
    Session s;
    RawPeer first, second;
    ASSERT_GE(JoinRaw(s, first, "Ana"), 0);
    const net::Socket number = s.host.Player(0)->socket;
    // Made while the first player still holds the number: SocketSerial tells the serial of the
    // present holder, and after the reuse it would give the second player's.
    const intptr_t    oldClose = net::MakeSelectParam(net::kFdClose, 0, net::SocketSerial(number));
    second.MakeSocket();  // while the number is taken, so that the host's next accept gets it
    net::Shutdown(first.socket, net::ShutdownHow::Both);  // its end of the line stays ours: no number freed
    ASSERT_TRUE(s.RunUntil([&] { return s.host.PlayerCount() == 0; }));
    const int32_t id = JoinRaw(s, second, "Bea");
    ASSERT_GE(id, 0);
    ASSERT_EQ(s.host.Player(0)->socket, number) << "the system did not hand the number out again";

    // Same number, older serial: the serial is what tells this close from one meant for the new
    // holder.
    s.host.OnSocketEvent(number, oldClose);
    ASSERT_EQ(s.host.PlayerCount(), 1);
    // The count alone would not show a socket that is listed but no longer read, so the player's
    // chat has to make the round trip through the host.
    ChatMessageMessage chat;
    chat.id = id;
    std::strcpy(chat.text, "still here");
    second.SendMessage(ChatMessage, chat);
    EXPECT_TRUE(s.RunUntil([&] {
        second.Poll();
        return second.Count(ChatMessage) > 0;
    })) << "the new holder is no longer served";

    s.host.OnSocketEvent(number, net::MakeSelectParam(net::kFdClose, 0, net::SocketSerial(number)));
    EXPECT_EQ(s.host.PlayerCount(), 0) << "its own close is still heard";
}

TEST(SessionHost, RaceStartsWhenEveryoneIsReadyAndGoesWhenTheGridIsFull)
{
    Session s;
    s.host.SetRaceSettings("tracks\\harbour", 3);
    std::vector<RaceStartMessage> starts(3);
    std::vector<int> gos(3, 0);
    for (int k = 0; k < 3; ++k) {
        CMultiplayerClientGame& c = s.AddClient(("P" + std::to_string(k)).c_str());
        c.hooks.beginRace = [&starts, k](const RaceStartMessage& m) {
            starts[static_cast<size_t>(k)] = m;
            return true;
        };
        c.hooks.allowStart = [&gos, k] { ++gos[static_cast<size_t>(k)]; };
    }
    ASSERT_TRUE(s.RunUntil([&] { return AllJoined(s); }));
    s.clients[0]->QueuePlayerStatus(PlayerReadyToRace, 0);
    s.clients[1]->QueuePlayerStatus(PlayerReadyToRace, 0);
    s.Frames(20);
    EXPECT_EQ(s.host.RaceNumber(), 0) << "one player still idle";
    s.clients[2]->QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(s.RunUntil([&] { return s.clients[2]->RaceNumber() == 1; }));
    s.Frames(5);
    for (int k = 0; k < 3; ++k) {
        // Each client gets a start message of its own, with its id as the recipient, while the
        // grid is common to them: client k stands in slot k.
        EXPECT_EQ(starts[static_cast<size_t>(k)].recipient, s.clients[static_cast<size_t>(k)]->OwnId());
        EXPECT_EQ(starts[static_cast<size_t>(k)].gridCount, 3);
        EXPECT_EQ(starts[static_cast<size_t>(k)].SlotOf(s.clients[static_cast<size_t>(k)]->OwnId()), k);
        EXPECT_EQ(starts[static_cast<size_t>(k)].laps, 3);
    }
    s.clients[0]->QueuePlayerStatus(PlayerStartingGrid, 1);
    s.clients[1]->QueuePlayerStatus(PlayerStartingGrid, 1);
    s.Frames(10);
    EXPECT_FALSE(s.host.GoSent());
    // Well short of the thirty second wait, so the start that follows can be put down to the third
    // player reaching the grid.
    s.clockMs += 1500;
    ASSERT_TRUE(s.RunUntil([&] { return s.host.PlayerById(s.clients[0]->OwnId()) && s.host.InGridPhase(); }));
    s.clients[2]->QueuePlayerStatus(PlayerStartingGrid, 1);
    ASSERT_TRUE(s.RunUntil([&] { return gos[0] && gos[1] && gos[2]; }));
    for (auto& c : s.clients)
        EXPECT_TRUE(c->HasGo());
}

TEST(SessionHost, GridWaitEndsAfterThirtySecondsAndTheLatecomerIsTooLate)
{
    Session s;
    s.host.SetRaceSettings("tracks\\harbour", 2);
    std::vector<std::string> notices;
    int late = 0;
    for (int k = 0; k < 2; ++k) {
        CMultiplayerClientGame& c = s.AddClient(k == 0 ? "On time" : "Late");
        c.hooks.beginRace = [](const RaceStartMessage&) { return true; };
        c.hooks.showHudText = [&notices, k](const char* text, float) {
            if (k == 0)
                notices.push_back(text);
        };
        // Adds the client's index: 0 for the first, 1 for the second. The wait for late == 1 is
        // therefore met by the second client's call and not by one on the first.
        c.hooks.tooLate = [&late, k] { late += k; };
    }
    ASSERT_TRUE(s.RunUntil([&] { return AllJoined(s); }));
    for (auto& c : s.clients)
        c->QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(s.RunUntil([&] { return s.clients[1]->RaceNumber() == 1; }));
    s.clients[0]->QueuePlayerStatus(PlayerStartingGrid, 1);
    s.Frames(10);
    // 1100 ms into the wait 28.9 seconds are left, shown as 29; after 1000 more it is 27.9, shown
    // as 28. The frames in between let each notice go out. The last 28000 ms bring the total to
    // 30100, past the limit.
    s.clockMs += 1100;
    s.Frames(10);
    s.clockMs += 1000;
    s.Frames(10);
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[0], "Waiting for players... 29 seconds");
    EXPECT_EQ(notices[1], "Waiting for players... 28 seconds");
    s.clockMs += 28000;
    ASSERT_TRUE(s.RunUntil([&] { return s.clients[0]->HasGo(); }));
    EXPECT_FALSE(s.clients[1]->HasGo());
    s.clients[1]->QueuePlayerStatus(PlayerStartingGrid, 1);
    ASSERT_TRUE(s.RunUntil([&] { return late == 1; }));
    EXPECT_EQ(s.host.StoredGrid().gridCount, 1);
}

TEST(SessionHost, LeavingDuringTheGridWaitNoLongerHoldsTheStart)
{
    Session s;
    for (int k = 0; k < 2; ++k) {
        CMultiplayerClientGame& c = s.AddClient(k == 0 ? "Stays" : "Leaves");
        c.hooks.beginRace = [](const RaceStartMessage&) { return true; };
    }
    ASSERT_TRUE(s.RunUntil([&] { return AllJoined(s); }));
    for (auto& c : s.clients)
        c->QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(s.RunUntil([&] { return s.clients[0]->RaceNumber() == 1; }));
    s.clients[0]->QueuePlayerStatus(PlayerStartingGrid, 1);
    s.Frames(5);
    // The clock is not moved in this test, so the go comes from the departure and not from the end
    // of the wait.
    s.clients[1]->Disconnect();
    ASSERT_TRUE(s.RunUntil([&] { return s.clients[0]->HasGo(); }));
    EXPECT_EQ(s.host.PlayerCount(), 1);
    EXPECT_EQ(s.clients[0]->Persons().size(), 1u);
}

TEST(SessionHost, StatusFromTheWrongStateCannotHoldRacesBack)
{
    Session s;
    RawPeer rogue;
    const int32_t rogueId = JoinRaw(s, rogue, "Rogue");
    ASSERT_GE(rogueId, 0);
    CMultiplayerClientGame& honest = s.AddClient("Ana");
    honest.hooks.beginRace = [](const RaceStartMessage&) { return true; };
    ASSERT_TRUE(s.RunUntil([&] { return honest.HasJoined(); }));
    // Claims the grid and the race while in the lobby, and PlayerLoading, which only the host sets.
    for (int32_t state : {int32_t{PlayerStartingGrid}, int32_t{PlayerRacing}, int32_t{PlayerLoading}}) {
        PlayerStatusMessage status;
        status.id = rogueId;
        status.state = state;
        status.raceNumber = 1;
        rogue.SendMessage(PlayerStatus, status);
    }
    PlayerInfoMessage info;  // and through its info
    info.id = rogueId;
    info.state = PlayerRacing;
    rogue.SendMessage(PlayerInfo, info);
    s.Frames(10);
    EXPECT_EQ(s.host.PlayerById(rogueId)->state, PlayerIdle);
    rogue.Poll();
    EXPECT_GE(rogue.Count(TooLate), 1);

    // A fitting status from the same peer still counts, and the race starts once both are ready:
    // the refused claims have left nothing behind.
    PlayerStatusMessage ready;
    ready.id = rogueId;
    ready.state = PlayerReadyToRace;
    rogue.SendMessage(PlayerStatus, ready);
    honest.QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(s.RunUntil([&] { return honest.RaceNumber() == 1; }));
}

TEST(SessionHost, MessagesNamingAnotherPlayerAreDiscarded)
{
    Session s;
    CMultiplayerClientGame& a = s.AddClient("Ana");
    ASSERT_TRUE(s.RunUntil([&] { return a.HasJoined(); }));
    RawPeer rogue;
    const int32_t rogueId = JoinRaw(s, rogue, "Rogue");
    ASSERT_TRUE(s.RunUntil([&] { return a.Persons().size() == 2; }));
    PlayerInfoMessage spoof;
    // Both messages come from a joined player, but the id in them is another's. The host has to
    // compare it with the connection they came in on.
    spoof.id = a.OwnId();
    std::strcpy(spoof.name, "Not Ana");
    rogue.SendMessage(PlayerInfo, spoof);
    ChatMessageMessage chat;
    chat.id = a.OwnId();
    std::strcpy(chat.text, "I am Ana");
    rogue.SendMessage(ChatMessage, chat);
    s.Frames(20);
    EXPECT_STREQ(a.PersonById(a.OwnId())->name, "Ana");
    EXPECT_TRUE(a.ChatLines().empty());
    EXPECT_NE(rogueId, a.OwnId());
}

TEST(SessionHost, MaliciousPeersAreDroppedAndTheHonestPlayerIsStillServed)
{
    struct Attack {
        const char* name;
        bool        dropped;  // the host closes it; else only its message is ignored
        std::function<void(RawPeer&, int32_t id)> send;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A message opens with its type byte. In the first two cases the type gives no length to go
    // by, so the host cannot find where the next message begins and closes the connection; the
    // flood is closed too. The last three keep to the framing, and their sender stays in.
    const Attack attacks[] = {
        {"size-0 type", true, [](RawPeer& p, int32_t) { p.Send(std::vector<uint8_t>(64, 4)); }},
        {"unknown type", true, [](RawPeer& p, int32_t) { p.Send({200, 1, 2, 3}); }},
        {"flood of tiny messages", true,
         [](RawPeer& p, int32_t) {
             std::vector<uint8_t> bytes;
             // 20000 messages of one type byte and four payload bytes, 100000 bytes in a single
             // send.
             for (int k = 0; k < 20000; ++k) {
                 bytes.push_back(RaceGo);
                 bytes.insert(bytes.end(), 4, 0);
             }
             p.Send(bytes);
         }},
        {"nan car state", false,
         [nan](RawPeer& p, int32_t id) {
             CarStateMessage m;
             m.id = id;
             m.raceNumber = 0;
             m.record.position[0] = nan;
             p.SendMessage(CarState, m);
         }},
        {"unterminated name", false,
         [](RawPeer& p, int32_t id) {
             // One type byte and 784 of payload, filled with 'A' so that the name has no
             // terminating zero. The id is written low byte first, 258 for instance as 2, 1, 0, 0,
             // to make it the sender's own, and the last four bytes are set to zero.
             std::vector<uint8_t> bytes(1 + 784, 'A');
             bytes[0] = PlayerInfo;
             for (int k = 0; k < 4; ++k)
                 bytes[1 + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * k));
             for (int k = 0; k < 4; ++k)
                 bytes[1 + 780 + static_cast<size_t>(k)] = 0;
             p.Send(bytes);
         }},
        {"chat flood", false,
         [](RawPeer& p, int32_t id) {
             ChatMessageMessage m;
             m.id = id;
             std::strcpy(m.text, "spam");
             for (int k = 0; k < 200; ++k)
                 p.SendMessage(ChatMessage, m);
         }},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        Session s;
        CMultiplayerClientGame& honest = s.AddClient("Ana");
        ASSERT_TRUE(s.RunUntil([&] { return honest.HasJoined(); }));
        RawPeer rogue;
        // The peer joins in the ordinary way first, so each case is sent by an accepted player.
        const int32_t id = JoinRaw(s, rogue, "Rogue");
        ASSERT_GE(id, 0);
        ASSERT_TRUE(s.RunUntil([&] { return honest.Persons().size() == 2; }));
        attack.send(rogue, id);
        s.Frames(40);
        EXPECT_EQ(s.host.PlayerCount(), attack.dropped ? 1 : 2);
        if (attack.dropped) {
            EXPECT_EQ(honest.Persons().size(), 1u);
        } else if (const CMultiplayerClient* p = s.host.PlayerById(id)) {
            EXPECT_LE(std::strlen(p->name), 255u);
        }
        EXPECT_LE(honest.ChatLines().size(), static_cast<size_t>(CMultiplayerHost::kChatBurst) + 1);
        // The honest player is still served.
        const size_t before = honest.ChatLines().size();
        honest.QueueChat("still here");
        ASSERT_TRUE(s.RunUntil([&] { return honest.ChatLines().size() > before; }));
        EXPECT_EQ(honest.ChatLines().back(), "Ana: still here");
    }
}

TEST(SessionHost, CarStatesAreRelayedAtMostAtTheStepRate)
{
    Session s;
    CMultiplayerClientGame& honest = s.AddClient("Ana");
    honest.hooks.beginRace = [](const RaceStartMessage&) { return true; };
    RawPeer rogue;
    const int32_t id = JoinRaw(s, rogue, "Rogue");
    ASSERT_TRUE(s.RunUntil([&] { return honest.HasJoined(); }));
    // States that arrive are counted on the car with the sender's id, so the client needs one
    // marked remote to show what the host let through.
    honest.raceCars = {SessionRaceCar{}, SessionRaceCar{}};
    honest.raceCars[1].playerId = id;
    honest.raceCars[1].remote = true;
    // Into a race, so car states count.
    PlayerStatusMessage ready;
    ready.id = id;
    ready.state = PlayerReadyToRace;
    rogue.SendMessage(PlayerStatus, ready);
    honest.QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(s.RunUntil([&] { return honest.RaceNumber() == 1; }));
    CarStateMessage state;
    state.id = id;
    state.raceNumber = 1;
    state.record.quaternion[0] = 1.0f;
    for (int k = 0; k < 1000; ++k)
        rogue.SendMessage(CarState, state);
    state.raceNumber = 0;  // an older race's
    rogue.SendMessage(CarState, state);
    s.Frames(60);  // the clock stands still: no allowance comes back
    // Of the 1000 states at least one and at most one second's allowance reach the other client.
    // What is over the limit is left out without closing the connection, hence two players at the
    // end.
    EXPECT_GT(honest.raceCars[1].pendingStates, 0);
    EXPECT_LE(honest.raceCars[1].pendingStates, static_cast<int32_t>(CMultiplayerHost::kCarStatesPerSecond));
    EXPECT_EQ(s.host.PlayerCount(), 2);
}

TEST(SessionHost, ManyConnectionsAtOnceAndAPeerThatStopsReading)
{
    Session s;
    CMultiplayerClientGame& honest = s.AddClient("Ana");
    ASSERT_TRUE(s.RunUntil([&] { return honest.HasJoined(); }));
    RawPeer deaf;  // joins, then never reads again
    ASSERT_GE(JoinRaw(s, deaf, "Deaf"), 0);
    std::vector<std::unique_ptr<RawPeer>> crowd;
    // Two of the eight places are taken, which leaves six for the crowd at a time. The result of
    // Connect is ignored, and the short time limit keeps refused connects from holding up the
    // test.
    for (int k = 0; k < 100; ++k) {
        crowd.push_back(std::make_unique<RawPeer>());
        crowd.back()->Connect(s.port, 50);  // past the system's queue some are refused; fine
    }
    for (int round = 0; round < 5; ++round) {
        s.Frames(20);
        EXPECT_LE(s.host.PendingCount() + s.host.PlayerCount(), kMaxSessionPlayers);
        const size_t before = honest.ChatLines().size();
        honest.QueueChat("ping");
        ASSERT_TRUE(s.RunUntil([&] { return honest.ChatLines().size() > before; }));
        s.clockMs += 5100;  // the crowd's handshakes time out and the next ones are taken
    }
    EXPECT_EQ(s.host.PlayerCount(), 2);
}

// A player that stops reading while a race's car states come in for it: what the host holds for it
// stays within the queue's cap, it is dropped once that is full, and the honest player, whose
// states it was sent, goes on being served and hears that it left.
TEST(SessionHost, APlayerThatStopsReadingIsDroppedWhileCarStatesPourIn)
{
    Session s;
    CMultiplayerClientGame& honest = s.AddClient("Ana");
    honest.hooks.beginRace = [](const RaceStartMessage&) { return true; };
    ASSERT_TRUE(s.RunUntil([&] { return honest.HasJoined(); }));
    RawPeer deaf;
    // Made ahead of the join because the receive buffer has to be set before connecting to limit
    // the window that TCP agrees on at the start.
    deaf.MakeSocket();
    net::SetReceiveBufferSize(deaf.socket, 4096);  // fills soon once it stops reading
    const int32_t deafId = JoinRaw(s, deaf, "Deaf");
    ASSERT_GE(deafId, 0);
    PlayerStatusMessage ready;
    ready.id = deafId;
    ready.state = PlayerReadyToRace;
    deaf.SendMessage(PlayerStatus, ready);
    honest.QueuePlayerStatus(PlayerReadyToRace, 0);
    ASSERT_TRUE(s.RunUntil([&] { return honest.RaceNumber() == 1; }));
    ASSERT_EQ(s.host.PlayerCount(), 2);

    // From here on the deaf peer reads nothing; the honest one sends a step rate of states.
    CarStateRecord record{};
    record.quaternion[0] = 1.0f;
    size_t mostHeld = 0;
    int    frames = 0;
    for (; frames < 3000 && s.host.PlayerCount() == 2; ++frames) {
        // One second's allowance of states per frame, matched by the 1000 ms the clock moves, so
        // the host's own rate limit does not thin them out and they pile up for the player that
        // does not read.
        for (int k = 0; k < static_cast<int>(CMultiplayerHost::kCarStatesPerSecond); ++k)
            honest.QueueCarState(record);
        s.clockMs += 1000;
        s.Frame();
        for (int32_t i = 0; i < s.host.PlayerCount(); ++i)
            mostHeld = std::max(mostHeld, s.host.Player(i)->transmission.OutgoingCount());
    }
    EXPECT_EQ(s.host.PlayerCount(), 1) << "the deaf player was never dropped in " << frames << " frames";
    EXPECT_LE(mostHeld, CNetworkTransmission::kMaxOutgoing);
    // A count of 1 does not say who is left, so the id is looked up too.
    ASSERT_NE(s.host.PlayerById(honest.OwnId()), nullptr) << "the honest player went with it";
    EXPECT_TRUE(s.RunUntil([&] { return honest.Persons().size() == 1; })) << "no PlayerLeft reached the honest player";
    const size_t before = honest.ChatLines().size();
    s.clockMs += 10000;  // a fresh chat allowance
    honest.QueueChat("anyone?");
    EXPECT_TRUE(s.RunUntil([&] { return honest.ChatLines().size() > before; })) << "the honest player is no longer served";
}

TEST(SessionHost, PortsOutsideTheRangeAreRefused)
{
    // 65536 and 100000 would turn into 0 and 34464 if cut to 16 bits, and -1 into 65535, so the
    // check must come before that. Port 0 would let the system pick one, and is refused too.
    for (int port : {0, -1, 65536, 100000}) {
        CMultiplayerHost host;
        EXPECT_FALSE(host.Listen(port, nullptr)) << port;
        EXPECT_FALSE(host.IsListening());
    }
    Session s;
    CMultiplayerHost second;
    EXPECT_FALSE(second.Listen(s.port, nullptr)) << "a port in use";
}

TEST(SessionHost, DiscoveryAnswersAtMostOncePerInterval)
{
    Session s;
    s.host.SetServerName("Friday night");
    uint16_t udpPort = 0;
    {
        net::Socket probe = net::CreateSocket(net::SocketType::Datagram);
        // Binding to port 0 lets the system pick a free number, which is read back. The probe is
        // closed before the host binds the same number.
        net::Bind(probe, net::Address{net::kAnyAddress, 0});
        net::Address a;
        net::GetSocketName(probe, a);
        udpPort = a.port;
        net::Close(probe);
    }
    ASSERT_TRUE(s.host.StartDiscovery(nullptr, udpPort));
    net::Socket asker = net::CreateSocket(net::SocketType::Datagram);
    uint8_t query[4];
    EncodeServerQuery(query);
    const auto readEvent = net::MakeSelectParam(net::kFdRead, 0);
    // The session's clock stands still through these 50 queries, whatever real time the sleeps
    // take, so they fall in one reply interval.
    for (int k = 0; k < 50; ++k) {
        net::SendTo(asker, query, 4, net::Address{net::kLoopbackAddress, udpPort});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.host.AnswerDiscovery(s.host.DiscoverySocket(), readEvent);
    }
    EXPECT_EQ(s.host.DiscoveryRepliesTried(), 1);
    s.clockMs += CMultiplayerHost::kDiscoveryReplyMs;
    net::SendTo(asker, query, 4, net::Address{net::kLoopbackAddress, udpPort});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // 51 queries were sent in all, so 60 calls are enough even if each takes in a single one. The
    // count of 2 shows that whatever was left over and the new query got one reply between them.
    for (int k = 0; k < 60; ++k)  // drain what is queued, then the new one is answered
        s.host.AnswerDiscovery(s.host.DiscoverySocket(), readEvent);
    EXPECT_EQ(s.host.DiscoveryRepliesTried(), 2);
    net::Close(asker);
}

TEST(MessageFraming, FlushPacksWhatFitsAndLeavesTheRestQueued)
{
    Session s;
    RawPeer peer;  // accepted but never read: the send stops wherever the system's buffers do
    ASSERT_TRUE(peer.Connect(s.port));
    CNetworkTransmission t;
    net::Socket sender = net::CreateSocket(net::SocketType::Stream);
    ASSERT_EQ(net::ConnectWithTimeout(sender, net::Address{net::kLoopbackAddress, static_cast<uint16_t>(s.port)}, 1000), 0);
    // Without this the flush would block as soon as the system's buffers are full, since the peer
    // never reads.
    net::SetNonBlocking(sender, true);
    CarStateMessage state;
    uint8_t payload[CarStateMessage::kSize];
    state.Encode(payload);
    for (int k = 0; k < 3000; ++k)
        ASSERT_TRUE(t.Queue(CarState, payload));
    t.Flush(sender);
    // 2962 messages of 177 bytes are packed, 524274 bytes in all, and the 38 that remain of the
    // 3000 stay queued.
    EXPECT_EQ(t.OutgoingCount(), 3000u - 2962u);
    // How much of the packed block the system takes differs, so its length is checked only when a
    // send has stopped part way and a position remains.
    if (t.SentPosition() != 0) {
        EXPECT_EQ(t.WritePosition(), 2962 * 177);
    }
    net::Close(sender);
}

}  // namespace
