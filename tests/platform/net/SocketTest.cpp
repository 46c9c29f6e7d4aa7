/*
 * Exercises the net socket layer against the running system, over loopback and the machine's own
 * interfaces, and checks return values, error numbers and the notifications it posts. AsyncSelect
 * ties a socket to a message number and a set of events; the layer then queues messages that Pump
 * takes off and decodes into Note records, which Count tallies by socket and event. The fixture
 * keeps a list of open sockets that it closes after each test, so a test that closes a listed
 * socket itself has to take it off the list first. Tests that need no connection use neither
 * fixture nor pump. Waits are bounded in milliseconds, so an expected silence costs its full time.
 */
#include "platform/net/Socket.h"
#include "platform/system/Message.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The number most tests hand to AsyncSelect. Pump drops messages with other numbers, which lets
// the datagram test show that a second number stays separate.
constexpr uint32_t kSocketMessage = sys::kMsgUser + 1;

// One decoded notification. The raw lParam is kept beside the event and error because the socket's
// serial is packed in it too, and the reuse test has to judge an old note after its socket is
// gone.
struct Note {
    net::Socket socket;
    uint16_t    event;
    uint16_t    error;
    intptr_t    lParam;
};

// Runs the message pump for up to `ms`, collecting socket notifications, until `want` have come.
std::vector<Note> Pump(int ms, size_t want = SIZE_MAX, uint32_t message = kSocketMessage)
{
    std::vector<Note> notes;
    // The steady clock keeps a change of the wall clock from stretching or cutting the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // With `want` left at SIZE_MAX the loop runs for the whole time, which is how a test shows
    // that nothing further comes. With a count it returns as soon as that many notes are in, and
    // later ones stay queued for the next call.
    while (notes.size() < want && std::chrono::steady_clock::now() < deadline) {
        sys::Message msg;
        // The peek does not wait and leaves the message queued, so GetMessage is called only when
        // there is something to take and cannot hold the loop past its deadline.
        if (sys::PeekMessage(msg)) {
            sys::GetMessage(msg);
            // A message with another number has already been taken off the queue here, so it is
            // lost to later calls.
            if (msg.message == message)
                notes.push_back(Note{static_cast<net::Socket>(msg.wParam), net::SelectEvent(msg.lParam),
                                     net::SelectError(msg.lParam), msg.lParam});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return notes;
}

int Count(const std::vector<Note>& notes, net::Socket s, uint16_t event)
{
    int n = 0;
    // The comparison adds 1 or 0. Both parts must match, since a listener and the sockets accepted
    // from it can report under the same message number.
    for (const Note& note : notes)
        n += note.socket == s && note.event == event;
    return n;
}

// Holds the sockets a test opens and closes them even when an ASSERT leaves the test early.
// Sockets that come from Accept are not listed by themselves; a test adds them with push_back.
class SocketTest : public ::testing::Test {
protected:
    // Messages left over from an earlier test would otherwise be counted as this one's.
    void SetUp() override { sys::ResetMessageQueue(); }
    void TearDown() override
    {
        // Sockets are closed before the queue is emptied, so notes posted up to the close are
        // thrown away as well.
        for (net::Socket s : m_sockets)
            net::Close(s);
        sys::ResetMessageQueue();
    }

    net::Socket Make(net::SocketType type = net::SocketType::Stream)
    {
        net::Socket s = net::CreateSocket(type);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_NE(s, net::kInvalidSocket);
        m_sockets.push_back(s);
        return s;
    }

    // Must follow a test's own Close of a listed socket. Otherwise TearDown would close the number
    // a second time, and by then it may belong to another socket.
    void Forget(net::Socket s) { std::erase(m_sockets, s); }

    // A listener on a free loopback port.
    net::Socket Listener(uint16_t& port)
    {
        net::Socket s = Make();
        // Port 0 lets the system choose a free port, so tests do not collide over a fixed one.
        // GetSocketName then reads back which port it was.
        EXPECT_EQ(net::Bind(s, net::Address{net::kLoopbackAddress, 0}), 0);
        EXPECT_EQ(net::Listen(s, 8), 0);
        net::Address bound;
        EXPECT_EQ(net::GetSocketName(s, bound), 0);
        port = bound.port;
        return s;
    }

    net::Socket ConnectedClient(uint16_t port)
    {
        net::Socket c = Make();
        // The socket still blocks here, so Connect returns with the outcome. It succeeds before
        // anyone calls Accept, because the system completes the handshake for a listening socket's
        // backlog; that is what lets one thread play both ends.
        EXPECT_EQ(net::Connect(c, net::Address{net::kLoopbackAddress, port}), 0) << net::LastError();
        return c;
    }

    // An accepted pair over loopback, neither reporting.
    void Pair(net::Socket& client, net::Socket& server)
    {
        // The listener stays open until TearDown. It has no AsyncSelect, so Accept blocks and the
        // accepted socket has no events to inherit.
        uint16_t    port = 0;
        net::Socket l    = Listener(port);
        client           = ConnectedClient(port);
        server           = net::Accept(l, nullptr);
        // A failure here leaves Pair but not the calling test, which would go on with an invalid
        // server.
        ASSERT_NE(server, net::kInvalidSocket);
        m_sockets.push_back(server);
    }

    std::vector<net::Socket> m_sockets;
};

TEST(SocketStartup, GrantsTheLowerOfAskedAndOffered)
{
    struct Case {
        // A highest of 0 means the built-in limit: asking for 3.0 is then granted 2.2. With the
        // limit set to 1.1, asking for 2.2 is granted 1.1. Requests below 1.1 are refused and
        // granted 0.
        uint16_t highest, requested;
        int      result;
        uint16_t granted;
    };
    const Case cases[] = {
        {0, net::MakeVersion(2, 2), 0, net::MakeVersion(2, 2)},
        {0, net::MakeVersion(1, 1), 0, net::MakeVersion(1, 1)},
        {0, net::MakeVersion(3, 0), 0, net::MakeVersion(2, 2)},
        {0, net::MakeVersion(2, 0), 0, net::MakeVersion(2, 0)},
        {net::MakeVersion(1, 1), net::MakeVersion(2, 2), 0, net::MakeVersion(1, 1)},
        {0, net::MakeVersion(1, 0), net::kErrVersion, 0},
        {0, net::MakeVersion(0, 9), net::kErrVersion, 0},
    };
    for (const Case& c : cases) {
        net::SetHighestVersion(c.highest);
        // A marker value, so the refused cases show that Startup writes 0 into it rather than
        // leaving it alone.
        uint16_t granted = 0xBEEF;
        int      before  = net::StartupCount();
        EXPECT_EQ(net::Startup(c.requested, granted), c.result) << std::hex << c.requested;
        EXPECT_EQ(granted, c.granted) << std::hex << c.requested;
        if (c.result == 0) {
            EXPECT_EQ(net::StartupCount(), before + 1);
            EXPECT_EQ(net::Cleanup(), 0);
        }
        // Holds for both outcomes: a refused start-up is not counted, and a successful one has
        // been undone by its Cleanup.
        EXPECT_EQ(net::StartupCount(), before);
    }
    // The limit outlives the call that sets it, so it is put back for the tests that follow.
    net::SetHighestVersion(0);
    EXPECT_EQ(net::Cleanup(), net::kSocketError);  // more cleanups than start-ups
    EXPECT_EQ(net::LastError(), net::kErrInvalid);
}

TEST(SocketAddresses, DottedTextOnly)
{
    struct Case {
        const char* text;
        bool        ok;
        uint32_t    ip;
    };
    const Case cases[] = {{"127.0.0.1", true, 0x7F000001}, {"255.255.255.255", true, 0xFFFFFFFF},
                          {"10.1.2.3", true, 0x0A010203},  {"0.0.0.0", true, 0},
                          {"256.1.1.1", false, 0},         {"1.2.3", false, 0},
                          {"localhost", false, 0},         {"", false, 0},
                          {nullptr, false, 0},             {"1.2.3.4 ", false, 0}};
    for (const Case& c : cases) {
        uint32_t ip = 0;
        EXPECT_EQ(net::ParseAddress(c.text, ip), c.ok) << (c.text ? c.text : "null");
        if (c.ok) {
            EXPECT_EQ(ip, c.ip);
            // Formatting must give back the very text that was parsed.
            EXPECT_EQ(net::FormatAddress(ip), c.text);
        }
    }
    // Dotted text given as a host name comes back as its single address. The list still holds it
    // when the failing lookups run, so the last check shows that they clear it.
    std::vector<uint32_t> found;
    ASSERT_TRUE(net::ResolveHost("10.9.8.7", found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], 0x0A090807u);
    EXPECT_FALSE(net::ResolveHost("", found));
    EXPECT_FALSE(net::ResolveHost(nullptr, found));
    EXPECT_TRUE(found.empty());
}

TEST(SocketAddresses, OwnAddressesAreTheUpInterfacesLoopbackOnlyWhenAlone)
{
    constexpr uint32_t kLan = 0xC0A80105, kWifi = 0x0A000007, kLinkLocal = 0xA9FE0102, kLoop2 = 0x7F000101;
    struct Case {
        const char*                        name;
        // Each entry is an address, whether the interface is up, and whether it is loopback.
        std::vector<net::InterfaceAddress> interfaces;
        std::vector<uint32_t>              own;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"loopback only", {{net::kLoopbackAddress, true, true}}, {net::kLoopbackAddress}},
        {"loopback first in the list, then a network",
         {{net::kLoopbackAddress, true, true}, {kLan, true, false}}, {kLan}},
        {"two networks keep their order",
         {{kWifi, true, false}, {net::kLoopbackAddress, true, true}, {kLan, true, false}}, {kWifi, kLan}},
        {"a network that is down is not ours to offer",
         {{net::kLoopbackAddress, true, true}, {kLan, false, false}}, {net::kLoopbackAddress}},
        {"everything down", {{net::kLoopbackAddress, false, true}, {kLan, false, false}}, {}},
        {"one address on two interfaces once", {{kLan, true, false}, {kLan, true, false}}, {kLan}},
        {"two loopback addresses", {{net::kLoopbackAddress, true, true}, {kLoop2, true, true}},
         {net::kLoopbackAddress, kLoop2}},
        {"link-local counts", {{kLinkLocal, true, false}}, {kLinkLocal}},
    };
    for (const Case& c : cases) {
        // Starts with a stray entry, so the result has to replace the list's contents rather than
        // add to them, even when nothing is found.
        std::vector<uint32_t> own = {0xDEADBEEF};
        net::PickOwnAddresses(c.interfaces, own);
        EXPECT_EQ(own, c.own) << c.name;
    }
}

// Against the interfaces themselves: no host name, no name service.
TEST(SocketAddresses, OwnAddressesComeFromTheInterfaces)
{
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    std::vector<uint32_t> networks, loopbacks;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the null check has to come before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        // The system stores the address in network byte order, while the net functions use host
        // order.
        uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        ((i->ifa_flags & IFF_LOOPBACK) ? loopbacks : networks).push_back(ip);
    }
    freeifaddrs(list);
    // The same rule as in the table test above: loopback addresses count only when no network
    // interface is up.
    std::vector<uint32_t> expected = networks.empty() ? loopbacks : networks;
    // unique removes only neighbouring duplicates, hence the sort first.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

    std::vector<uint32_t> own = {0xDEADBEEF};
    // A machine with no IPv4 interface up is a valid place to run this; the call must then fail
    // with the network-down error and clear the list.
    if (expected.empty()) {
        EXPECT_FALSE(net::GetHostAddresses(own));
        EXPECT_EQ(net::LastError(), net::kErrNetDown);
        EXPECT_TRUE(own.empty());
        return;
    }
    ASSERT_TRUE(net::GetHostAddresses(own));
    // A copy is sorted because the order of interfaces is not fixed by this test, and own.front()
    // is needed below in the order the layer gave.
    std::vector<uint32_t> sorted = own;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an address twice";
    // Each is this machine's: a socket binds to it, and the first takes a connection, as the host's
    // own player connects to it.
    for (uint32_t ip : own) {
        net::Socket s = net::CreateSocket(net::SocketType::Datagram);
        EXPECT_EQ(net::Bind(s, net::Address{ip, 0}), 0) << net::FormatAddress(ip);
        net::Close(s);
    }
    net::Socket  listener = net::CreateSocket(net::SocketType::Stream);
    net::Socket  client   = net::CreateSocket(net::SocketType::Stream);
    net::Address bound;
    // Listening on any address lets the connection arrive through whichever address is first in
    // the list.
    ASSERT_EQ(net::Bind(listener, net::Address{net::kAnyAddress, 0}), 0);
    ASSERT_EQ(net::Listen(listener, 1), 0);
    ASSERT_EQ(net::GetSocketName(listener, bound), 0);
    EXPECT_EQ(net::Connect(client, net::Address{own.front(), bound.port}), 0) << net::LastError();
    net::Close(client);
    net::Close(listener);
}

