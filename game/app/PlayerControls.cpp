/*
 * Turns one step's device state into driving commands. Evaluate polls the keyboard and the enabled
 * controllers and pads, sets the keyboard's values first, adds each polled device's share on top
 * and clamps the sums at the end. Presses are found by comparing the new snapshots with those kept
 * from the previous call, so the kept ones may be overwritten only after the last comparison.
 * Besides its result, it moves the active camera and the replay position through the pointers it
 * is given.
 */
#include "game/app/PlayerControls.h"

#include <algorithm>
#include <cmath>

#include "game/vehicles/CarPhysics.h"

namespace {

// The analog part: (raw - d) / (R - d) past the dead zone, on either side.
float AnalogValue(float raw, float fullScale, float deadZone)
{
    const float span = fullScale - deadZone;
    if (!(span > 0.0f))
        return 0.0f;  // a dead zone as wide as the axis: nothing gets through
    // Measuring from the dead zone's edge lets the value grow from 0 without a jump: raw 600 of
    // 1000 with a dead zone of 200 gives 400 / 800 = 0.5.
    if (raw > deadZone)
        return (raw - deadZone) / span;
    if (raw < -deadZone)
        return (raw + deadZone) / span;
    return 0.0f;
}

bool InRange(int32_t index, int32_t count) { return index >= 0 && index < count; }

// Indexed by binding type minus DPadUp, so the order must match the enumerators from DPadUp to Y.
constexpr uint16_t kPadButtonBits[] = {
    inp::kPadDPadUp, inp::kPadDPadDown, inp::kPadDPadLeft, inp::kPadDPadRight, inp::kPadStart,
    inp::kPadBack, inp::kPadLeftThumb, inp::kPadRightThumb, inp::kPadLeftShoulder, inp::kPadRightShoulder,
    inp::kPadA, inp::kPadB, inp::kPadX, inp::kPadY,
};

}  // namespace

// Picks the raw value, full scale and scaled dead zone by type, then shapes the analog ones in one
// place below. Buttons, hats and unknown types skip the shaping and give 0 or 1; an index outside
// the device's arrays gives 0.
float EvaluateBinding(const InputBinding& binding, const InputSnapshot& snapshot, int32_t deadZone)
{
    const int32_t type = static_cast<int32_t>(binding.type);
    const DIJOYSTATE& js = snapshot.joystick;
    const inp::PadGamepad& pad = snapshot.pad.Gamepad;
    const float direction = static_cast<float>(binding.direction);

    float raw = 0.0f, fullScale = 1.0f, d = 0.0f;
    bool  analog = true;
    bool  slider = false;
    float v = 0.0f;
    switch (binding.type) {
    case EBindingType::XAxis:     raw = static_cast<float>(js.lX);  fullScale = 1000.0f; d = static_cast<float>(deadZone); break;
    case EBindingType::YAxis:     raw = static_cast<float>(js.lY);  fullScale = 1000.0f; d = static_cast<float>(deadZone); break;
    case EBindingType::ZAxis:     raw = static_cast<float>(js.lZ);  fullScale = 1000.0f; d = static_cast<float>(deadZone); break;
    case EBindingType::XRotation: raw = static_cast<float>(js.lRx); fullScale = 1000.0f; d = static_cast<float>(deadZone); break;
    case EBindingType::YRotation: raw = static_cast<float>(js.lRy); fullScale = 1000.0f; d = static_cast<float>(deadZone); break;
    case EBindingType::ZRotation: raw = static_cast<float>(js.lRz); fullScale = 1000.0f; d = static_cast<float>(deadZone); break;
    case EBindingType::Slider:
        if (!InRange(binding.index, 2))
            return 0.0f;
        raw = static_cast<float>(js.rglSlider[binding.index]);
        fullScale = 1000.0f;
        d = static_cast<float>(deadZone);
        slider = true;
        break;
    case EBindingType::LeftTrigger:
    case EBindingType::RightTrigger:
        raw = static_cast<float>(binding.type == EBindingType::LeftTrigger ? pad.bLeftTrigger : pad.bRightTrigger);
        fullScale = 255.0f;
        // The dead zone is brought from 0..1000 to the trigger's own range: 200 becomes 51, so a
        // raw 153 gives (153 - 51) / 204 = 0.5.
        d = static_cast<float>(deadZone * 255 / 1000);
        break;
    case EBindingType::LeftThumbX:  raw = pad.sThumbLX; fullScale = 32767.0f; d = static_cast<float>(deadZone * 32767 / 1000); break;
    case EBindingType::LeftThumbY:  raw = pad.sThumbLY; fullScale = 32767.0f; d = static_cast<float>(deadZone * 32767 / 1000); break;
    case EBindingType::RightThumbX: raw = pad.sThumbRX; fullScale = 32767.0f; d = static_cast<float>(deadZone * 32767 / 1000); break;
    case EBindingType::RightThumbY: raw = pad.sThumbRY; fullScale = 32767.0f; d = static_cast<float>(deadZone * 32767 / 1000); break;
    case EBindingType::Pov:
        analog = false;
        // The hat must report exactly the bound angle: a diagonal of 4500 matches neither 0 nor
        // 9000.
        v = InRange(binding.index, 4) && js.rgdwPOV[binding.index] == static_cast<uint32_t>(binding.direction) ? 1.0f : 0.0f;
        break;
    case EBindingType::Button:
        analog = false;
        v = InRange(binding.index, 32) && (js.rgbButtons[binding.index] & 0x80) ? 1.0f : 0.0f;
        break;
    default:
        analog = false;
        if (type >= static_cast<int32_t>(EBindingType::DPadUp) && type <= static_cast<int32_t>(EBindingType::Y))
            v = (pad.wButtons & kPadButtonBits[type - static_cast<int32_t>(EBindingType::DPadUp)]) ? 1.0f : 0.0f;
        break;  // unassigned and unknown types give 0
    }

    if (analog) {
        // The direction's sign picks the side of the axis that counts, and the other side is cut
        // to 0. With halfRange the whole travel counts instead: -1 becomes 0, the middle 0.5 and 1
        // stays 1.
        v = direction * AnalogValue(raw, fullScale, d);
        if (slider)
            v = std::max(v, 0.0f);
        else if (binding.halfRange)
            v = (v + 1.0f) / 2.0f;
        else
            v = std::max(v, 0.0f);
    }
    // A thumb stick's -32768 over 32767 goes slightly past 1, so the result is clamped.
    return std::clamp(v, -1.0f, 1.0f);
}

