/*
 * Plays a set of looped samples whose volume and pitch follow an rpm. Load reads the set from a
 * binary file, creates a one-buffer sound per sample and asks for its 3D view. Update finds the
 * two curve points around the rpm, blends them and either starts the loop or adjusts it; a sample
 * whose curve does not cover the rpm is stopped. Where the curves of two samples overlap, both
 * sound at once, which gives the crossfade.
 */
#include "engine/sound/SoundXFader.h"

#include "engine/core/FileSystem.h"
#include "engine/sound/3DSound.h"
#include "engine/sound/Decibels.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SoundSystem.h"
#include "platform/audio/Buffer.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int32_t kMaxSamples   = 1024;  // far beyond any set; a larger count is a broken file
constexpr int32_t kMaxNameBytes = 260;
constexpr int32_t kMaxPoints    = 4096;

// Owns the file, so the early returns in Load close it.
class SndReader {
public:
    explicit SndReader(FILE* file) : m_file(file) {}
    ~SndReader() { std::fclose(m_file); }
    SndReader(const SndReader&) = delete;
    SndReader& operator=(const SndReader&) = delete;

    bool Bytes(void* out, size_t n) { return std::fread(out, 1, n, m_file) == n; }
    bool Int(int32_t& v)
    {
        uint8_t b[4];
        if (!Bytes(b, 4))
            return false;
        // Assembled byte by byte as little-endian, whatever the host's order: 10 27 00 00 gives
        // 0x2710, or 10000.
        v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    bool Float(float& v)
    {
        int32_t bits = 0;
        if (!Int(bits))
            return false;
        std::memcpy(&v, &bits, sizeof(v));
        return true;
    }
    bool Byte(uint8_t& v) { return Bytes(&v, 1); }

private:
    FILE* m_file;
};

std::string FolderOf(const char* path)
{
    std::string p(path);
    // The separator stays: "cars/a.snd" gives "cars/". A bare file name gives an empty folder, so
    // samples are looked up by name alone.
    size_t      slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

CSoundXFader::CSoundInstance::~CSoundInstance()
{
    // Create hands over a raw pointer that the instance owns, so a sample abandoned half way
    // through Load is freed here too.
    delete m_sound;
}

CSoundXFader::~CSoundXFader()
{
    Clear();
}

void CSoundXFader::Clear()
{
    StopAll();
    m_samples.clear();
}

bool CSoundXFader::Load(const char* path, CSoundSystem* system, snd::Algorithm3D algorithm)
{
    // The old set goes first, so it is lost even when the new file turns out to be bad.
    Clear();
    if (!path || !system)
        return false;
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    const std::string folder = FolderOf(path);
    {
        SndReader in(file);
        int32_t   version = 0;
        int32_t   count   = 0;
        if (!in.Int(version) || !in.Int(count) || version < 1 || version > 4 || count < 0 || count > kMaxSamples) {
            sys::DebugOutput("SOUND: bad sample set %s\n", path);
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            auto    inst = std::make_unique<CSoundInstance>();
            int32_t nameBytes = 0;
            if (!in.Int(nameBytes) || nameBytes < 1 || nameBytes > kMaxNameBytes)
                return false;
            std::string name(static_cast<size_t>(nameBytes), '\0');
            if (!in.Bytes(name.data(), name.size()))
                return false;
            name.resize(std::strlen(name.c_str()));  // up to its terminating zero
            std::string samplePath = folder + name;
            if (Failed(system->Create(&inst->m_sound, samplePath.c_str(), kSound3DFlags, algorithm, 1)) ||
                !inst->m_sound) {
                sys::DebugOutput("SOUND: sample set %s lacks %s\n", path, samplePath.c_str());
                return false;
            }
            int32_t points = 0;
            if (!in.Int(points) || points < 0 || points > kMaxPoints)
                return false;
            inst->m_points.resize(static_cast<size_t>(points));
            for (RpmPoint& p : inst->m_points)
                if (!in.Int(p.rpm) || !in.Int(p.volumePercent) || !in.Float(p.pitch))
                    return false;
            // Versions 1 and 2 carry no reference rpm or flag and take their pitch from the curve
            // points. The mode byte after the samples is read from version 4 on; lower versions
            // use the linear volume.
            if (version >= 3) {
                uint8_t flag = 0;
                if (!in.Int(inst->m_referenceRpm) || !in.Byte(flag))
                    return false;
                inst->m_pitchByRpm = flag != 0;
            } else {
                inst->m_pitchByRpm = false;
            }
            m_samples.push_back(std::move(inst));
        }
        uint8_t mode = 0;
        if (version >= 4 && !in.Byte(mode))
            return false;
        m_logarithmic = mode != 0;
    }
    for (auto& inst : m_samples) {
        snd::Buffer3D* b3 = nullptr;
        // Without a 3D view the loop ends but loading still succeeds; SetPosition skips samples
        // whose view is null.
        if (Failed(inst->m_sound->Query3DBuffer(0, &b3)) || !b3)
            break;
        inst->m_buffer3D = b3;
        b3->SetMinDistance(kSound3DMinDistance, snd::Apply::Deferred);
        b3->SetMaxDistance(kSound3DMaxDistance, snd::Apply::Deferred);
        b3->SetMode(snd::Mode3D::HeadRelative, snd::Apply::Deferred);
        inst->m_params.minDistance = kSound3DMinDistance;
        inst->m_params.maxDistance = kSound3DMaxDistance;
        inst->m_params.mode        = snd::Mode3D::HeadRelative;
    }
    return true;
}

void CSoundXFader::Update(int rpm, float level, bool flag)
{
    m_rpm = rpm;
    for (auto& inst : m_samples) {
        CSound* sound = inst->m_sound;
        if (!sound)
            continue;
        if (!inst->m_enabled) {
            sound->Stop();
            continue;
        }
        const std::vector<RpmPoint>& pts = inst->m_points;
        size_t j = 0;
        bool   found = false;
        // Both ends count, so with points at 1000, 3000 and 6000 an rpm of 3000 takes the first
        // pair with d = 1. A curve with fewer than two points never matches, which keeps its
        // sample stopped.
        for (; j + 1 < pts.size(); ++j) {
            if (pts[j].rpm <= rpm && rpm <= pts[j + 1].rpm) {
                found = true;
                break;
            }
        }
        if (!found) {
            if (sound->IsPlaying())
                sound->Stop();
            continue;
        }
        const RpmPoint& a = pts[j];
        const RpmPoint& b = pts[j + 1];
        // Two points at one rpm: the first of them holds.
        float d = b.rpm == a.rpm ? 0.0f
                                 : static_cast<float>(rpm - a.rpm) / static_cast<float>(b.rpm - a.rpm);
        // Between 1000 rpm at 0 percent and 3000 at 100, an rpm of 1500 gives d = 0.25 and v = 25.
        float v = (1.0f - d) * static_cast<float>(a.volumePercent) + d * static_cast<float>(b.volumePercent);

        const double rate = sound->GetSampleRate();
        double       f    = 0.0;
        if (inst->m_pitchByRpm) {
            // Without a reference rpm the sample keeps its recorded pitch.
            f = inst->m_referenceRpm > 0 ? std::trunc(rate * rpm / inst->m_referenceRpm) : rate;
            double rateTimes4 = rate * 4.0;
            double rateOver4  = std::floor(rate / 4.0);
            // Held within two octaves of the recorded rate: at 44100 Hz with a reference of 3000,
            // 6000 rpm gives 88200, inside 11025 to 176400.
            f = std::max(std::min(f, rateTimes4), rateOver4);
        } else {
            // Here the curve's pitch multiplies the recorded rate: 1.5 on 22050 Hz gives 33075.
            f = std::trunc(rate * static_cast<double>((1.0f - d) * a.pitch + d * b.pitch));
        }
        f = std::clamp(f, static_cast<double>(snd::kFrequencyMin), static_cast<double>(snd::kFrequencyMax));

        int32_t volume = 0;
        if (m_logarithmic) {
            float g = std::clamp(level * v / 100.0f, 0.0f, 1.0f);
            volume  = LinearToDecibels(g);
        } else {
            float g = flag ? 0.15f * level + 0.85f : 0.5f * level + 0.5f;
            g       = std::min(g, 1.0f);
            // The percentage runs straight along the decibel scale, not through a logarithm: v =
            // 100 at level 0 gives g = 0.5 and -5000, or about -1500 with the flag set.
            volume  = static_cast<int32_t>(static_cast<double>(v) * static_cast<double>(g) * 0.01 * 10000.0) - 10000;
        }
        // A curve above 100 percent or below 0 is bad data, not a louder sound.
        volume = std::clamp(volume, snd::kVolumeMin, snd::kVolumeMax);

        auto frequency = static_cast<int32_t>(f);
        // A running loop is only adjusted, so it does not start over; a stopped one gets its
        // settings before it starts.
        if (sound->IsPlaying())
            sound->SetVolumeAndFrequency(volume, frequency);
        else
            sound->Play(0, snd::kPlayLooping, volume, frequency, 0);
    }
}

void CSoundXFader::SetPosition(const Vec3& position, const Vec3& velocity)
{
    for (auto& inst : m_samples) {
        inst->m_params.position = {position.x, position.y, position.z};
        inst->m_params.velocity = {velocity.x, velocity.y, velocity.z};
        if (!inst->m_buffer3D)
            continue;
        inst->m_buffer3D->SetPosition(inst->m_params.position, snd::Apply::Deferred);
        inst->m_buffer3D->SetVelocity(inst->m_params.velocity, snd::Apply::Deferred);
    }
}

void CSoundXFader::StopAll()
{
    // The set stays loaded, so the next Update starts enabled samples again where their curves
    // cover the rpm.
    for (auto& inst : m_samples)
        if (inst->m_sound)
            inst->m_sound->Stop();
}
