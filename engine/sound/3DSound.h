#pragma once
// One sample through N duplicate buffers with 3D control: impacts, scrapes, backfires at the car.
// Every buffer is head-relative, full volume within 1.0, quieter out to 250.0 and muted beyond.
// Positions are in the listener's frame and take effect when the listener commits them.

#include "engine/core/Geometry.h"
#include "engine/core/StringUtil.h"
#include "platform/audio/Audio.h"

#include <memory>
#include <vector>

namespace snd { class Buffer3D; }

class CSound;
class CSoundSystem;

inline constexpr float kSound3DMinDistance = 1.0f;
inline constexpr float kSound3DMaxDistance = 250.0f;
inline constexpr uint32_t kSound3DFlags = snd::kCapsLocSoftware | snd::kCapsCtrl3D | snd::kCapsCtrlFrequency |
                                         snd::kCapsCtrlVolume | snd::kCapsMute3DAtMaxDistance;

class C3DSound {
public:
    C3DSound() = default;
    virtual ~C3DSound();
    C3DSound(const C3DSound&) = delete;
    C3DSound& operator=(const C3DSound&) = delete;

    bool    Create(const char* name, int count, CSoundSystem* system, snd::Algorithm3D algorithm);
    HRESULT Play(uint32_t priority, uint32_t flags, int32_t volume, int32_t frequency, int32_t pan);
    HRESULT Stop();
    void    PlayAtVolume(float x);  // one-shot; x 0..1 on a curve that keeps quiet hits audible
    void    SetPosition(const Vec3& position, const Vec3& velocity);  // deferred

    CSound* GetSound() { return m_sound.get(); }

private:
    void Release();

    std::unique_ptr<CSound>     m_sound;
    std::vector<snd::Buffer3D*> m_buffers3D;        // views into the sound's buffers
    snd::Buffer3DParams         m_params;
};
