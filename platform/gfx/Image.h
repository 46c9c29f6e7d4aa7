#pragma once
// Decoded images as textures take them: every face and level in the texture's own memory layout
// (rows top first), faces in the cube order +x, -x, +y, -y, +z, -z, each with its levels.

#include "platform/gfx/Types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gfx {

struct Image {
    Format               format = Format::Unknown;
    uint32_t             width  = 0;
    uint32_t             height = 0;
    uint32_t             levels = 0;
    uint32_t             faces  = 0;  // 1, or 6 for a cube map
    std::vector<uint8_t> bytes;
    std::vector<size_t>  offsets;     // face * levels + level, into bytes

    const uint8_t* Level(uint32_t face, uint32_t level) const { return bytes.data() + offsets[face * levels + level]; }
};

// DDS (2D with mips, cube maps; uncompressed and DXT1/3/5) by its magic, else TGA, PNG, BMP or
// JPG; the latter come as A8R8G8B8 when the file has alpha, else X8R8G8B8. False for anything
// malformed or truncated, with out left empty.
bool DecodeImage(const uint8_t* data, size_t size, Image& out);
bool LoadImageFile(const char* path, Image& out);
bool ReadFileBytes(const char* path, std::vector<uint8_t>& out);

constexpr uint32_t kMaxImageSize = 16384;  // pixels along either side

}  // namespace gfx
