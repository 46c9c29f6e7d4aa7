#pragma once
// What the graphics stack can run, packed like a DirectX version: (major << 16) | (minor << 8) |
// letter, letter 1 for "a". The renderer needs OpenGL 3.3 core, which does everything the
// version-9.0c paths need, so that context answers 0x90003; anything less answers below 9.

#include <cstdint>

namespace sys {

bool QueryGraphicsVersion(uint32_t& version);  // false when no OpenGL context can be made at all

}  // namespace sys
