/*
 * Holds a profile's settings with their defaults and moves them to and from a saved block: a fixed
 * part of kFixedSize bytes, then a list of named values. Defaults come in two steps, first the
 * plain ones for each slot, then tuning by the type of the connected controller, which leaves
 * slots marked as changed alone. Read fills a copy, brings it into the ranges below and only then
 * assigns it, so a failed load alters nothing. Write and Read must name the fields in the same
 * order; the size checks notice a wrong length but not two swapped fields.
 */
#include "game/data/GameOptions.h"

#include "game/data/SaveStream.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// The terms follow the order of Write: version and music volume, device and pad blocks, the
// reserved keyboard word with the keys, then 812 bytes from the last car path to the third race
// toggle. Those 812 are three text fields plus 32 bytes: the gearbox byte, three zeros and seven
// int32 values.
static_assert(4 + 4 + kNumDeviceConfigs * CGameOptions::kDeviceSize + kNumPadConfigs * CGameOptions::kDeviceSize +
                  4 * (1 + kNumKeyboardKeys) + 812 + 260 + 4 + 260 + 4 * kNumGraphicsSettings + 4 + 4 ==
              CGameOptions::kFixedSize);
// Four flag bytes, the force strength, the bindings, then three dead zones and the exponent. A
// binding takes 16 bytes: three int32 values, the half-range byte and three zeros.
static_assert(4 + 4 + 16 * kNumControlActions + 4 * 4 == CGameOptions::kDeviceSize);
static_assert(sizeof(NamedValue::name) + 4 == CGameOptions::kNamedValueSize);

// Shared by all CGameOptions objects. While it is null, ApplyDeviceTypeDefaults does nothing.
ControllerTypeQuery g_controllerTypeQuery = nullptr;

// What the option screens can set. A damaged or hand-edited profile is brought back into these
// ranges when it loads: the controls multiply the dead zones and the force strength in int32.
constexpr int32_t kMaxMusicVolume      = 100;   // percent
constexpr int32_t kMaxDeadZone         = 1000;  // the dead-zone scale
constexpr int32_t kMaxForceStrength    = 100;   // percent: the strength slider's 20 steps of 5
constexpr float   kMinSteeringExponent = 0.5f;  // the exponent slider's 5 .. 25 tenths
constexpr float   kMaxSteeringExponent = 2.5f;
constexpr int32_t kMaxKeyCode          = 255;   // DirectInput key codes are one byte
constexpr int32_t kMaxPovAngle         = 35999;  // hundredths of a degree
constexpr int32_t kNumSliders          = 2;     // of a controller's state
constexpr int32_t kNumPovHats          = 4;
constexpr int32_t kNumButtons          = 32;
constexpr int32_t kMaxLaps             = 6;
constexpr int32_t kMaxOpponentsPlusOne = 6;
constexpr int32_t kHardDifficulty      = 2;
constexpr int32_t kSameCarOpponents    = 2;   // the last opponent-car choice
constexpr int32_t kBlurredCarShadows   = 2;   // the last car-shadow choice
constexpr int32_t kHighParticleDetail  = 2;

// In the order of m_keys: KeepOptionsInRange restores a single bad key by its index here.
constexpr int32_t kDefaultKeys[kNumKeyboardKeys] = {203, 205, 200, 208, 57, 30, 44, 46, 48, 42};

void KeepInRange(int32_t& value, int32_t low, int32_t high) { value = std::clamp(value, low, high); }

// The bindings go out in array order without a tag, so the position of an action in the array is
// part of the saved format.
void WriteDeviceConfig(CSaveWriter& out, const DeviceInputConfig& config)
{
    [[maybe_unused]] size_t start = out.GetSize();
    out.WriteUInt8(config.changed);
    out.WriteUInt8(config.enabled);
    out.WriteUInt8(config.forceFeedback);
    out.WriteUInt8(config.steeringAssist);
    out.WriteInt32(config.forceStrength);
    for (const InputBinding& binding : config.bindings) {
        out.WriteInt32(static_cast<int32_t>(binding.type));
        out.WriteInt32(binding.index);
        out.WriteInt32(binding.direction);
        out.WriteUInt8(binding.halfRange);
        // Fills the binding up to 16 bytes; ReadDeviceConfig skips the same three.
        out.WriteZeros(3);
    }
    out.WriteInt32(config.deadZoneSteer);
    out.WriteInt32(config.deadZoneAccelerate);
    out.WriteInt32(config.deadZoneBrake);
    out.WriteFloat(config.steeringExponent);
    assert(out.GetSize() - start == CGameOptions::kDeviceSize);
}

