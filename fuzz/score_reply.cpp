// The score server's reply: a lap sent to a server on a loopback socket that reads the request,
// answers with the input and closes, through the game's own sending function.
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz/Loopback.h"
#include "game/app/frontend/ScoreSubmission.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::LoopbackListener& server = fuzz::SharedListener();
    ScoreServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.salt = "salt";
    settings.timeoutSeconds = 2.0f;
    ScoreEntry entry;
    entry.driverName = "Driver";
    entry.carName = "Car";
    entry.trackName = "Track";
    entry.lapSteps = 4900;
    const std::string request = BuildScoreSubmissionRequest(entry, settings);

    std::thread peer([&] {
        const net::Socket s = server.Accept();
        std::string got;
        char buffer[1024];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const int n = net::Recv(s, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        fuzz::SendAndShut(s, data, size);
        net::Close(s);
    });
    const ScoreSubmissionResult result = SendScoreSubmission(request, settings, nullptr);
    peer.join();
    (void)result;
    return 0;
}