TEST_F(SocketTest, ErrorsKeepTheirWinsockNumbers)
{
    // Nothing to read on a non-blocking socket.
    net::Socket client = 0, server = 0;
    Pair(client, server);
    // Without this the Recv below would wait for data that is not coming.
    ASSERT_EQ(net::SetNonBlocking(server, true), 0);
    char buffer[16];
    EXPECT_EQ(net::Recv(server, buffer, sizeof buffer), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrWouldBlock);

    // A port with nobody listening.
    uint16_t    port = 0;
    // Opening and closing a listener yields a port number that was free a moment ago and now has
    // nobody behind it.
    net::Socket l    = Listener(port);
    net::Close(l);
    Forget(l);
    net::Socket refused = Make();
    EXPECT_EQ(net::Connect(refused, net::Address{net::kLoopbackAddress, port}), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrConnRefused);

    // A port already listened on.
    net::Socket first = Listener(port);
    (void)first;
    // The first listener holds the port on loopback only, but binding the same port on any address
    // overlaps it and must fail too.
    net::Socket second = Make();
    EXPECT_EQ(net::Bind(second, net::Address{net::kAnyAddress, port}), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrAddrInUse);

    // The peer resets: the receive says reset, a send afterwards does not raise a signal.
    ASSERT_EQ(net::SetLinger(client, true, 0), 0);
    net::Close(client);
    Forget(client);
    // Blocking again, so Recv waits for the reset if it has not arrived yet instead of reporting
    // that it would block.
    ASSERT_EQ(net::SetNonBlocking(server, false), 0);
    EXPECT_EQ(net::Recv(server, buffer, sizeof buffer), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrConnReset);
    int sent = net::Send(server, "x", 1);
    EXPECT_EQ(sent, net::kSocketError);
    // The reset has already been handed out by Recv, so the send may name either error.
    EXPECT_TRUE(net::LastError() == net::kErrConnAborted || net::LastError() == net::kErrConnReset) << net::LastError();

    // A blocking receive that waits past its timeout.
    net::Socket quietClient = 0, quietServer = 0;
    Pair(quietClient, quietServer);
    // The pair is open and silent, so the timeout is the only thing that ends this blocking
    // receive.
    ASSERT_EQ(net::SetReceiveTimeout(quietServer, 20), 0);
    EXPECT_EQ(net::Recv(quietServer, buffer, sizeof buffer), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrTimedOut);

    EXPECT_EQ(net::Recv(net::kInvalidSocket, buffer, 1), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrNotSocket);
    EXPECT_EQ(net::Accept(net::kInvalidSocket, nullptr), net::kInvalidSocket);
}

