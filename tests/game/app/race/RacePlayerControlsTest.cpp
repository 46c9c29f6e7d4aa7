/*
 * Checks how one controller binding becomes a value from 0 to 1, and how a pass over the keyboard,
 * joysticks and pad turns such values into driving, camera and replay commands. The binding tests
 * evaluate a table of made-up snapshots directly. The pass tests put device states into a scripted
 * input, call Step and read either the returned output or the camera index and replay position
 * that the pass changes through pointers. One controls object lives through each test and
 * remembers what was held in the previous step, so presses that act once need a step with the key
 * or button released before they can act again.
 */
#include "game/app/PlayerControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The meaning of index and direction depends on the type: index picks the slider, hat or button,
// while direction is the sign of the wanted half of an axis, or the angle to match for a hat.
InputBinding Bind(EBindingType type, int32_t index = 0, int32_t direction = 1, bool halfRange = false)
{
    InputBinding b;
    b.type = type;
    b.index = index;
    b.direction = direction;
    b.halfRange = halfRange ? 1 : 0;
    return b;
}

// Dead zones scale to each device's own range and round down. With 100, a trigger's is 255 x 100 /
// 1000 = 25, so 25 gives 0 and 26 gives (26 - 25) / (255 - 25) = 1/230; a thumb's is 3276 of
// 32767.
TEST(EvaluateBindingTest, EveryBindingType)
{
    struct Case {
        const char*  name;
        InputBinding binding;
        // In thousandths of the full travel, whatever raw range the device has. Buttons ignore it,
        // as the case with 500 shows.
        int32_t      deadZone;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(InputSnapshot&);
        float        expected;
    };
    // Past the dead zone the rest of the travel is stretched to 0..1: 550 with a dead zone of 100
    // gives (550 - 100) / (1000 - 100) = 0.5. Half range maps the whole travel instead, (value +
    // 1000) / 2000, so a pedal in the centre gives 0.5. The out-of-range slider and button cases
    // set the last valid entry, so an index clamped to the array would be noticed. A dead zone of
    // 1000 leaves no travel to divide by and must give 0.
    const Case cases[] = {
        {"axis inside dead zone", Bind(EBindingType::XAxis), 100, [](InputSnapshot& s) { s.joystick.lX = 100; }, 0.0f},
        {"axis full", Bind(EBindingType::XAxis), 100, [](InputSnapshot& s) { s.joystick.lX = 1000; }, 1.0f},
        {"axis half way past the dead zone", Bind(EBindingType::XAxis), 100, [](InputSnapshot& s) { s.joystick.lX = 550; }, 0.5f},
        {"axis other half", Bind(EBindingType::XAxis), 100, [](InputSnapshot& s) { s.joystick.lX = -800; }, 0.0f},
        {"negative direction, positive half", Bind(EBindingType::YAxis, 0, -1), 0, [](InputSnapshot& s) { s.joystick.lY = 600; }, 0.0f},
        {"negative direction, negative half", Bind(EBindingType::YAxis, 0, -1), 0, [](InputSnapshot& s) { s.joystick.lY = -600; }, 0.6f},
        {"pedal at rest in the centre", Bind(EBindingType::ZAxis, 0, 1, true), 0, [](InputSnapshot& s) { s.joystick.lZ = 0; }, 0.5f},
        {"pedal full travel", Bind(EBindingType::ZAxis, 0, 1, true), 0, [](InputSnapshot& s) { s.joystick.lZ = 1000; }, 1.0f},
        {"pedal released", Bind(EBindingType::ZAxis, 0, 1, true), 0, [](InputSnapshot& s) { s.joystick.lZ = -1000; }, 0.0f},
        {"reversed pedal full travel", Bind(EBindingType::XRotation, 0, -1, true), 0, [](InputSnapshot& s) { s.joystick.lRx = -1000; }, 1.0f},
        {"y rotation", Bind(EBindingType::YRotation), 0, [](InputSnapshot& s) { s.joystick.lRy = 250; }, 0.25f},
        {"z rotation", Bind(EBindingType::ZRotation), 0, [](InputSnapshot& s) { s.joystick.lRz = 750; s.joystick.lX = 1000; }, 0.75f},
        {"slider", Bind(EBindingType::Slider, 1), 0, [](InputSnapshot& s) { s.joystick.rglSlider[1] = 400; }, 0.4f},
        {"slider ignores half range", Bind(EBindingType::Slider, 0, 1, true), 0, [](InputSnapshot& s) { s.joystick.rglSlider[0] = 0; }, 0.0f},
        {"slider negative", Bind(EBindingType::Slider, 0), 0, [](InputSnapshot& s) { s.joystick.rglSlider[0] = -400; }, 0.0f},
        {"slider out of range", Bind(EBindingType::Slider, 2), 0, [](InputSnapshot& s) { s.joystick.rglSlider[1] = 1000; }, 0.0f},
        {"hat at its angle", Bind(EBindingType::Pov, 1, 9000), 0, [](InputSnapshot& s) { s.joystick.rgdwPOV[1] = 9000; }, 1.0f},
        {"hat elsewhere", Bind(EBindingType::Pov, 1, 9000), 0, [](InputSnapshot& s) { s.joystick.rgdwPOV[1] = 18000; }, 0.0f},
        {"hat centred", Bind(EBindingType::Pov, 0, 0), 0, [](InputSnapshot&) {}, 0.0f},
        {"button down", Bind(EBindingType::Button, 3), 500, [](InputSnapshot& s) { s.joystick.rgbButtons[3] = 0x80; }, 1.0f},
        {"button low bits only", Bind(EBindingType::Button, 3), 0, [](InputSnapshot& s) { s.joystick.rgbButtons[3] = 0x7F; }, 0.0f},
        {"button out of range", Bind(EBindingType::Button, 40), 0, [](InputSnapshot& s) { s.joystick.rgbButtons[31] = 0x80; }, 0.0f},
        {"trigger at its dead zone", Bind(EBindingType::LeftTrigger), 100, [](InputSnapshot& s) { s.pad.Gamepad.bLeftTrigger = 25; }, 0.0f},
        {"trigger just above", Bind(EBindingType::LeftTrigger), 100, [](InputSnapshot& s) { s.pad.Gamepad.bLeftTrigger = 26; }, 1.0f / 230.0f},
        {"trigger full", Bind(EBindingType::RightTrigger), 100, [](InputSnapshot& s) { s.pad.Gamepad.bRightTrigger = 255; }, 1.0f},
        {"trigger as half range", Bind(EBindingType::RightTrigger, 0, 1, true), 0, [](InputSnapshot&) {}, 0.5f},
        {"thumb at its dead zone", Bind(EBindingType::LeftThumbX), 100, [](InputSnapshot& s) { s.pad.Gamepad.sThumbLX = 3276; }, 0.0f},
        {"thumb full", Bind(EBindingType::LeftThumbY), 100, [](InputSnapshot& s) { s.pad.Gamepad.sThumbLY = 32767; }, 1.0f},
        {"thumb full the other way, clamped", Bind(EBindingType::RightThumbX, 0, -1), 0, [](InputSnapshot& s) { s.pad.Gamepad.sThumbRX = -32768; }, 1.0f},
        {"right thumb y", Bind(EBindingType::RightThumbY), 0, [](InputSnapshot& s) { s.pad.Gamepad.sThumbRY = 16384; }, 16384.0f / 32767.0f},
        {"dead zone the whole axis", Bind(EBindingType::XAxis), 1000, [](InputSnapshot& s) { s.joystick.lX = 1000; }, 0.0f},
        {"unassigned", Bind(EBindingType::Unassigned), 0, [](InputSnapshot& s) { s.joystick.lX = 1000; s.pad.Gamepad.wButtons = 0xFFFF; }, 0.0f},
        {"unknown type", Bind(static_cast<EBindingType>(29)), 0, [](InputSnapshot& s) { s.pad.Gamepad.wButtons = 0xFFFF; }, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh snapshot for each case, so nothing set by an earlier one leaks in. The centred
        // hat case relies on its defaults: the hat must not start at 0, which would match the
        // bound angle.
        InputSnapshot s;
        c.set(s);
        EXPECT_NEAR(EvaluateBinding(c.binding, s, c.deadZone), c.expected, 1e-5f);
    }

    // Every pad button reads its own bit and no other.
    const uint16_t bits[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                             0x0080, 0x0100, 0x0200, 0x1000, 0x2000, 0x4000, 0x8000};
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        // Relies on the fourteen pad button types following DPadUp in the enum in the same order
        // as the bits above.
        const InputBinding b = Bind(static_cast<EBindingType>(static_cast<int>(EBindingType::DPadUp) + i));
        InputSnapshot s;
        s.pad.Gamepad.wButtons = bits[i];
        EXPECT_EQ(EvaluateBinding(b, s, 0), 1.0f);
        // All bits but the button's own, including the two that no binding type uses. The cast is
        // needed because ~ works on a promoted int.
        s.pad.Gamepad.wButtons = static_cast<uint16_t>(~bits[i]);
        EXPECT_EQ(EvaluateBinding(b, s, 0), 0.0f);
    }
}

