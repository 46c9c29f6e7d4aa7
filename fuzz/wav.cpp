// WAV: the RIFF reader over a block of memory (as the unscrambled samples are read) and over a
// file, each read to the end of its "data".
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sound/WavFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

void ReadAll(CWavFile& wav)
{
    uint8_t buffer[4096];
    uint32_t read = 0;
    while (wav.Read(buffer, sizeof buffer, &read) >= 0 && read > 0) {
    }
    if (wav.SeekToData() >= 0)
        (void)wav.Read(buffer, 16, &read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        CWavFile wav;
        if (wav.OpenMemory(std::vector<uint8_t>(data, data + size)) >= 0 && wav.GetFormat())
            ReadAll(wav);
    }
    const std::string path = fuzz::WriteFile("sound.wav", data, size);
    CWavFile wav;
    if (wav.Open(path.c_str(), CWavFile::kRead) >= 0 && wav.GetFormat())
        ReadAll(wav);
    return 0;
}
