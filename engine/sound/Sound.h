#pragma once
// A sample held whole in one or more buffers that play it: one-shot and looped effects, the
// interface sounds and the car sounds. Several buffers let the same sample overlap itself.

#include "engine/core/StringUtil.h"
#include "platform/audio/Buffer.h"

#include <memory>
#include <mutex>
#include <vector>

class CWavFile;
class COggFile;

class CSound {
public:
    // Owns the buffers and the sources; fills buffer 0 (and every separately created one) when
    // fill is set. Duplicates share buffer 0's memory.
    CSound(std::vector<std::unique_ptr<snd::Buffer>> buffers, uint32_t bufferBytes, CWavFile* wav, COggFile* ogg,
           uint32_t creationFlags, bool fill = true);
    virtual ~CSound();
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // frequency -1 keeps the buffer's; volume and pan in hundredths of a decibel.
    HRESULT      Play(uint32_t priority = 0, uint32_t flags = 0, int32_t volume = 0, int32_t frequency = -1,
                      int32_t pan = 0);
    HRESULT      SetVolumeAndFrequency(int32_t volume, int32_t frequency);
    HRESULT      Stop();
    bool         IsPlaying();
    snd::Buffer* PickIdleBuffer();
    snd::Buffer* BufferAt(int index);
    HRESULT      Query3DBuffer(int index, snd::Buffer3D** out);
    HRESULT      RecoverLostBuffer(snd::Buffer* buffer, bool* wasLost);
    HRESULT      FillBuffer(snd::Buffer* buffer);
    uint32_t     GetSampleRate() const;
    int          GetBufferCount() const { return m_count; }
    uint32_t     GetCreationFlags() const { return m_creationFlags; }

protected:
    std::vector<std::unique_ptr<snd::Buffer>> m_buffers;
    uint32_t                                  m_bufferBytes   = 0;
    CWavFile*                                 m_wav           = nullptr;  // owned
    COggFile*                                 m_ogg           = nullptr;  // owned
    int                                       m_count         = 0;
    uint32_t                                  m_creationFlags = 0;
    // The source and the streaming state are shared with the music thread.
    std::recursive_mutex                      m_sourceLock;
};