// Devices driven by the test: what each poll returns is set before each step.
class ScriptedInput : public IControlInput {
public:
    bool PollKeyboard(InputSnapshot& out) override
    {
        // Replaces the whole snapshot, its joystick and pad parts included.
        out = keyboard;
        return true;
    }
    int  GetJoystickCount() const override { return static_cast<int>(joysticks.size()); }
    // The index must be below GetJoystickCount(), as it is not checked here.
    bool PollJoystick(InputSnapshot& out, int index) override
    {
        // Counted before the failure check, so a failed poll counts as well.
        ++joystickPolls;
        if (failJoystick == index)
            return false;
        out = joysticks[static_cast<size_t>(index)];
        return true;
    }
    bool PollXInputPad(InputSnapshot& out, int pad) override
    {
        // Only pad 0 is connected; the other slots report failure.
        if (pad != 0)
            return false;
        out = pad0;
        return true;
    }
    bool HasForceFeedback(int index) const override { return index == forceFeedbackIndex; }

    // The key stays down until it is set again, over as many steps as the test runs. 0x80 is the
    // same high bit that marks a pressed joystick button.
    void Key(int code, bool down) { keyboard.keys[code] = down ? 0x80 : 0; }

    InputSnapshot              keyboard;
    std::vector<InputSnapshot> joysticks;
    InputSnapshot              pad0;
    // -1 matches no joystick, so by default no poll fails and, below, no device has force
    // feedback.
    int                        failJoystick = -1;
    int                        forceFeedbackIndex = -1;
    int                        joystickPolls = 0;
};

