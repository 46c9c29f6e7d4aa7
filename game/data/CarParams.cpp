/*
 * Holds the copying of a car's parameters and the saving and loading of a tuning setup. Copy
 * constructor and assignment both go through CopyFrom, so a copy holds exactly what that method
 * lists. A setup is a small fixed-size record of version, two names and five angles; WriteSetup
 * and ReadSetup must keep the same field order.
 */
#include "game/data/CarParams.h"

#include "game/data/SaveStream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// 4 for the version, 64 + 64 for the names and 5 * 4 for the angles give 152. Resizing a name
// breaks the build here, before it can change the saved layout.
static_assert(4 + sizeof(CCarParams::m_setupName) + sizeof(CCarParams::m_carName) + 5 * 4 == CCarParams::kSetupSize);

CCarParams::CCarParams()
{
    // Only the names need clearing; the other plain fields have defaults in the class.
    std::memset(m_setupName, 0, sizeof(m_setupName));
    std::memset(m_carName, 0, sizeof(m_carName));
}

CCarParams::CCarParams(const CCarParams& other) : CCarParams() { CopyFrom(other); }

CCarParams& CCarParams::operator=(const CCarParams& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CCarParams::~CCarParams() = default;

// Copies field by field. A field added to the class must be added here too, or copies keep their
// default or earlier value.
void CCarParams::CopyFrom(const CCarParams& other)
{
    std::memcpy(m_setupName, other.m_setupName, sizeof(m_setupName));
    std::memcpy(m_carName, other.m_carName, sizeof(m_carName));
    m_mass = other.m_mass;
    m_numGears = other.m_numGears;
    std::copy(std::begin(other.m_gearRatios), std::end(other.m_gearRatios), m_gearRatios);
    m_finalDrive = other.m_finalDrive;
    m_finalDriveFudge = other.m_finalDriveFudge;
    m_redline = other.m_redline;
    m_power = other.m_power;
    m_torqueCurve.CopyFrom(other.m_torqueCurve);
    m_frontDrive = other.m_frontDrive;
    m_rearDrive = other.m_rearDrive;
    m_gearChangeTime = other.m_gearChangeTime;
    m_physicsFats = other.m_physicsFats;
    m_frontRideHeight = other.m_frontRideHeight;
    m_rearRideHeight = other.m_rearRideHeight;
    m_frontSuspensionCFM = other.m_frontSuspensionCFM;
    m_rearSuspensionCFM = other.m_rearSuspensionCFM;
    m_frontSuspensionERP = other.m_frontSuspensionERP;
    m_rearSuspensionERP = other.m_rearSuspensionERP;
    m_frontLatGrip = other.m_frontLatGrip;
    m_frontLongGrip = other.m_frontLongGrip;
    m_rearLatGrip = other.m_rearLatGrip;
    m_rearLongGrip = other.m_rearLongGrip;
    m_frontBrakeStrength = other.m_frontBrakeStrength;
    m_rearBrakeStrength = other.m_rearBrakeStrength;
    m_brakePadRate = other.m_brakePadRate;
    m_frontCamber = other.m_frontCamber;
    m_rearCamber = other.m_rearCamber;
    m_caster = other.m_caster;
    m_frontToe = other.m_frontToe;
    m_rearToe = other.m_rearToe;
}

bool CCarParams::WriteSetup(CSaveWriter& out) const
{
    // Used by the assert alone, so it would count as unused in builds with NDEBUG.
    [[maybe_unused]] size_t start = out.GetSize();
    out.WriteInt32(kSetupVersion);
    out.WriteText(m_setupName, sizeof(m_setupName));
    out.WriteText(m_carName, sizeof(m_carName));
    out.WriteFloat(m_frontCamber);
    out.WriteFloat(m_rearCamber);
    out.WriteFloat(m_caster);
    out.WriteFloat(m_frontToe);
    out.WriteFloat(m_rearToe);
    assert(out.GetSize() - start == kSetupSize);
    return true;
}

bool CCarParams::ReadSetup(CSaveReader& in)
{
    int32_t version = 0;
    if (!in.ReadInt32(version) || version != kSetupVersion)
        return false;
    // Read into locals first, so that a stream that ends early leaves this record unchanged.
    char setupName[64];
    char carName[64];
    float angles[5] = {};
    in.ReadText(setupName, sizeof(setupName));
    in.ReadText(carName, sizeof(carName));
    for (float& angle : angles)
        in.ReadFloat(angle);
    // One test covers all the reads above, none of which is checked by itself.
    if (!in.IsOk())
        return false;
    CopyTextField(m_setupName, sizeof(m_setupName), setupName);
    CopyTextField(m_carName, sizeof(m_carName), carName);
    m_frontCamber = angles[0];
    m_rearCamber = angles[1];
    m_caster = angles[2];
    m_frontToe = angles[3];
    m_rearToe = angles[4];
    return true;
}
