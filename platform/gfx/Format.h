/*
 * Gives every surface, depth, vertex and index format one 32-bit number, shared by the code that
 * asks about formats and the code that creates them. Plain formats have small fixed numbers, while
 * the compressed ones get theirs from MakeFourCC, which packs four characters into one value. The
 * numbers are part of the contract, so an entry may be added but not renumbered.
 */
#pragma once
// Surface and buffer formats. The numbers are the classic Direct3D 9 ones, so format tables and
// saved numbers map one to one.

#include <cstdint>

namespace gfx {

// The first character lands in the lowest byte: 'D', 'X', 'T', '1' gives 0x31545844. Going through
// uint8_t first stops a negative char from spreading its sign into the higher bytes.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

enum class Format : uint32_t {
    Unknown       = 0,

    R8G8B8        = 20,
    A8R8G8B8      = 21,
    X8R8G8B8      = 22,
    R5G6B5        = 23,
    X1R5G5B5      = 24,
    A1R5G5B5      = 25,
    A4R4G4B4      = 26,
    R3G3B2        = 27,
    A8            = 28,
    A8R3G3B2      = 29,
    X4R4G4B4      = 30,
    A2B10G10R10   = 31,
    A8B8G8R8      = 32,
    X8B8G8R8      = 33,
    G16R16        = 34,
    A2R10G10B10   = 35,
    A16B16G16R16  = 36,
    A8P8          = 40,
    P8            = 41,
    L8            = 50,
    A8L8          = 51,
    A4L4          = 52,
    V8U8          = 60,
    L6V5U5        = 61,
    X8L8V8U8      = 62,
    Q8W8V8U8      = 63,
    V16U16        = 64,
    A2W10V10U10   = 67,

    D16Lockable   = 70,
    D32           = 71,
    D15S1         = 73,
    D24S8         = 75,
    D24X8         = 77,
    D24X4S4       = 79,
    D16           = 80,
    L16           = 81,
    D32FLockable  = 82,
    D24FS8        = 83,

    VertexData    = 100,
    Index16       = 101,
    Index32       = 102,

    Q16W16V16U16  = 110,
    R16F          = 111,
    G16R16F       = 112,
    A16B16G16R16F = 113,
    R32F          = 114,
    G32R32F       = 115,
    A32B32G32R32F = 116,
    CxV8U8        = 117,

    DXT1          = MakeFourCC('D', 'X', 'T', '1'),
    DXT2          = MakeFourCC('D', 'X', 'T', '2'),
    DXT3          = MakeFourCC('D', 'X', 'T', '3'),
    DXT4          = MakeFourCC('D', 'X', 'T', '4'),
    DXT5          = MakeFourCC('D', 'X', 'T', '5'),
};

// One sample each of colour, depth and packed numbers, so a slip stops the build.
static_assert(static_cast<uint32_t>(Format::X8R8G8B8) == 22);
static_assert(static_cast<uint32_t>(Format::D24S8) == 75);
static_assert(static_cast<uint32_t>(Format::DXT1) == 0x31545844u);

}  // namespace gfx
