// The screens into a session as the interface drives them, against a real host on loopback, and
// the server browser's list: ageing, the query interval and what it refuses to list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "SessionLoopbackSupport.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/LoadingScreen.h"
#include "game/app/net/MultiplayerScreens.h"
#include "game/app/net/SessionGame.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "tests/game/data/GameFixtures.h"
#include "tests/ui/UiTestSupport.h"

using namespace session_test;

namespace {

// Encodes into a buffer of the full datagram size and only then cuts or pads it to length, so
// Encode has room even when a test asks for a short reply. A length of 271 loses the last byte of
// a well-formed reply, and 273 adds one zero byte at its end.
std::vector<uint8_t> Reply(const char* name, int players, int port, int length = ServerReplyDatagram::kSize)
{
    ServerReplyDatagram reply;
    std::strncpy(reply.name, name, sizeof reply.name - 1);
    reply.players = players;
    reply.port = port;
    std::vector<uint8_t> bytes(ServerReplyDatagram::kSize);
    reply.Encode(bytes.data());
    bytes.resize(static_cast<size_t>(length), 0);
    return bytes;
}

// Four bytes as another machine sends them while looking for servers. Receive takes such a query
// as a sign of a peer, which lists no server but counts towards the query interval.
std::vector<uint8_t> Query()
{
    std::vector<uint8_t> q(4);
    EncodeServerQuery(q.data());
    return q;
}

// The silence runs from the last reply, not the first. The reply at 3000 moves the mark, so at
// 18000 the server has been silent for exactly 15000 ms and stays, though 17000 ms have passed
// since it was first heard. One millisecond more drops it, and Age returns the indices of the
// entries it removed.
TEST(ServerBrowserList, ForgetsServersSilentForFifteenSeconds)
{
    CServerBrowserList list;
    const auto reply = Reply("Friday", 2, 27440);
    EXPECT_EQ(list.Receive(reply.data(), 272, 0x0A000002, 1000), CServerBrowserList::Heard::NewServer);
    EXPECT_EQ(list.Receive(reply.data(), 272, 0x0A000002, 3000), CServerBrowserList::Heard::KnownServer);
    EXPECT_TRUE(list.Age(3000 + 15000).empty());
    EXPECT_EQ(list.Servers().size(), 1u);
    EXPECT_EQ(list.Age(3000 + 15001), std::vector<int32_t>{0});
    EXPECT_TRUE(list.Servers().empty());
}

TEST(ServerBrowserList, QueryIntervalGrowsWithEveryMachineHeard)
{
    struct IntervalCase {
        int      servers, peers;
        uint32_t intervalMs;
    };
    // The interval is one second plus one for each server or peer heard, up to ten seconds: 3
    // servers and 2 peers give 1000 + 5 * 1000 = 6000 ms, while 12 and 8 would give 21000 and are
    // held at 10000.
    const IntervalCase cases[] = {{0, 0, 1000}, {3, 2, 6000}, {1, 0, 2000}, {12, 8, 10000}};
    for (const IntervalCase& c : cases) {
        CServerBrowserList list;
        for (int k = 0; k < c.servers; ++k) {
            const auto r = Reply("s", 1, 1);
            // Each reply comes from an address of its own, because a repeated address would count
            // as a known server and leave the interval as it was. The peers below use a separate
            // range, so no machine counts twice.
            list.Receive(r.data(), 272, 0x0A000100u + static_cast<uint32_t>(k), 0);
        }
        for (int k = 0; k < c.peers; ++k) {
            const auto q = Query();
            list.Receive(q.data(), 4, 0x0A000200u + static_cast<uint32_t>(k), 0);
        }
        // The interval is measured from this moment. The comparison is strict: with nobody heard
        // the query is not due at 6000 but is at 6001.
        list.QuerySent(5000);
        EXPECT_FALSE(list.QueryDue(5000 + c.intervalMs)) << c.servers << " servers, " << c.peers << " peers";
        EXPECT_TRUE(list.QueryDue(5000 + c.intervalMs + 1)) << c.servers << " servers, " << c.peers << " peers";
    }
}

TEST(ServerBrowserList, RefusesWhatIsNotAnExactReplyFromAnotherMachine)
{
    CServerBrowserList list;
    list.ownAddresses = {0x0A000001};
    // One byte short, one byte long, and shorter even than a four-byte query: the length must
    // match exactly before the contents count.
    for (int length : {271, 273, 3})
        EXPECT_EQ(list.Receive(Reply("x", 1, 1, length).data(), length, 0x0A000002, 0), CServerBrowserList::Heard::Nothing)
            << length;
    // A well-formed reply of the right length, refused for its sender alone: the address is in
    // ownAddresses, so a machine that hosts does not list itself.
    EXPECT_EQ(list.Receive(Reply("me", 1, 1).data(), 272, 0x0A000001, 0), CServerBrowserList::Heard::Nothing);
    // A flood of made-up hosts fills the list no further than its cap, names cut in their field.
    std::vector<uint8_t> unterminated = Reply("", 1, 1);
    // Fills the 256-byte name field, which starts after the first four bytes, so that no
    // terminator is left in it. The list has to end the string itself, which is why the name reads
    // back as 255 characters and not 256.
    std::memset(unterminated.data() + 4, 'N', 256);
    for (uint32_t k = 0; k < 1000; ++k)
        list.Receive(unterminated.data(), 272, 0x0B000000u + k, 0);
    // An assertion that stops the test, since the next line reads the first entry. The thousand
    // senders differ in address, so it is the cap that limits the list and not the merging of
    // repeats.
    ASSERT_EQ(list.Servers().size(), static_cast<size_t>(CServerBrowserList::kMaxServers));
    EXPECT_EQ(std::strlen(list.Servers()[0].reply.name), 255u);
}

// The client, the host, the interface and the two session flags are globals that outlive a test,
// so SetUp and TearDown both put them back. A test brings its own Session as the host and drives
// it with Frame; g_MultiplayerClientGame is the player at this machine.
class SessionScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        g_IsHosting = g_IsNetworkClient = false;
        g_CreateSessionCarSelection = nullptr;  // an application made by another test wires it
        g_LoadCarAssetsCallback = nullptr;
        g_MultiplayerClientGame.hooks = SessionClientHooks{};
        g_MultiplayerClientGame.hooks.profileName = [] { return std::string("Ana"); };
        // Keeps the flag in step with the connection. Frame reads it to decide whether the client
        // is updated, so without this hook a connected client would never hear the host's answer.
        g_MultiplayerClientGame.hooks.connectedChanged = [](bool c) { g_IsNetworkClient = c; };
        // Asks whichever lobby has installed its hook, and answers no while none has, so the
        // client can put the question before a lobby exists.
        g_MultiplayerClientGame.hooks.lobbyOnTop = [] { return g_SessionLobbyHooks.isLobbyOnTop && g_SessionLobbyHooks.isLobbyOnTop(); };
    }
    void TearDown() override
    {
        // The interface goes first, while the session its screens work with is still there. The
        // client then disconnects with its hooks still set, so what it reports on the way out
        // still has somewhere to go, and the flags are cleared last so that nothing before can
        // leave them set.
        g_UserInterface.Restart();
        g_MultiplayerClientGame.Disconnect();
        g_MultiplayerClientGame.hooks = SessionClientHooks{};
        g_MultiplayerHost.Shutdown();
        g_IsHosting = g_IsNetworkClient = false;
    }
    // A frame as the game runs it: the session, then the interface.
    void Frame(Session& s)
    {
        s.Frame();
        if (g_IsNetworkClient)
            g_MultiplayerClientGame.Update();
        g_UserInterface.Update(0.016f);
    }
};

