// Ogg Vorbis (the music and the streamed sounds): the stream opened through vorbisfile and
// decoded to its end, at most a few seconds of it.
#include <cstdint>
#include <string>

#include "engine/sound/OggFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("music.ogg", data, size);
    COggFile ogg;
    if (!ogg.Open(path.c_str()))
        return 0;
    (void)ogg.GetFormat();
    uint8_t buffer[16384];
    uint32_t read = 0;
    for (int i = 0; i < 64 && ogg.Read(buffer, sizeof buffer, &read) && read > 0; ++i) {
    }
    return 0;
}
