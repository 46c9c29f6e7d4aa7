// Every session message as a player's machine receives it: the bytes come from a host on a
// loopback socket, then the host closes, and the client's own update reads, frames and handles
// them until it sees the close.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/Loopback.h"
#include "game/app/net/MultiplayerClientGame.h"
#include "game/app/net/SessionMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::LoopbackListener& listener = fuzz::SharedListener();
    auto client = std::make_unique<CMultiplayerClientGame>();
    client->hooks.profileName = [] { return std::string("Player"); };
    client->hooks.lobbyOnTop = [] { return true; };
    client->hooks.findCar = [](const char* folder) { return folder[0] == 'c' ? 0 : -1; };
    client->hooks.beginRace = [](const RaceStartMessage& start) { return start.laps % 2 == 1; };
    client->hooks.allowStart = [] {};
    client->hooks.remoteLap = [](int32_t, int32_t) {};
    client->hooks.tooLate = [] {};
    client->hooks.showHudText = [](const char*, float) {};
    if (!client->Connect("127.0.0.1", listener.Port(), "password", nullptr))
        return 0;
    const net::Socket host = listener.Accept();
    fuzz::FeedAndShut(host, data, size, [&] { client->Update(); });
    for (int i = 0; i < 100000 && client->IsConnected(); ++i)
        client->Update();
    client->Disconnect();
    net::Close(host);
    return 0;
}