class ControlPassTest : public ::testing::Test {
protected:
    // Clears the bindings of every joystick and pad configuration, so a controller does only what
    // a test binds. The keyboard needs no binding here. The recording flag keeps its default,
    // which the live camera test relies on.
    void SetUp() override
    {
        for (auto& c : m_options.m_deviceConfigs)
            for (auto& b : c.bindings)
                b = InputBinding{};
        for (auto& c : m_options.m_padConfigs)
            for (auto& b : c.bindings)
                b = InputBinding{};
        m_input.joysticks.resize(1);
        // The pass writes through this pointer and the replay position's below, so tests read the
        // results from the fixture's own members.
        m_cameras.activeIndex = &m_camera;
        m_cameras.count = 4;
        // Cameras 1 and 2 stand for the replay-only ones, which leaves 0 and 3 for live driving.
        m_cameras.isReplayOnly = [](int32_t i) { return i == 1 || i == 2; };
        m_replay.position = &m_replayPosition;
        m_replay.framesRecorded = 100;
        m_replay.clearSkidmarksAndParticles = [this] { ++m_cleared; };
    }
    // One pass over the devices. Each call also moves the remembered key and button states on, so
    // an extra call can use up a press.
    PlayerControlOutput Step() { return m_controls.Evaluate(m_input, m_options, nullptr, m_cameras, m_replay); }
    DeviceInputConfig& Joystick() { return m_options.m_deviceConfigs[0]; }
    DeviceInputConfig& Pad() { return m_options.m_padConfigs[0]; }

    CGameOptions    m_options;
    ScriptedInput   m_input;
    CPlayerControls m_controls;
    int32_t         m_camera = 0;
    ControlCameras  m_cameras;
    int32_t         m_replayPosition = 0;
    ControlReplay   m_replay;
    int             m_cleared = 0;
};

TEST_F(ControlPassTest, KeyboardDrives)
{
    m_input.Key(200, true);
    m_input.Key(203, true);
    m_input.Key(57, true);
    m_input.Key(48, true);
    PlayerControlOutput out = Step();
    EXPECT_EQ(out.throttle, 1.0f);
    EXPECT_EQ(out.brake, 0.0f);
    EXPECT_EQ(out.handbrake, 1.0f);
    EXPECT_EQ(out.keyboardSteer, -1.0f);
    EXPECT_TRUE(out.lookBack);
    EXPECT_TRUE(out.steeringAssist);
    // Left is still held, so the two keys cancel out: -1 + 1 = 0.
    m_input.Key(205, true);
    out = Step();
    EXPECT_EQ(out.keyboardSteer, 0.0f);
}

