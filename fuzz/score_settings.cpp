// "scoreserver.ini" in the save folder: the key=value lines read over the build's settings, then
// the request made with what they give.
#include <cstdint>
#include <string>

#include "game/app/frontend/ScoreSubmission.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScoreServerSettings settings;
    ParseScoreServerSettings(std::string(reinterpret_cast<const char*>(data), size), settings);
    ScoreEntry entry;
    entry.driverName = "Driver";
    (void)BuildScoreSubmissionRequest(entry, settings);
    return 0;
}
