#pragma once
// The controller mapping: a device (the keyboard, each attached controller, each of the four
// pads) and its bindings, set by pressing the wanted key, button or axis; for controllers also
// the enabled switch, dead zones, steering curve and force feedback. The screen works on a copy
// of the options and writes it back only on Save.

#include "engine/input/InputManager.h"
#include "game/data/GameOptions.h"
#include "ui/Screens.h"

#include <cstdint>

class CLabel;
class CScrollyBar;

struct KeyName {
    uint8_t     code;  // DirectInput key code
    const char* name;
};
inline constexpr int kKeyNameCount = 118;
extern const KeyName kKeyNames[kKeyNameCount];

const char* KeyCodeName(int32_t code);  // "Unassigned" for a code not in the table
// The button text of a controller or pad binding, e.g. "Y Axis -", "POV(1) 9000", "A Button".
void BindingName(const InputBinding& binding, char* out, int size);
// The binding's value now on a 0..1000 scale, without dead zone.
int32_t BindingPreview(const InputBinding& binding, const InputSnapshot& snapshot);

// What a capture found by comparing a poll with the poll taken when it started; false: nothing
// moved far enough yet. previousPad is the pad state of the poll before (for the A button).
bool CaptureControllerInput(const DIJOYSTATE& baseline, const DIJOYSTATE& now, InputBinding& out);
bool CapturePadInput(const XINPUT_STATE& baseline, const XINPUT_STATE& now, const XINPUT_STATE& previousPad,
                     InputBinding& out);

class CControllerScreen : public CBaseScreen {
public:
    // Layout ids.
    enum : uint32_t {
        kDeviceSlider = 1, kDeviceName = 2, kEnabledSlider = 3, kFirstAction = 4, kLastAction = 12,
        kPrompt = 13, kEnabledLabel = 15, kSteerBar = 16, kSteerDeadZone = 18, kAccelerateDeadZone = 20,
        kAccelerateBar = 21, kBrakeDeadZone = 23, kExponentSlider = 24, kBrakeBar = 25, kCurve = 27,
        kExponentLabel = 28, kForceSlider = 30, kStrengthSlider = 32, kForceLabel = 33, kStrengthLabel = 34,
        kSteerDeadZoneLabel = 35, kAccelerateDeadZoneLabel = 36, kBrakeDeadZoneLabel = 37, kAssistCaption = 38,
        kAssistSlider = 39, kAssistLabel = 40, kSaveButton = 41, kHiddenWidget = 42,
    };

    CControllerScreen();
    void OnUpdate(float dt) override;
    void OnCommand(int id) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnChildClosed(int result) override;
    void DrawOverlay(int x, int y) override;
    void OnAccept() override {}
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnBack() override;

    int32_t              CurrentDevice() const { return m_currentDevice; }  // -1 keyboard
    int32_t              CaptureRow() const { return m_captureRow; }        // 0: no capture
    bool                 IsModified() const { return m_modified; }
    const CGameOptions&  EditedOptions() const { return m_options; }
    DeviceInputConfig*   CurrentConfig();  // null for the keyboard
    int32_t              PreviewSteer() const { return m_previewSteer; }
    int32_t              PreviewAccelerate() const { return m_previewAccelerate; }
    int32_t              PreviewBrake() const { return m_previewBrake; }

private:
    CInputManager* Input() const;
    int32_t        ControllerCount() const { return m_deviceCount - 1; }
    bool           IsPad(int32_t device) const { return device >= ControllerCount(); }
    DeviceInputConfig* ConfigOf(int32_t device);
    void           SelectDevice(int value);
    void           Refresh();
    void           ShowControllerWidgets(bool shown);
    void           MarkModified();
    void           EndCapture();
    void           UpdateCapture();
    void           UpdatePreview();
    void           SetLabelText(uint32_t id, const char* text);
    void           SetShown(uint32_t id, bool shown);
    CScrollyBar*   Slider(uint32_t id) const;
    void           SaveAndLeave();

    int32_t       m_deviceCount       = 1;   // controllers + 1
    int32_t       m_captureRow        = 0;   // 0, or the id 4..12 of the action being bound
    int32_t       m_captureDevice     = -1;  // device at the start of the capture, -1 keyboard
    bool          m_baselineTaken     = false;
    int32_t       m_currentDevice     = -1;  // -1 keyboard, then controllers, then pads
    int32_t       m_previewSteer      = 0;   // -1000..1000
    int32_t       m_previewAccelerate = 0;   // 0..1000
    int32_t       m_previewBrake      = 0;
    bool          m_modified          = false;
    bool          m_discardAsked      = false;
    InputSnapshot m_baseline;
    CGameOptions  m_options;  // the copy being edited
};
