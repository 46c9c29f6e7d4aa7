#pragma once
// A car's sounds: its engine through two cross-faded sample sets (on and off throttle) with a
// backfire when the throttle is lifted at speed, and for the local player's car the surface,
// scrape, impact and tyre sounds. The car object owns one and calls it once per race step.

#include "engine/core/Graph.h"
#include "engine/core/Geometry.h"
#include "engine/sound/3DSound.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SoundXFader.h"

#include <cstdint>

class CCarPhysics;
class CSoundSystem;

// Where the sounds are heard from: the active camera, interpolated, and its motion per step.
struct CarSoundListener {
    Vec3 position;
    Vec3 target;
    Vec3 velocityPerStep;
};

// What the engine sound reads of the car in one step.
struct EngineSoundInput {
    int32_t shiftTimer = 0;
    int32_t gear = 1, targetGear = 1;  // 0 reverse, 1 neutral, 2.. forward
    float   throttle = 0.0f, brake = 0.0f;
    bool    manualGearbox = false;
    float   rpm = 0.0f;
    float   clutch = 0.0f;  // opening 0..1: an open clutch lets the engine rev
    float   redline = 6500.0f;
    bool    upShiftCompleted = false;
};

struct EngineSoundOutput {
    int32_t rpm = 0;
    float   onGain = 0.0f, offGain = 0.0f;  // rpm gain and up-shift modulation included
    bool    backfire = false;                // play the backfire once this step
};

// The engine sound's smoothing, up-shift dip and backfire, one race step at a time.
class CEngineSoundState {
public:
    EngineSoundOutput Step(const EngineSoundInput& in);

    float   m_smoothRpm = 0.0f;
    float   m_smoothLevel = 0.0f;
    float   m_previousLevel = 0.0f;
    bool    m_backfiring = false;
    int32_t m_backfireSteps = 0;
    int32_t m_backfireLength = 0;
    bool    m_dipActive = false;
    int32_t m_dipIndex = 0;
};

float EngineSoundLevel(const EngineSoundInput& in);  // before the 1 - (1 - x)^2 shaping
float EngineRpmGain(float smoothRpm);                // 0.8 at rest .. 1 from 5000 rpm
float OffThrottleGain(float smoothLevel);            // 1 up to 0.25, 0 from 1
// Playback rate for a pitch in semitones: an octave down at -12, up at +12.
float TyreSoundRate(float semitones);

class CCarSounds {
public:
    static constexpr float kLateralSlipScale      = 0.5f;
    static constexpr float kLongitudinalSlipScale = 0.4f;

    // The player's car also loads the surface, impact and tyre sounds and their curves. A sound
    // that fails to load stays silent.
    void Load(const char* dataFolder, const char* soundFolder, bool playerCar, CSoundSystem* system,
              snd::Algorithm3D algorithm);
    void Update(CCarPhysics& car, const Vec3& renderPosition, const Vec3& velocityPerStep,
                const CarSoundListener& listener);
    void Stop();
    void ClearCollisionSoundFlags(CCarPhysics& car);

    const CEngineSoundState& Engine() const { return m_engine; }
    CSoundXFader& OnThrottle() { return m_onThrottle; }
    CSoundXFader& OffThrottle() { return m_offThrottle; }
    C3DSound&     Roll() { return m_roll; }
    C3DSound&     Skid() { return m_skid; }
    C3DSound&     Scrub() { return m_scrub; }

private:
    void UpdatePlayerSounds(CCarPhysics& car);

    bool              m_playerCar = false;
    CEngineSoundState m_engine;
    CSoundXFader      m_onThrottle, m_offThrottle;
    CSoundXFader      m_rumble, m_grass, m_gravel, m_scrape;
    C3DSound          m_impact, m_backfire, m_roll, m_skid, m_scrub;
    CGraph            m_skidGripRatioVolume, m_scrubGripRatioVolume, m_rollVelocityVolume,
                      m_rollGripRatioVolume, m_skidScrubVelocityVolume;
};
