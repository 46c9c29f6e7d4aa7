// Font metrics (".dat" beside a font's texture): the loader, then text laid out with them. The
// first eight bytes are the texture's size.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/Font.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Cursor in(data, size);
    const uint32_t width = in.U32() & 0x7FFF;
    const uint32_t height = in.U32() & 0x7FFF;
    const std::vector<uint8_t> metrics = in.Rest();
    const std::string path = fuzz::WriteFile("font.dat", metrics);
    CBitmapFont font("font.tga");
    if (!font.LoadMetrics(path.c_str(), width, height))
        return 0;
    // Every character the metrics map, and a line break, measured as the interface measures labels.
    std::string text;
    for (int c = 1; c < 256; ++c)
        text.push_back(static_cast<char>(c));
    int32_t w = 0, h = 0;
    (void)font.GetTextExtent(text.c_str(), &w, &h, 1, 1, true);
    (void)font.GetTextExtent("Lap 1/3\nBest 01:02.03", &w, &h);
    (void)font.LineHeight();
    return 0;
}
