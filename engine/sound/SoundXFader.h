#pragma once
// Looped recordings of an engine, each with a curve over rpm for its volume and pitch, blended
// into one another as the rpm changes. Read from a ".snd" set (versions 1 to 4, little-endian):
//   int32 version, int32 samples, then per sample: int32 name length, the name with its zero
//   (relative to the set's folder, without ".enc"), int32 points, points x RpmPoint, and from
//   version 3 int32 reference rpm and uint8 pitch-by-rpm; from version 4 a uint8 volume mode.

#include "engine/core/Geometry.h"
#include "platform/audio/Audio.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace snd { class Buffer3D; }

class CSound;
class CSoundSystem;

struct RpmPoint {
    int32_t rpm           = 0;
    int32_t volumePercent = 0;     // 0..100
    float   pitch         = 1.0f;  // multiplies the sample rate
};
static_assert(sizeof(RpmPoint) == 12, "RpmPoint is 12 bytes in a .snd file");

class CSoundXFader {
public:
    class CSoundInstance {
    public:
        CSoundInstance() = default;
        virtual ~CSoundInstance();
        CSoundInstance(const CSoundInstance&) = delete;
        CSoundInstance& operator=(const CSoundInstance&) = delete;

        CSound*               m_sound    = nullptr;  // owned, one buffer
        snd::Buffer3D*        m_buffer3D = nullptr;  // null until the 3D set-up reached it
        snd::Buffer3DParams   m_params;
        std::vector<RpmPoint> m_points;               // ascending rpm, as in the file
        bool                  m_enabled      = true;
        int32_t               m_referenceRpm = 5000;
        bool                  m_pitchByRpm   = true;
    };

    CSoundXFader() = default;
    virtual ~CSoundXFader();
    CSoundXFader(const CSoundXFader&) = delete;
    CSoundXFader& operator=(const CSoundXFader&) = delete;

    bool Load(const char* path, CSoundSystem* system, snd::Algorithm3D algorithm);
    void Update(int rpm, float level, bool flag);  // level 0..1; the car sounds pass flag true
    void SetPosition(const Vec3& position, const Vec3& velocity);  // deferred
    void StopAll();

    int             GetSampleCount() const { return static_cast<int>(m_samples.size()); }
    CSoundInstance* GetSample(int i) { return m_samples[static_cast<size_t>(i)].get(); }
    int32_t         GetRpm() const { return m_rpm; }
    bool            IsLogarithmic() const { return m_logarithmic; }

private:
    void Clear();

    std::vector<std::unique_ptr<CSoundInstance>> m_samples;
    int32_t                                      m_rpm         = 500;
    bool                                         m_logarithmic = false;
};
