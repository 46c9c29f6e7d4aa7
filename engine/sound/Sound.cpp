/*
 * Plays one sample through a set of buffers and refills them when the device loses their memory.
 * Play picks an idle buffer, or a random one when none is idle, restores it if lost, applies the
 * settings its creation flags allow and then starts it. Refilling goes back to the WAV or Ogg
 * source kept alongside the buffers, under a lock because the source has a single read position.
 */
#include "engine/sound/Sound.h"

#include "engine/core/Random.h"
#include "engine/sound/OggFile.h"
#include "engine/sound/WavFile.h"

#include <chrono>
#include <cstring>
#include <thread>

CSound::CSound(std::vector<std::unique_ptr<snd::Buffer>> buffers, uint32_t bufferBytes, std::unique_ptr<CWavFile> wav,
               std::unique_ptr<COggFile> ogg, uint32_t creationFlags, bool fill)
    : m_buffers(std::move(buffers)), m_bufferBytes(bufferBytes), m_wav(std::move(wav)), m_ogg(std::move(ogg)),
      m_count(static_cast<int>(m_buffers.size())), m_creationFlags(creationFlags)
{
    if (!fill || m_buffers.empty())
        return;
    // False keeps the source's copy until the last separate buffer is filled; dropping it earlier
    // would mean reading the file again for the next one.
    FillBuffer(m_buffers[0].get(), false);
    // Separately created buffers hold their own memory; duplicates already share buffer 0's.
    if (creationFlags & snd::kCapsCtrlFx)
        for (size_t i = 1; i < m_buffers.size(); ++i)
            FillBuffer(m_buffers[i].get(), false);
    DropSourceCopy();
}

void CSound::DropSourceCopy()
{
    // The buffers hold the sample now; a source that can read its file again lets its copy go
    // until a lost buffer needs it.
    if (m_wav)
        m_wav->DropMemory();
}

CSound::~CSound()
{
    // Members are destroyed in reverse order, which would take the sources first; clearing here
    // ends the buffers while the sources still exist.
    m_buffers.clear();
}

HRESULT CSound::RestoreBuffer(snd::Buffer* buffer)
{
    bool    lost = false;
    HRESULT hr   = RecoverLostBuffer(buffer, &lost);
    // Restoring brings back the memory but not the sample, so a buffer that was lost is filled
    // before it plays.
    if (Succeeded(hr) && lost)
        hr = FillBuffer(buffer);
    return hr;
}

snd::Buffer* CSound::PickIdleBuffer()
{
    if (m_buffers.empty())
        return nullptr;
    for (auto& b : m_buffers) {
        uint32_t status = 0;
        b->GetStatus(status);
        if (!(status & snd::kStatusPlaying))
            return b.get();
    }
    // m_count is the vector's size, so with one buffer the remainder is 0. The caller can be
    // handed a buffer that is still playing.
    return m_buffers[static_cast<size_t>(VelkaroEngine::Rand() % m_count)].get();
}

HRESULT CSound::Play(uint32_t priority, uint32_t flags, int32_t volume, int32_t frequency, int32_t pan)
{
    snd::Buffer* buffer = PickIdleBuffer();
    if (!buffer)
        return E_FAIL;
    HRESULT hr = RestoreBuffer(buffer);
    if (Failed(hr))
        return hr;
    if ((m_creationFlags & snd::kCapsCtrlVolume) && Failed(hr = buffer->SetVolume(volume)))
        return hr;
    if (frequency != -1 && (m_creationFlags & snd::kCapsCtrlFrequency) &&
        Failed(hr = buffer->SetFrequency(static_cast<uint32_t>(frequency))))
        return hr;
    if ((m_creationFlags & snd::kCapsCtrlPan) && Failed(hr = buffer->SetPan(pan)))
        return hr;
    // Every buffer was busy: a one-shot takes one over from the start. A looped sound asked to
    // play again (the tyre sounds, every race step) just carries on with the new settings.
    uint32_t status = 0;
    buffer->GetStatus(status);
    if ((status & snd::kStatusPlaying) && !(flags & snd::kPlayLooping)) {
        buffer->Stop();
        buffer->SetCurrentPosition(0);
    }
    return buffer->Play(priority, flags);
}