TEST_F(SocketTest, BufferSizesReadBackAsSetUpToTheSystemCap)
{
    net::Socket s = Make();
    ASSERT_EQ(net::SetReceiveBufferSize(s, 8192), 0);
    ASSERT_EQ(net::SetSendBufferSize(s, 16384), 0);
    int rcv = 0, snd = 0;
    ASSERT_EQ(net::GetReceiveBufferSize(s, rcv), 0);
    ASSERT_EQ(net::GetSendBufferSize(s, snd), 0);
    // Linux itself reports twice the size that was set, so the exact match requires the layer to
    // give back the caller's own figure.
    EXPECT_EQ(rcv, 8192);
    EXPECT_EQ(snd, 16384);
    ASSERT_EQ(net::SetReceiveBufferSize(s, 1 << 30), 0);  // far past any cap: capped, still accepted
    ASSERT_EQ(net::GetReceiveBufferSize(s, rcv), 0);
    EXPECT_GT(rcv, 8192);
    EXPECT_LT(rcv, 1 << 30);
}

TEST_F(SocketTest, DatagramsCarryTheirSenderAndTooLongOnesAreReported)
{
    net::Socket a = Make(net::SocketType::Datagram), b = Make(net::SocketType::Datagram);
    // The sender is bound as well, so that its port is known and can be compared with the one the
    // receiver sees.
    ASSERT_EQ(net::Bind(a, net::Address{net::kLoopbackAddress, 0}), 0);
    ASSERT_EQ(net::Bind(b, net::Address{net::kLoopbackAddress, 0}), 0);
    net::Address aAddr, bAddr;
    ASSERT_EQ(net::GetSocketName(a, aAddr), 0);
    ASSERT_EQ(net::GetSocketName(b, bAddr), 0);
    EXPECT_EQ(net::SetBroadcast(a, true), 0);

    ASSERT_EQ(net::SendTo(a, "hello", 5, bAddr), 5);
    // Zeroed, so the five bytes of "hello" are followed by a terminator for the string comparison.
    char         buffer[8] = {};
    net::Address from;
    ASSERT_EQ(net::RecvFrom(b, buffer, sizeof buffer, &from), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(from.ip, net::kLoopbackAddress);
    EXPECT_EQ(from.port, aAddr.port);

    ASSERT_EQ(net::SendTo(a, "0123456789", 10, bAddr), 10);
    // Ten bytes into room for four: the call fails, yet the first four bytes are delivered. Only
    // those are compared, since buffer[4] still holds the "o" of "hello".
    EXPECT_EQ(net::RecvFrom(b, buffer, 4, &from), net::kSocketError);
    EXPECT_EQ(net::LastError(), net::kErrMsgSize);
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_F(SocketTest, ListenerReportsAcceptOncePerAccept)
{
    uint16_t    port = 0;
    net::Socket l    = Listener(port);
    // Asks for more events than a listener can have; only accept notes may come of it. The call
    // also makes the socket non-blocking, which the Accept below relies on.
    ASSERT_EQ(net::AsyncSelect(l, nullptr, kSocketMessage, net::kFdRead | net::kFdAccept | net::kFdConnect | net::kFdClose), 0);
    EXPECT_TRUE(Pump(30).empty());
    EXPECT_EQ(net::Accept(l, nullptr), net::kInvalidSocket);  // non-blocking now
    EXPECT_EQ(net::LastError(), net::kErrWouldBlock);

    ConnectedClient(port);
    ConnectedClient(port);
    // Waits the whole time rather than for one note, so that a second report would be seen.
    std::vector<Note> notes = Pump(100);
    EXPECT_EQ(Count(notes, l, net::kFdAccept), 1);  // two waiting, one report until accepted
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].error, 0);

    net::Address peer;
    // Accepting arms the report again, and as the other client is still waiting a new note
    // follows. After the second Accept none is left and the listener falls silent.
    net::Socket  first = net::Accept(l, &peer);
    ASSERT_NE(first, net::kInvalidSocket);
    m_sockets.push_back(first);
    EXPECT_EQ(peer.ip, net::kLoopbackAddress);
    notes = Pump(100, 1);
    EXPECT_EQ(Count(notes, l, net::kFdAccept), 1);  // the second one
    net::Socket second = net::Accept(l, nullptr);
    ASSERT_NE(second, net::kInvalidSocket);
    m_sockets.push_back(second);
    notes = Pump(30);
    EXPECT_EQ(Count(notes, l, net::kFdAccept), 0);
}