// Results of the single reads are not passed on: CGameOptions::Read asks the reader once at its
// end whether everything succeeded. Values are taken as they come and brought into range later by
// KeepDeviceConfigInRange.
void ReadDeviceConfig(CSaveReader& in, DeviceInputConfig& config)
{
    in.ReadUInt8(config.changed);
    in.ReadUInt8(config.enabled);
    in.ReadUInt8(config.forceFeedback);
    in.ReadUInt8(config.steeringAssist);
    in.ReadInt32(config.forceStrength);
    for (InputBinding& binding : config.bindings) {
        // Read as a plain number first, since the file may hold one that is no enumerator;
        // KeepBindingInRange sorts those out.
        int32_t type = 0;
        if (in.ReadInt32(type))
            binding.type = static_cast<EBindingType>(type);
        in.ReadInt32(binding.index);
        in.ReadInt32(binding.direction);
        in.ReadUInt8(binding.halfRange);
        in.Skip(3);
    }
    in.ReadInt32(config.deadZoneSteer);
    in.ReadInt32(config.deadZoneAccelerate);
    in.ReadInt32(config.deadZoneBrake);
    in.ReadFloat(config.steeringExponent);
}

InputBinding MakeBinding(EBindingType type, int32_t direction, uint8_t halfRange = 0)
{
    InputBinding binding;
    binding.type = type;
    binding.index = 0;
    binding.direction = direction;
    binding.halfRange = halfRange;
    return binding;
}

// A binding no capture could have made evaluates to nothing; it becomes unassigned so that the
// screens show it as such. Directions other than a hat's are a sign.
void KeepBindingInRange(InputBinding& binding)
{
    const int32_t type = static_cast<int32_t>(binding.type);
    // Depends on Unassigned being the lowest and Y the highest enumerator. A type added outside
    // that span would be turned into Unassigned at every load. The switch then narrows the test
    // for types whose index selects one of several controls.
    bool valid = type >= static_cast<int32_t>(EBindingType::Unassigned) && type <= static_cast<int32_t>(EBindingType::Y);
    switch (binding.type) {
    case EBindingType::Slider: valid = binding.index >= 0 && binding.index < kNumSliders; break;
    case EBindingType::Pov:
        valid = binding.index >= 0 && binding.index < kNumPovHats && binding.direction >= 0 &&
                binding.direction <= kMaxPovAngle;
        break;
    case EBindingType::Button: valid = binding.index >= 0 && binding.index < kNumButtons; break;
    default: break;
    }
    if (!valid) {
        // The whole binding is replaced, so no stale index or half-range flag stays behind on an
        // unassigned action.
        binding = MakeBinding(EBindingType::Unassigned, -1);
        return;
    }
    // A hat's direction is an angle, such as 9000 for 90 degrees, and would be destroyed by this
    // clamp. For the other types a stored 5 becomes 1 and -7 becomes -1.
    if (binding.type != EBindingType::Pov)
        KeepInRange(binding.direction, -1, 1);
}

void KeepDeviceConfigInRange(DeviceInputConfig& config)
{
    KeepInRange(config.forceStrength, 0, kMaxForceStrength);
    for (InputBinding& binding : config.bindings)
        KeepBindingInRange(binding);
    KeepInRange(config.deadZoneSteer, 0, kMaxDeadZone);
    KeepInRange(config.deadZoneAccelerate, 0, kMaxDeadZone);
    KeepInRange(config.deadZoneBrake, 0, kMaxDeadZone);
    // std::clamp hands a NaN back unchanged, because its comparisons are all false, so the test
    // has to come first. An infinity also gets 1.0 here rather than the nearest limit.
    if (std::isfinite(config.steeringExponent))
        config.steeringExponent = std::clamp(config.steeringExponent, kMinSteeringExponent, kMaxSteeringExponent);
    else
        config.steeringExponent = 1.0f;  // unshaped
}

