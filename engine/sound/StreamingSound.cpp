/*
 * Keeps a looping ring buffer fed one block per notification and works out from the play cursor
 * when the source has been heard to its end. OnStreamNotify writes the block at m_nextWriteOffset,
 * adds the cursor's movement to m_bytesPlayed and, once it is writing silence, compares that total
 * with SourceSize. Reset puts these counters back to the start. Both hold m_sourceLock throughout
 * that work, and the two getters take it too; SetVolume takes no lock.
 */
#include "engine/sound/StreamingSound.h"

#include "engine/sound/OggFile.h"
#include "engine/sound/WavFile.h"

#include <cstring>

namespace {

std::vector<std::unique_ptr<snd::Buffer>> One(std::unique_ptr<snd::Buffer> b)
{
    std::vector<std::unique_ptr<snd::Buffer>> v;
    // A unique_ptr cannot be copied out of an initializer list, so the vector is filled by a move.
    v.push_back(std::move(b));
    return v;
}

}  // namespace

// The ring must be a whole number of blocks, e.g. 65536 bytes with a notifySize of 16384, or a
// block would wrap round the end and OnStreamNotify would refuse it.
CStreamingSound::CStreamingSound(std::unique_ptr<snd::Buffer> buffer, uint32_t bufferBytes,
                                 std::unique_ptr<CWavFile> wav, std::unique_ptr<COggFile> ogg, uint32_t creationFlags,
                                 uint32_t notifySize)
    : CSound(One(std::move(buffer)), bufferBytes, std::move(wav), std::move(ogg), creationFlags, false),
      m_notifySize(notifySize)
{
}

uint32_t CStreamingSound::SourceSize() const
{
    if (m_wav)
        return m_wav->GetSize();
    if (m_ogg)
        return static_cast<uint32_t>(m_ogg->GetPcmSize());
    // With no source the first notification writes silence, finds 0 bytes played >= 0 and stops.
    return 0;
}

HRESULT CStreamingSound::OnStreamNotify(bool* stopped)
{
    if (!stopped)
        return E_INVALIDARG;
    *stopped = false;
    if (m_buffers.empty() || m_notifySize == 0)
        return E_FAIL;
    std::lock_guard lock(m_sourceLock);
    snd::Buffer* buffer = m_buffers[0].get();

    bool    lost = false;
    HRESULT hr   = RecoverLostBuffer(buffer, &lost);
    if (Failed(hr))
        return hr;
    // A lost buffer has lost its contents, so it is filled as a whole instead of by one block.
    if (lost)
        return FillBuffer(buffer);

    void*    part1  = nullptr;
    void*    part2  = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (Failed(hr = buffer->Lock(m_nextWriteOffset, m_notifySize, &part1, &bytes1, &part2, &bytes2, 0)))
        return hr;
    // A second part means the block wrapped; it is unlocked with 0 bytes written.
    if (part2) {
        buffer->Unlock(part1, 0, part2, 0);
        return snd::kErrUnexpected;
    }
    auto*         out     = static_cast<uint8_t*>(part1);
    // 8-bit PCM is unsigned with its middle at 0x80; wider samples are signed, with silence at 0.
    const uint8_t silence = buffer->Format().bitsPerSample == 8 ? 0x80 : 0x00;
    if (m_fillingSilence) {
        std::memset(out, silence, bytes1);
    } else {
        uint32_t read = 0;
        if (m_wav)
            m_wav->Read(out, bytes1, &read);
        else if (m_ogg)
            m_ogg->Read(out, bytes1, &read);
        // A short read, a failed one included, counts as the end of the source: the rest of this
        // block and all later blocks are silence until Reset.
        if (read < bytes1) {
            std::memset(out + read, silence, bytes1 - read);
            m_fillingSilence = true;
        }
    }
    if (Failed(hr = buffer->Unlock(part1, bytes1, nullptr, 0)))
        return hr;

    uint32_t play = 0;
    if (Failed(hr = buffer->GetCurrentPosition(&play, nullptr)))
        return hr;
    // A cursor behind the last one has passed the ring's end: from 60000 to 4000 in 65536 bytes is
    // 4000 + 65536 - 60000 = 9536 played. A whole turn between two calls would go uncounted.
    if (play >= m_lastPlayPosition)
        m_bytesPlayed += play - m_lastPlayPosition;
    else
        m_bytesPlayed += play + m_bufferBytes - m_lastPlayPosition;
    m_lastPlayPosition = play;

    if (m_fillingSilence && m_bytesPlayed >= SourceSize()) {
        buffer->Stop();
        *stopped = true;
    }
    m_nextWriteOffset = (m_nextWriteOffset + m_notifySize) % m_bufferBytes;
    return S_OK;
}

HRESULT CStreamingSound::Reset()
{
    if (m_buffers.empty())
        return E_FAIL;
    std::lock_guard lock(m_sourceLock);
    m_lastPlayPosition = 0;
    m_bytesPlayed      = 0;
    m_nextWriteOffset  = 0;
    m_fillingSilence   = false;
    snd::Buffer* buffer = m_buffers[0].get();
    HRESULT      hr     = RestoreBuffer(buffer);
    if (Failed(hr))
        return hr;
    if (m_wav)
        m_wav->SeekToData();
    // The cursor must match the zeroed m_lastPlayPosition, from which the next notification
    // measures.
    return buffer->SetCurrentPosition(0);
}

void CStreamingSound::SetVolume(int32_t volume)
{
    for (auto& b : m_buffers)
        b->SetVolume(volume);
}

uint32_t CStreamingSound::GetBytesPlayed()
{
    std::lock_guard lock(m_sourceLock);
    return m_bytesPlayed;
}

bool CStreamingSound::IsFillingSilence()
{
    std::lock_guard lock(m_sourceLock);
    return m_fillingSilence;
}