TEST_F(SocketTest, AcceptedSocketReportsReadUntilReadAndCloseOnceAfterTheData)
{
    uint16_t    port = 0;
    net::Socket l    = Listener(port);
    // The server socket below gets no AsyncSelect of its own; its read and close notes come from
    // the events and message number set here on the listener.
    ASSERT_EQ(net::AsyncSelect(l, nullptr, kSocketMessage, net::kFdRead | net::kFdAccept | net::kFdConnect | net::kFdClose), 0);
    net::Socket client = ConnectedClient(port);
    ASSERT_EQ(Pump(200, 1).size(), 1u);
    net::Socket server = net::Accept(l, nullptr);
    ASSERT_NE(server, net::kInvalidSocket);
    m_sockets.push_back(server);

    // Eight bytes in two sends, but one read note: no further one is posted until the program
    // receives.
    ASSERT_EQ(net::Send(client, "abcdef", 6), 6);
    ASSERT_EQ(net::Send(client, "gh", 2), 2);
    std::vector<Note> notes = Pump(100);
    EXPECT_EQ(Count(notes, server, net::kFdRead), 1);
    EXPECT_EQ(Count(notes, server, net::kFdWrite), 0);  // not asked for

    char buffer[16] = {};
    // Takes three of the eight bytes. The Recv arms the read note again, and the five bytes left
    // cause it at once.
    ASSERT_EQ(net::Recv(server, buffer, 3), 3);  // part of it: reported again
    notes = Pump(100, 1);
    EXPECT_EQ(Count(notes, server, net::kFdRead), 1);

    net::Close(client);
    Forget(client);
    // The client is gone but five bytes are unread, so the close is held back until the Recv below
    // has taken them.
    notes = Pump(60);
    EXPECT_EQ(Count(notes, server, net::kFdClose), 0);  // data first
    ASSERT_EQ(net::Recv(server, buffer, sizeof buffer), 5);
    notes = Pump(200, 1);
    ASSERT_EQ(Count(notes, server, net::kFdClose), 1);
    EXPECT_EQ(notes.back().error, 0);
    EXPECT_EQ(Count(Pump(50), server, net::kFdClose), 0);  // once
    // An orderly end reads as 0 bytes, not as an error, and can still be read after the close
    // note.
    EXPECT_EQ(net::Recv(server, buffer, sizeof buffer), 0);
}

