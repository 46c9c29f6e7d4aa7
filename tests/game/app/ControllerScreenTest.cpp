// The controller mapping screen against real input devices (software joysticks, wheels and pads,
// keys pushed into the event queue): bindings captured from each kind of device, what a capture
// refuses, the settings of a controller, and the copy that only Save writes back and a restart
// reads again. The naming, preview and capture rules are checked as tables.
#include "game/app/frontend/ControllerScreen.h"

#include "engine/render/Font.h"
#include "game/app/frontend/OptionsScreens.h"
#include "platform/input/Force.h"
#include "platform/input/Input.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/Mouse.h"
#include "platform/input/TestDevices.h"
#include "platform/system/Message.h"
#include "tests/game/app/SettingsScreensFixture.h"
#include "ui/ListWidgets.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using settingstest::Text;
using Kind = inp::VirtualJoystick::Kind;
using C = CControllerScreen;

constexpr const char* kPrompt = "Select new input for item or Press ESC";

// --- Names, previews and capture rules ---

TEST(ControllerNames, KeysAndBindingsAreNamedAsOnTheButtons)
{
    EXPECT_STREQ(KeyCodeName(28), "ENTER");
    EXPECT_STREQ(KeyCodeName(40), "'");
    EXPECT_STREQ(KeyCodeName(41), "`");
    EXPECT_STREQ(KeyCodeName(43), "\\");
    EXPECT_STREQ(KeyCodeName(227), "WAKE");
    EXPECT_STREQ(KeyCodeName(1), "Unassigned") << "Escape is never bound";
    EXPECT_STREQ(KeyCodeName(84), "Unassigned");
    EXPECT_STREQ(KeyCodeName(-5), "Unassigned");

    struct Case {
        InputBinding binding;
        const char*  name;
    } cases[] = {
        {{EBindingType::XAxis, 0, 1, 0}, "X Axis +"},
        {{EBindingType::YAxis, 0, -1, 0}, "Y Axis -"},
        {{EBindingType::ZRotation, 0, -1, 1}, "Z Rotation -"},
        {{EBindingType::Slider, 1, 1, 0}, "Slider 2 +"},
        {{EBindingType::Pov, 0, 9000, 0}, "POV(1) 9000"},
        {{EBindingType::Button, 6, 1, 0}, "Button 7"},
        {{EBindingType::LeftTrigger, 0, 1, 0}, "Left Trigger"},
        {{EBindingType::LeftThumbX, 0, -1, 0}, "Left X-"},
        {{EBindingType::RightThumbY, 0, 1, 0}, "Right Y+"},
        {{EBindingType::DPadRight, 0, 1, 0}, "DPad Right"},
        {{EBindingType::RightShoulder, 0, 1, 0}, "Right Shoulder"},
        {{EBindingType::A, 0, 1, 0}, "A Button"},
        {{EBindingType::Y, 0, 1, 0}, "Y Button"},
        {{EBindingType::Unassigned, 0, -1, 0}, "Unassigned"},
        {{static_cast<EBindingType>(40), 0, 1, 0}, "Unassigned"},
    };
    char text[64];
    for (const Case& c : cases) {
        BindingName(c.binding, text, sizeof(text));
        EXPECT_STREQ(text, c.name);
    }
}

