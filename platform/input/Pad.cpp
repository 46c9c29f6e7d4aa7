/*
 * Reads game controllers through a fixed set of slots and converts them to a pad state with a
 * packet number. ReadPad does the upkeep itself: it updates SDL, closes a detached controller,
 * looks for a free one if the slot is empty, then reads it. Slots therefore fill in the order they
 * are read, not by device index. The slots are globals without a lock, so calls that use them must
 * not overlap on different threads.
 */
#include "platform/input/Pad.h"

#include "platform/input/Input.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace inp {

namespace {

struct PadSlot {
    SDL_GameController* controller = nullptr;
    // The instance id stays the same while the device is connected, whereas its device index can
    // shift as others come and go.
    SDL_JoystickID      id         = -1;
    PadGamepad          last;
    uint32_t            packet     = 0;
};

PadSlot  g_slots[kPadSlots];
uint64_t g_reads = 0;

bool HeldByASlot(SDL_JoystickID id)
{
    return std::any_of(std::begin(g_slots), std::end(g_slots), [id](const PadSlot& s) { return s.controller && s.id == id; });
}

void CloseSlot(PadSlot& slot)
{
    if (slot.controller)
        SDL_GameControllerClose(slot.controller);
    // The packet number restarts at 0 along with the rest.
    slot = PadSlot{};
}

bool FillSlot(PadSlot& slot)
{
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        // Skipping held devices keeps one pad from filling two slots.
        if (SDL_IsGameController(i) != SDL_TRUE || HeldByASlot(SDL_JoystickGetDeviceInstanceID(i)))
            continue;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (!controller)
            continue;
        slot.controller = controller;
        slot.id         = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        return true;
    }
    return false;
}

uint8_t Trigger(SDL_GameController* c, SDL_GameControllerAxis axis)
{
    int32_t v = std::max<int32_t>(SDL_GameControllerGetAxis(c, axis), 0);
    // The division truncates: 16384 gives 127, and 255 needs the full 32767.
    return static_cast<uint8_t>(v * 255 / 32767);
}

int16_t Thumb(SDL_GameController* c, SDL_GameControllerAxis axis, bool flip)
{
    // SDL counts down as positive; pads count up as positive.
    int32_t v = SDL_GameControllerGetAxis(c, axis);
    if (flip)
        v = -v;
    // Negating -32768 gives 32768, which int16_t cannot hold, so it is clamped to 32767.
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

PadGamepad ReadGamepad(SDL_GameController* c)
{
    static constexpr struct { SDL_GameControllerButton button; uint16_t bit; } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDPadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDPadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDPadRight},
        {SDL_CONTROLLER_BUTTON_START, kPadStart},          {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kPadA}, {SDL_CONTROLLER_BUTTON_B, kPadB},
        {SDL_CONTROLLER_BUTTON_X, kPadX}, {SDL_CONTROLLER_BUTTON_Y, kPadY},
    };
    PadGamepad pad;
    for (const auto& b : kButtons)
        if (SDL_GameControllerGetButton(c, b.button))
            pad.wButtons = static_cast<uint16_t>(pad.wButtons | b.bit);
    pad.bLeftTrigger  = Trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    pad.bRightTrigger = Trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    pad.sThumbLX      = Thumb(c, SDL_CONTROLLER_AXIS_LEFTX, false);
    pad.sThumbLY      = Thumb(c, SDL_CONTROLLER_AXIS_LEFTY, true);
    pad.sThumbRX      = Thumb(c, SDL_CONTROLLER_AXIS_RIGHTX, false);
    pad.sThumbRY      = Thumb(c, SDL_CONTROLLER_AXIS_RIGHTY, true);
    return pad;
}

}  // namespace

bool ReadPad(int slotIndex, PadState& out)
{
    // Cleared first, so a failed read leaves a neutral pad.
    out = PadState{};
    if (slotIndex < 0 || slotIndex >= kPadSlots || !IsInitialised())
        return false;
    ++g_reads;
    SDL_GameControllerUpdate();
    PadSlot& slot = g_slots[slotIndex];
    if (slot.controller && SDL_GameControllerGetAttached(slot.controller) != SDL_TRUE)
        CloseSlot(slot);
    if (!slot.controller) {
        if (!FillSlot(slot))
            return false;
        // A controller just opened has not taken its device's state yet: held triggers would
        // read as released.
        SDL_GameControllerUpdate();
    }
    PadGamepad pad = ReadGamepad(slot.controller);
    // The packet number moves only when the state differs from the last read. The comparison is by
    // bytes, so PadGamepad must have no padding.
    if (std::memcmp(&pad, &slot.last, sizeof pad) != 0) {
        slot.last = pad;
        ++slot.packet;
    }
    out.dwPacketNumber = slot.packet;
    out.Gamepad        = pad;
    return true;
}

uint64_t PadReadCount() { return g_reads; }

// A later ReadPad can fill the slots again.
void ClosePads()
{
    for (PadSlot& slot : g_slots)
        CloseSlot(slot);
}

}  // namespace inp
