#pragma once
// Inside platform/gfx only: the DDS container.

#include "platform/gfx/Image.h"

namespace gfx::detail {

constexpr uint32_t kDdsMagic = 0x20534444u;  // "DDS "

bool DecodeDds(const uint8_t* data, size_t size, Image& out);

}  // namespace gfx::detail
