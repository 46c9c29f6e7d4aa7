// Textures in every format the content uses (DDS with mips and cube faces, DXT1/3/5, TGA, PNG,
// BMP, JPG): the decoder the texture loader calls on a file's bytes. What it accepts must be
// whole: every level inside the decoded bytes.
#include <cstdint>
#include <cstdlib>

#include "platform/gfx/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gfx::Image image;
    if (!gfx::DecodeImage(data, size, image))
        return 0;
    if (image.width == 0 || image.height == 0 || image.levels == 0 || image.faces == 0 ||
        image.offsets.size() != static_cast<size_t>(image.faces) * image.levels)
        std::abort();
    for (size_t offset : image.offsets)
        if (offset >= image.bytes.size())
            std::abort();
    return 0;
}