HRESULT CSound::SetVolumeAndFrequency(int32_t volume, int32_t frequency)
{
    // With one buffer the pick falls on it even while it plays, which is how a running loop gets
    // its new settings.
    snd::Buffer* buffer = PickIdleBuffer();
    if (!buffer)
        return E_FAIL;
    HRESULT hr = S_OK;
    if ((m_creationFlags & snd::kCapsCtrlVolume) && Failed(hr = buffer->SetVolume(volume)))
        return hr;
    if (frequency != -1 && (m_creationFlags & snd::kCapsCtrlFrequency) &&
        Failed(hr = buffer->SetFrequency(static_cast<uint32_t>(frequency))))
        return hr;
    return S_OK;
}

HRESULT CSound::Stop()
{
    HRESULT hr = S_OK;
    // The loop goes on after a failure. OR-ing keeps the failure bit, so the result tests as
    // failed, though its code may be a mix of several.
    for (auto& b : m_buffers)
        hr |= b->Stop();
    return hr;
}

bool CSound::IsPlaying()
{
    for (auto& b : m_buffers) {
        uint32_t status = 0;
        b->GetStatus(status);
        if (status & snd::kStatusPlaying)
            return true;
    }
    return false;
}

snd::Buffer* CSound::BufferAt(int index)
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return m_buffers[static_cast<size_t>(index)].get();
}

HRESULT CSound::Query3DBuffer(int index, snd::Buffer3D** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    snd::Buffer* b = BufferAt(index);
    if (!b)
        return E_INVALIDARG;
    *out = b->Query3D();
    return *out ? S_OK : snd::kErrNoInterface;
}

HRESULT CSound::RecoverLostBuffer(snd::Buffer* buffer, bool* wasLost)
{
    if (!buffer)
        return E_INVALIDARG;
    if (wasLost)
        *wasLost = false;
    uint32_t status = 0;
    HRESULT  hr     = buffer->GetStatus(status);
    if (Failed(hr))
        return hr;
    if (status & snd::kStatusBufferLost) {
        // Blocks the caller, retrying at 10 ms intervals, until the memory is back or another
        // error is reported. wasLost is set in both cases, so callers check the result too.
        while ((hr = buffer->Restore()) == snd::kErrBufferLost)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (wasLost)
            *wasLost = true;
    }
    return hr;
}

HRESULT CSound::FillBuffer(snd::Buffer* buffer, bool dropSourceCopy)
{
    if (!buffer)
        return E_INVALIDARG;
    std::lock_guard lock(m_sourceLock);
    HRESULT hr = FillFromSource(buffer);
    if (dropSourceCopy)
        DropSourceCopy();
    return hr;
}

HRESULT CSound::FillFromSource(snd::Buffer* buffer)
{
    HRESULT hr = RecoverLostBuffer(buffer, nullptr);
    if (Failed(hr))
        return hr;
    void*    part1 = nullptr;
    uint32_t bytes1 = 0;
    if (Failed(hr = buffer->Lock(0, 0, &part1, &bytes1, nullptr, nullptr, snd::kLockEntireBuffer)))
        return hr;
    auto*    out  = static_cast<uint8_t*>(part1);
    uint32_t read = 0;
    if (m_wav) {
        // Rewinding makes the fill start at the first sample, since an earlier fill left the read
        // position further on.
        m_wav->SeekToData();
        m_wav->Read(out, bytes1, &read);
    } else if (m_ogg) {
        m_ogg->Read(out, bytes1, &read);
    }
    const snd::WaveFormat& f = buffer->Format();
    // The rest becomes silence, so old memory is not heard: 8-bit PCM is unsigned with its middle
    // at 0x80, while 16-bit samples rest at 0. If the source yields nothing, read stays 0 and the
    // whole buffer is silent.
    if (read < bytes1)
        std::memset(out + read, f.bitsPerSample == 8 ? 0x80 : 0x00, bytes1 - read);
    return buffer->Unlock(part1, bytes1, nullptr, 0);
}

uint32_t CSound::GetSampleRate() const
{
    if (m_wav && m_wav->GetFormat())
        return m_wav->GetFormat()->samplesPerSec;
    if (m_ogg && m_ogg->GetFormat())
        return m_ogg->GetFormat()->samplesPerSec;
    return 0;
}