// The system hands a closed socket's number to the next socket at once; a note about the old one
// that was already taken off the queue must not be read as news of the new one.
TEST_F(SocketTest, ANumberHandedOutAgainComesWithANewSerialThatItsNotesCarry)
{
    uint16_t    port = 0;
    net::Socket l    = Listener(port);
    ASSERT_EQ(net::AsyncSelect(l, nullptr, kSocketMessage, net::kFdRead | net::kFdAccept | net::kFdClose), 0);
    net::Socket client = ConnectedClient(port);
    ASSERT_EQ(Pump(200, 1).size(), 1u);
    const net::Socket server = net::Accept(l, nullptr);
    ASSERT_NE(server, net::kInvalidSocket);
    const uint32_t first = net::SocketSerial(server);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, net::SocketSerial(client));

    net::Close(client);
    Forget(client);
    std::vector<Note> notes = Pump(200, 1);
    ASSERT_EQ(Count(notes, server, net::kFdClose), 1);
    // Kept past the socket's life, to stand for a note already taken off the queue.
    const intptr_t oldClose = notes.back().lParam;
    EXPECT_EQ(net::SelectSerial(oldClose), first);
    EXPECT_TRUE(net::NoteIsAbout(server, oldClose));
    client = Make();  // made while the number is still taken, so the accept below gets it
    // The system gives out the lowest free number. Say the listener is 3, the client 4 and the
    // server 5: the closed client's 4 goes to the new client, so closing 5 leaves it as the lowest
    // free number for the next Accept. No Forget is needed, since this server was not put on the
    // list.
    net::Close(server);
    EXPECT_EQ(net::SocketSerial(server), 0u) << "a closed number has no serial";
    ASSERT_EQ(net::Connect(client, net::Address{net::kLoopbackAddress, port}), 0);
    ASSERT_EQ(Pump(200, 1).size(), 1u);
    const net::Socket again = net::Accept(l, nullptr);
    ASSERT_EQ(again, server) << "the system did not hand the number out again";
    m_sockets.push_back(again);
    EXPECT_NE(net::SocketSerial(again), first);
    EXPECT_FALSE(net::NoteIsAbout(again, oldClose)) << "the old socket's close read as the new one's";
    // The same event is accepted once it carries the current serial, so it was the serial that
    // ruled out the old note. A note built without one matches by socket number alone.
    EXPECT_TRUE(net::NoteIsAbout(again, net::MakeSelectParam(net::kFdClose, 0, net::SocketSerial(again))));
    EXPECT_TRUE(net::NoteIsAbout(again, net::MakeSelectParam(net::kFdClose, 0))) << "an untold serial is taken";

    net::Close(client);
    Forget(client);
    notes = Pump(200, 1);
    ASSERT_EQ(Count(notes, again, net::kFdClose), 1);
    EXPECT_EQ(net::SelectSerial(notes.back().lParam), net::SocketSerial(again));
}