TEST_F(SessionScreens, JoinScreenShowsTheHostsReasonAndJoinsWithTheRightPassword)
{
    Session s;
    s.host.SetPassword("pw", true);
    auto* join = new CJoinGameScreen;
    g_UserInterface.AddScreen(join, nullptr);
    // An update of no length opens the added screen, so that its children can be found and filled
    // in.
    g_UserInterface.Update(0.0f);
    // On the join screen child 1 is the address, 3 the port and 4 the password, while 2 is the
    // line that tells the player how the attempt goes. The other join tests use the same numbers.
    join->GetChildById(1)->SetText("127.0.0.1");
    join->GetChildById(3)->SetText(std::to_string(s.port).c_str());
    join->GetChildById(4)->SetText("wrong");
    join->OnAccept();
    EXPECT_STREQ(join->GetChildById(2)->GetText(), "Connecting...");
    join->OnAccept();  // again while connecting: nothing more
    // Both states have to pass: reaching the host ends the connecting, but the verdict on the
    // password comes later, while the screen waits. The frame limit makes a lost answer fail the
    // checks below instead of hanging the test.
    for (int k = 0; k < 200 && (join->IsConnecting() || join->IsWaiting()); ++k)
        Frame(s);
    EXPECT_STREQ(join->GetChildById(2)->GetText(), "Connection was rejected, You supplied the wrong password.");
    EXPECT_FALSE(g_IsNetworkClient);

    join->GetChildById(4)->SetText("pw");
    // The same screen tries again with only the password changed, so a rejection must leave it
    // ready for another attempt with its address and port intact.
    join->OnAccept();
    for (int k = 0; k < 200 && !join->IsClosed(); ++k)
        Frame(s);
    EXPECT_TRUE(join->IsClosed());
    EXPECT_TRUE(g_MultiplayerClientGame.HasJoined());
    Frame(s);
    EXPECT_NE(dynamic_cast<CMultiplayerHubScreen*>(g_UserInterface.GetTopScreen()), nullptr)
        << "no car selection yet: the lobby opens";
}

