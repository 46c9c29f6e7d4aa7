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
    CSound(std::vector<std::unique_ptr<snd::Buffer>> buffers, uint32_t bufferBytes, std::unique_ptr<CWavFile> wav,
           std::unique_ptr<COggFile> ogg, uint32_t creationFlags, bool fill = true);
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
    // dropSourceCopy: a reloadable WAV source lets its copy of the file go afterwards.
    HRESULT      FillBuffer(snd::Buffer* buffer, bool dropSourceCopy = true);
    uint32_t     GetSampleRate() const;
    int          GetBufferCount() const { return m_count; }
    uint32_t     GetCreationFlags() const { return m_creationFlags; }

protected:
    // A lost buffer is restored and filled again.
    HRESULT      RestoreBuffer(snd::Buffer* buffer);
    HRESULT      FillFromSource(snd::Buffer* buffer);
    void         DropSourceCopy();

    std::vector<std::unique_ptr<snd::Buffer>> m_buffers;
    uint32_t                                  m_bufferBytes   = 0;
    std::unique_ptr<CWavFile>                 m_wav;
    std::unique_ptr<COggFile>                 m_ogg;
    int                                       m_count         = 0;
    uint32_t                                  m_creationFlags = 0;
    // The source and the streaming state are shared with the music thread.
    std::recursive_mutex                      m_sourceLock;
};
