/*
 * Runs a real host and real clients in one thread over loopback TCP, so a test decides when each
 * of them advances. Session starts the socket library, finds a port the host can listen on, and
 * then steps the host and its clients frame by frame against a clock that the test sets. RawPeer
 * skips the client code: it sends arbitrary bytes, gathers the replies in a buffer, and walks that
 * buffer message by message. For a hand-made join, a test polls until Find yields the challenge,
 * passes it to AnswerTo and sends the result with SendMessage.
 */
#pragma once
// A host and its players in one process on loopback sockets, driven by the game's own updates,
// and a raw peer that speaks whatever bytes a test gives it.

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/app/net/MultiplayerClientGame.h"
#include "game/app/net/MultiplayerHost.h"
#include "game/app/net/SessionMessages.h"
#include "platform/net/Socket.h"

namespace session_test {

// Binding to port 0 makes the system pick a free port, which is read back before the socket
// closes. The port is not reserved afterwards, so another process can take it before the caller
// listens. The socket library must already be started.
inline int FreeTcpPort()
{
    net::Socket s = net::CreateSocket(net::SocketType::Stream);
    net::Bind(s, net::Address{net::kLoopbackAddress, 0});
    net::Address a;
    net::GetSocketName(s, a);
    net::Close(s);
    return a.port;
}

struct Session {
    CMultiplayerHost host;
    uint32_t         clockMs = 1000;
    std::vector<std::unique_ptr<CMultiplayerClientGame>> clients;
    int              port = 0;

    Session()
    {
        uint16_t granted = 0;
        net::Startup(net::MakeVersion(2, 2), granted);
        // The lambda holds this, so a Session has to stay at its address. Nothing here advances
        // clockMs; timeouts pass only when a test raises it.
        host.nowMs = [this] { return clockMs; };
        // A candidate can be lost between the probe and Listen, hence the retries. After 20
        // failures port stays 0.
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            const int candidate = FreeTcpPort();
            if (host.Listen(candidate, nullptr))
                port = candidate;
        }
    }
    ~Session()
    {
        // Clients and host let go of their sockets before the library is cleaned up; the members'
        // own destructors would run only after this body.
        clients.clear();
        host.Shutdown();
        net::Cleanup();
    }

    // The reference stays valid as more clients are added, because the vector moves only the
    // owning pointers.
    CMultiplayerClientGame& AddClient(const char* name, const char* password = "none")
    {
        auto c = std::make_unique<CMultiplayerClientGame>();
        // A copy owned by the hook, since the caller's name pointer may not outlive this call.
        const std::string n = name;
        c->hooks.profileName = [n] { return n; };
        c->hooks.lobbyOnTop = [] { return true; };
        c->Connect("127.0.0.1", port, password, nullptr);
        clients.push_back(std::move(c));
        return *clients.back();
    }

    // One frame of every machine: the host first, then each player, as the game's frame runs them.
    void Frame()
    {
        host.Update();
        for (auto& c : clients)
            c->Update();
        // Gives the loopback traffic a moment to arrive before the next frame reads it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool RunUntil(const std::function<bool()>& done, int frames = 400)
    {
        for (int k = 0; k < frames; ++k) {
            if (done())
                return true;
            Frame();
        }
        // The last frame may be the one that met the condition, so it is tested once more.
        return done();
    }
    void Frames(int n)
    {
        for (int k = 0; k < n; ++k)
            Frame();
    }
};

// Bytes in and out of one TCP connection to the host, with no game code on this side.
struct RawPeer {
    net::Socket          socket = net::kInvalidSocket;
    std::vector<uint8_t> received;
    bool                 closed = false;

    // Through a socket made beforehand (MakeSocket), or a new one.
    bool Connect(int port, int timeoutMs = 1000)
    {
        if (socket == net::kInvalidSocket)
            MakeSocket();
        if (net::ConnectWithTimeout(socket, net::Address{net::kLoopbackAddress, static_cast<uint16_t>(port)},
                                    timeoutMs) != 0)
            return false;
        // Set only after connecting, so that Poll returns once the waiting bytes are drained.
        net::SetNonBlocking(socket, true);
        return true;
    }
    void MakeSocket() { socket = net::CreateSocket(net::SocketType::Stream); }
    ~RawPeer()
    {
        if (socket != net::kInvalidSocket)
            net::Close(socket);
    }
    // Partial sends resume at the first unsent byte. The spin limit ends the loop after about two
    // seconds of refused sends, leaving the rest unsent.
    void Send(const std::vector<uint8_t>& bytes)
    {
        size_t at = 0;
        for (int spins = 0; at < bytes.size() && spins < 10000; ++spins) {
            const int sent = net::Send(socket, bytes.data() + at, static_cast<int>(bytes.size() - at));
            if (sent > 0)
                at += static_cast<size_t>(sent);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    template <typename M>
    void SendMessage(uint8_t type, const M& m)
    {
        std::vector<uint8_t> bytes(1 + static_cast<size_t>(M::kSize));
        bytes[0] = type;
        m.Encode(bytes.data() + 1);
        Send(bytes);
    }
    void Poll()
    {
        uint8_t buffer[65536];
        for (;;) {
            const int got = net::Recv(socket, buffer, sizeof buffer);
            if (got > 0) {
                received.insert(received.end(), buffer, buffer + got);
                continue;
            }
            // Zero bytes is an orderly close. Any other error, such as no data waiting, leaves
            // closed as it was.
            if (got == 0 || net::LastError() == net::kErrConnReset || net::LastError() == net::kErrConnAborted)
                closed = true;
            return;
        }
    }
    // The first message of a type among what arrived so far, parsed in order.
    bool Find(uint8_t type, std::vector<uint8_t>& payload) const
    {
        size_t at = 0;
        while (at < received.size()) {
            const uint8_t t = received[at];
            const size_t  n = static_cast<size_t>(MessagePayloadSize(t));
            // Without a known size the next message cannot be located, and an incomplete tail has
            // to wait for another Poll. The payload argument is then left untouched.
            if (n == 0 || at + 1 + n > received.size())
                return false;
            if (t == type) {
                payload.assign(received.begin() + static_cast<std::ptrdiff_t>(at + 1),
                               received.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
                return true;
            }
            // Skips the type byte and the payload: a challenge of 8 bytes at offset 0 puts the
            // next type at offset 9. Nothing is removed, so repeated calls find the same message.
            at += 1 + n;
        }
        return false;
    }
    int Count(uint8_t type) const
    {
        int    count = 0;
        size_t at = 0;
        while (at < received.size()) {
            const size_t n = static_cast<size_t>(MessagePayloadSize(received[at]));
            if (n == 0 || at + 1 + n > received.size())
                break;
            count += received[at] == type;
            at += 1 + n;
        }
        return count;
    }
};

// Answers the challenge as this game does, with whatever a case changes.
inline JoinRequestMessage AnswerTo(const std::vector<uint8_t>& challengePayload, const char* password)
{
    ChallengeMessage challenge;
    challenge.Decode(challengePayload.data());
    JoinRequestMessage request;
    request.buildWord1 = BuildWord1();
    request.buildWord2 = BuildWord2();
    std::strncpy(request.password, password, sizeof request.password - 1);
    uint32_t words[2] = {static_cast<uint32_t>(challenge.words[0]), static_cast<uint32_t>(challenge.words[1])};
    EncipherJoinWords(words);
    request.challenge[0] = words[0];
    request.challenge[1] = words[1];
    return request;
}

}  // namespace session_test