TEST_F(SessionScreens, AJoinedPlayerWaitsBehindTheLoadingScreenWhileTheCarsLoad)
{
    CDrivingGameApp app;  // the loading step is the application's
    // Declared after the application, so it is destroyed before it, and it also runs when an
    // assertion leaves the test early. The loader, the callback and the car definitions are global
    // and would otherwise reach the next test.
    struct Uninstall {
        ~Uninstall()
        {
            CCarDefinition::SetMeshLoader(nullptr);
            g_LoadCarAssetsCallback = nullptr;
            DeleteCarDefinitions();
        }
    } uninstall;
    InstallCarAssetLoading();
    // Four cars make each one a quarter of the progress, which gives the steps of 25 expected
    // below.
    for (const char* name : {"A", "B", "C", "D"})
        fixtures::AddCar(name);
    Session s;
    auto* join = new CJoinGameScreen;
    g_UserInterface.AddScreen(join, nullptr);
    g_UserInterface.Update(0.0f);
    join->GetChildById(1)->SetText("127.0.0.1");
    join->GetChildById(3)->SetText(std::to_string(s.port).c_str());
    join->OnAccept();
    for (int k = 0; k < 200 && !join->IsClosed(); ++k)
        Frame(s);
    ASSERT_TRUE(g_MultiplayerClientGame.HasJoined());
    std::vector<int> progress;
    for (int k = 0; k < 20; ++k) {
        Frame(s);
        auto* loading = dynamic_cast<CLoadingScreen*>(g_UserInterface.GetTopScreen());
        if (!loading)
            break;
        // Notes a value only when it changes, so a frame without progress adds nothing, but two
        // cars loaded in one frame would skip a value, such as 25 straight to 75, and fail the
        // comparison. The loop ends when another screen is on top.
        if (progress.empty() || progress.back() != loading->GetProgress())
            progress.push_back(loading->GetProgress());
    }
    EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100})) << "one car a frame, then the car choice";
    EXPECT_NE(dynamic_cast<CMultiplayerHubScreen*>(g_UserInterface.GetTopScreen()), nullptr);
}

TEST_F(SessionScreens, JoinScreenSaysWhenNothingAnswers)
{
    auto* join = new CJoinGameScreen;
    g_UserInterface.AddScreen(join, nullptr);
    g_UserInterface.Update(0.0f);
    join->GetChildById(1)->SetText("127.0.0.1");
    join->GetChildById(3)->SetText(std::to_string(FreeTcpPort()).c_str());
    join->OnAccept();
    // There is no Session here and the port has no listener, so the interface is updated directly.
    // One update is enough for the attempt to fail and the screen to say so.
    g_UserInterface.Update(0.016f);
    EXPECT_STREQ(join->GetChildById(2)->GetText(), "Failed to connect...");
    EXPECT_FALSE(g_IsNetworkClient);
}

