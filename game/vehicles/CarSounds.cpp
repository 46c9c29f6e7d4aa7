/*
 * Turns one step of the car's state into sound positions, volumes and pitches. Update places the
 * sounds in the camera's frame, then fills an EngineSoundInput from the car and passes it to Step,
 * whose rpm and two gains drive the throttle faders. For the player's car it goes on to the
 * surface, collision and tyre sounds. The smoothing and counters in m_engine advance by one call
 * at a time, so calling Update more or less often changes how fast they run. Load comes first,
 * since it sets m_playerCar.
 */
#include "game/vehicles/CarSounds.h"

#include "engine/render/PhysicsMesh.h"
#include "engine/sound/Decibels.h"
#include "engine/sound/Sound.h"
#include "game/vehicles/CarPhysics.h"
#include "platform/audio/Buffer.h"
#include "platform/gfx/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The engine sets swell for a moment as an up-shift bites, then settle.
constexpr float kUpShiftDip[7] = {200.0f, 300.0f, 320.0f, 300.0f, 200.0f, 100.0f, 0.0f};
constexpr float kBaseModulation = 0.95f;

gfx::Vector3 ToGfx(const Vec3& v) { return {v.x, v.y, v.z}; }
Vec3         FromGfx(const gfx::Vector3& v) { return {v.x, v.y, v.z}; }

// A path longer than 511 characters is cut, not overrun. The name may itself hold a subfolder, as
// the engine sets' names do.
std::string SoundPath(const char* dataFolder, const char* name)
{
    char path[512];
    std::snprintf(path, sizeof(path), "%s\\sounds\\%s", dataFolder, name);
    return path;
}

// The rate scales the sample's own frequency, so 1 plays it as recorded and 2 an octave up. A
// sound without a buffer is passed over, as there is no format to read.
void PlayLooped(C3DSound& sound, float volume, float rate)
{
    CSound* s = sound.GetSound();
    if (!s || !s->BufferAt(0))
        return;
    const auto frequency = static_cast<int32_t>(static_cast<float>(s->BufferAt(0)->Format().samplesPerSec) * rate);
    sound.Play(0, snd::kPlayLooping, LinearToDecibels(std::clamp(volume, 0.0f, 1.0f)), frequency, 0);
}

}  // namespace

// While a shift runs the pedals are ignored: a down-shift between forward gears counts as full
// throttle, and any other shift as 0.3.
float EngineSoundLevel(const EngineSoundInput& in)
{
    if (in.shiftTimer > 0)
        return (in.targetGear > 1 && in.targetGear < in.gear) ? 1.0f : 0.3f;
    if (in.gear == 0 && !in.manualGearbox)
        return in.brake;  // the automatic box drives backward on the brake pedal
    return in.throttle;
}

float EngineRpmGain(float smoothRpm)
{
    return 0.8f + 0.2f * std::clamp(smoothRpm / 5000.0f, 0.0f, 1.0f);
}

// Fades over the smoothed level from 0.25 to 1: a level of 0.4 gives 1 - 0.15 / 0.75 = 0.8.
float OffThrottleGain(float smoothLevel)
{
    return 1.0f - std::clamp((smoothLevel - 0.25f) / 0.75f, 0.0f, 1.0f);
}

float TyreSoundRate(float p)
{
    if (p <= -12.0f)
        return 0.5f;
    if (p >= 12.0f)
        return 2.0f;
    if (p < 0.0f)
        return 0.5f + (p + 12.0f) * 0.5f / 12.0f;
    return 1.0f + p / 12.0f;
}

