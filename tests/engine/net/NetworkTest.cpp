/*
 * Runs g_Network's startup, cleanup and listening code on sockets from the net layer, with clients
 * connecting over loopback. The fixture records each socket it makes, and TearDown closes them and
 * resets the highest version, so no test's state reaches the next. Tests that need a listener pass
 * port 0 and learn the port the system chose from GetSocketName. Buffer sizes are read before and
 * after Listen, because it enlarges them on success and must leave them alone on failure.
 */
#include "engine/net/Network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

// The most a socket buffer may grow to here: the system's limit, which Linux doubles.
int SystemCap(const char* file)
{
    std::ifstream in(file);
    long          limit = 0;
    // 0 means no cap could be read, and the caller then expects the full fourfold size.
    if (!(in >> limit))
        return 0;
    // The clamp comes before the cast so that a big limit cannot turn negative. With a 64-bit
    // long, 212992 gives 425984, while 2000000000 doubles to 4000000000 and is cut to 2147483647.
    return static_cast<int>(std::min<long>(limit * 2, 0x7FFFFFFF));
}

struct Buffers {
    int receive = 0;
    int send    = 0;
};

Buffers BuffersOf(net::Socket s)
{
    Buffers b;
    // ASSERT macros need a function returning void, so a failed query is only recorded and the
    // caller still gets a result.
    EXPECT_EQ(net::GetReceiveBufferSize(s, b.receive), 0);
    EXPECT_EQ(net::GetSendBufferSize(s, b.send), 0);
    return b;
}

class NetworkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (net::Socket s : m_sockets)
            net::Close(s);
        net::SetHighestVersion(0);
    }

    net::Socket Make()
    {
        net::Socket s = g_Network.CreateStreamSocket();
        EXPECT_NE(s, net::kInvalidSocket);
        m_sockets.push_back(s);
        return s;
    }

    std::vector<net::Socket> m_sockets;
};

TEST_F(NetworkTest, StartupWantsVersionTwoTwoAndCleansUpOtherwise)
{
    struct Case {
        uint16_t highest;
        bool     ok;
    };
    const Case cases[] = {{0, true},
                          {net::MakeVersion(1, 1), false},
                          {net::MakeVersion(2, 0), false},
                          {net::MakeVersion(2, 1), false},
                          {net::MakeVersion(3, 0), true}};
    for (const Case& c : cases) {
        net::SetHighestVersion(c.highest);
        int before = net::StartupCount();
        EXPECT_EQ(g_Network.Startup(), c.ok) << std::hex << c.highest;
        // A refused start must leave the count as it was; a successful one adds one, which Cleanup
        // takes off again.
        EXPECT_EQ(net::StartupCount(), before + (c.ok ? 1 : 0)) << std::hex << c.highest;
        if (c.ok) {
            EXPECT_TRUE(g_Network.Cleanup());
            EXPECT_EQ(net::StartupCount(), before);
        }
    }
    EXPECT_TRUE(g_Network.Cleanup());  // true even with nothing to end
}

TEST_F(NetworkTest, ListensOnLoopbackAndGrowsTheBuffersFourfold)
{
    ASSERT_TRUE(g_Network.Startup());
    net::Socket s        = Make();
    Buffers     defaults = BuffersOf(s);
    ASSERT_GT(defaults.receive, 0);
    ASSERT_GT(defaults.send, 0);
    ASSERT_TRUE(g_Network.Listen(s, 0, 8));

    Buffers after         = BuffersOf(s);
    int     receiveCap    = SystemCap("/proc/sys/net/core/rmem_max");
    int     sendCap       = SystemCap("/proc/sys/net/core/wmem_max");
    // With a cap of 425984, a default of 16384 is expected to become 65536, but 131072 stops at
    // 425984 instead of reaching 524288.
    int     expectReceive = receiveCap ? std::min(defaults.receive * 4, receiveCap) : defaults.receive * 4;
    int     expectSend    = sendCap ? std::min(defaults.send * 4, sendCap) : defaults.send * 4;
    EXPECT_EQ(after.receive, expectReceive);
    EXPECT_EQ(after.send, expectSend);
    EXPECT_GT(after.receive, defaults.receive);
    EXPECT_GT(after.send, defaults.send);

    // Reachable on loopback, from any local address.
    net::Address bound;
    ASSERT_EQ(net::GetSocketName(s, bound), 0);
    EXPECT_EQ(bound.ip, net::kAnyAddress);
    net::Socket client = Make();
    // The system completes the handshake while the connection waits in the listen queue, so one
    // thread can connect first and accept afterwards.
    ASSERT_EQ(net::Connect(client, net::Address{net::kLoopbackAddress, bound.port}), 0) << net::LastError();
    net::Socket accepted = net::Accept(s, nullptr);
    ASSERT_NE(accepted, net::kInvalidSocket);
    m_sockets.push_back(accepted);
    ASSERT_EQ(net::Send(client, "hi", 2), 2);
    char buffer[4] = {};
    EXPECT_EQ(net::Recv(accepted, buffer, sizeof buffer), 2);
    EXPECT_TRUE(g_Network.Cleanup());
}