// Every value the game itself writes is inside these ranges, so a sound profile reads back byte
// for byte; reserved words are left as they are.
void KeepOptionsInRange(CGameOptions& options)
{
    // Runs on the copy inside Read, before it is assigned. A setting that gains a new choice needs
    // its upper limit raised here, or the choice is lost at the next load.
    KeepInRange(options.m_musicVolume, 0, kMaxMusicVolume);
    for (DeviceInputConfig& config : options.m_deviceConfigs)
        KeepDeviceConfigInRange(config);
    for (DeviceInputConfig& config : options.m_padConfigs)
        KeepDeviceConfigInRange(config);
    KeepInRange(options.m_units, 0, 1);
    KeepInRange(options.m_lapTimeEntry, 0, 1);
    // A clamped key would be some other key: a key out of range gets its default back.
    for (int k = 0; k < kNumKeyboardKeys; ++k)
        if (options.m_keys[k] < 0 || options.m_keys[k] > kMaxKeyCode)
            options.m_keys[k] = kDefaultKeys[k];
    KeepInRange(options.m_laps, 1, kMaxLaps);
    KeepInRange(options.m_opponents, 1, kMaxOpponentsPlusOne);
    KeepInRange(options.m_difficulty, 0, kHardDifficulty);
    KeepInRange(options.m_opponentCars, 0, kSameCarOpponents);
    for (int32_t* toggle : {&options.m_raceToggle1, &options.m_raceToggle2, &options.m_raceToggle3})
        KeepInRange(*toggle, 0, 1);
    for (int32_t* onOff : {&options.m_shaderDetail, &options.m_motionBlur, &options.m_bloom,
                           &options.m_carReflections, &options.m_videoScreens})
        KeepInRange(*onOff, 0, 1);
    KeepInRange(options.m_carShadows, 0, kBlurredCarShadows);
    KeepInRange(options.m_particleDetail, 0, kHighParticleDetail);
    // Zero is also what GetNamedValue returns for a name it doesn't find, so a damaged entry reads
    // like an absent one.
    for (NamedValue& entry : options.m_namedValues)
        if (!std::isfinite(entry.value))
            entry.value = 0.0f;
}

}  // namespace

CGameOptions::CGameOptions()
{
    CopyTextField(m_lastCarPath, sizeof(m_lastCarPath), "data\\cars\\Fute");
    CopyTextField(m_raceReserved, sizeof(m_raceReserved), "");
    CopyTextField(m_lastTrackPath, sizeof(m_lastTrackPath), "");
    CopyTextField(m_joinAddress, sizeof(m_joinAddress), "0.0.0.0");
    CopyTextField(m_hostPassword, sizeof(m_hostPassword), "");
    CopyTextField(m_hostGameName, sizeof(m_hostGameName), "MyGame");
    SetDefaultKeys();
    for (int slot = 0; slot < kNumDeviceConfigs; ++slot)
        SetDefaultDeviceConfig(slot);
    for (int pad = 0; pad < kNumPadConfigs; ++pad)
        SetDefaultPadConfig(pad);
    // Must follow the two loops: SetDefaultDeviceConfig resets a whole slot and would wipe out the
    // tuning made for the controller's type.
    ApplyDeviceTypeDefaults();
}

CGameOptions::CGameOptions(const CGameOptions& other) { CopyFrom(other); }

