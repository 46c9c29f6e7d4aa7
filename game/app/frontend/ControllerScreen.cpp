/*
 * Lets the player rebind keyboard, joystick and pad inputs and tune a controller's dead zones,
 * steering curve and force feedback. Edits go into m_options, a working copy of *g_CurrentOptions
 * that SaveAndLeave alone writes back. Slider changes arrive in OnValueChanged, and OnCommand
 * starts a capture. From then on OnUpdate polls for the new input until one is bound or the
 * capture is cancelled; otherwise it refreshes the live values that DrawOverlay paints. A
 * controller capture first records the resting position, then binds what departs from it. The free
 * functions name, evaluate and detect bindings without touching the screen.
 */
#include "game/app/frontend/ControllerScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/OptionsScreens.h"
#include "game/data/Profiles.h"
#include "platform/system/System.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// The codes are DirectInput scan codes. UpdateCapture walks this table, so a key that is missing
// here cannot be bound, and of several keys held at once the earliest entry wins. Escape (1) is
// absent because it cancels a capture.
const KeyName kKeyNames[kKeyNameCount] = {
    {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"}, {10, "9"}, {11, "0"},
    {12, "-"}, {13, "="}, {14, "BACKSPACE"}, {15, "TAB"}, {16, "Q"}, {17, "W"}, {18, "E"}, {19, "R"},
    {20, "T"}, {21, "Y"}, {22, "U"}, {23, "I"}, {24, "O"}, {25, "P"}, {26, "["}, {27, "]"}, {28, "ENTER"},
    {29, "LEFT CTRL"}, {30, "A"}, {31, "S"}, {32, "D"}, {33, "F"}, {34, "G"}, {35, "H"}, {36, "J"},
    {37, "K"}, {38, "L"}, {39, ";"}, {40, "'"}, {41, "`"}, {42, "LEFT SHIFT"}, {43, "\\"}, {44, "Z"},
    {45, "X"}, {46, "C"}, {47, "V"}, {48, "B"}, {49, "N"}, {50, "M"}, {51, ","}, {52, "."}, {53, "/"},
    {54, "RIGHT SHIFT"}, {55, "NUMPAD *"}, {56, "LEFT ALT"}, {57, "SPACE"}, {58, "CAPITAL"}, {59, "F1"},
    {60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"}, {65, "F7"}, {66, "F8"}, {67, "F9"},
    {68, "F10"}, {69, "NUMLOCK"}, {70, "SCROLLLOCK"}, {71, "NUMPAD 7"}, {72, "NUMPAD 8"}, {73, "NUMPAD 9"},
    {74, "NUMPAD -"}, {75, "NUMPAD 4"}, {76, "NUMPAD 5"}, {77, "NUMPAD 6"}, {78, "NUMPAD +"},
    {79, "NUMPAD 1"}, {80, "NUMPAD 2"}, {81, "NUMPAD 3"}, {82, "NUMPAD 0"}, {83, "NUMPAD ."},
    {86, "OEM 102"}, {87, "F11"}, {88, "F12"}, {100, "F13"}, {101, "F14"}, {102, "F15"},
    {141, "NUMPAD ="}, {153, "NEXT TRACK"}, {156, "NUMPAD ENTER"}, {157, "RIGHT CTRL"}, {160, "MUTE"},
    {161, "CALCULATOR"}, {162, "PLAYPAUSE"}, {164, "MEDIASTOP"}, {174, "VOLUME-"}, {176, "VOLUME+"},
    {181, "NUMPAD /"}, {183, "SYSRQ"}, {184, "RIGHT ALT"}, {197, "PAUSE"}, {199, "HOME"}, {200, "UP"},
    {201, "PGUP"}, {203, "LEFT"}, {205, "RIGHT"}, {207, "END"}, {208, "DOWN"}, {209, "PGDN"},
    {210, "INSERT"}, {211, "DELETE"}, {219, "LEFT WIN"}, {220, "RIGHT WIN"}, {221, "APP MENU"},
    {222, "POWER"}, {223, "SLEEP"}, {227, "WAKE"},
};

namespace {

constexpr const char* kUnassigned  = "Unassigned";
constexpr const char* kCapturePrompt = "Select new input for item or Press ESC";
constexpr int kEscapeKey = 1, kReturnKey = 28;
constexpr int kPads = 4;

// How far an input must move from where it rested when the capture began.
constexpr int32_t kAxisCaptureTravel    = 800;    // of -1000..1000
constexpr int32_t kAxisRestAtEnd        = 500;    // resting beyond this: a pedal, half range
constexpr int32_t kTriggerCaptureTravel = 200;    // of 0..255
constexpr int32_t kThumbCaptureTravel   = 25600;  // of -32768..32767
constexpr int32_t kThumbRestAtEnd       = 16384;

// The controller widgets the keyboard has none of.
constexpr uint32_t kControllerWidgets[] = {3, 15, 14, 17, 19, 22, 26, 18, 20, 23, 24, 28,
                                           29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// The keyboard and the pad as this screen saw them last, kept from one capture to the next.
InputSnapshot s_previousKeyboard;
// Holds the pad as of the last capture poll, which lets CapturePadInput tell a held A from a fresh
// press.
InputSnapshot s_previousPad;

// Null when the running application is not a CDrivingGameApp.
CDrivingGameApp* App() { return dynamic_cast<CDrivingGameApp*>(g_Application); }

// DirectInput reports a pressed key in the high bit of its byte.
bool Down(const InputSnapshot& s, int code) { return (s.keys[code] & 0x80) != 0; }

// The axis numbers must match the first six EBindingType values, X to Z axis and then X to Z
// rotation: BindingPreview casts a type to this number and CaptureControllerInput casts the number
// back.
int32_t AxisValue(const DIJOYSTATE& js, int axis)
{
    switch (axis) {
    case 0: return js.lX;
    case 1: return js.lY;
    case 2: return js.lZ;
    case 3: return js.lRx;
    case 4: return js.lRy;
    case 5: return js.lRz;
    default: return 0;
    }
}

// An axis (or slider) that moved far from its rest: its direction, and half range for a pedal
// that rested at the far end from where it went.
bool AxisMoved(int32_t rest, int32_t now, int32_t travel, int32_t restAtEnd, int32_t& direction, uint8_t& halfRange)
{
    // The travel must be exceeded: with a limit of 800, an axis resting at 0 is ignored at 800 and
    // taken at 801. direction and halfRange stay untouched on failure.
    if (std::abs(now - rest) <= travel)
        return false;
    direction = now > rest ? 1 : -1;
    // A pedal resting at 1000 and pressed to -1000 gives direction -1 and, as 1000 > 500, half
    // range. A stick pushed from 0 to 900 gives direction 1 and no half range.
    halfRange = direction > 0 ? rest < -restAtEnd : rest > restAtEnd;
    return true;
}

struct PadButtonCapture {
    uint16_t     bit;
    EBindingType type;
};
// The order is a priority: CapturePadInput keeps the last held entry, so A and B pressed together
// bind B. PadBit searches the same table the other way round.
constexpr PadButtonCapture kPadButtonCaptures[] = {
    {inp::kPadDPadUp, EBindingType::DPadUp},           {inp::kPadDPadDown, EBindingType::DPadDown},
    {inp::kPadDPadLeft, EBindingType::DPadLeft},       {inp::kPadDPadRight, EBindingType::DPadRight},
    {inp::kPadStart, EBindingType::Start},             {inp::kPadBack, EBindingType::Back},
    {inp::kPadLeftThumb, EBindingType::LeftThumb},     {inp::kPadRightThumb, EBindingType::RightThumb},
    {inp::kPadLeftShoulder, EBindingType::LeftShoulder}, {inp::kPadRightShoulder, EBindingType::RightShoulder},
    {inp::kPadA, EBindingType::A},                     {inp::kPadB, EBindingType::B},
    {inp::kPadX, EBindingType::X},                     {inp::kPadY, EBindingType::Y},
};

uint16_t PadBit(EBindingType type)
{
    for (const PadButtonCapture& c : kPadButtonCaptures)
        if (c.type == type)
            return c.bit;
    // Zero marks a type that is no pad button, which BindingPreview reads as not pressed.
    return 0;
}

}  // namespace

// Yields "Unassigned" for a code outside the table, so the result can be shown as it is.
const char* KeyCodeName(int32_t code)
{
    for (const KeyName& key : kKeyNames)
        if (key.code == code)
            return key.name;
    return kUnassigned;
}

void BindingName(const InputBinding& binding, char* out, int size)
{
    // A negative size would turn into a huge one in the casts to size_t below.
    if (!out || size <= 0)
        return;
    // Kinds without a number set a fixed text and perhaps a sign, joined at the end; numbered
    // kinds print directly and return. An axis with direction -1 becomes "X Axis -".
    const char* fixed = nullptr;
    bool signed_ = false;
    switch (binding.type) {
    case EBindingType::XAxis: fixed = "X Axis "; signed_ = true; break;
    case EBindingType::YAxis: fixed = "Y Axis "; signed_ = true; break;
    case EBindingType::ZAxis: fixed = "Z Axis "; signed_ = true; break;
    case EBindingType::XRotation: fixed = "X Rotation "; signed_ = true; break;
    case EBindingType::YRotation: fixed = "Y Rotation "; signed_ = true; break;
    case EBindingType::ZRotation: fixed = "Z Rotation "; signed_ = true; break;
    case EBindingType::Slider:
        // Indices are stored from 0 and shown from 1: index 0 with a positive direction reads
        // "Slider 1 +".
        std::snprintf(out, static_cast<size_t>(size), "Slider %i %s", binding.index + 1, binding.direction > 0 ? "+" : "-");
        return;
    case EBindingType::Pov:
        // For a hat, direction holds the raw hat position rather than a sign, so a hat pushed
        // right reads "POV(1) 9000".
        std::snprintf(out, static_cast<size_t>(size), "POV(%i) %i", binding.index + 1, binding.direction);
        return;
    case EBindingType::Button:
        std::snprintf(out, static_cast<size_t>(size), "Button %i", binding.index + 1);
        return;
    case EBindingType::LeftTrigger: fixed = "Left Trigger"; break;
    case EBindingType::RightTrigger: fixed = "Right Trigger"; break;
    case EBindingType::LeftThumbX: fixed = "Left X"; signed_ = true; break;
    case EBindingType::LeftThumbY: fixed = "Left Y"; signed_ = true; break;
    case EBindingType::RightThumbX: fixed = "Right X"; signed_ = true; break;
    case EBindingType::RightThumbY: fixed = "Right Y"; signed_ = true; break;
    case EBindingType::DPadUp: fixed = "DPad Up"; break;
    case EBindingType::DPadDown: fixed = "DPad Down"; break;
    case EBindingType::DPadLeft: fixed = "DPad Left"; break;
    case EBindingType::DPadRight: fixed = "DPad Right"; break;
    case EBindingType::Start: fixed = "Start"; break;
    case EBindingType::Back: fixed = "Back"; break;
    case EBindingType::LeftThumb: fixed = "Left Thumb"; break;
    case EBindingType::RightThumb: fixed = "Right Thumb"; break;
    case EBindingType::LeftShoulder: fixed = "Left Shoulder"; break;
    case EBindingType::RightShoulder: fixed = "Right Shoulder"; break;
    case EBindingType::A: fixed = "A Button"; break;
    case EBindingType::B: fixed = "B Button"; break;
    case EBindingType::X: fixed = "X Button"; break;
    case EBindingType::Y: fixed = "Y Button"; break;
    default: fixed = kUnassigned; break;
    }
    std::snprintf(out, static_cast<size_t>(size), "%s%s", fixed, signed_ ? (binding.direction > 0 ? "+" : "-") : "");
}

// Brings every kind of binding to one scale, 0 for released to 1000 for full. Dead zone and
// steering exponent are not applied here; DrawOverlay shows them separately.
int32_t BindingPreview(const InputBinding& binding, const InputSnapshot& snapshot)
{
    const DIJOYSTATE& js = snapshot.joystick;
    const inp::PadGamepad& pad = snapshot.pad.Gamepad;
    const int32_t type = static_cast<int32_t>(binding.type);
    auto axis = [&](int32_t raw) {
        // The direction turns the bound way positive. At half range the whole travel counts: with
        // direction -1, raw 1000 gives 0, raw 0 gives 500 and raw -1000 gives 1000. Otherwise the
        // opposite side of the centre reads 0.
        int32_t v = raw * binding.direction;
        v = binding.halfRange ? (v + 1000) / 2 : std::max(v, 0);
        return std::clamp(v, 0, 1000);
    };
    auto thumb = [&](int32_t raw) {
        // The same scheme on the stick's range of -32768..32767: raw 16384 with direction 1 gives
        // 16384 * 1000 / 32767 = 500. The clamp absorbs the extra step of the negative side.
        int64_t v = static_cast<int64_t>(raw) * binding.direction;
        v = binding.halfRange ? (v + 32768) / 2 : std::max<int64_t>(v, 0);
        return static_cast<int32_t>(std::clamp<int64_t>(v * 1000 / 32767, 0, 1000));
    };
    switch (binding.type) {
    case EBindingType::XAxis:
    case EBindingType::YAxis:
    case EBindingType::ZAxis:
    case EBindingType::XRotation:
    case EBindingType::YRotation:
    case EBindingType::ZRotation: return axis(AxisValue(js, type));
    // An index outside DIJOYSTATE's two sliders reads as released instead of running past the
    // array; hats and buttons are guarded likewise.
    case EBindingType::Slider: return binding.index >= 0 && binding.index < 2 ? axis(js.rglSlider[binding.index]) : 0;
    case EBindingType::Pov:
        // The hat must stand exactly where it was captured: a binding made at 0 (up) does not
        // respond at 4500 (up and right).
        return binding.index >= 0 && binding.index < 4 && js.rgdwPOV[binding.index] == static_cast<uint32_t>(binding.direction)
                   ? 1000
                   : 0;
    case EBindingType::Button:
        return binding.index >= 0 && binding.index < 32 && (js.rgbButtons[binding.index] & 0x80) ? 1000 : 0;
    case EBindingType::LeftTrigger:
    case EBindingType::RightTrigger: {
        if (!snapshot.padConnected)
            return 0;
        const int32_t raw = binding.type == EBindingType::LeftTrigger ? pad.bLeftTrigger : pad.bRightTrigger;
        // Multiplying before dividing keeps the integer steps: a trigger at 128 gives 128 * 1000 /
        // 256 = 500.
        return std::clamp(raw * binding.direction * 1000 / 256, 0, 1000);
    }
    case EBindingType::LeftThumbX: return thumb(pad.sThumbLX);
    case EBindingType::LeftThumbY: return thumb(pad.sThumbLY);
    case EBindingType::RightThumbX: return thumb(pad.sThumbRX);
    case EBindingType::RightThumbY: return thumb(pad.sThumbRY);
    default: {
        // Pad buttons all end up here, and a type without a bit gives 0.
        const uint16_t bit = PadBit(binding.type);
        return bit && (pad.wButtons & bit) ? 1000 : 0;
    }
    }
}

// Axes and sliders are compared with the baseline, while hats and buttons count by their present
// state alone. The caller's binding is left alone unless something was found.
bool CaptureControllerInput(const DIJOYSTATE& baseline, const DIJOYSTATE& now, InputBinding& out)
{
    // Later kinds win over earlier ones: axes, then hats, then buttons, then sliders.
    bool found = false;
    InputBinding b;
    // There is no break, so if several axes moved, the highest-numbered one is kept.
    for (int axis = 0; axis < 6; ++axis) {
        int32_t direction = 0;
        uint8_t half = 0;
        if (AxisMoved(AxisValue(baseline, axis), AxisValue(now, axis), kAxisCaptureTravel, kAxisRestAtEnd, direction, half)) {
            b = {static_cast<EBindingType>(axis), 0, direction, half};
            found = true;
        }
    }
    for (int hat = 0; hat < 4; ++hat)
        if (now.rgdwPOV[hat] != inp::kHatCentred) {
            // The raw hat position goes into direction, where BindingPreview looks for an exact
            // match.
            b = {EBindingType::Pov, hat, static_cast<int32_t>(now.rgdwPOV[hat]), 0};
            found = true;
        }
    for (int button = 0; button < 32; ++button)
        if (now.rgbButtons[button] & 0x80) {
            b = {EBindingType::Button, button, 1, 0};
            found = true;
            // The lowest-numbered pressed button wins.
            break;
        }
    for (int slider = 0; slider < 2; ++slider) {
        int32_t direction = 0;
        uint8_t half = 0;
        if (AxisMoved(baseline.rglSlider[slider], now.rglSlider[slider], kAxisCaptureTravel, kAxisRestAtEnd, direction,
                      half)) {
            // Overrides an axis, hat or button found above; the first slider that moved ends the
            // search.
            b = {EBindingType::Slider, slider, direction, half};
            found = true;
            break;
        }
    }
    if (found)
        out = b;
    return found;
}

// Baseline is the pad at rest when the capture began, previousPad the pad one poll ago. As in
// CaptureControllerInput, out is written only on success.
bool CapturePadInput(const XINPUT_STATE& baseline, const XINPUT_STATE& now, const XINPUT_STATE& previousPad,
                     InputBinding& out)
{
    // The last qualifying input in this order wins.
    const inp::PadGamepad& rest = baseline.Gamepad;
    const inp::PadGamepad& pad = now.Gamepad;
    bool found = false;
    InputBinding b;
    // Only a pull counts, not a release. From rest at 0 a trigger binds at 201; one already held
    // at 60 cannot bind, since 255 - 60 = 195 stays below the limit.
    if (pad.bLeftTrigger - rest.bLeftTrigger > kTriggerCaptureTravel) {
        b = {EBindingType::LeftTrigger, 0, 1, 0};
        found = true;
    }
    if (pad.bRightTrigger - rest.bRightTrigger > kTriggerCaptureTravel) {
        b = {EBindingType::RightTrigger, 0, 1, 0};
        found = true;
    }
    // Both stick tests can share these two, because AxisMoved sets them whenever it returns true.
    int32_t direction = 0;
    uint8_t half = 0;
    // Capture tries the X axis of each stick and not the Y axes, though BindingName and
    // BindingPreview handle Y bindings too.
    if (AxisMoved(rest.sThumbLX, pad.sThumbLX, kThumbCaptureTravel, kThumbRestAtEnd, direction, half)) {
        b = {EBindingType::LeftThumbX, 0, direction, half};
        found = true;
    }
    if (AxisMoved(rest.sThumbRX, pad.sThumbRX, kThumbCaptureTravel, kThumbRestAtEnd, direction, half)) {
        b = {EBindingType::RightThumbX, 0, direction, half};
        found = true;
    }
    // Buttons come last and so beat triggers and sticks. A held A is skipped until one poll has
    // seen it released; the next press can then bind it.
    for (const PadButtonCapture& c : kPadButtonCaptures) {
        if (!(pad.wButtons & c.bit))
            continue;
        // The A press that chose the action is still held: it does not bind itself.
        if (c.type == EBindingType::A && (previousPad.Gamepad.wButtons & inp::kPadA))
            continue;
        b = {c.type, 0, 1, 0};
        found = true;
    }
    if (found)
        out = b;
    return found;
}

// --- The screen ---

CControllerScreen::CControllerScreen() : m_options(*g_CurrentOptions)
{
    const std::string path = std::string(g_UserInterface.GetRoot()) + "\\ui\\controller\\controller.scr";
    // A failed load is just logged. The set-up goes on because widgets are looked up by id and
    // tested for null before use.
    if (!LoadLayout(path.c_str()))
        sys::DebugOutput("UI: could not load %s\n", path.c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    const CInputManager* input = Input();
    // Counts the keyboard plus the joysticks, capped at the number of stored configurations: two
    // joysticks give 3.
    m_deviceCount = std::min(input ? input->GetJoystickCount() : 0, kNumDeviceConfigs) + 1;

    // The device and enabled sliders reach one step beyond their real values at both ends, which
    // lets their handlers wrap around. The exponent is in tenths (5..25 for 0.5..2.5) and the
    // strength in steps of five (0..20 for 0..100).
    struct Range {
        uint32_t id;
        int      minimum, maximum;
    } ranges[] = {{kDeviceSlider, -1, m_deviceCount + 4}, {kEnabledSlider, -1, 2},  {kSteerDeadZone, 0, 100},
                  {kAccelerateDeadZone, 0, 100},           {kBrakeDeadZone, 0, 100}, {kExponentSlider, 5, 25},
                  {kForceSlider, 0, 1},                    {kStrengthSlider, 0, 20}, {kAssistSlider, 0, 1}};
    for (const Range& r : ranges)
        if (CScrollyBar* slider = Slider(r.id)) {
            slider->SetRange(r.minimum, r.maximum);
            slider->SetBackgroundShown(true);
        }
    if (CScrollyBar* steer = Slider(kSteerDeadZone))
        steer->SetPadInputEnabled(false);
    if (CScrollyBar* exponent = Slider(kExponentSlider))
        exponent->SetValue(10);
    SetShown(kSaveButton, false);
    if (CWidget* hidden = GetChildById(kHiddenWidget)) {
        hidden->SetVisible(false);
        hidden->SetInputEnabled(false);
    }
    FocusFirst();
    // Goes through the normal path to select value 0, the keyboard, which also fills all the
    // labels.
    OnValueChanged(kDeviceSlider, 0, 0);
    m_captureRow = 0;
    // Cleared after the set-up calls, so the screen starts with nothing for OnBack to ask about.
    m_modified = false;
    m_previewSteer = m_previewAccelerate = m_previewBrake = 0;
    ShowAcceptBack();
}

CInputManager* CControllerScreen::Input() const
{
    CDrivingGameApp* app = App();
    return app ? &app->m_input : nullptr;
}

// Null when the widget is missing or is no scroll bar, so callers test the result.
CScrollyBar* CControllerScreen::Slider(uint32_t id) const { return dynamic_cast<CScrollyBar*>(GetChildById(id)); }

void CControllerScreen::SetLabelText(uint32_t id, const char* text)
{
    if (CWidget* w = GetChildById(id))
        w->SetText(text);
}

void CControllerScreen::SetShown(uint32_t id, bool shown)
{
    if (CWidget* w = GetChildById(id))
        w->SetVisible(shown);
}

// Maps a device number to its settings within m_options: negative is the keyboard, then come the
// joysticks, then the pads. Null means there are no controller settings, and callers take that as
// the keyboard, whose keys are in m_options.m_keys.
DeviceInputConfig* CControllerScreen::ConfigOf(int32_t device)
{
    if (device < 0)
        return nullptr;
    if (!IsPad(device))
        return device < kNumDeviceConfigs ? &m_options.m_deviceConfigs[device] : nullptr;
    // Pads are numbered after the controllers: with a ControllerCount() of 2, device 3 is pad 1.
    const int32_t pad = device - ControllerCount();
    return pad < kNumPadConfigs ? &m_options.m_padConfigs[pad] : nullptr;
}

DeviceInputConfig* CControllerScreen::CurrentConfig() { return ConfigOf(m_currentDevice); }

void CControllerScreen::ShowControllerWidgets(bool shown)
{
    for (uint32_t id : kControllerWidgets)
        SetShown(id, shown);
    // These two sliders also stop taking input while the keyboard is selected, rather than just
    // disappearing.
    for (uint32_t id : {kEnabledSlider, kExponentSlider})
        if (CWidget* w = GetChildById(id))
            w->SetInputEnabled(shown);
}

// Accepts a raw slider value, including the one step past either end. With a m_deviceCount of 3
// the span is 7, so -1 becomes 6 and 7 becomes 0.
void CControllerScreen::SelectDevice(int value)
{
    const int span = m_deviceCount + 4;
    if (value < 0)
        value += span;
    else if (value >= span)
        value -= span;
    // Puts the wrapped value back, otherwise the slider would stay on its overshoot position.
    if (CScrollyBar* device = Slider(kDeviceSlider))
        device->SetValue(value);
    // Slider value 0 is the keyboard, so devices are one lower and the keyboard is -1.
    m_currentDevice = value - 1;
    // Clears the previous device's readings; they would stay on the bars if the new device cannot
    // be polled.
    m_previewSteer = m_previewAccelerate = m_previewBrake = 0;

    DeviceInputConfig* config = CurrentConfig();
    if (!config) {
        SetLabelText(kDeviceName, "Keyboard");
        SetLabelText(kEnabledLabel, "Yes");
        ShowControllerWidgets(false);
        Refresh();
        return;
    }
    const CInputManager* input = Input();
    SetLabelText(kDeviceName, input ? input->GetControllerName(m_currentDevice) : "");
    SetLabelText(kEnabledLabel, config->enabled ? "Yes" : "No");
    ShowControllerWidgets(true);
    // Converts stored values to slider steps, the reverse of OnValueChanged: a dead zone of 150
    // out of 1000 shows as 15, a strength of 75 as step 15.
    auto set = [this](uint32_t id, int v) {
        if (CScrollyBar* s = Slider(id))
            s->SetValue(v);
    };
    set(kEnabledSlider, config->enabled ? 1 : 0);
    set(kSteerDeadZone, config->deadZoneSteer * 100 / 1000);
    set(kAccelerateDeadZone, config->deadZoneAccelerate * 100 / 1000);
    set(kBrakeDeadZone, config->deadZoneBrake * 100 / 1000);
    set(kForceSlider, config->forceFeedback ? 1 : 0);
    set(kStrengthSlider, config->forceStrength / 5);
    set(kAssistSlider, config->steeringAssist ? 1 : 0);
    Refresh();
}

void CControllerScreen::Refresh()
{
    char text[64];
    const DeviceInputConfig* config = CurrentConfig();
    for (uint32_t id = kFirstAction; id <= kLastAction; ++id) {
        // The widget id less kFirstAction indexes both the key list and the bindings, so the
        // action ids must be consecutive and in the order of those arrays.
        if (!config)
            SetLabelText(id, KeyCodeName(m_options.m_keys[id - kFirstAction]));
        else {
            BindingName(config->bindings[id - kFirstAction], text, sizeof(text));
            SetLabelText(id, text);
        }
    }
    if (!config)
        return;
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(config->steeringExponent));
    SetLabelText(kExponentLabel, text);
    // Rounds to the nearest tenth, since truncating a product just below a whole number would lose
    // a step.
    if (CScrollyBar* exponent = Slider(kExponentSlider))
        exponent->SetValue(static_cast<int>(std::lround(config->steeringExponent * 10.0f)));

    const CInputManager* input = Input();
    // Pads count as having no force feedback, and HasForceFeedback is asked for joystick numbers
    // alone.
    const bool force = !IsPad(m_currentDevice) && input && input->HasForceFeedback(m_currentDevice);
    if (force) {
        SetLabelText(kForceLabel, config->forceFeedback ? "Enabled" : "Disabled");
        std::snprintf(text, sizeof(text), "%i %%", config->forceStrength);
        SetLabelText(kStrengthLabel, text);
        SetLabelText(kAssistLabel, config->steeringAssist ? "Enabled" : "Disabled");
    } else {
        SetLabelText(kForceLabel, "Not applicable");
        SetLabelText(kStrengthLabel, "Not applicable");
    }
    // SelectDevice calls Refresh after ShowControllerWidgets, so this has the last word on the
    // assist widgets.
    for (uint32_t id : {kAssistSlider, kAssistCaption, kAssistLabel})
        SetShown(id, force);
    const int32_t zones[] = {config->deadZoneSteer, config->deadZoneAccelerate, config->deadZoneBrake};
    const uint32_t labels[] = {kSteerDeadZoneLabel, kAccelerateDeadZoneLabel, kBrakeDeadZoneLabel};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(text, sizeof(text), "%i", zones[i] * 100 / 1000);
        SetLabelText(labels[i], text);
    }
}

// The flag makes OnBack ask before leaving, and the save button appears with the first change.
void CControllerScreen::MarkModified()
{
    m_modified = true;
    SetShown(kSaveButton, true);
}

void CControllerScreen::OnValueChanged(int id, int newValue, int)
{
    // Choosing another device changes no setting, so it returns before MarkModified.
    if (id == static_cast<int>(kDeviceSlider)) {
        SelectDevice(newValue);
        return;
    }
    DeviceInputConfig* config = CurrentConfig();
    // With the keyboard selected, the remaining sliders have nothing to write to.
    if (!config)
        return;
    switch (id) {
    case kEnabledSlider: {
        // Steps past the ends wrap, so the slider acts as a toggle: 2 becomes 0 and -1 becomes 1.
        const int value = newValue < 0 ? 1 : newValue > 1 ? 0 : newValue;
        if (CScrollyBar* s = Slider(kEnabledSlider))
            s->SetValue(value);
        SetLabelText(kEnabledLabel, value ? "Yes" : "No");
        config->enabled = static_cast<uint8_t>(value);
        break;
    }
    case kSteerDeadZone:
    case kAccelerateDeadZone:
    case kBrakeDeadZone: {
        int32_t& zone = id == static_cast<int>(kSteerDeadZone)        ? config->deadZoneSteer
                        : id == static_cast<int>(kAccelerateDeadZone) ? config->deadZoneAccelerate
                                                                       : config->deadZoneBrake;
        // Percent to thousandths: 15 is stored as 150.
        zone = newValue * 1000 / 100;
        config->changed = 1;
        Refresh();
        break;
    }
    case kExponentSlider: {
        // Step 12 is stored as 1.2. Just the label is written here; Refresh would also set this
        // very slider again.
        const int value = std::clamp(newValue, 5, 25);
        config->steeringExponent = static_cast<float>(value) / 10.0f;
        char text[16];
        std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(config->steeringExponent));
        SetLabelText(kExponentLabel, text);
        config->changed = 1;
        break;
    }
    case kForceSlider:
        config->forceFeedback = newValue != 0;
        Refresh();
        break;
    case kAssistSlider:
        config->steeringAssist = newValue != 0;
        Refresh();
        break;
    case kStrengthSlider:
        // Step 15 is stored as 75, which Refresh shows as "75 %".
        config->forceStrength = newValue * 5;
        Refresh();
        break;
    default: return;
    }
    // Reached by the cases that break; an unknown id has already returned.
    MarkModified();
}

// Serves both a finished and a cancelled capture. Screen input stays off until the next OnUpdate
// turns it on again.
void CControllerScreen::EndCapture()
{
    m_captureRow = 0;
    SetLabelText(kPrompt, "");
    Refresh();
}

void CControllerScreen::OnCommand(int id)
{
    // Any command during a capture cancels it and does nothing else.
    if (m_captureRow != 0) {
        EndCapture();
        return;
    }
    if (id >= static_cast<int>(kFirstAction) && id <= static_cast<int>(kLastAction)) {
        // The row doubles as the capture flag, with 0 for none, so no action may have id 0.
        m_captureRow = id;
        const CScrollyBar* device = Slider(kDeviceSlider);
        // The device is fixed for the whole capture, using the same shift by one as SelectDevice.
        m_captureDevice = (device ? device->GetValue() : 0) - 1;
        m_baselineTaken = false;
        SetLabelText(kPrompt, kCapturePrompt);
        SetLabelText(static_cast<uint32_t>(id), "???");
        // Keys and pad bind now instead of moving about the screen.
        SetInputEnabled(false);
        return;
    }
    if (id == static_cast<int>(kSaveButton))
        SaveAndLeave();
}

void CControllerScreen::OnUpdate(float)
{
    if (m_captureRow != 0) {
        UpdateCapture();
        return;
    }
    // Done here and not in EndCapture, so the update that takes a binding still ends with screen
    // input off.
    SetInputEnabled(true);
    UpdatePreview();
}

// Has no effect for the keyboard, which has no bars to feed. After a failed poll the last readings
// remain.
void CControllerScreen::UpdatePreview()
{
    const DeviceInputConfig* config = CurrentConfig();
    CInputManager* input = Input();
    if (!config || !input)
        return;
    InputSnapshot snapshot;
    bool polled = false;
    if (IsPad(m_currentDevice)) {
        // A pad's poll always answers; whether the pad is there is in the snapshot.
        polled = input->PollXInputPad(snapshot, m_currentDevice - ControllerCount()) && snapshot.padConnected;
        char text[300];
        std::snprintf(text, sizeof(text), polled ? "%s  (Connected)" : "%s  (Not Connected)",
                      input->GetControllerName(m_currentDevice));
        SetLabelText(kDeviceName, text);
    } else {
        polled = input->PollJoystick(snapshot, m_currentDevice);
    }
    if (!polled)
        return;
    // Right minus left gives -1000..1000: right at 700 and left at 0 read 700, and both fully
    // pressed cancel to 0.
    m_previewSteer = BindingPreview(config->Binding(EControlAction::SteerRight), snapshot) -
                     BindingPreview(config->Binding(EControlAction::SteerLeft), snapshot);
    m_previewAccelerate = BindingPreview(config->Binding(EControlAction::Accelerate), snapshot);
    m_previewBrake = BindingPreview(config->Binding(EControlAction::Brake), snapshot);
}

void CControllerScreen::UpdateCapture()
{
    CInputManager* input = Input();
    if (!input)
        return;
    InputSnapshot keyboard;
    const bool keyboardRead = input->PollKeyboard(keyboard);
    // Checked before the device branches, so Escape cancels a controller capture too, even when
    // that device does not answer.
    if (keyboardRead && Down(keyboard, kEscapeKey)) {
        s_previousKeyboard = keyboard;
        EndCapture();
        return;
    }
    const int action = m_captureRow - static_cast<int>(kFirstAction);

    if (m_captureDevice < 0) {
        if (!keyboardRead)
            return;
        // The first poll goes straight on to the search. With the previous state equal to the
        // present one, a Return still held from choosing the action is skipped.
        if (!m_baselineTaken) {
            s_previousKeyboard = keyboard;
            m_baselineTaken = true;
        }
        int32_t chosen = -1;
        for (const KeyName& key : kKeyNames) {
            if (!Down(keyboard, key.code))
                continue;
            // The Return that started the capture is still down: a fresh press binds it.
            if (key.code == kReturnKey && Down(s_previousKeyboard, kReturnKey))
                continue;
            chosen = key.code;
            break;
        }
        // Stored after the search, which needed the state of the poll before. Once Return has been
        // seen released, its next press binds.
        s_previousKeyboard = keyboard;
        if (chosen < 0)
            return;
        // No other action is checked, so one key may serve several.
        m_options.m_keys[action] = chosen;
        EndCapture();
        MarkModified();
        return;
    }

    DeviceInputConfig* config = ConfigOf(m_captureDevice);
    if (!config) {
        EndCapture();
        return;
    }
    const bool pad = IsPad(m_captureDevice);
    InputSnapshot now;
    // A pad that is not connected does not bind; the capture waits for it until it is cancelled.
    const bool polled = pad ? input->PollXInputPad(now, m_captureDevice - ControllerCount()) && now.padConnected
                            : input->PollJoystick(now, m_captureDevice);
    if (!polled)
        return;
    // The first good poll just records the rest position. Comparing needs a later one, so nothing
    // binds in this update.
    if (!m_baselineTaken) {
        m_baseline = now;
        m_baselineTaken = true;
        if (pad)
            s_previousPad = now;
        return;
    }
    InputBinding binding;
    const bool found = pad ? CapturePadInput(m_baseline.pad, now.pad, s_previousPad.pad, binding)
                           : CaptureControllerInput(m_baseline.joystick, now.joystick, binding);
    // Updated after the test, so that a held A was compared with the poll before.
    if (pad)
        s_previousPad = now;
    if (!found)
        return;
    config->bindings[action] = binding;
    // A captured binding is the player's own: the load's device-type defaults must leave it be,
    // or a wheel's pedals would go back to their defaults after every restart.
    config->changed = 1;
    EndCapture();
    MarkModified();
}

// Draws the steering curve and the bars over the layout, with the dead zones in green and the live
// readings as white markers. Nothing is drawn for the keyboard.
void CControllerScreen::DrawOverlay(int x, int y)
{
    const DeviceInputConfig* config = CurrentConfig();
    if (!config)
        return;
    const int ox = x + m_rect.left, oy = y + m_rect.top;
    // Gives the widget's rectangle in screen position, or false when it is missing or empty, in
    // which case its drawing is skipped.
    auto rectOf = [&](uint32_t id, WidgetRect& r) {
        const CWidget* w = GetChildById(id);
        if (!w)
            return false;
        r = w->GetRect();
        r.left += ox;
        r.right += ox;
        r.top += oy;
        r.bottom += oy;
        return r.right > r.left && r.bottom > r.top;
    };
    const UIVector2 one{1.0f, 1.0f};
    constexpr uint32_t kBar = 0xFF808080, kZone = 0xFF00FF00, kMarker = 0xFFFFFFFF;

    constexpr uint32_t kCurveFrame = 0x50FFFFFF;  // faint: the curve itself is the reading
    WidgetRect r;
    if (rectOf(kCurve, r)) {
        g_UserInterface.DrawBorder({r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, one, 1, kCurveFrame);
        const float w = static_cast<float>(r.right - r.left), h = static_cast<float>(r.bottom - r.top);
        for (int px = r.left; px < r.right; ++px) {
            const float t = static_cast<float>(px - r.left) / w;
            // Plots one pixel per column, upwards from the bottom: with exponent 2 and a height of
            // 100, the middle column lies 25 pixels up.
            const int py = r.bottom - static_cast<int>(std::pow(t, config->steeringExponent) * h);
            g_UserInterface.DrawRect({px, py, px + 1, py + 1}, one, kMarker);
        }
    }
    if (rectOf(kSteerBar, r)) {
        const int w = r.right - r.left;
        g_UserInterface.DrawRect(r, one, kBar);
        // The dead zone spreads evenly about the centre: a zone of 200 on a bar 200 wide covers
        // pixels 80 to 120.
        g_UserInterface.DrawRect({r.left + (1000 - config->deadZoneSteer) * w / 2000, r.top,
                                  r.left + (1000 + config->deadZoneSteer) * w / 2000, r.bottom},
                                 one, kZone);
        // Maps -1000..1000 to the bar's width, with 0 in the middle.
        const int mx = r.left + (m_previewSteer + 1000) * w / 2000;
        g_UserInterface.DrawRect({mx, r.top - 2, mx + 2, r.bottom + 2}, one, kMarker);
    }
    const struct {
        uint32_t id;
        int32_t  zone, preview;
    } pedals[] = {{kAccelerateBar, config->deadZoneAccelerate, m_previewAccelerate},
                  {kBrakeBar, config->deadZoneBrake, m_previewBrake}};
    // Pedals run one way, so zone and marker start from the left edge: a zone of 150 on a bar 200
    // wide is 30 pixels.
    for (const auto& p : pedals)
        if (rectOf(p.id, r)) {
            const int w = r.right - r.left;
            g_UserInterface.DrawRect(r, one, kBar);
            g_UserInterface.DrawRect({r.left, r.top, r.left + w * p.zone / 1000, r.bottom}, one, kZone);
            const int mx = r.left + w * p.preview / 1000;
            g_UserInterface.DrawRect({mx, r.top - 2, mx + 2, r.bottom + 2}, one, kMarker);
        }
}

// The working copy must reach *g_CurrentOptions before SaveProfiles, which is handed no options of
// its own.
void CControllerScreen::SaveAndLeave()
{
    if (IsClosed())
        return;
    g_UserInterface.PlayUISound(Accept);
    *g_CurrentOptions = m_options;
    // A failed write is logged and the screen still closes; the new settings then hold in memory.
    if (!SaveProfiles())
        sys::DebugOutput("APP: could not save %s\n", kProfilesFileName);
    Close(0);
    g_UserInterface.AddScreen(new COptionsScreen, nullptr);
}

void CControllerScreen::OnBack()
{
    // The second test keeps a repeated Back from stacking another dialog while one is open.
    if (IsClosed() || m_discardAsked)
        return;
    if (m_modified) {
        m_discardAsked = true;
        // Passing this screen as the second argument brings the answer back to OnChildClosed.
        g_UserInterface.AddScreen(new CDialogBoxScreen("Discard Changes?", Question, nullptr, 32), this);
        return;
    }
    CBaseScreen::OnBack();
    Close(0);
    g_UserInterface.AddScreen(new COptionsScreen, nullptr);
}

void CControllerScreen::OnChildClosed(int result)
{
    // Cleared for any answer, so that after a refusal Back can ask again.
    m_discardAsked = false;
    // Result 1 confirms the discard. Leaving without copying m_options back is all that takes, as
    // *g_CurrentOptions was not touched.
    if (result != 1 || IsClosed())
        return;
    Close(0);
    g_UserInterface.AddScreen(new COptionsScreen, nullptr);
}
