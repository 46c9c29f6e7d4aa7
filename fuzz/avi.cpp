// The video reader: an AVI file's lists, stream headers and index, then its first frames read and
// decoded into a frame buffer of the stream's size, as the video player does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/video/AviFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("movie.avi", data, size);
    vid::AviFile file;
    if (!file.Open(path))
        return 0;
    const vid::StreamInfo& info = file.Info();
    const vid::BitmapFormat& format = file.Format();
    std::unique_ptr<vid::Decoder> decoder = vid::LocateDecoder(info.handler, format);
    if (!decoder)
        return 0;
    std::vector<uint32_t> pixels(static_cast<size_t>(format.width) * static_cast<size_t>(std::abs(format.height)));
    std::vector<uint8_t> stored;
    const int32_t last = info.start + std::min(info.length, 4) - 1;
    for (int32_t frame = info.start - 1; frame <= last + 1; ++frame)
        if (file.ReadFrame(frame, stored))
            (void)decoder->Decode(stored.data(), stored.size(), pixels.data());
    // Times a player reaches: from before the start to a day of looping.
    for (int64_t ms : {int64_t{-1}, int64_t{0}, int64_t{1000}, int64_t{86400000}})
        (void)file.TimeToSample(ms);
    return 0;
}
