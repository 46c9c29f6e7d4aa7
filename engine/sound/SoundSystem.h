#pragma once
// Owns the sound device and makes sounds. One exists for the run (g_SoundSystem), created by the
// application at start-up.

#include "engine/core/StringUtil.h"
#include "platform/audio/Audio.h"

#include <cstdint>
#include <memory>

namespace snd { class Device; class Listener; }
namespace sys { class Event; class Window; }

class CSound;
class CStreamingSound;

class CSoundSystem {
public:
    CSoundSystem();
    ~CSoundSystem();
    CSoundSystem(const CSoundSystem&) = delete;
    CSoundSystem& operator=(const CSoundSystem&) = delete;

    // The default output (a silent stand-in where there is none). The window and level are kept
    // for the callers' sake; nothing here needs them. Both replace a device that no sound uses
    // any more, and refuse (kErrInvalidCall) while sounds made on it live.
    HRESULT Initialize(sys::Window* window, uint32_t level);
    // A device that mixes only when its owner renders it, into memory.
    HRESULT InitializeLoopback(uint32_t channels, uint32_t rate);
    void    Shutdown();  // releases the device; every sound must be gone first

    HRESULT SetOutputFormat(uint16_t channels, uint32_t rate, uint16_t bits);
    HRESULT QueryListener(snd::Listener** out);  // a view, valid while the device lives

    // name + ".enc" read scrambled, count buffers (duplicates unless kCapsCtrlFx).
    HRESULT Create(CSound** out, const char* name, uint32_t flags, snd::Algorithm3D algorithm, int count);
    // A ring of notifyCount blocks of notifySize bytes over a WAV or ".ogg" file, not yet filled.
    HRESULT CreateStreaming(CStreamingSound** out, const char* path, uint32_t flags, snd::Algorithm3D algorithm,
                            uint32_t notifyCount, uint32_t notifySize, sys::Event* event);

    snd::Device* GetDevice() { return m_device.get(); }

private:
    bool InUse() const;

    std::unique_ptr<snd::Device> m_device;
    sys::Window*                 m_window = nullptr;
    uint32_t                     m_level  = 0;
};

extern CSoundSystem* g_SoundSystem;