// Two full sources for the same action must give exactly 1, not 2.
TEST_F(ControlPassTest, ButtonAndKeyTogetherStillFullThrottle)
{
    Joystick().Binding(EControlAction::Accelerate) = Bind(EBindingType::Button, 0);
    m_input.joysticks[0].joystick.rgbButtons[0] = 0x80;
    EXPECT_EQ(Step().throttle, 1.0f);
    m_input.Key(200, true);
    EXPECT_EQ(Step().throttle, 1.0f);
}

TEST_F(ControlPassTest, GearRequestsOnEdges)
{
    Pad().Binding(EControlAction::GearUp) = Bind(EBindingType::A);
    // Held on the pad: one request, not one per step.
    m_input.pad0.pad.Gamepad.wButtons = inp::kPadA;
    std::vector<int32_t> requests;
    for (int i = 0; i < 4; ++i)
        requests.push_back(Step().gearRequest);
    EXPECT_EQ(requests, (std::vector<int32_t>{1, 0, 0, 0}));

    // Released, then pressed together with the keyboard's gear-down key: down wins.
    m_input.pad0.pad.Gamepad.wButtons = 0;
    // This step lets the pass see the button released; without it the next press would count as
    // still held and give no request.
    Step();
    m_input.pad0.pad.Gamepad.wButtons = inp::kPadA;
    m_input.Key(44, true);
    EXPECT_EQ(Step().gearRequest, -1);

    // Keyboard gear-up key: once per press.
    m_input.pad0.pad.Gamepad.wButtons = 0;
    // Gear down is let go in the same step in which gear up goes down; only the new press makes a
    // request.
    m_input.Key(44, false);
    m_input.Key(30, true);
    EXPECT_EQ(Step().gearRequest, 1);
    EXPECT_EQ(Step().gearRequest, 0);
}

TEST_F(ControlPassTest, PadUsesItsOwnConfiguration)
{
    Joystick().steeringExponent = 1.0f;
    Joystick().deadZoneSteer = 0;
    Pad().Binding(EControlAction::SteerRight) = Bind(EBindingType::LeftThumbX, 0, 1);
    Pad().Binding(EControlAction::SteerLeft) = Bind(EBindingType::LeftThumbX, 0, -1);
    Pad().steeringExponent = 2.0f;
    Pad().deadZoneSteer = 500;
    // Three quarters of the throw on the thumb: past a half dead zone that is half of the rest.
    m_input.pad0.pad.Gamepad.sThumbLX = static_cast<int16_t>(32767 * 3 / 4);
    // (24575 - 16383) / (32767 - 16383) is 0.5, and the pad's exponent of 2 makes it 0.25. To the
    // left the size is the same and the sign is kept.
    EXPECT_NEAR(Step().controllerSteer, 0.25f, 2e-3f);
    m_input.pad0.pad.Gamepad.sThumbLX = static_cast<int16_t>(-32767 * 3 / 4);
    EXPECT_NEAR(Step().controllerSteer, -0.25f, 2e-3f);
}

TEST_F(ControlPassTest, ControllersAddAndClamp)
{
    m_input.joysticks.resize(2);
    for (int i = 0; i < 2; ++i) {
        m_options.m_deviceConfigs[i].Binding(EControlAction::SteerRight) = Bind(EBindingType::XAxis);
        m_options.m_deviceConfigs[i].Binding(EControlAction::Brake) = Bind(EBindingType::YAxis);
        m_options.m_deviceConfigs[i].deadZoneSteer = 0;
        m_options.m_deviceConfigs[i].deadZoneBrake = 0;
        m_input.joysticks[static_cast<size_t>(i)].joystick.lX = 800;
        m_input.joysticks[static_cast<size_t>(i)].joystick.lY = 300;
    }
    PlayerControlOutput out = Step();
    // 0.8 from each joystick adds up to 1.6, which is clamped to 1; the brakes add up to 0.3 + 0.3
    // = 0.6 and need no clamp.
    EXPECT_EQ(out.controllerSteer, 1.0f);
    EXPECT_NEAR(out.brake, 0.6f, 1e-5f);

    // A disabled configuration is not read; a failed poll is skipped.
    m_options.m_deviceConfigs[1].enabled = 0;
    // The step above has polled too, so the count starts again here.
    m_input.joystickPolls = 0;
    out = Step();
    EXPECT_EQ(m_input.joystickPolls, 1);
    EXPECT_NEAR(out.controllerSteer, 0.8f, 1e-5f);
    // Joystick 0 was the last one still read, so steering falls to 0 instead of keeping the 0.8 of
    // the step before.
    m_input.failJoystick = 0;
    out = Step();
    EXPECT_EQ(out.controllerSteer, 0.0f);
}