EngineSoundOutput CEngineSoundState::Step(const EngineSoundInput& in)
{
    const bool shifting = in.shiftTimer > 0;
    float level = EngineSoundLevel(in);
    // Lifts the middle of the range: 0.5 becomes 0.75, and the 0.3 of an up-shift becomes 0.51.
    // The backfire thresholds below compare with this shaped level, not with the pedal.
    level = 1.0f - (1.0f - level) * (1.0f - level);

    // A fully open clutch adds 1000 rpm. The inner max keeps the upper bound from falling below
    // the lower one, which std::clamp does not allow.
    const float r = std::clamp(in.rpm + in.clutch * 1000.0f, 1000.0f, std::max(1000.0f, in.redline + 1000.0f));
    // Each step closes a fifth of the remaining gap: from 0 towards 1000 the value goes 200, 360,
    // 488. The level follows faster, at three tenths.
    m_smoothRpm += (r - m_smoothRpm) * 0.2f;
    m_smoothLevel += (level - m_smoothLevel) * 0.3f;

    float modulation = kBaseModulation;
    // A new up-shift restarts the swell even if one is still running. The seven steps begin at
    // once: 200 / 320 * 0.1 + 0.95 = 1.0125, then a peak of 1.05 on the third, and 0.95 on the
    // last.
    if (in.upShiftCompleted) {
        m_dipActive = true;
        m_dipIndex = 0;
    }
    if (m_dipActive) {
        if (m_dipIndex < 7)
            modulation = kUpShiftDip[m_dipIndex++] / 320.0f * 0.1f + kBaseModulation;
        if (m_dipIndex >= 7)
            m_dipActive = false;
    }

    EngineSoundOutput out;
    const float gain = EngineRpmGain(m_smoothRpm) * modulation;
    out.rpm = static_cast<int32_t>(m_smoothRpm);
    out.onGain = std::clamp(m_smoothLevel, 0.0f, 1.0f) * gain;
    out.offGain = OffThrottleGain(m_smoothLevel) * gain;

    if (!m_backfiring) {
        // Needs a fall through 0.5 since the previous step, or a shift begun from above it. The
        // shift is tested by itself because an up-shift's shaped level of 0.51 would not pass as a
        // lift.
        if ((level < 0.5f || shifting) && m_smoothRpm > 3000.0f && m_previousLevel >= 0.5f) {
            m_backfiring = true;
            m_backfireSteps = 0;
            // The hold grows with engine speed: 6000 rpm gives 49 steps, 4500 gives 36.
            m_backfireLength = static_cast<int32_t>(m_smoothRpm / 6000.0f * 49.0f);
            // A shift starts the hold without asking for the sound.
            out.backfire = !shifting;
        }
    } else {
        ++m_backfireSteps;
        // No new backfire can start until the hold ends, by throttle, by low revs or by running
        // out its length.
        if (level > 0.25f || m_smoothRpm < 2000.0f || m_backfireSteps > m_backfireLength)
            m_backfiring = false;
    }
    // Stored after the backfire test, which needs the level of the step before.
    m_previousLevel = level;
    return out;
}

void CCarSounds::Load(const char* dataFolder, const char* soundFolder, bool playerCar, CSoundSystem* system,
                      snd::Algorithm3D algorithm)
{
    m_playerCar = playerCar;
    if (playerCar) {
        m_rumble.Load(SoundPath(dataFolder, "rumble.snd").c_str(), system, algorithm);
        m_grass.Load(SoundPath(dataFolder, "grass.snd").c_str(), system, algorithm);
        m_gravel.Load(SoundPath(dataFolder, "gravel.snd").c_str(), system, algorithm);
        m_scrape.Load(SoundPath(dataFolder, "scrape.snd").c_str(), system, algorithm);
        m_impact.Create(SoundPath(dataFolder, "Hit_Impact3.wav").c_str(), 3, system, algorithm);
        m_backfire.Create(SoundPath(dataFolder, "backfireshort.wav").c_str(), 2, system, algorithm);
        m_roll.Create(SoundPath(dataFolder, "tire_asphalt_roll.wav").c_str(), 1, system, algorithm);
        m_skid.Create(SoundPath(dataFolder, "tire_asphalt_skid.wav").c_str(), 1, system, algorithm);
        m_scrub.Create(SoundPath(dataFolder, "tire_asphalt_scrub.wav").c_str(), 1, system, algorithm);
        m_skidGripRatioVolume.Load(SoundPath(dataFolder, "SkidGripRatioVolume.gph").c_str());
        m_scrubGripRatioVolume.Load(SoundPath(dataFolder, "ScrubGripRatioVolume.gph").c_str());
        m_rollVelocityVolume.Load(SoundPath(dataFolder, "RollVelocityVolume.gph").c_str());
        m_rollGripRatioVolume.Load(SoundPath(dataFolder, "RollGripRatioVolume.gph").c_str());
        m_skidScrubVelocityVolume.Load(SoundPath(dataFolder, "SkidScrubVelocityVolume.gph").c_str());
    }
    // The engine sets are loaded for every car. The folder and file name are joined here and
    // handed to SoundPath as one name, giving dataFolder\sounds\soundFolder\onthrottle.snd.
    char folder[400];
    std::snprintf(folder, sizeof(folder), "%s\\onthrottle.snd", soundFolder);
    m_onThrottle.Load(SoundPath(dataFolder, folder).c_str(), system, algorithm);
    std::snprintf(folder, sizeof(folder), "%s\\offthrottle.snd", soundFolder);
    m_offThrottle.Load(SoundPath(dataFolder, folder).c_str(), system, algorithm);
}

