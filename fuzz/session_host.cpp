// Every session message as the host receives it from a player: a peer on a loopback socket
// answers the host's challenge as this game does, then sends the input and closes; the host's own
// update frames and handles it. A fresh host each input, on a clock that only the updates move.
#include <cstdint>
#include <memory>
#include <vector>

#include "game/app/net/MultiplayerHost.h"
#include "platform/net/Socket.h"
#include "tests/game/app/net/SessionLoopbackSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    uint16_t granted = 0;
    net::Startup(net::MakeVersion(2, 2), granted);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t clockMs = 1000;
    auto host = std::make_unique<CMultiplayerHost>();
    host->nowMs = [&clockMs] { return clockMs; };
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        const int candidate = session_test::FreeTcpPort();
        if (host->Listen(candidate, nullptr))
            port = candidate;
    }
    if (port == 0)
        return 0;
    auto frame = [&](session_test::RawPeer& peer) {
        host->Update();
        peer.Poll();
        clockMs += 20;
    };
    {
        session_test::RawPeer peer;
        if (peer.Connect(port)) {
            std::vector<uint8_t> challenge;
            for (int i = 0; i < 200 && !peer.Find(Challenge, challenge); ++i)
                frame(peer);
            if (!challenge.empty()) {
                peer.SendMessage(JoinRequest, session_test::AnswerTo(challenge, ""));
                for (int i = 0; i < 200 && peer.Count(AssignId) == 0 && !peer.closed; ++i)
                    frame(peer);
                peer.Send(std::vector<uint8_t>(data, data + size));
                for (int i = 0; i < 50 && !peer.closed; ++i)
                    frame(peer);
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        host->Update();
    host->Shutdown();
    return 0;
}
