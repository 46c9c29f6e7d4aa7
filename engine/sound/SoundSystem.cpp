/*
 * Opens the audio device and builds sounds on it. A sample sound is read whole from a scrambled
 * file, parsed as WAV and given its buffers, which CSound then fills; a streaming sound gets a
 * ring buffer whose block ends signal an event, with the open file passed along to supply it. A
 * device must be open before sounds are created, and the sounds must go before it is replaced.
 * Buffers and sources built by a failed creation are released on return.
 */
#include "engine/sound/SoundSystem.h"

#include "engine/core/Scramble.h"
#include "engine/sound/OggFile.h"
#include "engine/sound/Sound.h"
#include "engine/sound/StreamingSound.h"
#include "engine/sound/WavFile.h"
#include "platform/audio/Buffer.h"
#include "platform/audio/Device.h"
#include "platform/audio/Listener.h"
#include "platform/system/Event.h"
#include "platform/system/System.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

CSoundSystem* g_SoundSystem = nullptr;

namespace {

// Case does not matter, so "MUSIC.OGG" counts; the length test keeps path + n - 4 from pointing
// before the string.
bool HasOggExtension(const char* path)
{
    size_t n = std::strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".ogg") == 0;
}

}  // namespace

CSoundSystem::CSoundSystem() = default;

CSoundSystem::~CSoundSystem()
{
    Shutdown();
}

bool CSoundSystem::InUse() const
{
    // The buffers of a sound point into the device they were made on.
    return m_device && m_device->LiveBuffers() > 0;
}

HRESULT CSoundSystem::Initialize(sys::Window* window, uint32_t level)
{
    if (InUse())
        return snd::kErrInvalidCall;
    // The old device is let go before the new one opens, so a failed open leaves none and later
    // creations return kErrNotInitialized.
    Shutdown();
    m_window = window;
    m_level  = level;
    m_device = snd::Device::Open();
    if (!m_device) {
        sys::DebugOutput("SOUND: could not open a device\n");
        return snd::kErrNoDriver;
    }
    return S_OK;
}

HRESULT CSoundSystem::InitializeLoopback(uint32_t channels, uint32_t rate)
{
    if (InUse())
        return snd::kErrInvalidCall;
    Shutdown();
    m_device = snd::Device::OpenLoopback(channels, rate);
    return m_device ? S_OK : snd::kErrNoDriver;
}

void CSoundSystem::Shutdown()
{
    m_device.reset();
}

HRESULT CSoundSystem::SetOutputFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    if (!m_device)
        return snd::kErrNotInitialized;
    return m_device->SetOutputFormat(channels, rate, bits);
}

HRESULT CSoundSystem::QueryListener(snd::Listener** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!m_device)
        return snd::kErrNotInitialized;
    *out = &m_device->GetListener();
    return S_OK;
}

