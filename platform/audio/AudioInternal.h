#pragma once
// Inside platform/audio only: the state behind a Device, shared by the device, its buffers and
// its listener.

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "platform/audio/Audio.h"
#include "platform/audio/Listener.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace snd {

class Buffer;

struct DeviceState {
    explicit DeviceState(Device& owner) : listener(owner) {}

    std::recursive_mutex mutex;
    ALCdevice*           alDevice  = nullptr;
    ALCcontext*          alContext = nullptr;
    bool                 loopback  = false;  // mixes only on Render
    bool                 silent    = false;  // loopback mixed by our own thread, output dropped
    uint32_t             channels  = 2;
    uint32_t             rate      = 44100;
    uint16_t             bits      = 16;

    std::vector<Buffer*> buffers;       // every live buffer, duplicates included
    std::vector<ALuint>  freeSources;
    std::vector<ALuint>  freeAlBuffers;

    Listener             listener;
    ListenerParams       listenerCurrent;   // what the mixer uses
    ListenerParams       listenerPending;   // latest values, deferred ones included

    std::thread          service;
    std::atomic<bool>    stopService{false};

    ALuint AcquireSource();        // 0 when the mixer has no voice left
    void   ReleaseSource(ALuint source);
    ALuint AcquireAlBuffer();
    void   ReleaseAlBuffer(ALuint buffer);
    void   ServiceAll();
    void   RenderLocked(float* out, uint32_t frames);
    void   ApplyListener();
    void   Reapply3D(bool commitDeferred);  // every 3D buffer, after the listener changed
};

// Holds the device lock and makes its context current on this thread for the scope.
class Guard {
public:
    explicit Guard(DeviceState& state) : m_lock(state.mutex), m_previous(alcGetThreadContext())
    {
        alcSetThreadContext(state.alContext);
    }
    ~Guard() { alcSetThreadContext(m_previous); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    ALCcontext*                            m_previous;
};

// Left-handed game frame to OpenAL's right-handed one.
inline void ToAl(const Vec3& v, ALfloat out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = -v.z;
}

}  // namespace snd