TEST_F(NetworkTest, EveryOneOfAHundredClientsConnectingAtOnceIsAccepted)
{
    // The host asks for 8; the session turns away players it has no room for itself, so the
    // system must not leave the rest half-open, sending into nothing.
    constexpr int kClients = 100;
    net::Socket   host     = Make();
    ASSERT_TRUE(g_Network.Listen(host, 0, 8));
    net::Address bound;
    ASSERT_EQ(net::GetSocketName(host, bound), 0);
    // A blocking accept would hang if fewer than 100 clients arrived, and the deadline below would
    // never be checked.
    ASSERT_EQ(net::SetNonBlocking(host, true), 0);
    for (int i = 0; i < kClients; ++i) {
        net::Socket client = Make();
        ASSERT_EQ(net::SetNonBlocking(client, true), 0);
        // A non-blocking connect normally reports would-block while the handshake is still under
        // way; other errors end the test.
        if (net::Connect(client, net::Address{net::kLoopbackAddress, bound.port}) != 0) {
            ASSERT_EQ(net::LastError(), net::kErrWouldBlock);
        }
    }

    // Well inside the second a refused handshake waits before it is tried again.
    int  accepted = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (accepted < kClients && std::chrono::steady_clock::now() < deadline) {
        net::Socket s = net::Accept(host, nullptr);
        if (s == net::kInvalidSocket) {
            ASSERT_EQ(net::LastError(), net::kErrWouldBlock);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        m_sockets.push_back(s);
        ++accepted;
    }
    EXPECT_EQ(accepted, kClients);
}

TEST_F(NetworkTest, PortInUseFailsAndLeavesTheBuffersAlone)
{
    net::Socket first = Make();
    ASSERT_TRUE(g_Network.Listen(first, 0, 8));
    net::Address bound;
    ASSERT_EQ(net::GetSocketName(first, bound), 0);

    net::Socket second   = Make();
    Buffers     defaults = BuffersOf(second);
    EXPECT_FALSE(g_Network.Listen(second, bound.port, 8));
    Buffers after = BuffersOf(second);
    EXPECT_EQ(after.receive, defaults.receive);
    EXPECT_EQ(after.send, defaults.send);

    // Once the first listener is gone the port is free again at once.
    net::Close(first);
    // Dropped from the list before the next Make, because the system may give the third socket the
    // same handle: TearDown would then close it twice, and a later erase would remove both
    // entries.
    std::erase(m_sockets, first);
    net::Socket third = Make();
    EXPECT_TRUE(g_Network.Listen(third, bound.port, 8));
}

TEST_F(NetworkTest, PortsOutOfRangeAndBadSocketsFail)
{
    net::Socket s        = Make();
    Buffers     defaults = BuffersOf(s);
    // Both neighbours of 0..65535 are tried. Cut to 16 bits, 70000 would become the valid port
    // 4464, so the range has to be checked before narrowing.
    for (int port : {-1, 65536, 70000}) {
        EXPECT_FALSE(g_Network.Listen(s, port, 8)) << port;
        Buffers after = BuffersOf(s);
        EXPECT_EQ(after.receive, defaults.receive);
        EXPECT_EQ(after.send, defaults.send);
    }
    EXPECT_FALSE(g_Network.Listen(net::kInvalidSocket, 0, 8));
    net::Address name;
    ASSERT_EQ(net::GetSocketName(s, name), 0);
    EXPECT_EQ(name.port, 0);  // never bound
}

}  // namespace