void CCarSounds::Update(CCarPhysics& car, const Vec3& renderPosition, const Vec3& velocityPerStep,
                        const CarSoundListener& listener)
{
    // Every sound sits in the camera's frame: the listener stays at its origin.
    gfx::Matrix view;
    const gfx::Vector3 up{0.0f, 1.0f, 0.0f};
    gfx::MatrixLookAtLH(&view, ToGfx(listener.position), ToGfx(listener.target), up);
    gfx::Vector3 position, velocity;
    gfx::Vec3TransformCoord(&position, ToGfx(renderPosition), view);
    // The motion relative to the camera, scaled from one step to a second at 49 steps a second. It
    // is transformed as a normal, so the view turns it but does not shift it as it does the
    // position.
    const Vec3 relative = (velocityPerStep - listener.velocityPerStep) * 49.0f;
    gfx::Vec3TransformNormal(&velocity, ToGfx(relative), view);
    const Vec3 soundPosition = FromGfx(position), soundVelocity = FromGfx(velocity);
    for (CSoundXFader* f : {&m_onThrottle, &m_offThrottle, &m_rumble, &m_grass, &m_gravel, &m_scrape})
        f->SetPosition(soundPosition, soundVelocity);
    for (C3DSound* s : {&m_impact, &m_backfire, &m_roll, &m_skid, &m_scrub})
        s->SetPosition(soundPosition, soundVelocity);

    EngineSoundInput in;
    in.shiftTimer = car.GetShiftTimer();
    in.gear = car.GetGear();
    in.targetGear = car.GetTargetGear();
    in.throttle = car.GetThrottle();
    in.brake = car.GetBrake();
    in.manualGearbox = car.IsManualGearbox();
    in.rpm = car.GetRpm();
    in.clutch = car.GetClutch();
    in.redline = car.GetRedline();
    in.upShiftCompleted = car.TakeUpShift();
    const EngineSoundOutput out = m_engine.Step(in);
    // Both sets get the same rpm and differ only in gain, so they stay in tune while one fades
    // into the other.
    m_onThrottle.Update(out.rpm, out.onGain, true);
    m_offThrottle.Update(out.rpm, out.offGain, true);
    if (out.backfire)
        m_backfire.PlayAtVolume(1.0f);

    if (m_playerCar)
        UpdatePlayerSounds(car);
}