TEST_F(SocketTest, ResetConnectionClosesWithTheResetError)
{
    net::Socket client = 0, server = 0;
    Pair(client, server);
    ASSERT_EQ(net::AsyncSelect(server, nullptr, kSocketMessage, net::kFdRead | net::kFdClose), 0);
    EXPECT_TRUE(Pump(30).empty());
    ASSERT_EQ(net::SetLinger(client, true, 0), 0);
    net::Close(client);
    Forget(client);
    // Stops at the first note, so the reset has to show up directly as a close carrying the error,
    // with no read note ahead of it.
    std::vector<Note> notes = Pump(200, 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].socket, server);
    EXPECT_EQ(notes[0].event, net::kFdClose);
    EXPECT_EQ(notes[0].error, net::kErrConnReset);
}

TEST_F(SocketTest, WriteIsReportedWhenWritableAndAgainAfterABlockedSend)
{
    net::Socket client = 0, server = 0;
    Pair(client, server);
    ASSERT_EQ(net::SetSendBufferSize(client, 4096), 0);  // a small window on the receiver would stall the drain
    ASSERT_EQ(net::AsyncSelect(client, nullptr, kSocketMessage, net::kFdWrite | net::kFdClose), 0);
    // An already connected socket is writable, so the note comes without a send. It is not
    // repeated while no send has failed for lack of room.
    std::vector<Note> notes = Pump(100, 1);
    ASSERT_EQ(Count(notes, client, net::kFdWrite), 1);
    EXPECT_EQ(Count(Pump(30), client, net::kFdWrite), 0);

    std::vector<char> block(65536, 'z');
    int               sent = 0;
    // AsyncSelect made the client non-blocking, so Send fails once both ends' buffers are full and
    // the loop ends. That failed send is what arms the next write note.
    while (net::Send(client, block.data(), static_cast<int>(block.size())) > 0)
        ++sent;
    ASSERT_EQ(net::LastError(), net::kErrWouldBlock);
    EXPECT_EQ(Count(Pump(30), client, net::kFdWrite), 0);  // still full
    EXPECT_GT(sent, 0);
    // Lets the drain loop below end when nothing is left to read instead of waiting for more.
    ASSERT_EQ(net::SetNonBlocking(server, true), 0);
    std::vector<char> sink(1 << 20);
    int               writes = 0;
    // Draining and pumping alternate because the system moves the client's queued bytes across
    // only as room appears. The first write note ends the loop, and 200 rounds bound it if none
    // comes.
    for (int round = 0; round < 200 && writes == 0; ++round) {
        while (net::Recv(server, sink.data(), static_cast<int>(sink.size())) > 0) {
        }
        writes += Count(Pump(2), client, net::kFdWrite);
    }
    EXPECT_EQ(writes, 1);
}

