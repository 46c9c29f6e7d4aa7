// Scrambled files: the whole-file reader, then what the game makes of its two kinds, a sound
// sample (WAV in memory, as the sound system opens it) and the credits text.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Scramble.h"
#include "engine/sound/WavFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("sample.wav.enc", data, size);
    CFileEx file;
    std::vector<uint8_t> bytes;
    if (!file.ReadScrambled(path.c_str(), bytes))
        return 0;
    CWavFile wav;
    if (wav.OpenMemory(std::move(bytes)) >= 0 && wav.GetFormat()) {
        uint8_t buffer[4096];
        uint32_t read = 0;
        while (wav.Read(buffer, sizeof buffer, &read) >= 0 && read > 0) {
        }
    }
    uint8_t* text = nullptr;
    int32_t length = 0;
    if (file.ReadScrambled(path.c_str(), text, length))
        delete[] text;
    return 0;
}