TEST_F(ControlPassTest, ForceFeedbackTurnsOffTheAssistUnlessAsked)
{
    struct Case {
        int     forceFeedbackIndex;
        uint8_t assistWithForce;
        bool    assist;
    };
    // Without force feedback the assist is on even though the flag is 0; with it, the flag
    // decides.
    const Case cases[] = {{-1, 0, true}, {0, 1, true}, {0, 0, false}};
    for (const Case& c : cases) {
        m_input.forceFeedbackIndex = c.forceFeedbackIndex;
        Joystick().steeringAssist = c.assistWithForce;
        EXPECT_EQ(Step().steeringAssist, c.assist) << c.forceFeedbackIndex << " " << int(c.assistWithForce);
    }
}

TEST_F(ControlPassTest, CameraChanges)
{
    // Live: the key skips the replay-only cameras 1 and 2.
    std::vector<int32_t> seen;
    for (int i = 0; i < 3; ++i) {
        m_input.Key(46, true);
        Step();
        seen.push_back(m_camera);
        m_input.Key(46, false);
        // A step with the key up, so that the next press is a new one. From 0 the presses go past
        // 1 and 2 to 3, then round to 0.
        Step();
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 0, 3}));

    // A controller's camera binding takes the next camera, whatever it is.
    m_camera = 0;
    Joystick().Binding(EControlAction::ChangeCamera) = Bind(EBindingType::Button, 2);
    m_input.joysticks[0].joystick.rgbButtons[2] = 0x80;
    Step();
    EXPECT_EQ(m_camera, 1);
    Step();  // held: no second change
    EXPECT_EQ(m_camera, 1);

    // In playback the key takes the next camera too.
    m_replay.recording = false;
    m_input.Key(46, true);
    Step();
    // One step on from camera 1: the joystick button is still held and adds no second change.
    EXPECT_EQ(m_camera, 2);

    // Every camera replay-only: one round, then it stays on the one it reached.
    m_replay.recording = true;
    // No camera is allowed now, so the search for the next one must end by itself; the checks ask
    // only for a valid index.
    m_cameras.isReplayOnly = [](int32_t) { return true; };
    m_input.Key(46, false);
    Step();
    m_input.Key(46, true);
    Step();
    EXPECT_GE(m_camera, 0);
    EXPECT_LT(m_camera, 4);
}

// The position counts steps, three to a recorded frame. Unlike gears and cameras, seeking repeats
// on every step while the key is held, ten positions at a time.
TEST_F(ControlPassTest, ReplaySeeking)
{
    m_replay.recording = false;
    m_replayPosition = 250;
    m_input.Key(kKeyPageDown, true);
    Step();
    EXPECT_EQ(m_replayPosition, 260);
    Step();
    EXPECT_EQ(m_replayPosition, 270);
    m_replayPosition = 290;  // 3 x 100 - 3 = 297 is the end
    Step();
    // 290 + 10 = 300 is past the end at 297, so playback starts again from 0. Moving forward, even
    // round the end, does not call the clearing callback.
    EXPECT_EQ(m_replayPosition, 0);
    EXPECT_EQ(m_cleared, 0);

    m_input.Key(kKeyPageDown, false);
    m_input.Key(kKeyPageUp, true);
    m_replayPosition = 25;
    Step();
    EXPECT_EQ(m_replayPosition, 15);
    Step();
    Step();
    // 15, then 5, then 0, since 5 - 10 is held at the start. Each of the three steps back has
    // cleared the skid marks and particles once.
    EXPECT_EQ(m_replayPosition, 0);
    EXPECT_EQ(m_cleared, 3);

    // While the race records, the keys do nothing.
    m_replay.recording = true;
    // Page Up is still held from above, so an unchanged position shows that the key is ignored.
    m_replayPosition = 100;
    Step();
    EXPECT_EQ(m_replayPosition, 100);
}

}  // namespace