TEST_F(SessionScreens, HostScreenSwitchWrapsAndAPortInUseFails)
{
    Session other;  // holds its port
    auto* host = new CHostGameScreen;
    g_UserInterface.AddScreen(host, nullptr);
    g_UserInterface.Update(0.0f);
    // The arguments are the control, its new value and its old one. The switch has two values, 0
    // for No and 1 for Yes: stepping down from 0 gives -1, which wraps to Yes, and stepping up
    // from 1 gives 2, which wraps to No. The password entry takes input only on Yes.
    host->OnValueChanged(5, -1, 0);
    EXPECT_STREQ(host->GetChildById(4)->GetText(), "Yes");
    EXPECT_TRUE(host->GetChildById(6)->IsInputEnabled());
    host->OnValueChanged(5, 2, 1);
    EXPECT_STREQ(host->GetChildById(4)->GetText(), "No");
    EXPECT_FALSE(host->GetChildById(6)->IsInputEnabled());
    // A port another host is listening on, zero, and one above the 65535 a port can hold. In each
    // case the game must not be left half made, so neither session flag may be set afterwards.
    for (const std::string& port : {std::to_string(other.port), std::string("0"), std::string("70000")}) {
        host->GetChildById(2)->SetText(port.c_str());
        EXPECT_FALSE(host->CreateGame()) << port;
        EXPECT_STREQ(host->GetChildById(3)->GetText(), "Failed to create game.");
        EXPECT_FALSE(g_IsHosting);
        EXPECT_FALSE(g_IsNetworkClient);
    }
}

// Every entry these screens fill in takes the next typed key at the end of its text, as a player
// who opens the screen and types expects; the keys come in as the frame delivers them.
TEST_F(SessionScreens, TypingIntoAFilledEntryCarriesOnAtTheEndOfItsText)
{
    // A reference into the default profile, so the values written here are what the screens read
    // through g_CurrentOptions. The copy below keeps the old ones to put back.
    CGameOptions& options = g_DefaultProfile.m_options;
    const CGameOptions saved = options;
    std::snprintf(options.m_joinAddress, sizeof options.m_joinAddress, "10.0.0.7");
    std::snprintf(options.m_hostGameName, sizeof options.m_hostGameName, "Sunday");
    std::snprintf(options.m_hostPassword, sizeof options.m_hostPassword, "pw");
    options.m_passwordEnabled = 1;
    g_CurrentOptions = &options;
    struct EntryCase {
        const char* name;
        bool        host;
        uint32_t    id;
        const char* typed;  // the text once "9" is typed into it
    };
    // Two rows stand out. The join password starts empty, so the typed 9 is its whole text, while
    // the host's is filled in from the options. The port entries take a sixth digit although
    // 274409 is no valid port: the range is not checked while typing.
    for (const EntryCase& c : {EntryCase{"join address", false, 1, "10.0.0.79"}, EntryCase{"join port", false, 3, "274409"},
                               EntryCase{"join password", false, 4, "9"}, EntryCase{"host name", true, 1, "Sunday9"},
                               EntryCase{"host port", true, 2, "274409"}, EntryCase{"host password", true, 6, "pw9"}}) {
        SCOPED_TRACE(c.name);
        uitest::ResetInterface();
        CBaseScreen* screen = c.host ? static_cast<CBaseScreen*>(new CHostGameScreen) : new CJoinGameScreen;
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        // HandleInput takes the set of keys held at that moment. The empty set afterwards is the
        // release; without it a second press of the same key would look like the first one still
        // held.
        auto press = [](int key) {
            g_UserInterface.HandleInput(uitest::Keys({key}));
            g_UserInterface.HandleInput(uitest::Keys({}));
        };
        // Walks down as a player would, without relying on the order of the entries. Eight presses
        // bound the walk, and the assertion after it catches an entry the arrow keys do not reach.
        for (int k = 0; k < 8 && screen->GetFocusedChildId() != static_cast<int>(c.id); ++k)
            press(uikey::kDown);
        ASSERT_EQ(screen->GetFocusedChildId(), static_cast<int>(c.id)) << "reached with the arrow keys";
        press(10);  // the "9" key
        EXPECT_STREQ(screen->GetChildById(c.id)->GetText(), c.typed);
    }
    options = saved;
}

