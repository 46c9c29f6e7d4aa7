/*
 * Opens the OpenAL output and keeps its voices fed: a real device is refilled from a background
 * thread, while a loopback device mixes into memory. If no real output can be opened, the same
 * loopback mixing is driven by a thread that throws the samples away, so buffers still advance in
 * real time. Both threads and the public calls that touch live buffers serialise on the lock taken
 * by Guard. Buffers borrow sources and AL buffers from free lists in the shared state, and these
 * are deleted at shutdown, after the thread has been joined.
 */
#include "platform/audio/Device.h"

#include "platform/audio/AudioInternal.h"
#include "platform/audio/Buffer.h"
#include "platform/system/System.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace snd {

namespace {

// This bounds how late a refill or notification can be during a render: 64 frames at 44100 Hz is
// about 1.5 ms.
constexpr uint32_t kSliceFrames     = 64;   // loopback mixing step between services
// Has to stay well below the roughly 100 ms queued ahead of the cursor, or voices would run dry
// between services.
constexpr int      kServiceMs       = 5;    // real device: how often voices are refilled
constexpr uint32_t kSilentChunkMs   = 10;

bool ValidFormat(const WaveFormat& f)
{
    if (f.formatTag != kFormatPcm)
        return false;
    if (f.channels < 1 || f.channels > 2)
        return false;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16)
        return false;
    // For example, 16-bit stereo needs 2 * 16 / 8 = 4 bytes per frame.
    if (f.blockAlign != f.channels * f.bitsPerSample / 8)
        return false;
    return f.samplesPerSec >= kFrequencyMin && f.samplesPerSec <= kFrequencyMax;
}

}  // namespace

// Reuses the most recently released source before generating a new one. Returns 0 when the mixer
// has none left, so callers must check for it.
ALuint DeviceState::AcquireSource()
{
    if (!freeSources.empty()) {
        ALuint s = freeSources.back();
        freeSources.pop_back();
        return s;
    }
    // Clears any older error, so that the check below reports on alGenSources alone.
    alGetError();
    ALuint s = 0;
    alGenSources(1, &s);
    return alGetError() == AL_NO_ERROR ? s : 0;
}

// Nothing is reset here: the next user gets the source with the settings it was released with.
void DeviceState::ReleaseSource(ALuint source)
{
    freeSources.push_back(source);
}

// Same pooling and same 0 on failure as AcquireSource.
ALuint DeviceState::AcquireAlBuffer()
{
    if (!freeAlBuffers.empty()) {
        ALuint b = freeAlBuffers.back();
        freeAlBuffers.pop_back();
        return b;
    }
    alGetError();
    ALuint b = 0;
    alGenBuffers(1, &b);
    return alGetError() == AL_NO_ERROR ? b : 0;
}

void DeviceState::ReleaseAlBuffer(ALuint buffer)
{
    freeAlBuffers.push_back(buffer);
}

void DeviceState::ServiceAll()
{
    // A service may end a voice, which never removes buffers from the list.
    for (Buffer* b : buffers)
        if (b->m_playing)
            b->Service();
}

// Needs the device lock and room for frames * channels floats in out. Servicing comes first so
// that the first slice has data queued, then again after each slice so that long renders neither
// starve voices nor delay notifications. 150 frames are mixed as 64, 64 and 22.
void DeviceState::RenderLocked(float* out, uint32_t frames)
{
    ServiceAll();
    while (frames > 0) {
        uint32_t n = std::min(frames, kSliceFrames);
        alcRenderSamplesSOFT(alDevice, out, static_cast<ALCsizei>(n));
        out += static_cast<size_t>(n) * channels;
        frames -= n;
        ServiceAll();
    }
}

void DeviceState::ApplyListener()
{
    const ListenerParams& p = listenerCurrent;
    ALfloat v[3];
    ToAl(p.position, v);
    alListenerfv(AL_POSITION, v);
    ToAl(p.velocity, v);
    alListenerfv(AL_VELOCITY, v);
    // AL takes the orientation as one array of six floats, the front vector followed by the top
    // vector.
    ALfloat orient[6];
    ToAl(p.front, orient);
    ToAl(p.top, orient + 3);
    alListenerfv(AL_ORIENTATION, orient);
    alDopplerFactor(p.dopplerFactor);
    // Positions are in game units, so the speed of sound must be too: a distance factor of 0.5
    // metres per unit gives 686.6 units per second.
    alSpeedOfSound(343.3f / p.distanceFactor);
}

void DeviceState::Reapply3D(bool commitDeferred)
{
    for (Buffer* b : buffers) {
        if (!b->m_has3D)
            continue;
        // Committing has to precede Apply3D, which would otherwise send the old settings. Without
        // the flag, deferred changes stay pending.
        if (commitDeferred)
            b->CommitDeferred3D();
        b->Apply3D();
    }
}