void CCarSounds::UpdatePlayerSounds(CCarPhysics& car)
{
    m_rumble.Update(std::min(static_cast<int>(car.GetSpeedOnSurface(Rumble) * 100.0f), 10000), 1.0f, true);
    // Rolling and skidding share one sound, and the stronger of the two sets it. The rolling part
    // reaches its cap of 10000 at a surface speed of about 67.
    m_grass.Update(static_cast<int>(std::max(std::min(car.GetSpeedOnSurface(Grass) * 150.0f, 10000.0f),
                                             car.GetSkidLevel(Grass, 5000.0f))),
                   1.0f, true);
    m_gravel.Update(static_cast<int>(std::max(std::min(car.GetSpeedOnSurface(Sand) * 100.0f, 10000.0f),
                                              car.GetSkidLevel(Sand, 3000.0f))),
                    1.0f, true);
    m_scrape.Update(static_cast<int>(car.GetScrapeLevel()), 1.0f, true);

    bool impact = false;
    const float impactLevel = car.PopImpact(impact);
    if (impact)
        m_impact.PlayAtVolume(impactLevel);
    float contactSpeed = 0.0f;
    const float contactStrength = car.PopCarContact(contactSpeed);
    // Strength 0.1 at contact speed 1 gives a volume of 0.5; harder hits are held at 1.
    if (contactStrength > 0.0f)
        m_impact.PlayAtVolume(std::min(contactStrength * contactSpeed * 5.0f, 1.0f));

    const float v = std::min(car.GetCapturedSpeedKmh() / 300.0f, 1.0f);
    float mMax = 0.0f, bMax = 0.0f, loadSum = 0.0f;
    int   grounded = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const CCarPhysics::Wheel& w = car.GetWheel(i);
        if (!w.onGround)
            continue;
        // Load is summed over all wheels on the ground, before the surface test, while slip below
        // counts only on asphalt and rumble strips.
        loadSum += w.load;
        ++grounded;
        if (w.surface != Asphalt && w.surface != Rumble)
            continue;
        // With the scales this is lateralInput / 4 and slip * 8: inputs 2 and 0.05 give 0.5 and
        // 0.4, together 0.64. Negative slip adds to the combined value but not to bMax, which
        // starts at 0.
        const float a = w.lateralInput * 0.5f * kLateralSlipScale;
        const float b = w.slip * 20.0f * kLongitudinalSlipScale;
        mMax = std::max(mMax, std::sqrt(a * a + b * b));
        bMax = std::max(bMax, b);
    }
    // Taken before mMax is capped, because the curve needs the slip beyond 1 that the graphs below
    // do not get.
    const float c = std::clamp(TyreCurve(2.0f * mMax, 2.0f, -4.0f, 0.4f), 0.0f, 1.0f);
    mMax = std::min(mMax, 1.0f);
    // The mean load of the grounded wheels, full at 3500. With no wheel down it is 0, which avoids
    // a division by zero and silences all three tyre loops.
    const float load = grounded ? std::min(loadSum / static_cast<float>(grounded) / 3500.0f, 1.0f) : 0.0f;

    // Runs from -4 at standstill to 4 at 300 km/h, so the roll plays at rates from about 0.83 to
    // 1.33.
    const float p = 8.0f * v - 4.0f;
    PlayLooped(m_roll, std::min(m_rollVelocityVolume.Evaluate(v) * 2.5f * m_rollGripRatioVolume.Evaluate(mMax) * load, 1.0f),
               TyreSoundRate(p));
    // Positive slip can carry the skid whatever the graphs give: slip 0.25 makes b = 2, which is
    // full volume before load.
    const float skid = std::max(m_skidScrubVelocityVolume.Evaluate(v) * m_skidGripRatioVolume.Evaluate(mMax),
                                std::clamp(bMax / 2.0f, 0.0f, 1.0f)) * load;
    // The grip curve lowers skid and scrub by up to 3 semitones against the roll.
    PlayLooped(m_skid, skid, TyreSoundRate(p - 3.0f * c));
    PlayLooped(m_scrub, m_skidScrubVelocityVolume.Evaluate(v) * m_scrubGripRatioVolume.Evaluate(mMax) * load,
               TyreSoundRate(p - 3.0f * c));
}

// The two lists match those in Update; a sound added to the class belongs in both.
void CCarSounds::Stop()
{
    for (CSoundXFader* f : {&m_onThrottle, &m_offThrottle, &m_rumble, &m_grass, &m_gravel, &m_scrape})
        f->StopAll();
    for (C3DSound* s : {&m_impact, &m_backfire, &m_roll, &m_skid, &m_scrub})
        s->Stop();
}

// Takes the pending impact and car contact and drops the values, so they are not played by the
// next Update.
void CCarSounds::ClearCollisionSoundFlags(CCarPhysics& car)
{
    bool flag = false;
    car.PopImpact(flag);
    float speed = 0.0f;
    car.PopCarContact(speed);
}