TEST(ControllerPreview, BindingsReadOnAThousandScaleWithoutDeadZone)
{
    InputSnapshot s;
    s.joystick.lY = -600;
    s.joystick.lRz = -1000;
    s.joystick.rglSlider[0] = 400;
    s.joystick.rgdwPOV[1] = 18000;
    s.joystick.rgbButtons[3] = 0x80;
    s.padConnected = true;
    s.pad.Gamepad.bRightTrigger = 128;
    s.pad.Gamepad.sThumbLX = -32768;
    s.pad.Gamepad.sThumbRX = 16384;
    s.pad.Gamepad.wButtons = inp::kPadB;
    struct Case {
        InputBinding binding;
        int32_t      value;
    } cases[] = {
        {{EBindingType::YAxis, 0, -1, 0}, 600},
        {{EBindingType::YAxis, 0, 1, 0}, 0},          // the other way reads nothing
        {{EBindingType::ZRotation, 0, 1, 1}, 0},      // a pedal at rest
        {{EBindingType::ZRotation, 0, -1, 1}, 1000},  // the same pedal the other way round
        {{EBindingType::Slider, 0, 1, 1}, 700},
        {{EBindingType::Pov, 1, 18000, 0}, 1000},
        {{EBindingType::Pov, 1, 9000, 0}, 0},
        {{EBindingType::Button, 3, 1, 0}, 1000},
        {{EBindingType::Button, 4, 1, 0}, 0},
        {{EBindingType::RightTrigger, 0, 1, 0}, 500},
        {{EBindingType::LeftThumbX, 0, -1, 0}, 1000},
        {{EBindingType::LeftThumbX, 0, 1, 0}, 0},
        {{EBindingType::RightThumbX, 0, 1, 1}, 750},
        {{EBindingType::B, 0, 1, 0}, 1000},
        {{EBindingType::X, 0, 1, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BindingPreview(c.binding, s), c.value) << static_cast<int>(c.binding.type) << " " << c.binding.direction;
    s.padConnected = false;
    EXPECT_EQ(BindingPreview({EBindingType::RightTrigger, 0, 1, 0}, s), 0) << "a missing pad's trigger reads 0";
}

TEST(ControllerCapture, TheInputThatMovedFarEnoughWinsByKind)
{
    DIJOYSTATE rest;
    rest.lZ = -1000;  // a pedal resting at one end
    rest.lRz = 1000;  // one resting at the other
    struct Case {
        const char* what;
        void (*move)(DIJOYSTATE&);
        bool         found;
        InputBinding binding;
    } cases[] = {
        {"nothing far enough", [](DIJOYSTATE& j) { j.lX = 800; }, false, {}},
        {"wheel right", [](DIJOYSTATE& j) { j.lX = 900; }, true, {EBindingType::XAxis, 0, 1, 0}},
        {"wheel left", [](DIJOYSTATE& j) { j.lX = -850; }, true, {EBindingType::XAxis, 0, -1, 0}},
        {"pedal pressed up", [](DIJOYSTATE& j) { j.lZ = 1000; }, true, {EBindingType::ZAxis, 0, 1, 1}},
        {"pedal pressed down", [](DIJOYSTATE& j) { j.lRz = -1000; }, true, {EBindingType::ZRotation, 0, -1, 1}},
        {"later axis wins", [](DIJOYSTATE& j) { j.lX = 900; j.lRy = -900; }, true, {EBindingType::YRotation, 0, -1, 0}},
        {"hat over axis", [](DIJOYSTATE& j) { j.lX = 900; j.rgdwPOV[2] = 27000; }, true, {EBindingType::Pov, 2, 27000, 0}},
        {"button over hat", [](DIJOYSTATE& j) { j.rgdwPOV[0] = 0; j.rgbButtons[9] = 0x80; j.rgbButtons[12] = 0x80; }, true,
         {EBindingType::Button, 9, 1, 0}},
        {"slider over button", [](DIJOYSTATE& j) { j.rgbButtons[0] = 0x80; j.rglSlider[1] = -900; }, true,
         {EBindingType::Slider, 1, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DIJOYSTATE now = rest;
        c.move(now);
        InputBinding got{EBindingType::Unassigned, 0, -1, 0};
        ASSERT_EQ(CaptureControllerInput(rest, now, got), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(got.type, c.binding.type);
        EXPECT_EQ(got.index, c.binding.index);
        EXPECT_EQ(got.direction, c.binding.direction);
        EXPECT_EQ(got.halfRange, c.binding.halfRange);
    }
}

TEST(ControllerCapture, PadInputsAndTheHeldAButton)
{
    XINPUT_STATE rest, none;
    rest.Gamepad.sThumbRX = 20000;  // a stick held right when the capture began
    struct Case {
        const char* what;
        void (*move)(inp::PadGamepad&);
        uint16_t     previousButtons;
        bool         found;
        InputBinding binding;
    } cases[] = {
        {"trigger not far enough", [](inp::PadGamepad& g) { g.bLeftTrigger = 200; }, 0, false, {}},
        {"left trigger", [](inp::PadGamepad& g) { g.bLeftTrigger = 255; }, 0, true, {EBindingType::LeftTrigger, 0, 1, 0}},
        {"stick left", [](inp::PadGamepad& g) { g.sThumbLX = -30000; }, 0, true, {EBindingType::LeftThumbX, 0, -1, 0}},
        {"held stick swept back", [](inp::PadGamepad& g) { g.sThumbRX = -12000; }, 0, true,
         {EBindingType::RightThumbX, 0, -1, 1}},
        {"stick Y is never taken", [](inp::PadGamepad& g) { g.sThumbLY = 32767; }, 0, false, {}},
        {"button over stick", [](inp::PadGamepad& g) { g.sThumbLX = 32767; g.wButtons = inp::kPadStart; }, 0, true,
         {EBindingType::Start, 0, 1, 0}},
        {"last button wins", [](inp::PadGamepad& g) { g.wButtons = inp::kPadDPadUp | inp::kPadX; }, 0, true,
         {EBindingType::X, 0, 1, 0}},
        {"A held from before", [](inp::PadGamepad& g) { g.wButtons = inp::kPadA; }, inp::kPadA, false, {}},
        {"A pressed afresh", [](inp::PadGamepad& g) { g.wButtons = inp::kPadA; }, 0, true, {EBindingType::A, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XINPUT_STATE now = rest, previous = none;
        c.move(now.Gamepad);
        previous.Gamepad.wButtons = c.previousButtons;
        InputBinding got;
        ASSERT_EQ(CapturePadInput(rest, now, previous, got), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(got.type, c.binding.type);
        EXPECT_EQ(got.direction, c.binding.direction);
        EXPECT_EQ(got.halfRange, c.binding.halfRange);
    }
}

// --- The screen with real devices ---

class ControllerScreenTest : public settingstest::SettingsScreensTest {
protected:
    void SetUp() override
    {
        SettingsScreensTest::SetUp();
        ASSERT_TRUE(inp::Init());
    }
    void TearDown() override
    {
        g_UserInterface.Restart();
        m_app.m_input.Shutdown();
        inp::DetachFakeForceMotors();
        sys::ResetMessageQueue();
        inp::Shutdown();
        CGameOptions::SetControllerTypeQuery(nullptr);
        SettingsScreensTest::TearDown();
    }

    // Devices attached first, then the game's input opened, then the profiles made.
    C* OpenScreen()
    {
        EXPECT_TRUE(m_app.m_input.Init(nullptr, false));
        MakeProfiles({"Ines", "Tom"}, 0);
        return Open(new C);
    }

    static void Focus(CWidget* screen, uint32_t id)
    {
        screen->ClearChildFocus();
        screen->GetChildById(id)->SetFocus(true);
    }

    // The action button chosen with Return, as the frame delivers it; the real keyboard has it
    // down too.
    static void StartCapture(C* screen, uint32_t action)
    {
        g_UserInterface.Update(0.0f);  // the frame after a capture gives the screen its input back
        Focus(screen, action);
        inp::PushKey(inp::kKeyReturn, true);
        g_UserInterface.HandleInput(uitest::Keys({uikey::kReturn}));
        ASSERT_EQ(screen->CaptureRow(), static_cast<int>(action));
        g_UserInterface.Update(0.0f);
        inp::PushKey(inp::kKeyReturn, false);
        g_UserInterface.HandleInput(uitest::Keys({}));
        g_UserInterface.Update(0.0f);
    }

    static void Key(uint8_t code)
    {
        inp::PushKey(code, true);
        g_UserInterface.Update(0.0f);
        inp::PushKey(code, false);
        g_UserInterface.Update(0.0f);
    }

    static void PressSave(C* screen)
    {
        ASSERT_TRUE(screen->GetChildById(C::kSaveButton)->IsVisible());
        g_UserInterface.Update(0.0f);
        Focus(screen, C::kSaveButton);
        Press(uikey::kReturn);
        ASSERT_NE(Top<COptionsScreen>(), nullptr);
    }

    static void SelectDevice(int steps)
    {
        Focus(g_UserInterface.GetTopScreen(), C::kDeviceSlider);
        Press(steps < 0 ? uikey::kLeft : uikey::kRight, steps < 0 ? -steps : steps);
    }

    // Until the pad slot has been read: an absent slot is looked at only every so many polls.
    static void UpdateUntilConnected(C* screen)
    {
        for (int i = 0; i < 300 && std::string(Text(screen, C::kDeviceName)).find("(Connected)") == std::string::npos; ++i)
            g_UserInterface.Update(0.0f);
    }
};

TEST_F(ControllerScreenTest, TheDeviceSliderWrapsFromTheKeyboardToTheLastPadAndBack)
{
    inp::VirtualJoystick stick;
    ASSERT_TRUE(stick.Attach(Kind::Joystick, "Test Stick"));
    C* screen = OpenScreen();
    EXPECT_EQ(screen->CurrentDevice(), -1);
    EXPECT_STREQ(Text(screen, C::kDeviceName), "Keyboard");
    EXPECT_STREQ(Text(screen, 4), "LEFT");
    EXPECT_STREQ(Text(screen, 12), "B");
    EXPECT_FALSE(screen->GetChildById(C::kSteerDeadZone)->IsVisible());
    EXPECT_FALSE(screen->GetChildById(C::kSaveButton)->IsVisible());

    SelectDevice(-1);
    EXPECT_EQ(screen->CurrentDevice(), 4) << "one controller, then the fourth pad";
    EXPECT_EQ(dynamic_cast<CScrollyBar*>(screen->GetChildById(C::kDeviceSlider))->GetValue(), 5);
    SelectDevice(+1);
    EXPECT_EQ(screen->CurrentDevice(), -1);
    SelectDevice(+1);
    EXPECT_EQ(screen->CurrentDevice(), 0);
    EXPECT_STREQ(Text(screen, C::kDeviceName), "Test Stick");
    EXPECT_STREQ(Text(screen, 4), "X Axis -");
    EXPECT_STREQ(Text(screen, 6), "Y Axis -");
    EXPECT_STREQ(Text(screen, 8), "Unassigned");
    EXPECT_TRUE(screen->GetChildById(C::kSteerDeadZone)->IsVisible());
    EXPECT_FALSE(screen->IsModified()) << "looking at devices changes nothing";
}

TEST_F(ControllerScreenTest, AKeyIsBoundByAFreshPressAndSurvivesARestartAfterSave)
{
    C* screen = OpenScreen();
    StartCapture(screen, 6);  // accelerate
    EXPECT_STREQ(Text(screen, 6), "???");
    EXPECT_STREQ(Text(screen, C::kPrompt), kPrompt);
    EXPECT_FALSE(screen->IsInputEnabled());
    EXPECT_EQ(screen->CaptureRow(), 6) << "the Return that chose the action is not taken";

    Key(inp::kKeyReturn);
    EXPECT_EQ(screen->CaptureRow(), 0);
    EXPECT_EQ(screen->EditedOptions().m_keys[2], 28);
    EXPECT_STREQ(Text(screen, 6), "ENTER");
    EXPECT_STREQ(Text(screen, C::kPrompt), "");
    EXPECT_TRUE(screen->IsInputEnabled());
    EXPECT_EQ(g_CurrentOptions->m_keys[2], 200) << "the profile changes only on Save";

    StartCapture(screen, 11);  // change camera
    Key(inp::kKeyQ);
    EXPECT_STREQ(Text(screen, 11), "Q");
    PressSave(screen);
    Restart();
    EXPECT_EQ(g_CurrentOptions->m_keys[2], 28);
    EXPECT_EQ(g_CurrentOptions->m_keys[7], 16);
    EXPECT_EQ(g_Profiles[1]->m_options.m_keys[2], 200);
}

TEST_F(ControllerScreenTest, EscapeCancelsACaptureAndLeavesTheBinding)
{
    C* screen = OpenScreen();
    StartCapture(screen, 4);
    Key(inp::kKeyEscape);
    EXPECT_EQ(screen->CaptureRow(), 0);
    EXPECT_STREQ(Text(screen, 4), "LEFT");
    EXPECT_STREQ(Text(screen, C::kPrompt), "");
    EXPECT_FALSE(screen->IsModified());
    EXPECT_EQ(Top<C>(), screen) << "the Escape ended the capture, not the screen";
    // Any command during a capture cancels it as well.
    StartCapture(screen, 5);
    screen->OnCommand(9);
    EXPECT_EQ(screen->CaptureRow(), 0);
    EXPECT_STREQ(Text(screen, 5), "RIGHT");
}

TEST_F(ControllerScreenTest, AWheelsBrakePedalCapturedAtHalfRangeSurvivesTheLoadDefaults)
{
    // The wheel reports itself as a driving device, so every load puts its default pedals back
    // unless the player's own binding is marked as changed.
    CGameOptions::SetControllerTypeQuery([](uint8_t* types, int maxCount) {
        if (maxCount > 0)
            types[0] = CGameOptions::kDrivingDevice;
        return 1;
    });
    inp::VirtualJoystick wheel;
    ASSERT_TRUE(wheel.Attach(Kind::Wheel, "Test Wheel"));
    wheel.SetAxis(2, -32768);  // the brake pedal on Z rests at one end
    C* screen = OpenScreen();
    SelectDevice(+1);
    ASSERT_EQ(screen->CurrentDevice(), 0);
    EXPECT_STREQ(Text(screen, 7), "Z Rotation -") << "the wheel's default brake";

    StartCapture(screen, 7);
    EXPECT_EQ(screen->CaptureRow(), 7) << "the first poll only takes the baseline";
    wheel.SetAxis(2, 32767);
    g_UserInterface.Update(0.0f);
    ASSERT_EQ(screen->CaptureRow(), 0);
    const InputBinding& brake = screen->EditedOptions().m_deviceConfigs[0].Binding(EControlAction::Brake);
    EXPECT_EQ(brake.type, EBindingType::ZAxis);
    EXPECT_EQ(brake.direction, 1);
    EXPECT_EQ(brake.halfRange, 1);
    EXPECT_STREQ(Text(screen, 7), "Z Axis +");

    // The live preview reads the pedal through the new binding.
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(screen->PreviewBrake(), 1000);
    wheel.SetAxis(2, -32768);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(screen->PreviewBrake(), 0);

    PressSave(screen);
    Restart();
    const InputBinding& loaded = g_CurrentOptions->m_deviceConfigs[0].Binding(EControlAction::Brake);
    EXPECT_EQ(loaded.type, EBindingType::ZAxis);
    EXPECT_EQ(loaded.direction, 1);
    EXPECT_EQ(loaded.halfRange, 1);
}

TEST_F(ControllerScreenTest, PadBindingsFromTriggersSticksAndButtons)
{
    inp::VirtualJoystick pad;
    ASSERT_TRUE(pad.Attach(Kind::Pad, "Test Pad"));
    C* screen = OpenScreen();
    SelectDevice(+1);  // no controllers: the first pad follows the keyboard
    ASSERT_EQ(screen->CurrentDevice(), 0);
    UpdateUntilConnected(screen);
    EXPECT_STREQ(Text(screen, C::kDeviceName), "Xbox Controller 1  (Connected)");
    EXPECT_STREQ(Text(screen, C::kForceLabel), "Not applicable");
    EXPECT_STREQ(Text(screen, C::kStrengthLabel), "Not applicable");
    EXPECT_FALSE(screen->GetChildById(C::kAssistSlider)->IsVisible());

    // Chosen with A, which is still held: the trigger pressed next is what binds.
    pad.SetPadButton(inp::kPadA, true);
    Focus(screen, 6);
    g_UserInterface.HandleInput(uitest::Pad(uikey::kPadA));
    ASSERT_EQ(screen->CaptureRow(), 6);
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(screen->CaptureRow(), 6);
    pad.SetPadAxis(inp::PadAxis::LeftTrigger, 32767);
    g_UserInterface.Update(0.0f);
    EXPECT_STREQ(Text(screen, 6), "Left Trigger");
    pad.SetPadAxis(inp::PadAxis::LeftTrigger, 0);
    pad.SetPadButton(inp::kPadA, false);
    g_UserInterface.HandleInput(uitest::Pad(0));

    StartCapture(screen, 4);
    pad.SetPadAxis(inp::PadAxis::RightX, -32768);
    g_UserInterface.Update(0.0f);
    EXPECT_STREQ(Text(screen, 4), "Right X-");
    pad.SetPadAxis(inp::PadAxis::RightX, 0);

    StartCapture(screen, 12);
    pad.SetPadButton(inp::kPadA, true);
    g_UserInterface.Update(0.0f);
    EXPECT_STREQ(Text(screen, 12), "A Button") << "a fresh A press binds";
    pad.SetPadButton(inp::kPadA, false);

    PressSave(screen);
    Restart();
    const DeviceInputConfig& config = g_CurrentOptions->m_padConfigs[0];
    EXPECT_EQ(config.Binding(EControlAction::Accelerate).type, EBindingType::LeftTrigger);
    EXPECT_EQ(config.Binding(EControlAction::SteerLeft).type, EBindingType::RightThumbX);
    EXPECT_EQ(config.Binding(EControlAction::SteerLeft).direction, -1);
    EXPECT_EQ(config.Binding(EControlAction::LookBack).type, EBindingType::A);
    EXPECT_EQ(config.changed, 1);
}

TEST_F(ControllerScreenTest, ControllerSettingsAndForceFeedbackWidgets)
{
    inp::AttachFakeForceMotor("Force Wheel", 1);
    inp::VirtualJoystick plain, force;
    ASSERT_TRUE(plain.Attach(Kind::Joystick, "Plain Stick"));
    ASSERT_TRUE(force.Attach(Kind::Wheel, "Force Wheel"));
    C* screen = OpenScreen();
    SelectDevice(+1);
    ASSERT_STREQ(Text(screen, C::kDeviceName), "Plain Stick");
    EXPECT_STREQ(Text(screen, C::kForceLabel), "Not applicable");
    EXPECT_FALSE(screen->GetChildById(C::kAssistCaption)->IsVisible());
    EXPECT_STREQ(Text(screen, C::kSteerDeadZoneLabel), "20");
    EXPECT_STREQ(Text(screen, C::kExponentLabel), "1.0");

    // Dead zone and curve of the stick, then its switch off.
    Focus(screen, C::kSteerDeadZone);
    Press(uikey::kRight, 3);
    EXPECT_STREQ(Text(screen, C::kSteerDeadZoneLabel), "23");
    Focus(screen, C::kExponentSlider);
    Press(uikey::kRight, 2);
    EXPECT_STREQ(Text(screen, C::kExponentLabel), "1.2");
    Focus(screen, C::kEnabledSlider);
    Press(uikey::kRight);
    EXPECT_STREQ(Text(screen, C::kEnabledLabel), "No");
    Press(uikey::kRight);
    Press(uikey::kRight);
    EXPECT_STREQ(Text(screen, C::kEnabledLabel), "No") << "both arrows toggle";
    EXPECT_TRUE(screen->GetChildById(C::kSaveButton)->IsVisible());

    SelectDevice(+1);
    ASSERT_STREQ(Text(screen, C::kDeviceName), "Force Wheel");
    EXPECT_STREQ(Text(screen, C::kForceLabel), "Disabled");
    EXPECT_STREQ(Text(screen, C::kStrengthLabel), "50 %");
    EXPECT_STREQ(Text(screen, C::kAssistLabel), "Enabled");
    EXPECT_TRUE(screen->GetChildById(C::kAssistSlider)->IsVisible());
    Focus(screen, C::kForceSlider);
    Press(uikey::kRight);
    Focus(screen, C::kStrengthSlider);
    Press(uikey::kRight, 4);
    Focus(screen, C::kAssistSlider);
    Press(uikey::kLeft);
    EXPECT_STREQ(Text(screen, C::kForceLabel), "Enabled");
    EXPECT_STREQ(Text(screen, C::kStrengthLabel), "70 %");
    EXPECT_STREQ(Text(screen, C::kAssistLabel), "Disabled");

    PressSave(screen);
    Restart();
    const DeviceInputConfig& stick = g_CurrentOptions->m_deviceConfigs[0];
    EXPECT_EQ(stick.deadZoneSteer, 230);
    EXPECT_FLOAT_EQ(stick.steeringExponent, 1.2f);
    EXPECT_EQ(stick.enabled, 0);
    EXPECT_EQ(stick.changed, 1);
    const DeviceInputConfig& wheel = g_CurrentOptions->m_deviceConfigs[1];
    EXPECT_EQ(wheel.forceFeedback, 1);
    EXPECT_EQ(wheel.forceStrength, 70);
    EXPECT_EQ(wheel.steeringAssist, 0);
}

TEST_F(ControllerScreenTest, BackWithChangesAsksAndOnlyAcceptDropsThem)
{
    C* screen = OpenScreen();
    StartCapture(screen, 9);
    Key(inp::kKeyW);
    ASSERT_TRUE(screen->IsModified());

    Press(uikey::kEscape);
    auto* dialog = Top<CDialogBoxScreen>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetMessageLabel()->GetText(), "Discard Changes?");
    Press(uikey::kEscape);
    EXPECT_EQ(Top<C>(), screen) << "Back on the question keeps the screen";
    EXPECT_EQ(screen->EditedOptions().m_keys[5], 17);

    Press(uikey::kEscape);
    ASSERT_NE(Top<CDialogBoxScreen>(), nullptr);
    Press(uikey::kReturn);
    EXPECT_NE(Top<COptionsScreen>(), nullptr);
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    EXPECT_EQ(g_CurrentOptions->m_keys[5], 30) << "the copy was dropped";
}

}  // namespace

namespace {

// The live bars and the steering curve as drawn on a hidden device at 1280 x 800: the steering
// marker follows the wheel, the dead zone is the green band, the curve bends with the exponent.
TEST(ControllerScreenDraw, BarsAndCurveFollowTheWheelAndItsSettings)
{
    // The hidden device's window never has the focus, and a window without it hears no
    // controller unless the player lets it.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    ASSERT_TRUE(inp::Init());
    {
        inp::VirtualJoystick wheel;
        ASSERT_TRUE(wheel.Attach(Kind::Wheel, "Draw Wheel"));
        CDrivingGameApp app;
        ASSERT_TRUE(app.m_input.Init(nullptr, false));
        uitest::CUiDevice ui(1280, 800);
        ASSERT_TRUE(ui.Ready()) << g_UserInterface.GetErrorText();
        auto* screen = new C;
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        screen->OnValueChanged(C::kDeviceSlider, 1, 0);
        wheel.SetAxis(0, 16384);  // steering half right
        wheel.SetAxis(1, -32768); // accelerator (Y up) fully pressed
        // With a window about, device events come through its message pump, as in the game.
        sys::Message msg;
        while (sys::PeekMessage(msg)) {
            sys::GetMessage(msg);
            sys::DispatchMessage(msg);
        }
        g_UserInterface.Update(0.1f);
        ASSERT_EQ(screen->CurrentDevice(), 0) << Text(screen, C::kDeviceName);
        ASSERT_EQ(screen->PreviewSteer(), 500);
        ASSERT_EQ(screen->PreviewAccelerate(), 1000);

        std::vector<uint8_t> bgra;
        ASSERT_TRUE(ui.Draw(bgra));
        uitest::SavePng("test-output/settings/controller-wheel-1280x800.png", bgra, 1280, 800);
        auto pixel = [&](int vx, int vy) {
            int sx = 0, sy = 0;
            ui.ToScreen(static_cast<float>(vx) + 0.5f, static_cast<float>(vy) + 0.5f, sx, sy);
            const size_t i = (static_cast<size_t>(sy) * 1280 + static_cast<size_t>(sx)) * 4;
            return std::array<int, 3>{bgra[i + 2], bgra[i + 1], bgra[i]};  // r, g, b
        };
        auto isGreen = [](std::array<int, 3> c) { return c[1] > 200 && c[0] < 60 && c[2] < 60; };
        auto isGrey = [](std::array<int, 3> c) { return c[0] > 100 && c[0] < 160 && std::abs(c[0] - c[1]) < 8; };
        auto isWhite = [](std::array<int, 3> c) { return c[0] > 220 && c[1] > 220 && c[2] > 220; };

        const WidgetRect steer = screen->GetChildById(C::kSteerBar)->GetRect();
        const int midY = (steer.top + steer.bottom) / 2, width = steer.right - steer.left;
        const DeviceInputConfig& config = *screen->CurrentConfig();
        EXPECT_TRUE(isGrey(pixel(steer.left + 3, midY)));
        // The wheel's dead zone is 0 after the defaults of a plain controller slot: 200 here.
        const int zone = config.deadZoneSteer;
        EXPECT_TRUE(isGreen(pixel(steer.left + width / 2, midY))) << zone;
        EXPECT_TRUE(isWhite(pixel(steer.left + (500 + 1000) * width / 2000, midY))) << "the marker at half right";
        EXPECT_TRUE(isWhite(pixel(steer.left + (500 + 1000) * width / 2000, steer.top - 1))) << "it stands out of the bar";

        const WidgetRect accel = screen->GetChildById(C::kAccelerateBar)->GetRect();
        const int aw = accel.right - accel.left, ay = (accel.top + accel.bottom) / 2;
        EXPECT_TRUE(isGreen(pixel(accel.left + 2, ay)));
        EXPECT_TRUE(isGrey(pixel(accel.left + aw / 2, ay)));

        // The curve at exponent 1 is the diagonal; at 2.5 its middle sits far lower.
        const WidgetRect curve = screen->GetChildById(C::kCurve)->GetRect();
        const int cw = curve.right - curve.left, ch = curve.bottom - curve.top;
        const int mid = curve.left + cw / 2;
        EXPECT_TRUE(isWhite(pixel(mid, curve.bottom - ch / 2)));
        screen->OnValueChanged(C::kExponentSlider, 25, 10);
        ASSERT_TRUE(ui.Draw(bgra));
        uitest::SavePng("test-output/settings/controller-curve-1280x800.png", bgra, 1280, 800);
        EXPECT_FALSE(isWhite(pixel(mid, curve.bottom - ch / 2)));
        const int low = curve.bottom - static_cast<int>(std::pow(0.5f, 2.5f) * static_cast<float>(ch));
        EXPECT_TRUE(isWhite(pixel(mid, low)) || isWhite(pixel(mid, low - 1)) || isWhite(pixel(mid, low + 1)));
        g_UserInterface.Restart();
        app.m_input.Shutdown();
    }
    // The font layer keeps the device of its first load: it went with the hidden device, so
    // later tests of this program must not find it.
    CBitmapFont unused("none");
    unused.Load(nullptr, "");
    inp::Shutdown();
    unsetenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS");
}

}  // namespace
