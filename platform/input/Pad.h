#pragma once
// Game pads: up to four, read by user slot. A slot takes the first attached pad that no other
// slot holds when it is read while empty, so pads plugged in later are found.

#include <cstdint>

namespace inp {

inline constexpr int kPadSlots = 4;

enum PadButton : uint16_t {
    kPadDPadUp = 0x0001, kPadDPadDown = 0x0002, kPadDPadLeft = 0x0004, kPadDPadRight = 0x0008,
    kPadStart = 0x0010, kPadBack = 0x0020, kPadLeftThumb = 0x0040, kPadRightThumb = 0x0080,
    kPadLeftShoulder = 0x0100, kPadRightShoulder = 0x0200, kPadA = 0x1000, kPadB = 0x2000,
    kPadX = 0x4000, kPadY = 0x8000,
};

struct PadGamepad {
    uint16_t wButtons      = 0;  // PadButton bits
    uint8_t  bLeftTrigger  = 0;  // 0..255
    uint8_t  bRightTrigger = 0;
    int16_t  sThumbLX      = 0;  // -32768..32767, up and right positive
    int16_t  sThumbLY      = 0;
    int16_t  sThumbRX      = 0;
    int16_t  sThumbRY      = 0;
};

struct PadState {
    uint32_t dwPacketNumber = 0;  // changes whenever the state does
    PadGamepad Gamepad;
};

bool     ReadPad(int slot, PadState& out);  // false (out zeroed) when no pad is in the slot
uint64_t PadReadCount();                     // reads so far: what an absent pad costs
void     ClosePads();                        // Shutdown does it too

}  // namespace inp
