#pragma once
// One car's physics and tuning parameters, from its definition to the simulation. Also a saved
// tuning setup: of those only the two names and the five wheel-alignment angles are stored.

#include "engine/core/Graph.h"

#include <cstdint>

class CSaveWriter;
class CSaveReader;

inline constexpr int kNumGearRatios = 10;  // reverse, neutral, forward gears 1..8

class CCarParams {
public:
    static constexpr int32_t kSetupVersion = 2;
    static constexpr size_t  kSetupSize    = 152;

    CCarParams();
    CCarParams(const CCarParams& other);
    CCarParams& operator=(const CCarParams& other);
    virtual ~CCarParams();

    bool WriteSetup(CSaveWriter& out) const;  // always true
    // False on another version, with only the version consumed and this record unchanged.
    // Otherwise reads both names and the five angles; every other field is left as it was.
    bool ReadSetup(CSaveReader& in);

    char    m_setupName[64];  // empty in a car's own parameters
    char    m_carName[64];    // display name of the car a saved setup belongs to
    int32_t m_mass     = 1400;  // kg
    int32_t m_numGears = 5;     // forward gears, 0..7
    float   m_gearRatios[kNumGearRatios] = {-2.95f, 0.0f, 2.95f, 1.94f, 1.34f, 1.0f, 0.73f, 0.0f, 0.0f, 0.0f};
    float   m_finalDrive      = 3.08f;
    float   m_finalDriveFudge = 1.0f;
    int32_t m_redline         = 6500;  // rpm
    float   m_power           = 0.0f;  // scales the torque curve; always filled from car.txt
    CGraph  m_torqueCurve;             // x: rpm / 10000, y x 1000: torque in lb-ft
    float   m_frontDrive      = 0.0f;  // share of drive torque; front + rear = 1 after loading
    float   m_rearDrive       = 1.0f;
    int32_t m_gearChangeTime  = 0;     // simulation steps; always filled from car.txt
    float   m_physicsFats     = 0.0f;
    float   m_frontRideHeight = 0.07f;  // m
    float   m_rearRideHeight  = 0.07f;
    float   m_frontSuspensionCFM = 0.000275f;
    float   m_rearSuspensionCFM  = 0.000275f;
    float   m_frontSuspensionERP = 0.3f;
    float   m_rearSuspensionERP  = 0.3f;
    float   m_frontLatGrip   = 1.0f;
    float   m_frontLongGrip  = 1.0f;
    float   m_rearLatGrip    = 1.0f;
    float   m_rearLongGrip   = 1.0f;
    float   m_frontBrakeStrength = 0.2f;
    float   m_rearBrakeStrength  = 0.1f;
    float   m_brakePadRate       = 0.1f;  // brake input rise per step
    // Wheel alignment, degrees.
    float   m_frontCamber = 2.0f;
    float   m_rearCamber  = 0.5f;
    float   m_caster      = 5.0f;
    float   m_frontToe    = 0.0f;
    float   m_rearToe     = 0.0f;

private:
    void CopyFrom(const CCarParams& other);
};