TEST_F(SocketTest, NonBlockingConnectReportsItsOutcome)
{
    uint16_t    port = 0;
    net::Socket l    = Listener(port);
    (void)l;
    net::Socket c = Make();
    ASSERT_EQ(net::AsyncSelect(c, nullptr, kSocketMessage, net::kFdConnect | net::kFdWrite | net::kFdRead), 0);
    EXPECT_TRUE(Pump(20).empty());  // not connected: nothing to say
    int r = net::Connect(c, net::Address{net::kLoopbackAddress, port});
    // Over loopback the connection may be complete at once or still be under way; both are
    // accepted, since the outcome is read from the notes.
    if (r != 0) {
        EXPECT_EQ(net::LastError(), net::kErrWouldBlock);
    }
    // The order matters: the program hears that it is connected before it hears that it may write.
    std::vector<Note> notes = Pump(200, 2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].event, net::kFdConnect);
    EXPECT_EQ(notes[0].error, 0);
    EXPECT_EQ(notes[1].event, net::kFdWrite);

    net::Socket l2 = Listener(port);
    net::Close(l2);
    Forget(l2);
    net::Socket refused = Make();
    ASSERT_EQ(net::AsyncSelect(refused, nullptr, kSocketMessage, net::kFdConnect | net::kFdWrite | net::kFdClose), 0);
    // The result is ignored because the refusal has to arrive as a connect note. Write and close
    // were asked for as well, and neither may accompany it.
    net::Connect(refused, net::Address{net::kLoopbackAddress, port});
    notes = Pump(200, 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].event, net::kFdConnect);
    EXPECT_EQ(notes[0].error, net::kErrConnRefused);
    EXPECT_TRUE(Pump(30).empty());
}

TEST_F(SocketTest, CancelledAndClosedSocketsReportNothing)
{
    net::Socket client = 0, server = 0;
    Pair(client, server);
    ASSERT_EQ(net::AsyncSelect(server, nullptr, kSocketMessage, net::kFdRead | net::kFdClose), 0);
    // An event set of 0 cancels the selection, so the byte sent next goes unreported.
    ASSERT_EQ(net::AsyncSelect(server, nullptr, 0, 0), 0);
    ASSERT_EQ(net::Send(client, "a", 1), 1);
    EXPECT_TRUE(Pump(40).empty());

    // Selecting again reports the byte that arrived in the meantime: data already waiting counts,
    // not just new arrivals.
    ASSERT_EQ(net::AsyncSelect(server, nullptr, kSocketMessage, net::kFdRead | net::kFdClose), 0);
    EXPECT_EQ(Pump(100, 1).size(), 1u);  // the waiting byte
    net::Close(server);
    Forget(server);
    net::Send(client, "b", 1);  // may fail: the close reset the connection
    EXPECT_TRUE(Pump(40).empty());
}

