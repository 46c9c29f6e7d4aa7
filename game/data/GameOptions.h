#pragma once
// A player's options: music volume, controller bindings, keyboard keys, the last race set-up,
// graphics settings, network names and a list of named numbers. Saved as the options block of
// the profile file.

#include "engine/core/Array.h"

#include <cstddef>
#include <cstdint>

class CSaveWriter;
class CSaveReader;

enum class EBindingType : int32_t {
    Unassigned    = -1,
    XAxis         = 0,
    YAxis         = 1,
    ZAxis         = 2,
    XRotation     = 3,
    YRotation     = 4,
    ZRotation     = 5,
    Slider        = 6,
    Pov           = 7,
    Button        = 8,
    LeftTrigger   = 9,
    RightTrigger  = 10,
    LeftThumbX    = 11,
    LeftThumbY    = 12,
    RightThumbX   = 13,
    RightThumbY   = 14,
    DPadUp        = 15,
    DPadDown      = 16,
    DPadLeft      = 17,
    DPadRight     = 18,
    Start         = 19,
    Back          = 20,
    LeftThumb     = 21,
    RightThumb    = 22,
    LeftShoulder  = 23,
    RightShoulder = 24,
    A             = 25,
    B             = 26,
    X             = 27,
    Y             = 28,
};

enum class EControlAction : int32_t {
    SteerLeft    = 0,
    SteerRight   = 1,
    Accelerate   = 2,
    Brake        = 3,
    Handbrake    = 4,
    GearUp       = 5,
    GearDown     = 6,
    ChangeCamera = 7,
    LookBack     = 8,
};

inline constexpr int kNumControlActions   = 9;
inline constexpr int kNumKeyboardKeys     = 10;  // the tenth key is used by no action
inline constexpr int kNumDeviceConfigs    = 16;  // controller slots
inline constexpr int kNumPadConfigs       = 4;   // game pads
inline constexpr int kNumGraphicsSettings = 8;

constexpr int ActionIndex(EControlAction action) { return static_cast<int>(action); }

struct InputBinding {
    EBindingType type = EBindingType::Unassigned;
    int32_t index     = 0;           // axis, slider, hat or button number
    int32_t direction = -1;          // +1 / -1; for a hat the angle in hundredths of a degree
    uint8_t halfRange = 0;           // the whole axis travel maps to 0..1
};

struct DeviceInputConfig {
    uint8_t      changed         = 0;  // the player changed it: device-type defaults no longer apply
    uint8_t      enabled         = 1;
    uint8_t      forceFeedback   = 0;
    uint8_t      steeringAssist  = 1;
    int32_t      forceStrength   = 50;  // percent
    InputBinding bindings[kNumControlActions];
    int32_t      deadZoneSteer      = 200;  // 0..1000
    int32_t      deadZoneAccelerate = 200;
    int32_t      deadZoneBrake      = 200;  // also the handbrake's
    float        steeringExponent   = 1.0f;

    InputBinding&       Binding(EControlAction action) { return bindings[ActionIndex(action)]; }
    const InputBinding& Binding(EControlAction action) const { return bindings[ActionIndex(action)]; }
};

struct NamedValue {
    char  name[260];
    float value;
};

// Controller device types of the attached controllers (low byte of each type), filled by the
// input layer: returns how many it wrote, at most maxCount.
using ControllerTypeQuery = int (*)(uint8_t* types, int maxCount);

class CGameOptions {
public:
    static constexpr int32_t kVersion       = 35;
    static constexpr size_t  kFixedSize     = 4788;  // options block without the named values
    static constexpr size_t  kDeviceSize    = 168;
    static constexpr size_t  kNamedValueSize = 264;

    static constexpr uint8_t kJoystick      = 0x14;
    static constexpr uint8_t kGamepad       = 0x15;
    static constexpr uint8_t kDrivingDevice = 0x16;

    CGameOptions();
    CGameOptions(const CGameOptions& other);
    CGameOptions& operator=(const CGameOptions& other);
    virtual ~CGameOptions();

    bool Write(CSaveWriter& out) const;  // always true
    // False on another version (nothing changed) and on a block that ends early (nothing changed).
    // Values no option screen can set are brought back into the screens' ranges.
    bool Read(CSaveReader& in);

    float GetNamedValue(const char* name) const;  // first match ignoring case; 0 when none
    void  SetNamedValue(const char* name, float value);

    void SetDefaultKeys();
    void SetDefaultDeviceConfig(int slot);
    void SetDefaultPadConfig(int pad);
    void ApplyDeviceTypeDefaults();

    // Who reports the attached controllers; none (no controllers) until the input layer sets it.
    static void SetControllerTypeQuery(ControllerTypeQuery query);

    int32_t           m_musicVolume = 100;  // 0..100
    DeviceInputConfig m_deviceConfigs[kNumDeviceConfigs];
    DeviceInputConfig m_padConfigs[kNumPadConfigs];
    int32_t           m_units        = 1;  // 1 metric, 0 imperial
    int32_t           m_lapTimeEntry = 1;
    int32_t           m_keyboardReserved = 0;
    int32_t           m_keys[kNumKeyboardKeys];  // key codes, EControlAction order

    // Race set-up block.
    char    m_lastCarPath[260];
    char    m_raceReserved[260];
    uint8_t m_manualGearbox = 0;
    char    m_lastTrackPath[260];
    int32_t m_laps         = 2;  // 1..6
    int32_t m_opponents    = 5;  // 1..6: opponents plus one
    int32_t m_difficulty   = 1;  // 0 easy, 1 medium, 2 hard
    int32_t m_opponentCars = 0;  // 0 random, 1 same class, 2 same car
    int32_t m_raceToggle1  = 1;
    int32_t m_raceToggle2  = 1;
    int32_t m_raceToggle3  = 1;

    CArray<NamedValue> m_namedValues;

    // Graphics block, in file order.
    int32_t m_shaderDetail   = 1;
    int32_t m_motionBlur     = 1;
    int32_t m_bloom          = 1;
    int32_t m_carShadows     = 2;
    int32_t m_carReflections = 1;
    int32_t m_videoScreens   = 1;
    int32_t m_graphicsReserved = 1;
    int32_t m_particleDetail = 2;

    char    m_joinAddress[260];
    uint8_t m_passwordEnabled = 0;  // not saved
    char    m_hostPassword[128];    // kept in memory only, never written
    char    m_hostGameName[260];

private:
    void CopyFrom(const CGameOptions& other);
};