bool CPlayerControls::KeyDown(const InputSnapshot& s, int32_t key) const
{
    return InRange(key, 256) && (s.keys[key] & 0x80) != 0;
}

// True only in the step the key goes down; relies on Evaluate keeping the last keyboard snapshot.
bool CPlayerControls::KeyPressed(int32_t key) const
{
    return KeyDown(m_keyboard, key) && !KeyDown(m_previousKeyboard, key);
}

PlayerControlOutput CPlayerControls::Evaluate(IControlInput& input, const CGameOptions& options, CCarPhysics* car0,
                                              const ControlCameras& cameras, const ControlReplay& replay)
{
    PlayerControlOutput out;
    auto key = [&](EControlAction action) { return options.m_keys[ActionIndex(action)]; };
    // Steps to the next camera, wrapping at the end and passing over replay-only ones when asked.
    // The tries are bounded by the count, so the search ends even if every camera is replay-only.
    auto advanceCamera = [&](bool skipReplayOnly) {
        if (!cameras.activeIndex || cameras.count <= 0)
            return;
        int32_t index = *cameras.activeIndex;
        for (int32_t tries = 0; tries < cameras.count; ++tries) {
            index = (index + 1) % cameras.count;
            if (!skipReplayOnly || !cameras.isReplayOnly || !cameras.isReplayOnly(index))
                break;
        }
        *cameras.activeIndex = index;
    };

    // 1. poll
    const bool keyboardOk = input.PollKeyboard(m_keyboard);
    if (!keyboardOk)
        m_keyboard = InputSnapshot{};  // a failed read holds no keys down
    // The clamp keeps the pads' slots, which follow directly after the controllers, inside the
    // snapshot arrays.
    const int32_t joysticks = std::clamp(input.GetJoystickCount(), 0, kNumDeviceConfigs);
    bool polled[kMaxControlSlots] = {};
    for (int32_t i = 0; i < joysticks; ++i)
        if (options.m_deviceConfigs[i].enabled)
            polled[i] = input.PollJoystick(m_slots[i], i);
    for (int32_t p = 0; p < kNumPadConfigs; ++p)
        if (options.m_padConfigs[p].enabled)
            polled[joysticks + p] = input.PollXInputPad(m_slots[joysticks + p], p);

    // 2. keyboard
    out.throttle = KeyDown(m_keyboard, key(EControlAction::Accelerate)) ? 1.0f : 0.0f;
    out.brake = KeyDown(m_keyboard, key(EControlAction::Brake)) ? 1.0f : 0.0f;
    out.handbrake = KeyDown(m_keyboard, key(EControlAction::Handbrake)) ? 1.0f : 0.0f;
    // Both steering keys held cancel out to 0.
    out.keyboardSteer = (KeyDown(m_keyboard, key(EControlAction::SteerRight)) ? 1.0f : 0.0f) -
                        (KeyDown(m_keyboard, key(EControlAction::SteerLeft)) ? 1.0f : 0.0f);
    const bool keyGearDown = KeyPressed(key(EControlAction::GearDown));
    if (KeyPressed(key(EControlAction::GearUp)))
        out.gearRequest = 1;
    else if (keyGearDown)
        out.gearRequest = -1;
    // While recording, the key skips cameras meant only for the replay.
    if (KeyPressed(key(EControlAction::ChangeCamera)))
        advanceCamera(replay.recording);
    out.lookBack = KeyDown(m_keyboard, key(EControlAction::LookBack));

    // 3. controllers and pads
    for (int32_t slot = 0; slot < joysticks + kNumPadConfigs; ++slot) {
        // A disabled device or a failed poll adds nothing, and its previous snapshot stays as it
        // was.
        if (!polled[slot])
            continue;
        const bool isPad = slot >= joysticks;
        const DeviceInputConfig& config = isPad ? options.m_padConfigs[slot - joysticks] : options.m_deviceConfigs[slot];
        const InputSnapshot& now = m_slots[slot];
        const InputSnapshot& before = m_previousSlots[slot];
        auto value = [&](EControlAction action, int32_t deadZone) {
            return EvaluateBinding(config.Binding(action), now, deadZone);
        };
        // A press is the step in which the value crosses kBindingEdge upwards, from 0.1 to 0.4 for
        // example. The dead zone is 0 here, so the profile's dead zones do not shift that point.
        auto edge = [&](EControlAction action) {
            return EvaluateBinding(config.Binding(action), now, 0) >= kBindingEdge &&
                   EvaluateBinding(config.Binding(action), before, 0) < kBindingEdge;
        };
        const float left = value(EControlAction::SteerLeft, config.deadZoneSteer);
        const float right = value(EControlAction::SteerRight, config.deadZoneSteer);
        const float accelerate = value(EControlAction::Accelerate, config.deadZoneAccelerate);
        const float brake = value(EControlAction::Brake, config.deadZoneBrake);
        const float handbrake = value(EControlAction::Handbrake, config.deadZoneBrake);

        if (edge(EControlAction::ChangeCamera))
            advanceCamera(false);
        if (value(EControlAction::LookBack, 0) > kBindingEdge)
            out.lookBack = true;
        if (edge(EControlAction::GearUp))
            out.gearRequest += 1;
        if (edge(EControlAction::GearDown))
            out.gearRequest -= 1;
        if (keyGearDown)
            out.gearRequest = -1;  // a keyboard down-shift wins
        // One force feedback controller with the assist off turns it off for the whole step;
        // nothing later turns it back on.
        if (!isPad && input.HasForceFeedback(slot) && !config.steeringAssist)
            out.steeringAssist = false;

        out.throttle += accelerate;
        out.brake += brake;
        out.handbrake += handbrake;

        // The curve is applied to the magnitude and the sign put back, because pow of a negative
        // base with a fractional exponent is NaN. With exponent 2, -0.5 becomes -0.25.
        const float s = right - left;
        float shaped = 0.0f;
        if (s > 0.0f)
            shaped = std::pow(s, config.steeringExponent);
        else if (s < 0.0f)
            shaped = -std::pow(-s, config.steeringExponent);
        if (!std::isfinite(shaped))
            shaped = s;  // a damaged exponent in the profile: steer unshaped
        out.controllerSteer += car0 ? car0->RateLimitWheel(shaped, slot, 1.0f) : shaped;
        // Must follow the edge tests: before refers to this same element, so copying earlier would
        // hide every press.
        m_previousSlots[slot] = now;
    }

    // 4.
    out.controllerSteer = std::clamp(out.controllerSteer, -1.0f, 1.0f);
    out.throttle = std::clamp(out.throttle, 0.0f, 1.0f);
    out.brake = std::clamp(out.brake, 0.0f, 1.0f);
    out.handbrake = std::clamp(out.handbrake, 0.0f, 1.0f);

    // 5. seeking through the replay
    if (!replay.recording && replay.position) {
        // For 100 recorded frames the end is 297. Seeking from 290 to 300 passes it and returns to
        // 0, as does seeking back from 5 to -5.
        const int32_t end = 3 * replay.framesRecorded - 3;
        auto wrap = [&] {
            if (*replay.position <= 0 || *replay.position >= end)
                *replay.position = 0;
        };
        // Tests the held key, not the press, so seeking goes on in each step while it is down.
        if (KeyDown(m_keyboard, kKeyPageUp)) {
            *replay.position -= kReplaySeekSteps;
            wrap();
            if (replay.clearSkidmarksAndParticles)
                replay.clearSkidmarksAndParticles();
        }
        if (KeyDown(m_keyboard, kKeyPageDown)) {
            *replay.position += kReplaySeekSteps;
            wrap();
        }
    }

    // Copied last, since KeyPressed compares the two snapshots throughout the step.
    m_previousKeyboard = m_keyboard;
    return out;
}