Device::Device() : m_state(std::make_unique<DeviceState>(*this)) {}

// Expects alDevice to be open. On failure the device stays open, and the caller or the Device
// destructor closes it.
static bool CreateContext(DeviceState& s)
{
    std::vector<ALCint> attrs;
    if (s.loopback) {
        // RenderLocked hands the mixer a float array, so the sample type is fixed here. HRTF and
        // the limiter are off so that neither alters the mix.
        attrs = {ALC_FORMAT_CHANNELS_SOFT, s.channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT,
                 ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY, static_cast<ALCint>(s.rate),
                 ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    } else {
        attrs = {ALC_FREQUENCY, static_cast<ALCint>(s.rate), 0};
    }
    s.alContext = alcCreateContext(s.alDevice, attrs.data());
    if (!s.alContext)
        return false;
    Guard guard(s);
    // The rolloff factor scales the 6 dB per doubling of distance, a power law: only at 1 does
    // the inverse model agree with it, and the game's 0.1 would lose 17 dB at 100 m.
    alDistanceModel(AL_EXPONENT_DISTANCE_CLAMPED);
    s.ApplyListener();
    return true;
}

std::unique_ptr<Device> Device::Open()
{
    std::unique_ptr<Device> dev(new Device());
    DeviceState& s = *dev->m_state;
    // Test runs never make a sound, even on a machine that could.
    const char* testing = std::getenv("VELKARO_TEST");
    if (!testing || !*testing)
        s.alDevice = alcOpenDevice(nullptr);
    // A device that opens but gives no context is closed and cleared, which leads into the silent
    // fallback below.
    if (s.alDevice && !CreateContext(s)) {
        alcCloseDevice(s.alDevice);
        s.alDevice = nullptr;
    }
    if (s.alDevice) {
        // Capturing s by reference is sound because the state lives on the heap, does not move
        // with dev, and outlives the thread, which the destructor joins. The sleep comes before
        // the guard so that the lock is free while waiting.
        s.service = std::thread([&s] {
            while (!s.stopService.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kServiceMs));
                Guard guard(s);
                s.ServiceAll();
            }
        });
        return dev;
    }

    sys::DebugOutput("SOUND: no output device, mixing into silence\n");
    s.alDevice = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!s.alDevice)
        return nullptr;
    s.loopback = true;
    s.silent   = true;
    // Destroying dev on this path closes the loopback device.
    if (!CreateContext(s))
        return nullptr;
    s.service = std::thread([&s] {
        std::vector<float> scratch;
        // Deadlines are absolute, so mixing time does not add up to drift, and a late wake is made
        // up by shorter sleeps.
        auto next = std::chrono::steady_clock::now();
        while (!s.stopService.load()) {
            next += std::chrono::milliseconds(kSilentChunkMs);
            std::this_thread::sleep_until(next);
            Guard guard(s);
            uint32_t frames = s.rate * kSilentChunkMs / 1000;
            // Sized each round under the lock because SetOutputFormat can change rate and
            // channels. At 44100 Hz stereo this is 441 frames, 882 floats.
            scratch.resize(static_cast<size_t>(frames) * s.channels);
            s.RenderLocked(scratch.data(), frames);
        }
    });
    return dev;
}

// Starts no thread: the mix advances as the caller calls Render.
std::unique_ptr<Device> Device::OpenLoopback(uint32_t channels, uint32_t rate)
{
    if (channels < 1 || channels > 2 || rate < 8000 || rate > 192000)
        return nullptr;
    std::unique_ptr<Device> dev(new Device());
    DeviceState& s = *dev->m_state;
    s.alDevice = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!s.alDevice)
        return nullptr;
    s.loopback = true;
    s.channels = channels;
    s.rate     = rate;
    if (!CreateContext(s))
        return nullptr;
    return dev;
}

// The order matters: the thread stops first, then voices, pooled AL objects, context and device.
Device::~Device()
{
    DeviceState& s = *m_state;
    s.stopService = true;
    // Joined before the guard is taken, since the thread needs that lock to finish its last round.
    if (s.service.joinable())
        s.service.join();
    if (s.alContext) {
        {
            Guard guard(s);
            // Voices give their sources and AL buffers back to the free lists, so this must run
            // before those lists are deleted.
            for (Buffer* b : s.buffers)
                b->ReleaseVoice();
            if (!s.freeSources.empty())
                alDeleteSources(static_cast<ALsizei>(s.freeSources.size()), s.freeSources.data());
            if (!s.freeAlBuffers.empty())
                alDeleteBuffers(static_cast<ALsizei>(s.freeAlBuffers.size()), s.freeAlBuffers.data());
        }
        alcDestroyContext(s.alContext);
    }
    if (s.alDevice)
        alcCloseDevice(s.alDevice);
}

