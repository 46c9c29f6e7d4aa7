#include "game/data/DefinitionChecks.h"

#include "engine/core/DataFileModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float   kAnyValue = std::numeric_limits<float>::infinity();
constexpr int32_t kMaxRecords = 4096;  // the loaders' bound on counts read from a file

// Reads values as the loaders do and keeps the place of the first one out of its range.
class CValueCheck {
public:
    explicit CValueCheck(const CDataFileModel& file) : m_file(file) {}

    // A present value must be finite and within min..max; a missing key gives def, as it loads.
    float Float(const char* key, const std::string& section, float def, float min = -kAnyValue,
                float max = kAnyValue)
    {
        if (!m_file.Find(key, section.c_str()))
            return def;
        float value = m_file.GetFloat(key, section.c_str(), def);
        if (!std::isfinite(value) || value < min || value > max)
            Fail(key, section);
        return value;
    }

    int32_t Int(const char* key, const std::string& section, int32_t def, int32_t min, int32_t max)
    {
        int32_t value = m_file.GetInt(key, section.c_str(), def);
        if (value < min || value > max)
            Fail(key, section);
        return value;
    }

    int32_t Count(const char* key, const std::string& section, int32_t def) const
    {
        return std::clamp(m_file.GetInt(key, section.c_str(), def), 0, kMaxRecords);
    }

    void Finite(const std::string& section, const char* const* keys, int count)
    {
        for (int i = 0; i < count; ++i)
            Float(keys[i], section, 0.0f);
    }

    // x, y and z of section as a direction: each finite, and a length the loader can divide by.
    void Direction(const std::string& section, float x, float y, float z)
    {
        float v[3] = {Float("x", section, x), Float("y", section, y), Float("z", section, z)};
        float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(std::isfinite(length) && length > 0.0f))
            Fail("x, y, z", section);
    }

    void Fail(const char* key, const std::string& section)
    {
        if (m_bad.empty())
            m_bad = std::string("key ") + key + (section.empty() ? "" : " in [" + section + "]");
    }

    const std::string& Bad() const { return m_bad; }

private:
    const CDataFileModel& m_file;
    std::string           m_bad;
};

constexpr const char* kXYZ[] = {"x", "y", "z"};
constexpr const char* kRGB[] = {"r", "g", "b"};

}  // namespace

std::string FindBadCarValue(const CDataFileModel& carFile)
{
    CValueCheck check(carFile);
    const std::string params = "Params";
    check.Float("Power", params, 2.0f, 0.0f);
    check.Float("GearRatioR", params, 0.0f);
    check.Float("GearRatioN", params, 0.0f);
    int32_t gears = std::clamp(carFile.GetInt("NumGears", "Params", 0), 0, 7);
    for (int gear = 1; gear <= gears; ++gear)
        check.Float(("GearRatio" + std::to_string(gear)).c_str(), params, 0.0f);
    check.Float("FinalDriveRatio", params, 0.0f, 0.0f);
    check.Float("FinalDriveRatioFudge", params, 1.0f, 0.0f);
    // Drive shares are divided by their sum: both at least 0 and a finite sum keep them in 0..1.
    float front = check.Float("FWD", params, 0.0f, 0.0f);
    float rear = check.Float("RWD", params, 1.0f, 0.0f);
    if (check.Bad().empty() && !std::isfinite(front + rear))
        check.Fail("RWD", params);
    check.Float("PhysicsFats", params, 0.0f);
    check.Float("FrontRideHeight", params, 0.07f);
    check.Float("RearRideHeight", params, 0.07f);
    // Joint softness and error reduction: the physics library takes CFM >= 0 and ERP in 0..1.
    check.Float("FrontCFM", params, 0.000275f, 0.0f);
    check.Float("RearCFM", params, 0.000275f, 0.0f);
    check.Float("FrontERP", params, 0.3f, 0.0f, 1.0f);
    check.Float("RearERP", params, 0.3f, 0.0f, 1.0f);
    for (const char* key : {"FrontLatGrip", "FrontLongGrip", "RearLatGrip", "RearLongGrip"})
        check.Float(key, params, 1.0f, 0.0f);
    check.Float("FrontBrakeStrength", params, 0.1f, 0.0f);
    check.Float("RearBrakeStrength", params, 0.07f, 0.0f);

    for (const char* camera : {"CameraBonnet", "CameraCinema", "CameraBoot", "CameraDriver"})
        check.Finite(camera, kXYZ, 3);
    constexpr const char* kLook[] = {"vx", "vy", "vz"};
    check.Finite("CameraCinema", kLook, 3);

    constexpr const char* kExhaustKeys[] = {"x", "y", "z", "xdir", "ydir", "zdir"};
    for (int32_t i = 0; i < check.Count("NumExhausts", "Exhausts", 0); ++i)
        check.Finite("Exhaust " + std::to_string(i), kExhaustKeys, 6);
    for (int32_t i = 0; i < check.Count("NumLights", "Lights", 0); ++i)
        check.Finite("Light " + std::to_string(i), kXYZ, 3);
    for (const char* wheel : {"Front Left Wheel", "Front Right Wheel", "Back Left Wheel", "Back Right Wheel"}) {
        check.Finite(wheel, kXYZ, 3);
        check.Float("r", wheel, 0.0f, 0.0f);
    }
    return check.Bad();
}

std::string FindBadTrackValue(const CDataFileModel& trackFile)
{
    CValueCheck check(trackFile);
    check.Float("Length", "", 1.0f, 0.0f);
    check.Direction("m_Light", 0.0f, -1.0f, 0.0f);
    for (int32_t i = 0; i < check.Count("NumLightingSetups", "", 0); ++i) {
        std::string n = std::to_string(i);
        check.Direction("SunDirection" + n, 1.0f, 1.0f, 1.0f);
        for (const char* colour : {"SunColor", "SkyColor", "GroundColor", "SkyDomeColor", "Fog"})
            check.Finite(colour + n, kRGB, 3);
        check.Float("FogEnd", "Fog" + n, 5000.0f, 0.0f);
    }
    return check.Bad();
}

std::string FindBadSeriesValue(const CDataFileModel& seriesFile)
{
    CValueCheck check(seriesFile);
    // At most 0 is a series of the player alone; beyond the table no grid can be set up.
    check.Int("NumDrivers", "", 6, std::numeric_limits<int32_t>::min(), kMaxSeriesDrivers);
    for (int32_t i = 1; i <= check.Count("NumEvents", "", 0); ++i)
        check.Int("NumLaps", "Event " + std::to_string(i), 2, 1, std::numeric_limits<int32_t>::max());
    return check.Bad();
}
