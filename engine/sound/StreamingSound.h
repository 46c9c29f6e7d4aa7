#pragma once
// A sound played looped over one ring buffer of notify blocks, refilled block by block from a WAV
// or Ogg source as each block is played, then with silence until the source's last byte has
// been heard. The music thread runs OnStreamNotify and IsPlaying while the window thread sets
// the volume, stops or resets the same sound: the stream's own state and its source are guarded.

#include "engine/sound/Sound.h"

class CStreamingSound : public CSound {
public:
    CStreamingSound(std::unique_ptr<snd::Buffer> buffer, uint32_t bufferBytes, std::unique_ptr<CWavFile> wav,
                    std::unique_ptr<COggFile> ogg,
                    uint32_t creationFlags, uint32_t notifySize);
    ~CStreamingSound() override = default;

    HRESULT OnStreamNotify(bool* stopped);  // one block; stopped once the source has played out
    HRESULT Reset();                         // back to the start of a WAV source (an Ogg one is not rewound)
    void    SetVolume(int32_t volume);       // every buffer

    uint32_t GetBytesPlayed();
    bool     IsFillingSilence();

private:
    uint32_t SourceSize() const;

    uint32_t m_lastPlayPosition = 0;
    uint32_t m_bytesPlayed      = 0;
    uint32_t m_notifySize       = 0;
    uint32_t m_nextWriteOffset  = 0;
    bool     m_fillingSilence   = false;
};
