#pragma once
// The player's driving inputs of one race step, read from the keyboard, the controllers and the
// pads through the current profile's bindings.

#include <cstdint>
#include <functional>

#include "engine/input/InputManager.h"
#include "game/data/GameOptions.h"

class CCarPhysics;

inline constexpr int     kMaxControlSlots = kNumDeviceConfigs + kNumPadConfigs;  // controllers, then pads
inline constexpr float   kBindingEdge     = 0.25f;  // a binding at least this far down is pressed
inline constexpr uint8_t kKeyPageUp       = 201;
inline constexpr uint8_t kKeyPageDown     = 209;
inline constexpr int32_t kReplaySeekSteps = 10;

// -1..1 for one binding against one snapshot; deadZone on the 0..1000 scale.
float EvaluateBinding(const InputBinding& binding, const InputSnapshot& snapshot, int32_t deadZone);

// Where the control pass reads its devices; the input manager in the game, a script in tests.
class IControlInput {
public:
    virtual ~IControlInput() = default;
    virtual bool PollKeyboard(InputSnapshot& out) = 0;
    virtual int  GetJoystickCount() const = 0;
    virtual bool PollJoystick(InputSnapshot& out, int index) = 0;
    virtual bool PollXInputPad(InputSnapshot& out, int pad) = 0;
    virtual bool HasForceFeedback(int index) const = 0;
};

class CInputManagerControls : public IControlInput {
public:
    explicit CInputManagerControls(CInputManager& input) : m_input(input) {}
    bool PollKeyboard(InputSnapshot& out) override { return m_input.PollKeyboard(out); }
    int  GetJoystickCount() const override { return m_input.GetJoystickCount(); }
    bool PollJoystick(InputSnapshot& out, int index) override { return m_input.PollJoystick(out, index); }
    bool PollXInputPad(InputSnapshot& out, int pad) override { return m_input.PollXInputPad(out, pad); }
    bool HasForceFeedback(int index) const override { return m_input.HasForceFeedback(index); }

private:
    CInputManager& m_input;
};

// The cameras and the replay as the controls see them; both belong to the race step.
struct ControlCameras {
    int32_t*                  activeIndex = nullptr;  // null: no cameras
    int32_t                   count = 0;
    std::function<bool(int32_t)> isReplayOnly;       // empty: none is
};

struct ControlReplay {
    bool                  recording = true;  // false while the replay plays back
    int32_t*              position = nullptr;  // steps; null: no replay
    int32_t               framesRecorded = 0;
    std::function<void()> clearSkidmarksAndParticles;
};

struct PlayerControlOutput {
    float   controllerSteer = 0.0f;  // -1..1, rate limited per controller
    float   keyboardSteer = 0.0f;    // -1, 0 or 1, not yet rate limited
    float   throttle = 0.0f;
    float   brake = 0.0f;
    float   handbrake = 0.0f;
    int32_t gearRequest = 0;  // +1 up, -1 down
    bool    lookBack = false;
    bool    steeringAssist = true;
};

// The snapshots of this and the previous step, for the edges of buttons and keys.
class CPlayerControls {
public:
    // car0 may be null (no rate limiting then).
    PlayerControlOutput Evaluate(IControlInput& input, const CGameOptions& options, CCarPhysics* car0,
                                 const ControlCameras& cameras, const ControlReplay& replay);

    InputSnapshot m_keyboard;
    InputSnapshot m_previousKeyboard;
    InputSnapshot m_slots[kMaxControlSlots];
    InputSnapshot m_previousSlots[kMaxControlSlots];

private:
    bool KeyDown(const InputSnapshot& s, int32_t key) const;
    bool KeyPressed(int32_t key) const;
};