TEST_F(SessionScreens, LobbyListsPlayersChatAndStatesAndNeverShowsThePassword)
{
    Session s;
    s.host.SetPassword("hunter2", true);
    g_IsHosting = false;
    ASSERT_TRUE(g_MultiplayerClientGame.Connect("127.0.0.1", s.port, "hunter2", nullptr));
    CMultiplayerClientGame& other = s.AddClient("Bo", "hunter2");
    // Waits until this client has joined and also knows of the second player, because the rows
    // checked below come from its own list of persons.
    for (int k = 0; k < 300 && !(g_MultiplayerClientGame.HasJoined() && g_MultiplayerClientGame.Persons().size() == 2); ++k)
        Frame(s);
    ASSERT_EQ(g_MultiplayerClientGame.Persons().size(), 2u);
    auto* lobby = new CMultiplayerHubScreen;
    g_UserInterface.AddScreen(lobby, nullptr);
    for (const char* line : {"one", "two", "three", "four", "five"})
        other.QueueChat(line);
    s.clockMs += 10000;  // the host's chat allowance for five lines
    other.QueuePlayerStatus(PlayerReadyToRace, 0);
    for (int k = 0; k < 100; ++k)
        Frame(s);
    // The eighth row exists although two players are present; rows without a player are kept and
    // show empty text, as the check of row 2 confirms.
    EXPECT_TRUE(lobby->HasChild(lobby->RowLabel(7, 3))) << "the rows are drawn with the screen";
    EXPECT_STREQ(lobby->RowLabel(0, 0)->GetText(), "Ana");
    EXPECT_STREQ(lobby->RowLabel(1, 0)->GetText(), "Bo");
    EXPECT_STREQ(lobby->RowLabel(0, 1)->GetText(), "not chosen");
    EXPECT_STREQ(lobby->RowLabel(0, 2)->GetText(), "Idle");
    EXPECT_STREQ(lobby->RowLabel(1, 2)->GetText(), "Ready To Race");
    EXPECT_STREQ(lobby->RowLabel(0, 3)->GetText(), "NA");
    EXPECT_STREQ(lobby->RowLabel(2, 0)->GetText(), "");
    // Children 20 to 23 hold the last four chat lines with the newest at the bottom, so of the
    // five sent, "one" has scrolled away.
    EXPECT_STREQ(lobby->GetChildById(20)->GetText(), "Bo: two");
    EXPECT_STREQ(lobby->GetChildById(23)->GetText(), "Bo: five");
    // A client sees the host's choice and cannot change it.
    EXPECT_FALSE(lobby->GetChildById(15)->IsVisible());
    EXPECT_FALSE(lobby->GetChildById(17)->IsVisible());
    // Goes through the ids rather than naming the likely labels, so the password would also be
    // found in one added later with an id below 40. Ids without a widget, and widgets without
    // text, are passed over.
    for (int id = 0; id < 40; ++id)
        if (CWidget* w = lobby->GetChildById(static_cast<uint32_t>(id)); w && w->GetText()) {
            EXPECT_EQ(std::strstr(w->GetText(), "hunter2"), nullptr) << id;
        }
}

TEST_F(SessionScreens, ServerBrowserListsRepliesAndJoinsTheChosenHost)
{
    Session s;
    auto* browser = new CServerListScreen;
    // Puts the browser on the session's clock, the one whose time is handed to Heard, so the age
    // of an entry is measured on a single clock.
    browser->nowMs = [&s] { return s.clockMs; };
    g_UserInterface.AddScreen(browser, nullptr);
    g_UserInterface.Update(0.0f);
    ASSERT_NE(browser->List(), nullptr);
    EXPECT_TRUE(browser->HasChild(browser->List()));
    const auto reply = Reply("Friday night", 3, s.port);
    browser->Heard(reply.data(), 272, net::kLoopbackAddress, s.clockMs);
    // The same server heard again refreshes its entry and must not add a second row.
    browser->Heard(reply.data(), 272, net::kLoopbackAddress, s.clockMs);
    ASSERT_EQ(browser->List()->GetRowCount(), 1);
    EXPECT_STREQ(browser->List()->GetCell(0, 0), "Friday night");
    // The address is the one the datagram came from, as the reply itself carries none that Reply
    // fills in; the port to join on does come from the reply. Joining the row therefore reaches
    // the session above.
    EXPECT_STREQ(browser->List()->GetCell(0, 1), "127.0.0.1");
    EXPECT_STREQ(browser->List()->GetCell(0, 2), "no");
    EXPECT_STREQ(browser->List()->GetCell(0, 3), "3 / 8");
    browser->List()->SetSelectedRow(0);
    browser->OnDoubleClick(0);
    EXPECT_STREQ(browser->GetChildById(1)->GetText(), "Connecting...");
    for (int k = 0; k < 300 && !browser->IsClosed(); ++k)
        Frame(s);
    EXPECT_TRUE(browser->IsClosed());
    EXPECT_TRUE(g_MultiplayerClientGame.HasJoined());
}

}  // namespace