TEST_F(SocketTest, ANotificationQueuedForAClosedSocketNeverReachesTheOneReusingItsNumber)
{
    uint16_t    port    = 0;
    net::Socket l       = Listener(port);
    net::Socket first   = ConnectedClient(port);
    net::Socket player1 = net::Accept(l, nullptr);
    ASSERT_NE(player1, net::kInvalidSocket);
    ASSERT_EQ(net::AsyncSelect(player1, nullptr, kSocketMessage, net::kFdRead | net::kFdClose), 0);
    net::Socket second = Make();  // made now, so that the next free number is player 1's

    // Player 1 leaves; the close is queued, not yet taken, when the host closes its socket.
    ASSERT_EQ(net::Shutdown(first, net::ShutdownHow::Send), 0);
    sys::Message msg;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Only peeks, so the close note is known to be queued and is still there when the socket is
    // closed.
    while (!sys::PeekMessage(msg) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(msg.message, kSocketMessage);
    ASSERT_EQ(net::SelectEvent(msg.lParam), net::kFdClose);
    ASSERT_EQ(net::Close(player1), 0);

    ASSERT_EQ(net::Connect(second, net::Address{net::kLoopbackAddress, port}), 0);
    net::Socket player2 = net::Accept(l, nullptr);
    // A precondition rather than a result: without the reused number the checks below would show
    // nothing.
    ASSERT_EQ(player2, player1);
    m_sockets.push_back(player2);
    ASSERT_EQ(net::AsyncSelect(player2, nullptr, kSocketMessage, net::kFdRead | net::kFdClose), 0);
    ASSERT_EQ(net::Send(second, "x", 1), 1);
    // A surviving old note would be ahead in the queue and so be the first one returned here, in
    // place of the read.
    std::vector<Note> notes = Pump(100, 1);
    EXPECT_EQ(Count(notes, player2, net::kFdClose), 0);
    EXPECT_EQ(Count(notes, player2, net::kFdRead), 1);
    EXPECT_EQ(Count(Pump(30), player2, net::kFdClose), 0);
}

TEST_F(SocketTest, DatagramSocketReportsWriteAtOnceAndReadPerReceive)
{
    constexpr uint32_t kDiscoveryMessage = sys::kMsgUser + 5;
    net::Socket a = Make(net::SocketType::Datagram), b = Make(net::SocketType::Datagram);
    ASSERT_EQ(net::Bind(b, net::Address{net::kLoopbackAddress, 0}), 0);
    net::Address bAddr;
    ASSERT_EQ(net::GetSocketName(b, bAddr), 0);
    // Connect and close are asked for too, but the socket has no connection; the write note is the
    // only one expected.
    ASSERT_EQ(net::AsyncSelect(b, nullptr, kDiscoveryMessage, net::kFdRead | net::kFdWrite | net::kFdConnect | net::kFdClose), 0);
    std::vector<Note> notes = Pump(100, 1, kDiscoveryMessage);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].event, net::kFdWrite);
    EXPECT_EQ(notes[0].socket, b);

    // Two datagrams are waiting but one read note is due. Each receive takes a single datagram and
    // arms the note again, so the second is announced after the first is taken.
    ASSERT_EQ(net::SendTo(a, "q1", 2, bAddr), 2);
    ASSERT_EQ(net::SendTo(a, "q2", 2, bAddr), 2);
    notes = Pump(100, SIZE_MAX, kDiscoveryMessage);
    ASSERT_EQ(Count(notes, b, net::kFdRead), 1);  // one until received
    char buffer[8];
    EXPECT_EQ(net::RecvFrom(b, buffer, sizeof buffer, nullptr), 2);
    notes = Pump(100, SIZE_MAX, kDiscoveryMessage);
    ASSERT_EQ(Count(notes, b, net::kFdRead), 1);
    EXPECT_EQ(net::RecvFrom(b, buffer, sizeof buffer, nullptr), 2);
    EXPECT_TRUE(Pump(40, SIZE_MAX, kDiscoveryMessage).empty());
    EXPECT_TRUE(Pump(10).empty());  // nothing under the other message
}

}  // namespace
