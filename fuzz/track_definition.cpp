// Track definitions: "track.txt" of a track folder (whose checked files are all missing, so their
// checksums are 0), as a track and as one of its layouts.
#include <cstdint>
#include <string>

#include "fuzz/FuzzDataFile.h"
#include "fuzz/FuzzSupport.h"
#include "game/data/TrackDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::FreshFolder("track");
    fuzz::WriteFile("track/track.txt.enc", fuzz::DataFileFromInput(data, size));
    for (bool layout : {false, true}) {
        CTrackDefinition track;
        if (track.Load(folder.c_str(), layout))
            (void)track.CheckFiles();
    }
    return 0;
}