HRESULT CSoundSystem::Create(CSound** out, const char* name, uint32_t flags, snd::Algorithm3D algorithm, int count)
{
    if (!m_device)
        return snd::kErrNotInitialized;
    if (!name || !out || count < 1)
        return E_INVALIDARG;
    *out = nullptr;
    std::string path = std::string(name) + ".enc";
    if (path.size() > 259)
        return E_FAIL;

    std::vector<uint8_t> bytes;
    CFileEx              file;
    if (!file.ReadScrambled(path.c_str(), bytes)) {
        sys::DebugOutput("SOUND: missing sample %s\n", path.c_str());
        return E_FAIL;
    }
    auto wav = std::make_unique<CWavFile>();
    // Once in the buffers the file's bytes are only needed again to refill a lost buffer.
    auto reload = [path](std::vector<uint8_t>& again) { return CFileEx().ReadScrambled(path.c_str(), again); };
    // The path is captured by value because the WAV may call reload long after this function has
    // returned. An empty sample is refused here, before a zero-byte buffer is asked for.
    if (Failed(wav->OpenMemory(std::move(bytes), reload)) || wav->GetSize() == 0 || !wav->GetFormat()) {
        sys::DebugOutput("SOUND: not a usable WAV: %s\n", path.c_str());
        return E_FAIL;
    }

    snd::BufferDesc desc;
    desc.flags     = flags;
    desc.bytes     = wav->GetSize();
    desc.format    = *wav->GetFormat();
    desc.algorithm = algorithm;
    std::vector<std::unique_ptr<snd::Buffer>> buffers(1);
    HRESULT result = m_device->CreateBuffer(desc, buffers[0]);
    if (Failed(result))
        return result;
    for (int i = 1; i < count; ++i) {
        std::unique_ptr<snd::Buffer> b;
        // Buffers with effects get their own memory, and the CSound constructor tests the same
        // flag to know it must fill them one by one. For count 4 without the flag, one buffer is
        // created and three are duplicated from it.
        HRESULT hr = (flags & snd::kCapsCtrlFx) ? m_device->CreateBuffer(desc, b)
                                                : m_device->DuplicateBuffer(*buffers[0], b);
        if (Failed(hr)) {
            buffers.clear();
            return hr;
        }
        buffers.push_back(std::move(b));
    }
    *out = new CSound(std::move(buffers), desc.bytes, std::move(wav), nullptr, flags);
    return result;  // may be the no-virtualization success
}

HRESULT CSoundSystem::CreateStreaming(CStreamingSound** out, const char* path, uint32_t flags,
                                      snd::Algorithm3D algorithm, uint32_t notifyCount, uint32_t notifySize,
                                      sys::Event* event)
{
    if (!m_device)
        return snd::kErrNotInitialized;
    if (!path || !out || !event || notifyCount == 0 || notifySize == 0)
        return E_INVALIDARG;
    *out = nullptr;
    // Multiplied in 64 bits: 65536 blocks of 65536 bytes would wrap to 0 in 32 bits and pass the
    // limit below.
    uint64_t ring = static_cast<uint64_t>(notifyCount) * notifySize;
    if (ring > 0x0FFFFFFFu)
        return E_INVALIDARG;

    std::unique_ptr<CWavFile> wav;
    std::unique_ptr<COggFile> ogg;
    const snd::WaveFormat*    format = nullptr;
    if (HasOggExtension(path)) {
        ogg = std::make_unique<COggFile>();
        if (!ogg->Open(path))
            return E_INVALIDARG;
        format = ogg->GetFormat();
    } else {
        // There are no executable resources to fall back on here: the file or nothing.
        wav = std::make_unique<CWavFile>();
        if (Failed(wav->Open(path, CWavFile::kRead)))
            return E_INVALIDARG;
        format = wav->GetFormat();
    }
    // A block must hold whole frames, or its edge would split one: with 4-byte frames 4096 is
    // accepted and 4098 is not.
    if (!format || format->blockAlign == 0 || notifySize % format->blockAlign != 0)
        return E_INVALIDARG;

    snd::BufferDesc desc;
    desc.flags = flags | snd::kCapsCtrlPositionNotify | snd::kCapsGetCurrentPosition2 | snd::kCapsCtrlVolume |
                 snd::kCapsLocSoftware;
    desc.bytes     = static_cast<uint32_t>(ring);
    desc.format    = *format;
    desc.algorithm = algorithm;
    std::unique_ptr<snd::Buffer> buffer;
    HRESULT result = m_device->CreateBuffer(desc, buffer);
    if (Failed(result))
        return result;
    std::vector<snd::NotifyPosition> positions;
    // The marks sit on the last byte of their blocks: 4 blocks of 1000 bytes give 999, 1999, 2999
    // and 3999. They share one event, so a signal says that a block ended, not which.
    for (uint32_t i = 0; i < notifyCount; ++i)
        positions.push_back({(i + 1) * notifySize - 1, event});
    HRESULT hr = buffer->SetNotificationPositions(positions);
    if (Failed(hr))
        return hr;
    *out = new CStreamingSound(std::move(buffer), desc.bytes, std::move(wav), std::move(ogg), desc.flags, notifySize);
    return result;
}