Result Device::SetOutputFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    DeviceState& s = *m_state;
    if (channels < 1 || channels > 2 || rate < 8000 || rate > 192000 || (bits != 8 && bits != 16))
        return kErrInvalidArg;
    Guard guard(s);
    std::vector<ALCint> attrs;
    if (s.loopback) {
        // Repeats the attributes from CreateContext, so a reset keeps the float samples and the
        // disabled HRTF and limiter; keep the two lists in step.
        attrs = {ALC_FORMAT_CHANNELS_SOFT, channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT,
                 ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY, static_cast<ALCint>(rate),
                 ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    } else {
        attrs = {ALC_FREQUENCY, static_cast<ALCint>(rate), 0};
    }
    if (!alcResetDeviceSOFT(s.alDevice, attrs.data()))
        return kErrFail;
    // A real device is not asked for a channel count, so its recorded one stays. The state changes
    // only after a successful reset.
    if (s.loopback)
        s.channels = channels;
    s.rate = rate;
    s.bits = bits;
    // Direct channels send left and right straight to matching outputs. Mono output has no such
    // match and would drop them, so it is switched off there.
    for (Buffer* b : s.buffers)
        if (b->m_source && !b->m_has3D)
            alSourcei(b->m_source, AL_DIRECT_CHANNELS_SOFT, s.channels >= 2 ? AL_TRUE : AL_FALSE);
    return kOk;
}

uint32_t Device::OutputChannels() const { return m_state->channels; }
uint32_t Device::OutputRate() const { return m_state->rate; }
// False for the silent fallback, although that also mixes through a loopback device.
bool     Device::IsLoopback() const { return m_state->loopback && !m_state->silent; }
bool     Device::IsSilent() const { return m_state->silent; }

Result Device::CreateBuffer(const BufferDesc& desc, std::unique_ptr<Buffer>& out)
{
    out.reset();
    if (!ValidFormat(desc.format))
        return kErrBadFormat;
    if (desc.bytes < 4 || desc.bytes > 0x0FFFFFFFu)
        return kErrInvalidArg;
    if ((desc.flags & kCapsCtrl3D) && (desc.flags & kCapsCtrlPan))
        return kErrInvalidArg;
    // Unsigned 8-bit samples rest at 0x80, 16-bit ones at zero.
    uint8_t silence = desc.format.bitsPerSample == 8 ? 0x80 : 0x00;
    auto memory = std::make_shared<std::vector<uint8_t>>(desc.bytes, silence);
    Guard guard(*m_state);
    out.reset(new Buffer(*m_state, desc, std::move(memory)));
    bool wantsVirtual = desc.algorithm == Algorithm3D::HrtfFull || desc.algorithm == Algorithm3D::HrtfLight;
    // The buffer is created in either case; kNoVirtualization just tells the caller that the
    // requested HRTF algorithm is not provided.
    return (desc.flags & kCapsCtrl3D) && wantsVirtual ? kNoVirtualization : kOk;
}

// The duplicate shares the sample memory, so a write through one is heard in both. Volume, pan,
// frequency and 3D settings are copied once and then diverge; cursor, play state and notifications
// are not carried over.
Result Device::DuplicateBuffer(Buffer& original, std::unique_ptr<Buffer>& out)
{
    out.reset();
    if (&original.m_device != m_state.get())
        return kErrInvalidArg;
    if (original.m_flags & kCapsCtrlFx)
        return kErrInvalidCall;
    Guard guard(*m_state);
    BufferDesc desc;
    desc.flags  = original.m_flags;
    desc.bytes  = original.m_bytes;
    desc.format = original.m_format;
    out.reset(new Buffer(*m_state, desc, original.m_memory));
    out->m_volume    = original.m_volume;
    out->m_pan       = original.m_pan;
    out->m_frequency = original.m_frequency;
    out->m_3dCurrent = original.m_3dCurrent;
    out->m_3dPending = original.m_3dPending;
    out->m_3dDirty   = original.m_3dDirty;
    return kOk;
}

Listener& Device::GetListener() { return m_state->listener; }

void Device::Render(float* out, uint32_t frames)
{
    DeviceState& s = *m_state;
    // The silent device is refused because its own thread already advances the mix.
    if (!s.loopback || s.silent || !out)
        return;
    Guard guard(s);
    s.RenderLocked(out, frames);
}

// Counts buffers holding a mixer source, not those flagged as playing.
int Device::PlayingVoices() const
{
    Guard guard(*m_state);
    int n = 0;
    for (const Buffer* b : m_state->buffers)
        if (b->m_source != 0)
            ++n;
    return n;
}

int Device::LiveBuffers() const
{
    Guard guard(*m_state);
    return static_cast<int>(m_state->buffers.size());
}

}  // namespace snd