CGameOptions& CGameOptions::operator=(const CGameOptions& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CGameOptions::~CGameOptions() { m_namedValues.RemoveAll(); }

// Read depends on this twice, to make its working copy and to take the result over. A member left
// out here would be read from the file and then dropped.
void CGameOptions::CopyFrom(const CGameOptions& other)
{
    m_musicVolume = other.m_musicVolume;
    std::copy(std::begin(other.m_deviceConfigs), std::end(other.m_deviceConfigs), m_deviceConfigs);
    std::copy(std::begin(other.m_padConfigs), std::end(other.m_padConfigs), m_padConfigs);
    m_units = other.m_units;
    m_lapTimeEntry = other.m_lapTimeEntry;
    m_keyboardReserved = other.m_keyboardReserved;
    std::copy(std::begin(other.m_keys), std::end(other.m_keys), m_keys);
    std::memcpy(m_lastCarPath, other.m_lastCarPath, sizeof(m_lastCarPath));
    std::memcpy(m_raceReserved, other.m_raceReserved, sizeof(m_raceReserved));
    m_manualGearbox = other.m_manualGearbox;
    std::memcpy(m_lastTrackPath, other.m_lastTrackPath, sizeof(m_lastTrackPath));
    m_laps = other.m_laps;
    m_opponents = other.m_opponents;
    m_difficulty = other.m_difficulty;
    m_opponentCars = other.m_opponentCars;
    m_raceToggle1 = other.m_raceToggle1;
    m_raceToggle2 = other.m_raceToggle2;
    m_raceToggle3 = other.m_raceToggle3;
    m_namedValues.Copy(other.m_namedValues);
    m_shaderDetail = other.m_shaderDetail;
    m_motionBlur = other.m_motionBlur;
    m_bloom = other.m_bloom;
    m_carShadows = other.m_carShadows;
    m_carReflections = other.m_carReflections;
    m_videoScreens = other.m_videoScreens;
    m_graphicsReserved = other.m_graphicsReserved;
    m_particleDetail = other.m_particleDetail;
    std::memcpy(m_joinAddress, other.m_joinAddress, sizeof(m_joinAddress));
    m_passwordEnabled = other.m_passwordEnabled;
    std::memcpy(m_hostPassword, other.m_hostPassword, sizeof(m_hostPassword));
    std::memcpy(m_hostGameName, other.m_hostGameName, sizeof(m_hostGameName));
}

void CGameOptions::SetDefaultKeys()
{
    std::copy(std::begin(kDefaultKeys), std::end(kDefaultKeys), m_keys);
}

// Resets the whole slot, its changed flag included, to the struct's own defaults before binding
// four actions. A slot outside the array is ignored.
void CGameOptions::SetDefaultDeviceConfig(int slot)
{
    if (slot < 0 || slot >= kNumDeviceConfigs)
        return;
    DeviceInputConfig& config = m_deviceConfigs[slot];
    config = DeviceInputConfig{};
    for (InputBinding& binding : config.bindings)
        binding = MakeBinding(EBindingType::Unassigned, -1);
    // One axis serves two opposite actions, and the sign of the direction tells which side of the
    // centre belongs to which.
    config.Binding(EControlAction::SteerLeft) = MakeBinding(EBindingType::XAxis, -1);
    config.Binding(EControlAction::SteerRight) = MakeBinding(EBindingType::XAxis, +1);
    config.Binding(EControlAction::Accelerate) = MakeBinding(EBindingType::YAxis, -1);
    config.Binding(EControlAction::Brake) = MakeBinding(EBindingType::YAxis, +1);
}

// Actions not bound below keep the binding that a fresh DeviceInputConfig has. A pad number
// outside the array is ignored.
void CGameOptions::SetDefaultPadConfig(int pad)
{
    if (pad < 0 || pad >= kNumPadConfigs)
        return;
    DeviceInputConfig& config = m_padConfigs[pad];
    config = DeviceInputConfig{};
    config.Binding(EControlAction::SteerLeft) = MakeBinding(EBindingType::LeftThumbX, -1);
    config.Binding(EControlAction::SteerRight) = MakeBinding(EBindingType::LeftThumbX, +1);
    config.Binding(EControlAction::Accelerate) = MakeBinding(EBindingType::RightTrigger, +1);
    config.Binding(EControlAction::Brake) = MakeBinding(EBindingType::LeftTrigger, +1);
    config.Binding(EControlAction::Handbrake) = MakeBinding(EBindingType::A, +1);
    config.Binding(EControlAction::GearUp) = MakeBinding(EBindingType::B, +1);
    config.Binding(EControlAction::GearDown) = MakeBinding(EBindingType::X, +1);
    config.Binding(EControlAction::ChangeCamera) = MakeBinding(EBindingType::RightShoulder, +1);
    config.Binding(EControlAction::LookBack) = MakeBinding(EBindingType::Y, +1);
    // Measured on the scale of kMaxDeadZone: 200 of 1000 is a fifth of the range, 40 is a
    // twenty-fifth.
    config.deadZoneSteer = 200;
    config.deadZoneAccelerate = 40;
    config.deadZoneBrake = 40;
    config.steeringExponent = 1.7f;
}

// The constructor already uses the query, so it has to be set before options are created. Objects
// made earlier pick it up when ApplyDeviceTypeDefaults is called or a Read succeeds.
void CGameOptions::SetControllerTypeQuery(ControllerTypeQuery query) { g_controllerTypeQuery = query; }

// Entry i of the query's answer belongs to m_deviceConfigs[i]. The pad configs are not touched,
// and neither are slots beyond the returned count.
void CGameOptions::ApplyDeviceTypeDefaults()
{
    if (!g_controllerTypeQuery)
        return;
    uint8_t types[kNumDeviceConfigs] = {};
    // The clamp keeps the loop inside both arrays even if the query returns a negative count or
    // more devices than fit.
    int count = std::clamp(g_controllerTypeQuery(types, kNumDeviceConfigs), 0, kNumDeviceConfigs);
    for (int i = 0; i < count; ++i) {
        DeviceInputConfig& config = m_deviceConfigs[i];
        // A slot marked as changed keeps its settings, whatever type of device is connected now.
        if (config.changed)
            continue;
        switch (types[i]) {
        case kJoystick:
        case kGamepad:
            // Dead zones and the steering curve alone are set for these types; the bindings stay
            // as they are.
            config.deadZoneSteer = 80;
            config.deadZoneAccelerate = 60;
            config.deadZoneBrake = 60;
            config.steeringExponent = 1.7f;
            break;
        case kDrivingDevice:
            config.deadZoneSteer = 0;
            // Each pedal gets an axis of its own with the half-range flag set, instead of sharing
            // the two sides of the Y axis as in SetDefaultDeviceConfig. Steering keeps its
            // binding.
            config.Binding(EControlAction::Accelerate) = MakeBinding(EBindingType::YAxis, -1, 1);
            config.Binding(EControlAction::Brake) = MakeBinding(EBindingType::ZRotation, -1, 1);
            config.deadZoneAccelerate = 40;
            config.deadZoneBrake = 40;
            config.steeringExponent = 1.0f;
            break;
        default:
            break;
        }
    }
}

// Ignores case and returns the first match. A result of 0 doesn't tell a stored zero from a
// missing name; name must not be null.
float CGameOptions::GetNamedValue(const char* name) const
{
    for (const NamedValue& entry : m_namedValues) {
        if (strcasecmp(entry.name, name) == 0)
            return entry.value;
    }
    return 0.0f;
}

// Matches as GetNamedValue does, so a value set under another spelling lands in the existing
// entry, which keeps the spelling it was first given.
void CGameOptions::SetNamedValue(const char* name, float value)
{
    for (NamedValue& entry : m_namedValues) {
        if (strcasecmp(entry.name, name) == 0) {
            entry.value = value;
            return;
        }
    }
    NamedValue entry{};
    CopyTextField(entry.name, sizeof(entry.name), name);
    entry.value = value;
    m_namedValues.Add(entry);
}

// The password and its enabled flag are not written. Read begins with a copy of the current
// object, so both keep their present values through a load.
bool CGameOptions::Write(CSaveWriter& out) const
{
    // The writer may already hold other data, so the size is measured from here rather than from
    // zero.
    [[maybe_unused]] size_t start = out.GetSize();
    out.WriteInt32(kVersion);
    out.WriteInt32(m_musicVolume);
    for (const DeviceInputConfig& config : m_deviceConfigs)
        WriteDeviceConfig(out, config);
    for (const DeviceInputConfig& config : m_padConfigs)
        WriteDeviceConfig(out, config);
    out.WriteInt32(m_keyboardReserved);
    for (int32_t key : m_keys)
        out.WriteInt32(key);
    out.WriteText(m_lastCarPath, sizeof(m_lastCarPath));
    out.WriteText(m_raceReserved, sizeof(m_raceReserved));
    out.WriteUInt8(m_manualGearbox);
    out.WriteText(m_lastTrackPath, sizeof(m_lastTrackPath));
    // With the single gearbox byte before the track path these make four bytes, so the int32
    // values that follow keep their 4-byte spacing within the block.
    out.WriteZeros(3);
    out.WriteInt32(m_laps);
    out.WriteInt32(m_opponents);
    out.WriteInt32(m_difficulty);
    out.WriteInt32(m_opponentCars);
    out.WriteInt32(m_raceToggle1);
    out.WriteInt32(m_raceToggle2);
    out.WriteInt32(m_raceToggle3);
    out.WriteText(m_joinAddress, sizeof(m_joinAddress));
    out.WriteInt32(m_units);
    out.WriteText(m_hostGameName, sizeof(m_hostGameName));
    for (int32_t value : {m_shaderDetail, m_motionBlur, m_bloom, m_carShadows, m_carReflections, m_videoScreens,
                          m_graphicsReserved, m_particleDetail})
        out.WriteInt32(value);
    out.WriteInt32(m_lapTimeEntry);
    out.WriteInt32(m_namedValues.GetSize());
    // Checked before the named values, whose number varies; from here on each entry adds
    // kNamedValueSize bytes.
    assert(out.GetSize() - start == kFixedSize);
    for (const NamedValue& entry : m_namedValues) {
        out.WriteText(entry.name, sizeof(entry.name));
        out.WriteFloat(entry.value);
    }
    return true;
}

bool CGameOptions::Read(CSaveReader& in)
{
    // Another version is refused before anything is copied, though the reader has then moved past
    // the version number.
    int32_t version = 0;
    if (!in.ReadInt32(version) || version != kVersion)
        return false;

    // Read into a copy: a block cut short leaves these options as they were.
    CGameOptions read(*this);
    // The reads from here to the count go unchecked one by one; IsOk below answers for them
    // together.
    in.ReadInt32(read.m_musicVolume);
    for (DeviceInputConfig& config : read.m_deviceConfigs)
        ReadDeviceConfig(in, config);
    for (DeviceInputConfig& config : read.m_padConfigs)
        ReadDeviceConfig(in, config);
    in.ReadInt32(read.m_keyboardReserved);
    for (int32_t& key : read.m_keys)
        in.ReadInt32(key);
    in.ReadText(read.m_lastCarPath, sizeof(read.m_lastCarPath));
    in.ReadText(read.m_raceReserved, sizeof(read.m_raceReserved));
    in.ReadUInt8(read.m_manualGearbox);
    in.ReadText(read.m_lastTrackPath, sizeof(read.m_lastTrackPath));
    in.Skip(3);
    in.ReadInt32(read.m_laps);
    in.ReadInt32(read.m_opponents);
    in.ReadInt32(read.m_difficulty);
    in.ReadInt32(read.m_opponentCars);
    in.ReadInt32(read.m_raceToggle1);
    in.ReadInt32(read.m_raceToggle2);
    in.ReadInt32(read.m_raceToggle3);
    in.ReadText(read.m_joinAddress, sizeof(read.m_joinAddress));
    in.ReadInt32(read.m_units);
    in.ReadText(read.m_hostGameName, sizeof(read.m_hostGameName));
    // The same order as the list in Write, the reserved word included. These are pointers because
    // the values are filled in, where Write can use copies.
    for (int32_t* value : {&read.m_shaderDetail, &read.m_motionBlur, &read.m_bloom, &read.m_carShadows,
                           &read.m_carReflections, &read.m_videoScreens, &read.m_graphicsReserved,
                           &read.m_particleDetail})
        in.ReadInt32(*value);
    in.ReadInt32(read.m_lapTimeEntry);
    int32_t count = 0;
    // The count comes from the file, so it has to pass CountFits, with the saved size of one
    // entry, before SetSize makes room for it.
    if (!in.ReadInt32(count) || !in.CountFits(count, kNamedValueSize))
        return false;
    // The working copy brought this object's named values along. They are dropped so that the
    // saved list replaces them instead of mixing with them.
    read.m_namedValues.RemoveAll();
    read.m_namedValues.SetSize(count);
    for (NamedValue& entry : read.m_namedValues) {
        in.ReadText(entry.name, sizeof(entry.name));
        in.ReadFloat(entry.value);
    }
    // Must precede the assignment below, or a block that ends early would leave half-read settings
    // in this object.
    if (!in.IsOk())
        return false;
    KeepOptionsInRange(read);
    *this = read;
    // The controller connected now may differ from the one in use when the profile was saved, so
    // slots not marked as changed are tuned again. For those slots, the loaded dead zones and
    // curve can therefore be replaced.
    ApplyDeviceTypeDefaults();
    return true;
}
